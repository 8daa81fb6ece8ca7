// Transferable keys: reading sequences (lenient, keeping what cannot be read), writing, copying,
// merging, the self-signature builders, and round trips through gpg.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <algorithm>
#include <string>
#include <vector>
#include "bytes.h"
#include "test-utils.h"
#include "test-packets.h"
#include "key/transferable-key.h"
#include "key/key-signatures.h"
#include "packet/fingerprint.h"
#include "key/key-signatures.h"
#include "packet/armor.h"
#include "packet/framing.h"
#include "peer.h"

namespace {

bytes
to_bytes(const std::string &text)
{
    return bytes(text.begin(), text.end());
}

std::string
to_string(const bytes &data)
{
    return std::string(data.begin(), data.end());
}

struct Seq {
    pgp_key_sequence_t seq{};
    Seq() = default;
    Seq(const Seq &) = delete;
    Seq &operator=(const Seq &) = delete;
    ~Seq() { key_sequence_destroy(&seq); }
    size_t count() const { return list_length(seq.keys); }
    pgp_transferable_key_t &
    key(size_t i)
    {
        return *(pgp_transferable_key_t *) list_at(seq.keys, i);
    }
    pgp_skipped_data_t &
    skipped(size_t i)
    {
        return *(pgp_skipped_data_t *) list_at(seq.skipped, i);
    }
};

struct TKey {
    pgp_transferable_key_t key{};
    TKey() = default;
    TKey(const TKey &) = delete;
    TKey &operator=(const TKey &) = delete;
    ~TKey() { transferable_key_destroy(&key); }
};

// Reads data as a key sequence, returning the result code; log receives what was written to
// standard error.
vyk_result_t
read_seq(const bytes &data, Seq &out, std::string *log = nullptr)
{
    MemSource src(data);
    testing::internal::CaptureStderr();
    vyk_result_t ret = process_pgp_keys(&src.src, &out.seq);
    std::string  err = testing::internal::GetCapturedStderr();
    if (log) {
        *log = err;
    }
    return ret;
}

bytes
fixture(const std::string &name)
{
    bytes data = file_bytes(data_path(name));
    EXPECT_FALSE(data.empty()) << name;
    return data;
}

bytes
write_seq(const pgp_key_sequence_t &seq, bool armor = false)
{
    MemDest dst;
    EXPECT_EQ(write_pgp_keys(&seq, &dst.dst, armor), VYK_SUCCESS);
    return dst.get();
}

bytes
write_key(const pgp_transferable_key_t &key, bool armor = false)
{
    MemDest dst;
    EXPECT_EQ(write_pgp_key(&key, &dst.dst, armor), VYK_SUCCESS);
    return dst.get();
}

// Header length of a whole packet made by split_packets.
size_t
header_len(const bytes &pkt)
{
    if (pkt[0] & 0x40) {
        return pkt[1] < 192 ? 2 : pkt[1] < 224 ? 3 : 6;
    }
    int lt = pkt[0] & 3;
    return 1 + (lt == 0 ? 1 : lt == 1 ? 2 : 4);
}

size_t
count_tag(const bytes &data, int tag)
{
    size_t n = 0;
    for (auto &p : split_packets(data)) {
        n += p.tag == tag;
    }
    return n;
}

size_t
sig_count(const pgp_transferable_key_t &key)
{
    size_t n = list_length(key.signatures);
    for (list_item *li = list_front(key.userids); li; li = list_next(li)) {
        n += list_length(((pgp_transferable_userid_t *) li)->signatures);
    }
    for (list_item *li = list_front(key.subkeys); li; li = list_next(li)) {
        n += list_length(((pgp_transferable_subkey_t *) li)->signatures);
    }
    return n;
}

pgp_transferable_userid_t &
uid_at(pgp_transferable_key_t &key, size_t i)
{
    return *(pgp_transferable_userid_t *) list_at(key.userids, i);
}

pgp_transferable_subkey_t &
sub_at(pgp_transferable_key_t &key, size_t i)
{
    return *(pgp_transferable_subkey_t *) list_at(key.subkeys, i);
}

std::string
uid_text(const pgp_transferable_userid_t &uid)
{
    return std::string((const char *) uid.uid.uid, uid.uid.uid_len);
}

// A source that hands out the first limit bytes of data, then fails.
struct FailingSource {
    bytes        data;
    size_t       limit;
    size_t       pos = 0;
    pgp_source_t src{};

    static ssize_t
    read(pgp_source_t *src, void *buf, size_t len)
    {
        FailingSource *self = *(FailingSource **) src->param;
        if (self->pos >= self->limit) {
            return -1;
        }
        size_t n = std::min(len, self->limit - self->pos);
        memcpy(buf, self->data.data() + self->pos, n);
        self->pos += n;
        return (ssize_t) n;
    }
    static void
    close(pgp_source_t *src)
    {
        free(src->param);
        src->param = NULL;
    }
    FailingSource(const bytes &d, size_t lim) : data(d), limit(lim)
    {
        EXPECT_TRUE(init_src_common(&src, sizeof(FailingSource *)));
        *(FailingSource **) src.param = this;
        src.read = read;
        src.close = close;
        src.type = PGP_STREAM_MEMORY;
    }
    ~FailingSource() { src_close(&src); }
};

const char *const kKeyringFixtures[] = {"keyring/two-uids.gpg",
                                        "keyring/third-party.gpg",
                                        "keyring/revoked-uid-uattr.gpg",
                                        "keyring/revoked-key.gpg",
                                        "keyring/expired-key.gpg",
                                        "keyring/expired-subkey.gpg",
                                        "keyring/alice-sec.gpg",
                                        "keyring/gina-sec-unprotected.gpg",
                                        "keyring/ring.gpg",
                                        "gpg/rsa-pub.gpg",
                                        "gpg/dsa-elg-sec.gpg",
                                        "gpg/p521-pub.gpg",
                                        "gpg/ed25519-sec.gpg"};

} // namespace

// Every fixture reads with its packets in place: as many keys, user IDs, subkeys and signatures
// as the file holds, nothing skipped; written again it gives the same packets without trust
// packets, and writing is stable.
TEST(TransferableKeyRead, FixturesReadAndWriteBack)
{
    for (const char *name : kKeyringFixtures) {
        SCOPED_TRACE(name);
        bytes data = fixture(name);
        Seq   seq;
        ASSERT_EQ(read_seq(data, seq), VYK_SUCCESS);
        EXPECT_EQ(list_length(seq.seq.skipped), 0u);
        size_t keys = count_tag(data, PGP_PKT_PUBLIC_KEY) + count_tag(data, PGP_PKT_SECRET_KEY);
        size_t uids = count_tag(data, PGP_PKT_USER_ID) + count_tag(data, PGP_PKT_USER_ATTR);
        size_t subs = count_tag(data, PGP_PKT_PUBLIC_SUBKEY) + count_tag(data, PGP_PKT_SECRET_SUBKEY);
        ASSERT_EQ(seq.count(), keys);
        size_t ruids = 0, rsubs = 0, rsigs = 0;
        for (size_t i = 0; i < seq.count(); i++) {
            ruids += list_length(seq.key(i).userids);
            rsubs += list_length(seq.key(i).subkeys);
            rsigs += sig_count(seq.key(i));
        }
        EXPECT_EQ(ruids, uids);
        EXPECT_EQ(rsubs, subs);
        EXPECT_EQ(rsigs, count_tag(data, PGP_PKT_SIGNATURE));

        bytes out = write_seq(seq.seq);
        EXPECT_EQ(count_tag(out, PGP_PKT_TRUST), 0u);
        // the same packet bodies in the same order, trust packets left out
        auto in_pkts = split_packets(data);
        auto out_pkts = split_packets(out);
        std::vector<bytes> in_bodies, out_bodies;
        for (auto &p : in_pkts) {
            if (p.tag != PGP_PKT_TRUST) {
                in_bodies.emplace_back(p.raw.begin() + header_len(p.raw), p.raw.end());
            }
        }
        for (auto &p : out_pkts) {
            out_bodies.emplace_back(p.raw.begin() + header_len(p.raw), p.raw.end());
        }
        EXPECT_EQ(out_bodies, in_bodies);

        Seq again;
        ASSERT_EQ(read_seq(out, again), VYK_SUCCESS);
        EXPECT_EQ(write_seq(again.seq), out);
    }
    // the keyring gpg wrote in its own format carries trust packets, which are skipped
    EXPECT_GT(count_tag(fixture("keyring/ring.gpg"), PGP_PKT_TRUST), 0u);
}

