// Key and signature JSON documents through the exported interface, and the JSON dump of a
// key's own packets.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include <json.h>
#include "ffi-test-helpers.h"
#include "bytes.h"
#include "test-packets.h"
#include "test-utils.h"

namespace {

const char *ED_FPR = "25CF556EE5AC5158FEAA74C822711B3D7AED17A9";

struct Doc {
    json_object *obj = nullptr;
    explicit Doc(const std::string &text) : obj(json_tokener_parse(text.c_str())) {}
    ~Doc() { json_object_put(obj); }
    Doc(const Doc &) = delete;
    Doc &operator=(const Doc &) = delete;
};

json_object *
get(json_object *obj, const char *name)
{
    json_object *res = nullptr;
    return json_object_object_get_ex(obj, name, &res) ? res : nullptr;
}

bool
has(json_object *obj, const char *name)
{
    return json_object_object_get_ex(obj, name, nullptr);
}

std::string
str(json_object *obj, const char *name)
{
    json_object *v = get(obj, name);
    return v ? json_object_get_string(v) : "<none>";
}

std::string
key_json(vyk_key_handle_t key, uint32_t flags, vyk_result_t expect = VYK_SUCCESS)
{
    char *json = nullptr;
    EXPECT_EQ(vyk_key_to_json(key, flags, &json), expect);
    return json ? take_text(json) : "";
}

void
locate(vyk_ffi_t ffi, const char *type, const char *id, KeyHandle &h)
{
    ASSERT_EQ(vyk_locate_key(ffi, type, id, h.out()), VYK_SUCCESS);
    ASSERT_NE(h.h, nullptr);
}

bytes
load_bytes(vyk_ffi_t ffi, const bytes &data, uint32_t flags)
{
    vyk_input_t input = nullptr;
    EXPECT_EQ(vyk_input_from_memory(&input, data.data(), data.size(), true), VYK_SUCCESS);
    EXPECT_EQ(vyk_load_keys(ffi, "GPG", input, flags), VYK_SUCCESS);
    vyk_input_destroy(input);
    return data;
}

} // namespace

