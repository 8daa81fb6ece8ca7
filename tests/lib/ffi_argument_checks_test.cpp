// Argument checks of the exported query and setter families: a null handle or out-parameter,
// a handle whose key is gone, and option values the operations refuse, each over a table of
// every function of the family.
#include <gtest/gtest.h>
#include <cstdint>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>
#include "keygen-test-helpers.h"

namespace {

// Fingerprint of the primary key in keyring/alice-sec.gpg. Tests find the key by it after loading
// that file, so it has to change together with the fixture.
const char *const kAlice = "DDED090D4A3BA03962DF19A69CCB37602E45FCB0";

// A value no query leaves behind: the test sees whether the query cleared its out-parameter.
template <typename T>
T
stale_value()
{
    // The result must differ from T(), which is null, zero or false. A pointer gets address 1,
    // which is compared but not dereferenced; a number gets 1 and a bool true. The branch is
    // chosen at compile time because reinterpret_cast from an integer to bool would not compile.
    if constexpr (std::is_pointer<T>::value) {
        return reinterpret_cast<T>(uintptr_t(1));
    } else {
        return T(1);
    }
}

// Runs a query with an out-parameter (none when with_out is false); *cleared says whether the
// out-parameter holds its zero value afterwards.
template <typename H>
using Runner = std::function<vyk_result_t(H, bool with_out, bool *cleared)>;

// Hides the type of the out-parameter, so queries that answer with a bool, a number, a text or a
// handle fit into one table. H and T are named by the caller, F is deduced from the function or
// lambda.
template <typename H, typename T, typename F>
Runner<H>
runner(F query)
{
    return [query](H h, bool with_out, bool *cleared) {
        // For a uint32_t query, out starts as 1 and *cleared becomes true only if the query stored
        // 0. With with_out false the query gets null, out keeps its stale value and *cleared ends
        // up false, so callers ignore it in that case.
        T            out = stale_value<T>();
        // A text or handle handed out on success would not be released here, so the tables are run
        // only in situations where the query is expected to fail.
        vyk_result_t ret = query(h, with_out ? &out : nullptr);
        *cleared = out == T();
        return ret;
    };
}

// One row of a query table; the name labels failures through SCOPED_TRACE, since the loops over
// the rows share the same source lines.
template <typename H> struct Query {
    const char *name;
    Runner<H>   run;
};

using KeyQuery = Query<vyk_key_handle_t>;

// For functions that take just a handle and an out-parameter; the function's own name becomes the
// row's label.
#define KEY_Q(fn, T) KeyQuery{#fn, runner<vyk_key_handle_t, T>(fn)}
// For functions with further arguments. The call is written in terms of h and out, the parameters
// of the lambda made here, and arrives as __VA_ARGS__ because it contains commas.
#define KEY_Q_WITH(name, T, ...) \
    KeyQuery { name, runner<vyk_key_handle_t, T>([](vyk_key_handle_t h, T *out) { return __VA_ARGS__; }) }

// The queries that must fail with VYK_ERROR_KEY_NOT_FOUND once the key is unloaded; a new query
// with that behavior belongs here. vyk_key_have_public and vyk_key_have_secret are left out
// because they still succeed then, and the lock and protection queries because they report
// VYK_ERROR_NO_SUITABLE_KEY for a missing secret half.
const std::vector<KeyQuery> &
key_queries()
{
    // Built on first use and shared by both passes of the KeyQueries test.
    static const std::vector<KeyQuery> queries = {
      KEY_Q(vyk_key_is_primary, bool),
      KEY_Q(vyk_key_is_sub, bool),
      KEY_Q(vyk_key_get_fprint, char *),
      KEY_Q(vyk_key_get_keyid, char *),
      KEY_Q(vyk_key_get_grip, char *),
      KEY_Q(vyk_key_get_primary_grip, char *),
      KEY_Q(vyk_key_get_alg, char *),
      KEY_Q(vyk_key_get_bits, uint32_t),
      KEY_Q(vyk_key_get_dsa_qbits, uint32_t),
      KEY_Q(vyk_key_get_curve, char *),
      KEY_Q_WITH("vyk_key_allows_usage", bool, vyk_key_allows_usage(h, "sign", out)),
      KEY_Q(vyk_key_get_creation, uint32_t),
      KEY_Q(vyk_key_get_expiration, uint32_t),
      KEY_Q(vyk_key_is_valid, bool),
      KEY_Q(vyk_key_valid_till, uint64_t),
      KEY_Q(vyk_key_is_revoked, bool),
      KEY_Q(vyk_key_get_revocation_reason, char *),
      KEY_Q(vyk_key_is_superseded, bool),
      KEY_Q(vyk_key_is_compromised, bool),
      KEY_Q(vyk_key_is_retired, bool),
      KEY_Q(vyk_key_get_primary_uid, char *),
      KEY_Q(vyk_key_get_uid_count, size_t),
      KEY_Q_WITH("vyk_key_get_uid_at", char *, vyk_key_get_uid_at(h, 0, out)),
      KEY_Q_WITH("vyk_key_get_uid_handle_at", vyk_uid_handle_t, vyk_key_get_uid_handle_at(h, 0, out)),
      KEY_Q(vyk_key_get_signature_count, size_t),
      KEY_Q_WITH("vyk_key_get_signature_at", vyk_signature_handle_t, vyk_key_get_signature_at(h, 0, out)),
      KEY_Q(vyk_key_get_subkey_count, size_t),
      KEY_Q_WITH("vyk_key_get_subkey_at", vyk_key_handle_t, vyk_key_get_subkey_at(h, 0, out)),
    };
    return queries;
}

// A context with alice's public and secret key, its log in a file.
struct AliceCtx {
    // The member order matters: log is initialized from ffi, and destruction runs backwards, so
    // the key handle and the log go before the context they belong to.
    Ffi       ffi;
    LogFile   log{ffi};
    KeyHandle key;
    AliceCtx()
    {
        // Both halves are loaded first, since the lookup below searches the context's keyrings.
        // Failures are recorded but do not stop the test, so KeyQueries checks the handle before
        // using it.
        EXPECT_EQ(VYK_SUCCESS,
                  load_file(ffi, data_path("keyring/alice-sec.gpg"), VYK_KEYS_PUBLIC | VYK_KEYS_SECRET));
        EXPECT_EQ(VYK_SUCCESS, vyk_locate_key(ffi, "fingerprint", kAlice, key.out()));
    }
};

// Every key query: null handle and null out-parameter are VYK_ERROR_NULL_POINTER; over a handle
// whose key was unloaded each fails with VYK_ERROR_KEY_NOT_FOUND, clears its out-parameter and
// says why in the context's log.
TEST(FfiArgumentChecks, KeyQueries)
{
    AliceCtx ctx;
    // Without a handle, the calls below would report a null pointer for the wrong reason.
    ASSERT_NE(nullptr, ctx.key.h);
    bool cleared = false;
    // First pass, with the key still loaded: the null argument is the only thing wrong with each
    // call, so the error can be put down to it.
    for (const KeyQuery &q : key_queries()) {
        SCOPED_TRACE(q.name);
        EXPECT_EQ(VYK_ERROR_NULL_POINTER, q.run(nullptr, true, &cleared));
        EXPECT_EQ(VYK_ERROR_NULL_POINTER, q.run(ctx.key, false, &cleared));
    }
    // Both halves have to go for the key to be gone. The handle itself stays alive and is what the
    // second pass works on.
    ASSERT_EQ(VYK_SUCCESS, vyk_unload_keys(ctx.ffi, VYK_KEYS_PUBLIC | VYK_KEYS_SECRET));
    for (const KeyQuery &q : key_queries()) {
        SCOPED_TRACE(q.name);
        cleared = false;
        // A real out-parameter is passed this time, so the error can only come from the missing
        // key, and the stale value must have been replaced by zero.
        EXPECT_EQ(VYK_ERROR_KEY_NOT_FOUND, q.run(ctx.key, true, &cleared));
        EXPECT_TRUE(cleared);
    }
    EXPECT_NE(std::string::npos, ctx.log.text().find("key is not in the keyrings any more"));

    // The queries of the key's halves answer without the key: it is not there.
    bool have = true;
    // have is set to true before each of these calls, so reading false afterwards proves that the
    // call wrote its answer.
    EXPECT_EQ(VYK_SUCCESS, vyk_key_have_public(ctx.key, &have));
    EXPECT_FALSE(have);
    have = true;
    EXPECT_EQ(VYK_SUCCESS, vyk_key_have_secret(ctx.key, &have));
    EXPECT_FALSE(have);
    EXPECT_EQ(VYK_ERROR_NULL_POINTER, vyk_key_have_public(ctx.key, nullptr));
    EXPECT_EQ(VYK_ERROR_NULL_POINTER, vyk_key_have_secret(nullptr, &have));
    // Both out-parameters start out stale, the pointer as address 1 and the length as 1, so the
    // checks for null and 0 show that the failing call cleared them.
    uint8_t *buf = stale_value<uint8_t *>();
    size_t   len = 1;
    // Unlike the queries in the table, this one reports the missing secret half,
    // VYK_ERROR_NO_SUITABLE_KEY, and not a missing key.
    EXPECT_EQ(VYK_ERROR_NO_SUITABLE_KEY, vyk_get_secret_key_data(ctx.key, &buf, &len));
    EXPECT_EQ(nullptr, buf);
    EXPECT_EQ(0u, len);
    EXPECT_EQ(VYK_ERROR_NULL_POINTER, vyk_get_public_key_data(nullptr, &buf, &len));
    // The length is a required out-parameter too. The null check comes before the key lookup: the
    // key is still gone, yet the result is VYK_ERROR_NULL_POINTER.
    EXPECT_EQ(VYK_ERROR_NULL_POINTER, vyk_get_secret_key_data(ctx.key, &buf, nullptr));
}

// The secret-key family: a null handle or out-parameter is VYK_ERROR_NULL_POINTER; a key whose
// secret half is not there is VYK_ERROR_NO_SUITABLE_KEY, with the answer cleared.
TEST(FfiArgumentChecks, SecretKeyCalls)
{
    Ffi ffi;
    // The file holds the secret key as well, but the flag takes in just the public half. That
    // gives a valid handle whose secret half is missing, the state this test is about.
    ASSERT_EQ(VYK_SUCCESS, load_file(ffi, data_path("keyring/alice-sec.gpg"), VYK_KEYS_PUBLIC));
    KeyHandle pub;
    ASSERT_EQ(VYK_SUCCESS, vyk_locate_key(ffi, "fingerprint", kAlice, pub.out()));
    // vyk_key_lock fits the signature as it is; the other two are wrapped to supply a password.
    // Its value plays no part in the expected results, as there is no secret key for it to open.
    const struct {
        const char *                                  name;
        std::function<vyk_result_t(vyk_key_handle_t)> call;
    } calls[] = {
      {"lock", vyk_key_lock},
      {"unlock", [](vyk_key_handle_t h) { return vyk_key_unlock(h, "password"); }},
      {"unprotect", [](vyk_key_handle_t h) { return vyk_key_unprotect(h, "password"); }},
    };
    for (const auto &c : calls) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(VYK_ERROR_NULL_POINTER, c.call(nullptr));
        EXPECT_EQ(VYK_ERROR_NO_SUITABLE_KEY, c.call(pub));
    }
    // The same row type and runner as the key queries, but with another expected error, so they
    // are kept in a table of their own.
    const std::vector<KeyQuery> queries = {KEY_Q(vyk_key_is_locked, bool), KEY_Q(vyk_key_is_protected, bool)};
    for (const KeyQuery &q : queries) {
        SCOPED_TRACE(q.name);
        bool cleared = false;
        EXPECT_EQ(VYK_ERROR_NULL_POINTER, q.run(nullptr, true, &cleared));
        EXPECT_EQ(VYK_ERROR_NULL_POINTER, q.run(pub, false, &cleared));
        // The handle and the out-parameter are both good here, which leaves the absent secret half
        // as the cause.
        EXPECT_EQ(VYK_ERROR_NO_SUITABLE_KEY, q.run(pub, true, &cleared));
        EXPECT_TRUE(cleared);
    }
}

