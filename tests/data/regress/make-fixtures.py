#!/usr/bin/env python3
# Writes the hostile inputs of this folder. Run from the repository root:
#   python3 tests/data/regress/make-fixtures.py
# Each file is a small input that once made a reader misbehave; the keys come from tests/data/gpg.
import base64, hashlib, os, struct

here = os.path.dirname(os.path.abspath(__file__))
data = os.path.dirname(here)


def crc24(b):
    crc = 0xB704CE
    for c in b:
        crc ^= c << 16
        for _ in range(8):
            crc <<= 1
            if crc & 0x1000000:
                crc ^= 0x1864CFB
    return crc & 0xFFFFFF


def armor(kind, b):
    body = base64.b64encode(b).decode()
    lines = [body[i:i + 64] for i in range(0, len(body), 64)]
    crc = base64.b64encode(struct.pack(">I", crc24(b))[1:]).decode()
    return ("-----BEGIN PGP %s-----\n\n" % kind + "\n".join(lines) + "\n=" + crc +
            "\n-----END PGP %s-----\n" % kind).encode()


def kbx(keyblock):
    # a header blob, then one OpenPGP blob with one key record and no user IDs over keyblock
    hdr = struct.pack(">IBBH4sIIIII", 32, 1, 1, 2, b"KBXf", 0, 0, 1700000000, 1700000000, 0)
    fixed = 20 + 28 + 2 + 4 + 4 + 20
    b = struct.pack(">IBBHIIHH", fixed + len(keyblock) + 20, 2, 1, 0, fixed, len(keyblock), 1, 28)
    b += b"\0" * 20 + struct.pack(">IHH", 32, 0, 0)
    b += struct.pack(">HHH", 0, 0, 12) + struct.pack(">HH", 0, 4)
    b += struct.pack(">BBHIIII", 0, 0, 0, 0, 0, 1700000000, 0) + keyblock
    return hdr + b + hashlib.sha1(b).digest()


def write(name, b):
    with open(os.path.join(here, name), "wb") as f:
        f.write(b)


key = open(os.path.join(data, "gpg", "ed25519-pub.gpg"), "rb").read()
tag0 = b"\x80\x00"
write("tag0.bin", tag0)
write("key-then-tag0.gpg", key + tag0)
write("tag0-armored.asc", armor("PUBLIC KEY BLOCK", tag0))
write("key-then-tag0-armored.asc", armor("PUBLIC KEY BLOCK", key + tag0))
write("tag0-in-keybox.kbx", kbx(tag0))
write("key-then-tag0-in-keybox.kbx", kbx(key + tag0))

# a keybox whose one OpenPGP blob states 65535 key records (far more than the blob holds)
def kbx_absurd(keyblock):
    b = bytearray(kbx(keyblock))
    b[32 + 16:32 + 18] = b"\xff\xff"
    body = bytes(b[32:-20])
    return bytes(b[:32]) + body + hashlib.sha1(body).digest()


write("kbx-absurd-key-count.kbx", kbx_absurd(key))

# a compressed packet (BZip2) holding a literal packet of 64 MiB of zeros: a few hundred bytes
import bz2
lit = b"\xaf" + b"b\x00" + b"\x00\x00\x00\x00" + b"\x00" * (64 << 20)
z = b"\x03" + bz2.compress(lit, 9)
assert len(z) < 8384
write("bzip2-literal-64mib.gpg", bytes([0xC8, 0xC0 + ((len(z) - 192) >> 8), (len(z) - 192) & 0xFF]) + z
      if len(z) >= 192 else bytes([0xC8, len(z)]) + z)
