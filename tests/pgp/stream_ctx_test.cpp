// The operation context: defaults and passwords turned into keys.
#include <gtest/gtest.h>
#include <cstring>
#include "message/op-context.h"
#include "crypto/s2k.h"
#include "test-rng.h"

// Checks how an operation context starts out and gathers encryption passwords. Two passwords land
// in its list in the order they were added, while a NULL password and a negative iteration count
// are refused. The first entry's key is derived again from its own S2K record, which ties the
// stored salt, hash and iterations to the stored key. Clearing empties the list, and freeing the
// context also resets its file name.
TEST(OperationContext, DefaultsAndPasswords)
{
    vyk_ctx_t ctx;
    vyk_ctx_init(&ctx, test_rng());
    EXPECT_EQ(ctx.ealg, PGP_SA_AES_256);
    EXPECT_EQ(ctx.halg, PGP_HASH_UNKNOWN);
    EXPECT_EQ(ctx.aalg, PGP_AEAD_NONE);
    EXPECT_EQ(vyk_ctx_rng_handle(&ctx), test_rng());

    ASSERT_EQ(vyk_ctx_add_encryption_password(&ctx, "secret", PGP_HASH_SHA256, PGP_SA_CAMELLIA_128, 65536),
              VYK_SUCCESS);
    // Zero iterations is accepted, unlike the -1 below: the entry still gets a count that decodes
    // to more than 1024.
    ASSERT_EQ(vyk_ctx_add_encryption_password(&ctx, "secret", PGP_HASH_SHA256, PGP_SA_AES_128, 0),
              VYK_SUCCESS);
    ASSERT_EQ(list_length(ctx.passwords), 2u);
    const vyk_symmetric_pass_info_t *a = (const vyk_symmetric_pass_info_t *) list_front(ctx.passwords);
    const vyk_symmetric_pass_info_t *b = (const vyk_symmetric_pass_info_t *) list_back(ctx.passwords);
    EXPECT_EQ(a->s2k.usage, PGP_S2KU_ENCRYPTED_AND_HASHED);
    EXPECT_EQ(a->s2k.specifier, PGP_S2KS_ITERATED_AND_SALTED);
    EXPECT_EQ(a->s2k.hash_alg, PGP_HASH_SHA256);
    // The field holds the encoded count, so it must be decoded before it is compared with a plain
    // number.
    EXPECT_EQ(a->s2k.iterations, pgp_s2k_encode_iterations(65536));
    EXPECT_EQ(a->s2k_cipher, PGP_SA_CAMELLIA_128);
    EXPECT_EQ(b->s2k_cipher, PGP_SA_AES_128);
    EXPECT_GT(pgp_s2k_decode_iterations((uint8_t) b->s2k.iterations), 1024u);
    // fresh salt each time, and the key is the S2K output for the password
    EXPECT_NE(memcmp(a->s2k.salt, b->s2k.salt, PGP_SALT_SIZE), 0);
    uint8_t key[32];
    ASSERT_TRUE(pgp_s2k_derive_key(&a->s2k, "secret", key, sizeof(key)));
    EXPECT_EQ(memcmp(key, a->key, sizeof(key)), 0);

    EXPECT_EQ(vyk_ctx_add_encryption_password(&ctx, NULL, PGP_HASH_SHA256, PGP_SA_AES_128, 0),
              VYK_ERROR_NULL_POINTER);
    EXPECT_EQ(vyk_ctx_add_encryption_password(&ctx, "x", PGP_HASH_SHA256, PGP_SA_AES_128, -1),
              VYK_ERROR_BAD_PARAMETERS);
    vyk_ctx_clear_passwords(&ctx);
    EXPECT_EQ(list_length(ctx.passwords), 0u);

    pgp_write_handler_t wh = pgp_write_handler(NULL, &ctx, &ctx, NULL);
    EXPECT_EQ(wh.ctx, &ctx);
    EXPECT_EQ(wh.param, &ctx);
    EXPECT_EQ(wh.key_provider, nullptr);
    ctx.filename = strdup("name");
    vyk_ctx_free(&ctx);
    EXPECT_EQ(ctx.filename, nullptr);
}