// User ID and signature handles: null arguments, a user ID whose key is gone, and a signature
// handle, which holds its own copy, still answering after the unload.
TEST(FfiArgumentChecks, UidAndSignatureQueries)
{
    // Both handles are taken while the key is loaded: the user ID handle comes from the key handle
    // and the signature handle from the user ID handle.
    AliceCtx ctx;
    vyk_uid_handle_t       uid = nullptr;
    vyk_signature_handle_t sig = nullptr;
    ASSERT_EQ(VYK_SUCCESS, vyk_key_get_uid_handle_at(ctx.key, 0, &uid));
    ASSERT_EQ(VYK_SUCCESS, vyk_uid_get_signature_at(uid, 0, &sig));

    // The last row needs an index, so a lambda passes 0, the position the signature handle above
    // was taken from.
    const std::vector<Query<vyk_uid_handle_t>> uid_queries = {
      {"vyk_uid_is_revoked", runner<vyk_uid_handle_t, bool>(vyk_uid_is_revoked)},
      {"vyk_uid_get_signature_count", runner<vyk_uid_handle_t, size_t>(vyk_uid_get_signature_count)},
      {"vyk_uid_get_signature_at",
       runner<vyk_uid_handle_t, vyk_signature_handle_t>(
         [](vyk_uid_handle_t u, vyk_signature_handle_t *out) { return vyk_uid_get_signature_at(u, 0, out); })},
    };
    // These rows are run for null arguments only and not repeated after the unload, when a
    // signature handle is expected to go on answering.
    const std::vector<Query<vyk_signature_handle_t>> sig_queries = {
      {"vyk_signature_get_alg", runner<vyk_signature_handle_t, char *>(vyk_signature_get_alg)},
      {"vyk_signature_get_hash_alg", runner<vyk_signature_handle_t, char *>(vyk_signature_get_hash_alg)},
      {"vyk_signature_get_creation", runner<vyk_signature_handle_t, uint32_t>(vyk_signature_get_creation)},
      {"vyk_signature_get_keyid", runner<vyk_signature_handle_t, char *>(vyk_signature_get_keyid)},
      {"vyk_signature_get_signer", runner<vyk_signature_handle_t, vyk_key_handle_t>(vyk_signature_get_signer)},
    };
    bool cleared = false;
    for (const auto &q : uid_queries) {
        SCOPED_TRACE(q.name);
        EXPECT_EQ(VYK_ERROR_NULL_POINTER, q.run(nullptr, true, &cleared));
        EXPECT_EQ(VYK_ERROR_NULL_POINTER, q.run(uid, false, &cleared));
    }
    for (const auto &q : sig_queries) {
        SCOPED_TRACE(q.name);
        EXPECT_EQ(VYK_ERROR_NULL_POINTER, q.run(nullptr, true, &cleared));
        EXPECT_EQ(VYK_ERROR_NULL_POINTER, q.run(sig, false, &cleared));
    }

    // From here on the two kinds of handle differ: the user ID handle has lost what it refers to,
    // while the signature handle carries its data along.
    ASSERT_EQ(VYK_SUCCESS, vyk_unload_keys(ctx.ffi, VYK_KEYS_PUBLIC | VYK_KEYS_SECRET));
    for (const auto &q : uid_queries) {
        SCOPED_TRACE(q.name);
        cleared = false;
        EXPECT_EQ(VYK_ERROR_KEY_NOT_FOUND, q.run(uid, true, &cleared));
        EXPECT_TRUE(cleared);
    }
    EXPECT_NE(std::string::npos, ctx.log.text().find("key of the user ID is not in the keyring any more"));
    // take_text turns a null text into "<null>", so the comparison below proves that a text came
    // back, and it releases that text as well.
    char *text = nullptr;
    EXPECT_EQ(VYK_SUCCESS, vyk_signature_get_hash_alg(sig, &text));
    EXPECT_NE("<null>", take_text(text));
    // Starts at 0 so that a nonzero time proves the call stored one.
    uint32_t created = 0;
    EXPECT_EQ(VYK_SUCCESS, vyk_signature_get_creation(sig, &created));
    EXPECT_NE(0u, created);
    // These two are plain handles without an owner object, so they are destroyed by hand, while
    // ctx and its context still exist.
    vyk_signature_handle_destroy(sig);
    vyk_uid_handle_destroy(uid);
}

