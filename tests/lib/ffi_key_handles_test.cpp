// Handles across merges and unloads, the halves of a handle, properties only verified
// self-signatures decide, import reports, signature import, saving, key data, the identifier
// iterator and bad input.
#include <gtest/gtest.h>
#include <json-c/json.h>
#include <sys/stat.h>
#include <ctime>
#include <string>
#include <vector>
#include "ffi-test-helpers.h"
#include "bytes.h"
#include "test-packets.h"
#include "ffi/ffi-types.h"
#include "keystore/key-store.h"
#include "packet/signature-packet.h"

namespace {

// Both keyring bits together. A file with only public keys may be read with it too; the secret
// status is then "none".
const uint32_t kBoth = VYK_KEYS_PUBLIC | VYK_KEYS_SECRET;
// Fingerprints are in upper case, as vyk_key_get_fprint returns them; import reports use lower
// case, so tests pass them through lower() first. The last 16 digits are the key ID, here
// 9CCB37602E45FCB0.
const char *const kAlice = "DDED090D4A3BA03962DF19A69CCB37602E45FCB0";
const char *const kAliceSub = "DCEB5F655F95EDE5510AFC38214B4E52AE3E359E";
const char *const kDave = "09B2B24FAA014534AF2E9B2D247404C370D3067C";

// Complete packets (header and body) of binary OpenPGP data.
std::vector<bytes>
packets_of(const bytes &data)
{
    // Keeps the raw form with its header, so that packets can be taken out, added or changed and
    // put back together with joined().
    std::vector<bytes> res;
    for (auto &p : split_packets(data)) {
        res.push_back(p.raw);
    }
    return res;
}

// Reads the packet type from the first byte. With bit 0x40 set (new format) it is the low six
// bits, otherwise bits 2 to 5: 0xC6 and 0x99 both give 6, a public key. The packet must not be
// empty.
int
tag_of(const bytes &pkt)
{
    return pkt[0] & 0x40 ? pkt[0] & 0x3f : (pkt[0] >> 2) & 0xf;
}

// The packet without its header.
bytes
body_of(const bytes &pkt)
{
    size_t hdr;
    if (pkt[0] & 0x40) {
        // New format: the first length byte tells the size of the length field. Below 192 it is
        // one byte, below 224 two, and 255 introduces four more, so with the tag byte the header
        // takes 2, 3 or 6 bytes.
        hdr = pkt[1] < 192 ? 2 : pkt[1] < 224 ? 3 : 6;
    } else {
        // Old format: the low two bits of the tag byte select a length field of 1, 2 or 4 bytes.
        // For 0x99 they are 01, so the header takes 3 bytes.
        hdr = (pkt[0] & 3) == 0 ? 2 : (pkt[0] & 3) == 1 ? 3 : 5;
    }
    return bytes(pkt.begin() + hdr, pkt.end());
}

// The reverse of packets_of: puts the packets back to back, as binary key data is laid out, in a
// string that import_bytes accepts.
std::string
joined(const std::vector<bytes> &pkts)
{
    std::string res;
    for (const auto &p : pkts) {
        res.append(p.begin(), p.end());
    }
    return res;
}

// Test data as a string rather than bytes, so it can stand in the same table as literal text.
std::string
file_string(const std::string &name)
{
    bytes b = file_bytes(data_path(name));
    return std::string(b.begin(), b.end());
}

// "public"/"secret" statuses of the import report's entries, as "fingerprint public secret".
std::vector<std::string>
statuses(const std::string &json, const char *array = "keys")
{
    std::vector<std::string> res;
    json_object *            doc = json_tokener_parse(json.c_str());
    EXPECT_TRUE(doc) << json;
    json_object *arr = NULL;
    // A report that can't be parsed, or lacks the array, gives an empty list, which then fails the
    // caller's comparison. json_object_put accepts the null document.
    if (!doc || !json_object_object_get_ex(doc, array, &arr)) {
        json_object_put(doc);
        return res;
    }
    for (size_t i = 0; i < json_object_array_length(arr); i++) {
        json_object *entry = json_object_array_get_idx(arr, i);
        json_object *pub, *sec, *fp = NULL;
        json_object_object_get_ex(entry, "public", &pub);
        json_object_object_get_ex(entry, "secret", &sec);
        // Key entries have "fingerprint", signature entries "signer fingerprint". An entry with
        // neither, such as a signature whose signer isn't found, is shown as "-".
        if (!json_object_object_get_ex(entry, "fingerprint", &fp)) {
            json_object_object_get_ex(entry, "signer fingerprint", &fp);
        }
        res.push_back(std::string(fp ? json_object_get_string(fp) : "-") + " " + json_object_get_string(pub) +
                      " " + json_object_get_string(sec));
    }
    // Releases the whole tree, including the strings json-c returned; res already holds copies of
    // them.
    json_object_put(doc);
    return res;
}

// Converts a fingerprint constant to the form used in import reports. It takes its argument by
// value, so the constant stays as it is.
std::string
lower(std::string s)
{
    for (char &c : s) {
        c = (char) tolower(c);
    }
    return s;
}

} // namespace

TEST(FfiKeyImport, StatusesNewUpdatedUnchanged)
{
    Ffi         ffi;
    std::string json;
    std::string a = lower(kAlice), s = lower(kAliceSub);
    ASSERT_EQ(VYK_SUCCESS, import_file(ffi, data_path("keyring/merge-a.gpg"), VYK_KEYS_PUBLIC, &json));
    // The report lists the primary key first and then its subkey. The second status is for the
    // secret keyring, which this import doesn't touch.
    EXPECT_EQ((std::vector<std::string>{a + " new none", s + " new none"}), statuses(json));
    // the same key with a new user ID
    ASSERT_EQ(VYK_SUCCESS, import_file(ffi, data_path("keyring/two-uids.gpg"), VYK_KEYS_PUBLIC, &json));
    // The status is per key, not per file: the added user ID changes the primary key, while the
    // subkey beside it stays "unchanged".
    EXPECT_EQ((std::vector<std::string>{a + " updated none", s + " unchanged none"}), statuses(json));
    // Importing the same file again with both bits changes nothing: its keys are public, so the
    // secret keyring stays empty, as the counts below confirm.
    ASSERT_EQ(VYK_SUCCESS, import_file(ffi, data_path("keyring/two-uids.gpg"), kBoth, &json));
    EXPECT_EQ((std::vector<std::string>{a + " unchanged none", s + " unchanged none"}), statuses(json));
    size_t count = 0;
    EXPECT_EQ(VYK_SUCCESS, vyk_get_public_key_count(ffi, &count));
    EXPECT_EQ(2u, count);
    EXPECT_EQ(VYK_SUCCESS, vyk_get_secret_key_count(ffi, &count));
    EXPECT_EQ(0u, count);

    // a secret key with only the secret bit: statuses for both keyrings; the secret keyring's
    // key gains the user ID only the public keyring had
    ASSERT_EQ(VYK_SUCCESS, import_file(ffi, data_path("keyring/alice-sec.gpg"), VYK_KEYS_SECRET, &json));
    auto st = statuses(json);
    ASSERT_EQ(2u, st.size());
    // Only the fingerprint at the start of the entry is compared here; its status is checked on
    // the next line.
    EXPECT_EQ(a + " secret", st[0].substr(0, a.size()) + " secret");
    EXPECT_TRUE(contains(st[0], " new")) << st[0];
    EXPECT_EQ(VYK_SUCCESS, vyk_get_secret_key_count(ffi, &count));
    EXPECT_EQ(2u, count);
    // Looks into the secret keyring directly, because a handle would also show the public half,
    // which has the second user ID anyway.
    pgp_key_t *sec = vyk_key_store_get_key(ffi.ffi->secring, 0);
    ASSERT_TRUE(sec && pgp_key_is_secret(sec));
    EXPECT_TRUE(pgp_key_has_userid(sec, "alice second <alice2@example.org>"));
    // public keys are skipped without the public bit, each with an entry saying so
    ASSERT_EQ(VYK_SUCCESS, import_file(ffi, data_path("keyring/bob-pub.gpg"), VYK_KEYS_SECRET, &json));
    st = statuses(json);
    ASSERT_EQ(1u, st.size()) << json;
    EXPECT_TRUE(contains(st[0], " skipped none")) << json;
    EXPECT_TRUE(contains(json, "only secret keys were asked for")) << json;
    // An unknown key is no error for vyk_locate_key: it returns success with a null handle, so
    // callers must check the handle as well.
    KeyHandle none;
    ASSERT_EQ(VYK_SUCCESS, vyk_locate_key(ffi, "userid", "bob <bob@example.org>", none.out()));
    EXPECT_FALSE(none.h);
    // no report asked for
    EXPECT_EQ(VYK_SUCCESS, import_file(ffi, data_path("keyring/bob-pub.gpg"), VYK_KEYS_PUBLIC));
    KeyHandle h;
    ASSERT_EQ(VYK_SUCCESS, vyk_locate_key(ffi, "userid", "bob <bob@example.org>", h.out()));
    EXPECT_TRUE(h.h);
}

