/*
 * Describes a stream of OpenPGP packets, as indented text or as a json-c array, without decrypting
 * or verifying anything. dump_input peels off the cleartext and armor layers and hands each
 * prepared source to text_dumper or json_dumper. Both walk it alike: peek a header, optionally
 * peek raw bytes, then call a handler that consumes that one packet; compressed packets and
 * embedded signatures recurse under the dumper's depth counter. Both share the key body parsers,
 * and the first failing packet ends the dump. Text goes through an indenting destination whose
 * level the handlers raise and lower.
 */
#include "pgp/stream-dump.h"

#include <ctype.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <memory>
#include <string>
#include <json.h>
#include "types.h"
#include "utils.h"
#include "logging.h"
#include "names.h"
#include "json-secret.h"
#include "fingerprint.h"
#include "crypto/ec-curves.h"
#include "crypto/symmetric.h"
#include "pgp/stream-packet.h"
#include "pgp/stream-armor.h"
#include "pgp/stream-sig.h"
#include "pgp/stream-key.h"
#include "pgp/stream-sesskey.h"
#include "pgp/stream-onepass.h"
#include "pgp/stream-parse.h"
#include "pgp/stream-decrypt.h"

/* ---------------------------------------------------------------------------
 * Name tables of the dump
 * ------------------------------------------------------------------------- */
namespace {

// Looked up only for the "tag.str" member of the JSON header; the text header line prints the bare
// tag number instead.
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

// Titles for text_dumper::dump_key. Its rows match the four key tags that dump_packets routes
// there, so a new key tag needs a row here as well as a case in both dumpers.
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

// Besides giving the JSON "type.str" member, these names serve as line labels in
// text_dumper::dump_sig_subpacket, so rewording one changes the text output format.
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

// A name here does not mean that the key material can be read: the reserved DH algorithm has a
// row, yet is_known_key_alg refuses it, so such a key is printed with its name and an unknown
// material section.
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

const pgp_map_t symm_alg_map[] = {
  {PGP_SA_PLAINTEXT, "Plaintext"},
  {PGP_SA_IDEA, "IDEA"},
  {PGP_SA_TRIPLEDES, "TripleDES"},
  {PGP_SA_CAST5, "CAST5"},
  {PGP_SA_BLOWFISH, "Blowfish"},
  {PGP_SA_AES_128, "AES-128"},
  {PGP_SA_AES_192, "AES-192"},
  {PGP_SA_AES_256, "AES-256"},
  {PGP_SA_TWOFISH, "Twofish"},
  {PGP_SA_CAMELLIA_128, "Camellia-128"},
  {PGP_SA_CAMELLIA_192, "Camellia-192"},
  {PGP_SA_CAMELLIA_256, "Camellia-256"},
  {PGP_SA_SM4, "SM4"},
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

const pgp_map_t aead_alg_map[] = {
  {PGP_AEAD_NONE, "None"},
  {PGP_AEAD_EAX, "EAX"},
  {PGP_AEAD_OCB, "OCB"},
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

// Masks rather than plain values: several rows can match one flags byte. Both dumpers walk the
// table until a row with a null string, so that closing row must stay last.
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

// GnuPG's private S2K specifier: "GNU" and a mode byte follow the hash algorithm.
const uint8_t S2K_GNU_EXTENSION = 101;
// Values of the mode byte after "GNU". parse_dump_key_secret accepts any mode, but reads a card
// serial number only for mode 2.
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
strf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// printf into a std::string. Output up to 255 characters comes straight from the stack buffer;
// longer output is formatted a second time into a string of the exact size. A formatting error
// gives an empty string.
std::string
strf(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    char buf[256];
    int  len = vsnprintf(buf, sizeof(buf), fmt, ap);
    va_end(ap);
    if (len < 0) {
        return std::string();
    }
    // vsnprintf reports the length without the terminator. A length of 255 fits the 256-byte
    // buffer with its NUL; a length of 256 would have been cut, so it takes the second pass.
    if ((size_t) len < sizeof(buf)) {
        return std::string(buf, (size_t) len);
    }
    // One extra character makes room for the NUL that vsnprintf writes; the resize below drops it
    // again. For a length of 300 the string is 301 long during the call and 300 on return.
    std::string res((size_t) len + 1, '\0');
    // The first vsnprintf used up ap, so the argument list has to be started afresh before it can
    // be read again.
    va_start(ap, fmt);
    vsnprintf(&res[0], res.size(), fmt, ap);
    va_end(ap);
    res.resize((size_t) len);
    return res;
}

// Two digits per byte with the high half first, so 0xAF gives "af". An empty input gives an empty
// string.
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
size_t
utf8_seq_len(const uint8_t *buf, size_t len)
{
    // Reads the first byte before looking at len, so callers must pass at least one byte. Both
    // callers do, since they call it only while pos is below the length.
    uint8_t c = buf[0];
    if (c < 0x80) {
        return 1;
    }
    size_t   n;
    uint32_t cp;
    // The lead byte fixes the sequence length and supplies the top bits of the code point. A
    // continuation byte (0x80..0xBF) or 0xF8 and above matches none of the patterns and is
    // refused.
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
        return 0;
    }
    // Checked before the loop so that a sequence cut off at the end of the input is refused
    // without reading past the buffer.
    if (n > len) {
        return 0;
    }
    for (size_t i = 1; i < n; i++) {
        if ((buf[i] & 0xC0) != 0x80) {
            return 0;
        }
        // Each continuation byte adds six bits. For E2 82 AC: 0x2, then 0x82, then 0x20AC, the
        // euro sign.
        cp = (cp << 6) | (buf[i] & 0x3F);
    }
    // Smallest code point that needs n bytes, indexed by n. C0 80 decodes to 0, below 0x80, and is
    // refused as overlong; ED A0 80 gives the surrogate 0xD800; F4 90 80 80 gives 0x110000, above
    // the last code point.
    static const uint32_t minval[5] = {0, 0, 0x80, 0x800, 0x10000};
    if ((cp < minval[n]) || (cp > 0x10FFFF) || ((cp >= 0xD800) && (cp <= 0xDFFF))) {
        return 0;
    }
    return n;
}

// True when the input divides completely into sequences accepted by utf8_seq_len. Empty input
// counts as valid, so jtext writes an empty field as an empty string and not as hex.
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
            // Covers both the length check and the lookahead: when n is 2, the byte at pos + 1 is
            // known to lie inside the buffer, which the C1 test below depends on.
            size_t n = utf8_seq_len(buf + pos, len - pos);
            // C1 controls (U+0080..U+009F) are escaped like the C0 ones
            bool c1 = (n == 2) && (c == 0xC2) && (buf[pos + 1] < 0xA0);
            if (n && !c1) {
                res.append((const char *) buf + pos, n);
                pos += n;
                continue;
            }
        } else if ((c >= 0x20) && (c < 0x7F) && (c != '\\')) {
            // The backslash is excluded from this branch so that the output stays unambiguous: the
            // four input characters \x0a come out as \x5cx0a, while a real newline byte comes out
            // as \x0a.
            res.push_back((char) c);
            pos++;
            continue;
        }
        // Exactly one byte is escaped before decoding is tried again, so a good sequence after a
        // broken byte is still shown as text. For the C1 control C2 85, this yields \xc2 first; 85
        // alone is then no valid start and yields \x85.
        res += strf("\\x%02x", c);
        pos++;
    }
    return res;
}

