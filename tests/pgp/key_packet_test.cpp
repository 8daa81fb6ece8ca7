// Key and user ID packets over gpg-made keys, secret-key protection, and malformed packets.
#include <gtest/gtest.h>
#include <algorithm>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>
#include "packet/key-packet.h"
#include "packet/framing.h"
#include "crypto/key-material.h"
#include "crypto/s2k.h"
#include "crypto/symmetric.h"
#include "bytes.h"
#include "fixture-numbers.h"
#include "test-packets.h"
#include "test-rng.h"
#include "test-utils.h"
#include "peer.h"

namespace {

// Runs the key and user ID packet code over fixtures exported by gpg and over packets built by
// hand. Raw bytes go through the parser into a packet struct, the secret part is unlocked or
// re-encrypted there, and the writer turns the struct back into bytes that are compared with the
// input or parsed again. Parsing leaves a secret key locked: its numbers appear in the material
// only after decrypt_secret_key, and a protecting encrypt_secret_key wipes them again. So the
// order is parse, decrypt, change the protection, encrypt, write. The malformed-input tests share
// one unprotected Ed25519 key and work on copies of it.
typedef std::unique_ptr<KeyPkt> KeyPtr;

// Frees the packet at scope exit, also after a failed parse, so pkt starts zeroed. Keep one holder
// per packet: a copied struct would hand the same uid pointer to two destructors.
struct UidPkt {
    pgp_userid_pkt_t pkt{};
    ~UidPkt() { free_userid_pkt(&pkt); }
};

// A packet without its header, holding its own copy of the body bytes.
struct RawPacket {
    int   tag;
    bytes body;
};

// Tag and body of every packet of the data.
std::vector<RawPacket>
raw_packets(const bytes &data)
{
    std::vector<RawPacket> res;
    MemSource              ms(data);
    int                    tag;
    // Zero and negative results both end the loop, so the end of the data and a header error look
    // the same here. Callers that care compare the packet count.
    while ((tag = stream_pkt_type(&ms.src)) > 0) {
        pgp_packet_body_t body;
        EXPECT_EQ(stream_read_packet_body(&ms.src, &body), VYK_SUCCESS);
        // The bytes are copied out first because free_packet_body releases the buffer they come
        // from.
        res.push_back({tag, bytes(body.data, body.data + body.len)});
        free_packet_body(&body);
    }
    return res;
}

// Returns the code without asserting, since the malformed-packet tests expect particular failures.
vyk_result_t
parse_key(const bytes &pkt, KeyPkt &key)
{
    MemSource ms(pkt);
    return stream_parse_key(&ms.src, &key.pkt);
}

// Body of the single packet that the key writes.
bytes
written_body(pgp_key_pkt_t &key)
{
    MemDest md;
    EXPECT_TRUE(stream_write_key(&key, &md.dst));
    // Splitting the output again strips the header, so comparisons do not depend on how the writer
    // encodes the length.
    std::vector<RawPacket> pkts = raw_packets(md.get());
    EXPECT_EQ(pkts.size(), 1U);
    // The EXPECT above does not stop the function. Returning empty bytes avoids indexing an empty
    // vector and lets the caller's comparison fail as well.
    if (pkts.size() != 1) {
        return bytes();
    }
    EXPECT_EQ(pkts[0].tag, key.tag);
    return pkts[0].body;
}

// Writes the key and parses it again into out.
void
reparse(pgp_key_pkt_t &key, KeyPkt &out)
{
    MemDest md;
    // A failed ASSERT leaves only this helper, not the calling test, which then goes on with
    // whatever out holds.
    ASSERT_TRUE(stream_write_key(&key, &md.dst));
    ASSERT_EQ(parse_key(md.get(), out), VYK_SUCCESS);
}

// Whole packet as the key writes it.
bytes
key_packet_bytes(pgp_key_pkt_t &key)
{
    // Unlike written_body this keeps the header, so the result can be given to parse_key or joined
    // with other packets.
    MemDest md;
    EXPECT_TRUE(stream_write_key(&key, &md.dst));
    return md.get();
}

// The secret integers of the material, as byte strings.
std::vector<bytes>
secret_values(const pgp_key_material_t &m)
{
    // The algorithm picks which fields are read. Whatever is not listed is taken as an elliptic
    // curve key with the single secret x, so an algorithm with another layout needs its own case.
    // The order of the RSA values matters only in that two results are compared position by
    // position.
    switch (m.alg) {
    case PGP_PKA_RSA:
        return {mpi_vec(m.rsa.d), mpi_vec(m.rsa.p), mpi_vec(m.rsa.q), mpi_vec(m.rsa.u)};
    case PGP_PKA_DSA:
        return {mpi_vec(m.dsa.x)};
    case PGP_PKA_ELGAMAL:
        return {mpi_vec(m.eg.x)};
    default:
        return {mpi_vec(m.ec.x)};
    }
}

bool
all_zero(const std::vector<bytes> &vals)
{
    // Empty strings, and an empty list, count as zero. A wiped number therefore passes whether its
    // length was reset or its bytes were cleared.
    for (const auto &v : vals) {
        for (uint8_t b : v) {
            if (b) {
                return false;
            }
        }
    }
    return true;
}

// A gpg-made transferable key: its raw packets and its parsed key and user ID packets.
struct KeyFile {
    // Holds signatures and other packets too, in file order, so an index here is a position in the
    // whole file and not among the keys.
    std::vector<RawPacket> raw;
    std::vector<KeyPtr>    keys;
    std::vector<size_t>    key_raw; // index into raw of each key
    // Counts user ID and user attribute packets together.
    size_t                 uids = 0;

