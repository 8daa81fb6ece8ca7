#!/usr/bin/env bash
# Configures and builds the library, its examples and tests.
# Usage: scripts/build.sh [build-dir] [extra cmake arguments...]
# CC and CXX choose the compilers of a fresh build directory; VYK_JOBS the parallelism.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-"$root/build"}
shift || true
jobs=${VYK_JOBS:-$(nproc 2>/dev/null || echo 2)}
cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
cmake --build "$dir" -j "$jobs"
