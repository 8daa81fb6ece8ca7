// Which primary a subkey belongs to and what it may do: bindings and their embedded primary-key
// bindings, a subkey packet claimed by a second primary, subkey revocation and expiry, the
// choice of signing and encryption subkeys, and self-signatures that state nothing.
#include <gtest/gtest.h>
#include <time.h>
#include "key-builder.h"
#include "ffi-test-helpers.h"
#include "key/key-signatures.h"
#include "key/signer-validity.h"
#include "base/utils.h"
#include "packet/signature-calc.h"
#include "key/key-select.h"

namespace {

const uint32_t NOW = (uint32_t) time(NULL);
const uint32_t DAY = 86400;

// Gives a key packet another creation time (before anything is signed with it).
void
backdate(pgp_key_pkt_t &pkt, uint32_t when)
{
    pkt.creation_time = when;
    free(pkt.hashed_data);
    pkt.hashed_data = NULL;
    pkt.hashed_len = 0;
    ASSERT_TRUE(key_fill_hashed_data(&pkt));
}

std::string
fpr_hex(const pgp_key_pkt_t &pkt)
{
    pgp_fingerprint_t fp = {};
    EXPECT_EQ(pgp_fingerprint(&fp, &pkt), VYK_SUCCESS);
    char hex[2 * PGP_FINGERPRINT_SIZE + 1] = {};
    EXPECT_TRUE(vyk_hex_encode(fp.fingerprint, fp.length, hex, sizeof(hex), VYK_HEX_UPPERCASE));
    return hex;
}

std::string
grip_hex(const pgp_key_pkt_t &pkt)
{
    uint8_t grip[PGP_KEY_GRIP_SIZE];
    EXPECT_TRUE(pgp_key_material_grip(&pkt.material, grip));
    char hex[2 * PGP_KEY_GRIP_SIZE + 1] = {};
    EXPECT_TRUE(vyk_hex_encode(grip, sizeof(grip), hex, sizeof(hex), VYK_HEX_UPPERCASE));
    return hex;
}

// Signs the primary-and-subkey hash of sig (its hashed data filled here) with material.
void
sign_binding_hash(pgp_signature_t &sig, const pgp_key_pkt_t &primary, const pgp_key_pkt_t &subkey,
                  const pgp_key_material_t &material)
{
    ASSERT_TRUE(signature_fill_hashed_data(&sig));
    pgp_hash_holder hash;
    ASSERT_TRUE(signature_hash_binding(&sig, &primary, &subkey, &hash.h));
    ASSERT_EQ(signature_calculate(&sig, &material, &hash.h, test_rng()), VYK_SUCCESS);
}

void
set_issuer(pgp_signature_t &sig, const pgp_key_pkt_t &issuer, bool with_fpr = true)
{
    pgp_fingerprint_t fp = {};
    uint8_t           keyid[PGP_KEY_ID_SIZE];
    ASSERT_EQ(pgp_fingerprint(&fp, &issuer), VYK_SUCCESS);
    ASSERT_EQ(pgp_keyid(keyid, sizeof(keyid), &issuer), VYK_SUCCESS);
    if (with_fpr) {
        ASSERT_TRUE(signature_set_keyfp(&sig, &fp));
    }
    ASSERT_TRUE(signature_set_keyid(&sig, keyid));
}

// What a subkey binding states.
struct BindOpts {
    bool     flags_stated = true;
    uint8_t  flags = PGP_KF_SIGN;
    bool     unhashed_flags = false; // flags (when not stated) put in the unhashed area
    int      backsig = PGP_SIG_PRIMARY; // type of the embedded signature by the subkey; 0: none
    uint32_t created = 0;               // 0: now
    uint32_t sig_expiry = 0;            // the binding's own validity period
    uint32_t key_expiry = 0;            // the subkey's
};

BindOpts
flags(uint8_t f)
{
    BindOpts o;
    o.flags = f;
    o.backsig = (f & PGP_KF_SIGN) ? PGP_SIG_PRIMARY : 0;
    return o;
}

// Binds sub to primary as stated; subsec holds the subkey's secret material for the embedded
// signature.
void
bind(const pgp_key_pkt_t &primary, pgp_transferable_subkey_t *sub, const pgp_key_material_t &subsec,
     const BindOpts &o)
{
    pgp_signature_t sig = {};
    sig.version = PGP_V4;
    sig.type = PGP_SIG_SUBKEY;
    sig.palg = primary.alg;
    sig.halg = PGP_HASH_SHA256;
    uint32_t created = o.created ? o.created : NOW;
    ASSERT_TRUE(signature_set_creation(&sig, created));
    if (o.sig_expiry) {
        ASSERT_TRUE(signature_set_expiration(&sig, o.sig_expiry));
    }
    if (o.key_expiry) {
        ASSERT_TRUE(signature_set_key_expiration(&sig, o.key_expiry));
    }
    if (o.flags_stated) {
        ASSERT_TRUE(signature_set_key_flags(&sig, o.flags));
    }
    if (o.backsig) {
        pgp_signature_t esig = {};
        esig.version = PGP_V4;
        esig.type = (pgp_sig_type_t) o.backsig;
        esig.palg = sub->subkey.alg;
        esig.halg = PGP_HASH_SHA256;
        ASSERT_TRUE(signature_set_creation(&esig, created));
        set_issuer(esig, sub->subkey, false);
        sign_binding_hash(esig, primary, sub->subkey, subsec);
        ASSERT_TRUE(signature_set_embedded_sig(&sig, &esig));
        free_signature(&esig);
    }
    set_issuer(sig, primary);
    sign_binding_hash(sig, primary, sub->subkey, primary.material);
    if (!o.flags_stated && o.unhashed_flags) {
        pgp_sig_subpkt_t *sp = signature_add_subpkt(&sig, PGP_SIG_SUBPKT_KEY_FLAGS, 1, false);
        ASSERT_TRUE(sp);
        sp->hashed = 0;
        sp->data[0] = o.flags;
        ASSERT_TRUE(signature_parse_subpacket(sp));
    }
    ASSERT_TRUE(list_append_moved(&sub->signatures, &sig));
}

// A subkey revocation of sub by primary, made at when with reason code.
void
revoke_subkey(const pgp_key_pkt_t &primary, pgp_transferable_subkey_t *sub, uint32_t when,
              pgp_revocation_type_t code)
{
    pgp_signature_t sig = {};
    sig.version = PGP_V4;
    sig.type = PGP_SIG_REV_SUBKEY;
    sig.palg = primary.alg;
    sig.halg = PGP_HASH_SHA256;
    ASSERT_TRUE(signature_set_creation(&sig, when));
    ASSERT_TRUE(signature_set_revocation_reason(&sig, code, ""));
    set_issuer(sig, primary);
    sign_binding_hash(sig, primary, sub->subkey, primary.material);
    ASSERT_TRUE(list_append_moved(&sub->signatures, &sig));
}

// A direct-key self-signature of key made at when, stating nothing about expiry or usage.
void
add_direct_sig(BuiltKey &key, uint32_t when)
{
    pgp_signature_t sig = {};
    sig.version = PGP_V4;
    sig.type = PGP_SIG_DIRECT;
    sig.palg = key.tkey.key.alg;
    sig.halg = PGP_HASH_SHA256;
    ASSERT_TRUE(signature_set_creation(&sig, when));
    set_issuer(sig, key.tkey.key);
    ASSERT_TRUE(signature_fill_hashed_data(&sig));
    pgp_hash_holder hash;
    ASSERT_TRUE(signature_hash_direct(&sig, &key.tkey.key, &hash.h));
    ASSERT_EQ(signature_calculate(&sig, &key.tkey.key.material, &hash.h, test_rng()), VYK_SUCCESS);
    ASSERT_TRUE(list_append_moved(&key.tkey.signatures, &sig));
}

// A fresh subkey of key (Ed25519 for signing, Curve25519 otherwise) made at created and bound
// as stated by key.
pgp_transferable_subkey_t *
add_subkey(BuiltKey &key, bool signing, const BindOpts &o, uint32_t created = NOW - 1800)
{
    pgp_transferable_subkey_t  sub = {};
    vyk_keygen_crypto_params_t crypto = {};
    crypto.key_alg = signing ? PGP_PKA_EDDSA : PGP_PKA_ECDH;
    crypto.hash_alg = PGP_HASH_SHA256;
    crypto.rng = test_rng();
    crypto.ecc.curve = signing ? PGP_CURVE_ED25519 : PGP_CURVE_25519;
    EXPECT_TRUE(pgp_generate_seckey(&crypto, &sub.subkey, false));
    backdate(sub.subkey, created);
    pgp_transferable_subkey_t *added = list_append_moved(&key.tkey.subkeys, &sub);
    bind(key.tkey.key, added, added->subkey.material, o);
    return added;
}

// A key with a self-certified user ID, both made at created. Keys and signatures of these tests
// are dated before NOW (read once when the tests start), never after it.
void
make_key(BuiltKey &key, const char *uid, uint32_t created = NOW - 3600, uint32_t key_expiry = 0)
{
    key.generate();
    backdate(key.tkey.key, created);
    pgp_signature_t *cert = key.certify(uid, nullptr, PGP_KF_SIGN | PGP_KF_CERTIFY, key_expiry);
    ASSERT_TRUE(cert);
    {
        ASSERT_TRUE(signature_set_creation(cert, created));
        ASSERT_TRUE(signature_fill_hashed_data(cert));
        pgp_hash_holder hash;
        ASSERT_TRUE(signature_hash_certification(cert, &key.tkey.key, &key.find_uid(uid)->uid, &hash.h));
        ASSERT_EQ(signature_calculate(cert, &key.tkey.key.material, &hash.h, test_rng()), VYK_SUCCESS);
    }
}

std::string
str(const bytes &b)
{
    return std::string(b.begin(), b.end());
}

vyk_result_t
load_bytes(vyk_ffi_t ffi, const bytes &data, uint32_t which = VYK_KEYS_PUBLIC)
{
    MemInput in(str(data));
    return vyk_load_keys(ffi, "GPG", in.in, which);
}

struct Located {
    KeyHandle h;
    Located(vyk_ffi_t ffi, const std::string &type, const std::string &id)
    {
        EXPECT_EQ(vyk_locate_key(ffi, type.c_str(), id.c_str(), h.out()), VYK_SUCCESS);
    }
};

bool
flag_of(vyk_key_handle_t key, vyk_result_t (*fn)(vyk_key_handle_t, bool *))
{
    bool res = false;
    EXPECT_EQ(fn(key, &res), VYK_SUCCESS);
    return res;
}

bool
allows(vyk_key_handle_t key, const char *usage)
{
    bool res = false;
    EXPECT_EQ(vyk_key_allows_usage(key, usage, &res), VYK_SUCCESS);
    return res;
}

// Grips of the subkeys the key lists.
std::vector<std::string>
subkey_grips(vyk_key_handle_t key)
{
    std::vector<std::string> grips;
    size_t                   count = 0;
    EXPECT_EQ(vyk_key_get_subkey_count(key, &count), VYK_SUCCESS);
    for (size_t i = 0; i < count; i++) {
        KeyHandle sub;
        EXPECT_EQ(vyk_key_get_subkey_at(key, i, sub.out()), VYK_SUCCESS);
        grips.push_back(take_text([&] {
            char *g = nullptr;
            vyk_key_get_grip(sub, &g);
            return g;
        }()));
    }
    return grips;
}

// Result of a detached verification: the status and the signer's primary key grip.
struct Verdict {
    vyk_result_t status = VYK_ERROR_GENERIC;
    std::string  signer_grip;    // the key that checked it
    std::string  signer_primary; // its primary's grip, for a subkey
};

Verdict
verify_detached(vyk_ffi_t ffi, const std::string &data, const std::string &sig)
{
    Verdict         v;
    MemInput        din(data);
    MemInput        sin(sig);
    vyk_op_verify_t op = nullptr;
    EXPECT_EQ(vyk_op_verify_detached_create(&op, ffi, din.in, sin.in), VYK_SUCCESS);
    vyk_op_verify_execute(op);
    vyk_op_verify_signature_t s = nullptr;
    EXPECT_EQ(vyk_op_verify_get_signature_at(op, 0, &s), VYK_SUCCESS);
    v.status = vyk_op_verify_signature_get_status(s);
    KeyHandle key;
    if (!vyk_op_verify_signature_get_key(s, key.out())) {
        char *g = nullptr;
        vyk_key_get_grip(key, &g);
        v.signer_grip = take_text(g);
        g = nullptr;
        vyk_key_get_primary_grip(key, &g);
        v.signer_primary = take_text(g);
    }
    vyk_op_verify_destroy(op);
    return v;
}

// Signs data with the key of fpr in a context holding secret (its secret packets); created
// sets the signature's creation time when not 0.
std::string
sign_with(const bytes &secret, const std::string &fpr, const std::string &data, uint32_t created = 0)
{
    Ffi ffi;
    EXPECT_EQ(load_bytes(ffi, secret, VYK_KEYS_PUBLIC | VYK_KEYS_SECRET), VYK_SUCCESS);
    Located       key(ffi, "fingerprint", fpr);
    MemInput      in(data);
    MemOutput     out;
    vyk_op_sign_t op = nullptr;
    EXPECT_EQ(vyk_op_sign_detached_create(&op, ffi, in.in, out.out), VYK_SUCCESS);
    EXPECT_EQ(vyk_op_sign_add_signature(op, key.h, nullptr), VYK_SUCCESS);
    if (created) {
        EXPECT_EQ(vyk_op_sign_set_creation_time(op, created), VYK_SUCCESS);
    }
    EXPECT_EQ(vyk_op_sign_execute(op), VYK_SUCCESS);
    vyk_op_sign_destroy(op);
    return out.bytes();
}

// Key ID (16 hex digits) of the first signature in a detached signature block.
std::string
sig_keyid(const std::string &sig)
{
    Ffi           ffi;
    MemInput      din("x");
    MemInput      sin(sig);
    vyk_op_verify_t op = nullptr;
    EXPECT_EQ(vyk_op_verify_detached_create(&op, ffi, din.in, sin.in), VYK_SUCCESS);
    vyk_op_verify_execute(op);
    vyk_op_verify_signature_t s = nullptr;
    EXPECT_EQ(vyk_op_verify_get_signature_at(op, 0, &s), VYK_SUCCESS);
    vyk_signature_handle_t h = nullptr;
    EXPECT_EQ(vyk_op_verify_signature_get_handle(s, &h), VYK_SUCCESS);
    char *id = nullptr;
    EXPECT_EQ(vyk_signature_get_keyid(h, &id), VYK_SUCCESS);
    vyk_signature_handle_destroy(h);
    vyk_op_verify_destroy(op);
    return take_text(id);
}

std::string
keyid_hex(const pgp_key_pkt_t &pkt)
{
    uint8_t keyid[PGP_KEY_ID_SIZE];
    EXPECT_EQ(pgp_keyid(keyid, sizeof(keyid), &pkt), VYK_SUCCESS);
    char hex[2 * PGP_KEY_ID_SIZE + 1] = {};
    EXPECT_TRUE(vyk_hex_encode(keyid, sizeof(keyid), hex, sizeof(hex), VYK_HEX_UPPERCASE));
    return hex;
}

// Key ID of the recipient named by the first (public-key session key) packet of a binary message.
std::string
pkesk_keyid(const std::string &msg)
{
    EXPECT_GT(msg.size(), 12u);
    size_t  pos = 0;
    uint8_t hdr = (uint8_t) msg[pos++];
    EXPECT_EQ(hdr & 0x80, 0x80);
    if (hdr & 0x40) {
        EXPECT_EQ(hdr & 0x3f, PGP_PKT_PK_SESSION_KEY);
        uint8_t len = (uint8_t) msg[pos++];
        pos += (len >= 192 && len < 224) ? 1 : (len == 255 ? 4 : 0);
    } else {
        EXPECT_EQ((hdr >> 2) & 0x0f, PGP_PKT_PK_SESSION_KEY);
        pos += (size_t) 1 << (hdr & 3);
    }
    EXPECT_EQ((uint8_t) msg[pos], 3);
    char hex[2 * PGP_KEY_ID_SIZE + 1] = {};
    EXPECT_TRUE(vyk_hex_encode((const uint8_t *) msg.data() + pos + 1, PGP_KEY_ID_SIZE, hex, sizeof(hex),
                               VYK_HEX_UPPERCASE));
    return hex;
}

// The packets of key without its subkeys, and those of its subkeys alone.
void
split_subkeys(const BuiltKey &key, bytes *primary_only, bytes *subkeys_only)
{
    const bytes all = key.packets();
    BuiltKey    bare;
    ASSERT_TRUE(transferable_key_copy(&bare.tkey, &key.tkey, true));
    for (list_item *li = list_front(bare.tkey.subkeys); li; li = list_next(li)) {
        transferable_subkey_destroy((pgp_transferable_subkey_t *) li);
    }
    list_destroy(&bare.tkey.subkeys);
    *primary_only = bare.packets();
    ASSERT_LT(primary_only->size(), all.size());
    subkeys_only->assign(all.begin() + primary_only->size(), all.end());
}

const std::string DATA = "the victim wrote this\n";

} // namespace

