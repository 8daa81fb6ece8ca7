// Hostile input against the exported interface: truncations, byte flips and splices of small
// fixtures, and crafted packets, S-expressions and armor. Every input goes through every
// exported reader (content guessing, dearmoring, packet dumps, key loading and import in every
// format, signature import) and every query on whatever keys got loaded. The sweep passes when
// nothing crashes, leaks or trips the sanitizers, and crafted input that is plainly broken is
// refused. Deterministic: a fixed seed and bounded counts.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>
#include "vyk/vyk.h"
#include "bytes.h"
#include "ffi-test-helpers.h"
#include "test-utils.h"

namespace {

// Pushes damaged and hand-built octet strings through a few shared drivers, so that every kind of
// input meets the same calls. run_all sends a blob to the stream readers, then to the key readers,
// which build fresh contexts, and last to the message operations, but only while a live
// WithMessageOps has message_ctx set. G10 secret-key files take another path: G10Ring keeps one
// public keyring loaded and drops the secret keys after each run. Whatever gets loaded is walked
// by query_all_keys and query_key. The drivers ignore whether damaged input was accepted; the last
// two tests check returned errors and outputs themselves.
typedef std::vector<uint8_t> blob;

blob
fixture(const std::string &name)
{
    return file_bytes(data_path(name));
}

// Context whose diagnostics go to /dev/null, so a sweep does not flood the test log.
struct QuietFfi {
    vyk_ffi_t ffi = nullptr;
    // EXPECT is used because a fatal ASSERT returns from the function it is in, which does not
    // compile in a constructor. If creation fails, the test is marked failed but goes on.
    QuietFfi(const char *pub, const char *sec)
    {
        EXPECT_EQ(VYK_SUCCESS, vyk_ffi_create(&ffi, pub, sec));
        int fd = open("/dev/null", O_WRONLY);
        // Without /dev/null the context keeps its default log target; the sweep still runs, only
        // with more output.
        if (fd >= 0) {
            vyk_ffi_set_log_fd(ffi, fd);
            close(fd);
        }
    }
    ~QuietFfi() { vyk_ffi_destroy(ffi); }
    // The destructor destroys the handle, so a copy would destroy the same context twice.
    QuietFfi(const QuietFfi &) = delete;
    QuietFfi &operator=(const QuietFfi &) = delete;
};

struct Input {
    // Stays null when the blob is empty, and the destructor then passes that null on.
    vyk_input_t in = nullptr;
    explicit Input(const blob &data)
    {
        // An empty memory input is refused; the readers then get a null input, which they
        // must refuse as well.
        if (!data.empty()) {
            EXPECT_EQ(VYK_SUCCESS, vyk_input_from_memory(&in, data.data(), data.size(), true));
        }
    }
    ~Input() { vyk_input_destroy(in); }
    Input(const Input &) = delete;
    Input &operator=(const Input &) = delete;
};

void
free_text(char *text)
{
    vyk_buffer_destroy(text);
}

// Every query on one key handle, its user IDs, signatures and subkeys (depth: subkeys of
// subkeys are not followed).
void
query_key(vyk_key_handle_t key, bool follow_subkeys)
{
    bool     b = false;
    uint32_t u32 = 0;
    uint64_t u64 = 0;
    size_t   n = 0;
    char *   text = nullptr;
    uint8_t *buf = nullptr;
    size_t   len = 0;

    // Return values are ignored here and below: a damaged key may refuse any query, and a refusal
    // is as good a result as an answer. The same b, u32 and u64 are overwritten again and again
    // because their values are never looked at.
    vyk_key_is_primary(key, &b);
    vyk_key_is_sub(key, &b);
    vyk_key_have_secret(key, &b);
    vyk_key_have_public(key, &b);
    // Zero is success throughout this interface, so a negated call means that it worked and that
    // its buffer now has to be released.
    if (!vyk_get_public_key_data(key, &buf, &len)) {
        vyk_buffer_destroy(buf);
    }
    // After a successful public query buf still holds the address just released, so it is cleared
    // before it is passed in again.
    buf = nullptr;
    if (!vyk_get_secret_key_data(key, &buf, &len)) {
        vyk_buffer_destroy(buf);
    }
    // The slots must start out null: the loop below releases all seven without looking at the
    // results, so a slot left alone by a failed getter would otherwise hand an indeterminate
    // pointer to the release function.
    char *texts[7] = {};
    vyk_key_get_fprint(key, &texts[0]);
    vyk_key_get_keyid(key, &texts[1]);
    vyk_key_get_grip(key, &texts[2]);
    vyk_key_get_primary_grip(key, &texts[3]);
    vyk_key_get_alg(key, &texts[4]);
    vyk_key_get_curve(key, &texts[5]);
    vyk_key_get_primary_uid(key, &texts[6]);
    for (char *t : texts) {
        free_text(t);
    }
    vyk_key_get_bits(key, &u32);
    vyk_key_get_dsa_qbits(key, &u32);
    for (const char *usage : {"sign", "certify", "encrypt", "authenticate"}) {
        vyk_key_allows_usage(key, usage, &b);
    }
    vyk_key_get_creation(key, &u32);
    vyk_key_get_expiration(key, &u32);
    vyk_key_is_valid(key, &b);
    vyk_key_valid_till(key, &u64);
    vyk_key_is_revoked(key, &b);
    text = nullptr;
    if (!vyk_key_get_revocation_reason(key, &text)) {
        free_text(text);
    }
    vyk_key_is_superseded(key, &b);
    vyk_key_is_compromised(key, &b);
    vyk_key_is_retired(key, &b);
    vyk_key_is_locked(key, &b);
    vyk_key_is_protected(key, &b);

    // Takes ownership of sig and destroys it at the end, so a caller must not touch or destroy the
    // handle afterwards. Being shared, it gives user ID signatures and key signatures the same
    // queries.
    auto query_sig = [](vyk_signature_handle_t sig) {
        char *   t[3] = {};
        uint32_t c = 0;
        vyk_signature_get_alg(sig, &t[0]);
        vyk_signature_get_hash_alg(sig, &t[1]);
        vyk_signature_get_keyid(sig, &t[2]);
        for (char *x : t) {
            free_text(x);
        }
        vyk_signature_get_creation(sig, &c);
        vyk_key_handle_t signer = nullptr;
        // The signer comes back as a separate key handle with its own destroy call. It is not
        // queried further, which keeps a chain of signers from turning into a recursion.
        if (!vyk_signature_get_signer(sig, &signer)) {
            vyk_key_handle_destroy(signer);
        }
        // Flags 0 gives the plainest dump; the second value turns on MPIs, raw packets and grips
        // together, so both the short and the full path of the JSON writer run.
        for (uint32_t flags : {0U, VYK_DUMP_MPI | VYK_DUMP_PACKETS | VYK_DUMP_GRIPS}) {
            char *json = nullptr;
            if (!vyk_signature_packet_to_json(sig, flags, &json)) {
                free_text(json);
            }
        }
        vyk_signature_handle_destroy(sig);
    };

    n = 0;
    // The bound is i <= n, one past the last valid index, so the out-of-range request is exercised
    // as well: with one user ID, indexes 0 and 1 are asked for. The limit of 16 keeps a key with a
    // great many entries from dominating the run time.
    if (!vyk_key_get_uid_count(key, &n)) {
        for (size_t i = 0; i <= n && i < 16; i++) {
            text = nullptr;
            if (!vyk_key_get_uid_at(key, i, &text)) {
                free_text(text);
            }
            vyk_uid_handle_t uid = nullptr;
            // Nonzero is a failure here, which is the normal outcome for index n. There is no
            // handle to destroy in that case, so skipping the rest of the body leaks nothing.
            if (vyk_key_get_uid_handle_at(key, i, &uid)) {
                continue;
            }
            vyk_uid_is_revoked(uid, &b);
            size_t sigs = 0;
            if (!vyk_uid_get_signature_count(uid, &sigs)) {
                // Same pattern as for user IDs: one index past the end, and at most 16 rounds.
                // query_sig releases the handle, so nothing is left to destroy in this loop.
                for (size_t j = 0; j <= sigs && j < 16; j++) {
                    vyk_signature_handle_t sig = nullptr;
                    if (!vyk_uid_get_signature_at(uid, j, &sig)) {
                        query_sig(sig);
                    }
                }
            }
            // Destroyed only after the signature loop, which still reads through this handle.
            vyk_uid_handle_destroy(uid);
        }
    }
    n = 0;
    if (!vyk_key_get_signature_count(key, &n)) {
        for (size_t i = 0; i <= n && i < 16; i++) {
            vyk_signature_handle_t sig = nullptr;
            if (!vyk_key_get_signature_at(key, i, &sig)) {
                query_sig(sig);
            }
        }
    }
    // Asks for the secret packets even when the key has no secret part, so the refusal is
    // exercised too.
    for (bool secret : {false, true}) {
        text = nullptr;
        if (!vyk_key_packets_to_json(key, secret, VYK_DUMP_MPI | VYK_DUMP_PACKETS | VYK_DUMP_GRIPS, &text)) {
            free_text(text);
        }
    }
    // 0xF sets the low four flag bits at once, 0 sets none, giving the smallest output and one
    // with those options combined.
    for (uint32_t flags : {0U, 0xFU}) {
        text = nullptr;
        if (!vyk_key_to_json(key, flags, &text)) {
            free_text(text);
        }
    }
    // Exporting to a null output runs the complete writer and discards what it produces. The
    // export's own result does not matter, since a key loaded from damaged data may be impossible
    // to write, but the output is destroyed in either case.
    vyk_output_t out = nullptr;
    if (!vyk_output_to_null(&out)) {
        vyk_key_export(key, out, VYK_KEYEXP_PUBLIC | VYK_KEYEXP_SUBKEYS);
        vyk_output_destroy(out);
    }
    out = nullptr;
    // The second export takes the other branches: the secret part, and armor around it. For a key
    // without a secret part it is expected to fail.
    if (!vyk_output_to_null(&out)) {
        vyk_key_export(key, out, VYK_KEYEXP_SECRET | VYK_KEYEXP_ARMORED);
        vyk_output_destroy(out);
    }
    n = 0;
    // follow_subkeys is tested first, so a subkey is not even asked for its own subkey count.
    if (follow_subkeys && !vyk_key_get_subkey_count(key, &n)) {
        for (size_t i = 0; i <= n && i < 16; i++) {
            vyk_key_handle_t sub = nullptr;
            if (!vyk_key_get_subkey_at(key, i, &sub)) {
                // Passing false stops the recursion at one level, which bounds the work even if a
                // subkey handle were to report subkeys of its own.
                query_key(sub, false);
                vyk_key_handle_destroy(sub);
            }
        }
    }
}

// Unlocking with the fixtures' password and with a wrong one, then locking again.
void
try_unlock(vyk_key_handle_t key)
{
    bool secret = false;
    // Leaves on a failed query as well as on a key without a secret part, so secret is read only
    // after a call that succeeded.
    if (vyk_key_have_secret(key, &secret) || !secret) {
        return;
    }
    for (const char *password : {"password", "wrong"}) {
        if (!vyk_key_unlock(key, password)) {
            // The secret numbers are written out while the key is unlocked, because only then can
            // the dump reach decrypted material. The JSON is released at once.
            char *json = nullptr;
            if (!vyk_key_to_json(key, VYK_KEY_JSON_SECRET_MPIS, &json)) {
                free_text(json);
            }
            // Locks again so that the second password also starts from a locked key; without this
            // the second attempt would meet a key that is already open.
            vyk_key_lock(key);
        }
    }
}

// Every identifier of every kind in the context's keyrings, located and queried; with unlock
// the secret keys are unlocked too.
void
query_all_keys(vyk_ffi_t ffi, bool unlock = false)
{
    for (const char *type : {"fingerprint", "keyid", "grip", "userid"}) {
        vyk_identifier_iterator_t it = nullptr;
        // A failed creation leaves no iterator to destroy, so the loop moves on to the next
        // identifier type.
        if (vyk_identifier_iterator_create(ffi, &it, type)) {
            continue;
        }
        const char *id = nullptr;
        // Ends on an error, on a null identifier, or after 32 entries, whichever comes first. id
        // is handed straight back to the lookup, so identifiers built from damaged keys, user ID
        // text among them, are searched for as well.
        for (int i = 0; i < 32 && !vyk_identifier_iterator_next(it, &id) && id; i++) {
            vyk_key_handle_t key = nullptr;
            if (!vyk_locate_key(ffi, type, id, &key) && key) {
                // Every key is queried once, through its fingerprint.
                if (!strcmp(type, "fingerprint")) {
                    // One key shows up under several identifier types; doing the long query for
                    // each of them would repeat the same work. The other types still exercise the
                    // lookup itself.
                    query_key(key, true);
                    if (unlock) {
                        try_unlock(key);
                    }
                }
                vyk_key_handle_destroy(key);
            }
        }
        vyk_identifier_iterator_destroy(it);
    }
    // count is overwritten by the second call and never read. The counters are called only to see
    // that they cope with what is in the keyrings.
    size_t count = 0;
    vyk_get_public_key_count(ffi, &count);
    vyk_get_secret_key_count(ffi, &count);
    vyk_output_t out = nullptr;
    if (!vyk_output_to_null(&out)) {
        // Writes both keyrings as a whole, unlike the exports in query_key, which write one key at
        // a time.
        vyk_save_keys(ffi, "GPG", out, VYK_KEYS_PUBLIC | VYK_KEYS_SECRET);
        vyk_output_destroy(out);
    }
}

// The readers that take any bytes: guessing, dearmoring and both packet dumps.
void
run_stream_readers(const blob &data)
{
    char *text = nullptr;
    // The guard is needed because data() of an empty vector may be null. This is the one reader
    // here that takes a raw pointer and a length; the others go through Input, which handles the
    // empty case.
    if (!data.empty() && !vyk_detect_key_format(data.data(), data.size(), &text)) {
        free_text(text);
    }
    {
        // Each reader gets an Input of its own, since reading moves the stream forward and a
        // second reader on the same input would start where the first one stopped.
        Input in(data);
        text = nullptr;
        if (!vyk_guess_contents(in.in, &text)) {
            free_text(text);
        }
    }
    {
        Input        in(data);
        vyk_output_t out = nullptr;
        // ASSERT returns from this helper only, not from the test, so the caller goes on with the
        // next reader. It also requires the helper to return void.
        ASSERT_EQ(VYK_SUCCESS, vyk_output_to_memory(&out, 1 << 20));
        // The result is ignored and the output destroyed regardless: dearmoring may fail after
        // part of the data has been written.
        vyk_dearmor(in.in, out);
        vyk_output_destroy(out);
    }
    for (uint32_t flags : {0U, VYK_DUMP_MPI | VYK_DUMP_PACKETS | VYK_DUMP_GRIPS}) {
        Input        in(data);
        vyk_output_t out = nullptr;
        ASSERT_EQ(VYK_SUCCESS, vyk_output_to_null(&out));
        vyk_dump_packets_to_output(in.in, out, flags);
        vyk_output_destroy(out);
    }
    {
        Input in(data);
        text = nullptr;
        // The JSON form builds its whole result in memory, in contrast to the text dump above,
        // which is streamed to an output. It always runs with all three flags.
        if (!vyk_dump_packets_to_json(in.in, VYK_DUMP_MPI | VYK_DUMP_PACKETS | VYK_DUMP_GRIPS, &text)) {
            free_text(text);
        }
    }
}

// Key loading and import of OpenPGP data, then every query on what got in.
void
run_key_readers(const blob &data)
{
    {
        // Every block opens a new context, so keys left by one way of loading cannot hide or
        // change what the next one does.
        QuietFfi ffi("GPG", "GPG");
        Input    in(data);
        vyk_load_keys(ffi.ffi, "GPG", in.in, VYK_KEYS_PUBLIC | VYK_KEYS_SECRET);
        query_all_keys(ffi.ffi);
    }
    {
        QuietFfi ffi("GPG", "GPG");
        Input    in(data);
        char *   results = nullptr;
        if (!vyk_import_keys(ffi.ffi, in.in, VYK_KEYS_PUBLIC | VYK_KEYS_SECRET, &results)) {
            free_text(results);
        }
        // A second Input over the same bytes, because the import above has already consumed the
        // first. The context is kept, so signatures in the data can meet the keys that were just
        // imported from it.
        Input sigs(data);
        results = nullptr;
        if (!vyk_import_signatures(ffi.ffi, sigs.in, 0, &results)) {
            free_text(results);
        }
        // Runs after both imports, so keys that have had signatures attached are queried too.
        query_all_keys(ffi.ffi);
    }
    {
        // Only the public ring is KBX; the secret ring stays GPG. Fixtures in OpenPGP form are
        // foreign data to this loader, which makes it see input of the wrong format as well as
        // damaged input.
        QuietFfi ffi("KBX", "GPG");
        Input    in(data);
        vyk_load_keys(ffi.ffi, "KBX", in.in, VYK_KEYS_PUBLIC | VYK_KEYS_SECRET);
        query_all_keys(ffi.ffi);
    }
}

// Context holding a public keyring, into which G10 secret-key files are loaded one at a time.
struct G10Ring {
    // Public keys are read as GPG and secret keys as G10. As a member initializer this runs before
    // the constructor body, which needs the context for loading.
    QuietFfi ffi{"GPG", "G10"};
    explicit G10Ring(const blob &pubring)
    {
        Input in(pubring);
        // The public keyring is an intact fixture, so this load has to succeed; it happens once,
        // and all later calls to run build on it.
        EXPECT_EQ(VYK_SUCCESS, vyk_load_keys(ffi.ffi, "GPG", in.in, VYK_KEYS_PUBLIC));
    }
    // A G10 secret-key file loaded beside the public keys, queried, unlocked and unloaded.
    void
    run(const blob &data)
    {
        Input in(data);
        // May fail or load nothing. The queries follow in either case and then see only the public
        // keys.
        vyk_load_keys(ffi.ffi, "G10", in.in, VYK_KEYS_SECRET);
        query_all_keys(ffi.ffi, true);
        // Restores the state that the constructor set up. Without it a secret key from one input
        // would still be present for the next, and a failure could no longer be tied to a single
        // input.
        EXPECT_EQ(VYK_SUCCESS, vyk_unload_keys(ffi.ffi, VYK_KEYS_SECRET));
    }
};

// Password callback answering "password" (the password of the symmetric fixtures).
bool
fixture_password(vyk_ffi_t, void *, vyk_key_handle_t, const char *, char buf[], size_t len)
{
    // Nine octets are the eight letters and the terminating NUL. A smaller buffer gets a refusal,
    // never a cut password.
    if (len < 9) {
        return false;
    }
    memcpy(buf, "password", 9);
    return true;
}

// Context for the message operations: the public keys of the ed25519 fixture (signatures
// are checked; messages to its key find no secret key) and the fixtures' message password.
// Set while a test that sweeps messages runs.
struct MessageCtx {
    QuietFfi ffi{"GPG", "GPG"};
    // The data that detached signatures are checked against. It is read once and kept, since every
    // run opens a new Input over it.
    blob     detached_data = fixture("gpg/message.txt");
    MessageCtx()
    {
        Input in(fixture("gpg/ed25519-pub.gpg"));
        EXPECT_EQ(VYK_SUCCESS, vyk_load_keys(ffi.ffi, "GPG", in.in, VYK_KEYS_PUBLIC));
        // Registered for the life of the context, so password-based messages are tried without any
        // prompt.
        vyk_ffi_set_pass_provider(ffi.ffi, fixture_password, nullptr);
    }
};
// Null means that run_all leaves the message operations out. This is shared state: it must only
// point to a context that is still alive, which WithMessageOps sees to.
MessageCtx *message_ctx = nullptr;

struct WithMessageOps {
    MessageCtx ctx;
    // ctx is a member, so it is complete before the pointer is set, and the destructor clears the
    // pointer before ctx goes away. Keep only one of these alive at a time: an inner one would
    // leave the pointer null for the outer one when it ends.
    WithMessageOps() { message_ctx = &ctx; }
    ~WithMessageOps() { message_ctx = nullptr; }
    WithMessageOps(const WithMessageOps &) = delete;
    WithMessageOps &operator=(const WithMessageOps &) = delete;
};

// Called after execution whatever its result, so the state left by a failed verification is read
// as well. It has to run before the operation is destroyed.
void
query_verify_results(vyk_op_verify_t op)
{
    size_t count = 0;
    if (vyk_op_verify_get_signature_count(op, &count)) {
        return;
    }
    for (size_t i = 0; i <= count && i < 16; i++) {
        // sig is not destroyed in this loop, unlike the signature and key handles fetched through
        // it below, each of which has its own destroy call.
        vyk_op_verify_signature_t sig = nullptr;
        if (vyk_op_verify_get_signature_at(op, i, &sig)) {
            continue;
        }
        vyk_op_verify_signature_get_status(sig);
        vyk_signature_handle_t handle = nullptr;
        if (!vyk_op_verify_signature_get_handle(sig, &handle)) {
            vyk_signature_handle_destroy(handle);
        }
        char *hash = nullptr;
        if (!vyk_op_verify_signature_get_hash(sig, &hash)) {
            free_text(hash);
        }
        vyk_key_handle_t key = nullptr;
        if (!vyk_op_verify_signature_get_key(sig, &key)) {
            vyk_key_handle_destroy(key);
        }
        uint32_t create = 0, expires = 0;
        vyk_op_verify_signature_get_times(sig, &create, &expires);
    }
    char *   name = nullptr;
    uint32_t mtime = 0;
    // The file name and time come from the message itself, so they are asked for once per
    // operation and not per signature.
    if (!vyk_op_verify_get_file_info(op, &name, &mtime)) {
        free_text(name);
    }
}

// Verification (attached and as a detached signature over the fixture message) and
// decryption of data.
void
run_message_ops(MessageCtx &ctx, const blob &data)
{
    {
        Input        in(data);
        vyk_output_t out = nullptr;
        ASSERT_EQ(VYK_SUCCESS, vyk_output_to_memory(&out, 1 << 20));
        vyk_op_verify_t op = nullptr;
        if (!vyk_op_verify_create(&op, ctx.ffi.ffi, in.in, out)) {
            // Set only for the attached form. It lets data without integrity protection through,
            // so that the code behind that check is reached too.
            vyk_op_verify_set_flags(op, VYK_VERIFY_ALLOW_UNPROTECTED);
            vyk_op_verify_execute(op);
            query_verify_results(op);
            vyk_op_verify_destroy(op);
        }
        vyk_output_destroy(out);
    }
    {
        // The message is always intact here; only the signature input carries the damaged bytes.
        Input           msg(ctx.detached_data);
        Input           sig(data);
        vyk_op_verify_t op = nullptr;
        if (!vyk_op_verify_detached_create(&op, ctx.ffi.ffi, msg.in, sig.in)) {
            vyk_op_verify_execute(op);
            query_verify_results(op);
            vyk_op_verify_destroy(op);
        }
    }
    {
        Input        in(data);
        vyk_output_t out = nullptr;
        ASSERT_EQ(VYK_SUCCESS, vyk_output_to_null(&out));
        // The same flag as for verification above, so encrypted packets without integrity
        // protection are decrypted rather than turned away at the start.
        vyk_decrypt_ex(ctx.ffi.ffi, in.in, out, VYK_VERIFY_ALLOW_UNPROTECTED);
        vyk_output_destroy(out);
    }
}

void
run_all(const blob &data)
{
    run_stream_readers(data);
    run_key_readers(data);
    // Reached with a null pointer in the prefix, flip and splice sweeps, which therefore cover
    // only the stream and key readers.
    if (message_ctx) {
        run_message_ops(*message_ctx, data);
    }
}

// len must not exceed data.size(), otherwise the end iterator lies outside the vector. A len of 0
// gives an empty blob, which Input turns into a null input.
blob
prefix(const blob &data, size_t len)
{
    return blob(data.begin(), data.begin() + len);
}

// Fixtures small enough to flip position by position.
const char *const sweep_fixtures[] = {
  "keyring/bob-pub.gpg",
  "gpg/ed25519-detached.sig",
  "gpg/ed25519-signed.gpg",
  "gpg/ed25519-enc.gpg",
  "keyring/revoked-key.gpg",
  "keyring/gina-sec-unprotected.gpg",
  "symmetric/cfb-AES-seipd.gpg",
  "symmetric/cfb-AES-sed.gpg",
};

// Truncations are swept over a few more keys (a DSA/ElGamal key among them, whose flips would
// each cost a full check of the DSA group on import).
const char *const prefix_only_fixtures[] = {
  "gpg/p256-pub.gpg",
  "keyring/alice-sec.gpg",
  "keyring/third-party.gpg",
  "gpg/dsa-elg-pub.gpg",
};

// G10 secret-key files (advanced form unprotected, advanced form with AES-OCB, canonical form
// with AES-CBC) with the public keyrings they belong to.
struct g10_fixture {
    const char *pubring;
    const char *key;
};
const g10_fixture g10_native = {"g10/native/pubring.gpg",
                                "g10/native/3EEB4992FF510815B35349809D28BE923B090F47.key"};
const g10_fixture g10_ocb = {"g10/ocb/pubring.gpg", "g10/ocb/3EEB4992FF510815B35349809D28BE923B090F47.key"};
const g10_fixture g10_cbc = {"g10/cbc/pubring.gpg", "g10/cbc/626D945C3E35855D7751FA2FA4F42D6F670A5DCD.key"};
// The same ring as in g10_native, named separately for the S-expression test, which has no key
// file to go with it.
const char *const g10_pubring = "g10/native/pubring.gpg";

} // namespace

