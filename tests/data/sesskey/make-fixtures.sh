#!/usr/bin/env bash
# Regenerates the GnuPG-made session-key and one-pass signature fixtures in this folder.
#   bash tests/data/sesskey/make-fixtures.sh
# Password "password" everywhere. Results differ on every run (random salts, session keys).
set -euo pipefail
out=$(cd "$(dirname "$0")" && pwd)
gpgdir="$out/../gpg"
home=$(mktemp -d)
trap 'gpgconf --homedir "$home" --kill all >/dev/null 2>&1 || true; rm -rf "$home"' EXIT
G=(gpg --homedir "$home" --batch --pinentry-mode loopback --passphrase password --no-tty --quiet)

"${G[@]}" --import "$gpgdir/ed25519-sec.gpg" "$gpgdir/rsa-sec.gpg" 2>/dev/null
ed=$("${G[@]}" --with-colons --list-keys ed25519@example.org | awk -F: '$1=="fpr"{print $10; exit}')
rsa=$("${G[@]}" --with-colons --list-keys rsa@example.org | awk -F: '$1=="fpr"{print $10; exit}')
msg="$gpgdir/message.txt"
rm -f "$out"/*.gpg

# v4 SKESK without encrypted key: the S2K output is the session key
"${G[@]}" --s2k-mode 3 --s2k-count 65536 --s2k-digest-algo SHA256 --cipher-algo AES256 -o "$out/skesk-v4.gpg" \
  --symmetric "$msg"
# PKESK to the ed25519 key's cv25519 subkey, then a v4 SKESK carrying the encrypted session key
"${G[@]}" --trust-model always --s2k-mode 3 --s2k-count 65536 --s2k-digest-algo SHA256 --cipher-algo AES256 \
  -r "$ed" -o "$out/skesk-v4-enckey.gpg" --symmetric --encrypt "$msg"
# uncompressed signed message: one-pass signature, literal data, signature
"${G[@]}" -z 0 -u "$ed" -o "$out/onepass-ed25519.gpg" --sign "$msg"
# two signers: two one-pass packets, only the last one with the nested flag set
"${G[@]}" -z 0 -u "$ed" -u "$rsa" -o "$out/onepass-two.gpg" --sign "$msg"

: >"$out/session-keys.txt"
for f in skesk-v4.gpg skesk-v4-enckey.gpg; do
  sk=$("${G[@]}" --show-session-key -o /dev/null --decrypt "$out/$f" 2>&1 |
       sed -n "s/.*session key: '\([0-9]*:[0-9A-F]*\)'.*/\1/p")
  [ -n "$sk" ] || { echo "no session key for $f" >&2; exit 1; }
  echo "$f $sk" >>"$out/session-keys.txt"
done

# session keys of the messages gpg encrypted to each fixture key (gpg/<name>-enc.gpg)
: >"$out/pkesk-session-keys.txt"
for name in rsa dsa-elg p256 p384 p521 bp256 bp384 bp512 k256 ed25519; do
  "${G[@]}" --import "$gpgdir/$name-sec.gpg" 2>/dev/null
  sk=$("${G[@]}" --show-session-key -o /dev/null --decrypt "$gpgdir/$name-enc.gpg" 2>&1 |
       sed -n "s/.*session key: '\([0-9]*:[0-9A-F]*\)'.*/\1/p")
  [ -n "$sk" ] || { echo "no session key for $name" >&2; exit 1; }
  echo "$name-enc.gpg $sk" >>"$out/pkesk-session-keys.txt"
done
