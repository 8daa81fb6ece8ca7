// The signed-data and cleartext layers of the message reader.
#include <stdlib.h>
#include <string.h>
#include <new>
#include <string>
#include <vector>
#include "message/verify.h"
#include "message/packet-source.h"
#include "packet/armor.h"
#include "packet/onepass-packet.h"
#include "packet/signature-packet.h"
#include "crypto/hash.h"
#include "key/key-signatures.h"
#include "key/key-provider.h"
#include "key/signer-validity.h"
#include "key/pgp-key.h"
#include "base/logging.h"
#include "base/utils.h"
#include "key/policy.h"

#define CT_HEADER "-----BEGIN PGP SIGNED MESSAGE-----"
#define CT_HEADER_LEN 34
// Longest armor header line of a cleartext message.
#define CT_MAX_HEADER_LINE 1024
// Piece of text looked at for a line end at once.
#define CT_PIECE 4096
// Trailing whitespace of an unfinished long line held back, at most.
#define CT_MAX_PENDING_WS (1024 * 1024)

typedef struct pgp_source_signed_param_t {
    pgp_processing_ctx_t *ctx = nullptr;
    pgp_source_t *        readsrc = nullptr;
    bool                  detached = false;
    bool                  cleartext = false;
    bool                  clr_eod = false;
    bool                  clr_fline = true;
    bool                  clr_mline = false;
    std::string           out; // cleartext: decoded text waiting to be delivered
    size_t                outpos = 0;
    std::string           pending_ws; // cleartext: whitespace that may end the current line
    list                  onepasses = nullptr; // pgp_one_pass_sig_t
    list                  sigs = nullptr;      // pgp_signature_t, owned
    list                  hashes = nullptr;    // over the data as it is
    list                  txt_hashes = nullptr; // over the data with CR LF line ends
    bool                  txt_cr = false;      // the last byte fed to txt_hashes was a CR
    list                  siginfos = nullptr;  // pgp_signature_info_t, in stream order
    bool                  checked = false;
} pgp_source_signed_param_t;

/* ---------------------------------------------------------------------------
 * Hashing
 * ------------------------------------------------------------------------- */

void
signed_src_update(pgp_source_t *src, const void *buf, size_t len)
{
    pgp_source_signed_param_t *param = (pgp_source_signed_param_t *) src->param;
    if (!param || !len) {
        return;
    }
    pgp_hash_list_update(param->hashes, buf, len);
    if (!param->txt_hashes) {
        return;
    }
    // text signatures hash every line end as CR LF
    const uint8_t *in = (const uint8_t *) buf;
    uint8_t        tmp[1024];
    size_t         tlen = 0;
    for (size_t i = 0; i < len; i++) {
        if (tlen + 2 > sizeof(tmp)) {
            pgp_hash_list_update(param->txt_hashes, tmp, tlen);
            tlen = 0;
        }
        if ((in[i] == '\n') && !param->txt_cr) {
            tmp[tlen++] = '\r';
        }
        tmp[tlen++] = in[i];
        param->txt_cr = in[i] == '\r';
    }
    pgp_hash_list_update(param->txt_hashes, tmp, tlen);
}

static bool
signed_add_hash(pgp_source_signed_param_t *param, pgp_hash_alg_t halg, pgp_sig_type_t type)
{
    if (param->cleartext || (type != PGP_SIG_TEXT)) {
        return pgp_hash_list_add(&param->hashes, halg);
    }
    return pgp_hash_list_add(&param->txt_hashes, halg);
}

bool
signed_src_is_detached(pgp_source_t *src)
{
    pgp_source_signed_param_t *param = (pgp_source_signed_param_t *) src->param;
    return param && param->detached;
}

/* ---------------------------------------------------------------------------
 * Signature packets
 * ------------------------------------------------------------------------- */

