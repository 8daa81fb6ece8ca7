// Symmetric ciphers: algorithm table, OpenPGP CFB (known answers, split invariance, resync) and
// the AEAD modes EAX and OCB (published vectors, chunking, nonces, failures).
#include <gtest/gtest.h>
#include <string.h>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>
#include <botan/ffi.h>
#include "crypto/symmetric.h"
#include "bytes.h"
#include "test-utils.h"

namespace {

// The CFB tests loop over this list because CFB works at either block size: the first four ciphers
// have 8-byte blocks, the rest 16-byte ones. PGP_SA_PLAINTEXT is left out since it has no Botan
// name and reports zero for both sizes, so it could yield neither a key nor an IV.
const pgp_symm_alg_t all_ciphers[] = {PGP_SA_IDEA,
                                      PGP_SA_TRIPLEDES,
                                      PGP_SA_CAST5,
                                      PGP_SA_BLOWFISH,
                                      PGP_SA_AES_128,
                                      PGP_SA_AES_192,
                                      PGP_SA_AES_256,
                                      PGP_SA_TWOFISH,
                                      PGP_SA_CAMELLIA_128,
                                      PGP_SA_CAMELLIA_192,
                                      PGP_SA_CAMELLIA_256,
                                      PGP_SA_SM4};

// The subset used for the AEAD tests. These all have 16-byte blocks, which those tests assert;
// BadUsage shows OCB being refused for TripleDES with its 8-byte block.
const pgp_symm_alg_t block16_ciphers[] = {PGP_SA_AES_128,
                                          PGP_SA_AES_192,
                                          PGP_SA_AES_256,
                                          PGP_SA_TWOFISH,
                                          PGP_SA_CAMELLIA_128,
                                          PGP_SA_CAMELLIA_192,
                                          PGP_SA_CAMELLIA_256,
                                          PGP_SA_SM4};

// Standard full-block CFB from Botan's own cipher mode: an independent reference for OpenPGP CFB
// without resynchronisation.
bytes
botan_cfb(pgp_symm_alg_t alg, const bytes &key, const bytes &iv, const bytes &in, bool decrypt)
{
    // The name is built from the table's own string, for example "AES-128/CFB". The algorithm must
    // be a supported one, since the table returns null for others and std::string cannot be built
    // from null.
    std::string    name = std::string(pgp_sa_to_botan_string(alg)) + "/CFB";
    botan_cipher_t c = nullptr;
    bytes          out(in.size());
    size_t         written = 0, consumed = 0;
    // These checks are EXPECT and not ASSERT because a fatal gtest assertion needs a function
    // returning void, and this one returns the output.
    EXPECT_EQ(botan_cipher_init(&c, name.c_str(),
                                decrypt ? BOTAN_CIPHER_INIT_FLAG_DECRYPT :
                                          BOTAN_CIPHER_INIT_FLAG_ENCRYPT),
              0);
    EXPECT_EQ(botan_cipher_set_key(c, key.data(), key.size()), 0);
    EXPECT_EQ(botan_cipher_start(c, iv.data(), iv.size()), 0);
    // The whole input goes through one call with the final flag. CFB adds no padding, so the
    // output is exactly as long as the input, which the check on written confirms. Nothing here
    // splits the data, so the result cannot depend on how calls are cut.
    EXPECT_EQ(botan_cipher_update(c, BOTAN_CIPHER_UPDATE_FLAG_FINAL, out.data(), out.size(),
                                  &written, in.data(), in.size(), &consumed),
              0);
    EXPECT_EQ(written, in.size());
    botan_cipher_destroy(c);
    return out;
}

// Runs CFB over data in calls of the given sizes (cycled until the data ends).
bytes
cfb_split(pgp_symm_alg_t            alg,
          const bytes &             key,
          const bytes &             iv,
          const bytes &             in,
          const std::vector<size_t> &sizes,
          bool                      decrypt,
          bool                      in_place = false)
{
    // The context is left uninitialised on purpose: start has to set it up in full, and finish
    // below releases it. sizes must not be empty, because the loop takes an index modulo its
    // length, and it needs a nonzero entry or the loop would never advance.
    pgp_crypt_t crypt;
    EXPECT_EQ(pgp_cipher_cfb_start(&crypt, alg, key.data(), iv.data()), VYK_SUCCESS);
    // For an in-place run the output buffer starts as a copy of the input and then serves as both
    // source and destination. The caller's data stays unchanged either way.
    bytes  out = in_place ? in : bytes(in.size());
    size_t off = 0;
    for (size_t i = 0; off < in.size(); i++) {
        // The last call is cut to what is left. With sizes 15, 16, 17, 51 and 64 bytes of data the
        // calls are 15, 16, 17 and then 16 instead of 51.
        size_t len = std::min(sizes[i % sizes.size()], in.size() - off);
        // In place, source and destination are the same address. This matters most when
        // decrypting: the ciphertext is the feedback for the next block, so it has to be kept
        // before the plaintext overwrites it.
        const uint8_t *src = in_place ? out.data() + off : in.data() + off;
        if (decrypt) {
            pgp_cipher_cfb_decrypt(&crypt, out.data() + off, src, len);
        } else {
            pgp_cipher_cfb_encrypt(&crypt, out.data() + off, src, len);
        }
        off += len;
    }
    pgp_cipher_cfb_finish(&crypt);
    return out;
}

// Call sizes chosen to hit different paths. The first exceeds all test lengths, so it gives one
// call. The second goes byte by byte. 15, 16, 17, 51 ends calls at offsets 15, 31, 48 and 99,
// around 16-byte blocks, and 7, 9, 8, 3 does the same for 8-byte ones. 4095, 1, 4097, 8191 stops
// just before, on and just after multiples of 4096, and 16, 4096, 33 runs a large aligned call
// followed by an odd one.
const std::vector<std::vector<size_t>> split_patterns = {
  {100000}, // one call
  {1},
  {15, 16, 17, 51},
  {7, 9, 8, 3},
  {4095, 1, 4097, 8191},
  {16, 4096, 33},
};

} // namespace

// Checks the algorithm table three ways: against fixed values, against Botan's own view of the
// same cipher name, and for numbers outside the table, where the lookups must return null, zero or
// false and also leave a message on stderr.
TEST(SymmetricAlgs, TableSizesAndNames)
{
    // One expected table entry. Both sizes are in bytes, so TripleDES has a 24-byte key, made of
    // three 8-byte DES keys.
    struct row {
        pgp_symm_alg_t alg;
        const char *   name;
        size_t         block, key;
    } rows[] = {
      {PGP_SA_IDEA, "IDEA", 8, 16},
      {PGP_SA_TRIPLEDES, "TripleDES", 8, 24},
      {PGP_SA_CAST5, "CAST-128", 8, 16},
      {PGP_SA_BLOWFISH, "Blowfish", 8, 16},
      {PGP_SA_AES_128, "AES-128", 16, 16},
      {PGP_SA_AES_192, "AES-192", 16, 24},
      {PGP_SA_AES_256, "AES-256", 16, 32},
      {PGP_SA_TWOFISH, "Twofish", 16, 32},
      {PGP_SA_CAMELLIA_128, "Camellia-128", 16, 16},
      {PGP_SA_CAMELLIA_192, "Camellia-192", 16, 24},
      {PGP_SA_CAMELLIA_256, "Camellia-256", 16, 32},
      {PGP_SA_SM4, "SM4", 16, 16},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_STREQ(pgp_sa_to_botan_string(r.alg), r.name);
        EXPECT_EQ(pgp_block_size(r.alg), r.block);
        EXPECT_EQ(pgp_key_size(r.alg), r.key);
        EXPECT_TRUE(pgp_is_sa_supported(r.alg));
        // The block size the table claims is the one Botan's cipher has.
        botan_block_cipher_t bc = nullptr;
        // Fatal on purpose: after a failed init there is no cipher object whose block size could
        // be asked. Passing also proves that Botan accepts the table's name as it stands.
        ASSERT_EQ(botan_block_cipher_init(&bc, r.name), 0);
        EXPECT_EQ((size_t) botan_block_cipher_block_size(bc), r.block);
        botan_block_cipher_destroy(bc);
    }

    // PGP_SA_PLAINTEXT is a known value without a cipher, so asking for its name returns null
    // without a message. Numbers outside the table, checked next, get null and a logged line.
    testing::internal::CaptureStderr();
    EXPECT_EQ(pgp_sa_to_botan_string(PGP_SA_PLAINTEXT), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(pgp_block_size(PGP_SA_PLAINTEXT), 0u);
    EXPECT_EQ(pgp_key_size(PGP_SA_PLAINTEXT), 0u);

    // Numbers with no table entry, taken from gaps between known ones and from the top of the byte
    // range. The enum cast imitates an algorithm byte read from a packet.
    for (int v : {5, 6, 14, 100, 104, 106, 255}) {
        pgp_symm_alg_t alg = (pgp_symm_alg_t) v;
        testing::internal::CaptureStderr();
        EXPECT_EQ(pgp_sa_to_botan_string(alg), nullptr);
        EXPECT_EQ(pgp_block_size(alg), 0u);
        EXPECT_EQ(pgp_key_size(alg), 0u);
        EXPECT_FALSE(pgp_is_sa_supported(alg));
        // The captured text holds the output of all four calls above, so the two searches only
        // show that each message appeared at least once, with the number in decimal. They do not
        // tell which call wrote it.
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find("Unsupported PGP symmetric alg " + std::to_string(v)), std::string::npos);
        EXPECT_NE(log.find("Warning: cipher " + std::to_string(v) + " not supported"),
                  std::string::npos);
    }
    testing::internal::CaptureStderr();
    // Unlike the name lookup, the support check does log for plaintext. Here it counts as just
    // another unsupported cipher, number 0.
    EXPECT_FALSE(pgp_is_sa_supported(PGP_SA_PLAINTEXT));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Warning: cipher 0 not supported"),
              std::string::npos);

    // The two modes differ in nonce length, 16 bytes for EAX and 15 for OCB, but share a 16-byte
    // tag. An unknown mode gives 0, so a caller can use the length itself as the validity test.
    EXPECT_EQ(pgp_cipher_aead_nonce_len(PGP_AEAD_EAX), 16u);
    EXPECT_EQ(pgp_cipher_aead_nonce_len(PGP_AEAD_OCB), 15u);
    EXPECT_EQ(pgp_cipher_aead_nonce_len(PGP_AEAD_NONE), 0u);
    EXPECT_EQ(pgp_cipher_aead_nonce_len((pgp_aead_alg_t) 3), 0u);
    EXPECT_EQ(pgp_cipher_aead_tag_len(PGP_AEAD_EAX), 16u);
    EXPECT_EQ(pgp_cipher_aead_tag_len(PGP_AEAD_OCB), 16u);
    EXPECT_EQ(pgp_cipher_aead_tag_len(PGP_AEAD_UNKNOWN), 0u);
}

