// The packet dump names the same packets, lengths, algorithms and key IDs as `gpg
// --list-packets` and `sq packet dump`, for data made by gpg, sq and OpenPGP.js.
#include <gtest/gtest.h>
#include <ctype.h>
#include <stdlib.h>
#include <string.h>
#include <map>
#include <sstream>
#include <string>
#include <vector>
#include <json.h>
#include "vyk/vyk.h"
#include "bytes.h"
#include "peer.h"
#include "test-utils.h"

namespace {

// What is compared of one packet; -1 and empty texts stand for "not stated".
struct Rec {
    // Tags are OpenPGP packet tag numbers. sq_records also stores -2 here, for a packet name
    // missing from its table, and compare then skips the tag check.
    int         tag = -1;
    // Body length in bytes. Unlike the other fields it is compared even when a peer states none,
    // so our_records and sq_records both write 0 for a packet without a fixed length.
    long        len = -1;
    int         algo = -1;
    // Hex digits of the key ID; ours are stored in upper case, a peer's as printed, and compare
    // raises the peer's before matching.
    std::string keyid;
    // Only gpg_records and our_records fill this, so it is never checked against sq.
    long        data = -1; // literal data bytes

    // Text for the failure trace in compare; fields that are not stated are left out, while tag
    // and len are printed even at -1.
    std::string
    str() const
    {
        std::ostringstream s;
        s << "tag " << tag << " len " << len;
        if (algo >= 0) {
            s << " algo " << algo;
        }
        if (!keyid.empty()) {
            s << " keyid " << keyid;
        }
        if (data >= 0) {
            s << " data " << data;
        }
        return s.str();
    }
};

// Works on its own copy of the string. The cast matters because toupper is undefined for negative
// char values.
std::string
upper(std::string s)
{
    for (char &c : s) {
        c = (char) toupper((unsigned char) c);
    }
    return s;
}

// The result is borrowed from obj and must not be released on its own. A missing member, a JSON
// null and a NULL obj all give NULL, so lookups can be nested without checks in between.
json_object *
field(json_object *obj, const char *name)
{
    json_object *res = NULL;
    return json_object_object_get_ex(obj, name, &res) ? res : NULL;
}

// Appends one record per packet in depth-first order: a container comes first and the packets
// inside it follow at once. The peers' listings are read as flat sequences, so compare can match
// by index only while this order holds.
void
our_records(json_object *arr, std::vector<Rec> &out)
{
    for (size_t i = 0; i < json_object_array_length(arr); i++) {
        json_object *pkt = json_object_array_get_idx(arr, i);
        json_object *hdr = field(pkt, "header");
        Rec          r;
        r.tag = json_object_get_int(field(hdr, "tag"));
        r.len = field(hdr, "length") ? (long) json_object_get_int64(field(hdr, "length")) : 0;
        // In a one-pass signature (tag 4) the dump puts the key algorithm under a longer name than
        // in other packets.
        const char *algo = r.tag == 4 ? "public key algorithm" : "algorithm";
        // The presence test keeps "not stated" apart from 0, which json-c returns for a NULL
        // object.
        if (field(pkt, algo)) {
            r.algo = json_object_get_int(field(pkt, algo));
        }
        if (field(pkt, "keyid")) {
            r.keyid = upper(json_object_get_string(field(pkt, "keyid")));
        }
        if (field(pkt, "signer")) {
            r.keyid = upper(json_object_get_string(field(pkt, "signer")));
        }
        if (r.tag == 2) {
            // the issuer as gpg names it: the key ID subpacket, else the fingerprint's tail
            std::string fpr;
            json_object *subs = field(pkt, "subpackets");
            for (size_t j = 0; subs && j < json_object_array_length(subs); j++) {
                json_object *sub = json_object_array_get_idx(subs, j);
                // The first key ID found wins; later subpackets do not replace it.
                if (field(sub, "issuer keyid") && r.keyid.empty()) {
                    r.keyid = upper(json_object_get_string(field(sub, "issuer keyid")));
                }
                // Type 33 is the issuer fingerprint. It is only remembered here, since a key ID
                // subpacket may still follow and takes precedence.
                if ((json_object_get_int(field(sub, "type")) == 33) && fpr.empty()) {
                    fpr = upper(json_object_get_string(field(sub, "fingerprint")));
                }
            }
            // A version 4 key ID is the last 8 bytes of the fingerprint, so 40 hex digits are cut
            // from position 24. The size test also keeps the subtraction from wrapping below zero.
            if (r.keyid.empty() && fpr.size() >= 16) {
                r.keyid = fpr.substr(fpr.size() - 16);
            }
        }
        if (field(pkt, "datalen")) {
            r.data = (long) json_object_get_int64(field(pkt, "datalen"));
        }
        out.push_back(r);
        // Must come after the push_back above, or the inner packets would be listed before their
        // container.
        if (field(pkt, "contents")) {
            our_records(field(pkt, "contents"), out);
        }
    }
}

// Dumps the file through the library and turns the JSON into records. Returns false if opening,
// dumping or parsing fails; out is only appended to on success.
bool
ours(const std::string &path, std::vector<Rec> &out)
{
    vyk_input_t input = NULL;
    if (vyk_input_from_path(&input, path.c_str())) {
        return false;
    }
    char *       json = NULL;
    // with the packet contents asked for, compressed data is read whole, as the peers list it
    vyk_result_t ret = vyk_dump_packets_to_json(input, VYK_DUMP_PACKETS, &json);
    // Released before ret is looked at, so the failure path frees the input too.
    vyk_input_destroy(input);
    if (ret) {
        return false;
    }
    json_object *doc = json_tokener_parse(json);
    // The parsed tree has its own copy of the text, so the buffer can go before the tree is used.
    vyk_buffer_destroy(json);
    if (!doc) {
        return false;
    }
    our_records(doc, out);
    // Drops the whole tree. The records keep std::string copies and no pointers into it.
    json_object_put(doc);
    return true;
}

// Number after "key" and a separator (space or '=') in line, or -1.
long
number_after(const std::string &line, const std::string &key)
{
    // Only the first match counts, and it may lie inside a longer word, which is why callers pass
    // keys such as " tag" with a leading space. In "ctb=99 tag=6 hlen=2" that key is found before
    // "=6", the '=' is skipped and 6 is returned.
    size_t pos = line.find(key);
    if (pos == std::string::npos) {
        return -1;
    }
    pos += key.size();
    while (pos < line.size() && (line[pos] == ' ' || line[pos] == '=')) {
        pos++;
    }
    if (pos >= line.size() || !isdigit((unsigned char) line[pos])) {
        return -1;
    }
    return strtol(line.c_str() + pos, NULL, 10);
}

// Returns the run of hex digits right after key, or an empty string. No separator is skipped here,
// so key has to include its own, as in "keyid ".
std::string
word_after(const std::string &line, const std::string &key)
{
    size_t pos = line.find(key);
    if (pos == std::string::npos) {
        return "";
    }
    pos += key.size();
    size_t end = pos;
    while (end < line.size() && isxdigit((unsigned char) line[end])) {
        end++;
    }
    return line.substr(pos, end - pos);
}

std::vector<Rec>
gpg_records(const std::string &listing)
{
    std::vector<Rec>   res;
    std::istringstream in(listing);
    std::string        line;
    while (std::getline(in, line)) {
        // A "# off=" line opens a new packet; the lines up to the next one add details to that
        // record.
        if (line.rfind("# off=", 0) == 0) {
            Rec r;
            r.tag = (int) number_after(line, " tag");
            r.len = number_after(line, " plen");
            res.push_back(r);
            continue;
        }
        if (res.empty()) {
            continue;
        }
        Rec &r = res.back();
        if (line.rfind(":signature packet:", 0) == 0 || line.rfind(":pubkey enc packet:", 0) == 0) {
            r.algo = (int) number_after(line, "algo");
            r.keyid = word_after(line, "keyid ");
        } else if (line.rfind(":onepass_sig packet:", 0) == 0) {
            r.keyid = word_after(line, "keyid ");
        } else if ((r.tag == 4) && (number_after(line, "pubkey") >= 0)) {
            // gpg spreads a one-pass signature over two lines: the branch above takes the key ID
            // from the first, and this one takes the algorithm from the next.
            r.algo = (int) number_after(line, "pubkey");
        } else if (line.rfind(":compressed packet:", 0) == 0) {
            r.algo = (int) number_after(line, "algo");
        } else if (line.rfind(":symkey enc packet:", 0) == 0 ||
                   line.rfind(":aead encrypted packet:", 0) == 0) {
            r.algo = (int) number_after(line, "cipher");
        } else if ((r.tag == 5 || r.tag == 6 || r.tag == 7 || r.tag == 14) && r.algo < 0 &&
                   line.rfind("\tversion", 0) == 0) {
            // Key packets state their algorithm on an indented version line. The r.algo < 0
            // condition lets only the first such line count.
            r.algo = (int) number_after(line, "algo");
        } else if (line.rfind("\tkeyid: ", 0) == 0) {
            r.keyid = word_after(line, "keyid: ");
        } else if (line.rfind("\traw data: ", 0) == 0) {
            // If no number follows, number_after gives -1 and compare leaves the data length
            // unchecked.
            r.data = number_after(line, "raw data:");
        }
    }
    return res;
}

std::vector<Rec>
sq_records(const std::string &dump)
{
    // Keys must match sq's wording exactly, as the whole text before " Packet, " is looked up.
    static const std::map<std::string, int> tags = {
      {"Public-Key Encrypted Session Key", 1}, {"Signature", 2},
      {"Symmetric-Key Encrypted Session Key", 3}, {"One-Pass Signature", 4},
      {"Secret-Key", 5}, {"Public-Key", 6}, {"Secret-Subkey", 7}, {"Compressed Data", 8},
      {"Marker", 10}, {"Literal Data", 11}, {"Trust", 12}, {"User ID", 13},
      {"Public-Subkey", 14}, {"User Attribute", 17},
      {"Sym. Encrypted and Integrity Protected Data", 18}, {"MDC", 19},
      {"AEAD Encrypted Data", 20}};
    static const std::map<std::string, int> algos = {{"RSA", 1},   {"DSA", 17},   {"ElGamal", 16},
                                                     {"ECDH", 18}, {"ECDSA", 19}, {"EdDSA", 22}};
    std::vector<Rec>   res;
    std::istringstream in(dump);
    std::string        line;
    bool               have_algo = false;
    while (std::getline(in, line)) {
        // Both header phrases are 18 characters long, so the same offset below reaches the length
        // text for either.
        size_t ctb = line.find(" Packet, old CTB, ");
        if (ctb == std::string::npos) {
            ctb = line.find(" Packet, new CTB, ");
        }
        if (ctb != std::string::npos) {
            size_t start = 0;
            // Skips the indentation and tree-drawing characters before the name. For "  Signature
            // Packet, new CTB, 120 bytes", ctb is 11 and start stops at 2, which leaves
            // "Signature" and a length of 120.
            while (start < ctb && !isalpha((unsigned char) line[start])) {
                start++;
            }
            std::string name = line.substr(start, ctb - start);
            Rec         r;
            auto        it = tags.find(name);
            r.tag = it == tags.end() ? -2 : it->second; // -2: a packet sq does not name
            std::string len = line.substr(ctb + 18);
            // Text that does not begin with a digit means no fixed length and becomes 0, the value
            // our_records uses too.
            r.len = isdigit((unsigned char) len[0]) ? strtol(len.c_str(), NULL, 10) : 0;
            res.push_back(r);
            have_algo = false;
            continue;
        }
        if (res.empty()) {
            continue;
        }
        Rec &  r = res.back();
        size_t pos;
        // Only the first algorithm line of a packet is taken, so a later one in the same packet
        // cannot overwrite it. The rest of the line must equal a table name; otherwise the value
        // is -2, which compare ignores.
        if (!have_algo && (pos = line.find("Pk algo: ")) != std::string::npos) {
            auto it = algos.find(line.substr(pos + 9));
            r.algo = it == algos.end() ? -2 : it->second;
            have_algo = true;
        } else if ((pos = line.find("KeyID: ")) != std::string::npos && r.keyid.empty()) {
            r.keyid = word_after(line, "KeyID: ");
        } else if ((pos = line.find("Recipient: ")) != std::string::npos && r.keyid.empty()) {
            r.keyid = word_after(line, "Recipient: ");
        } else if ((r.tag == 4) && (pos = line.find("Issuer: ")) != std::string::npos &&
                   r.keyid.empty()) {
            // Read for one-pass signatures alone; in other packets an "Issuer: " line leaves the
            // key ID as it was.
            r.keyid = word_after(line, "Issuer: ");
        }
    }
    return res;
}

// The fields of ours that a peer's record states must be equal.
void
compare(const std::vector<Rec> &peer, const std::vector<Rec> &mine, const std::string &who,
        bool sq_algos)
{
    // Has to be fatal: the loop indexes both lists by the peer's count.
    ASSERT_EQ(peer.size(), mine.size()) << who << ": packet counts differ";
    for (size_t i = 0; i < peer.size(); i++) {
        SCOPED_TRACE(who + " packet " + std::to_string(i) + ": peer " + peer[i].str() + ", ours " +
                     mine[i].str());
        if (peer[i].tag != -2) {
            EXPECT_EQ(peer[i].tag, mine[i].tag);
        }
        EXPECT_EQ(peer[i].len, mine[i].len);
        if (peer[i].algo >= 0) {
            int algo = mine[i].algo;
            // For example, our 3 is compared as 1 and our 20 as 16, while 17 and the rest stay as
            // they are.
            if (sq_algos) {
                // sq names RSA and ElGamal without their usage variants
                algo = (algo == 2 || algo == 3) ? 1 : (algo == 20 ? 16 : algo);
            }
            EXPECT_EQ(peer[i].algo, algo);
        }
        if (!peer[i].keyid.empty()) {
            EXPECT_EQ(upper(peer[i].keyid), mine[i].keyid);
        }
        if (peer[i].data >= 0) {
            EXPECT_EQ(peer[i].data, mine[i].data);
        }
    }
}

// Parses the file with the library once, then holds the same records against gpg's listing and
// sq's dump.
void
compare_with_peers(const std::string &path, const std::string &gpghome)
{
    SCOPED_TRACE(path);
    std::vector<Rec> mine;
    ASSERT_TRUE(ours(path, mine));
    std::string listing;
    // The exit status is not checked, unlike sq's below. Packets gpg failed to list show up as a
    // count mismatch in compare.
    run_command("gpg --homedir '" + gpghome + "' --batch --list-packets '" + path +
                  "' 2>/dev/null",
                &listing);
    compare(gpg_records(listing), mine, "gpg", false);
    std::string dump;
    ASSERT_EQ(run_command("sq packet dump '" + path + "' 2>/dev/null", &dump), 0);
    compare(sq_records(dump), mine, "sq", true);
}

// Both peers are required before each test, because compare_with_peers runs the two of them on
// every file.
class DumpInterop : public ::testing::Test {
  protected:
    void
    SetUp() override
    {
        VYK_REQUIRE_PEER("gpg");
        VYK_REQUIRE_PEER("sq");
    }
};

} // namespace

