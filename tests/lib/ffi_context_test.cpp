// Library context, key and password providers, identifier texts, home-directory and key-format
// detection.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>
#include <string>
#include <vector>
#include "ffi-test-helpers.h"
#include "bytes.h"
#include "ffi/ffi-types.h"
#include "ffi/ffi-providers.h"
#include "ffi/ffi-key-handle.h"
#include "keystore/key-store.h"

// Format names are matched by exact case: "gpg" and "kbx" are refused while "GPG" and "KBX" pass,
// and the two keyrings may use different formats. A bad name and a null argument give different
// error codes, and destroying a null context counts as success.
TEST(FfiContext, CreateChecksFormatNames)
{
    struct Case {
        const char * pub;
        const char * sec;
        vyk_result_t ret;
    } cases[] = {{"GPG", "GPG", VYK_SUCCESS},
                 {"KBX", "G10", VYK_SUCCESS},
                 {"GPG", "G10", VYK_SUCCESS},
                 {"gpg", "GPG", VYK_ERROR_BAD_PARAMETERS},
                 {"GPG", "kbx", VYK_ERROR_BAD_PARAMETERS},
                 {"", "GPG", VYK_ERROR_BAD_PARAMETERS},
                 {"PGP", "GPG", VYK_ERROR_BAD_PARAMETERS}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.pub) + "/" + c.sec);
        // The non-null start value shows that a failed create writes NULL to its output. If it
        // left the 1 in place, the destroy call below would be handed a bogus pointer.
        vyk_ffi_t ffi = (vyk_ffi_t) 1;
        EXPECT_EQ(c.ret, vyk_ffi_create(&ffi, c.pub, c.sec));
        EXPECT_EQ(c.ret == VYK_SUCCESS, ffi != NULL);
        EXPECT_EQ(VYK_SUCCESS, vyk_ffi_destroy(ffi));
    }
    vyk_ffi_t ffi = NULL;
    EXPECT_EQ(VYK_ERROR_NULL_POINTER, vyk_ffi_create(NULL, "GPG", "GPG"));
    EXPECT_EQ(VYK_ERROR_NULL_POINTER, vyk_ffi_create(&ffi, NULL, "GPG"));
    EXPECT_EQ(VYK_ERROR_NULL_POINTER, vyk_ffi_create(&ffi, "GPG", NULL));
    EXPECT_EQ(VYK_SUCCESS, vyk_ffi_destroy(NULL));
    EXPECT_EQ(VYK_ERROR_NULL_POINTER, vyk_ffi_set_key_provider(NULL, NULL, NULL));
    EXPECT_EQ(VYK_ERROR_NULL_POINTER, vyk_ffi_set_pass_provider(NULL, NULL, NULL));
    EXPECT_EQ(VYK_ERROR_NULL_POINTER, vyk_ffi_set_log_fd(NULL, 2));
}

