#!/usr/bin/env bash
# Regenerates the GnuPG-made CFB fixtures in this folder: for each cipher gpg offers, one message
# with an integrity-protected data packet (tag 18) and one with the old resynchronising
# Symmetrically Encrypted Data packet (tag 9), plus the session key gpg reports for each.
#   bash tests/data/symmetric/make-fixtures.sh
# Results differ on every run (random session keys and prefixes).
set -euo pipefail
out=$(cd "$(dirname "$0")" && pwd)
home=$(mktemp -d)
trap 'gpgconf --homedir "$home" --kill all >/dev/null 2>&1 || true; rm -rf "$home"' EXIT
G=(gpg --homedir "$home" --batch --pinentry-mode loopback --passphrase password --no-tty --quiet)

printf 'OpenPGP CFB fixture: the quick brown fox jumps over the lazy dog.\n' >"$out/plain.txt"
: >"$out/session-keys.txt"
for c in IDEA 3DES CAST5 BLOWFISH AES AES192 AES256 TWOFISH CAMELLIA128 CAMELLIA192 CAMELLIA256; do
  for kind in seipd sed; do
    extra=()
    [ "$kind" = sed ] && extra=(--rfc2440)
    f="cfb-$c-$kind.gpg"
    rm -f "$out/$f"
    "${G[@]}" "${extra[@]}" --s2k-mode 3 --s2k-count 1024 --s2k-digest-algo SHA256 \
      --cipher-algo "$c" --compress-algo none --set-filename plain.txt \
      -o "$out/$f" --symmetric "$out/plain.txt" 2>/dev/null
    # gpg fails the unprotected tag 9 message on purpose, after reporting the key.
    sk=$({ "${G[@]}" "${extra[@]}" --ignore-mdc-error --show-session-key -o /dev/null \
           --decrypt "$out/$f" 2>&1 || true; } |
         sed -n "s/.*session key: '\([0-9]*:[0-9A-F]*\)'.*/\1/p")
    [ -n "$sk" ] || { echo "no session key for $f" >&2; exit 1; }
    echo "$f $sk" >>"$out/session-keys.txt"
  done
done
