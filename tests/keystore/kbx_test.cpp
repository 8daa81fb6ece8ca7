// Keybox files: the layout gpg 2.2 writes, reading back, keeping blobs and keys as they were,
// refusing what gpg cannot read, bad input, and gpg's dot-lock.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <memory>
#include <string>
#include <vector>
#include "keystore/key-store.h"
#include "keystore/key-store-kbx.h"
#include "keystore/keyring-pgp.h"
#include "crypto/hash.h"
#include "key/transferable-key.h"
#include <functional>
#include "bytes.h"
#include "test-utils.h"
#include "keystore/key-store-file.h"

namespace {

typedef std::unique_ptr<vyk_key_store_t, void (*)(vyk_key_store_t *)> store_ptr;

store_ptr
new_store(pgp_key_store_format_t format = PGP_KEY_STORE_KBX, const std::string &path = "")
{
    return store_ptr(vyk_key_store_new(format, path.c_str()), vyk_key_store_free);
}

uint32_t
rd32(const bytes &b, size_t at)
{
    return ((uint32_t) b[at] << 24) | ((uint32_t) b[at + 1] << 16) | ((uint32_t) b[at + 2] << 8) | b[at + 3];
}

uint16_t
rd16(const bytes &b, size_t at)
{
    return (uint16_t)((b[at] << 8) | b[at + 1]);
}

bytes
be32(uint32_t v)
{
    return {(uint8_t)(v >> 24), (uint8_t)(v >> 16), (uint8_t)(v >> 8), (uint8_t) v};
}

bytes
be16(uint16_t v)
{
    return {(uint8_t)(v >> 8), (uint8_t) v};
}

bytes
sha1(const bytes &data)
{
    pgp_hash_holder h;
    EXPECT_TRUE(pgp_hash_create(&h.h, PGP_HASH_SHA1));
    pgp_hash_add(&h.h, data.data(), data.size());
    bytes out(20);
    pgp_hash_finish(&h.h, out.data());
    return out;
}

// Loads an OpenPGP key file into a store of the given format.
void
load_gpg(vyk_key_store_t *store, const std::string &file)
{
    bytes        data = file_bytes(data_path(file));
    pgp_source_t src = {};
    ASSERT_EQ(init_mem_src(&src, data.data(), data.size(), false), VYK_SUCCESS);
    ASSERT_EQ(vyk_key_store_pgp_read_from_src(store, &src), VYK_SUCCESS) << file;
    src_close(&src);
}

bool
kbx_load(vyk_key_store_t *store, const bytes &data)
{
    pgp_source_t src = {};
    EXPECT_EQ(init_mem_src(&src, data.data(), data.size(), false), VYK_SUCCESS);
    bool ok = vyk_key_store_load_from_src(store, &src, NULL);
    src_close(&src);
    return ok;
}

bytes
kbx_save(vyk_key_store_t *store, bool expect_ok = true)
{
    pgp_dest_t dst = {};
    EXPECT_EQ(init_mem_dest(&dst, NULL, 0), VYK_SUCCESS);
    bool ok = vyk_key_store_write_to_dst(store, &dst);
    EXPECT_EQ(ok, expect_ok);
    const uint8_t *mem = (const uint8_t *) mem_dest_get_memory(&dst);
    bytes          out(mem, mem + dst.writeb);
    dst_close(&dst, true);
    return out;
}

// The blobs of a keybox image, each as its bytes.
std::vector<bytes>
blobs_of(const bytes &kbx)
{
    std::vector<bytes> out;
    size_t             pos = 0;
    while (pos + 4 <= kbx.size()) {
        uint32_t len = rd32(kbx, pos);
        if (len < 5 || len > kbx.size() - pos) {
            ADD_FAILURE() << "bad blob length " << len << " at " << pos;
            break;
        }
        out.emplace_back(kbx.begin() + pos, kbx.begin() + pos + len);
        pos += len;
    }
    return out;
}

bytes
header_blob(uint32_t created, uint32_t maint, const std::string &magic = "KBXf")
{
    return cat({be32(32), {1, 1}, be16(2), bytes(magic.begin(), magic.end()), be32(0), be32(created),
                be32(maint), be32(0), be32(0)});
}

// An OpenPGP blob laid out as gpg writes it, over a key block with the given fingerprints and
// user ID body spans (offsets in the key block).
struct BlobParts {
    bytes                                  keyblock;
    std::vector<bytes>                     fps;
    std::vector<std::pair<size_t, size_t>> uids;
    size_t                                 nsigs = 1;
    uint16_t                               key_rec = 28, uid_rec = 12, sig_rec = 4;
    uint8_t                                version = 1;
    uint32_t                               created = 1700000000;
};

bytes
pgp_blob(const BlobParts &p, bool checksum = true)
{
    size_t fixed = 20 + p.key_rec * p.fps.size() + 2 + 4 + p.uid_rec * p.uids.size() + 4 +
                   p.sig_rec * p.nsigs + 20;
    bytes  b = cat({be32((uint32_t)(fixed + p.keyblock.size() + 20)), {2, p.version}, be16(0),
                    be32((uint32_t) fixed), be32((uint32_t) p.keyblock.size()), be16((uint16_t) p.fps.size()),
                    be16(p.key_rec)});
    for (const auto &fp : p.fps) {
        size_t start = b.size();
        b = cat({b, fp, be32((uint32_t)(start + 12)), be16(0), be16(0), bytes(p.key_rec - 28, 0)});
    }
    b = cat({b, be16(0), be16((uint16_t) p.uids.size()), be16(p.uid_rec)});
    for (const auto &u : p.uids) {
        b = cat({b, be32((uint32_t)(fixed + u.first)), be32((uint32_t) u.second), be16(0), {0, 0},
                 bytes(p.uid_rec - 12, 0)});
    }
    b = cat({b, be16((uint16_t) p.nsigs), be16(p.sig_rec)});
    for (size_t i = 0; i < p.nsigs; i++) {
        b = cat({b, bytes(p.sig_rec, 0)});
    }
    b = cat({b, {0, 0}, be16(0), be32(0), be32(0), be32(p.created), be32(0), p.keyblock});
    return cat({b, checksum ? sha1(b) : bytes(20, 0)});
}

// The fingerprint of the first key of a store, as bytes.
bytes
fp_of(const pgp_key_t *key)
{
    return bytes(key->fingerprint.fingerprint, key->fingerprint.fingerprint + key->fingerprint.length);
}

// The key block of the ed25519 fixture as the library writes it, with its fingerprints and the
// span of its user ID body.
BlobParts
ed25519_parts()
{
    store_ptr st = new_store(PGP_KEY_STORE_GPG);
    load_gpg(st.get(), "gpg/ed25519-pub.gpg");
    BlobParts p;
    pgp_dest_t dst = {};
    init_mem_dest(&dst, NULL, 0);
    for (size_t i = 0; i < vyk_key_store_get_key_count(st.get()); i++) {
        pgp_key_t *key = vyk_key_store_get_key(st.get(), i);
        p.fps.push_back(fp_of(key));
        for (size_t j = 0; j < pgp_key_get_rawpacket_count(key); j++) {
            pgp_rawpacket_t *pkt = pgp_key_get_rawpacket(key, j);
            if (pkt->tag == PGP_PKT_USER_ID) {
                size_t hdr = pkt->raw[1] < 192 ? 2 : 3;
                p.uids.push_back({dst.writeb + hdr, pkt->length - hdr});
            }
            dst_write(&dst, pkt->raw, pkt->length);
        }
    }
    const uint8_t *mem = (const uint8_t *) mem_dest_get_memory(&dst);
    p.keyblock.assign(mem, mem + dst.writeb);
    dst_close(&dst, true);
    p.nsigs = 2;
    return p;
}

std::string
captured(const std::function<void()> &fn)
{
    testing::internal::CaptureStderr();
    fn();
    return testing::internal::GetCapturedStderr();
}

} // namespace

