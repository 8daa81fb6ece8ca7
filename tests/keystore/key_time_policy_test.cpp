// Keys and signatures at the edges of time: validity at the last second of a period and not at
// its end, for keys, subkeys and signatures; and the weak-hash cut-offs of self-signatures and
// document signatures as a caller of the exported interface sees them, with the context flag
// that accepts them; and keys whose self-certification has a critical subpacket. The test keys
// are made with the library clock fixed at chosen seconds.
#include <gtest/gtest.h>
#include <functional>
#include <string>
#include "fixed-clock.h"
#include "ffi-test-helpers.h"
#include "key-builder.h"
#include "key/key-signatures.h"
#include "key/policy.h"
#include "key/signer-validity.h"
#include "packet/signature-packet.h"

namespace {

const uint32_t Y2010 = 1262304000; // 2010-01-01, when the test keys are made

const std::string DATA = "The data signed in these tests.\n";

using HashFeed = std::function<bool(const pgp_signature_t &, pgp_hash_t &)>;

// A signature by signer made at the clock's now over what feed hashes; expiration 0: none.
// hashed adds further hashed subpackets before it is signed.
pgp_signature_t
signed_by(const pgp_key_pkt_t &signer, pgp_sig_type_t type, pgp_hash_alg_t halg, uint32_t expiration,
          const HashFeed &feed, const std::function<void(pgp_signature_t &)> &hashed = nullptr)
{
    pgp_signature_t sig = {};
    sig.version = PGP_V4;
    sig.type = type;
    sig.palg = signer.alg;
    sig.halg = halg;
    pgp_fingerprint_t fp = {};
    EXPECT_EQ(pgp_fingerprint(&fp, &signer), VYK_SUCCESS);
    EXPECT_TRUE(signature_set_creation(&sig, pgp_time_now()));
    EXPECT_TRUE(signature_set_keyfp(&sig, &fp));
    if (expiration) {
        EXPECT_TRUE(signature_set_expiration(&sig, expiration));
    }
    if (hashed) {
        hashed(sig);
    }
    EXPECT_TRUE(signature_fill_hashed_data(&sig));
    pgp_hash_t hash = {};
    EXPECT_TRUE(feed(sig, hash));
    EXPECT_EQ(signature_calculate(&sig, &signer.material, &hash, test_rng()), VYK_SUCCESS);
    return sig;
}

HashFeed
over_data()
{
    return [](const pgp_signature_t &sig, pgp_hash_t &hash) {
        return pgp_hash_create(&hash, sig.halg) && !pgp_hash_add(&hash, DATA.data(), DATA.size());
    };
}

// A detached signature over DATA by key's primary, made now, as packet bytes.
std::string
detached(const BuiltKey &key, pgp_hash_alg_t halg)
{
    pgp_signature_t sig = signed_by(key.tkey.key, PGP_SIG_BINARY, halg, 0, over_data());
    MemDest         out;
    EXPECT_TRUE(stream_write_signature(&sig, &out.dst));
    free_signature(&sig);
    bytes b = out.get();
    return std::string(b.begin(), b.end());
}

std::string
as_text(const bytes &b)
{
    return std::string(b.begin(), b.end());
}

// Whether the key with user ID uid (its idx-th subkey when idx >= 0) is valid now.
bool
valid_now(vyk_ffi_t ffi, const char *uid, int idx = -1)
{
    KeyHandle key;
    EXPECT_EQ(vyk_locate_key(ffi, "userid", uid, key.out()), VYK_SUCCESS) << uid;
    KeyHandle sub;
    if (idx >= 0) {
        EXPECT_EQ(vyk_key_get_subkey_at(key, (size_t) idx, sub.out()), VYK_SUCCESS);
    }
    bool valid = false;
    EXPECT_EQ(vyk_key_is_valid(idx >= 0 ? sub.h : key.h, &valid), VYK_SUCCESS);
    return valid;
}

// Status and hash name of the one signature of a detached verification of DATA.
std::pair<vyk_result_t, std::string>
verify_detached(vyk_ffi_t ffi, const std::string &sig)
{
    MemInput        data(DATA), sigin(sig);
    vyk_op_verify_t op = nullptr;
    EXPECT_EQ(vyk_op_verify_detached_create(&op, ffi, data.in, sigin.in), VYK_SUCCESS);
    testing::internal::CaptureStderr();
    vyk_op_verify_execute(op);
    testing::internal::GetCapturedStderr();
    vyk_op_verify_signature_t one = nullptr;
    EXPECT_EQ(vyk_op_verify_get_signature_at(op, 0, &one), VYK_SUCCESS);
    std::pair<vyk_result_t, std::string> out(VYK_ERROR_GENERIC, "");
    if (one) {
        out.first = vyk_op_verify_signature_get_status(one);
        char *hash = nullptr;
        EXPECT_EQ(vyk_op_verify_signature_get_hash(one, &hash), VYK_SUCCESS);
        out.second = take_text(hash);
    }
    vyk_op_verify_destroy(op);
    return out;
}

// Result of encrypting DATA to key.
vyk_result_t
encrypt_to(vyk_ffi_t ffi, vyk_key_handle_t key)
{
    MemInput         in(DATA);
    MemOutput        out;
    vyk_op_encrypt_t op = nullptr;
    EXPECT_EQ(vyk_op_encrypt_create(&op, ffi, in.in, out.out), VYK_SUCCESS);
    testing::internal::CaptureStderr();
    vyk_result_t ret = vyk_op_encrypt_add_recipient(op, key);
    if (!ret) {
        ret = vyk_op_encrypt_execute(op);
    }
    testing::internal::GetCapturedStderr();
    vyk_op_encrypt_destroy(op);
    return ret;
}

// Adds a subpacket of type with data, critical, in the hashed area or not.
void
add_subpkt(pgp_signature_t &sig, uint8_t type, const bytes &data, bool hashed)
{
    pgp_sig_subpkt_t *sp = signature_add_subpkt(&sig, (pgp_sig_subpacket_type_t) type, data.size(), false);
    ASSERT_NE(sp, nullptr);
    memcpy(sp->data, data.data(), data.size());
    sp->critical = 1;
    sp->hashed = hashed;
    signature_parse_subpacket(sp);
}

vyk_result_t
load_public(vyk_ffi_t ffi, const std::string &data)
{
    MemInput in(data);
    testing::internal::CaptureStderr();
    vyk_result_t ret = vyk_load_keys(ffi, "GPG", in.in, VYK_KEYS_PUBLIC);
    testing::internal::GetCapturedStderr();
    return ret;
}

} // namespace

