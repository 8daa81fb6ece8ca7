/*
 * Checks the hash wrapper against a table of known digests, then its handling of unknown
 * algorithms, finished contexts, copies and lists of hashes. A context goes through create, add
 * and finish in that order; finishing empties it, after which adding and finishing report failure
 * through their return values. The table drives the digest, length and name lookups together, so
 * an algorithm is described in one row. digest_hex computes a digest from scratch and also serves
 * as the reference for the copy and list tests.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>
#include "bytes.h"
#include "crypto/hash.h"

namespace {

// Digest of the data, fed in two pieces so that the incremental path is exercised too.
std::string
digest_hex(pgp_hash_alg_t alg, const std::string &data)
{
    pgp_hash_t hash;
    if (!pgp_hash_create(&hash, alg)) {
        // No digest looks like this text, so a failed create shows up as a readable mismatch in
        // the caller's comparison.
        return "create failed";
    }
    // The 43 characters of FOX are fed as 21 and 22; empty data becomes two adds of length 0,
    // which must also succeed.
    size_t half = data.size() / 2;
    EXPECT_EQ(pgp_hash_add(&hash, data.data(), half), 0);
    EXPECT_EQ(pgp_hash_add(&hash, data.data() + half, data.size() - half), 0);
    uint8_t out[PGP_MAX_HASH_SIZE];
    size_t  len = pgp_hash_finish(&hash, out);
    return to_hex(out, len);
}

// Its digests are in the table below, so changing the text means computing all of them again.
const std::string FOX = "The quick brown fox jumps over the lazy dog";

// Holds two spellings of each name: name is what pgp_show_hash_alg returns and pgp_str_to_hash_alg
// accepts, botan_name is what the Botan library is asked for.
struct HashCase {
    pgp_hash_alg_t alg;
    const char *   name;
    const char *   botan_name;
    const char *   fox_digest;
};

// Expected digests computed with python3: hashlib.new(name, FOX).hexdigest() for
// md5, sha1, ripemd160, sha256, sha384, sha512, sha224, sm3, sha3_256, sha3_512; the CRC-24
// with a direct python3 transcription of the armor checksum routine (init 0xB704CE,
// polynomial 0x1864CFB).
const HashCase hash_cases[] = {
  {PGP_HASH_MD5, "MD5", "MD5", "9e107d9d372bb6826bd81d3542a419d6"},
  {PGP_HASH_SHA1, "SHA1", "SHA-1", "2fd4e1c67a2d28fced849ee1bb76e7391b93eb12"},
  {PGP_HASH_RIPEMD, "RIPEMD160", "RIPEMD-160", "37f332f68db77bd9d7edd4969571ad671cf9dd3b"},
  {PGP_HASH_SHA256,
   "SHA256",
   "SHA-256",
   "d7a8fbb307d7809469ca9abcb0082e4f8d5651e46d3cdb762d02d0bf37c9e592"},
  {PGP_HASH_SHA384,
   "SHA384",
   "SHA-384",
   "ca737f1014a48f4c0b6dd43cb177b0afd9e5169367544c494011e3317dbf9a50"
   "9cb1e5dc1e85a941bbee3d7f2afbc9b1"},
  {PGP_HASH_SHA512,
   "SHA512",
   "SHA-512",
   "07e547d9586f6a73f73fbac0435ed76951218fb7d0c8d788a309d785436bbb64"
   "2e93a252a954f23912547d1e8a3b5ed6e1bfd7097821233fa0538f3db854fee6"},
  {PGP_HASH_SHA224, "SHA224", "SHA-224", "730e109bd7a8a32b1cb9d9a09aa2325d2430587ddbc0c38bad911525"},
  {PGP_HASH_SM3, "SM3", "SM3", "5fdfe814b8573ca021983970fc79b2218c9570369b4859684e2e4c3fc76cb8ea"},
  {PGP_HASH_CRC24, "CRC24", "CRC24", "a2618c"},
  {PGP_HASH_SHA3_256,
   "SHA3-256",
   "SHA-3(256)",
   "69070dda01975c8c120c3aada1b282394e7f032fa9cf32f4cb2259a0897dfc04"},
  {PGP_HASH_SHA3_512,
   "SHA3-512",
   "SHA-3(512)",
   "01dedd5de4ef14642445ba5f5b97c15e47b9ad931326e4b0727cd94cefc44fff"
   "23f07bf543139939b49128caf436dc1bdee54fcb24023a08d9403f9b4bf0d450"},
};

} // namespace

TEST(Hash, KnownDigestsAndTableOfEveryAlgorithm)
{
    for (const auto &c : hash_cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(digest_hex(c.alg, FOX), c.fox_digest);
        // Two hex digits for each byte: SHA-1 has 20 bytes and 40 digits, CRC-24 has 3 bytes and 6
        // digits.
        EXPECT_EQ(pgp_digest_length(c.alg) * 2, strlen(c.fox_digest));
        EXPECT_STREQ(pgp_show_hash_alg(c.alg), c.name);
        EXPECT_STREQ(pgp_hash_name_botan(c.alg), c.botan_name);
        EXPECT_TRUE(pgp_is_hash_alg_supported(&c.alg));
        EXPECT_EQ(pgp_str_to_hash_alg(c.name), c.alg);

        pgp_hash_t hash;
        ASSERT_TRUE(pgp_hash_create(&hash, c.alg));
        EXPECT_EQ(hash._output_len, pgp_digest_length(c.alg));
        EXPECT_EQ(pgp_hash_alg_type(&hash), c.alg);
        EXPECT_STREQ(pgp_hash_name(&hash), c.name);
        // The digest is not wanted here; finishing with a null output still ends the context.
        pgp_hash_finish(&hash, NULL);
    }
}

TEST(Hash, Crc24OfArmorExampleAndOfNoData)
{
    // Decoded body of the armored example message of RFC 4880 section 6.6, checksum "=njUN"
    // (bytes from python3's base64.b64decode of the message's base64 lines).
    static const uint8_t body[] = {
      0xc8, 0x38, 0x01, 0x3b, 0x6d, 0x96, 0xc4, 0x11, 0xef, 0xec, 0xef, 0x17, 0xec, 0xef, 0xe3,
      0xca, 0x00, 0x04, 0xce, 0x89, 0x79, 0xea, 0x25, 0x0a, 0x89, 0x79, 0x95, 0xf9, 0x79, 0xa9,
      0x0a, 0xd9, 0xa9, 0xa9, 0x05, 0x0a, 0x89, 0x0a, 0xc5, 0xa9, 0xc9, 0x45, 0xa9, 0x40, 0xc1,
      0xa2, 0xfc, 0xd2, 0xbc, 0x14, 0x85, 0x8c, 0xd4, 0xa2, 0x54, 0x7b, 0x2e, 0x00};
    EXPECT_EQ(digest_hex(PGP_HASH_CRC24, std::string((const char *) body, sizeof(body))), "9e350d");
    // With no data the checksum is simply its initial value.
    EXPECT_EQ(digest_hex(PGP_HASH_CRC24, ""), "b704ce");
}

TEST(Hash, UnknownAlgorithmsAndNames)
{
    // Left uninitialized on purpose of the check: the null handle expected below can only be
    // relied on if the failing create writes it.
    pgp_hash_t hash;
    EXPECT_FALSE(pgp_hash_create(&hash, PGP_HASH_UNKNOWN));
    EXPECT_EQ(hash.handle, nullptr);
    EXPECT_FALSE(pgp_hash_create(&hash, (pgp_hash_alg_t) 4));
    EXPECT_EQ(hash.handle, nullptr);
    // A context whose create failed must refuse data and finish with length 0, and both depend on
    // the handle being null.
    EXPECT_EQ(pgp_hash_add(&hash, "x", 1), -1);
    EXPECT_EQ(pgp_hash_finish(&hash, NULL), 0u);

    pgp_hash_alg_t unknown = PGP_HASH_UNKNOWN;
    EXPECT_FALSE(pgp_is_hash_alg_supported(&unknown));
    EXPECT_FALSE(pgp_is_hash_alg_supported(NULL));
    EXPECT_EQ(pgp_show_hash_alg(0), nullptr);
    EXPECT_EQ(pgp_show_hash_alg(250), nullptr);
    EXPECT_EQ(pgp_hash_name_botan((pgp_hash_alg_t) 100), nullptr);
    EXPECT_EQ(pgp_digest_length(PGP_HASH_UNKNOWN), 0u);

    // Letter case does not matter, but the spelling does: "SHA-256" is Botan's form and is not
    // recognized.
    EXPECT_EQ(pgp_str_to_hash_alg("sha256"), PGP_HASH_SHA256);
    EXPECT_EQ(pgp_str_to_hash_alg("sha3-512"), PGP_HASH_SHA3_512);
    EXPECT_EQ(pgp_str_to_hash_alg("SHA-256"), PGP_HASH_UNKNOWN);
    EXPECT_EQ(pgp_str_to_hash_alg(""), PGP_HASH_UNKNOWN);
    // A null name selects the default, SHA-256, whereas the empty string above is an unknown name.
    EXPECT_EQ(pgp_str_to_hash_alg(NULL), PGP_HASH_SHA256);
}

TEST(Hash, FinishOnceThenContextIsEmpty)
{
    pgp_hash_t hash;
    ASSERT_TRUE(pgp_hash_create(&hash, PGP_HASH_SHA1));
    uint8_t out[PGP_MAX_HASH_SIZE];
    EXPECT_EQ(pgp_hash_finish(&hash, out), 20u);
    // The cleared handle is what makes the second finish return 0 and the later add return -1.
    EXPECT_EQ(hash.handle, nullptr);
    EXPECT_EQ(hash._output_len, 0u);
    EXPECT_EQ(pgp_hash_finish(&hash, out), 0u);
    EXPECT_EQ(pgp_hash_add(&hash, "x", 1), -1);
    EXPECT_EQ(pgp_hash_finish(NULL, out), 0u);
    EXPECT_EQ(pgp_hash_add(NULL, "x", 1), -1);
}

TEST(Hash, CopyIsIndependentOfItsSource)
{
    pgp_hash_t src, dst;
    ASSERT_TRUE(pgp_hash_create(&src, PGP_HASH_SHA256));
    ASSERT_EQ(pgp_hash_add(&src, FOX.data(), 10), 0);
    ASSERT_TRUE(pgp_hash_copy(&dst, &src));
    EXPECT_EQ(pgp_hash_alg_type(&dst), PGP_HASH_SHA256);
    // Two contexts sharing a handle would mix their data and both release it.
    EXPECT_NE(dst.handle, src.handle);

    // The source takes different data and is finished first; the copy keeps its own state.
    ASSERT_EQ(pgp_hash_add(&src, "other", 5), 0);
    uint8_t out[PGP_MAX_HASH_SIZE];
    ASSERT_EQ(pgp_hash_finish(&src, out), 32u);
    // Supplies the remaining 33 of the 43 characters, so the copy has seen exactly FOX, without
    // the "other" that went to its source.
    ASSERT_EQ(pgp_hash_add(&dst, FOX.data() + 10, FOX.size() - 10), 0);
    ASSERT_EQ(pgp_hash_finish(&dst, out), 32u);
    EXPECT_EQ(to_hex(out, 32), digest_hex(PGP_HASH_SHA256, FOX));

    // Nothing to copy from a finished context or from null.
    EXPECT_FALSE(pgp_hash_copy(&dst, &src));
    EXPECT_FALSE(pgp_hash_copy(&dst, NULL));
    EXPECT_FALSE(pgp_hash_copy(NULL, &src));
}

TEST(HashList, AddsEachAlgorithmOnceAndFeedsAll)
{
    // An empty list is a null pointer, and the first add replaces it; hence the address is passed.
    list hashes = NULL;
    ASSERT_TRUE(pgp_hash_list_add(&hashes, PGP_HASH_SHA1));
    ASSERT_TRUE(pgp_hash_list_add(&hashes, PGP_HASH_SHA512));
    // A repeated algorithm counts as success but adds no entry, so the length stays at 2.
    ASSERT_TRUE(pgp_hash_list_add(&hashes, PGP_HASH_SHA1));
    EXPECT_EQ(list_length(hashes), 2u);
    // A refused algorithm must leave the list as it was.
    EXPECT_FALSE(pgp_hash_list_add(&hashes, PGP_HASH_UNKNOWN));
    EXPECT_EQ(list_length(hashes), 2u);
    EXPECT_EQ(pgp_hash_list_get(hashes, PGP_HASH_SHA256), nullptr);
    EXPECT_EQ(pgp_hash_list_get(NULL, PGP_HASH_SHA1), nullptr);

    // One call feeds both contexts; the SHA-1 result is then compared with a digest computed
    // separately.
    pgp_hash_list_update(hashes, FOX.data(), FOX.size());
    uint8_t     out[PGP_MAX_HASH_SIZE];
    pgp_hash_t *sha1 = pgp_hash_list_get(hashes, PGP_HASH_SHA1);
    ASSERT_NE(sha1, nullptr);
    // Finished in place: the entry stays in the list with an empty context, so freeing meets one
    // finished and one unfinished hash.
    ASSERT_EQ(pgp_hash_finish(sha1, out), 20u);
    EXPECT_EQ(to_hex(out, 20), digest_hex(PGP_HASH_SHA1, FOX));
    pgp_hash_t *sha512 = pgp_hash_list_get(hashes, PGP_HASH_SHA512);
    ASSERT_NE(sha512, nullptr);
    // Leave the SHA-512 context unfinished: freeing the list must release it.
    EXPECT_NE(sha512->handle, nullptr);

    pgp_hash_list_free(&hashes);
    EXPECT_EQ(hashes, nullptr);
    // The pointer is null after the first call, and freeing an empty list has to be harmless.
    pgp_hash_list_free(&hashes);
}
