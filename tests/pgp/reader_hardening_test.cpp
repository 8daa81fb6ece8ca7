// Message reader: hostile and unusual input — nesting, short literal headers, cut bodies,
// integrity failures, unprotected data, session-key and signature policy, signer validity in
// time, and the packets and forms peers write.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <zlib.h>
#include <cstring>
#include "reader-support.h"
#include "test-packets.h"
#include "packet/signature-packet.h"

namespace {

// The line ends are bare LF on purpose: the text-signature checks in PeerPacketsAndFormsAreRead
// sign a CRLF form of the same two lines and hand this LF form to the reader.
const std::string kData = "signed text\nwith two lines\n";

// Algorithm byte 0 means uncompressed, so the inner packets follow unchanged. Each call adds
// exactly one nesting layer and needs no zlib stream.
bytes
compressed_none(const bytes &inner)
{
    return packet(PGP_PKT_COMPRESSED, cat({{0}, inner}));
}

// Builds the one-pass packet by hand so that tests can announce a signature that does not follow,
// or one of another key. A nested value of 1 marks the last one-pass before the data; 0 tells the
// reader that another one-pass comes next.
bytes
onepass(const pgp_key_t *key, pgp_sig_type_t type = PGP_SIG_BINARY, uint8_t nested = 1)
{
    // The initialiser fills bytes 0 to 3 (version 3, signature type, hash, key algorithm) and
    // zeroes the rest. The key ID then goes to bytes 4 to 11 and the nested flag to byte 12, which
    // gives the fixed 13-byte body.
    uint8_t body[13] = {3, type, PGP_HASH_SHA512, key->pkt.alg};
    memcpy(body + 4, key->keyid, PGP_KEY_ID_SIZE);
    body[12] = nested;
    return packet(PGP_PKT_ONE_PASS_SIG, bytes(body, body + sizeof(body)));
}

// One-pass signed literal data by key.
bytes
signed_message(pgp_key_t *key, const std::string &text, uint32_t created)
{
    bytes data = str_bytes(text);
    // The order is part of the format: the one-pass tells the reader which hash to start before
    // the data arrives, and the signature it announces has to come after the data.
    return cat({onepass(key), literal_packet(data), sign_data(key, PGP_SIG_BINARY, data, created)});
}

// Reads run through one option set and one key ring. gtest builds a new fixture object for each
// test, so a test may change opts, revoke a key or alter its flags without disturbing the others.
class ReaderHardening : public testing::Test {
  protected:
    void
    SetUp() override
    {
        // The order of these files matters, since tests address keys by their position in the
        // ring: keys[0] and keys[1] are the RSA primary key and its subkey, and
        // BadInputFailsCleanly takes keys[2] as a signer other than the RSA key.
        ASSERT_TRUE(ring.add_file(data_path("gpg/rsa-sec.gpg")));
        ASSERT_TRUE(ring.add_file(data_path("gpg/ed25519-sec.gpg")));
        ASSERT_TRUE(ring.add_file(data_path("gpg/p256-sec.gpg")));
        rsa = ring.keys[0];
        rsa_sub = ring.keys[1];
        // opts keeps a pointer to the ring, not a copy, so changes made to a key through rsa or
        // rsa_sub are seen by the next read.
        opts.ring = &ring;
        opts.password = "password";
    }
    ReadResult
    read(const bytes &msg)
    {
        return read_message(msg, opts);
    }
    TestRing    ring;
    pgp_key_t * rsa = nullptr;
    pgp_key_t * rsa_sub = nullptr;
    // Options hold until a test sets them back. detached_data in particular points at a local of
    // the test, so it has to be changed or cleared before a message that carries its own data is
    // read.
    ReadOptions opts;
};

} // namespace

TEST_F(ReaderHardening, NestingIsLimitedTo32Layers)
{
    bytes msg = literal_packet(str_bytes("deep"));
    // The literal packet counts as a layer itself: 31 wrappers and the literal make 32, the
    // deepest message still accepted. The extra wrapper added further down makes 33 and is
    // refused.
    for (int i = 0; i < 31; i++) {
        msg = compressed_none(msg);
    }
    ReadResult res = read(msg);
    EXPECT_EQ(res.ret, VYK_SUCCESS) << res.log;
    EXPECT_EQ(bytes_str(res.data), "deep");
    msg = compressed_none(msg);
    res = read(msg);
    EXPECT_EQ(res.ret, VYK_ERROR_BAD_FORMAT);
    EXPECT_NE(res.log.find("too deeply nested"), std::string::npos) << res.log;
    // The refusal has to come before the reader asks its caller for an output destination, so no
    // output is opened for a message that is refused for its structure.
    EXPECT_FALSE(res.dest_asked);
    // encrypted data nests too
    bytes enc = literal_packet(str_bytes("x"));
    // Forty wrappers are well past the limit; the exact boundary is covered by the compressed case
    // above. What matters here is that encrypted layers are counted too and that unwrapping stops
    // with the same error.
    for (int i = 0; i < 40; i++) {
        enc = encrypted_message(enc, "password");
    }
    res = read(enc);
    EXPECT_EQ(res.ret, VYK_ERROR_BAD_FORMAT);
    EXPECT_NE(res.log.find("too deeply nested"), std::string::npos);
}