    explicit KeyFile(const std::string &path)
    {
        bytes data = file_bytes(data_path(path));
        // Non-fatal checks are used throughout because an ASSERT contains a return statement that
        // a constructor does not accept.
        EXPECT_FALSE(data.empty()) << path;
        raw = raw_packets(data);
        // The second pass reads the same bytes through the typed parsers. Each round must consume
        // exactly one packet, or idx no longer points at the matching entry of raw.
        MemSource ms(data);
        int       tag;
        size_t    idx = 0;
        while ((tag = stream_pkt_type(&ms.src)) > 0) {
            if (is_key_pkt(tag)) {
                // Held by pointer, so growth of the vector moves the pointers and leaves the
                // packets where they are.
                KeyPtr key(new KeyPkt());
                EXPECT_EQ(stream_parse_key(&ms.src, &key->pkt), VYK_SUCCESS) << path;
                // Added even when the parse above failed, so keys.size() counts key packets and
                // not successful parses.
                keys.push_back(std::move(key));
                key_raw.push_back(idx);
            } else if ((tag == PGP_PKT_USER_ID) || (tag == PGP_PKT_USER_ATTR)) {
                UidPkt uid;
                EXPECT_EQ(stream_parse_userid(&ms.src, &uid.pkt), VYK_SUCCESS);
                // The parsed ID must be the complete packet body, with nothing stripped or
                // interpreted.
                EXPECT_EQ(bytes(uid.pkt.uid, uid.pkt.uid + uid.pkt.uid_len), raw[idx].body);
                // written back, the user ID gives the same body
                MemDest md;
                EXPECT_TRUE(stream_write_userid(&uid.pkt, &md.dst));
                std::vector<RawPacket> back = raw_packets(md.get());
                EXPECT_EQ(back.size(), 1U);
                if (back.size() == 1) {
                    EXPECT_EQ(back[0].tag, tag);
                    EXPECT_EQ(back[0].body, raw[idx].body);
                }
                uids++;
            } else {
                // Signatures and the like still have to be consumed, or the next round would not
                // start at a packet header.
                EXPECT_EQ(stream_skip_packet(&ms.src), VYK_SUCCESS);
            }
            idx++;
        }
        // Both passes must have seen the same number of packets. If the typed parsers left the
        // stream in a wrong place and the loop ended early, it shows here.
        EXPECT_EQ(idx, raw.size());
    }
};

// What gpg says about each key of a fixture (alg, bits, creation time), from its colons file.
struct ColonKey {
    // Entries follow the order of the lines, primary key first, so entry i is compared with key
    // packet i of the export.
    int      alg;
    size_t   bits;
    uint32_t created;
};

std::vector<ColonKey>
colon_keys(const std::string &name)
{
    std::vector<ColonKey> res;
    std::istringstream    in(file_text(data_path("gpg/" + name + ".colons")));
    std::string           line;
    while (std::getline(in, line)) {
        // compare returns 0 on a match, so a line is skipped when it begins with neither prefix.
        // User ID and fingerprint lines drop out here.
        if (line.compare(0, 4, "pub:") && line.compare(0, 4, "sub:")) {
            continue;
        }
        std::vector<std::string> f = split_fields(line);
        // Fields count from 0 with the record type in front. A line
        // "pub:u:255:22:AB12:1600000000:" gives 255 bits, algorithm 22 and creation time
        // 1600000000.
        res.push_back({std::stoi(f[3]), (size_t) std::stoul(f[2]), (uint32_t) std::stoul(f[5])});
    }
    return res;
}

// Fast protection used for the re-encryption round trips.
void
set_protection(pgp_key_pkt_t &key, pgp_s2k_usage_t usage, pgp_symm_alg_t alg,
               pgp_s2k_specifier_t s2k_specifier, pgp_hash_alg_t hash)
{
    // Fills in settings only. The stored secret data stays in its former form until
    // encrypt_secret_key is called, so writing the packet in between would pair the new header
    // with old data.
    key.sec_protection.s2k.usage = usage;
    key.sec_protection.s2k.specifier = s2k_specifier;
    key.sec_protection.s2k.hash_alg = hash;
    key.sec_protection.s2k.iterations = 0; // coded 0: 1024 bytes hashed
    key.sec_protection.symm_alg = alg;
    // Set on every call, like the iteration count above. A test that wants another mode or count
    // must change it after calling this helper.
    key.sec_protection.cipher_mode = PGP_CIPHER_MODE_CFB;
}

// Each name stands for three files: the -pub.gpg and -sec.gpg exports and the .colons listing. A
// new name needs all three, and it also becomes part of the test name.
const char *fixture_names[] = {
  "rsa", "dsa-elg", "p256", "p384", "p521", "bp256", "bp384", "bp512", "k256", "ed25519"};

// The parameter is the fixture name, so both parameterised tests below run once for every entry of
// the list.
class GpgKeyPackets : public testing::TestWithParam<const char *> {};

// Every key and user ID packet of the public and secret exports parses, matches gpg's view,
// and is written back with the same body; public and secret forms of each key agree.
TEST_P(GpgKeyPackets, ParseWriteBackAndCompare)
{
    std::string           name = GetParam();
    KeyFile               pub("gpg/" + name + "-pub.gpg");
    KeyFile               sec("gpg/" + name + "-sec.gpg");
    std::vector<ColonKey> expect = colon_keys(name);
    // Fatal, because the loop below indexes both key lists by the size of the listing.
    ASSERT_EQ(pub.keys.size(), expect.size());
    ASSERT_EQ(sec.keys.size(), expect.size());
    EXPECT_GE(pub.uids, 1U);
    EXPECT_EQ(pub.uids, sec.uids);

    for (size_t i = 0; i < expect.size(); i++) {
        SCOPED_TRACE(i);
        pgp_key_pkt_t &pk = pub.keys[i]->pkt;
        pgp_key_pkt_t &sk = sec.keys[i]->pkt;
        // A transferable key starts with its primary key. Index 0 must carry the primary tag and
        // later ones the subkey tag.
        EXPECT_EQ(pk.tag, i ? PGP_PKT_PUBLIC_SUBKEY : PGP_PKT_PUBLIC_KEY);
        EXPECT_EQ(sk.tag, i ? PGP_PKT_SECRET_SUBKEY : PGP_PKT_SECRET_KEY);
        EXPECT_EQ(pk.version, PGP_V4);
        EXPECT_EQ((int) pk.alg, expect[i].alg);
        EXPECT_EQ(pk.material.alg, pk.alg);
        EXPECT_EQ(pk.creation_time, expect[i].created);
        EXPECT_EQ(key_bitlength(&pk.material), expect[i].bits);
        // The public numbers are readable after parsing, while the secret ones wait for a
        // password.
        EXPECT_FALSE(sk.material.secret);

        // gpg protects with SHA-1 checked, iterated and salted AES-128
        EXPECT_EQ(sk.sec_protection.s2k.usage, PGP_S2KU_ENCRYPTED_AND_HASHED);
        EXPECT_EQ(sk.sec_protection.symm_alg, PGP_SA_AES_128);
        EXPECT_EQ(sk.sec_protection.s2k.specifier, PGP_S2KS_ITERATED_AND_SALTED);
        EXPECT_EQ(sk.sec_protection.cipher_mode, PGP_CIPHER_MODE_CFB);
        // The encrypted part ends with the 20-byte SHA-1 check value, so anything that also holds
        // an integer is longer than 20 bytes.
        EXPECT_GT(sk.sec_len, 20U);

        // hashed data is the public body, in both forms, and rebuilds identically
        const bytes &pubbody = pub.raw[pub.key_raw[i]].body;
        // hashed_data leaves out the packet header and, for a secret key, everything from the
        // usage byte on. That is why one expected value serves both forms.
        EXPECT_EQ(bytes(pk.hashed_data, pk.hashed_data + pk.hashed_len), pubbody);
        EXPECT_EQ(bytes(sk.hashed_data, sk.hashed_data + sk.hashed_len), pubbody);
        KeyPkt built;
        ASSERT_TRUE(copy_key_pkt(&built.pkt, &pk, false));
        // The copied buffer is dropped so that key_fill_hashed_data has to build the body from the
        // parsed fields. Clearing the pointer keeps the freed buffer from being used again.
        free(built.pkt.hashed_data);
        built.pkt.hashed_data = NULL;
        built.pkt.hashed_len = 0;
        ASSERT_TRUE(key_fill_hashed_data(&built.pkt));
        EXPECT_EQ(bytes(built.pkt.hashed_data, built.pkt.hashed_data + built.pkt.hashed_len),
                  pubbody);

        // written back unchanged
        EXPECT_EQ(written_body(pk), pubbody);
        // The key is still locked at this point, so the ciphertext, salt and IV must pass through
        // parse and write untouched.
        EXPECT_EQ(written_body(sk), sec.raw[sec.key_raw[i]].body);

        // the secret form equals the public one only when the tag kind is ignored
        EXPECT_TRUE(key_material_equal(&pk.material, &sk.material));
        EXPECT_TRUE(key_pkt_equal(&sk, &pk, true));
        EXPECT_FALSE(key_pkt_equal(&sk, &pk, false));
        KeyPkt pubcopy;
        // With true as the third argument the copy becomes a public packet with a public tag. It
        // therefore equals pk even when the tag kind is compared.
        ASSERT_TRUE(copy_key_pkt(&pubcopy.pkt, &sk, true));
        EXPECT_TRUE(key_pkt_equal(&pubcopy.pkt, &pk, false));
        EXPECT_EQ(written_body(pubcopy.pkt), pubbody);
        // For index 0 this would compare the primary key with itself.
        if (i) {
            EXPECT_FALSE(key_pkt_equal(&pk, &pub.keys[0]->pkt, true));
        }
    }
}

// Every secret key decrypts with gpg's password, validates, and survives re-encryption with a
// new password and protection, a write and a parse.
TEST_P(GpgKeyPackets, DecryptValidateReencrypt)
{
    std::string name = GetParam();
    KeyFile     sec("gpg/" + name + "-sec.gpg");
    ASSERT_FALSE(sec.keys.empty());
    // The rows differ in check value, cipher and S2K specifier together, which covers several
    // forms without running every combination on every key.
    struct {
        pgp_s2k_usage_t     usage;
        pgp_symm_alg_t      alg;
        pgp_s2k_specifier_t s2k_specifier;
        pgp_hash_alg_t      hash;
    } protections[] = {
      {PGP_S2KU_ENCRYPTED_AND_HASHED, PGP_SA_AES_256, PGP_S2KS_ITERATED_AND_SALTED, PGP_HASH_SHA256},
      {PGP_S2KU_ENCRYPTED, PGP_SA_CAST5, PGP_S2KS_SALTED, PGP_HASH_SHA1},
      {PGP_S2KU_ENCRYPTED_AND_HASHED, PGP_SA_CAMELLIA_192, PGP_S2KS_SIMPLE, PGP_HASH_SHA512},
    };

    for (size_t i = 0; i < sec.keys.size(); i++) {
        SCOPED_TRACE(i);
        pgp_key_pkt_t &sk = sec.keys[i]->pkt;
        // Taken before unlocking, to show below that decryption fills the material and leaves the
        // stored ciphertext as it was.
        bytes          stored(sk.sec_data, sk.sec_data + sk.sec_len);
        ASSERT_EQ(decrypt_secret_key(&sk, "password"), VYK_SUCCESS);
        EXPECT_TRUE(sk.material.secret);
        EXPECT_EQ(bytes(sk.sec_data, sk.sec_data + sk.sec_len), stored);
        EXPECT_EQ(validate_pgp_key_material(&sk.material, test_rng()), VYK_SUCCESS);
        // The reference for the comparisons after both round trips, taken as byte strings so that
        // it outlives changes to the packet.
        std::vector<bytes> secrets = secret_values(sk.material);
        EXPECT_FALSE(all_zero(secrets));

        // re-encrypt with a fast protection and a new password
        KeyPkt prot;
        ASSERT_TRUE(copy_key_pkt(&prot.pkt, &sk, false));
        // The primary key gets row 0, the first subkey row 1, and a fourth key would start again
        // at row 0. The 3 is the number of rows and must follow the table.
        const auto &p = protections[i % 3];
        set_protection(prot.pkt, p.usage, p.alg, p.s2k_specifier, p.hash);
        ASSERT_EQ(encrypt_secret_key(&prot.pkt, "new password", NULL), VYK_SUCCESS);
        // Protecting a key also locks it: the numbers are gone from this struct and remain only in
        // encrypted form.
        EXPECT_FALSE(prot.pkt.material.secret);
        EXPECT_TRUE(all_zero(secret_values(prot.pkt.material)));

        KeyPkt back;
        // From here on the key is known only through its written bytes, so salt, IV and S2K
        // settings must all have reached the packet.
        reparse(prot.pkt, back);
        EXPECT_EQ(back.pkt.sec_protection.symm_alg, p.alg);
        EXPECT_EQ(back.pkt.sec_protection.s2k.specifier, p.s2k_specifier);
        // a 16-bit sum may pass on garbage, which then fails to parse
        vyk_result_t wrong = decrypt_secret_key(&back.pkt, "password");
        if (p.usage == PGP_S2KU_ENCRYPTED && wrong == VYK_ERROR_BAD_FORMAT) {
            wrong = VYK_ERROR_DECRYPT_FAILED;
        }
        EXPECT_EQ(wrong, VYK_ERROR_DECRYPT_FAILED);
        EXPECT_FALSE(back.pkt.material.secret);
        // The same struct is used after the failed attempt, which shows that a wrong password does
        // not damage the stored data.
        ASSERT_EQ(decrypt_secret_key(&back.pkt, "new password"), VYK_SUCCESS);
        EXPECT_EQ(secret_values(back.pkt.material), secrets);
        EXPECT_TRUE(key_pkt_equal(&back.pkt, &sk, false));

        // unprotected: plain secret data, no password needed
        set_protection(back.pkt, PGP_S2KU_NONE, PGP_SA_PLAINTEXT, PGP_S2KS_SIMPLE,
                       PGP_HASH_UNKNOWN);
        // Needs the key unlocked, as it was just above, because the plain secret data is made from
        // the numbers in the material.
        ASSERT_EQ(encrypt_secret_key(&back.pkt, NULL, NULL), VYK_SUCCESS);
        // With nothing to protect the numbers stay in place, unlike after the protecting call
        // earlier in this loop.
        EXPECT_TRUE(back.pkt.material.secret);
        KeyPkt plain;
        reparse(back.pkt, plain);
        EXPECT_EQ(plain.pkt.sec_protection.s2k.usage, PGP_S2KU_NONE);
        // Plain secret data also has to go through decrypt_secret_key. The parser only stores it,
        // and this call checks the sum and fills in the numbers.
        ASSERT_EQ(decrypt_secret_key(&plain.pkt, NULL), VYK_SUCCESS);
        EXPECT_EQ(secret_values(plain.pkt.material), secrets);
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures,
                         GpgKeyPackets,
                         testing::ValuesIn(fixture_names),
                         [](const testing::TestParamInfo<const char *> &info) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names, so "dsa-elg" becomes "dsa_elg".
                             std::string n = info.param;
                             for (auto &c : n) {
                                 if (c == '-') {
                                     c = '_';
                                 }
                             }
                             return n;
                         });

// gpg's own protection with a wrong password fails on the SHA-1 check and leaves the key locked.
TEST(KeyProtection, WrongPasswordOnGpgKey)
{
    KeyFile        sec("gpg/ed25519-sec.gpg");
    pgp_key_pkt_t &sk = sec.keys[0]->pkt;
    // Differs from the right password in the last letter only.
    EXPECT_EQ(decrypt_secret_key(&sk, "passwore"), VYK_ERROR_DECRYPT_FAILED);
    EXPECT_FALSE(sk.material.secret);
    EXPECT_TRUE(all_zero(secret_values(sk.material)));
    // A protected key needs a password, and a null one has its own error code. Unprotected keys
    // accept NULL, as the round trip above shows.
    EXPECT_EQ(decrypt_secret_key(&sk, NULL), VYK_ERROR_NULL_POINTER);

    // an unlocked key stays unlocked with its numbers when a wrong password is tried again
    ASSERT_EQ(decrypt_secret_key(&sk, "password"), VYK_SUCCESS);
    std::vector<bytes> secrets = secret_values(sk.material);
    // The stored data is decrypted and checked again even though the key is open, so the call
    // fails, but it must not touch the numbers already loaded.
    EXPECT_EQ(decrypt_secret_key(&sk, "passwore"), VYK_ERROR_DECRYPT_FAILED);
    EXPECT_TRUE(sk.material.secret);
    EXPECT_EQ(secret_values(sk.material), secrets);
}

// Temporary gpg home, its agent stopped on scope exit.
struct GpgHome {
    // Members are destroyed after the destructor body, so the agent is told to stop while its home
    // directory still exists.
    TempDir dir;
    ~GpgHome() { run_command("gpgconf --homedir '" + dir.path() + "' --kill all >/dev/null 2>&1"); }
    std::string
    gpg(const std::string &args) const
    {
        // Only builds the command line. The loopback mode lets --passphrase answer instead of a
        // prompt, and the final redirection brings gpg's messages into the caller's log. The shell
        // sees args as given, so callers quote values with spaces themselves.
        return "gpg --homedir '" + dir.path() + "' --batch --yes --pinentry-mode loopback " + args +
               " 2>&1";
    }
};

// gpg imports a key whose every secret packet we re-encrypted, and unlocks it with the new
// password only: it signs with the primary key and decrypts with the Curve25519 subkey.
TEST(KeyProtectionInterop, GpgUsesReencryptedKey)
{
    VYK_REQUIRE_PEER("gpg");
    bytes data = file_bytes(data_path("gpg/ed25519-sec.gpg"));
    bytes out;
    for (const auto &raw : raw_packets(data)) {
        // User IDs and signatures are framed again with the same body. Their signatures still
        // hold, because re-encryption leaves the public body that they cover unchanged.
        bytes pkt = packet(raw.tag, raw.body);
        if (is_key_pkt(raw.tag)) {
            KeyPkt key;
            ASSERT_EQ(parse_key(pkt, key), VYK_SUCCESS);
            ASSERT_EQ(decrypt_secret_key(&key.pkt, "password"), VYK_SUCCESS);
            set_protection(key.pkt, PGP_S2KU_ENCRYPTED_AND_HASHED, PGP_SA_AES_256,
                           PGP_S2KS_ITERATED_AND_SALTED, PGP_HASH_SHA256);
            // Must follow set_protection, which resets the count to 0. The coded value 96 is 0x60:
            // the low half gives 16 + 0, the high half a shift of 6 + 6, and 16 << 12 is 65536.
            key.pkt.sec_protection.s2k.iterations = 96; // 65536 bytes
            ASSERT_EQ(encrypt_secret_key(&key.pkt, "new password", test_rng()), VYK_SUCCESS);
            pkt = key_packet_bytes(key.pkt);
        }
        // Packets are appended in their original order, since user IDs, subkeys and signatures
        // belong to the key packet they follow.
        out.insert(out.end(), pkt.begin(), pkt.end());
    }
    GpgHome home;
    write_file(home.dir.file("key.gpg"), std::string(out.begin(), out.end()));
    std::string log;
    ASSERT_EQ(run_command(home.gpg("--import '" + home.dir.file("key.gpg") + "'"), &log), 0) << log;

    std::string msg = data_path("gpg/message.txt");
    std::string enc = data_path("gpg/ed25519-enc.gpg");
    std::string plain = home.dir.file("plain.txt");
    // the old password no longer opens it (tried first: a success would be cached by the agent)
    EXPECT_NE(run_command(home.gpg("--passphrase password -o '" + plain + "' -d '" + enc + "'"),
                          &log),
              0)
      << log;
    ASSERT_EQ(run_command(home.gpg("--passphrase 'new password' -o '" + plain + "' -d '" + enc + "'"),
                          &log),
              0)
      << log;
    // A zero exit status alone would not show that the right text came out.
    EXPECT_EQ(file_bytes(plain), file_bytes(msg));
    ASSERT_EQ(run_command(home.gpg("--passphrase 'new password' -u ed25519@example.org -o '" +
                                   home.dir.file("msg.sig") + "' --detach-sign '" + msg + "'"),
                          &log),
              0)
      << log;
    // The signature is checked against the public numbers that arrived inside the re-encrypted
    // secret packets, so both halves of the key must still fit together.
    EXPECT_EQ(run_command(home.gpg("--verify '" + home.dir.file("msg.sig") + "' '" + msg + "'"), &log),
              0)
      << log;
}

// Unprotected copy of a fixture key, for building test packets around its numbers.
void
unprotected_key(const std::string &path, size_t index, KeyPkt &out)
{
    KeyFile sec(path);
    // Index 0 is the primary key and 1 the first subkey. Without this check a fixture with too few
    // keys would be read out of bounds.
    ASSERT_LT(index, sec.keys.size());
    pgp_key_pkt_t &sk = sec.keys[index]->pkt;
    ASSERT_EQ(decrypt_secret_key(&sk, "password"), VYK_SUCCESS);
    // sec and its packets go away on return, so out needs its own copy.
    ASSERT_TRUE(copy_key_pkt(&out.pkt, &sk, false));
    set_protection(out.pkt, PGP_S2KU_NONE, PGP_SA_PLAINTEXT, PGP_S2KS_SIMPLE, PGP_HASH_UNKNOWN);
    // Rebuilds sec_data as plain integers with their sum. The key in out is left unlocked, and
    // callers rely on that.
    ASSERT_EQ(encrypt_secret_key(&out.pkt, NULL, NULL), VYK_SUCCESS);
}

class KeyPacketBadInput : public testing::Test {
  protected:
    static void
    SetUpTestSuite()
    {
        // Made once for the whole suite because loading and unlocking the fixture is the same for
        // each test. Tests must treat it as read-only and change copies, or they would influence
        // one another.
        key_ = new KeyPkt();
        unprotected_key("gpg/ed25519-sec.gpg", 0, *key_);
    }
    static void
    TearDownTestSuite()
    {
        delete key_;
        // Cleared so that the pointer does not outlive the key it owned.
        key_ = NULL;
    }
    // Public body of the Ed25519 primary key.
    static bytes
    pubbody()
    {
        // Runs from the version byte to the last public number, without a header. Appending a
        // usage byte and secret data gives the body of a secret key packet.
        return bytes(key_->pkt.hashed_data, key_->pkt.hashed_data + key_->pkt.hashed_len);
    }
    // The key protected with a fast S2K, as written.
    static bytes
    fast_protected(pgp_s2k_usage_t usage)
    {
        // A copy is protected so that the shared key stays unlocked and plain. The password is
        // "password" for all users of this helper.
        KeyPkt k;
        EXPECT_TRUE(copy_key_pkt(&k.pkt, &key_->pkt, false));
        set_protection(k.pkt, usage, PGP_SA_AES_128, PGP_S2KS_ITERATED_AND_SALTED, PGP_HASH_SHA1);
        EXPECT_EQ(encrypt_secret_key(&k.pkt, "password", NULL), VYK_SUCCESS);
        return key_packet_bytes(k.pkt);
    }
    // Owned by the suite: set before its first test, deleted after its last, and null outside that
    // span.
    static KeyPkt *key_;
};
KeyPkt *KeyPacketBadInput::key_ = NULL;

TEST_F(KeyPacketBadInput, MalformedPublicPackets)
{
    // Byte 0 of a version 4 body is the version, bytes 1 to 4 the creation time and byte 5 the
    // algorithm. For this key byte 6 is the length of the curve OID and byte 7 its first byte,
    // hence the edits at 0, 5 and 7.
    bytes body = pubbody();
    bytes v5 = body;
    v5[0] = 5;
    // Version 3 has two bytes of validity days after the time, which puts the algorithm, 17 for
    // DSA, at index 7. Four integers follow, each with bit count 1 and value 1, so only the
    // pairing of version and algorithm is wrong.
    bytes v3dsa = {3, 0x5f, 0, 0, 0, 0, 0, 17, 0, 1, 1, 0, 1, 1, 0, 1, 1, 0, 1, 1};
    bytes unknown_alg = body;
    unknown_alg[5] = 100;
    bytes extra = body;
    extra.push_back(0);
    bytes bad_curve = body;
    bad_curve[7] ^= 0x01; // a byte of the curve OID

    // Each row starts from a body that would parse and breaks one thing. The log text tells the
    // rows apart, as they share one result code.
    struct {
        const char * what;
        int          tag;
        bytes        body;
        vyk_result_t result;
        std::string  log;
    } cases[] = {
      {"version 5", PGP_PKT_PUBLIC_KEY, v5, VYK_ERROR_BAD_FORMAT, "wrong key packet version"},
      {"v3 DSA", PGP_PKT_PUBLIC_KEY, v3dsa, VYK_ERROR_BAD_FORMAT, "wrong v3 pk algorithm"},
      {"unknown alg", PGP_PKT_PUBLIC_SUBKEY, unknown_alg, VYK_ERROR_BAD_FORMAT,
       "unknown key algorithm: 100"},
      {"extra byte", PGP_PKT_PUBLIC_KEY, extra, VYK_ERROR_BAD_FORMAT, "extra 1 bytes in key packet"},
      {"unknown curve", PGP_PKT_PUBLIC_KEY, bad_curve, VYK_ERROR_BAD_FORMAT, "unsupported curve"},
      {"not a key", PGP_PKT_USER_ID, body, VYK_ERROR_BAD_FORMAT, "wrong key packet tag: 13"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        KeyPkt key;
        testing::internal::CaptureStderr();
        EXPECT_EQ(parse_key(packet(c.tag, c.body), key), c.result);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(contains(err, c.log)) << err;
        // A refused parse must hand back no half-filled packet, even where the fault, such as the
        // extra byte, is found only at the end.
        EXPECT_EQ(key.pkt.hashed_data, nullptr);
        EXPECT_EQ(key.pkt.tag, PGP_PKT_RESERVED);
    }
    KeyPkt key;
    // No bytes at all is a format error and not an empty success.
    EXPECT_EQ(parse_key(bytes(), key), VYK_ERROR_BAD_FORMAT);
}

// Every prefix of a protected secret key packet, framed as a shorter packet or cut off inside
// the original one, is refused or parses and then fails to decrypt; nothing reads past the data.
TEST_F(KeyPacketBadInput, EveryPrefixOfSecretKeyPacket)
{
    for (pgp_s2k_usage_t usage : {PGP_S2KU_ENCRYPTED_AND_HASHED, PGP_S2KU_ENCRYPTED}) {
        bytes whole = fast_protected(usage);
        auto  pkts = raw_packets(whole);
        ASSERT_EQ(pkts.size(), 1U);
        const bytes &body = pkts[0].body;
        // whole holds a single packet, so the size difference is exactly the length of its header.
        size_t       hdrlen = whole.size() - body.size();
        {
            // The control case: the complete packet opens with this password, so the failures
            // below come from the missing bytes.
            KeyPkt full;
            ASSERT_EQ(parse_key(whole, full), VYK_SUCCESS);
            ASSERT_EQ(decrypt_secret_key(&full.pkt, "password"), VYK_SUCCESS);
        }
        size_t parsed = 0;
        // Runs from an empty body to one byte short of the full one. The complete length is left
        // out because it would succeed.
        for (size_t len = 0; len < body.size(); len++) {
            SCOPED_TRACE(len);
            // Only one capture of stderr can be active at a time in GoogleTest, so each round ends
            // its own before the next begins.
            testing::internal::CaptureStderr();
            // cut off inside the original packet
            KeyPkt cut;
            // The header still announces the full length while only len bytes follow, so this must
            // fail for every len.
            EXPECT_NE(parse_key(bytes(whole.begin(), whole.begin() + hdrlen + len), cut),
                      VYK_SUCCESS);
            EXPECT_EQ(cut.pkt.hashed_data, nullptr);
            // framed as a complete shorter packet
            KeyPkt key;
            // Here the header agrees with the shortened body, so the loss is visible only from the
            // contents.
            vyk_result_t ret =
              parse_key(packet(PGP_PKT_SECRET_KEY, bytes(body.begin(), body.begin() + len)), key);
            if (ret == VYK_SUCCESS) {
                parsed++;
                vyk_result_t dec = decrypt_secret_key(&key.pkt, "password");
                // Both codes are right: bad format when the data is shorter than its check value,
                // and a decryption failure when there is enough data but the check does not match.
                EXPECT_TRUE((dec == VYK_ERROR_DECRYPT_FAILED) || (dec == VYK_ERROR_BAD_FORMAT))
                  << dec;
                EXPECT_FALSE(key.pkt.material.secret);
            } else {
                EXPECT_EQ(key.pkt.hashed_data, nullptr);
                // A parse that fails inside the protection header must not leave secret data
                // behind either.
                EXPECT_EQ(key.pkt.sec_data, nullptr);
            }
            testing::internal::GetCapturedStderr();
        }
        // the prefixes that keep the whole protection header carry shortened secret data
        EXPECT_GT(parsed, 20U);
    }
}

TEST_F(KeyPacketBadInput, MalformedSecretParts)
{
    bytes pub = pubbody();
    // Puts the given bytes after a valid public body. Their first byte is the usage byte, so the
    // rows below describe the secret part alone.
    auto  with = [&](const bytes &secret) {
        bytes b = pub;
        b.insert(b.end(), secret.begin(), secret.end());
        return packet(PGP_PKT_SECRET_KEY, b);
    };
    // One AES block, the IV size for cipher 7 in the rows below.
    bytes iv(16, 0x11);
    // Takes its first argument by value and returns it, so calls can be nested to join header, IV
    // and data.
    auto  cat = [](bytes a, const bytes &b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // The bytes are usage, cipher, S2K specifier and hash, then salt and IV. {254, 7, 3, 2, 1, 2,
    // 3} ends three bytes into the 8-byte salt, and {255, 7, 0, 2, 1, 2, 3}, which has no salt,
    // three bytes into the IV. The unknown ciphers have 16 bytes after them and still fail at the
    // IV, whose length depends on the cipher.
    struct {
        const char * what;
        bytes        pkt;
        vyk_result_t result;
        std::string  log;
    } cases[] = {
      {"no usage byte", with({}), VYK_ERROR_BAD_FORMAT, "failed to read key protection"},
      {"no cipher", with({254}), VYK_ERROR_BAD_FORMAT, "failed to read key protection"},
      {"s2k 101", with(cat({254, 7, 101, 2}, iv)), VYK_ERROR_BAD_FORMAT, "unknown s2k specifier"},
      {"short salt", with({254, 7, 3, 2, 1, 2, 3}), VYK_ERROR_BAD_FORMAT,
       "failed to read key protection"},
      {"short iv", with({255, 7, 0, 2, 1, 2, 3}), VYK_ERROR_BAD_FORMAT, "failed to read iv"},
      {"unknown cipher", with(cat({255, 99, 0, 2}, iv)), VYK_ERROR_BAD_FORMAT, "failed to read iv"},
      {"legacy unknown cipher", with(cat({99}, iv)), VYK_ERROR_BAD_FORMAT, "failed to read iv"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        KeyPkt key;
        testing::internal::CaptureStderr();
        EXPECT_EQ(parse_key(c.pkt, key), c.result);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(contains(err, c.log)) << err;
    }

    // secret data shorter than its check value parses but cannot be decrypted
    struct {
        const char * what;
        // In the plain rows 0 is the usage byte, then come bit count, value and sum. For {0, 8,
        // 0x80} the sum is 0x88, so 0x99 is wrong. A count of 7 contradicts 0x80, which needs 8
        // bits, though its sum 0x87 is right. The extra zero byte leaves the sum at 0x88, so only
        // the leftover gives it away.
        bytes        secret;
        vyk_result_t result;
    } shortcases[] = {
      {"sha1, 19 bytes", cat(cat({254, 7, 0, 2}, iv), bytes(19, 0)), VYK_ERROR_BAD_FORMAT},
      {"sum16, 1 byte", cat(cat({255, 7, 0, 2}, iv), {0}), VYK_ERROR_BAD_FORMAT},
      {"plain, 1 byte", {0, 0}, VYK_ERROR_BAD_FORMAT},
      {"plain, no data", {0}, VYK_ERROR_BAD_FORMAT},
      {"plain, wrong sum", {0, 0, 8, 0x80, 0, 0x99}, VYK_ERROR_DECRYPT_FAILED},
      {"plain, bad mpi", {0, 0, 7, 0x80, 0, 0x87}, VYK_ERROR_BAD_FORMAT},
      {"plain, extra byte", {0, 0, 8, 0x80, 0, 0, 0x88}, VYK_ERROR_BAD_FORMAT},
    };
    for (const auto &c : shortcases) {
        SCOPED_TRACE(c.what);
        KeyPkt key;
        // Must succeed, because the parser stores the secret data without looking into it. The
        // faults come to light at decryption.
        ASSERT_EQ(parse_key(with(c.secret), key), VYK_SUCCESS);
        testing::internal::CaptureStderr();
        EXPECT_EQ(decrypt_secret_key(&key.pkt, "password"), c.result);
        testing::internal::GetCapturedStderr();
        EXPECT_FALSE(key.pkt.material.secret);
        // No number read before the fault was noticed may stay in the material.
        EXPECT_TRUE(all_zero(secret_values(key.pkt.material)));
    }
}

// Usage byte 9 is AES-256 in the legacy form: read as usage 255 with a simple MD5 S2K, decrypted,
// and written back in the usage 255 form.
TEST_F(KeyPacketBadInput, LegacyUsageByte)
{
    KeyPkt k;
    ASSERT_TRUE(copy_key_pkt(&k.pkt, &key_->pkt, false));
    // The same derivation that the legacy form implies, so the ciphertext made here can be reused
    // below without encrypting again.
    set_protection(k.pkt, PGP_S2KU_ENCRYPTED, PGP_SA_AES_256, PGP_S2KS_SIMPLE, PGP_HASH_MD5);
    ASSERT_EQ(encrypt_secret_key(&k.pkt, "password", NULL), VYK_SUCCESS);
    bytes modern = raw_packets(key_packet_bytes(k.pkt))[0].body;
    // The secret part starts where the public body ends.
    size_t off = k.pkt.hashed_len;
    ASSERT_EQ(bytes(modern.begin() + off, modern.begin() + off + 4), bytes({255, 9, 0, 1}));
    bytes legacy(modern.begin(), modern.begin() + off);
    // The single byte 9 replaces the four bytes {255, 9, 0, 1}. The IV and ciphertext after them
    // are taken over unchanged.
    legacy.push_back(9);
    legacy.insert(legacy.end(), modern.begin() + off + 4, modern.end());

    KeyPkt key;
    ASSERT_EQ(parse_key(packet(PGP_PKT_SECRET_KEY, legacy), key), VYK_SUCCESS);
    EXPECT_EQ(key.pkt.sec_protection.s2k.usage, PGP_S2KU_ENCRYPTED);
    EXPECT_EQ(key.pkt.sec_protection.symm_alg, PGP_SA_AES_256);
    EXPECT_EQ(key.pkt.sec_protection.s2k.specifier, PGP_S2KS_SIMPLE);
    EXPECT_EQ(key.pkt.sec_protection.s2k.hash_alg, PGP_HASH_MD5);
    // Checked before decryption, so the conversion to the longer header depends on the parsed
    // fields alone and needs no password.
    EXPECT_EQ(written_body(key.pkt), modern);
    ASSERT_EQ(decrypt_secret_key(&key.pkt, "password"), VYK_SUCCESS);
    EXPECT_EQ(secret_values(key.pkt.material), secret_values(key_->pkt.material));
}

TEST_F(KeyPacketBadInput, WritingRefusals)
{
    // The shared key is valid and unprotected, and each row spoils one property of a copy, so the
    // refusal can be traced to that property.
    struct {
        const char *    what;
        pgp_pkt_type_t  tag;
        pgp_s2k_usage_t usage;
        bool            drop_secret;
        std::string     log;
    } cases[] = {
      {"not a key tag", PGP_PKT_USER_ID, PGP_S2KU_NONE, false, "wrong key tag"},
      {"no secret data", PGP_PKT_SECRET_KEY, PGP_S2KU_NONE, true, "secret key data is not populated"},
      {"usage 7", PGP_PKT_SECRET_KEY, (pgp_s2k_usage_t) 7, false, "wrong s2k usage"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        KeyPkt k;
        ASSERT_TRUE(copy_key_pkt(&k.pkt, &key_->pkt, false));
        k.pkt.tag = c.tag;
        k.pkt.sec_protection.s2k.usage = c.usage;
        if (c.drop_secret) {
            free(k.pkt.sec_data);
            // Pointer and length are cleared together, leaving a packet that has no secret data
            // instead of a dangling pointer.
            k.pkt.sec_data = NULL;
            k.pkt.sec_len = 0;
        }
        MemDest md;
        testing::internal::CaptureStderr();
        EXPECT_FALSE(stream_write_key(&k.pkt, &md.dst));
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(contains(err, c.log)) << err;
        // The refusal must come before any output, or a caller would be left with a broken packet
        // in its stream.
        EXPECT_TRUE(md.get().empty());
    }
    // the public body of a version 3 key cannot be rebuilt
    KeyPkt k;
    // A public copy is enough, since the hashed data covers no secret part.
    ASSERT_TRUE(copy_key_pkt(&k.pkt, &key_->pkt, true));
    free(k.pkt.hashed_data);
    k.pkt.hashed_data = NULL;
    k.pkt.version = PGP_V3;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(key_fill_hashed_data(&k.pkt));
    EXPECT_TRUE(contains(testing::internal::GetCapturedStderr(), "unknown key version 3"));
}

TEST_F(KeyPacketBadInput, EncryptionRefusals)
{
    // Each row breaks one precondition and keeps the others valid, so no row can pass because of a
    // different refusal.
    struct {
        const char *      what;
        pgp_pkt_type_t    tag;
        bool              secret;
        pgp_s2k_usage_t   usage;
        pgp_symm_alg_t    alg;
        pgp_cipher_mode_t mode;
        const char *      password;
        vyk_result_t      result;
        std::string       log;
    } cases[] = {
      {"public tag", PGP_PKT_PUBLIC_KEY, true, PGP_S2KU_ENCRYPTED, PGP_SA_AES_128,
       PGP_CIPHER_MODE_CFB, "pw", VYK_ERROR_BAD_PARAMETERS, ""},
      {"locked", PGP_PKT_SECRET_KEY, false, PGP_S2KU_ENCRYPTED, PGP_SA_AES_128,
       PGP_CIPHER_MODE_CFB, "pw", VYK_ERROR_BAD_PARAMETERS, ""},
      {"OCB mode", PGP_PKT_SECRET_KEY, true, PGP_S2KU_ENCRYPTED, PGP_SA_AES_128,
       PGP_CIPHER_MODE_OCB, "pw", VYK_ERROR_BAD_PARAMETERS, "unsupported secret key encryption mode"},
      {"no cipher", PGP_PKT_SECRET_KEY, true, PGP_S2KU_ENCRYPTED, PGP_SA_PLAINTEXT,
       PGP_CIPHER_MODE_CFB, "pw", VYK_ERROR_BAD_PARAMETERS, "wrong symm alg"},
      {"no password", PGP_PKT_SECRET_KEY, true, PGP_S2KU_ENCRYPTED, PGP_SA_AES_128,
       PGP_CIPHER_MODE_CFB, NULL, VYK_ERROR_BAD_PARAMETERS, "failed to derive key"},
      {"usage 7", PGP_PKT_SECRET_KEY, true, (pgp_s2k_usage_t) 7, PGP_SA_AES_128,
       PGP_CIPHER_MODE_CFB, "pw", VYK_ERROR_BAD_PARAMETERS, "unknown s2k usage: 7"},
    };
    // Secret data of the shared key, which the copies start from. Since they are refused, they
    // must end with it too.
    bytes stored(key_->pkt.sec_data, key_->pkt.sec_data + key_->pkt.sec_len);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        KeyPkt k;
        ASSERT_TRUE(copy_key_pkt(&k.pkt, &key_->pkt, false));
        k.pkt.tag = c.tag;
        // Only the flag changes, and the numbers stay in the copy. That is why the comparison of
        // secret values below holds for the locked row as well.
        k.pkt.material.secret = c.secret;
        set_protection(k.pkt, c.usage, c.alg, PGP_S2KS_ITERATED_AND_SALTED, PGP_HASH_SHA256);
        // After set_protection, which would put the mode back to CFB.
        k.pkt.sec_protection.cipher_mode = c.mode;
        testing::internal::CaptureStderr();
        EXPECT_EQ(encrypt_secret_key(&k.pkt, c.password, NULL), c.result);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(contains(err, c.log)) << err;
        // nothing replaced, and an unlocked key keeps its plain numbers
        EXPECT_EQ(bytes(k.pkt.sec_data, k.pkt.sec_data + k.pkt.sec_len), stored);
        EXPECT_EQ(k.pkt.material.secret, c.secret);
        EXPECT_EQ(secret_values(k.pkt.material), secret_values(key_->pkt.material));
    }
    EXPECT_EQ(encrypt_secret_key(NULL, "pw", NULL), VYK_ERROR_NULL_POINTER);
    EXPECT_EQ(decrypt_secret_key(NULL, "pw"), VYK_ERROR_NULL_POINTER);

    // decryption refuses public packets and modes other than CFB
    KeyPkt k;
    // The public copy has a public tag, and the call refuses it instead of reporting a wrong
    // password.
    ASSERT_TRUE(copy_key_pkt(&k.pkt, &key_->pkt, true));
    EXPECT_EQ(decrypt_secret_key(&k.pkt, "pw"), VYK_ERROR_BAD_PARAMETERS);
    KeyPkt ocb;
    ASSERT_EQ(parse_key(fast_protected(PGP_S2KU_ENCRYPTED_AND_HASHED), ocb), VYK_SUCCESS);
    // Changed in memory only. The packet itself was made with CFB and the password is right, so
    // the mode alone causes the refusal.
    ocb.pkt.sec_protection.cipher_mode = PGP_CIPHER_MODE_OCB;
    testing::internal::CaptureStderr();
    EXPECT_EQ(decrypt_secret_key(&ocb.pkt, "password"), VYK_ERROR_BAD_PARAMETERS);
    EXPECT_TRUE(contains(testing::internal::GetCapturedStderr(),
                         "unsupported secret key encryption mode"));
}

// A refused encryption changes nothing: the packet is written byte for byte as before (same IV,
// salt and ciphertext) and the old password still opens it.
TEST_F(KeyPacketBadInput, RefusedEncryptionLeavesPacketIdentical)
{
    for (pgp_s2k_usage_t usage : {PGP_S2KU_ENCRYPTED, PGP_S2KU_ENCRYPTED_AND_HASHED}) {
        SCOPED_TRACE(usage);
        KeyPkt k;
        ASSERT_EQ(parse_key(fast_protected(usage), k), VYK_SUCCESS);
        // A locked key would be refused for being locked. Unlocking it first lets the call get as
        // far as the missing password.
        ASSERT_EQ(decrypt_secret_key(&k.pkt, "password"), VYK_SUCCESS);
        const bytes before = key_packet_bytes(k.pkt);
        testing::internal::CaptureStderr();
        EXPECT_EQ(encrypt_secret_key(&k.pkt, NULL, NULL), VYK_ERROR_BAD_PARAMETERS);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(key_packet_bytes(k.pkt), before);
        EXPECT_TRUE(k.pkt.material.secret);
        // Drops the numbers loaded earlier, so the next decryption has to rebuild them from the
        // stored ciphertext and proves it is intact.
        forget_secret_key_fields(&k.pkt.material);
        EXPECT_EQ(decrypt_secret_key(&k.pkt, "password"), VYK_SUCCESS);
    }
}

// An ElGamal key with identifier 20 has public material but no secret layout.
TEST(KeyProtection, ElGamalEncryptOrSignHasNoSecretLayout)
{
    KeyPkt elg;
    // Index 1 is the ElGamal subkey. The primary key of this fixture is DSA.
    unprotected_key("gpg/dsa-elg-sec.gpg", 1, elg);
    ASSERT_EQ(elg.pkt.alg, PGP_PKA_ELGAMAL);
    bytes body = raw_packets(key_packet_bytes(elg.pkt))[0].body;
    // Makes sure the byte about to be changed really is the algorithm.
    ASSERT_EQ(body[5], PGP_PKA_ELGAMAL);
    body[5] = PGP_PKA_ELGAMAL_ENCRYPT_OR_SIGN;

    KeyPkt key;
    ASSERT_EQ(parse_key(packet(PGP_PKT_SECRET_SUBKEY, body), key), VYK_SUCCESS);
    EXPECT_EQ(key.pkt.alg, PGP_PKA_ELGAMAL_ENCRYPT_OR_SIGN);
    // The public layout is the same for both identifiers, so the packet parses and y is read as
    // before.
    EXPECT_TRUE(mpi_equal(&key.pkt.material.eg.y, &elg.pkt.material.eg.y));
    testing::internal::CaptureStderr();
    // The secret data is unprotected, so no password is missing here and the algorithm is what
    // gets refused.
    EXPECT_EQ(decrypt_secret_key(&key.pkt, NULL), VYK_ERROR_BAD_PARAMETERS);
    EXPECT_TRUE(contains(testing::internal::GetCapturedStderr(), "uknown pk alg : 20"));
    EXPECT_FALSE(key.pkt.material.secret);
}

// Version 3 RSA key with the older protection: clear bit counts and check value, each integer
// encrypted separately with the CFB state resynchronised after it.
TEST(KeyProtection, Version3RsaKey)
{
    auto                   nums = load_numbers("rsa-1024.txt");
    const pgp_symm_alg_t   alg = PGP_SA_CAST5;
    const size_t           bs = pgp_block_size(alg);
    // The order in which the secret integers are stored in the packet. The loop below must keep to
    // it.
    std::vector<pgp_mpi_t> secret = {nums["d"], nums["p"], nums["q"], nums["u"]};

    // Version, creation time 0x5e000001, validity 0x0010 or 16 days, then the algorithm. The
    // checks after parsing look for these values.
    bytes body = {3, 0x5e, 0x00, 0x00, 0x01, 0x00, 0x10, PGP_PKA_RSA};
    // Writes the bit count in two bytes, high byte first, and then just the bytes that carry those
    // bits. 65537 has 17 bits, so (17 + 7) / 8 = 3 bytes are taken from the end, giving 00 11 01
    // 00 01.
    auto  add_mpi = [](bytes &out, const pgp_mpi_t &m) {
        size_t bits = mpi_bits(&m);
        out.push_back((uint8_t)(bits >> 8));
        out.push_back((uint8_t) bits);
        out.insert(out.end(), m.data() + m.len() - (bits + 7) / 8, m.data() + m.len());
    };
    add_mpi(body, nums["n"]);
    add_mpi(body, nums["e"]);
    // Marks the end of the public part, used below to check hashed_len and to cut the body apart.
    size_t publen = body.size();

    // legacy usage byte: the cipher itself, key = MD5 of the password
    pgp_s2k_t s2k = {};
    s2k.specifier = PGP_S2KS_SIMPLE;
    s2k.hash_alg = PGP_HASH_MD5;
    uint8_t key[16];
    // MD5 gives 16 bytes, which is also the CAST5 key size, so one digest fills the key.
    ASSERT_TRUE(pgp_s2k_derive_key(&s2k, "password", key, pgp_key_size(alg)));
    bytes iv(bs, 0x5a);
    body.push_back(alg);
    body.insert(body.end(), iv.begin(), iv.end());

    pgp_crypt_t crypt = {};
    ASSERT_EQ(pgp_cipher_cfb_start(&crypt, alg, key, iv.data()), VYK_SUCCESS);
    // Sum of the plain bytes modulo 65536, bit counts included, carried on over all four integers.
    uint16_t sum = 0;
    for (const auto &m : secret) {
        bytes plain;
        add_mpi(plain, m);
        for (uint8_t b : plain) {
            sum = (uint16_t)(sum + b);
        }
        // The two count bytes stay in clear, so the reader knows how much ciphertext belongs to
        // the integer before decrypting it.
        body.push_back(plain[0]);
        body.push_back(plain[1]);
        bytes enc(plain.size() - 2);
        pgp_cipher_cfb_encrypt(&crypt, enc.data(), plain.data() + 2, enc.size());
        // Restarts the CFB state from the last block of ciphertext. It needs at least bs bytes per
        // integer, which the numbers of a 1024-bit key easily provide.
        pgp_cipher_cfb_resync(&crypt, enc.data() + enc.size() - bs);
        body.insert(body.end(), enc.begin(), enc.end());
    }
    pgp_cipher_cfb_finish(&crypt);
    // In this old scheme the sum follows in clear and is not fed to the cipher.
    body.push_back((uint8_t)(sum >> 8));
    body.push_back((uint8_t) sum);

    KeyPkt k;
    ASSERT_EQ(parse_key(packet(PGP_PKT_SECRET_KEY, body), k), VYK_SUCCESS);
    EXPECT_EQ(k.pkt.version, PGP_V3);
    EXPECT_EQ(k.pkt.v3_days, 16);
    EXPECT_EQ(k.pkt.creation_time, 0x5e000001U);
    EXPECT_EQ(k.pkt.hashed_len, publen);
    EXPECT_EQ(key_bitlength(&k.pkt.material), 1024U);

    EXPECT_EQ(decrypt_secret_key(&k.pkt, "wrong"), VYK_ERROR_DECRYPT_FAILED);
    ASSERT_EQ(decrypt_secret_key(&k.pkt, "password"), VYK_SUCCESS);
    EXPECT_TRUE(mpi_equal(&k.pkt.material.rsa.d, &nums["d"]));
    EXPECT_TRUE(mpi_equal(&k.pkt.material.rsa.u, &nums["u"]));
    EXPECT_EQ(validate_pgp_key_material(&k.pkt.material, test_rng()), VYK_SUCCESS);

    // written back in the usage 255 form with the same data
    bytes expect(body.begin(), body.begin() + publen);
    // The one legacy byte grows into these four. Below, publen + 1 skips that byte and takes over
    // IV, integers and sum as they were.
    bytes hdr = {255, alg, PGP_S2KS_SIMPLE, PGP_HASH_MD5};
    expect.insert(expect.end(), hdr.begin(), hdr.end());
    expect.insert(expect.end(), body.begin() + publen + 1, body.end());
    EXPECT_EQ(written_body(k.pkt), expect);

    // re-encryption in the old scheme is not offered
    testing::internal::CaptureStderr();
    // The key is unlocked and the password given, so the version is the only reason left to
    // refuse.
    EXPECT_EQ(encrypt_secret_key(&k.pkt, "password", NULL), VYK_ERROR_BAD_PARAMETERS);
    EXPECT_TRUE(
      contains(testing::internal::GetCapturedStderr(), "encryption of v3 keys is not supported"));
    // and the refusal left the packet as it was
    EXPECT_EQ(written_body(k.pkt), expect);
    // Without this the numbers from the earlier decryption would still be in the material, and the
    // check would say less about the stored data.
    forget_secret_key_fields(&k.pkt.material);
    ASSERT_EQ(decrypt_secret_key(&k.pkt, "password"), VYK_SUCCESS);

    // an integer shorter than a cipher block cannot be resynchronised on
    KeyPkt tiny;
    // Public part, legacy usage byte and IV of the good packet. After it comes an 8-bit integer
    // with one byte of data, against the 8 bytes of a block, and then a two-byte sum.
    bytes tinybody(body.begin(), body.begin() + publen + 1 + bs);
    tinybody.insert(tinybody.end(), {0, 8, 0x99, 0, 0});
    ASSERT_EQ(parse_key(packet(PGP_PKT_SECRET_KEY, tinybody), tiny), VYK_SUCCESS);
    testing::internal::CaptureStderr();
    EXPECT_EQ(decrypt_secret_key(&tiny.pkt, "password"), VYK_ERROR_BAD_FORMAT);
    EXPECT_TRUE(contains(testing::internal::GetCapturedStderr(), "bad rsa v3 mpi len"));
}

TEST(UserIdPacket, ParseWriteCopyCompare)
{
    bytes attr = {0x10, 0x01, 0x02, 0x00, 0xff};
    for (int tag : {PGP_PKT_USER_ID, PGP_PKT_USER_ATTR}) {
        bytes  body = tag == PGP_PKT_USER_ID ? bytes({'a', ' ', '<', 'b', '>'}) : attr;
        UidPkt uid;
        {
            // The source is gone before the contents are compared, so the parsed user ID must have
            // its own buffer.
            MemSource ms(packet(tag, body));
            ASSERT_EQ(stream_parse_userid(&ms.src, &uid.pkt), VYK_SUCCESS);
        }
        EXPECT_EQ(uid.pkt.tag, tag);
        EXPECT_EQ(bytes(uid.pkt.uid, uid.pkt.uid + uid.pkt.uid_len), body);
        UidPkt copy;
        ASSERT_TRUE(copy_userid_pkt(&copy.pkt, &uid.pkt));
        EXPECT_TRUE(userid_pkt_equal(&copy.pkt, &uid.pkt));
        // Changes one bit of the copy. The original written below still has its old bytes, so the
        // two do not share a buffer.
        copy.pkt.uid[0] ^= 1;
        EXPECT_FALSE(userid_pkt_equal(&copy.pkt, &uid.pkt));
        MemDest md;
        ASSERT_TRUE(stream_write_userid(&uid.pkt, &md.dst));
        EXPECT_EQ(md.get(), packet(tag, body));
    }

    // a zero-length user ID packet, in both header forms, is an empty user ID written back as
    // it came; a body cut short is still a read error
    for (const bytes &pkt : {bytes{0xCD, 0x00}, bytes{0xB4, 0x00}}) {
        // Both headers announce tag 13 with length 0. In the new form that is 0xC0 | 13 = 0xCD, in
        // the old one 0x80 | (13 << 2) = 0xB4.
        UidPkt    empty_uid;
        MemSource ms(pkt);
        ASSERT_EQ(stream_parse_userid(&ms.src, &empty_uid.pkt), VYK_SUCCESS);
        EXPECT_TRUE(src_eof(&ms.src));
        EXPECT_EQ(empty_uid.pkt.tag, PGP_PKT_USER_ID);
        EXPECT_EQ(empty_uid.pkt.uid_len, 0u);
        // A non-null pointer with length 0 marks an ID that is present but empty. The writer
        // further down refuses a null pointer, so the two must stay distinct.
        EXPECT_NE(empty_uid.pkt.uid, nullptr);
        MemDest md;
        ASSERT_TRUE(stream_write_userid(&empty_uid.pkt, &md.dst));
        EXPECT_EQ(md.get(), packet(PGP_PKT_USER_ID, {}));
    }
    UidPkt uid;
    {
        // Announces five bytes and delivers one.
        MemSource ms(bytes{0xCD, 0x05, 'a'});
        testing::internal::CaptureStderr();
        EXPECT_EQ(stream_parse_userid(&ms.src, &uid.pkt), VYK_ERROR_READ);
        testing::internal::GetCapturedStderr();
    }
    {
        // A well-formed packet of another kind, so the tag is what gets refused.
        MemSource ms(packet(PGP_PKT_SIGNATURE, {1}));
        testing::internal::CaptureStderr();
        EXPECT_EQ(stream_parse_userid(&ms.src, &uid.pkt), VYK_ERROR_BAD_FORMAT);
        EXPECT_TRUE(contains(testing::internal::GetCapturedStderr(), "wrong userid tag: 2"));
    }
    MemDest md;
    pgp_userid_pkt_t empty = {PGP_PKT_USER_ID, NULL, 0};
    testing::internal::CaptureStderr();
    EXPECT_FALSE(stream_write_userid(&empty, &md.dst));
    EXPECT_TRUE(contains(testing::internal::GetCapturedStderr(), "empty or null userid"));
    uint8_t          byte = 'x';
    pgp_userid_pkt_t wrong = {PGP_PKT_SIGNATURE, &byte, 1};
    testing::internal::CaptureStderr();
    EXPECT_FALSE(stream_write_userid(&wrong, &md.dst));
    EXPECT_TRUE(contains(testing::internal::GetCapturedStderr(), "wrong userid tag"));
    // md took both refused writes and must still be empty.
    EXPECT_TRUE(md.get().empty());
    UidPkt nullcopy;
    // Copying accepts what the writer refuses: a null user ID gives a null copy and counts as
    // success.
    ASSERT_TRUE(copy_userid_pkt(&nullcopy.pkt, &empty));
    EXPECT_EQ(nullcopy.pkt.uid, nullptr);
}

TEST(KeyPacket, TagPredicates)
{
    // Covers the six bits a packet tag can have. The key tags are 5 and 7 for secret key and
    // subkey, and 6 and 14 for the public ones.
    for (int tag = 0; tag < 64; tag++) {
        bool sec = (tag == 5) || (tag == 7);
        bool pub = (tag == 6) || (tag == 14);
        EXPECT_EQ(is_key_pkt(tag), sec || pub) << tag;
        EXPECT_EQ(is_secret_key_pkt(tag), sec) << tag;
        EXPECT_EQ(is_public_key_pkt(tag), pub) << tag;
        EXPECT_EQ(is_primary_key_pkt(tag), (tag == 5) || (tag == 6)) << tag;
        EXPECT_EQ(is_subkey_pkt(tag), (tag == 7) || (tag == 14)) << tag;
    }
    EXPECT_FALSE(is_key_pkt(-1));
    // Identifiers 1 to 3 are the RSA variants. The loop runs over the whole byte range, so a
    // neighbour accepted by mistake would show.
    for (int alg = 0; alg < 256; alg++) {
        EXPECT_EQ(is_rsa_key_alg((pgp_pubkey_alg_t) alg), alg >= 1 && alg <= 3) << alg;
    }
}

// The public copy of an unlocked secret subkey keeps nothing secret.
TEST(KeyPacket, PublicCopyOfSecretSubkey)
{
    KeyPkt sub;
    unprotected_key("gpg/p256-sec.gpg", 1, sub);
    ASSERT_TRUE(sub.pkt.material.secret);
    // Puts a value that is certainly not zero into the protection settings. Otherwise an
    // unprotected key might leave them zero anyway, and the comparison with zero below would prove
    // little.
    sub.pkt.sec_protection.s2k.iterations = 99;
    KeyPkt pub;
    ASSERT_TRUE(copy_key_pkt(&pub.pkt, &sub.pkt, true));
    EXPECT_EQ(pub.pkt.tag, PGP_PKT_PUBLIC_SUBKEY);
    EXPECT_EQ(pub.pkt.sec_data, nullptr);
    EXPECT_EQ(pub.pkt.sec_len, 0U);
    EXPECT_FALSE(pub.pkt.material.secret);
    EXPECT_TRUE(all_zero(secret_values(pub.pkt.material)));
    pgp_key_protection_t zero = {};
    EXPECT_EQ(memcmp(&pub.pkt.sec_protection, &zero, sizeof(zero)), 0);
    EXPECT_TRUE(key_pkt_equal(&pub.pkt, &sub.pkt, true));
    // Tested in both directions, because equality must not depend on which side is the secret
    // form.
    EXPECT_TRUE(key_pkt_equal(&sub.pkt, &pub.pkt, true));

    // the full copy keeps the secret part; forgetting wipes it
    KeyPkt full;
    ASSERT_TRUE(copy_key_pkt(&full.pkt, &sub.pkt, false));
    EXPECT_EQ(full.pkt.tag, PGP_PKT_SECRET_SUBKEY);
    EXPECT_EQ(bytes(full.pkt.sec_data, full.pkt.sec_data + full.pkt.sec_len),
              bytes(sub.pkt.sec_data, sub.pkt.sec_data + sub.pkt.sec_len));
    EXPECT_TRUE(key_pkt_equal(&full.pkt, &sub.pkt, false));
    forget_secret_key_fields(&full.pkt.material);
    EXPECT_FALSE(full.pkt.material.secret);
    EXPECT_TRUE(all_zero(secret_values(full.pkt.material)));
    forget_secret_key_fields(NULL);
    // freeing leaves an all-zero packet behind
    free_key_pkt(&sub.pkt);
    // Looks at the raw bytes of the whole struct, so a field added later is covered without
    // changing this test.
    const uint8_t *raw = (const uint8_t *) &sub.pkt;
    EXPECT_TRUE(std::all_of(raw, raw + sizeof(sub.pkt), [](uint8_t b) { return !b; }));

    // a primary key and a subkey never compare equal
    KeyPkt primary;
    ASSERT_TRUE(copy_key_pkt(&primary.pkt, &pub.pkt, false));
    // Only the tag differs now. Ignoring the secret or public kind must not also hide the
    // difference between primary key and subkey.
    primary.pkt.tag = PGP_PKT_PUBLIC_KEY;
    EXPECT_FALSE(key_pkt_equal(&primary.pkt, &pub.pkt, true));
    EXPECT_FALSE(key_pkt_equal(&pub.pkt, &primary.pkt, true));
    primary.pkt.tag = PGP_PKT_PUBLIC_SUBKEY;
    // With the tag restored, one second of difference in the creation time is enough to make it
    // another key.
    primary.pkt.creation_time++;
    EXPECT_FALSE(key_pkt_equal(&primary.pkt, &pub.pkt, true));

    pgp_key_pkt_t notkey = {};
    // A zeroed struct has no key tag, so there is nothing valid to copy.
    EXPECT_FALSE(copy_key_pkt(&full.pkt, &notkey, false));
    free_key_pkt(NULL);
}

} // namespace

// Failures of decrypted secret data cannot be told apart: a wrong password under either check
// value, and data that passes its SHA-1 check value but does not parse, give the same code and
// the very same log line.
TEST_F(KeyPacketBadInput, SecretFailuresLookAlike)
{
    // Contains ASSERT, so it has to return void, and a failure inside ends the lambda and not the
    // test.
    auto protect = [](KeyPkt &k, pgp_s2k_usage_t usage) {
        ASSERT_TRUE(copy_key_pkt(&k.pkt, &key_->pkt, false));
        set_protection(k.pkt, usage, PGP_SA_AES_128, PGP_S2KS_ITERATED_AND_SALTED, PGP_HASH_SHA256);
        ASSERT_EQ(encrypt_secret_key(&k.pkt, "password", NULL), VYK_SUCCESS);
    };
    // Returns the code and the captured log as a pair, because the test compares both.
    auto decrypt = [](KeyPkt &k, const char *password) {
        testing::internal::CaptureStderr();
        vyk_result_t ret = decrypt_secret_key(&k.pkt, password);
        return std::make_pair(ret, testing::internal::GetCapturedStderr());
    };

    KeyPkt sha1, sum16, garbage;
    protect(sha1, PGP_S2KU_ENCRYPTED_AND_HASHED);
    protect(sum16, PGP_S2KU_ENCRYPTED);
    // Garbage with a correct SHA-1 check value, encrypted under the right password.
    protect(garbage, PGP_S2KU_ENCRYPTED_AND_HASHED);
    {
        const pgp_key_protection_t &prot = garbage.pkt.sec_protection;
        // The count 0x0100 promises 32 bytes and one follows. With the 20-byte digest appended the
        // data is 23 bytes long and its check value is correct.
        bytes                       plain = {0x01, 0x00, 0xAA}; // MPI of 256 bits with one byte
        pgp_hash_t                  hash = {};
        ASSERT_TRUE(pgp_hash_create(&hash, PGP_HASH_SHA1));
        pgp_hash_add(&hash, plain.data(), plain.size());
        uint8_t digest[20];
        ASSERT_EQ(pgp_hash_finish(&hash, digest), 20u);
        plain.insert(plain.end(), digest, digest + 20);
        uint8_t key[16];
        // Uses the salt and IV that protect() left in the packet. The header therefore still
        // matches, and the ordinary password leads to this ciphertext.
        ASSERT_TRUE(pgp_s2k_derive_key(&prot.s2k, "password", key, sizeof(key)));
        pgp_crypt_t crypt = {};
        ASSERT_EQ(pgp_cipher_cfb_start(&crypt, prot.symm_alg, key, prot.iv), VYK_SUCCESS);
        // Comes from malloc because the packet takes it over as sec_data, and this buffer is
        // released with free.
        uint8_t *enc = (uint8_t *) malloc(plain.size());
        ASSERT_NE(enc, nullptr);
        pgp_cipher_cfb_encrypt(&crypt, enc, plain.data(), plain.size());
        pgp_cipher_cfb_finish(&crypt);
        free(garbage.pkt.sec_data);
        garbage.pkt.sec_data = enc;
        garbage.pkt.sec_len = plain.size();
    }

    // The plain case of a wrong password sets the code and log line that the other cases must
    // reproduce.
    auto expected = decrypt(sha1, "wrong");
    EXPECT_EQ(expected.first, VYK_ERROR_DECRYPT_FAILED);
    // If nothing were logged, the comparison of log lines below would hold without showing
    // anything.
    EXPECT_FALSE(expected.second.empty());
    struct {
        const char *what;
        KeyPkt *    key;
        const char *password;
    } cases[] = {
      {"sum16, wrong password", &sum16, "wrong"},
      {"sha1, garbage that passes the check value", &garbage, "password"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        auto res = decrypt(*c.key, c.password);
        EXPECT_EQ(res.first, VYK_ERROR_DECRYPT_FAILED);
        EXPECT_EQ(res.second, expected.second);
        EXPECT_FALSE(c.key->pkt.material.secret);
    }
    // The failed attempt at the start left this packet usable with its right password.
    EXPECT_EQ(decrypt(sha1, "password").first, VYK_SUCCESS);
}

// A stored secret key whose public numbers were changed (a swapped DSA group, another point or
// modulus) is refused when its secret part is read, before anything can sign with it: signing
// with a secret under a public part chosen by an attacker can leak the secret.
TEST(KeyProtection, SecretMustMatchPublicPart)
{
    struct Case {
        const char *file;
        // Changes one low bit in the last byte of a public number, leaving its length alone. For
        // RSA the mask 0x02 also keeps an odd modulus odd, for example 0x01 becomes 0x03.
        void (*tamper)(pgp_key_material_t &);
    } cases[] = {
      {"gpg/dsa-elg-sec.gpg", [](pgp_key_material_t &m) { m.dsa.g.data()[m.dsa.g.len() - 1] ^= 0x02; }},
      {"gpg/rsa-sec.gpg", [](pgp_key_material_t &m) { m.rsa.n.data()[m.rsa.n.len() - 1] ^= 0x02; }},
      {"gpg/p256-sec.gpg", [](pgp_key_material_t &m) { m.ec.p.data()[m.ec.p.len() - 1] ^= 0x01; }},
      {"gpg/ed25519-sec.gpg", [](pgp_key_material_t &m) { m.ec.p.data()[m.ec.p.len() - 1] ^= 0x01; }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        KeyPkt plain;
        // Two packets are made from one key, one plain and one protected, because a mismatch is
        // reported differently for them.
        unprotected_key(c.file, 0, plain);
        KeyPkt prot;
        ASSERT_TRUE(copy_key_pkt(&prot.pkt, &plain.pkt, false));
        set_protection(prot.pkt, PGP_S2KU_ENCRYPTED_AND_HASHED, PGP_SA_AES_128,
                       PGP_S2KS_ITERATED_AND_SALTED, PGP_HASH_SHA256);
        ASSERT_EQ(encrypt_secret_key(&prot.pkt, "password", NULL), VYK_SUCCESS);
        // unprotected_key returns the key unlocked. Wiping it puts both packets in the locked
        // state, as if just read.
        forget_secret_key_fields(&plain.pkt.material);

        // untampered, both read back
        ASSERT_EQ(decrypt_secret_key(&plain.pkt, NULL), VYK_SUCCESS);
        ASSERT_EQ(decrypt_secret_key(&prot.pkt, "password"), VYK_SUCCESS);
        forget_secret_key_fields(&plain.pkt.material);
        forget_secret_key_fields(&prot.pkt.material);

        // Touches the public numbers in memory and leaves the stored secret data as it was, so
        // check values and password are still right.
        c.tamper(plain.pkt.material);
        c.tamper(prot.pkt.material);
        testing::internal::CaptureStderr();
        // Nothing was encrypted, so the mismatch can be named openly in the code and the log.
        EXPECT_EQ(decrypt_secret_key(&plain.pkt, NULL), VYK_ERROR_BAD_FORMAT);
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(contains(log, "secret key does not match its public key")) << log;
        EXPECT_FALSE(plain.pkt.material.secret);
        EXPECT_TRUE(all_zero(secret_values(plain.pkt.material)));

        testing::internal::CaptureStderr();
        // The password is right, yet the result is the one a wrong password gives, in line with
        // the test above that failures of encrypted data look alike.
        EXPECT_EQ(decrypt_secret_key(&prot.pkt, "password"), VYK_ERROR_DECRYPT_FAILED);
        testing::internal::GetCapturedStderr();
        EXPECT_FALSE(prot.pkt.material.secret);
        EXPECT_TRUE(all_zero(secret_values(prot.pkt.material)));
    }
}
