// Parts of the packet dump shared by its text and JSON forms: name tables, text helpers,
// reading whole packets in constant memory, key packet bodies and the raw-bytes view.
// Internal to the dump modules.
#ifndef VYK_MESSAGE_DUMP_COMMON_H_
#define VYK_MESSAGE_DUMP_COMMON_H_

#include <stdarg.h>
#include <stdint.h>
#include <stddef.h>
#include <memory>
#include <string>
#include <json.h>
#include "base/types.h"
#include "base/names.h"
#include "message/dump-options.h"
#include "packet/framing.h"
#include "packet/key-packet.h"
#include "message/reader.h"
#include "message/decrypt.h"

namespace pgp_dump {

// Name tables of the dump; a value without a row is "Unknown". Ciphers and AEAD modes are named
// by the library's tables (symm_alg_display_names, aead_alg_names of base/names.h).
extern const pgp_map_t     packet_tag_map[];
extern const pgp_map_t     key_type_map[];
extern const pgp_map_t     sig_type_map[];
extern const pgp_map_t     sig_subpkt_type_map[];
extern const pgp_map_t     pubkey_alg_map[];
extern const pgp_map_t     hash_alg_map[];
extern const pgp_map_t     z_alg_map[];
extern const pgp_map_t     revoc_reason_map[];
extern const pgp_map_t     gnu_s2k_mode_map[];
extern const pgp_bit_map_t key_flags_map[];
const char *               name_of(int val, const pgp_map_t *map);

// GnuPG's private S2K specifier: "GNU" and a mode byte follow the hash algorithm.
const uint8_t S2K_GNU_EXTENSION = 101;

extern const char *const DEPTH_MSG;

std::string strf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
std::string vstrf(const char *fmt, va_list ap) __attribute__((format(printf, 1, 0)));
std::string hex_lower(const uint8_t *buf, size_t len);
bool        is_valid_utf8(const uint8_t *buf, size_t len);
// Untrusted bytes for a text line, non-printable ones as \xNN.
std::string escape_text(const uint8_t *buf, size_t len);
// The C library's ctime() layout, in UTC, without the newline.
std::string time_text(uint32_t time);
// Rows of 16 bytes with a 5-digit offset, hex and printable characters.
std::string hexdump_rows(const uint8_t *src, size_t length);

// Receives a packet body: keeps its first bytes and counts them all.
struct body_sink {
    uint8_t  head[320];
    size_t   headlen;
    size_t   want; // how many first bytes to keep, at most sizeof(head)
    uint64_t total;
};

struct s2k_info {
    uint8_t specifier;
    uint8_t hash_alg;
    bool    has_salt;
    uint8_t salt[PGP_SALT_SIZE];
    bool    has_iter;
    uint8_t iter;
    int     gnu_mode; // -1 unless the GnuPG extension
    uint8_t serial[16];
    size_t  serial_len;
    bool    known; // the specifier's parameters could be read
};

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

    key_info() { clear(); }
    ~key_info() { free_key_pkt(&key); }
    void
    clear()
    {
        pgp_reset(&key);
        material_known = secret = has_s2k = iv_known = false;
        usage = symm_alg = 0;
        memset(&s2k, 0, sizeof(s2k));
        s2k.gnu_mode = -1;
        ivlen = sec_len = 0;
    }
    key_info(const key_info &) = delete;
    key_info &operator=(const key_info &) = delete;
};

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

struct literal_hdr {
    pgp_literal_hdr_t hdr;
    uint64_t          datalen;
    bool              counted; // datalen was read; false when only the header was
};

// Consumes the packet ahead, whatever its length form, handing its body to sink (may be null).
vyk_result_t dump_read_packet(pgp_source_t *src, body_sink *sink);
// Opens a decompressing source over the compressed packet ahead; *alg gets its algorithm.
vyk_result_t dump_open_compressed(pgp_source_t *zsrc, pgp_source_t *src, uint8_t *alg);
// Reads the key packet ahead into dk.
vyk_result_t read_dump_key(pgp_source_t *src, key_info *dk);
bool         calc_keyid(const pgp_key_pkt_t *key, uint8_t *keyid);
bool         calc_fingerprint(const pgp_key_pkt_t *key, pgp_fingerprint_t *fp);
bool         calc_grip(const key_info *dk, uint8_t *grip);
const char * curve_name(pgp_curve_t curve);
bool         is_secret_tag(int tag);
// Peeks up to max body bytes of the packet ahead; allow_secret tells whether the secret part of
// a secret key may be shown when dump_secrets asks for it.
void peek_raw(const vyk_dump_ctx_t *  ctx,
              pgp_source_t *          src,
              const pgp_packet_hdr_t *hdr,
              size_t                  max,
              bool                    allow_secret,
              raw_peek *              raw);
// Reads a literal data packet: its header, and with count its body to its end for the count.
vyk_result_t read_literal(pgp_source_t *src, literal_hdr *lit, bool count);
vyk_result_t read_aead_hdr(pgp_source_t *src, pgp_aead_hdr_t *hdr);

// RAII owner of a json-c value that is not yet attached.
struct json_holder {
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

} // namespace pgp_dump

#endif