// A written keybox has gpg's header and blob layout: flags 2, times at 16 and 20, key ID offsets
// at record + 12, user ID records pointing from the blob start into the user ID packet body,
// signature records 0, a valid SHA-1; it reads back to the same keys.
TEST(KbxFormat, WritesGpgLayout)
{
    store_ptr st = new_store();
    load_gpg(st.get(), "gpg/bp256-pub.gpg");
    load_gpg(st.get(), "gpg/dsa-elg-pub.gpg");
    uint32_t before = (uint32_t) time(NULL);
    bytes    kbx = kbx_save(st.get());
    auto     blobs = blobs_of(kbx);
    ASSERT_EQ(blobs.size(), 3u);
    const bytes &hdr = blobs[0];
    ASSERT_EQ(hdr.size(), 32u);
    EXPECT_EQ(hdr[4], 1);
    EXPECT_EQ(hdr[5], 1);
    EXPECT_EQ(rd16(hdr, 6), 2);
    EXPECT_EQ(std::string(hdr.begin() + 8, hdr.begin() + 12), "KBXf");
    EXPECT_EQ(rd32(hdr, 12), 0u);
    EXPECT_GE(rd32(hdr, 16), before);
    EXPECT_EQ(rd32(hdr, 16), rd32(hdr, 20));
    EXPECT_TRUE(all_zero(hdr.data() + 24, 8));

    for (size_t i = 1; i < blobs.size(); i++) {
        SCOPED_TRACE(i);
        const bytes &b = blobs[i];
        EXPECT_EQ(b[4], 2);
        EXPECT_EQ(b[5], 1);
        EXPECT_EQ(rd16(b, 6), 0);
        uint32_t kboff = rd32(b, 8), kblen = rd32(b, 12);
        EXPECT_EQ(kboff + kblen + 20, b.size());
        EXPECT_EQ(bytes(b.end() - 20, b.end()), sha1(bytes(b.begin(), b.end() - 20)));
        uint16_t nkeys = rd16(b, 16);
        EXPECT_EQ(nkeys, 2);
        EXPECT_EQ(rd16(b, 18), 28);
        size_t pos = 20;
        for (unsigned k = 0; k < nkeys; k++, pos += 28) {
            EXPECT_EQ(rd32(b, pos + 20), pos + 12);
            const pgp_key_t *key = vyk_key_store_get_key(st.get(), (i - 1) * 2 + k);
            EXPECT_EQ(bytes(b.begin() + pos, b.begin() + pos + 20), fp_of(key));
        }
        EXPECT_EQ(rd16(b, pos), 0); // serial
        uint16_t nuids = rd16(b, pos + 2);
        EXPECT_EQ(nuids, 1);
        EXPECT_EQ(rd16(b, pos + 4), 12);
        pos += 6;
        uint32_t uoff = rd32(b, pos), ulen = rd32(b, pos + 4);
        std::string uid(b.begin() + uoff, b.begin() + uoff + ulen);
        EXPECT_EQ(uid, i == 1 ? "bp256 <bp256@example.org>" : "dsa-elg <dsa-elg@example.org>");
        // the text lies in the key block, inside the user ID packet
        EXPECT_GT(uoff, kboff);
        uint8_t ctb = b[uoff - 2];
        EXPECT_EQ((ctb & 0x40) ? (ctb & 0x3f) : ((ctb >> 2) & 0xf), PGP_PKT_USER_ID);
        pos += 12;
        uint16_t nsigs = rd16(b, pos);
        EXPECT_EQ(nsigs, 2);
        EXPECT_EQ(rd16(b, pos + 2), 4);
        EXPECT_TRUE(all_zero(b.data() + pos + 4, 4 * nsigs));
        pos += 4 + 4 * nsigs;
        EXPECT_TRUE(all_zero(b.data() + pos, 12)); // trust, validity, reserved, recheck, latest
        EXPECT_GE(rd32(b, pos + 12), before);      // blob creation
        EXPECT_EQ(rd32(b, pos + 16), 0u);          // reserved space
        EXPECT_EQ(pos + 20, kboff);
    }

    store_ptr back = new_store();
    ASSERT_TRUE(kbx_load(back.get(), kbx));
    ASSERT_EQ(vyk_key_store_get_key_count(back.get()), 4u);
    for (size_t i = 0; i < 4; i++) {
        const pgp_key_t *a = vyk_key_store_get_key(st.get(), i), *b = vyk_key_store_get_key(back.get(), i);
        EXPECT_EQ(fp_of(a), fp_of(b));
        ASSERT_EQ(pgp_key_get_rawpacket_count(a), pgp_key_get_rawpacket_count(b));
        for (size_t j = 0; j < pgp_key_get_rawpacket_count(a); j++) {
            const pgp_rawpacket_t *pa = pgp_key_get_rawpacket(a, j), *pb = pgp_key_get_rawpacket(b, j);
            EXPECT_EQ(bytes(pa->raw, pa->raw + pa->length), bytes(pb->raw, pb->raw + pb->length));
        }
        EXPECT_TRUE(b->valid);
    }
    // untouched, the file is written back byte for byte
    EXPECT_EQ(kbx_save(back.get()), kbx);
}

