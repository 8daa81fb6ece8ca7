#!/usr/bin/env bash
# Regenerates the gpg-agent secret-key files in this folder. Run from anywhere:
#   bash tests/data/g10/make-fixtures.sh
# Every protected key has the password "password"; the results differ on every run.
set -euo pipefail
out=$(cd "$(dirname "$0")" && pwd)
gpgdata="$out/../gpg"
homes=()
trap 'for h in "${homes[@]}"; do gpgconf --homedir "$h" --kill all >/dev/null 2>&1 || true; rm -rf "$h"; done' EXIT

# name  primary-algo  subkey-algo (- for none)
keys=(
  "rsa        rsa2048          -"
  "ed25519    ed25519          cv25519"
  "p256       nistp256         nistp256"
  "bp384      brainpoolP384r1  -"
  "dsa-elg    dsa2048          elg2048"
)

# Fresh keys in a home whose agent writes the given file form ("ocb": the default extended key
# format; "cbc": disable-extended-key-format), plus one key without a password.
make_home() {
  local kind=$1 home
  home=$(mktemp -d)
  homes+=("$home")
  echo "s2k-count 65536" >"$home/gpg-agent.conf"
  if [ "$kind" = cbc ]; then
    echo "disable-extended-key-format" >>"$home/gpg-agent.conf"
  fi
  local G=(gpg --homedir "$home" --batch --pinentry-mode loopback --passphrase password --no-tty)
  mkdir -p "$out/$kind"
  rm -f "$out/$kind"/*
  for row in "${keys[@]}"; do
    read -r name palg salg <<<"$row"
    uid="$name <$name@example.org>"
    "${G[@]}" --quick-gen-key "$uid" "$palg" cert,sign 0
    fpr=$("${G[@]}" --with-colons --list-keys "$uid" | awk -F: '$1=="fpr"{print $10; exit}')
    if [ "$salg" != - ]; then
      "${G[@]}" --quick-add-key "$fpr" "$salg" encr 0
    fi
  done
  gpg --homedir "$home" --batch --pinentry-mode loopback --passphrase '' --no-tty \
    --quick-gen-key "nopass <nopass@example.org>" ed25519 cert,sign 0
  "${G[@]}" --export >"$out/$kind/pubring.gpg"
  "${G[@]}" --with-colons --with-keygrip --fixed-list-mode --list-keys >"$out/$kind/keys.colons"
  cp "$home"/private-keys-v1.d/*.key "$out/$kind/"
}

make_home ocb
make_home cbc

# Keys imported in batch mode are kept by the agent in their OpenPGP protection (openpgp-native),
# as are keys migrated from a gpg 1.4 secring.gpg. The keys come from the "ocb" home, exported by
# its agent with its low S2K count.
home=$(mktemp -d)
homes+=("$home")
mkdir -p "$out/native"
rm -f "$out/native"/*
gpg --homedir "${homes[0]}" --batch --pinentry-mode loopback --passphrase password --no-tty \
  --export-secret-keys rsa ed25519 p256 dsa-elg >"$home/secring.gpg"
G=(gpg --homedir "$home" --batch --no-tty)
"${G[@]}" --import "$home/secring.gpg"
"${G[@]}" --export >"$out/native/pubring.gpg"
"${G[@]}" --with-colons --with-keygrip --fixed-list-mode --list-keys >"$out/native/keys.colons"
cp "$home"/private-keys-v1.d/*.key "$out/native/"
