#!/usr/bin/env bash
# Benchmarks the vyk program as a whole process beside gpg and sq: encrypting and decrypting a
# large file to an Ed25519/Cv25519 key (no compression, medians of RUNS runs, wall time and
# peak memory), then `vyk key list` of a big keyring (the Debian keyring, fetched by
# scripts/fetch-bench-data.sh) beside `gpg -k` and `sq keyring list`. Not part of the tests.
# Usage: bench/bench_cli.sh [build-dir] [MiB] [runs]   (defaults: build, 1024, 5)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$root/build"}
mib=${2:-1024}
runs=${3:-5}
vyk="$build/tools/vyk"
[ -x "$vyk" ] || { echo "bench_cli: build the tools first ($vyk is missing)" >&2; exit 1; }
tmp=$(mktemp -d)
trap 'gpgconf --homedir "$tmp/gpg" --kill all >/dev/null 2>&1; rm -rf "$tmp"' EXIT

# median wall time (s) and median peak RSS (MiB) of a command run $runs times
measure() {
  local label=$1
  shift
  local times=() mems=()
  for _ in $(seq "$runs"); do
    /usr/bin/time -f "%e %M" -o "$tmp/t" "$@" >/dev/null 2>"$tmp/err" || { cat "$tmp/err" >&2; return 1; }
    read -r t m <"$tmp/t"
    times+=("$t")
    mems+=("$m")
  done
  local mt mm
  mt=$(printf '%s\n' "${times[@]}" | sort -n | sed -n "$(((runs + 1) / 2))p")
  mm=$(printf '%s\n' "${mems[@]}" | sort -n | sed -n "$(((runs + 1) / 2))p")
  printf '%-28s %8.2f s %9.1f MiB/s %8.1f MiB peak\n' "$label" "$mt" \
    "$(echo "$mib / $mt" | bc -l 2>/dev/null || echo 0)" "$(echo "$mm / 1024" | bc -l)"
  echo "$mt" >"$tmp/last"
}

echo "== ${mib} MiB, medians of $runs runs"
head -c $((mib * 1024 * 1024)) /dev/urandom >"$tmp/data"
export VYK_HOME="$tmp/home"
"$vyk" -q key generate --userid "Bench <bench@example.org>" --no-password
"$vyk" key export bench --secret -o "$tmp/key.pgp"
"$vyk" key export bench -o "$tmp/cert.pgp"

measure "vyk encrypt" "$vyk" -q encrypt -r bench -o "$tmp/vyk.pgp" --force "$tmp/data"
venc=$(cat "$tmp/last")
measure "vyk decrypt" "$vyk" -q decrypt -o "$tmp/vyk.out" --force "$tmp/vyk.pgp"
vdec=$(cat "$tmp/last")
cmp "$tmp/data" "$tmp/vyk.out"

if command -v gpg >/dev/null 2>&1; then
  mkdir -m 700 "$tmp/gpg"
  G=(gpg --homedir "$tmp/gpg" --batch --yes --quiet --trust-model always --compress-algo none)
  "${G[@]}" --import "$tmp/key.pgp" 2>/dev/null
  measure "gpg --encrypt" "${G[@]}" -r bench@example.org -o "$tmp/gpg.pgp" --encrypt "$tmp/data"
  genc=$(cat "$tmp/last")
  measure "gpg --decrypt" "${G[@]}" -o "$tmp/gpg.out" --decrypt "$tmp/gpg.pgp"
  gdec=$(cat "$tmp/last")
  printf 'vyk/gpg time: encrypt %.2f, decrypt %.2f\n' "$(echo "$venc / $genc" | bc -l)" "$(echo "$vdec / $gdec" | bc -l)"
fi
if command -v sq >/dev/null 2>&1; then
  measure "sq encrypt" sq --force encrypt --recipient-cert "$tmp/cert.pgp" --binary --compression none -o "$tmp/sq.pgp" "$tmp/data"
  senc=$(cat "$tmp/last")
  measure "sq decrypt" sq --force decrypt --recipient-key "$tmp/key.pgp" -o "$tmp/sq.out" "$tmp/sq.pgp"
  sdec=$(cat "$tmp/last")
  printf 'vyk/sq time: encrypt %.2f, decrypt %.2f\n' "$(echo "$venc / $senc" | bc -l)" "$(echo "$vdec / $sdec" | bc -l)"