TEST_F(DumpInterop, GpgMadeData)
{
    // Serves as gpg's home directory, so the user's own keyring and options play no part in the
    // listings.
    TempDir home;
    const char *names[] = {"rsa", "dsa-elg", "p256", "p384", "p521", "bp256", "bp512", "k256",
                           "ed25519"};
    for (const char *name : names) {
        // Nine key names with six kinds each give 54 files, so every combination must exist in the
        // test data.
        for (const char *kind : {"-pub.gpg", "-sec.gpg", "-enc.gpg", "-signed.gpg",
                                 "-detached.sig", "-text.sig"}) {
            compare_with_peers(data_path(std::string("gpg/") + name + kind), home.path());
        }
    }
    for (const char *name : {"sesskey/skesk-v4.gpg", "sesskey/skesk-v4-enckey.gpg",
                             "sesskey/onepass-two.gpg", "symmetric/cfb-AES-seipd.gpg",
                             "symmetric/cfb-TWOFISH-sed.gpg", "armor/ed25519-pub.asc",
                             "armor/detached.asc", "dump/ed25519-subkeys-stub.gpg"}) {
        compare_with_peers(data_path(name), home.path());
    }
}

TEST_F(DumpInterop, SqMadeData)
{
    TempDir dir;
    // Each command starts with its own cd, which lets the file names that follow stay relative to
    // the temporary directory.
    std::string sq = "cd '" + dir.path() + "' && sq ";
    write_file(dir.file("msg.txt"), "message made for sq\n");
    // Has to run first: the certificate is extracted from this key, and the encrypting and signing
    // commands below use it as well.
    ASSERT_EQ(run_command(sq + "key generate --userid '<sq@example.org>' --export key.pgp 2>/dev/null"), 0);
    ASSERT_EQ(run_command(sq + "key extract-cert key.pgp -o cert.pgp 2>/dev/null"), 0);
    ASSERT_EQ(run_command(sq + "encrypt --binary --recipient-cert cert.pgp --signer-key key.pgp "
                               "msg.txt -o enc.pgp 2>/dev/null"),
              0);
    ASSERT_EQ(run_command(sq + "sign --binary --signer-key key.pgp msg.txt -o signed.pgp 2>/dev/null"), 0);
    ASSERT_EQ(run_command(sq + "sign --detached --signer-key key.pgp msg.txt -o msg.sig 2>/dev/null"), 0);
    for (const char *f : {"key.pgp", "cert.pgp", "enc.pgp", "signed.pgp", "msg.sig"}) {
        compare_with_peers(dir.file(f), dir.path());
    }
}

