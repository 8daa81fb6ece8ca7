#!/usr/bin/env bash
# Fuzzes one target for a fixed time from its corpus, writing new inputs to a scratch folder.
# Usage: fuzz/run-short.sh TARGET_BINARY SCRATCH_DIR CORPUS_DIR SECONDS
set -euo pipefail
target=$1 scratch=$2 corpus=$3 seconds=$4
mkdir -p "$scratch"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
exec "$target" -max_total_time="$seconds" -timeout=5 -rss_limit_mb=2560 -print_final_stats=1 \
  -artifact_prefix="$scratch/" "$scratch" "$corpus"