// What the fixtures hold, read from the packets: user IDs in order, a user attribute, and a
// secret key with its secret subkey.
TEST(TransferableKeyRead, FixtureContents)
{
    Seq seq;
    ASSERT_EQ(read_seq(fixture("keyring/revoked-uid-uattr.gpg"), seq), VYK_SUCCESS);
    ASSERT_EQ(seq.count(), 1u);
    pgp_transferable_key_t &carol = seq.key(0);
    ASSERT_EQ(list_length(carol.userids), 3u);
    EXPECT_EQ(uid_text(uid_at(carol, 0)), "carol <carol@example.org>");
    EXPECT_EQ(uid_text(uid_at(carol, 1)), "carol old <carol-old@example.org>");
    EXPECT_EQ(uid_at(carol, 2).uid.tag, PGP_PKT_USER_ATTR);
    // the revoked user ID carries the revocation and its certification, as gpg ordered them
    ASSERT_EQ(list_length(uid_at(carol, 1).signatures), 2u);
    EXPECT_EQ(((pgp_signature_t *) list_at(uid_at(carol, 1).signatures, 0))->type, PGP_SIG_REV_CERT);
    EXPECT_EQ(((pgp_signature_t *) list_at(uid_at(carol, 1).signatures, 1))->type, PGP_CERT_POSITIVE);

    Seq sec;
    ASSERT_EQ(read_seq(fixture("keyring/alice-sec.gpg"), sec), VYK_SUCCESS);
    ASSERT_EQ(sec.count(), 1u);
    EXPECT_EQ(sec.key(0).key.tag, PGP_PKT_SECRET_KEY);
    ASSERT_EQ(list_length(sec.key(0).subkeys), 1u);
    EXPECT_EQ(sub_at(sec.key(0), 0).subkey.tag, PGP_PKT_SECRET_SUBKEY);
    EXPECT_EQ(list_length(sec.key(0).userids), 2u);

    // secret and public keys in one sequence are read, with a warning
    Seq         mixed;
    std::string log;
    ASSERT_EQ(read_seq(cat({fixture("keyring/alice-sec.gpg"), fixture("keyring/bob-pub.gpg")}), mixed, &log),
              VYK_SUCCESS);
    EXPECT_EQ(mixed.count(), 2u);
    EXPECT_TRUE(contains(log, "warning! public keys are mixed together with secret ones!")) << log;

    // one key read alone stops before the next key
    bytes        two = cat({fixture("keyring/two-uids.gpg"), fixture("keyring/bob-pub.gpg")});
    MemSource    src(two);
    TKey         first, second;
    ASSERT_EQ(process_pgp_key(&src.src, &first.key), VYK_SUCCESS);
    ASSERT_EQ(process_pgp_key(&src.src, &second.key), VYK_SUCCESS);
    EXPECT_EQ(uid_text(uid_at(second.key, 0)), "bob <bob@example.org>");
    EXPECT_TRUE(src_eof(&src.src));
}

// Several armored blocks in a row form one sequence; data after them is not read. Armored
// writing picks the block kind from the first key.
TEST(TransferableKeyRead, ConcatenatedArmoredBlocks)
{
    Seq a, b, s;
    ASSERT_EQ(read_seq(fixture("keyring/two-uids.gpg"), a), VYK_SUCCESS);
    ASSERT_EQ(read_seq(fixture("keyring/ring.gpg"), b), VYK_SUCCESS);
    ASSERT_EQ(read_seq(fixture("keyring/gina-sec-unprotected.gpg"), s), VYK_SUCCESS);
    bytes armored_a = write_seq(a.seq, true);
    bytes armored_b = write_seq(b.seq, true);
    bytes armored_s = write_seq(s.seq, true);
    EXPECT_TRUE(contains(to_string(armored_a), "-----BEGIN PGP PUBLIC KEY BLOCK-----"));
    EXPECT_TRUE(contains(to_string(armored_s), "-----BEGIN PGP PRIVATE KEY BLOCK-----"));

    // text too long to hide another armor header in the bytes the detection looks at
    bytes text = to_bytes("\nnot part of any block" + std::string(ARMOR_MAX_LEADING, '.') + "\n");
    Seq   all;
    ASSERT_EQ(read_seq(cat({armored_a, to_bytes("\n"), armored_b, text, armored_s}), all), VYK_SUCCESS);
    EXPECT_EQ(all.count(), a.count() + b.count());
    EXPECT_EQ(write_seq(all.seq), cat({write_seq(a.seq), write_seq(b.seq)}));

    // shorter text between blocks is skipped as gpg does, and the block after it is read
    bytes short_text = to_bytes("\nnot part of any block" + std::string(200, '.') + "\n");
    Seq   three;
    ASSERT_EQ(read_seq(cat({armored_a, short_text, armored_b, short_text, armored_s}), three), VYK_SUCCESS);
    EXPECT_EQ(three.count(), a.count() + b.count() + s.count());

    // a damaged armor checksum is an error, not a short sequence
    std::string bad = to_string(cat({armored_a, armored_b}));
    size_t      crc = bad.rfind("\n=");
    ASSERT_NE(crc, std::string::npos);
    bad[crc + 2] = bad[crc + 2] == 'A' ? 'B' : 'A';
    Seq broken;
    EXPECT_NE(read_seq(to_bytes(bad), broken), VYK_SUCCESS);
    EXPECT_EQ(broken.count(), 0u);
}

