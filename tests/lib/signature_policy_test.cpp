// The signature policy: weak hashes refused by role and date (and accepted on request), critical
// subpackets and notations the library does not act on, and the time boundaries of keys,
// subkeys and signatures, pinned with the library clock fixed at chosen seconds.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "fixed-clock.h"
#include "ffi-test-helpers.h"
#include "key-fixtures.h"
#include "test-packets.h"
#include "test-rng.h"
#include "key/generate-secret-packet.h"
#include "key/key-signatures.h"
#include "key/policy.h"
#include "key/signer-validity.h"
#include "key/transferable-key.h"
#include "keystore/key-store.h"
#include "keystore/keyring-pgp.h"
#include "packet/signature-packet.h"

namespace {

const uint32_t Y2010 = 1262304000; // 2010-01-01, when the test keys are made

const std::string DATA = "The data signed in these tests.\n";

// A subpacket added to a signature as it is.
struct Extra {
    uint8_t type;
    bytes   data;
    bool    critical;
    bool    hashed;
};

void
add_extra(pgp_signature_t &sig, const Extra &e)
{
    pgp_sig_subpkt_t *sp =
      signature_add_subpkt(&sig, (pgp_sig_subpacket_type_t) e.type, e.data.size(), false);
    ASSERT_NE(sp, nullptr);
    if (!e.data.empty()) {
        memcpy(sp->data, e.data.data(), e.data.size());
    }
    sp->critical = e.critical;
    sp->hashed = e.hashed;
    signature_parse_subpacket(sp);
}

// Notation data: flags, name and value lengths, name, value.
bytes
notation(const std::string &name, const std::string &value)
{
    bytes out = {0x80, 0, 0, 0, (uint8_t)(name.size() >> 8), (uint8_t) name.size(),
                 (uint8_t)(value.size() >> 8), (uint8_t) value.size()};
    out.insert(out.end(), name.begin(), name.end());
    out.insert(out.end(), value.begin(), value.end());
    return out;
}

// A fresh Ed25519 key packet with its secret, created at the library clock's now.
struct GenKey {
    pgp_key_pkt_t pkt{};
    explicit GenKey(bool primary = true)
    {
        vyk_keygen_crypto_params_t crypto = {};
        crypto.key_alg = PGP_PKA_EDDSA;
        crypto.hash_alg = PGP_HASH_SHA256;
        crypto.rng = test_rng();
        crypto.ecc.curve = PGP_CURVE_ED25519;
        EXPECT_TRUE(pgp_generate_seckey(&crypto, &pkt, primary));
    }
    ~GenKey() { free_key_pkt(&pkt); }
    GenKey(const GenKey &) = delete;
    GenKey &operator=(const GenKey &) = delete;
};

// A user ID packet over a text of the caller's.
pgp_userid_pkt_t
uid_pkt(const std::string &text)
{
    pgp_userid_pkt_t uid = {};
    uid.tag = PGP_PKT_USER_ID;
    uid.uid = (uint8_t *) text.data();
    uid.uid_len = text.size();
    return uid;
}

// A version 4 signature by signer with its issuer and the hashed extras; hashed data not built.
pgp_signature_t
new_sig(const pgp_key_pkt_t &signer, pgp_sig_type_t type, pgp_hash_alg_t halg, uint32_t created,
        const std::vector<Extra> &extras = {})
{
    pgp_signature_t sig = {};
    sig.version = PGP_V4;
    sig.type = type;
    sig.palg = signer.alg;
    sig.halg = halg;
    EXPECT_TRUE(signature_set_creation(&sig, created));
    pgp_fingerprint_t fp = {};
    uint8_t           keyid[PGP_KEY_ID_SIZE];
    EXPECT_EQ(pgp_fingerprint(&fp, &signer), VYK_SUCCESS);
    EXPECT_EQ(pgp_keyid(keyid, sizeof(keyid), &signer), VYK_SUCCESS);
    EXPECT_TRUE(signature_set_keyfp(&sig, &fp));
    EXPECT_TRUE(signature_set_keyid(&sig, keyid));
    for (const Extra &e : extras) {
        if (e.hashed) {
            add_extra(sig, e);
        }
    }
    return sig;
}

// Signs sig (its subpackets set) with signer over the bytes hash_bytes feeds; then adds the
// unhashed extras, which the signature does not cover.
template <typename F>
void
sign(pgp_signature_t &sig, const pgp_key_pkt_t &signer, F hash_bytes, const std::vector<Extra> &extras = {})
{
    ASSERT_TRUE(signature_fill_hashed_data(&sig));
    pgp_hash_t hash = {};
    ASSERT_TRUE(hash_bytes(sig, hash));
    ASSERT_EQ(signature_calculate(&sig, &signer.material, &hash, test_rng()), VYK_SUCCESS);
    for (const Extra &e : extras) {
        if (!e.hashed) {
            add_extra(sig, e);
        }
    }
}

auto
over_data()
{
    return [](const pgp_signature_t &sig, pgp_hash_t &hash) {
        return pgp_hash_create(&hash, sig.halg) && !pgp_hash_add(&hash, DATA.data(), DATA.size());
    };
}

auto
over_uid(const pgp_key_pkt_t &key, const pgp_userid_pkt_t &uid)
{
    return [&](const pgp_signature_t &sig, pgp_hash_t &hash) {
        return signature_hash_certification(&sig, &key, &uid, &hash);
    };
}

auto
over_binding(const pgp_key_pkt_t &key, const pgp_key_pkt_t &sub)
{
    return [&](const pgp_signature_t &sig, pgp_hash_t &hash) {
        return signature_hash_binding(&sig, &key, &sub, &hash);
    };
}

auto
over_key(const pgp_key_pkt_t &key)
{
    return [&](const pgp_signature_t &sig, pgp_hash_t &hash) { return signature_hash_direct(&sig, &key, &hash); };
}

// The signature written out and read back, as a key or message brings it.
pgp_signature_t
reparsed(const pgp_signature_t &sig)
{
    MemDest out;
    EXPECT_TRUE(stream_write_signature(&sig, &out.dst));
    MemSource       src(out.get());
    pgp_signature_t back = {};
    EXPECT_EQ(stream_parse_signature(&src.src, &back), VYK_SUCCESS);
    return back;
}

// What a check of one kind of signature needs: a primary key A with user ID and signing subkey,
// and another primary key B, all made in 2010.
struct Keys {
    FixedClock       clock{Y2010};
    GenKey           a, sub{false}, b;
    KeyObject        a_obj{a.pkt}, sub_obj{sub.pkt}, b_obj{b.pkt};
    std::string      uid_text = "Alice <alice@example.org>";
    pgp_userid_pkt_t uid = uid_pkt(uid_text);
};

enum Kind { DOCUMENT, THIRD_PARTY_CERT, SELF_CERT, DIRECT_KEY, SUBKEY_BINDING, BACK_SIGNATURE };

const char *
kind_name(Kind kind)
{
    static const char *const names[] = {"document", "third-party certification", "self-certification",
                                        "direct-key", "subkey binding", "back-signature"};
    return names[kind];
}

// Makes a signature of kind with halg at created (the back-signature: the embedded one; its
// binding is SHA-256 made at the same time), checks it the way the library does, and returns
// whether it counted. The signature goes through writing and reading first.
bool
check_kind(Keys &k, Kind kind, pgp_hash_alg_t halg, uint32_t created, bool accept_weak,
           const std::vector<Extra> &extras = {}, bool *weak = nullptr)
{
    pgp_signature_t sig = {};
    switch (kind) {
    case DOCUMENT:
        sig = new_sig(k.a.pkt, PGP_SIG_BINARY, halg, created, extras);
        sign(sig, k.a.pkt, over_data(), extras);
        break;
    case THIRD_PARTY_CERT:
        sig = new_sig(k.b.pkt, PGP_CERT_GENERIC, halg, created, extras);
        sign(sig, k.b.pkt, over_uid(k.a.pkt, k.uid), extras);
        break;
    case SELF_CERT:
        sig = new_sig(k.a.pkt, PGP_CERT_POSITIVE, halg, created, extras);
        sign(sig, k.a.pkt, over_uid(k.a.pkt, k.uid), extras);
        break;
    case DIRECT_KEY:
        sig = new_sig(k.a.pkt, PGP_SIG_DIRECT, halg, created, extras);
        sign(sig, k.a.pkt, over_key(k.a.pkt), extras);
        break;
    case SUBKEY_BINDING:
        sig = new_sig(k.a.pkt, PGP_SIG_SUBKEY, halg, created, extras);
        EXPECT_TRUE(signature_set_key_flags(&sig, PGP_KF_ENCRYPT));
        sign(sig, k.a.pkt, over_binding(k.a.pkt, k.sub.pkt), extras);
        break;
    case BACK_SIGNATURE: {
        pgp_signature_t back = new_sig(k.sub.pkt, PGP_SIG_PRIMARY, halg, created, extras);
        sign(back, k.sub.pkt, over_binding(k.a.pkt, k.sub.pkt), extras);
        sig = new_sig(k.a.pkt, PGP_SIG_SUBKEY, PGP_HASH_SHA256, created);
        EXPECT_TRUE(signature_set_key_flags(&sig, PGP_KF_SIGN));
        EXPECT_TRUE(signature_set_embedded_sig(&sig, &back));
        free_signature(&back);
        sign(sig, k.a.pkt, over_binding(k.a.pkt, k.sub.pkt));
        break;
    }
    }
    pgp_signature_t      read = reparsed(sig);
    pgp_signature_info_t sinfo = {};
    sinfo.sig = &read;
    sinfo.signer = (kind == THIRD_PARTY_CERT) ? &k.b_obj.key : &k.a_obj.key;
    sinfo.accept_weak_hash = accept_weak;
    vyk_result_t ret = VYK_ERROR_GENERIC;
    switch (kind) {
    case DOCUMENT: {
        pgp_hash_t hash = {};
        EXPECT_TRUE(over_data()(read, hash));
        ret = signature_check(&sinfo, &hash);
        break;
    }
    case THIRD_PARTY_CERT:
    case SELF_CERT:
        ret = signature_check_certification(&sinfo, &k.a.pkt, &k.uid);
        break;
    case DIRECT_KEY:
        ret = signature_check_direct(&sinfo, &k.a.pkt);
        break;
    case SUBKEY_BINDING:
    case BACK_SIGNATURE:
        ret = signature_check_binding(&sinfo, &k.a.pkt, &k.sub.pkt);
        break;
    }
    EXPECT_EQ(ret == VYK_SUCCESS, sinfo.valid) << "result " << ret;
    if (weak) {
        *weak = sinfo.weak_hash;
    }
    // The value-only forms follow the same policy, weak hashes refused past their cut-off.
    if (!accept_weak && (kind != DOCUMENT)) {
        vyk_result_t vret = VYK_ERROR_GENERIC;
        if ((kind == THIRD_PARTY_CERT) || (kind == SELF_CERT)) {
            vret = signature_validate_certification(&read, &k.a.pkt, &k.uid,
                                                    kind == SELF_CERT ? &k.a.pkt.material : &k.b.pkt.material);
        } else if (kind == DIRECT_KEY) {
            vret = signature_validate_direct(&read, &k.a.pkt, &k.a.pkt.material);
        } else {
            vret = signature_validate_binding(&read, &k.a.pkt, &k.sub.pkt);
        }
        EXPECT_EQ(vret == VYK_SUCCESS, sinfo.valid) << "validate form, result " << vret;
    }
    free_signature(&read);
    free_signature(&sig);
    return sinfo.valid;
}

uint32_t
cutoff_of(Kind kind)
{
    switch (kind) {
    case DOCUMENT:
        return PGP_WEAK_HASH_DATA_CUTOFF;
    case THIRD_PARTY_CERT:
        return PGP_WEAK_HASH_THIRD_PARTY_CUTOFF;
    default:
        return PGP_WEAK_HASH_SELF_CUTOFF;
    }
}

} // namespace

