// Reader test helpers: key objects made from the gpg fixture keys (secret parts unlocked or
// not), a key provider over them, and one call that runs the message reader on bytes.
#ifndef VYK_TEST_READER_SUPPORT_H_
#define VYK_TEST_READER_SUPPORT_H_

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>
#include "bytes.h"
#include "test-utils.h"
#include "pgp-key.h"
#include "key-provider.h"
#include "pass-provider.h"
#include "key-signatures.h"
#include "pgp/stream-ctx.h"
#include "pgp/stream-parse.h"

// Key objects of one or more fixture files; a primary is followed by its subkeys.
class TestRing {
  public:
    TestRing() = default;
    ~TestRing();
    TestRing(const TestRing &) = delete;
    TestRing &operator=(const TestRing &) = delete;
    // Adds the keys of a transferable key file; with unlock the secret parts are decrypted with
    // "password". False when the file cannot be read.
    bool add_file(const std::string &path, bool unlock = true);
    bool add_bytes(const bytes &data, bool unlock = true);
    std::vector<pgp_key_t *> keys;
    // The key of a key ID, or null.
    pgp_key_t *by_keyid(const uint8_t *keyid) const;
    pgp_key_t *primary_of(const pgp_key_t *subkey) const;
    int        requests = 0;
};

pgp_key_t *test_ring_provider(const pgp_key_request_ctx_t *ctx, void *userdata);

// Outcome of one run of the reader.
struct ReadResult {
    vyk_result_t ret = VYK_ERROR_GENERIC;
    bytes        data;
    std::string  filename;
    bool         dest_asked = false;
    std::string  log;
    int          password_requests = 0;
    struct Sig {
        bool     valid, unknown, no_signer, expired;
        bool     has_sig;
        uint8_t  type;
        uint8_t  halg;
        std::string signer_keyid; // hex of the signer key found, empty when none
    };
    std::vector<Sig> sigs;
    int              sig_reports = 0;
};

struct ReadOptions {
    TestRing *  ring = nullptr;   // null: no key provider
    const char *password = nullptr; // null: no password provider
    bool        wildcard_keys = true; // offer the ring's secret keys for hidden recipients
    bool        allow_unprotected = false;
    const bytes *detached_data = nullptr;
};

ReadResult read_message(const bytes &msg, const ReadOptions &opts);

bytes str_bytes(const std::string &s);
std::string bytes_str(const bytes &b);
std::string hex_keyid(const uint8_t *keyid);

#endif