TEST_F(ReaderHardening, LiteralHeaderLongerThanItsBodyIsRefused)
{
    // body: format, a name length of 200, three name bytes; a marker packet follows
    bytes lit = packet(PGP_PKT_LITDATA, {'b', 200, 'a', 'b', 'c'});
    // Three ways to run out of header: a name length of 200 with 3 name bytes, a body that ends
    // after 2 of the 4 date bytes, and the long name again with 300 more bytes behind the packet.
    // In the last case a reader that ignored the packet boundary would find enough bytes for the
    // name and go on.
    for (const bytes &msg : {cat({lit, packet(PGP_PKT_MARKER, {'P', 'G', 'P'})}),
                             packet(PGP_PKT_LITDATA, {'b', 0, 0, 0}),
                             compressed_none(cat({lit, pattern(300)}))}) {
        ReadResult res = read(msg);
        EXPECT_EQ(res.ret, VYK_ERROR_BAD_FORMAT) << res.log;
        // A missing text gives npos, so the sum is 2 * npos only if both texts are missing. With
        // one of them found at offset 10, the sum wraps round to 9 and the check passes. Either
        // wording is accepted.
        EXPECT_NE(res.log.find("shorter than its header") + res.log.find("longer than its body"),
                  2 * std::string::npos - 0)
          << res.log;
        EXPECT_FALSE(res.dest_asked);
    }
}

TEST_F(ReaderHardening, CutPartialChainsAndEncryptedDataFail)
{
    // literal data in partial chunks: 512, then the last 4 bytes, or a zero-length last chunk
    bytes body = cat({{'b', 0, 0, 0, 0, 0}, pattern(506)});
    // 0xCB is the new-format header of tag 11, and 0xE9 announces a partial chunk of 1 << 9 = 512
    // bytes: 6 bytes of literal header plus 506 of data. The final length 0x04 adds 4 more, so 510
    // data bytes come out.
    bytes partial = cat({{0xCB, 0xE9}, body, {0x04}, {'t', 'a', 'i', 'l'}});
    // A partial chain must end with an ordinary length, and that length may be zero. The data is
    // then just the 506 bytes of the first chunk.
    bytes zero_last = cat({{0xCB, 0xE9}, body, {0x00}});
    ReadResult res = read(partial);
    EXPECT_EQ(res.ret, VYK_SUCCESS) << res.log;
    EXPECT_EQ(res.data.size(), 510u);
    res = read(zero_last);
    EXPECT_EQ(res.ret, VYK_SUCCESS) << res.log;
    EXPECT_EQ(res.data.size(), 506u);
    for (const bytes &msg : {partial, zero_last, encrypted_message(literal_packet(pattern(100)), "password")}) {
        // Cuts at each length from 1 to one byte short of the whole. For zero_last the longest cut
        // lacks nothing but the closing zero length: all data bytes are there, yet the message
        // must still fail because the chain was never ended.
        for (size_t len = 1; len < msg.size(); len++) {
            res = read(bytes(msg.begin(), msg.begin() + len));
            EXPECT_NE(res.ret, VYK_SUCCESS) << "prefix of " << len << " of " << msg.size();
        }
    }
    // a small first chunk is read after a warning
    bytes small = cat({{0xCB, 0xE4}, bytes(body.begin(), body.begin() + 16), {0x02}, {'o', 'k'}});
    // 0xE4 announces a chunk of 1 << 4 = 16 bytes, although the format asks for at least 512 in
    // the first one. It holds the 6-byte literal header and 10 data bytes, so the read gives a
    // warning and still succeeds.
    res = read(small);
    EXPECT_EQ(res.ret, VYK_SUCCESS) << res.log;
    EXPECT_NE(res.log.find("less than allowed"), std::string::npos);
}

TEST_F(ReaderHardening, EncryptedDataIsReadToItsEndBeforeTheCheck)
{
    // packets after the literal data inside the encrypted packet: still covered by the check
    bytes inner = cat({literal_packet(str_bytes(kData)), packet(PGP_PKT_MARKER, {'P', 'G', 'P'})});
    // The output is complete once the literal packet ends, but the marker and the hash that covers
    // the whole content are still to be read. The reader must go on to the end of the encrypted
    // packet before it reports success.
    ReadResult res = read(encrypted_message(inner, "password"));
    EXPECT_EQ(res.ret, VYK_SUCCESS) << res.log;
    EXPECT_EQ(bytes_str(res.data), kData);
    // Same layout with a bad hash. A reader that stopped at the end of the literal data would
    // never reach the hash and would return success.
    res = read(encrypted_message(inner, "password", Protection::BAD_MDC));
    EXPECT_NE(res.ret, VYK_SUCCESS);
    EXPECT_NE(res.log.find("mdc hash check failed"), std::string::npos) << res.log;
}

TEST_F(ReaderHardening, IntegrityFailureInvalidatesSignatures)
{
    // The signature is made over kData and wrapped unchanged in both runs below, so the protection
    // mode is the one input that differs between them.
    bytes signed_msg = signed_message(rsa, kData, 1797805764);
    bytes trailer = packet(PGP_PKT_MARKER, {'P', 'G', 'P'});
    ReadResult res = read(encrypted_message(cat({signed_msg, trailer}), "password"));
    EXPECT_EQ(res.ret, VYK_SUCCESS) << res.log;
    ASSERT_EQ(res.sigs.size(), 1u);
    EXPECT_TRUE(res.sigs[0].valid) << res.log;

    res = read(encrypted_message(cat({signed_msg, trailer}), "password", Protection::BAD_MDC));
    EXPECT_NE(res.ret, VYK_SUCCESS);
    // Success of the signature alone is not enough: once the integrity check fails, no entry may
    // stay marked valid. An empty list passes as well, since reporting no signatures claims
    // nothing about the data.
    for (auto &s : res.sigs) {
        EXPECT_FALSE(s.valid) << "a signature over altered data was reported good";
    }
}

