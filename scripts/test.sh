#!/usr/bin/env bash
# Installs missing dependencies, then builds and runs the whole test suite twice: a normal build
# with g++ and an address+undefined sanitizer build with clang++, so that both compilers stay
# covered. Warnings are errors; a run that finds no tests fails. The normal build is then
# installed with --prefix and a small program is built against it (pkg-config and CMake), and
# its exported ABI is compared with the committed baseline; the Debian packages are built from
# the committed tree and a program is built against them.
# VYK_JOBS sets the build and test parallelism (default: all processors).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${VYK_JOBS:-$(nproc 2>/dev/null || echo 2)}
export VYK_JOBS=$jobs
"$root/scripts/install-deps.sh"

# A build directory configured with another compiler is started afresh.
use_compiler() {
  local dir=$1 cxx=$2
  local cache="$dir/CMakeCache.txt"
  if [ -f "$cache" ]; then
    local have
    have=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$cache")
    if [ "$(readlink -f "$have" 2>/dev/null)" != "$(readlink -f "$(command -v "$cxx")")" ]; then
      echo "== $dir was configured with $have: starting it afresh"
      rm -rf "$dir/CMakeCache.txt" "$dir/CMakeFiles"
    fi
  fi
}

run_suite() {
  local dir=$1 cc=$2 cxx=$3
  shift 3
  use_compiler "$dir" "$cxx"
  CC=$cc CXX=$cxx "$root/scripts/build.sh" "$dir" -DVYK_WERROR=ON -DVYK_BUILD_TESTS=ON "$@"
  (cd "$dir" && ctest --output-on-failure --no-tests=error -j "$jobs" --timeout 600)
}

echo "== floors (includes point down or within their floor, no include cycle)"
python3 "$root/scripts/check-floors.py"
echo "== normal build (g++)"
run_suite "$root/build" gcc g++
echo "== install test"
"$root/scripts/install-test.sh" "$root/build"
echo "== ABI check"
"$root/scripts/abi-check.sh" "$root/build"
echo "== API documentation (an undocumented parameter or result fails)"
cmake --build "$root/build" --target docs
echo "== Debian packages"
"$root/scripts/package.sh"
echo "== sanitized build (clang++)"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_suite "$root/build-sanitize" clang clang++ -DVYK_SANITIZE=ON -DVYK_BUILD_FUZZERS=ON