// A key, a subkey and a self-signature that each run for a period are valid at its last second
// and not at its end; so is a signing key for the signatures it makes, and a document signature
// for its own period and its creation time.
TEST(KeyTimes, ValidToTheLastSecondOfEachPeriod)
{
    const uint32_t P = 1000; // key expiration
    const uint32_t Q = 400;  // subkey expiration
    const uint32_t E = 700;  // expiration of a self-certification itself
    FixedClock     clock(Y2010);
    BuiltKey       key;
    key.generate();
    key.certify("Alice <alice@example.org>", nullptr, PGP_KF_SIGN | PGP_KF_CERTIFY, P);
    key.add_subkey(true, nullptr, Q);
    // a key whose only self-certification expires E seconds after it was made
    BuiltKey short_cert;
    short_cert.generate();
    pgp_transferable_userid_t *uid = transferable_key_add_userid(&short_cert.tkey, "Bob <bob@example.org>");
    const pgp_key_pkt_t &      bob = short_cert.tkey.key;
    pgp_signature_t cert = signed_by(bob, PGP_CERT_POSITIVE, PGP_HASH_SHA256, E,
                                     [&](const pgp_signature_t &sig, pgp_hash_t &hash) {
                                         return signature_hash_certification(&sig, &bob, &uid->uid, &hash);
                                     });
    ASSERT_TRUE(list_append_moved(&uid->signatures, &cert));
    const std::string keys = as_text(key.packets()) + as_text(short_cert.packets());

    // Validated when loaded, and asked later, at each second around each end.
    for (uint32_t t : {Q - 1, Q, E - 1, E, P - 1, P}) {
        SCOPED_TRACE("key age " + std::to_string(t));
        clock.set(Y2010 + t);
        Store store;
        testing::internal::CaptureStderr();
        ASSERT_EQ(store.load(bytes(keys.begin(), keys.end())), VYK_SUCCESS);
        testing::internal::GetCapturedStderr();
        const pgp_key_t *primary = store.by_pkt(key.tkey.key);
        const pgp_key_t *subkey =
          store.by_pkt(((pgp_transferable_subkey_t *) list_front(key.tkey.subkeys))->subkey);
        ASSERT_TRUE(primary && subkey);
        EXPECT_EQ(primary->valid, t < P);
        EXPECT_EQ(subkey->valid, t < Q);
        EXPECT_EQ(store.by_pkt(bob)->valid, t < E);
        testing::internal::CaptureStderr();
        EXPECT_EQ(signer_usable_at(primary, nullptr, Y2010 + t), t < P);
        testing::internal::GetCapturedStderr();

        Ffi ffi;
        clock.set(Y2010 + t - 1);
        ASSERT_EQ(load_public(ffi, keys), VYK_SUCCESS);
        clock.set(Y2010 + t);
        EXPECT_EQ(valid_now(ffi, "Alice <alice@example.org>"), t < P);
        EXPECT_EQ(valid_now(ffi, "Alice <alice@example.org>", 0), t < Q);
        KeyHandle handle;
        ASSERT_EQ(vyk_locate_key(ffi, "userid", "Alice <alice@example.org>", handle.out()), VYK_SUCCESS);
        uint64_t till = 0;
        ASSERT_EQ(vyk_key_valid_till(handle, &till), VYK_SUCCESS);
        EXPECT_EQ(till, t < P ? (uint64_t) Y2010 + P : 0);
        // encryption goes to the subkey while it lasts; the primary key cannot encrypt
        EXPECT_EQ(encrypt_to(ffi, handle) == VYK_SUCCESS, t < Q);
    }

    // The certification and binding checks report the key and subkey expired from the end on.
    clock.set(Y2010 + P - 1);
    Store store;
    testing::internal::CaptureStderr();
    ASSERT_EQ(store.load(key.packets()), VYK_SUCCESS);
    testing::internal::GetCapturedStderr();
    pgp_key_t *primary = store.by_pkt(key.tkey.key);
    ASSERT_NE(primary, nullptr);
    pgp_transferable_userid_t *alice = (pgp_transferable_userid_t *) list_front(key.tkey.userids);
    pgp_transferable_subkey_t *sub = (pgp_transferable_subkey_t *) list_front(key.tkey.subkeys);
    struct Period {
        const char *what;
        uint32_t    end;
        std::function<vyk_result_t(pgp_signature_info_t &)> check;
    } periods[] = {
      {"self-certification", P,
       [&](pgp_signature_info_t &s) {
           s.sig = (pgp_signature_t *) list_front(alice->signatures);
           return signature_check_certification(&s, &key.tkey.key, &alice->uid);
       }},
      {"subkey binding", Q,
       [&](pgp_signature_info_t &s) {
           s.sig = (pgp_signature_t *) list_front(sub->signatures);
           return signature_check_binding(&s, &key.tkey.key, &sub->subkey);
       }},
    };
    for (const Period &p : periods) {
        for (uint32_t t : {p.end - 1, p.end}) {
            SCOPED_TRACE(std::string(p.what) + " at key age " + std::to_string(t));
            clock.set(Y2010 + t);
            pgp_signature_info_t sinfo = {};
            sinfo.signer = primary;
            sinfo.signer_valid = true;
            testing::internal::CaptureStderr();
            EXPECT_EQ(p.check(sinfo), VYK_SUCCESS);
            testing::internal::GetCapturedStderr();
            EXPECT_TRUE(sinfo.valid);
            EXPECT_EQ(sinfo.expired, t == p.end);
        }
    }

    // Document signatures: one with its own period S made at key age 10, and ones made at the
    // key's last second and at its end.
    const uint32_t S = 300;
    clock.set(Y2010 + 10);
    pgp_signature_t timed = signed_by(key.tkey.key, PGP_SIG_BINARY, PGP_HASH_SHA256, S, over_data());
    clock.set(Y2010 + P - 1);
    pgp_signature_t last = signed_by(key.tkey.key, PGP_SIG_BINARY, PGP_HASH_SHA256, 0, over_data());
    clock.set(Y2010 + P);
    pgp_signature_t late = signed_by(key.tkey.key, PGP_SIG_BINARY, PGP_HASH_SHA256, 0, over_data());
    struct DocCase {
        const char *     what;
        pgp_signature_t *sig;
        uint32_t         now; // key age
        vyk_result_t     result;
    } docs[] = {
      {"before it was made", &timed, 9, VYK_ERROR_SIGNATURE_EXPIRED},
      {"when it was made", &timed, 10, VYK_SUCCESS},
      {"last second of its period", &timed, 10 + S - 1, VYK_SUCCESS},
      {"end of its period", &timed, 10 + S, VYK_ERROR_SIGNATURE_EXPIRED},
      {"made at the key's last second", &last, P + 5, VYK_SUCCESS},
      {"made when the key expired", &late, P + 5, VYK_ERROR_SIGNATURE_INVALID},
    };
    for (const DocCase &d : docs) {
        SCOPED_TRACE(d.what);
        clock.set(Y2010 + d.now);
        pgp_hash_t hash = {};
        ASSERT_TRUE(over_data()(*d.sig, hash));
        pgp_signature_info_t sinfo = {};
        sinfo.sig = d.sig;
        sinfo.signer = primary;
        sinfo.signer_valid = true;
        testing::internal::CaptureStderr();
        EXPECT_EQ(signature_check(&sinfo, &hash), d.result);
        testing::internal::GetCapturedStderr();
    }
    free_signature(&timed);
    free_signature(&last);
    free_signature(&late);
}