// A file of n octets gives n inputs, of length 0 to n - 1. The intact file is not among them, so
// every input is cut short.
TEST(HostileInput, EveryPrefixOfSmallFixtures)
{
    std::vector<const char *> names(std::begin(sweep_fixtures), std::end(sweep_fixtures));
    names.insert(names.end(), std::begin(prefix_only_fixtures), std::end(prefix_only_fixtures));
    for (const char *name : names) {
        blob data = fixture(name);
        for (size_t len = 0; len < data.size(); len++) {
            SCOPED_TRACE(std::string(name) + " prefix " + std::to_string(len));
            run_all(prefix(data, len));
        }
    }
}

// The ring is built once per fixture and used for every prefix, which relies on G10Ring::run
// unloading the secret keys each time.
TEST(HostileInput, EveryPrefixOfG10Files)
{
    for (const g10_fixture &f : {g10_native, g10_cbc}) {
        G10Ring ring(fixture(f.pubring));
        blob    key = fixture(f.key);
        for (size_t len = 0; len < key.size(); len++) {
            SCOPED_TRACE(std::string(f.key) + " prefix " + std::to_string(len));
            ring.run(prefix(key, len));
        }
    }
}

TEST(HostileInput, ByteFlipsAtEveryPosition)
{
    // One generator serves all fixtures, so the byte used at a position depends on every draw
    // before it. Reordering or adding fixtures changes the values for all that follow.
    std::mt19937 rng(20261221);
    for (const char *name : sweep_fixtures) {
        blob data = fixture(name);
        for (size_t pos = 0; pos < data.size(); pos++) {
            // Every bit inverted at even positions, a seeded byte at odd ones.
            uint8_t value = pos % 2 ? (uint8_t) rng() : (uint8_t)(data[pos] ^ 0xFF);
            SCOPED_TRACE(std::string(name) + " byte " + std::to_string(pos) + " = " +
                         std::to_string(value));
            // Works on a fresh copy, so exactly one position is touched per input and changes do
            // not pile up. At an even position 0x99 becomes 0x66; at an odd one the drawn byte may
            // happen to equal the old one.
            blob mutated = data;
            mutated[pos] = value;
            run_all(mutated);
        }
    }
}