// An operation over memory input and output, destroyed at the end of the scope.
template <typename OP> struct Op {
    // The three members start null, so the destructor does not read indeterminate values if a step
    // of the constructor fails.
    vyk_input_t  in = nullptr;
    vyk_output_t out = nullptr;
    OP           op = nullptr;
    // The create functions of both families have the same shape, so one constructor serves them;
    // the caller passes the one that matches OP.
    Op(vyk_ffi_t ffi, vyk_result_t (*create)(OP *, vyk_ffi_t, vyk_input_t, vyk_output_t))
    {
        // Static, so the bytes outlive the constructor, whatever the input keeps of them. sizeof
        // counts the terminating zero too, which makes the input 5 bytes long.
        static const uint8_t data[] = "data";
        EXPECT_EQ(VYK_SUCCESS, vyk_input_from_memory(&in, data, sizeof(data), false));
        EXPECT_EQ(VYK_SUCCESS, vyk_output_to_memory(&out, 0));
        // Comes last because the operation is created over the input and output made above.
        EXPECT_EQ(VYK_SUCCESS, create(&op, ffi, in, out));
    }
    ~Op()
    {
        // Reverse order of creation: the operation goes before the output and input it was created
        // over. Overload resolution on the type of op picks the matching function below.
        destroy(op);
        vyk_output_destroy(out);
        vyk_input_destroy(in);
    }
    // One overload per operation type; using Op with another type takes another overload here.
    static void destroy(vyk_op_sign_t op) { vyk_op_sign_destroy(op); }
    static void destroy(vyk_op_encrypt_t op) { vyk_op_encrypt_destroy(op); }
};

