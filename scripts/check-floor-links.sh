#!/usr/bin/env bash
# Checks that each floor's static library uses only symbols of its own floor, of the floors below
# it, or from outside the library: a call up a floor (a lower floor calling an exported function,
# say) would link only because the shared library takes every floor at once.
# Usage: check-floor-links.sh BUILD_DIR
set -euo pipefail
build=$1
floors=(base crypto packet key keystore message ffi)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
for f in "${floors[@]}"; do
  lib="$build/libvyk-$f.a"
  [ -f "$lib" ] || { echo "missing $lib"; exit 1; }
  nm -g --defined-only "$lib" 2>/dev/null | awk 'NF >= 3 {print $3}' | sort -u > "$tmp/$f.def"
  nm -g --undefined-only "$lib" 2>/dev/null | awk '{print $NF}' | sort -u > "$tmp/$f.undef"
done
bad=0
for i in "${!floors[@]}"; do
  f=${floors[$i]}
  # what this floor and the floors below define
  : > "$tmp/below"
  for k in $(seq 0 "$i"); do cat "$tmp/${floors[$k]}.def" >> "$tmp/below"; done
  sort -u "$tmp/below" -o "$tmp/below"
  for j in "${!floors[@]}"; do
    [ "$j" -gt "$i" ] || continue
    up=${floors[$j]}
    # defined above, used here, and not defined here or below (inline functions and templates are
    # emitted in every floor that uses them, so only symbols missing below count)
    comm -12 "$tmp/$f.undef" "$tmp/$up.def" > "$tmp/cand"
    comm -23 "$tmp/cand" "$tmp/below" > "$tmp/upward"
    if [ -s "$tmp/upward" ]; then
      bad=1
      while read -r sym; do
        echo "the $f floor uses $(c++filt "$sym") of the $up floor"
      done < "$tmp/upward"
    fi
  done
done
if [ "$bad" -ne 0 ]; then
  echo "floor link check: a floor calls up"
  exit 1
fi
echo "floor link check: every floor uses only itself and the floors below"