// Creation and expiration times and key flags mean something only in the hashed area.
static void
drop_unhashed_meaning(pgp_signature_t *sig)
{
    // Removing moves the later records down, so the index only advances past kept ones.
    size_t i = 0;
    while (pgp_sig_subpkt_t *sub = signature_subpkt_at(sig, i)) {
        if (!sub->hashed && ((sub->type == PGP_SIG_SUBPKT_CREATION_TIME) ||
                             (sub->type == PGP_SIG_SUBPKT_EXPIRATION_TIME) ||
                             (sub->type == PGP_SIG_SUBPKT_KEY_FLAGS))) {
            signature_remove_subpkt(sig, sub);
        } else {
            i++;
        }
    }
}

// The version byte of the packet at the start of src, or -1 when it cannot be seen.
static int
peek_packet_version(pgp_source_t *src)
{
    ssize_t hlen = stream_pkt_hdr_len(src);
    uint8_t buf[16];
    if ((hlen <= 0) || ((size_t) hlen >= sizeof(buf)) ||
        (src_peek(src, buf, (size_t) hlen + 1) != hlen + 1)) {
        return -1;
    }
    return buf[hlen];
}

static bool
known_signature_version(int version)
{
    return (version >= PGP_V2) && (version <= PGP_V4);
}

// Reads one signature packet; a signature that cannot be parsed gets a record of its own, marked
// unknown (and unsupported when its version is not one of ours), and is not an error. *sig
// receives the parsed signature or null.
static vyk_result_t
signed_read_single_signature(pgp_source_signed_param_t *param,
                             pgp_source_t *             readsrc,
                             pgp_signature_t **         sig)
{
    *sig = NULL;
    uint8_t ptag = 0;
    if (src_peek(readsrc, &ptag, 1) != 1) {
        VYK_LOG("failed to read signature packet header");
        return VYK_ERROR_READ;
    }
    int type = get_packet_type(ptag);
    if (type != PGP_PKT_SIGNATURE) {
        VYK_LOG("unexpected packet %d", type);
        return VYK_ERROR_BAD_FORMAT;
    }
    pgp_signature_info_t sinfo = {};
    pgp_signature_info_t *rec =
      (pgp_signature_info_t *) list_append(&param->siginfos, &sinfo, sizeof(sinfo));
    if (!rec) {
        VYK_LOG("siginfo allocation failed");
        return VYK_ERROR_OUT_OF_MEMORY;
    }
    pgp_signature_t readsig;
    uint64_t        readb = readsrc->readb;
    int             version = peek_packet_version(readsrc);
    vyk_result_t    ret = stream_parse_signature(readsrc, &readsig);
    if (ret) {
        VYK_LOG("failed to parse signature");
        rec->unknown = true;
        rec->unsupported = (version >= 0) && !known_signature_version(version);
        // a cut or unreadable packet is a broken message; a packet of an unknown form is not.
        // A packet whose header could not even be taken was not passed over: reading on would
        // find it again forever.
        if ((ret == VYK_ERROR_READ) || src_error(readsrc) || (readsrc->readb == readb)) {
            return ret;
        }
        return VYK_SUCCESS;
    }
    drop_unhashed_meaning(&readsig);
    pgp_signature_t *added = list_append_moved(&param->sigs, &readsig);
    if (!added) {
        VYK_LOG("sig allocation failed");
        free_signature(&readsig);
        return VYK_ERROR_OUT_OF_MEMORY;
    }
    rec->sig = added;
    *sig = added;
    return VYK_SUCCESS;
}

/* ---------------------------------------------------------------------------
 * Checking
 * ------------------------------------------------------------------------- */

static pgp_key_t *
find_primary(pgp_source_signed_param_t *param, const pgp_key_t *subkey)
{
    const uint8_t *grip = pgp_key_get_primary_grip(subkey);
    if (!grip) {
        return NULL;
    }
    for (bool secret : {false, true}) {
        pgp_key_request_ctx_t req = {};
        req.op = PGP_OP_VERIFY;
        req.secret = secret;
        req.search.type = PGP_KEY_SEARCH_GRIP;
        memcpy(req.search.by.grip, grip, PGP_KEY_GRIP_SIZE);
        pgp_key_t *key = pgp_request_key(param->ctx->handler.key_provider, &req);
        if (key && pgp_key_is_primary_key(key)) {
            return key;
        }
    }
    return NULL;
}