TEST_F(DumpInterop, OpenPgpJsMadeData)
{
    VYK_REQUIRE_PEER("openpgp.js");
    std::string modules = test_peers_dir() + "/node_modules";
    TempDir dir;
    // In a raw string the \n sequences reach the script as two characters and JavaScript turns
    // them into newlines. The script must not contain a parenthesis followed by a double quote,
    // which would end the literal.
    write_file(dir.file("gen.cjs"), R"(
const openpgp = require('openpgp');
const fs = require('fs');
(async () => {
  const out = process.argv[2];
  const { privateKey, publicKey } = await openpgp.generateKey({ type: 'ecc', curve: 'curve25519',
    userIDs: [{ name: 'js', email: 'js@example.org' }], format: 'binary' });
  fs.writeFileSync(out + '/js-sec.pgp', privateKey);
  fs.writeFileSync(out + '/js-pub.pgp', publicKey);
  const priv = await openpgp.readPrivateKey({ binaryKey: privateKey });
  const pub = await openpgp.readKey({ binaryKey: publicKey });
  fs.writeFileSync(out + '/js-enc.pgp', await openpgp.encrypt({ message:
    await openpgp.createMessage({ text: 'hello from openpgp.js\n' }), encryptionKeys: pub,
    signingKeys: priv, format: 'binary' }));
  fs.writeFileSync(out + '/js-signed.pgp', await openpgp.sign({ message:
    await openpgp.createMessage({ text: 'signed text\n' }), signingKeys: priv, format: 'binary' }));
  fs.writeFileSync(out + '/js-sym.pgp', await openpgp.encrypt({ message:
    await openpgp.createMessage({ text: 'pw\n' }), passwords: ['password'], format: 'binary' }));
  fs.writeFileSync(out + '/js-aead.pgp', await openpgp.encrypt({ message:
    await openpgp.createMessage({ text: 'aead\n' }), passwords: ['password'], format: 'binary',
    config: { aeadProtect: true } }));
})().catch((e) => { console.error(e); process.exit(1); });
)");
    // The script lies in the temporary directory, so NODE_PATH is what lets require find openpgp.
    // The directory passed last is process.argv[2], and a rejected promise exits with 1, which
    // fails this assertion.
    ASSERT_EQ(run_command("NODE_PATH='" + modules + "' node '" + dir.file("gen.cjs") + "' '" +
                          dir.path() + "'"),
              0);
    // These names must match the ones the script writes.
    for (const char *f : {"js-sec.pgp", "js-pub.pgp", "js-enc.pgp", "js-signed.pgp", "js-sym.pgp",
                          "js-aead.pgp"}) {
        compare_with_peers(dir.file(f), dir.path());
    }
}