TEST(KeyJson, PrimaryAndSubkeys)
{
    Ffi ffi;
    ASSERT_EQ(load_file(ffi, data_path("gpg/ed25519-pub.gpg"), VYK_KEYS_PUBLIC), VYK_SUCCESS);
    KeyHandle key;
    locate(ffi, "fingerprint", ED_FPR, key);

    Doc doc(key_json(key, 0));
    ASSERT_TRUE(doc.obj);
    EXPECT_EQ(str(doc.obj, "type"), "EDDSA");
    EXPECT_EQ(str(doc.obj, "curve"), "Ed25519");
    EXPECT_EQ(str(doc.obj, "keyid"), "22711B3D7AED17A9");
    EXPECT_EQ(str(doc.obj, "fingerprint"), ED_FPR);
    EXPECT_EQ(str(doc.obj, "grip"), "40488A62B9472EFB28CEC90B4BE7655CE9B35FFC");
    EXPECT_FALSE(json_object_get_boolean(get(doc.obj, "revoked")));
    EXPECT_EQ(json_object_get_int64(get(doc.obj, "creation time")), 1797805805);
    EXPECT_EQ(json_object_get_int64(get(doc.obj, "expiration")), 0);
    EXPECT_STREQ(json_object_to_json_string(get(doc.obj, "usage")), "[ \"sign\", \"certify\" ]");
    EXPECT_FALSE(has(doc.obj, "flags"));
    EXPECT_FALSE(has(doc.obj, "kdf hash"));
    EXPECT_STREQ(json_object_to_json_string(get(doc.obj, "subkey grips")),
                 "[ \"CAB05660C35826FEBA377C35F548DE1DEE92A67B\", "
                 "\"7ADF1449A2AFDB36037104B6FBDBAF7C7BD9D40C\" ]");
    EXPECT_FALSE(has(doc.obj, "primary key grip"));
    EXPECT_STREQ(json_object_to_json_string(get(doc.obj, "public key")), "{ \"present\": true }");
    // only the public key: "present" false and nothing else, whatever the flags
    EXPECT_STREQ(json_object_to_json_string(get(doc.obj, "secret key")), "{ \"present\": false }");
    EXPECT_STREQ(json_object_to_json_string(get(doc.obj, "userids")),
                 "[ \"ed25519 <ed25519@example.org>\" ]");
    EXPECT_FALSE(has(doc.obj, "signatures"));

    Doc all(key_json(key, VYK_KEY_JSON_PUBLIC_MPIS | VYK_KEY_JSON_SECRET_MPIS | 0x100));
    EXPECT_EQ(str(get(get(all.obj, "public key"), "mpis"), "point"),
              "401c31fa06f8c8b668227d2873bb3fad8b4201f8bae604abec7acbee55c5a2497f");
    EXPECT_STREQ(json_object_to_json_string(get(all.obj, "secret key")), "{ \"present\": false }");

    // signatures: mpis null without flag 8, values with it
    Doc sigs(key_json(key, VYK_KEY_JSON_SIGNATURES));
    json_object *arr = get(sigs.obj, "signatures");
    ASSERT_EQ(json_object_array_length(arr), 1u);
    json_object *sig = json_object_array_get_idx(arr, 0);
    EXPECT_EQ(json_object_get_int(get(sig, "userid")), 0);
    EXPECT_EQ(str(sig, "type"), "certification (positive)");
    EXPECT_EQ(str(sig, "key type"), "EDDSA");
    EXPECT_EQ(str(sig, "hash"), "SHA256");
    EXPECT_EQ(str(get(sig, "signer"), "keyid"), "22711B3D7AED17A9");
    EXPECT_TRUE(has(sig, "mpis"));
    EXPECT_EQ(get(sig, "mpis"), nullptr);
    EXPECT_STREQ(json_object_to_json_string(get(get(sig, "preferences"), "key server preferences")),
                 "[ \"no-modify\" ]");
    Doc sigmpis(key_json(key, VYK_KEY_JSON_SIGNATURES | VYK_KEY_JSON_SIGNATURE_MPIS));
    sig = json_object_array_get_idx(get(sigmpis.obj, "signatures"), 0);
    EXPECT_EQ(str(get(sig, "mpis"), "r").size(), 64u);
    EXPECT_EQ(str(get(sig, "mpis"), "s").size(), 64u);

    // the ECDH subkey: KDF parameters, curve, one "encrypt" for flags 0x0C, its primary's grip
    KeyHandle sub;
    ASSERT_EQ(vyk_key_get_subkey_at(key, 0, sub.out()), VYK_SUCCESS);
    Doc subdoc(key_json(sub, VYK_KEY_JSON_SIGNATURES));
    EXPECT_EQ(str(subdoc.obj, "type"), "ECDH");
    EXPECT_EQ(str(subdoc.obj, "kdf hash"), "SHA256");
    EXPECT_EQ(str(subdoc.obj, "key wrap cipher"), "AES128");
    EXPECT_EQ(str(subdoc.obj, "curve"), "Curve25519");
    EXPECT_STREQ(json_object_to_json_string(get(subdoc.obj, "usage")), "[ \"encrypt\" ]");
    EXPECT_EQ(str(subdoc.obj, "primary key grip"), "40488A62B9472EFB28CEC90B4BE7655CE9B35FFC");
    EXPECT_FALSE(has(subdoc.obj, "subkey grips"));
    EXPECT_FALSE(has(subdoc.obj, "userids"));
    EXPECT_FALSE(has(json_object_array_get_idx(get(subdoc.obj, "signatures"), 0), "userid"));

    char *json = nullptr;
    EXPECT_EQ(vyk_key_to_json(nullptr, 0, &json), VYK_ERROR_NULL_POINTER);
    EXPECT_EQ(vyk_key_to_json(key, 0, nullptr), VYK_ERROR_NULL_POINTER);
}