// NIST SP 800-38A F.3.13/F.3.14 (CFB128-AES128): OpenPGP CFB without resynchronisation is plain
// full-block CFB.
TEST(SymmetricCfb, Sp800_38aAes128)
{
    bytes key = unhex("2b7e151628aed2a6abf7158809cf4f3c");
    bytes iv = unhex("000102030405060708090a0b0c0d0e0f");
    bytes pt = unhex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
                     "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
    bytes ct = unhex("3b3fd92eb72dad20333449f8e83cfb4ac8a64537a0b3a93fcde3cdad9f1ce58b"
                     "26751f67a3cbb140b1808cf187a4f4dfc04b05357c5d1c0eeac4c66f9ff7f2e6");
    // The message is 64 bytes, four blocks, so patterns with larger entries are cut down: 4095, 1,
    // 4097, 8191 becomes a single call here. The longer test below is the one that reaches the
    // 4096-byte paths.
    for (const auto &sizes : split_patterns) {
        EXPECT_EQ(cfb_split(PGP_SA_AES_128, key, iv, pt, sizes, false), ct);
        EXPECT_EQ(cfb_split(PGP_SA_AES_128, key, iv, ct, sizes, true), pt);
    }
}

// NIST SP 800-38A F.3.17 (CFB128-AES256), first two blocks, encrypted in place.
TEST(SymmetricCfb, Sp800_38aAes256InPlace)
{
    bytes key = unhex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
    bytes iv = unhex("000102030405060708090a0b0c0d0e0f");
    bytes pt = unhex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51");
    bytes ct = unhex("dc7e84bfda79164b7ecd8486985d386039ffed143b28b1c832113c6331e5407b");
    // A size of 100 covers the 32 bytes in one call. The decryption on the next line uses 5 and 11
    // in turn, so every second call ends on a block boundary and the ones between stop inside a
    // block.
    EXPECT_EQ(cfb_split(PGP_SA_AES_256, key, iv, pt, {100}, false, true), ct);
    EXPECT_EQ(cfb_split(PGP_SA_AES_256, key, iv, ct, {5, 11}, true, true), pt);
}

// Every cipher of the table, a length crossing the 4096-byte chunk several times and ending in a
// partial block, every split pattern, against Botan's CFB.
TEST(SymmetricCfb, AllCiphersMatchReferenceForEverySplit)
{
    // The length is 12333 bytes. That leaves 13 bytes over after whole 16-byte blocks and 5 after
    // whole 8-byte ones, so both block sizes end in a partial block.
    bytes data = pattern(3 * 4096 + 45, 3);
    for (pgp_symm_alg_t alg : all_ciphers) {
        SCOPED_TRACE(pgp_sa_to_botan_string(alg));
        bytes key = pattern(pgp_key_size(alg), 0x40 + alg);
        bytes iv = pattern(pgp_block_size(alg), 0x90 + alg);
        bytes ref = botan_cfb(alg, key, iv, data, false);
        // The reference must first undo its own output. This is fatal because a broken reference
        // would make the comparisons below meaningless.
        ASSERT_EQ(botan_cfb(alg, key, iv, ref, true), data);
        for (const auto &sizes : split_patterns) {
            // Four runs per pattern: encrypt and decrypt with separate buffers, then both again in
            // place. A fault that shows up only when input and output overlap therefore fails on
            // the last two lines alone.
            EXPECT_EQ(cfb_split(alg, key, iv, data, sizes, false), ref);
            EXPECT_EQ(cfb_split(alg, key, iv, ref, sizes, true), data);
            EXPECT_EQ(cfb_split(alg, key, iv, data, sizes, false, true), ref);
            EXPECT_EQ(cfb_split(alg, key, iv, ref, sizes, true, true), data);
        }
    }
}

// Follows the count of unused key stream bytes through one message and checks that a null IV is
// accepted. CAST5 and AES-192 cover an 8-byte and a 16-byte block.
TEST(SymmetricCfb, RemainingAndNullIv)
{
    for (pgp_symm_alg_t alg : {PGP_SA_CAST5, PGP_SA_AES_192}) {
        size_t      bs = pgp_block_size(alg);
        bytes       key = pattern(pgp_key_size(alg), 1);
        bytes       zero(bs, 0);
        bytes       in = pattern(3 * bs + 1, 9);
        pgp_crypt_t crypt;

        ASSERT_EQ(pgp_cipher_cfb_start(&crypt, alg, key.data(), nullptr), VYK_SUCCESS);
        EXPECT_EQ(pgp_cipher_block_size(&crypt), bs);
        bytes out(in.size());
        pgp_cipher_cfb_encrypt(&crypt, out.data(), in.data(), bs);
        // A call that ends on a block boundary leaves no key stream over; the next byte needs a
        // fresh block.
        EXPECT_EQ(crypt.cfb.remaining, 0u);
        pgp_cipher_cfb_encrypt(&crypt, out.data() + bs, in.data() + bs, 1);
        // One byte has been taken from the new block, so bs - 1 bytes stay ready for the next
        // call: 7 for CAST5, 15 for AES-192.
        EXPECT_EQ(crypt.cfb.remaining, bs - 1);
        // This call is 2 * bs bytes long and passes through three phases: it uses up the bs - 1
        // leftover bytes, handles one whole block, then starts another for the last byte. For
        // CAST5 that is 7 + 8 + 1 = 16 bytes.
        pgp_cipher_cfb_encrypt(&crypt, out.data() + bs + 1, in.data() + bs + 1, in.size() - bs - 1);
        pgp_cipher_cfb_finish(&crypt);
        // Null IV behaves as an all-zero IV.
        EXPECT_EQ(out, cfb_split(alg, key, zero, in, {in.size()}, false));
        EXPECT_EQ(out, botan_cfb(alg, key, zero, in, false));
    }
}