// One unreadable key does not cost the keyring: it is skipped to the next primary key and its
// bytes are kept, exactly, at its position; writing puts them back there.
TEST(TransferableKeyRead, UnreadableKeysAreSkippedAndKept)
{
    bytes alice = fixture("keyring/two-uids.gpg");
    bytes bob = fixture("keyring/bob-pub.gpg");
    bytes stub = fixture("keyring/alice-secret-subkeys.gpg"); // S2K 101 primary
    bytes s2k102 = gnu_stub_variant(stub, 102, 1);           // an S2K specifier nobody knows
    bytes gnu3 = gnu_stub_variant(stub, 101, 3);             // a GnuPG extension mode not read
    auto  bob_pkts = split_packets(bob);

    bytes v5 = bob;
    v5[header_len(bob_pkts[0].raw)] = 5; // key version 5
    bytes alg = bob;
    alg[header_len(bob_pkts[0].raw) + 5] = 111; // unknown public-key algorithm
    bytes lone_uid = packet(PGP_PKT_USER_ID, to_bytes("lone <lone@example.org>"));
    bytes lone_sig = bob_pkts[2].raw;
    bytes marker = packet(PGP_PKT_MARKER, to_bytes("PGP"));
    bytes unknown = packet(60, to_bytes("private"));
    bytes lone_sub;
    for (auto &p : split_packets(alice)) {
        if (p.tag == PGP_PKT_PUBLIC_SUBKEY) {
            lone_sub = p.raw;
        }
    }
    ASSERT_FALSE(lone_sub.empty());

    struct {
        const char *name;
        bytes       bad;
        const char *log;
        bool        first; // before the first key (a signature after a key belongs to it)
    } cases[] = {
      {"s2k specifier 102", s2k102, "unknown s2k specifier", false},
      {"gnu s2k extension mode 3", gnu3, "unsupported gnu s2k extension: 3", false},
      {"key version 5", v5, "skipping key that cannot be read", false},
      {"unknown algorithm", alg, "skipping key that cannot be read", false},
      {"lone user id", lone_uid, "wrong key tag: 13", false},
      {"lone signature", lone_sig, "wrong key tag: 2", true},
      {"lone subkey", lone_sub, "wrong key tag: 14", true},
      {"marker", marker, "wrong key tag: 10", false},
      {"unknown tag", unknown, "wrong key tag: 60", false},
    };
    Seq a, b;
    ASSERT_EQ(read_seq(alice, a), VYK_SUCCESS);
    ASSERT_EQ(read_seq(bob, b), VYK_SUCCESS);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Seq         seq;
        std::string log;
        bytes       in = c.first ? cat({c.bad, alice, bob}) : cat({alice, c.bad, bob});
        ASSERT_EQ(read_seq(in, seq, &log), VYK_SUCCESS);
        EXPECT_TRUE(contains(log, c.log)) << log;
        ASSERT_EQ(seq.count(), 2u);
        EXPECT_EQ(uid_text(uid_at(seq.key(1), 0)), "bob <bob@example.org>");
        ASSERT_EQ(list_length(seq.seq.skipped), 1u);
        EXPECT_EQ(seq.skipped(0).position, c.first ? 0u : 1u);
        EXPECT_EQ(bytes(seq.skipped(0).raw, seq.skipped(0).raw + seq.skipped(0).len), c.bad);
        // written back at its place, unchanged
        bytes out = c.first ? cat({c.bad, write_seq(a.seq), write_seq(b.seq)}) :
                              cat({write_seq(a.seq), c.bad, write_seq(b.seq)});
        EXPECT_EQ(write_seq(seq.seq), out);
    }

    Seq         seq;
    std::string log;
    // a user ID after a subkey ends the key; it and what follows it up to the next key are kept
    ASSERT_EQ(read_seq(cat({alice, lone_uid, lone_sig, bob}), seq, &log), VYK_SUCCESS);
    EXPECT_TRUE(contains(log, "wrong key tag: 13")) << log;
    ASSERT_EQ(seq.count(), 2u);
    ASSERT_EQ(list_length(seq.seq.skipped), 1u);
    EXPECT_EQ(seq.skipped(0).position, 1u);
    EXPECT_EQ(bytes(seq.skipped(0).raw, seq.skipped(0).raw + seq.skipped(0).len), cat({lone_uid, lone_sig}));

    // nothing readable at all is an error; so is an unreadable secret key alone; empty input is an
    // empty sequence
    for (const bytes &data : {s2k102, lone_uid, to_bytes("plain text, no packets")}) {
        Seq none;
        EXPECT_EQ(read_seq(data, none), VYK_ERROR_BAD_FORMAT);
        EXPECT_EQ(none.count(), 0u);
        EXPECT_EQ(list_length(none.seq.skipped), 0u);
    }
    Seq empty;
    EXPECT_EQ(read_seq(bytes(), empty), VYK_SUCCESS);
    EXPECT_EQ(empty.count(), 0u);
}

// Armored data from which no key can be read is an error, as unreadable binary data is: an
// armor block with nothing between its lines, or only armor headers and the checksum of nothing.
// An empty block next to a block with a key leaves the key read.
TEST(TransferableKeyRead, ArmoredBlockWithoutKeyIsRefused)
{
    Seq         none;
    const bytes written_empty = write_seq(none.seq, true); // our writer's armor of no keys
    ASSERT_TRUE(contains(to_string(written_empty), "-----BEGIN PGP PUBLIC KEY BLOCK-----"));
    const std::string begin = "-----BEGIN PGP PUBLIC KEY BLOCK-----\n";
    const std::string end = "-----END PGP PUBLIC KEY BLOCK-----\n";
    const struct {
        const char *name;
        bytes       data;
    } cases[] = {
      {"begin and end only", to_bytes(begin + "\n" + end)},
      {"headers and checksum only", to_bytes(begin + "Version: x\nComment: nothing here\n\n=twTO\n" + end)},
      {"written by our writer", written_empty},
      {"two empty blocks", cat({written_empty, written_empty})},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Seq         seq;
        std::string log;
        EXPECT_EQ(read_seq(c.data, seq, &log), VYK_ERROR_BAD_FORMAT);
        EXPECT_TRUE(contains(log, "no key could be read")) << log;
        EXPECT_EQ(seq.count(), 0u);
    }
    Seq alice;
    ASSERT_EQ(read_seq(fixture("keyring/two-uids.gpg"), alice), VYK_SUCCESS);
    Seq seq;
    ASSERT_EQ(read_seq(cat({written_empty, write_seq(alice.seq, true)}), seq), VYK_SUCCESS);
    EXPECT_EQ(seq.count(), 1u);
}

// A signature that does not parse is dropped from its key, which is kept.
TEST(TransferableKeyRead, UnparsableSignatureIsDropped)
{
    bytes alice = fixture("keyring/two-uids.gpg");
    auto  pkts = split_packets(alice);
    bytes broken;
    size_t nsigs = 0, damaged = 0;
    for (auto &p : pkts) {
        bytes pkt = p.raw;
        if (p.tag == PGP_PKT_SIGNATURE && !damaged++) {
            pkt[header_len(pkt)] = 9; // signature version 9
        }
        nsigs += p.tag == PGP_PKT_SIGNATURE;
        broken.insert(broken.end(), pkt.begin(), pkt.end());
    }
    Seq         seq;
    std::string log;
    ASSERT_EQ(read_seq(broken, seq, &log), VYK_SUCCESS);
    EXPECT_TRUE(contains(log, "dropping signature that cannot be parsed")) << log;
    ASSERT_EQ(seq.count(), 1u);
    EXPECT_EQ(sig_count(seq.key(0)), nsigs - 1);
    EXPECT_EQ(list_length(seq.seq.skipped), 0u);
}