// The context logs to its own duplicate of the descriptor: closing the context (or replacing
// the stream) leaves the caller's descriptor open, standard error included.
TEST(FfiContext, LogFdIsDuplicatedAndTheCallersStaysOpen)
{
    TempDir     tmp;
    std::string log1 = tmp.file("one.log"), log2 = tmp.file("two.log");
    int         fd1 = open(log1.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int         fd2 = open(log2.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd1, 0);
    ASSERT_GE(fd2, 0);
    {
        // The inner block ends the context before the descriptor checks, so they run after its log
        // stream has been closed. The log files are read after that too, when nothing is left in a
        // stream buffer.
        Ffi ffi;
        // Descriptor 2 is set only to be replaced on the next line. If the context closed the
        // caller's descriptor instead of its own duplicate, standard error would be gone by the
        // fcntl check below.
        ASSERT_EQ(VYK_SUCCESS, vyk_ffi_set_log_fd(ffi, 2));
        ASSERT_EQ(VYK_SUCCESS, vyk_ffi_set_log_fd(ffi, fd1));
        vyk_key_handle_t h = NULL;
        // The failing lookups in this block are there for their log lines. Each uses a different
        // bad identifier, so the text in a file tells which stream was active at the time of the
        // call.
        EXPECT_EQ(VYK_ERROR_BAD_PARAMETERS, vyk_locate_key(ffi, "keyid", "0123", &h));
        // a descriptor that is not open: refused, and the old stream stays
        int closed = open("/dev/null", O_RDONLY);
        // Closing it straight away leaves a number that was valid a moment ago and is not open
        // now. Nothing may open a descriptor before the next call, or the number could be reused
        // and the refusal would not happen.
        close(closed);
        EXPECT_EQ(VYK_ERROR_ACCESS, vyk_ffi_set_log_fd(ffi, closed));
        // This message must land in one.log even though it follows the failed switch, which proves
        // that the old stream is dropped only once the new one is ready.
        EXPECT_EQ(VYK_ERROR_BAD_PARAMETERS, vyk_locate_key(ffi, "grip", "zz", &h));
        ASSERT_EQ(VYK_SUCCESS, vyk_ffi_set_log_fd(ffi, fd2));
        EXPECT_EQ(VYK_ERROR_BAD_PARAMETERS, vyk_locate_key(ffi, "colour", "red", &h));
    }
    EXPECT_NE(-1, fcntl(2, F_GETFD)) << "standard error was closed";
    EXPECT_NE(-1, fcntl(fd1, F_GETFD));
    EXPECT_NE(-1, fcntl(fd2, F_GETFD));
    // The write checks that fd1 is still usable, not just open. A duplicated descriptor shares its
    // file offset with the original, so the "x" goes after the log lines and does not disturb the
    // text searches.
    EXPECT_EQ(1, write(fd1, "x", 1));
    close(fd1);
    close(fd2);
    std::string one = file_text(log1), two = file_text(log2);
    EXPECT_TRUE(contains(one, "Invalid keyid: 0123")) << one;
    EXPECT_TRUE(contains(one, "Invalid grip: zz")) << one;
    EXPECT_TRUE(contains(one, "] ")) << one;
    EXPECT_TRUE(contains(two, "Invalid identifier type: colour")) << two;
    // The keyid lookup ran while fd1 was the target, so its text in two.log would mean that the
    // streams were mixed up.
    EXPECT_FALSE(contains(two, "keyid")) << two;
}

TEST(FfiProviders, OperationTexts)
{
    // The first member is an int so that a value with no named operation, 200, can stand beside
    // the enumerators; it still fits the uint8_t cast below. Several real operations, such as
    // PGP_OP_VERIFY and PGP_OP_ENCRYPT, have no text of their own and must also give "unknown".
    const std::pair<int, const char *> texts[] = {{PGP_OP_UNKNOWN, "unknown"},
                                                  {PGP_OP_ADD_SUBKEY, "add subkey"},
                                                  {PGP_OP_SIGN, "sign"},
                                                  {PGP_OP_DECRYPT, "decrypt"},
                                                  {PGP_OP_UNLOCK, "unlock"},
                                                  {PGP_OP_PROTECT, "protect"},
                                                  {PGP_OP_UNPROTECT, "unprotect"},
                                                  {PGP_OP_DECRYPT_SYM, "decrypt (symmetric)"},
                                                  {PGP_OP_ENCRYPT_SYM, "encrypt (symmetric)"},
                                                  {PGP_OP_VERIFY, "unknown"},
                                                  {PGP_OP_ADD_USERID, "add userid"},
                                                  {PGP_OP_MERGE_INFO, "unknown"},
                                                  {PGP_OP_ENCRYPT, "unknown"},
                                                  {200, "unknown"}};
    for (const auto &t : texts) {
        EXPECT_STREQ(t.second, operation_description((uint8_t) t.first)) << t.first;
    }
}

TEST(FfiProviders, FixedPasswordLengthLimit)
{
    char                     buf[MAX_PASSWORD_LENGTH];
    pgp_password_ctx_t       ctx = {PGP_OP_UNLOCK, NULL};
    // These two lengths pin the limit from both sides: 254 characters are the longest fixed
    // password accepted, and 255 are refused even though the buffer size passed is the same.
    std::string              ok(254, 'a'), too_long(255, 'a');
    // The provider's userdata is the password text itself, not a copy, so the std::string must
    // stay alive and unchanged while the provider is used.
    pgp_password_provider_t  prov = {vyk_password_provider_string, (void *) ok.c_str()};
    EXPECT_TRUE(pgp_request_password(&prov, &ctx, buf, sizeof(buf)));
    EXPECT_EQ(ok, std::string(buf));
    prov.userdata = (void *) too_long.c_str();
    EXPECT_FALSE(pgp_request_password(&prov, &ctx, buf, sizeof(buf)));
    // The buffer still held the 254 characters of the accepted password, so all zeros here means
    // that the refusal wiped it.
    EXPECT_TRUE(all_zero(buf, sizeof(buf)));
    prov.userdata = NULL;
    EXPECT_FALSE(pgp_request_password(&prov, &ctx, buf, sizeof(buf)));
    EXPECT_FALSE(pgp_request_password(NULL, &ctx, buf, sizeof(buf)));
    EXPECT_FALSE(pgp_request_password(&prov, NULL, buf, sizeof(buf)));
    EXPECT_FALSE(pgp_request_password(&prov, &ctx, buf, 0));
}

namespace {

// What a password callback does and what it saw.
struct PassScript {
    // The tests change the mode between requests on the same object, so calls adds up over all of
    // them while the other fields hold what the latest callback saw.
    enum Mode { GOOD, REFUSE_AFTER_WRITING, UNTERMINATED, UNLOAD, DESTROY } mode = GOOD;
    std::string  context;
    bool         had_key = false;
    size_t       size = 0;
    int          calls = 0;
    // This and the next two fields start with the value a test does not expect: success where a
    // refusal is wanted, true where false is wanted. A callback that never ran therefore cannot
    // pass for one whose calls were refused.
    vyk_result_t reentry = VYK_SUCCESS;
    vyk_result_t destroy_handle = VYK_SUCCESS;
    bool         nested = true;
};

// Records its arguments first and then acts by mode, so a test can check what was passed even when
// the answer is a refusal. The key is null for requests not tied to a key, as with the symmetric
// operations in these tests.
bool
scripted_password(vyk_ffi_t ffi, void *app_ctx, vyk_key_handle_t key, const char *pgp_context, char buf[], size_t buf_len)
{
    PassScript *s = (PassScript *) app_ctx;
    s->calls++;
    s->context = pgp_context;
    s->had_key = key != NULL;
    s->size = buf_len;
    switch (s->mode) {
    case PassScript::GOOD:
        strcpy(buf, "password");
        return true;
    case PassScript::REFUSE_AFTER_WRITING:
        // Text is written before refusing so that the test can tell whether a half-finished answer
        // reaches the caller's buffer.
        strcpy(buf, "half-typed");
        return false;
    case PassScript::UNTERMINATED:
        // Every byte offered is filled and none is zero, yet the callback claims success; the
        // library has to notice the missing terminator itself.
        memset(buf, 'p', buf_len);
        return true;
    case PassScript::UNLOAD:
        // Unloading would free the very key being unlocked, so the call must return an error. The
        // callback still gives the right password afterwards, which lets the test see that the
        // refused calls did not spoil the unlock.
        s->reentry = vyk_unload_keys(ffi, VYK_KEYS_PUBLIC | VYK_KEYS_SECRET);
        if (key) {
            s->destroy_handle = vyk_key_handle_destroy(key);
        }
        strcpy(buf, "password");
        return true;
    case PassScript::DESTROY: {
        s->reentry = vyk_ffi_destroy(ffi);
        // a password asked for from inside is refused, not asked of this callback again
        pgp_password_ctx_t inner = {PGP_OP_SIGN, NULL};
        char               pass[MAX_PASSWORD_LENGTH];
        // Reading ffi here is valid only because the destroy call just above was refused. If that
        // refusal were lost, this line would touch freed memory.
        s->nested = pgp_request_password(&ffi->pass_provider, &inner, pass, sizeof(pass));
        return false;
    }
    }
    return false;
}

} // namespace

// The callback writes into the library's own buffer: the caller's buffer receives only a
// NUL-terminated password and is wiped on every refusal.
TEST(FfiProviders, PasswordBounceTerminatesAndWipes)
{
    Ffi        ffi;
    PassScript script;
    ASSERT_EQ(VYK_SUCCESS, vyk_ffi_set_pass_provider(ffi, scripted_password, &script));
    pgp_password_ctx_t ctx = {PGP_OP_DECRYPT_SYM, NULL};
    char               buf[MAX_PASSWORD_LENGTH];

    // Filling with 'x' first means that a zeroed buffer later can only come from the library's
    // wipe, not from its initial contents.
    memset(buf, 'x', sizeof(buf));
    EXPECT_TRUE(pgp_request_password(&ffi.ffi->pass_provider, &ctx, buf, sizeof(buf)));
    EXPECT_STREQ("password", buf);
    EXPECT_EQ("decrypt (symmetric)", script.context);
    EXPECT_FALSE(script.had_key);
    // The callback is told the size of the caller's buffer, which is how it knows the longest
    // password that will be accepted.
    EXPECT_EQ(sizeof(buf), script.size);

    struct Case {
        PassScript::Mode mode;
        const char *     name;
    } refusals[] = {{PassScript::REFUSE_AFTER_WRITING, "refused"}, {PassScript::UNTERMINATED, "unterminated"}};
    for (const Case &c : refusals) {
        SCOPED_TRACE(c.name);
        script.mode = c.mode;
        memset(buf, 'x', sizeof(buf));
        EXPECT_FALSE(pgp_request_password(&ffi.ffi->pass_provider, &ctx, buf, sizeof(buf)));
        EXPECT_TRUE(all_zero(buf, sizeof(buf)));
    }
    // no callback: refused
    ASSERT_EQ(VYK_SUCCESS, vyk_ffi_set_pass_provider(ffi, NULL, NULL));
    // Clearing the callback must leave a provider that refuses, rather than one that calls a null
    // function pointer.
    EXPECT_FALSE(pgp_request_password(&ffi.ffi->pass_provider, &ctx, buf, sizeof(buf)));
}

namespace {

// Writes `fill` bytes of 'p' into the buffer it is given, then a zero at index `zero_at` (none
// when negative), ignoring buf_len as a careless callback might.
struct CarelessPassword {
    size_t fill = 0;
    // An index, not a length: with a 16-byte buffer, 15 is the last place inside it and 16 is
    // already one past the end.
    long   zero_at = -1;
    size_t seen_len = 0;
};

// The 17-character case writes indexes 0 to 17, that is 18 bytes, although it is told 16. This
// relies on the library's own buffer having room beyond the stated length, so keep the overrun
// small when adding cases.
bool
careless_password(vyk_ffi_t, void *app_ctx, vyk_key_handle_t, const char *, char buf[], size_t buf_len)
{
    CarelessPassword *c = (CarelessPassword *) app_ctx;
    c->seen_len = buf_len;
    memset(buf, 'p', c->fill);
    if (c->zero_at >= 0) {
        buf[c->zero_at] = '\0';
    }
    return true;
}

} // namespace

// A caller buffer smaller than the usual 256 bytes: only a password that ends inside it is
// accepted, and nothing past it is read or written.
TEST(FfiProviders, PasswordBounceStaysInsideASmallBuffer)
{
    Ffi              ffi;
    CarelessPassword script;
    ASSERT_EQ(VYK_SUCCESS, vyk_ffi_set_pass_provider(ffi, careless_password, &script));
    pgp_password_ctx_t ctx = {PGP_OP_DECRYPT_SYM, NULL};
    const size_t       kSmall = 16;

    // The cases step over the edge of a 16-byte buffer: 15 characters plus the zero fill it
    // exactly, and 16 characters leave no place for the zero. An empty password that is properly
    // terminated is an answer, not a refusal.
    struct Case {
        const char *name;
        size_t      fill;
        long        zero_at;
        bool        accepted;
    } cases[] = {
      {"15 characters and the zero", 15, 15, true},
      {"empty", 0, 0, true},
      {"16 characters, no zero", 16, -1, false},
      // the zero lies one byte past the caller's buffer: reading it would be an overread
      {"16 characters, zero just past the buffer", 16, 16, false},
      {"17 characters and the zero", 17, 17, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        script.fill = c.fill;
        script.zero_at = c.zero_at;
        // The array has 24 bytes, but only the first 16 are offered as the buffer. The last 8 hold
        // 'G' and act as guards, so a copy that runs past the stated size shows up as a changed
        // byte.
        char area[kSmall + 8];
        memset(area, 'G', sizeof(area));
        // No log descriptor is set on this context, and the refusal message is picked up from
        // standard error. The capture must end before the checks so that their own output is not
        // swallowed.
        testing::internal::CaptureStderr();
        bool ok = pgp_request_password(&ffi.ffi->pass_provider, &ctx, area, kSmall);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(c.accepted, ok);
        EXPECT_EQ(kSmall, script.seen_len);
        for (size_t i = kSmall; i < sizeof(area); i++) {
            EXPECT_EQ('G', area[i]) << "guard byte " << i;
        }
        if (c.accepted) {
            // Building the string from area stops at the first zero, so this checks both the
            // copied characters and the place of the terminator.
            EXPECT_EQ(std::string(c.fill, 'p'), std::string(area));
        } else {
            EXPECT_TRUE(contains(err, "password callback wrote no terminating zero into 16 bytes")) << err;
        }
    }
}

// A password callback that unloads the keys or destroys the context is refused meanwhile; the
// handle it gets works during the call and cannot be destroyed by the caller.
TEST(FfiProviders, PasswordCallbackCannotFreeKeysInUse)
{
    Ffi ffi;
    ASSERT_EQ(VYK_SUCCESS, load_file(ffi, data_path("gpg/rsa-sec.gpg"), VYK_KEYS_PUBLIC | VYK_KEYS_SECRET));
    // This is a plain pointer into the secret keyring, with no ownership. It stays usable through
    // the test only as long as the unload tried by the callback is refused.
    pgp_key_t *key = vyk_key_store_get_key(ffi.ffi->secring, 0);
    ASSERT_TRUE(key);
    ASSERT_TRUE(pgp_key_is_locked(key));
    PassScript script;
    ASSERT_EQ(VYK_SUCCESS, vyk_ffi_set_pass_provider(ffi, scripted_password, &script));

    script.mode = PassScript::UNLOAD;
    // The unlock has to succeed even though the callback tried to unload the keyrings and destroy
    // its handle on the way: those calls fail without harming the operation in progress.
    EXPECT_TRUE(pgp_key_unlock(key, &ffi.ffi->pass_provider));
    EXPECT_EQ(VYK_ERROR_BAD_STATE, script.reentry);
    EXPECT_EQ(VYK_ERROR_BAD_STATE, script.destroy_handle);
    EXPECT_TRUE(script.had_key);
    EXPECT_EQ("unlock", script.context);
    EXPECT_FALSE(pgp_key_is_locked(key));
    size_t count = 0;
    EXPECT_EQ(VYK_SUCCESS, vyk_get_secret_key_count(ffi, &count));
    // Both secret keys are still there, so the refused unload did not remove part of the keyring
    // before giving up.
    EXPECT_EQ(2u, count);

    script.mode = PassScript::DESTROY;
    // The key is locked again so that the next unlock has to ask for the password; otherwise the
    // DESTROY branch might not be reached.
    ASSERT_TRUE(pgp_key_lock(key));
    EXPECT_FALSE(pgp_key_unlock(key, &ffi.ffi->pass_provider));
    EXPECT_EQ(VYK_ERROR_BAD_STATE, script.reentry);
    EXPECT_FALSE(script.nested);
    // One call for each unlock. A third would mean that the request made inside the callback had
    // come back to it instead of being refused.
    EXPECT_EQ(2, script.calls);
    // after the callback the same calls work
    EXPECT_EQ(VYK_SUCCESS, vyk_unload_keys(ffi, VYK_KEYS_SECRET));
}

namespace {

// Script and record for the key callback. When wrong is set it takes priority over file, and with
// both empty the callback loads nothing, so one object can play each kind of answer in turn.
struct KeyScript {
    std::string  file;     // loaded when asked
    std::string  wrong;    // loaded instead, when set
    uint32_t     flags = VYK_KEYS_PUBLIC | VYK_KEYS_SECRET;
    int          calls = 0;
    std::string  type, id;
    bool         secret = false;
    vyk_result_t reentry = VYK_SUCCESS;
    bool         unload = false;
};

// The callback returns no key: it answers by loading keys into the context, and the library then
// has to search again. Loading from inside is therefore allowed while unloading is not.
void
scripted_key_request(vyk_ffi_t ffi, void *app_ctx, const char *identifier_type, const char *identifier, bool secret)
{
    KeyScript *s = (KeyScript *) app_ctx;
    s->calls++;
    s->type = identifier_type;
    s->id = identifier;
    s->secret = secret;
    if (s->unload) {
        s->reentry = vyk_unload_keys(ffi, VYK_KEYS_PUBLIC);
        // looking up a missing key from inside does not call this callback again
        vyk_key_handle_t h = NULL;
        // If this miss did call the callback again, calls would rise above the count the test
        // expects, or the recursion would not end.
        vyk_locate_key(ffi, "userid", "nobody at all", &h);
        vyk_key_handle_destroy(h);
    }
    if (!s->wrong.empty()) {
        load_file(ffi, s->wrong, s->flags);
    } else if (!s->file.empty()) {
        load_file(ffi, s->file, s->flags);
    }
}

} // namespace

TEST(FfiProviders, FindKeyAsksTheCallbackOnceOnAMiss)
{
    Ffi       ffi;
    KeyScript script;
    // no callback: a secret key known only as public is not found
    ASSERT_EQ(VYK_SUCCESS, load_file(ffi, data_path("gpg/rsa-pub.gpg"), VYK_KEYS_PUBLIC));
    pgp_key_search_t search = {};
    search.type = PGP_KEY_SEARCH_KEYID;
    // The 16 hex digits become exactly the 8 bytes of a key ID.
    memcpy(search.by.keyid, unhex("4A4D386C9A923D25").data(), 8);
    EXPECT_TRUE(find_key(ffi, &search, KEY_TYPE_PUBLIC, true));
    EXPECT_FALSE(find_key(ffi, &search, KEY_TYPE_SECRET, true));
    // KEY_TYPE_ANY is not satisfied by the public copy either, although the same key ID was just
    // found with KEY_TYPE_PUBLIC.
    EXPECT_FALSE(find_key(ffi, &search, KEY_TYPE_ANY, true));

    // a callback that loads nothing: null after exactly one call
    ASSERT_EQ(VYK_SUCCESS, vyk_ffi_set_key_provider(ffi, scripted_key_request, &script));
    EXPECT_FALSE(find_key(ffi, &search, KEY_TYPE_SECRET, true));
    EXPECT_EQ(1, script.calls);
    EXPECT_EQ("keyid", script.type);
    EXPECT_EQ("4A4D386C9A923D25", script.id);
    EXPECT_TRUE(script.secret);
    // The last argument decides whether the callback may be asked. With false a miss returns null
    // at once, and calls stays at 1.
    EXPECT_FALSE(find_key(ffi, &search, KEY_TYPE_SECRET, false));
    EXPECT_EQ(1, script.calls);

    // a callback that loads another key: still null, and nothing loaded is lost
    script.wrong = data_path("gpg/p256-sec.gpg");
    // The library must search for the requested key again after the callback instead of taking
    // whatever was loaded, here a different key.
    EXPECT_FALSE(find_key(ffi, &search, KEY_TYPE_SECRET, true));
    EXPECT_EQ(2, script.calls);
    EXPECT_TRUE(find_key(ffi, &search, KEY_TYPE_PUBLIC, false));

    // a callback that loads it; unloading from inside is refused
    script.wrong.clear();
    script.file = data_path("gpg/rsa-sec.gpg");
    script.unload = true;
    pgp_key_t *sec = find_key(ffi, &search, KEY_TYPE_SECRET, true);
    ASSERT_TRUE(sec);
    EXPECT_TRUE(pgp_key_is_secret(sec));
    EXPECT_EQ(VYK_ERROR_BAD_STATE, script.reentry);
    // Three calls in all: one for the empty script, one for the wrong key and one for this load.
    // The nested lookup of "nobody at all" added none.
    EXPECT_EQ(3, script.calls);

    // the provider interface: the same through pgp_request_key
    pgp_key_request_ctx_t req = {};
    req.secret = true;
    req.search = search;
    EXPECT_EQ(sec, pgp_request_key(&ffi.ffi->key_provider, &req));
    // The key is in the store by now, so the request returns the same pointer without asking the
    // callback again.
    EXPECT_EQ(3, script.calls);
}

namespace {
// Hands back its userdata whatever was requested, so any rejection seen in the test comes from the
// checks in pgp_request_key, not from the provider.
pgp_key_t *
always_this(const pgp_key_request_ctx_t *, void *userdata)
{
    return (pgp_key_t *) userdata;
}
} // namespace

TEST(FfiProviders, RequestKeyChecksTheAnswer)
{
    Ffi ffi;
    ASSERT_EQ(VYK_SUCCESS, load_file(ffi, data_path("gpg/rsa-sec.gpg"), VYK_KEYS_PUBLIC | VYK_KEYS_SECRET));
    // pub and sec carry the same fingerprint, one in each keyring. That lets a single search match
    // both, so only the secret flag decides between them.
    pgp_key_t *pub = vyk_key_store_get_key(ffi.ffi->pubring, 0);
    pgp_key_t *sec = vyk_key_store_get_key(ffi.ffi->secring, 0);
    ASSERT_TRUE(pub && sec);
    pgp_key_request_ctx_t req = {};
    req.search.type = PGP_KEY_SEARCH_FINGERPRINT;
    req.search.by.fingerprint = *pgp_key_get_fp(pub);
    pgp_key_provider_t prov = {always_this, pub};
    EXPECT_EQ(pub, pgp_request_key(&prov, &req));
    req.secret = true; // a public key for a secret request
    EXPECT_EQ(nullptr, pgp_request_key(&prov, &req));
    prov.userdata = sec;
    EXPECT_EQ(sec, pgp_request_key(&prov, &req));
    // Flipping one bit of the first byte makes the search differ from the key that always_this
    // returns. The true fingerprint is put back before the store and list checks.
    req.search.by.fingerprint.fingerprint[0] ^= 1; // not what was asked
    EXPECT_EQ(nullptr, pgp_request_key(&prov, &req));
    EXPECT_EQ(nullptr, pgp_request_key(NULL, &req));

    // store, list and chain
    req.search.by.fingerprint = *pgp_key_get_fp(pub);
    pgp_key_provider_t store_prov = {vyk_key_provider_store, ffi.ffi->secring};
    EXPECT_EQ(sec, pgp_request_key(&store_prov, &req));
    req.secret = false;
    // The secret keyring holds a key with this fingerprint, but a secret key is no answer to a
    // request for a public one.
    EXPECT_EQ(nullptr, pgp_request_key(&store_prov, &req));
    list keys = NULL;
    // The secret key goes in first, so the public request on the list has to pass over a matching
    // fingerprint of the wrong kind before it reaches pub.
    list_append(&keys, &sec, sizeof(sec));
    list_append(&keys, &pub, sizeof(pub));
    // The provider takes the current value of keys, so it is set up after the appends, which are
    // given the address of keys and may change it.
    pgp_key_provider_t list_prov = {vyk_key_provider_key_ptr_list, keys};
    EXPECT_EQ(pub, pgp_request_key(&list_prov, &req));
    // The array of providers ends with NULL. A public request gets nothing from store_prov, as
    // checked above, and falls through to list_prov; a secret one is already answered by the first
    // link.
    pgp_key_provider_t *chain[] = {&store_prov, &list_prov, NULL};
    pgp_key_provider_t  chain_prov = {vyk_key_provider_chained, chain};
    EXPECT_EQ(pub, pgp_request_key(&chain_prov, &req));
    req.secret = true;
    EXPECT_EQ(sec, pgp_request_key(&chain_prov, &req));
    list_destroy(&keys);
}

// A key-request callback that loads keys lazily is asked on the first miss of vyk_locate_key.
TEST(FfiProviders, LocateKeyAsksALazyCallback)
{
    Ffi       ffi;
    KeyScript script;
    script.file = data_path("gpg/ed25519-pub.gpg");
    ASSERT_EQ(VYK_SUCCESS, vyk_ffi_set_key_provider(ffi, scripted_key_request, &script));
    KeyHandle h;
    ASSERT_EQ(VYK_SUCCESS, vyk_locate_key(ffi, "userid", "ed25519 <ed25519@example.org>", h.out()));
    ASSERT_TRUE(h.h);
    EXPECT_EQ(1, script.calls);
    EXPECT_EQ("userid", script.type);
    EXPECT_FALSE(script.secret);
    // The key loaded by the first lookup is now in the context, so the same lookup succeeds
    // without a second call.
    ASSERT_EQ(VYK_SUCCESS, vyk_locate_key(ffi, "userid", "ed25519 <ed25519@example.org>", h.out()));
    EXPECT_EQ(1, script.calls);
    // a miss the callback cannot answer: one call, null handle
    ASSERT_EQ(VYK_SUCCESS, vyk_locate_key(ffi, "userid", "nobody", h.out()));
    EXPECT_EQ(nullptr, h.h);
    EXPECT_EQ(2, script.calls);
}

TEST(FfiIdentifiers, ParseAndWrite)
{
    // Key IDs need exactly 16 hex digits, grips 40, and fingerprints 40 or 32. The "0x" and
    // embedded-space key IDs are both 16 characters long, so they are refused for their characters
    // and not their length. User IDs may be empty and may have up to 128 characters, and type
    // names match in any case.
    struct Case {
        const char * type;
        std::string  id;
        vyk_result_t ret;
        const char * written; // upper-case text written back; null: same as id
    } cases[] = {
      {"keyid", "4A4D386C9A923D25", VYK_SUCCESS, NULL},
      {"KeyID", "4a4d386c9a923d25", VYK_SUCCESS, "4A4D386C9A923D25"},
      {"keyid", "9A923D25", VYK_ERROR_BAD_PARAMETERS, NULL},
      {"keyid", "4A4D386C9A923D2G", VYK_ERROR_BAD_PARAMETERS, NULL},
      {"keyid", "0x4A4D386C9A923D", VYK_ERROR_BAD_PARAMETERS, NULL},
      {"keyid", "4A4D 386C9A923D2", VYK_ERROR_BAD_PARAMETERS, NULL},
      {"keyid", "4A4D386C9A923D2500", VYK_ERROR_BAD_PARAMETERS, NULL},
      {"fingerprint", "825C7D9BA712B850A6209E244A4D386C9A923D25", VYK_SUCCESS, NULL},
      {"FINGERPRINT", "825c7d9ba712b850a6209e244a4d386c9a923d25", VYK_SUCCESS,
       "825C7D9BA712B850A6209E244A4D386C9A923D25"},
      {"fingerprint", "825C7D9BA712B850A6209E244A4D386C", VYK_SUCCESS, NULL},
      {"fingerprint", "825C7D9BA712B850A6209E244A4D386C9A923D", VYK_ERROR_BAD_PARAMETERS, NULL},
      {"fingerprint", "825C7D9BA712B850A6209E244A4D386C9A923D2X", VYK_ERROR_BAD_PARAMETERS, NULL},
      {"grip", "A85E42BEB20C87213A084929662747511C060A5F", VYK_SUCCESS, NULL},
      {"grip", "A85E42BEB20C87213A084929662747511C060A", VYK_ERROR_BAD_PARAMETERS, NULL},
      {"grip", "", VYK_ERROR_BAD_PARAMETERS, NULL},
      {"userid", "rsa <rsa@example.org>", VYK_SUCCESS, NULL},
      {"userid", "", VYK_SUCCESS, NULL},
      {"userid", std::string(128, 'u'), VYK_SUCCESS, NULL},
      {"userid", std::string(129, 'u'), VYK_ERROR_BAD_PARAMETERS, NULL},
      {"email", "rsa@example.org", VYK_ERROR_BAD_PARAMETERS, NULL},
      {"", "x", VYK_ERROR_BAD_PARAMETERS, NULL},
    };
    Ffi ffi;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.id);
        pgp_key_search_t loc;
        ASSERT_EQ(c.ret, str_to_locator(ffi, &loc, c.type, c.id.c_str()));
        // Starts non-null to show that the handle is set to null in every case. The context has no
        // keys, so a well-formed identifier gives success with a null handle: not finding a key is
        // not an error.
        vyk_key_handle_t h = (vyk_key_handle_t) 1;
        EXPECT_EQ(c.ret, vyk_locate_key(ffi, c.type, c.id.c_str(), &h));
        EXPECT_EQ(nullptr, h);
        // A non-zero result is one of the refused identifiers, which leaves no parsed value to
        // write back.
        if (c.ret) {
            continue;
        }
        const char *type = NULL;
        char        text[1 + MAX_ID_LENGTH];
        ASSERT_TRUE(locator_to_str(&loc, &type, text, sizeof(text)));
        // The type name is written back in lower case however it was given, so "KeyID" must return
        // as "keyid".
        std::string lower = c.type;
        for (char &ch : lower) {
            ch = (char) tolower(ch);
        }
        EXPECT_EQ(lower, type);
        EXPECT_EQ(c.written ? std::string(c.written) : c.id, std::string(text));
        // The size passed is the length of the text without room for its terminating zero: a
        // 16-digit key ID needs 17 bytes, so 16 must fail rather than cut the text short. For the
        // empty user ID the size is 0, which fails as well.
        EXPECT_FALSE(locator_to_str(&loc, &type, text, c.id.size()));
    }
    vyk_key_handle_t h = NULL;
    EXPECT_EQ(VYK_ERROR_NULL_POINTER, vyk_locate_key(NULL, "keyid", "4A4D386C9A923D25", &h));
    EXPECT_EQ(VYK_ERROR_NULL_POINTER, vyk_locate_key(ffi, NULL, "4A4D386C9A923D25", &h));
    EXPECT_EQ(VYK_ERROR_NULL_POINTER, vyk_locate_key(ffi, "keyid", NULL, &h));
    EXPECT_EQ(VYK_ERROR_NULL_POINTER, vyk_locate_key(ffi, "keyid", "4A4D386C9A923D25", NULL));
}