// OpenPGP resynchronisation (RFC 4880 13.9): after the bs + 2 byte prefix the register is loaded
// with the last bs ciphertext bytes and a fresh block starts.
TEST(SymmetricCfb, ResyncRestartsOnLastCiphertextBlock)
{
    // Blowfish brings the 8-byte block, the other two the 16-byte one. The prefix length and the
    // resync position both depend on it.
    for (pgp_symm_alg_t alg : {PGP_SA_BLOWFISH, PGP_SA_AES_128, PGP_SA_TWOFISH}) {
        SCOPED_TRACE(pgp_sa_to_botan_string(alg));
        size_t bs = pgp_block_size(alg);
        bytes  key = pattern(pgp_key_size(alg), 0x11);
        bytes  zero(bs, 0);
        bytes  prefix = pattern(bs + 2, 0x21);
        bytes  body = pattern(77, 0x33);

        pgp_crypt_t enc;
        ASSERT_EQ(pgp_cipher_cfb_start(&enc, alg, key.data(), nullptr), VYK_SUCCESS);
        bytes ct(prefix.size() + body.size());
        // The prefix ends two bytes into its second block. Without the resync that follows, the
        // body would go on with the other bs - 2 bytes of that block's key stream.
        pgp_cipher_cfb_encrypt(&enc, ct.data(), prefix.data(), prefix.size());
        // The pointer skips two bytes so that it covers the last bs bytes of ciphertext. With an
        // 8-byte block the prefix is 10 bytes long and the register gets bytes 2 to 9. This must
        // come after the prefix has been encrypted, as those bytes do not exist before.
        pgp_cipher_cfb_resync(&enc, ct.data() + 2);
        EXPECT_EQ(enc.cfb.remaining, 0u);
        pgp_cipher_cfb_encrypt(&enc, ct.data() + prefix.size(), body.data(), body.size());
        pgp_cipher_cfb_finish(&enc);

        // The prefix is plain CFB with a zero IV; the body is CFB with ciphertext bytes 2..bs+1 as IV.
        bytes first = botan_cfb(alg, key, zero, prefix, false);
        EXPECT_TRUE(std::equal(first.begin(), first.end(), ct.begin()));
        // Treats the resync as a new CFB message: the same key, with these ciphertext bytes as the
        // IV. The reference can then check the body although it knows nothing of
        // resynchronisation.
        bytes newiv(ct.begin() + 2, ct.begin() + 2 + bs);
        bytes rest = botan_cfb(alg, key, newiv, body, false);
        EXPECT_TRUE(std::equal(rest.begin(), rest.end(), ct.begin() + prefix.size()));

        // Decrypting with the same resync recovers both parts, byte calls included.
        pgp_crypt_t dec;
        ASSERT_EQ(pgp_cipher_cfb_start(&dec, alg, key.data(), nullptr), VYK_SUCCESS);
        bytes pt(ct.size());
        // Single-byte calls leave the context in the middle of a block just before the resync,
        // which must drop the unused key stream however the prefix was cut up.
        for (size_t i = 0; i < prefix.size(); i++) {
            pgp_cipher_cfb_decrypt(&dec, pt.data() + i, ct.data() + i, 1);
        }
        // The register is loaded from the ciphertext when decrypting too, never from the recovered
        // plaintext; otherwise the two sides would part ways at the first body byte.
        pgp_cipher_cfb_resync(&dec, ct.data() + 2);
        pgp_cipher_cfb_decrypt(&dec, pt.data() + prefix.size(), ct.data() + prefix.size(),
                               body.size());
        pgp_cipher_cfb_finish(&dec);
        EXPECT_TRUE(std::equal(prefix.begin(), prefix.end(), pt.begin()));
        EXPECT_TRUE(std::equal(body.begin(), body.end(), pt.begin() + prefix.size()));
    }
}

// Covers both ends of a CFB context's life: a start that fails, and a finish that must leave
// nothing behind. It uses one context throughout, so the calls depend on their order.
TEST(SymmetricCfb, BadStartAndWipe)
{
    bytes       key(32, 0x5a);
    pgp_crypt_t crypt;
    // Filling the context with 0xee makes the object pointer garbage. The later null check then
    // passes only if a failing start really clears it, and a finish on an uncleared context would
    // try to free a wild pointer.
    memset(&crypt, 0xee, sizeof(crypt));

    testing::internal::CaptureStderr();
    EXPECT_NE(pgp_cipher_cfb_start(&crypt, PGP_SA_PLAINTEXT, key.data(), nullptr), VYK_SUCCESS);
    EXPECT_NE(pgp_cipher_cfb_start(&crypt, (pgp_symm_alg_t) 42, key.data(), nullptr), VYK_SUCCESS);
    EXPECT_NE(pgp_cipher_cfb_start(&crypt, PGP_SA_AES_128, nullptr, nullptr), VYK_SUCCESS);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("Unsupported algorithm: 0"), std::string::npos);
    EXPECT_NE(log.find("Unsupported algorithm: 42"), std::string::npos);
    // A failed start leaves nothing to free, and a not-started context is harmless.
    EXPECT_EQ(crypt.cfb.obj, nullptr);
    uint8_t buf[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    testing::internal::CaptureStderr();
    // Encrypting after a failed start reports a bad state, not success with the data unchanged.
    // Source and destination are the same buffer, so untouched data would be plaintext that looks
    // like output.
    EXPECT_EQ(pgp_cipher_cfb_encrypt(&crypt, buf, buf, sizeof(buf)), VYK_ERROR_BAD_STATE);
    testing::internal::GetCapturedStderr();
    pgp_cipher_cfb_finish(&crypt);
    pgp_cipher_cfb_finish(nullptr);

    // Finish scrubs the register (key stream) and all state.
    ASSERT_EQ(pgp_cipher_cfb_start(&crypt, PGP_SA_AES_256, key.data(), key.data()), VYK_SUCCESS);
    // Three bytes of a 16-byte block leave 13 bytes of key stream unused, so the context really
    // holds something secret when finish is called.
    pgp_cipher_cfb_encrypt(&crypt, buf, buf, 3);
    pgp_cipher_cfb_finish(&crypt);
    pgp_crypt_t zero;
    memset(&zero, 0, sizeof(zero));
    // The comparison covers the whole structure, padding included, so finish has to zero the
    // memory itself; resetting the fields one by one might not be enough.
    EXPECT_EQ(memcmp(&crypt, &zero, sizeof(crypt)), 0);
}

namespace {

// Minimal packet walk for the gpg fixtures: returns tag and body of the packet at *pos.
bool
next_packet(const bytes &data, size_t *pos, int *tag, bytes *body)
{
    // A packet needs at least a tag byte and one length byte, and the top bit of the tag byte is
    // set in both header formats. At the end of the data this check ends the walk with false.
    if (*pos + 2 > data.size() || !(data[*pos] & 0x80)) {
        return false;
    }
    uint8_t ctb = data[(*pos)++];
    size_t  len = 0;
    // Bit 0x40 marks the new header format, where the low six bits are the tag. In the old format
    // the tag is in the four middle bits and the low two bits give the size of the length field.
    if (ctb & 0x40) {
        *tag = ctb & 0x3f;
        uint8_t b0 = data[(*pos)++];
        if (b0 < 192) {
            len = b0;
        } else if (b0 < 224 && *pos < data.size()) {
            // Two-byte lengths carry on where one-byte lengths stop. First byte 200 and second
            // byte 10 give (8 << 8) + 10 + 192 = 2250.
            len = ((b0 - 192) << 8) + data[(*pos)++] + 192;
        } else {
            // First bytes from 224 up announce partial or four-byte lengths, which this walk does
            // not handle. By now *pos and *tag may already have changed, so a caller must not use
            // them after false.
            return false;
        }
    } else {
        *tag = (ctb >> 2) & 0x0f;
        // Old format length types 0, 1 and 2 mean 1, 2 and 4 length bytes. Type 3 means the length
        // is not stated; it becomes 0 here and is refused on the next line.
        size_t lenlen = (ctb & 3) == 0 ? 1 : (ctb & 3) == 1 ? 2 : (ctb & 3) == 2 ? 4 : 0;
        if (!lenlen || *pos + lenlen > data.size()) {
            return false;
        }
        for (size_t i = 0; i < lenlen; i++) {
            // Length bytes are big-endian: 0x01 followed by 0x0B gives 256 + 11 = 267.
            len = (len << 8) | data[(*pos)++];
        }
    }
    // The body must lie wholly inside the data. This check has to come before the copy, whose end
    // iterator would otherwise run past the buffer.
    if (*pos + len > data.size()) {
        return false;
    }
    body->assign(data.begin() + *pos, data.begin() + *pos + len);
    *pos += len;
    return true;
}

// One-shot SHA-1, giving the 20-byte digest that the MDC packet of an integrity-protected message
// is compared with.
bytes
sha1(const bytes &data)
{
    botan_hash_t h = nullptr;
    bytes        out(20);
    EXPECT_EQ(botan_hash_init(&h, "SHA-1", 0), 0);
    botan_hash_update(h, data.data(), data.size());
    botan_hash_final(h, out.data());
    botan_hash_destroy(h);
    return out;
}

// OpenPGP CFB over a data packet body: zero IV, the bs + 2 byte prefix, then either plain
// continuation or (resync) a restart on ciphertext bytes 2..bs+1. Calls of the given size.
bytes
pgp_cfb_message(pgp_symm_alg_t alg, const bytes &key, const bytes &in, bool resync, bool decrypt,
                size_t step)
{
    pgp_crypt_t crypt;
    EXPECT_EQ(pgp_cipher_cfb_start(&crypt, alg, key.data(), nullptr), VYK_SUCCESS);
    size_t bs = pgp_block_size(alg);
    bytes  out(in.size());
    size_t off = 0;
    while (off < in.size()) {
        // Cuts the data into calls of at most step bytes. In resync mode a call is also stopped at
        // bs + 2, because the resync has to happen exactly there. With step 5 and a 16-byte block
        // the first calls are 5, 5, 5 and 3 bytes.
        size_t len = std::min(step, in.size() - off);
        if (resync && off < bs + 2) {
            len = std::min(len, bs + 2 - off);
        }
        if (decrypt) {
            pgp_cipher_cfb_decrypt(&crypt, out.data() + off, in.data() + off, len);
        } else {
            pgp_cipher_cfb_encrypt(&crypt, out.data() + off, in.data() + off, len);
        }
        off += len;
        // The offset only grows and the clamp above never lets it jump over bs + 2, so the resync
        // runs exactly once, provided the input is that long.
        if (resync && off == bs + 2) {
            // The register needs ciphertext in either direction: that is the input when decrypting
            // and the output just written when encrypting.
            const bytes &ct = decrypt ? in : out;
            pgp_cipher_cfb_resync(&crypt, ct.data() + 2);
        }
    }
    pgp_cipher_cfb_finish(&crypt);
    return out;
}

} // namespace