// Only tag-13 user IDs are indexed: a user attribute gets no user ID record.
TEST(KbxFormat, UserAttributesAreNotIndexed)
{
    store_ptr st = new_store();
    load_gpg(st.get(), "keyring/revoked-uid-uattr.gpg");
    auto blobs = blobs_of(kbx_save(st.get()));
    ASSERT_GE(blobs.size(), 2u);
    size_t uattrs = 0, uids = 0;
    for (size_t i = 0; i < vyk_key_store_get_key_count(st.get()); i++) {
        const pgp_key_t *key = vyk_key_store_get_key(st.get(), i);
        for (size_t u = 0; u < pgp_key_get_userid_count(key); u++) {
            (pgp_key_get_userid(key, u)->pkt.tag == PGP_PKT_USER_ID ? uids : uattrs)++;
        }
    }
    ASSERT_GT(uattrs, 0u);
    size_t recs = 0;
    for (size_t i = 1; i < blobs.size(); i++) {
        const bytes &b = blobs[i];
        size_t       pos = 20 + 28 * rd16(b, 16) + 2;
        recs += rd16(b, pos);
        for (unsigned u = 0; u < rd16(b, pos); u++) {
            size_t   rec = pos + 4 + 12 * u;
            uint32_t off = rd32(b, rec), len = rd32(b, rec + 4);
            EXPECT_NE(std::string(b.begin() + off, b.begin() + off + len), "(photo)");
        }
    }
    EXPECT_EQ(recs, uids);
}