TEST(HostileInput, ByteFlipsInG10Files)
{
    std::mt19937 rng(4880);
    for (const g10_fixture &f : {g10_ocb, g10_cbc}) {
        G10Ring ring(fixture(f.pubring));
        blob    key = fixture(f.key);
        for (size_t pos = 0; pos < key.size(); pos++) {
            // Every position takes a drawn byte here, with no inversion at even ones.
            uint8_t value = (uint8_t) rng();
            SCOPED_TRACE(std::string(f.key) + " byte " + std::to_string(pos) + " = " +
                         std::to_string(value));
            blob mutated = key;
            mutated[pos] = value;
            ring.run(mutated);
        }
    }
}

TEST(HostileInput, SplicesOfTwoFixtures)
{
    std::mt19937 rng(6637);
    const char *const names[] = {"keyring/bob-pub.gpg", "keyring/revoked-key.gpg",
                                 "keyring/two-uids.gpg", "gpg/ed25519-signed.gpg",
                                 "gpg/p256-detached.sig", "keyring/gina-sec-unprotected.gpg"};
    std::vector<blob> datas;
    for (const char *name : names) {
        datas.push_back(fixture(name));
    }
    for (int i = 0; i < 120; i++) {
        // The four draws stand in separate statements, which fixes their order and with it the
        // sequence of inputs. a and b may turn out to be the same fixture.
        const blob &a = datas[rng() % datas.size()];
        const blob &b = datas[rng() % datas.size()];
        // The + 1 lets a cut fall on the very end. A cut_a of 0 takes nothing from a, and a cut_b
        // of b.size() takes nothing from b; if both happen, the splice is empty.
        size_t      cut_a = rng() % (a.size() + 1);
        size_t      cut_b = rng() % (b.size() + 1);
        blob        spliced(a.begin(), a.begin() + cut_a);
        spliced.insert(spliced.end(), b.begin() + cut_b, b.end());
        SCOPED_TRACE("splice " + std::to_string(i));
        run_all(spliced);
    }
}

