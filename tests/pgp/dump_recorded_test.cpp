// Packet dump against recorded outputs: text and JSON, with and without MPI values, raw bytes
// and grips, for fixtures that reach every kind of packet and subpacket the dump describes.
// The recordings pin the output byte for byte (see tests/data/README.md, dump/expected/).
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <vector>
#include "vyk/vyk.h"
#include "bytes.h"
#include "test-utils.h"

namespace {

struct dump_case {
    bool     json;
    uint32_t flags;
};

// The dumps of data, each after a line naming its form, flags and result.
std::string
all_dumps(const bytes &data, const std::vector<dump_case> &cases)
{
    std::string res;
    for (const dump_case &c : cases) {
        bool     json = c.json;
        uint32_t flags = c.flags;
        {
            vyk_input_t input = NULL;
            EXPECT_EQ(vyk_input_from_memory(&input, data.data(), data.size(), false),
                      VYK_SUCCESS);
            std::string  out;
            vyk_result_t ret;
            if (json) {
                char *text = NULL;
                ret = vyk_dump_packets_to_json(input, flags, &text);
                if (text) {
                    out = std::string(text) + "\n";
                    vyk_buffer_destroy(text);
                }
            } else {
                vyk_output_t output = NULL;
                EXPECT_EQ(vyk_output_to_memory(&output, 0), VYK_SUCCESS);
                ret = vyk_dump_packets_to_output(input, output, flags);
                uint8_t *buf = NULL;
                size_t   len = 0;
                if (!vyk_output_memory_get_buf(output, &buf, &len, false)) {
                    out.assign((const char *) buf, len);
                }
                vyk_output_destroy(output);
            }
            vyk_input_destroy(input);
            char head[64];
            snprintf(head, sizeof(head), "== %s, flags %u, result 0x%x\n", json ? "json" : "text",
                     (unsigned) flags, (unsigned) ret);
            res += head + out;
        }
    }
    return res;
}

// The first line where got differs from want, with its number, or empty when they are equal.
std::string
first_difference(const std::string &got, const std::string &want)
{
    size_t pos = 0, line = 1;
    while (pos < got.size() && pos < want.size()) {
        size_t gend = got.find('\n', pos), wend = want.find('\n', pos);
        std::string g = got.substr(pos, gend - pos), w = want.substr(pos, wend - pos);
        if (g != w) {
            return "line " + std::to_string(line) + ": got \"" + g + "\", want \"" + w + "\"";
        }
        if (gend == std::string::npos || wend == std::string::npos) {
            break;
        }
        pos = gend + 1;
        line++;
    }
    return got.size() == want.size() ? "" : "lengths differ after line " + std::to_string(line);
}

} // namespace

// With VYK_RECORD_DUMPS=1 the recordings are written anew instead of compared.
TEST(PacketDump, OutputsMatchRecordings)
{
    // text without and with values; JSON with values; raw bytes (VYK_DUMP_PACKETS) in both forms
    // for the small inputs only, to keep the recordings small
    const uint32_t values = VYK_DUMP_MPI | VYK_DUMP_GRIPS;
    const uint32_t all = values | VYK_DUMP_PACKETS;
    static const struct {
        const char *name;
        bool        raw;
    } inputs[] = {
      {"gpg/rsa-sec.gpg", false},     // protected RSA keys, preferences, features, issuer
      {"gpg/dsa-elg-pub.gpg", false}, // DSA and ElGamal keys
      {"gpg/rsa-enc.gpg", true},      // RSA session key, integrity-protected data
      {"gpg/dsa-elg-enc.gpg", false}, // ElGamal session key
      {"gpg/p256-enc.gpg", true},     // ECDH session key
      {"gpg/ed25519-signed.gpg", true},           // compressed: one-pass, literal, signature
      {"sesskey/skesk-v4.gpg", true},             // password session key, iterated S2K
      {"dump/ed25519-subkeys-stub.gpg", false},   // EdDSA, ECDH, embedded sig, GnuPG stub
      {"keyring/gina-sec-unprotected.gpg", false}, // unprotected secret key
      {"keyring/revoker-1y.gpg", false},          // revocation key subpacket
      {"keyring/revoked-uid-uattr.gpg", false},   // user attribute, revocation reason
    };
    bool record = getenv("VYK_RECORD_DUMPS") && !strcmp(getenv("VYK_RECORD_DUMPS"), "1");
    for (const auto &input : inputs) {
        const char *name = input.name;
        SCOPED_TRACE(name);
        bytes data = file_bytes(data_path(name));
        ASSERT_FALSE(data.empty());
        std::vector<dump_case> cases = {{false, 0}, {false, values}, {true, values}};
        if (input.raw) {
            cases.push_back({false, all});
            cases.push_back({true, all});
        }
        std::string dumps = all_dumps(data, cases);
        std::string base = name;
        base = base.substr(base.rfind('/') + 1);
        std::string path = data_path("dump/expected/" + base.substr(0, base.rfind('.')) + ".txt");
        if (record) {
            FILE *f = fopen(path.c_str(), "wb");
            ASSERT_TRUE(f) << path;
            fwrite(dumps.data(), 1, dumps.size(), f);
            fclose(f);
            continue;
        }
        bytes expected = file_bytes(path);
        ASSERT_FALSE(expected.empty()) << path;
        EXPECT_EQ(first_difference(dumps, std::string(expected.begin(), expected.end())), "");
    }
}
