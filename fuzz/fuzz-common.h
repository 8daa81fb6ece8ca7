/*
 * Helpers shared by the fuzz targets. The targets use the library only through its public
 * header, as any caller would.
 */
#ifndef VYK_FUZZ_COMMON_H_
#define VYK_FUZZ_COMMON_H_

#include <vyk/vyk.h>

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#ifndef VYK_FUZZ_DATA_DIR
#error "VYK_FUZZ_DATA_DIR must name the tests/data folder"
#endif

namespace fuzz {

// Password of every protected fixture key and of the fixture messages.
static const char *const PASSWORD = "password";

// A failed setup call of a target: the run cannot mean anything without its keys.
static inline void
check(vyk_result_t ret, const char *what)
{
    // VYK_SUCCESS is 0, so any other result ends the process. The abort reaches the fuzzer as a
    // crash, which is also how fuzz_armor reports a failed step of its round trip.
    if (ret) {
        fprintf(stderr, "fuzz setup: %s failed: %s\n", what, vyk_result_to_string(ret));
        abort();
    }
}

// Contents of a file under tests/data.
static inline std::vector<uint8_t>
read_fixture(const char *rel)
{
    std::string path = std::string(VYK_FUZZ_DATA_DIR) + "/" + rel;
    // Binary mode, since most fixtures are raw key packets whose bytes must arrive unchanged.
    FILE *      f = fopen(path.c_str(), "rb");
    if (!f) {
        fprintf(stderr, "fuzz setup: cannot open %s\n", path.c_str());
        abort();
    }
    std::vector<uint8_t> buf;
    uint8_t              chunk[4096];
    size_t               n;
    // fread returns a short count for the last piece and 0 after it: a file of 10000 bytes comes
    // in as 4096, 4096 and 1808. Only the n bytes just read are appended, never the whole chunk.
    while ((n = fread(chunk, 1, sizeof(chunk), f)) > 0) {
        buf.insert(buf.end(), chunk, chunk + n);
    }
    fclose(f);
    return buf;
}

static inline std::string
fixture_path(const char *rel)
{
    return std::string(VYK_FUZZ_DATA_DIR) + "/" + rel;
}

// Diagnostics of the library would drown the fuzzer's own output; VYK_FUZZ_LOG=1 keeps them.
static inline void
quiet(vyk_ffi_t ffi)
{
    // Kept across calls, so the choice is made once per process: -2 means not decided yet, -1
    // means leave the log alone, and 0 or more is the descriptor to use.
    static int fd = -2;
    if (fd == -2) {
        const char *keep = getenv("VYK_FUZZ_LOG");
        // Only the first character counts, so "1" and "10" both keep the log. A failed open also
        // gives -1 and leaves diagnostics on.
        fd = (keep && *keep == '1') ? -1 : open("/dev/null", O_WRONLY | O_CLOEXEC);
    }
    if (fd >= 0) {
        // The library writes to its own duplicate of fd, so one descriptor can serve each context
        // a target creates, and destroying a context does not close it.
        vyk_ffi_set_log_fd(ffi, fd);
    }
}

// Creates a context or aborts, so callers need no NULL test. The context is the caller's to
// release with vyk_ffi_destroy(), unless it is kept for the whole process.
static inline vyk_ffi_t
new_ffi(const char *pub = "GPG", const char *sec = "GPG")
{
    vyk_ffi_t ffi = NULL;
    check(vyk_ffi_create(&ffi, pub, sec), "vyk_ffi_create");
    quiet(ffi);
    return ffi;
}

// Memory input over the fuzz data; NULL for empty data (which the library refuses anyway).
static inline vyk_input_t
mem_input(const uint8_t *data, size_t size)
{
    vyk_input_t input = NULL;
    // The bytes are not copied (last argument false), so data must outlive the input. A target
    // destroys its inputs before it returns, while the fuzzer's buffer is still there.
    if (!size || vyk_input_from_memory(&input, data, size, false)) {
        return NULL;
    }
    return input;
}

// Password callback answering the fixtures' password.
static inline bool
password_cb(vyk_ffi_t, void *, vyk_key_handle_t, const char *, char buf[], size_t buf_len)
{
    size_t len = strlen(PASSWORD);
    // The terminating NUL needs room too: the 8 characters of PASSWORD take a buffer of at least 9
    // bytes. With 8 or fewer the request is refused rather than cut short.
    if (buf_len <= len) {
        return false;
    }
    memcpy(buf, PASSWORD, len + 1);
    return true;
}

// Imports a fixture key file into ffi (public and secret keys).
static inline void
import_fixture(vyk_ffi_t ffi, const char *rel)
{
    std::vector<uint8_t> buf = read_fixture(rel);
    vyk_input_t          input = NULL;
    check(vyk_input_from_memory(&input, buf.data(), buf.size(), true), rel);
    // A file with public keys only passes with both flags as well; there is then simply nothing
    // for the secret keyring.
    check(vyk_import_keys(ffi, input, VYK_KEYS_PUBLIC | VYK_KEYS_SECRET, NULL), rel);
    vyk_input_destroy(input);
}

// Unlocks every secret key of ffi once, so that operations find them ready.
static inline void
unlock_all(vyk_ffi_t ffi)
{
    vyk_identifier_iterator_t it = NULL;
    check(vyk_identifier_iterator_create(ffi, &it, "fingerprint"), "iterator");
    const char *fp = NULL;
    // The end of the list is a success with fp set to NULL, so both tests are needed. fp belongs
    // to the iterator and is valid only until the next call.
    while (!vyk_identifier_iterator_next(it, &fp) && fp) {
        vyk_key_handle_t key = NULL;
        check(vyk_locate_key(ffi, "fingerprint", fp, &key), "locate");
        bool secret = false;
        // A key that is not found is also a success, with a NULL handle, hence the test of key.
        // Public-only keys are passed over, because unlocking them would fail and check() would
        // abort.
        if (key && !vyk_key_have_secret(key, &secret) && secret) {
            check(vyk_key_unlock(key, PASSWORD), "unlock");
        }
        vyk_key_handle_destroy(key);
    }
    vyk_identifier_iterator_destroy(it);
}

static inline void
free_text(char *text)
{
    vyk_buffer_destroy(text);
}

// Every query of a signature handle.
static inline void
walk_signature(vyk_signature_handle_t sig)
{
    char *text = NULL;
    // The text is the caller's only after a success. The same pattern repeats for each text query
    // here, while values such as the creation time need no release.
    if (!vyk_signature_get_alg(sig, &text)) {
        free_text(text);
    }
    text = NULL;
    if (!vyk_signature_get_hash_alg(sig, &text)) {
        free_text(text);
    }
    uint32_t create = 0;
    vyk_signature_get_creation(sig, &create);
    text = NULL;
    if (!vyk_signature_get_keyid(sig, &text)) {
        free_text(text);
    }
    vyk_key_handle_t signer = NULL;
    // Success may still leave signer NULL, when the signature names no issuer or no keyring holds
    // it; the destroy call accepts that.
    if (!vyk_signature_get_signer(sig, &signer)) {
        vyk_key_handle_destroy(signer);
    }
    text = NULL;
    // VYK_DUMP_SECRETS must stay out of these flags: this call rejects it with
    // VYK_ERROR_BAD_PARAMETERS and would then produce no JSON.
    if (!vyk_signature_packet_to_json(sig, VYK_DUMP_MPI | VYK_DUMP_PACKETS | VYK_DUMP_GRIPS, &text)) {
        free_text(text);
    }
}

// Every query of a key handle, its user IDs, signatures and subkeys, its key JSON with every
// flag, its packets and its export. Subkeys are walked on their own by walk_keyrings().
static inline void
walk_key(vyk_key_handle_t key)
{
    bool     flag = false;
    uint32_t u32 = 0;
    uint64_t u64 = 0;
    size_t   count = 0;
    char *   text = NULL;

    // Results are ignored on purpose from here on. Many queries fail for a perfectly good key,
    // such as the DSA q size of an RSA key, and the aim is to run the code, not to judge the
    // answer.
    vyk_key_is_primary(key, &flag);
    vyk_key_is_sub(key, &flag);
    vyk_key_have_secret(key, &flag);
    vyk_key_have_public(key, &flag);
    // These queries share one signature, so a table runs them all with the same release step. A
    // new text query of this form only has to be added here.
    vyk_result_t (*texts[])(vyk_key_handle_t, char **) = {
      vyk_key_get_fprint, vyk_key_get_keyid,        vyk_key_get_grip,       vyk_key_get_primary_grip,
      vyk_key_get_alg,    vyk_key_get_curve,        vyk_key_get_primary_uid, vyk_key_get_revocation_reason};
    for (auto get : texts) {
        text = NULL;
        if (!get(key, &text)) {
            free_text(text);
        }
    }
    vyk_key_get_bits(key, &u32);
    vyk_key_get_dsa_qbits(key, &u32);
    for (const char *usage : {"sign", "certify", "encrypt", "authenticate"}) {
        vyk_key_allows_usage(key, usage, &flag);
    }
    vyk_key_get_creation(key, &u32);
    vyk_key_get_expiration(key, &u32);
    vyk_key_is_valid(key, &flag);
    vyk_key_valid_till(key, &u64);
    vyk_key_is_revoked(key, &flag);
    vyk_key_is_superseded(key, &flag);
    vyk_key_is_compromised(key, &flag);
    vyk_key_is_retired(key, &flag);
    vyk_key_is_locked(key, &flag);
    vyk_key_is_protected(key, &flag);

    uint8_t *buf = NULL;
    size_t   len = 0;
    if (!vyk_get_public_key_data(key, &buf, &len)) {
        vyk_buffer_destroy(buf);
    }
    buf = NULL;
    // The stored packets are returned as they are, so a protected key needs no password here.
    // Without a secret key the call fails and there is nothing to free.
    if (!vyk_get_secret_key_data(key, &buf, &len)) {
        vyk_buffer_destroy(buf);
    }

    text = NULL;
    if (!vyk_key_to_json(key,
                         VYK_KEY_JSON_PUBLIC_MPIS | VYK_KEY_JSON_SECRET_MPIS | VYK_KEY_JSON_SIGNATURES |
                           VYK_KEY_JSON_SIGNATURE_MPIS,
                         &text)) {
        free_text(text);
    }
    // Public half first, then the secret one; for a key without a secret half the second call
    // fails and the loop just ends.
    for (bool secret : {false, true}) {
        text = NULL;
        if (!vyk_key_packets_to_json(key, secret, VYK_DUMP_MPI | VYK_DUMP_PACKETS | VYK_DUMP_GRIPS, &text)) {
            free_text(text);
        }
    }

    if (!vyk_key_get_uid_count(key, &count)) {
        for (size_t i = 0; i < count; i++) {
            text = NULL;
            if (!vyk_key_get_uid_at(key, i, &text)) {
                free_text(text);
            }
            vyk_uid_handle_t uid = NULL;
            if (vyk_key_get_uid_handle_at(key, i, &uid)) {
                // Nothing was handed out for this index, so there is no handle to free before
                // going on to the next user ID.
                continue;
            }
            vyk_uid_is_revoked(uid, &flag);
            size_t sigs = 0;
            if (!vyk_uid_get_signature_count(uid, &sigs)) {
                for (size_t j = 0; j < sigs; j++) {
                    vyk_signature_handle_t sig = NULL;
                    if (!vyk_uid_get_signature_at(uid, j, &sig)) {
                        walk_signature(sig);
                        vyk_signature_handle_destroy(sig);
                    }
                }
            }
            vyk_uid_handle_destroy(uid);
        }
    }
    if (!vyk_key_get_signature_count(key, &count)) {
        for (size_t i = 0; i < count; i++) {
            vyk_signature_handle_t sig = NULL;
            if (!vyk_key_get_signature_at(key, i, &sig)) {
                walk_signature(sig);
                vyk_signature_handle_destroy(sig);
            }
        }
    }

    // An export takes exactly one of the public and secret flags, hence two passes, the second one
    // armored. For a subkey VYK_KEYEXP_SUBKEYS is refused, so a full export happens for primary
    // keys only.
    for (uint32_t flags : {VYK_KEYEXP_PUBLIC | VYK_KEYEXP_SUBKEYS,
                           VYK_KEYEXP_SECRET | VYK_KEYEXP_SUBKEYS | VYK_KEYEXP_ARMORED}) {
        vyk_output_t out = NULL;
        if (!vyk_output_to_memory(&out, 0)) {
            vyk_key_export(key, out, flags);
            vyk_output_destroy(out);
        }
    }

    if (!vyk_key_get_subkey_count(key, &count)) {
        for (size_t i = 0; i < count; i++) {
            vyk_key_handle_t sub = NULL;
            if (!vyk_key_get_subkey_at(key, i, &sub)) {
                // The handle is only made and released. Descending here would walk each subkey
                // twice, as the fingerprint loop in walk_keyrings() reaches subkeys too.
                vyk_key_handle_destroy(sub);
            }
        }
    }
}

// Walks every key of both keyrings, and iterates every kind of identifier.
static inline void
walk_keyrings(vyk_ffi_t ffi)
{
    size_t count = 0;
    vyk_get_public_key_count(ffi, &count);
    vyk_get_secret_key_count(ffi, &count);
    // Fingerprints are missing from this list because the loop further down iterates them while
    // walking the keys.
    for (const char *type : {"keyid", "grip", "userid"}) {
        vyk_identifier_iterator_t it = NULL;
        if (vyk_identifier_iterator_create(ffi, &it, type)) {
            continue;
        }
        const char *id = NULL;
        // The empty body is intended: producing each identifier is the work, and the text stays
        // the iterator's, so nothing is freed.
        while (!vyk_identifier_iterator_next(it, &id) && id) {
        }
        vyk_identifier_iterator_destroy(it);
    }
    vyk_identifier_iterator_t it = NULL;
    if (vyk_identifier_iterator_create(ffi, &it, "fingerprint")) {
        return;
    }
    const char *fp = NULL;
    while (!vyk_identifier_iterator_next(it, &fp) && fp) {
        vyk_key_handle_t key = NULL;
        if (!vyk_locate_key(ffi, "fingerprint", fp, &key) && key) {
            walk_key(key);
            vyk_key_handle_destroy(key);
        }
    }
    vyk_identifier_iterator_destroy(it);
}

} // namespace fuzz

#endif
