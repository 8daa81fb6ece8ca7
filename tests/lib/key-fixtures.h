// Test helpers: gpg-made transferable keys read packet by packet, and key objects made from
// their key packets, for the identifier and signature tests.
#ifndef VYK_TEST_KEY_FIXTURES_H_
#define VYK_TEST_KEY_FIXTURES_H_

#include <gtest/gtest.h>
#include <string>
#include <vector>
#include <cstring>
#include "test-utils.h"
#include "packet/fingerprint.h"
#include "key/pgp-key.h"
#include "packet/stream.h"
#include "packet/framing.h"
#include "packet/key-packet.h"
#include "packet/signature-packet.h"

// The gpg fixture set of tests/data/gpg.
static const char *const kFixtureKeys[] = {
  "rsa", "dsa-elg", "p256", "p384", "p521", "bp256", "bp384", "bp512", "k256", "ed25519"};

// A key with its user IDs, subkeys and the signatures after each, in file order.
struct FixtureKey {
    struct Uid {
        pgp_userid_pkt_t             pkt{};
        std::vector<pgp_signature_t> sigs;
    };
    struct Sub {
        pgp_key_pkt_t                pkt{};
        std::vector<pgp_signature_t> sigs;
    };
    pgp_key_pkt_t                primary{};
    std::vector<pgp_signature_t> direct; // signatures before the first user ID
    std::vector<Uid>             uids;
    std::vector<Sub>             subkeys;
    bool                         loaded = false;

    FixtureKey() = default;
    FixtureKey(const FixtureKey &) = delete;
    FixtureKey &operator=(const FixtureKey &) = delete;
    ~FixtureKey()
    {
        free_key_pkt(&primary);
        for (auto &sig : direct) {
            free_signature(&sig);
        }
        for (auto &uid : uids) {
            free_userid_pkt(&uid.pkt);
            for (auto &sig : uid.sigs) {
                free_signature(&sig);
            }
        }
        for (auto &sub : subkeys) {
            free_key_pkt(&sub.pkt);
            for (auto &sig : sub.sigs) {
                free_signature(&sig);
            }
        }
    }

    // Reads key, user ID, subkey and signature packets from bytes; other packets are skipped.
    bool
    load(const std::vector<uint8_t> &bytes)
    {
        pgp_source_t src = {};
        if (bytes.empty() || init_mem_src(&src, bytes.data(), bytes.size(), false)) {
            return false;
        }
        bool ok = true;
        bool have_primary = false;
        while (ok && !src_eof(&src)) {
            int tag = stream_pkt_type(&src);
            if (is_primary_key_pkt(tag) && !have_primary) {
                ok = !stream_parse_key(&src, &primary);
                have_primary = ok;
            } else if (is_subkey_pkt(tag)) {
                subkeys.emplace_back();
                ok = !stream_parse_key(&src, &subkeys.back().pkt);
            } else if ((tag == PGP_PKT_USER_ID) || (tag == PGP_PKT_USER_ATTR)) {
                uids.emplace_back();
                ok = !stream_parse_userid(&src, &uids.back().pkt);
            } else if (tag == PGP_PKT_SIGNATURE) {
                pgp_signature_t sig = {};
                ok = !stream_parse_signature(&src, &sig);
                if (ok) {
                    if (!subkeys.empty()) {
                        subkeys.back().sigs.push_back(sig);
                    } else if (!uids.empty()) {
                        uids.back().sigs.push_back(sig);
                    } else {
                        direct.push_back(sig);
                    }
                }
            } else {
                ok = (tag > 0) && !stream_skip_packet(&src);
            }
        }
        src_close(&src);
        loaded = ok && have_primary;
        return loaded;
    }

    bool
    load_file(const std::string &name)
    {
        return load(file_bytes(data_path(name)));
    }
};

// A key object made from a key packet, its identifiers computed, marked valid.
struct KeyObject {
    pgp_key_t key{};

    explicit KeyObject(const pgp_key_pkt_t &pkt)
    {
        EXPECT_TRUE(copy_key_pkt(&key.pkt, &pkt, false));
        EXPECT_EQ(pgp_keyid(key.keyid, PGP_KEY_ID_SIZE, &key.pkt), VYK_SUCCESS);
        EXPECT_EQ(pgp_fingerprint(&key.fingerprint, &key.pkt), VYK_SUCCESS);
        EXPECT_TRUE(pgp_key_material_grip(&key.pkt.material, key.grip));
        key.format = PGP_KEY_STORE_GPG;
        key.valid = true;
        key.validated = true;
    }
    KeyObject(const KeyObject &) = delete;
    KeyObject &operator=(const KeyObject &) = delete;
    ~KeyObject() { free_key_pkt(&key.pkt); }
};

#endif
