#!/usr/bin/env bash
# Regenerates the designated-revoker fixtures in this folder (see tests/data/README.md): keys whose
# newest self-signature is a direct-key signature naming a revoker, which states neither expiry
# nor usage. Run from anywhere:
#   bash tests/data/keyring/make-revoker-fixtures.sh
set -euo pipefail
out=$(cd "$(dirname "$0")" && pwd)
home=$(mktemp -d)
trap 'gpgconf --homedir "$home" --kill all >/dev/null 2>&1 || true; rm -rf "$home"' EXIT
G=(gpg --homedir "$home" --batch --pinentry-mode loopback --passphrase password --no-tty)

fpr_of() { "${G[@]}" --with-colons --list-keys "$1" | awk -F: '$1=="fpr"{print $10; exit}'; }
add_revoker() { # key revoker [gpg options...]
  local key=$1 rev=$2
  shift 2
  printf 'addrevoker\n%s\ny\nsave\n' "$rev" | "${G[@]}" "$@" --command-fd 0 --edit-key "$key" >/dev/null 2>&1
}

# the revoker is made in 2010 too, so that a key made then can name it
"${G[@]}" --faked-system-time 20100101T120000 --quick-gen-key "rex <rex@example.org>" ed25519 cert,sign 0
R=$(fpr_of rex@example.org)

# yara: made now, expires in a year
"${G[@]}" --quick-gen-key "yara <yara@example.org>" ed25519 cert,sign 1y
Y=$(fpr_of yara@example.org)
add_revoker "$Y" "$R"
"${G[@]}" --export "$Y" >"$out/revoker-1y.gpg"
"${G[@]}" --with-colons --fixed-list-mode --list-keys "$Y" >"$out/revoker-1y.colons"

# zeno: made in 2010 with a 7-day expiry, the revoker named the next day (expired for long now)
"${G[@]}" --faked-system-time 20100104T120000 --quick-gen-key "zeno <zeno@example.org>" ed25519 cert,sign 7d
Z=$(fpr_of zeno@example.org)
add_revoker "$Z" "$R" --faked-system-time 20100105T120000
"${G[@]}" --export "$Z" >"$out/revoker-7d-2010.gpg"
"${G[@]}" --with-colons --fixed-list-mode --list-keys "$Z" >"$out/revoker-7d-2010.colons"
