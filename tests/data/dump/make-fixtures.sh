#!/bin/bash
# Fixtures of the packet dump tests; see tests/data/README.md.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
data=$(dirname "$here")
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
G="gpg --homedir $home --batch --pinentry-mode loopback --passphrase password"
$G --import "$data/gpg/ed25519-sec.gpg" 2>/dev/null
fpr=$($G --with-colons --list-secret-keys | awk -F: '/^fpr/ {print $10; exit}')
# secret subkeys only: the primary key becomes a GnuPG stub (S2K specifier 101, gnu-dummy)
$G --export-secret-subkeys "$fpr" > "$here/ed25519-subkeys-stub.gpg"