TEST(KeyJson, SecretParts)
{
    Ffi ffi;
    ASSERT_EQ(load_file(ffi, data_path("gpg/ed25519-sec.gpg"), VYK_KEYS_PUBLIC | VYK_KEYS_SECRET),
              VYK_SUCCESS);
    KeyHandle key;
    locate(ffi, "fingerprint", ED_FPR, key);
    Doc          doc(key_json(key, VYK_KEY_JSON_SECRET_MPIS));
    json_object *sec = get(doc.obj, "secret key");
    EXPECT_TRUE(json_object_get_boolean(get(sec, "present")));
    EXPECT_TRUE(has(sec, "mpis"));
    EXPECT_EQ(get(sec, "mpis"), nullptr);
    EXPECT_TRUE(json_object_get_boolean(get(sec, "locked")));
    EXPECT_TRUE(json_object_get_boolean(get(sec, "protected")));

    Ffi ffi2;
    ASSERT_EQ(load_file(ffi2, data_path("keyring/gina-sec-unprotected.gpg"),
                        VYK_KEYS_PUBLIC | VYK_KEYS_SECRET),
              VYK_SUCCESS);
    vyk_identifier_iterator_t it = nullptr;
    ASSERT_EQ(vyk_identifier_iterator_create(ffi2, &it, "fingerprint"), VYK_SUCCESS);
    const char *fpr = nullptr;
    ASSERT_EQ(vyk_identifier_iterator_next(it, &fpr), VYK_SUCCESS);
    ASSERT_TRUE(fpr);
    KeyHandle gina;
    locate(ffi2, "fingerprint", fpr, gina);
    vyk_identifier_iterator_destroy(it);
    Doc plain(key_json(gina, VYK_KEY_JSON_SECRET_MPIS));
    sec = get(plain.obj, "secret key");
    EXPECT_FALSE(json_object_get_boolean(get(sec, "locked")));
    EXPECT_FALSE(json_object_get_boolean(get(sec, "protected")));
    json_object *mpis = get(sec, "mpis");
    ASSERT_TRUE(mpis) << plain.obj;
    EXPECT_GT(json_object_object_length(mpis), 0);
    json_object_object_foreach(mpis, name, val)
    {
        (void) name;
        EXPECT_GT(json_object_get_string_len(val), 8);
    }
}

// Mend: validity, usage and expiry follow verified self-signatures only; key-server preferences
// test the no-modify bit; a signature of an algorithm without described values gets null MPIs;
// "signer" comes from the issuer fingerprint when there is no issuer key ID.
TEST(KeyJson, UnverifiedSignaturesDecideNothing)
{
    bytes pub = file_bytes(data_path("gpg/ed25519-pub.gpg"));
    ASSERT_FALSE(pub.empty());
    bytes fpr = unhex("0425cf556ee5ac5158feaa74c822711b3d7aed17a9");
    // an "ECDH" signature cannot be checked: it claims other flags, an expiry, odd key-server
    // preferences, and names its issuer by fingerprint only
    auto forged = [&](uint8_t type) {
        bytes hashed = cat({{0x05, 0x02, 0x6b, 0x28, 0x56, 0xf0}, {0x02, 0x1b, 0x20},
                            {0x05, 0x09, 0x00, 0x00, 0x00, 0x64}, {0x02, 0x17, 0x81},
                            {0x16, 0x21}, fpr});
        bytes body = cat({{0x04, type, 0x12, 0x08, 0x00, (uint8_t) hashed.size()}, hashed,
                          {0x00, 0x00, 0x12, 0x34, 0x00, 0x01, 0x01, 0x00, 0x01, 0x01}});
        return packet(2, body);
    };
    // key packet 0..52, user ID 53..83, certification 84..229
    bytes key = cat({bytes(pub.begin(), pub.begin() + 53), forged(0x20),
                     bytes(pub.begin() + 53, pub.begin() + 230), forged(0x13),
                     bytes(pub.begin() + 230, pub.end())});
    Ffi ffi;
    load_bytes(ffi, key, VYK_KEYS_PUBLIC);
    KeyHandle h;
    locate(ffi, "fingerprint", ED_FPR, h);
    Doc doc(key_json(h, VYK_KEY_JSON_SIGNATURES | VYK_KEY_JSON_SIGNATURE_MPIS));
    ASSERT_TRUE(doc.obj);
    EXPECT_FALSE(json_object_get_boolean(get(doc.obj, "revoked")));
    EXPECT_EQ(json_object_get_int64(get(doc.obj, "expiration")), 0);
    EXPECT_STREQ(json_object_to_json_string(get(doc.obj, "usage")), "[ \"sign\", \"certify\" ]");
    json_object *sigs = get(doc.obj, "signatures");
    size_t       forged_seen = 0;
    for (size_t i = 0; i < json_object_array_length(sigs); i++) {
        json_object *sig = json_object_array_get_idx(sigs, i);
        if (str(sig, "key type") != "ECDH") {
            EXPECT_TRUE(get(sig, "mpis"));
            continue;
        }
        forged_seen++;
        EXPECT_TRUE(has(sig, "mpis"));
        EXPECT_EQ(get(sig, "mpis"), nullptr);
        EXPECT_EQ(str(get(sig, "signer"), "keyid"), "22711B3D7AED17A9");
        EXPECT_STREQ(json_object_to_json_string(get(get(sig, "preferences"), "key server preferences")),
                     "[ \"no-modify\", \"Unknown\" ]");
    }
    EXPECT_EQ(forged_seen, 2u);
}

