#!/usr/bin/env bash
# Installs what the build, the tests and the interoperability tests need, skipping what is
# already present: the Debian packages, then OpenPGP.js 5 under build/peers.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

# gnupg-utils gives kbxutil; clang and libclang-rt-14-dev build the sanitized half of the tests;
# abigail-tools checks the exported ABI; doxygen builds the API documentation; debhelper, dpkg-dev and lintian build the packages.
# The command-line tools need CLI11, nlohmann-json and help2man (their man pages); sqop is their
# interoperability peer.
pkgs=(g++ clang libclang-rt-14-dev cmake make pkg-config git libbotan-2-dev botan libjson-c-dev
      zlib1g-dev libbz2-dev libgtest-dev gnupg gnupg-utils sq openssl abigail-tools
      debhelper dpkg-dev lintian python3 doxygen
      libcli11-dev nlohmann-json3-dev help2man sqop)
# node and npm may come from elsewhere (nodesource): ask Debian for them only when absent,
# since its packages conflict with those.
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  pkgs+=(nodejs npm)
fi

missing=()
for p in "${pkgs[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# OpenPGP.js 5, the JavaScript peer of the interoperability tests.
if [ ! -d "$root/build/peers/node_modules/openpgp" ]; then
  echo "installing: openpgp@5 (npm) into $root/build/peers"
  mkdir -p "$root/build/peers"
  npm install --silent --no-audit --no-fund --prefix "$root/build/peers" openpgp@5 >/dev/null
fi