// A keybox holds public keys only: a secret key is written in its public form, and the exported
// save refuses secret keys in KBX format.
TEST(KbxFormat, SecretKeysWrittenInPublicForm)
{
    store_ptr st = new_store();
    load_gpg(st.get(), "gpg/p256-sec.gpg");
    ASSERT_TRUE(pgp_key_is_secret(vyk_key_store_get_key(st.get(), 0)));
    bytes kbx = kbx_save(st.get());
    auto  blobs = blobs_of(kbx);
    ASSERT_EQ(blobs.size(), 2u);
    const bytes &b = blobs[1];
    EXPECT_EQ(rd16(b, 6) & 1, 0);
    int tag = (b[rd32(b, 8)] & 0x40) ? (b[rd32(b, 8)] & 0x3f) : ((b[rd32(b, 8)] >> 2) & 0xf);
    EXPECT_EQ(tag, PGP_PKT_PUBLIC_KEY);
    store_ptr back = new_store();
    ASSERT_TRUE(kbx_load(back.get(), kbx));
    ASSERT_EQ(vyk_key_store_get_key_count(back.get()), 2u);
    for (size_t i = 0; i < 2; i++) {
        EXPECT_FALSE(pgp_key_is_secret(vyk_key_store_get_key(back.get(), i)));
        EXPECT_EQ(fp_of(vyk_key_store_get_key(back.get(), i)), fp_of(vyk_key_store_get_key(st.get(), i)));
    }

    vyk_ffi_t ffi = NULL;
    ASSERT_EQ(vyk_ffi_create(&ffi, "KBX", "GPG"), VYK_SUCCESS);
    vyk_output_t out = NULL;
    ASSERT_EQ(vyk_output_to_memory(&out, 0), VYK_SUCCESS);
    EXPECT_EQ(vyk_save_keys(ffi, "KBX", out, VYK_KEYS_SECRET), VYK_ERROR_BAD_PARAMETERS);
    EXPECT_EQ(vyk_save_keys(ffi, "KBX", out, VYK_KEYS_PUBLIC | VYK_KEYS_SECRET),
              VYK_ERROR_BAD_PARAMETERS);
    EXPECT_EQ(vyk_save_keys(ffi, "KBX", out, VYK_KEYS_PUBLIC), VYK_SUCCESS);
    vyk_output_destroy(out);
    vyk_ffi_destroy(ffi);
}

// Header times and flags, deleted blobs, X.509 blobs and the order of blobs are kept; a key the
// store changed is rebuilt in its place with its blob's creation time, the others stay byte for
// byte; a key that left the store leaves its blob.
TEST(KbxFormat, KeepsBlobsInPlace)
{
    BlobParts ed = ed25519_parts();
    bytes     x509 = cat({be32(40), {3, 1}, pattern(34, 9)});
    bytes     deleted = cat({be32(30), {0, 1}, pattern(24, 3)});
    store_ptr src = new_store();
    load_gpg(src.get(), "gpg/bp256-pub.gpg");
    auto  bp = blobs_of(kbx_save(src.get()));
    bytes kbx = cat({header_blob(1111, 2222), deleted, pgp_blob(ed), x509, bp[1]});

    store_ptr st = new_store();
    ASSERT_TRUE(kbx_load(st.get(), kbx));
    EXPECT_EQ(vyk_key_store_get_key_count(st.get()), 5u);
    const kbx_blob_t *header = *(const kbx_blob_t **) list_front(st->blobs);
    EXPECT_EQ(header->header.file_created_at, 1111u);
    EXPECT_EQ(header->header.last_maintenance_run, 2222u);
    EXPECT_EQ(header->header.flags, 2);
    EXPECT_EQ(kbx_save(st.get()), kbx);

    // the same key with a user ID it lacks, merged in, changes its packets
    pgp_key_t *ed_key = vyk_key_store_get_key(st.get(), 0);
    size_t     before = pgp_key_get_rawpacket_count(ed_key);
    pgp_transferable_key_t tkey = {};
    ASSERT_EQ(transferable_key_from_key(&tkey, ed_key), VYK_SUCCESS);
    ASSERT_TRUE(transferable_key_add_userid(&tkey, "second <second@example.org>"));
    pgp_key_t more = {};
    ASSERT_TRUE(pgp_key_from_transferable_key(&more, &tkey));
    transferable_key_destroy(&tkey);
    ASSERT_EQ(vyk_key_store_add_key(st.get(), &more), ed_key);
    ASSERT_GT(pgp_key_get_rawpacket_count(ed_key), before);
    auto blobs = blobs_of(kbx_save(st.get()));
    ASSERT_EQ(blobs.size(), 5u);
    EXPECT_EQ(blobs[0], header_blob(1111, 2222));
    EXPECT_EQ(blobs[1], deleted);
    EXPECT_NE(blobs[2], pgp_blob(ed));
    EXPECT_EQ(rd16(blobs[2], 20 + 28 * 3 + 2), 2); // two user ID records now
    size_t trailer = blobs[2].size() - 20 - rd32(blobs[2], 12) - 8;
    EXPECT_EQ(rd32(blobs[2], trailer), ed.created);
    EXPECT_EQ(blobs[3], x509);
    EXPECT_EQ(blobs[4], bp[1]);

    // removing the bp256 key drops its blob
    std::vector<pgp_key_t *> gone = {vyk_key_store_get_key(st.get(), 3), vyk_key_store_get_key(st.get(), 4)};
    for (pgp_key_t *k : gone) {
        pgp_key_free_data(k);
        ASSERT_TRUE(vyk_key_store_remove_key(st.get(), k));
    }
    blobs = blobs_of(kbx_save(st.get()));
    ASSERT_EQ(blobs.size(), 4u);
    EXPECT_EQ(blobs[3], x509);
}