TEST(FfiKeyImport, BadInputKeepsWhatIsLoaded)
{
    Ffi ffi;
    ASSERT_EQ(VYK_SUCCESS, load_file(ffi, data_path("keyring/two-uids.gpg"), VYK_KEYS_PUBLIC));
    std::string good = file_string("gpg/rsa-pub.gpg");
    // Each row is tried as an import and then as a load. load_ret is filled in only where loading
    // answers differently; ~0u means that both give ret.
    struct Case {
        std::string  data;
        uint32_t     flags;
        vyk_result_t ret;
        const char * name;
        // what loading gives where it differs: armor with nothing in it is an empty keyring, as
        // the library saves one, but no keys to import
        vyk_result_t load_ret = ~0u;
    } cases[] = {
      {good, 0, VYK_ERROR_BAD_PARAMETERS, "no key bits"},
      {good, 4 | VYK_KEYS_PUBLIC, VYK_ERROR_BAD_PARAMETERS, "unknown bit"},
      {"not a key at all", VYK_KEYS_PUBLIC, VYK_ERROR_BAD_FORMAT, "text"},
      {std::string("\x99\x01\x0d\x04", 4), VYK_KEYS_PUBLIC, VYK_ERROR_BAD_FORMAT, "truncated key packet"},
      {"-----BEGIN PGP PUBLIC KEY BLOCK-----\n\nAAAA\n=AAAA\n-----END PGP PUBLIC KEY BLOCK-----\n",
       VYK_KEYS_PUBLIC, VYK_ERROR_BAD_FORMAT, "broken armor"},
      {"-----BEGIN PGP PUBLIC KEY BLOCK-----\n\n-----END PGP PUBLIC KEY BLOCK-----\n", VYK_KEYS_PUBLIC,
       VYK_ERROR_BAD_FORMAT, "armor without a body", VYK_SUCCESS},
      {"-----BEGIN PGP PUBLIC KEY BLOCK-----\nVersion: x\n\n=twTO\n-----END PGP PUBLIC KEY BLOCK-----\n",
       VYK_KEYS_PUBLIC | VYK_KEYS_SECRET, VYK_ERROR_BAD_FORMAT, "armor headers and checksum only", VYK_SUCCESS},
      {"-----BEGIN PGP PUBLIC KEY BLOCK-----\n\n=AAAA\n-----END PGP PUBLIC KEY BLOCK-----\n", VYK_KEYS_PUBLIC,
       VYK_ERROR_BAD_FORMAT, "armor without a body, wrong checksum"},
      {"-----BEGIN PGP PUBLIC KEY BLOCK-----\n\n-----END PGP PUBLIC KEY BLOCK-----\nnot a key\n", VYK_KEYS_PUBLIC,
       VYK_ERROR_BAD_FORMAT, "armor without a body, then text"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // "unset" would survive if the helper handed nothing back; "<null>" shows that the failed
        // import returned no report.
        std::string json = "unset";
        EXPECT_EQ(c.ret, import_bytes(ffi, c.data, c.flags, &json));
        EXPECT_EQ("<null>", json);
        vyk_input_t input = NULL;
        // Importing consumed its own input, so loading gets a new one over the same data.
        ASSERT_EQ(VYK_SUCCESS, vyk_input_from_memory(&input, (const uint8_t *) c.data.data(), c.data.size(), true));
        EXPECT_EQ(c.load_ret == ~0u ? c.ret : c.load_ret, vyk_load_keys(ffi, "GPG", input, c.flags));
        vyk_input_destroy(input);
    }
    size_t count = 0;
    EXPECT_EQ(VYK_SUCCESS, vyk_get_public_key_count(ffi, &count));
    // The two keys loaded at the start, and no others: none of the bad inputs added or removed
    // anything.
    EXPECT_EQ(2u, count);
    vyk_input_t input = NULL;
    ASSERT_EQ(VYK_SUCCESS, vyk_input_from_memory(&input, (const uint8_t *) good.data(), good.size(), false));
    // The data is good here, so the refusal is for the format name, which is matched with its
    // case: "GPG" works, "gpg" doesn't.
    EXPECT_EQ(VYK_ERROR_BAD_PARAMETERS, vyk_load_keys(ffi, "gpg", input, VYK_KEYS_PUBLIC));
    EXPECT_EQ(VYK_ERROR_NULL_POINTER, vyk_load_keys(NULL, "GPG", input, VYK_KEYS_PUBLIC));
    EXPECT_EQ(VYK_ERROR_NULL_POINTER, vyk_load_keys(ffi, NULL, input, VYK_KEYS_PUBLIC));
    EXPECT_EQ(VYK_ERROR_NULL_POINTER, vyk_import_keys(ffi, NULL, VYK_KEYS_PUBLIC, NULL));
    EXPECT_EQ(VYK_ERROR_NULL_POINTER, vyk_get_public_key_count(ffi, NULL));
    vyk_input_destroy(input);
    EXPECT_EQ(VYK_ERROR_BAD_PARAMETERS, vyk_unload_keys(ffi, 4));
    // Unloading with no bits set is allowed and does nothing, unlike loading, which refuses flags
    // of 0.
    EXPECT_EQ(VYK_SUCCESS, vyk_unload_keys(ffi, 0));
    EXPECT_EQ(VYK_ERROR_NULL_POINTER, vyk_unload_keys(NULL, VYK_KEYS_PUBLIC));
    EXPECT_EQ(VYK_SUCCESS, load_file(ffi, data_path("gpg/rsa-pub.gpg"), VYK_KEYS_PUBLIC));
    EXPECT_EQ(VYK_SUCCESS, vyk_get_public_key_count(ffi, &count));
    // Alice's key and subkey are still loaded, and the rsa file adds a key and a subkey: 2 + 2.
    EXPECT_EQ(4u, count);
    // a directory is no keyring file
    TempDir tmp;
    EXPECT_EQ(VYK_ERROR_BAD_FORMAT, load_file(ffi, tmp.path(), VYK_KEYS_PUBLIC));
    EXPECT_EQ(VYK_SUCCESS, vyk_get_public_key_count(ffi, &count));
    EXPECT_EQ(4u, count);
    // an empty file is an empty keyring: nothing is added, and that is no error
    std::string empty = tmp.file("empty.gpg");
    write_file(empty, "");
    EXPECT_EQ(VYK_SUCCESS, load_file(ffi, empty, VYK_KEYS_PUBLIC));
    EXPECT_EQ(VYK_SUCCESS, vyk_get_public_key_count(ffi, &count));
    EXPECT_EQ(4u, count);
}

// Key material that fails the consistency check is refused; what was imported before stays.
TEST(FfiKeyImport, RefusesInvalidKeyMaterial)
{
    std::vector<bytes> pkts = packets_of(file_bytes(data_path("gpg/rsa-pub.gpg")));
    ASSERT_EQ(PGP_PKT_PUBLIC_KEY, tag_of(pkts[0]));
    bytes  body = body_of(pkts[0]);
    ASSERT_EQ(PGP_PKA_RSA, body[5]);
    // Version, four bytes of creation time and the algorithm take up bytes 0 to 5 of the body.
    // Bytes 6 and 7 then give the modulus length in bits, rounded up here to bytes: 2048 bits make
    // 256.
    size_t nbytes = ((body[6] << 8 | body[7]) + 7) / 8;
    size_t hdr = pkts[0].size() - body.size();
    // The modulus starts at body offset 8, so this is its last byte. Clearing the lowest bit makes
    // it even, which no product of two odd primes can be; the packet's length doesn't change, so
    // its header still fits.
    pkts[0][hdr + 8 + nbytes - 1] &= 0xfe; // an even modulus
    Ffi ffi;
    ASSERT_EQ(VYK_SUCCESS, import_file(ffi, data_path("gpg/p256-pub.gpg"), VYK_KEYS_PUBLIC));
    std::string json = "unset";
    EXPECT_EQ(VYK_ERROR_BAD_PARAMETERS, import_bytes(ffi, joined(pkts), VYK_KEYS_PUBLIC, &json));
    EXPECT_EQ("<null>", json);
    size_t count = 0;
    EXPECT_EQ(VYK_SUCCESS, vyk_get_public_key_count(ffi, &count));
    // The p256 key and its subkey, imported before the bad data.
    EXPECT_EQ(2u, count);
}

// Key, subkey and user ID handles follow their key through a merge; after an unload they report
// VYK_ERROR_KEY_NOT_FOUND instead of reading freed key objects; signature handles own a copy.
TEST(FfiKeyHandles, SurviveMergesAndUnloads)
{
    Ffi ffi;
    ASSERT_EQ(VYK_SUCCESS, import_file(ffi, data_path("keyring/merge-a.gpg"), VYK_KEYS_PUBLIC));
    KeyHandle key, sub;
    ASSERT_EQ(VYK_SUCCESS, vyk_locate_key(ffi, "fingerprint", kAlice, key.out()));
    ASSERT_EQ(VYK_SUCCESS, vyk_key_get_subkey_at(key, 0, sub.out()));
    ASSERT_TRUE(key.h && sub.h);
    // These two handles are raw pointers that must be destroyed by hand at the end, while
    // KeyHandle objects are never destroyed explicitly here.
    vyk_uid_handle_t       uid = NULL;
    vyk_signature_handle_t sig = NULL;
    ASSERT_EQ(VYK_SUCCESS, vyk_key_get_uid_handle_at(key, 0, &uid));
    ASSERT_EQ(VYK_SUCCESS, vyk_uid_get_signature_at(uid, 0, &sig));
    // The creation time is noted now and compared after the merge and after the unload, to show
    // that the signature handle doesn't depend on the keyring.
    uint32_t created = 0;
    ASSERT_EQ(VYK_SUCCESS, vyk_signature_get_creation(sig, &created));

    // merge: a new user ID and signatures rebuild the key object's lists
    ASSERT_EQ(VYK_SUCCESS, import_file(ffi, data_path("keyring/third-party.gpg"), VYK_KEYS_PUBLIC));
    ASSERT_EQ(VYK_SUCCESS, import_file(ffi, data_path("keyring/two-uids.gpg"), VYK_KEYS_PUBLIC));
    size_t count = 0;
    EXPECT_EQ(VYK_SUCCESS, vyk_key_get_uid_count(key, &count));
    // The handle was made when the key had one user ID. It shows two now, so it looks at the
    // merged key and not at a snapshot.
    EXPECT_EQ(2u, count);
    EXPECT_EQ(VYK_SUCCESS, vyk_uid_get_signature_count(uid, &count));
    EXPECT_EQ(2u, count); // the self-certification and bob's
    bool revoked = true;
    EXPECT_EQ(VYK_SUCCESS, vyk_uid_is_revoked(uid, &revoked));
    EXPECT_FALSE(revoked);
    uint32_t again = 0;
    EXPECT_EQ(VYK_SUCCESS, vyk_signature_get_creation(sig, &again));
    EXPECT_EQ(created, again);
    char *text = NULL;
    // The subkey handle must still find its primary key after the merge: the grip it reports for
    // the primary has to equal the one the key handle gives for itself.
    EXPECT_EQ(VYK_SUCCESS, vyk_key_get_primary_grip(sub, &text));
    std::string pgrip = take_text(text);
    EXPECT_EQ(VYK_SUCCESS, vyk_key_get_grip(key, &text));
    EXPECT_EQ(take_text(text), pgrip);

    // unload: nothing left to read, clear codes, no freed memory touched
    ASSERT_EQ(VYK_SUCCESS, vyk_unload_keys(ffi, kBoth));
    EXPECT_EQ(VYK_ERROR_KEY_NOT_FOUND, vyk_key_get_fprint(key, &text));
    EXPECT_EQ(nullptr, text);
    EXPECT_EQ(VYK_ERROR_KEY_NOT_FOUND, vyk_key_get_uid_count(key, &count));
    EXPECT_EQ(VYK_ERROR_KEY_NOT_FOUND, vyk_key_get_grip(sub, &text));
    EXPECT_EQ(VYK_ERROR_KEY_NOT_FOUND, vyk_uid_is_revoked(uid, &revoked));
    EXPECT_EQ(VYK_ERROR_KEY_NOT_FOUND, vyk_uid_get_signature_count(uid, &count));
    EXPECT_EQ(VYK_ERROR_KEY_NOT_FOUND, vyk_key_to_json(key, 0, &text));
    EXPECT_EQ(nullptr, text);
    // This query answers false with success when the key is gone, unlike the others, which return
    // an error. The flag starts as true so that the false must come from the library.
    bool have = true;
    EXPECT_EQ(VYK_SUCCESS, vyk_key_have_public(key, &have));
    EXPECT_FALSE(have);
    uint8_t *buf = NULL;
    size_t   len = 0;
    EXPECT_EQ(VYK_ERROR_NO_SUITABLE_KEY, vyk_get_public_key_data(key, &buf, &len));
    EXPECT_EQ(VYK_SUCCESS, vyk_signature_get_creation(sig, &again));
    EXPECT_EQ(created, again);
    EXPECT_EQ(VYK_SUCCESS, vyk_signature_get_keyid(sig, &text));
    // The last 16 digits of kAlice, read from the handle's own copy of the signature with no key
    // loaded.
    EXPECT_EQ("9CCB37602E45FCB0", take_text(text));

    // loaded again: the handles find their key once more
    ASSERT_EQ(VYK_SUCCESS, load_file(ffi, data_path("keyring/two-uids.gpg"), VYK_KEYS_PUBLIC));
    EXPECT_EQ(VYK_SUCCESS, vyk_key_get_fprint(key, &text));
    EXPECT_EQ(kAlice, take_text(text));
    EXPECT_EQ(VYK_SUCCESS, vyk_uid_get_signature_count(uid, &count));
    // One now instead of two: bob's certification came from third-party.gpg, which wasn't loaded
    // again.
    EXPECT_EQ(1u, count);
    vyk_signature_handle_destroy(sig);
    vyk_uid_handle_destroy(uid);
}

// A user ID handle follows its user ID by content when the key object's list changed, and
// reports VYK_ERROR_KEY_NOT_FOUND when the user ID is gone.
TEST(FfiKeyHandles, UserIdHandleFollowsItsUserId)
{
    Ffi ffi;
    // gpg exported this key with the primary (second) user ID first
    ASSERT_EQ(VYK_SUCCESS, load_file(ffi, data_path("keyring/alice-sec.gpg"), VYK_KEYS_PUBLIC));
    KeyHandle key;
    ASSERT_EQ(VYK_SUCCESS, vyk_locate_key(ffi, "fingerprint", kAlice, key.out()));
    vyk_uid_handle_t first = NULL, second = NULL;
    char *           text = NULL;
    // Confirms the order of the user IDs before the handles are taken. The handles are named after
    // the order in which the user IDs were made, so first is at index 1 and second at index 0.
    ASSERT_EQ(VYK_SUCCESS, vyk_key_get_uid_at(key, 1, &text));
    ASSERT_EQ("alice <alice@example.org>", take_text(text));
    ASSERT_EQ(VYK_SUCCESS, vyk_key_get_uid_handle_at(key, 0, &second));
    ASSERT_EQ(VYK_SUCCESS, vyk_key_get_uid_handle_at(key, 1, &first));
    // the key again, as it was before gpg added the second user ID
    ASSERT_EQ(VYK_SUCCESS, vyk_unload_keys(ffi, VYK_KEYS_PUBLIC));
    ASSERT_EQ(VYK_SUCCESS, load_file(ffi, data_path("keyring/merge-a.gpg"), VYK_KEYS_PUBLIC));
    size_t count = 0;
    EXPECT_EQ(VYK_SUCCESS, vyk_uid_get_signature_count(first, &count));
    // The reloaded key has only this user ID, now at index 0, though the handle was made for index
    // 1. Success therefore means that it was found by its content.
    EXPECT_EQ(1u, count);
    vyk_signature_handle_t sig = NULL;
    EXPECT_EQ(VYK_SUCCESS, vyk_uid_get_signature_at(first, 0, &sig));
    EXPECT_TRUE(sig);
    vyk_signature_handle_destroy(sig);
    bool revoked = true;
    // Index 0 exists but holds another user ID. Answering for that one would be wrong, so the
    // handle reports its own as not found.
    EXPECT_EQ(VYK_ERROR_KEY_NOT_FOUND, vyk_uid_is_revoked(second, &revoked));
    EXPECT_EQ(VYK_ERROR_KEY_NOT_FOUND, vyk_uid_get_signature_at(second, 0, &sig));
    EXPECT_EQ(nullptr, sig);
    vyk_uid_handle_destroy(first);
    vyk_uid_handle_destroy(second);
}

// The secret half of a handle is the same key as its public half, found by fingerprint.
TEST(FfiKeyHandles, HalvesAreOneKey)
{
    Ffi ffi;
    ASSERT_EQ(VYK_SUCCESS, load_file(ffi, data_path("keyring/two-uids.gpg"), VYK_KEYS_PUBLIC));
    ASSERT_EQ(VYK_SUCCESS, load_file(ffi, data_path("keyring/alice-sec.gpg"), VYK_KEYS_SECRET));
    // Loaded into the secret keyring only, to give a key without a public half for the second part
    // of the test.
    ASSERT_EQ(VYK_SUCCESS, load_file(ffi, data_path("gpg/rsa-sec.gpg"), VYK_KEYS_SECRET));
    // the secret keyring's alice lacks the second user ID: found by it in the public keyring,
    // the secret half still joins by fingerprint
    KeyHandle h;
    ASSERT_EQ(VYK_SUCCESS, vyk_locate_key(ffi, "userid", "alice second <alice2@example.org>", h.out()));
    ASSERT_TRUE(h.h);
    bool have = false;
    EXPECT_EQ(VYK_SUCCESS, vyk_key_have_secret(h, &have));
    EXPECT_TRUE(have);
    uint8_t *pub = NULL, *sec = NULL;
    size_t   pub_len = 0, sec_len = 0;
    ASSERT_EQ(VYK_SUCCESS, vyk_get_public_key_data(h, &pub, &pub_len));
    ASSERT_EQ(VYK_SUCCESS, vyk_get_secret_key_data(h, &sec, &sec_len));
    // The tags show which half each call exported: the two buffers must not come from the same key
    // object.
    EXPECT_EQ(PGP_PKT_PUBLIC_KEY, tag_of(bytes(pub, pub + pub_len)));
    EXPECT_EQ(PGP_PKT_SECRET_KEY, tag_of(bytes(sec, sec + sec_len)));
    vyk_buffer_destroy(pub);
    vyk_buffer_destroy(sec);
    // a key only in the secret keyring: no public half, queries read the secret key
    ASSERT_EQ(VYK_SUCCESS, vyk_locate_key(ffi, "userid", "rsa <rsa@example.org>", h.out()));
    ASSERT_TRUE(h.h);
    EXPECT_EQ(VYK_SUCCESS, vyk_key_have_public(h, &have));
    EXPECT_FALSE(have);
    // There is no fallback here: public data is never made up from the secret key, although the
    // fingerprint query below does read the secret one.
    EXPECT_EQ(VYK_ERROR_NO_SUITABLE_KEY, vyk_get_public_key_data(h, &pub, &pub_len));
    char *fp = NULL;
    EXPECT_EQ(VYK_SUCCESS, vyk_key_get_fprint(h, &fp));
    EXPECT_EQ("825C7D9BA712B850A6209E244A4D386C9A923D25", take_text(fp));
    // the public half arrives later: the handle finds it by fingerprint
    ASSERT_EQ(VYK_SUCCESS, load_file(ffi, data_path("gpg/rsa-pub.gpg"), VYK_KEYS_PUBLIC));
    EXPECT_EQ(VYK_SUCCESS, vyk_key_get_fprint(h, &fp));
    // The fingerprint itself was checked above; this call only has to succeed, and its text must
    // be released.
    vyk_buffer_destroy(fp);
    EXPECT_EQ(VYK_SUCCESS, vyk_key_have_public(h, &have));
    EXPECT_TRUE(have);
}

namespace {

// A copy of the first user ID certification of a key's export, turned into another signature
// type with hashed subpackets a forger would want, left unsigned (its value no longer fits).
bytes
forged_signature(vyk_ffi_t ffi, const char *fpr, pgp_sig_type_t type, bool with_expiry)
{
    // Expects the key to be loaded with at least one certified user ID, and returns the forged
    // signature as a complete packet.
    KeyHandle h;
    EXPECT_EQ(VYK_SUCCESS, vyk_locate_key(ffi, "fingerprint", fpr, h.out()));
    vyk_uid_handle_t       uid = NULL;
    vyk_signature_handle_t sh = NULL;
    EXPECT_EQ(VYK_SUCCESS, vyk_key_get_uid_handle_at(h, 0, &uid));
    EXPECT_EQ(VYK_SUCCESS, vyk_uid_get_signature_at(uid, 0, &sh));
    // This is the handle's own copy, so rewriting it doesn't touch the signature in the keyring.
    pgp_signature_t *sig = &sh->sig->sig;
    sig->type = type;
    // Dated now, so the forgery is newer than the genuine signatures and would win wherever the
    // latest one is taken without verifying it.
    EXPECT_TRUE(signature_set_creation(sig, (uint32_t) time(NULL)));
    if (type == PGP_SIG_REV_KEY) {
        EXPECT_TRUE(signature_set_revocation_reason(sig, PGP_REVOCATION_COMPROMISED, "forged"));
    }
    if (with_expiry) {
        // Key expiration counts seconds from the key's creation, so 1 would make the key long
        // expired. Together with the encrypt-only flags, this gives wrong answers that the queries
        // below would notice.
        EXPECT_TRUE(signature_set_key_expiration(sig, 1));
        EXPECT_TRUE(signature_set_key_flags(sig, PGP_KF_ENCRYPT));
        EXPECT_TRUE(signature_set_primary_uid(sig, true));
    }
    // Has to come after all the setters, since it rebuilds the hashed part from the fields as they
    // are then. The signature value stays that of the old content, so it can't verify.
    EXPECT_TRUE(signature_fill_hashed_data(sig));
    vyk_output_t out = NULL;
    EXPECT_EQ(VYK_SUCCESS, vyk_output_to_memory(&out, 0));
    EXPECT_TRUE(stream_write_signature(sig, &out->dst));
    uint8_t *buf = NULL;
    size_t   len = 0;
    // Takes a copy, which has to be released separately from the output.
    EXPECT_EQ(VYK_SUCCESS, vyk_output_memory_get_buf(out, &buf, &len, true));
    bytes res(buf, buf + len);
    vyk_buffer_destroy(buf);
    vyk_output_destroy(out);
    vyk_signature_handle_destroy(sh);
    vyk_uid_handle_destroy(uid);
    return res;
}

} // namespace

// Signatures that do not verify decide nothing: a forged key revocation, a forged direct-key
// signature with an expiry, other key flags and a primary user ID, and the same on the second
// user ID leave every query as the genuine self-signatures say.
TEST(FfiKeyHandles, OnlyVerifiedSelfSignaturesDecide)
{
    Ffi ffi;
    ASSERT_EQ(VYK_SUCCESS, load_file(ffi, data_path("keyring/two-uids.gpg"), VYK_KEYS_PUBLIC));
    bytes revocation = forged_signature(ffi, kAlice, PGP_SIG_REV_KEY, false);
    bytes direct = forged_signature(ffi, kAlice, PGP_SIG_DIRECT, true);
    bytes cert = forged_signature(ffi, kAlice, PGP_CERT_POSITIVE, true);
    // The forgeries needed a loaded key to copy from. Emptying the keyrings makes sure that the
    // import below starts with nothing and everything queried comes from the altered data.
    ASSERT_EQ(VYK_SUCCESS, vyk_unload_keys(ffi, kBoth));

    std::vector<bytes> pkts = packets_of(file_bytes(data_path("keyring/two-uids.gpg")));
    ASSERT_GE(pkts.size(), 6u);
    ASSERT_EQ(PGP_PKT_PUBLIC_KEY, tag_of(pkts[0]));
    // key, forged revocation and direct-key signature, first user ID, forged certification, ...
    pkts.insert(pkts.begin() + 1, revocation);
    // Each position counts the packets already inserted: with the revocation at 1 and the
    // direct-key signature at 2, the first user ID has moved from 1 to 3, so 4 is right behind it.
    pkts.insert(pkts.begin() + 2, direct);
    pkts.insert(pkts.begin() + 4, cert);
    ASSERT_EQ(VYK_SUCCESS, import_bytes(ffi, joined(pkts), VYK_KEYS_PUBLIC));

    KeyHandle h;
    ASSERT_EQ(VYK_SUCCESS, vyk_locate_key(ffi, "fingerprint", kAlice, h.out()));
    ASSERT_TRUE(h.h);
    size_t count = 0;
    EXPECT_EQ(VYK_SUCCESS, vyk_key_get_signature_count(h, &count));
    // The forged revocation and direct-key signature. They being present matters: it shows that
    // the answers below come from ignoring them, not from the import having dropped them.
    EXPECT_EQ(2u, count); // kept and listed, but without effect
    bool flag = true;
    EXPECT_EQ(VYK_SUCCESS, vyk_key_is_revoked(h, &flag));
    EXPECT_FALSE(flag);
    char *text = NULL;
    // For a key that isn't revoked, asking for the reason is an error; this confirms that the
    // forged "compromised" isn't taken as one.
    EXPECT_EQ(VYK_ERROR_BAD_PARAMETERS, vyk_key_get_revocation_reason(h, &text));
    EXPECT_EQ(VYK_ERROR_BAD_PARAMETERS, vyk_key_is_compromised(h, &flag));
    uint32_t expiration = 1;
    EXPECT_EQ(VYK_SUCCESS, vyk_key_get_expiration(h, &expiration));
    // 0 means that the key never expires. The variable started as 1, the value in the forgery, so
    // it must have been overwritten.
    EXPECT_EQ(0u, expiration);
    // Signing allowed and encryption refused is the reverse of what the forged key flags say.
    EXPECT_EQ(VYK_SUCCESS, vyk_key_allows_usage(h, "sign", &flag));
    EXPECT_TRUE(flag);
    EXPECT_EQ(VYK_SUCCESS, vyk_key_allows_usage(h, "encrypt", &flag));
    EXPECT_FALSE(flag);
    EXPECT_EQ(VYK_SUCCESS, vyk_key_is_valid(h, &flag));
    EXPECT_TRUE(flag);
    EXPECT_EQ(VYK_SUCCESS, vyk_key_get_primary_uid(h, &text));
    EXPECT_EQ("alice second <alice2@example.org>", take_text(text));
}

TEST(FfiKeyHandles, RevocationQueries)
{
    Ffi ffi;
    ASSERT_EQ(VYK_SUCCESS, load_file(ffi, data_path("keyring/revoked-key.gpg"), VYK_KEYS_PUBLIC));
    ASSERT_EQ(VYK_SUCCESS, load_file(ffi, data_path("keyring/two-uids.gpg"), VYK_KEYS_PUBLIC));
    KeyHandle revoked, live;
    ASSERT_EQ(VYK_SUCCESS, vyk_locate_key(ffi, "fingerprint", kDave, revoked.out()));
    // A key ID in lower case finds the key as well.
    ASSERT_EQ(VYK_SUCCESS, vyk_locate_key(ffi, "keyid", "9ccb37602e45fcb0", live.out()));
    ASSERT_TRUE(revoked.h && live.h);
    bool flag = false;
    char *reason = (char *) 1;
    EXPECT_EQ(VYK_SUCCESS, vyk_key_is_revoked(revoked, &flag));
    EXPECT_TRUE(flag);
    // gpg's generated revocation certificate: code 0 with a reason text
    EXPECT_EQ(VYK_SUCCESS, vyk_key_get_revocation_reason(revoked, &reason));
    // take_text turns a null pointer into "<null>", so anything else means that a text was
    // returned.
    EXPECT_NE("<null>", take_text(reason));
    // The three queries share a signature, so one loop covers them. Each must answer false for
    // this revocation, as its code 0 gives no specific reason.
    vyk_result_t (*codes[])(vyk_key_handle_t, bool *) = {vyk_key_is_superseded, vyk_key_is_compromised, vyk_key_is_retired};
    for (auto fn : codes) {
        flag = true;
        EXPECT_EQ(VYK_SUCCESS, fn(revoked, &flag));
        EXPECT_FALSE(flag);
        // On a key that isn't revoked, these return an error instead of answering false, so a
        // caller should ask vyk_key_is_revoked first.
        EXPECT_EQ(VYK_ERROR_BAD_PARAMETERS, fn(live, &flag));
    }
    EXPECT_EQ(VYK_ERROR_BAD_PARAMETERS, vyk_key_get_revocation_reason(live, &reason));
    EXPECT_EQ(nullptr, reason);
    size_t count = 0;
    EXPECT_EQ(VYK_SUCCESS, vyk_key_get_signature_count(revoked, &count));
    ASSERT_EQ(1u, count);
    vyk_signature_handle_t sig = NULL;
    ASSERT_EQ(VYK_SUCCESS, vyk_key_get_signature_at(revoked, 0, &sig));
    char *text = NULL;
    EXPECT_EQ(VYK_SUCCESS, vyk_signature_get_alg(sig, &text));
    EXPECT_EQ("EDDSA", take_text(text));
    EXPECT_EQ(VYK_SUCCESS, vyk_signature_get_hash_alg(sig, &text));
    EXPECT_EQ("SHA256", take_text(text));
    EXPECT_EQ(VYK_SUCCESS, vyk_signature_get_keyid(sig, &text));
    EXPECT_EQ("247404C370D3067C", take_text(text));
    KeyHandle signer;
    // The revocation was made by the key itself, so its signer is found in the loaded keyring and
    // is the same key.
    EXPECT_EQ(VYK_SUCCESS, vyk_signature_get_signer(sig, signer.out()));
    ASSERT_TRUE(signer.h);
    EXPECT_EQ(VYK_SUCCESS, vyk_key_get_fprint(signer, &text));
    EXPECT_EQ(kDave, take_text(text));
    vyk_signature_handle_destroy(sig);
    // Index 1 is one past the only signature. sig still holds the handle destroyed above, and the
    // refused call has to clear it.
    EXPECT_EQ(VYK_ERROR_BAD_PARAMETERS, vyk_key_get_signature_at(revoked, 1, &sig));
    EXPECT_EQ(nullptr, sig);
}

// A signature naming its issuer only by fingerprint gives that fingerprint's key ID; one naming
// no issuer gives a null text and a null signer.
TEST(FfiKeyHandles, SignatureIssuer)
{
    Ffi ffi;
    ASSERT_EQ(VYK_SUCCESS, load_file(ffi, data_path("keyring/two-uids.gpg"), VYK_KEYS_PUBLIC));
    KeyHandle h;
    ASSERT_EQ(VYK_SUCCESS, vyk_locate_key(ffi, "fingerprint", kAlice, h.out()));
    vyk_uid_handle_t       uid = NULL;
    vyk_signature_handle_t sig = NULL;
    ASSERT_EQ(VYK_SUCCESS, vyk_key_get_uid_handle_at(h, 0, &uid));
    ASSERT_EQ(VYK_SUCCESS, vyk_uid_get_signature_at(uid, 0, &sig));
    // Edits the handle's copy of the signature. The queries below read that copy, so the changes
    // show there and not in the keyring.
    pgp_signature_t *s = &sig->sig->sig;
    pgp_sig_subpkt_t *issuer;
    // A signature may carry several subpackets of one type, so they are removed until none is
    // found.
    while ((issuer = signature_get_subpkt(s, PGP_SIG_SUBPKT_ISSUER_KEY_ID))) {
        signature_remove_subpkt(s, issuer);
    }
    char *text = NULL;
    EXPECT_EQ(VYK_SUCCESS, vyk_signature_get_keyid(sig, &text));
    // Without the key ID subpacket, the ID must come from the issuer fingerprint: its last 16
    // digits.
    EXPECT_EQ("9CCB37602E45FCB0", take_text(text));
    while ((issuer = signature_get_subpkt(s, PGP_SIG_SUBPKT_ISSUER_FPR))) {
        signature_remove_subpkt(s, issuer);
    }
    // Non-null on purpose: a signature naming no issuer gives success with a null text, and the
    // check has to see that null being written.
    text = (char *) 1;
    EXPECT_EQ(VYK_SUCCESS, vyk_signature_get_keyid(sig, &text));
    EXPECT_EQ(nullptr, text);
    KeyHandle signer;
    EXPECT_EQ(VYK_SUCCESS, vyk_signature_get_signer(sig, signer.out()));
    EXPECT_EQ(nullptr, signer.h);
    vyk_signature_handle_destroy(sig);
    // The user ID has far fewer than six signatures. The index checks that follow go just one past
    // the end: two user IDs (0 and 1) and one subkey (0).
    EXPECT_EQ(VYK_ERROR_BAD_PARAMETERS, vyk_uid_get_signature_at(uid, 5, &sig));
    vyk_uid_handle_destroy(uid);
    EXPECT_EQ(VYK_ERROR_BAD_PARAMETERS, vyk_key_get_uid_handle_at(h, 2, &uid));
    EXPECT_EQ(nullptr, uid);
    EXPECT_EQ(VYK_ERROR_BAD_PARAMETERS, vyk_key_get_uid_at(h, 2, &text));
    KeyHandle sub;
    EXPECT_EQ(VYK_ERROR_BAD_PARAMETERS, vyk_key_get_subkey_at(h, 1, sub.out()));
    // The primary key's grip can be asked of a subkey only; a primary key refuses the question.
    EXPECT_EQ(VYK_ERROR_BAD_PARAMETERS, vyk_key_get_primary_grip(h, &text));
    bool flag;
    EXPECT_EQ(VYK_ERROR_BAD_PARAMETERS, vyk_key_allows_usage(h, "fly", &flag));
    EXPECT_EQ(VYK_ERROR_NULL_POINTER, vyk_key_allows_usage(h, NULL, &flag));
    EXPECT_EQ(VYK_ERROR_NULL_POINTER, vyk_key_get_fprint(NULL, &text));
    EXPECT_EQ(VYK_ERROR_NULL_POINTER, vyk_key_get_fprint(h, NULL));
    EXPECT_EQ(VYK_ERROR_NULL_POINTER, vyk_signature_get_alg(NULL, &text));
    // Destroying a null handle succeeds, so clean-up code needs no check of its own.
    EXPECT_EQ(VYK_SUCCESS, vyk_signature_handle_destroy(NULL));
    EXPECT_EQ(VYK_SUCCESS, vyk_uid_handle_destroy(NULL));
    EXPECT_EQ(VYK_SUCCESS, vyk_key_handle_destroy(NULL));
}

// A direct-key revocation imported as a stand-alone signature: "new", then "unchanged"; a
// document signature: "none" in both keyrings.
TEST(FfiKeyImport, Signatures)
{
    std::vector<bytes> pkts = packets_of(file_bytes(data_path("keyring/revoked-key.gpg")));
    ASSERT_GE(pkts.size(), 4u);
    ASSERT_EQ(PGP_PKT_SIGNATURE, tag_of(pkts[1]));
    // In a version 4 signature, body byte 0 is the version and byte 1 the type.
    ASSERT_EQ(PGP_SIG_REV_KEY, body_of(pkts[1])[1]); // a version 4 key revocation
    // Copied before the erase, which removes it from the list. Importing the rest gives a live key
    // that the revocation can then be applied to.
    bytes revocation = pkts[1];
    pkts.erase(pkts.begin() + 1);
    Ffi ffi;
    ASSERT_EQ(VYK_SUCCESS, import_bytes(ffi, joined(pkts), VYK_KEYS_PUBLIC));
    KeyHandle h;
    ASSERT_EQ(VYK_SUCCESS, vyk_locate_key(ffi, "fingerprint", kDave, h.out()));
    bool revoked = true;
    EXPECT_EQ(VYK_SUCCESS, vyk_key_is_revoked(h, &revoked));
    EXPECT_FALSE(revoked);

    // Imports the signatures and stores the report in json, which becomes "<null>" when there is
    // none. The input is destroyed on success and failure alike.
    auto import_sigs = [&](const bytes &data, uint32_t flags, std::string *json) {
        vyk_input_t input = NULL;
        EXPECT_EQ(VYK_SUCCESS, vyk_input_from_memory(&input, data.data(), data.size(), true));
        char *       results = NULL;
        vyk_result_t ret = vyk_import_signatures(ffi, input, flags, &results);
        vyk_input_destroy(input);
        *json = take_text(results);
        return ret;
    };
    std::string json;
    ASSERT_EQ(VYK_SUCCESS, import_sigs(revocation, 0, &json));
    std::string d = lower(kDave);
    // Read this as fingerprint, "new" for the public keyring and "unknown key" for the secret one,
    // which doesn't have dave's key.
    EXPECT_EQ((std::vector<std::string>{d + " new unknown key"}), statuses(json, "sigs"));
    EXPECT_EQ(VYK_SUCCESS, vyk_key_is_revoked(h, &revoked));
    // The handle from before the import sees the revocation at once, so the signature was attached
    // to the key and its state was worked out again.
    EXPECT_TRUE(revoked);
    ASSERT_EQ(VYK_SUCCESS, import_sigs(revocation, 0, &json));
    EXPECT_EQ((std::vector<std::string>{d + " unchanged unknown key"}), statuses(json, "sigs"));
    ASSERT_EQ(VYK_SUCCESS, import_sigs(file_bytes(data_path("gpg/rsa-detached.sig")), 0, &json));
    EXPECT_EQ((std::vector<std::string>{"- none none"}), statuses(json, "sigs"));
    // The flags must be 0 here: the keyring bits accepted by key imports are refused.
    EXPECT_EQ(VYK_ERROR_BAD_PARAMETERS, import_sigs(revocation, VYK_KEYS_PUBLIC, &json));
    EXPECT_EQ("<null>", json);
    bytes junk = {'j', 'u', 'n', 'k'};
    EXPECT_NE(VYK_SUCCESS, import_sigs(junk, 0, &json));
    EXPECT_EQ("<null>", json);
}

// Both keyrings saved to one output: each key once, the secret one in secret form; the saved
// data loads back with the same keys.
TEST(FfiKeySave, BothKeyringsToOneOutput)
{
    Ffi ffi;
    ASSERT_EQ(VYK_SUCCESS, import_file(ffi, data_path("keyring/alice-sec.gpg"), kBoth));
    ASSERT_EQ(VYK_SUCCESS, import_file(ffi, data_path("keyring/bob-pub.gpg"), VYK_KEYS_PUBLIC));
    vyk_output_t out = NULL;
    ASSERT_EQ(VYK_SUCCESS, vyk_output_to_memory(&out, 0));
    ASSERT_EQ(VYK_SUCCESS, vyk_save_keys(ffi, "GPG", out, kBoth));
    uint8_t *buf = NULL;
    size_t   len = 0;
    // Taken as a copy, so that it outlives the output destroyed on the next line.
    ASSERT_EQ(VYK_SUCCESS, vyk_output_memory_get_buf(out, &buf, &len, true));
    vyk_output_destroy(out);
    bytes saved(buf, buf + len);
    vyk_buffer_destroy(buf);
    int secret = 0, pub = 0;
    for (const auto &p : packets_of(saved)) {
        int tag = tag_of(p);
        // Tags 5 and 7 are a secret key and secret subkey, 6 and 14 their public forms. If alice
        // were written from both keyrings, her public packets would be counted too.
        secret += tag == 5 || tag == 7;
        pub += tag == 6 || tag == 14;
    }
    EXPECT_EQ(2, secret); // alice and her subkey
    EXPECT_EQ(1, pub);    // bob, who has no subkey
    Ffi back;
    ASSERT_EQ(VYK_SUCCESS, import_bytes(back, std::string(saved.begin(), saved.end()), kBoth));
    size_t count = 0;
    EXPECT_EQ(VYK_SUCCESS, vyk_get_public_key_count(back, &count));
    // Alice, her subkey and bob. Alice's packets were saved in secret form only, so her public
    // keys here come from the secret ones.
    EXPECT_EQ(3u, count);
    EXPECT_EQ(VYK_SUCCESS, vyk_get_secret_key_count(back, &count));
    EXPECT_EQ(2u, count);

    // public only, to a file; refusals leave no output
    TempDir tmp;
    ASSERT_EQ(VYK_SUCCESS, vyk_output_to_path(&out, tmp.file("pub.gpg").c_str()));
    ASSERT_EQ(VYK_SUCCESS, vyk_save_keys(ffi, "GPG", out, VYK_KEYS_PUBLIC));
    // The file is complete only after this, so it must come before the load below.
    vyk_output_destroy(out);
    Ffi file;
    ASSERT_EQ(VYK_SUCCESS, load_file(file, tmp.file("pub.gpg"), kBoth));
    EXPECT_EQ(VYK_SUCCESS, vyk_get_public_key_count(file, &count));
    EXPECT_EQ(3u, count);
    EXPECT_EQ(VYK_SUCCESS, vyk_get_secret_key_count(file, &count));
    // Loaded with both bits and still no secret key: saving with the public bit alone let no
    // secret material into the file.
    EXPECT_EQ(0u, count);
    ASSERT_EQ(VYK_SUCCESS, vyk_output_to_memory(&out, 0));
    // Three separate refusals: no keyring chosen, an unknown bit beside a valid one, and an
    // unknown format name.
    EXPECT_EQ(VYK_ERROR_BAD_PARAMETERS, vyk_save_keys(ffi, "GPG", out, 0));
    EXPECT_EQ(VYK_ERROR_BAD_PARAMETERS, vyk_save_keys(ffi, "GPG", out, 8 | VYK_KEYS_PUBLIC));
    EXPECT_EQ(VYK_ERROR_BAD_PARAMETERS, vyk_save_keys(ffi, "PGP", out, VYK_KEYS_PUBLIC));
    // OpenPGP keys are not converted to G10 files
    EXPECT_EQ(VYK_ERROR_NOT_IMPLEMENTED, vyk_save_keys(ffi, "G10", out, VYK_KEYS_SECRET));
    // an output that fails: VYK_ERROR_WRITE
    vyk_output_destroy(out);
    // Sixteen bytes are too few for the keys, so writing fails midway. Saving reports this as a
    // write error, though a direct write past the limit gives VYK_ERROR_OUT_OF_MEMORY.
    ASSERT_EQ(VYK_SUCCESS, vyk_output_to_memory(&out, 16));
    EXPECT_EQ(VYK_ERROR_WRITE, vyk_save_keys(ffi, "GPG", out, VYK_KEYS_PUBLIC));
    vyk_output_destroy(out);
}

// Empty keyrings saved in every form the library writes load back as empty keyrings: binary
// and armored OpenPGP keyrings (public, secret, both), a keybox, a G10 directory. Importing the
// armored form still brings no key and is refused.
TEST(FfiKeySave, EmptyKeyringsLoadBack)
{
    // armor is the type of armor header to write, or null for none; the name also serves as the
    // file name.
    const struct {
        const char *name, *format, *armor;
        uint32_t    flags;
    } cases[] = {
      {"binary public", "GPG", nullptr, VYK_KEYS_PUBLIC},
      {"binary both", "GPG", nullptr, kBoth},
      {"armored public", "GPG", "public key", VYK_KEYS_PUBLIC},
      {"armored secret", "GPG", "secret key", VYK_KEYS_SECRET},
      {"armored both", "GPG", "secret key", kBoth},
      {"armored as a message", "GPG", "message", VYK_KEYS_PUBLIC},
      {"keybox", "KBX", nullptr, VYK_KEYS_PUBLIC},
    };
    TempDir tmp;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = tmp.file(c.name);
        Ffi               empty(c.format, "GPG");
        vyk_output_t      base = NULL, out = NULL;
        ASSERT_EQ(VYK_SUCCESS, vyk_output_to_path(&base, path.c_str()));
        if (c.armor) {
            ASSERT_EQ(VYK_SUCCESS, vyk_output_to_armor(base, &out, c.armor));
        }
        EXPECT_EQ(VYK_SUCCESS, vyk_save_keys(empty, c.format, out ? out : base, c.flags));
        // The armor has to be closed before the file under it, as its last lines are written to
        // base. Without armor, out is null and this does nothing.
        vyk_output_destroy(out);
        vyk_output_destroy(base);
        const std::string saved = file_text(path);
        // Only the binary OpenPGP form of an empty keyring is an empty file. Armor still has its
        // header and footer lines, and a keybox isn't empty either.
        EXPECT_EQ(!c.armor && !strcmp(c.format, "GPG"), saved.empty());

        Ffi back(c.format, "GPG");
        EXPECT_EQ(VYK_SUCCESS, load_file(back, path, c.flags, c.format)) << saved;
        // Starts at 7, so that the 0 has to come from the call.
        size_t count = 7;
        EXPECT_EQ(VYK_SUCCESS, vyk_get_public_key_count(back, &count));
        EXPECT_EQ(0u, count);
        // keys load after the empty keyring as before
        EXPECT_EQ(VYK_SUCCESS, load_file(back, data_path("keyring/bob-pub.gpg"), VYK_KEYS_PUBLIC));
        EXPECT_EQ(VYK_SUCCESS, vyk_get_public_key_count(back, &count));
        EXPECT_EQ(1u, count);
        if (c.armor) {
            // The same file that loaded above is refused by an import, which has to bring at least
            // one key. The keyring being no longer empty makes no difference.
            EXPECT_EQ(VYK_ERROR_BAD_FORMAT, import_file(back, path, c.flags));
        }
    }
    // a G10 directory
    Ffi          g10("GPG", "G10");
    vyk_output_t out = NULL;
    const std::string dir = tmp.file("private-keys-v1.d");
    // The directory has to exist first, since vyk_output_to_path makes a directory output only for
    // a path that is already one.
    ASSERT_EQ(0, mkdir(dir.c_str(), 0700));
    ASSERT_EQ(VYK_SUCCESS, vyk_output_to_path(&out, dir.c_str()));
    EXPECT_EQ(VYK_SUCCESS, vyk_save_keys(g10, "G10", out, VYK_KEYS_SECRET));
    vyk_output_destroy(out);
    Ffi back("GPG", "G10");
    EXPECT_EQ(VYK_SUCCESS, load_file(back, dir, VYK_KEYS_SECRET, "G10"));
    size_t count = 7;
    EXPECT_EQ(VYK_SUCCESS, vyk_get_secret_key_count(back, &count));
    EXPECT_EQ(0u, count);
}

