#!/bin/bash
# Messages for the signer-lookup and hidden-recipient tests, made with GnuPG from the gpg/ fixture
# keys in a throwaway home directory.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
g() { gpg --homedir "$home" --batch --yes --trust-model always "$@"; }
g --import "$here/../gpg/rsa-pub.gpg" "$here/../gpg/ed25519-pub.gpg" "$here/../gpg/dsa-elg-pub.gpg"
# hidden recipients: every session-key packet carries the wildcard key ID 0
g --throw-keyids -r rsa@example.org -r ed25519@example.org --compress-algo none \
  -o "$here/hidden-rsa-ed25519.gpg" -e "$here/../gpg/message.txt"
g --throw-keyids -r dsa-elg@example.org --compress-algo none \
  -o "$here/hidden-dsa-elg.gpg" -e "$here/../gpg/message.txt"
