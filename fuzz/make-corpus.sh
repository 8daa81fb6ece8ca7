#!/usr/bin/env bash
# Makes the seed corpora under fuzz/corpus/<target>/ from the fixtures in tests/data, from
# messages made here by gpg and OpenPGP.js with fixture keys, and from fuzz/regress/ (inputs
# that once failed). Files are named by their SHA-1, as libFuzzer names them. Existing corpus
# files stay: run with --clean to start afresh (then re-add the minimised finds with
# fuzz/merge.sh).
# Needs gpg (GnuPG 2.2), python3 and, for the AEAD messages, node with openpgp@5 in
# $VYK_PEERS_DIR (default build/peers).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
data=$root/tests/data
corpus=$root/fuzz/corpus
peers=${VYK_PEERS_DIR:-$root/build/peers}
if [ "${1:-}" = "--clean" ]; then
  rm -rf "$corpus"
fi
work=$(mktemp -d)
trap 'gpgconf --homedir "$work/gnupg" --kill all >/dev/null 2>&1 || true; rm -rf "$work"' EXIT

add() { # add TARGET FILE...
  local target=$1
  shift
  mkdir -p "$corpus/$target"
  for f in "$@"; do
    cp "$f" "$corpus/$target/$(sha1sum "$f" | cut -c1-40)"
  done
}

# --- messages made by gpg with the fixture keys
export GNUPGHOME=$work/gnupg
mkdir -m 700 "$GNUPGHOME"
gpgq() { gpg --batch --quiet --yes --pinentry-mode loopback --passphrase password --trust-model always "$@"; }
gpgq --import "$data/gpg/ed25519-sec.gpg" "$data/gpg/rsa-sec.gpg" "$data/gpg/p256-sec.gpg" 2>/dev/null
ed=$(gpg --with-colons --list-keys ed25519@example.org | awk -F: '/^fpr/ {print $10; exit}')
rsa=$(gpg --with-colons --list-keys rsa@example.org | awk -F: '/^fpr/ {print $10; exit}')
p256=$(gpg --with-colons --list-keys p256@example.org | awk -F: '/^fpr/ {print $10; exit}')
msg=$data/gpg/message.txt
m=$work/msg
mkdir "$m"
gpgq -u "$ed" -r "$ed" --sign --encrypt -o "$m/ed-signenc.gpg" "$msg"
gpgq -u "$rsa" -r "$rsa" -r "$p256" --compress-algo zlib --sign --encrypt -o "$m/rsa-p256-signenc.gpg" "$msg"
gpgq -u "$p256" -r "$ed" --armor --compress-algo bzip2 --sign --encrypt -o "$m/p256-ed-signenc.asc" "$msg"
gpgq -u "$ed" --compress-algo zip --sign -o "$m/ed-signed-zip.gpg" "$msg"
gpgq -u "$ed" -u "$rsa" --compress-algo none --sign -o "$m/two-signers.gpg" "$msg"
gpgq -u "$rsa" --clearsign -o "$m/rsa-clearsigned.asc" "$msg"
gpgq --s2k-mode 3 --s2k-count 1024 --s2k-digest-algo SHA256 --compress-algo none --symmetric \
  -o "$m/sym.gpg" "$msg"
gpgq --s2k-mode 3 --s2k-count 1024 --s2k-digest-algo SHA512 --cipher-algo CAMELLIA256 -r "$ed" \
  --symmetric --encrypt --armor -o "$m/sym-and-ed.asc" "$msg"
gpgq --compress-algo none --store -o "$m/literal.gpg" "$msg"
gpgq -u "$ed" --armor --detach-sign -o "$m/ed-detached.asc" "$msg"
gpgq -u "$ed" --textmode --detach-sign -o "$m/ed-text.sig" "$msg"
gpgq -u "$rsa" -u "$p256" --detach-sign -o "$m/two-detached.sig" "$msg"

# --- AEAD (tag 20) messages made by OpenPGP.js
if [ -d "$peers/node_modules/openpgp" ]; then
  NODE_PATH=$peers/node_modules node - "$data/gpg/ed25519-pub.gpg" "$m" <<'JS'