TEST_F(ReaderHardening, UnprotectedDataNeedsTheFlag)
{
    const char *ciphers[] = {"3DES", "CAST5", "AES", "AES256", "TWOFISH", "CAMELLIA128"};
    for (const char *c : ciphers) {
        SCOPED_TRACE(c);
        // Each cipher has a pair of fixtures, one without and one with an integrity check. The
        // protected one is read first and supplies the plaintext that the unprotected one is
        // compared with.
        bytes      sed = file_bytes(data_path(std::string("symmetric/cfb-") + c + "-sed.gpg"));
        bytes      seipd = file_bytes(data_path(std::string("symmetric/cfb-") + c + "-seipd.gpg"));
        ReadResult good = read(seipd);
        EXPECT_EQ(good.ret, VYK_SUCCESS) << good.log;
        ReadResult res = read(sed);
        EXPECT_EQ(res.ret, VYK_ERROR_NOT_SUPPORTED) << res.log;
        // The refusal depends on the packet type alone, so it must come before the user is asked
        // for a password.
        EXPECT_EQ(res.password_requests, 0);
        EXPECT_NE(res.log.find("without integrity protection"), std::string::npos);
        // The flag is put back right after the read and before the checks, so that the next cipher
        // in the loop again starts from the default, which refuses.
        opts.allow_unprotected = true;
        res = read(sed);
        opts.allow_unprotected = false;
        EXPECT_EQ(res.ret, VYK_SUCCESS) << res.log;
        EXPECT_EQ(res.data, good.data);
    }
    opts.allow_unprotected = true;
    // The same rule for a message built by the test helper instead of a fixture file.
    ReadResult res = read(encrypted_message(literal_packet(str_bytes(kData)), "password", Protection::NONE));
    EXPECT_EQ(res.ret, VYK_SUCCESS) << res.log;
    EXPECT_EQ(bytes_str(res.data), kData);
}

// Offset of the public-key algorithm byte of the first packet (a session-key packet).
static size_t
pkesk_alg_offset(const bytes &msg)
{
    // Bit 0x40 marks a new-format header, where a first length byte below 192 is the whole length.
    // In the old format the low two bits give the length form, 0 being one byte. The function
    // covers one- and two-byte lengths only. For an old header of 0x85 it returns 3 + 1 + 8 = 12:
    // header, version byte, then key ID.
    size_t hdr = (msg[0] & 0x40) ? (msg[1] < 192 ? 2 : 3) : ((msg[0] & 3) == 0 ? 2 : 3);
    return hdr + 1 + 8;
}

TEST_F(ReaderHardening, SessionKeyPacketsMatchAnEncryptionKey)
{
    const bytes msg = file_bytes(data_path("gpg/rsa-enc.gpg"));
    const size_t alg = pkesk_alg_offset(msg);
    // Guards the computed offset: if the fixture had another header form, the edits below would
    // hit some other byte and the test would prove nothing.
    ASSERT_EQ(msg[alg], PGP_PKA_RSA);

    // an SM2 packet (one number, as RSA has) is not tried with the RSA key
    bytes as_sm2 = msg;
    as_sm2[alg] = PGP_PKA_SM2;
    // The key ID in the packet still names the RSA subkey, so the key is found; it is the
    // algorithm comparison that has to turn the packet down.
    ReadResult res = read(as_sm2);
    EXPECT_EQ(res.ret, VYK_ERROR_NO_SUITABLE_KEY) << res.log;
    EXPECT_NE(res.log.find("does not match"), std::string::npos) << res.log;
    EXPECT_FALSE(res.dest_asked);

    // a key not meant for encryption does not decrypt
    uint8_t flags = rsa_sub->key_flags;
    // The flags live in two places, the key's own key_flags field and the binding signatures they
    // come from. Both are changed, so the result does not depend on which of the two is consulted.
    for (list_item *it = list_front(rsa_sub->subsigs); it; it = list_next(it)) {
        pgp_signature_t *sig = &((pgp_subsig_t *) it)->sig;
        ASSERT_TRUE(signature_set_key_flags(sig, PGP_KF_SIGN));
    }
    rsa_sub->key_flags = PGP_KF_SIGN;
    res = read(msg);
    EXPECT_EQ(res.ret, VYK_ERROR_NO_SUITABLE_KEY) << res.log;
    // Both places are restored before the next block, which needs this subkey to be accepted for
    // decryption again.
    rsa_sub->key_flags = flags;
    for (list_item *it = list_front(rsa_sub->subsigs); it; it = list_next(it)) {
        ASSERT_TRUE(signature_set_key_flags(&((pgp_subsig_t *) it)->sig, flags));
    }

    // whatever goes wrong in the decrypted session key, the caller sees one code
    std::vector<vyk_result_t> codes;
    for (const char *name : {"rsa", "p256"}) {
        const bytes m = file_bytes(data_path(std::string("gpg/") + name + "-enc.gpg"));
        // body is the first byte after the algorithm, where the two-byte bit count of the first
        // number starts. Offsets 5, 40 and 60 therefore lie inside the number itself: the
        // encrypted value for RSA, the ephemeral point for P-256. The packet still parses and the
        // failure comes from the decryption.
        size_t      body = pkesk_alg_offset(m) + 1;
        for (size_t off : {body + 5, body + 40, body + 60}) {
            bytes bad = m;
            bad[off] ^= 0x01;
            codes.push_back(read(bad).ret);
        }
    }
    // Different codes for a bad padding, a bad point or a bad checksum would tell the sender which
    // step failed, and that can be used to work out the session key by trial.
    for (vyk_result_t code : codes) {
        EXPECT_EQ(code, VYK_ERROR_DECRYPT_FAILED);
    }
}

