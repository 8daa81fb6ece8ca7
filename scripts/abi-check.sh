#!/usr/bin/env bash
# Compares the exported ABI of a built libvyk.so with the committed baseline abi/libvyk.abi
# (libabigail's abidw/abidiff over the library's debug information, limited to what the
# public header exports; the handle types are opaque, so only their names count). Any
# difference fails, additions included: a release changes the baseline on purpose with
#   scripts/abi-check.sh --update [build-dir]
# Usage: scripts/abi-check.sh [--update] [build-dir]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
update=0
if [ "${1:-}" = "--update" ]; then update=1; shift; fi
build=${1:-"$root/build"}
lib=$(readlink -f "$build/libvyk.so")
baseline="$root/abi/libvyk.abi"
for tool in abidw abidiff; do
  command -v "$tool" >/dev/null || { echo "abi-check: $tool not found (Debian abigail-tools)" >&2; exit 1; }
done

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
abidw --exported-interfaces-only --headers-dir "$root/include" --drop-private-types \
  --no-show-locs --no-comp-dir-path --no-corpus-path --type-id-style hash \
  --out-file "$tmp/current.abi" "$lib"
# translation units are named by path: keep them relative, so that any checkout compares alike
build_abs=$(cd "$build" && pwd)
sed -i -e "s|$build_abs/|build/|g" -e "s|$root/||g" "$tmp/current.abi"

if [ "$update" = 1 ]; then
  mkdir -p "$root/abi"
  cp "$tmp/current.abi" "$baseline"
  echo "abi-check: baseline written to abi/libvyk.abi"
  exit 0
fi
[ -f "$baseline" ] || { echo "abi-check: no baseline abi/libvyk.abi (make one with --update)" >&2; exit 1; }

set +e
abidiff --no-show-locs "$baseline" "$tmp/current.abi" >"$tmp/report"
rc=$?
set -e
if [ "$rc" -ne 0 ]; then
  echo "abi-check: the exported ABI differs from abi/libvyk.abi (abidiff status $rc):" >&2
  cat "$tmp/report" >&2
  echo "abi-check: if the change is meant, record it in CHANGELOG.md and run scripts/abi-check.sh --update" >&2
  exit 1
fi
echo "abi-check: the exported ABI matches abi/libvyk.abi"