TEST(FfiKeyHandles, RawKeyDataIsTheKeyObjectsPackets)
{
    Ffi ffi;
    ASSERT_EQ(VYK_SUCCESS, load_file(ffi, data_path("gpg/p256-pub.gpg"), VYK_KEYS_PUBLIC));
    KeyHandle h;
    ASSERT_EQ(VYK_SUCCESS, vyk_locate_key(ffi, "userid", "p256 <p256@example.org>", h.out()));
    uint8_t *buf = NULL;
    size_t   len = 0;
    ASSERT_EQ(VYK_SUCCESS, vyk_get_public_key_data(h, &buf, &len));
    // The file's packets are the reference. They include the subkey after the first three, which
    // the exported data must leave out.
    std::vector<bytes> file = packets_of(file_bytes(data_path("gpg/p256-pub.gpg")));
    std::vector<bytes> ours = packets_of(bytes(buf, buf + len));
    vyk_buffer_destroy(buf);
    ASSERT_EQ(3u, ours.size()); // key, user ID, certification; not the subkey
    for (size_t i = 0; i < ours.size(); i++) {
        // Tag and body are compared separately instead of whole packets, so a header written in
        // the other format or with another length form isn't a difference.
        EXPECT_EQ(tag_of(file[i]), tag_of(ours[i])) << i;
        EXPECT_EQ(body_of(file[i]), body_of(ours[i])) << i;
    }
    EXPECT_EQ(VYK_ERROR_NO_SUITABLE_KEY, vyk_get_secret_key_data(h, &buf, &len));
    // buf still holds the pointer released above, so null shows that the refused call cleared it.
    EXPECT_EQ(nullptr, buf);
    EXPECT_EQ(VYK_ERROR_NULL_POINTER, vyk_get_public_key_data(h, NULL, &len));
}

