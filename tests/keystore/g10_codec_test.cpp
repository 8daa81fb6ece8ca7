// The key object reaches G10 secret keys only through the codec the key store registers: without
// it, unlocking, protecting into and generating G10 keys fail with a clear log line and change
// nothing; the key store puts it in place before it holds or makes any G10 key.
#include <gtest/gtest.h>
#include <functional>
#include <string>
#include <thread>
#include <vector>
#include "keystore/key-store.h"
#include "keystore/key-store-file.h"
#include "key/generate-key.h"
#include "key/pass-provider.h"
#include "key/secret-key-codec.h"
#include "crypto/rng.h"
#include "test-utils.h"

namespace {

const char MISSING[] = "no secret key codec registered for key store format 3";

struct StoreHolder {
    vyk_key_store_t *store;
    StoreHolder(pgp_key_store_format_t format, const std::string &path)
        : store(vyk_key_store_new(format, path.c_str()))
    {
    }
    ~StoreHolder() { vyk_key_store_free(store); }
};

struct KeyObjects {
    pgp_key_t sec = {}, pub = {};
    ~KeyObjects()
    {
        pgp_key_free_data(&sec);
        pgp_key_free_data(&pub);
    }
};

struct RngHolder {
    rng_t rng;
    RngHolder() { EXPECT_TRUE(rng_init(&rng, RNG_SYSTEM)); }
    ~RngHolder() { rng_destroy(&rng); }
};

// Takes the G10 codec away for the scope and puts it back afterwards.
struct CodecRemoved {
    const pgp_secret_key_codec_t *saved;
    CodecRemoved() : saved(pgp_secret_key_codec_set(PGP_KEY_STORE_G10, NULL)) {}
    ~CodecRemoved() { pgp_secret_key_codec_set(PGP_KEY_STORE_G10, saved); }
};

bool
generate_eddsa(rng_t *rng, KeyObjects *keys, pgp_key_store_format_t format)
{
    vyk_keygen_primary_desc_t desc = {};
    desc.crypto.key_alg = PGP_PKA_EDDSA;
    desc.crypto.rng = rng;
    return pgp_generate_primary_key(&desc, true, &keys->sec, &keys->pub, format);
}

} // namespace

TEST(G10Codec, WithoutItG10CallsFailWithAClearLogLineAndChangeNothing)
{
    StoreHolder pub(PGP_KEY_STORE_GPG, data_path("g10/ocb/pubring.gpg"));
    ASSERT_TRUE(vyk_key_store_load_from_path(pub.store, NULL));
    StoreHolder        sec(PGP_KEY_STORE_G10, data_path("g10/ocb"));
    pgp_key_provider_t prov = {vyk_key_provider_store, pub.store};
    ASSERT_TRUE(vyk_key_store_load_from_path(sec.store, &prov));
    pgp_key_t *key = vyk_key_store_get_key(sec.store, 0);
    ASSERT_NE(key, nullptr);
    ASSERT_TRUE(pgp_key_is_locked(key));
    pgp_password_provider_t pass = {vyk_password_provider_string, (void *) "password"};

    RngHolder  rng;
    KeyObjects plain; // an OpenPGP key to be protected into G10 form
    ASSERT_TRUE(generate_eddsa(&rng.rng, &plain, PGP_KEY_STORE_GPG));
    const pgp_rawpacket_t *raw = pgp_key_get_rawpacket(&plain.sec, 0);
    ASSERT_NE(raw, nullptr);
    const std::vector<uint8_t> plain_packet(raw->raw, raw->raw + raw->length);

    {
        CodecRemoved removed;
        ASSERT_NE(removed.saved, nullptr);
        KeyObjects generated;
        const struct {
            const char *          name;
            std::function<bool()> call;
        } calls[] = {
          {"unlock", [&] { return pgp_key_unlock(key, &pass); }},
          {"protect",
           [&] {
               pgp_key_protection_t prot = {};
               prot.s2k.iterations = 1024;
               return pgp_key_protect(&plain.sec, &plain.sec.pkt, PGP_KEY_STORE_G10, &prot, "new");
           }},
          {"generate", [&] { return generate_eddsa(&rng.rng, &generated, PGP_KEY_STORE_G10); }},
        };
        for (const auto &c : calls) {
            SCOPED_TRACE(c.name);
            testing::internal::CaptureStderr();
            EXPECT_FALSE(c.call());
            std::string log = testing::internal::GetCapturedStderr();
            EXPECT_NE(log.find(MISSING), std::string::npos) << log;
        }
        EXPECT_TRUE(pgp_key_is_locked(key));
        EXPECT_EQ(plain.sec.format, PGP_KEY_STORE_GPG);
        raw = pgp_key_get_rawpacket(&plain.sec, 0);
        EXPECT_EQ(std::vector<uint8_t>(raw->raw, raw->raw + raw->length), plain_packet);
        EXPECT_EQ(pgp_key_get_rawpacket_count(&generated.sec), 0u);
        EXPECT_EQ(pgp_key_get_rawpacket_count(&generated.pub), 0u);
    }
    // with the codec back every call works again
    EXPECT_TRUE(pgp_key_unlock(key, &pass));
    EXPECT_FALSE(pgp_key_is_locked(key));
    pgp_key_protection_t prot = {};
    prot.s2k.iterations = 1024;
    EXPECT_TRUE(pgp_key_protect(&plain.sec, &plain.sec.pkt, PGP_KEY_STORE_G10, &prot, "new"));
    EXPECT_EQ(plain.sec.format, PGP_KEY_STORE_G10);
    KeyObjects generated;
    EXPECT_TRUE(generate_eddsa(&rng.rng, &generated, PGP_KEY_STORE_G10));
    EXPECT_EQ(generated.sec.format, PGP_KEY_STORE_G10);
}