TEST(FfiKeyLoad, DetectHomedirDecidesEachKeyringOnItsOwn)
{
    struct Case {
        std::vector<std::string> files, dirs;
        // Expected results, with null for a keyring that is not found. A missing keyring does not
        // make the call fail, so each half can be null on its own.
        const char *             pub, *pub_file, *sec, *sec_file;
    } cases[] = {
      {{"pubring.kbx"}, {"private-keys-v1.d"}, "KBX", "pubring.kbx", "G10", "private-keys-v1.d"},
      {{"pubring.gpg", "secring.gpg"}, {}, "GPG", "pubring.gpg", "GPG", "secring.gpg"},
      // migrated from gpg 1.4: the stale secring is not the secret keyring
      {{"pubring.gpg", "secring.gpg"}, {"private-keys-v1.d"}, "GPG", "pubring.gpg", "G10", "private-keys-v1.d"},
      {{"pubring.gpg"}, {"private-keys-v1.d"}, "GPG", "pubring.gpg", "G10", "private-keys-v1.d"},
      {{"pubring.kbx", "pubring.gpg", "secring.gpg"}, {}, "KBX", "pubring.kbx", "GPG", "secring.gpg"},
      {{"pubring.kbx"}, {}, "KBX", "pubring.kbx", NULL, NULL},
      {{}, {"private-keys-v1.d"}, NULL, NULL, "G10", "private-keys-v1.d"},
      {{}, {"pubring.kbx", "secring.gpg"}, NULL, NULL, NULL, NULL}, // directories, not files
      {{}, {}, NULL, NULL, NULL, NULL},
    };
    for (const Case &c : cases) {
        TempDir tmp;
        for (const auto &f : c.files) {
            // The content is not a real keyring: the choice depends on the name and on whether the
            // entry is a file or a directory.
            write_file(tmp.file(f), "x");
        }
        for (const auto &d : c.dirs) {
            ASSERT_EQ(0, mkdir(tmp.file(d).c_str(), 0700));
        }
        SCOPED_TRACE(c.pub ? c.pub : "-");
        // All four start non-null so that the call has to set the ones it has no answer for to
        // null as well.
        char *pub = (char *) 1, *pub_path = (char *) 1, *sec = (char *) 1, *sec_path = (char *) 1;
        ASSERT_EQ(VYK_SUCCESS, vyk_detect_homedir_info(tmp.path().c_str(), &pub, &pub_path, &sec, &sec_path));
        EXPECT_EQ(c.pub ? c.pub : "<null>", take_text(pub));
        EXPECT_EQ(c.pub_file ? tmp.file(c.pub_file) : "<null>", take_text(pub_path));
        EXPECT_EQ(c.sec ? c.sec : "<null>", take_text(sec));
        EXPECT_EQ(c.sec_file ? tmp.file(c.sec_file) : "<null>", take_text(sec_path));
    }
    char *a, *b, *c, *d;
    EXPECT_EQ(VYK_ERROR_NULL_POINTER, vyk_detect_homedir_info(NULL, &a, &b, &c, &d));
    EXPECT_EQ(VYK_ERROR_NULL_POINTER, vyk_detect_homedir_info("/tmp", &a, &b, NULL, &d));
}

