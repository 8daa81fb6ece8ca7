#!/usr/bin/env bash
# Fetches the real-data input of the benchmarks into a build tree: the Debian keyring (from the
# distribution's own package, through apt, which checks it against the signed archive index; the
# package is only unpacked, none of its scripts run).
# Usage: scripts/fetch-bench-data.sh [dir]   (default: build/bench-data)
# Prints the keyring's path. Exits 0 when it is there, 2 (with a message) when it cannot be fetched.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-"$root/build/bench-data"}
out="$dir/debian-keyring.gpg"
if [ -s "$out" ]; then
    echo "$out"
    exit 0
fi
skip() {
    echo "debian-keyring: $1; skipped" >&2
    [ -n "${tmp:-}" ] && rm -rf "$tmp"
    exit 2
}
command -v apt-get >/dev/null 2>&1 || skip "apt-get is not available"
command -v dpkg-deb >/dev/null 2>&1 || skip "dpkg-deb is not available"
mkdir -p "$dir" || skip "cannot create $dir"
tmp=$(mktemp -d "$dir/fetch.XXXXXX") || skip "cannot create a temporary directory in $dir"
(cd "$tmp" && apt-get download debian-keyring >/dev/null 2>&1) || skip "the package cannot be downloaded"
deb=$(ls "$tmp"/debian-keyring_*.deb 2>/dev/null | head -n 1)
[ -n "$deb" ] || skip "the package cannot be downloaded"
dpkg-deb -x "$deb" "$tmp/root" || skip "the package cannot be unpacked"
src="$tmp/root/usr/share/keyrings/debian-keyring.gpg"
[ -s "$src" ] || skip "the package holds no usr/share/keyrings/debian-keyring.gpg"
cp "$src" "$out.part" && mv "$out.part" "$out" || skip "cannot write $out"
rm -rf "$tmp"
echo "$out"