// Messages made by gpg (tests/data/symmetric): decrypting their data packets with the session key
// gpg reported gives the literal packet (and a valid MDC for tag 18), and re-encrypting the
// recovered plaintext reproduces gpg's ciphertext byte for byte.
TEST(SymmetricCfb, DecryptsAndReproducesGpgMessages)
{
    std::ifstream keys(data_path("symmetric/session-keys.txt"));
    ASSERT_TRUE(keys.good());
    std::string text = file_text(data_path("symmetric/plain.txt"));
    ASSERT_FALSE(text.empty());
    std::string file, sk;
    size_t      count = 0;
    while (keys >> file >> sk) {
        SCOPED_TRACE(file);
        count++;
        // The second word of a line is the decimal algorithm number, a colon and the key in hex.
        // The size check below catches a line whose number and key do not belong together.
        pgp_symm_alg_t alg = (pgp_symm_alg_t) std::stoi(sk.substr(0, sk.find(':')));
        bytes          key = unhex(sk.substr(sk.find(':') + 1));
        ASSERT_EQ(key.size(), pgp_key_size(alg));
        size_t bs = pgp_block_size(alg);

        bytes  msg = file_bytes(data_path("symmetric/" + file));
        size_t pos = 0;
        int    tag = 0;
        bytes  body;
        ASSERT_TRUE(next_packet(msg, &pos, &tag, &body));
        ASSERT_EQ(tag, 3); // the password's session key packet
        ASSERT_TRUE(next_packet(msg, &pos, &tag, &body));
        ASSERT_TRUE(tag == 9 || tag == 18);
        // The packet tag decides the mode. Tag 9, the older data packet, restarts CFB after the
        // prefix; tag 18 runs straight on and relies on its MDC instead.
        bool  resync = tag == 9;
        bytes ct = body;
        if (!resync) {
            // The version byte stands in front of the encrypted data and is not part of it. If it
            // stayed, it would be taken for ciphertext and shift everything after it by one.
            ASSERT_EQ(ct[0], 1); // version of the integrity-protected packet
            ct.erase(ct.begin());
        }

        // One call over the whole body gives the plaintext that the smaller steps are compared
        // with. Step bs ends on block boundaries, and bs + 3 would run past the prefix if the
        // helper did not stop there.
        bytes pt = pgp_cfb_message(alg, key, ct, resync, true, ct.size());
        for (size_t step : {(size_t) 1, (size_t) 5, bs, bs + 3}) {
            EXPECT_EQ(pgp_cfb_message(alg, key, ct, resync, true, step), pt) << step;
        }
        // Fatal, because the next lines index up to pt[bs + 1] and then build a range that starts
        // at bs + 2.
        ASSERT_GT(pt.size(), bs + 2 + 2);
        // The last two prefix bytes repeat the two before them. With a 16-byte block, bytes 16 and
        // 17 must equal 14 and 15; a wrong key would almost certainly break this.
        EXPECT_EQ(pt[bs], pt[bs - 2]);
        EXPECT_EQ(pt[bs + 1], pt[bs - 1]);

        bytes  inner(pt.begin() + bs + 2, pt.end());
        size_t ipos = 0;
        bytes  lit;
        ASSERT_TRUE(next_packet(inner, &ipos, &tag, &lit));
        ASSERT_EQ(tag, 11);
        ASSERT_GT(lit.size(), 2u);
        // A literal packet body has a format byte, a name length byte, the name, a four-byte date
        // and then the data. With a name of 9 characters the data starts at 2 + 9 + 4 = 15.
        size_t data_off = 2 + lit[1] + 4;
        ASSERT_LE(data_off, lit.size());
        EXPECT_EQ(std::string(lit.begin() + data_off, lit.end()), text);
        if (!resync) {
            bytes mdc;
            ASSERT_TRUE(next_packet(inner, &ipos, &tag, &mdc));
            ASSERT_EQ(tag, 19);
            // The digest covers the random prefix, the literal packet and also the two header
            // bytes of the MDC packet itself. Hence just the final 20 bytes, the digest, are left
            // out.
            bytes hashed(pt.begin(), pt.end() - 20);
            EXPECT_EQ(mdc, sha1(hashed));
        }
        // The inner packets must fill the plaintext exactly, so leftover bytes after the last one
        // count as a failure.
        EXPECT_EQ(ipos, inner.size());

        // The recovered plaintext still contains the sender's random prefix. Encryption is
        // therefore fully determined by the key and must give the same bytes again.
        for (size_t step : {ct.size(), (size_t) 1, (size_t) 7}) {
            EXPECT_EQ(pgp_cfb_message(alg, key, pt, resync, false, step), ct) << step;
        }
    }
    // The loop also ends quietly when the list is empty or a read fails. The fixed count makes a
    // shortened key list fail instead of passing with fewer messages.
    EXPECT_EQ(count, 22u);
}

/* AEAD */

