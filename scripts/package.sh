#!/usr/bin/env bash
# Builds the Debian packages (libvyk0, libvyk-dev, vyk) with dpkg-buildpackage from a clean clone
# of the committed tree, runs lintian on them (an error fails), unpacks them into a throwaway
# root with dpkg -x and compiles and runs an example against the unpacked header, pkg-config
# file and library. The packages are left in build/packages.
# Usage: scripts/package.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${VYK_JOBS:-$(nproc 2>/dev/null || echo 2)}
out="$root/build/packages"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

git clone -q "$root" "$tmp/libvyk"
(cd "$tmp/libvyk" && DEB_BUILD_OPTIONS="parallel=$jobs nocheck" \
   dpkg-buildpackage -us -uc -b >"$tmp/build.log" 2>&1) || {
  tail -n 60 "$tmp/build.log" >&2
  echo "package: dpkg-buildpackage failed" >&2
  exit 1
}
rm -rf "$out"
mkdir -p "$out"
mv "$tmp"/*.deb "$out"/
ls "$out"

# lintian: errors fail, warnings are shown
if command -v lintian >/dev/null; then
  if ! lintian --tag-display-limit 0 "$out"/libvyk0_*.deb "$out"/libvyk-dev_*.deb "$out"/vyk_*.deb >"$tmp/lintian" 2>&1; then
    cat "$tmp/lintian"
    if grep -q '^E: ' "$tmp/lintian"; then
      echo "package: lintian reports errors" >&2
      exit 1
    fi
  fi
fi

# Unpack into a throwaway root and build a program against what the packages install.
for deb in "$out"/libvyk0_*.deb "$out"/libvyk-dev_*.deb "$out"/vyk_*.deb; do
  dpkg -x "$deb" "$tmp/root"
done
pc=$(find "$tmp/root" -name vyk.pc -print -quit)
[ -n "$pc" ] || { echo "package: no vyk.pc in libvyk-dev" >&2; exit 1; }
libdir=$(dirname "$(find "$tmp/root" -name 'libvyk.so' -print -quit)")
incdir=$(dirname "$(find "$tmp/root" -path '*/include/vyk/vyk.h' -print -quit)")
# vyk.pc finds the library relative to itself, so the unpacked copy points at itself.
cflags=$(PKG_CONFIG_PATH="$(dirname "$pc")" pkg-config --cflags vyk)
libs=$(PKG_CONFIG_PATH="$(dirname "$pc")" pkg-config --libs vyk)
# shellcheck disable=SC2086
cc -std=c99 -Wall -Werror $cflags "$root/examples/list-keys.c" \
   $libs -L"$libdir" -Wl,-rpath,"$libdir" -o "$tmp/list-keys"
"$tmp/list-keys" "$root/tests/data/gpg/ed25519-pub.gpg" | grep -q '^  uid ed25519 <ed25519@example.org>$' ||
  { echo "package: the example built against the packages does not work" >&2; exit 1; }
# the packaged tool runs against the packaged library
LD_LIBRARY_PATH="$libdir" "$tmp/root/usr/bin/vyk" --version >/dev/null ||
  { echo "package: the packaged vyk does not run" >&2; exit 1; }
[ -s "$(find "$tmp/root" -name 'vyk.1*' -print -quit)" ] || { echo "package: no vyk man page" >&2; exit 1; }
[ -s "$(find "$tmp/root" -path '*libvyk-dev/html/index.html' -print -quit)" ] ||
  { echo "package: no API documentation in libvyk-dev" >&2; exit 1; }
echo "package: libvyk0, libvyk-dev and vyk built, lintian clean of errors, an example built against them"