namespace {

struct BadCase {
    const char *name;
    // changes the middle blob (the ed25519 key) of header + blob + bp256 blob
    std::function<void(bytes &)> mutate;
    bool        rehash;  // recompute the blob's SHA-1 after the change
    bool        loads;   // the load succeeds
    size_t      keys;    // keys loaded
    const char *log;     // part of the log
};

void
set16(bytes &b, size_t at, uint16_t v)
{
    b[at] = (uint8_t)(v >> 8);
    b[at + 1] = (uint8_t) v;
}

void
set32(bytes &b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; i++) {
        b[at + i] = (uint8_t)(v >> (24 - 8 * i));
    }
}

// Offset of the user ID count of a gpg-layout blob without serial number.
size_t
uid_count_at(const bytes &b)
{
    return 20 + 28 * rd16(b, 16) + 2;
}

} // namespace

// Damaged blobs are logged and kept as they are while the rest of the keybox loads; framing that
// hides where the next blob starts fails the load, keeping the keys read before. Nothing crashes.
TEST(KbxFormat, BadInput)
{
    BlobParts ed = ed25519_parts();
    store_ptr bpst = new_store();
    load_gpg(bpst.get(), "gpg/bp256-pub.gpg");
    bytes bp = blobs_of(kbx_save(bpst.get()))[1];
    bytes hdr = header_blob(1111, 2222);

    BlobParts noid = ed;
    noid.uids.clear();
    BlobParts alien;
    // a version 4 key of an unknown algorithm
    alien.keyblock = cat({{0x98, 10, 4}, be32(1700000000), {99, 0, 8, 0xff, 0x01}});
    alien.fps = {bytes(20, 0xaa)};
    alien.uids.clear();
    alien.nsigs = 0;

    const BadCase cases[] = {
      {"bad SHA-1", [](bytes &b) { b.back() ^= 1; }, false, true, 2, "SHA-1 checksum mismatch"},
      {"unknown type", [](bytes &b) { b[4] = 5; }, true, true, 2, "Unsupported blob type: 5"},
      {"blob version", [](bytes &b) { b[5] = 2; }, true, true, 2, "Wrong version, expect 1 but has 2"},
      {"no keys", [](bytes &b) { set16(b, 16, 0); }, true, true, 2, "at least 1 key"},
      {"key record size", [](bytes &b) { set16(b, 18, 27); }, true, true, 2, "at least 28 bytes"},
      {"key records past the end", [](bytes &b) { set16(b, 16, 5000); }, true, true, 2, "do not fit"},
      {"key ID offset outside", [](bytes &b) { set32(b, 40, (uint32_t) b.size() - 4); }, true, true, 2,
       "key ID offset"},
      {"user ID outside", [](bytes &b) { set32(b, uid_count_at(b) + 4, (uint32_t) b.size()); }, true, true, 2,
       "is outside the blob"},
      {"signature count past the end", [](bytes &b) { set16(b, uid_count_at(b) + 4 + 12, 60000); }, true, true, 2,
       "signature records"},
      {"key block outside", [](bytes &b) { set32(b, 12, rd32(b, 12) + 1000); }, true, true, 2,
       "Wrong keyblock offset/length"},
      {"empty key block", [](bytes &b) { set32(b, 12, 0); }, true, true, 2, "PGP blob have zero size"},
      {"truncated last blob", nullptr, false, false, 3, "but file contains only"},
      {"blob length 4", [](bytes &b) { set32(b, 0, 4); }, false, false, 0, "shouldn't be less of header"},
      {"blob over 5 MiB", [](bytes &b) { set32(b, 0, 6000000); }, false, false, 0, "but limit is 5242880"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        bytes blob = pgp_blob(ed);
        if (c.mutate) {
            c.mutate(blob);
        }
        if (c.rehash) {
            bytes body(blob.begin(), blob.end() - 20);
            blob = cat({body, sha1(body)});
        }
        bytes kbx = cat({hdr, blob, bp});
        if (!c.mutate) {
            kbx.resize(kbx.size() - 10);
        }
        store_ptr   st = new_store();
        bool        ok = true;
        std::string log = captured([&] { ok = kbx_load(st.get(), kbx); });
        EXPECT_EQ(ok, c.loads);
        EXPECT_EQ(vyk_key_store_get_key_count(st.get()), c.keys) << log;
        EXPECT_TRUE(contains(log, c.log)) << log;
        if (c.loads) {
            // the damaged blob goes back as it came, in its place
            EXPECT_EQ(kbx_save(st.get()), kbx);
        }
    }

    // with no user IDs the user ID record size must still be 12 or more
    bytes blob = pgp_blob(noid);
    set16(blob, uid_count_at(blob) + 2, 10);
    bytes       body(blob.begin(), blob.end() - 20);
    store_ptr   st = new_store();
    std::string log = captured([&] { EXPECT_TRUE(kbx_load(st.get(), cat({hdr, body, sha1(body)}))); });
    EXPECT_TRUE(contains(log, "UID structure at least 12 bytes")) << log;
    EXPECT_EQ(vyk_key_store_get_key_count(st.get()), 0u);

    // a key block that cannot be read is skipped with a log line and kept for saving, twice
    bytes kbx = cat({hdr, pgp_blob(alien), bp, pgp_blob(alien)});
    st = new_store();
    log = captured([&] { EXPECT_TRUE(kbx_load(st.get(), kbx)); });
    EXPECT_TRUE(contains(log, "skipping a key block that cannot be read")) << log;
    EXPECT_EQ(vyk_key_store_get_key_count(st.get()), 2u);
    // the blobs keep those bytes, the store's own list of unreadable bytes stays consistent
    EXPECT_TRUE(st->skipped.empty());
    EXPECT_TRUE(st->skipped_index.empty());
    EXPECT_EQ(kbx_save(st.get()), kbx);

    // a header with a lower-case magic is read; only a header is an empty keybox
    st = new_store();
    EXPECT_TRUE(kbx_load(st.get(), cat({header_blob(5, 6, "kbxf"), pgp_blob(ed)})));
    EXPECT_EQ(vyk_key_store_get_key_count(st.get()), 3u);
    st = new_store();
    EXPECT_TRUE(kbx_load(st.get(), hdr));
    EXPECT_EQ(vyk_key_store_get_key_count(st.get()), 0u);
    EXPECT_EQ(kbx_save(st.get()), hdr);
}

// Each index bound is exact: a user ID text may end at the blob's last byte but not one past
// it, and the key block must end before the trailing checksum.
TEST(KbxFormat, RecordBoundsAreExact)
{
    BlobParts ed = ed25519_parts();
    store_ptr bpst = new_store();
    load_gpg(bpst.get(), "gpg/bp256-pub.gpg");
    bytes bp = blobs_of(kbx_save(bpst.get()))[1];
    bytes hdr = header_blob(1111, 2222);
    // the first user ID record's offset and length fields
    auto uid_rec = [](const bytes &b) { return uid_count_at(b) + 4; };
    struct Case {
        const char *                 name;
        std::function<void(bytes &)> mutate;
        size_t                       keys; // the bp256 key alone when the blob is refused
        const char *                 log;
    };
    const Case cases[] = {
      {"user ID one byte past the blob",
       [&](bytes &b) { set32(b, uid_rec(b) + 4, (uint32_t)(b.size() + 1 - rd32(b, uid_rec(b)))); }, 2,
       "is outside the blob"},
      {"user ID ending at the last byte",
       [&](bytes &b) { set32(b, uid_rec(b) + 4, (uint32_t)(b.size() - rd32(b, uid_rec(b)))); }, 5, ""},
      {"key block one byte into the checksum", [](bytes &b) { set32(b, 12, rd32(b, 12) + 1); }, 2,
       "Wrong keyblock offset/length"},
      {"key block moved one byte onto the checksum", [](bytes &b) { set32(b, 8, rd32(b, 8) + 1); }, 2,
       "Wrong keyblock offset/length"},
      {"key block starting in the checksum",
       [](bytes &b) {
           set32(b, 8, (uint32_t)(b.size() - 20));
           set32(b, 12, 1);
       },
       2, "Wrong keyblock offset/length"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        bytes blob = pgp_blob(ed);
        c.mutate(blob);
        bytes body(blob.begin(), blob.end() - 20);
        bytes kbx = cat({hdr, body, sha1(body), bp});
        store_ptr   st = new_store();
        bool        ok = false;
        std::string log = captured([&] { ok = kbx_load(st.get(), kbx); });
        EXPECT_TRUE(ok) << log;
        EXPECT_EQ(vyk_key_store_get_key_count(st.get()), c.keys) << log;
        EXPECT_TRUE(contains(log, c.log)) << log;
    }
}

// A key too large for one blob is refused alone; the other keys are written.
TEST(KbxFormat, OversizedKeyRefusedAlone)
{
    store_ptr st = new_store();
    load_gpg(st.get(), "gpg/bp256-pub.gpg");
    load_gpg(st.get(), "gpg/ed25519-pub.gpg");
    pgp_key_t *big = vyk_key_store_get_key(st.get(), 0);
    size_t     len = 5300000;
    bytes      uattr = cat({{0xd1, 0xff}, be32((uint32_t) len), bytes(len, 0x01)});
    ASSERT_TRUE(pgp_key_add_rawpacket(big, uattr.data(), uattr.size(), PGP_PKT_USER_ATTR));
    bytes       kbx;
    std::string log = captured([&] { kbx = kbx_save(st.get()); });
    EXPECT_TRUE(contains(log, "more than a keybox allows")) << log;
    auto blobs = blobs_of(kbx);
    ASSERT_EQ(blobs.size(), 2u);
    EXPECT_EQ(bytes(blobs[1].begin() + 20, blobs[1].begin() + 40), fp_of(vyk_key_store_get_key(st.get(), 2)));
}

namespace {

std::string
lock_text(pid_t pid)
{
    char host[256] = {};
    gethostname(host, sizeof(host) - 1);
    char buf[300];
    snprintf(buf, sizeof(buf), "%10d\n%s\n", (int) pid, host);
    return buf;
}

} // namespace

// Saving a keybox file takes gpg's dot-lock, written as gpg writes it, and releases it; a lock
// held by a live process fails the save and leaves the file; a lock of a process that is gone
// is removed.
TEST(KbxLock, SaveTakesGpgDotLock)
{
    TempDir     dir;
    std::string path = dir.file("pubring.kbx");
    std::string lockpath = path + ".lock";
    store_ptr   st = new_store(PGP_KEY_STORE_KBX, path);
    load_gpg(st.get(), "gpg/ed25519-pub.gpg");

    std::string lock;
    ASSERT_EQ(kbx_lock_take(path.c_str(), lock), VYK_SUCCESS);
    EXPECT_EQ(lock, lockpath);
    EXPECT_EQ(file_text(lockpath), lock_text(getpid()));
    // held, here by this very process: the save waits briefly, then fails
    std::string log = captured([&] { EXPECT_FALSE(vyk_key_store_write_to_path(st.get())); });
    EXPECT_TRUE(contains(log, "is locked by another process")) << log;
    EXPECT_TRUE(file_bytes(path).empty());
    EXPECT_EQ(file_text(lockpath), lock_text(getpid()));
    kbx_lock_release(lock);
    EXPECT_NE(access(lockpath.c_str(), F_OK), 0);

    EXPECT_TRUE(vyk_key_store_write_to_path(st.get()));
    EXPECT_NE(access(lockpath.c_str(), F_OK), 0);
    EXPECT_FALSE(file_bytes(path).empty());

    // a lock left behind by a process of this host that has exited
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (!child) {
        _exit(0);
    }
    ASSERT_EQ(waitpid(child, NULL, 0), child);
    write_file(lockpath, lock_text(child));
    log = captured([&] { EXPECT_TRUE(vyk_key_store_write_to_path(st.get())); });
    EXPECT_TRUE(contains(log, "removing stale lock file")) << log;
    EXPECT_NE(access(lockpath.c_str(), F_OK), 0);
    // a lock of another host is never taken over
    write_file(lockpath, "     " + std::to_string(child) + "\nsome-other-host\n");
    log = captured([&] { EXPECT_FALSE(vyk_key_store_write_to_path(st.get())); });
    EXPECT_TRUE(contains(log, "is locked by another process")) << log;
}

// The exported save to a file output takes the same lock: VYK_ERROR_ACCESS while it is held, the
// old file left whole; a temporary-file output is in place when the save returns, lock released.
TEST(KbxLock, ExportedSaveToFileTakesLock)
{
    TempDir     dir;
    std::string path = dir.file("pubring.kbx");
    write_file(path, "old");
    vyk_ffi_t ffi = NULL;
    ASSERT_EQ(vyk_ffi_create(&ffi, "KBX", "G10"), VYK_SUCCESS);
    vyk_input_t in = NULL;
    ASSERT_EQ(vyk_input_from_path(&in, data_path("gpg/ed25519-pub.gpg").c_str()), VYK_SUCCESS);
    ASSERT_EQ(vyk_load_keys(ffi, "GPG", in, VYK_KEYS_PUBLIC), VYK_SUCCESS);
    vyk_input_destroy(in);

    std::string lock;
    ASSERT_EQ(kbx_lock_take(path.c_str(), lock), VYK_SUCCESS);
    vyk_output_t out = NULL;
    ASSERT_EQ(vyk_output_to_file(&out, path.c_str(), VYK_OUTPUT_OVERWRITE | VYK_OUTPUT_TEMPFILE), VYK_SUCCESS);
    EXPECT_EQ(vyk_save_keys(ffi, "KBX", out, VYK_KEYS_PUBLIC), VYK_ERROR_ACCESS);
    vyk_output_destroy(out);
    EXPECT_EQ(file_text(path), "old");
    kbx_lock_release(lock);

    ASSERT_EQ(vyk_output_to_file(&out, path.c_str(), VYK_OUTPUT_OVERWRITE | VYK_OUTPUT_TEMPFILE), VYK_SUCCESS);
    EXPECT_EQ(vyk_save_keys(ffi, "KBX", out, VYK_KEYS_PUBLIC), VYK_SUCCESS);
    bytes saved = file_bytes(path);
    EXPECT_EQ(std::string(saved.begin() + 8, saved.begin() + 12), "KBXf");
    EXPECT_NE(access((path + ".lock").c_str(), F_OK), 0);
    vyk_output_destroy(out);
    EXPECT_EQ(file_bytes(path), saved);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"pubring.kbx"});
    vyk_ffi_destroy(ffi);
}