static void
signed_validate_signature(pgp_source_signed_param_t *param, pgp_signature_info_t *sinfo)
{
    const pgp_signature_t *sig = sinfo->sig;
    sinfo->valid = false;
    // a certification or key signature must never pass for a signature over data
    if ((sig->type != PGP_SIG_BINARY) && (sig->type != PGP_SIG_TEXT)) {
        VYK_LOG("signature of type 0x%02x is not a signature over data", (unsigned) sig->type);
        return;
    }
    if (!pgp_sig_hash_usable(sig->halg)) {
        VYK_LOG("hash algorithm %d is not accepted for signatures", (int) sig->halg);
        return;
    }
    if ((sig->version >= PGP_V4) && !signature_get_creation(sig)) {
        VYK_LOG("signature without creation time");
        return;
    }
    list        hashes = (!param->cleartext && (sig->type == PGP_SIG_TEXT)) ? param->txt_hashes :
                                                                              param->hashes;
    pgp_hash_t *running = pgp_hash_list_get(hashes, sig->halg);
    pgp_hash_t  copy = {};
    if (!running || !pgp_hash_copy(&copy, running)) {
        VYK_LOG("failed to clone hash context");
        return;
    }
    const pgp_key_t *primary =
      pgp_key_is_subkey(sinfo->signer) ? find_primary(param, sinfo->signer) : NULL;
    const vyk_ctx_t *octx = param->ctx->handler.ctx;
    const bool       accept_weak = octx && (octx->flags & VYK_CTX_ACCEPT_WEAK_HASHES);
    bool usable = signer_usable_at(sinfo->signer, primary, signature_get_creation(sig), accept_weak);
    sinfo->signer_valid = usable;
    sinfo->accept_weak_hash = accept_weak;
    signature_check(sinfo, &copy);
    if (!usable) {
        sinfo->valid = false;
    }
}

// One signature's search for its signer among the keys the provider offers.
struct signer_search_t {
    pgp_source_signed_param_t *param;
    pgp_signature_info_t       start;    // the record before any check
    pgp_key_t *                first;    // the first candidate offered
    pgp_key_t *                accepted; // the candidate the signature verified with
    pgp_signature_info_t       result;   // and its check
};

static void signed_validate_signature(pgp_source_signed_param_t *param, pgp_signature_info_t *sinfo);

static bool
signer_accept(pgp_key_t *key, void *param)
{
    signer_search_t *search = (signer_search_t *) param;
    if (!search->first) {
        search->first = key;
    }
    pgp_signature_info_t info = search->start;
    info.signer = key;
    signed_validate_signature(search->param, &info);
    if (!info.valid) {
        return false;
    }
    search->accepted = key;
    search->result = info;
    return true;
}

// Finds the signer and checks the signature with it. The hashed issuer fingerprint names the
// signer; without it, every key with the issuer key ID is tried (key IDs are short and can be
// made to collide), public keys first, and the first the signature verifies with is the signer.
// When none verifies, the first candidate is reported as the signer of an invalid signature.
// False when the signature names no signer at all.
static bool
signed_find_signer(pgp_source_signed_param_t *param, pgp_signature_info_t *sinfo)
{
    pgp_key_request_ctx_t req = {};
    req.op = PGP_OP_VERIFY;
    if (signature_get_keyfp(sinfo->sig, &req.search.by.fingerprint)) {
        req.search.type = PGP_KEY_SEARCH_FINGERPRINT;
    } else if (signature_get_keyid(sinfo->sig, req.search.by.keyid)) {
        req.search.type = PGP_KEY_SEARCH_KEYID;
    } else {
        VYK_LOG("cannot get signer's key id from signature");
        return false;
    }
    signer_search_t search = {param, *sinfo, NULL, NULL, {}};
    req.accept = signer_accept;
    req.accept_param = &search;
    pgp_key_t *key = NULL;
    for (bool secret : {false, true}) {
        req.secret = secret;
        key = pgp_request_key(param->ctx->handler.key_provider, &req);
        if (key) {
            break;
        }
    }
    if (key && (key == search.accepted)) {
        *sinfo = search.result;
        return true;
    }
    key = key ? key : search.first;
    if (!key) {
        VYK_LOG("signer's key not found");
        sinfo->no_signer = true;
        return true;
    }
    sinfo->signer = key;
    signed_validate_signature(param, sinfo);
    return true;
}

