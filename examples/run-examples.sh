#!/usr/bin/env bash
# Runs each task example the way its header comment shows, against the test fixtures, and
# checks what it prints. The GnuPG-home example reads a home that gpg makes here.
# Usage: run-examples.sh EXAMPLES-BUILD-DIR TEST-DATA-DIR
set -euo pipefail
bin=$1
data=$2
tmp=$(mktemp -d)
trap 'gpgconf --homedir "$tmp/gnupg" --kill all >/dev/null 2>&1 || true; rm -rf "$tmp"' EXIT
export VYK_EXAMPLE_PASSWORD=password
uid='ed25519 <ed25519@example.org>'
fail() { echo "run-examples: $*" >&2; exit 1; }

"$bin/example-generate-key" 'Example <example@example.org>' "$tmp/pub.gpg" "$tmp/sec.gpg" \
  | grep -q '^generated [0-9A-F]\{40\} for Example <example@example.org>$' || fail "generate-key"
"$bin/example-list-keys" "$tmp/pub.gpg" >"$tmp/list"
grep -q '^  uid Example <example@example.org>$' "$tmp/list" || fail "list-keys: generated key"
grep -q '^  sub [0-9A-F]\{40\} ECDH 255 valid$' "$tmp/list" || fail "list-keys: its subkey"
"$bin/example-list-keys" "$data/gpg/ed25519-pub.gpg" | grep -q "^  uid $uid\$" || fail "list-keys: fixture"

"$bin/example-sign-verify" "$data/gpg/ed25519-sec.gpg" "$uid" "$data/gpg/message.txt" >"$tmp/sv"
for mode in attached detached cleartext; do
  grep -q "^$mode: signature 0 (SHA256): Success\$" "$tmp/sv" || fail "sign-verify: $mode"
done
"$bin/example-encrypt-decrypt" "$data/gpg/ed25519-sec.gpg" "$uid" "$data/gpg/message.txt" >"$tmp/ed"
grep -q '^to the key: ' "$tmp/ed" && grep -q '^to the password: ' "$tmp/ed" || fail "encrypt-decrypt"
# A wrong password fails the run.
if VYK_EXAMPLE_PASSWORD=wrong "$bin/example-sign-verify" "$data/gpg/ed25519-sec.gpg" "$uid" \
     "$data/gpg/message.txt" >/dev/null 2>&1; then
  fail "sign-verify accepted a wrong password"
fi

if command -v gpg >/dev/null; then
  mkdir -m 700 "$tmp/gnupg"
  gpg --homedir "$tmp/gnupg" --batch --quiet --import "$data/gpg/ed25519-sec.gpg" "$data/gpg/rsa-pub.gpg" 2>/dev/null
  "$bin/example-gnupg-home" "$tmp/gnupg" >"$tmp/home"
  grep -q "^public keyring .*pubring.kbx (KBX)\$" "$tmp/home" || fail "gnupg-home: keybox"
  grep -q "^pub [0-9A-F]\{40\} \[secret\] $uid\$" "$tmp/home" || fail "gnupg-home: secret key"
  grep -q "^pub [0-9A-F]\{40\} rsa <rsa@example.org>\$" "$tmp/home" || fail "gnupg-home: public key"
elif [ "${CI:-}" = true ]; then
  fail "gpg is missing"
else
  echo "run-examples: gpg not found, gnupg-home skipped"
fi
echo "run-examples: all examples ran as shown"