fi

# Like with like: one message (ours), decrypted by vyk, gpg and the library (bench_message's
# child mode, through the library's file output) in this run, each into a file and into
# /dev/null. The commands take turns, round by round, so that a change in the machine's load
# falls on all of them alike.
bench_message="$build/bench/bench_message"
if command -v gpg >/dev/null 2>&1 && [ -x "$bench_message" ]; then
  echo "== decrypt of one message, same outputs, commands in turn"
  labels=("vyk -o file" "gpg -o file" "library into a file" "vyk > /dev/null" "gpg > /dev/null"
          "library > /dev/null")
  cmds=("$vyk -q decrypt -o $tmp/vyk.out --force $tmp/vyk.pgp"
        "${G[*]} -o $tmp/gpg.out --decrypt $tmp/vyk.pgp"
        "$bench_message --decrypt $tmp/vyk.pgp $tmp/key.pgp $tmp/lib.out"
        "$vyk -q decrypt $tmp/vyk.pgp"
        "${G[*]} -o - --decrypt $tmp/vyk.pgp"
        "$bench_message --decrypt $tmp/vyk.pgp $tmp/key.pgp /dev/null")
  for _ in $(seq "$runs"); do
    for i in "${!cmds[@]}"; do
      # shellcheck disable=SC2086  # the command lines are split on purpose
      /usr/bin/time -f "%e %M" -a -o "$tmp/turn.$i" ${cmds[$i]} >/dev/null 2>"$tmp/err" ||
        { cat "$tmp/err" >&2; exit 1; }
    done
  done
  med=()
  for i in "${!cmds[@]}"; do
    t=$(cut -d' ' -f1 "$tmp/turn.$i" | sort -n | sed -n "$(((runs + 1) / 2))p")
    m=$(cut -d' ' -f2 "$tmp/turn.$i" | sort -n | sed -n "$(((runs + 1) / 2))p")
    med+=("$t")
    printf '%-28s %8.2f s %9.1f MiB/s %8.1f MiB peak\n' "${labels[$i]}" "$t" \
      "$(echo "$mib / $t" | bc -l)" "$(echo "$m / 1024" | bc -l)"
  done
  printf 'into a file:    vyk/gpg %.2f, library/gpg %.2f\n' \
    "$(echo "${med[0]} / ${med[1]}" | bc -l)" "$(echo "${med[2]} / ${med[1]}" | bc -l)"
  printf 'into /dev/null: vyk/gpg %.2f, library/gpg %.2f\n' \
    "$(echo "${med[3]} / ${med[4]}" | bc -l)" "$(echo "${med[5]} / ${med[4]}" | bc -l)"
fi
rm -f "$tmp"/data "$tmp"/*.out "$tmp"/*.pgp

echo "== key list of a big keyring"
ring=$("$root/scripts/fetch-bench-data.sh" "$build/bench-data") || { echo "no keyring: skipped"; exit 0; }
# the keyring is the home's public keyring as it is
export VYK_HOME="$tmp/ring"
mkdir -m 700 "$VYK_HOME"
cp "$ring" "$VYK_HOME/pubring.gpg"
keys=$("$vyk" key list | grep -c '^pub' || true)
lst() {
  local label=$1
  shift
  /usr/bin/time -f "%e %M" -o "$tmp/t" "$@" >"$tmp/list" 2>/dev/null || true
  read -r t m <"$tmp/t"
  printf '%-28s %8.2f s %8.1f MiB peak %8d lines\n' "$label" "$t" "$(echo "$m / 1024" | bc -l)" "$(wc -l <"$tmp/list")"
}
echo "$keys keys in $ring"
lst "vyk key list" "$vyk" key list
if command -v gpg >/dev/null 2>&1; then
  mkdir -m 700 "$tmp/gpgring"
  gpg --homedir "$tmp/gpgring" --batch --quiet --import "$ring" 2>/dev/null || true
  lst "gpg -k" gpg --homedir "$tmp/gpgring" --batch -k
  gpgconf --homedir "$tmp/gpgring" --kill all >/dev/null 2>&1 || true
fi
if command -v sq >/dev/null 2>&1; then
  lst "sq keyring list" sq keyring list "$ring"
fi
