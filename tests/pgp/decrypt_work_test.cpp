// Work a message can ask of the decryption layer is bounded: a password is derived once per
// distinct S2K specifier, only the first VYK_MAX_PASSWORD_PACKETS password packets are tried
// and no more than VYK_MAX_PASSWORD_S2K_BYTES are hashed for them, and a protected secret key is unlocked (one password request, one check of its numbers) once
// per message however many session-key packets name it.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "reader-support.h"
#include "test-packets.h"
#include "crypto/s2k.h"

namespace {

// A version 4 password packet without an encrypted session key: the derived key itself is the
// session key, which here never fits the data, so each one costs a derivation and fails.
bytes
decoy_skesk(pgp_symm_alg_t alg,
            uint8_t        salt_seed,
            uint8_t        count_code = 0,
            pgp_hash_alg_t halg = PGP_HASH_SHA256)
{
    bytes body = {4, (uint8_t) alg, PGP_S2KS_ITERATED_AND_SALTED, (uint8_t) halg};
    bytes salt = pattern(PGP_SALT_SIZE, salt_seed);
    body.insert(body.end(), salt.begin(), salt.end());
    body.push_back(count_code);
    return packet(PGP_PKT_SK_SESSION_KEY, body);
}

bytes
join(const std::vector<bytes> &parts)
{
    bytes res;
    for (const bytes &p : parts) {
        res.insert(res.end(), p.begin(), p.end());
    }
    return res;
}

struct ReadCount {
    ReadResult res;
    uint64_t   derivations;
};

ReadCount
read_counting(const bytes &msg, const ReadOptions &opts)
{
    uint64_t before = pgp_s2k_derive_count();
    ReadCount out;
    out.res = read_message(msg, opts);
    out.derivations = pgp_s2k_derive_count() - before;
    return out;
}

const std::string kText = "bounded work\n";

} // namespace

TEST(DecryptWork, DerivesEachPasswordSpecifierOnce)
{
    bytes real = encrypted_message(literal_packet(str_bytes(kText)), "secret");
    struct Case {
        const char *       name;
        std::vector<bytes> decoys;
        uint64_t           derivations; // the real packet's simple S2K included
    };
    std::vector<bytes> same, distinct, sizes;
    for (int i = 0; i < 20; i++) {
        same.push_back(decoy_skesk(PGP_SA_AES_256, 9));
        distinct.push_back(decoy_skesk(PGP_SA_AES_256, (uint8_t)(10 + i)));
    }
    // the AES-128 key is the start of the AES-256 one; the longer one after it is derived anew
    sizes = {decoy_skesk(PGP_SA_AES_256, 9), decoy_skesk(PGP_SA_AES_128, 9),
             decoy_skesk(PGP_SA_AES_192, 9), decoy_skesk(PGP_SA_AES_128, 10),
             decoy_skesk(PGP_SA_AES_256, 10)};
    const Case cases[] = {
      {"twenty identical packets", same, 2},
      {"twenty distinct salts", distinct, 21},
      {"key sizes of one specifier", sizes, 4},
    };
    ReadOptions opts;
    opts.password = "secret";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        bytes     msg = cat({join(c.decoys), real});
        ReadCount rc = read_counting(msg, opts);
        EXPECT_EQ(rc.res.ret, VYK_SUCCESS) << rc.res.log;
        EXPECT_EQ(bytes_str(rc.res.data), kText);
        EXPECT_EQ(rc.res.password_requests, 1);
        EXPECT_EQ(rc.derivations, c.derivations);
    }
}