namespace {

// A new-format packet header with a length of len (1, 2 or 5 length octets as needed).
blob
new_hdr(uint8_t tag, size_t len)
{
    // The top two bits mark a new-format header and the low six hold the tag, so tag has to be
    // below 64: tag 6 gives 0xC6.
    blob h = {(uint8_t)(0xC0 | tag)};
    if (len < 192) {
        h.push_back((uint8_t) len);
    } else if (len < 8384) {
        // For len 1000 the rest is 808, so the octets are 3 + 192 = 195 and 40, read back as 3 *
        // 256 + 40 + 192 = 1000. The largest value here, 8383, gives 223 and 255; a first octet
        // from 224 on would mean a partial length instead.
        h.push_back((uint8_t)(((len - 192) >> 8) + 192));
        h.push_back((uint8_t)((len - 192) & 0xFF));
    } else {
        // 0xFF announces four length octets, written with the highest first. The header states
        // whatever len it is given, so callers can use it to claim far more data than follows.
        h.push_back(0xFF);
        for (int s = 24; s >= 0; s -= 8) {
            h.push_back((uint8_t)(len >> s));
        }
    }
    return h;
}

blob
packet(uint8_t tag, const blob &body)
{
    blob p = new_hdr(tag, body.size());
    p.insert(p.end(), body.begin(), body.end());
    return p;
}

blob
literal(const std::string &text)
{
    // Binary format, an empty file name (length 0) and four date octets of zero, followed by the
    // text.
    blob body = {'b', 0, 0, 0, 0, 0};
    body.insert(body.end(), text.begin(), text.end());
    return packet(11, body);
}

// depth compressed data packets (algorithm "uncompressed") around inner.
blob
nest_compressed(blob inner, int depth)
{
    // Each round adds the algorithm octet and a header. literal("deep") is 12 octets, the first
    // layer makes it 15, and later ones add 3 octets each, or 4 once the body reaches 192 octets.
    for (int i = 0; i < depth; i++) {
        blob body = {0};
        body.insert(body.end(), inner.begin(), inner.end());
        inner = packet(8, body);
    }
    return inner;
}

blob
text_blob(const std::string &text)
{
    return blob(text.begin(), text.end());
}

std::string
repeat(const std::string &part, size_t count)
{
    std::string res;
    for (size_t i = 0; i < count; i++) {
        res += part;
    }
    return res;
}

// A version 4 RSA public key packet whose first MPI claims bits bits but holds body bytes.
blob
rsa_key_with_mpi(uint16_t bits, size_t body)
{
    // Version 4, four octets of creation time, algorithm 1 (RSA), then the bit count of the
    // modulus.
    blob b = {4, 0x5F, 0, 0, 0, 1, (uint8_t)(bits >> 8), (uint8_t) bits};
    for (size_t i = 0; i < body; i++) {
        b.push_back(0xC3);
    }
    // A well-formed exponent, 17 bits with the value 65537. When bits and body disagree, the
    // reader finds this MPI at the wrong place: 9 bits call for two octets, so with a body of one
    // the modulus also swallows the leading 0 of the exponent's bit count.
    b.insert(b.end(), {0, 17, 1, 0, 1});
    return packet(6, b);
}

struct crafted_case {
    // Points to a string literal and is only used for the trace, so names need not be unique.
    const char *name;
    blob        data;
};

std::vector<crafted_case>
crafted_packets()
{
    blob bob = fixture("keyring/bob-pub.gpg");
    blob sig = fixture("gpg/ed25519-detached.sig");
    std::vector<crafted_case> cases;
    // The first packet's length octet(s) set to 0, 1, 0xFF, a 4-byte huge length, and to
    // an old-format indeterminate length.
    for (uint8_t len : {0x00, 0x01, 0xBF, 0xC0, 0xDF, 0xE0, 0xFE, 0xFF}) {
        blob b = bob;
        // As new-format lengths these values sit on the borders of the encoding: 0xBF is the last
        // one-octet length, 0xC0 and 0xDF are the first and last lead of a two-octet one, 0xE0 and
        // 0xFE are partial lengths, and 0xFF starts the five-octet form. The rest of the packet
        // stays as it was.
        b[1] = len;
        cases.push_back({"key length octet", b});
        b = sig;
        b[1] = len;
        cases.push_back({"signature length octet", b});
    }
    {
        // The header claims 4294967295 octets, while only the tail of the fixture follows. A
        // reader that allocates by the stated length would be caught here.
        blob b = new_hdr(6, 0xFFFFFFFF);
        b.insert(b.end(), bob.begin() + 2, bob.end());
        cases.push_back({"key with huge 5-octet length", b});
        b = new_hdr(11, 0x7FFFFFFF);
        b.insert(b.end(), {'b', 0, 0, 0, 0, 0, 'x'});
        cases.push_back({"literal with huge 5-octet length", b});
        b = {0x9B, 0xFF, 0xFF, 0xFF, 0xFF, 4};
        cases.push_back({"old-format 4-octet huge length", b});
        b = {0x9B};
        // 0x9B is an old-format header for tag 6 with length type 3, which has no length octets:
        // the body runs to the end of the input.
        b.insert(b.end(), bob.begin() + 2, bob.end());
        b[0] = 0x9B; // tag 6, indeterminate length
        cases.push_back({"old-format indeterminate key", b});
    }
    // Partial-length chains: thousands of one-octet parts, a chain ending without a final
    // length, a partial length on a packet that may not have one, a zero-length final part.
    {
        blob b = {0xCB};
        blob body = {'b', 0, 0, 0, 0, 0};
        for (int i = 0; i < 4000; i++) {
            b.push_back(0xE0); // part of 1 octet
            // The first six parts together form the same header that literal() writes, the other
            // 3994 carry one letter each. A reader has to put the fields together across part
            // borders.
            b.push_back(i < 6 ? body[i] : 'x');
        }
        // An ordinary length of 0 ends the chain of partial parts.
        b.push_back(0);
        cases.push_back({"literal in 4000 one-octet parts", b});
        // The same chain without that closing octet, so the input ends where another length is
        // expected.
        blob c(b.begin(), b.end() - 1);
        cases.push_back({"partial chain without final length", c});
        // Tag 6 with a one-octet first part that holds the version. Partial lengths are meant for
        // data packets, so the chain is not valid on a key.
        blob d = {0xC6, 0xE0, 4};
        for (int i = 0; i < 3000; i++) {
            d.push_back(0xE0);
            d.push_back(0);
        }
        d.push_back(0);
        cases.push_back({"key packet with partial lengths", d});
        blob e = {0xCB, 0xE2, 'b', 0, 0, 0};
        cases.push_back({"partial chain cut in the middle of a part", e});
        blob f = {0xC8, 0xEF};
        f.push_back(0);
        // With the algorithm octet pushed above this makes 32768 octets, exactly what the partial
        // length 0xEF (2 to the power 15) states. The part is therefore complete, and what is
        // absent is the next length.
        f.insert(f.end(), 0x7FFF, 0);
        cases.push_back({"compressed packet with partial 32K part then nothing", f});
    }
    // Nesting deeper than the reader allows.
    cases.push_back({"33 nested compressed packets", nest_compressed(literal("deep"), 33)});
    cases.push_back({"100 nested compressed packets", nest_compressed(literal("deep"), 100)});
    {
        // Encrypted data inside deep compression: each layer must be refused or skipped.
        blob enc = packet(18, blob(40, 0x11));
        cases.push_back({"encrypted data under 40 compressed packets", nest_compressed(enc, 40)});
        blob aead = packet(20, {1, 9, 1, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
        cases.push_back({"AEAD data under 40 compressed packets", nest_compressed(aead, 40)});
        blob sigs = sig;
        blob onepass = packet(4, {3, 0, 10, 22, 1, 2, 3, 4, 5, 6, 7, 8, 1});
        // 35 layers, past the depth at which the cases above begin, but now between a one-pass
        // signature packet and its signature, so the limit is met while signed data is being read.
        blob signed_deep = nest_compressed(literal("x"), 35);
        blob msg = onepass;
        msg.insert(msg.end(), signed_deep.begin(), signed_deep.end());
        msg.insert(msg.end(), sigs.begin(), sigs.end());
        cases.push_back({"one-pass signed deep compression", msg});
        // Real zlib compression of a deflate stream that claims to be huge but is cut.
        blob z = packet(8, {2, 0x78, 0x9C, 0xED, 0xC1, 0x01, 0x0D, 0x00, 0x00});
        cases.push_back({"cut zlib stream", z});
        blob bz = packet(8, {3, 'B', 'Z', 'h', '9', '1', 'A', 'Y', '&', 'S', 'Y', 0, 0});
        cases.push_back({"cut bzip2 stream", bz});
        blob unknown = packet(8, {99, 1, 2, 3});
        cases.push_back({"unknown compression algorithm", unknown});
    }
    // MPIs with absurd bit counts.
    for (uint16_t bits : {0, 1, 9, 0x1000, 0x4001, 0xFFFF}) {
        // With bits 1 and one octet the size fits and the exponent lines up, yet the octet 0xC3
        // has eight significant bits where one is claimed. With bits 0 the modulus takes no octets
        // at all, and the filler is read as the next bit count.
        cases.push_back({"key MPI bits, 1 byte", rsa_key_with_mpi(bits, 1)});
        cases.push_back({"key MPI bits, 3 bytes", rsa_key_with_mpi(bits, 3)});
    }
    {
        // A signature whose MPI claims 0xFFFF bits; subpacket areas of huge length.
        blob s = {4, 0, 1, 8, 0, 0, 0, 0, 0xAB, 0xCD, 0xFF, 0xFF, 1, 2};
        cases.push_back({"signature MPI of 65535 bits", packet(2, s)});
        // The area length exceeds the whole packet; two octets follow it.
        blob t = {4, 0, 1, 8, 0xFF, 0xFF, 2, 3};
        cases.push_back({"signature hashed area of 65535 octets", packet(2, t)});
        // The area itself is correct at six octets, but the subpacket inside claims 4294967295.
        // The check has to be made against the area, not only against the packet.
        blob u = {4, 0, 1, 8, 0, 6, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 2, 0, 0, 0xAB, 0xCD};
        cases.push_back({"subpacket with 5-octet huge length", packet(2, u)});
        // A subpacket length counts the type octet, so 0 leaves no room even for the type.
        // Subtracting one from it without a check would wrap around.
        blob v = {4, 0, 1, 8, 0, 2, 0, 2, 0, 0, 0xAB, 0xCD};
        cases.push_back({"subpacket of length 0", packet(2, v)});
    }
    // Session-key packets with odd lengths.
    cases.push_back({"PKESK of one octet", packet(1, {3})});
    // The final 0xFF is the coded iteration count of the S2K, the largest there is: (16 + 15) <<
    // (15 + 6) = 65011712 octets to be hashed.
    cases.push_back({"SKESK with huge S2K", packet(3, {4, 9, 3, 8, 1, 2, 3, 4, 5, 6, 7, 8, 0xFF})});
    cases.push_back({"user ID of length 0", packet(13, {})});
    return cases;
}

std::vector<crafted_case>
crafted_armor()
{
    // Shared by the cases below, so that most of them differ from regular armor in just one point:
    // a header, the checksum, the padding or the end line.
    const std::string begin = "-----BEGIN PGP PUBLIC KEY BLOCK-----\n";
    const std::string end = "-----END PGP PUBLIC KEY BLOCK-----\n";
    const std::string body = "xjMEX14AARYJKwYBBAHaRw8BAQdA\n";
    // The case with a NUL is spelled out octet by octet, since a std::string made from a literal
    // would stop at the NUL. The long lines and repeated headers aim at buffers of fixed size and
    // at work that grows faster than the input.
    std::vector<crafted_case> cases = {
      {"header line without colon", text_blob(begin + "NoColonHere\n\n" + body + end)},
      {"header of 100000 octets", text_blob(begin + "Comment: " + std::string(100000, 'a') + "\n\n" + body + end)},
      {"10000 headers", text_blob(begin + repeat("Comment: x\n", 10000) + "\n" + body + end)},
      {"body line of 100000 octets", text_blob(begin + "\n" + std::string(100000, 'A') + "\n" + end)},
      {"no body at all", text_blob(begin + end)},
      {"no end line", text_blob(begin + "\n" + body)},
      {"mismatched end line", text_blob(begin + "\n" + body + "-----END PGP MESSAGE-----\n")},
      {"CRC line only", text_blob(begin + "\n=AAAA\n" + end)},
      {"bad CRC", text_blob(begin + "\n" + body + "=AAAA\n" + end)},
      {"CRC of wrong length", text_blob(begin + "\n" + body + "=AA\n" + end)},
      {"padding in the middle", text_blob(begin + "\nxj==MEX14\n" + body + end)},
      {"characters outside base64", text_blob(begin + "\n!!!*&^%$\n" + end)},
      {"NUL in body", blob{'-', '-', '-', '-', '-', 'B', 'E', 'G', 'I', 'N', ' ', 'P', 'G', 'P', ' ',
                           'M', 'E', 'S', 'S', 'A', 'G', 'E', '-', '-', '-', '-', '-', '\n', '\n',
                           'x', 0, 'j', '\n'}},
      {"unknown armor type", text_blob("-----BEGIN PGP SOMETHING-----\n\n" + body + "-----END PGP SOMETHING-----\n")},
      {"begin line cut", text_blob("-----BEGIN PGP PUBL")},
      {"begin line of dashes only", text_blob(std::string(1000, '-') + "\n")},
      {"CR-only line ends", text_blob("-----BEGIN PGP PUBLIC KEY BLOCK-----\r\r" + std::string("xjMEX14AARYJ\r") +
                                      "-----END PGP PUBLIC KEY BLOCK-----\r")},
      {"100 empty armored blocks", text_blob(repeat(begin + "\n" + end, 100))},
      {"cleartext without signature", text_blob("-----BEGIN PGP SIGNED MESSAGE-----\nHash: SHA256\n\nhello\n")},
      {"cleartext with 1000 hash headers",
       text_blob("-----BEGIN PGP SIGNED MESSAGE-----\n" + repeat("Hash: SHA256\n", 1000) + "\nhello\n")},
      {"cleartext with unknown hash", text_blob("-----BEGIN PGP SIGNED MESSAGE-----\nHash: NOPE\n\nhi\n"
                                                "-----BEGIN PGP SIGNATURE-----\n\n" + body +
                                                "-----END PGP SIGNATURE-----\n")},
      {"cleartext with dash-escaped long line",
       text_blob("-----BEGIN PGP SIGNED MESSAGE-----\nHash: SHA1\n\n- " + std::string(70000, '-') + "\n")},
    };
    return cases;
}

std::vector<crafted_case>
crafted_sexps()
{
    // Entries that start with "Key:" or "Created:" use the advanced form with named lines; the
    // others use the canonical form, in which 3:abc is a string of three octets. Of the two huge
    // lengths, 999999999999 still fits into 64 bits, so it tests the check against the remaining
    // data, while the longer one tests overflow during the conversion of the digits.
    std::vector<crafted_case> cases = {
      {"10000 nested lists", text_blob(std::string(10000, '(') + std::string(10000, ')'))},
      {"33 nested lists", text_blob(std::string(33, '(') + "3:abc" + std::string(33, ')'))},
      {"open lists only", text_blob(std::string(5000, '('))},
      {"huge block length", text_blob("(21:protected-private-key(999999999999:abc))")},
      {"length beyond size_t", text_blob("(99999999999999999999999:x)")},
      {"length without colon", text_blob("(21:protected-private-key(3abc))")},
      {"length 0", text_blob("(0:)")},
      {"leading zeros in length", text_blob("(0003:abc)")},
      {"close before open", text_blob(")(")},
      {"empty list", text_blob("()")},
      {"private key with empty parts", text_blob("(11:private-key(3:rsa(1:n)(1:e)))")},
      {"protected key, bad protection",
       text_blob("(21:protected-private-key(3:rsa(1:n1:\x01)(1:e1:\x03)(9:protected3:abc())))")},
      {"advanced form, deep", text_blob("Key: " + std::string(1000, '(') + "\n")},
      {"advanced form, hex and strings",
       text_blob("Key: (private-key (ecc (curve \"Ed25519\") (q #40#) (d \"\\x00\\\")))\n")},
      {"advanced form, odd hex", text_blob("Key: (private-key (rsa (n #ABC#)))\n")},
      {"advanced form, unterminated string", text_blob("Key: (private-key (rsa (n \"abc")},
      {"advanced form, base64", text_blob("Key: (private-key (rsa (n |AAAA|)(e |====|)))\n")},
      {"advanced form, huge header", text_blob("Created: " + std::string(100000, '1') + "\nKey: ()\n")},
    };
    return cases;
}

} // namespace

// The message operations alone over truncations and seeded byte changes of a signed message,
// a detached signature and password-encrypted messages.
TEST(HostileInput, MessageOperationsOnBrokenMessages)
{
    // Passed on directly, so message_ctx stays null and the stream and key readers are not run
    // here.
    MessageCtx   ctx;
    std::mt19937 rng(2440);
    for (const char *name : {"gpg/ed25519-signed.gpg", "gpg/ed25519-detached.sig",
                             "symmetric/cfb-AES-seipd.gpg", "symmetric/cfb-AES-sed.gpg"}) {
        blob data = fixture(name);
        // Every 8th length and position, the first few of each: one operation costs a few
        // milliseconds.
        for (size_t len = 0; len < data.size(); len += len < 8 ? 1 : 8) {
            // The lengths are 0 to 8 one by one, then 16, 24 and so on, which covers every cut
            // within the first packet header closely.
            SCOPED_TRACE(std::string(name) + " prefix " + std::to_string(len));
            run_message_ops(ctx, prefix(data, len));
        }
        for (size_t pos = 0; pos < data.size(); pos += 8) {
            uint8_t value = (uint8_t) rng();
            SCOPED_TRACE(std::string(name) + " byte " + std::to_string(pos) + " = " +
                         std::to_string(value));
            blob mutated = data;
            mutated[pos] = value;
            run_message_ops(ctx, mutated);
        }
    }
}

TEST(HostileInput, CraftedPackets)
{
    // Has to outlive the loop: it is what makes run_all include the message operations.
    WithMessageOps ops;
    // The vector returned by crafted_packets is kept alive by the range-based loop until the loop
    // ends, so c stays valid in every round.
    for (const crafted_case &c : crafted_packets()) {
        SCOPED_TRACE(c.name);
        run_all(c.data);
    }
}

TEST(HostileInput, CraftedArmor)
{
    WithMessageOps ops;
    for (const crafted_case &c : crafted_armor()) {
        SCOPED_TRACE(c.name);
        run_all(c.data);
    }
}

TEST(HostileInput, CraftedSExpressions)
{
    // One ring serves all cases. The expressions go to the G10 loader as secret keys and,
    // separately, to the stream readers; the OpenPGP key readers are left out.
    G10Ring ring(fixture(g10_pubring));
    for (const crafted_case &c : crafted_sexps()) {
        SCOPED_TRACE(c.name);
        ring.run(c.data);
        run_stream_readers(c.data);
    }
}
// Queries that fail leave no stale value from before the call in their outputs.
TEST(HostileInput, FailedQueriesClearTheirOutputs)
{
    QuietFfi ffi("GPG", "GPG");
    {
        Input in(fixture("keyring/bob-pub.gpg"));
        ASSERT_EQ(VYK_SUCCESS, vyk_load_keys(ffi.ffi, "GPG", in.in, VYK_KEYS_PUBLIC));
    }
    const char *id = nullptr;
    vyk_identifier_iterator_t it = nullptr;
    ASSERT_EQ(VYK_SUCCESS, vyk_identifier_iterator_create(ffi.ffi, &it, "fingerprint"));
    ASSERT_EQ(VYK_SUCCESS, vyk_identifier_iterator_next(it, &id));
    ASSERT_NE(nullptr, id);
    vyk_key_handle_t key = nullptr;
    // The lookup comes before the iterator is destroyed, because id was obtained from that
    // iterator.
    ASSERT_EQ(VYK_SUCCESS, vyk_locate_key(ffi.ffi, "fingerprint", id, &key));
    vyk_identifier_iterator_destroy(it);
    ASSERT_NE(nullptr, key);

    // A public key alone: no secret key to be locked or protected.
    bool locked = true;
    EXPECT_EQ(VYK_ERROR_NO_SUITABLE_KEY, vyk_key_is_locked(key, &locked));
    EXPECT_FALSE(locked);
    bool prot = true;
    EXPECT_EQ(VYK_ERROR_NO_SUITABLE_KEY, vyk_key_is_protected(key, &prot));
    EXPECT_FALSE(prot);

    // The key unloaded: its description fails and hands back no text.
    ASSERT_EQ(VYK_SUCCESS, vyk_unload_keys(ffi.ffi, VYK_KEYS_PUBLIC));
    // Gives json a non-null value that is certain to differ from the expected result. It is never
    // read through or released, so a failed expectation does no further harm.
    char  stale = 0;
    char *json = &stale;
    EXPECT_NE(VYK_SUCCESS, vyk_key_to_json(key, 0, &json));
    EXPECT_EQ(nullptr, json);
    // The handle outlives the key it referred to and still has to be released by its holder.
    vyk_key_handle_destroy(key);
}

// A signature or one-pass signature packet whose header is cut (or cannot be read) is not
// passed over by the reader of signed data: it must end the operation with an error instead of
// being found again and again (the operations used not to return).
TEST(HostileInput, VerifyRefusesUnreadableSignatureHeaders)
{
    // Each header breaks off before its length is complete: 0x88 and 0x90 are old-format tags 2
    // and 4 that need one length octet, 0xFF needs four more and gets one, and 0xC0 needs a
    // second.
    const crafted_case cases[] = {
      {"old-format signature tag alone", {0x88}},
      {"new-format signature tag alone", {0xC2}},
      {"signature with cut 5-octet length", {0xC2, 0xFF, 0x00}},
      {"old-format one-pass tag alone", {0x90}},
      {"new-format one-pass tag alone", {0xC4}},
      {"one-pass with cut 2-octet length", {0xC4, 0xC0}},
    };
    MessageCtx ctx;
    for (const crafted_case &c : cases) {
        SCOPED_TRACE(c.name);
        {
            Input           in(c.data);
            vyk_op_verify_t op = nullptr;
            // Creation must succeed, so that the error demanded below can only come from
            // execution. No output is given, as the content is not of interest.
            ASSERT_EQ(VYK_SUCCESS, vyk_op_verify_create(&op, ctx.ffi.ffi, in.in, nullptr));
            EXPECT_NE(VYK_SUCCESS, vyk_op_verify_execute(op));
            vyk_op_verify_destroy(op);
        }
        {
            Input           msg(ctx.detached_data);
            Input           sig(c.data);
            vyk_op_verify_t op = nullptr;
            // The message is readable, so the refusal has to come from the signature input.
            ASSERT_EQ(VYK_SUCCESS, vyk_op_verify_detached_create(&op, ctx.ffi.ffi, msg.in, sig.in));
            EXPECT_NE(VYK_SUCCESS, vyk_op_verify_execute(op));
            vyk_op_verify_destroy(op);
        }
        {
            Input        in(c.data);
            vyk_output_t out = nullptr;
            ASSERT_EQ(VYK_SUCCESS, vyk_output_to_null(&out));
            // Decryption can also meet signed data without any encryption around it, so it has to
            // stop at the same headers.
            EXPECT_NE(VYK_SUCCESS, vyk_decrypt(ctx.ffi.ffi, in.in, out));
            vyk_output_destroy(out);
        }
    }
}
