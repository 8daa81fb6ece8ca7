#!/usr/bin/env bash
# Builds the library and runs the example program on a file (by default a gpg-made signed
# message, so that the packets of its armored copy can be listed): it prints
# the version and features, armors the file and dearmors it again, and the copy must match.
# Then it loads the gpg fixture keyrings, locates a key by user ID and prints it; generates a
# protected key pair and exports it; signs and encrypts the file to the new key, decrypts and
# verifies it, and compares the bytes.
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
# a new key pair, protected with a random password handed over in the environment (never on a
# command line), exported to files; then the round trip with that key: sign and encrypt the file
# to it, decrypt and verify, and compare the bytes
export VYK_DEMO_PASSWORD="demo $(od -An -N8 -tx1 /dev/urandom | tr -d ' \n')"
"$root/build-demo/examples/vyk-demo" --generate "$out" "demo <demo@example.org>" \
  "${VYK_DEMO_ALG:-25519}" | sed -n '/^generated key/,$p'
head -n 1 "$out/sec.asc"
echo "demo: generated a protected key pair and exported it"
"$root/build-demo/examples/vyk-demo" --message "$out/sec.asc" "demo <demo@example.org>" "$src" \
  "$out/message.asc" "$out/decrypted" | sed -n '/^signed and encrypted/,$p'
cmp "$src" "$out/decrypted"
echo "demo: sign, encrypt, decrypt and verify with the new key give the bytes of $src"
