#!/usr/bin/env bash
# Builds the library and runs the example program on a file (README.md by default).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" "$root/build" -DVYK_BUILD_TESTS=OFF
src=${1:-"$root/README.md"}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
"$root/build/examples/vyk-demo" "$src" "$out/copy"
cmp "$src" "$out/copy" && echo "demo: copy matches $src"