TEST(FfiIdentifierIterator, DistinctIdentifiersOfBothKeyrings)
{
    Ffi ffi;
    vyk_identifier_iterator_t it = NULL;
    const char *              id = (const char *) 1;
    // empty keyrings: nothing
    ASSERT_EQ(VYK_SUCCESS, vyk_identifier_iterator_create(ffi, &it, "keyid"));
    // The end of a walk is success with a null identifier, not an error; on empty keyrings the
    // first call already gives this.
    EXPECT_EQ(VYK_SUCCESS, vyk_identifier_iterator_next(it, &id));
    EXPECT_EQ(nullptr, id);
    vyk_identifier_iterator_destroy(it);

    ASSERT_EQ(VYK_SUCCESS, import_file(ffi, data_path("keyring/alice-sec.gpg"), kBoth));
    ASSERT_EQ(VYK_SUCCESS, import_file(ffi, data_path("keyring/revoked-uid-uattr.gpg"), VYK_KEYS_PUBLIC));
    ASSERT_EQ(VYK_SUCCESS, load_file(ffi, data_path("gpg/rsa-sec.gpg"), VYK_KEYS_SECRET));
    // Collects all identifiers of a type in the order given. It then asks once more after the end,
    // to check that a finished iterator keeps answering null and doesn't start again.
    auto walk = [&](const char *type) {
        std::vector<std::string> res;
        vyk_identifier_iterator_t iter = NULL;
        EXPECT_EQ(VYK_SUCCESS, vyk_identifier_iterator_create(ffi, &iter, type));
        const char *next = NULL;
        while (vyk_identifier_iterator_next(iter, &next) == VYK_SUCCESS && next) {
            res.push_back(next);
        }
        EXPECT_EQ(VYK_SUCCESS, vyk_identifier_iterator_next(iter, &next));
        EXPECT_EQ(nullptr, next);
        vyk_identifier_iterator_destroy(iter);
        return res;
    };
    // alice's two keys are in both keyrings and appear once; rsa's only in the secret one
    EXPECT_EQ((std::vector<std::string>{kAlice, kAliceSub, "584B0B50A9E7DB8A387ABC9E3F45D32BD9981C14",
                                        "825C7D9BA712B850A6209E244A4D386C9A923D25",
                                        "7D23B6005509096BF2620A30EB935CE5DBD889FE"}),
              walk("FingerPrint"));
    // Five keys in all: alice's two, carol's one and the rsa pair. Each has its own key ID and
    // grip, so the count is the same for both types.
    EXPECT_EQ(5u, walk("keyid").size());
    EXPECT_EQ(5u, walk("grip").size());
    // The public keyring comes first and the secret one after it, so the rsa user ID is last.
    // Carol's photo attribute has no text of its own and appears as "(photo)".
    std::vector<std::string> uids = walk("userid");
    EXPECT_EQ((std::vector<std::string>{"alice second <alice2@example.org>", "alice <alice@example.org>", "carol <carol@example.org>",
                                        "carol old <carol-old@example.org>", "(photo)", "rsa <rsa@example.org>"}),
              uids);
    EXPECT_EQ(VYK_ERROR_BAD_PARAMETERS, vyk_identifier_iterator_create(ffi, &it, "email"));
    // it still holds the iterator destroyed earlier, so the null was written by the refused call.
    EXPECT_EQ(nullptr, it);
    EXPECT_EQ(VYK_ERROR_NULL_POINTER, vyk_identifier_iterator_create(ffi, &it, NULL));
    EXPECT_EQ(VYK_ERROR_NULL_POINTER, vyk_identifier_iterator_next(NULL, &id));
    EXPECT_EQ(VYK_SUCCESS, vyk_identifier_iterator_destroy(NULL));
}