TEST_F(ReaderHardening, HiddenRecipientTriesEveryEncryptionKey)
{
    bytes msg = file_bytes(data_path("gpg/ed25519-enc.gpg"));
    size_t alg = pkesk_alg_offset(msg);
    // The key ID is the 8 bytes just before the algorithm byte. Eight zeros stand for a recipient
    // that is not named, so the reader has to try the keys it holds.
    memset(&msg[alg - 8], 0, 8);
    ReadResult res = read(msg);
    EXPECT_EQ(res.ret, VYK_SUCCESS) << res.log;
    EXPECT_EQ(res.password_requests, 0); // the keys are unlocked already
    // With wildcard keys switched off the same message has no usable recipient, which shows that
    // the success above came from trying the keys.
    opts.wildcard_keys = false;
    EXPECT_NE(read(msg).ret, VYK_SUCCESS);
}

TEST_F(ReaderHardening, OnlyDataSignaturesOfSigningKeysCount)
{
    // the user ID certification of the key, offered as a detached signature over the bytes it
    // covers, is no signature over data
    pgp_userid_t *uid = (pgp_userid_t *) list_front(rsa->uids);
    pgp_subsig_t *cert = nullptr;
    // Runs through the whole list without stopping, so with several positive certifications the
    // last one is used.
    for (list_item *it = list_front(rsa->subsigs); it; it = list_next(it)) {
        if (((pgp_subsig_t *) it)->sig.type == PGP_CERT_POSITIVE) {
            cert = (pgp_subsig_t *) it;
        }
    }
    ASSERT_TRUE(uid && cert);
    // Rebuilds what a version 4 certification hashes: 0x99, the two-byte length of the key body,
    // the key body, then 0xB4, the four-byte length of the user ID and the user ID. With the exact
    // bytes supplied the hash matches, so the rejection can only be due to the signature type.
    bytes covered = {0x99, (uint8_t)(rsa->pkt.hashed_len >> 8), (uint8_t) rsa->pkt.hashed_len};
    covered.insert(covered.end(), rsa->pkt.hashed_data, rsa->pkt.hashed_data + rsa->pkt.hashed_len);
    covered.push_back(0xB4);
    // The length goes out high byte first: a 28-byte user ID gives 00 00 00 1C.
    for (int i = 3; i >= 0; i--) {
        covered.push_back((uint8_t)(uid->pkt.uid_len >> (8 * i)));
    }
    covered.insert(covered.end(), uid->pkt.uid, uid->pkt.uid + uid->pkt.uid_len);
    pgp_dest_t dst = {};
    ASSERT_EQ(init_mem_dest(&dst, NULL, 0), VYK_SUCCESS);
    ASSERT_TRUE(stream_write_signature(&cert->sig, &dst));
    // The packet is copied into certpkt while the memory destination is still open, since the next
    // line closes it.
    bytes certpkt((uint8_t *) mem_dest_get_memory(&dst), (uint8_t *) mem_dest_get_memory(&dst) + dst.writeb);
    dst_close(&dst, true);
    opts.detached_data = &covered;
    ReadResult res = read(certpkt);
    ASSERT_EQ(res.sigs.size(), 1u);
    EXPECT_FALSE(res.sigs[0].valid);
    EXPECT_NE(res.log.find("not a signature over data"), std::string::npos) << res.log;

    const bytes data = str_bytes(kData);
    opts.detached_data = &data;
    const uint32_t when = 1797805764;
    // The three signatures cover the same data at the same time. They differ in the signing key or
    // in where the creation time is stored, so a differing verdict comes from policy.
    struct {
        const char *name;
        bytes       sig;
        bool        valid;
    } cases[] = {
      {"primary key", sign_data(rsa, PGP_SIG_BINARY, data, when), true},
      {"encryption subkey", sign_data(rsa_sub, PGP_SIG_BINARY, data, when), false},
      {"creation time unhashed",
       sign_data(rsa, PGP_SIG_BINARY, data, when,
                 [&](pgp_signature_t *sig) {
                     // Swaps the hashed creation time for an unhashed one with the same value.
                     // Unhashed subpackets are not covered by the signature and could be changed
                     // later without breaking it, so a time found only there must not count.
                     signature_remove_subpkt(sig, signature_get_subpkt(sig, PGP_SIG_SUBPKT_CREATION_TIME));
                     pgp_sig_subpkt_t *sub = signature_add_subpkt(sig, PGP_SIG_SUBPKT_CREATION_TIME, 4, false);
                     ASSERT_TRUE(sub);
                     sub->hashed = 0;
                     STORE32BE(sub->data, when);
                     // The subpacket was filled in by hand, so it is parsed here to bring its
                     // decoded form in line with the raw bytes.
                     signature_parse_subpacket(sub);
                 }),
       false},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        res = read(c.sig);
        ASSERT_EQ(res.sigs.size(), 1u) << res.log;
        EXPECT_EQ(res.sigs[0].valid, c.valid) << res.log;
    }
}