// The cut-off dates are the ones published for these hashes.
TEST(SignaturePolicy, CutOffDates)
{
    EXPECT_EQ(PGP_WEAK_HASH_DATA_CUTOFF, 1359676800U);        // date -u -d 2013-02-01 +%s
    EXPECT_EQ(PGP_WEAK_HASH_THIRD_PARTY_CUTOFF, 1547856000U); // 2019-01-19
    EXPECT_EQ(PGP_WEAK_HASH_SELF_CUTOFF, 1675209600U);        // 2023-02-01
}

// SHA-1 and RIPEMD-160 count for signatures made before their role's cut-off and not from it
// on, unless the caller accepts them; SHA-256 counts at any date. Each kind of signature is
// checked through its own check.
TEST(SignaturePolicy, WeakHashesByRoleAndDate)
{
    Keys k;
    k.clock.set(PGP_WEAK_HASH_SELF_CUTOFF + 1000);
    struct Case {
        pgp_hash_alg_t halg;
        int            offset; // from the cut-off
        bool           accept, valid;
    } cases[] = {
      {PGP_HASH_SHA1, -1, false, true},     {PGP_HASH_SHA1, 0, false, false},
      {PGP_HASH_SHA1, 0, true, true},       {PGP_HASH_RIPEMD, -1, false, true},
      {PGP_HASH_RIPEMD, 1, false, false},   {PGP_HASH_RIPEMD, 1, true, true},
      {PGP_HASH_SHA256, 0, false, true},    {PGP_HASH_SHA512, 500, false, true},
    };
    for (Kind kind : {DOCUMENT, THIRD_PARTY_CERT, SELF_CERT, DIRECT_KEY, SUBKEY_BINDING, BACK_SIGNATURE}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(kind_name(kind)) + ", " + pgp_show_hash_alg(c.halg) +
                         ", cut-off " + std::to_string(c.offset) + (c.accept ? ", accepted" : ""));
            bool weak = false;
            testing::internal::CaptureStderr();
            bool valid = check_kind(k, kind, c.halg, cutoff_of(kind) + c.offset, c.accept, {}, &weak);
            std::string log = testing::internal::GetCapturedStderr();
            EXPECT_EQ(valid, c.valid);
            if (!c.valid) {
                EXPECT_NE(log.find("on or after its cut-off"), std::string::npos) << log;
            }
            if (kind != BACK_SIGNATURE) {
                EXPECT_EQ(weak, (c.halg == PGP_HASH_SHA1) || (c.halg == PGP_HASH_RIPEMD));
            }
        }
    }
    // MD5 stays refused whatever the date or the caller says.
    EXPECT_FALSE(pgp_sig_hash_allowed(PGP_HASH_MD5, PGP_SIG_ROLE_SELF, Y2010, true));
    EXPECT_TRUE(pgp_sig_hash_allowed(PGP_HASH_SHA1, PGP_SIG_ROLE_SELF, Y2010, false));
}