static vyk_result_t
signed_check_signatures(pgp_source_signed_param_t *param)
{
    vyk_result_t ret = VYK_SUCCESS;
    for (list_item *it = list_front(param->siginfos); it; it = list_next(it)) {
        pgp_signature_info_t *sinfo = (pgp_signature_info_t *) it;
        if (!sinfo->sig) {
            // a newer kind of signature beside ours is reported on its own and fails nothing
            if (!sinfo->unsupported) {
                ret = VYK_ERROR_SIGNATURE_INVALID;
            }
            continue;
        }
        if (!signed_find_signer(param, sinfo)) {
            sinfo->unknown = true;
            ret = VYK_ERROR_SIGNATURE_INVALID;
            continue;
        }
        if (sinfo->no_signer) {
            continue;
        }
        if (!sinfo->valid || sinfo->expired) {
            ret = VYK_ERROR_SIGNATURE_INVALID;
        }
    }
    return ret;
}

void
signed_src_report(pgp_source_t *src, bool invalidate)
{
    pgp_source_signed_param_t *param = (pgp_source_signed_param_t *) src->param;
    if (!param || !param->checked) {
        return;
    }
    pgp_signatures_func_t *cb = param->ctx->handler.on_signatures;
    size_t                 count = list_length(param->siginfos);
    std::vector<pgp_signature_info_t> infos;
    infos.reserve(count);
    for (list_item *it = list_front(param->siginfos); it; it = list_next(it)) {
        pgp_signature_info_t info = *(pgp_signature_info_t *) it;
        if (invalidate) {
            // the data around these signatures was altered: none of them stands
            info.valid = false;
        }
        infos.push_back(info);
    }
    if (cb) {
        cb(infos.data(), (int) infos.size(), param->ctx->handler.param);
    }
}

/* ---------------------------------------------------------------------------
 * Cleartext
 * ------------------------------------------------------------------------- */

static void
ct_emit(pgp_source_t *src, pgp_source_signed_param_t *param, const char *data, size_t len)
{
    if (!len) {
        return;
    }
    signed_src_update(src, data, len);
    param->out.append(data, len);
}

static bool
is_ws(char c)
{
    return (c == ' ') || (c == '\t');
}

// Handles one complete line (eol: its line end, may be empty at the end of the data) or one
// piece of a long line (piece set).
static void
ct_process(pgp_source_t *               src,
           pgp_source_signed_param_t *  param,
           const char *                 line,
           size_t                       len,
           const char *                 eol,
           bool                         piece)
{
    if (!param->clr_mline) {
        if ((len >= 2) && (line[0] == '-') && (line[1] == ' ')) {
            line += 2;
            len -= 2;
        } else if ((len > 5) && !memcmp(line, "-----", 5)) {
            param->clr_eod = true;
            return;
        } else if (len && (line[0] == '-')) {
            VYK_LOG("dash at the line begin");
        }
        if (!param->clr_fline) {
            // a line break is hashed as CR LF, whatever it is in the text
            signed_src_update(src, "\r\n", 2);
        }
        param->clr_fline = false;
    }
    size_t content = len;
    while (content && is_ws(line[content - 1])) {
        content--;
    }
    if (content) {
        // the whitespace held back did not end the line after all
        ct_emit(src, param, param->pending_ws.data(), param->pending_ws.size());
        param->pending_ws.clear();
        ct_emit(src, param, line, content);
    }
    if (piece) {
        param->pending_ws.append(line + content, len - content);
        param->clr_mline = true;
        return;
    }
    param->pending_ws.clear();
    param->out.append(eol);
    param->clr_mline = false;
}