// Every prefix of a keybox and every byte of its index set to 0xff or 0x00 loads or fails
// cleanly; a prefix that ends on a blob boundary loads the blobs before it.
TEST(KbxFormat, TruncationAndByteSweep)
{
    BlobParts ed = ed25519_parts();
    bytes     hdr = header_blob(1, 2);
    bytes     blob = pgp_blob(ed);
    bytes     kbx = cat({hdr, blob});
    testing::internal::CaptureStderr();
    for (size_t len = 0; len < kbx.size(); len++) {
        store_ptr st = new_store();
        bool      ok = kbx_load(st.get(), bytes(kbx.begin(), kbx.begin() + len));
        EXPECT_EQ(ok, len == 0 || len == hdr.size()) << len;
        EXPECT_EQ(vyk_key_store_get_key_count(st.get()), 0u) << len;
    }
    size_t index_end = rd32(blob, 8);
    for (size_t at = 4; at < index_end; at++) {
        for (uint8_t v : {0x00, 0xff}) {
            bytes b = blob;
            b[at] = v;
            bytes     body(b.begin(), b.end() - 20);
            bytes     image = cat({hdr, body, sha1(body)});
            store_ptr st = new_store();
            if (kbx_load(st.get(), image)) {
                // what loads is written back as it was read
                EXPECT_TRUE(kbx_save(st.get()) == image) << "byte " << at << " = " << (int) v;
            }
        }
    }
    testing::internal::GetCapturedStderr();
}

