#include "reader-support.h"
#include <cstring>
#include "fingerprint.h"
#include "pgp/stream-common.h"
#include "pgp/stream-packet.h"
#include "pgp/stream-key.h"
#include "pgp/stream-sig.h"
#include "pgp/signature-subpkt.h"
#include "test-rng.h"

static void
free_test_key(pgp_key_t *key)
{
    for (list_item *it = list_front(key->uids); it; it = list_next(it)) {
        pgp_userid_t *uid = (pgp_userid_t *) it;
        free_userid_pkt(&uid->pkt);
        free(uid->str);
    }
    list_destroy(&key->uids);
    for (list_item *it = list_front(key->subsigs); it; it = list_next(it)) {
        free_signature(&((pgp_subsig_t *) it)->sig);
    }
    list_destroy(&key->subsigs);
    list_destroy(&key->subkey_grips);
    free(key->primary_grip);
    free_key_pkt(&key->pkt);
    delete key;
}

TestRing::~TestRing()
{
    for (pgp_key_t *key : keys) {
        free_test_key(key);
    }
}

static pgp_key_t *
new_test_key(pgp_key_pkt_t *pkt, bool unlock)
{
    pgp_key_t *key = new pgp_key_t();
    memset(key, 0, sizeof(*key));
    key->pkt = *pkt;
    memset(pkt, 0, sizeof(*pkt));
    EXPECT_EQ(pgp_keyid(key->keyid, PGP_KEY_ID_SIZE, &key->pkt), VYK_SUCCESS);
    EXPECT_EQ(pgp_fingerprint(&key->fingerprint, &key->pkt), VYK_SUCCESS);
    EXPECT_TRUE(vyk_key_store_get_key_grip(&key->pkt.material, key->grip));
    key->format = PGP_KEY_STORE_GPG;
    key->valid = true;
    key->validated = true;
    if (unlock && is_secret_key_pkt(key->pkt.tag) && !key->pkt.material.secret) {
        EXPECT_EQ(decrypt_secret_key(&key->pkt, "password"), VYK_SUCCESS);
    }
    return key;
}

bool
TestRing::add_bytes(const bytes &data, bool unlock)
{
    pgp_source_t src = {};
    if (data.empty() || init_mem_src(&src, data.data(), data.size(), false)) {
        return false;
    }
    bool       ok = true;
    pgp_key_t *primary = nullptr;
    pgp_key_t *cur = nullptr;
    uint32_t   uididx = PGP_UID_NONE;
    while (ok && !src_eof(&src)) {
        int tag = stream_pkt_type(&src);
        if (is_key_pkt(tag)) {
            pgp_key_pkt_t pkt = {};
            ok = !stream_parse_key(&src, &pkt);
            if (!ok) {
                break;
            }
            cur = new_test_key(&pkt, unlock);
            keys.push_back(cur);
            uididx = PGP_UID_NONE;
            if (is_primary_key_pkt(tag)) {
                primary = cur;
            } else if (primary) {
                cur->primary_grip = (uint8_t *) malloc(PGP_KEY_GRIP_SIZE);
                memcpy(cur->primary_grip, primary->grip, PGP_KEY_GRIP_SIZE);
                list_append(&primary->subkey_grips, cur->grip, PGP_KEY_GRIP_SIZE);
            }
        } else if (((tag == PGP_PKT_USER_ID) || (tag == PGP_PKT_USER_ATTR)) && cur) {
            pgp_userid_t uid = {};
            ok = !stream_parse_userid(&src, &uid.pkt);
            uid.str = strndup((const char *) uid.pkt.uid, uid.pkt.uid_len);
            list_append(&cur->uids, &uid, sizeof(uid));
            uididx = (uint32_t)(list_length(cur->uids) - 1);
        } else if ((tag == PGP_PKT_SIGNATURE) && cur) {
            pgp_subsig_t subsig = {};
            ok = !stream_parse_signature(&src, &subsig.sig);
            subsig.uid = uididx;
            if (ok && signature_has_key_flags(&subsig.sig)) {
                cur->key_flags = signature_get_key_flags(&subsig.sig);
            }
            list_append(&cur->subsigs, &subsig, sizeof(subsig));
        } else {
            ok = (tag > 0) && !stream_skip_packet(&src);
        }
    }
    src_close(&src);
    return ok;
}

bool
TestRing::add_file(const std::string &path, bool unlock)
{
    return add_bytes(file_bytes(path), unlock);
}

pgp_key_t *
TestRing::by_keyid(const uint8_t *keyid) const
{
    for (pgp_key_t *key : keys) {
        if (!memcmp(key->keyid, keyid, PGP_KEY_ID_SIZE)) {
            return key;
        }
    }
    return nullptr;
}

pgp_key_t *
TestRing::primary_of(const pgp_key_t *subkey) const
{
    for (pgp_key_t *key : keys) {
        if (subkey->primary_grip && !memcmp(key->grip, subkey->primary_grip, PGP_KEY_GRIP_SIZE)) {
            return key;
        }
    }
    return nullptr;
}

