// Message reader over fixture messages and hand-built packet sequences.
#include <gtest/gtest.h>
#include <cstring>
#include "reader-support.h"
#include "test-packets.h"

namespace {

const char *const kKeys[] = {
  "rsa", "dsa-elg", "p256", "p384", "p521", "bp256", "bp384", "bp512", "k256", "ed25519"};

std::string
fixture_message()
{
    return file_text(data_path("gpg/message.txt"));
}

} // namespace

class ReaderGpgFixture : public testing::TestWithParam<const char *> {};

// Every gpg-made message of every fixture key: encrypted, signed, detached and text signatures.
TEST_P(ReaderGpgFixture, DecryptsAndVerifies)
{
    const std::string name = GetParam();
    TestRing          ring;
    ASSERT_TRUE(ring.add_file(data_path("gpg/" + name + "-sec.gpg")));
    ReadOptions opts;
    opts.ring = &ring;
    opts.password = "password";

    ReadResult res = read_message(file_bytes(data_path("gpg/" + name + "-enc.gpg")), opts);
    EXPECT_EQ(res.ret, VYK_SUCCESS) << res.log;
    EXPECT_EQ(bytes_str(res.data), fixture_message());
    // The name comes from inside the decrypted message, so this also shows that the literal
    // packet's header was parsed.
    EXPECT_EQ(res.filename, "message.txt");

    res = read_message(file_bytes(data_path("gpg/" + name + "-signed.gpg")), opts);
    EXPECT_EQ(res.ret, VYK_SUCCESS) << res.log;
    EXPECT_EQ(bytes_str(res.data), fixture_message());
    ASSERT_EQ(res.sigs.size(), 1u) << res.log;
    EXPECT_TRUE(res.sigs[0].valid) << res.log;

    const bytes data = file_bytes(data_path("gpg/message.txt"));
    for (const char *kind : {"-detached.sig", "-text.sig"}) {
        SCOPED_TRACE(kind);
        opts.detached_data = &data;
        res = read_message(file_bytes(data_path("gpg/" + name + kind)), opts);
        EXPECT_EQ(res.ret, VYK_SUCCESS) << res.log;
        ASSERT_EQ(res.sigs.size(), 1u) << res.log;
        EXPECT_TRUE(res.sigs[0].valid) << res.log;
        // With detached data there is no content to deliver, so the reader must not have asked for
        // an output.
        EXPECT_FALSE(res.dest_asked);
        // other data: the signature is reported invalid
        bytes other = data;
        // One flipped bit in the data, with the signature file unchanged.
        other[0] ^= 1;
        opts.detached_data = &other;
        res = read_message(file_bytes(data_path("gpg/" + name + kind)), opts);
        EXPECT_EQ(res.ret, VYK_ERROR_SIGNATURE_INVALID);
        // A bad signature is still listed, marked invalid, so a caller can tell it from a message
        // without signatures.
        ASSERT_EQ(res.sigs.size(), 1u);
        EXPECT_FALSE(res.sigs[0].valid);
        // The pointer refers to a variable of this loop pass and would dangle after it.
        opts.detached_data = nullptr;
    }
}

INSTANTIATE_TEST_SUITE_P(AllKeys, ReaderGpgFixture, testing::ValuesIn(kKeys));