// A critical subpacket of a type the library does not know, or a critical notation, in the
// hashed area makes any kind of signature invalid; in the unhashed area, which nobody signed,
// the critical bit means nothing. Known critical subpackets and non-critical notations are fine.
TEST(SignaturePolicy, CriticalSubpacketsAndNotations)
{
    Keys k;
    k.clock.set(Y2010 + 1000);
    const bytes note = notation("policy@example.org", "strict");
    struct Case {
        const char *       what;
        std::vector<Extra> extras;
        const char *       refused; // the reason logged, null when the signature is valid
    } cases[] = {
      {"plain", {}, nullptr},
      {"hashed critical unknown type", {{100, {1, 2}, true, true}}, "critical subpacket of unknown type 100"},
      {"hashed critical reserved type 10", {{10, {1}, true, true}}, "critical subpacket of unknown type 10"},
      {"hashed critical notation", {{PGP_SIG_SUBPKT_NOTATION_DATA, note, true, true}}, "critical notation"},
      {"hashed notation, not critical", {{PGP_SIG_SUBPKT_NOTATION_DATA, note, false, true}}, nullptr},
      {"hashed unknown type, not critical", {{100, {1, 2}, false, true}}, nullptr},
      {"hashed critical known type", {{PGP_SIG_SUBPKT_POLICY_URI, {'u', 'r', 'i'}, true, true}}, nullptr},
      {"unhashed critical unknown type", {{101, {1}, true, false}}, nullptr},
      {"unhashed critical notation", {{PGP_SIG_SUBPKT_NOTATION_DATA, note, true, false}}, nullptr},
    };
    for (Kind kind : {DOCUMENT, THIRD_PARTY_CERT, SELF_CERT, DIRECT_KEY, SUBKEY_BINDING, BACK_SIGNATURE}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(kind_name(kind)) + ": " + c.what);
            testing::internal::CaptureStderr();
            bool valid = check_kind(k, kind, PGP_HASH_SHA256, Y2010 + 10, false, c.extras);
            std::string log = testing::internal::GetCapturedStderr();
            EXPECT_EQ(valid, !c.refused);
            if (c.refused) {
                EXPECT_NE(log.find(c.refused), std::string::npos) << log;
            }
        }
    }
}