namespace {

// One known answer, with all fields in hex. Decoded, ct is 16 bytes longer than pt; an empty pt
// leaves the tag alone.
struct aead_vector {
    const char *key, *nonce, *ad, *pt, *ct; // ct includes the tag
};

// EAX paper (Bellare, Rogaway, Wagner), AES-128 test vectors.
const aead_vector eax_vectors[] = {
  {"233952DEE4D5ED5F9B9C6D6FF80FF478", "62EC67F9C3A4A407FCB2A8C49031A8B3", "6BFB914FD07EAE6B", "",
   "E037830E8389F27B025A2D6527E79D01"},
  {"91945D3F4DCBEE0BF45EF52255F095A4", "BECAF043B0A23D843194BA972C66DEBD", "FA3BFD4806EB53FA",
   "F7FB", "19DD5C4C9331049D0BDAB0277408F67967E5"},
  {"01F74AD64077F2E704C0F60ADA3DD523", "70C3DB4F0D26368400A10ED05D2BFF5E", "234A3463C1264AC6",
   "1A47CB4933", "D851D5BAE03A59F238A23E39199DC9266626C40F80"},
  {"D07CF6CBB7F313BDDE66B727AFD3C5E8", "8408DFFF3C1A2B1292DC199E46B7D617", "33CCE2EABFF5A79D",
   "481C9E39B1", "632A9D131AD4C168A4225D8E1FF755939974A7BEDE"},
  {"35B6D0580005BBC12B0587124557D2C2", "FDB6B06676EEDC5C61D74276E1F8E816", "AEB96EAEBE2970E9",
   "40D0C07DA5E4", "071DFE16C675CB0677E536F73AFE6A14B74EE49844DD"},
  {"BD8E6E11475E60B268784C38C62FEB22", "6EAC5C93072D8E8513F750935E46DA1B", "D4482D1CA78DCE0F",
   "4DE3B35C3FC039245BD1FB7D", "835BB4F15D743E350E728414ABB8644FD6CCB86947C5E10590210A4F"},
  {"7C77D6E813BED5AC98BAA417477A2E7D", "1A8C98DCD73D38393B2BF1569DEEFC19", "65D2017990D62528",
   "8B0A79306C9CE7ED99DAE4F87F8DD61636",
   "02083E3979DA014812F59F11D52630DA30137327D10649B0AA6E1C181DB617D7F2"},
  {"5FFF20CAFAB119CA2FC73549E20F5B0D", "DDE59B97D722156D4D9AFF2BC7559826", "54B9F04E6A09189A",
   "1BDA122BCE8A8DBAF1877D962B8592DD2D56",
   "2EC47B2C4954A489AFC7BA4897EDCDAE8CC33B60450599BD02C96382902AEF7F832A"},
  {"A4A4782BCFFD3EC5E7EF6D8C34A56123", "B781FCF2F75FA5A8DE97A9CA48E522EC", "899A175897561D7E",
   "6CF36720872B8513F6EAB1A8A44438D5EF11",
   "0DE18FD0FDD91E7AF19F1D8EE8733938B1E8E7F6D2231618102FDB7FE55FF1991700"},
  {"8395FCF1E95BEBD697BD010BC766AAC3", "22E7ADD93CFC6393C57EC0B3C17D6B44", "126735FCC320D25A",
   "CA40D7446E545FFAED3BD12A740A659FFBBB3CEAB7",
   "CB8920F87A6C75CFF39627B56E3ED197C552D295A7CFC46AFC253B4652B1AF3795B124AB6E"},
};

#define OCB_KEY "000102030405060708090A0B0C0D0E0F"
// Inputs of 16, 24 and 32 bytes, two hex digits a byte. The longer ones are built by joining
// adjacent string literals, so each begins with the shorter one.
#define R16 "000102030405060708090A0B0C0D0E0F"
#define R24 R16 "1011121314151617"
#define R32 R16 "101112131415161718191A1B1C1D1E1F"

// RFC 7253 appendix A, AEAD_AES_128_OCB_TAGLEN128 (12-byte nonces).
const aead_vector ocb_vectors[] = {
  {OCB_KEY, "BBAA99887766554433221100", "", "", "785407BFFFC8AD9EDCC5520AC9111EE6"},
  {OCB_KEY, "BBAA99887766554433221101", "0001020304050607", "0001020304050607",
   "6820B3657B6F615A5725BDA0D3B4EB3A257C9AF1F8F03009"},
  {OCB_KEY, "BBAA99887766554433221102", "0001020304050607", "", "81017F8203F081277152FADE694A0A00"},
  {OCB_KEY, "BBAA99887766554433221103", "", "0001020304050607",
   "45DD69F8F5AAE72414054CD1F35D82760B2CD00D2F99BFA9"},
  {OCB_KEY, "BBAA99887766554433221104", R16, R16,
   "571D535B60B277188BE5147170A9A22C3AD7A4FF3835B8C5701C1CCEC8FC3358"},
  {OCB_KEY, "BBAA99887766554433221105", R16, "", "8CF761B6902EF764462AD86498CA6B97"},
  {OCB_KEY, "BBAA99887766554433221106", "", R16,
   "5CE88EC2E0692706A915C00AEB8B2396F40E1C743F52436BDF06D8FA1ECA343D"},
  {OCB_KEY, "BBAA99887766554433221107", R24, R24,
   "1CA2207308C87C010756104D8840CE1952F09673A448A122C92C62241051F57356D7F3C90BB0E07F"},
  {OCB_KEY, "BBAA99887766554433221108", R24, "", "6DC225A071FC1B9F7C69F93B0F1E10DE"},
  {OCB_KEY, "BBAA99887766554433221109", "", R24,
   "221BD0DE7FA6FE993ECCD769460A0AF2D6CDED0C395B1C3CE725F32494B9F914D85C0B1EB38357FF"},
  {OCB_KEY, "BBAA9988776655443322110A", R32, R32,
   "BD6F6C496201C69296C11EFD138A467ABD3C707924B964DEAFFC40319AF5A485"
   "40FBBA186C5553C68AD9F592A79A4240"},
  {OCB_KEY, "BBAA9988776655443322110B", R32, "", "FE80690BEE8A485D11F32965BC9D2A32"},
  {OCB_KEY, "BBAA9988776655443322110C", "", R32,
   "2942BFC773BDA23CABC6ACFD9BFD5835BD300F0973792EF46040C53F1432BCDF"
   "B5E1DDE3BC18A5F840B52E653444D5DF"},
};

// One AEAD message: ad, nonce, then updates of the given multiples of the granularity (cycled
// while at least that much is left before the final piece), then finish with the rest.
bool
aead_run(pgp_crypt_t *             crypt,
         const bytes &             nonce,
         const bytes &             ad,
         const bytes &             in,
         const std::vector<size_t> &multiples,
         bytes &                   out)
{
    // Updates may only be whole multiples of the granularity, while finish takes any remainder.
    // The direction is read from the context, so one helper serves both.
    size_t gran = pgp_cipher_aead_granularity(crypt);
    bool   decrypt = crypt->aead.decrypt;
    size_t tail = decrypt ? 16 : 0; // the tag must reach finish
    // Encryption adds the 16-byte tag and decryption removes it. For input shorter than a tag the
    // size is clamped to 0, as the unsigned subtraction would otherwise wrap to a huge value.
    out.assign(decrypt ? (in.size() >= 16 ? in.size() - 16 : 0) : in.size() + 16, 0);
    // The associated data is set before start. These calls return zero on success, so a nonzero
    // result from either one ends the message with false.
    if (pgp_cipher_aead_set_ad(crypt, ad.data(), ad.size()) ||
        pgp_cipher_aead_start(crypt, nonce.data(), nonce.size())) {
        return false;
    }
    size_t off = 0;
    // An empty list means no updates at all: the whole message goes to finish.
    for (size_t i = 0; !multiples.empty(); i++) {
        size_t len = multiples[i % multiples.size()] * gran;
        // Stops at the first update that does not fit and does not try smaller ones. For
        // granularity g, multiples 2, 1, 3 and an encryption of 3g + 17 bytes, updates of 2g and g
        // run, 3g no longer fits, and finish gets 17 bytes. When decrypting, finish gets those 17
        // plus the tag. A zero length also stops, as it would loop forever.
        if (!len || off + len + tail > in.size()) {
            break;
        }
        if (pgp_cipher_aead_update(crypt, out.data() + off, in.data() + off, len)) {
            return false;
        }
        off += len;
    }
    // When encrypting, finish writes the rest and then the tag, which may be all that is left to
    // write. When decrypting, it writes the rest and returns failure if the tag does not match.
    return !pgp_cipher_aead_finish(crypt, out.data() + off, in.data() + off, in.size() - off);
}

// Runs each vector forwards, forwards again on the same context, and backwards. Each vector has a
// 16-byte key, so AES-128 is fixed and only the mode varies. All data goes through finish;
// splitting is tested separately.
void
check_vectors(pgp_aead_alg_t aalg, const aead_vector *vectors, size_t count)
{
    for (size_t i = 0; i < count; i++) {
        SCOPED_TRACE("vector " + std::to_string(i));
        const aead_vector &v = vectors[i];
        bytes              key = unhex(v.key), nonce = unhex(v.nonce), ad = unhex(v.ad);
        bytes              pt = unhex(v.pt), ct = unhex(v.ct), out;
        pgp_crypt_t        crypt;

        ASSERT_EQ(pgp_cipher_aead_init(&crypt, PGP_SA_AES_128, aalg, key.data(), false), VYK_SUCCESS);
        ASSERT_TRUE(aead_run(&crypt, nonce, ad, pt, {}, out));
        EXPECT_EQ(out, ct);
        // The context was reset by finish: the same message again gives the same output.
        ASSERT_TRUE(aead_run(&crypt, nonce, ad, pt, {}, out));
        EXPECT_EQ(out, ct);
        pgp_cipher_aead_destroy(&crypt);

        // The direction is fixed at init, so decryption needs a new one. The first cipher object
        // has to be destroyed before the same variable is used again.
        ASSERT_EQ(pgp_cipher_aead_init(&crypt, PGP_SA_AES_128, aalg, key.data(), true), VYK_SUCCESS);
        ASSERT_TRUE(aead_run(&crypt, nonce, ad, ct, {}, out));
        EXPECT_EQ(out, pt);
        pgp_cipher_aead_destroy(&crypt);
    }
}

} // namespace

TEST(SymmetricAead, EaxPaperVectors)
{
    check_vectors(PGP_AEAD_EAX, eax_vectors, sizeof(eax_vectors) / sizeof(eax_vectors[0]));
}

TEST(SymmetricAead, Rfc7253OcbVectors)
{
    // These nonces are 12 bytes long, shorter than the 15 that the length function reports for
    // OCB. The vectors thus also show that start takes the length it is given.
    check_vectors(PGP_AEAD_OCB, ocb_vectors, sizeof(ocb_vectors) / sizeof(ocb_vectors[0]));
}

// Every 16-byte cipher in both modes: output does not depend on how the data is split into updates,
// and decryption with any split recovers the plaintext.
TEST(SymmetricAead, AllCiphersSplitInvariant)
{
    const std::vector<std::vector<size_t>> splits = {{}, {1}, {2, 1, 3}, {5}, {100}};
    for (pgp_aead_alg_t aalg : {PGP_AEAD_EAX, PGP_AEAD_OCB}) {
        for (pgp_symm_alg_t alg : block16_ciphers) {
            SCOPED_TRACE(std::string(pgp_sa_to_botan_string(alg)) + " aead " +
                         std::to_string(aalg));
            bytes       key = pattern(pgp_key_size(alg), 0x70 + alg);
            bytes       nonce = pattern(pgp_cipher_aead_nonce_len(aalg), 0x21);
            bytes       ad = pattern(13, 0xd4);
            pgp_crypt_t enc, dec;
            // Both contexts live through all lengths and splits below. Each message therefore also
            // checks that the one before it left no state behind.
            ASSERT_EQ(pgp_cipher_aead_init(&enc, alg, aalg, key.data(), false), VYK_SUCCESS);
            ASSERT_EQ(pgp_cipher_aead_init(&dec, alg, aalg, key.data(), true), VYK_SUCCESS);
            size_t gran = pgp_cipher_aead_granularity(&enc);
            ASSERT_GT(gran, 0u);
            ASSERT_EQ(pgp_cipher_aead_granularity(&dec), gran);
            EXPECT_EQ(pgp_cipher_block_size(&enc), 16u);
            // Lengths around granularity boundaries, the empty message included.
            for (size_t len : {(size_t) 0, (size_t) 1, gran - 1, gran, gran + 1, 3 * gran + 17}) {
                // The lengths cover an empty message, a single byte, one less than, equal to and
                // one more than a granule, and three granules plus a block and one byte.
                bytes pt = pattern(len, (uint8_t) len), ref, out, back;
                ASSERT_TRUE(aead_run(&enc, nonce, ad, pt, {}, ref));
                ASSERT_EQ(ref.size(), len + 16);
                for (const auto &split : splits) {
                    ASSERT_TRUE(aead_run(&enc, nonce, ad, pt, split, out));
                    EXPECT_EQ(out, ref) << "len " << len;
                    ASSERT_TRUE(aead_run(&dec, nonce, ad, ref, split, back));
                    EXPECT_EQ(back, pt) << "len " << len;
                }
            }
            pgp_cipher_aead_destroy(&enc);
            pgp_cipher_aead_destroy(&dec);
        }
    }
}