// The C library's ctime() layout, in UTC, without the newline.
std::string
time_text(uint32_t time)
{
    time_t    t = (time_t) time;
    struct tm tm;
    char      buf[64];
    // strftime returns 0 when the result does not fit, which is treated like a failed conversion.
    // Time 0 gives "Thu Jan  1 00:00:00 1970", where %e pads the day with a space.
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
    // A 20-byte input gives two rows, at offsets 00000 and 00016, the second holding 4 bytes.
    // Empty input gives an empty string, not an empty row.
    for (size_t row = 0; row < length; row += 16) {
        char   chars[17];
        size_t n = VYK_MIN((size_t) 16, length - row);
        res += strf("%.5zu | ", row);
        for (size_t i = 0; i < 16; i++) {
            if (i < n) {
                res += strf("%.02x ", src[row + i]);
                // The source bytes are unsigned, so isprint gets a value in the range it is
                // defined for. Anything unprintable becomes a dot, which keeps control bytes out
                // of the text column.
                chars[i] = isprint(src[row + i]) ? (char) src[row + i] : '.';
            } else {
                // A short last row is filled up with blanks of the same width as "xx ", so its
                // character column lines up with the rows above.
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

// Receives a packet body: keeps its first bytes and counts them all.
struct body_sink {
    uint8_t  head[320];
    size_t   headlen;
    size_t   want; // how many first bytes to keep, at most sizeof(head)
    uint64_t total;
};

// Keeps filling head until want bytes are there, then only counts. With want 64 and two writes of
// 50 bytes, the first stores 50, the second 14, and total ends at 100.
vyk_result_t
body_sink_write(pgp_dest_t *dst, const void *buf, size_t len)
{
    body_sink *sink = (body_sink *) dst->param;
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
    // A minimal destination on the stack whose only working part is the write callback. It reaches
    // the sink through param, and nothing has to be closed afterwards.
    pgp_dest_t dst;
    memset(&dst, 0, sizeof(dst));
    dst.write = body_sink_write;
    dst.param = sink;
    dst.no_cache = true;
    // The sink is reset here, so callers set only want beforehand. Clamping want to the size of
    // head is what keeps body_sink_write inside the array.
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
    // Without a definite length, the body ends only where its chunks or the source end, so the
    // work is left to stream_read_packet. With no sink, the body is read and dropped.
    if (hdr.partial || hdr.indeterminate) {
        return stream_read_packet(src, sink ? &dst : NULL);
    }
    // Peeking left the header in the source; it must be skipped so that the count of pkt_len
    // starts at the first body byte.
    if (src_skip(src, hdr.hdr_len) != (ssize_t) hdr.hdr_len) {
        return VYK_ERROR_READ;
    }
    // One block is reused for the whole body, so memory use does not grow with the length that the
    // header declares.
    std::unique_ptr<uint8_t[]> buf(new uint8_t[PGP_PKT_COPY_BLOCK_SIZE]);
    size_t                     left = hdr.pkt_len;
    while (left) {
        size_t  chunk = VYK_MIN(left, (size_t) PGP_PKT_COPY_BLOCK_SIZE);
        ssize_t read = src_read(src, buf.get(), chunk);
        // End of input counts as an error here as well as a failed read: the header promised left
        // more bytes. Without this test, a truncated packet would keep the loop going forever.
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
    vyk_result_t ret = init_compressed_src(zsrc, src);
    if (ret) {
        return ret;
    }
    // zsrc is already open at this point and must be closed on failure, because callers close it
    // only after this function succeeds.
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

struct s2k_info {
    uint8_t specifier;
    uint8_t hash_alg;
    bool    has_salt;
    uint8_t salt[PGP_SALT_SIZE];
    bool    has_iter;
    uint8_t iter;
    // A signed int because the mode byte can be any value from 0 to 255; -1 cannot collide with
    // one of them.
    int     gnu_mode; // -1 unless the GnuPG extension
    uint8_t serial[16];
    size_t  serial_len;
    bool    known; // the specifier's parameters could be read
};

// What both dumpers need to describe one key packet, filled by read_dump_key. The secret material
// itself is not kept, only its size in sec_len. Fields after usage matter only for secret keys
// whose public material could be read.
struct key_info {
    pgp_key_pkt_t key; // public fields, material and hashed_data (owned)
    bool          material_known;
    bool          secret;
    uint8_t       usage;
    uint8_t       symm_alg;
    bool          has_s2k; // usage 254/255
    s2k_info      s2k;
    bool          iv_known; // block size of symm_alg known
    uint8_t       iv[PGP_MAX_BLOCK_SIZE];
    size_t        ivlen;
    size_t        sec_len; // bytes after the protection header

    // clear() wipes pointers without releasing what they own, so it suits a new object only and is
    // called from nowhere else. The destructor then frees whatever the parsers attached to key.
    key_info() { clear(); }
    ~key_info() { free_key_pkt(&key); }
    void
    clear()
    {
        memset(&key, 0, sizeof(key));
        material_known = secret = has_s2k = iv_known = false;
        usage = symm_alg = 0;
        memset(&s2k, 0, sizeof(s2k));
        // The memset above left 0, which would read as a GNU extension with mode 0; code that
        // tests for gnu_mode >= 0 relies on this line.
        s2k.gnu_mode = -1;
        ivlen = sec_len = 0;
    }
    // key owns heap data through plain pointers; a copy would make two destructors free the same
    // memory.
    key_info(const key_info &) = delete;
    key_info &operator=(const key_info &) = delete;
};

// Reads the public fields in the order in which the packet stores them; each successful read moves
// pkt on, so the order inside the && chains must not change. It must handle every algorithm that
// is_known_key_alg accepts, or parse_dump_key_public rejects such keys as malformed.
bool
parse_dump_material(pgp_packet_body_t *pkt, pgp_pubkey_alg_t alg, pgp_key_material_t *mat)
{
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
        // ECDH keys end with a four-byte parameter field: a length of 3, a reserved 1, then the
        // hash and key wrap algorithms. Other values in the first two bytes make the material
        // malformed, not unknown.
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

// Separates unknown algorithms, which are still described, from malformed material, which ends the
// dump. An algorithm added to parse_dump_material alone would still be reported as unknown.
bool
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
vyk_result_t
parse_dump_key_public(pgp_packet_body_t *pkt, pgp_key_pkt_t *key, bool *known, size_t *pub_end)
{
    *known = false;
    *pub_end = 0;
    uint8_t ver = 0, alg = 0;
    // Versions 2 to 4 are read. Any other version fails, since the layout of the fields that
    // follow depends on it.
    if (!get_packet_body_byte(pkt, &ver) || (ver < PGP_V2) || (ver > PGP_V4)) {
        VYK_LOG("wrong key packet version");
        return VYK_ERROR_BAD_FORMAT;
    }
    key->version = (pgp_version_t) ver;
    // Versions 2 and 3 carry a two-byte validity period between creation time and algorithm,
    // version 4 does not. The short-circuit skips that read for version 4, so alg is taken from
    // the right offset in both layouts.
    if (!get_packet_body_uint32(pkt, &key->creation_time) ||
        ((ver < PGP_V4) && !get_packet_body_uint16(pkt, &key->v3_days)) ||
        !get_packet_body_byte(pkt, &alg)) {
        VYK_LOG("failed to read key packet fields");
        return VYK_ERROR_BAD_FORMAT;
    }
    key->alg = (pgp_pubkey_alg_t) alg;
    key->material.alg = key->alg;
    // Needs key->tag to be set by the caller. In a secret key of unknown algorithm, the secret
    // part could start anywhere, so pub_end stays 0 and no byte is taken for public; a public key
    // has no such part and counts in full.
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
void
parse_dump_key_secret(pgp_packet_body_t *pkt, key_info *dk)
{
    // A body that ends right after its public part does not fail the dump; it is described with
    // usage 0 and no secret data.
    if (!get_packet_body_byte(pkt, &dk->usage)) {
        dk->usage = 0;
        dk->sec_len = 0;
        return;
    }
    // Unless the usage byte is 254 or 255, it is itself the cipher number: usage 9 means AES-256.
    // For 254 and 255, this value is replaced by the byte read next.
    dk->symm_alg = dk->usage;
    if ((dk->usage == PGP_S2KU_ENCRYPTED) || (dk->usage == PGP_S2KU_ENCRYPTED_AND_HASHED)) {
        dk->has_s2k = true;
        s2k_info &s2k = dk->s2k;
        // If one of these reads fails, known stays false and whatever is left is only counted, so
        // a truncated header is still described.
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
                // The three flags share one result: when the salt or the count is cut off, none is
                // set and the specifier is treated as unreadable.
                s2k.known = s2k.has_salt = s2k.has_iter =
                  get_packet_body_buf(pkt, s2k.salt, PGP_SALT_SIZE) &&
                  get_packet_body_byte(pkt, &s2k.iter);
                break;
            default: {
                uint8_t gnu[4];
                // Remembered so that a specifier that turns out not to be a GNU extension gives
                // its four bytes back, and they count towards sec_len.
                size_t  save = pkt->pos;
                if ((s2k.specifier == S2K_GNU_EXTENSION) && get_packet_body_buf(pkt, gnu, 4) &&
                    !memcmp(gnu, "GNU", 3)) {
                    // Only three characters are compared above; the fourth byte is the mode.
                    s2k.gnu_mode = gnu[3];
                    s2k.known = true;
                    uint8_t slen = 0;
                    if ((s2k.gnu_mode == 2) && get_packet_body_byte(pkt, &slen)) {
                        // The serial number has its own length byte, but at most 16 bytes are
                        // stored. With a length of 20, 16 are kept and the position moves on by
                        // the other 4.
                        s2k.serial_len = VYK_MIN((size_t) slen, sizeof(s2k.serial));
                        if (!get_packet_body_buf(pkt, s2k.serial, s2k.serial_len)) {
                            s2k.serial_len = 0;
                        }
                        // Bounded by the end of the body, since the length byte comes from the
                        // packet and may promise more than there is. After a failed read,
                        // serial_len is 0 and the whole declared length is skipped up to that
                        // bound.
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
            // Leaving here keeps iv_known false. With an unreadable specifier the place of the IV
            // cannot be told, so all remaining bytes are reported as one count.
            dk->sec_len = pkt->len - pkt->pos;
            return;
        }
    }
    // The IV has the length of one cipher block, 16 bytes for AES and 8 for CAST5. When the block
    // size is not known or the body is too short, no IV is split off and its bytes remain part of
    // sec_len.
    if (dk->usage != PGP_S2KU_NONE) {
        size_t bs = pgp_block_size((pgp_symm_alg_t) dk->symm_alg);
        if (bs && (bs <= sizeof(dk->iv)) && get_packet_body_buf(pkt, dk->iv, bs)) {
            dk->iv_known = true;
            dk->ivlen = bs;
        }
    }
    // Counts to the end of the body, so a checksum or hash stored behind the secret values is
    // included.
    dk->sec_len = pkt->len - pkt->pos;
}

// Reads the key packet ahead into dk.
vyk_result_t
read_dump_key(pgp_source_t *src, key_info *dk)
{
    // Peeked before the next call consumes the packet; afterwards the tag could no longer be read
    // from the source.
    int tag = stream_pkt_type(src);
    packet_body_holder pkt;
    vyk_result_t       ret = stream_read_packet_body(src, &pkt.body);
    if (ret) {
        return ret;
    }
    // Must precede the public parser, which uses the tag to decide how much of an unknown key is
    // public.
    dk->key.tag = (pgp_pkt_type_t) tag;
    size_t pub_end = 0;
    ret = parse_dump_key_public(&pkt.body, &dk->key, &dk->material_known, &pub_end);
    if (ret) {
        return ret;
    }
    // hashed_data is the body from the version byte to the end of the public part, the input for
    // version 4 key IDs and fingerprints. For a version 4 RSA key with a 2048-bit n and e = 65537
    // it is 6 + 258 + 5 = 269 bytes. dk->key owns the copy.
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
        // Without known public material, the start of the secret part is not known either, so
        // usage and s2k keep their initial values and both dumpers leave that section out.
        if (dk->material_known) {
            parse_dump_key_secret(&pkt.body, dk);
        }
    }
    return VYK_SUCCESS;
}

// How many first bytes of a secret key body may be shown: its public part. 0 when that cannot
// be told from the bytes at hand.
size_t
secret_key_public_len(pgp_pkt_type_t tag, const uint8_t *body, size_t len)
{
    // Runs the ordinary public parser over the peeked bytes. These may be just a prefix of the
    // body: if they stop inside the public part, parsing fails and the answer is 0, so nothing is
    // shown at all rather than a guess.
    pgp_packet_body_t pkt;
    packet_body_part_from_mem(&pkt, body, len);
    std::unique_ptr<pgp_key_pkt_t> key(new pgp_key_pkt_t());
    memset(key.get(), 0, sizeof(*key));
    key->tag = tag;
    bool   known = false;
    size_t pub_end = 0;
    if (parse_dump_key_public(&pkt, key.get(), &known, &pub_end)) {
        pub_end = 0;
    }
    free_key_pkt(key.get());
    return pub_end;
}

// False means that the ID cannot be derived, and the dump goes on without it. Version 4 IDs come
// from a hash over hashed_data, which is missing for secret keys of unknown algorithm. Older
// versions take the ID from the RSA modulus, so other algorithms have none.
bool
calc_keyid(const pgp_key_pkt_t *key, uint8_t *keyid)
{
    if (!key->hashed_data && (key->version >= PGP_V4)) {
        return false;
    }
    if ((key->version < PGP_V4) && !is_rsa_key_alg(key->alg)) {
        return false;
    }
    return !pgp_keyid(keyid, PGP_KEY_ID_SIZE, key);
}

// Has the same preconditions as calc_keyid: version 4 needs hashed_data, older versions need RSA
// numbers to hash.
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
    // The grip is computed from the parsed numbers, not from the packet bytes, so it needs
    // material that was read in full.
    return dk->material_known && vyk_key_store_get_key_grip(&dk->key.material, grip);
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

// Decides which packets get their raw bytes trimmed; peek_raw and json_dumper::dump_raw must agree
// on it.
bool
is_secret_tag(int tag)
{
    return (tag == PGP_PKT_SECRET_KEY) || (tag == PGP_PKT_SECRET_SUBKEY);
}

// Raw first bytes of the packet ahead (the body only), peeked, and how much of them may be
// shown: secret key packets show their public part unless secrets were asked for.
struct raw_peek {
    std::unique_ptr<uint8_t[]> buf;
    size_t                     hdrlen = 0;
    size_t                     bodylen = 0; // body bytes peeked
    size_t                     shown = 0;   // body bytes that may be shown
    bool                       failed = false;
    bool                       whole = false; // the whole body was peeked
};

// Only peeks, so the handler that runs afterwards still finds the packet from its header on. At
// most max body bytes are fetched, whatever length the header declares.
void
peek_raw(const vyk_dump_ctx_t *ctx, pgp_source_t *src, const pgp_packet_hdr_t *hdr, size_t max,
         bool allow_secret, raw_peek *raw)
{
    size_t want = max;
    bool   definite = !hdr->partial && !hdr->indeterminate;
    // Asking for no more than the body keeps bytes of the next packet out of the result: with max
    // 1024 and a length of 100, exactly 100 body bytes are requested.
    if (definite && (hdr->pkt_len <= max)) {
        want = hdr->pkt_len;
    }
    raw->buf.reset(new uint8_t[hdr->hdr_len + want]);
    ssize_t got = src_peek(src, raw->buf.get(), hdr->hdr_len + want);
    // Fewer bytes than the header means there is no body to show. A body that is merely shorter
    // than declared is not a failure: it is shown, and whole stays false.
    if (got < (ssize_t) hdr->hdr_len) {
        raw->failed = true;
        return;
    }
    raw->hdrlen = hdr->hdr_len;
    raw->bodylen = (size_t) got - hdr->hdr_len;
    // Stays false for partial and indeterminate packets, whose end cannot be told from the header.
    raw->whole = definite && (raw->bodylen == hdr->pkt_len);
    raw->shown = raw->bodylen;
    // Secret bytes need two permissions: the context's dump_secrets and the caller's allow_secret,
    // which the JSON dump ties to the presence of ctx->secrets. Lacking either, shown shrinks to
    // the public part and can become 0.
    if (is_secret_tag(hdr->tag) && !(ctx->dump_secrets && allow_secret)) {
        raw->shown = secret_key_public_len(hdr->tag, raw->buf.get() + raw->hdrlen, raw->bodylen);
    }
}

/* ---------------------------------------------------------------------------
 * Text dump
 * ------------------------------------------------------------------------- */

class text_dumper {
  public:
    text_dumper(vyk_dump_ctx_t *ctx, pgp_dest_t *dst) : ctx_(ctx), dst_(dst), depth_(0) {}
    vyk_result_t dump_packets(pgp_source_t *src);

  private:
    vyk_dump_ctx_t *ctx_;
    pgp_dest_t *    dst_;
    // Limited by PGP_DUMP_MAX_DEPTH, since each level of nesting costs a level of recursion.
    unsigned        depth_;

    // Write errors are not checked here; they collect in the final destination, and
    // stream_dump_packets looks at them once at the end.
    void
    out(const std::string &s)
    {
        dst_write(dst_, s.data(), s.size());
        dst_write(dst_, "\n", 1);
    }
    // For text that brings its own newlines, such as hexdump rows; each row still gets the current
    // indentation.
    void
    outraw(const std::string &s)
    {
        dst_write(dst_, s.data(), s.size());
    }
    void inc() { indent_dest_increase(dst_); }
    void dec() { indent_dest_decrease(dst_); }

    void
    line_int(const char *name, int val)
    {
        out(strf("%s: %d", name, val));
    }
    void
    line_alg(const char *name, int val, const pgp_map_t *map)
    {
        out(strf("%s: %d (%s)", name, val, name_of(val, map)));
    }
    void
    line_hex(const char *name, const uint8_t *val, size_t len, bool count = true)
    {
        // At most 255 bytes are printed, while the count shows the real length: 300 bytes give 510
        // digits and "(300 bytes)".
        std::string hex = hex_lower(val, VYK_MIN(len, (size_t) 255));
        if (count) {
            out(strf("%s: 0x%s (%d bytes)", name, hex.c_str(), (int) len));
        } else {
            out(strf("%s: 0x%s", name, hex.c_str()));
        }
    }
    void
    line_keyid(const char *name, const uint8_t *keyid)
    {
        line_hex(name, keyid, PGP_KEY_ID_SIZE, false);
    }
    void
    line_mpi(const char *name, const pgp_mpi_t *val)
    {
        // Without dump_mpi, only the size of a number appears. This applies to public numbers too
        // and keeps lines short.
        if (!ctx_->dump_mpi) {
            out(strf("%s: %d bits", name, (int) mpi_bits(val)));
            return;
        }
        std::string hex = hex_lower(val->mpi, VYK_MIN(val->len, (size_t) 2499));
        out(strf("%s: %d bits, %s", name, (int) mpi_bits(val), hex.c_str()));
    }
    void
    line_time(const char *name, uint32_t time)
    {
        out(strf("%s: %zu (%s)", name, (size_t) time, time_text(time).c_str()));
    }
    void
    line_expiration(const char *name, uint32_t secs)
    {
        // Zero means that there is no expiration. Days are rounded down, so 90000 seconds print as
        // 1 day.
        if (secs) {
            out(strf("%s: %zu seconds (%d days)", name, (size_t) secs, (int) (secs / 86400)));
        } else {
            out(strf("%s: 0 (never)", name));
        }
    }
    void
    line_text(const char *name, const void *text, size_t len)
    {
        out(strf("%s: ", name) + escape_text((const uint8_t *) text, len));
    }
    void
    line_alg_list(const char *name, const uint8_t *algs, size_t count, const pgp_map_t *map)
    {
        // Names and numbers are collected in one pass and printed one after the other: the bytes 9
        // and 8 give "AES-256, AES-192 (9, 8)". An empty list leaves the parentheses empty.
        std::string names, nums;
        for (size_t i = 0; i < count; i++) {
            names += (i ? ", " : "");
            names += name_of(algs[i], map);
            nums += (i ? ", " : "") + std::to_string((int) algs[i]);
        }
        out(strf("%s: ", name) + names + " (" + nums + ")");
    }
    void
    hexdump(const uint8_t *data, size_t len)
    {
        outraw(hexdump_rows(data, len));
    }

    void         dump_raw_contents(pgp_source_t *src, const pgp_packet_hdr_t *hdr);
    void         dump_s2k(const pgp_s2k_t *s2k);
    vyk_result_t dump_sig_subpacket(const pgp_sig_subpkt_t *subpkt);
    vyk_result_t dump_sig_subpackets(const pgp_signature_t *sig, bool hashed);
    vyk_result_t dump_signature_body(const pgp_signature_t *sig);
    vyk_result_t dump_signature(pgp_source_t *src);
    vyk_result_t dump_key(pgp_source_t *src);
    vyk_result_t dump_userid(pgp_source_t *src);
    vyk_result_t dump_pk_sesskey(pgp_source_t *src);
    vyk_result_t dump_sk_sesskey(pgp_source_t *src);
    vyk_result_t dump_one_pass(pgp_source_t *src);
    vyk_result_t dump_compressed(pgp_source_t *src);
    vyk_result_t dump_literal(pgp_source_t *src);
    vyk_result_t dump_aead(pgp_source_t *src);
};

void
text_dumper::dump_raw_contents(pgp_source_t *src, const pgp_packet_hdr_t *hdr)
{
    // Offset of the body, while the header line printed before gives the offset of the packet
    // itself. For a packet at 100 with a 3-byte header this is 103.
    size_t   off = (size_t) src->readb + hdr->hdr_len;
    raw_peek raw;
    peek_raw(ctx_, src, hdr, PGP_DUMP_RAW_TEXT_MAX, true, &raw);
    if (raw.failed) {
        out(strf(":off %zu: packet contents - failed to read", off));
        out("");
        return;
    }
    // "first" is dropped only when the complete body was peeked and nothing in it is withheld.
    bool all = raw.whole && (raw.shown == raw.bodylen);
    out(strf(":off %zu: packet contents (%s%d bytes)", off, all ? "" : "first ", (int) raw.shown));
    hexdump(raw.buf.get() + raw.hdrlen, raw.shown);
    if (raw.shown < raw.bodylen) {
        out("(secret key data not shown)");
    }
    out("");
}

// Shared by secret keys and symmetric session keys. Salt and iteration count are printed only for
// the specifiers that carry them.
void
text_dumper::dump_s2k(const pgp_s2k_t *s2k)
{
    line_int("s2k specifier", s2k->specifier);
    line_alg("s2k hash algorithm", s2k->hash_alg, hash_alg_map);
    if ((s2k->specifier == PGP_S2KS_SALTED) || (s2k->specifier == PGP_S2KS_ITERATED_AND_SALTED)) {
        line_hex("s2k salt", s2k->salt, PGP_SALT_SIZE);
    }
    if (s2k->specifier == PGP_S2KS_ITERATED_AND_SALTED) {
        // The packet stores the count as one coded byte, and both forms are printed. Code 96
        // (0x60) stands for 16 << 12 = 65536 iterations in the OpenPGP coding.
        size_t real = pgp_s2k_decode_iterations((uint8_t) s2k->iterations);
        out(strf("s2k iterations: %zu (encoded as %u)", real, (unsigned) s2k->iterations));
    }
}

vyk_result_t
text_dumper::dump_sig_subpacket(const pgp_sig_subpkt_t *subpkt)
{
    const char *sname = name_of(subpkt->type, sig_subpkt_type_map);
    // An unparsed subpacket has no usable fields, so its bytes are dumped instead. With
    // dump_packets set, dump_sig_subpackets has already printed them, and doing it here again
    // would double them. The default case below follows the same rule.
    if (!subpkt->parsed) {
        if (!ctx_->dump_packets) {
            hexdump(subpkt->data, subpkt->len);
        }
        return VYK_SUCCESS;
    }
    switch (subpkt->type) {
    case PGP_SIG_SUBPKT_CREATION_TIME:
        line_time(sname, subpkt->fields.create);
        break;
    case PGP_SIG_SUBPKT_EXPIRATION_TIME:
    case PGP_SIG_SUBPKT_KEY_EXPIRY:
        line_expiration(sname, subpkt->fields.expiry);
        break;
    case PGP_SIG_SUBPKT_EXPORT_CERT:
    case PGP_SIG_SUBPKT_REVOCABLE:
    case PGP_SIG_SUBPKT_PRIMARY_USER_ID:
        line_int(sname, subpkt->data[0]);
        break;
    case PGP_SIG_SUBPKT_TRUST:
        out(strf("%s: amount %d, level %d", sname, (int) subpkt->fields.trust.amount,
                 (int) subpkt->fields.trust.level));
        break;
    case PGP_SIG_SUBPKT_REGEXP:
        line_text(sname, subpkt->fields.regexp.str, subpkt->fields.regexp.len);
        break;
    case PGP_SIG_SUBPKT_PREF_KEYSERV:
        line_text(sname, subpkt->fields.preferred_ks.uri, subpkt->fields.preferred_ks.len);
        break;
    case PGP_SIG_SUBPKT_POLICY_URI:
        line_text(sname, subpkt->fields.policy.uri, subpkt->fields.policy.len);
        break;
    case PGP_SIG_SUBPKT_SIGNERS_USER_ID:
        line_text(sname, subpkt->fields.signer.uid, subpkt->fields.signer.len);
        break;
    case PGP_SIG_SUBPKT_PREFERRED_SKA:
        line_alg_list("preferred symmetric algorithms", subpkt->fields.preferred.arr,
                      subpkt->fields.preferred.len, symm_alg_map);
        break;
    case PGP_SIG_SUBPKT_PREFERRED_HASH:
        line_alg_list("preferred hash algorithms", subpkt->fields.preferred.arr,
                      subpkt->fields.preferred.len, hash_alg_map);
        break;
    case PGP_SIG_SUBPKT_PREF_COMPRESS:
        line_alg_list("preferred compression algorithms", subpkt->fields.preferred.arr,
                      subpkt->fields.preferred.len, z_alg_map);
        break;
    case PGP_SIG_SUBPKT_PREFERRED_AEAD:
        line_alg_list("preferred aead algorithms", subpkt->fields.preferred.arr,
                      subpkt->fields.preferred.len, aead_alg_map);
        break;
    case PGP_SIG_SUBPKT_REVOCATION_KEY:
        out(sname);
        line_int("class", subpkt->fields.revocation_key.klass);
        line_alg("public key algorithm", subpkt->fields.revocation_key.pkalg, pubkey_alg_map);
        line_hex("fingerprint", subpkt->fields.revocation_key.fp, PGP_FINGERPRINT_SIZE);
        break;
    case PGP_SIG_SUBPKT_ISSUER_KEY_ID:
        line_keyid(sname, subpkt->fields.issuer);
        break;
    case PGP_SIG_SUBPKT_NOTATION_DATA: {
        // name and value are untrusted texts; human-readable ones are shown escaped
        const auto &n = subpkt->fields.notation;
        line_text("notation name", n.name, n.nlen);
        // The top bit of the first flags byte marks a human-readable value. Other values are
        // binary and shown as hex.
        if (n.flags[0] & 0x80) {
            line_text("notation value", n.value, n.vlen);
        } else {
            line_hex("notation value", n.value, n.vlen);
        }
        break;
    }
    case PGP_SIG_SUBPKT_KEYSERV_PREFS:
        out(sname);
        line_int("no-modify", subpkt->fields.ks_prefs.no_modify ? 1 : 0);
        break;
    case PGP_SIG_SUBPKT_KEY_FLAGS: {
        uint8_t     flags = subpkt->fields.key_flags;
        // The whole byte is printed beside the names, so bits without a row in key_flags_map are
        // still visible. Flags 0x03 give "0x03 ( certify sign )".
        std::string res = strf("%s: 0x%02x ( ", sname, (unsigned) flags);
        if (!flags) {
            res += "none";
        }
        for (const pgp_bit_map_t *bit = key_flags_map; bit->string; bit++) {
            if (flags & bit->mask) {
                res += std::string(bit->string) + " ";
            }
        }
        out(res + ")");
        break;
    }
    case PGP_SIG_SUBPKT_REVOCATION_REASON: {
        int code = subpkt->fields.revocation_reason.code;
        out(strf("%s: %d (%s)", sname, code, name_of(code, revoc_reason_map)));
        line_text("message", subpkt->fields.revocation_reason.str,
                  subpkt->fields.revocation_reason.len);
        break;
    }
    case PGP_SIG_SUBPKT_FEATURES: {
        std::string res = strf("%s: 0x%02x ( ", sname, subpkt->len ? subpkt->data[0] : 0);
        if (subpkt->fields.features.mdc) {
            res += "mdc ";
        }
        if (subpkt->fields.features.aead) {
            res += "aead ";
        }
        if (subpkt->fields.features.key_v5) {
            res += "v5 keys ";
        }
        out(res + ")");
        break;
    }
    case PGP_SIG_SUBPKT_EMBEDDED_SIGNATURE: {
        out(strf("%s:", sname));
        // An embedded signature can itself contain one, so the depth is checked before descending.
        // Going too deep is an error that ends the whole dump, not just this subpacket.
        if (depth_ >= PGP_DUMP_MAX_DEPTH) {
            VYK_LOG("%s", DEPTH_MSG);
            out(DEPTH_MSG);
            return VYK_ERROR_BAD_FORMAT;
        }
        depth_++;
        vyk_result_t ret = dump_signature_body(subpkt->fields.sig);
        depth_--;
        return ret;
    }
    case PGP_SIG_SUBPKT_ISSUER_FPR:
        line_hex(sname, subpkt->fields.issuer_fp.fp, subpkt->fields.issuer_fp.len);
        break;
    default:
        if (!ctx_->dump_packets) {
            hexdump(subpkt->data, subpkt->len);
        }
        break;
    }
    return VYK_SUCCESS;
}

// Called twice per signature, once for each value of hashed, and prints the matching subpackets in
// list order. "none" appears when none matched.
vyk_result_t
text_dumper::dump_sig_subpackets(const pgp_signature_t *sig, bool hashed)
{
    bool empty = true;
    for (list_item *li = list_front(sig->subpkts); li; li = list_next(li)) {
        const pgp_sig_subpkt_t *subpkt = (const pgp_sig_subpkt_t *) li;
        if ((bool) subpkt->hashed != hashed) {
            continue;
        }
        empty = false;
        out(strf(":type %d, len %d%s", (int) subpkt->type, (int) subpkt->len,
                 subpkt->critical ? ", critical" : ""));
        if (ctx_->dump_packets) {
            out(":subpacket contents:");
            hexdump(subpkt->data, subpkt->len);
        }
        vyk_result_t ret = dump_sig_subpacket(subpkt);
        if (ret) {
            // The indentation raised for this list is lowered by dump_signature_body, which takes
            // over on errors too.
            return ret;
        }
    }
    if (empty) {
        out("none");
    }
    return VYK_SUCCESS;
}

// Also used for embedded signatures, which is why it neither prints a packet title nor frees sig.
vyk_result_t
text_dumper::dump_signature_body(const pgp_signature_t *sig)
{
    vyk_result_t ret = VYK_SUCCESS;
    inc();
    line_int("version", sig->version);
    line_alg("type", sig->type, sig_type_map);
    // Before version 4, creation time and signer are fixed fields of the packet; in version 4 they
    // are subpackets and show up in the lists below.
    if (sig->version < PGP_V4) {
        line_time("creation time", sig->creation_time);
        line_keyid("signing key id", sig->signer);
    }
    line_alg("public key algorithm", sig->palg, pubkey_alg_map);
    line_alg("hash algorithm", sig->halg, hash_alg_map);
    if (sig->version == PGP_V4) {
        out("hashed subpackets:");
        inc();
        ret = dump_sig_subpackets(sig, true);
        dec();
        if (ret) {
            // Two levels were raised by now; the inner one is already lowered, this lowers the
            // outer one before leaving.
            dec();
            return ret;
        }
        out("unhashed subpackets:");
        inc();
        ret = dump_sig_subpackets(sig, false);
        dec();
        if (ret) {
            dec();
            return ret;
        }
    }
    // The two bytes that the signature stores from the left end of the hash, for a quick check
    // before the costly one.
    line_hex("lbits", sig->lbits, 2, false);
    out("signature material:");
    inc();
    switch (sig->palg) {
    case PGP_PKA_RSA:
        line_mpi("rsa s", &sig->material.rsa.s);
        break;
    case PGP_PKA_DSA:
        line_mpi("dsa r", &sig->material.dsa.r);
        line_mpi("dsa s", &sig->material.dsa.s);
        break;
    case PGP_PKA_ECDH:
    case PGP_PKA_ECDSA:
    case PGP_PKA_EDDSA:
    case PGP_PKA_SM2:
        line_mpi("ecc r", &sig->material.ecc.r);
        line_mpi("ecc s", &sig->material.ecc.s);
        break;
    case PGP_PKA_ELGAMAL_ENCRYPT_OR_SIGN:
        line_mpi("eg r", &sig->material.eg.r);
        line_mpi("eg s", &sig->material.eg.s);
        break;
    default:
        out("unknown algorithm");
        break;
    }
    dec();
    dec();
    return VYK_SUCCESS;
}

vyk_result_t
text_dumper::dump_signature(pgp_source_t *src)
{
    pgp_signature_t sig;
    vyk_result_t    ret = stream_parse_signature(src, &sig);
    if (ret) {
        return ret;
    }
    out("Signature packet");
    ret = dump_signature_body(&sig);
    // Frees on success and on failure alike, as the body may stop halfway, for example at the
    // nesting limit.
    free_signature(&sig);
    return ret;
}

vyk_result_t
text_dumper::dump_key(pgp_source_t *src)
{
    // read_dump_key consumes the packet; everything after it works on the copy in dk. The smart
    // pointer frees the key on each way out.
    std::unique_ptr<key_info> dk(new key_info());
    vyk_result_t              ret = read_dump_key(src, dk.get());
    if (ret) {
        return ret;
    }
    const pgp_key_pkt_t *key = &dk->key;
    out(strf("%s packet", name_of(key->tag, key_type_map)));
    inc();
    line_int("version", key->version);
    line_time("creation time", key->creation_time);
    if (key->version < PGP_V4) {
        line_int("v3 validity days", key->v3_days);
    }
    line_alg("public key algorithm", key->alg, pubkey_alg_map);
    out("public key material:");
    inc();
    const pgp_key_material_t *mat = &key->material;
    // PGP_PKA_NOTHING has no case of its own, so a key with unread material lands in default
    // instead of printing zeroed numbers.
    switch (dk->material_known ? key->alg : PGP_PKA_NOTHING) {
    case PGP_PKA_RSA:
    case PGP_PKA_RSA_ENCRYPT_ONLY:
    case PGP_PKA_RSA_SIGN_ONLY:
        line_mpi("rsa n", &mat->rsa.n);
        line_mpi("rsa e", &mat->rsa.e);
        break;
    case PGP_PKA_ELGAMAL:
    case PGP_PKA_ELGAMAL_ENCRYPT_OR_SIGN:
        line_mpi("eg p", &mat->eg.p);
        line_mpi("eg g", &mat->eg.g);
        line_mpi("eg y", &mat->eg.y);
        break;
    case PGP_PKA_DSA:
        line_mpi("dsa p", &mat->dsa.p);
        line_mpi("dsa q", &mat->dsa.q);
        line_mpi("dsa g", &mat->dsa.g);
        line_mpi("dsa y", &mat->dsa.y);
        break;
    case PGP_PKA_ECDH:
        line_mpi("ecdh p", &mat->ec.p);
        out(strf("ecdh curve: %s", curve_name(mat->ec.curve)));
        line_alg("ecdh hash algorithm", mat->ec.kdf_hash_alg, hash_alg_map);
        out(strf("ecdh key wrap algorithm: %d", (int) mat->ec.key_wrap_alg));
        break;
    case PGP_PKA_ECDSA:
    case PGP_PKA_EDDSA:
    case PGP_PKA_SM2:
        line_mpi("ecc p", &mat->ec.p);
        out(strf("ecc curve: %s", curve_name(mat->ec.curve)));
        break;
    default:
        out("unknown public key algorithm");
        break;
    }
    dec();

    if (dk->secret && dk->material_known) {
        out("secret key material:");
        inc();
        line_int("s2k usage", dk->usage);
        // Cleartext secret numbers are not printed even here, only how many bytes there are. The
        // raw contents of the packet, subject to dump_secrets, are the one place where they can
        // appear.
        if (dk->usage == PGP_S2KU_NONE) {
            out(strf("cleartext secret key data: %d bytes", (int) dk->sec_len));
        } else {
            if (dk->has_s2k) {
                line_alg("symmetric algorithm", dk->symm_alg, symm_alg_map);
                const s2k_info &s = dk->s2k;
                if (s.gnu_mode >= 0) {
                    line_int("s2k specifier", s.specifier);
                    line_alg("s2k hash algorithm", s.hash_alg, hash_alg_map);
                    line_alg("gnu extension", s.gnu_mode, gnu_s2k_mode_map);
                    if (s.serial_len) {
                        line_hex("card serial number", s.serial, s.serial_len);
                    }
                } else if (!s.known) {
                    out(strf("s2k specifier: %d (unknown)", (int) s.specifier));
                } else {
                    // Repacks the fields so that dump_s2k can be shared with session key packets.
                    // iterations holds the coded byte, which dump_s2k decodes.
                    pgp_s2k_t s2k = {};
                    s2k.specifier = (pgp_s2k_specifier_t) s.specifier;
                    s2k.hash_alg = (pgp_hash_alg_t) s.hash_alg;
                    memcpy(s2k.salt, s.salt, PGP_SALT_SIZE);
                    s2k.iterations = s.iter;
                    dump_s2k(&s2k);
                }
            } else {
                line_alg("symmetric algorithm", dk->symm_alg, symm_alg_map);
            }
            // Has to come before the iv_known test: for these keys the parser stopped ahead of the
            // IV, and the last branch would wrongly blame the cipher.
            if (dk->has_s2k && (!dk->s2k.known || (dk->s2k.gnu_mode >= 0))) {
                // no IV follows an unknown specifier or a GnuPG stub
            } else if (dk->iv_known) {
                line_hex("cipher iv", dk->iv, dk->ivlen);
            } else {
                out("cipher iv: unknown algorithm");
            }
            out(strf("encrypted secret key data: %d bytes", (int) dk->sec_len));
        }
        dec();
    }

    // Computed from hashed_data or the RSA numbers, not stored in the packet. A failure prints a
    // line and does not end the dump.
    uint8_t keyid[PGP_KEY_ID_SIZE];
    if (calc_keyid(key, keyid)) {
        line_keyid("keyid", keyid);
    } else {
        out("keyid: failed to calculate");
    }
    if (ctx_->dump_grips) {
        // For older versions the text dump leaves the fingerprint line out; the JSON dump writes
        // the member for each version.
        if (key->version > PGP_V3) {
            pgp_fingerprint_t fp;
            if (calc_fingerprint(key, &fp)) {
                line_hex("fingerprint", fp.fingerprint, fp.length, false);
            } else {
                out("fingerprint: failed to calculate");
            }
        }
        uint8_t grip[PGP_KEY_GRIP_SIZE];
        if (calc_grip(dk.get(), grip)) {
            line_hex("grip", grip, PGP_KEY_GRIP_SIZE, false);
        } else {
            out("grip: failed to calculate");
        }
    }
    dec();
    return VYK_SUCCESS;
}

vyk_result_t
text_dumper::dump_userid(pgp_source_t *src)
{
    pgp_userid_pkt_t uid;
    vyk_result_t     ret = stream_parse_userid(src, &uid);
    if (ret) {
        return ret;
    }
    bool attr = uid.tag == PGP_PKT_USER_ATTR;
    out(attr ? "UserAttr packet" : "UserID packet");
    inc();
    // Attributes are binary data such as images, so only their size is given; a user ID goes
    // through the escaping in line_text.
    if (attr) {
        out(strf("id: (%d bytes of data)", (int) uid.uid_len));
    } else {
        line_text("id", uid.uid, uid.uid_len);
    }
    dec();
    free_userid_pkt(&uid);
    return VYK_SUCCESS;
}

vyk_result_t
text_dumper::dump_pk_sesskey(pgp_source_t *src)
{
    pgp_pk_sesskey_t pkey;
    vyk_result_t     ret = stream_parse_pk_sesskey(src, &pkey);
    if (ret) {
        return ret;
    }
    out("Public-key encrypted session key packet");
    inc();
    line_int("version", (int) pkey.version);
    line_keyid("key id", pkey.key_id);
    line_alg("public key algorithm", pkey.alg, pubkey_alg_map);
    out("encrypted material:");
    inc();
    // The cases follow the fields that each algorithm encrypts into. An algorithm outside them
    // still gets its header lines above.
    switch (pkey.alg) {
    case PGP_PKA_RSA:
        line_mpi("rsa m", &pkey.material.rsa.m);
        break;
    case PGP_PKA_ELGAMAL:
        line_mpi("eg g", &pkey.material.eg.g);
        line_mpi("eg m", &pkey.material.eg.m);
        break;
    case PGP_PKA_ECDH:
        line_mpi("ecdh p", &pkey.material.ecdh.p);
        // The wrapped ECDH key is a byte string, not a number, so line_mpi does not fit and the
        // dump_mpi choice is made here.
        if (ctx_->dump_mpi) {
            line_hex("ecdh m", pkey.material.ecdh.m, pkey.material.ecdh.mlen);
        } else {
            out(strf("ecdh m: %d bytes", (int) pkey.material.ecdh.mlen));
        }
        break;
    case PGP_PKA_SM2:
        line_mpi("sm2 m", &pkey.material.sm2.m);
        break;
    default:
        out("unknown public key algorithm");
        break;
    }
    dec();
    dec();
    return VYK_SUCCESS;
}

vyk_result_t
text_dumper::dump_sk_sesskey(pgp_source_t *src)
{
    pgp_sk_sesskey_t skey;
    vyk_result_t     ret = stream_parse_sk_sesskey(src, &skey);
    if (ret) {
        return ret;
    }
    out("Symmetric-key encrypted session key packet");
    inc();
    line_int("version", (int) skey.version);
    line_alg("symmetric algorithm", skey.alg, symm_alg_map);
    // Only version 5 packets name an AEAD algorithm and carry an IV. The IV is printed after the
    // S2K lines, matching the order in the packet.
    if (skey.version == PGP_SKSK_V5) {
        line_alg("aead algorithm", skey.aalg, aead_alg_map);
    }
    dump_s2k(&skey.s2k);
    if (skey.version == PGP_SKSK_V5) {
        line_hex("aead iv", skey.iv, skey.ivlen);
    }
    // Printed as "0x (0 bytes)" when the packet holds no encrypted key, in which case the
    // passphrase gives the session key directly.
    line_hex("encrypted key", skey.enckey, skey.enckeylen);
    dec();
    return VYK_SUCCESS;
}

vyk_result_t
text_dumper::dump_one_pass(pgp_source_t *src)
{
    pgp_one_pass_sig_t onepass;
    vyk_result_t       ret = stream_parse_one_pass(src, &onepass);
    if (ret) {
        return ret;
    }
    out("One-pass signature packet");
    inc();
    line_int("version", onepass.version);
    line_alg("signature type", onepass.type, sig_type_map);
    line_alg("hash algorithm", onepass.halg, hash_alg_map);
    line_alg("public key algorithm", onepass.palg, pubkey_alg_map);
    line_keyid("signing key id", onepass.keyid);
    line_int("nested", (int) onepass.nested);
    dec();
    return VYK_SUCCESS;
}

// Literal data: the header through the reader's literal layer, the data read to its end and
// counted, in blocks.
struct literal_hdr {
    pgp_literal_hdr_t hdr;
    uint64_t          datalen;
};

vyk_result_t
read_literal(pgp_source_t *src, literal_hdr *lit)
{
    pgp_source_t lsrc;
    vyk_result_t ret = init_literal_src(&lsrc, src);
    if (ret) {
        return ret;
    }
    // lsrc is open from here on, so this path and the end of the function both have to close it.
    if (!get_literal_src_hdr(&lsrc, &lit->hdr)) {
        src_close(&lsrc);
        return VYK_ERROR_BAD_STATE;
    }
    std::unique_ptr<uint8_t[]> buf(new uint8_t[16384]);
    lit->datalen = 0;
    // The data is read only to be counted, yet reading it to the end is needed: it moves src past
    // the packet, so the caller's loop finds the next header. 20000 bytes are counted in pieces of
    // at most 16384.
    while (!src_eof(&lsrc)) {
        ssize_t read = src_read(&lsrc, buf.get(), 16384);
        if (read < 0) {
            ret = VYK_ERROR_READ;
            break;
        }
        lit->datalen += (uint64_t) read;
    }
    src_close(&lsrc);
    return ret;
}

vyk_result_t
text_dumper::dump_literal(pgp_source_t *src)
{
    literal_hdr  lit = {};
    vyk_result_t ret = read_literal(src, &lit);
    if (ret) {
        return ret;
    }
    out("Literal data packet");
    inc();
    // The length is that of the stored name, not of the escaped one: a name of "a" and a newline
    // prints as a\x0a (len 2).
    out(strf("data format: '%c'", lit.hdr.format));
    out(strf("filename: %s (len %d)",
             escape_text((const uint8_t *) lit.hdr.fname, lit.hdr.fname_len).c_str(),
             (int) lit.hdr.fname_len));
    line_time("timestamp", lit.hdr.timestamp);
    out(strf("data bytes: %lu", (unsigned long) lit.datalen));
    dec();
    return VYK_SUCCESS;
}

// AEAD encrypted data header, from the first 64 bytes of the body (the packet is read
// through).
vyk_result_t
read_aead_hdr(pgp_source_t *src, pgp_aead_hdr_t *hdr)
{
    // The whole packet is consumed first and the header parsed from the kept bytes afterwards, so
    // src stands at the next packet whatever the parsing gives. A body shorter than 64 bytes
    // simply leaves fewer bytes to parse.
    body_sink sink = {};
    sink.want = 64;
    vyk_result_t ret = dump_read_packet(src, &sink);
    if (ret) {
        return ret;
    }
    pgp_source_t memsrc;
    // memsrc reads directly from sink.head, so sink has to outlive it; both are local to this
    // function.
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

vyk_result_t
text_dumper::dump_aead(pgp_source_t *src)
{
    // The title is printed before reading, so the error line that may follow has something to
    // refer to.
    out("AEAD-encrypted data packet");
    pgp_aead_hdr_t hdr = {};
    vyk_result_t ret = read_aead_hdr(src, &hdr);
    if (ret) {
        out("ERROR: failed to read AEAD header");
        return ret;
    }
    inc();
    line_int("version", hdr.version);
    line_alg("symmetric algorithm", hdr.ealg, symm_alg_map);
    line_alg("aead algorithm", hdr.aalg, aead_alg_map);
    line_int("chunk size", hdr.csize);
    line_hex("initialization vector", hdr.iv, hdr.ivlen);
    dec();
    return VYK_SUCCESS;
}

vyk_result_t
text_dumper::dump_compressed(pgp_source_t *src)
{
    // Checked before the decompressor is opened, so nothing has to be undone. Without a limit,
    // data compressed over and over could exhaust the stack.
    if (depth_ >= PGP_DUMP_MAX_DEPTH) {
        VYK_LOG("%s", DEPTH_MSG);
        out(DEPTH_MSG);
        return VYK_ERROR_BAD_FORMAT;
    }
    pgp_source_t zsrc;
    uint8_t      zalg = 0;
    vyk_result_t ret = dump_open_compressed(&zsrc, src, &zalg);
    if (ret) {
        return ret;
    }
    out("Compressed data packet");
    inc();
    line_alg("compression algorithm", zalg, z_alg_map);
    out("Decompressed contents:");
    depth_++;
    // Recurses over the decompressed stream. The offsets printed inside count decompressed bytes
    // from its start, not positions in the outer input.
    ret = dump_packets(&zsrc);
    depth_--;
    // Depth, source and indentation are all restored before ret is looked at, so a failure inside
    // leaves the outer state balanced.
    src_close(&zsrc);
    dec();
    return ret;
}

// One round per packet. The header is only peeked here, so each handler must consume its packet,
// header included; one that did not would make the loop meet the same header again.
vyk_result_t
text_dumper::dump_packets(pgp_source_t *src)
{
    while (!src_eof(src)) {
        pgp_packet_hdr_t hdr;
        vyk_result_t     ret = stream_peek_packet_hdr(src, &hdr);
        if (ret) {
            return ret;
        }
        const char *lenform = "";
        // Declared outside the branch because lenform points into it until the line below is
        // written.
        std::string lenbuf;
        if (hdr.partial) {
            lenform = "partial len";
        } else if (hdr.indeterminate) {
            lenform = "indeterminate len";
        } else {
            lenbuf = strf("len %zu", hdr.pkt_len);
            lenform = lenbuf.c_str();
        }
        out(strf(":off %zu: packet header 0x%s (tag %d, %s)", (size_t) src->readb,
                 hex_lower(hdr.hdr, hdr.hdr_len).c_str(), (int) hdr.tag, lenform));
        if (ctx_->dump_packets) {
            dump_raw_contents(src, &hdr);
        }

        switch (hdr.tag) {
        case PGP_PKT_SIGNATURE:
            ret = dump_signature(src);
            break;
        case PGP_PKT_SECRET_KEY:
        case PGP_PKT_PUBLIC_KEY:
        case PGP_PKT_SECRET_SUBKEY:
        case PGP_PKT_PUBLIC_SUBKEY:
            ret = dump_key(src);
            break;
        case PGP_PKT_USER_ID:
        case PGP_PKT_USER_ATTR:
            ret = dump_userid(src);
            break;
        case PGP_PKT_PK_SESSION_KEY:
            ret = dump_pk_sesskey(src);
            break;
        case PGP_PKT_SK_SESSION_KEY:
            ret = dump_sk_sesskey(src);
            break;
        case PGP_PKT_ONE_PASS_SIG:
            ret = dump_one_pass(src);
            break;
        case PGP_PKT_COMPRESSED:
            ret = dump_compressed(src);
            break;
        case PGP_PKT_LITDATA:
            ret = dump_literal(src);
            break;
        // Encrypted data is passed over, not decrypted, so there is nothing to describe beyond the
        // title.
        case PGP_PKT_SE_DATA:
        case PGP_PKT_SE_IP_DATA:
            out(hdr.tag == PGP_PKT_SE_DATA ?
                  "Symmetrically-encrypted data packet" :
                  "Symmetrically-encrypted integrity protected data packet");
            out("");
            ret = dump_read_packet(src, NULL);
            break;
        case PGP_PKT_AEAD_ENCRYPTED:
            ret = dump_aead(src);
            break;
        case PGP_PKT_MARKER:
        case PGP_PKT_TRUST:
        case PGP_PKT_MDC:
            out(strf("Skipping unhandled pkt: %d", (int) hdr.tag));
            out("");
            ret = dump_read_packet(src, NULL);
            break;
        // Unknown tags do not stop the dump: the length in the header is enough to get past them.
        default:
            out(strf("Skipping Unknown pkt: %d", (int) hdr.tag));
            out("");
            ret = dump_read_packet(src, NULL);
            break;
        }
        if (ret) {
            VYK_LOG("failed to process packet");
            return ret;
        }
    }
    return VYK_SUCCESS;
}

/* ---------------------------------------------------------------------------
 * JSON dump
 * ------------------------------------------------------------------------- */

// Added members: false when a value cannot be made (the caller answers OUT_OF_MEMORY).
bool
jadd(json_object *obj, const char *name, json_object *val)
{
    return obj_add_field_json(obj, name, val);
}

bool
jint(json_object *obj, const char *name, int64_t val)
{
    // 64 bits, so that unsigned 32-bit times and large lengths keep their value instead of turning
    // negative.
    return jadd(obj, name, json_object_new_int64(val));
}

bool
jbool(json_object *obj, const char *name, bool val)
{
    return jadd(obj, name, json_object_new_boolean(val));
}

bool
jstr(json_object *obj, const char *name, const char *val)
{
    return jadd(obj, name, json_object_new_string(val));
}

bool
jnull(json_object *obj, const char *name)
{
    // A null pointer is how json-c represents JSON null, so jadd, which takes one for a failed
    // allocation, cannot be used. Success is tested by looking the key up again.
    json_object_object_add(obj, name, NULL);
    return json_object_object_get_ex(obj, name, NULL);
}

bool
jhex(json_object *obj, const char *name, const uint8_t *val, size_t len)
{
    return obj_add_hex_json(obj, name, val, len);
}

// Number under name and its table name under "name.str".
bool
jname(json_object *obj, const char *name, int val, const pgp_map_t *map)
{
    // Tag 6 under the name "tag" becomes "tag": 6 and "tag.str": "Public Key".
    std::string sname = std::string(name) + ".str";
    return jint(obj, name, val) && jstr(obj, sname.c_str(), name_of(val, map));
}

// Untrusted bytes as a JSON text: well-formed UTF-8 (NUL bytes included, which json-c writes
// as \u0000) as a string of its exact length; anything else as lower-case hex, with
// "name.hex": true, so the document stays valid JSON and nothing is cut off.
bool
jtext(json_object *obj, const char *name, const void *val, size_t len)
{
    const uint8_t *buf = (const uint8_t *) val;
    if (is_valid_utf8(buf, len)) {
        return jadd(obj, name, json_object_new_string_len((const char *) buf, (int) len));
    }
    std::string hname = std::string(name) + ".hex";
    return jhex(obj, name, buf, len) && jbool(obj, hname.c_str(), true);
}

bool
jmpi(const vyk_dump_ctx_t *ctx, json_object *obj, const char *name, const pgp_mpi_t *mpi)
{
    // For "n" this makes "n.bits", and with dump_mpi also "n.raw" with the digits. There is no
    // member called plain "n".
    std::string bits = std::string(name) + ".bits";
    if (!jint(obj, bits.c_str(), (int64_t) mpi_bits(mpi))) {
        return false;
    }
    if (!ctx->dump_mpi) {
        return true;
    }
    std::string raw = std::string(name) + ".raw";
    return jhex(obj, raw.c_str(), mpi->mpi, mpi->len);
}

// RAII owner of a json-c value that is not yet attached.
struct json_holder {
    // While obj is set, leaving the scope drops the value. release() hands it to a container and
    // clears obj; without that, the value would be dropped twice.
    json_object *obj;
    explicit json_holder(json_object *o) : obj(o) {}
    ~json_holder()
    {
        if (obj) {
            json_object_put(obj);
        }
    }
    json_object *
    release()
    {
        json_object *o = obj;
        obj = NULL;
        return o;
    }
    json_holder(const json_holder &) = delete;
    json_holder &operator=(const json_holder &) = delete;
};

// Leaves the calling function at once, so use it only where open values sit in holders. Functions
// that hold an open source or a parsed packet needing its own free test by hand instead, or do so
// in a helper.
#define JCHECK(expr)                            \
    do {                                        \
        if (!(expr)) {                          \
            return VYK_ERROR_OUT_OF_MEMORY;     \
        }                                       \
    } while (0)

// Builds one JSON object per packet, visiting packets in the same way as text_dumper. Handlers
// fill an object that the caller owns and do not attach it themselves, so a failure drops the
// half-made packet with its holder.
class json_dumper {
  public:
    explicit json_dumper(vyk_dump_ctx_t *ctx) : ctx_(ctx), depth_(0) {}
    vyk_result_t dump_packets(pgp_source_t *src, json_object *pkts);

  private:
    vyk_dump_ctx_t *ctx_;
    unsigned        depth_;

    vyk_result_t dump_header(pgp_source_t *src, const pgp_packet_hdr_t *hdr, json_object *pkt);
    vyk_result_t dump_raw(pgp_source_t *src, const pgp_packet_hdr_t *hdr, json_object *pkt);
    bool         dump_s2k(json_object *obj, const pgp_s2k_t *s2k);
    vyk_result_t dump_sig_subpacket(const pgp_sig_subpkt_t *subpkt, json_object *obj);
    vyk_result_t dump_signature_body(const pgp_signature_t *sig, json_object *obj);
    vyk_result_t dump_signature(pgp_source_t *src, json_object *pkt);
    vyk_result_t dump_key(pgp_source_t *src, json_object *pkt);
    vyk_result_t dump_userid(pgp_source_t *src, json_object *pkt);
    vyk_result_t dump_pk_sesskey(pgp_source_t *src, json_object *pkt);
    vyk_result_t dump_sk_sesskey(pgp_source_t *src, json_object *pkt);
    vyk_result_t dump_one_pass(pgp_source_t *src, json_object *pkt);
    vyk_result_t dump_compressed(pgp_source_t *src, json_object *pkt);
    vyk_result_t dump_literal(pgp_source_t *src, json_object *pkt);
    vyk_result_t dump_aead(pgp_source_t *src, json_object *pkt);
};

vyk_result_t
json_dumper::dump_header(pgp_source_t *src, const pgp_packet_hdr_t *hdr, json_object *pkt)
{
    json_holder jhdr(json_object_new_object());
    JCHECK(jhdr.obj);
    JCHECK(jint(jhdr.obj, "offset", (int64_t) src->readb));
    JCHECK(jname(jhdr.obj, "tag", hdr->tag, packet_tag_map));
    JCHECK(jhex(jhdr.obj, "raw", hdr->hdr, hdr->hdr_len));
    // The length is left out where the header does not tell it; the two flags below then say why.
    if (!hdr->partial && !hdr->indeterminate) {
        JCHECK(jint(jhdr.obj, "length", (int64_t) hdr->pkt_len));
    }
    JCHECK(jbool(jhdr.obj, "partial", hdr->partial));
    JCHECK(jbool(jhdr.obj, "indeterminate", hdr->indeterminate));
    JCHECK(jadd(pkt, "header", jhdr.release()));
    return VYK_SUCCESS;
}

vyk_result_t
json_dumper::dump_raw(pgp_source_t *src, const pgp_packet_hdr_t *hdr, json_object *pkt)
{
    raw_peek raw;
    peek_raw(ctx_, src, hdr, PGP_DUMP_RAW_JSON_MAX, ctx_->secrets != NULL, &raw);
    // Raw bytes are an extra: when they cannot be peeked, the member is missing and the packet's
    // own handler decides whether the dump fails.
    if (raw.failed) {
        return VYK_SUCCESS;
    }
    const uint8_t *body = raw.buf.get() + raw.hdrlen;
    // Reached for secret packets only if nothing in the peeked body is withheld.
    if (is_secret_tag(hdr->tag) && (raw.shown == raw.bodylen) && ctx_->secrets) {
        // secret bytes asked for: kept out of json-c
        JCHECK(ctx_->secrets->add_hex(pkt, "raw", body, raw.shown));
        return VYK_SUCCESS;
    }
    JCHECK(jhex(pkt, "raw", body, raw.shown));
    if (raw.shown < raw.bodylen) {
        // Counts withheld bytes among those peeked: of 700 peeked bytes with a 269-byte public
        // part, 431 are reported.
        JCHECK(jint(pkt, "raw.redacted", (int64_t)(raw.bodylen - raw.shown)));
    }
    return VYK_SUCCESS;
}

bool
json_dumper::dump_s2k(json_object *obj, const pgp_s2k_t *s2k)
{
    json_holder js2k(json_object_new_object());
    if (!js2k.obj || !jint(js2k.obj, "specifier", s2k->specifier) ||
        !jname(js2k.obj, "hash algorithm", s2k->hash_alg, hash_alg_map)) {
        return false;
    }
    if (((s2k->specifier == PGP_S2KS_SALTED) ||
         (s2k->specifier == PGP_S2KS_ITERATED_AND_SALTED)) &&
        !jhex(js2k.obj, "salt", s2k->salt, PGP_SALT_SIZE)) {
        return false;
    }
    // Only the decoded iteration count is written; the coded byte appears in the text dump alone.
    if ((s2k->specifier == PGP_S2KS_ITERATED_AND_SALTED) &&
        !jint(js2k.obj, "iterations",
              (int64_t) pgp_s2k_decode_iterations((uint8_t) s2k->iterations))) {
        return false;
    }
    return jadd(obj, "s2k", js2k.release());
}

vyk_result_t
json_dumper::dump_sig_subpacket(const pgp_sig_subpkt_t *subpkt, json_object *obj)
{
    JCHECK(jname(obj, "type", subpkt->type, sig_subpkt_type_map));
    JCHECK(jint(obj, "length", (int64_t) subpkt->len));
    JCHECK(jbool(obj, "hashed", subpkt->hashed));
    JCHECK(jbool(obj, "critical", subpkt->critical));
    if (ctx_->dump_packets) {
        JCHECK(jhex(obj, "raw", subpkt->data, subpkt->len));
    }
    // The raw member is added at most once: above when dump_packets is set, otherwise here or in
    // the default case, for subpackets that have no fields to show.
    if (!subpkt->parsed) {
        if (!ctx_->dump_packets) {
            JCHECK(jhex(obj, "raw", subpkt->data, subpkt->len));
        }
        return VYK_SUCCESS;
    }
    // The four preference subpackets differ just in the name table. Their cases set it, and the
    // shared block after the switch builds the arrays.
    const pgp_map_t *algmap = NULL;
    switch (subpkt->type) {
    case PGP_SIG_SUBPKT_CREATION_TIME:
        JCHECK(jint(obj, "creation time", subpkt->fields.create));
        break;
    case PGP_SIG_SUBPKT_EXPIRATION_TIME:
        JCHECK(jint(obj, "expiration time", subpkt->fields.expiry));
        break;
    case PGP_SIG_SUBPKT_KEY_EXPIRY:
        JCHECK(jint(obj, "key expiration", subpkt->fields.expiry));
        break;
    case PGP_SIG_SUBPKT_EXPORT_CERT:
        JCHECK(jbool(obj, "exportable", subpkt->fields.exportable));
        break;
    case PGP_SIG_SUBPKT_TRUST:
        JCHECK(jint(obj, "amount", subpkt->fields.trust.amount));
        JCHECK(jint(obj, "level", subpkt->fields.trust.level));
        break;
    case PGP_SIG_SUBPKT_REGEXP:
        JCHECK(jtext(obj, "regexp", subpkt->fields.regexp.str, subpkt->fields.regexp.len));
        break;
    case PGP_SIG_SUBPKT_REVOCABLE:
        JCHECK(jbool(obj, "revocable", subpkt->fields.revocable));
        break;
    case PGP_SIG_SUBPKT_PREFERRED_SKA:
        algmap = symm_alg_map;
        break;
    case PGP_SIG_SUBPKT_PREFERRED_HASH:
        algmap = hash_alg_map;
        break;
    case PGP_SIG_SUBPKT_PREF_COMPRESS:
        algmap = z_alg_map;
        break;
    case PGP_SIG_SUBPKT_PREFERRED_AEAD:
        algmap = aead_alg_map;
        break;
    case PGP_SIG_SUBPKT_REVOCATION_KEY:
        JCHECK(jint(obj, "class", subpkt->fields.revocation_key.klass));
        JCHECK(jint(obj, "algorithm", subpkt->fields.revocation_key.pkalg));
        JCHECK(jhex(obj, "fingerprint", subpkt->fields.revocation_key.fp, PGP_FINGERPRINT_SIZE));
        break;
    case PGP_SIG_SUBPKT_ISSUER_KEY_ID:
        JCHECK(jhex(obj, "issuer keyid", subpkt->fields.issuer, PGP_KEY_ID_SIZE));
        break;
    case PGP_SIG_SUBPKT_KEYSERV_PREFS:
        JCHECK(jbool(obj, "no-modify", subpkt->fields.ks_prefs.no_modify));
        break;
    case PGP_SIG_SUBPKT_PREF_KEYSERV:
        JCHECK(jtext(obj, "uri", subpkt->fields.preferred_ks.uri, subpkt->fields.preferred_ks.len));
        break;
    case PGP_SIG_SUBPKT_PRIMARY_USER_ID:
        JCHECK(jbool(obj, "primary", subpkt->fields.primary_uid));
        break;
    case PGP_SIG_SUBPKT_POLICY_URI:
        JCHECK(jtext(obj, "uri", subpkt->fields.policy.uri, subpkt->fields.policy.len));
        break;
    case PGP_SIG_SUBPKT_KEY_FLAGS: {
        uint8_t flags = subpkt->fields.key_flags;
        JCHECK(jint(obj, "flags", flags));
        // Lists the names of the set bits in table order. No flags give an empty array, where the
        // text dump prints "none".
        json_holder arr(json_object_new_array());
        JCHECK(arr.obj);
        for (const pgp_bit_map_t *bit = key_flags_map; bit->string; bit++) {
            if (flags & bit->mask) {
                JCHECK(array_add_element_json(arr.obj, json_object_new_string(bit->string)));
            }
        }
        JCHECK(jadd(obj, "flags.str", arr.release()));
        break;
    }
    case PGP_SIG_SUBPKT_SIGNERS_USER_ID:
        JCHECK(jtext(obj, "uid", subpkt->fields.signer.uid, subpkt->fields.signer.len));
        break;
    case PGP_SIG_SUBPKT_REVOCATION_REASON:
        JCHECK(jname(obj, "code", subpkt->fields.revocation_reason.code, revoc_reason_map));
        JCHECK(jtext(obj, "message", subpkt->fields.revocation_reason.str,
                     subpkt->fields.revocation_reason.len));
        break;
    case PGP_SIG_SUBPKT_FEATURES:
        JCHECK(jbool(obj, "mdc", subpkt->fields.features.mdc));
        JCHECK(jbool(obj, "aead", subpkt->fields.features.aead));
        JCHECK(jbool(obj, "v5 keys", subpkt->fields.features.key_v5));
        break;
    case PGP_SIG_SUBPKT_EMBEDDED_SIGNATURE: {
        if (depth_ >= PGP_DUMP_MAX_DEPTH) {
            VYK_LOG("%s", DEPTH_MSG);
            return VYK_ERROR_BAD_FORMAT;
        }
        // Held separately until it is complete: if the inner signature fails, the holder drops it
        // and obj never receives half of it.
        json_holder jsig(json_object_new_object());
        JCHECK(jsig.obj);
        depth_++;
        vyk_result_t ret = dump_signature_body(subpkt->fields.sig, jsig.obj);
        depth_--;
        if (ret) {
            return ret;
        }
        JCHECK(jadd(obj, "signature", jsig.release()));
        break;
    }
    case PGP_SIG_SUBPKT_ISSUER_FPR:
        JCHECK(jhex(obj, "fingerprint", subpkt->fields.issuer_fp.fp, subpkt->fields.issuer_fp.len));
        break;
    default:
        if (!ctx_->dump_packets) {
            JCHECK(jhex(obj, "raw", subpkt->data, subpkt->len));
        }
        break;
    }
    if (algmap) {
        // Two parallel arrays, so that entry i of "algorithms.str" names entry i of "algorithms".
        // An empty preference list gives two empty arrays.
        json_holder nums(json_object_new_array());
        json_holder names(json_object_new_array());
        JCHECK(nums.obj && names.obj);
        for (size_t i = 0; i < subpkt->fields.preferred.len; i++) {
            int alg = subpkt->fields.preferred.arr[i];
            JCHECK(array_add_element_json(nums.obj, json_object_new_int(alg)));
            JCHECK(array_add_element_json(names.obj, json_object_new_string(name_of(alg, algmap))));
        }
        JCHECK(jadd(obj, "algorithms", nums.release()));
        JCHECK(jadd(obj, "algorithms.str", names.release()));
    }
    return VYK_SUCCESS;
}

vyk_result_t
json_dumper::dump_signature_body(const pgp_signature_t *sig, json_object *obj)
{
    JCHECK(jint(obj, "version", sig->version));
    JCHECK(jname(obj, "type", sig->type, sig_type_map));
    if (sig->version < PGP_V4) {
        JCHECK(jint(obj, "creation time", sig->creation_time));
        JCHECK(jhex(obj, "signer", sig->signer, PGP_KEY_ID_SIZE));
    }
    JCHECK(jname(obj, "algorithm", sig->palg, pubkey_alg_map));
    JCHECK(jname(obj, "hash algorithm", sig->halg, hash_alg_map));
    if (sig->version == PGP_V4) {
        json_holder subpkts(json_object_new_array());
        JCHECK(subpkts.obj);
        // Hashed and unhashed subpackets share one array in list order; the "hashed" member of
        // each tells them apart, while the text dump prints two lists.
        for (list_item *li = list_front(sig->subpkts); li; li = list_next(li)) {
            json_holder jsub(json_object_new_object());
            JCHECK(jsub.obj);
            vyk_result_t ret = dump_sig_subpacket((const pgp_sig_subpkt_t *) li, jsub.obj);
            if (ret) {
                return ret;
            }
            JCHECK(array_add_element_json(subpkts.obj, jsub.release()));
        }
        JCHECK(jadd(obj, "subpackets", subpkts.release()));
    }
    JCHECK(jhex(obj, "lbits", sig->lbits, 2));
    json_holder material(json_object_new_object());
    JCHECK(material.obj);
    // For an algorithm without a case, "material" is still added, as an empty object.
    switch (sig->palg) {
    case PGP_PKA_RSA:
        JCHECK(jmpi(ctx_, material.obj, "s", &sig->material.rsa.s));
        break;
    case PGP_PKA_DSA:
        JCHECK(jmpi(ctx_, material.obj, "r", &sig->material.dsa.r));
        JCHECK(jmpi(ctx_, material.obj, "s", &sig->material.dsa.s));
        break;
    case PGP_PKA_ECDH:
    case PGP_PKA_ECDSA:
    case PGP_PKA_EDDSA:
    case PGP_PKA_SM2:
        JCHECK(jmpi(ctx_, material.obj, "r", &sig->material.ecc.r));
        JCHECK(jmpi(ctx_, material.obj, "s", &sig->material.ecc.s));
        break;
    case PGP_PKA_ELGAMAL_ENCRYPT_OR_SIGN:
        JCHECK(jmpi(ctx_, material.obj, "r", &sig->material.eg.r));
        JCHECK(jmpi(ctx_, material.obj, "s", &sig->material.eg.s));
        break;
    default:
        break;
    }
    JCHECK(jadd(obj, "material", material.release()));
    return VYK_SUCCESS;
}

vyk_result_t
json_dumper::dump_signature(pgp_source_t *src, json_object *pkt)
{
    pgp_signature_t sig;
    vyk_result_t    ret = stream_parse_signature(src, &sig);
    if (ret) {
        return ret;
    }
    // Kept as a call and not written inline, because JCHECK inside the body returns early and
    // would otherwise skip free_signature.
    ret = dump_signature_body(&sig, pkt);
    free_signature(&sig);
    return ret;
}

vyk_result_t
json_dumper::dump_key(pgp_source_t *src, json_object *pkt)
{
    std::unique_ptr<key_info> dk(new key_info());
    vyk_result_t              ret = read_dump_key(src, dk.get());
    if (ret) {
        return ret;
    }
    const pgp_key_pkt_t *key = &dk->key;
    JCHECK(jint(pkt, "version", key->version));
    JCHECK(jint(pkt, "creation time", key->creation_time));
    if (key->version < PGP_V4) {
        JCHECK(jint(pkt, "v3 days", key->v3_days));
    }
    JCHECK(jname(pkt, "algorithm", key->alg, pubkey_alg_map));

    json_holder               material(json_object_new_object());
    const pgp_key_material_t *mat = &key->material;
    JCHECK(material.obj);
    // A borrowed shorthand; material keeps ownership until it is attached below.
    json_object *m = material.obj;
    // Unread material selects no case and leaves the object empty.
    switch (dk->material_known ? key->alg : PGP_PKA_NOTHING) {
    case PGP_PKA_RSA:
    case PGP_PKA_RSA_ENCRYPT_ONLY:
    case PGP_PKA_RSA_SIGN_ONLY:
        JCHECK(jmpi(ctx_, m, "n", &mat->rsa.n) && jmpi(ctx_, m, "e", &mat->rsa.e));
        break;
    case PGP_PKA_ELGAMAL:
    case PGP_PKA_ELGAMAL_ENCRYPT_OR_SIGN:
        JCHECK(jmpi(ctx_, m, "p", &mat->eg.p) && jmpi(ctx_, m, "g", &mat->eg.g) &&
               jmpi(ctx_, m, "y", &mat->eg.y));
        break;
    case PGP_PKA_DSA:
        JCHECK(jmpi(ctx_, m, "p", &mat->dsa.p) && jmpi(ctx_, m, "q", &mat->dsa.q) &&
               jmpi(ctx_, m, "g", &mat->dsa.g) && jmpi(ctx_, m, "y", &mat->dsa.y));
        break;
    case PGP_PKA_ECDH:
        JCHECK(jmpi(ctx_, m, "p", &mat->ec.p) && jstr(m, "curve", curve_name(mat->ec.curve)) &&
               jname(m, "hash algorithm", mat->ec.kdf_hash_alg, hash_alg_map) &&
               jname(m, "key wrap algorithm", mat->ec.key_wrap_alg, symm_alg_map));
        break;
    case PGP_PKA_ECDSA:
    case PGP_PKA_EDDSA:
    case PGP_PKA_SM2:
        JCHECK(jmpi(ctx_, m, "p", &mat->ec.p) && jstr(m, "curve", curve_name(mat->ec.curve)));
        break;
    default:
        break;
    }
    if (dk->secret && dk->material_known) {
        JCHECK(jint(m, "s2k usage", dk->usage));
        // The same repacking as in the text dump, but done for each usage value, so that an "s2k"
        // member is present for every secret key described here.
        pgp_s2k_t s2k = {};
        s2k.specifier = (pgp_s2k_specifier_t) dk->s2k.specifier;
        s2k.hash_alg = (pgp_hash_alg_t) dk->s2k.hash_alg;
        memcpy(s2k.salt, dk->s2k.salt, PGP_SALT_SIZE);
        s2k.iterations = dk->s2k.iter;
        if (!dk->has_s2k) {
            // legacy usage byte: simple S2K with MD5; usage 0: nothing to describe
            s2k.specifier = PGP_S2KS_SIMPLE;
            s2k.hash_alg = dk->usage ? PGP_HASH_MD5 : PGP_HASH_UNKNOWN;
        }
        JCHECK(dump_s2k(m, &s2k));
        if (dk->s2k.gnu_mode >= 0) {
            // js2k is a borrowed reference to the object that dump_s2k has just attached, so it is
            // not released here, and this step has to come after that call.
            json_object *js2k = NULL;
            json_object_object_get_ex(m, "s2k", &js2k);
            JCHECK(jname(js2k, "gnu extension", dk->s2k.gnu_mode, gnu_s2k_mode_map));
        }
        if (dk->usage) {
            JCHECK(jname(m, "symmetric algorithm", dk->symm_alg, symm_alg_map));
        }
    }
    JCHECK(jadd(pkt, "material", material.release()));

    // identifiers that cannot be computed are null, and the dump goes on
    uint8_t keyid[PGP_KEY_ID_SIZE];
    if (calc_keyid(key, keyid)) {
        JCHECK(jhex(pkt, "keyid", keyid, PGP_KEY_ID_SIZE));
    } else {
        JCHECK(jnull(pkt, "keyid"));
    }
    if (ctx_->dump_grips) {
        pgp_fingerprint_t fp;
        if (calc_fingerprint(key, &fp)) {
            JCHECK(jhex(pkt, "fingerprint", fp.fingerprint, fp.length));
        } else {
            JCHECK(jnull(pkt, "fingerprint"));
        }
        uint8_t grip[PGP_KEY_GRIP_SIZE];
        if (calc_grip(dk.get(), grip)) {
            JCHECK(jhex(pkt, "grip", grip, PGP_KEY_GRIP_SIZE));
        } else {
            JCHECK(jnull(pkt, "grip"));
        }
    }
    return VYK_SUCCESS;
}

vyk_result_t
json_dumper::dump_userid(pgp_source_t *src, json_object *pkt)
{
    pgp_userid_pkt_t uid;
    vyk_result_t     ret = stream_parse_userid(src, &uid);
    if (ret) {
        return ret;
    }
    // The result is kept in ok so that uid can be freed before returning. Attributes are binary
    // and go out as hex.
    bool ok = (uid.tag == PGP_PKT_USER_ATTR) ? jhex(pkt, "userattr", uid.uid, uid.uid_len) :
                                                jtext(pkt, "userid", uid.uid, uid.uid_len);
    free_userid_pkt(&uid);
    return ok ? VYK_SUCCESS : VYK_ERROR_OUT_OF_MEMORY;
}

vyk_result_t
json_dumper::dump_pk_sesskey(pgp_source_t *src, json_object *pkt)
{
    pgp_pk_sesskey_t pkey;
    vyk_result_t     ret = stream_parse_pk_sesskey(src, &pkey);
    if (ret) {
        return ret;
    }
    JCHECK(jint(pkt, "version", pkey.version));
    JCHECK(jhex(pkt, "keyid", pkey.key_id, PGP_KEY_ID_SIZE));
    JCHECK(jname(pkt, "algorithm", pkey.alg, pubkey_alg_map));
    json_holder material(json_object_new_object());
    JCHECK(material.obj);
    json_object *m = material.obj;
    switch (pkey.alg) {
    case PGP_PKA_RSA:
        JCHECK(jmpi(ctx_, m, "m", &pkey.material.rsa.m));
        break;
    case PGP_PKA_SM2:
        JCHECK(jmpi(ctx_, m, "m", &pkey.material.sm2.m));
        break;
    case PGP_PKA_ELGAMAL:
        JCHECK(jmpi(ctx_, m, "g", &pkey.material.eg.g) && jmpi(ctx_, m, "m", &pkey.material.eg.m));
        break;
    case PGP_PKA_ECDH:
        // The size in "m.bytes" is written regardless; the bytes themselves need dump_mpi.
        JCHECK(jmpi(ctx_, m, "p", &pkey.material.ecdh.p) &&
               jint(m, "m.bytes", (int64_t) pkey.material.ecdh.mlen));
        if (ctx_->dump_mpi) {
            JCHECK(jhex(m, "m", pkey.material.ecdh.m, pkey.material.ecdh.mlen));
        }
        break;
    default:
        break;
    }
    JCHECK(jadd(pkt, "material", material.release()));
    return VYK_SUCCESS;
}

vyk_result_t
json_dumper::dump_sk_sesskey(pgp_source_t *src, json_object *pkt)
{
    pgp_sk_sesskey_t skey;
    vyk_result_t     ret = stream_parse_sk_sesskey(src, &skey);
    if (ret) {
        return ret;
    }
    JCHECK(jint(pkt, "version", skey.version));
    JCHECK(jname(pkt, "algorithm", skey.alg, symm_alg_map));
    if (skey.version == PGP_SKSK_V5) {
        JCHECK(jname(pkt, "aead algorithm", skey.aalg, aead_alg_map));
    }
    JCHECK(dump_s2k(pkt, &skey.s2k));
    if (skey.version == PGP_SKSK_V5) {
        JCHECK(jhex(pkt, "aead iv", skey.iv, skey.ivlen));
    }
    JCHECK(jhex(pkt, "encrypted key", skey.enckey, skey.enckeylen));
    return VYK_SUCCESS;
}

vyk_result_t
json_dumper::dump_one_pass(pgp_source_t *src, json_object *pkt)
{
    pgp_one_pass_sig_t onepass;
    vyk_result_t       ret = stream_parse_one_pass(src, &onepass);
    if (ret) {
        return ret;
    }
    JCHECK(jint(pkt, "version", onepass.version));
    JCHECK(jname(pkt, "type", onepass.type, sig_type_map));
    JCHECK(jname(pkt, "hash algorithm", onepass.halg, hash_alg_map));
    JCHECK(jname(pkt, "public key algorithm", onepass.palg, pubkey_alg_map));
    JCHECK(jhex(pkt, "signer", onepass.keyid, PGP_KEY_ID_SIZE));
    JCHECK(jbool(pkt, "nested", onepass.nested));
    return VYK_SUCCESS;
}

vyk_result_t
json_dumper::dump_literal(pgp_source_t *src, json_object *pkt)
{
    literal_hdr  lit = {};
    vyk_result_t ret = read_literal(src, &lit);
    if (ret) {
        return ret;
    }
    // Turns the single format byte into a terminated string for jstr.
    char format[2] = {(char) lit.hdr.format, 0};
    JCHECK(jstr(pkt, "format", format));
    // Uses the length kept in the header, so a NUL inside the name does not cut it short.
    JCHECK(jtext(pkt, "filename", lit.hdr.fname, lit.hdr.fname_len));
    JCHECK(jint(pkt, "timestamp", lit.hdr.timestamp));
    JCHECK(jint(pkt, "datalen", (int64_t) lit.datalen));
    return VYK_SUCCESS;
}

vyk_result_t
json_dumper::dump_aead(pgp_source_t *src, json_object *pkt)
{
    pgp_aead_hdr_t hdr = {};
    vyk_result_t ret = read_aead_hdr(src, &hdr);
    if (ret) {
        return ret;
    }
    JCHECK(jint(pkt, "version", hdr.version));
    JCHECK(jname(pkt, "algorithm", hdr.ealg, symm_alg_map));
    JCHECK(jname(pkt, "aead algorithm", hdr.aalg, aead_alg_map));
    JCHECK(jint(pkt, "chunk size", hdr.csize));
    JCHECK(jhex(pkt, "aead iv", hdr.iv, hdr.ivlen));
    return VYK_SUCCESS;
}

vyk_result_t
json_dumper::dump_compressed(pgp_source_t *src, json_object *pkt)
{
    if (depth_ >= PGP_DUMP_MAX_DEPTH) {
        VYK_LOG("%s", DEPTH_MSG);
        return VYK_ERROR_BAD_FORMAT;
    }
    pgp_source_t zsrc;
    uint8_t      zalg = 0;
    vyk_result_t ret = dump_open_compressed(&zsrc, src, &zalg);
    if (ret) {
        return ret;
    }
    // Both possible failures are tested together by hand, because JCHECK would leave without
    // closing zsrc.
    json_holder contents(json_object_new_array());
    if (!jname(pkt, "algorithm", zalg, z_alg_map) || !contents.obj) {
        src_close(&zsrc);
        return VYK_ERROR_OUT_OF_MEMORY;
    }
    depth_++;
    ret = dump_packets(&zsrc, contents.obj);
    depth_--;
    src_close(&zsrc);
    // On failure inside, contents is dropped by its holder together with the packets already read
    // into it.
    if (ret) {
        return ret;
    }
    JCHECK(jadd(pkt, "contents", contents.release()));
    return VYK_SUCCESS;
}

vyk_result_t
json_dumper::dump_packets(pgp_source_t *src, json_object *pkts)
{
    while (!src_eof(src)) {
        pgp_packet_hdr_t hdr;
        vyk_result_t     ret = stream_peek_packet_hdr(src, &hdr);
        if (ret) {
            return ret;
        }
        json_holder pkt(json_object_new_object());
        JCHECK(pkt.obj);
        if ((ret = dump_header(src, &hdr, pkt.obj))) {
            // Errors leave through the pkt holder, so a packet is either added complete or not at
            // all.
            return ret;
        }
        if (ctx_->dump_packets && (ret = dump_raw(src, &hdr, pkt.obj))) {
            return ret;
        }
        switch (hdr.tag) {
        case PGP_PKT_SIGNATURE:
            ret = dump_signature(src, pkt.obj);
            break;
        case PGP_PKT_SECRET_KEY:
        case PGP_PKT_PUBLIC_KEY:
        case PGP_PKT_SECRET_SUBKEY:
        case PGP_PKT_PUBLIC_SUBKEY:
            ret = dump_key(src, pkt.obj);
            break;
        case PGP_PKT_USER_ID:
        case PGP_PKT_USER_ATTR:
            ret = dump_userid(src, pkt.obj);
            break;
        case PGP_PKT_PK_SESSION_KEY:
            ret = dump_pk_sesskey(src, pkt.obj);
            break;
        case PGP_PKT_SK_SESSION_KEY:
            ret = dump_sk_sesskey(src, pkt.obj);
            break;
        case PGP_PKT_ONE_PASS_SIG:
            ret = dump_one_pass(src, pkt.obj);
            break;
        case PGP_PKT_COMPRESSED:
            ret = dump_compressed(src, pkt.obj);
            break;
        case PGP_PKT_LITDATA:
            ret = dump_literal(src, pkt.obj);
            break;
        case PGP_PKT_AEAD_ENCRYPTED:
            ret = dump_aead(src, pkt.obj);
            break;
        // Encrypted data, markers, trust and unknown packets end up with just their header, plus
        // raw bytes if asked for, and are read past.
        default:
            ret = dump_read_packet(src, NULL);
            break;
        }
        if (ret) {
            VYK_LOG("failed to process packet");
            return ret;
        }
        JCHECK(array_add_element_json(pkts, pkt.release()));
    }
    return VYK_SUCCESS;
}

/* ---------------------------------------------------------------------------
 * Input preparation: cleartext, armor, several armored blocks
 * ------------------------------------------------------------------------- */

// Skips a cleartext-signed text up to and including the line "-----BEGIN PGP SIGNATURE-----"
// that follows a newline.
vyk_result_t
skip_cleartext(pgp_source_t *src)
{
    static const char  marker[] = "\n-----BEGIN PGP SIGNATURE-----";
    // 30 characters, counting the leading newline but not the terminator.
    const size_t       mlen = sizeof(marker) - 1;
    std::unique_ptr<char[]> buf(new char[4096]);
    while (true) {
        // One byte of the buffer is kept free for the terminator written below. A rest of 30 bytes
        // or fewer cannot hold the marker line and anything after it, so the search gives up.
        ssize_t read = src_peek(src, buf.get(), 4095);
        if (read <= (ssize_t) mlen) {
            break;
        }
        buf[read] = '\0';
        char *hit = NULL;
        for (ssize_t i = 0; i + (ssize_t) mlen <= read; i++) {
            if ((buf[i] == '\n') && !memcmp(buf.get() + i, marker, mlen)) {
                hit = buf.get() + i;
                break;
            }
        }
        if (hit) {
            // the newline that precedes the marker is left, so the armor reader sees the line
            src_skip(src, (size_t)(hit - buf.get()) + 1);
            return VYK_SUCCESS;
        }
        // The last 29 bytes stay in the source, since a marker may begin there and end in the next
        // block. From a full block of 4095 bytes, 4066 are dropped. As read is above 30 here, the
        // loop advances each time.
        src_skip(src, (size_t) read - mlen + 1);
    }
    VYK_LOG("malformed cleartext signed data");
    return VYK_ERROR_BAD_FORMAT;
}

// Whether only line endings and spaces remain before more armor (or the end).
bool
more_armor_follows(pgp_source_t *src)
{
    // Consumes the blanks that it passes. Anything else stays in src: further armor makes the
    // caller loop again, other trailing text ends the loop as the end of input does.
    while (true) {
        uint8_t c = 0;
        if (src_peek(src, &c, 1) != 1) {
            return false;
        }
        if ((c != '\r') && (c != '\n') && (c != ' ') && (c != '\t')) {
            break;
        }
        src_skip(src, 1);
    }
    return is_armored_source(src);
}

// Runs dump over the packets of the prepared input. Text lines of the preparation go to note.
template <typename NOTE, typename DUMP>
vyk_result_t
dump_input(pgp_source_t *src, bool json, NOTE note, DUMP dump)
{
    // Tested before armor, and the result is kept because skip_cleartext moves src on. What is
    // left after it is the armored signature, so the armor branch is entered without a further
    // test.
    bool cleartext = is_cleartext_source(src);
    if (cleartext) {
        note(":cleartext signed data");
        vyk_result_t ret = skip_cleartext(src);
        if (ret) {
            return ret;
        }
    }
    if (cleartext || is_armored_source(src)) {
        // every armored block of the input, one after the other
        bool first = true;
        do {
            pgp_source_t armorsrc;
            vyk_result_t ret = init_armored_src(&armorsrc, src);
            if (ret) {
                VYK_LOG("failed to parse armored data");
                return ret;
            }
            note(":armored input");
            if (src_eof(&armorsrc)) {
                // Text reports an empty block and goes on, while JSON has no way to say so and
                // fails if the first block is empty. Later empty blocks are accepted in both.
                if (json && first) {
                    src_close(&armorsrc);
                    return VYK_ERROR_NOT_ENOUGH_DATA;
                }
                note(":empty input");
            } else {
                ret = dump(&armorsrc);
            }
            // A block counts as finished only if its dump succeeded and the armor was read to its
            // end without error. It has to be evaluated before armorsrc is closed.
            bool ended = !ret && src_eof(&armorsrc) && !src_error(&armorsrc);
            src_close(&armorsrc);
            if (ret) {
                return ret;
            }
            // The dump itself was fine, but the armor did not end properly, so success must not be
            // reported.
            if (!ended) {
                return VYK_ERROR_READ;
            }
            first = false;
        } while (more_armor_follows(src));
        return VYK_SUCCESS;
    }
    if (src_eof(src)) {
        if (json) {
            return VYK_ERROR_NOT_ENOUGH_DATA;
        }
        note(":empty input");
        return VYK_SUCCESS;
    }
    return dump(src);
}

} // namespace

/* ---------------------------------------------------------------------------
 * Indenting destination
 * ------------------------------------------------------------------------- */

static vyk_result_t
indent_dst_write(pgp_dest_t *dst, const void *buf, size_t len)
{
    pgp_dest_indent_param_t *param = (pgp_dest_indent_param_t *) dst->param;
    const char *             line = (const char *) buf;
    static const char        spaces[] = "                                ";
    while (len) {
        // The indentation is written only when a line gets its first byte, so a level changed
        // between two lines already applies to the next one.
        if (param->lstart) {
            for (int i = 0; i < param->level; i++) {
                dst_write(param->writedst, spaces, 4);
            }
            param->lstart = false;
        }
        const char *nl = (const char *) memchr(line, '\n', len);
        // The newline belongs to the chunk. Without one, the rest is written and the line stays
        // open for the next write.
        size_t      chunk = nl ? (size_t)(nl - line) + 1 : len;
        dst_write(param->writedst, line, chunk);
        line += chunk;
        len -= chunk;
        if (nl) {
            param->lstart = true;
        }
    }
    // Passes on the error state of the real destination, so failures there are seen by users of
    // this one.
    return param->writedst->werr;
}

// Frees only the parameters of this layer. The destination underneath is not closed, as it belongs
// to whoever supplied it.
static void
indent_dst_close(pgp_dest_t *dst, bool discard)
{
    (void) discard;
    free(dst->param);
    dst->param = NULL;
}

// Puts an indenting layer over origdst, which must outlive it. Starts at level 0 and at the
// beginning of a line.
vyk_result_t
init_indent_dest(pgp_dest_t *dst, pgp_dest_t *origdst)
{
    if (!init_dst_common(dst, sizeof(pgp_dest_indent_param_t))) {
        return VYK_ERROR_OUT_OF_MEMORY;
    }
    pgp_dest_indent_param_t *param = (pgp_dest_indent_param_t *) dst->param;
    param->level = 0;
    param->lstart = true;
    param->writedst = origdst;
    dst->write = indent_dst_write;
    dst->close = indent_dst_close;
    // The level changes between writes, so text must not be held back in a cache: it would be
    // indented by a level set later.
    dst->no_cache = true;
    return VYK_SUCCESS;
}

void
indent_dest_increase(pgp_dest_t *dst)
{
    ((pgp_dest_indent_param_t *) dst->param)->level++;
}

void
indent_dest_decrease(pgp_dest_t *dst)
{
    pgp_dest_indent_param_t *param = (pgp_dest_indent_param_t *) dst->param;
    // Stops at 0, so an extra decrease does no harm to the lines that follow.
    if (param->level > 0) {
        param->level--;
    }
}

void
indent_dest_set(pgp_dest_t *dst, int level)
{
    ((pgp_dest_indent_param_t *) dst->param)->level = level < 0 ? 0 : level;
}

/* ---------------------------------------------------------------------------
 * Entry points
 * ------------------------------------------------------------------------- */

vyk_result_t
stream_dump_packets(vyk_dump_ctx_t *ctx, pgp_source_t *src, pgp_dest_t *dst)
{
    pgp_dest_t   wrdst;
    vyk_result_t ret = init_indent_dest(&wrdst, dst);
    if (ret) {
        return ret;
    }
    text_dumper dumper(ctx, &wrdst);
    // Notes go straight to dst, past the indentation, so they start at the left margin.
    auto        note = [dst](const char *line) { dst_printf(dst, "%s\n", line); };
    ret = dump_input(src, false, note, [&](pgp_source_t *s) {
        // Each armored block starts again from the left margin.
        indent_dest_set(&wrdst, 0);
        return dumper.dump_packets(s);
    });
    // Done on success and failure alike; dst itself stays open for the caller.
    dst_close(&wrdst, false);
    // The dumper does not check single writes, so a full disk, say, surfaces only here. An error
    // of the dump itself takes precedence.
    if (!ret && dst->werr) {
        ret = dst->werr;
    }
    return ret;
}

vyk_result_t
stream_dump_packets_json(vyk_dump_ctx_t *ctx, pgp_source_t *src, json_object **jso)
{
    json_holder pkts(json_object_new_array());
    if (!pkts.obj) {
        return VYK_ERROR_OUT_OF_MEMORY;
    }
    json_dumper  dumper(ctx);
    // JSON has no place for the notes about armor and cleartext, so they are dropped.
    auto         note = [](const char *) {};
    // Packets of all armored blocks are appended to the same array, with no mark where one block
    // ends.
    vyk_result_t ret = dump_input(
      src, true, note, [&](pgp_source_t *s) { return dumper.dump_packets(s, pkts.obj); });
    // The array with the packets read so far is dropped by its holder, and *jso is left untouched;
    // it is set only on success, when ownership passes to the caller.
    if (ret) {
        return ret;
    }
    *jso = pkts.release();
    return VYK_SUCCESS;
}