TEST_F(ReaderHardening, SignerValidityIsJudgedAtSignatureTime)
{
    const bytes gpgsigned = file_bytes(data_path("gpg/rsa-signed.gpg"));
    ReadResult  res = read(gpgsigned);
    ASSERT_EQ(res.sigs.size(), 1u);
    ASSERT_TRUE(res.sigs[0].valid);
    const uint32_t signed_at = 1797805764; // the fixture signature's creation time
    // The two signatures lie on either side of the revocation set below: one at signed_at, the
    // other 2000 seconds later, with the revocation at 1000.
    const bytes    later = signed_message(rsa, kData, signed_at + 2000);
    EXPECT_TRUE(read(later).sigs.at(0).valid);

    // retired after the fixture signature, before the later one
    revoke_key(rsa, PGP_REVOCATION_RETIRED, signed_at + 1000);
    // A retired key keeps what it signed while in use. This signature is 1000 seconds older than
    // the revocation and stands; the later one is 1000 seconds younger and falls.
    EXPECT_TRUE(read(gpgsigned).sigs.at(0).valid);
    res = read(later);
    EXPECT_FALSE(res.sigs.at(0).valid);
    EXPECT_EQ(res.ret, VYK_ERROR_SIGNATURE_INVALID);

    // compromised: nothing the key signed stands
    revoke_key(rsa, PGP_REVOCATION_COMPROMISED, signed_at + 1000);
    // The revocation time is the same as before and only the reason differs. A compromise works
    // backwards, because whoever holds the key can write any creation time into a signature.
    res = read(gpgsigned);
    EXPECT_FALSE(res.sigs.at(0).valid);
}

TEST_F(ReaderHardening, PeerPacketsAndFormsAreRead)
{
    const bytes marker = packet(PGP_PKT_MARKER, {'P', 'G', 'P'});
    // Tag 21 is the padding packet. Its content carries no meaning, so the reader has to skip it
    // whatever the bytes are.
    const bytes padding = packet(21, pattern(33));
    const bytes gpgsigned = file_bytes(data_path("gpg/rsa-signed.gpg"));
    // Marker and padding are tried at the start of a message and padding inside encrypted data,
    // since packets found there go through the reader again after decryption.
    for (const bytes &msg : {cat({marker, gpgsigned}), cat({padding, marker, gpgsigned}),
                             encrypted_message(cat({padding, literal_packet(str_bytes(kData))}), "password")}) {
        ReadResult res = read(msg);
        EXPECT_EQ(res.ret, VYK_SUCCESS) << res.log;
    }
    // signed data that looks like the start of a cleartext message is data
    const std::string looks = "-----BEGIN PGP SIGNED MESSAGE-----\nHash: SHA256\n\nx\n";
    // A search for cleartext or armor headers belongs to the outermost input. Repeating it on the
    // content of a literal packet would change what was signed.
    ReadResult        res = read(signed_message(rsa, looks, 1797805764));
    EXPECT_EQ(res.ret, VYK_SUCCESS) << res.log;
    EXPECT_EQ(bytes_str(res.data), looks);
    ASSERT_EQ(res.sigs.size(), 1u);
    EXPECT_TRUE(res.sigs[0].valid);

    res = read(literal_packet(str_bytes(kData), 'm'));
    EXPECT_EQ(res.ret, VYK_SUCCESS) << res.log;
    EXPECT_EQ(bytes_str(res.data), kData);
    // Format 'm' above is delivered byte for byte, while an unassigned letter is an error and not
    // treated as binary.
    res = read(literal_packet(str_bytes(kData), 'x'));
    EXPECT_EQ(res.ret, VYK_ERROR_BAD_FORMAT);
    EXPECT_NE(res.log.find("unknown data format"), std::string::npos);

    // a text signature over LF text, one-pass and detached
    const std::string crlf = "signed text\r\nwith two lines\r\n";
    // Text signatures hash lines with CRLF ends. The signature is made over the CRLF form, so it
    // verifies against the LF data below only if the reader converts line ends for hashing.
    const bytes       tsig = sign_data(rsa, PGP_SIG_TEXT, str_bytes(crlf), 1797805764);
    const bytes       lf = str_bytes(kData);
    res = read(cat({onepass(rsa, PGP_SIG_TEXT), literal_packet(lf, 't'), tsig}));
    EXPECT_EQ(res.ret, VYK_SUCCESS) << res.log;
    ASSERT_EQ(res.sigs.size(), 1u);
    EXPECT_TRUE(res.sigs[0].valid);
    // The detached path hashes data from outside the message, so line-end conversion has to be
    // shown there separately.
    opts.detached_data = &lf;
    res = read(tsig);
    EXPECT_EQ(res.ret, VYK_SUCCESS) << res.log;
}

