#!/usr/bin/env bash
# Makes the armor fixtures from the GnuPG fixtures in ../gpg, in a temporary home directory.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
gpgdir="$here/../gpg"
home=$(mktemp -d)
trap 'gpgconf --homedir "$home" --kill all >/dev/null 2>&1 || true; rm -rf "$home"' EXIT
g() { gpg --homedir "$home" --batch --yes --pinentry-mode loopback --passphrase password "$@"; }
g --import "$gpgdir/ed25519-sec.gpg"
fpr=$(g --with-colons --list-keys | awk -F: '$1 == "fpr" { print $10; exit }')
# armored export of the public key, whose binary form is ../gpg/ed25519-pub.gpg
g --armor --export "$fpr" > "$here/ed25519-pub.asc"
# cleartext-signed message
g --local-user "$fpr" --clearsign --output "$here/clearsigned.asc" "$gpgdir/message.txt"
# armored detached signature
g --local-user "$fpr" --armor --detach-sign --output "$here/detached.asc" "$gpgdir/message.txt"
