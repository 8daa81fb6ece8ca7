#!/usr/bin/env bash
# Folds the inputs found by scripts/fuzz.sh into fuzz/corpus/TARGET, keeping only those that
# add coverage of edges (libFuzzer -merge=1 -use_counters=0: hit counts do not count), so that
# the corpus stays at a few hundred files; the inputs of
# fuzz/regress/TARGET are kept in any case.
# Usage: fuzz/merge.sh TARGET [MORE_INPUT_DIRS...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
target=${1:?usage: fuzz/merge.sh TARGET [DIRS...]}
shift
build=${VYK_FUZZ_BUILD:-$root/build-sanitize}
corpus=$root/fuzz/corpus/$target
fresh=$(mktemp -d)
trap 'rm -rf "$fresh"' EXIT
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
# the seeds and regression inputs are merged first, so they are kept before any find
"$build/fuzz/vyk-fuzz-$target" -merge=1 -use_counters=0 -timeout="${VYK_FUZZ_TIMEOUT:-5}" -rss_limit_mb=2560 \
  "$fresh" "$corpus" "$build/fuzz/work/$target" "$@" 2>"$fresh.log" || { tail -n 20 "$fresh.log"; exit 1; }
rm -f "$fresh.log"
rm -rf "$corpus"
mkdir -p "$corpus"
cp "$fresh"/* "$corpus"/
# inputs that once failed stay whatever their coverage
for f in "$root/fuzz/regress/$target"/*; do
  [ -f "$f" ] && cp "$f" "$corpus/$(sha1sum "$f" | cut -c1-40)"
done
echo "$target: $(ls "$corpus" | wc -l) files, $(du -sh "$corpus" | cut -f1)"
