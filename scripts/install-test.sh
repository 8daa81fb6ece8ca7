#!/usr/bin/env bash
# Installs a built tree with `cmake --install --prefix`, moves the installed copy elsewhere
# (both package files must be relocatable), and builds and runs a small C program against it
# twice: with pkg-config and with CMake's find_package; the installed command-line programs run and
# have their man pages.
# Usage: scripts/install-test.sh [build-dir]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$root/build"}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

cmake --install "$build" --prefix "$tmp/staged" >/dev/null
mv "$tmp/staged" "$tmp/prefix"
pc=$(find "$tmp/prefix" -name vyk.pc -print -quit)
[ -n "$pc" ] || { echo "install-test: no vyk.pc installed" >&2; exit 1; }
pcdir=$(dirname "$pc")
libdir=$(cd "$pcdir/.." && pwd)

# pkg-config
export PKG_CONFIG_PATH="$pcdir"
flags=$(pkg-config --cflags --libs vyk)
case "$flags" in
  *"$tmp/prefix"*) ;;
  *) echo "install-test: pkg-config points elsewhere: $flags" >&2; exit 1 ;;
esac
# shellcheck disable=SC2086
cc -std=c99 -Wall -Werror "$root/tests/install/consumer.c" $flags -Wl,-rpath,"$libdir" \
  -o "$tmp/consumer-pkgconfig"
"$tmp/consumer-pkgconfig"

# CMake package
cmake -S "$root/tests/install" -B "$tmp/cmake-build" -DCMAKE_PREFIX_PATH="$tmp/prefix" \
  -DCMAKE_BUILD_RPATH="$libdir" >/dev/null
cmake --build "$tmp/cmake-build" >/dev/null
"$tmp/cmake-build/vyk-consumer"
# the command-line programs and their man pages, when the tools were built
if [ -x "$build/tools/vyk" ]; then
  for prog in vyk vyk-sop; do
    "$tmp/prefix/bin/$prog" --version >/dev/null
    [ -s "$tmp/prefix/share/man/man1/$prog.1" ] || { echo "install-test: no man page for $prog" >&2; exit 1; }
  done
  echo "install-test: vyk and vyk-sop run from $tmp/prefix/bin, with their man pages"
fi
echo "install-test: pkg-config and find_package builds run against $tmp/prefix"