const openpgp = require('openpgp');
const fs = require('fs');
const [keyFile, out] = process.argv.slice(2);
(async () => {
  const key = await openpgp.readKey({ binaryKey: fs.readFileSync(keyFile) });
  const text = 'aead fuzz seed\n';
  for (const mode of ['eax', 'ocb']) {
    const config = { aeadProtect: true, preferredAEADAlgorithm: openpgp.enums.aead[mode],
                     s2kIterationCountByte: 0, aeadChunkSizeByte: 0 };
    const msg = await openpgp.createMessage({ text });
    fs.writeFileSync(`${out}/ojs-${mode}-password.gpg`, await openpgp.encrypt({
      message: msg, passwords: ['password'], format: 'binary', config }));
    fs.writeFileSync(`${out}/ojs-${mode}-ed25519.gpg`, await openpgp.encrypt({
      message: await openpgp.createMessage({ text }), encryptionKeys: key, format: 'binary', config }));
  }
})().catch((e) => { console.error(e); process.exit(1); });
JS
fi

# --- keyboxes made by gpg, and the tag-0 packet inside a blob
kbx=$work/kbx
mkdir -m 700 "$kbx"
GNUPGHOME=$kbx gpg --batch --quiet --import "$data/gpg/ed25519-pub.gpg" "$data/gpg/rsa-pub.gpg" 2>/dev/null
cp "$kbx/pubring.kbx" "$m/two-keys.kbx"
# appends bytes to the key block of the keybox's first key blob, fixing its lengths and SHA-1
python3 - "$m/two-keys.kbx" "$m/tag0-in-blob.kbx" <<'PY'
import hashlib, struct, sys
img = open(sys.argv[1], 'rb').read()
hdr_len = struct.unpack('>I', img[0:4])[0]
pos = hdr_len
blob_len = struct.unpack('>I', img[pos:pos + 4])[0]
blob = bytearray(img[pos:pos + blob_len - 20])
kb_off, kb_len = struct.unpack('>II', blob[8:16])
blob[kb_off + kb_len:kb_off + kb_len] = b'\x80\x00'
blob[12:16] = struct.pack('>I', kb_len + 2)
blob[0:4] = struct.pack('>I', len(blob) + 20)
blob += hashlib.sha1(bytes(blob)).digest()
open(sys.argv[2], 'wb').write(img[:pos] + bytes(blob) + img[pos + blob_len:])
PY

# --- the tag-0 packet alone, after a key and inside an armored key block
printf '\x80\x00' > "$m/tag0.bin"
cat "$data/gpg/ed25519-pub.gpg" "$m/tag0.bin" > "$m/key-then-tag0.gpg"
{ cat "$data/gpg/ed25519-pub.gpg"; printf '\x80\x00'; } | gpg --enarmor 2>/dev/null |
  sed 's/ARMORED FILE/PUBLIC KEY BLOCK/' > "$m/tag0-in-armored-key.asc"

# --- the ed25519 fixture's key and user ID with a certification whose hashed area holds an
# empty preferred-key-server subpacket (a null text once went to memcpy), its values dummies
python3 - "$data/gpg/ed25519-pub.gpg" "$m/empty-preferred-key-server.gpg" <<'PY'
import sys
d = open(sys.argv[1], 'rb').read()
def packets(d):
    i, out = 0, []
    while i < len(d):
        b = d[i]
        if b & 0x40:
            tag, l = b & 0x3F, d[i + 1]
            if l < 192:
                n, h = l, 2
            elif l < 224:
                n, h = ((l - 192) << 8) + d[i + 2] + 192, 3
            else:
                n, h = int.from_bytes(d[i + 2:i + 6], 'big'), 6
        else:
            tag, lt = (b >> 2) & 0xF, b & 3
            h = {0: 2, 1: 3, 2: 5}[lt]
            n = int.from_bytes(d[i + 1:i + h], 'big')
        out.append((tag, d[i + h:i + h + n]))
        i += h + n
    return out
