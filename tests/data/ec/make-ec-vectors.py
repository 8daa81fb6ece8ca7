#!/usr/bin/env python3
# Independent known answers for the elliptic-curve tests (tests/crypto/ecdh_test.cpp,
# eddsa_test.cpp, sm2_test.cpp). Uses only hashlib and the python "cryptography" package:
# X25519 and P-256 agreement, the RFC 6637 KDF (SHA-256 over counter || Z || params), RFC 3394
# AES key wrap, Ed25519 signing, and the SM2 ZA value over SM3.
import hashlib
from cryptography.hazmat.primitives.asymmetric import x25519, ec, ed25519
from cryptography.hazmat.primitives.keywrap import aes_key_wrap
from cryptography.hazmat.primitives import serialization as ser

def h(label):  # fixed pseudo-random input bytes
    return hashlib.sha256(label.encode()).digest()

def hx(b):
    return b.hex()

FPR = bytes(range(1, 21))
ANON = b"Anonymous Sender    "

def params(oid, hash_id, wrap_id):
    return bytes([len(oid)]) + oid + bytes([18, 3, 1, hash_id, wrap_id]) + ANON + FPR

def kdf_sha256(z, other, n):
    return hashlib.sha256(b"\x00\x00\x00\x01" + z + other).digest()[:n]

def pad(m):
    n = 8 - len(m) % 8
    return m + bytes([n]) * n

# Curve25519: recipient and ephemeral keys from fixed native (little-endian) bytes.
rn = h("x25519 recipient"); en = h("x25519 ephemeral")
r = x25519.X25519PrivateKey.from_private_bytes(rn)
e = x25519.X25519PrivateKey.from_private_bytes(en)
rpub = r.public_key().public_bytes(ser.Encoding.Raw, ser.PublicFormat.Raw)
epub = e.public_key().public_bytes(ser.Encoding.Raw, ser.PublicFormat.Raw)
z = e.exchange(r.public_key())
oi = params(bytes.fromhex("2B060104019755010501"), 8, 7)
kek = kdf_sha256(z, oi, 16)
pt = h("x25519 session key")[:19]
print("x25519 x (stored, reversed) =", hx(rn[::-1]))
print("x25519 p = 40", hx(rpub))
print("x25519 ephemeral p = 40", hx(epub))
print("x25519 other info =", hx(oi))
print("x25519 kek =", hx(kek))
print("x25519 plaintext =", hx(pt))
print("x25519 wrapped =", hx(aes_key_wrap(kek, pad(pt))))
print("x25519 wrapped, last byte 0 =", hx(aes_key_wrap(kek, pt + b"\x00" * 5)))
print("x25519 wrapped, padding 05 05 05 04 05 =", hx(aes_key_wrap(kek, pt + bytes([5, 5, 5, 4, 5]))))
print("x25519 wrapped, padding count 32 of 24 bytes =", hx(aes_key_wrap(kek, bytes([32]) * 24)))

# NIST P-256: recipient scalar and ephemeral scalar from fixed bytes.
d = int.from_bytes(h("p256 recipient"), "big")
k = int.from_bytes(h("p256 ephemeral"), "big")
rk = ec.derive_private_key(d, ec.SECP256R1())
ek = ec.derive_private_key(k, ec.SECP256R1())
rp = rk.public_key().public_bytes(ser.Encoding.X962, ser.PublicFormat.UncompressedPoint)
ep = ek.public_key().public_bytes(ser.Encoding.X962, ser.PublicFormat.UncompressedPoint)
z = ek.exchange(ec.ECDH(), rk.public_key())
oi = params(bytes.fromhex("2A8648CE3D030107"), 8, 7)
kek = kdf_sha256(z, oi, 16)
pt = h("p256 session key")
print("p256 x =", hx(d.to_bytes(32, "big")))
print("p256 p =", hx(rp))
print("p256 ephemeral p =", hx(ep))
print("p256 kek =", hx(kek))
print("p256 plaintext =", hx(pt))
print("p256 wrapped =", hx(aes_key_wrap(kek, pad(pt))))

# Ed25519: a message whose signature under the fixed seed has r beginning with a zero byte.
seed = h("ed25519 seed")
sk = ed25519.Ed25519PrivateKey.from_private_bytes(seed)
pub = sk.public_key().public_bytes(ser.Encoding.Raw, ser.PublicFormat.Raw)
i = 0
while True:
    msg = hashlib.sha256(b"digest %d" % i).digest()
    sig = sk.sign(msg)
    if sig[0] == 0:
        break
    i += 1
print("ed25519 seed =", hx(seed))
print("ed25519 p = 40", hx(pub))
print("ed25519 digest =", hx(msg), "(sha256 of 'digest %d')" % i)
print("ed25519 signature =", hx(sig))

# SM2 ZA over SM3 with the default identifier, for the SM2 P-256 public point below.
p = 0xFFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF00000000FFFFFFFFFFFFFFFF
a = p - 3
b = 0x28E9FA9E9D9F5E344D5A9E4BCF6509A7F39789F515AB8F92DDBCBD414D940E93
gx = 0x32C4AE2C1F1981195F9904466A39C9948FE30BBFF2660BE1715A4589334C74C7
gy = 0xBC3736A2F4F6779C59BDCEE36B692153D0A9877CC62A474002DF32E52139F0A0
n = 0xFFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFF7203DF6B21C6052B53BBF40939D54123

def add(P, Q):
    if P is None: return Q
    if Q is None: return P
    if P[0] == Q[0] and (P[1] + Q[1]) % p == 0: return None
    if P == Q:
        l = (3 * P[0] * P[0] + a) * pow(2 * P[1], -1, p) % p
    else:
        l = (Q[1] - P[1]) * pow(Q[0] - P[0], -1, p) % p
    x = (l * l - P[0] - Q[0]) % p
    return (x, (l * (P[0] - x) - P[1]) % p)

def mul(k, P):
    R = None
    while k:
        if k & 1: R = add(R, P)
        P = add(P, P); k >>= 1
    return R

ds = int.from_bytes(h("sm2 secret"), "big") % n
X, Y = mul(ds, (gx, gy))
ident = b"1234567812345678"
za = hashlib.new("sm3", len(ident * 8).to_bytes(2, "big") + ident +
                 b"".join(v.to_bytes(32, "big") for v in (a, b, gx, gy, X, Y))).digest()
print("sm2 x =", hx(ds.to_bytes(32, "big")))
print("sm2 p = 04", hx(X.to_bytes(32, "big") + Y.to_bytes(32, "big")))
print("sm2 za(sm3) =", hx(za))
print("sm2 sm3(za || 'abc') =", hx(hashlib.new("sm3", za + b"abc").digest()))
