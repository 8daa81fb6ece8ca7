// JSON form of the packet dump: one object per packet in an array.
#include "message/dump-common.h"

#include <string.h>
#include <memory>
#include <string>
#include <json.h>
#include "base/utils.h"
#include "base/logging.h"
#include "base/json-secret.h"
#include "packet/fingerprint.h"
#include "packet/signature-packet.h"
#include "packet/sesskey-packet.h"
#include "packet/onepass-packet.h"

namespace pgp_dump {
namespace {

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
    std::string bits = std::string(name) + ".bits";
    if (!jint(obj, bits.c_str(), (int64_t) mpi_bits(mpi))) {
        return false;
    }
    if (!ctx->dump_mpi) {
        return true;
    }
    std::string raw = std::string(name) + ".raw";
    return jhex(obj, raw.c_str(), mpi->data(), mpi->len());
}


#define JCHECK(expr)                            \
    do {                                        \
        if (!(expr)) {                          \
            return VYK_ERROR_OUT_OF_MEMORY;     \
        }                                       \
    } while (0)

class json_dumper {
  public:
    explicit json_dumper(vyk_dump_ctx_t *ctx) : ctx_(ctx), depth_(0) {}
    vyk_result_t dump_packets(pgp_source_t *src, json_object *pkts);

  private:
    vyk_dump_ctx_t *ctx_;
    unsigned        depth_;
    bool            stop_inner_ = false; // a literal's body was left unread: the inner dump ends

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
    if (raw.failed) {
        return VYK_SUCCESS;
    }
    const uint8_t *body = raw.buf.get() + raw.hdrlen;
    if (is_secret_tag(hdr->tag) && (raw.shown == raw.bodylen) && ctx_->secrets) {
        // secret bytes asked for: kept out of json-c
        JCHECK(ctx_->secrets->add_hex(pkt, "raw", body, raw.shown));
        return VYK_SUCCESS;
    }
    JCHECK(jhex(pkt, "raw", body, raw.shown));
    if (raw.shown < raw.bodylen) {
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
    if (!subpkt->parsed) {
        if (!ctx_->dump_packets) {
            JCHECK(jhex(obj, "raw", subpkt->data, subpkt->len));
        }
        return VYK_SUCCESS;
    }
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
        size_t count = signature_subpkt_count(sig);
        for (size_t i = 0; i < count; i++) {
            json_holder jsub(json_object_new_object());
            JCHECK(jsub.obj);
            vyk_result_t ret = dump_sig_subpacket(signature_subpkt_at(sig, i), jsub.obj);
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
    switch (sig->palg) {
    case PGP_PKA_RSA:
        JCHECK(jmpi(ctx_, material.obj, "s", &sig->material.s));
        break;
    case PGP_PKA_DSA:
        JCHECK(jmpi(ctx_, material.obj, "r", &sig->material.r));
        JCHECK(jmpi(ctx_, material.obj, "s", &sig->material.s));
        break;
    case PGP_PKA_ECDH:
    case PGP_PKA_ECDSA:
    case PGP_PKA_EDDSA:
    case PGP_PKA_SM2:
        JCHECK(jmpi(ctx_, material.obj, "r", &sig->material.r));
        JCHECK(jmpi(ctx_, material.obj, "s", &sig->material.s));
        break;
    case PGP_PKA_ELGAMAL_ENCRYPT_OR_SIGN:
        JCHECK(jmpi(ctx_, material.obj, "r", &sig->material.r));
        JCHECK(jmpi(ctx_, material.obj, "s", &sig->material.s));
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
    json_object *m = material.obj;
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
    literal_hdr lit = {};
    // inside compressed data the body is not decompressed only to be counted, unless the
    // packet contents were asked for; the dump of that compressed packet ends here
    bool         count = !depth_ || ctx_->dump_packets;
    vyk_result_t ret = read_literal(src, &lit, count);
    if (ret) {
        return ret;
    }
    stop_inner_ = !count;
    char format[2] = {(char) lit.hdr.format, 0};
    JCHECK(jstr(pkt, "format", format));
    JCHECK(jtext(pkt, "filename", lit.hdr.fname, lit.hdr.fname_len));
    JCHECK(jint(pkt, "timestamp", lit.hdr.timestamp));
    if (lit.counted) {
        JCHECK(jint(pkt, "datalen", (int64_t) lit.datalen));
    } else {
        JCHECK(jbool(pkt, "data not read", true));
    }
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
    json_holder contents(json_object_new_array());
    if (!jname(pkt, "algorithm", zalg, z_alg_map) || !contents.obj) {
        src_close(&zsrc);
        return VYK_ERROR_OUT_OF_MEMORY;
    }
    depth_++;
    ret = dump_packets(&zsrc, contents.obj);
    depth_--;
    if (!ret && stop_inner_) {
        // past a literal whose body was not read: the rest is skipped still compressed
        stop_inner_ = false;
        ret = compressed_src_skip_rest(&zsrc);
        if (!ret && !jbool(pkt, "rest not decompressed", true)) {
            ret = VYK_ERROR_OUT_OF_MEMORY;
        }
    }
    src_close(&zsrc);
    if (ret) {
        return ret;
    }
    JCHECK(jadd(pkt, "contents", contents.release()));
    return VYK_SUCCESS;
}

vyk_result_t
json_dumper::dump_packets(pgp_source_t *src, json_object *pkts)
{
    while (!src_eof(src) && !stop_inner_) {
        pgp_packet_hdr_t hdr;
        vyk_result_t     ret = stream_peek_packet_hdr(src, &hdr);
        if (ret) {
            return ret;
        }
        json_holder pkt(json_object_new_object());
        JCHECK(pkt.obj);
        if ((ret = dump_header(src, &hdr, pkt.obj))) {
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

} // namespace

vyk_result_t
dump_json_block(vyk_dump_ctx_t *ctx, pgp_source_t *src, json_object *pkts)
{
    json_dumper dumper(ctx);
    return dumper.dump_packets(src, pkts);
}

} // namespace pgp_dump