// Decodes the next line or piece of text into param->out; false on a read error.
static bool
ct_refill(pgp_source_t *src, pgp_source_signed_param_t *param)
{
    char    buf[CT_PIECE];
    ssize_t got = src_peek(param->readsrc, buf, sizeof(buf));
    if (got < 0) {
        VYK_LOG("failed to read cleartext");
        return false;
    }
    if (!got) {
        VYK_LOG("cleartext without a signature block");
        return false;
    }
    const char *lf = (const char *) memchr(buf, '\n', (size_t) got);
    if (lf) {
        size_t n = (size_t)(lf - buf);
        bool   crlf = n && (buf[n - 1] == '\r');
        ct_process(src, param, buf, crlf ? n - 1 : n, crlf ? "\r\n" : "\n", false);
        if (!param->clr_eod) {
            src_skip(param->readsrc, n + 1);
        }
        return true;
    }
    if ((size_t) got < sizeof(buf)) {
        // the data ends without a line end and without the signature
        VYK_LOG("cleartext without a signature block");
        return false;
    }
    // a long line: this piece, with a CR at its end held back for the next look
    size_t n = (size_t) got;
    if (buf[n - 1] == '\r') {
        n--;
    }
    if (param->pending_ws.size() + n > CT_MAX_PENDING_WS) {
        VYK_LOG("too long run of whitespace in cleartext");
        return false;
    }
    ct_process(src, param, buf, n, "", true);
    if (!param->clr_eod) {
        src_skip(param->readsrc, n);
    }
    return true;
}

static ssize_t
cleartext_src_read(pgp_source_t *src, void *buf, size_t len)
{
    pgp_source_signed_param_t *param = (pgp_source_signed_param_t *) src->param;
    if (!param) {
        return -1;
    }
    size_t done = 0;
    while (done < len) {
        if (param->outpos == param->out.size()) {
            param->out.clear();
            param->outpos = 0;
            if (param->clr_eod) {
                break;
            }
            if (!ct_refill(src, param)) {
                return -1;
            }
            continue;
        }
        size_t n = VYK_MIN(len - done, param->out.size() - param->outpos);
        memcpy((uint8_t *) buf + done, param->out.data() + param->outpos, n);
        param->outpos += n;
        done += n;
    }
    return (ssize_t) done;
}

// Adds the hash algorithms a "Hash: " header names; a name that is no hash (a junk word) fails
// the header, as gpg refuses it, rather than leaving a signature checked with fewer hashes.
static vyk_result_t
ct_parse_hash_header(pgp_source_signed_param_t *param, const char *hdr)
{
    std::string token;
    bool        any = false;
    for (const char *p = hdr;; p++) {
        if (*p && (*p != ',') && (*p != ' ') && (*p != '\t')) {
            token += *p;
            continue;
        }
        if (!token.empty()) {
            pgp_hash_alg_t halg = pgp_str_to_hash_alg(token.c_str());
            if (halg == PGP_HASH_UNKNOWN) {
                char shown[80];
                VYK_LOG("unknown halg: %s", vyk_log_escape(token.c_str(), shown, sizeof(shown)));
                return VYK_ERROR_BAD_FORMAT;
            }
            if (!pgp_hash_list_add(&param->hashes, halg)) {
                return VYK_ERROR_OUT_OF_MEMORY;
            }
            any = true;
            token.clear();
        }
        if (!*p) {
            if (!any) {
                VYK_LOG("empty Hash header");
                return VYK_ERROR_BAD_FORMAT;
            }
            return VYK_SUCCESS;
        }
    }
}