TEST(FfiKeyLoad, DetectKeyFormat)
{
    // The KBX case has its letters after 8 leading bytes, so they are looked for at offset 8. The
    // words of the G10 forms count only with their colon: "Key" and "Keys:" are not recognised,
    // while "key:" is. A lone byte 0x99 is enough for GPG, but four dashes are not.
    struct Case {
        bytes        data;
        vyk_result_t ret;
        const char * format;
    } cases[] = {
      {cat({unhex("0000002001010000"), bytes{'K', 'B', 'X', 'f'}}), VYK_SUCCESS, "KBX"},
      {bytes{'-', '-', '-', '-', '-', 'B', 'E', 'G', 'I', 'N'}, VYK_SUCCESS, "GPG"},
      {bytes{'(', '1', '1', ':'}, VYK_SUCCESS, "G10"},
      {bytes{'C', 'r', 'e', 'a', 't', 'e', 'd', ':', ' ', '2'}, VYK_SUCCESS, "G10"},
      {bytes{'K', 'e', 'y', ':', ' ', '('}, VYK_SUCCESS, "G10"},
      {bytes{'k', 'e', 'y', ':'}, VYK_SUCCESS, "G10"},
      {bytes{'K', 'e', 'y'}, VYK_SUCCESS, NULL},
      {bytes{'C', 'r', 'e', 'a', 't', 'e', 'd'}, VYK_SUCCESS, NULL},
      {bytes{'K', 'e', 'y', 's', ':'}, VYK_SUCCESS, NULL},
      {bytes{0x99}, VYK_SUCCESS, "GPG"},
      {bytes{'h', 'e', 'l', 'l', 'o'}, VYK_SUCCESS, NULL},
      {bytes{'-', '-', '-', '-'}, VYK_SUCCESS, NULL},
      {bytes{0x00}, VYK_SUCCESS, NULL},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(to_hex(c.data.data(), c.data.size()));
        // Unrecognised data is a success with a null format, not an error, so callers have to
        // check the pointer as well as the result.
        char *format = (char *) 1;
        ASSERT_EQ(c.ret, vyk_detect_key_format(c.data.data(), c.data.size(), &format));
        EXPECT_EQ(c.format ? c.format : "<null>", take_text(format));
    }
    char *format;
    uint8_t one = 0x99;
    // Zero length has its own error code, separate from a null pointer, even though the data
    // pointer is valid here.
    EXPECT_EQ(VYK_ERROR_SHORT_BUFFER, vyk_detect_key_format(&one, 0, &format));
    EXPECT_EQ(VYK_ERROR_NULL_POINTER, vyk_detect_key_format(NULL, 1, &format));
    EXPECT_EQ(VYK_ERROR_NULL_POINTER, vyk_detect_key_format(&one, 1, NULL));
}

