// Signing needs a version 4 key and a secret that is here: a version 3 RSA key and a GnuPG stub
// are refused up front (BAD_PARAMETERS, NO_SUITABLE_KEY) with a log line and nothing written.
#include <gtest/gtest.h>
#include <string>
#include "ffi-test-helpers.h"
#include "keygen-test-helpers.h"
#include "op-fixtures.h"
#include "bytes.h"
#include "colliding-key.h"
#include "fixture-numbers.h"
#include "test-packets.h"
#include "test-rng.h"
#include "packet/fingerprint.h"
#include "packet/signature-calc.h"
#include "packet/signature-packet.h"

namespace {

bytes
num(const std::map<std::string, pgp_mpi_t> &nums, const char *name)
{
    const pgp_mpi_t &m = nums.at(name);
    return bytes(m.data(), m.data() + m.len());
}

// An unprotected version 3 RSA secret key packet made of the keymaterial/rsa-1024 numbers.
bytes
v3_secret_key()
{
    auto  nums = load_numbers("rsa-1024.txt");
    bytes secret = cat({mpi_bytes_of(num(nums, "d")), mpi_bytes_of(num(nums, "p")), mpi_bytes_of(num(nums, "q")),
                        mpi_bytes_of(num(nums, "u"))});
    unsigned sum = 0;
    for (uint8_t b : secret) {
        sum += b;
    }
    bytes body = cat({v3_rsa_key_body(num(nums, "n"), num(nums, "e"), 1700000000), {0}, secret,
                      {(uint8_t)(sum >> 8), (uint8_t) sum}});
    bytes keypkt = packet(PGP_PKT_SECRET_KEY, body);
    // a user ID with the key's own version 3 certification: a key needs one to be valid
    KeyPkt    key;
    MemSource src(keypkt);
    EXPECT_EQ(VYK_SUCCESS, stream_parse_key(&src.src, &key.pkt));
    EXPECT_EQ(VYK_SUCCESS, decrypt_secret_key(&key.pkt, NULL));
    const char *     text = "v3 <v3@example.org>";
    pgp_userid_pkt_t uid = {};
    uid.tag = PGP_PKT_USER_ID;
    uid.uid = (uint8_t *) text;
    uid.uid_len = strlen(text);
    pgp_signature_t sig = {};
    sig.version = PGP_V3;
    sig.type = PGP_CERT_POSITIVE;
    sig.palg = PGP_PKA_RSA;
    sig.halg = PGP_HASH_SHA256;
    sig.creation_time = 1700000001;
    EXPECT_EQ(VYK_SUCCESS, pgp_keyid(sig.signer, PGP_KEY_ID_SIZE, &key.pkt));
    EXPECT_TRUE(signature_fill_hashed_data(&sig));
    pgp_hash_holder hash;
    EXPECT_TRUE(signature_hash_certification(&sig, &key.pkt, &uid, &hash.h));
    EXPECT_EQ(VYK_SUCCESS, signature_calculate(&sig, &key.pkt.material, &hash.h, test_rng()));
    MemDest out;
    EXPECT_TRUE(stream_write_signature(&sig, &out.dst));
    free_signature(&sig);
    return cat({keypkt, packet(PGP_PKT_USER_ID, bytes(text, text + uid.uid_len)), out.get()});
}

vyk_result_t
sign_with(vyk_ffi_t ffi, vyk_key_handle_t key, std::string *out_bytes)
{
    MemInput      in("data to sign");
    MemOutput     out;
    vyk_op_sign_t op = nullptr;
    EXPECT_EQ(VYK_SUCCESS, vyk_op_sign_detached_create(&op, ffi, in.in, out.out));
    EXPECT_EQ(VYK_SUCCESS, vyk_op_sign_add_signature(op, key, nullptr));
    vyk_result_t ret = vyk_op_sign_execute(op);
    vyk_op_sign_destroy(op);
    *out_bytes = out.bytes();
    return ret;
}

} // namespace

TEST(SignRefusals, VersionThreeKeyAndStub)
{
    {
        Ffi      ffi;
        bytes    key = v3_secret_key();
        MemInput in(std::string(key.begin(), key.end()));
        ASSERT_EQ(VYK_SUCCESS, vyk_load_keys(ffi, "GPG", in.in, VYK_KEYS_PUBLIC | VYK_KEYS_SECRET));
        // the key ID of a version 3 key: the low 64 bits of n
        auto        nums = load_numbers("rsa-1024.txt");
        bytes       n = num(nums, "n");
        std::string id = to_hex(n.data() + n.size() - 8, 8, true);
        KeyHandle   h;
        ASSERT_EQ(VYK_SUCCESS, vyk_locate_key(ffi, "keyid", id.c_str(), h.out()));
        ASSERT_NE(nullptr, h.h);
        LogFile     log(ffi);
        std::string sig;
        EXPECT_EQ(VYK_ERROR_BAD_PARAMETERS, sign_with(ffi, h, &sig));
        EXPECT_EQ("", sig);
        EXPECT_TRUE(contains(log.text(), "signing with a version 3 key is not supported")) << log.text();
    }
    // a stub primary with a signing subkey signs through the subkey; one without gets the stub
    // refused rather than a password asked for
    const struct {
        const char * file;
        const char * fpr;
        vyk_result_t ret;
    } stubs[] = {
      {"dump/ed25519-subkeys-stub.gpg", "25CF556EE5AC5158FEAA74C822711B3D7AED17A9", VYK_SUCCESS},
      {"keyring/alice-secret-subkeys.gpg", "DDED090D4A3BA03962DF19A69CCB37602E45FCB0", VYK_ERROR_NO_SUITABLE_KEY},
    };
    for (const auto &c : stubs) {
        SCOPED_TRACE(c.file);
        Ffi           ffi;
        PasswordState pass;
        vyk_ffi_set_pass_provider(ffi, test_password_cb, &pass);
        ASSERT_EQ(VYK_SUCCESS, load_file(ffi, data_path(c.file), VYK_KEYS_PUBLIC | VYK_KEYS_SECRET));
        KeyHandle h;
        ASSERT_EQ(VYK_SUCCESS, vyk_locate_key(ffi, "fingerprint", c.fpr, h.out()));
        ASSERT_NE(nullptr, h.h);
        LogFile     log(ffi);
        std::string sig;
        EXPECT_EQ(c.ret, sign_with(ffi, h, &sig));
        if (c.ret) {
            EXPECT_EQ("", sig);
            EXPECT_EQ(0, pass.calls);
            EXPECT_TRUE(contains(log.text(), "GnuPG stub")) << log.text();
        } else {
            EXPECT_FALSE(sig.empty());
            EXPECT_EQ(1, pass.calls);
        }
    }
}
