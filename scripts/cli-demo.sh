#!/usr/bin/env bash
# The main job with the vyk command-line tool, from a fresh machine: installs what is missing,
# builds (in build-demo, without tests), generates a key pair in a temporary home, signs and
# encrypts a file to it, decrypts and verifies the result and compares the bytes.
# Usage: scripts/cli-demo.sh [FILE]   (default: the README)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" "$root/build-demo" -DVYK_BUILD_TESTS=OFF
vyk="$root/build-demo/tools/vyk"
src=${1:-"$root/README.md"}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export VYK_HOME="$work/home"
# the key's password: random, in a file readable only by us (never on a command line)
od -An -N16 -tx1 /dev/urandom | tr -d ' \n' >"$work/password"
set -x
"$vyk" --password-file "$work/password" key generate --userid "Demo <demo@example.org>"
"$vyk" --password-file "$work/password" encrypt -r demo@example.org --sign-with demo@example.org \
  --armor -o "$work/message.asc" "$src"
"$vyk" --password-file "$work/password" decrypt -o "$work/decrypted" "$work/message.asc"
cmp "$src" "$work/decrypted"
{ set +x; } 2>/dev/null
echo "cli-demo: encrypted, signed, decrypted and verified $src with a new key: the bytes match"