TEST_F(ReaderHardening, CleartextAndArmorWithoutOptionalHeaders)
{
    std::string clear = file_text(data_path("armor/clearsigned.asc"));
    size_t      h = clear.find("Hash: ");
    ASSERT_NE(h, std::string::npos);
    // Removes the whole header line with its newline, so that the empty line ending the header
    // block stays where it was. The signature packet names its hash itself, so the text can still
    // be verified.
    std::string nohash = clear.substr(0, h) + clear.substr(clear.find('\n', h) + 1);
    for (const std::string &text : {clear, nohash}) {
        ReadResult res = read(str_bytes(text));
        EXPECT_EQ(res.ret, VYK_SUCCESS) << res.log;
        ASSERT_EQ(res.sigs.size(), 1u);
        EXPECT_TRUE(res.sigs[0].valid);
        EXPECT_EQ(bytes_str(res.data), file_text(data_path("gpg/message.txt")));
    }
    // without a checksum line; a wrong one still fails
    std::string det = file_text(data_path("armor/detached.asc"));
    // In armor the checksum line is the one that starts with '='. The offset found is that of the
    // newline before it, so the '=' is at crc + 1 and the first checksum character at crc + 2.
    size_t      crc = det.find("\n=");
    ASSERT_NE(crc, std::string::npos);
    std::string nocrc = det.substr(0, crc + 1) + det.substr(det.find('\n', crc + 1) + 1);
    std::string badcrc = det;
    // The replacement is another valid base64 character. The line still decodes and the failure
    // comes from comparing the checksum, not from a bad character.
    badcrc[crc + 2] = badcrc[crc + 2] == 'A' ? 'B' : 'A';
    const bytes data = file_bytes(data_path("gpg/message.txt"));
    opts.detached_data = &data;
    ReadResult res = read(str_bytes(nocrc));
    EXPECT_EQ(res.ret, VYK_SUCCESS) << res.log;
    ASSERT_EQ(res.sigs.size(), 1u);
    EXPECT_TRUE(res.sigs[0].valid);
    res = read(str_bytes(badcrc));
    EXPECT_NE(res.ret, VYK_SUCCESS);
    EXPECT_NE(res.log.find("CRC mismatch"), std::string::npos);
    // no signature block after the text
    res = read(str_bytes(clear.substr(0, clear.find("-----BEGIN PGP SIGNATURE"))));
    EXPECT_NE(res.ret, VYK_SUCCESS);
}

TEST_F(ReaderHardening, UnknownSignaturesAreInvalidOthersChecked)
{
    const bytes data = str_bytes(kData);
    const bytes good = sign_data(rsa, PGP_SIG_BINARY, data, 1797805764);
    // Version byte 6 is followed by filler that is no proper signature of that version. The reader
    // has to stop at the version and skip the rest by the packet length.
    bytes       v6 = packet(PGP_PKT_SIGNATURE, cat({{6, 0, 1, 10}, pattern(60)}));
    bytes       junk = packet(PGP_PKT_SIGNATURE, {4, 0});
    opts.detached_data = &data;
    // The cases refer to v6 and junk without copying them, so both must outlive the loop.
    struct {
        const char * name;
        const bytes &first;
        bool         newer;
    } cases[] = {{"version 6", v6, true}, {"broken version 4", junk, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The unusable packet comes first, so the test also shows that the reader goes on to the
        // next signature and still checks it.
        ReadResult res = read(cat({c.first, good}));
        ASSERT_EQ(res.sigs.size(), 2u) << res.log;
        EXPECT_FALSE(res.sigs[0].valid);
        EXPECT_TRUE(res.sigs[0].unknown);
        EXPECT_EQ(res.sigs[0].unsupported, c.newer);
        EXPECT_TRUE(res.sigs[1].valid) << res.log;
        // a newer version is reported on its own; a broken packet of ours fails the run
        EXPECT_EQ(res.ret, c.newer ? VYK_SUCCESS : VYK_ERROR_SIGNATURE_INVALID);
    }
    // a one-pass message whose trailing signature cannot be parsed
    opts.detached_data = nullptr;
    ReadResult res = read(cat({onepass(rsa), literal_packet(data), v6}));
    ASSERT_EQ(res.sigs.size(), 1u) << res.log;
    EXPECT_TRUE(res.sigs[0].unknown);
    EXPECT_TRUE(res.sigs[0].unsupported);
    // Success here does not mean a good signature: the single entry is unknown. Callers that need
    // a signature have to look at the entries and not just at the result.
    EXPECT_EQ(res.ret, VYK_SUCCESS);
    res = read(cat({onepass(rsa), literal_packet(data), junk}));
    ASSERT_EQ(res.sigs.size(), 1u) << res.log;
    EXPECT_TRUE(res.sigs[0].unknown);
    EXPECT_FALSE(res.sigs[0].unsupported);
    EXPECT_EQ(res.ret, VYK_ERROR_SIGNATURE_INVALID);
}

// The cleartext header block holds "Name: value" lines; a malformed line or a Hash header with a
// name that is no hash algorithm refuses the message before any text is delivered.
TEST_F(ReaderHardening, CleartextRefusesMalformedHashHeader)
{
    const std::string clear = file_text(data_path("armor/clearsigned.asc"));
    const std::string line = "Hash: SHA256";
    size_t            h = clear.find(line);
    ASSERT_NE(h, std::string::npos);
    // Replaces just the text of the header and keeps the newline that follows it. A replacement
    // with a newline inside therefore adds a second header line, and the signed text stays
    // untouched in all cases.
    auto with = [&](const std::string &hdr) { return clear.substr(0, h) + hdr + clear.substr(h + line.size()); };

    const struct {
        const char *hdr;
        const char *log; // null: accepted with a good signature
    } cases[] = {
      {"Hash: SHA256", nullptr},
      {"Hash: sha256", nullptr},
      {"Hash: SHA512, SHA256", nullptr},
      {"Hash: SHA256\nComment: made by hand", nullptr},
      {"Hash: SHA256\nX-Unknown-Name: value", nullptr},
      {"\xe2\x80\xa6 Hash: SHA256", "malformed cleartext header line"},
      {"Some junk words", "malformed cleartext header line"},
      {"Hash SHA256", "malformed cleartext header line"},
      {": SHA256", "malformed cleartext header line"},
      {"Hash:SHA256", "malformed cleartext header line"},
      {"Hash: SHA256 please", "unknown halg: please"},
      {"Hash: SHA256, NOPE", "unknown halg: NOPE"},
      {"Hash: MD55", "unknown halg: MD55"},
      {"Hash: ", "empty Hash header"},
      {"Hash: , ,", "empty Hash header"},
    };
    // The header takes no part in the signed data, so an accepted variant must still give a valid
    // signature.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.hdr);
        ReadResult res = read(str_bytes(with(c.hdr)));
        if (!c.log) {
            EXPECT_EQ(res.ret, VYK_SUCCESS) << res.log;
            ASSERT_EQ(res.sigs.size(), 1u);
            EXPECT_TRUE(res.sigs[0].valid);
            continue;
        }
        EXPECT_EQ(res.ret, VYK_ERROR_BAD_FORMAT) << res.log;
        EXPECT_NE(res.log.find(c.log), std::string::npos) << res.log;
        EXPECT_TRUE(res.data.empty());
        EXPECT_TRUE(res.sigs.empty());
    }
}

