#!/usr/bin/env bash
# Regenerates the gpg-made keyring fixtures in this folder (see tests/data/README.md).
# Secret keys use the password "password" unless named "-unprotected". Run from anywhere:
#   bash tests/data/keyring/make-fixtures.sh
# Results differ on every run (fresh keys); tests rely on what gpg reports (*.colons).
set -euo pipefail
out=$(cd "$(dirname "$0")" && pwd)
home=$(mktemp -d)
trap 'gpgconf --homedir "$home" --kill all >/dev/null 2>&1 || true; rm -rf "$home"' EXIT
G=(gpg --homedir "$home" --batch --pinentry-mode loopback --passphrase password --no-tty)
past=$(( $(date +%s) - 30 * 86400 ))

fpr_of() { "${G[@]}" --with-colons --list-keys "$1" | awk -F: '$1=="fpr"{print $10; exit}'; }
colons() { "${G[@]}" --with-colons --fixed-list-mode --list-keys "$1" >"$2"; }

# alice: two user IDs, the second made primary; one more user ID revoked later
"${G[@]}" --quick-gen-key "alice <alice@example.org>" ed25519 cert,sign 0
A=$(fpr_of alice@example.org)
"${G[@]}" --quick-add-key "$A" cv25519 encr 0
"${G[@]}" --export "$A" >"$out/merge-a.gpg"
"${G[@]}" --quick-add-uid "$A" "alice second <alice2@example.org>"
"${G[@]}" --quick-set-primary-uid "$A" "alice second <alice2@example.org>"
"${G[@]}" --export "$A" >"$out/two-uids.gpg"
colons "$A" "$out/two-uids.colons"

# bob certifies alice's first user ID: a third-party certification
"${G[@]}" --quick-gen-key "bob <bob@example.org>" ed25519 cert,sign 0
B=$(fpr_of bob@example.org)
"${G[@]}" -u "$B" --quick-sign-key "$A" "alice <alice@example.org>"
"${G[@]}" --export "$B" >"$out/bob-pub.gpg"
"${G[@]}" --export "$A" >"$out/third-party.gpg"

# carol: a revoked user ID and a user attribute (a tiny JPEG photo)
"${G[@]}" --quick-gen-key "carol <carol@example.org>" ed25519 cert,sign 0
C=$(fpr_of carol@example.org)
"${G[@]}" --quick-add-uid "$C" "carol old <carol-old@example.org>"
"${G[@]}" --quick-revoke-uid "$C" "carol old <carol-old@example.org>"
printf '\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00\xff\xd9' >"$home/photo.jpg"
printf 'addphoto\n%s\ny\nsave\n' "$home/photo.jpg" |
  "${G[@]}" --command-fd 0 --edit-key "$C" >/dev/null 2>&1
"${G[@]}" --export "$C" >"$out/revoked-uid-uattr.gpg"
colons "$C" "$out/revoked-uid-uattr.colons"

# dave: a revoked key (gpg's own revocation certificate, imported)
"${G[@]}" --quick-gen-key "dave <dave@example.org>" ed25519 cert,sign 0
D=$(fpr_of dave@example.org)
sed 's/^:-----BEGIN/-----BEGIN/' "$home/openpgp-revocs.d/$D.rev" | "${G[@]}" --import
"${G[@]}" --export "$D" >"$out/revoked-key.gpg"
colons "$D" "$out/revoked-key.colons"

# erin: made 30 days ago, expired after one day; frank: an expired subkey on a live key
"${G[@]}" --faked-system-time "$past" --quick-gen-key "erin <erin@example.org>" ed25519 cert,sign 1d
E=$(fpr_of erin@example.org)
"${G[@]}" --export "$E" >"$out/expired-key.gpg"
colons "$E" "$out/expired-key.colons"
"${G[@]}" --faked-system-time "$past" --quick-gen-key "frank <frank@example.org>" ed25519 cert,sign 0
F=$(fpr_of frank@example.org)
"${G[@]}" --faked-system-time "$past" --quick-add-key "$F" cv25519 encr 1d
"${G[@]}" --quick-add-key "$F" cv25519 encr 0
"${G[@]}" --export "$F" >"$out/expired-subkey.gpg"
colons "$F" "$out/expired-subkey.colons"

# secret keys: protected, unprotected, and secret subkeys only (S2K 101 stub primary)
"${G[@]}" --export-secret-keys "$A" >"$out/alice-sec.gpg"
"${G[@]}" --export-secret-subkeys "$A" >"$out/alice-secret-subkeys.gpg"
gpg --homedir "$home" --batch --pinentry-mode loopback --passphrase '' --no-tty \
  --quick-gen-key "gina <gina@example.org>" ed25519 cert,sign 0
H=$(fpr_of gina@example.org)
gpg --homedir "$home" --batch --pinentry-mode loopback --passphrase '' --no-tty \
  --quick-add-key "$H" cv25519 encr 0
"${G[@]}" --export-secret-keys "$H" >"$out/gina-sec-unprotected.gpg"

# a keyring in gpg's own keyring format, with trust packets (its own home, so that no key of the
# home above is ultimately trusted)
ring=$(mktemp -d)
trap 'gpgconf --homedir "$home" --kill all >/dev/null 2>&1 || true; gpgconf --homedir "$ring" --kill all >/dev/null 2>&1 || true; rm -rf "$home" "$ring"' EXIT
R=(gpg --homedir "$ring" --batch --no-tty --no-default-keyring --keyring "$ring/ring.gpg")
: >"$ring/ring.gpg"
"${R[@]}" --import "$out/two-uids.gpg" "$out/bob-pub.gpg" "$out/revoked-uid-uattr.gpg"
cp "$ring/ring.gpg" "$out/ring.gpg"
"${R[@]}" --with-colons --fixed-list-mode --list-keys >"$out/ring.colons"
"${G[@]}" --version | head -n 1 >"$out/gpg-version.txt"
