#!/usr/bin/env bash
# Makes a gpg key whose ElGamal subkey has a 4096-bit group of gpg's own making (a Lim-Lee
# prime, not a safe prime), as many keys of the Debian keyring have, in a temporary home.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
home=$(mktemp -d)
trap 'gpgconf --homedir "$home" --kill all >/dev/null 2>&1 || true; rm -rf "$home"' EXIT
g() { gpg --homedir "$home" --batch --yes --pinentry-mode loopback --passphrase password "$@"; }
g --quick-gen-key "elg4096 <elg4096@example.org>" dsa2048 cert,sign 0
fpr=$(g --with-colons --list-keys | awk -F: '$1 == "fpr" { print $10; exit }')
g --quick-add-key "$fpr" elg4096 encr 0
g --export "$fpr" > "$here/dsa-elg4096-pub.gpg"
gpg --version | head -1 > "$here/gpg-version.txt"
