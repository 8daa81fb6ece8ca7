// The packet walk of the dump: one pass over the packets, the same for both forms. Where the
// forms say different things the labels tell which form shows what (a null name: not shown).
#include "message/dump-walk.h"

#include <string.h>
#include <memory>
#include <string>
#include "base/utils.h"
#include "base/logging.h"
#include "base/names.h"
#include "packet/fingerprint.h"
#include "packet/signature-packet.h"
#include "packet/sesskey-packet.h"
#include "packet/onepass-packet.h"
#include "message/dump-common.h"

namespace pgp_dump {

// Wraps the variable arguments in a va_list and leaves the formatting to vline. fmt is a printf
// format, so the callers below pass text that comes from elsewhere as a %s argument and keep the
// format itself a literal; a percent sign in a file name would otherwise be read as a conversion.
void
emitter::line(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vline(fmt, ap);
    va_end(ap);
}

namespace {

// A label holds the text name first and the JSON name second. Leaving the second one NULL keeps
// the value, or the section, out of the JSON form.
label
text_only(const char *name)
{
    return label{name, NULL};
}

// The mirror of text_only: the text name is NULL, so only the JSON form shows the item. Calls with
// the two helpers often come in pairs where the forms show one field differently.
label
json_only(const char *name)
{
    return label{NULL, name};
}

// One walk over a source and what is nested in it. ctx_ and e_ are borrowed and must outlive the
// walker. dump_packets finds each header, dump_packet picks the handler by tag, and the handler
// parses its packet and passes the fields to the emitter. A handler's error goes straight up and
// ends the whole walk, while algorithms and tags that are not known are reported in the output and
// do not stop it.
class walker {
  public:
    walker(const vyk_dump_ctx_t *ctx, emitter &e) : ctx_(ctx), e_(e) {}
    vyk_result_t dump_packets(pgp_source_t *src);

  private:
    const vyk_dump_ctx_t *ctx_;
    emitter &             e_;
    // Nested levels entered and not yet left. Compressed packets and embedded signatures share
    // this one count, and both compare it with PGP_DUMP_MAX_DEPTH before going deeper, which
    // bounds the recursion on crafted or broken input. Each raises it just before the nested call
    // and lowers it right after, whether or not that call failed.
    unsigned              depth_ = 0;
    // dump_literal sets it, the loop in dump_packets obeys it, and dump_compressed clears it once
    // the inner loop has returned, so it ends one level of nesting and not the levels around it.
    bool stop_inner_ = false; // a literal's body was left unread: the inner dump ends

