// Reader test helpers: key objects made from the gpg fixture keys (secret parts unlocked or
// not), a key provider over them, and one call that runs the message reader on bytes.
#ifndef VYK_TEST_READER_SUPPORT_H_
#define VYK_TEST_READER_SUPPORT_H_

#include <gtest/gtest.h>
#include <functional>
#include <memory>
#include <string>
#include <vector>
#include "bytes.h"
#include "test-utils.h"
#include "key/pgp-key.h"
#include "key/key-provider.h"
#include "key/pass-provider.h"
#include "key/key-signatures.h"
#include "message/op-context.h"
#include "message/reader.h"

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
        bool     unsupported; // a signature packet of a version not known here
        bool     has_sig;
        uint8_t  type;
        uint8_t  halg;
        std::string signer_keyid; // hex of the signer key found, empty when none
    };
    std::vector<Sig> sigs;
    int              sig_reports = 0;
    size_t           written = 0; // plaintext bytes written
};

struct ReadOptions {
    TestRing *  ring = nullptr;   // null: no key provider
    const char *password = nullptr; // null: no password provider
    bool        wildcard_keys = true; // offer the ring's secret keys for hidden recipients
    bool        allow_unprotected = false;
    const bytes *detached_data = nullptr;
    bool        discard_output = false; // count the plaintext instead of keeping it
    // When set, the key provider's callback answers every request with this (ring unused): a
    // provider that need not match the request.
    std::function<pgp_key_t *(const pgp_key_request_ctx_t *)> answer;
};

ReadResult read_message(const bytes &msg, const ReadOptions &opts);
// The same, reading the message from src (left open).
ReadResult read_message_src(pgp_source_t *src, const ReadOptions &opts);

bytes str_bytes(const std::string &s);
std::string bytes_str(const bytes &b);
std::string hex_keyid(const uint8_t *keyid);


// Message building blocks for crafted messages.
bytes literal_packet(const bytes &data, char format = 'b', const std::string &name = "f.txt");
// A v4 data signature by key (its secret part unlocked) over data, created at `created`; tweak
// may change the signature before its hashed data is built.
bytes sign_data(pgp_key_t *                            key,
                pgp_sig_type_t                         type,
                const bytes &                          data,
                uint32_t                               created,
                const std::function<void(pgp_signature_t *)> &tweak = {});
// A key revocation by primary of itself with a reason, appended to the key's signatures.
void revoke_key(pgp_key_t *primary, pgp_revocation_type_t code, uint32_t created);
// A password-encrypted message (simple S2K, AES-256) holding inner: tag 18 with a correct or
// an altered modification detection code, or tag 9.
enum class Protection { MDC, BAD_MDC, NONE };
bytes encrypted_message(const bytes &inner, const char *password, Protection prot = Protection::MDC);

#endif