// Whether line has the "Name: value" form of an armor header line.
static bool
ct_header_well_formed(const char *line)
{
    const char *colon = strchr(line, ':');
    if (!colon || (colon == line) || (colon[1] != ' ')) {
        return false;
    }
    for (const char *p = line; p < colon; p++) {
        if ((uint8_t) *p <= ' ' || (uint8_t) *p == 0x7f) {
            return false;
        }
    }
    return true;
}

static vyk_result_t
init_cleartext_signed_src(pgp_source_signed_param_t *param)
{
    char buf[CT_MAX_HEADER_LINE];
    // text before the header line (a mail's own lines) is neither hashed nor delivered
    ssize_t lead = armor_header_offset(param->readsrc);
    if ((lead > 0) && (src_skip(param->readsrc, (size_t) lead) != lead)) {
        VYK_LOG("failed to read header");
        return VYK_ERROR_READ;
    }
    if (!src_read_eq(param->readsrc, buf, CT_HEADER_LEN)) {
        VYK_LOG("failed to read header");
        return VYK_ERROR_READ;
    }
    if (memcmp(buf, CT_HEADER, CT_HEADER_LEN)) {
        VYK_LOG("wrong header");
        return VYK_ERROR_BAD_FORMAT;
    }
    if (!src_skip_eol(param->readsrc)) {
        VYK_LOG("no eol after the cleartext header");
        return VYK_ERROR_BAD_FORMAT;
    }
    bool has_hash_header = false;
    while (true) {
        ssize_t len = src_peek_line(param->readsrc, buf, sizeof(buf));
        if (len < 0) {
            VYK_LOG("failed to peek line");
            return VYK_ERROR_BAD_FORMAT;
        }
        if (len && !ct_header_well_formed(buf)) {
            char shown[80];
            VYK_LOG("malformed cleartext header line '%s'", vyk_log_escape(buf, shown, sizeof(shown)));
            return VYK_ERROR_BAD_FORMAT;
        }
        if (len && !strncmp(buf, "Hash: ", 6)) {
            has_hash_header = true;
            vyk_result_t ret = ct_parse_hash_header(param, buf + 6);
            if (ret) {
                return ret;
            }
        } else if (len) {
            char shown[80];
            VYK_LOG("unknown header '%s'", vyk_log_escape(buf, shown, sizeof(shown)));
        }
        src_skip(param->readsrc, (size_t) len);
        if (!src_skip_eol(param->readsrc)) {
            VYK_LOG("no eol after header line");
            return VYK_ERROR_BAD_FORMAT;
        }
        if (!len) {
            break;
        }
    }
    if (!has_hash_header) {
        // the header is optional: hash with every algorithm the usual peers sign with
        static const pgp_hash_alg_t defaults[] = {
          PGP_HASH_SHA256, PGP_HASH_SHA512, PGP_HASH_SHA384, PGP_HASH_SHA224, PGP_HASH_SHA1};
        for (pgp_hash_alg_t halg : defaults) {
            if (!pgp_hash_list_add(&param->hashes, halg)) {
                return VYK_ERROR_OUT_OF_MEMORY;
            }
        }
    }
    return VYK_SUCCESS;
}

/* ---------------------------------------------------------------------------
 * The layer
 * ------------------------------------------------------------------------- */

static ssize_t
signed_src_read(pgp_source_t *src, void *buf, size_t len)
{
    pgp_source_signed_param_t *param = (pgp_source_signed_param_t *) src->param;
    if (!param) {
        return -1;
    }
    return src_read(param->readsrc, buf, len);
}