// Blobs whose internal counts and lengths are absurd are each skipped with a log line, and the
// load says how many it skipped; the other blobs load.
TEST(KbxFormat, AbsurdLengthsAreLoggedAndCounted)
{
    BlobParts ed = ed25519_parts();
    bytes     hdr = header_blob(1111, 2222);
    const std::function<void(bytes &)> spoil[] = {
      [](bytes &b) { set16(b, 16, 0xffff); },                        // key records
      [](bytes &b) { set16(b, 18, 0xffff); },                        // key record size
      [](bytes &b) { set16(b, uid_count_at(b), 0xffff); },           // user ID records
      [](bytes &b) { set16(b, uid_count_at(b) + 2, 0xffff); },       // user ID record size
      [](bytes &b) { set32(b, 12, 0xffffffff); },                    // key block length
      [](bytes &b) { set32(b, 8, 0xfffffff0); },                     // key block offset
    };
    bytes kbx = hdr;
    for (const auto &fn : spoil) {
        bytes blob = pgp_blob(ed);
        fn(blob);
        bytes body(blob.begin(), blob.end() - 20);
        kbx = cat({kbx, body, sha1(body)});
    }
    kbx = cat({kbx, pgp_blob(ed)});
    store_ptr   st = new_store();
    bool        ok = false;
    std::string log = captured([&] { ok = kbx_load(st.get(), kbx); });
    EXPECT_TRUE(ok);
    EXPECT_EQ(vyk_key_store_get_key_count(st.get()), 3u) << log;
    for (size_t i = 1; i <= 6; i++) {
        EXPECT_TRUE(contains(log, "blob " + std::to_string(i) + " (type 2")) << log;
    }
    EXPECT_TRUE(contains(log, "6 of 8 keybox blobs could not be read and were skipped")) << log;
    // the skipped blobs go back as they came
    EXPECT_EQ(kbx_save(st.get()), kbx);

    // nothing is said when every blob was read
    st = new_store();
    log = captured([&] { ok = kbx_load(st.get(), cat({hdr, pgp_blob(ed)})); });
    EXPECT_TRUE(ok);
    EXPECT_FALSE(contains(log, "keybox blobs could not be read")) << log;
}
