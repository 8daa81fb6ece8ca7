#!/usr/bin/env bash
# Builds the library and runs the example program on a file (by default a gpg-made signed
# message, so that the packets of its armored copy can be listed): it prints
# the version and features, armors the file and dearmors it again, and the copy must match.
# Then it loads the gpg fixture keyrings, locates a key by user ID and prints it, and signs and
# encrypts the file to that key, decrypts and verifies it, and compares the bytes.
# It builds in build-demo (without tests), apart from the test builds.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" "$root/build-demo" -DVYK_BUILD_TESTS=OFF
src=${1:-"$root/tests/data/gpg/ed25519-signed.gpg"}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
"$root/build-demo/examples/vyk-demo" "$src" "$out/armored.asc" "$out/copy"
head -n 2 "$out/armored.asc"
cmp "$src" "$out/copy"
echo "demo: armor round trip gives the bytes of $src"
"$root/build-demo/examples/vyk-demo" --keys "$root/tests/data/gpg/ed25519-pub.gpg" \
  "$root/tests/data/gpg/ed25519-sec.gpg" "ed25519 <ed25519@example.org>" | sed -n '/^keyrings:/,$p'
# the fixture keys are protected with the password "password"
VYK_DEMO_PASSWORD=password "$root/build-demo/examples/vyk-demo" --message \
  "$root/tests/data/gpg/ed25519-sec.gpg" "ed25519 <ed25519@example.org>" "$src" \
  "$out/message.asc" "$out/decrypted" |
  sed -n '/^signed and encrypted/,$p'
cmp "$src" "$out/decrypted"
echo "demo: sign, encrypt, decrypt and verify give the bytes of $src"