TEST_F(ReaderHardening, BadInputFailsCleanly)
{
    const bytes data = str_bytes(kData);
    const bytes lit = literal_packet(data);
    const bytes sig = sign_data(rsa, PGP_SIG_BINARY, data, 1797805764);
    // In the first case a nested value of 0 announces a second one-pass, so two signatures are due
    // and the input ends after one. In the cut deflate case 0xC8 with length 20 holds exactly the
    // algorithm byte and 19 more bytes, so the packet is complete and it is the compressed stream
    // that fails.
    struct {
        const char * name;
        bytes        msg;
        vyk_result_t code;
    } cases[] = {
      {"two one-passes, one signature", cat({onepass(rsa, PGP_SIG_BINARY, 0), onepass(rsa), lit, sig}),
       VYK_ERROR_READ},
      {"signature not matching its one-pass", cat({onepass(ring.keys[2]), lit, sig}), VYK_ERROR_BAD_FORMAT},
      {"bad deflate stream", packet(PGP_PKT_COMPRESSED, cat({{1}, pattern(200)})), VYK_ERROR_READ},
      {"bad bzip2 stream", packet(PGP_PKT_COMPRESSED, cat({{3}, pattern(200)})), VYK_ERROR_READ},
      {"deflate stream cut", cat({{0xC8, 20, 1}, pattern(19)}), VYK_ERROR_READ},
      {"unknown compression", packet(PGP_PKT_COMPRESSED, cat({{9}, lit})), VYK_ERROR_BAD_FORMAT},
      {"not OpenPGP", str_bytes("hello world, this is not a message"), VYK_ERROR_BAD_FORMAT},
      {"user ID packet", packet(PGP_PKT_USER_ID, str_bytes("a")), VYK_ERROR_BAD_FORMAT},
    };
    for (auto &c : cases) {
        ReadResult res = read(c.msg);
        EXPECT_EQ(res.ret, c.code) << c.name << "\n" << res.log;
        // A failure must also leave a trace in the log, so a user can learn why the message was
        // refused.
        EXPECT_FALSE(res.log.empty()) << c.name;
    }
    // every prefix of the fixture messages fails
    for (const char *name : {"gpg/rsa-enc.gpg", "gpg/ed25519-signed.gpg", "gpg/p256-enc.gpg",
                             "symmetric/cfb-AES-seipd.gpg", "armor/clearsigned.asc"}) {
        const bytes msg = file_bytes(data_path(name));
        // The longest prefix tried is two bytes short of the file. A prefix lacking just the last
        // byte is left out, since in armored text that byte can be a mere line end.
        for (size_t len = 0; len + 1 < msg.size(); len++) {
            ReadResult res = read(bytes(msg.begin(), msg.begin() + len));
            EXPECT_NE(res.ret, VYK_SUCCESS) << name << " prefix of " << len;
        }
    }
}

TEST_F(ReaderHardening, CompressionBombStreamsInConstantMemory)
{
    // 256 MiB of zeros deflated to about a quarter of a megabyte
    const size_t         total = (size_t) 256 << 20;
    // One mebibyte of zeros is fed to deflate 256 times, so the test itself never holds the 256
    // MiB it describes.
    std::vector<uint8_t> zeros(1 << 20, 0);
    std::vector<uint8_t> out(1 << 16);
    struct rusage before, after;
    getrusage(RUSAGE_SELF, &before);
    // The support code must not collect the output either, or its buffer would swamp the memory
    // measurement.
    opts.discard_output = true;
    // compressed packet (indeterminate) holding: literal packet of indeterminate length
    bytes zhdr;
    {
        // Negative window bits give a raw deflate stream without the zlib header, which is what
        // compression algorithm 1 holds.
        z_stream w = {};
        ASSERT_EQ(deflateInit2(&w, 1, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY), Z_OK);
        // 0xAF is the old-format header of tag 11 with an indeterminate length: 0x80, plus 11 <<
        // 2, plus 3. After it come format 'b', an empty name and a four-byte date of zero.
        uint8_t first[7] = {0xAF, 'b', 0, 0, 0, 0, 0};
        bytes res;
        w.next_in = first;
        w.avail_in = (uInt) sizeof(first);
        // A completely filled output buffer means deflate may have more to give, so it is called
        // until some room is left. By then it has taken all the input of this round.
        auto pump = [&](int flush) {
            do {
                w.next_out = out.data();
                w.avail_out = (uInt) out.size();
                deflate(&w, flush);
                res.insert(res.end(), out.data(), out.data() + out.size() - w.avail_out);
            } while (w.avail_out == 0);
        };
        pump(Z_NO_FLUSH);
        for (size_t done = 0; done < total; done += zeros.size()) {
            w.next_in = zeros.data();
            w.avail_in = (uInt) zeros.size();
            pump(Z_NO_FLUSH);
        }
        w.avail_in = 0;
        pump(Z_FINISH);
        deflateEnd(&w);
        // 0xA3 is the same kind of header for tag 8, so the compressed packet runs to the end of
        // the input as well.
        zhdr = cat({{0xA3, 1}, res});
    }
    ReadResult res = read(zhdr);
    getrusage(RUSAGE_SELF, &after);
    EXPECT_EQ(res.ret, VYK_SUCCESS) << res.log;
    EXPECT_EQ(res.written, total);
    // ru_maxrss is a peak and never goes down, so the difference shows how far the read pushed it.
    // Linux counts it in kilobytes: the limit is 32768, while holding the whole output would take
    // 262144.
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 32 * 1024) << "kilobytes more at peak";
}