// Streaming decryption hands out plaintext before the tag is checked (a tampered tag fails only
// at finish); open_chunk releases a chunk's plaintext only after its tag verified, leaves the
// caller's buffer untouched otherwise, and keeps the context usable.
TEST(SymmetricAead, OpenChunkReleasesOnlyVerifiedPlaintext)
{
    for (pgp_aead_alg_t aalg : {PGP_AEAD_EAX, PGP_AEAD_OCB}) {
        SCOPED_TRACE(aalg == PGP_AEAD_EAX ? "EAX" : "OCB");
        bytes       key = pattern(16, 0x41);
        bytes       nonce = pattern(pgp_cipher_aead_nonce_len(aalg), 0x21);
        bytes       ad = pattern(13, 0xd4);
        pgp_crypt_t enc, dec;
        ASSERT_EQ(pgp_cipher_aead_init(&enc, PGP_SA_AES_128, aalg, key.data(), false), VYK_SUCCESS);
        ASSERT_EQ(pgp_cipher_aead_init(&dec, PGP_SA_AES_128, aalg, key.data(), true), VYK_SUCCESS);
        size_t gran = pgp_cipher_aead_granularity(&dec);
        bytes  pt = pattern(3 * gran + 17, 0x33), ct, out;
        ASSERT_TRUE(aead_run(&enc, nonce, ad, pt, {}, ct));

        bytes bad_tag = ct;
        // Changing the last byte hits the tag and not the data, so everything decrypted before
        // finish is still correct plaintext.
        bad_tag.back() ^= 0x01;
        // The streaming path: the first update already gave out authentic-looking plaintext.
        EXPECT_FALSE(aead_run(&dec, nonce, ad, bad_tag, {1}, out));
        // The run returned false, yet the first granule is already in the output buffer. A
        // streaming caller has to hold back or discard such data until finish succeeds.
        EXPECT_EQ(bytes(out.begin(), out.begin() + gran), bytes(pt.begin(), pt.begin() + gran));
        // A failed streaming message is reset explicitly before the context is used again. The
        // open_chunk calls below need no reset between them, even after a failure.
        ASSERT_EQ(pgp_cipher_aead_reset(&dec), 0);

        bytes bad_data = ct;
        bad_data[0] ^= 0x80;
        // 15 bytes cannot even hold the tag. This case must fail on its length alone.
        bytes short_ct(ct.begin(), ct.begin() + 15);
        for (const bytes *in : {&bad_tag, &bad_data, &short_ct}) {
            // The 0xEE fill makes any write visible: after a failed call the whole buffer must
            // still hold it, so even a partial copy followed by an error would be noticed.
            bytes buf(pt.size(), 0xEE);
            testing::internal::CaptureStderr();
            EXPECT_NE(pgp_cipher_aead_open_chunk(&dec, nonce.data(), nonce.size(), ad.data(),
                                                    ad.size(), buf.data(), in->data(), in->size()), VYK_SUCCESS);
            testing::internal::GetCapturedStderr();
            EXPECT_EQ(buf, bytes(pt.size(), 0xEE));
        }
        bytes wrong_ad = ad;
        wrong_ad[0] ^= 1;
        bytes buf(pt.size(), 0xEE);
        EXPECT_NE(pgp_cipher_aead_open_chunk(&dec, nonce.data(), nonce.size(), wrong_ad.data(),
                                                wrong_ad.size(), buf.data(), ct.data(), ct.size()), VYK_SUCCESS);
        EXPECT_EQ(buf, bytes(pt.size(), 0xEE));

        // The same context has now refused four chunks in a row: bad tag, bad data, short input
        // and wrong associated data. Success here proves that none of them left a half-finished
        // message.
        ASSERT_EQ(pgp_cipher_aead_open_chunk(&dec, nonce.data(), nonce.size(), ad.data(), ad.size(),
                                               buf.data(), ct.data(), ct.size()), VYK_SUCCESS);
        EXPECT_EQ(buf, pt);
        // A tag alone is an empty chunk.
        bytes empty_ct;
        ASSERT_TRUE(aead_run(&enc, nonce, ad, {}, {}, empty_ct));
        // An empty chunk has no plaintext to write, so a null output pointer is accepted. Its tag
        // is still checked.
        EXPECT_EQ(pgp_cipher_aead_open_chunk(&dec, nonce.data(), nonce.size(), ad.data(), ad.size(),
                                               NULL, empty_ct.data(), empty_ct.size()), VYK_SUCCESS);
        pgp_cipher_aead_destroy(&enc);
        pgp_cipher_aead_destroy(&dec);
    }
}

// Checks how a chunk's nonce is made: the IV is cut to the mode's nonce length and the chunk index
// is XORed into its end, most significant byte first.
TEST(SymmetricAead, NonceDerivation)
{
    bytes   iv = pattern(16, 0x10);
    uint8_t nonce[16];

    for (pgp_aead_alg_t aalg : {PGP_AEAD_EAX, PGP_AEAD_OCB}) {
        size_t len = pgp_cipher_aead_nonce_len(aalg);
        // Index 0 changes nothing, so the nonce is simply the start of the IV: all 16 bytes for
        // EAX, the first 15 for OCB.
        ASSERT_EQ(pgp_cipher_aead_nonce(aalg, iv.data(), nonce, 0), len);
        EXPECT_EQ(memcmp(nonce, iv.data(), len), 0);
    }

    EXPECT_EQ(pgp_cipher_aead_nonce(PGP_AEAD_EAX, iv.data(), nonce, 1), 16u);
    for (size_t i = 0; i < 16; i++) {
        EXPECT_EQ(nonce[i], i == 15 ? (uint8_t)(iv[i] ^ 1) : iv[i]) << i;
    }
    EXPECT_EQ(pgp_cipher_aead_nonce(PGP_AEAD_OCB, iv.data(), nonce, 0x0102), 15u);
    for (size_t i = 0; i < 15; i++) {
        // The index ends at the last nonce byte, which is 14 for OCB and not 15. For 0x0102 the
        // low byte 0x02 goes into byte 14 and 0x01 into byte 13.
        uint8_t x = i == 14 ? 0x02 : i == 13 ? 0x01 : 0;
        EXPECT_EQ(nonce[i], (uint8_t)(iv[i] ^ x)) << i;
    }

    // Equal to XOR-ing the 64-bit big-endian index into the last 8 bytes.
    uint64_t idx = 0xfedcba9876543210ULL;
    for (pgp_aead_alg_t aalg : {PGP_AEAD_EAX, PGP_AEAD_OCB}) {
        size_t len = pgp_cipher_aead_nonce(aalg, iv.data(), nonce, (size_t) idx);
        for (size_t i = 0; i < len; i++) {
            // Worked for EAX, where the length is 16: byte 8 takes idx >> 56, which is 0xfe, and
            // byte 15 takes idx >> 0, which is 0x10. For OCB the same eight bytes sit at 7 to 14.
            uint8_t x = i >= len - 8 ? (uint8_t)(idx >> (8 * (len - 1 - i))) : 0;
            EXPECT_EQ(nonce[i], (uint8_t)(iv[i] ^ x)) << i;
        }
    }

    // An unknown mode returns length 0 and leaves the buffer alone; the marker byte shows that
    // nothing was written at its start.
    memset(nonce, 0xaa, sizeof(nonce));
    EXPECT_EQ(pgp_cipher_aead_nonce(PGP_AEAD_NONE, iv.data(), nonce, 5), 0u);
    EXPECT_EQ(pgp_cipher_aead_nonce((pgp_aead_alg_t) 7, iv.data(), nonce, 5), 0u);
    EXPECT_EQ(nonce[0], 0xaa);
}