def packet(tag, body):
    n = len(body)
    if n < 192:
        return bytes([0xC0 | tag, n]) + body
    if n < 8384:
        return bytes([0xC0 | tag, ((n - 192) >> 8) + 192, (n - 192) & 0xFF]) + body
    return bytes([0xC0 | tag, 255]) + n.to_bytes(4, 'big') + body
p = packets(d)
hashed = bytes([0x05, 0x02, 0x5F, 0, 0, 0, 0x01, 24])
sig = bytes([0x04, 0x13, 22, 0x08, 0x00, len(hashed)]) + hashed + \
      bytes([0x00, 0x00, 0xAB, 0xCD, 0x00, 0x08, 0xFF, 0x00, 0x08, 0xFF])
open(sys.argv[2], 'wb').write(packet(p[0][0], p[0][1]) + packet(13, p[1][1]) + packet(2, sig))
PY

# --- each signature packet of fixture keys on its own (stand-alone signatures to import)
sigs=$work/sigs
mkdir "$sigs"
python3 - "$sigs" "$data/keyring/revoked-key.gpg" "$data/gpg/ed25519-pub.gpg" "$data/gpg/rsa-pub.gpg" <<'PY'
import os, sys
out = sys.argv[1]
for path in sys.argv[2:]:
    img, pos, n = open(path, 'rb').read(), 0, 0
    while pos < len(img):
        start, b = pos, img[pos]
        if b & 0x40:
            tag, l0 = b & 0x3f, img[pos + 1]
            if l0 < 192:
                hdr, body = 2, l0
            elif l0 < 224:
                hdr, body = 3, ((l0 - 192) << 8) + img[pos + 2] + 192
            else:
                hdr, body = 6, int.from_bytes(img[pos + 2:pos + 6], 'big')
        else:
            tag, n_len = (b >> 2) & 0x0f, 1 << (b & 3)
            hdr, body = 1 + n_len, int.from_bytes(img[pos + 1:pos + 1 + n_len], 'big')
        pos = start + hdr + body
        if tag == 2:
            name = '%s-sig%d.gpg' % (os.path.basename(path).split('.')[0], n)
            open(os.path.join(out, name), 'wb').write(img[start:pos])
            n += 1
PY

# --- key generation descriptions
j=$work/json
mkdir "$j"
i=0
while IFS= read -r line; do
  printf '%s' "$line" > "$j/desc-$i.json"
  i=$((i + 1))
done <<'DESCS'
{"primary":{"type":"EDDSA","userid":"ed <ed@example.org>","usage":["sign","certify"],"expiration":86400},"sub":{"type":"ECDH","curve":"Curve25519","usage":"encrypt"}}
{"primary":{"type":"ECDSA","curve":"NIST P-256","hash":"SHA256","userid":"p256","preferences":{"hashes":["SHA512","SHA256"],"ciphers":["AES256","AES128"],"compression":["ZLIB","Uncompressed"],"key server":"hkp://keys.example.org"}},"sub":{"type":"ECDH","curve":"NIST P-384"}}
{"primary":{"type":"RSA","length":1024,"userid":"rsa"},"sub":{"type":"RSA","length":1024,"usage":"encrypt"}}
{"primary":{"type":"DSA","length":1024,"userid":"dsa"},"sub":{"type":"ELGAMAL","length":1024}}
{"primary":{"type":"SM2","curve":"SM2 P-256","userid":"sm2","protection":{"cipher":"SM4","mode":"CFB","hash":"SM3","iterations":1024}},"sub":{"type":"SM2","curve":"SM2 P-256"}}
{"primary":{"type":"ECDSA","curve":"brainpoolP256r1","protection":{"cipher":"AES256","mode":"CFB","iterations":1024,"hash":"SHA256"}}}
{"sub":{"type":"ECDH","curve":"secp256k1","expiration":3600,"primary":{"userid":"fuzz <fuzz@example.org>"}}}
{"sub":{"type":"EDDSA","usage":"sign","primary":{"userid":"fuzz <fuzz@example.org>"}}}
{"primary":{"type":"ECDSA","curve":"NIST P-521","usage":"authenticate"},"sub":{"type":"ECDSA","curve":"brainpoolP512r1","usage":["sign","authenticate"],"protection":{"cipher":"CAMELLIA256","iterations":2048}}}
DESCS