// The attack: Mallory binds Victor's signing subkey to her own key, with no key flags (or flags
// only in the unhashed area, or flags she cannot back up) and no embedded primary-key binding
// by the subkey. Victor's genuine signature must verify as Victor's whichever key is loaded
// first, and Mallory's key never lists the subkey as one that signs.
TEST(SubkeyOwnership, StolenSigningSubkeyStaysWithItsOwner)
{
    BuiltKey victor;
    make_key(victor, "victor <victor@example.org>");
    pgp_transferable_subkey_t *vsub = add_subkey(victor, true, flags(PGP_KF_SIGN));
    const std::string          sig = sign_with(victor.packets(true), fpr_hex(victor.tkey.key), DATA);
    ASSERT_EQ(sig_keyid(sig), keyid_hex(vsub->subkey));

    struct Case {
        const char *name;
        BindOpts    opts;
    } cases[4];
    cases[0].name = "no key flags";
    cases[0].opts.flags_stated = false;
    cases[0].opts.backsig = 0;
    cases[1].name = "signing flag only in the unhashed area";
    cases[1].opts.flags_stated = false;
    cases[1].opts.unhashed_flags = true;
    cases[1].opts.backsig = 0;
    cases[2].name = "signing flag without embedded signature";
    cases[2].opts.backsig = 0;
    cases[3].name = "encryption flags";
    cases[3].opts.flags = PGP_KF_ENCRYPT;
    cases[3].opts.backsig = 0;

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        BuiltKey mallory;
        make_key(mallory, "mallory <mallory@example.org>");
        pgp_transferable_subkey_t stolen = {};
        ASSERT_TRUE(copy_key_pkt(&stolen.subkey, &vsub->subkey, true));
        pgp_transferable_subkey_t *msub = list_append_moved(&mallory.tkey.subkeys, &stolen);
        KeyPkt no_secret; // Mallory has no secret for the subkey; none is needed without backsig
        bind(mallory.tkey.key, msub, no_secret.pkt.material, c.opts);

        // Mallory's key alone: the subkey is hers at most for what needs no consent
        {
            Ffi ffi;
            ASSERT_EQ(load_bytes(ffi, mallory.packets()), VYK_SUCCESS);
            Located sub(ffi, "grip", grip_hex(vsub->subkey));
            ASSERT_TRUE(sub.h);
            EXPECT_FALSE(allows(sub.h, "sign"));
            EXPECT_FALSE(allows(sub.h, "certify"));
            Verdict v = verify_detached(ffi, DATA, sig);
            EXPECT_NE(v.status, VYK_SUCCESS);
        }
        for (bool victor_first : {true, false}) {
            for (const char *how : {"two loads", "one load", "two imports", "one import"}) {
                SCOPED_TRACE(victor_first ? "victor loaded first" : "mallory loaded first");
                SCOPED_TRACE(how);
                const bool  one = !strncmp(how, "one", 3);
                const bool  import = strstr(how, "import") != nullptr;
                const bytes first = victor_first ? victor.packets() : mallory.packets();
                const bytes second = victor_first ? mallory.packets() : victor.packets();
                Ffi         ffi;
                std::vector<bytes> parts{first, second};
                if (one) {
                    parts[0].insert(parts[0].end(), second.begin(), second.end());
                    parts.pop_back();
                }
                for (const bytes &part : parts) {
                    ASSERT_EQ(import ? import_bytes(ffi, str(part), VYK_KEYS_PUBLIC) : load_bytes(ffi, part),
                              VYK_SUCCESS);
                }
                Verdict v = verify_detached(ffi, DATA, sig);
                EXPECT_EQ(v.status, VYK_SUCCESS);
                EXPECT_EQ(v.signer_grip, grip_hex(vsub->subkey));
                EXPECT_EQ(v.signer_primary, grip_hex(victor.tkey.key));

                Located vkey(ffi, "fingerprint", fpr_hex(victor.tkey.key));
                Located mkey(ffi, "fingerprint", fpr_hex(mallory.tkey.key));
                ASSERT_TRUE(vkey.h && mkey.h);
                EXPECT_EQ(subkey_grips(vkey.h), std::vector<std::string>{grip_hex(vsub->subkey)});
                EXPECT_TRUE(subkey_grips(mkey.h).empty());
                Located sub(ffi, "grip", grip_hex(vsub->subkey));
                EXPECT_TRUE(flag_of(sub.h, vyk_key_is_valid));
                EXPECT_TRUE(allows(sub.h, "sign"));
            }
        }
    }
}