pgp_key_t *
test_ring_provider(const pgp_key_request_ctx_t *ctx, void *userdata)
{
    TestRing *ring = (TestRing *) userdata;
    ring->requests++;
    for (pgp_key_t *key : ring->keys) {
        bool match = false;
        if (ctx->search.type == PGP_KEY_SEARCH_KEYID) {
            match = !memcmp(key->keyid, ctx->search.by.keyid, PGP_KEY_ID_SIZE);
        } else if (ctx->search.type == PGP_KEY_SEARCH_GRIP) {
            match = !memcmp(key->grip, ctx->search.by.grip, PGP_KEY_GRIP_SIZE);
        }
        if (match && (!ctx->secret || is_secret_key_pkt(key->pkt.tag))) {
            return key;
        }
    }
    return nullptr;
}

bytes
str_bytes(const std::string &s)
{
    return bytes(s.begin(), s.end());
}

std::string
bytes_str(const bytes &b)
{
    return std::string(b.begin(), b.end());
}

std::string
hex_keyid(const uint8_t *keyid)
{
    return to_hex(keyid, PGP_KEY_ID_SIZE, true);
}

namespace {

struct RunState {
    ReadResult *       res;
    const ReadOptions *opts;
    pgp_dest_t         dst{};
    bool               dst_made = false;
};

bool
dest_provider(pgp_parse_handler_t *handler, pgp_dest_t **dst, bool *closedst, const char *filename)
{
    RunState *st = (RunState *) handler->param;
    st->res->dest_asked = true;
    st->res->filename = filename ? filename : "";
    if (init_mem_dest(&st->dst, NULL, 0)) {
        return false;
    }
    st->dst_made = true;
    *dst = &st->dst;
    *closedst = false;
    return true;
}

bool
src_provider(pgp_parse_handler_t *handler, pgp_source_t *src)
{
    RunState *st = (RunState *) handler->param;
    if (!st->opts->detached_data) {
        return false;
    }
    const bytes &d = *st->opts->detached_data;
    return !init_mem_src(src, d.data(), d.size(), false);
}

void
on_signatures(pgp_signature_info_t *sigs, int count, void *param)
{
    RunState *st = (RunState *) param;
    st->res->sig_reports++;
    st->res->sigs.clear();
    for (int i = 0; i < count; i++) {
        ReadResult::Sig s{};
        s.valid = sigs[i].valid;
        s.unknown = sigs[i].unknown;
        s.no_signer = sigs[i].no_signer;
        s.expired = sigs[i].expired;
        s.has_sig = sigs[i].sig != nullptr;
        s.type = s.has_sig ? sigs[i].sig->type : 0;
        s.halg = s.has_sig ? sigs[i].sig->halg : 0;
        if (sigs[i].signer) {
            s.signer_keyid = hex_keyid(pgp_key_get_keyid(sigs[i].signer));
        }
        st->res->sigs.push_back(s);
    }
}

struct PassState {
    const char *password;
    int *       count;
};

bool
password_cb(const pgp_password_ctx_t *ctx, char *password, size_t size, void *userdata)
{
    (void) ctx;
    PassState *ps = (PassState *) userdata;
    (*ps->count)++;
    if (strlen(ps->password) + 1 > size) {
        return false;
    }
    strcpy(password, ps->password);
    return true;
}

pgp_key_t *
ring_secret_keys(pgp_parse_handler_t *handler, pgp_key_t *after)
{
    RunState *st = (RunState *) handler->param;
    if (!st->opts->ring) {
        return nullptr;
    }
    bool seen = after == nullptr;
    for (pgp_key_t *key : st->opts->ring->keys) {
        if (seen && is_secret_key_pkt(key->pkt.tag)) {
            return key;
        }
        if (key == after) {
            seen = true;
        }
    }
    return nullptr;
}

} // namespace

ReadResult
read_message(const bytes &msg, const ReadOptions &opts)
{
    ReadResult res;
    RunState   st{&res, &opts};
    vyk_ctx_t  ctx;
    vyk_ctx_init(&ctx, test_rng());
    if (opts.allow_unprotected) {
        ctx.flags |= VYK_CTX_ALLOW_UNPROTECTED;
    }
    pgp_key_provider_t      kp = {test_ring_provider, opts.ring};
    PassState               ps = {opts.password, &res.password_requests};
    pgp_password_provider_t pp = {password_cb, &ps};
    pgp_parse_handler_t     handler = {};
    handler.password_provider = opts.password ? &pp : nullptr;
    handler.key_provider = opts.ring ? &kp : nullptr;
    handler.dest_provider = dest_provider;
    handler.src_provider = src_provider;
    handler.on_signatures = on_signatures;
    handler.ctx = &ctx;
    handler.param = &st;
    handler.secret_keys = opts.wildcard_keys ? ring_secret_keys : nullptr;

    pgp_source_t src = {};
    EXPECT_EQ(init_mem_src(&src, msg.data(), msg.size(), false), VYK_SUCCESS);
    testing::internal::CaptureStderr();
    res.ret = process_pgp_source(&handler, &src);
    res.log = testing::internal::GetCapturedStderr();
    src_close(&src);
    if (st.dst_made) {
        dst_flush(&st.dst);
        const uint8_t *mem = (const uint8_t *) mem_dest_get_memory(&st.dst);
        if (mem) {
            res.data.assign(mem, mem + st.dst.writeb);
        }
        dst_close(&st.dst, true);
    }
    vyk_ctx_free(&ctx);
    return res;
}
