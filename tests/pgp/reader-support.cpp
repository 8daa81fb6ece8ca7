/*
 * Loads keys from packet bytes, runs the message reader with callbacks that record what it did,
 * and builds signed or encrypted packets for it to read. A TestRing owns the keys it loads and
 * answers key requests from them. A read sets up one RunState that the callbacks share; they fill
 * the ReadResult while process_pgp_source runs, and the output is copied out afterwards. The
 * signing helpers use a key's secret material, so the key must have been loaded with its secret
 * part in clear.
 */
#include "reader-support.h"
#include <cstring>
#include "packet/fingerprint.h"
#include "packet/stream.h"
#include "packet/framing.h"
#include "packet/key-packet.h"
#include "packet/signature-packet.h"
#include "test-rng.h"

static void
free_test_key(pgp_key_t *key)
{
    // Releases what the key holds; the struct itself came from new and is deleted separately.
    pgp_key_free_data(key);
    delete key;
}

// The ring owns its keys, so pointers obtained from by_keyid, primary_of or test_ring_provider
// must not be used after it is gone.
TestRing::~TestRing()
{
    for (pgp_key_t *key : keys) {
        free_test_key(key);
    }
}

// Takes over the contents of pkt and leaves it empty. The ID, fingerprint and grip are computed
// from the packet once it sits in the key.
static pgp_key_t *
new_test_key(pgp_key_pkt_t *pkt, bool unlock)
{
    pgp_key_t *key = new pgp_key_t();
    // the packet's contents move into the key
    key->pkt = std::move(*pkt);
    // Rebuilds the caller's packet as an empty one, so that the key is the sole holder of the
    // contents.
    new (pkt) pgp_key_pkt_t();
    EXPECT_EQ(pgp_keyid(key->keyid, PGP_KEY_ID_SIZE, &key->pkt), VYK_SUCCESS);
    EXPECT_EQ(pgp_fingerprint(&key->fingerprint, &key->pkt), VYK_SUCCESS);
    EXPECT_TRUE(pgp_key_material_grip(&key->pkt.material, key->grip));
    key->format = PGP_KEY_STORE_GPG;
    // Marked valid by hand: no self-signature is checked here, so a fixture's keys are usable
    // whatever its signatures say.
    key->valid = true;
    key->validated = true;
    // Skips public keys and secret keys whose material is already in clear; the rest must be
    // locked with "password".
    if (unlock && is_secret_key_pkt(key->pkt.tag) && !key->pkt.material.secret) {
        EXPECT_EQ(decrypt_secret_key(&key->pkt, "password"), VYK_SUCCESS);
    }
    return key;
}

