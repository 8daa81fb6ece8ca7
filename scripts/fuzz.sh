#!/usr/bin/env bash
# Runs one fuzz target for a while (default 600 s) on this machine.
# Usage: scripts/fuzz.sh TARGET [SECONDS]   (TARGET: a name under fuzz/, e.g. message)
# Builds the clang sanitized tree (build-sanitize, or $VYK_FUZZ_BUILD) with the fuzzers, then
# fuzzes from fuzz/corpus/TARGET. New inputs go to <build>/fuzz/work/TARGET, and inputs that
# crash or time out (limit $VYK_FUZZ_TIMEOUT, default 5 s) to <build>/fuzz/artifacts/TARGET;
# the run goes on past them. Fold new inputs into the corpus with fuzz/merge.sh.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
target=${1:?usage: scripts/fuzz.sh TARGET [SECONDS]}
seconds=${2:-600}
build=${VYK_FUZZ_BUILD:-$root/build-sanitize}
if [ ! -f "$root/fuzz/fuzz_$target.cpp" ]; then
  echo "no fuzz target $target; there are:" $(cd "$root/fuzz" && ls fuzz_*.cpp | sed 's/^fuzz_//; s/\.cpp$//') >&2
  exit 2
fi
if [ -z "${VYK_FUZZ_NO_BUILD:-}" ]; then
  CC=clang CXX=clang++ "$root/scripts/build.sh" "$build" -DVYK_SANITIZE=ON -DVYK_BUILD_FUZZERS=ON
fi
work=$build/fuzz/work/$target
artifacts=$build/fuzz/artifacts/$target
mkdir -p "$work" "$artifacts"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
exec "$build/fuzz/vyk-fuzz-$target" -fork=1 -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
  -max_total_time="$seconds" -timeout="${VYK_FUZZ_TIMEOUT:-5}" -rss_limit_mb=2560 \
  -artifact_prefix="$artifacts/" -print_final_stats=1 "$work" "$root/fuzz/corpus/$target"