# the tag-0 inputs are regression inputs of the key readers (kept as first made: the keybox
# holds times, and fuzz/pending.txt names the files by their SHA-1)
for target in import_keys load_keys; do
  mkdir -p "$root/fuzz/regress/$target"
  cp -n "$m/tag0.bin" "$m/key-then-tag0.gpg" "$m/tag0-in-armored-key.asc" \
    "$m/empty-preferred-key-server.gpg" "$root/fuzz/regress/$target/"
done
cp -n "$m/tag0-in-blob.kbx" "$root/fuzz/regress/load_keys/"

# --- the corpora
add message "$data"/gpg/*-enc.gpg "$data"/gpg/*-signed.gpg "$data"/symmetric/*.gpg "$data"/sesskey/*.gpg \
  "$data"/armor/clearsigned.asc "$m"/*signenc* "$m"/ed-signed-zip.gpg "$m"/two-signers.gpg \
  "$m"/rsa-clearsigned.asc "$m"/sym.gpg "$m"/sym-and-ed.asc "$m"/literal.gpg "$m"/ojs-*.gpg
add verify_detached "$data"/gpg/*-detached.sig "$data"/gpg/*-text.sig "$data"/armor/detached.asc \
  "$m"/ed-detached.asc "$m"/ed-text.sig "$m"/two-detached.sig
keys=("$data"/gpg/ed25519-pub.gpg "$data"/gpg/ed25519-sec.gpg "$data"/gpg/rsa-sec.gpg "$data"/gpg/dsa-elg-sec.gpg
      "$data"/gpg/p256-pub.gpg "$data"/gpg/bp384-sec.gpg "$data"/gpg/k256-pub.gpg "$data"/keyring/*.gpg
      "$data"/armor/ed25519-pub.asc "$data"/dump/*.gpg)
add import_keys "${keys[@]}"
add import_signatures "$data"/keyring/revoked-key.gpg "$data"/gpg/ed25519-detached.sig "$sigs"/*.gpg
add load_keys "${keys[@]}" "$data"/g10/*/pubring.gpg "$data"/g10/native/*.key "$data"/g10/ocb/*.key \
  "$data"/g10/cbc/*.key "$m"/two-keys.kbx
add dump "$data"/gpg/ed25519-sec.gpg "$data"/gpg/rsa-enc.gpg "$data"/gpg/dsa-elg-signed.gpg "$data"/dump/*.gpg \
  "$data"/keyring/revoked-uid-uattr.gpg "$data"/symmetric/cfb-AES-sed.gpg "$data"/armor/*.asc \
  "$m"/p256-ed-signenc.asc "$m"/ed-signed-zip.gpg "$m"/sym-and-ed.asc "$m"/ojs-*.gpg
add armor "$data"/armor/*.asc "$data"/gpg/ed25519-pub.gpg "$data"/gpg/p256-detached.sig "$m"/sym.gpg \
  "$m"/rsa-clearsigned.asc "$m"/p256-ed-signenc.asc "$m"/tag0-in-armored-key.asc "$msg"
add keygen_json "$j"/*.json

# --- hostile key inputs kept by the key reader tests
if [ -d "$data/regress" ]; then
  mapfile -t regress < <(find "$data/regress" -type f ! -name '*.md' ! -name '*.sh' ! -name '*.py' | sort)
  if [ ${#regress[@]} -gt 0 ]; then
    for target in import_keys import_signatures load_keys dump message; do
      add "$target" "${regress[@]}"
    done
  fi
fi

# --- inputs that once failed, kept by target
if [ -d "$root/fuzz/regress" ]; then
  for dir in "$root"/fuzz/regress/*/; do
    [ -d "$dir" ] || continue
    files=("$dir"*)
    [ -e "${files[0]}" ] && add "$(basename "$dir")" "${files[@]}"
  done
fi
for target in "$corpus"/*/; do
  echo "$(basename "$target"): $(ls "$target" | wc -l) files"
done
