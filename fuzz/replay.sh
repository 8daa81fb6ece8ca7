#!/usr/bin/env bash
# Runs every file of every corpus through every fuzz target given, except the inputs listed in
# fuzz/pending.txt (faults being mended elsewhere).
# Usage: fuzz/replay.sh CORPUS_DIR TARGET_BINARY...
set -euo pipefail
corpus=$1
shift
pending=$(dirname "$corpus")/pending.txt
skip=()
if [ -f "$pending" ]; then
  mapfile -t skip < <(sed -n 's/^\([0-9a-f]\{40\}\).*/\1/p' "$pending")
fi
files=()
while IFS= read -r f; do
  name=$(basename "$f")
  if printf '%s\n' "${skip[@]}" | grep -qx "$name"; then
    echo "skipped (fuzz/pending.txt): $f"
    continue
  fi
  files+=("$f")
done < <(find "$corpus" -type f | sort)
if [ ${#files[@]} -eq 0 ]; then
  echo "no corpus files under $corpus" >&2
  exit 1
fi
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
status=0
for target in "$@"; do
  echo "== $(basename "$target"): ${#files[@]} inputs"
  # files are passed in batches to stay below the command line limit
  for ((i = 0; i < ${#files[@]}; i += 200)); do
    if ! "$target" -timeout=5 -rss_limit_mb=2560 "${files[@]:i:200}" >/dev/null 2>"$target.replay.log"; then
      echo "FAILED: $(basename "$target") (log: $target.replay.log)"
      tail -n 40 "$target.replay.log"
      status=1
      break
    fi
  done
done
exit $status
