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

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