// Keyrings of formats whose readers are not built in: a clear code; the context otherwise works.
TEST(FfiKeyLoad, OtherKeyringFormats)
{
    Ffi ffi("KBX", "G10");
    ASSERT_TRUE(ffi.ffi);
    // Importing works with these formats, though loading an OpenPGP secret key into the G10
    // keyring is refused below. The formats limit what may be loaded, not what may be imported.
    ASSERT_EQ(VYK_SUCCESS, import_file(ffi, data_path("gpg/rsa-sec.gpg"), kBoth));
    size_t count = 0;
    EXPECT_EQ(VYK_SUCCESS, vyk_get_public_key_count(ffi, &count));
    EXPECT_EQ(2u, count);
    // OpenPGP secret keys cannot join a G10 keyring by loading
    EXPECT_EQ(VYK_ERROR_NOT_IMPLEMENTED, load_file(ffi, data_path("gpg/p256-sec.gpg"), VYK_KEYS_SECRET));
    // a G10 directory into a GPG secret keyring
    Ffi     gpg;
    TempDir tmp;
    vyk_result_t ret = load_file(gpg, tmp.path(), VYK_KEYS_SECRET, "G10");
    // The directory is empty, and the answer depends on whether G10 support is there, so three
    // codes are accepted. What must hold in each case is that no key is added.
    EXPECT_TRUE(ret == VYK_SUCCESS || ret == VYK_ERROR_NOT_IMPLEMENTED || ret == VYK_ERROR_BAD_FORMAT) << ret;
    EXPECT_EQ(VYK_SUCCESS, vyk_get_secret_key_count(gpg, &count));
    EXPECT_EQ(0u, count);
}