// Files gpg-agent 2.2 wrote: extended format (OCB), canonical (CBC) and batch imports
// (openpgp-native); every one is G10, whichever form the agent chose.
TEST(FfiKeyLoad, DetectKeyFormatOfAgentWrittenFiles)
{
    // One file name appears under both ocb and native, so the answer has to be G10 for each form
    // stored under that name.
    const char *files[] = {
      "g10/ocb/3AF43320579F3232835F1A214BDB751A0DF84AC8.key",
      "g10/ocb/937A3866FAA8EA98646AC5598F7BBD52615CAAC4.key",
      "g10/cbc/207B1401B83F7FB310D4D03210BF60553656467D.key",
      "g10/cbc/BF281D9789AB3499A9B56ECDA88A7D51D8E5519F.key",
      "g10/native/3AF43320579F3232835F1A214BDB751A0DF84AC8.key",
    };
    for (const char *file : files) {
        SCOPED_TRACE(file);
        bytes data = file_bytes(data_path(file));
        // An unreadable or missing test file must stop the test here instead of showing up below
        // as a wrong format.
        ASSERT_FALSE(data.empty());
        char *format = NULL;
        ASSERT_EQ(VYK_SUCCESS, vyk_detect_key_format(data.data(), data.size(), &format));
        EXPECT_EQ("G10", take_text(format));
    }
}

TEST(FfiKeyLoad, CalculateIterations)
{
    size_t iters = 0;
    EXPECT_EQ(VYK_SUCCESS, vyk_calculate_iterations("sha256", 5, &iters));
    // Only a lower bound is checked, not an exact count. The hash name is accepted in lower case,
    // unlike the format names given to vyk_ffi_create, and CRC24 is refused in the same way as an
    // unsupported name.
    EXPECT_GE(iters, 1024u);
    EXPECT_EQ(VYK_ERROR_BAD_PARAMETERS, vyk_calculate_iterations("WHIRLPOOL", 5, &iters));
    EXPECT_EQ(VYK_ERROR_BAD_PARAMETERS, vyk_calculate_iterations("CRC24", 5, &iters));
    EXPECT_EQ(VYK_ERROR_NULL_POINTER, vyk_calculate_iterations(NULL, 5, &iters));
    EXPECT_EQ(VYK_ERROR_NULL_POINTER, vyk_calculate_iterations("SHA1", 5, NULL));
}
