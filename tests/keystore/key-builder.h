// Test keys built in memory: fresh Ed25519 primaries and Curve25519 subkeys with certifications,
// bindings and revocations made by the library's own builders, handed out as packet bytes.
#ifndef VYK_TEST_KEY_BUILDER_H_
#define VYK_TEST_KEY_BUILDER_H_

#include <gtest/gtest.h>
#include <string>
#include "bytes.h"
#include "test-packets.h"
#include "test-rng.h"
#include "key/transferable-key.h"
#include "crypto/key-material.h"
#include "key/generate-secret-packet.h"
#include "keystore/key-store.h"
#include "keystore/keyring-pgp.h"
#include "keystore/key-store-file.h"

// A transferable key under construction; secret material is kept unlocked for signing.
struct BuiltKey {
    pgp_transferable_key_t tkey{};
    pgp_hash_alg_t         halg = PGP_HASH_SHA256; // of the certifications and bindings it makes
    BuiltKey() = default;
    BuiltKey(const BuiltKey &) = delete;
    BuiltKey &operator=(const BuiltKey &) = delete;
    ~BuiltKey() { transferable_key_destroy(&tkey); }

    // A new primary key of alg (Ed25519 when curve is given for EdDSA).
    void
    generate(pgp_pubkey_alg_t alg = PGP_PKA_EDDSA, pgp_curve_t curve = PGP_CURVE_ED25519)
    {
        vyk_keygen_crypto_params_t crypto = {};
        crypto.key_alg = alg;
        crypto.hash_alg = PGP_HASH_SHA256;
        crypto.rng = test_rng();
        crypto.ecc.curve = curve;
        ASSERT_TRUE(pgp_generate_seckey(&crypto, &tkey.key, true));
    }

    // Adds a user ID certified by signer (this key when null) stating flags and expiry.
    pgp_signature_t *
    certify(const std::string &uid, const BuiltKey *signer = nullptr, uint8_t flags = 0,
            uint32_t expiration = 0, bool primary = false)
    {
        pgp_transferable_userid_t *userid = find_uid(uid);
        if (!userid) {
            userid = transferable_key_add_userid(&tkey, uid.c_str());
        }
        vyk_selfsig_cert_info_t cert = {};
        memcpy(cert.userid, uid.c_str(), uid.size());
        cert.key_flags = flags;
        cert.key_expiration = expiration;
        cert.primary = primary;
        const pgp_key_pkt_t *by = signer ? &signer->tkey.key : &tkey.key;
        return transferable_userid_certify(&tkey.key, userid, by, halg, &cert);
    }

    pgp_transferable_userid_t *
    find_uid(const std::string &uid)
    {
        for (list_item *li = list_front(tkey.userids); li; li = list_next(li)) {
            pgp_transferable_userid_t *cand = (pgp_transferable_userid_t *) li;
            if (cand->uid.uid_len == uid.size() && !memcmp(cand->uid.uid, uid.data(), uid.size())) {
                return cand;
            }
        }
        return nullptr;
    }

    // Adds a Curve25519 encryption subkey bound by binder (this key when null; no binding when
    // bind is false), expiring expiration seconds after its creation (0: never). A foreign
    // binder's binding covers the binder's key, not this one.
    pgp_transferable_subkey_t *
    add_subkey(bool bind = true, const BuiltKey *binder = nullptr, uint32_t expiration = 0)
    {
        pgp_transferable_subkey_t sub = {};
        vyk_keygen_crypto_params_t crypto = {};
        crypto.key_alg = PGP_PKA_ECDH;
        crypto.hash_alg = PGP_HASH_SHA256;
        crypto.rng = test_rng();
        crypto.ecc.curve = PGP_CURVE_25519;
        EXPECT_TRUE(pgp_generate_seckey(&crypto, &sub.subkey, false));
        pgp_transferable_subkey_t *added =
          list_append_moved(&tkey.subkeys, &sub);
        if (bind) {
            vyk_selfsig_binding_info_t binding = {};
            binding.key_flags = PGP_KF_ENCRYPT;
            binding.key_expiration = expiration;
            EXPECT_TRUE(transferable_subkey_bind(binder ? &binder->tkey.key : &tkey.key, added,
                                                 halg, &binding));
        }
        return added;
    }

    // Packet bytes of the key, public form unless secret is set.
    bytes
    packets(bool secret = false) const
    {
        pgp_transferable_key_t copy = {};
        EXPECT_TRUE(transferable_key_copy(&copy, &tkey, !secret));
        MemDest out;
        EXPECT_EQ(write_pgp_key(&copy, &out.dst, false), VYK_SUCCESS);
        transferable_key_destroy(&copy);
        return out.get();
    }
};

// A GPG-format store, freed on scope exit.
struct Store {
    vyk_key_store_t *store;
    Store() : store(vyk_key_store_new(PGP_KEY_STORE_GPG, "")) {}
    ~Store() { vyk_key_store_free(store); }
    vyk_result_t
    load(const bytes &data)
    {
        MemSource src(data);
        return vyk_key_store_pgp_read_from_src(store, &src.src);
    }
    bytes
    save()
    {
        MemDest out;
        EXPECT_TRUE(vyk_key_store_write_to_dst(store, &out.dst));
        return out.get();
    }
    pgp_key_t *
    by_pkt(const pgp_key_pkt_t &pkt)
    {
        uint8_t grip[PGP_KEY_GRIP_SIZE];
        EXPECT_TRUE(pgp_key_material_grip(&pkt.material, grip));
        return vyk_key_store_get_key_by_grip(store, grip);
    }
};

#endif