// Run alone (as the suite runs every test, in a process of its own), this creates no store before
// it generates: the codec is in place from the start of the program.
TEST(G10Codec, GeneratingWithoutAStoreFindsIt)
{
    RngHolder  rng;
    KeyObjects generated;
    testing::internal::CaptureStderr();
    bool        ok = generate_eddsa(&rng.rng, &generated, PGP_KEY_STORE_G10);
    std::string log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ok) << log;
    EXPECT_EQ(generated.sec.format, PGP_KEY_STORE_G10);
    EXPECT_FALSE(pgp_key_is_locked(&generated.sec));
    pgp_key_protection_t prot = {};
    prot.s2k.iterations = 1024;
    EXPECT_TRUE(pgp_key_protect(&generated.sec, &generated.sec.pkt, PGP_KEY_STORE_G10, &prot, "new"));
    pgp_password_provider_t pass = {vyk_password_provider_string, (void *) "new"};
    EXPECT_TRUE(pgp_key_unlock(&generated.sec, &pass));
}

// Every way into G10 keys through the store registers the codec, from any thread; registering
// again keeps the same codec.
TEST(G10Codec, TheStoreRegistersItBeforeItHoldsAG10Key)
{
    const pgp_secret_key_codec_t *codec = NULL;
    {
        StoreHolder any(PGP_KEY_STORE_GPG, "");
        codec = pgp_secret_key_codec_get(PGP_KEY_STORE_G10);
    }
    ASSERT_NE(codec, nullptr);
    ASSERT_NE(codec->decrypt, nullptr);
    ASSERT_NE(codec->write, nullptr);
    ASSERT_NE(codec->load_generated, nullptr);

    {
        // a new store of any format
        CodecRemoved removed;
        std::vector<std::thread> threads;
        for (int i = 0; i < 4; i++) {
            threads.emplace_back([] { StoreHolder s(PGP_KEY_STORE_KBX, ""); });
        }
        for (auto &t : threads) {
            t.join();
        }
        EXPECT_EQ(pgp_secret_key_codec_get(PGP_KEY_STORE_G10), codec);
    }
    {
        // the G10 loader, whatever store it loads into
        StoreHolder  sec(PGP_KEY_STORE_G10, "");
        CodecRemoved removed;
        std::string  text = file_text(data_path("g10/ocb/3AF43320579F3232835F1A214BDB751A0DF84AC8.key"));
        pgp_source_t src = {};
        ASSERT_EQ(init_mem_src(&src, text.data(), text.size(), false), VYK_SUCCESS);
        EXPECT_TRUE(vyk_key_store_g10_from_src(sec.store, &src, NULL));
        src_close(&src);
        EXPECT_EQ(pgp_secret_key_codec_get(PGP_KEY_STORE_G10), codec);
    }
    // nothing to register for the OpenPGP formats, and no slot outside the formats
    testing::internal::CaptureStderr();
    EXPECT_EQ(pgp_secret_key_codec_get(PGP_KEY_STORE_GPG), nullptr);
    EXPECT_EQ(pgp_secret_key_codec_set((pgp_key_store_format_t) 7, codec), nullptr);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("no secret key codec registered for key store format 1"), std::string::npos) << log;
    EXPECT_EQ(pgp_secret_key_codec_get(PGP_KEY_STORE_G10), codec);
}