TEST(KeyJson, SignatureAndKeyPacketDumps)
{
    Ffi ffi;
    ASSERT_EQ(load_file(ffi, data_path("gpg/ed25519-sec.gpg"), VYK_KEYS_SECRET), VYK_SUCCESS);
    ASSERT_EQ(load_file(ffi, data_path("gpg/rsa-pub.gpg"), VYK_KEYS_PUBLIC), VYK_SUCCESS);
    KeyHandle ed, rsa;
    locate(ffi, "fingerprint", ED_FPR, ed);
    locate(ffi, "keyid", "4A4D386C9A923D25", rsa);

    KeyHandle rsasub;
    ASSERT_EQ(vyk_key_get_subkey_at(rsa, 0, rsasub.out()), VYK_SUCCESS);
    vyk_signature_handle_t sig = nullptr;
    ASSERT_EQ(vyk_key_get_signature_at(rsasub, 0, &sig), VYK_SUCCESS);
    char *json = nullptr;
    ASSERT_EQ(vyk_signature_packet_to_json(sig, VYK_DUMP_MPI, &json), VYK_SUCCESS);
    Doc doc(take_text(json));
    ASSERT_EQ(json_object_array_length(doc.obj), 1u);
    json_object *pkt = json_object_array_get_idx(doc.obj, 0);
    EXPECT_EQ(json_object_get_int(get(get(pkt, "header"), "tag")), 2);
    EXPECT_EQ(str(pkt, "algorithm.str"), "RSA (Encrypt or Sign)");
    EXPECT_TRUE(has(get(pkt, "material"), "s.raw"));
    json = nullptr;
    for (uint32_t flags : {8u, 16u, (uint32_t) VYK_DUMP_SECRETS}) {
        EXPECT_EQ(vyk_signature_packet_to_json(sig, flags, &json), VYK_ERROR_BAD_PARAMETERS);
        EXPECT_EQ(json, nullptr);
    }
    vyk_signature_handle_destroy(sig);

    // the key's own packets: secret asked of a public-only key is refused
    EXPECT_EQ(vyk_key_packets_to_json(rsa, true, 0, &json), VYK_ERROR_BAD_PARAMETERS);
    ASSERT_EQ(vyk_key_packets_to_json(rsa, false, VYK_DUMP_GRIPS, &json), VYK_SUCCESS);
    Doc pubdoc(take_text(json));
    pkt = json_object_array_get_idx(pubdoc.obj, 0);
    EXPECT_EQ(json_object_get_int(get(get(pkt, "header"), "tag")), 6);
    EXPECT_EQ(str(pkt, "fingerprint"), "825c7d9ba712b850a6209e244a4d386c9a923d25");
    ASSERT_EQ(vyk_key_packets_to_json(ed, true, VYK_DUMP_PACKETS, &json), VYK_SUCCESS);
    Doc secdoc(take_text(json));
    pkt = json_object_array_get_idx(secdoc.obj, 0);
    EXPECT_EQ(json_object_get_int(get(get(pkt, "header"), "tag")), 5);
    EXPECT_TRUE(has(pkt, "raw.redacted"));
    EXPECT_EQ(vyk_key_packets_to_json(ed, true, 8, &json), VYK_ERROR_BAD_PARAMETERS);
    EXPECT_EQ(vyk_key_packets_to_json(nullptr, true, 0, &json), VYK_ERROR_NULL_POINTER);
}

TEST(KeyJson, G10SecretKeysHaveNoPacketsToDump)
{
    Ffi ffi("GPG", "G10");
    ASSERT_EQ(load_file(ffi, data_path("g10/native/pubring.gpg"), VYK_KEYS_PUBLIC), VYK_SUCCESS);
    testing::internal::CaptureStderr();
    vyk_result_t ret = load_file(ffi, data_path("g10/native"), VYK_KEYS_SECRET, "G10");
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(ret, VYK_SUCCESS);
    KeyHandle key;
    locate(ffi, "grip", "3AF43320579F3232835F1A214BDB751A0DF84AC8", key);
    char *json = nullptr;
    EXPECT_EQ(vyk_key_packets_to_json(key, true, 0, &json), VYK_ERROR_BAD_PARAMETERS);
    EXPECT_EQ(json, nullptr);
    ASSERT_EQ(vyk_key_packets_to_json(key, false, 0, &json), VYK_SUCCESS);
    Doc doc(take_text(json));
    EXPECT_GT(json_object_array_length(doc.obj), 0u);
    // the key document still describes the secret part
    Doc keydoc(key_json(key, 0));
    EXPECT_TRUE(json_object_get_boolean(get(get(keydoc.obj, "secret key"), "present")));
}