// Through the exported interface: a key whose SHA-1 self-signatures were made from the cut-off
// on is not valid, an older one is; a SHA-1 document signature made from its cut-off on is
// invalid and reports its hash. VYK_FFI_ACCEPT_WEAK_HASHES accepts them, for the keys already
// loaded and those loaded later, and clearing it refuses them again.
TEST(WeakHashPolicy, ContextFlagAcceptsThem)
{
    FixedClock clock(Y2010);
    BuiltKey   signer, old_key, new_key;
    signer.generate();
    old_key.generate();
    new_key.generate();
    signer.certify("Signer <signer@example.org>");
    old_key.halg = PGP_HASH_SHA1;
    new_key.halg = PGP_HASH_SHA1;
    clock.set(PGP_WEAK_HASH_SELF_CUTOFF - 1);
    old_key.certify("Old <old@example.org>");
    old_key.add_subkey();
    clock.set(PGP_WEAK_HASH_SELF_CUTOFF);
    new_key.certify("New <new@example.org>");
    new_key.add_subkey();
    clock.set(PGP_WEAK_HASH_DATA_CUTOFF - 1);
    const std::string sig_before = detached(signer, PGP_HASH_SHA1);
    clock.set(PGP_WEAK_HASH_DATA_CUTOFF);
    const std::string sig_at = detached(signer, PGP_HASH_SHA1);
    const std::string sig_ripemd = detached(signer, PGP_HASH_RIPEMD);
    clock.set(PGP_WEAK_HASH_SELF_CUTOFF + 10);
    // SHA-256 itself, but by a key that counts only while its SHA-1 self-signature does
    const std::string sig_by_new = detached(new_key, PGP_HASH_SHA256);
    clock.set(PGP_WEAK_HASH_SELF_CUTOFF + 100);
    const std::string keys =
      as_text(signer.packets()) + as_text(old_key.packets()) + as_text(new_key.packets());

    Ffi ffi;
    ASSERT_EQ(load_public(ffi, keys), VYK_SUCCESS);
    auto expect_state = [&](bool accepted) {
        EXPECT_TRUE(valid_now(ffi, "Signer <signer@example.org>"));
        EXPECT_TRUE(valid_now(ffi, "Old <old@example.org>"));
        EXPECT_TRUE(valid_now(ffi, "Old <old@example.org>", 0));
        EXPECT_EQ(valid_now(ffi, "New <new@example.org>"), accepted);
        EXPECT_EQ(valid_now(ffi, "New <new@example.org>", 0), accepted);
        using R = std::pair<vyk_result_t, std::string>;
        EXPECT_EQ(verify_detached(ffi, sig_before), R(VYK_SUCCESS, "SHA1"));
        EXPECT_EQ(verify_detached(ffi, sig_at),
                  R(accepted ? VYK_SUCCESS : VYK_ERROR_SIGNATURE_INVALID, "SHA1"));
        EXPECT_EQ(verify_detached(ffi, sig_ripemd),
                  R(accepted ? VYK_SUCCESS : VYK_ERROR_SIGNATURE_INVALID, "RIPEMD160"));
        EXPECT_EQ(verify_detached(ffi, sig_by_new),
                  R(accepted ? VYK_SUCCESS : VYK_ERROR_SIGNATURE_INVALID, "SHA256"));
    };
    {
        SCOPED_TRACE("default");
        expect_state(false);
    }
    ASSERT_EQ(vyk_ffi_set_flags(ffi, VYK_FFI_ACCEPT_WEAK_HASHES), VYK_SUCCESS);
    {
        SCOPED_TRACE("accepted, keys loaded before");
        expect_state(true);
    }
    ASSERT_EQ(vyk_unload_keys(ffi, VYK_KEYS_PUBLIC), VYK_SUCCESS);
    ASSERT_EQ(load_public(ffi, keys), VYK_SUCCESS);
    {
        SCOPED_TRACE("accepted, keys loaded after");
        expect_state(true);
    }
    ASSERT_EQ(vyk_ffi_set_flags(ffi, 0), VYK_SUCCESS);
    {
        SCOPED_TRACE("refused again");
        expect_state(false);
    }
    EXPECT_EQ(vyk_ffi_set_flags(ffi, 1U << 7), VYK_ERROR_BAD_PARAMETERS);
    EXPECT_EQ(vyk_ffi_set_flags(nullptr, 0), VYK_ERROR_NULL_POINTER);
}

