#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the interoperability
# tests need, skipping those that are already present.
set -euo pipefail

pkgs=(g++ cmake make pkg-config git libbotan-2-dev botan libjson-c-dev zlib1g-dev libbz2-dev
      libgtest-dev gnupg sq)

missing=()
for p in "${pkgs[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  missing+=(nodejs npm)
fi

if [ ${#missing[@]} -ne 0 ]; then
  echo "installing: ${missing[*]}"
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# OpenPGP.js 5, the third peer of the interoperability tests, next to each build directory.
root=$(cd "$(dirname "$0")/.." && pwd)
for dir in "$root/build" "$root/build-sanitize"; do
  if [ ! -d "$dir/peers/node_modules/openpgp" ]; then
    npm install --silent --prefix "$dir/peers" openpgp@5 >/dev/null
  fi
done