static vyk_result_t
signed_read_cleartext_signatures(pgp_source_signed_param_t *param)
{
    pgp_source_t armor;
    memset(&armor, 0, sizeof(armor));
    vyk_result_t ret = init_armored_src(&armor, param->readsrc);
    if (ret) {
        VYK_LOG("no signature block after the cleartext");
        return ret;
    }
    while (!src_eof(&armor)) {
        pgp_signature_t *sig = NULL;
        ret = signed_read_single_signature(param, &armor, &sig);
        if (ret) {
            break;
        }
    }
    if (!ret && src_error(&armor)) {
        ret = VYK_ERROR_READ;
    }
    src_close(&armor);
    return ret;
}

// The signatures are read through the layer itself: its cache may already hold them.
static vyk_result_t
signed_read_trailing_signatures(pgp_source_t *src, pgp_source_signed_param_t *param)
{
    // one-pass signatures are matched innermost first: the last one-pass, the first signature
    for (list_item *it = list_back(param->onepasses); it; it = list_prev(it)) {
        const pgp_one_pass_sig_t *onepass = (const pgp_one_pass_sig_t *) it;
        pgp_signature_t *         sig = NULL;
        vyk_result_t              ret = signed_read_single_signature(param, src, &sig);
        if (ret) {
            return ret;
        }
        // a one-pass packet of an unknown version holds nothing to compare with
        if (sig && (onepass->version == 3) && !signature_matches_onepass(sig, onepass)) {
            VYK_LOG("signature doesn't match one-pass");
            return VYK_ERROR_BAD_FORMAT;
        }
    }
    return VYK_SUCCESS;
}

static vyk_result_t
signed_src_finish(pgp_source_t *src)
{
    pgp_source_signed_param_t *param = (pgp_source_signed_param_t *) src->param;
    if (!param) {
        return VYK_ERROR_BAD_STATE;
    }
    vyk_result_t ret = param->cleartext ? signed_read_cleartext_signatures(param) :
                                          signed_read_trailing_signatures(src, param);
    if (ret) {
        return ret;
    }
    // what follows the signatures belongs to the layer around: signatures of an outer signed
    // layer, or data the reader refuses when it checks that layer
    ret = signed_check_signatures(param);
    param->checked = true;
    return ret;
}

static void
signed_src_close(pgp_source_t *src)
{
    pgp_source_signed_param_t *param = (pgp_source_signed_param_t *) src->param;
    if (!param) {
        return;
    }
    list_destroy(&param->onepasses);
    pgp_hash_list_free(&param->hashes);
    pgp_hash_list_free(&param->txt_hashes);
    list_destroy(&param->siginfos);
    signature_list_destroy(&param->sigs);
    if (!param->out.empty()) {
        pgp_forget(&param->out[0], param->out.size());
    }
    delete param;
    src->param = NULL;
}

// A one-pass packet of a version other than 3 is kept as a place holder for its signature: its
// version and, as in every version so far, its last byte as the nested flag.
static vyk_result_t
read_unknown_onepass(pgp_source_t *src, pgp_one_pass_sig_t *onepass)
{
    memset(onepass, 0, sizeof(*onepass));
    packet_body_holder holder;
    vyk_result_t       ret = stream_read_packet_body(src, &holder.body);
    if (ret) {
        return ret;
    }
    if (holder.body.len < 2) {
        VYK_LOG("one-pass signature packet too short");
        return VYK_ERROR_BAD_FORMAT;
    }
    onepass->version = holder.body.data[0];
    onepass->nested = holder.body.data[holder.body.len - 1] ? 1 : 0;
    VYK_LOG("one-pass signature of unknown version %d", (int) onepass->version);
    return VYK_SUCCESS;
}