// A key whose only self-certification carries a hashed critical notation or a hashed critical
// subpacket of an unknown type is not valid; one whose critical unknown subpacket lies in the
// unhashed area is. Either way the certification is kept and written back with the key.
TEST(CriticalSubpackets, DecideKeyValidityAndAreKept)
{
    const bytes note = {0x80, 0, 0, 0, 0, 3, 0, 1, 'a', '@', 'b', 'v'};
    struct Case {
        const char *what;
        uint8_t     type;
        bytes       data;
        bool        hashed, valid;
    } cases[] = {
      {"hashed critical notation", PGP_SIG_SUBPKT_NOTATION_DATA, note, true, false},
      {"hashed critical unknown subpacket", 105, {7}, true, false},
      {"unhashed critical unknown subpacket", 105, {7}, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        FixedClock clock(Y2010);
        BuiltKey   key;
        key.generate();
        pgp_transferable_userid_t *uid = transferable_key_add_userid(&key.tkey, "Carol <carol@example.org>");
        const pgp_key_pkt_t &      pkt = key.tkey.key;
        pgp_signature_t            cert = signed_by(
          pkt, PGP_CERT_POSITIVE, PGP_HASH_SHA256, 0,
          [&](const pgp_signature_t &sig, pgp_hash_t &hash) {
              return signature_hash_certification(&sig, &pkt, &uid->uid, &hash);
          },
          [&](pgp_signature_t &sig) {
              if (c.hashed) {
                  add_subpkt(sig, c.type, c.data, true);
              }
          });
        if (!c.hashed) {
            add_subpkt(cert, c.type, c.data, false);
        }
        ASSERT_TRUE(list_append_moved(&uid->signatures, &cert));
        clock.set(Y2010 + 100);
        const bytes data = key.packets();

        Store store;
        testing::internal::CaptureStderr();
        ASSERT_EQ(store.load(data), VYK_SUCCESS);
        testing::internal::GetCapturedStderr();
        const pgp_key_t *loaded = store.by_pkt(pkt);
        ASSERT_NE(loaded, nullptr);
        EXPECT_EQ(loaded->valid, c.valid);
        EXPECT_EQ(pgp_key_get_subsig_count(loaded), 1u);
        EXPECT_EQ(store.save(), data);
    }
}
