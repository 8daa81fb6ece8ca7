#!/usr/bin/env bash
# The floor check itself: a tree that keeps the rules passes; an include of a higher floor, of
# another floor's private header, a bare or relative include, a cycle between two modules, and
# an internal header in a program each fail it with a line naming the file.
set -euo pipefail
check=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

make_tree() {
  rm -rf "$tmp/t" && mkdir -p "$tmp/t/src/base" "$tmp/t/src/crypto" "$tmp/t/src/key" "$tmp/t/tools"
  printf '#include "base/util.h"\n' > "$tmp/t/src/crypto/hash.h"
  printf '#include "crypto/hash.h"\n' > "$tmp/t/src/crypto/hash.cpp"
  printf '// nothing\n' > "$tmp/t/src/base/util.h"
  printf '#include "base/util.h"\n#include "key/key-private.h"\n' > "$tmp/t/src/key/key.cpp"
  printf '// private\n' > "$tmp/t/src/key/key-private.h"
  printf '#include "vyk/vyk.h"\n' > "$tmp/t/tools/main.cpp"
}

expect() {
  local name=$1 pattern=$2
  if out=$(python3 "$check" --root "$tmp/t" 2>&1); then
    echo "FAIL: $name: the check passed"; exit 1
  fi
  grep -q -- "$pattern" <<<"$out" || { echo "FAIL: $name: no line matching '$pattern' in:"; echo "$out"; exit 1; }
  echo "ok: $name"
}

make_tree
python3 "$check" --root "$tmp/t" --quiet || { echo "FAIL: a tree that keeps the rules was refused"; exit 1; }
echo "ok: a tree that keeps the rules passes"

make_tree; printf '#include "key/key.h"\n' >> "$tmp/t/src/base/util.h"; printf '//\n' > "$tmp/t/src/key/key.h"
expect "upward include" 'src/base/util.h:2: includes "key/key.h" from the floor above (key over base)'

make_tree; printf '#include "key/key-private.h"\n' >> "$tmp/t/src/crypto/hash.cpp"
expect "upward include of a private header" 'from the floor above'
make_tree; mkdir -p "$tmp/t/src/packet"; printf '#include "crypto/hash-private.h"\n' > "$tmp/t/src/packet/p.cpp"; printf '//\n' > "$tmp/t/src/crypto/hash-private.h"
expect "another floor's private header" 'private to the crypto floor'

make_tree; printf '#include "hash.h"\n' >> "$tmp/t/src/crypto/hash.cpp"
expect "bare include" 'must be written as "crypto/hash.h"'

make_tree; printf '#include "crypto/sym.h"\n' >> "$tmp/t/src/crypto/hash.h"; printf '#include "crypto/hash.h"\n' > "$tmp/t/src/crypto/sym.cpp"; printf '//\n' > "$tmp/t/src/crypto/sym.h"
expect "cycle between modules" 'include cycle between modules: crypto/hash <-> crypto/sym'

make_tree; printf '#include "crypto/hash.h"\n' >> "$tmp/t/tools/main.cpp"
expect "internal header in a program" 'a program over the library includes the internal "crypto/hash.h"'

make_tree; mkdir -p "$tmp/t/src/misc"; printf '//\n' > "$tmp/t/src/misc/x.h"
expect "file outside the floors" 'src/misc/x.h: not inside a floor folder'