static vyk_result_t
signed_read_leading(pgp_source_signed_param_t *param)
{
    pgp_source_t *readsrc = param->readsrc;
    while (true) {
        uint8_t ptag = 0;
        if (src_peek(readsrc, &ptag, 1) != 1) {
            VYK_LOG("failed to read packet header");
            return VYK_ERROR_READ;
        }
        int type = get_packet_type(ptag);
        if (type == PGP_PKT_ONE_PASS_SIG) {
            pgp_one_pass_sig_t onepass;
            uint64_t           readb = readsrc->readb;
            int                version = peek_packet_version(readsrc);
            if ((version >= 0) && (version != 3)) {
                // a newer key's one-pass packet: its signature still follows the data
                vyk_result_t ret = read_unknown_onepass(readsrc, &onepass);
                if (ret) {
                    return ret;
                }
                if (!list_append(&param->onepasses, &onepass, sizeof(onepass))) {
                    return VYK_ERROR_OUT_OF_MEMORY;
                }
                if (onepass.nested) {
                    break;
                }
                if (src_eof(readsrc)) {
                    param->detached = true;
                    break;
                }
                continue;
            }
            vyk_result_t ret = stream_parse_one_pass(readsrc, &onepass);
            // a packet that was not even passed over would be found again forever
            if ((ret == VYK_ERROR_READ) || (ret && (readsrc->readb == readb))) {
                return ret;
            }
            if (!ret) {
                if (!list_append(&param->onepasses, &onepass, sizeof(onepass)) ||
                    !signed_add_hash(param, onepass.halg, onepass.type)) {
                    return VYK_ERROR_OUT_OF_MEMORY;
                }
                if (onepass.nested) {
                    // the last one-pass signature before the data
                    break;
                }
            }
        } else if (type == PGP_PKT_SIGNATURE) {
            pgp_signature_t *sig = NULL;
            vyk_result_t     ret = signed_read_single_signature(param, readsrc, &sig);
            if (ret) {
                return ret;
            }
            if (sig && !signed_add_hash(param, sig->halg, sig->type)) {
                return VYK_ERROR_OUT_OF_MEMORY;
            }
        } else if ((type == PGP_PKT_MARKER) || (type == PGP_PKT_PADDING_TAG)) {
            vyk_result_t ret = stream_skip_packet(readsrc);
            if (ret) {
                return ret;
            }
            continue;
        } else {
            break;
        }
        if (src_eof(readsrc)) {
            param->detached = true;
            break;
        }
    }
    if (!param->onepasses && !param->siginfos) {
        VYK_LOG("no signatures");
        return VYK_ERROR_BAD_PARAMETERS;
    }
    if (param->onepasses && param->siginfos) {
        VYK_LOG("warning: one-passes are mixed with signatures");
    }
    return VYK_SUCCESS;
}

vyk_result_t
init_signed_src(pgp_processing_ctx_t *ctx, pgp_source_t *src, pgp_source_t *readsrc)
{
    if (!ctx->handler.key_provider) {
        VYK_LOG("no key provider");
        return VYK_ERROR_BAD_PARAMETERS;
    }
    // packets start with bit 7 set, cleartext with its dashes: data inside a packet that
    // happens to hold the cleartext header line is still data
    uint8_t first = 0;
    bool    cleartext = (src_peek(readsrc, &first, 1) == 1) && !(first & 0x80) &&
                     is_cleartext_source(readsrc);
    if (!init_src_common(src, 0)) {
        return VYK_ERROR_OUT_OF_MEMORY;
    }
    pgp_source_signed_param_t *param = new (std::nothrow) pgp_source_signed_param_t();
    if (!param) {
        src_close(src);
        return VYK_ERROR_OUT_OF_MEMORY;
    }
    src->param = param;
    param->ctx = ctx;
    param->readsrc = readsrc;
    param->cleartext = cleartext;
    src->read = cleartext ? cleartext_src_read : signed_src_read;
    src->finish = signed_src_finish;
    src->close = signed_src_close;
    src->type = cleartext ? PGP_STREAM_CLEARTEXT : PGP_STREAM_SIGNED;
    if (!cleartext && src->cache) {
        // the trailing signatures are read from readsrc: reading ahead through this layer
        // would leave them in its own cache
        src->cache->readahead = false;
    }

    vyk_result_t ret = cleartext ? init_cleartext_signed_src(param) : signed_read_leading(param);
    if (ret) {
        src_close(src);
    }
    return ret;
}