    vyk_result_t dump_packet(pgp_source_t *src, const pgp_packet_hdr_t *hdr);
    void         dump_s2k(const pgp_s2k_t *s2k, bool text, const s2k_info *gnu);
    vyk_result_t dump_sig_subpacket(const pgp_sig_subpkt_t *subpkt);
    void         dump_subpkt_flags(const pgp_sig_subpkt_t *subpkt, const char *sname);
    void         dump_subpkt_texts(const pgp_sig_subpkt_t *subpkt, const char *sname);
    void         dump_subpkt_prefs(const pgp_sig_subpkt_t *subpkt);
    void         dump_subpkt_keys(const pgp_sig_subpkt_t *subpkt, const char *sname);
    void         dump_subpkt_raw(const pgp_sig_subpkt_t *subpkt);
    vyk_result_t dump_sig_subpackets(const pgp_signature_t *sig);
    void         dump_sig_material(const pgp_signature_t *sig);
    vyk_result_t dump_signature_body(const pgp_signature_t *sig);
    vyk_result_t dump_signature(pgp_source_t *src);
    void         dump_key_material(const key_info &dk);
    void         dump_key_s2k(const key_info &dk);
    void         dump_key_secret(const key_info &dk);
    void         dump_key_ids(const key_info &dk);
    vyk_result_t dump_key(pgp_source_t *src);
    vyk_result_t dump_userid(pgp_source_t *src);
    vyk_result_t dump_pk_sesskey(pgp_source_t *src);
    vyk_result_t dump_sk_sesskey(pgp_source_t *src);
    vyk_result_t dump_one_pass(pgp_source_t *src);
    vyk_result_t dump_compressed(pgp_source_t *src);
    vyk_result_t dump_literal(pgp_source_t *src);
    vyk_result_t dump_aead(pgp_source_t *src);
    vyk_result_t dump_skipped(pgp_source_t *src, const char *what);
};

/* ---------------------------------------------------------------------------
 * S2K specifiers
 * ------------------------------------------------------------------------- */

// The S2K lines, or the JSON "s2k" object; text false keeps them out of the text form. gnu:
// GnuPG's extension with its mode and card serial number.
void
walker::dump_s2k(const pgp_s2k_t *s2k, bool text, const s2k_info *gnu)
{
    // Builds the label for a line that both forms may show. With text false the text name becomes
    // NULL and the JSON name stays, so one sequence of calls serves both the full and the
    // JSON-only case.
    auto l = [text](const char *tname, const char *jname) {
        return label{text ? tname : NULL, jname};
    };
    e_.open(json_only("s2k"));
    e_.integer(l("s2k specifier", "specifier"), s2k->specifier);
    e_.named(l("s2k hash algorithm", "hash algorithm"), s2k->hash_alg, hash_alg_map);
    // Only these two specifiers have a salt, and only the second has an iteration count. For a
    // simple S2K both are left out instead of being shown as zeros.
    if ((s2k->specifier == PGP_S2KS_SALTED) || (s2k->specifier == PGP_S2KS_ITERATED_AND_SALTED)) {
        e_.hex(l("s2k salt", "salt"), s2k->salt, PGP_SALT_SIZE, true);
    }
    if (s2k->specifier == PGP_S2KS_ITERATED_AND_SALTED) {
        e_.iterations(l("s2k iterations", "iterations"), s2k->iterations);
    }
    // Non-null only when dump_key_s2k has found a GnuPG mode; session key packets pass NULL. The
    // serial number has no JSON name, so it appears in text alone, and a length of 0 drops the
    // line.
    if (gnu) {
        e_.named(l("gnu extension", "gnu extension"), gnu->gnu_mode, gnu_s2k_mode_map);
        if (gnu->serial_len) {
            e_.hex(l("card serial number", NULL), gnu->serial, gnu->serial_len, true);
        }
    }
    e_.close();
}

/* ---------------------------------------------------------------------------
 * Signatures and their subpackets
 * ------------------------------------------------------------------------- */

// Subpackets of one flag byte or number.
void
walker::dump_subpkt_flags(const pgp_sig_subpkt_t *subpkt, const char *sname)
{
    const auto &f = subpkt->fields;
    switch (subpkt->type) {
    case PGP_SIG_SUBPKT_EXPORT_CERT:
        // Text shows the byte as it stands in the subpacket, JSON the parsed flag. The next two
        // cases do the same.
        e_.integer(text_only(sname), subpkt->data[0]);
        e_.flag(json_only("exportable"), f.exportable);
        break;
    case PGP_SIG_SUBPKT_REVOCABLE:
        e_.integer(text_only(sname), subpkt->data[0]);
        e_.flag(json_only("revocable"), f.revocable);
        break;
    case PGP_SIG_SUBPKT_PRIMARY_USER_ID:
        e_.integer(text_only(sname), subpkt->data[0]);
        e_.flag(json_only("primary"), f.primary_uid);
        break;
    case PGP_SIG_SUBPKT_TRUST:
        // Text puts both numbers on one line; JSON needs them as two separate values, hence the
        // json_only calls that follow.
        e_.line("%s: amount %d, level %d", sname, (int) f.trust.amount, (int) f.trust.level);
        e_.integer(json_only("amount"), f.trust.amount);
        e_.integer(json_only("level"), f.trust.level);
        break;
    case PGP_SIG_SUBPKT_KEYSERV_PREFS:
        e_.line("%s", sname);
        e_.flag(both("no-modify"), f.ks_prefs.no_modify ? 1 : 0);
        break;
    case PGP_SIG_SUBPKT_KEY_FLAGS:
        e_.bits(label{sname, "flags"}, f.key_flags, key_flags_map);
        break;
    case PGP_SIG_SUBPKT_FEATURES:
        // Each feature word brings its own trailing space, so the bracket closes properly for any
        // mix. A byte 0x01 with only mdc set gives "0x01 ( mdc )", and no features give "0x00 (
        // )". An empty subpacket has no first byte to read, so 0 is printed for it.
        e_.line("%s: 0x%02x ( %s%s%s)", sname, subpkt->len ? subpkt->data[0] : 0,
                f.features.mdc ? "mdc " : "", f.features.aead ? "aead " : "",
                f.features.key_v5 ? "v5 keys " : "");
        e_.flag(json_only("mdc"), f.features.mdc);
        e_.flag(json_only("aead"), f.features.aead);
        e_.flag(json_only("v5 keys"), f.features.key_v5);
        break;
    default:
        break;
    }
}

// Subpackets that hold texts: untrusted bytes, shown escaped.
void
walker::dump_subpkt_texts(const pgp_sig_subpkt_t *subpkt, const char *sname)
{
    const auto &f = subpkt->fields;
    switch (subpkt->type) {
    case PGP_SIG_SUBPKT_REGEXP:
        e_.text(label{sname, "regexp"}, f.regexp.str, f.regexp.len);
        break;
    case PGP_SIG_SUBPKT_PREF_KEYSERV:
        e_.text(label{sname, "uri"}, f.preferred_ks.uri, f.preferred_ks.len);
        break;
    case PGP_SIG_SUBPKT_POLICY_URI:
        e_.text(label{sname, "uri"}, f.policy.uri, f.policy.len);
        break;
    case PGP_SIG_SUBPKT_SIGNERS_USER_ID:
        e_.text(label{sname, "uid"}, f.signer.uid, f.signer.len);
        break;
    case PGP_SIG_SUBPKT_REVOCATION_REASON:
        // The code is shown by name and the free text that goes with it on a line of its own,
        // under the same label in both forms.
        e_.named(label{sname, "code"}, f.revocation_reason.code, revoc_reason_map);
        e_.text(both("message"), f.revocation_reason.str, f.revocation_reason.len);
        break;
    case PGP_SIG_SUBPKT_NOTATION_DATA:
        // name and value in text only; human-readable values shown escaped
        e_.text(text_only("notation name"), f.notation.name, f.notation.nlen);
        // A first byte of 0x80 passes this test and the value is shown as text; a first byte of
        // 0x00 fails it and the value, which may be any binary data, is shown in hex.
        if (subpkt->data[0] & 0x80) { // the human-readable flag
            e_.text(text_only("notation value"), f.notation.value, f.notation.vlen);
        } else {
            e_.hex(text_only("notation value"), f.notation.value, f.notation.vlen, true);
        }
        // Both labels above are text only, so without these rows JSON would have nothing of the
        // notation. With dump_packets set the bytes are in the output already and are not
        // repeated.
        if (!ctx_->dump_packets) {
            e_.rows(json_only("raw"), subpkt->data, subpkt->len);
        }
        break;
    default:
        break;
    }
}

// Algorithm preference lists.
void
walker::dump_subpkt_prefs(const pgp_sig_subpkt_t *subpkt)
{
    const char *     name = NULL;
    const pgp_map_t *map = NULL;
    // The cases differ only in heading and name table, so the switch picks those two and a single
    // alg_list call below does the output. A new preference type needs a case here and one in
    // dump_sig_subpacket.
    switch (subpkt->type) {
    case PGP_SIG_SUBPKT_PREFERRED_SKA:
        name = "preferred symmetric algorithms";
        map = symm_alg_display_names;
        break;
    case PGP_SIG_SUBPKT_PREFERRED_HASH:
        name = "preferred hash algorithms";
        map = hash_alg_map;
        break;
    case PGP_SIG_SUBPKT_PREF_COMPRESS:
        name = "preferred compression algorithms";
        map = z_alg_map;
        break;
    case PGP_SIG_SUBPKT_PREFERRED_AEAD:
        name = "preferred aead algorithms";
        map = aead_alg_names;
        break;
    default:
        // Returns before alg_list, which would otherwise be given a null name and a null table.
        return;
    }
    e_.alg_list(label{name, "algorithms"}, subpkt->fields.preferred.arr,
                subpkt->fields.preferred.len, map);
}

// Subpackets that name keys.
void
walker::dump_subpkt_keys(const pgp_sig_subpkt_t *subpkt, const char *sname)
{
    const auto &f = subpkt->fields;
    switch (subpkt->type) {
    case PGP_SIG_SUBPKT_REVOCATION_KEY:
        e_.line("%s", sname);
        e_.integer(both("class"), f.revocation_key.klass);
        // The same number in two shapes: text shows the algorithm's name, JSON its numeric value
        // under "algorithm".
        e_.named(text_only("public key algorithm"), f.revocation_key.pkalg, pubkey_alg_map);
        e_.integer(json_only("algorithm"), f.revocation_key.pkalg);
        e_.hex(both("fingerprint"), f.revocation_key.fp, PGP_FINGERPRINT_SIZE, true);
        break;
    case PGP_SIG_SUBPKT_ISSUER_KEY_ID:
        e_.hex(label{sname, "issuer keyid"}, f.issuer, PGP_KEY_ID_SIZE, false);
        break;
    case PGP_SIG_SUBPKT_ISSUER_FPR:
        // The issuer fingerprint carries its own length, unlike the revocation key above, where
        // PGP_FINGERPRINT_SIZE bytes are shown.
        e_.hex(label{sname, "fingerprint"}, f.issuer_fp.fp, f.issuer_fp.len, true);
        break;
    default:
        break;
    }
}

// Bytes of a subpacket the dump does not describe; with dump_packets they were shown already.
void
walker::dump_subpkt_raw(const pgp_sig_subpkt_t *subpkt)
{
    if (!ctx_->dump_packets) {
        e_.rows(label{"", "raw"}, subpkt->data, subpkt->len);
    }
}

// Sends a subpacket to the helper for its group. The type lists here must match the cases in the
// helpers: a type listed here but absent from its helper would be dropped silently, because the
// helpers' default cases print nothing. Only an embedded signature can make this return an error.
vyk_result_t
walker::dump_sig_subpacket(const pgp_sig_subpkt_t *subpkt)
{
    const char *sname = name_of(subpkt->type, sig_subpkt_type_map);
    // The type-specific fields are used only after a successful parse. Without one the bytes are
    // shown raw, whatever the type says.
    if (!subpkt->parsed) {
        dump_subpkt_raw(subpkt);
        return VYK_SUCCESS;
    }
    switch (subpkt->type) {
    case PGP_SIG_SUBPKT_CREATION_TIME:
        e_.time(label{sname, "creation time"}, subpkt->fields.create);
        break;
    case PGP_SIG_SUBPKT_EXPIRATION_TIME:
        e_.expiration(label{sname, "expiration time"}, subpkt->fields.expiry);
        break;
    case PGP_SIG_SUBPKT_KEY_EXPIRY:
        e_.expiration(label{sname, "key expiration"}, subpkt->fields.expiry);
        break;
    case PGP_SIG_SUBPKT_EXPORT_CERT:
    case PGP_SIG_SUBPKT_REVOCABLE:
    case PGP_SIG_SUBPKT_PRIMARY_USER_ID:
    case PGP_SIG_SUBPKT_TRUST:
    case PGP_SIG_SUBPKT_KEYSERV_PREFS:
    case PGP_SIG_SUBPKT_KEY_FLAGS:
    case PGP_SIG_SUBPKT_FEATURES:
        dump_subpkt_flags(subpkt, sname);
        break;
    case PGP_SIG_SUBPKT_REGEXP:
    case PGP_SIG_SUBPKT_PREF_KEYSERV:
    case PGP_SIG_SUBPKT_POLICY_URI:
    case PGP_SIG_SUBPKT_SIGNERS_USER_ID:
    case PGP_SIG_SUBPKT_REVOCATION_REASON:
    case PGP_SIG_SUBPKT_NOTATION_DATA:
        dump_subpkt_texts(subpkt, sname);
        break;
    case PGP_SIG_SUBPKT_PREFERRED_SKA:
    case PGP_SIG_SUBPKT_PREFERRED_HASH:
    case PGP_SIG_SUBPKT_PREF_COMPRESS:
    case PGP_SIG_SUBPKT_PREFERRED_AEAD:
        dump_subpkt_prefs(subpkt);
        break;
    case PGP_SIG_SUBPKT_REVOCATION_KEY:
    case PGP_SIG_SUBPKT_ISSUER_KEY_ID:
    case PGP_SIG_SUBPKT_ISSUER_FPR:
        dump_subpkt_keys(subpkt, sname);
        break;
    case PGP_SIG_SUBPKT_EMBEDDED_SIGNATURE: {
        // Named variable rather than a temporary: the label made from it holds a pointer to its
        // characters, so the string has to live while the section is being opened.
        std::string title = strf("%s:", sname);
        // An embedded signature can itself hold subpackets with another signature inside, so this
        // path recurses. At the limit the heading and the message are still written, and then the
        // error ends the walk.
        if (depth_ >= PGP_DUMP_MAX_DEPTH) {
            e_.line("%s", title.c_str());
            VYK_LOG("%s", DEPTH_MSG);
            e_.line("%s", DEPTH_MSG);
            return VYK_ERROR_BAD_FORMAT;
        }
        e_.open(label{title.c_str(), "signature"});
        depth_++;
        // The result is kept and returned later, so that depth_ is lowered and the section closed
        // on failure too.
        vyk_result_t ret = dump_signature_body(subpkt->fields.sig);
        depth_--;
        e_.close();
        return ret;
    }
    default:
        dump_subpkt_raw(subpkt);
        break;
    }
    return VYK_SUCCESS;
}

// Text: the hashed area, then the unhashed one, each under its heading. JSON: one list of both,
// in the signature's order, which is the same (the hashed area is parsed first).
vyk_result_t
walker::dump_sig_subpackets(const pgp_signature_t *sig)
{
    size_t count = signature_subpkt_count(sig);
    e_.open_list("subpackets");
    // Two passes over the same list, each showing one area. With hashed flags 1, 1, 0 the first
    // pass shows entries 0 and 1 and the second shows entry 2.
    for (bool hashed : {true, false}) {
        e_.open(text_only(hashed ? "hashed subpackets:" : "unhashed subpackets:"));
        bool empty = true;
        for (size_t i = 0; i < count; i++) {
            const pgp_sig_subpkt_t *subpkt = signature_subpkt_at(sig, i);
            // The cast turns any nonzero value into true; comparing the raw number with a bool
            // would miss values other than 0 and 1.
            if ((bool) subpkt->hashed != hashed) {
                continue;
            }
            empty = false;
            e_.begin_subpacket(subpkt);
            vyk_result_t ret = dump_sig_subpacket(subpkt);
            // Comes before the check of ret, so the section from begin_subpacket is closed even
            // when the subpacket failed.
            e_.close();
            if (ret) {
                return ret;
            }
        }
        // An area without subpackets is said to be empty, so a bare heading is not mistaken for a
        // dump that broke off.
        if (empty) {
            e_.line("none");
        }
        e_.close();
    }
    e_.close();
    return VYK_SUCCESS;
}

// Chooses the numbers to show by the signature's public key algorithm. RSA has the single value s,
// the others listed have the pair r and s. For an algorithm not listed none of the material fields
// is read.
void
walker::dump_sig_material(const pgp_signature_t *sig)
{
    e_.open(label{"signature material:", "material"});
    switch (sig->palg) {
    case PGP_PKA_RSA:
        e_.mpi(label{"rsa s", "s"}, &sig->material.s);
        break;
    case PGP_PKA_DSA:
        e_.mpi(label{"dsa r", "r"}, &sig->material.r);
        e_.mpi(label{"dsa s", "s"}, &sig->material.s);
        break;
    case PGP_PKA_ECDH:
    case PGP_PKA_ECDSA:
    case PGP_PKA_EDDSA:
    case PGP_PKA_SM2:
        e_.mpi(label{"ecc r", "r"}, &sig->material.r);
        e_.mpi(label{"ecc s", "s"}, &sig->material.s);
        break;
    case PGP_PKA_ELGAMAL_ENCRYPT_OR_SIGN:
        e_.mpi(label{"eg r", "r"}, &sig->material.r);
        e_.mpi(label{"eg s", "s"}, &sig->material.s);
        break;
    default:
        e_.line("unknown algorithm");
        break;
    }
    e_.close();
}

// The fields of a signature, in the section the caller opened (a packet or an embedded
// signature).
vyk_result_t
walker::dump_signature_body(const pgp_signature_t *sig)
{
    e_.integer(both("version"), sig->version);
    e_.named(both("type"), sig->type, sig_type_map);
    // Signatures before version 4 have the time and the signer as fixed fields. Version 4 carries
    // such data in subpackets, shown further down. A version 3 signature thus gets these two lines
    // and no subpacket list, a version 4 one the reverse.
    if (sig->version < PGP_V4) {
        e_.time(both("creation time"), sig->creation_time);
        e_.hex(label{"signing key id", "signer"}, sig->signer, PGP_KEY_ID_SIZE, false);
    }
    e_.named(label{"public key algorithm", "algorithm"}, sig->palg, pubkey_alg_map);
    e_.named(both("hash algorithm"), sig->halg, hash_alg_map);
    if (sig->version == PGP_V4) {
        vyk_result_t ret = dump_sig_subpackets(sig);
        if (ret) {
            return ret;
        }
    }
    // In OpenPGP these two bytes are the left 16 bits of the signed hash, a quick check before the
    // full verification.
    e_.hex(both("lbits"), sig->lbits, 2, false);
    dump_sig_material(sig);
    return VYK_SUCCESS;
}

// Parses the packet into a local signature and hands it to dump_signature_body, which embedded
// signatures use too. A parse error returns before the section is opened.
vyk_result_t
walker::dump_signature(pgp_source_t *src)
{
    pgp_signature_t sig;
    vyk_result_t    ret = stream_parse_signature(src, &sig);
    if (ret) {
        return ret;
    }
    e_.open(text_only("Signature packet"));
    ret = dump_signature_body(&sig);
    e_.close();
    // The parsed signature belongs to this function. It is freed only after the body has been
    // shown, and on the body's error as well, which is why ret is returned last.
    free_signature(&sig);
    return ret;
}

/* ---------------------------------------------------------------------------
 * Keys
 * ------------------------------------------------------------------------- */

void
walker::dump_key_material(const key_info &dk)
{
    const pgp_key_material_t *mat = &dk.key.material;
    // When the key material could not be read, PGP_PKA_NOTHING stands in for the algorithm and
    // leads to the default case, so none of the mat fields is shown as if it held a real value.
    switch (dk.material_known ? dk.key.alg : PGP_PKA_NOTHING) {
    case PGP_PKA_RSA:
    case PGP_PKA_RSA_ENCRYPT_ONLY:
    case PGP_PKA_RSA_SIGN_ONLY:
        e_.mpi(label{"rsa n", "n"}, &mat->rsa.n);
        e_.mpi(label{"rsa e", "e"}, &mat->rsa.e);
        break;
    case PGP_PKA_ELGAMAL:
    case PGP_PKA_ELGAMAL_ENCRYPT_OR_SIGN:
        e_.mpi(label{"eg p", "p"}, &mat->eg.p);
        e_.mpi(label{"eg g", "g"}, &mat->eg.g);
        e_.mpi(label{"eg y", "y"}, &mat->eg.y);
        break;
    case PGP_PKA_DSA:
        e_.mpi(label{"dsa p", "p"}, &mat->dsa.p);
        e_.mpi(label{"dsa q", "q"}, &mat->dsa.q);
        e_.mpi(label{"dsa g", "g"}, &mat->dsa.g);
        e_.mpi(label{"dsa y", "y"}, &mat->dsa.y);
        break;
    case PGP_PKA_ECDH:
        e_.mpi(label{"ecdh p", "p"}, &mat->ec.p);
        e_.string(label{"ecdh curve", "curve"}, curve_name(mat->ec.curve));
        e_.named(label{"ecdh hash algorithm", "hash algorithm"}, mat->ec.kdf_hash_alg,
                 hash_alg_map);
        // Text shows the key wrap algorithm as a number, JSON as a name, so the one field takes
        // two calls.
        e_.integer(text_only("ecdh key wrap algorithm"), mat->ec.key_wrap_alg);
        e_.named(json_only("key wrap algorithm"), mat->ec.key_wrap_alg, symm_alg_display_names);
        break;
    case PGP_PKA_ECDSA:
    case PGP_PKA_EDDSA:
    case PGP_PKA_SM2:
        e_.mpi(label{"ecc p", "p"}, &mat->ec.p);
        e_.string(label{"ecc curve", "curve"}, curve_name(mat->ec.curve));
        break;
    default:
        e_.line("unknown public key algorithm");
        break;
    }
}

// The S2K of a secret key. JSON always has one: a legacy usage byte stands for simple S2K with
// MD5, usage 0 for none (hash 0). Text shows it only when the key has an S2K specifier.
void
walker::dump_key_s2k(const key_info &dk)
{
    const s2k_info &s = dk.s2k;
    // dump_s2k takes the library's own type, so the parsed values are copied into one. It starts
    // zeroed, which leaves fields that are not set below at 0.
    pgp_s2k_t       s2k = {};
    s2k.specifier = (pgp_s2k_specifier_t) s.specifier;
    s2k.hash_alg = (pgp_hash_alg_t) s.hash_alg;
    memcpy(s2k.salt, s.salt, PGP_SALT_SIZE);
    s2k.iterations = s.iter;
    // The order of the tests matters. Without a specifier the copied values are replaced by the
    // legacy defaults; then a GnuPG mode is tested before known, so that a stub gets its mode
    // shown whatever known says.
    if (!dk.has_s2k) {
        s2k.specifier = PGP_S2KS_SIMPLE;
        // A usage byte of 7 gives MD5, a usage byte of 0 gives PGP_HASH_UNKNOWN.
        s2k.hash_alg = dk.usage ? PGP_HASH_MD5 : PGP_HASH_UNKNOWN;
        dump_s2k(&s2k, false, NULL);
    } else if (s.gnu_mode >= 0) {
        // A mode of 0 counts as present; only a negative gnu_mode means that there is no GnuPG
        // extension. Passing s along adds the mode and the card serial number.
        dump_s2k(&s2k, true, &s);
    } else if (!s.known) {
        // Text gets the bare number marked as unknown, and the call below passes text as false so
        // that only JSON has the "s2k" object.
        e_.line("s2k specifier: %d (unknown)", (int) s.specifier);
        dump_s2k(&s2k, false, NULL);
    } else {
        dump_s2k(&s2k, true, NULL);
    }
}

// The protection of a secret key: in text a section of its own, in JSON part of "material".
void
walker::dump_key_secret(const key_info &dk)
{
    e_.open(text_only("secret key material:"));
    e_.integer(both("s2k usage"), dk.usage);
    // Text names the cipher here, ahead of the S2K lines, while JSON gets it after them in the
    // branch below. An unprotected key has no cipher to name in either form.
    if (dk.usage != PGP_S2KU_NONE) {
        e_.named(text_only("symmetric algorithm"), dk.symm_alg, symm_alg_display_names);
    }
    dump_key_s2k(dk);
    if (dk.usage == PGP_S2KU_NONE) {
        // Only the length is written, so the dump of an unprotected key does not reveal its secret
        // numbers.
        e_.line("cleartext secret key data: %d bytes", (int) dk.sec_len);
    } else {
        // has_s2k is part of the test because a key with a legacy usage byte has no specifier at
        // all but still has an IV, and must reach the branches below.
        if (dk.has_s2k && (!dk.s2k.known || (dk.s2k.gnu_mode >= 0))) {
            // no IV follows an unknown specifier or a GnuPG stub
        } else if (dk.iv_known) {
            e_.hex(text_only("cipher iv"), dk.iv, dk.ivlen, true);
        } else {
            e_.line("cipher iv: unknown algorithm");
        }
        e_.line("encrypted secret key data: %d bytes", (int) dk.sec_len);
        e_.named(json_only("symmetric algorithm"), dk.symm_alg, symm_alg_display_names);
    }
    e_.close();
}

// Key ID and, with dump_grips, fingerprint and grip. Identifiers that cannot be computed are
// said so, and the dump goes on.
void
walker::dump_key_ids(const key_info &dk)
{
    const pgp_key_pkt_t *key = &dk.key;
    uint8_t              keyid[PGP_KEY_ID_SIZE];
    if (calc_keyid(key, keyid)) {
        e_.hex(both("keyid"), keyid, PGP_KEY_ID_SIZE, false);
    } else {
        e_.uncomputed(both("keyid"));
    }
    // The key ID above is shown for each key; the fingerprint and the grip only on request.
    if (!ctx_->dump_grips) {
        return;
    }
    // text shows no fingerprint for keys of versions 2 and 3
    label             fpl = {(key->version > PGP_V3) ? "fingerprint" : NULL, "fingerprint"};
    pgp_fingerprint_t fp;
    // For a version 3 key in text the label has no name, so neither a fingerprint nor a note that
    // it could not be computed appears. In JSON the same key goes on to calc_fingerprint.
    if (!e_.shows(fpl)) {
        // nothing to compute
    } else if (calc_fingerprint(key, &fp)) {
        e_.hex(fpl, fp.fingerprint, fp.length, false);
    } else {
        e_.uncomputed(fpl);
    }
    uint8_t grip[PGP_KEY_GRIP_SIZE];
    if (calc_grip(&dk, grip)) {
        e_.hex(both("grip"), grip, PGP_KEY_GRIP_SIZE, false);
    } else {
        e_.uncomputed(both("grip"));
    }
}

vyk_result_t
walker::dump_key(pgp_source_t *src)
{
    // The parentheses value-initialize the structure, and the unique_ptr frees it on each way out,
    // the early return included.
    std::unique_ptr<key_info> dk(new key_info());
    vyk_result_t              ret = read_dump_key(src, dk.get());
    if (ret) {
        return ret;
    }
    const pgp_key_pkt_t *key = &dk->key;
    std::string          title = strf("%s packet", name_of(key->tag, key_type_map));
    e_.open(text_only(title.c_str()));
    e_.integer(both("version"), key->version);
    e_.time(both("creation time"), key->creation_time);
    // A validity period in days is a field of keys before version 4; later keys state their expiry
    // in a signature subpacket.
    if (key->version < PGP_V4) {
        e_.integer(label{"v3 validity days", "v3 days"}, key->v3_days);
    }
    e_.named(label{"public key algorithm", "algorithm"}, key->alg, pubkey_alg_map);
    // Two sections are opened in a row, each for one form. JSON gets a single "material" object
    // that lasts until after the secret part; text gets a "public key material:" section that
    // closes before the secret one begins. The close calls must keep this nesting, innermost
    // first.
    e_.open(json_only("material"));
    e_.open(text_only("public key material:"));
    dump_key_material(*dk);
    e_.close();
    // The secret part is shown only if the public material before it was understood.
    if (dk->secret && dk->material_known) {
        dump_key_secret(*dk);
    }
    e_.close();
    dump_key_ids(*dk);
    e_.close();
    return VYK_SUCCESS;
}

/* ---------------------------------------------------------------------------
 * Other packets
 * ------------------------------------------------------------------------- */

vyk_result_t
walker::dump_userid(pgp_source_t *src)
{
    pgp_userid_pkt_t uid;
    vyk_result_t     ret = stream_parse_userid(src, &uid);
    if (ret) {
        return ret;
    }
    // User IDs and user attributes share one parser and one structure; the tag tells them apart.
    bool attr = uid.tag == PGP_PKT_USER_ATTR;
    e_.open(text_only(attr ? "UserAttr packet" : "UserID packet"));
    if (attr) {
        // An attribute is binary data, so text gives just its size and JSON the whole of it in
        // hex.
        e_.line("id: (%d bytes of data)", (int) uid.uid_len);
        e_.hex(json_only("userattr"), uid.uid, uid.uid_len, false);
    } else {
        e_.text(label{"id", "userid"}, uid.uid, uid.uid_len);
    }
    e_.close();
    // Must stay after the last use of uid.uid, which belongs to the parsed packet.
    free_userid_pkt(&uid);
    return VYK_SUCCESS;
}

vyk_result_t
walker::dump_pk_sesskey(pgp_source_t *src)
{
    pgp_pk_sesskey_t pkey;
    vyk_result_t     ret = stream_parse_pk_sesskey(src, &pkey);
    if (ret) {
        return ret;
    }
    const auto &mat = pkey.material;
    e_.open(text_only("Public-key encrypted session key packet"));
    e_.integer(both("version"), (int) pkey.version);
    e_.hex(label{"key id", "keyid"}, pkey.key_id, PGP_KEY_ID_SIZE, false);
    e_.named(label{"public key algorithm", "algorithm"}, pkey.alg, pubkey_alg_map);
    e_.open(label{"encrypted material:", "material"});
    // The fields of mat depend on the algorithm, so only those that belong to pkey.alg are read.
    switch (pkey.alg) {
    case PGP_PKA_RSA:
        e_.mpi(label{"rsa m", "m"}, &mat.rsa.m);
        break;
    case PGP_PKA_ELGAMAL:
        e_.mpi(label{"eg g", "g"}, &mat.eg.g);
        e_.mpi(label{"eg m", "m"}, &mat.eg.m);
        break;
    case PGP_PKA_ECDH:
        e_.mpi(label{"ecdh p", "p"}, &mat.ecdh.p);
        e_.integer(json_only("m.bytes"), (int64_t) mat.ecdh.mlen);
        // The ECDH value is a byte string with its own length and goes through hex, not mpi, so
        // dump_mpi is tested here. When it is off, text and JSON both still give the length, but
        // not the bytes.
        if (ctx_->dump_mpi) {
            e_.hex(label{"ecdh m", "m"}, mat.ecdh.m, mat.ecdh.mlen, true);
        } else {
            e_.line("ecdh m: %d bytes", (int) mat.ecdh.mlen);
        }
        break;
    case PGP_PKA_SM2:
        e_.mpi(label{"sm2 m", "m"}, &mat.sm2.m);
        break;
    default:
        e_.line("unknown public key algorithm");
        break;
    }
    e_.close();
    e_.close();
    return VYK_SUCCESS;
}

vyk_result_t
walker::dump_sk_sesskey(pgp_source_t *src)
{
    pgp_sk_sesskey_t skey;
    vyk_result_t     ret = stream_parse_sk_sesskey(src, &skey);
    if (ret) {
        return ret;
    }
    e_.open(text_only("Symmetric-key encrypted session key packet"));
    e_.integer(both("version"), (int) skey.version);
    e_.named(label{"symmetric algorithm", "algorithm"}, skey.alg, symm_alg_display_names);
    // The AEAD algorithm, and the IV shown after the S2K, exist only in version 5 packets.
    if (skey.version == PGP_SKSK_V5) {
        e_.named(both("aead algorithm"), skey.aalg, aead_alg_names);
    }
    dump_s2k(&skey.s2k, true, NULL);
    if (skey.version == PGP_SKSK_V5) {
        e_.hex(both("aead iv"), skey.iv, skey.ivlen, true);
    }
    // In OpenPGP a version 4 packet may leave the encrypted key out; the S2K result is then the
    // session key itself.
    e_.hex(both("encrypted key"), skey.enckey, skey.enckeylen, true);
    e_.close();
    return VYK_SUCCESS;
}

vyk_result_t
walker::dump_one_pass(pgp_source_t *src)
{
    pgp_one_pass_sig_t onepass;
    vyk_result_t       ret = stream_parse_one_pass(src, &onepass);
    if (ret) {
        return ret;
    }
    e_.open(text_only("One-pass signature packet"));
    e_.integer(both("version"), onepass.version);
    e_.named(label{"signature type", "type"}, onepass.type, sig_type_map);
    e_.named(both("hash algorithm"), onepass.halg, hash_alg_map);
    e_.named(both("public key algorithm"), onepass.palg, pubkey_alg_map);
    e_.hex(label{"signing key id", "signer"}, onepass.keyid, PGP_KEY_ID_SIZE, false);
    // In OpenPGP 0 means that another one-pass signature follows for the same data, so the last
    // one of a series has a nonzero value.
    e_.flag(both("nested"), (int) onepass.nested);
    e_.close();
    return VYK_SUCCESS;
}

vyk_result_t
walker::dump_literal(pgp_source_t *src)
{
    literal_hdr lit = {};
    // inside compressed data the body is not decompressed only to be counted, unless the
    // packet contents were asked for; the dump of that compressed packet ends here
    bool         count = !depth_ || ctx_->dump_packets;
    // At depth_ 0 the body is counted. At depth_ 1 it is counted with dump_packets on and left
    // unread with it off.
    vyk_result_t ret = read_literal(src, &lit, count);
    if (ret) {
        return ret;
    }
    // Set only after a successful read. At the top level count is true, so this stays false and
    // the outer walk goes on to the next packet.
    stop_inner_ = !count;
    const pgp_literal_hdr_t &hdr = lit.hdr;
    e_.open(text_only("Literal data packet"));
    e_.line("data format: '%c'", hdr.format);
    // The second element ends the string, since string takes text and not a single character.
    char format[2] = {(char) hdr.format, 0};
    e_.string(json_only("format"), format);
    // Tested first so that the name is not escaped for a form that would not show it. The length
    // printed is that of the stored name, which may be shorter than its escaped form.
    if (e_.shows(text_only("filename"))) {
        std::string fname = escape_text((const uint8_t *) hdr.fname, hdr.fname_len);
        e_.line("filename: %s (len %d)", fname.c_str(), (int) hdr.fname_len);
    }
    e_.text(json_only("filename"), hdr.fname, hdr.fname_len);
    e_.time(both("timestamp"), hdr.timestamp);
    // Without a count the dump says so, rather than showing a length of 0 that would look like an
    // empty body.
    if (lit.counted) {
        e_.integer(label{"data bytes", "datalen"}, (int64_t) lit.datalen);
    } else {
        e_.line("data bytes: not read (inside compressed data)");
        e_.flag(json_only("data not read"), 1);
    }
    e_.close();
    return VYK_SUCCESS;
}

vyk_result_t
walker::dump_aead(pgp_source_t *src)
{
    // The heading is written before the header is read, unlike in the other handlers, so that the
    // error line below stands under the packet it belongs to.
    e_.line("AEAD-encrypted data packet");
    pgp_aead_hdr_t hdr = {};
    vyk_result_t   ret = read_aead_hdr(src, &hdr);
    if (ret) {
        e_.line("ERROR: failed to read AEAD header");
        return ret;
    }
    e_.open(text_only(""));
    e_.integer(both("version"), hdr.version);
    e_.named(label{"symmetric algorithm", "algorithm"}, hdr.ealg, symm_alg_display_names);
    e_.named(both("aead algorithm"), hdr.aalg, aead_alg_names);
    e_.integer(both("chunk size"), hdr.csize);
    e_.hex(label{"initialization vector", "aead iv"}, hdr.iv, hdr.ivlen, true);
    e_.close();
    return VYK_SUCCESS;
}

vyk_result_t
walker::dump_compressed(pgp_source_t *src)
{
    // Tested before the decompressor is opened, so there is nothing to release here. Compressed
    // packets can be nested, and each level adds a decompressor and a recursion.
    if (depth_ >= PGP_DUMP_MAX_DEPTH) {
        VYK_LOG("%s", DEPTH_MSG);
        e_.line("%s", DEPTH_MSG);
        return VYK_ERROR_BAD_FORMAT;
    }
    pgp_source_t zsrc;
    uint8_t      zalg = 0;
    vyk_result_t ret = dump_open_compressed(&zsrc, src, &zalg);
    if (ret) {
        return ret;
    }
    e_.begin_compressed(zalg);
    // The emitter may have failed while starting the section. Going on would decompress data that
    // cannot be shown, so the source is closed and the error returned.
    if ((ret = e_.status())) {
        src_close(&zsrc);
        return ret;
    }
    depth_++;
    // The same loop as for the top level now runs over the decompressed data. It ends at the end
    // of that data, on an error, or after a literal whose body was left unread.
    ret = dump_packets(&zsrc);
    depth_--;
    // past a literal whose body was not read: the rest is skipped still compressed
    bool rest = !ret && stop_inner_;
    // Has to be cleared before returning, or the loop around this packet would stop as well. With
    // a compressed packet inside another, the outer one still goes on with what follows the inner
    // one.
    stop_inner_ = false;
    if (!ret) {
        e_.end_compressed(rest);
    }
    if (rest) {
        // Moves src past the unread remainder, so that the next header is looked for behind the
        // compressed packet and not in its middle.
        ret = compressed_src_skip_rest(&zsrc);
    }
    // Reached on success and on failure alike. Only zsrc is closed; src belongs to the caller.
    src_close(&zsrc);
    return ret;
}

// Packets the dump names and passes over.
vyk_result_t
walker::dump_skipped(pgp_source_t *src, const char *what)
{
    e_.line("%s", what);
    e_.line("%s", "");
    // The header has only been peeked at, so the packet still has to be read from src before the
    // walk can go on.
    return dump_read_packet(src, NULL);
}

// Picks the handler by tag. On success the handler must have moved src past its packet, because
// dump_packets looks for the next header right where src then stands. Tags that are not known are
// named and passed over, so they do not end the dump.
vyk_result_t
walker::dump_packet(pgp_source_t *src, const pgp_packet_hdr_t *hdr)
{
    switch (hdr->tag) {
    case PGP_PKT_SIGNATURE:
        return dump_signature(src);
    case PGP_PKT_SECRET_KEY:
    case PGP_PKT_PUBLIC_KEY:
    case PGP_PKT_SECRET_SUBKEY:
    case PGP_PKT_PUBLIC_SUBKEY:
        return dump_key(src);
    case PGP_PKT_USER_ID:
    case PGP_PKT_USER_ATTR:
        return dump_userid(src);
    case PGP_PKT_PK_SESSION_KEY:
        return dump_pk_sesskey(src);
    case PGP_PKT_SK_SESSION_KEY:
        return dump_sk_sesskey(src);
    case PGP_PKT_ONE_PASS_SIG:
        return dump_one_pass(src);
    case PGP_PKT_COMPRESSED:
        return dump_compressed(src);
    case PGP_PKT_LITDATA:
        return dump_literal(src);
    case PGP_PKT_SE_DATA:
        return dump_skipped(src, "Symmetrically-encrypted data packet");
    case PGP_PKT_SE_IP_DATA:
        return dump_skipped(src, "Symmetrically-encrypted integrity protected data packet");
    case PGP_PKT_AEAD_ENCRYPTED:
        return dump_aead(src);
    case PGP_PKT_MARKER:
    case PGP_PKT_TRUST:
    case PGP_PKT_MDC:
        // The temporary string lives until the full expression ends, that is until dump_skipped
        // has returned, so its c_str pointer stays valid for the whole call.
        return dump_skipped(src, strf("Skipping unhandled pkt: %d", (int) hdr->tag).c_str());
    default:
        return dump_skipped(src, strf("Skipping Unknown pkt: %d", (int) hdr->tag).c_str());
    }
}

// Serves the top level and, through dump_compressed, each nested one. An empty source gives
// success with no output from here.
vyk_result_t
walker::dump_packets(pgp_source_t *src)
{
    while (!src_eof(src) && !stop_inner_) {
        pgp_packet_hdr_t hdr;
        vyk_result_t     ret = stream_peek_packet_hdr(src, &hdr);
        if (ret) {
            return ret;
        }
        e_.begin_packet(src, &hdr);
        // Emitter calls return nothing that is checked on the spot; a failure is picked up through
        // status. It is asked at three points: before the packet is parsed, after the handler, and
        // after the closing.
        if ((ret = e_.status())) {
            return ret;
        }
        ret = dump_packet(src, &hdr);
        // The handler's own error takes precedence; the emitter is asked only when the handler
        // succeeded.
        if (!ret) {
            ret = e_.status();
        }
        if (ret) {
            VYK_LOG("failed to process packet");
            return ret;
        }
        // Pairs with begin_packet, and is reached only if the packet was handled without error.
        // Closing can fail too, hence the status check that follows.
        e_.close();
        if ((ret = e_.status())) {
            return ret;
        }
    }
    return VYK_SUCCESS;
}

} // namespace

// Entry point of the walk. Each call makes a new walker, so the depth starts at 0 and no stop is
// pending from an earlier dump. The source and the emitter stay the caller's to close or finish,
// on errors too.
vyk_result_t
dump_walk(const vyk_dump_ctx_t *ctx, pgp_source_t *src, emitter &e)
{
    walker w(ctx, e);
    return w.dump_packets(src);
}

} // namespace pgp_dump
