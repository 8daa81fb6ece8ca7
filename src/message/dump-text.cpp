// Text form of the packet dump: one indented block of lines per packet.
#include "message/dump-common.h"

#include <string.h>
#include <memory>
#include <string>
#include "base/utils.h"
#include "base/logging.h"
#include "packet/fingerprint.h"
#include "packet/signature-packet.h"
#include "packet/sesskey-packet.h"
#include "packet/onepass-packet.h"

namespace pgp_dump {
namespace {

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
    unsigned        depth_;
    bool            stop_inner_ = false; // a literal's body was left unread: the inner dump ends

    void
    out(const std::string &s)
    {
        dst_write(dst_, s.data(), s.size());
        dst_write(dst_, "\n", 1);
    }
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
        if (!ctx_->dump_mpi) {
            out(strf("%s: %d bits", name, (int) mpi_bits(val)));
            return;
        }
        std::string hex = hex_lower(val->data(), VYK_MIN(val->len(), (size_t) 2499));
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
    size_t   off = (size_t) src->readb + hdr->hdr_len;
    raw_peek raw;
    peek_raw(ctx_, src, hdr, PGP_DUMP_RAW_TEXT_MAX, true, &raw);
    if (raw.failed) {
        out(strf(":off %zu: packet contents - failed to read", off));
        out("");
        return;
    }
    bool all = raw.whole && (raw.shown == raw.bodylen);
    out(strf(":off %zu: packet contents (%s%d bytes)", off, all ? "" : "first ", (int) raw.shown));
    hexdump(raw.buf.get() + raw.hdrlen, raw.shown);
    if (raw.shown < raw.bodylen) {
        out("(secret key data not shown)");
    }
    out("");
}

void
text_dumper::dump_s2k(const pgp_s2k_t *s2k)
{
    line_int("s2k specifier", s2k->specifier);
    line_alg("s2k hash algorithm", s2k->hash_alg, hash_alg_map);
    if ((s2k->specifier == PGP_S2KS_SALTED) || (s2k->specifier == PGP_S2KS_ITERATED_AND_SALTED)) {
        line_hex("s2k salt", s2k->salt, PGP_SALT_SIZE);
    }
    if (s2k->specifier == PGP_S2KS_ITERATED_AND_SALTED) {
        size_t real = pgp_s2k_decode_iterations((uint8_t) s2k->iterations);
        out(strf("s2k iterations: %zu (encoded as %u)", real, (unsigned) s2k->iterations));
    }
}

vyk_result_t
text_dumper::dump_sig_subpacket(const pgp_sig_subpkt_t *subpkt)
{
    const char *sname = name_of(subpkt->type, sig_subpkt_type_map);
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
        if (subpkt->data[0] & 0x80) { // the human-readable flag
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

vyk_result_t
text_dumper::dump_sig_subpackets(const pgp_signature_t *sig, bool hashed)
{
    bool empty = true;
    size_t count = signature_subpkt_count(sig);
    for (size_t i = 0; i < count; i++) {
        const pgp_sig_subpkt_t *subpkt = signature_subpkt_at(sig, i);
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
            return ret;
        }
    }
    if (empty) {
        out("none");
    }
    return VYK_SUCCESS;
}

vyk_result_t
text_dumper::dump_signature_body(const pgp_signature_t *sig)
{
    vyk_result_t ret = VYK_SUCCESS;
    inc();
    line_int("version", sig->version);
    line_alg("type", sig->type, sig_type_map);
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
    line_hex("lbits", sig->lbits, 2, false);
    out("signature material:");
    inc();
    switch (sig->palg) {
    case PGP_PKA_RSA:
        line_mpi("rsa s", &sig->material.s);
        break;
    case PGP_PKA_DSA:
        line_mpi("dsa r", &sig->material.r);
        line_mpi("dsa s", &sig->material.s);
        break;
    case PGP_PKA_ECDH:
    case PGP_PKA_ECDSA:
    case PGP_PKA_EDDSA:
    case PGP_PKA_SM2:
        line_mpi("ecc r", &sig->material.r);
        line_mpi("ecc s", &sig->material.s);
        break;
    case PGP_PKA_ELGAMAL_ENCRYPT_OR_SIGN:
        line_mpi("eg r", &sig->material.r);
        line_mpi("eg s", &sig->material.s);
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
    free_signature(&sig);
    return ret;
}

vyk_result_t
text_dumper::dump_key(pgp_source_t *src)
{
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

    uint8_t keyid[PGP_KEY_ID_SIZE];
    if (calc_keyid(key, keyid)) {
        line_keyid("keyid", keyid);
    } else {
        out("keyid: failed to calculate");
    }
    if (ctx_->dump_grips) {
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
    if (skey.version == PGP_SKSK_V5) {
        line_alg("aead algorithm", skey.aalg, aead_alg_map);
    }
    dump_s2k(&skey.s2k);
    if (skey.version == PGP_SKSK_V5) {
        line_hex("aead iv", skey.iv, skey.ivlen);
    }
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

vyk_result_t
text_dumper::dump_literal(pgp_source_t *src)
{
    literal_hdr  lit = {};
    // inside compressed data the body is not decompressed only to be counted, unless the
    // packet contents were asked for; the dump of that compressed packet ends here
    bool         count = !depth_ || ctx_->dump_packets;
    vyk_result_t ret = read_literal(src, &lit, count);
    if (ret) {
        return ret;
    }
    stop_inner_ = !count;
    out("Literal data packet");
    inc();
    out(strf("data format: '%c'", lit.hdr.format));
    out(strf("filename: %s (len %d)",
             escape_text((const uint8_t *) lit.hdr.fname, lit.hdr.fname_len).c_str(),
             (int) lit.hdr.fname_len));
    line_time("timestamp", lit.hdr.timestamp);
    if (lit.counted) {
        out(strf("data bytes: %lu", (unsigned long) lit.datalen));
    } else {
        out("data bytes: not read (inside compressed data)");
    }
    dec();
    return VYK_SUCCESS;
}

vyk_result_t
text_dumper::dump_aead(pgp_source_t *src)
{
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
    ret = dump_packets(&zsrc);
    depth_--;
    if (!ret && stop_inner_) {
        // past a literal whose body was not read: the rest is skipped still compressed
        stop_inner_ = false;
        out("(the rest of the compressed data is not decompressed)");
        ret = compressed_src_skip_rest(&zsrc);
    }
    src_close(&zsrc);
    dec();
    return ret;
}

vyk_result_t
text_dumper::dump_packets(pgp_source_t *src)
{
    while (!src_eof(src) && !stop_inner_) {
        pgp_packet_hdr_t hdr;
        vyk_result_t     ret = stream_peek_packet_hdr(src, &hdr);
        if (ret) {
            return ret;
        }
        const char *lenform = "";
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

} // namespace

vyk_result_t
dump_text_block(vyk_dump_ctx_t *ctx, pgp_dest_t *dst, pgp_source_t *src)
{
    text_dumper dumper(ctx, dst);
    return dumper.dump_packets(src);
}

} // namespace pgp_dump