TEST(ReaderLockedKeys, PasswordAskedOncePerLockedKey)
{
    TestRing ring;
    // The second argument keeps the keys locked, unlike in the fixture above, so the reader has to
    // ask for the password itself.
    ASSERT_TRUE(ring.add_file(data_path("gpg/p384-sec.gpg"), false));
    ReadOptions opts;
    opts.ring = &ring;
    opts.password = "password";
    const bytes msg = file_bytes(data_path("gpg/p384-enc.gpg"));
    ReadResult  res = read_message(msg, opts);
    EXPECT_EQ(res.ret, VYK_SUCCESS) << res.log;
    EXPECT_EQ(bytes_str(res.data), file_text(data_path("gpg/message.txt")));
    EXPECT_EQ(res.password_requests, 1);
    // the key stays locked: the secret numbers were taken from a copy
    EXPECT_TRUE(pgp_key_is_encrypted(ring.keys[1]));
    opts.password = "wrong";
    res = read_message(msg, opts);
    EXPECT_EQ(res.ret, VYK_ERROR_BAD_PASSWORD) << res.log;
    // A wrong password ends the attempt after one request, and the failure is reported as a
    // password error instead of a general decryption failure.
    EXPECT_EQ(res.password_requests, 1);
    EXPECT_FALSE(res.dest_asked);
}

TEST(ReaderPasswordFallback, UnknownKeyThenOnePassword)
{
    // a session-key packet for a key the provider does not have, then a password packet
    const bytes rsa_enc = file_bytes(data_path("gpg/rsa-enc.gpg"));
    // Takes the header apart as pkesk_alg_offset does, but also needs the body length to cut the
    // packet out. A new-format two-byte length of C1 0C gives ((193 - 192) << 8) + 12 + 192 = 460.
    size_t      hlen = (rsa_enc[0] & 0x40) ? (rsa_enc[1] < 192 ? 2 : 3) : ((rsa_enc[0] & 3) ? 3 : 2);
    size_t      blen = (rsa_enc[0] & 0x40) ? (rsa_enc[1] < 192 ? rsa_enc[1] : ((rsa_enc[1] - 192) << 8) + rsa_enc[2] + 192) :
                                        ((rsa_enc[0] & 3) ? (rsa_enc[1] << 8) | rsa_enc[2] : rsa_enc[1]);
    bytes       pkesk(rsa_enc.begin(), rsa_enc.begin() + hlen + blen);
    const std::string text = "to a password as well\n";
    bytes       msg = cat({pkesk, encrypted_message(literal_packet(str_bytes(text)), "password")});
    TestRing    ring;
    // The ring holds P-256 keys only, so the RSA session-key packet cannot be used. The reader has
    // to move on to the password packet instead of giving up.
    ASSERT_TRUE(ring.add_file(data_path("gpg/p256-sec.gpg")));
    ReadOptions opts;
    opts.ring = &ring;
    opts.password = "password";
    ReadResult res = read_message(msg, opts);
    EXPECT_EQ(res.ret, VYK_SUCCESS) << res.log;
    EXPECT_EQ(bytes_str(res.data), text);
    EXPECT_EQ(res.password_requests, 1);
}

// Altered bytes anywhere in a message never crash the reader; a run that succeeds has no bad
// signature (an unknown signer or signature version leaves the result as it is).
TEST_F(ReaderHardening, AlteredBytesAreHandled)
{
    const bytes signed_msg = signed_message(rsa, kData, 1797805764);
    // The inputs cover compressed signed, public-key encrypted, password-encrypted and cleartext
    // messages, so the altered bytes reach different parsers.
    const bytes messages[] = {
      file_bytes(data_path("gpg/ed25519-signed.gpg")), file_bytes(data_path("gpg/p256-enc.gpg")),
      encrypted_message(cat({signed_msg, literal_packet(pattern(40))}), "password"),
      str_bytes(file_text(data_path("armor/clearsigned.asc")))};
    for (const bytes &msg : messages) {
        // Changes one bit in every third byte. As 3 and 8 have no common factor, eight steps in a
        // row touch eight different bit positions: 0, 3, 6, 1, 4, 7, 2, 5.
        for (size_t pos = 0; pos < msg.size(); pos += 3) {
            bytes bad = msg;
            bad[pos] ^= (uint8_t)(1 << (pos % 8));
            ReadResult res = read(bad);
            // Some changes are harmless or hit a field that is not checked, so success is allowed.
            // A flipped key ID, for instance, makes the signer unknown, which no_signer covers.
            if (res.ret == VYK_SUCCESS) {
                for (auto &s : res.sigs) {
                    // a version byte altered into an unknown one is reported as such
                    EXPECT_TRUE(s.valid || s.no_signer || s.unsupported)
                      << "a success with a bad signature at " << pos;
                }
            }
        }
    }
}