// Chunked use as in the AEAD packet: one context, a new nonce and AD per chunk after finish.
TEST(SymmetricAead, ChunksWithDerivedNonces)
{
    for (pgp_aead_alg_t aalg : {PGP_AEAD_EAX, PGP_AEAD_OCB}) {
        bytes       key = pattern(32, 0x01), iv = pattern(16, 0x02);
        pgp_crypt_t enc, dec, fresh;
        ASSERT_EQ(pgp_cipher_aead_init(&enc, PGP_SA_AES_256, aalg, key.data(), false), VYK_SUCCESS);
        ASSERT_EQ(pgp_cipher_aead_init(&dec, PGP_SA_AES_256, aalg, key.data(), true), VYK_SUCCESS);
        for (size_t idx = 0; idx < 3; idx++) {
            // The nonce buffer has room for the longer mode. It is cut on the next numbered step
            // to the length the derivation returns, because start is given the vector's size and
            // OCB refuses 16 bytes.
            bytes nonce(16), ad = pattern(13, (uint8_t) idx), pt = pattern(700, (uint8_t) idx);
            bytes ct, back, ref;
            nonce.resize(pgp_cipher_aead_nonce(aalg, iv.data(), nonce.data(), idx));
            ASSERT_TRUE(aead_run(&enc, nonce, ad, pt, {1}, ct));
            // A new context for each chunk serves as the reference. If the long-lived one carried
            // counter, nonce or associated data over from an earlier chunk, the two ciphertexts
            // would differ.
            ASSERT_EQ(pgp_cipher_aead_init(&fresh, PGP_SA_AES_256, aalg, key.data(), false), VYK_SUCCESS);
            ASSERT_TRUE(aead_run(&fresh, nonce, ad, pt, {}, ref));
            pgp_cipher_aead_destroy(&fresh);
            EXPECT_EQ(ct, ref) << idx;
            ASSERT_TRUE(aead_run(&dec, nonce, ad, ct, {2}, back));
            EXPECT_EQ(back, pt) << idx;
        }
        EXPECT_EQ(pgp_cipher_aead_reset(&enc), 0);
        pgp_cipher_aead_destroy(&enc);
        pgp_cipher_aead_destroy(&dec);
        // Destroy clears the object pointer, which is what makes calling it a second time
        // harmless.
        EXPECT_EQ(enc.aead.obj, nullptr);
        pgp_cipher_aead_destroy(&enc); // second destroy is harmless
        pgp_cipher_aead_destroy(nullptr);
    }
}

// A wrong tag is an expected outcome and must not be logged, whereas input too short to hold a tag
// is misuse and is.
TEST(SymmetricAead, TagMismatchIsSilentAndTruncationFails)
{
    bytes key = pattern(16, 3), nonce = pattern(15, 4), ad = pattern(13, 5), pt = pattern(300, 6);
    pgp_crypt_t enc, dec;
    bytes       ct, out;
    ASSERT_EQ(pgp_cipher_aead_init(&enc, PGP_SA_AES_128, PGP_AEAD_OCB, key.data(), false), VYK_SUCCESS);
    ASSERT_TRUE(aead_run(&enc, nonce, ad, pt, {}, ct));
    pgp_cipher_aead_destroy(&enc);

    struct {
        const char *what;
        // Offset into the 316-byte ciphertext, 300 bytes of data and a 16-byte tag. 300 + 15 is
        // the very last tag byte and 7 lies in the data. It is unused when other_ad is set.
        size_t      flip; // byte to modify
        bool        other_ad;
    } cases[] = {{"tag", 300 + 15, false}, {"data", 7, false}, {"ad", 0, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        bytes bad = ct, bad_ad = ad;
        if (c.other_ad) {
            bad_ad[12] ^= 1;
        } else {
            bad[c.flip] ^= 0x80;
        }
        // Each case gets its own context, so no case depends on how the context behaves after a
        // failed tag.
        ASSERT_EQ(pgp_cipher_aead_init(&dec, PGP_SA_AES_128, PGP_AEAD_OCB, key.data(), true), VYK_SUCCESS);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(aead_run(&dec, nonce, bad_ad, bad, {}, out));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        pgp_cipher_aead_destroy(&dec);
    }

    // Input shorter than the tag: a logged failure, no read before the buffer.
    ASSERT_EQ(pgp_cipher_aead_init(&dec, PGP_SA_AES_128, PGP_AEAD_OCB, key.data(), true), VYK_SUCCESS);
    ASSERT_EQ(pgp_cipher_aead_start(&dec, nonce.data(), nonce.size()), VYK_SUCCESS);
    uint8_t buf[16] = {0};
    testing::internal::CaptureStderr();
    // One byte short of a tag. The message has been started first, so the failure is due to the
    // length and not to the state.
    EXPECT_NE(pgp_cipher_aead_finish(&dec, buf, ct.data(), 15), VYK_SUCCESS);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("wrong decrypt aead finish usage"),
              std::string::npos);
    pgp_cipher_aead_destroy(&dec);
}

// Each group here misuses the API in one way, and where the context should survive, goes on to use
// it properly.
TEST(SymmetricAead, BadUsage)
{
    bytes       key = pattern(32, 8), nonce = pattern(16, 9), pt = pattern(600, 10);
    pgp_crypt_t crypt;

    struct {
        pgp_symm_alg_t ealg;
        pgp_aead_alg_t aalg;
        const char *   log;
    } bad_init[] = {
      {PGP_SA_AES_128, PGP_AEAD_NONE, "unsupported AEAD alg 0"},
      {PGP_SA_AES_128, (pgp_aead_alg_t) 3, "unsupported AEAD alg 3"},
      {PGP_SA_PLAINTEXT, PGP_AEAD_EAX, ""},
      {(pgp_symm_alg_t) 99, PGP_AEAD_OCB, "Unsupported PGP symmetric alg 99"},
      {PGP_SA_TRIPLEDES, PGP_AEAD_OCB, "cipher TripleDES/OCB is not available"},
    };
    for (const auto &b : bad_init) {
        SCOPED_TRACE(b.log);
        // Garbage in the context shows that a failed init clears the object pointer itself.
        // Otherwise a caller that always destroys the context would free a wild address.
        memset(&crypt, 0xcc, sizeof(crypt));
        testing::internal::CaptureStderr();
        EXPECT_NE(pgp_cipher_aead_init(&crypt, b.ealg, b.aalg, key.data(), false), VYK_SUCCESS);
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find(b.log), std::string::npos) << log;
        EXPECT_EQ(crypt.aead.obj, nullptr);
    }
    testing::internal::CaptureStderr();
    EXPECT_NE(pgp_cipher_aead_init(&crypt, PGP_SA_AES_128, PGP_AEAD_EAX, nullptr, false), VYK_SUCCESS);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(crypt.aead.obj, nullptr);

    // An update length off the granularity fails and leaves the message intact.
    ASSERT_EQ(pgp_cipher_aead_init(&crypt, PGP_SA_AES_256, PGP_AEAD_EAX, key.data(), false), VYK_SUCCESS);
    size_t gran = pgp_cipher_aead_granularity(&crypt);
    bytes  ref, out(pt.size() + 16);
    // The result of a correct run, with no associated data, is what the interrupted message below
    // has to match.
    ASSERT_TRUE(aead_run(&crypt, nonce, {}, pt, {}, ref));
    ASSERT_EQ(pgp_cipher_aead_start(&crypt, nonce.data(), nonce.size()), VYK_SUCCESS);
    testing::internal::CaptureStderr();
    // One byte over a granule is refused before any of it is used. The next update starts again
    // from the first byte, and the final output equals the reference only if the refused call had
    // no effect on the message.
    EXPECT_NE(pgp_cipher_aead_update(&crypt, out.data(), pt.data(), gran + 1), VYK_SUCCESS);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("aead wrong update len"),
              std::string::npos);
    ASSERT_EQ(pgp_cipher_aead_update(&crypt, out.data(), pt.data(), gran), VYK_SUCCESS);
    ASSERT_EQ(pgp_cipher_aead_finish(&crypt, out.data() + gran, pt.data() + gran,
                                       pt.size() - gran), VYK_SUCCESS);
    EXPECT_EQ(out, ref);
    pgp_cipher_aead_destroy(&crypt);

    // OCB takes at most 15 nonce bytes.
    ASSERT_EQ(pgp_cipher_aead_init(&crypt, PGP_SA_AES_128, PGP_AEAD_OCB, key.data(), false), VYK_SUCCESS);
    // The refused nonce leaves the context usable, as the next line shows by starting with 15
    // bytes of the same buffer.
    EXPECT_NE(pgp_cipher_aead_start(&crypt, nonce.data(), 16), VYK_SUCCESS);
    EXPECT_EQ(pgp_cipher_aead_start(&crypt, nonce.data(), 15), VYK_SUCCESS);
    pgp_cipher_aead_destroy(&crypt);

    // Calls on a context without a cipher fail cleanly.
    testing::internal::CaptureStderr();
    // The context was destroyed just above, so these calls meet one without a cipher object. Each
    // must return an error instead of passing a null object on.
    EXPECT_NE(pgp_cipher_aead_set_ad(&crypt, nonce.data(), 4), VYK_SUCCESS);
    EXPECT_NE(pgp_cipher_aead_start(&crypt, nonce.data(), 16), VYK_SUCCESS);
    EXPECT_NE(pgp_cipher_aead_update(&crypt, out.data(), pt.data(), 16), VYK_SUCCESS);
    EXPECT_NE(pgp_cipher_aead_finish(&crypt, out.data(), pt.data(), 16), VYK_SUCCESS);
    testing::internal::GetCapturedStderr();
    EXPECT_NE(pgp_cipher_aead_reset(&crypt), 0);
}