// Truncation at every length, garbage, absurd and partial lengths, and source errors: a clear
// code, never a crash, never a short success hiding a failed read.
TEST(TransferableKeyRead, BadInput)
{
    bytes alice = fixture("keyring/two-uids.gpg");
    bytes bob = fixture("keyring/bob-pub.gpg");
    bytes ring = cat({alice, bob});
    Seq   whole_alice;
    ASSERT_EQ(read_seq(alice, whole_alice), VYK_SUCCESS);
    bytes alice_out = write_seq(whole_alice.seq);
    std::vector<size_t> bounds; // ends of alice's packets
    size_t              end = 0;
    for (auto &p : split_packets(alice)) {
        bounds.push_back(end += p.raw.size());
    }

    for (size_t len = 0; len < ring.size(); len++) {
        SCOPED_TRACE(len);
        Seq          seq;
        vyk_result_t ret = read_seq(bytes(ring.begin(), ring.begin() + len), seq);
        bool boundary = std::find(bounds.begin(), bounds.end(), len) != bounds.end();
        if (!len) {
            EXPECT_EQ(ret, VYK_SUCCESS);
        } else if ((len < alice.size()) && !boundary) {
            // the only key is cut inside a packet: nothing readable
            EXPECT_EQ(ret, VYK_ERROR_BAD_FORMAT);
            EXPECT_EQ(seq.count(), 0u);
        } else {
            ASSERT_EQ(ret, VYK_SUCCESS);
            ASSERT_GE(seq.count(), 1u);
            if (len >= alice.size()) {
                // the first key is whole; the cut second one is kept as bytes or read in part
                MemDest dst;
                ASSERT_EQ(write_pgp_key(&seq.key(0), &dst.dst, false), VYK_SUCCESS);
                EXPECT_EQ(dst.get(), alice_out);
            }
            size_t kept = 0;
            for (size_t i = 0; i < list_length(seq.seq.skipped); i++) {
                kept += seq.skipped(i).len;
            }
            EXPECT_LE(kept, len);
        }
    }

    // garbage after a key: the rest is kept; garbage inside a packet body makes its key unreadable
    Seq         seq;
    std::string log;
    bytes       garbage = to_bytes("\x01\x02 garbage");
    ASSERT_EQ(read_seq(cat({alice, garbage, bob}), seq, &log), VYK_SUCCESS);
    EXPECT_TRUE(contains(log, "data that is not a packet")) << log;
    ASSERT_EQ(seq.count(), 1u);
    ASSERT_EQ(list_length(seq.seq.skipped), 1u);
    EXPECT_EQ(bytes(seq.skipped(0).raw, seq.skipped(0).raw + seq.skipped(0).len), cat({garbage, bob}));

    // a user ID stating 4 GiB: the key is cut short by the end of data and kept as bytes
    bytes huge = cat({bob, {0xCD, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, to_bytes("short")});
    Seq   big;
    ASSERT_EQ(read_seq(cat({alice, huge}), big, &log), VYK_SUCCESS);
    EXPECT_TRUE(contains(log, "key truncated by the end of data")) << log;
    ASSERT_EQ(big.count(), 1u);
    EXPECT_EQ(bytes(big.skipped(0).raw, big.skipped(0).raw + big.skipped(0).len), huge);

    // a partial length inside a key: the rest of the input is kept as it is
    bytes partial = cat({{0xCD, 0xE1}, to_bytes("ab"), {0x01}, to_bytes("c")});
    Seq   part;
    ASSERT_EQ(read_seq(cat({alice, partial, bob}), part), VYK_SUCCESS);
    ASSERT_EQ(part.count(), 1u);
    EXPECT_EQ(bytes(part.skipped(0).raw, part.skipped(0).raw + part.skipped(0).len), cat({partial, bob}));

    // a source that fails midway is a read error, at any point
    for (size_t limit : {(size_t) 0, (size_t) 10, alice.size(), alice.size() + 7}) {
        SCOPED_TRACE(limit);
        FailingSource      src(ring, limit);
        pgp_key_sequence_t keys = {};
        testing::internal::CaptureStderr();
        EXPECT_EQ(process_pgp_keys(&src.src, &keys), VYK_ERROR_READ);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(list_length(keys.keys), 0u);
        EXPECT_EQ(list_length(keys.skipped), 0u);
    }

    // duplicate user IDs and signatures are read as they stand
    auto  pkts = split_packets(bob);
    bytes dup = cat({pkts[0].raw, pkts[1].raw, pkts[2].raw, pkts[2].raw, pkts[1].raw,
                     pkts[2].raw});
    Seq   d;
    ASSERT_EQ(read_seq(dup, d), VYK_SUCCESS);
    ASSERT_EQ(list_length(d.key(0).userids), 2u);
    EXPECT_EQ(list_length(uid_at(d.key(0), 0).signatures), 2u);
}

// Copies are deep; the public form drops every secret part.
TEST(TransferableKeyCopy, DeepAndPublicCopies)
{
    Seq sec;
    ASSERT_EQ(read_seq(fixture("keyring/alice-sec.gpg"), sec), VYK_SUCCESS);
    bytes orig = write_seq(sec.seq);
    TKey  full, pub;
    ASSERT_TRUE(transferable_key_copy(&full.key, &sec.key(0), false));
    ASSERT_TRUE(transferable_key_copy(&pub.key, &sec.key(0), true));
    key_sequence_destroy(&sec.seq);
    EXPECT_EQ(write_key(full.key), orig);

    EXPECT_EQ(pub.key.key.tag, PGP_PKT_PUBLIC_KEY);
    EXPECT_EQ(sub_at(pub.key, 0).subkey.tag, PGP_PKT_PUBLIC_SUBKEY);
    EXPECT_EQ(pub.key.key.sec_data, nullptr);
    Seq pubseq; // exported by gpg at the same time as the secret key
    ASSERT_EQ(read_seq(fixture("keyring/third-party.gpg"), pubseq), VYK_SUCCESS);
    EXPECT_EQ(write_key(pub.key), write_seq(pubseq.seq));

    pgp_transferable_subkey_t sub = {};
    ASSERT_TRUE(transferable_subkey_copy(&sub, &sub_at(full.key, 0), true));
    EXPECT_TRUE(key_pkt_equal(&sub.subkey, &sub_at(full.key, 0).subkey, true));
    EXPECT_EQ(sub.subkey.tag, PGP_PKT_PUBLIC_SUBKEY);
    transferable_subkey_destroy(&sub);
}

// Merging gives the union: new user IDs, subkeys and signatures at the end in source order,
// nothing twice; mismatched keys are refused and leave the destination as it was.
TEST(TransferableKeyMerge, UnionWithoutDuplicates)
{
    Seq before, after;
    ASSERT_EQ(read_seq(fixture("keyring/merge-a.gpg"), before), VYK_SUCCESS);
    ASSERT_EQ(read_seq(fixture("keyring/third-party.gpg"), after), VYK_SUCCESS);
    pgp_transferable_key_t &a = before.key(0);
    pgp_transferable_key_t &b = after.key(0);
    ASSERT_EQ(list_length(a.userids), 1u);
    ASSERT_EQ(list_length(b.userids), 2u);

    ASSERT_EQ(transferable_key_merge(&a, &b), VYK_SUCCESS);
    EXPECT_EQ(list_length(a.userids), 2u);
    EXPECT_EQ(sig_count(a), sig_count(b) + 0);
    EXPECT_EQ(uid_text(uid_at(a, 1)), "alice second <alice2@example.org>");
    // a has every signature of b; merging again, or merging with itself, adds nothing
    bytes merged = write_key(a);
    ASSERT_EQ(transferable_key_merge(&a, &b), VYK_SUCCESS);
    ASSERT_EQ(transferable_key_merge(&a, &a), VYK_SUCCESS);
    EXPECT_EQ(write_key(a), merged);
    // b already held all of a
    bytes bbytes = write_key(b);
    ASSERT_EQ(transferable_key_merge(&b, &a), VYK_SUCCESS);
    EXPECT_EQ(write_key(b), bbytes);

    // another key is refused, and nothing changes
    Seq bob;
    ASSERT_EQ(read_seq(fixture("keyring/bob-pub.gpg"), bob), VYK_SUCCESS);
    testing::internal::CaptureStderr();
    EXPECT_EQ(transferable_key_merge(&a, &bob.key(0)), VYK_ERROR_BAD_PARAMETERS);
    EXPECT_EQ(transferable_userid_merge(&uid_at(a, 0), &uid_at(bob.key(0), 0)), VYK_ERROR_BAD_PARAMETERS);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(contains(log, "wrong key merge call")) << log;
    EXPECT_TRUE(contains(log, "wrong userid merge attempt")) << log;
    EXPECT_EQ(write_key(a), merged);

    // lookups
    // gpg exported the primary user ID "alice second" first
    EXPECT_EQ(uid_text(uid_at(b, 0)), "alice second <alice2@example.org>");
    EXPECT_EQ(transferable_key_has_userid(&a, &uid_at(b, 0).uid), &uid_at(a, 1));
    EXPECT_EQ(transferable_key_has_userid(&a, &uid_at(bob.key(0), 0).uid), nullptr);
    EXPECT_EQ(transferable_key_has_subkey(&a, &sub_at(b, 0).subkey), &sub_at(a, 0));
    EXPECT_EQ(transferable_key_has_subkey(&a, &b.key), nullptr);
}

// A public key with a subkey the secret key lacks: the subkey is added in public form, with a
// warning; signature merging keeps source order and de-duplicates within the source too.
TEST(TransferableKeyMerge, PublicSubkeyIntoSecretKeyAndSignatureOrder)
{
    Seq sec, pub;
    ASSERT_EQ(read_seq(fixture("keyring/alice-sec.gpg"), sec), VYK_SUCCESS);
    ASSERT_EQ(read_seq(fixture("keyring/two-uids.gpg"), pub), VYK_SUCCESS);
    pgp_transferable_key_t &s = sec.key(0);
    transferable_subkey_destroy(&sub_at(s, 0));
    list_destroy(&s.subkeys);
    testing::internal::CaptureStderr();
    ASSERT_EQ(transferable_key_merge(&s, &pub.key(0)), VYK_SUCCESS);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(contains(log, "warning: adding public/secret subkey to secret/public key")) << log;
    EXPECT_EQ(s.key.tag, PGP_PKT_SECRET_KEY);
    ASSERT_EQ(list_length(s.subkeys), 1u);
    EXPECT_EQ(sub_at(s, 0).subkey.tag, PGP_PKT_PUBLIC_SUBKEY);

    // signatures: dst [s0], src [s1, s0, s2, s1] gives [s0, s1, s2]
    list sigs = NULL, src = NULL;
    list  three = NULL;
    Seq   third;
    ASSERT_EQ(read_seq(fixture("keyring/third-party.gpg"), third), VYK_SUCCESS);
    three = uid_at(third.key(0), 1).signatures; // alice's self-signature and bob's certification
    ASSERT_EQ(list_length(three), 2u);
    pgp_signature_t *s0 = (pgp_signature_t *) list_at(three, 0);
    pgp_signature_t *s1 = (pgp_signature_t *) list_at(three, 1);
    pgp_signature_t *s2 = (pgp_signature_t *) list_at(uid_at(third.key(0), 0).signatures, 0);
    list one = NULL;
    ASSERT_TRUE(list_append(&one, s0, sizeof(*s0)));
    ASSERT_TRUE(copy_signatures(&sigs, &one));
    list_destroy(&one);
    for (pgp_signature_t *sig : {s1, s0, s2, s1}) {
        ASSERT_TRUE(list_append(&src, sig, sizeof(*sig)));
    }
    ASSERT_EQ(merge_signatures(&sigs, &src), VYK_SUCCESS);
    list_destroy(&src); // shallow items: the signatures belong to third
    ASSERT_EQ(list_length(sigs), 3u);
    EXPECT_TRUE(signature_pkt_equal((pgp_signature_t *) list_at(sigs, 0), s0));
    EXPECT_TRUE(signature_pkt_equal((pgp_signature_t *) list_at(sigs, 1), s1));
    EXPECT_TRUE(signature_pkt_equal((pgp_signature_t *) list_at(sigs, 2), s2));
    signature_list_destroy(&sigs);
}

// Many signatures merge without losing or repeating any (the index keeps this linear).
TEST(TransferableKeyMerge, ManySignatures)
{
    Seq bob;
    ASSERT_EQ(read_seq(fixture("keyring/bob-pub.gpg"), bob), VYK_SUCCESS);
    const pgp_signature_t *base = (pgp_signature_t *) list_front(uid_at(bob.key(0), 0).signatures);
    list                   dst = NULL, src = NULL;
    const size_t           n = 4000;
    for (size_t i = 0; i < n; i++) {
        pgp_signature_t copy = {};
        ASSERT_TRUE(copy_signature_packet(&copy, base));
        // different creation times make different hashed data
        ASSERT_TRUE(signature_set_creation(&copy, 1000000 + (uint32_t) i));
        ASSERT_TRUE(signature_fill_hashed_data(&copy));
        pgp_signature_t twin = {};
        ASSERT_TRUE(copy_signature_packet(&twin, &copy));
        ASSERT_TRUE(list_append_moved(i % 2 ? &dst : &src, &copy));
        ASSERT_TRUE(list_append_moved(&src, &twin));
    }
    ASSERT_EQ(merge_signatures(&dst, &src), VYK_SUCCESS);
    EXPECT_EQ(list_length(dst), n);
    signature_list_destroy(&dst);
    signature_list_destroy(&src);
}

namespace {

// The unprotected gpg-made secret key gina (ed25519 primary, cv25519 subkey), unlocked.
struct Gina {
    Seq seq;
    Gina()
    {
        EXPECT_EQ(read_seq(fixture("keyring/gina-sec-unprotected.gpg"), seq), VYK_SUCCESS);
        EXPECT_EQ(decrypt_secret_key(&key().key, NULL), VYK_SUCCESS);
        EXPECT_EQ(decrypt_secret_key(&sub_at(key(), 0).subkey, NULL), VYK_SUCCESS);
    }
    pgp_transferable_key_t &key() { return seq.key(0); }
};

const pgp_sig_subpkt_t *
subpkt(const pgp_signature_t *sig, pgp_sig_subpacket_type_t type)
{
    return signature_get_subpkt(sig, type);
}

} // namespace

// A certification states what the cert info asks for, in hashed subpackets, and verifies; a
// failed certification appends nothing.
TEST(TransferableKeyBuild, CertifiesUserId)
{
    Gina                    gina;
    pgp_transferable_key_t &key = gina.key();
    size_t                  uids = list_length(key.userids);
    pgp_transferable_userid_t *uid = transferable_key_add_userid(&key, "new <new@example.org>");
    ASSERT_NE(uid, nullptr);
    EXPECT_EQ(list_length(key.userids), uids + 1);
    EXPECT_EQ(uid_text(*uid), "new <new@example.org>");
    EXPECT_EQ(uid->uid.tag, PGP_PKT_USER_ID);

    uint8_t                 symm[] = {9, 8, 7};
    uint8_t                 hashes[] = {10, 8};
    uint8_t                 zalgs[] = {2, 1};
    uint8_t                 ks[] = {0x80};
    char                    server[] = "hkps://keys.example.org";
    vyk_selfsig_cert_info_t cert = {};
    cert.key_flags = PGP_KF_CERTIFY | PGP_KF_SIGN;
    cert.key_expiration = 86400 * 365;
    cert.primary = 1;
    cert.prefs.symm_algs = symm;
    cert.prefs.symm_alg_count = sizeof(symm);
    cert.prefs.hash_algs = hashes;
    cert.prefs.hash_alg_count = sizeof(hashes);
    cert.prefs.z_algs = zalgs;
    cert.prefs.z_alg_count = sizeof(zalgs);
    cert.prefs.ks_prefs = ks;
    cert.prefs.ks_pref_count = 1;
    cert.prefs.key_server = server;
    pgp_signature_t *sig = transferable_userid_certify(&key.key, uid, &key.key, PGP_HASH_SHA256, &cert);
    ASSERT_NE(sig, nullptr);
    EXPECT_EQ(list_length(uid->signatures), 1u);
    EXPECT_EQ(sig->type, PGP_CERT_POSITIVE);
    EXPECT_EQ(sig->halg, PGP_HASH_SHA256);
    EXPECT_EQ(signature_validate_certification(sig, &key.key, &uid->uid, &key.key.material), VYK_SUCCESS);
    EXPECT_EQ(signature_get_key_flags(sig), cert.key_flags);
    EXPECT_EQ(signature_get_key_expiration(sig), cert.key_expiration);
    EXPECT_TRUE(signature_get_primary_uid(sig));
    for (auto type : {PGP_SIG_SUBPKT_ISSUER_FPR, PGP_SIG_SUBPKT_CREATION_TIME, PGP_SIG_SUBPKT_KEY_EXPIRY,
                      PGP_SIG_SUBPKT_KEY_FLAGS, PGP_SIG_SUBPKT_PRIMARY_USER_ID, PGP_SIG_SUBPKT_PREFERRED_SKA,
                      PGP_SIG_SUBPKT_PREFERRED_HASH, PGP_SIG_SUBPKT_PREF_COMPRESS, PGP_SIG_SUBPKT_KEYSERV_PREFS,
                      PGP_SIG_SUBPKT_PREF_KEYSERV}) {
        SCOPED_TRACE((int) type);
        ASSERT_NE(subpkt(sig, type), nullptr);
        EXPECT_TRUE(subpkt(sig, type)->hashed);
    }
    uint8_t keyid[PGP_KEY_ID_SIZE], own[PGP_KEY_ID_SIZE];
    ASSERT_TRUE(signature_get_keyid(sig, keyid));
    ASSERT_EQ(pgp_keyid(own, sizeof(own), &key.key), VYK_SUCCESS);
    EXPECT_EQ(memcmp(keyid, own, sizeof(own)), 0);

    // nothing stated: only issuer and creation time
    vyk_selfsig_cert_info_t plain = {};
    pgp_signature_t *bare = transferable_userid_certify(&key.key, uid, &key.key, PGP_HASH_SHA256, &plain);
    ASSERT_NE(bare, nullptr);
    EXPECT_EQ(subpkt(bare, PGP_SIG_SUBPKT_KEY_FLAGS), nullptr);
    EXPECT_EQ(subpkt(bare, PGP_SIG_SUBPKT_PRIMARY_USER_ID), nullptr);
    EXPECT_EQ(list_length(uid->signatures), 2u);

    // a signer without its secret numbers: refused, nothing appended
    TKey pub;
    ASSERT_TRUE(transferable_key_copy(&pub.key, &key, true));
    testing::internal::CaptureStderr();
    EXPECT_EQ(transferable_userid_certify(&key.key, uid, &pub.key.key, PGP_HASH_SHA256, &cert), nullptr);
    EXPECT_EQ(transferable_userid_certify(&key.key, uid, &key.key, PGP_HASH_SHA256, NULL), nullptr);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(contains(log, "failed to calculate signature")) << log;
    EXPECT_TRUE(contains(log, "invalid parameters")) << log;
    EXPECT_EQ(list_length(uid->signatures), 2u);
}

// Bindings: encryption flags carry no embedded signature; signing flags carry a primary-key
// binding by the subkey; both verify. A failed binding appends nothing.
TEST(TransferableKeyBuild, BindsSubkeys)
{
    Gina                    gina;
    pgp_transferable_key_t &key = gina.key();
    pgp_transferable_subkey_t &sub = sub_at(key, 0);
    size_t                     nsigs = list_length(sub.signatures);

    vyk_selfsig_binding_info_t enc = {PGP_KF_ENCRYPT_COMMS | PGP_KF_ENCRYPT_STORAGE, 3600};
    pgp_signature_t *          sig = transferable_subkey_bind(&key.key, &sub, PGP_HASH_SHA256, &enc);
    ASSERT_NE(sig, nullptr);
    EXPECT_EQ(sig->type, PGP_SIG_SUBKEY);
    EXPECT_EQ(signature_get_key_flags(sig), enc.key_flags);
    EXPECT_EQ(signature_get_key_expiration(sig), 3600u);
    EXPECT_TRUE(subpkt(sig, PGP_SIG_SUBPKT_KEY_FLAGS)->hashed);
    EXPECT_EQ(subpkt(sig, PGP_SIG_SUBPKT_EMBEDDED_SIGNATURE), nullptr);
    EXPECT_EQ(signature_validate_binding(sig, &key.key, &sub.subkey), VYK_SUCCESS);
    EXPECT_EQ(list_length(sub.signatures), nsigs + 1);

    // a signing subkey: gpg's ed25519 fixture has one
    Seq signer;
    ASSERT_EQ(read_seq(fixture("gpg/ed25519-sec.gpg"), signer), VYK_SUCCESS);
    pgp_transferable_key_t &ed = signer.key(0);
    ASSERT_EQ(decrypt_secret_key(&ed.key, "password"), VYK_SUCCESS);
    pgp_transferable_subkey_t *signsub = NULL;
    for (size_t i = 0; i < list_length(ed.subkeys); i++) {
        if (sub_at(ed, i).subkey.alg == PGP_PKA_EDDSA) {
            signsub = &sub_at(ed, i);
        }
    }
    ASSERT_NE(signsub, nullptr);
    size_t before = list_length(signsub->signatures);
    vyk_selfsig_binding_info_t sign = {PGP_KF_SIGN, 0};

    // locked subkey: the primary-key binding cannot be made, nothing is appended
    testing::internal::CaptureStderr();
    EXPECT_EQ(transferable_subkey_bind(&ed.key, signsub, PGP_HASH_SHA256, &sign), nullptr);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(contains(log, "failed to calculate primary key binding signature")) << log;
    EXPECT_EQ(list_length(signsub->signatures), before);

    ASSERT_EQ(decrypt_secret_key(&signsub->subkey, "password"), VYK_SUCCESS);
    sig = transferable_subkey_bind(&ed.key, signsub, PGP_HASH_SHA256, &sign);
    ASSERT_NE(sig, nullptr);
    const pgp_sig_subpkt_t *emb = subpkt(sig, PGP_SIG_SUBPKT_EMBEDDED_SIGNATURE);
    ASSERT_NE(emb, nullptr);
    ASSERT_TRUE(emb->parsed);
    EXPECT_EQ(emb->fields.sig->type, PGP_SIG_PRIMARY);
    EXPECT_EQ(emb->fields.sig->palg, signsub->subkey.alg);
    EXPECT_EQ(signature_validate_binding(sig, &ed.key, &signsub->subkey), VYK_SUCCESS);
    // and it survives being written and read back
    Seq back;
    ASSERT_EQ(read_seq(write_key(ed), back), VYK_SUCCESS);
    pgp_transferable_subkey_t *rsub = transferable_key_has_subkey(&back.key(0), &signsub->subkey);
    ASSERT_NE(rsub, nullptr);
    pgp_signature_t *rsig = (pgp_signature_t *) list_back(rsub->signatures);
    EXPECT_EQ(signature_validate_binding(rsig, &back.key(0).key, &rsub->subkey), VYK_SUCCESS);

    // a primary-key binding whose subkey needs another hash than the binding is hashed again
    pgp_signature_t emb2 = {};
    pgp_hash_t      hash = {};
    pgp_signature_t tmpl = {};
    tmpl.version = PGP_V4;
    tmpl.halg = PGP_HASH_SHA1;
    ASSERT_TRUE(signature_hash_binding(&tmpl, &ed.key, &signsub->subkey, &hash));
    rng_t rng;
    ASSERT_TRUE(rng_init(&rng, RNG_SYSTEM));
    ASSERT_TRUE(calculate_primary_binding(&ed.key, &signsub->subkey, PGP_HASH_SHA256, &emb2, &hash, &rng));
    EXPECT_EQ(emb2.halg, PGP_HASH_SHA256);
    pgp_hash_t check = {};
    ASSERT_TRUE(signature_hash_binding(&emb2, &ed.key, &signsub->subkey, &check));
    EXPECT_EQ(signature_validate(&emb2, &signsub->subkey.material, &check), VYK_SUCCESS);
    rng_destroy(&rng);
    free_signature(&emb2);
}

// A key revocation is of type 0x20, states its reason in hashed subpackets, verifies over the
// key, and belongs to the caller.
TEST(TransferableKeyBuild, RevokesKey)
{
    Gina         gina;
    pgp_revoke_t revoke = {};
    revoke.code = PGP_REVOCATION_SUPERSEDED;
    char reason[] = "replaced by a new key";
    revoke.reason = reason;
    pgp_signature_t *sig = transferable_key_revoke(&gina.key().key, &gina.key().key, PGP_HASH_SHA256, &revoke);
    ASSERT_NE(sig, nullptr);
    EXPECT_EQ(sig->type, PGP_SIG_REV_KEY);
    EXPECT_TRUE(subpkt(sig, PGP_SIG_SUBPKT_REVOCATION_REASON)->hashed);
    pgp_revocation_type_t code;
    char *                text = NULL;
    ASSERT_TRUE(signature_get_revocation_reason(sig, &code, &text));
    EXPECT_EQ(code, PGP_REVOCATION_SUPERSEDED);
    EXPECT_STREQ(text, reason);
    free(text);
    EXPECT_EQ(signature_validate_direct(sig, &gina.key().key, &gina.key().key.material), VYK_SUCCESS);
    EXPECT_EQ(list_length(gina.key().signatures), 0u);
    free_signature(sig);
    free(sig);

    testing::internal::CaptureStderr();
    EXPECT_EQ(transferable_key_revoke(&gina.key().key, NULL, PGP_HASH_SHA256, &revoke), nullptr);
    testing::internal::GetCapturedStderr();
}

// From a key object's raw packets; a key object without them is a bad state.
TEST(TransferableKeyConvert, FromKeyObjectPackets)
{
    bytes     bob = fixture("keyring/bob-pub.gpg");
    pgp_key_t key = {};
    for (auto &p : split_packets(bob)) {
        pgp_rawpacket_t raw = {(pgp_pkt_type_t) p.tag, p.raw.size(), (uint8_t *) malloc(p.raw.size())};
        memcpy(raw.raw, p.raw.data(), p.raw.size());
        ASSERT_TRUE(list_append(&key.packets, &raw, sizeof(raw)));
    }
    TKey tkey;
    ASSERT_EQ(transferable_key_from_key(&tkey.key, &key), VYK_SUCCESS);
    Seq seq;
    ASSERT_EQ(read_seq(bob, seq), VYK_SUCCESS);
    EXPECT_EQ(write_key(tkey.key), write_seq(seq.seq));

    // a primary key's packets are no subkey
    pgp_transferable_subkey_t sub = {};
    testing::internal::CaptureStderr();
    EXPECT_EQ(transferable_subkey_from_key(&sub, &key), VYK_ERROR_BAD_FORMAT);
    ((pgp_rawpacket_t *) list_front(key.packets))->length = 0;
    TKey none;
    EXPECT_EQ(transferable_key_from_key(&none.key, &key), VYK_ERROR_BAD_STATE);
    testing::internal::GetCapturedStderr();

    for (list_item *li = list_front(key.packets); li; li = list_next(li)) {
        free(((pgp_rawpacket_t *) li)->raw);
    }
    list_destroy(&key.packets);
    pgp_key_t empty = {};
    EXPECT_EQ(transferable_key_from_key(&none.key, &empty), VYK_ERROR_BAD_STATE);
}

namespace {

// gpg in a throwaway home. Missing gpg skips the test, except under CI where it fails.
struct GpgHome {
    TempDir     dir;
    std::string gpg;
    GpgHome()
    {
        gpg = "gpg --homedir '" + dir.path() + "' --batch --no-tty --pinentry-mode loopback "
              "--passphrase password --no-default-keyring --keyring '" + dir.file("ring.gpg") + "'";
    }
    ~GpgHome() { run_command("gpgconf --homedir '" + dir.path() + "' --kill all >/dev/null 2>&1"); }
    bool
    import(const bytes &data, const std::string &name)
    {
        write_file(dir.file(name), to_string(data));
        return run_command(gpg + " --import '" + dir.file(name) + "' >/dev/null 2>&1") == 0;
    }
    // --with-colons listing without the trust database line
    std::string
    listing(bool secret = false)
    {
        std::string out;
        run_command(gpg + " --with-colons --fixed-list-mode " + (secret ? "--list-secret-keys" : "--list-keys") +
                      " 2>/dev/null",
                    &out);
        std::string res;
        size_t      pos = 0;
        while (pos < out.size()) {
            size_t      end = out.find('\n', pos);
            std::string line = out.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
            if (line.compare(0, 4, "tru:") && line.compare(0, 1, "/") && line.compare(0, 1, "-")) {
                res += line + "\n";
            }
            pos = end == std::string::npos ? out.size() : end + 1;
        }
        return res;
    }
};

} // namespace

// Read, written back and imported by gpg, every fixture lists as the original does; so does the
// union of two exports of one key.
TEST(TransferableKeyInterop, GpgListsWrittenKeysAsOriginals)
{
    VYK_REQUIRE_PEER("gpg");
    for (const char *name : kKeyringFixtures) {
        SCOPED_TRACE(name);
        bytes data = fixture(name);
        Seq   seq;
        ASSERT_EQ(read_seq(data, seq), VYK_SUCCESS);
        bool    secret = is_secret_key_pkt(seq.key(0).key.tag);
        GpgHome orig, ours;
        ASSERT_TRUE(orig.import(data, "orig.gpg"));
        ASSERT_TRUE(ours.import(write_seq(seq.seq, true), "ours.asc"));
        std::string listing = orig.listing(secret);
        EXPECT_FALSE(listing.empty());
        EXPECT_EQ(ours.listing(secret), listing);
    }

    Seq a, b;
    ASSERT_EQ(read_seq(fixture("keyring/merge-a.gpg"), a), VYK_SUCCESS);
    ASSERT_EQ(read_seq(fixture("keyring/third-party.gpg"), b), VYK_SUCCESS);
    ASSERT_EQ(transferable_key_merge(&a.key(0), &b.key(0)), VYK_SUCCESS);
    GpgHome orig, ours;
    ASSERT_TRUE(orig.import(fixture("keyring/bob-pub.gpg"), "bob.gpg"));
    ASSERT_TRUE(ours.import(fixture("keyring/bob-pub.gpg"), "bob.gpg"));
    ASSERT_TRUE(orig.import(fixture("keyring/third-party.gpg"), "alice.gpg"));
    ASSERT_TRUE(ours.import(write_seq(a.seq), "merged.gpg"));
    EXPECT_EQ(ours.listing(), orig.listing());
}

// Certifications, bindings and revocations made here pass gpg --check-sigs.
TEST(TransferableKeyInterop, GpgChecksSignaturesMadeHere)
{
    VYK_REQUIRE_PEER("gpg");
    Gina                    gina;
    pgp_transferable_key_t &key = gina.key();
    pgp_transferable_userid_t *uid = transferable_key_add_userid(&key, "gina new <gina-new@example.org>");
    ASSERT_NE(uid, nullptr);
    vyk_selfsig_cert_info_t cert = {};
    cert.key_flags = PGP_KF_CERTIFY | PGP_KF_SIGN;
    ASSERT_NE(transferable_userid_certify(&key.key, uid, &key.key, PGP_HASH_SHA512, &cert), nullptr);
    vyk_selfsig_binding_info_t enc = {PGP_KF_ENCRYPT_COMMS, 0};
    ASSERT_NE(transferable_subkey_bind(&key.key, &sub_at(key, 0), PGP_HASH_SHA256, &enc), nullptr);

    // a signing subkey binding made by the ed25519 fixture
    Seq signer;
    ASSERT_EQ(read_seq(fixture("gpg/ed25519-sec.gpg"), signer), VYK_SUCCESS);
    pgp_transferable_key_t &ed = signer.key(0);
    ASSERT_EQ(decrypt_secret_key(&ed.key, "password"), VYK_SUCCESS);
    pgp_transferable_subkey_t *signsub = NULL;
    for (size_t i = 0; i < list_length(ed.subkeys); i++) {
        if (sub_at(ed, i).subkey.alg == PGP_PKA_EDDSA) {
            signsub = &sub_at(ed, i);
        }
    }
    ASSERT_NE(signsub, nullptr);
    ASSERT_EQ(decrypt_secret_key(&signsub->subkey, "password"), VYK_SUCCESS);
    vyk_selfsig_binding_info_t sign = {PGP_KF_SIGN, 0};
    ASSERT_NE(transferable_subkey_bind(&ed.key, signsub, PGP_HASH_SHA256, &sign), nullptr);

    for (pgp_transferable_key_t *k : {&key, &ed}) {
        TKey pub;
        ASSERT_TRUE(transferable_key_copy(&pub.key, k, true));
        GpgHome home;
        ASSERT_TRUE(home.import(write_key(pub.key), "key.gpg"));
        std::string out;
        run_command(home.gpg + " --check-sigs 2>&1", &out);
        EXPECT_FALSE(contains(out, "sig-")) << out;
        EXPECT_FALSE(contains(out, "bad signature")) << out;
        EXPECT_TRUE(contains(out, "sig!")) << out;
        if (k == &key) {
            EXPECT_TRUE(contains(out, "gina new <gina-new@example.org>")) << out;
        }
        std::string colons;
        run_command(home.gpg + " --with-colons --list-keys 2>/dev/null", &colons);
        // every subkey stays valid: the new binding (with its embedded signature) is accepted
        EXPECT_FALSE(contains(colons, "\nsub:i:")) << colons;
    }

    // the revocation, imported after the key, revokes it
    pgp_revoke_t revoke = {};
    revoke.code = PGP_REVOCATION_RETIRED;
    char reason[] = "retired";
    revoke.reason = reason;
    pgp_signature_t *rev = transferable_key_revoke(&key.key, &key.key, PGP_HASH_SHA256, &revoke);
    ASSERT_NE(rev, nullptr);
    TKey pub;
    ASSERT_TRUE(transferable_key_copy(&pub.key, &key, true));
    ASSERT_TRUE(list_append(&pub.key.signatures, rev, sizeof(*rev)));
    free(rev);
    GpgHome home;
    ASSERT_TRUE(home.import(write_key(pub.key), "revoked.gpg"));
    std::string colons;
    run_command(home.gpg + " --with-colons --list-keys 2>/dev/null", &colons);
    EXPECT_TRUE(contains(colons, "\npub:r:")) << colons;
}

// An EdDSA value whose stated bit count exceeds its value (as gpg accepts and published keys
// carry) is read, and the signature still verifies.
TEST(TransferableKeyRead, OverstatedMpiBitCount)
{
    bytes data = fixture("keyring/two-uids.gpg");
    bytes out;
    bool  changed = false;
    for (auto &p : split_packets(data)) {
        bytes pkt = p.raw;
        if ((p.tag == PGP_PKT_SIGNATURE) && !changed) {
            size_t pos = header_len(pkt) + 4;
            pos += 2 + read_uint16(&pkt[pos]); // hashed area
            pos += 2 + read_uint16(&pkt[pos]); // unhashed area
            pos += 2;                          // left 16 bits of the hash
            for (int i = 0; (i < 2) && !changed; i++) {
                uint16_t bits = read_uint16(&pkt[pos]);
                if ((bits > 248) && (bits < 256)) {
                    write_uint16(&pkt[pos], 256);
                    changed = true;
                }
                pos += 2 + (bits + 7) / 8;
            }
        }
        out.insert(out.end(), pkt.begin(), pkt.end());
    }
    ASSERT_TRUE(changed) << "no signature value below 256 bits in the fixture";
    Seq seq;
    ASSERT_EQ(read_seq(out, seq), VYK_SUCCESS);
    ASSERT_EQ(sig_count(seq.key(0)), count_tag(data, PGP_PKT_SIGNATURE));
    pgp_transferable_userid_t &uid = uid_at(seq.key(0), 0);
    pgp_signature_t *          sig = (pgp_signature_t *) list_front(uid.signatures);
    EXPECT_EQ(signature_validate_certification(sig, &seq.key(0).key, &uid.uid, &seq.key(0).key.material),
              VYK_SUCCESS);
}

// A destination that refuses the data gives a write error, armored or not.
TEST(TransferableKeyWrite, RefusedWriteIsAnError)
{
    Seq seq;
    ASSERT_EQ(read_seq(fixture("keyring/ring.gpg"), seq), VYK_SUCCESS);
    for (bool armor : {false, true}) {
        SCOPED_TRACE(armor);
        uint8_t    small[64];
        pgp_dest_t dst = {};
        ASSERT_EQ(init_mem_dest(&dst, small, sizeof(small)), VYK_SUCCESS);
        testing::internal::CaptureStderr();
        EXPECT_EQ(write_pgp_keys(&seq.seq, &dst, armor), VYK_ERROR_WRITE);
        EXPECT_EQ(write_pgp_key(&seq.key(0), &dst, armor), VYK_ERROR_WRITE);
        testing::internal::GetCapturedStderr();
        dst_close(&dst, true);
    }
}
