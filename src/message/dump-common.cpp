/*
 * Supplies the shared parts of a packet dump: tables that name protocol values, text formatting,
 * and readers that pull the displayable facts out of packets. The readers take an open source
 * positioned at a packet header. peek_raw only looks ahead, so it has to run before a reader that
 * consumes the same packet. Key packets go through one public-part parser, whose end position
 * serves both as the length of the bytes kept for key IDs and as the limit of what may be shown of
 * a secret key. Result codes are zero on success, while the parsing helpers and calc functions
 * return true on success.
 */
#include "message/dump-common.h"

#include <ctype.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include "base/utils.h"
#include "base/logging.h"
#include "base/names.h"
#include "crypto/ec-curves.h"
#include "packet/fingerprint.h"
#include "crypto/symmetric.h"

/* ---------------------------------------------------------------------------
 * Name tables of the dump
 * ------------------------------------------------------------------------- */
namespace pgp_dump {

// A null name marks the end of this table and the ones below, so new rows go before the last. The
// value alone cannot mark the end, because zero is a real value in OpenPGP: packet tag 0,
// signature type 0 and compression algorithm 0 have rows of their own.
const pgp_map_t packet_tag_map[] = {
  {PGP_PKT_RESERVED, "Reserved"},
  {PGP_PKT_PK_SESSION_KEY, "Public-Key Encrypted Session Key"},
  {PGP_PKT_SIGNATURE, "Signature"},
  {PGP_PKT_SK_SESSION_KEY, "Symmetric-Key Encrypted Session Key"},
  {PGP_PKT_ONE_PASS_SIG, "One-Pass Signature"},
  {PGP_PKT_SECRET_KEY, "Secret Key"},
  {PGP_PKT_PUBLIC_KEY, "Public Key"},
  {PGP_PKT_SECRET_SUBKEY, "Secret Subkey"},
  {PGP_PKT_COMPRESSED, "Compressed Data"},
  {PGP_PKT_SE_DATA, "Symmetrically Encrypted Data"},
  {PGP_PKT_MARKER, "Marker"},
  {PGP_PKT_LITDATA, "Literal Data"},
  {PGP_PKT_TRUST, "Trust"},
  {PGP_PKT_USER_ID, "User ID"},
  {PGP_PKT_PUBLIC_SUBKEY, "Public Subkey"},
  {PGP_PKT_RESERVED2, "reserved2"},
  {PGP_PKT_RESERVED3, "reserved3"},
  {PGP_PKT_USER_ATTR, "User Attribute"},
  {PGP_PKT_SE_IP_DATA, "Symmetric Encrypted and Integrity Protected Data"},
  {PGP_PKT_MDC, "Modification Detection Code"},
  {PGP_PKT_AEAD_ENCRYPTED, "AEAD Encrypted Data Packet"},
  {0x00, NULL},
};

const pgp_map_t key_type_map[] = {
  {PGP_PKT_SECRET_KEY, "Secret key"},
  {PGP_PKT_PUBLIC_KEY, "Public key"},
  {PGP_PKT_SECRET_SUBKEY, "Secret subkey"},
  {PGP_PKT_PUBLIC_SUBKEY, "Public subkey"},
  {0x00, NULL},
};

const pgp_map_t sig_type_map[] = {
  {PGP_SIG_BINARY, "Signature of a binary document"},
  {PGP_SIG_TEXT, "Signature of a canonical text document"},
  {PGP_SIG_STANDALONE, "Standalone signature"},
  {PGP_CERT_GENERIC, "Generic User ID certification"},
  {PGP_CERT_PERSONA, "Personal User ID certification"},
  {PGP_CERT_CASUAL, "Casual User ID certification"},
  {PGP_CERT_POSITIVE, "Positive User ID certification"},
  {PGP_SIG_SUBKEY, "Subkey Binding Signature"},
  {PGP_SIG_PRIMARY, "Primary Key Binding Signature"},
  {PGP_SIG_DIRECT, "Direct-key signature"},
  {PGP_SIG_REV_KEY, "Key revocation signature"},
  {PGP_SIG_REV_SUBKEY, "Subkey revocation signature"},
  {PGP_SIG_REV_CERT, "Certification revocation signature"},
  {PGP_SIG_TIMESTAMP, "Timestamp signature"},
  {PGP_SIG_3RD_PARTY, "Third-Party Confirmation signature"},
  {0x00, NULL},
};

const pgp_map_t sig_subpkt_type_map[] = {
  {PGP_SIG_SUBPKT_CREATION_TIME, "signature creation time"},
  {PGP_SIG_SUBPKT_EXPIRATION_TIME, "signature expiration time"},
  {PGP_SIG_SUBPKT_EXPORT_CERT, "exportable certification"},
  {PGP_SIG_SUBPKT_TRUST, "trust signature"},
  {PGP_SIG_SUBPKT_REGEXP, "regular expression"},
  {PGP_SIG_SUBPKT_REVOCABLE, "revocable"},
  {PGP_SIG_SUBPKT_KEY_EXPIRY, "key expiration time"},
  {PGP_SIG_SUBPKT_PREFERRED_SKA, "preferred symmetric algorithms"},
  {PGP_SIG_SUBPKT_REVOCATION_KEY, "revocation key"},
  {PGP_SIG_SUBPKT_ISSUER_KEY_ID, "issuer key ID"},
  {PGP_SIG_SUBPKT_NOTATION_DATA, "notation data"},
  {PGP_SIG_SUBPKT_PREFERRED_HASH, "preferred hash algorithms"},
  {PGP_SIG_SUBPKT_PREF_COMPRESS, "preferred compression algorithms"},
  {PGP_SIG_SUBPKT_KEYSERV_PREFS, "key server preferences"},
  {PGP_SIG_SUBPKT_PREF_KEYSERV, "preferred key server"},
  {PGP_SIG_SUBPKT_PRIMARY_USER_ID, "primary user ID"},
  {PGP_SIG_SUBPKT_POLICY_URI, "policy URI"},
  {PGP_SIG_SUBPKT_KEY_FLAGS, "key flags"},
  {PGP_SIG_SUBPKT_SIGNERS_USER_ID, "signer's user ID"},
  {PGP_SIG_SUBPKT_REVOCATION_REASON, "reason for revocation"},
  {PGP_SIG_SUBPKT_FEATURES, "features"},
  {PGP_SIG_SUBPKT_SIGNATURE_TARGET, "signature target"},
  {PGP_SIG_SUBPKT_EMBEDDED_SIGNATURE, "embedded signature"},
  {PGP_SIG_SUBPKT_ISSUER_FPR, "issuer fingerprint"},
  {PGP_SIG_SUBPKT_PREFERRED_AEAD, "preferred AEAD algorithms"},
  {0x00, NULL},
};

const pgp_map_t pubkey_alg_map[] = {
  {PGP_PKA_RSA, "RSA (Encrypt or Sign)"},
  {PGP_PKA_RSA_ENCRYPT_ONLY, "RSA (Encrypt-Only)"},
  {PGP_PKA_RSA_SIGN_ONLY, "RSA (Sign-Only)"},
  {PGP_PKA_ELGAMAL, "Elgamal (Encrypt-Only)"},
  {PGP_PKA_DSA, "DSA"},
  {PGP_PKA_ECDH, "ECDH"},
  {PGP_PKA_ECDSA, "ECDSA"},
  {PGP_PKA_ELGAMAL_ENCRYPT_OR_SIGN, "Elgamal"},
  {PGP_PKA_RESERVED_DH, "Reserved for DH (X9.42)"},
  {PGP_PKA_EDDSA, "EdDSA"},
  {PGP_PKA_SM2, "SM2"},
  {0x00, NULL},
};

const pgp_map_t hash_alg_map[] = {
  {PGP_HASH_MD5, "MD5"},
  {PGP_HASH_SHA1, "SHA1"},
  {PGP_HASH_RIPEMD, "RIPEMD160"},
  {PGP_HASH_SHA256, "SHA256"},
  {PGP_HASH_SHA384, "SHA384"},
  {PGP_HASH_SHA512, "SHA512"},
  {PGP_HASH_SHA224, "SHA224"},
  {PGP_HASH_SM3, "SM3"},
  {PGP_HASH_SHA3_256, "SHA3-256"},
  {PGP_HASH_SHA3_512, "SHA3-512"},
  {0x00, NULL},
};

const pgp_map_t z_alg_map[] = {
  {PGP_C_NONE, "Uncompressed"},
  {PGP_C_ZIP, "ZIP"},
  {PGP_C_ZLIB, "ZLib"},
  {PGP_C_BZIP2, "BZip2"},
  {0x00, NULL},
};

const pgp_map_t revoc_reason_map[] = {
  {PGP_REVOCATION_NO_REASON, "No reason"},
  {PGP_REVOCATION_SUPERSEDED, "Superseded"},
  {PGP_REVOCATION_COMPROMISED, "Compromised"},
  {PGP_REVOCATION_RETIRED, "Retired"},
  {PGP_REVOCATION_NO_LONGER_VALID, "No longer valid"},
  {0x00, NULL},
};

// The values here are single bits that may be set together, unlike the plain maps, where one value
// selects one name. One flags octet can therefore yield several names.
const pgp_bit_map_t key_flags_map[] = {
  {PGP_KF_CERTIFY, "certify"},
  {PGP_KF_SIGN, "sign"},
  {PGP_KF_ENCRYPT_COMMS, "encrypt_comm"},
  {PGP_KF_ENCRYPT_STORAGE, "encrypt_storage"},
  {PGP_KF_SPLIT, "split"},
  {PGP_KF_AUTH, "auth"},
  {PGP_KF_SHARED, "shared"},
  {0x00, NULL},
};

// Keyed by the byte that follows "GNU" in a secret key's S2K data, which parse_dump_key_secret
// stores in gnu_mode. Mode 2 is the one for which that parser also reads a card serial number.
const pgp_map_t gnu_s2k_mode_map[] = {
  {1, "gnu-dummy"},
  {2, "gnu-divert-to-card"},
  {0x00, NULL},
};

const char *
name_of(int val, const pgp_map_t *map)
{
    return pgp_str_from_map(val, map);
}

/* ---------------------------------------------------------------------------
 * Text helpers
 * ------------------------------------------------------------------------- */

std::string
vstrf(const char *fmt, va_list ap)
{
    // vsnprintf uses up ap, so the second pass for long output needs its own copy. The copy must
    // be ended on each way out; ap itself stays the caller's to end.
    va_list again;
    va_copy(again, ap);
    char buf[256];
    int  len = vsnprintf(buf, sizeof(buf), fmt, ap);
    if (len < 0) {
        va_end(again);
        return std::string();
    }
    // vsnprintf returns the full length without the terminator. A result of 255 characters still
    // fits the 256-byte buffer, while one of 256 would lose its last character to the terminator
    // and takes the second pass.
    if ((size_t) len < sizeof(buf)) {
        va_end(again);
        return std::string(buf, (size_t) len);
    }
    // One extra byte gives vsnprintf room for its terminator; the resize below drops it again, so
    // the string's size matches the text.
    std::string res((size_t) len + 1, '\0');
    vsnprintf(&res[0], res.size(), fmt, again);
    va_end(again);
    res.resize((size_t) len);
    return res;
}

std::string
strf(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    std::string res = vstrf(fmt, ap);
    va_end(ap);
    return res;
}

// Two digits per byte, high nibble first and with no separators: the bytes 0x0a 0xff give "0aff".
// A length of zero gives an empty string.
std::string
hex_lower(const uint8_t *buf, size_t len)
{
    static const char digits[] = "0123456789abcdef";
    std::string       res;
    res.reserve(2 * len);
    for (size_t i = 0; i < len; i++) {
        res.push_back(digits[buf[i] >> 4]);
        res.push_back(digits[buf[i] & 0x0f]);
    }
    return res;
}

// Length of the well-formed UTF-8 sequence at buf (shortest form, no surrogates, at most
// U+10FFFF), or 0 when it is not one. ASCII counts as a sequence of one.
static size_t
utf8_seq_len(const uint8_t *buf, size_t len)
{
    // The first byte is read without a length check, so len must be at least 1. Both callers loop
    // only while bytes remain.
    uint8_t c = buf[0];
    if (c < 0x80) {
        return 1;
    }
    size_t   n;
    uint32_t cp;
    if ((c & 0xE0) == 0xC0) {
        n = 2;
        cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        n = 3;
        cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
        n = 4;
        cp = c & 0x07;
    } else {
        // Continuation bytes (0x80 to 0xBF) and lead bytes from 0xF8 up cannot start a sequence.
        return 0;
    }
    if (n > len) {
        return 0;
    }
    // Each continuation byte adds six bits. For E2 82 AC, cp starts at 2, becomes 0x82 and ends as
    // 0x20AC; that is at least 0x800, so the length 3 is returned.
    for (size_t i = 1; i < n; i++) {
        if ((buf[i] & 0xC0) != 0x80) {
            return 0;
        }
        cp = (cp << 6) | (buf[i] & 0x3F);
    }
    // Smallest code point that needs n bytes, indexed by n; entries 0 and 1 are only filler. It
    // rejects overlong forms: C0 80 decodes to 0, below the 0x80 required of two bytes.
    static const uint32_t minval[5] = {0, 0, 0x80, 0x800, 0x10000};
    if ((cp < minval[n]) || (cp > 0x10FFFF) || ((cp >= 0xD800) && (cp <= 0xDFFF))) {
        return 0;
    }
    return n;
}

// Steps from sequence to sequence and stops at the first malformed one, including one cut off by
// the end of the buffer. An empty buffer counts as valid.
bool
is_valid_utf8(const uint8_t *buf, size_t len)
{
    size_t pos = 0;
    while (pos < len) {
        size_t n = utf8_seq_len(buf + pos, len - pos);
        if (!n) {
            return false;
        }
        pos += n;
    }
    return true;
}

// Untrusted bytes for a text line: printable ASCII and well-formed UTF-8 as they are; control
// characters, DEL, the backslash and bytes of broken sequences as \xNN. A crafted user ID can
// thus neither start lines of its own nor send terminal controls.
std::string
escape_text(const uint8_t *buf, size_t len)
{
    std::string res;
    res.reserve(len);
    size_t pos = 0;
    while (pos < len) {
        uint8_t c = buf[pos];
        if (c >= 0x80) {
            // The length found here also bounds the C1 test on the next byte: n == 2 is checked
            // first, so buf[pos + 1] is known to exist.
            size_t n = utf8_seq_len(buf + pos, len - pos);
            // C1 controls (U+0080..U+009F) are escaped like the C0 ones
            bool c1 = (n == 2) && (c == 0xC2) && (buf[pos + 1] < 0xA0);
            if (n && !c1) {
                res.append((const char *) buf + pos, n);
                pos += n;
                continue;
            }
        } else if ((c >= 0x20) && (c < 0x7F) && (c != '\\')) {
            res.push_back((char) c);
            pos++;
            continue;
        }
        // Only one byte is escaped per pass. For the C1 control C2 85, C2 is written as \xc2, then
        // 85 is met alone, is no valid start and becomes \x85. Escaping the backslash as \x5c
        // keeps a literal "\x0a" in the input distinguishable from an escaped newline.
        res += strf("\\x%02x", c);
        pos++;
    }
    return res;
}

// The C library's ctime() layout, in UTC, without the newline.
std::string
time_text(uint32_t time)
{
    // The 32-bit timestamp is unsigned, so values from 0x80000000 up remain dates after 2038 where
    // time_t is 64 bits wide. Time 0 gives "Thu Jan  1 00:00:00 1970", with %e padding the day
    // with a space.
    time_t    t = (time_t) time;
    struct tm tm;
    char      buf[64];
    if (!gmtime_r(&t, &tm) || !strftime(buf, sizeof(buf), "%a %b %e %H:%M:%S %Y", &tm)) {
        return "invalid time";
    }
    return buf;
}

// Rows of 16 bytes with a 5-digit offset, hex and printable characters.
std::string
hexdump_rows(const uint8_t *src, size_t length)
{
    std::string res;
    // The offset is decimal. With 20 bytes there are two rows, 00000 and 00016; the second holds 4
    // bytes and pads 12 cells so that its character column lines up with the first. Empty input
    // gives no rows.
    for (size_t row = 0; row < length; row += 16) {
        char   chars[17];
        size_t n = VYK_MIN((size_t) 16, length - row);
        res += strf("%.5zu | ", row);
        for (size_t i = 0; i < 16; i++) {
            if (i < n) {
                res += strf("%.02x ", src[row + i]);
                chars[i] = isprint(src[row + i]) ? (char) src[row + i] : '.';
            } else {
                res += "   ";
                chars[i] = ' ';
            }
        }
        chars[16] = '\0';
        res += " | ";
        res += chars;
        res += "\n";
    }
    return res;
}

/* ---------------------------------------------------------------------------
 * Reading whole packets in constant memory
 * ------------------------------------------------------------------------- */


static vyk_result_t
body_sink_write(pgp_dest_t *dst, const void *buf, size_t len)
{
    body_sink *sink = (body_sink *) dst->param;
    // Keeps the first want bytes and only counts the rest, so memory use does not grow with the
    // packet. With want at 64, two writes of 50 bytes keep 50 and then 14, and total becomes 100.
    if (sink->headlen < sink->want) {
        size_t take = VYK_MIN(len, sink->want - sink->headlen);
        memcpy(sink->head + sink->headlen, buf, take);
        sink->headlen += take;
    }
    sink->total += len;
    return VYK_SUCCESS;
}

// Consumes the packet ahead, whatever its length form, handing its body to sink (may be null).
// Definite lengths are streamed too: data packets of any size are passed over block by block.
vyk_result_t
dump_read_packet(pgp_source_t *src, body_sink *sink)
{
    pgp_dest_t dst;
    memset(&dst, 0, sizeof(dst));
    dst.write = body_sink_write;
    dst.param = sink;
    dst.no_cache = true;
    // The caller sets want before the call; the counters are reset here, so a sink can be reused.
    // Capping want at the size of head is what keeps the memcpy in body_sink_write within the
    // array.
    if (sink) {
        sink->headlen = 0;
        sink->total = 0;
        sink->want = VYK_MIN(sink->want, sizeof(sink->head));
    }

    pgp_packet_hdr_t hdr;
    vyk_result_t     ret = stream_peek_packet_hdr(src, &hdr);
    if (ret) {
        return ret;
    }
    // Partial and indeterminate bodies have no total length in the header, so stream_read_packet
    // has to find their end. The loop below can only serve a length known in advance.
    if (hdr.partial || hdr.indeterminate) {
        return stream_read_packet(src, sink ? &dst : NULL);
    }
    // Peeking left the header in the source. It must be skipped first, or its bytes would be
    // counted and kept as part of the body.
    if (src_skip(src, hdr.hdr_len) != (ssize_t) hdr.hdr_len) {
        return VYK_ERROR_READ;
    }
    std::unique_ptr<uint8_t[]> buf(new uint8_t[PGP_PKT_COPY_BLOCK_SIZE]);
    size_t                     left = hdr.pkt_len;
    while (left) {
        // The last block is cut to what is left, so the read never runs into the next packet. A
        // body of length zero skips the loop and succeeds.
        size_t  chunk = VYK_MIN(left, (size_t) PGP_PKT_COPY_BLOCK_SIZE);
        ssize_t read = src_read(src, buf.get(), chunk);
        // The source ending before the declared length is an error just like a failed read. By
        // then the sink may already hold the start of the body, so its contents count only on
        // success.
        if (read <= 0) {
            VYK_LOG("unexpected end of packet: %zu bytes missing", left);
            return VYK_ERROR_READ;
        }
        if (sink) {
            body_sink_write(&dst, buf.get(), (size_t) read);
        }
        left -= (size_t) read;
    }
    return VYK_SUCCESS;
}

// Opens a decompressing source over the compressed packet ahead; *alg gets its algorithm.
vyk_result_t
dump_open_compressed(pgp_source_t *zsrc, pgp_source_t *src, uint8_t *alg)
{
    // On success the caller owns zsrc and must close it. On failure there is nothing for the
    // caller to close, which is why the second error path closes it here.
    vyk_result_t ret = init_compressed_src(zsrc, src);
    if (ret) {
        return ret;
    }
    if (!get_compressed_src_alg(zsrc, alg)) {
        src_close(zsrc);
        return VYK_ERROR_BAD_STATE;
    }
    return VYK_SUCCESS;
}

/* ---------------------------------------------------------------------------
 * Key packet bodies
 *
 * The dump reads key packets itself rather than through the key packet parser, so that what
 * the parser refuses (GnuPG's secret-key stubs with S2K specifier 101, unknown algorithms) is
 * still described.
 * ------------------------------------------------------------------------- */



static bool
parse_dump_material(pgp_packet_body_t *pkt, pgp_pubkey_alg_t alg, pgp_key_material_t *mat)
{
    // Reads only the public fields, in the order they have in the packet; each read advances pkt,
    // so the order within the && chains matters. On success pkt->pos is the end of the public
    // part. On failure mat may be partly filled.
    switch (alg) {
    case PGP_PKA_RSA:
    case PGP_PKA_RSA_ENCRYPT_ONLY:
    case PGP_PKA_RSA_SIGN_ONLY:
        return get_packet_body_mpi(pkt, &mat->rsa.n) && get_packet_body_mpi(pkt, &mat->rsa.e);
    case PGP_PKA_ELGAMAL:
    case PGP_PKA_ELGAMAL_ENCRYPT_OR_SIGN:
        return get_packet_body_mpi(pkt, &mat->eg.p) && get_packet_body_mpi(pkt, &mat->eg.g) &&
               get_packet_body_mpi(pkt, &mat->eg.y);
    case PGP_PKA_DSA:
        return get_packet_body_mpi(pkt, &mat->dsa.p) && get_packet_body_mpi(pkt, &mat->dsa.q) &&
               get_packet_body_mpi(pkt, &mat->dsa.g) && get_packet_body_mpi(pkt, &mat->dsa.y);
    case PGP_PKA_ECDSA:
    case PGP_PKA_EDDSA:
    case PGP_PKA_SM2:
        return get_packet_body_key_curve(pkt, &mat->ec.curve) &&
               get_packet_body_mpi(pkt, &mat->ec.p);
    case PGP_PKA_ECDH: {
        // The ECDH KDF field: a length octet that must be 3, a reserved octet that must be 1, then
        // the hash and key-wrap algorithms. The bytes 03 01 08 07 thus select hash 8 (SHA256) and
        // cipher 7 (AES-128).
        uint8_t kdf[4];
        if (!get_packet_body_key_curve(pkt, &mat->ec.curve) ||
            !get_packet_body_mpi(pkt, &mat->ec.p) || !get_packet_body_buf(pkt, kdf, 4) ||
            (kdf[0] != 3) || (kdf[1] != 1)) {
            return false;
        }
        mat->ec.kdf_hash_alg = (pgp_hash_alg_t) kdf[2];
        mat->ec.key_wrap_alg = (pgp_symm_alg_t) kdf[3];
        return true;
    }
    default:
        return false;
    }
}

// Must list the same algorithms as the switch in parse_dump_material. One listed only here would
// be reported as malformed, and one listed only there would never have its material read.
static bool
is_known_key_alg(pgp_pubkey_alg_t alg)
{
    switch (alg) {
    case PGP_PKA_RSA:
    case PGP_PKA_RSA_ENCRYPT_ONLY:
    case PGP_PKA_RSA_SIGN_ONLY:
    case PGP_PKA_ELGAMAL:
    case PGP_PKA_ELGAMAL_ENCRYPT_OR_SIGN:
    case PGP_PKA_DSA:
    case PGP_PKA_ECDSA:
    case PGP_PKA_EDDSA:
    case PGP_PKA_SM2:
    case PGP_PKA_ECDH:
        return true;
    default:
        return false;
    }
}

// Public part of a key body; *pub_end receives where it ends. With an unknown algorithm a
// public key's whole body counts as its public part and a secret key's end stays unknown
// (false). Malformed data gives VYK_ERROR_BAD_FORMAT.
static vyk_result_t
parse_dump_key_public(pgp_packet_body_t *pkt, pgp_key_pkt_t *key, bool *known, size_t *pub_end)
{
    *known = false;
    *pub_end = 0;
    // The caller must have set key->tag already, since the unknown-algorithm branch uses it to
    // tell public from secret keys.
    uint8_t ver = 0, alg = 0;
    if (!get_packet_body_byte(pkt, &ver) || (ver < PGP_V2) || (ver > PGP_V4)) {
        VYK_LOG("wrong key packet version");
        return VYK_ERROR_BAD_FORMAT;
    }
    key->version = (pgp_version_t) ver;
    // Versions before 4 carry a two-byte validity period in days between the creation time and the
    // algorithm. It must be read for them, and only for them, or the algorithm byte is taken from
    // the wrong place.
    if (!get_packet_body_uint32(pkt, &key->creation_time) ||
        ((ver < PGP_V4) && !get_packet_body_uint16(pkt, &key->v3_days)) ||
        !get_packet_body_byte(pkt, &alg)) {
        VYK_LOG("failed to read key packet fields");
        return VYK_ERROR_BAD_FORMAT;
    }
    key->alg = (pgp_pubkey_alg_t) alg;
    key->material.alg = key->alg;
    // An unknown algorithm is not an error, so the version, creation time and algorithm number can
    // still be shown. Without its field layout, though, nothing tells where a secret key's public
    // part stops, and pub_end stays 0.
    if (!is_known_key_alg(key->alg)) {
        if (!is_secret_key_pkt(key->tag)) {
            *pub_end = pkt->len;
        }
        return VYK_SUCCESS;
    }
    if (!parse_dump_material(pkt, key->alg, &key->material)) {
        VYK_LOG("failed to read public key material");
        return VYK_ERROR_BAD_FORMAT;
    }
    *known = true;
    *pub_end = pkt->pos;
    return VYK_SUCCESS;
}

// Protection header of a secret key body, from the usage byte on.
static void
parse_dump_key_secret(pgp_packet_body_t *pkt, key_info *dk)
{
    // A body that ends right after the public part has no usage byte; it is described as having no
    // protection and no secret data, not refused.
    if (!get_packet_body_byte(pkt, &dk->usage)) {
        dk->usage = 0;
        dk->sec_len = 0;
        return;
    }
    // In the older form the usage byte is itself the cipher number, with no S2K fields after it.
    // For the two S2K usages this value is overwritten by the cipher byte that follows.
    dk->symm_alg = dk->usage;
    if ((dk->usage == PGP_S2KU_ENCRYPTED) || (dk->usage == PGP_S2KU_ENCRYPTED_AND_HASHED)) {
        dk->has_s2k = true;
        s2k_info &s2k = dk->s2k;
        if (get_packet_body_byte(pkt, &dk->symm_alg) && get_packet_body_byte(pkt, &s2k.specifier) &&
            get_packet_body_byte(pkt, &s2k.hash_alg)) {
            switch (s2k.specifier) {
            case PGP_S2KS_SIMPLE:
                s2k.known = true;
                break;
            case PGP_S2KS_SALTED:
                s2k.known = s2k.has_salt = get_packet_body_buf(pkt, s2k.salt, PGP_SALT_SIZE);
                break;
            case PGP_S2KS_ITERATED_AND_SALTED:
                // The flags are set only when both the salt and the count byte could be read. A
                // body cut off between them leaves the specifier unknown.
                s2k.known = s2k.has_salt = s2k.has_iter =
                  get_packet_body_buf(pkt, s2k.salt, PGP_SALT_SIZE) &&
                  get_packet_body_byte(pkt, &s2k.iter);
                break;
            default: {
                uint8_t gnu[4];
                // If the marker turns out not to be "GNU", the position goes back to just after
                // the hash byte, so that the bytes tried here are still counted in sec_len.
                size_t  save = pkt->pos;
                if ((s2k.specifier == S2K_GNU_EXTENSION) && get_packet_body_buf(pkt, gnu, 4) &&
                    !memcmp(gnu, "GNU", 3)) {
                    s2k.gnu_mode = gnu[3];
                    s2k.known = true;
                    uint8_t slen = 0;
                    if ((s2k.gnu_mode == 2) && get_packet_body_byte(pkt, &slen)) {
                        // Keeps as much of the serial number as the array holds. If the body is
                        // too short for that many bytes, the serial is dropped as a whole.
                        s2k.serial_len = VYK_MIN((size_t) slen, sizeof(s2k.serial));
                        if (!get_packet_body_buf(pkt, s2k.serial, s2k.serial_len)) {
                            s2k.serial_len = 0;
                        }
                        // Steps over the part of the serial that was not stored. Limiting the
                        // position to the body length keeps the len - pos subtraction below from
                        // wrapping round when the declared length runs past the end.
                        pkt->pos = VYK_MIN(pkt->len, pkt->pos + (slen - s2k.serial_len));
                    }
                } else {
                    pkt->pos = save;
                }
                break;
            }
            }
        }
        // GnuPG's stubs carry no IV and no secret data of their own
        if (!s2k.known || (s2k.gnu_mode >= 0)) {
            // With an unknown specifier the size of its parameters is unknown too, so the start of
            // the IV cannot be found. All that remains is counted as secret data.
            dk->sec_len = pkt->len - pkt->pos;
            return;
        }
    }
    // The IV is one cipher block long. For a cipher without a known block size, or a body too
    // short for the IV, iv_known is not set and sec_len covers whatever is still unread.
    if (dk->usage != PGP_S2KU_NONE) {
        size_t bs = pgp_block_size((pgp_symm_alg_t) dk->symm_alg);
        if (bs && (bs <= sizeof(dk->iv)) && get_packet_body_buf(pkt, dk->iv, bs)) {
            dk->iv_known = true;
            dk->ivlen = bs;
        }
    }
    dk->sec_len = pkt->len - pkt->pos;
}

// Reads the key packet ahead into dk.
vyk_result_t
read_dump_key(pgp_source_t *src, key_info *dk)
{
    // The tag has to be taken before the body is read, because reading consumes the header that
    // holds it.
    int tag = stream_pkt_type(src);
    packet_body_holder pkt;
    vyk_result_t       ret = stream_read_packet_body(src, &pkt.body);
    if (ret) {
        return ret;
    }
    dk->key.tag = (pgp_pkt_type_t) tag;
    size_t pub_end = 0;
    ret = parse_dump_key_public(&pkt.body, &dk->key, &dk->material_known, &pub_end);
    if (ret) {
        return ret;
    }
    // Keeps a copy of the body from the version byte to the end of the public part, which is what
    // a version 4 fingerprint hashes. The copy is needed because pkt lives only as long as this
    // call. For a secret key with an unknown algorithm pub_end is 0 and no copy is made.
    if (pub_end) {
        dk->key.hashed_data = (uint8_t *) malloc(pub_end);
        if (!dk->key.hashed_data) {
            return VYK_ERROR_OUT_OF_MEMORY;
        }
        memcpy(dk->key.hashed_data, pkt.body.data, pub_end);
        dk->key.hashed_len = pub_end;
    }
    if (is_secret_key_pkt(tag)) {
        dk->secret = true;
        // The secret part starts where the public material ends, so it can be parsed only when the
        // material was understood. Otherwise dk is merely marked as secret.
        if (dk->material_known) {
            parse_dump_key_secret(&pkt.body, dk);
        }
    }
    return VYK_SUCCESS;
}

// How many first bytes of a secret key body may be shown: its public part. 0 when that cannot
// be told from the bytes at hand.
static size_t
secret_key_public_len(pgp_pkt_type_t tag, const uint8_t *body, size_t len)
{
    pgp_packet_body_t pkt;
    packet_body_part_from_mem(&pkt, body, len);
    std::unique_ptr<pgp_key_pkt_t> key(new pgp_key_pkt_t());
    key->tag = tag;
    bool   known = false;
    size_t pub_end = 0;
    // A peeked body may stop in the middle of the public fields. The parse then fails and the
    // result is 0, so no body byte is shown rather than a guess.
    if (parse_dump_key_public(&pkt, key.get(), &known, &pub_end)) {
        pub_end = 0;
    }
    free_key_pkt(key.get());
    return pub_end;
}

bool
calc_keyid(const pgp_key_pkt_t *key, uint8_t *keyid)
{
    // Version 4 IDs are hashed from the stored public bytes, so without them there is nothing to
    // compute. Older versions derive theirs from the RSA numbers, hence the test for an RSA
    // algorithm below. calc_fingerprint applies the same two conditions.
    if (!key->hashed_data && (key->version >= PGP_V4)) {
        return false;
    }
    if ((key->version < PGP_V4) && !is_rsa_key_alg(key->alg)) {
        return false;
    }
    return !pgp_keyid(keyid, PGP_KEY_ID_SIZE, key);
}

bool
calc_fingerprint(const pgp_key_pkt_t *key, pgp_fingerprint_t *fp)
{
    if (!key->hashed_data && (key->version >= PGP_V4)) {
        return false;
    }
    if ((key->version < PGP_V4) && !is_rsa_key_alg(key->alg)) {
        return false;
    }
    return !pgp_fingerprint(fp, key);
}

bool
calc_grip(const key_info *dk, uint8_t *grip)
{
    // The grip is computed from the key material alone, so material_known must be checked first;
    // for an unknown algorithm those fields were never filled.
    return dk->material_known && pgp_key_material_grip(&dk->key.material, grip);
}

const char *
curve_name(pgp_curve_t curve)
{
    const char *name = NULL;
    return curve_type_to_str(curve, &name) ? name : "unknown";
}

/* ---------------------------------------------------------------------------
 * Shared state of one dump
 * ------------------------------------------------------------------------- */

const char *const DEPTH_MSG = "too deep packet nesting";

bool
is_secret_tag(int tag)
{
    return (tag == PGP_PKT_SECRET_KEY) || (tag == PGP_PKT_SECRET_SUBKEY);
}


void
peek_raw(const vyk_dump_ctx_t *ctx, pgp_source_t *src, const pgp_packet_hdr_t *hdr, size_t max,
         bool allow_secret, raw_peek *raw)
{
    size_t want = max;
    bool   definite = !hdr->partial && !hdr->indeterminate;
    // A short packet limits the peek to its own body so that no bytes of the next packet are taken
    // in. With max at 100, a 30-byte body asks for 30 and can be whole, while a 5000-byte body
    // asks for 100 and cannot.
    if (definite && (hdr->pkt_len <= max)) {
        want = hdr->pkt_len;
    }
    raw->buf.reset(new uint8_t[hdr->hdr_len + want]);
    ssize_t got = src_peek(src, raw->buf.get(), hdr->hdr_len + want);
    // Covers a failed peek as well, since a negative count is below any header length. The signed
    // cast is needed for that: compared as unsigned, a negative value would look huge.
    if (got < (ssize_t) hdr->hdr_len) {
        raw->failed = true;
        return;
    }
    raw->hdrlen = hdr->hdr_len;
    raw->bodylen = (size_t) got - hdr->hdr_len;
    raw->whole = definite && (raw->bodylen == hdr->pkt_len);
    raw->shown = raw->bodylen;
    // Secret key bytes are shown in full only if both the dump's option and this caller allow it.
    // Otherwise shown stops at the end of the public part, although buf still holds all the peeked
    // bytes; users of raw must go by shown, not bodylen.
    if (is_secret_tag(hdr->tag) && !(ctx->dump_secrets && allow_secret)) {
        raw->shown = secret_key_public_len(hdr->tag, raw->buf.get() + raw->hdrlen, raw->bodylen);
    }
}

// Literal data: the header through the reader's literal layer, the data read to its end and
// counted, in blocks.

vyk_result_t
read_literal(pgp_source_t *src, literal_hdr *lit, bool count)
{
    pgp_source_t lsrc;
    vyk_result_t ret = init_literal_src(&lsrc, src);
    if (ret) {
        return ret;
    }
    if (!get_literal_src_hdr(&lsrc, &lit->hdr)) {
        src_close(&lsrc);
        return VYK_ERROR_BAD_STATE;
    }
    lit->counted = count;
    // Without counting, the layer is closed with the data unread and datalen keeps its former
    // value, so datalen means something only when counted is true.
    if (!count) {
        src_close(&lsrc);
        return VYK_SUCCESS;
    }
    std::unique_ptr<uint8_t[]> buf(new uint8_t[16384]);
    lit->datalen = 0;
    while (!src_eof(&lsrc)) {
        ssize_t read = src_read(&lsrc, buf.get(), 16384);
        // A read error ends the loop but still passes through src_close. datalen then holds only
        // the bytes read up to the error.
        if (read < 0) {
            ret = VYK_ERROR_READ;
            break;
        }
        lit->datalen += (uint64_t) read;
    }
    src_close(&lsrc);
    return ret;
}

// AEAD encrypted data header, from the first 64 bytes of the body (the packet is read
// through).
vyk_result_t
read_aead_hdr(pgp_source_t *src, pgp_aead_hdr_t *hdr)
{
    body_sink sink = {};
    sink.want = 64;
    vyk_result_t ret = dump_read_packet(src, &sink);
    if (ret) {
        return ret;
    }
    // Parsing from memory lets get_aead_src_hdr see one continuous body, since dump_read_packet
    // has already removed the packet header and any partial-length framing. A body too short for
    // the header fails here, after the packet has been consumed.
    pgp_source_t memsrc;
    if (init_mem_src(&memsrc, sink.head, sink.headlen, false)) {
        return VYK_ERROR_OUT_OF_MEMORY;
    }
    bool ok = get_aead_src_hdr(&memsrc, hdr);
    src_close(&memsrc);
    if (!ok) {
        VYK_LOG("ERROR: failed to read AEAD header");
        return VYK_ERROR_READ;
    }
    return VYK_SUCCESS;
}

} // namespace pgp_dump
