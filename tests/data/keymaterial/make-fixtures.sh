#!/usr/bin/env bash
# Makes the RSA, DSA and ElGamal key-number fixtures of this folder with OpenSSL.
# <name>.pem is the OpenSSL private key; <name>.txt holds one "field hex" line per number in
# OpenPGP form (RSA: p < q, u = p^-1 mod q; ElGamal keys are OpenSSL DH keys over a safe prime).
set -euo pipefail
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out rsa-1024.pem
openssl genpkey -genparam -algorithm DSA -pkeyopt dsa_paramgen_bits:1024 \
  -pkeyopt dsa_paramgen_q_bits:160 -out "$tmp/dsa-1024.param"
openssl genpkey -paramfile "$tmp/dsa-1024.param" -out dsa-1024.pem
openssl genpkey -genparam -algorithm DSA -pkeyopt dsa_paramgen_bits:2048 \
  -pkeyopt dsa_paramgen_q_bits:256 -out "$tmp/dsa-2048.param"
openssl genpkey -paramfile "$tmp/dsa-2048.param" -out dsa-2048.pem
openssl genpkey -genparam -algorithm DH -pkeyopt dh_paramgen_prime_len:1024 \
  -pkeyopt dh_paramgen_generator:2 -out "$tmp/elg-1024.param"
openssl genpkey -paramfile "$tmp/elg-1024.param" -out elg-1024.pem

for k in rsa-1024 dsa-1024 dsa-2048 elg-1024; do
  openssl pkey -in "$k.pem" -text -noout > "$tmp/$k.dump"
  python3 - "$tmp/$k.dump" "$k" > "$k.txt" <<'PY'
import re, sys
text = open(sys.argv[1]).read()
fields, name = {}, None
for line in text.splitlines():
    m = re.match(r'^([\w-]+):\s*(.*?)\s*$', line)
    if m:
        name = m.group(1).strip()
        val = m.group(2)
        if val and val[0].isdigit():      # "publicExponent: 65537 (0x10001)"
            fields[name] = int(val.split()[0])
            name = None
        else:
            fields[name] = ''
    elif name and re.match(r'^\s+[0-9a-f:]+$', line):
        fields[name] += line.strip().replace(':', '')
num = {k: (v if isinstance(v, int) else int(v, 16)) for k, v in fields.items() if v != ''}
kind = sys.argv[2].split('-')[0]
if kind == 'rsa':
    n, e, d = num['modulus'], num['publicExponent'], num['privateExponent']
    p, q = sorted((num['prime1'], num['prime2']))
    out = [('n', n), ('e', e), ('d', d), ('p', p), ('q', q), ('u', pow(p, -1, q))]
    assert p * q == n
elif kind == 'dsa':
    out = [('p', num['P']), ('q', num['Q']), ('g', num['G']), ('y', num['pub']), ('x', num['priv'])]
    assert pow(out[2][1], out[4][1], out[0][1]) == out[3][1]
else:
    p, g, x, y = num['P'], num['G'], num['private-key'], num['public-key']
    assert pow(g, x, p) == y
    out = [('p', p), ('g', g), ('y', y), ('x', x)]
for k, v in out:
    h = '%x' % v
    print(k, h if len(h) % 2 == 0 else '0' + h)
PY
done