// Every cipher call names why it failed, so that the stream layers above pass the reason on
// instead of guessing one.
TEST(SymmetricResults, NameTheReason)
{
    bytes       key = pattern(32, 0x5a);
    bytes       nonce = pattern(16, 0x21);
    bytes       buf(64, 0);
    // All zero bytes stand for a context that was never started. It gives the bad-state cases
    // something valid to point at, so they are told apart from the null-pointer ones.
    pgp_crypt_t idle;
    memset(&idle, 0, sizeof(idle));
    pgp_crypt_t enc, dec;
    ASSERT_EQ(pgp_cipher_aead_init(&enc, PGP_SA_AES_128, PGP_AEAD_OCB, key.data(), false),
              VYK_SUCCESS);
    ASSERT_EQ(pgp_cipher_aead_init(&dec, PGP_SA_AES_128, PGP_AEAD_OCB, key.data(), true),
              VYK_SUCCESS);
    bytes pt = pattern(20, 0x33), ct(pt.size() + 16);
    // Start is called without setting associated data, and the decrypting cases below leave it out
    // or pass none as well. Otherwise their tags would not match.
    ASSERT_EQ(pgp_cipher_aead_start(&enc, nonce.data(), 15), VYK_SUCCESS);
    ASSERT_EQ(pgp_cipher_aead_finish(&enc, ct.data(), pt.data(), pt.size()), VYK_SUCCESS);
    bytes bad_tag = ct;
    bad_tag.back() ^= 0x01;
    size_t gran = pgp_cipher_aead_granularity(&enc);

    // The cases run in the order listed and share enc and dec, so the state one leaves is what the
    // next one finds. Take care when moving or inserting cases.
    struct {
        const char *             what;
        // The lambdas capture by reference and run later, inside the loop, so that what they print
        // falls within that case's capture.
        std::function<vyk_result_t()> call;
        vyk_result_t             expect;
    } cases[] = {
      {"cfb start, no context",
       [&] { return pgp_cipher_cfb_start(nullptr, PGP_SA_AES_128, key.data(), nullptr); },
       VYK_ERROR_NULL_POINTER},
      {"cfb start, no key",
       [&] {
           pgp_cfb_holder cfb;
           return pgp_cipher_cfb_start(&cfb.crypt, PGP_SA_AES_128, nullptr, nullptr);
       },
       VYK_ERROR_NULL_POINTER},
      {"cfb start, plaintext",
       [&] {
           pgp_cfb_holder cfb;
           return pgp_cipher_cfb_start(&cfb.crypt, PGP_SA_PLAINTEXT, key.data(), nullptr);
       },
       VYK_ERROR_BAD_PARAMETERS},
      {"cfb start, unknown cipher",
       [&] {
           pgp_cfb_holder cfb;
           return pgp_cipher_cfb_start(&cfb.crypt, (pgp_symm_alg_t) 42, key.data(), nullptr);
       },
       VYK_ERROR_BAD_PARAMETERS},
      {"cfb encrypt, not started",
       [&] { return pgp_cipher_cfb_encrypt(&idle, buf.data(), buf.data(), 8); },
       VYK_ERROR_BAD_STATE},
      {"cfb decrypt, not started",
       [&] { return pgp_cipher_cfb_decrypt(&idle, buf.data(), buf.data(), 8); },
       VYK_ERROR_BAD_STATE},
      {"cfb encrypt, no output",
       [&] {
           pgp_cfb_holder cfb;
           // The start has to succeed first. On an idle context the result would be a bad state
           // and would hide the null output pointer tested here.
           pgp_cipher_cfb_start(&cfb.crypt, PGP_SA_AES_128, key.data(), nullptr);
           return pgp_cipher_cfb_encrypt(&cfb.crypt, nullptr, buf.data(), 8);
       },
       VYK_ERROR_NULL_POINTER},
      {"cfb encrypt, nothing to do",
       [&] { return pgp_cipher_cfb_encrypt(&idle, nullptr, nullptr, 0); }, VYK_SUCCESS},
      {"aead init, unknown mode",
       [&] {
           pgp_crypt_t c;
           return pgp_cipher_aead_init(&c, PGP_SA_AES_128, (pgp_aead_alg_t) 3, key.data(), false);
       },
       VYK_ERROR_BAD_PARAMETERS},
      {"aead init, unknown cipher",
       [&] {
           pgp_crypt_t c;
           return pgp_cipher_aead_init(&c, (pgp_symm_alg_t) 99, PGP_AEAD_EAX, key.data(), false);
       },
       VYK_ERROR_BAD_PARAMETERS},
      {"aead init, OCB over a 64-bit block cipher",
       [&] {
           pgp_crypt_t c;
           return pgp_cipher_aead_init(&c, PGP_SA_TRIPLEDES, PGP_AEAD_OCB, key.data(), false);
       },
       VYK_ERROR_BAD_PARAMETERS},
      {"aead init, no key",
       [&] {
           pgp_crypt_t c;
           return pgp_cipher_aead_init(&c, PGP_SA_AES_128, PGP_AEAD_EAX, nullptr, false);
       },
       VYK_ERROR_NULL_POINTER},
      {"aead set ad, no context",
       [&] { return pgp_cipher_aead_set_ad(nullptr, nonce.data(), 4); }, VYK_ERROR_NULL_POINTER},
      {"aead set ad, not initialised",
       [&] { return pgp_cipher_aead_set_ad(&idle, nonce.data(), 4); }, VYK_ERROR_BAD_STATE},
      {"aead start, OCB nonce of 16",
       [&] { return pgp_cipher_aead_start(&enc, nonce.data(), 16); }, VYK_ERROR_BAD_PARAMETERS},
      {"aead update, off the granularity",
       [&] { return pgp_cipher_aead_update(&enc, buf.data(), buf.data(), gran + 1); },
       VYK_ERROR_BAD_PARAMETERS},
      {"aead finish, wrong tag",
       [&] {
           // A complete decryption whose only fault is the last tag byte, so the result can be
           // nothing but a tag mismatch.
           pgp_cipher_aead_start(&dec, nonce.data(), 15);
           return pgp_cipher_aead_finish(&dec, buf.data(), bad_tag.data(), bad_tag.size());
       },
       VYK_ERROR_MAC_INVALID},
      {"aead finish, shorter than a tag",
       [&] {
           // Ends the message left by the wrong-tag case, then starts a new one. The short input
           // is then the only thing wrong.
           pgp_cipher_aead_reset(&dec);
           pgp_cipher_aead_start(&dec, nonce.data(), 15);
           return pgp_cipher_aead_finish(&dec, buf.data(), ct.data(), 15);
       },
       VYK_ERROR_BAD_PARAMETERS},
      {"aead open chunk, wrong tag",
       [&] {
           // The case before started a message and could not finish it. The reset clears it, since
           // open_chunk runs a whole message of its own.
           pgp_cipher_aead_reset(&dec);
           return pgp_cipher_aead_open_chunk(
             &dec, nonce.data(), 15, NULL, 0, buf.data(), bad_tag.data(), bad_tag.size());
       },
       VYK_ERROR_MAC_INVALID},
      {"aead open chunk, encryption context",
       [&] {
           // The ciphertext and nonce are good, but enc was set up for encryption. The wrong
           // direction counts as a bad state, not as a bad parameter or a tag failure.
           return pgp_cipher_aead_open_chunk(
             &enc, nonce.data(), 15, NULL, 0, buf.data(), ct.data(), ct.size());
       },
       VYK_ERROR_BAD_STATE},
      {"aead open chunk, good",
       [&] {
           // This follows a refused chunk on dec without a reset, so it also confirms that
           // open_chunk recovers by itself. The 20 bytes of plaintext fit easily in the 64-byte
           // buffer.
           return pgp_cipher_aead_open_chunk(
             &dec, nonce.data(), 15, NULL, 0, buf.data(), ct.data(), ct.size());
       },
       VYK_SUCCESS},
      {"aead reset, not initialised", [&] { return pgp_cipher_aead_reset(&idle); },
       VYK_ERROR_BAD_STATE},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        testing::internal::CaptureStderr();
        vyk_result_t ret = c.call();
        std::string  log = testing::internal::GetCapturedStderr();
        // On a mismatch the result code is printed in hex with the captured log, since the capture
        // would otherwise hide the message explaining the failure.
        EXPECT_EQ(ret, c.expect) << std::hex << ret << " " << log;
        // A wrong tag stays silent: callers try several keys.
        if (c.expect == VYK_ERROR_MAC_INVALID) {
            EXPECT_EQ(log, "");
        }
    }
    // The shared contexts can go only now, because the lambdas refer to them until the loop has
    // ended.
    pgp_cipher_aead_destroy(&enc);
    pgp_cipher_aead_destroy(&dec);
}