// Reads a sequence of packets in which user IDs and signatures belong to the key before them.
// Empty input or the first packet that fails gives false, but keys added up to then stay in the
// ring.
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
    // Tells which user ID a signature belongs to. Signatures straight after a key get
    // PGP_UID_NONE, those after its second user ID get 1, and the next key resets it.
    uint32_t   uididx = PGP_UID_NONE;
    while (ok && !src_eof(&src)) {
        int tag = stream_pkt_type(&src);
        if (is_key_pkt(tag)) {
            pgp_key_pkt_t pkt = {};
            // Offset of the packet header in data; with readb after parsing it bounds the raw
            // copy. A packet from offset 300 to 450 is stored as 150 bytes.
            size_t        start = (size_t) src.readb;
            ok = !stream_parse_key(&src, &pkt);
            if (!ok) {
                break;
            }
            cur = new_test_key(&pkt, unlock);
            // the packet as stored: locked keys are decrypted from it
            EXPECT_TRUE(pgp_key_add_rawpacket(
              cur, data.data() + start, (size_t) src.readb - start, (pgp_pkt_type_t) tag));
            keys.push_back(cur);
            uididx = PGP_UID_NONE;
            if (is_primary_key_pkt(tag)) {
                primary = cur;
            } else if (primary) {
                // Links both ways by grip: the subkey holds its primary's grip, which primary_of
                // searches for, and the primary lists the subkey's. A subkey seen before any
                // primary stays unlinked.
                cur->primary_grip = (uint8_t *) malloc(PGP_KEY_GRIP_SIZE);
                memcpy(cur->primary_grip, primary->grip, PGP_KEY_GRIP_SIZE);
                list_append(&primary->subkey_grips, cur->grip, PGP_KEY_GRIP_SIZE);
            }
        } else if (((tag == PGP_PKT_USER_ID) || (tag == PGP_PKT_USER_ATTR)) && cur) {
            pgp_userid_t uid = {};
            ok = !stream_parse_userid(&src, &uid.pkt);
            // The packet's user ID is counted by uid_len and not terminated, so strndup adds the
            // final zero.
            uid.str = strndup((const char *) uid.pkt.uid, uid.pkt.uid_len);
            list_append(&cur->uids, &uid, sizeof(uid));
            uididx = (uint32_t)(list_length(cur->uids) - 1);
        } else if ((tag == PGP_PKT_SIGNATURE) && cur) {
            pgp_subsig_t subsig = {};
            ok = !stream_parse_signature(&src, &subsig.sig);
            subsig.uid = uididx;
            // A later signature with key flags replaces the flags of an earlier one. They go to
            // the current key, so a subkey's binding signature sets the subkey's flags.
            if (ok && signature_has_key_flags(&subsig.sig)) {
                cur->key_flags = signature_get_key_flags(&subsig.sig);
            }
            list_append_moved(&cur->subsigs, &subsig);
        } else {
            // Other packets are skipped, as are user IDs and signatures that come before any key.
            // A tag of zero or below makes the load fail.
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
    // The first match in load order wins, so if a public and a secret copy of one key are loaded,
    // the earlier one is returned.
    for (pgp_key_t *key : keys) {
        if (!memcmp(key->keyid, keyid, PGP_KEY_ID_SIZE)) {
            return key;
        }
    }
    return nullptr;
}

// Gives null for a primary key, which has no primary_grip, and for a subkey whose primary is not
// in the ring.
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
    // Counts requests that find nothing as well.
    ring->requests++;
    for (pgp_key_t *key : ring->keys) {
        bool match = false;
        switch (ctx->search.type) {
        case PGP_KEY_SEARCH_KEYID:
            match = !memcmp(key->keyid, ctx->search.by.keyid, PGP_KEY_ID_SIZE);
            break;
        case PGP_KEY_SEARCH_GRIP:
            match = !memcmp(key->grip, ctx->search.by.grip, PGP_KEY_GRIP_SIZE);
            break;
        case PGP_KEY_SEARCH_FINGERPRINT:
            match = fingerprint_equal(&key->fingerprint, &ctx->search.by.fingerprint);
            break;
        case PGP_KEY_SEARCH_ANY:
            match = true;
            break;
        default:
            break;
        }
        // A key that matches but fails the secret or accept test does not end the search. With a
        // public copy loaded ahead of the secret one, a request for a secret key passes over the
        // first and returns the second.
        if (match && (!ctx->secret || is_secret_key_pkt(key->pkt.tag)) &&
            (!ctx->accept || ctx->accept(key, ctx->accept_param))) {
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

// What the callbacks of one read share. It lives on the stack of read_message_src, and dst_made
// says whether there is an output to flush and close at the end.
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
    // Recorded before the output is created, so the result shows the request even if that fails. A
    // null name is stored as an empty string.
    st->res->filename = filename ? filename : "";
    if (st->opts->discard_output ? init_null_dest(&st->dst) : init_mem_dest(&st->dst, NULL, 0)) {
        return false;
    }
    // The reader is told not to close the output, because read_message_src still has to copy the
    // memory out of it.
    st->dst_made = true;
    *dst = &st->dst;
    *closedst = false;
    return true;
}

bool
src_provider(pgp_parse_handler_t *handler, pgp_source_t *src)
{
    RunState *st = (RunState *) handler->param;
    // Without detached data from the test the request is refused.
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
    // Each report replaces the list, so after several reports sigs holds the last one while
    // sig_reports holds their number.
    st->res->sigs.clear();
    for (int i = 0; i < count; i++) {
        ReadResult::Sig s{};
        s.valid = sigs[i].valid;
        s.unknown = sigs[i].unknown;
        s.unsupported = sigs[i].unsupported;
        s.no_signer = sigs[i].no_signer;
        s.expired = sigs[i].expired;
        // An entry may come without a parsed signature; its type and hash algorithm are then
        // reported as 0.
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
    // The count goes up before the length check, so a password that does not fit still counts as a
    // request.
    PassState *ps = (PassState *) userdata;
    (*ps->count)++;
    // The terminating zero needs room too: "password" takes a buffer of at least 9 bytes.
    if (strlen(ps->password) + 1 > size) {
        return false;
    }
    strcpy(password, ps->password);
    return true;
}

// The ring's keys; a search for every key (hidden recipients) only when the test offers them.
pgp_key_t *
run_key_provider(const pgp_key_request_ctx_t *ctx, void *userdata)
{
    RunState *st = (RunState *) userdata;
    // A test's own answer function replaces the ring entirely, so the ring's request count does
    // not move.
    if (st->opts->answer) {
        return st->opts->answer(ctx);
    }
    // Refused here without reaching the ring, so this does not add to its request count either.
    if ((ctx->search.type == PGP_KEY_SEARCH_ANY) && !st->opts->wildcard_keys) {
        return nullptr;
    }
    return test_ring_provider(ctx, st->opts->ring);
}

} // namespace

ReadResult
read_message(const bytes &msg, const ReadOptions &opts)
{
    pgp_source_t src = {};
    EXPECT_EQ(init_mem_src(&src, msg.data(), msg.size(), false), VYK_SUCCESS);
    ReadResult res = read_message_src(&src, opts);
    src_close(&src);
    return res;
}

ReadResult
read_message_src(pgp_source_t *src, const ReadOptions &opts)
{
    ReadResult res;
    RunState   st{&res, &opts};
    vyk_ctx_t  ctx;
    vyk_ctx_init(&ctx, test_rng());
    if (opts.allow_unprotected) {
        ctx.flags |= VYK_CTX_ALLOW_UNPROTECTED;
    }
    pgp_key_provider_t      kp = {run_key_provider, &st};
    PassState               ps = {opts.password, &res.password_requests};
    pgp_password_provider_t pp = {password_cb, &ps};
    pgp_parse_handler_t     handler = {};
    handler.password_provider = opts.password ? &pp : nullptr;
    // Set if there is a ring or an answer function, so run_key_provider has a ring whenever it
    // gets as far as using one.
    handler.key_provider = (opts.ring || opts.answer) ? &kp : nullptr;
    handler.dest_provider = dest_provider;
    handler.src_provider = src_provider;
    handler.on_signatures = on_signatures;
    handler.ctx = &ctx;
    handler.param = &st;

    // googletest allows one stderr capture at a time, so a caller must not have its own running
    // around a read.
    testing::internal::CaptureStderr();
    res.ret = process_pgp_source(&handler, src);
    res.log = testing::internal::GetCapturedStderr();
    if (st.dst_made) {
        // Flushed first so that writeb and the memory include bytes still in the output's cache.
        dst_flush(&st.dst);
        res.written = st.dst.writeb;
        // Discarded output has no memory to fetch; written still gives its size.
        const uint8_t *mem =
          opts.discard_output ? nullptr : (const uint8_t *) mem_dest_get_memory(&st.dst);
        if (mem) {
            res.data.assign(mem, mem + st.dst.writeb);
        }
        // Closed after the copy above, since the memory belongs to the output.
        dst_close(&st.dst, true);
    }
    vyk_ctx_free(&ctx);
    return res;
}

#include "test-packets.h"
#include "packet/signature-calc.h"
#include "crypto/s2k.h"
#include "crypto/symmetric.h"
#include "crypto/hash.h"

// The name's length is stored in one byte, so a name may have at most 255 characters.
bytes
literal_packet(const bytes &data, char format, const std::string &name)
{
    std::string hdr;
    hdr += format;
    hdr += (char) name.size();
    hdr += name;
    // The four-byte date. The explicit length keeps its zero bytes, where a plain C string would
    // end after the first byte.
    hdr += std::string("\x5f\0\0\0", 4);
    return packet(PGP_PKT_LITDATA, cat({str_bytes(hdr), data}));
}

static bytes
write_sig(const pgp_signature_t *sig)
{
    pgp_dest_t dst = {};
    EXPECT_EQ(init_mem_dest(&dst, NULL, 0), VYK_SUCCESS);
    EXPECT_TRUE(stream_write_signature(sig, &dst));
    const uint8_t *mem = (const uint8_t *) mem_dest_get_memory(&dst);
    // Copied before dst_close, which ends the life of the memory.
    bytes          res(mem, mem + dst.writeb);
    dst_close(&dst, true);
    return res;
}

static bool
finish_sig(pgp_signature_t *sig, pgp_key_t *key, pgp_hash_t *hash)
{
    return signature_calculate(sig, &key->pkt.material, hash, test_rng()) == VYK_SUCCESS;
}

bytes
sign_data(pgp_key_t *                                   key,
          pgp_sig_type_t                                type,
          const bytes &                                 data,
          uint32_t                                      created,
          const std::function<void(pgp_signature_t *)> &tweak)
{
    pgp_signature_t sig = {};
    sig.version = PGP_V4;
    sig.type = type;
    sig.palg = key->pkt.alg;
    sig.halg = PGP_HASH_SHA512;
    EXPECT_TRUE(signature_set_creation(&sig, created));
    EXPECT_TRUE(signature_set_keyfp(&sig, &key->fingerprint));
    EXPECT_TRUE(signature_set_keyid(&sig, key->keyid));
    // Runs after the defaults and before the hashed data is built, so the signature covers changes
    // to hashed fields. A changed halg also selects the hash created below.
    if (tweak) {
        tweak(&sig);
    }
    EXPECT_TRUE(signature_fill_hashed_data(&sig));
    pgp_hash_t hash = {};
    EXPECT_TRUE(pgp_hash_create(&hash, sig.halg));
    // The bytes are hashed as given whatever the type, so for a text signature the caller must
    // pass line endings already in canonical form.
    pgp_hash_add(&hash, data.data(), data.size());
    EXPECT_TRUE(finish_sig(&sig, key, &hash));
    bytes res = write_sig(&sig);
    free_signature(&sig);
    return res;
}

// Adds a real revocation signature to the key in memory and also sets the fields that mark it
// revoked, since nothing here evaluates the signature again.
void
revoke_key(pgp_key_t *primary, pgp_revocation_type_t code, uint32_t created)
{
    pgp_subsig_t subsig = {};
    subsig.uid = PGP_UID_NONE;
    // Refers into subsig, so the signature must be finished before subsig is moved into the list.
    pgp_signature_t &sig = subsig.sig;
    sig.version = PGP_V4;
    sig.type = PGP_SIG_REV_KEY;
    sig.palg = primary->pkt.alg;
    sig.halg = PGP_HASH_SHA256;
    EXPECT_TRUE(signature_set_creation(&sig, created));
    EXPECT_TRUE(signature_set_keyfp(&sig, &primary->fingerprint));
    EXPECT_TRUE(signature_set_keyid(&sig, primary->keyid));
    EXPECT_TRUE(signature_set_revocation_reason(&sig, code, "test"));
    EXPECT_TRUE(signature_fill_hashed_data(&sig));
    pgp_hash_t hash = {};
    EXPECT_TRUE(signature_hash_direct(&sig, &primary->pkt, &hash));
    EXPECT_TRUE(finish_sig(&sig, primary, &hash));
    list_append_moved(&primary->subsigs, &subsig);
    primary->revoked = 1;
    primary->revocation.code = code;
}

bytes
encrypted_message(const bytes &inner, const char *password, Protection prot)
{
    uint8_t key[32];
    EXPECT_EQ(pgp_s2k_simple(PGP_HASH_SHA256, key, sizeof(key), password), 0);
    // Version 4, cipher, simple S2K and its hash. No encrypted session key follows, so the key
    // derived from the password encrypts the data directly.
    bytes skesk = packet(PGP_PKT_SK_SESSION_KEY, {4, PGP_SA_AES_256, 0, PGP_HASH_SHA256});

    bytes plain = pattern(16, 7);
    // The prefix is one cipher block with its last two bytes repeated, 16 + 2 = 18 bytes, which
    // lets a reader notice a wrong key early.
    plain.push_back(plain[14]);
    plain.push_back(plain[15]);
    bytes        body;
    pgp_crypt_t  crypt;
    EXPECT_EQ(pgp_cipher_cfb_start(&crypt, PGP_SA_AES_256, key, NULL), VYK_SUCCESS);
    if (prot == Protection::NONE) {
        bytes enc(18);
        pgp_cipher_cfb_encrypt(&crypt, enc.data(), plain.data(), 18);
        // The older packet restarts CFB after the prefix, with ciphertext bytes 2 to 17 as the
        // feedback block. Without this step a reader would get the start of the data wrong. The
        // integrity-protected form below runs on without a restart.
        pgp_cipher_cfb_resync(&crypt, enc.data() + 2);
        bytes rest(inner.size());
        pgp_cipher_cfb_encrypt(&crypt, rest.data(), inner.data(), inner.size());
        body = cat({enc, rest});
    } else {
        plain.insert(plain.end(), inner.begin(), inner.end());
        // Header of the modification detection packet: tag 19 in new format, length 20. The SHA-1
        // covers the prefix, the data and these two bytes, so they are added before hashing.
        plain.push_back(0xD3);
        plain.push_back(0x14);
        pgp_hash_t sha = {};
        EXPECT_TRUE(pgp_hash_create(&sha, PGP_HASH_SHA1));
        pgp_hash_add(&sha, plain.data(), plain.size());
        uint8_t digest[PGP_MAX_HASH_SIZE];
        pgp_hash_finish(&sha, digest);
        if (prot == Protection::BAD_MDC) {
            // One flipped bit in the digest leaves the data itself decryptable, so just the
            // integrity check fails.
            digest[7] ^= 0x40;
        }
        plain.insert(plain.end(), digest, digest + 20);
        // The version byte 1 stays outside the encryption.
        body.assign(1, 1);
        bytes enc(plain.size());
        pgp_cipher_cfb_encrypt(&crypt, enc.data(), plain.data(), plain.size());
        body.insert(body.end(), enc.begin(), enc.end());
    }
    pgp_cipher_cfb_finish(&crypt);
    return cat({skesk, packet(prot == Protection::NONE ? PGP_PKT_SE_DATA : PGP_PKT_SE_IP_DATA, body)});
}