// One setter call: the result it must give and, for a refused value, the log line.
template <typename OP> struct SetterCase {
    // Names the row in failure messages; rows of both families share these names, so the tests add
    // an outer trace with the family.
    const char *                      name;
    // Receives the operation under test. Rows that check a null operation ignore the argument and
    // pass null themselves.
    std::function<vyk_result_t(OP)> call;
    vyk_result_t                      expect;
    const char *                      log; // null: no line asked for
};

template <typename OP>
void
check_setters(const LogFile &log, OP op, const std::vector<SetterCase<OP>> &cases)
{
    // The rows run in order on the same operation, so values accepted by earlier rows are still
    // set when later ones run. A failed row does not stop the rest.
    for (const SetterCase<OP> &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.expect, c.call(op));
        if (c.log) {
            EXPECT_NE(std::string::npos, log.text().find(c.log));
        }
    }
}

// A setter that takes an algorithm or mode by name, with a name it knows and one it does not.
template <typename OP> struct NameSetter {
    // Labels the row in the trace that check_name_setter sets.
    const char *name;
    // A plain function pointer is enough, because the setters listed take just the operation and a
    // name.
    vyk_result_t (*set)(OP, const char *);
    const char *good;
    const char *bad;
    const char *log;        // the line the bad name logs; null: none asked for
    // check_name_setter does not read this; the test for key generation compares it itself, and
    // the encryption rows merely fill it in.
    vyk_result_t on_subkey; // key generation: the good name on a subkey operation
};

