#!/usr/bin/env bash
# Regenerates the gpg-made key and message fixtures in this folder.
# Every key is protected with the password "password". Run from anywhere:
#   bash tests/data/gpg/make-fixtures.sh
# The results differ on every run (fresh keys, random salts); the tests only rely on
# what gpg itself reports, which is saved next to the keys (*.colons).
set -euo pipefail
out=$(cd "$(dirname "$0")" && pwd)
home=$(mktemp -d)
trap 'gpgconf --homedir "$home" --kill all >/dev/null 2>&1 || true; rm -rf "$home"' EXIT
G=(gpg --homedir "$home" --batch --pinentry-mode loopback --passphrase password --no-tty)

# name  primary-algo  subkey-algo
keys=(
  "rsa        rsa2048          rsa2048"
  "dsa-elg    dsa2048          elg2048"
  "p256       nistp256         nistp256"
  "p384       nistp384         nistp384"
  "p521       nistp521         nistp521"
  "bp256      brainpoolP256r1  brainpoolP256r1"
  "bp384      brainpoolP384r1  brainpoolP384r1"
  "bp512      brainpoolP512r1  brainpoolP512r1"
  "k256       secp256k1        secp256k1"
  "ed25519    ed25519          cv25519"
)

printf 'fixture message for the interoperability tests\nsecond line\n' >"$out/message.txt"

for row in "${keys[@]}"; do
  read -r name palg salg <<<"$row"
  uid="$name <$name@example.org>"
  "${G[@]}" --quick-gen-key "$uid" "$palg" cert,sign 0
  fpr=$("${G[@]}" --with-colons --list-keys "$uid" | awk -F: '$1=="fpr"{print $10; exit}')
  "${G[@]}" --quick-add-key "$fpr" "$salg" encr 0
  if [ "$name" = ed25519 ]; then
    # a signing subkey, whose binding carries an embedded primary-key binding
    "${G[@]}" --quick-add-key "$fpr" ed25519 sign 0
  fi
  "${G[@]}" --export "$fpr" >"$out/$name-pub.gpg"
  "${G[@]}" --export-secret-keys "$fpr" >"$out/$name-sec.gpg"
  "${G[@]}" --with-colons --with-keygrip --fixed-list-mode --list-keys "$fpr" >"$out/$name.colons"
  # a message encrypted to the encryption subkey, and signatures by the primary key
  "${G[@]}" --trust-model always -r "$fpr" -o "$out/$name-enc.gpg" --encrypt "$out/message.txt"
  "${G[@]}" -u "$fpr" -o "$out/$name-detached.sig" --detach-sign "$out/message.txt"
  "${G[@]}" -u "$fpr" -o "$out/$name-signed.gpg" --sign "$out/message.txt"
  "${G[@]}" -u "$fpr" -o "$out/$name-text.sig" --textmode --detach-sign "$out/message.txt"
done
"${G[@]}" --version | head -n 1 >"$out/gpg-version.txt"