TEST(DecryptWork, TriesAtMostMaxPasswordPacketsPerMessage)
{
    bytes       real = encrypted_message(literal_packet(str_bytes(kText)), "secret");
    ReadOptions opts;
    opts.password = "secret";
    struct Case {
        size_t       decoys;
        vyk_result_t ret;
        uint64_t     derivations;
        bool         capped;
    };
    const Case cases[] = {
      {VYK_MAX_PASSWORD_PACKETS - 1, VYK_SUCCESS, VYK_MAX_PASSWORD_PACKETS, false},
      {VYK_MAX_PASSWORD_PACKETS, VYK_ERROR_BAD_PASSWORD, VYK_MAX_PASSWORD_PACKETS, true},
      {200, VYK_ERROR_BAD_PASSWORD, VYK_MAX_PASSWORD_PACKETS, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.decoys);
        std::vector<bytes> decoys;
        for (size_t i = 0; i < c.decoys; i++) {
            decoys.push_back(decoy_skesk(PGP_SA_AES_128, (uint8_t) i, (uint8_t)(i % 3)));
        }
        ReadCount rc = read_counting(cat({join(decoys), real}), opts);
        EXPECT_EQ(rc.res.ret, c.ret) << rc.res.log;
        EXPECT_EQ(rc.res.password_requests, 1);
        EXPECT_EQ(rc.derivations, c.derivations);
        EXPECT_EQ(rc.res.log.find("password packets: the rest are not tried") != std::string::npos,
                  c.capped)
          << rc.res.log;
        EXPECT_TRUE(rc.res.data.empty() || (rc.res.ret == VYK_SUCCESS));
    }
    // the allowance is per message: a nested password-encrypted message gets what is left
    std::vector<bytes> outer_decoys, inner_decoys;
    for (size_t i = 0; i < 20; i++) {
        outer_decoys.push_back(decoy_skesk(PGP_SA_AES_128, (uint8_t) i));
        inner_decoys.push_back(decoy_skesk(PGP_SA_AES_128, (uint8_t)(100 + i)));
    }
    bytes inner = cat({join(inner_decoys), real});
    bytes outer = cat({join(outer_decoys), encrypted_message(inner, "secret")});
    ReadCount rc = read_counting(outer, opts);
    EXPECT_EQ(rc.res.ret, VYK_ERROR_BAD_PASSWORD) << rc.res.log;
    EXPECT_EQ(rc.derivations, (uint64_t) VYK_MAX_PASSWORD_PACKETS);
}

// Four derivations of 2 x 65011712 bytes each (SHA-1 for a 32-byte key) spend the whole
// allowance: the real packet after them is not tried, however cheap.
TEST(DecryptWork, StopsAtTheMessageKeyDerivationAllowance)
{
    ASSERT_EQ(VYK_MAX_PASSWORD_S2K_BYTES, 4 * 2 * 65011712ULL);
    std::vector<bytes> decoys;
    for (uint8_t i = 0; i < 4; i++) {
        decoys.push_back(decoy_skesk(PGP_SA_AES_256, (uint8_t)(40 + i), 255, PGP_HASH_SHA1));
    }
    ReadOptions opts;
    opts.password = "secret";
    ReadCount rc = read_counting(
      cat({join(decoys), encrypted_message(literal_packet(str_bytes(kText)), "secret")}), opts);
    EXPECT_EQ(rc.res.ret, VYK_ERROR_BAD_PASSWORD) << rc.res.log;
    EXPECT_EQ(rc.derivations, 4u);
    EXPECT_NE(rc.res.log.find("bytes of key derivation: the rest are not tried"), std::string::npos)
      << rc.res.log;
}

// Nine packets for the key with damaged session-key numbers, then the real one: the key is
// unlocked once, and a wrong password is asked for once too.
TEST(DecryptWork, UnlocksProtectedKeyOncePerMessage)
{
    for (const char *name : {"rsa", "dsa-elg"}) {
        SCOPED_TRACE(name);
        TestRing ring;
        ASSERT_TRUE(ring.add_file(data_path(std::string("gpg/") + name + "-sec.gpg"), false));
        auto pkts = split_packets(file_bytes(data_path(std::string("gpg/") + name + "-enc.gpg")));
        ASSERT_GE(pkts.size(), 2u);
        ASSERT_EQ(pkts[0].tag, PGP_PKT_PK_SESSION_KEY);
        bytes msg;
        for (int i = 0; i < 9; i++) {
            bytes bad = pkts[0].raw;
            bad[bad.size() - 10 - i] ^= 0x5A; // inside the last encrypted number
            msg = cat({msg, bad});
        }
        for (const auto &p : pkts) {
            msg = cat({msg, p.raw});
        }
        ReadOptions opts;
        opts.ring = &ring;
        opts.password = "password";
        ReadCount rc = read_counting(msg, opts);
        EXPECT_EQ(rc.res.ret, VYK_SUCCESS) << rc.res.log;
        EXPECT_EQ(bytes_str(rc.res.data), file_text(data_path("gpg/message.txt")));
        EXPECT_EQ(rc.res.password_requests, 1);
        EXPECT_EQ(rc.derivations, 1u); // the key's own protection
        opts.password = "wrong";
        rc = read_counting(msg, opts);
        EXPECT_NE(rc.res.ret, VYK_SUCCESS);
        EXPECT_TRUE(rc.res.data.empty());
        EXPECT_EQ(rc.res.password_requests, 1);
        EXPECT_EQ(rc.derivations, 1u);
    }
}