// What a binding grants: the embedded primary-key binding must be a valid signature of type
// 0x19 by the subkey; with flags that say sign the binding is refused without it, without flags
// the subkey is bound but may not sign.
TEST(SubkeyBinding, SigningNeedsEmbeddedPrimaryKeyBinding)
{
    struct Case {
        const char *name;
        bool        stated;
        int         backsig;
        bool        valid;
        bool        signs;
    } cases[] = {
      {"sign flag, type 0x19", true, PGP_SIG_PRIMARY, true, true},
      {"sign flag, type 0x18", true, PGP_SIG_SUBKEY, false, false},
      {"sign flag, type 0x13", true, PGP_CERT_POSITIVE, false, false},
      {"sign flag, none", true, 0, false, false},
      {"no flags, type 0x19", false, PGP_SIG_PRIMARY, true, true},
      {"no flags, type 0x18", false, PGP_SIG_SUBKEY, true, false},
      {"no flags, type 0x13", false, PGP_CERT_POSITIVE, true, false},
      {"no flags, none", false, 0, true, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        BuiltKey key;
        make_key(key, "kim <kim@example.org>");
        BindOpts o;
        o.flags_stated = c.stated;
        o.backsig = c.backsig;
        pgp_transferable_subkey_t *sub = add_subkey(key, true, o);
        for (bool secret : {false, true}) {
            SCOPED_TRACE(secret ? "secret" : "public");
            Store ring;
            ASSERT_EQ(ring.load(key.packets(secret)), VYK_SUCCESS);
            pgp_key_t *subkey = ring.by_pkt(sub->subkey);
            pgp_key_t *primary = ring.by_pkt(key.tkey.key);
            ASSERT_TRUE(subkey && primary);
            EXPECT_EQ(subkey->valid, c.valid);
            EXPECT_EQ(pgp_key_can_sign(subkey), c.signs);
            EXPECT_EQ(signer_usable_at(subkey, primary, NOW), c.signs);
            // the signing choice falls back to the primary when the subkey may not sign
            pgp_key_t *chosen = find_suitable_key(PGP_OP_SIGN, primary, nullptr, PGP_KF_SIGN);
            EXPECT_EQ(chosen, primary);
        }
    }
}

// A subkey binding's own times: expired, or made in the future, it binds nothing.
TEST(SubkeyBinding, ExpiredOrFutureBindingBindsNothing)
{
    struct Case {
        const char *name;
        uint32_t    created;
        uint32_t    sig_expiry;
        bool        valid;
    } cases[] = {
      {"current", NOW - 2000, 0, true},
      {"still within its period", NOW - 2000, 4000, true},
      {"past its period", NOW - 2000, 1000, false},
      {"made in the future", NOW + 3600, 0, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        BuiltKey key;
        make_key(key, "bea <bea@example.org>", NOW - 10 * DAY);
        BindOpts o = flags(PGP_KF_ENCRYPT);
        o.created = c.created;
        o.sig_expiry = c.sig_expiry;
        pgp_transferable_subkey_t *sub = add_subkey(key, false, o, NOW - 5 * DAY);
        Ffi                        ffi;
        ASSERT_EQ(load_bytes(ffi, key.packets()), VYK_SUCCESS);
        Located subh(ffi, "grip", grip_hex(sub->subkey));
        EXPECT_EQ(flag_of(subh.h, vyk_key_is_valid), c.valid);
        EXPECT_EQ(allows(subh.h, "encrypt"), c.valid);
        Located          keyh(ffi, "fingerprint", fpr_hex(key.tkey.key));
        MemInput         in(DATA);
        MemOutput        out;
        vyk_op_encrypt_t op = nullptr;
        ASSERT_EQ(vyk_op_encrypt_create(&op, ffi, in.in, out.out), VYK_SUCCESS);
        vyk_result_t ret = vyk_op_encrypt_add_recipient(op, keyh.h);
        if (!ret) {
            ret = vyk_op_encrypt_execute(op);
        }
        vyk_op_encrypt_destroy(op);
        EXPECT_EQ(ret == VYK_SUCCESS, c.valid);
    }
}

// A revoked subkey: reported revoked and not valid; encryption takes the other subkey; data it
// signed after its revocation does not verify, data it signed before a soft revocation does.
TEST(SubkeyRevocation, RevokedSubkeyIsNotUsed)
{
    BuiltKey key;
    make_key(key, "ruth <ruth@example.org>", NOW - 10 * DAY);
    pgp_transferable_subkey_t *enc_old = add_subkey(key, false, flags(PGP_KF_ENCRYPT), NOW - 9 * DAY);
    pgp_transferable_subkey_t *enc_new = add_subkey(key, false, flags(PGP_KF_ENCRYPT), NOW - 8 * DAY);
    BindOpts                   so = flags(PGP_KF_SIGN);
    so.created = NOW - 8 * DAY;
    pgp_transferable_subkey_t *signer = add_subkey(key, true, so, NOW - 8 * DAY);
    // signatures made while nothing was revoked
    const bytes       unrevoked = key.packets(true);
    const std::string before = sign_with(unrevoked, fpr_hex(key.tkey.key), DATA, NOW - 6 * DAY);
    const std::string after = sign_with(unrevoked, fpr_hex(key.tkey.key), DATA, NOW - 2 * DAY);
    ASSERT_EQ(sig_keyid(after), keyid_hex(signer->subkey));
    revoke_subkey(key.tkey.key, enc_new, NOW - 5 * DAY, PGP_REVOCATION_COMPROMISED);
    revoke_subkey(key.tkey.key, signer, NOW - 4 * DAY, PGP_REVOCATION_RETIRED);

    Ffi ffi;
    ASSERT_EQ(load_bytes(ffi, key.packets()), VYK_SUCCESS);
    for (const pgp_transferable_subkey_t *sub : {enc_new, signer}) {
        Located h(ffi, "grip", grip_hex(sub->subkey));
        EXPECT_TRUE(flag_of(h.h, vyk_key_is_revoked));
        EXPECT_FALSE(flag_of(h.h, vyk_key_is_valid));
    }
    Located old_h(ffi, "grip", grip_hex(enc_old->subkey));
    EXPECT_FALSE(flag_of(old_h.h, vyk_key_is_revoked));
    EXPECT_TRUE(flag_of(old_h.h, vyk_key_is_valid));

    Located keyh(ffi, "fingerprint", fpr_hex(key.tkey.key));
    EXPECT_EQ(pkesk_keyid(lib_encrypt(ffi, keyh.h, DATA)), keyid_hex(enc_old->subkey));
    EXPECT_EQ(verify_detached(ffi, DATA, before).status, VYK_SUCCESS);
    EXPECT_NE(verify_detached(ffi, DATA, after).status, VYK_SUCCESS);
}

// The choice of subkey passes over a newer one that is expired or revoked and takes the older
// valid one, for encryption and for signing.
TEST(SubkeyChoice, NewerUnusableSubkeyIsSkipped)
{
    enum Kind { EXPIRED, REVOKED };
    for (Kind kind : {EXPIRED, REVOKED}) {
        SCOPED_TRACE(kind == EXPIRED ? "newer subkeys expired" : "newer subkeys revoked");
        BuiltKey key;
        make_key(key, "nora <nora@example.org>", NOW - 10 * DAY);
        BindOpts eo = flags(PGP_KF_ENCRYPT);
        BindOpts so = flags(PGP_KF_SIGN);
        pgp_transferable_subkey_t *enc_old = add_subkey(key, false, eo, NOW - 9 * DAY);
        pgp_transferable_subkey_t *sign_old = add_subkey(key, true, so, NOW - 9 * DAY);
        if (kind == EXPIRED) {
            eo.key_expiry = so.key_expiry = DAY;
        }
        pgp_transferable_subkey_t *enc_new = add_subkey(key, false, eo, NOW - 3 * DAY);
        pgp_transferable_subkey_t *sign_new = add_subkey(key, true, so, NOW - 3 * DAY);
        if (kind == REVOKED) {
            revoke_subkey(key.tkey.key, enc_new, NOW - DAY, PGP_REVOCATION_COMPROMISED);
            revoke_subkey(key.tkey.key, sign_new, NOW - DAY, PGP_REVOCATION_COMPROMISED);
        }
        const bytes sec = key.packets(true);
        Ffi         ffi;
        ASSERT_EQ(load_bytes(ffi, sec, VYK_KEYS_PUBLIC | VYK_KEYS_SECRET), VYK_SUCCESS);
        Located keyh(ffi, "fingerprint", fpr_hex(key.tkey.key));
        EXPECT_EQ(pkesk_keyid(lib_encrypt(ffi, keyh.h, DATA)), keyid_hex(enc_old->subkey));
        const std::string sig = lib_sign(ffi, keyh.h, DATA, true);
        EXPECT_EQ(sig_keyid(sig), keyid_hex(sign_old->subkey));
        EXPECT_EQ(verify_detached(ffi, DATA, sig).status, VYK_SUCCESS);
    }
}

// Expiry and usage come from the newest self-signature that states them: a newer direct-key
// signature that states neither (as gpg makes for a designated revoker) changes nothing.
TEST(SelfSignatures, SilentDirectKeySignatureKeepsExpiryAndFlags)
{
    struct Case {
        const char *name;
        uint32_t    created;
        uint32_t    expiry;
        bool        valid;
    } cases[] = {
      {"one-year key", NOW - DAY, 365 * DAY, true},
      {"7-day key made 30 days ago", NOW - 30 * DAY, 7 * DAY, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        BuiltKey key;
        make_key(key, "dora <dora@example.org>", c.created, c.expiry);
        add_direct_sig(key, c.created + 3600);
        Store ring;
        ASSERT_EQ(ring.load(key.packets()), VYK_SUCCESS);
        pgp_key_t *k = ring.by_pkt(key.tkey.key);
        ASSERT_TRUE(k);
        EXPECT_EQ(k->expiration, c.expiry);
        EXPECT_EQ(k->key_flags, PGP_KF_SIGN | PGP_KF_CERTIFY);
        EXPECT_EQ(k->valid, c.valid);
        // signing validity at a time reads the same signatures
        EXPECT_TRUE(signer_usable_at(k, nullptr, c.created + 3 * 3600));
        EXPECT_FALSE(signer_usable_at(k, nullptr, c.created + c.expiry + 1));
    }
}

// The same with gpg's own keys: a designated revoker added to a 1-year key and to a 7-day key of
// 2010. Expiry and usage are those gpg lists; the 2010 key has expired, the other has not yet.
TEST(SelfSignatures, GpgDesignatedRevokerKeepsExpiryAndFlags)
{
    for (const char *name : {"revoker-1y", "revoker-7d-2010"}) {
        SCOPED_TRACE(name);
        // pub:<validity>:<bits>:<algo>:<keyid>:<created>:<expires>:...:<usage>
        std::string colons = file_text(data_path(std::string("keyring/") + name + ".colons"));
        size_t      at = colons.find("\npub:");
        ASSERT_NE(at, std::string::npos);
        std::vector<std::string> fields;
        std::string              line = colons.substr(at + 1, colons.find('\n', at + 1) - at - 1);
        for (size_t pos = 0;;) {
            size_t next = line.find(':', pos);
            fields.push_back(line.substr(pos, next - pos));
            if (next == std::string::npos) {
                break;
            }
            pos = next + 1;
        }
        ASSERT_GT(fields.size(), 11u);
        const uint32_t created = (uint32_t) std::stoul(fields[5]);
        const uint32_t expires = (uint32_t) std::stoul(fields[6]);
        Ffi            ffi;
        ASSERT_EQ(load_file(ffi, data_path(std::string("keyring/") + name + ".gpg"), VYK_KEYS_PUBLIC), VYK_SUCCESS);
        Located key(ffi, "keyid", fields[4]);
        ASSERT_TRUE(key.h);
        uint32_t expiration = 0;
        EXPECT_EQ(vyk_key_get_expiration(key.h, &expiration), VYK_SUCCESS);
        EXPECT_EQ(expiration, expires - created);
        EXPECT_EQ(fields[11].substr(0, 2), "sc");
        EXPECT_TRUE(allows(key.h, "sign"));
        EXPECT_TRUE(allows(key.h, "certify"));
        EXPECT_FALSE(allows(key.h, "authenticate"));
        EXPECT_EQ(flag_of(key.h, vyk_key_is_valid), (uint32_t) time(NULL) < expires);
    }
}

// A user ID's newer self-certification replaces its older one whole: one that states no expiry
// takes the expiry away (as gpg does to make a key never expire).
TEST(SelfSignatures, NewerCertificationOfTheUserIdReplacesTheOlder)
{
    BuiltKey key;
    make_key(key, "ivy <ivy@example.org>", NOW - 30 * DAY, 7 * DAY);
    pgp_signature_t *renewed = key.certify("ivy <ivy@example.org>", nullptr, PGP_KF_SIGN);
    ASSERT_TRUE(renewed);
    ASSERT_TRUE(signature_set_creation(renewed, NOW - 20 * DAY));
    ASSERT_TRUE(signature_fill_hashed_data(renewed));
    pgp_hash_holder hash;
    ASSERT_TRUE(signature_hash_certification(renewed, &key.tkey.key, &key.find_uid("ivy <ivy@example.org>")->uid,
                                             &hash.h));
    ASSERT_EQ(signature_calculate(renewed, &key.tkey.key.material, &hash.h, test_rng()), VYK_SUCCESS);
    Store ring;
    ASSERT_EQ(ring.load(key.packets()), VYK_SUCCESS);
    pgp_key_t *k = ring.by_pkt(key.tkey.key);
    ASSERT_TRUE(k);
    EXPECT_EQ(k->expiration, 0u);
    EXPECT_EQ(k->key_flags, PGP_KF_SIGN);
    EXPECT_TRUE(k->valid);
    EXPECT_TRUE(signer_usable_at(k, nullptr, NOW - DAY));
}

// A key read from a secret-key packet follows the rules of public keys: without a verified
// self-certification it is not valid and has no primary user ID, whether its secret part is
// junk or real, kept or dropped on import.
TEST(SelfSignatures, SecretPacketsGetNoExemption)
{
    BuiltKey victim;
    make_key(victim, "victim <victim@example.org>");
    BuiltKey other;
    other.generate();

    struct Case {
        const char *name;
        bytes       data;
    };
    std::vector<Case> cases;
    {
        // the victim's public key as a "protected" secret key with junk, and an unsigned user ID
        BuiltKey forged;
        ASSERT_TRUE(copy_key_pkt(&forged.tkey.key, &victim.tkey.key, true));
        forged.tkey.key.tag = PGP_PKT_SECRET_KEY;
        pgp_key_protection_t &prot = forged.tkey.key.sec_protection;
        prot.s2k.usage = PGP_S2KU_ENCRYPTED_AND_HASHED;
        prot.s2k.specifier = PGP_S2KS_ITERATED_AND_SALTED;
        prot.s2k.hash_alg = PGP_HASH_SHA256;
        prot.s2k.iterations = 96;
        prot.symm_alg = PGP_SA_AES_256;
        forged.tkey.key.sec_len = 48;
        forged.tkey.key.sec_data = (uint8_t *) malloc(48);
        memset(forged.tkey.key.sec_data, 0x5a, 48);
        ASSERT_TRUE(transferable_key_add_userid(&forged.tkey, "mallory <mallory@example.org>"));
        cases.push_back({"junk secret part, unsigned user ID", forged.packets(true)});
    }
    {
        // a real secret key whose only self-certification does not verify
        BuiltKey bad;
        bad.generate();
        pgp_signature_t *cert = bad.certify("bad <bad@example.org>", &other, PGP_KF_SIGN);
        ASSERT_TRUE(cert);
        set_issuer(*cert, bad.tkey.key);
        ASSERT_TRUE(signature_fill_hashed_data(cert));
        cases.push_back({"secret key, failing self-certification", bad.packets(true)});
        cases.push_back({"public key, failing self-certification", bad.packets(false)});
    }
    {
        BuiltKey bare;
        bare.generate();
        ASSERT_TRUE(transferable_key_add_userid(&bare.tkey, "bare <bare@example.org>"));
        cases.push_back({"secret key, unsigned user ID", bare.packets(true)});
    }
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        for (uint32_t which : {VYK_KEYS_PUBLIC, VYK_KEYS_PUBLIC | VYK_KEYS_SECRET}) {
            for (bool import : {false, true}) {
                SCOPED_TRACE(import ? "imported" : "loaded");
                SCOPED_TRACE(which == VYK_KEYS_PUBLIC ? "public only" : "public and secret");
                Ffi ffi;
                if (import) {
                    ASSERT_EQ(import_bytes(ffi, str(c.data), which), VYK_SUCCESS);
                } else {
                    ASSERT_EQ(load_bytes(ffi, c.data, which), VYK_SUCCESS);
                }
                vyk_identifier_iterator_t it = nullptr;
                ASSERT_EQ(vyk_identifier_iterator_create(ffi, &it, "grip"), VYK_SUCCESS);
                const char *grip = nullptr;
                size_t      seen = 0;
                while (!vyk_identifier_iterator_next(it, &grip) && grip) {
                    seen++;
                    KeyHandle key;
                    ASSERT_EQ(vyk_locate_key(ffi, "grip", grip, key.out()), VYK_SUCCESS);
                    EXPECT_FALSE(flag_of(key, vyk_key_is_valid));
                    char *uid = nullptr;
                    EXPECT_EQ(vyk_key_get_primary_uid(key, &uid), VYK_ERROR_BAD_PARAMETERS);
                    vyk_buffer_destroy(uid);
                }
                vyk_identifier_iterator_destroy(it);
                EXPECT_EQ(seen, 1u);
            }
        }
    }
    // the same rules let the genuine key through, in either form
    for (bool secret : {false, true}) {
        Ffi ffi;
        ASSERT_EQ(load_bytes(ffi, victim.packets(secret), VYK_KEYS_PUBLIC | VYK_KEYS_SECRET), VYK_SUCCESS);
        Located key(ffi, "fingerprint", fpr_hex(victim.tkey.key));
        EXPECT_TRUE(flag_of(key.h, vyk_key_is_valid));
        char *uid = nullptr;
        EXPECT_EQ(vyk_key_get_primary_uid(key.h, &uid), VYK_SUCCESS);
        EXPECT_EQ(take_text(uid), "victim <victim@example.org>");
    }
}

// A subkey read apart from its primary, before or after it, in two loads or two imports, is
// linked and checked when both are there: encrypting to the key works as with one block. A
// subkey whose binding fails may be used for nothing.
TEST(SubkeyArrival, SubkeyValidatedWhenItsPrimaryArrives)
{
    BuiltKey key;
    make_key(key, "otto <otto@example.org>");
    pgp_transferable_subkey_t *sub = add_subkey(key, false, flags(PGP_KF_ENCRYPT));
    bytes                      primary_only, subkey_only;
    split_subkeys(key, &primary_only, &subkey_only);

    for (bool subkey_first : {true, false}) {
        for (bool import : {false, true}) {
            SCOPED_TRACE(subkey_first ? "subkey first" : "primary first");
            SCOPED_TRACE(import ? "imports" : "loads");
            Ffi ffi;
            for (const bytes *part : subkey_first ? std::vector<const bytes *>{&subkey_only, &primary_only} :
                                                    std::vector<const bytes *>{&primary_only, &subkey_only}) {
                if (import) {
                    ASSERT_EQ(import_bytes(ffi, str(*part), VYK_KEYS_PUBLIC), VYK_SUCCESS);
                } else {
                    ASSERT_EQ(load_bytes(ffi, *part), VYK_SUCCESS);
                }
            }
            Located subh(ffi, "grip", grip_hex(sub->subkey));
            ASSERT_TRUE(subh.h);
            EXPECT_TRUE(flag_of(subh.h, vyk_key_is_valid));
            char *pgrip = nullptr;
            EXPECT_EQ(vyk_key_get_primary_grip(subh.h, &pgrip), VYK_SUCCESS);
            EXPECT_EQ(take_text(pgrip), grip_hex(key.tkey.key));
            Located keyh(ffi, "fingerprint", fpr_hex(key.tkey.key));
            EXPECT_EQ(pkesk_keyid(lib_encrypt(ffi, keyh.h, DATA)), keyid_hex(sub->subkey));
        }
    }

    // bound by another key's signature relabelled as the primary's: no usage at all, and before
    // its primary is there none either
    BuiltKey forger;
    forger.generate();
    BuiltKey badkey;
    make_key(badkey, "bad <bad@example.org>");
    pgp_transferable_subkey_t *badsub = add_subkey(badkey, false, flags(PGP_KF_ENCRYPT));
    pgp_signature_t *          binding = (pgp_signature_t *) list_front(badsub->signatures);
    sign_binding_hash(*binding, badkey.tkey.key, badsub->subkey, forger.tkey.key.material);
    bytes bad_primary, bad_subkey;
    split_subkeys(badkey, &bad_primary, &bad_subkey);
    for (bool with_primary : {false, true}) {
        SCOPED_TRACE(with_primary ? "with its primary" : "alone");
        Ffi ffi;
        ASSERT_EQ(load_bytes(ffi, with_primary ? badkey.packets() : bad_subkey), VYK_SUCCESS);
        Located subh(ffi, "grip", grip_hex(badsub->subkey));
        ASSERT_TRUE(subh.h);
        EXPECT_FALSE(flag_of(subh.h, vyk_key_is_valid));
        for (const char *usage : {"encrypt", "sign", "certify", "authenticate"}) {
            EXPECT_FALSE(allows(subh.h, usage)) << usage;
        }
    }
}
