// A public-key session key that does not decrypt gives one and the same log line whatever step
// failed (the padding, the checksum, the cipher byte, the cipher's quick check), so that the log
// tells nothing the result code does not.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "ffi-test-helpers.h"
#include "keygen-test-helpers.h"
#include "op-fixtures.h"
#include "bytes.h"
#include "fixture-numbers.h"
#include "test-packets.h"
#include "test-rng.h"
#include "crypto/rsa.h"

namespace {

// MPI field as bytes: two length bytes and the value without its leading zero bytes (an RSA
// result as long as the modulus starts with one about once in 256 encryptions).
bytes
mpi_bytes_of(const bytes &value)
{
    size_t start = 0;
    while ((start < value.size()) && !value[start]) {
        start++;
    }
    bytes  digits(value.begin() + start, value.end());
    size_t bits = digits.size() * 8;
    for (uint8_t top = digits.empty() ? 0x80 : digits[0]; !(top & 0x80); top <<= 1) {
        bits--;
    }
    return cat({{(uint8_t)(bits >> 8), (uint8_t) bits}, digits});
}

// n and e of the RSA encryption subkey of the rsa fixture.
void
enc_subkey(pgp_rsa_key_t &key)
{
    for (auto &p : packet_bodies(file_bytes(data_path("gpg/rsa-pub.gpg")))) {
        if (p.first != PGP_PKT_PUBLIC_SUBKEY) {
            continue;
        }
        const bytes &b = p.second;
        size_t       nlen = ((b[6] << 8 | b[7]) + 7) / 8;
        size_t       elen = ((b[8 + nlen] << 8 | b[9 + nlen]) + 7) / 8;
        set_mpi(key.n, bytes(b.begin() + 8, b.begin() + 8 + nlen));
        set_mpi(key.e, bytes(b.begin() + 10 + nlen, b.begin() + 10 + nlen + elen));
    }
}

} // namespace

TEST(SessionKeyLog, OneLineWhateverStepFails)
{
    auto pkts = packet_bodies(file_bytes(data_path("gpg/rsa-enc.gpg")));
    ASSERT_EQ(2u, pkts.size());
    ASSERT_EQ(PGP_PKT_PK_SESSION_KEY, pkts[0].first);
    const bytes head(pkts[0].second.begin(), pkts[0].second.begin() + 10); // version, key ID, algorithm
    pgp_rsa_key_t pub = {};
    enc_subkey(pub);
    ASSERT_GT(pub.n.len(), 0u);

    // session key blocks: cipher byte, key, 16-bit sum of the key bytes
    auto block = [](uint8_t alg, size_t keylen, int sum_delta) {
        bytes    b = {alg};
        unsigned sum = 0;
        for (size_t i = 0; i < keylen; i++) {
            b.push_back((uint8_t)(0x41 + i));
            sum += b.back();
        }
        sum += sum_delta;
        b.push_back((uint8_t)(sum >> 8));
        b.push_back((uint8_t) sum);
        return b;
    };
    auto encrypt = [&](const bytes &plain) {
        pgp_rsa_encrypted_t enc = {};
        EXPECT_EQ(VYK_SUCCESS, rsa_encrypt_pkcs1(test_rng(), &enc, plain.data(), plain.size(), &pub));
        return bytes(enc.m.data(), enc.m.data() + enc.m.len());
    };
    bytes garbage = bytes(pkts[0].second.begin() + 12, pkts[0].second.end());
    garbage[garbage.size() / 2] ^= 0x5a;
    const struct {
        const char *name;
        bytes       m;
    } cases[] = {
      {"bad padding", garbage},
      {"bad checksum", encrypt(block(9, 32, 1))},
      {"unknown cipher", encrypt(block(99, 32, 0))},
      {"short block", encrypt(bytes{9, 1})},
      {"wrong key, good checksum", encrypt(block(9, 32, 0))},
    };
    std::string first;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        bytes         msg = packets_of({{PGP_PKT_PK_SESSION_KEY, cat({head, mpi_bytes_of(c.m)})}, pkts[1]});
        Ffi           ffi;
        PasswordState pass;
        vyk_ffi_set_pass_provider(ffi, test_password_cb, &pass);
        ASSERT_EQ(VYK_SUCCESS, load_file(ffi, data_path("gpg/rsa-sec.gpg"), VYK_KEYS_PUBLIC | VYK_KEYS_SECRET));
        LogFile     log(ffi);
        std::string plain;
        testing::internal::CaptureStderr();
        EXPECT_NE(VYK_SUCCESS, lib_decrypt(ffi, std::string(msg.begin(), msg.end()), &plain));
        std::string err = testing::internal::GetCapturedStderr();
        std::string text = log.text() + err;
        EXPECT_TRUE(contains(text, "failed to decrypt the session key")) << text;
        EXPECT_FALSE(contains(text, "checksum check failed")) << text;
        EXPECT_FALSE(contains(text, "unsupported symmetric algorithm")) << text;
        if (first.empty()) {
            first = text;
        }
        EXPECT_EQ(first, text);
    }

    // the untouched message still decrypts
    Ffi           ffi;
    PasswordState pass;
    vyk_ffi_set_pass_provider(ffi, test_password_cb, &pass);
    ASSERT_EQ(VYK_SUCCESS, load_file(ffi, data_path("gpg/rsa-sec.gpg"), VYK_KEYS_PUBLIC | VYK_KEYS_SECRET));
    std::string plain;
    EXPECT_EQ(VYK_SUCCESS, lib_decrypt(ffi, file_text(data_path("gpg/rsa-enc.gpg")), &plain));
    EXPECT_EQ(file_text(data_path("gpg/message.txt")), plain);
}