// Null operation or name: VYK_ERROR_NULL_POINTER; the good name: VYK_SUCCESS; the bad one:
// VYK_ERROR_BAD_PARAMETERS with its log line.
template <typename OP>
void
check_name_setter(OP op, const LogFile &log, const NameSetter<OP> &c)
{
    // This trace ends when the function returns, so a caller with further checks on the same row
    // sets its own.
    SCOPED_TRACE(c.name);
    // The null operation comes with the good name and the null name with a real operation, so each
    // call has a single thing wrong with it.
    EXPECT_EQ(VYK_ERROR_NULL_POINTER, c.set(nullptr, c.good));
    EXPECT_EQ(VYK_ERROR_NULL_POINTER, c.set(op, nullptr));
    EXPECT_EQ(VYK_SUCCESS, c.set(op, c.good));
    EXPECT_EQ(VYK_ERROR_BAD_PARAMETERS, c.set(op, c.bad));
    if (c.log) {
        EXPECT_NE(std::string::npos, log.text().find(c.log));
    }
}

// The options sign and encrypt operations share, for both families: a null operation or text
// is VYK_ERROR_NULL_POINTER, an unknown or refused value VYK_ERROR_BAD_PARAMETERS with a log
// line, an accepted value VYK_SUCCESS.
TEST(FfiArgumentChecks, SignAndEncryptSetters)
{
    // Declared first and so destroyed last: both operations are gone before their context is.
    AliceCtx             ctx;
    Op<vyk_op_sign_t>    sign(ctx.ffi, vyk_op_sign_create);
    Op<vyk_op_encrypt_t> enc(ctx.ffi, vyk_op_encrypt_create);

// Builds the same table for either family by pasting fam into the function names: with sign, the
// armor row calls vyk_op_sign_set_armor. WHIRL is an unknown hash, while CRC24 is refused with a
// message of its own about signing. A null file name is accepted, unlike a null compression or
// hash. Execute is called with null only, so the operation itself is not run.
#define SHARED_SETTERS(T, fam)                                                                          \
    std::vector<SetterCase<T>>                                                                          \
    {                                                                                                   \
        {"armor", [](T op) { return vyk_op_##fam##_set_armor(op, true); }, VYK_SUCCESS, nullptr},       \
          {"null armor", [](T) { return vyk_op_##fam##_set_armor(nullptr, true); },                     \
           VYK_ERROR_NULL_POINTER, nullptr},                                                            \
          {"compression", [](T op) { return vyk_op_##fam##_set_compression(op, "ZLIB", 6); },          \
           VYK_SUCCESS, nullptr},                                                                       \
          {"unknown compression", [](T op) { return vyk_op_##fam##_set_compression(op, "LZMA", 6); },  \
           VYK_ERROR_BAD_PARAMETERS, "Invalid compression: LZMA"},                                      \
          {"null compression", [](T op) { return vyk_op_##fam##_set_compression(op, nullptr, 6); },    \
           VYK_ERROR_NULL_POINTER, nullptr},                                                            \
          {"null op compression", [](T) { return vyk_op_##fam##_set_compression(nullptr, "ZIP", 6); }, \
           VYK_ERROR_NULL_POINTER, nullptr},                                                            \
          {"hash", [](T op) { return vyk_op_##fam##_set_hash(op, "SHA512"); }, VYK_SUCCESS, nullptr},  \
          {"unknown hash", [](T op) { return vyk_op_##fam##_set_hash(op, "WHIRL"); },                   \
           VYK_ERROR_BAD_PARAMETERS, "Invalid hash: WHIRL"},                                            \
          {"hash refused for signing", [](T op) { return vyk_op_##fam##_set_hash(op, "CRC24"); },      \
           VYK_ERROR_BAD_PARAMETERS, "cannot be used for signing"},                                     \
          {"null hash", [](T op) { return vyk_op_##fam##_set_hash(op, nullptr); },                      \
           VYK_ERROR_NULL_POINTER, nullptr},                                                            \
          {"null op hash", [](T) { return vyk_op_##fam##_set_hash(nullptr, "SHA256"); },               \
           VYK_ERROR_NULL_POINTER, nullptr},                                                            \
          {"creation", [](T op) { return vyk_op_##fam##_set_creation_time(op, 1); }, VYK_SUCCESS,      \
           nullptr},                                                                                    \
          {"null creation", [](T) { return vyk_op_##fam##_set_creation_time(nullptr, 1); },            \
           VYK_ERROR_NULL_POINTER, nullptr},                                                            \
          {"expiration", [](T op) { return vyk_op_##fam##_set_expiration_time(op, 60); },              \
           VYK_SUCCESS, nullptr},                                                                       \
          {"null expiration", [](T) { return vyk_op_##fam##_set_expiration_time(nullptr, 60); },       \
           VYK_ERROR_NULL_POINTER, nullptr},                                                            \
          {"file name", [](T op) { return vyk_op_##fam##_set_file_name(op, "f.txt"); }, VYK_SUCCESS,   \
           nullptr},                                                                                    \
          {"no file name", [](T op) { return vyk_op_##fam##_set_file_name(op, nullptr); },             \
           VYK_SUCCESS, nullptr},                                                                       \
          {"null file name op", [](T) { return vyk_op_##fam##_set_file_name(nullptr, "f"); },          \
           VYK_ERROR_NULL_POINTER, nullptr},                                                            \
          {"mtime", [](T op) { return vyk_op_##fam##_set_file_mtime(op, 5); }, VYK_SUCCESS, nullptr},  \
          {"null mtime", [](T) { return vyk_op_##fam##_set_file_mtime(nullptr, 5); },                  \
           VYK_ERROR_NULL_POINTER, nullptr},                                                            \
          {"null key", [](T op) { return vyk_op_##fam##_add_signature(op, nullptr, nullptr); },        \
           VYK_ERROR_NULL_POINTER, nullptr},                                                            \
          {"null op execute", [](T) { return vyk_op_##fam##_execute(nullptr); },                        \
           VYK_ERROR_NULL_POINTER, nullptr},                                                            \
          {"null op create", [](T) { return vyk_op_##fam##_create(nullptr, nullptr, nullptr, nullptr); }, \
           VYK_ERROR_NULL_POINTER, nullptr},                                                            \
    }
    {
        // Row names are the same in both families; this outer trace tells which one failed and
        // ends with the block.
        SCOPED_TRACE("sign");
        check_setters(ctx.log, sign.op, SHARED_SETTERS(vyk_op_sign_t, sign));
    }
    {
        SCOPED_TRACE("encrypt");
        check_setters(ctx.log, enc.op, SHARED_SETTERS(vyk_op_encrypt_t, encrypt));
        // the algorithm setters only encryption has
        const NameSetter<vyk_op_encrypt_t> algs[] = {
          {"cipher", vyk_op_encrypt_set_cipher, "AES128", "ROT13", "Invalid cipher: ROT13", VYK_SUCCESS},
          {"aead", vyk_op_encrypt_set_aead, "OCB", "GCM-SIV", "Invalid AEAD algorithm: GCM-SIV", VYK_SUCCESS},
        };
        // The subkey result in these rows is a filler: encryption has no subkey variant, and the
        // helper does not look at it.
        for (const auto &a : algs) {
            check_name_setter(enc.op, ctx.log, a);
        }
        // Takes a number and not a name, so it does not fit the table above and is checked by
        // hand: 12 is accepted, while 57 is refused with the number in the log line.
        EXPECT_EQ(VYK_ERROR_NULL_POINTER, vyk_op_encrypt_set_aead_bits(nullptr, 12));
        EXPECT_EQ(VYK_SUCCESS, vyk_op_encrypt_set_aead_bits(enc.op, 12));
        EXPECT_EQ(VYK_ERROR_BAD_PARAMETERS, vyk_op_encrypt_set_aead_bits(enc.op, 57));
        EXPECT_NE(std::string::npos, ctx.log.text().find("Invalid AEAD chunk bits: 57"));
    }
#undef SHARED_SETTERS
}

// The key generation setters that take a name, and the preference setters: null arguments,
// unknown names (with their log lines), and preferences refused by a subkey operation.
TEST(FfiArgumentChecks, GenerateSetters)
{
    AliceCtx          ctx;
    vyk_op_generate_t prim = nullptr;
    vyk_op_generate_t sub = nullptr;
    ASSERT_EQ(VYK_SUCCESS, vyk_op_generate_create(&prim, ctx.ffi, "RSA"));
    // The subkey operation is given alice's key handle as its primary, which is why this test
    // needs a loaded key.
    ASSERT_EQ(VYK_SUCCESS, vyk_op_generate_subkey_create(&sub, ctx.ffi, ctx.key, "RSA"));
    // The two groups differ in the last columns. Hash and protection settings log a bad name and
    // are accepted on a subkey. Preferences have no log line asked for and are refused on a subkey
    // even with a good name: SHA512 as preferred hash succeeds on prim and gives
    // VYK_ERROR_BAD_PARAMETERS on sub.
    const NameSetter<vyk_op_generate_t> cases[] = {
      {"hash", vyk_op_generate_set_hash, "SHA256", "WHIRL", "Invalid hash: WHIRL", VYK_SUCCESS},
      {"protection cipher", vyk_op_generate_set_protection_cipher, "AES128", "ROT13", "Invalid cipher: ROT13",
       VYK_SUCCESS},
      {"protection hash", vyk_op_generate_set_protection_hash, "SHA1", "MD4", "Invalid hash: MD4", VYK_SUCCESS},
      {"protection mode", vyk_op_generate_set_protection_mode, "CFB", "XTS", "Invalid cipher mode: XTS",
       VYK_SUCCESS},
      {"pref hash", vyk_op_generate_add_pref_hash, "SHA512", "WHIRL", nullptr, VYK_ERROR_BAD_PARAMETERS},
      {"pref compression", vyk_op_generate_add_pref_compression, "ZLIB", "LZMA", nullptr, VYK_ERROR_BAD_PARAMETERS},
      {"pref cipher", vyk_op_generate_add_pref_cipher, "AES256", "ROT13", nullptr, VYK_ERROR_BAD_PARAMETERS},
    };
    for (const auto &c : cases) {
        // Null, good and bad names are tried on the primary operation; the subkey operation gets
        // just the good name, so a refusal there is due to the kind of operation.
        check_name_setter(prim, ctx.log, c);
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.on_subkey, c.set(sub, c.good));
    }
    using Clear = vyk_result_t (*)(vyk_op_generate_t);
    // The explicit function pointer type gives the braced list its element type. The loop above
    // has already added a preference of each kind to prim, so there is something to clear.
    for (Clear clear :
         {vyk_op_generate_clear_pref_hashes, vyk_op_generate_clear_pref_compression, vyk_op_generate_clear_pref_ciphers}) {
        EXPECT_EQ(VYK_ERROR_NULL_POINTER, clear(nullptr));
        EXPECT_EQ(VYK_SUCCESS, clear(prim));
        // Clearing is refused on a subkey operation just as adding is.
        EXPECT_EQ(VYK_ERROR_BAD_PARAMETERS, clear(sub));
    }
    // Both operations are destroyed before ctx goes at the end of the scope, and with it their
    // context and the primary key's handle.
    vyk_op_generate_destroy(sub);
    vyk_op_generate_destroy(prim);
}

} // namespace
