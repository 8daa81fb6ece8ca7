// Message reader: the keys it asks for while decrypting and verifying count only when they are
// what was asked for (the key of the search, of the asked kind), whatever the provider answers.
#include <gtest/gtest.h>
#include <cstring>
#include "reader-support.h"

namespace {

// The key of the ring that has the ID of the request's key-ID search, or null.
pgp_key_t *
by_request_keyid(const TestRing &ring, const pgp_key_request_ctx_t *ctx)
{
    return ctx->search.type == PGP_KEY_SEARCH_KEYID ? ring.by_keyid(ctx->search.by.keyid) : nullptr;
}

} // namespace

TEST(ReaderKeyRequests, AnswersOutsideTheRequestAreRefused)
{
    TestRing p256_sec, p256_pub, p384_sec, p384_pub;
    ASSERT_TRUE(p256_sec.add_file(data_path("gpg/p256-sec.gpg")));
    ASSERT_TRUE(p256_pub.add_file(data_path("gpg/p256-pub.gpg")));
    ASSERT_TRUE(p384_sec.add_file(data_path("gpg/p384-sec.gpg")));
    ASSERT_TRUE(p384_pub.add_file(data_path("gpg/p384-pub.gpg")));
    // the ECDH subkeys: the same algorithm, another key
    pgp_key_t *other_ecdh = p384_sec.keys.back();
    pgp_key_t *other_primary = p384_pub.keys.front();
    ASSERT_TRUE(other_ecdh->primary_grip);
    ASSERT_FALSE(other_primary->primary_grip);

    const bytes encrypted = file_bytes(data_path("gpg/p256-enc.gpg"));
    const bytes signed_msg = file_bytes(data_path("gpg/p256-signed.gpg"));
    struct Case {
        const char *                                              name;
        const bytes *                                             msg;
        std::function<pgp_key_t *(const pgp_key_request_ctx_t *)> answer;
        vyk_result_t                                              ret;
        bool                                                      no_signer;
    } cases[] = {
      {"decrypt: the secret key asked for",
       &encrypted,
       [&](const pgp_key_request_ctx_t *ctx) { return by_request_keyid(p256_sec, ctx); },
       VYK_SUCCESS,
       false},
      // a key of the same algorithm that the search does not name is never tried
      {"decrypt: another secret key",
       &encrypted,
       [&](const pgp_key_request_ctx_t *) { return other_ecdh; },
       VYK_ERROR_NO_SUITABLE_KEY,
       false},
      // the key asked for, but public where a secret key was asked for
      {"decrypt: the public key for a secret request",
       &encrypted,
       [&](const pgp_key_request_ctx_t *ctx) { return by_request_keyid(p256_pub, ctx); },
       VYK_ERROR_NO_SUITABLE_KEY,
       false},
      {"verify: the signer asked for",
       &signed_msg,
       [&](const pgp_key_request_ctx_t *ctx) {
           return test_ring_provider(ctx, ctx->secret ? &p256_sec : &p256_pub);
       },
       VYK_SUCCESS,
       false},
      // another key is not the signer of a bad signature: the signer is not found
      {"verify: another public key",
       &signed_msg,
       [&](const pgp_key_request_ctx_t *) { return other_primary; },
       VYK_SUCCESS,
       true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int         asked = 0;
        ReadOptions opts;
        opts.password = "password";
        opts.answer = [&](const pgp_key_request_ctx_t *ctx) {
            asked++;
            return c.answer(ctx);
        };
        ReadResult res = read_message(*c.msg, opts);
        EXPECT_EQ(res.ret, c.ret) << res.log;
        EXPECT_GT(asked, 0);
        if (c.msg == &signed_msg) {
            ASSERT_EQ(res.sigs.size(), 1u) << res.log;
            EXPECT_EQ(res.sigs[0].no_signer, c.no_signer);
            EXPECT_EQ(res.sigs[0].valid, !c.no_signer);
            EXPECT_EQ(res.sigs[0].signer_keyid.empty(), c.no_signer);
        }
        if (!c.ret) {
            EXPECT_EQ(bytes_str(res.data), file_text(data_path("gpg/message.txt")));
        }
    }
}
