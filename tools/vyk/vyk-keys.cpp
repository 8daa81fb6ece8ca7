// vyk key ...: generate, list, import, export, revoke, protect, unprotect, passwd, add-uid,
// delete.
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>
#include <map>
#include <nlohmann/json.hpp>
#include "vyk-commands.h"

using namespace tool;
using json = nlohmann::json;

namespace vyk_cli {

namespace {
// Changes and shows the keys of a key home for the command line. A command passes a lambda to
// with_home, looks its keys up there and works on them through library handles; one that changes
// keys calls home.save after the changes, so a check that fails earlier does not reach the write.
// Listings flow from key_json through full_key_json to print_key or a JSON dump, and generation
// prints its result by the same path. Password work walks the primary and its secret subkeys
// through each_secret or secret_parts. The one variable kept between calls is g_last_log, reached
// through last_log and set_last_log.
std::string g_last_log;

// One --algo choice. The names in alg and sub_alg go to the library as they stand, while name is
// what the user types and must stay unique in the table, because the lookup in cmd_key_generate
// keeps the last match.
struct Algo {
    const char *name;
    const char *alg;
    // Null where no curve is to be set: cmd_key_generate then skips the set_curve call, as for the
    // EDDSA and RSA rows. The same holds for sub_curve.
    const char *curve;
    // Key size for both the primary and the subkey, so rsa3072 gives two 3072-bit keys. Zero skips
    // the set_bits call.
    uint32_t    bits;
    const char *sub_alg;
    const char *sub_curve;
};

// Every pair has a primary key that signs and certifies and a subkey that encrypts.
const Algo ALGOS[] = {
  {"ed25519", "EDDSA", nullptr, 0, "ECDH", "Curve25519"},
  {"cv25519", "EDDSA", nullptr, 0, "ECDH", "Curve25519"},
  {"rsa2048", "RSA", nullptr, 2048, "RSA", nullptr},
  {"rsa3072", "RSA", nullptr, 3072, "RSA", nullptr},
  {"rsa4096", "RSA", nullptr, 4096, "RSA", nullptr},
  {"p256", "ECDSA", "NIST P-256", 0, "ECDH", "NIST P-256"},
  {"p384", "ECDSA", "NIST P-384", 0, "ECDH", "NIST P-384"},
  {"p521", "ECDSA", "NIST P-521", 0, "ECDH", "NIST P-521"},
  {"brainpool256", "ECDSA", "brainpoolP256r1", 0, "ECDH", "brainpoolP256r1"},
  {"brainpool384", "ECDSA", "brainpoolP384r1", 0, "ECDH", "brainpoolP384r1"},
  {"brainpool512", "ECDSA", "brainpoolP512r1", 0, "ECDH", "brainpoolP512r1"},
  {"secp256k1", "ECDSA", "secp256k1", 0, "ECDH", "secp256k1"},
  {"sm2", "SM2", "SM2 P-256", 0, "SM2", "SM2 P-256"},
};

// "2y", "6m", "4w", "30d", "never" or "0": seconds (0 for none).
uint32_t
parse_expire(const std::string &s)
{
    // Tested before the number is parsed, because a parsed zero is refused further down: "0" means
    // no expiration, but "0d" is an error.
    if (s == "never" || s == "0") {
        return 0;
    }
    char *   end = nullptr;
    unsigned long n = strtoul(s.c_str(), &end, 10);
    // A number without a suffix counts days, so "30" and "30d" give the same result.
    uint64_t unit = 86400;
    if (end && *end) {
        std::string u(end);
        // The whole rest of the string must be one of these letters, so "2yr" is refused. A year
        // is 365 days and a month 30, without regard to the calendar: "2y" is 2 * 365 * 86400 =
        // 63072000 seconds.
        if (u == "y") {
            unit = 365 * 86400ULL;
        } else if (u == "m") {
            unit = 30 * 86400ULL;
        } else if (u == "w") {
            unit = 7 * 86400ULL;
        } else if (u == "d") {
            unit = 86400;
        } else {
            fail(EXIT_USAGE, "bad --expire " + s + ": use 2y, 6m, 4w, 30d or never");
        }
    }
    // end still at the start means that no digits were read, as for an empty string or a bare "y".
    // The result has to fit in 32 bits: 136y is 4288896000 seconds and passes, 137y is 4320432000
    // and is refused.
    if (end == s.c_str() || !n || n * unit > 0xFFFFFFFFULL) {
        fail(EXIT_USAGE, "bad --expire " + s + ": use 2y, 6m, 4w, 30d or never");
    }
    return (uint32_t)(n * unit);
}

// Short algorithm name for listings. A key with a curve is named after the curve, others after the
// algorithm and its size, such as "rsa3072".
std::string
display_alg(vyk_key_handle_t key)
{
    Text     alg, curve;
    uint32_t bits = 0;
    vyk_key_get_alg(key, alg.out());
    vyk_key_get_bits(key, &bits);
    std::string a = alg.str();
    if (vyk_key_get_curve(key, curve.out()) == VYK_SUCCESS && curve.get()) {
        std::string c = curve.str();
        if (c == "Ed25519") {
            return "ed25519";
        }
        if (c == "Curve25519") {
            return "cv25519";
        }
        // The prefix is 7 characters long, so "NIST P-256" leaves "256" and becomes "nistp256".
        if (c.rfind("NIST P-", 0) == 0) {
            return "nistp" + c.substr(7);
        }
        // Has to come before the general case below, which would print the lowercased curve name
        // instead of the algorithm.
        if (a == "SM2") {
            return "sm2";
        }
        std::string l;
        for (char ch : c) {
            l.push_back((char) tolower((unsigned char) ch));
        }
        return l;
    }
    std::string l;
    for (char ch : a) {
        l.push_back((char) tolower((unsigned char) ch));
    }
    if (l == "elgamal") {
        l = "elg";
    }
    return l + std::to_string(bits);
}

// The usages of a key as letters in the fixed order S, C, E, A, whatever order the library holds
// them in. A query that fails counts as a usage the key does not have. key_json turns the letters
// back into words and cmd_key_add_uid turns them into flag bits.
std::string
usage_letters(vyk_key_handle_t key)
{
    std::string u;
    const char *names[] = {"sign", "certify", "encrypt", "authenticate"};
    const char  letters[] = {'S', 'C', 'E', 'A'};
    for (int i = 0; i < 4; i++) {
        bool ok = false;
        if (vyk_key_allows_usage(key, names[i], &ok) == VYK_SUCCESS && ok) {
            u.push_back(letters[i]);
        }
    }
    return u;
}

// One word for the state of a key. Revocation is asked first, so a key that is both revoked and
// past its date reads "revoked"; the date is looked at only once the library has said the key is
// not valid.
std::string
validity(vyk_key_handle_t key)
{
    bool revoked = false, valid = false;
    vyk_key_is_revoked(key, &revoked);
    if (revoked) {
        return "revoked";
    }
    vyk_key_is_valid(key, &valid);
    if (valid) {
        return "valid";
    }
    uint32_t created = 0, exp = 0;
    vyk_key_get_creation(key, &created);
    vyk_key_get_expiration(key, &exp);
    // The expiration counts seconds from creation, and zero means none. The sum is made in 64 bits
    // because two 32-bit values can wrap: 1700000000 + 3000000000 is already above 4294967295.
    if (exp && (uint64_t) created + exp <= (uint64_t) time(nullptr)) {
        return "expired";
    }
    return "invalid";
}

// The fields that a primary key and a subkey have in common. full_key_json adds user IDs and
// subkeys for the primary, and print_key reads these same names, so a renamed field has to change
// there too.
json
key_json(vyk_key_handle_t key, bool secret_listing)
{
    json     j;
    uint32_t created = 0, exp = 0, bits = 0;
    Text     alg;
    vyk_key_get_alg(key, alg.out());
    vyk_key_get_bits(key, &bits);
    vyk_key_get_creation(key, &created);
    vyk_key_get_expiration(key, &exp);
    bool secret = false;
    vyk_key_have_secret(key, &secret);
    j["fingerprint"] = key_fpr(key);
    j["algorithm"] = alg.str();
    j["bits"] = bits;
    j["display"] = display_alg(key);
    j["created"] = iso_time(created);
    // The JSON carries a point in time, not the lifetime the library returns, and null for a key
    // that does not expire; print_key tests for that null.
    j["expires"] = exp ? json(iso_time((uint64_t) created + exp)) : json(nullptr);
    std::string u = usage_letters(key);
    json        usage = json::array();
    for (char c : u) {
        usage.push_back(c == 'S' ? "sign" : c == 'C' ? "certify" : c == 'E' ? "encrypt" : "authenticate");
    }
    j["usage"] = usage;
    j["validity"] = validity(key);
    j["secret"] = secret;
    (void) secret_listing;
    return j;
}

// key_json for the primary plus its "userids" and "subkeys" arrays. The subkeys go through
// key_json alone, so their entries have neither array.
json
full_key_json(vyk_key_handle_t key, bool secret_listing)
{
    json   j = key_json(key, secret_listing);
    size_t uids = 0;
    vyk_key_get_uid_count(key, &uids);
    std::string kv = j["validity"];
    json        ju = json::array();
    for (size_t i = 0; i < uids; i++) {
        Text uid;
        Uid  uh;
        bool revoked = false;
        vyk_key_get_uid_at(key, i, uid.out());
        if (vyk_key_get_uid_handle_at(key, i, uh.out()) == VYK_SUCCESS) {
            vyk_uid_is_revoked(uh.get(), &revoked);
        }
        // A user ID has no expiry of its own here: unless it is revoked it takes the validity of
        // the key, so the user IDs of an expired key all read "expired" or "revoked".
        ju.push_back({{"userid", uid.str()}, {"validity", revoked ? "revoked" : kv}});
    }
    j["userids"] = ju;
    size_t subs = 0;
    vyk_key_get_subkey_count(key, &subs);
    json js = json::array();
    for (size_t i = 0; i < subs; i++) {
        Key sub;
        if (vyk_key_get_subkey_at(key, i, sub.out()) == VYK_SUCCESS && sub) {
            js.push_back(key_json(sub.get(), secret_listing));
        }
    }
    j["subkeys"] = js;
    return j;
}

// Prints the result of full_key_json as text: a line for the primary, its fingerprint, the user
// IDs, then a line for each subkey. It works from the JSON alone and asks the library nothing, so
// both output forms show the same data.
void
print_key(const json &k, bool secret_listing)
{
    auto line = [&](const char *tag, const json &x) {
        std::string exp;
        if (!x["expires"].is_null()) {
            // Only the first ten characters of the time are shown, the date without the hour. A
            // revoked key with an expiration date still reads "expires:", even after that date,
            // since its validity is not "expired".
            exp = " [" + std::string(x["validity"] == "expired" ? "expired: " : "expires: ") +
                  x["expires"].get<std::string>().substr(0, 10) + "]";
        }
        std::string usage;
        for (auto &u : x["usage"]) {
            // The first letters of the four usage words are again S, C, E and A, so a primary that
            // signs and certifies shows as [SC].
            usage.push_back((char) toupper(u.get<std::string>()[0]));
        }
        std::string state;
        // "expired" is left out because the date bracket already says it, and "valid" because it
        // is the normal case.
        if (x["validity"] == "revoked" || x["validity"] == "invalid") {
            state = " [" + x["validity"].get<std::string>() + "]";
        }
        printf("%-5s %s %s [%s]%s%s\n",
               tag,
               x["display"].get<std::string>().c_str(),
               x["created"].get<std::string>().substr(0, 10).c_str(),
               usage.c_str(),
               exp.c_str(),
               state.c_str());
    };
    // The sec and ssb tags need both a secret listing and a secret key that is present. The test
    // is made for each subkey on its own, so one listing can mix ssb and sub lines.
    bool s = secret_listing && k["secret"].get<bool>();
    line(s ? "sec" : "pub", k);
    printf("      %s\n", k["fingerprint"].get<std::string>().c_str());
    for (auto &u : k["userids"]) {
        printf("uid           [%8s] %s\n",
               u["validity"].get<std::string>().c_str(),
               u["userid"].get<std::string>().c_str());
    }
    for (auto &sub : k["subkeys"]) {
        line(secret_listing && sub["secret"].get<bool>() ? "ssb" : "sub", sub);
    }
    printf("\n");
}

// The subkeys of primary that hold secret keys.
std::vector<Key>
secret_parts(vyk_key_handle_t primary)
{
    // The returned vector owns the handles. A caller that takes raw handles out of it has to keep
    // the vector alive for as long as it uses them.
    std::vector<Key> parts;
    size_t           subs = 0;
    vyk_key_get_subkey_count(primary, &subs);
    for (size_t i = 0; i < subs; i++) {
        Key  sub;
        bool secret = false;
        if (vyk_key_get_subkey_at(primary, i, sub.out()) == VYK_SUCCESS && sub &&
            vyk_key_have_secret(sub.get(), &secret) == VYK_SUCCESS && secret) {
            parts.push_back(std::move(sub));
        }
    }
    return parts;
}

bool
is_protected(vyk_key_handle_t key)
{
    bool p = false;
    vyk_key_is_protected(key, &p);
    return p;
}

} // namespace

const std::string &
last_log()
{
    // This is a reference to the stored text, so a later set_last_log changes what the caller sees
    // through it.
    return g_last_log;
}

void
set_last_log(const std::string &text)
{
    g_last_log = text;
}

void
cmd_key_generate(const Options &o, const Args &a)
{
    const Algo *algo = nullptr;
    for (auto &x : ALGOS) {
        if (a.algo == x.name) {
            algo = &x;
        }
    }
    // The algorithm and the expiration are checked before with_home is called, so a mistyped
    // option ends the command before any key work starts.
    if (!algo) {
        fail(EXIT_USAGE, "unknown --algo " + a.algo);
    }
    uint32_t expire = parse_expire(a.expire);
    with_home(o, [&](Home &home) {
        // Declared outside the block below because pw ends with that block, while the password is
        // needed for the primary, the unlock and the subkey.
        Secret password;
        if (!a.no_password) {
            Passwords pw(o.password_fd, o.password_file, "password");
            password = pw.get("Password of the new key: ", true);
            if (password.empty()) {
                fail(EXIT_BAD_PASSWORD, "empty password: use --no-password for a key without one");
            }
        }
        // Used for both operations, so the primary and the subkey get the same password and
        // iteration count. With --no-password it does nothing, and with zero iterations the count
        // is not set.
        auto protect = [&](vyk_op_generate_t op) {
            if (!a.no_password) {
                check(vyk_op_generate_set_protection_password(op, password.c_str()), EXIT_FAIL, "protection");
                if (o.s2k_iterations) {
                    check(vyk_op_generate_set_protection_iterations(op, (uint32_t) o.s2k_iterations),
                          EXIT_FAIL,
                          "protection");
                }
            }
        };
        GenerateOp op;
        check(vyk_op_generate_create(op.out(), home.ffi(), algo->alg), EXIT_FAIL, "key generation");
        if (algo->curve) {
            check(vyk_op_generate_set_curve(op.get(), algo->curve), EXIT_FAIL, "key generation");
        }
        if (algo->bits) {
            check(vyk_op_generate_set_bits(op.get(), algo->bits), EXIT_FAIL, "key generation");
        }
        check(vyk_op_generate_set_userid(op.get(), a.userid.c_str()), EXIT_FAIL, "user ID");
        // The usages are cleared first so that the key ends up with exactly those added here, not
        // with defaults of the algorithm as well.
        check(vyk_op_generate_clear_usage(op.get()), EXIT_FAIL, "usage");
        check(vyk_op_generate_add_usage(op.get(), "sign"), EXIT_FAIL, "usage");
        check(vyk_op_generate_add_usage(op.get(), "certify"), EXIT_FAIL, "usage");
        check(vyk_op_generate_set_expiration(op.get(), expire), EXIT_FAIL, "expiration");
        protect(op.get());
        check(vyk_op_generate_execute(op.get()), EXIT_FAIL, "key generation");
        Key primary;
        check(vyk_op_generate_get_key(op.get(), primary.out()), EXIT_FAIL, "key generation");

        // the subkey is certified with the new primary key, unlocked with the same password
        if (!a.no_password) {
            check(vyk_key_unlock(primary.get(), password.c_str()), EXIT_FAIL, "unlock");
        }
        GenerateOp sop;
        check(vyk_op_generate_subkey_create(sop.out(), home.ffi(), primary.get(), algo->sub_alg),
              EXIT_FAIL,
              "subkey generation");
        if (algo->sub_curve) {
            check(vyk_op_generate_set_curve(sop.get(), algo->sub_curve), EXIT_FAIL, "subkey generation");
        }
        if (algo->bits) {
            check(vyk_op_generate_set_bits(sop.get(), algo->bits), EXIT_FAIL, "subkey generation");
        }
        check(vyk_op_generate_clear_usage(sop.get()), EXIT_FAIL, "usage");
        check(vyk_op_generate_add_usage(sop.get(), "encrypt"), EXIT_FAIL, "usage");
        check(vyk_op_generate_set_expiration(sop.get(), expire), EXIT_FAIL, "expiration");
        protect(sop.get());
        check(vyk_op_generate_execute(sop.get()), EXIT_FAIL, "subkey generation");
        // The primary was unlocked only to certify the subkey and is locked again before the
        // keyrings are written. The save comes after both halves exist, so a failed subkey
        // generation does not store a lone primary.
        vyk_key_lock(primary.get());
        home.save();
        if (!o.quiet) {
            print_key(full_key_json(primary.get(), true), true);
        }
    });
}

void
cmd_key_list(const Options &o, const Args &a)
{
    with_home(o, [&](Home &home) {
        std::vector<Key> keys;
        if (a.ids.empty()) {
            keys = find_keys(home.ffi(), "", a.secret);
        } else {
            // All IDs are looked up before anything is printed, so an unknown one fails without a
            // partial listing. Matches are not merged: a key that two IDs match is listed twice.
            for (auto &id : a.ids) {
                auto found = find_keys(home.ffi(), id, a.secret);
                if (found.empty()) {
                    fail(EXIT_KEY_NOT_FOUND, "no key matches " + id);
                }
                for (auto &k : found) {
                    keys.push_back(std::move(k));
                }
            }
        }
        // JSON output is gathered into one array and printed once after the loop, which makes it a
        // single document even for several keys, and "[]" when there are none.
        json all = json::array();
        for (auto &k : keys) {
            json j = full_key_json(k.get(), a.secret);
            if (a.json) {
                all.push_back(j);
            } else {
                print_key(j, a.secret);
            }
        }
        if (a.json) {
            printf("%s\n", all.dump(2).c_str());
        }
    });
}

void
cmd_key_import(const Options &o, const Args &a)
{
    with_home(o, [&](Home &home) {
        // Remembers that a file failed while the loop goes on, so one bad file does not stop the
        // others.
        int  code = EXIT_OK;
        for (auto &file : a.files) {
            std::string data = file == "-" ? read_fd(0, EXIT_FAIL, "standard input") : read_file(file, EXIT_FAIL);
            Input       in = memory_input(data);
            Text        results;
            // Public and secret keys are both accepted, and a file may hold either or both;
            // results receives a JSON report of what happened to each key.
            vyk_result_t ret = vyk_import_keys(home.ffi(), in.get(), VYK_KEYS_PUBLIC | VYK_KEYS_SECRET, results.out());
            if (ret != VYK_SUCCESS) {
                // a file of revocations or direct-key signatures holds no key
                Input sin = memory_input(data);
                // The bytes are read again through a new input, because the attempt to import keys
                // may have consumed part of the first one.
                Text  sres;
                if (vyk_import_signatures(home.ffi(), sin.get(), 0, sres.out()) == VYK_SUCCESS && sres.get()) {
                    json j = json::parse(sres.str(), nullptr, false);
                    for (auto &s : j["sigs"]) {
                        std::string st = s.value("public", "none");
                        printf("%s: signature of %s: %s\n",
                               file.c_str(),
                               s.value("signer fingerprint", std::string("an unknown key")).c_str(),
                               st == "unknown key" ? "skipped (no such key)" : st.c_str());
                    }
                    // The file was read as signatures, so it does not count as failed and code
                    // stays as it was.
                    continue;
                }
                printf("%s: skipped: %s\n", file.c_str(), vyk_result_to_string(ret));
                code = EXIT_FAIL;
                continue;
            }
            json j = json::parse(results.str(), nullptr, false);
            for (auto &k : j["keys"]) {
                std::string pub = k.value("public", "none"), sec = k.value("secret", "none");
                std::string state;
                // The stronger of the two reports wins, in the order new, updated, unchanged,
                // skipped. A key whose public half is "unchanged" and whose secret half is "new"
                // is therefore shown as new.
                if (pub == "new" || sec == "new") {
                    state = "new";
                } else if (pub == "updated" || sec == "updated") {
                    state = "updated";
                } else if (pub == "unchanged" || sec == "unchanged") {
                    state = "unchanged";
                } else {
                    state = "skipped";
                }
                std::string fpr = k.value("fingerprint", std::string());
                for (auto &c : fpr) {
                    c = (char) toupper((unsigned char) c);
                }
                // subkeys are reported with their primary key
                Key  key;
                bool sub = false;
                // The report names keys by fingerprint without saying which are subkeys, so each
                // is looked up in the home. If the lookup fails the line is printed anyway.
                if (vyk_locate_key(home.ffi(), "fingerprint", fpr.c_str(), key.out()) == VYK_SUCCESS && key &&
                    vyk_key_is_sub(key.get(), &sub) == VYK_SUCCESS && sub) {
                    continue;
                }
                printf("%s %s (public %s, secret %s)\n", fpr.c_str(), state.c_str(), pub.c_str(), sec.c_str());
            }
        }
        // Saved before the failure is raised, so the keys from the good files are kept even though
        // the command exits with EXIT_FAIL.
        home.save();
        if (code) {
            fail(code, "some files were not imported");
        }
    });
}

void
cmd_key_export(const Options &o, const Args &a)
{
    with_home(o, [&](Home &home) {
        std::vector<Key> keys;
        // The keys are collected before the output is opened, so an ID without a match fails
        // before open_output is reached.
        for (auto &id : a.ids) {
            auto found = find_keys(home.ffi(), id, a.secret);
            if (found.empty()) {
                fail(EXIT_KEY_NOT_FOUND, std::string(a.secret ? "no secret key" : "no key") + " matches " + id);
            }
            for (auto &k : found) {
                keys.push_back(std::move(k));
            }
        }
        Output out = open_output(o);
        Output armored;
        if (o.armor) {
            check(vyk_output_to_armor(out.get(), armored.out(), a.secret ? "secret key" : "public key"),
                  EXIT_FAIL,
                  "armor");
        }
        vyk_output_t dst = o.armor ? armored.get() : out.get();
        for (auto &k : keys) {
            check(vyk_key_export(k.get(), dst, (a.secret ? VYK_KEYEXP_SECRET : VYK_KEYEXP_PUBLIC) | VYK_KEYEXP_SUBKEYS),
                  EXIT_FAIL,
                  "export of " + key_fpr(k.get()));
        }
        // The armor layer writes into out, so it has to be finished and released first; finishing
        // out earlier would cut off the end of the armored text.
        if (o.armor) {
            check(vyk_output_finish(armored.get()), EXIT_FAIL, "export");
            armored.reset();
        }
        check(vyk_output_finish(out.get()), EXIT_FAIL, "export");
    });
}

void
cmd_key_revoke(const Options &o, const Args &a)
{
    with_home(o, [&](Home &home) {
        Key       key = find_key(home.ffi(), a.id, true);
        Passwords pw(o.password_fd, o.password_file, "password");
        // The context is given a pointer to pw, so pw has to live until the last library call that
        // may ask for a password. The other commands that call use_passwords depend on the same
        // order.
        use_passwords(home.ffi(), &pw);
        Output mem = memory_output();
        // The library is given "no" where the command line says "none"; other reasons are passed
        // on unchanged.
        const char *code = a.reason == "none" ? "no" : a.reason.c_str();
        vyk_result_t ret = vyk_key_export_revocation(
          key.get(), mem.get(), 0, nullptr, code, a.text.empty() ? nullptr : a.text.c_str());
        check(ret, exit_for(ret), "revocation");
        std::string rev = memory_bytes(mem.get());
        Input       in = memory_input(rev);
        // Exporting only produces the signature. Importing those same bytes is what marks the key
        // as revoked in this home, and the save below makes it last.
        check(vyk_import_signatures(home.ffi(), in.get(), 0, nullptr), EXIT_FAIL, "revocation");
        home.save();
        Output out = open_output(o);
        Output armored;
        // The revocation is written under public key armor headers. The home is already saved at
        // this point, so the revocation stands there whatever happens to the output.
        check(vyk_output_to_armor(out.get(), armored.out(), "public key"), EXIT_FAIL, "armor");
        check(vyk_output_write(armored.get(), rev.data(), rev.size(), nullptr), EXIT_FAIL, "write");
        check(vyk_output_finish(armored.get()), EXIT_FAIL, "write");
        armored.reset();
        check(vyk_output_finish(out.get()), EXIT_FAIL, "write");
    });
}

namespace {
// Applies f to the primary key and every subkey of key that holds a secret key.
template <typename F>
void
each_secret(vyk_key_handle_t key, F f)
{
    bool secret = false;
    vyk_key_have_secret(key, &secret);
    if (secret) {
        f(key);
    }
    // The handles belong to a temporary vector that ends with the loop, so f must not keep them.
    // cmd_key_passwd, which goes over its parts twice, holds its own vector for that reason.
    for (auto &sub : secret_parts(key)) {
        f(sub.get());
    }
}
} // namespace

void
cmd_key_protect(const Options &o, const Args &a)
{
    with_home(o, [&](Home &home) {
        Key       key = find_key(home.ffi(), a.id, true);
        Passwords old(o.password_fd, o.password_file, "password");
        use_passwords(home.ffi(), &old);
        // a key that already has a password is asked for it, the new one comes with --new-*
        bool      was = false;
        // One protected part is enough to treat the whole key as having a password, even if the
        // primary itself has none.
        each_secret(key.get(), [&](vyk_key_handle_t k) { was = was || is_protected(k); });
        // For a key without a password the ordinary password options name the new one. For a
        // protected key they name the current one, which old supplies when the library asks.
        Passwords fresh = was ? Passwords(o.new_password_fd, o.new_password_file, "new password") :
                                Passwords(o.password_fd, o.password_file, "password");
        const Secret &pw = fresh.get("New password: ", true);
        if (pw.empty()) {
            fail(EXIT_BAD_PASSWORD, "empty password");
        }
        // Every secret part gets the same password. If one part fails, the check ends the command
        // before the save and the stored keyrings keep the old protection.
        each_secret(key.get(), [&](vyk_key_handle_t k) {
            vyk_result_t ret = vyk_key_protect(k, pw.c_str(), nullptr, nullptr, nullptr, o.s2k_iterations);
            check(ret, exit_for(ret), "protect " + key_fpr(k));
        });
        home.save();
    });
}

void
cmd_key_unprotect(const Options &o, const Args &a)
{
    with_home(o, [&](Home &home) {
        Key       key = find_key(home.ffi(), a.id, true);
        Passwords old(o.password_fd, o.password_file, "password");
        use_passwords(home.ffi(), &old);
        each_secret(key.get(), [&](vyk_key_handle_t k) {
            // Parts without a password are passed over, so a key that has none is never prompted
            // for.
            if (!is_protected(k)) {
                return;
            }
            // The prompt names the primary even for a subkey, because one password is read once
            // and then used for all parts.
            const Secret &pw = old.get("Password of " + key_fpr(key.get()) + ": ", false);
            vyk_result_t  ret = vyk_key_unprotect(k, pw.c_str());
            check(ret, exit_for(ret), "unprotect " + key_fpr(k));
        });
        home.save();
    });
}

void
cmd_key_passwd(const Options &o, const Args &a)
{
    with_home(o, [&](Home &home) {
        Key       key = find_key(home.ffi(), a.id, true);
        Passwords old(o.password_fd, o.password_file, "password");
        Passwords fresh(o.new_password_fd, o.new_password_file, "new password");
        use_passwords(home.ffi(), &old);
        // every part is unlocked with the old password before anything changes
        std::vector<vyk_key_handle_t> parts;
        std::vector<Key>              subs = secret_parts(key.get());
        bool                          psec = false;
        vyk_key_have_secret(key.get(), &psec);
        if (psec) {
            parts.push_back(key.get());
        }
        for (auto &s : subs) {
            parts.push_back(s.get());
        }
        for (auto k : parts) {
            if (is_protected(k)) {
                const Secret &pw = old.get("Current password of " + key_fpr(key.get()) + ": ", false);
                vyk_result_t  ret = vyk_key_unlock(k, pw.c_str());
                // Both codes can mean that the password did not fit, since a wrong one may show up
                // only as a failed decryption, so both end in EXIT_BAD_PASSWORD.
                check(ret, ret == VYK_ERROR_BAD_PASSWORD || ret == VYK_ERROR_DECRYPT_FAILED ? EXIT_BAD_PASSWORD : exit_for(ret),
                      "unlock " + key_fpr(k));
            }
        }
        // Asked for only after all parts are unlocked, so a wrong current password ends the
        // command before the user types a new one.
        const Secret &npw = fresh.get("New password: ", true);
        for (auto k : parts) {
            // An empty new password removes the protection, unlike in cmd_key_protect, which
            // refuses it. The unprotect call needs no password here because the part is already
            // unlocked.
            vyk_result_t ret = npw.empty() ? vyk_key_unprotect(k, nullptr) :
                                             vyk_key_protect(k, npw.c_str(), nullptr, nullptr, nullptr, o.s2k_iterations);
            check(ret, exit_for(ret), "password change of " + key_fpr(k));
            vyk_key_lock(k);
        }
        home.save();
    });
}

void
cmd_key_add_uid(const Options &o, const Args &a)
{
    with_home(o, [&](Home &home) {
        Key       key = find_key(home.ffi(), a.id, true);
        Passwords pw(o.password_fd, o.password_file, "password");
        use_passwords(home.ffi(), &pw);
        uint8_t     flags = 0;
        std::string u = usage_letters(key.get());
        for (char c : u) {
            // These are the OpenPGP key flag bits: 0x01 certify, 0x02 sign, 0x0C both kinds of
            // encryption, 0x20 authenticate. A primary with "SC" gives 0x03. The new user ID is
            // thus added with the usage and expiration the key already has.
            flags |= c == 'C' ? 0x01 : c == 'S' ? 0x02 : c == 'E' ? 0x0C : 0x20;
        }
        uint32_t exp = 0;
        vyk_key_get_expiration(key.get(), &exp);
        if (is_protected(key.get())) {
            const Secret &p = pw.get("Password of " + key_fpr(key.get()) + ": ", false);
            vyk_result_t  ret = vyk_key_unlock(key.get(), p.c_str());
            check(ret, exit_for(ret), "unlock");
        }
        vyk_result_t ret = vyk_key_add_uid(key.get(), a.userid.c_str(), "SHA256", exp, flags, false);
        // Locked before the result is checked, so the key does not stay unlocked when adding the
        // user ID fails.
        vyk_key_lock(key.get());
        check(ret, exit_for(ret), "add-uid");
        home.save();
    });
}

void
cmd_key_delete(const Options &o, const Args &a)
{
    with_home(o, [&](Home &home) {
        Key  key = find_key(home.ffi(), a.id, a.secret);
        bool secret = false;
        each_secret(key.get(), [&](vyk_key_handle_t) { secret = true; });
        // A public key is not deleted while the primary or a subkey still has its secret half
        // here, so removing both halves takes two runs, the one with --secret first.
        if (!a.secret && secret) {
            fail(EXIT_FAIL, "the secret key of " + key_fpr(key.get()) +
                              " is in the home: delete it first with --secret");
        }
        std::string what = std::string(a.secret ? "secret key " : "key ") + key_fpr(key.get()) + " " +
                           key_primary_uid(key.get());
        if (!o.yes) {
            // The question goes to the terminal itself, so it works when standard input or output
            // is redirected and piped data cannot answer it.
            int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
            if (fd < 0) {
                fail(EXIT_USAGE, "not on a terminal: give --yes to delete " + what);
            }
            std::string q = "Delete " + what + "? [y/N] ";
            char        ans[8] = {0};
            // Only the first character counts, so "yes" passes; an empty line, end of file or a
            // read error means no.
            bool        ok = write(fd, q.data(), q.size()) >= 0 && read(fd, ans, sizeof(ans) - 1) > 0 &&
                      (ans[0] == 'y' || ans[0] == 'Y');
            close(fd);
            if (!ok) {
                fail(EXIT_FAIL, "not deleted");
            }
        }
        // what each part holds of the halves being deleted
        auto remove = [&](vyk_key_handle_t k) {
            bool     pub = false, sec = false;
            uint32_t flags = 0;
            vyk_key_have_public(k, &pub);
            vyk_key_have_secret(k, &sec);
            if (sec) {
                flags |= VYK_KEYS_SECRET;
            }
            // With --secret the public half stays in the home. Without it only public halves are
            // left to remove, since the check above has refused keys with secret parts.
            if (pub && !a.secret) {
                flags |= VYK_KEYS_PUBLIC;
            }
            if (flags) {
                check(vyk_key_remove(k, flags), EXIT_FAIL, "delete " + key_fpr(k));
            }
        };
        // The subkey handles are collected before anything is removed, because removing while
        // counting by index could skip entries. The primary goes last, as the subkeys are reached
        // through it.
        std::vector<Key> subs;
        size_t           n = 0;
        vyk_key_get_subkey_count(key.get(), &n);
        for (size_t i = 0; i < n; i++) {
            Key sub;
            if (vyk_key_get_subkey_at(key.get(), i, sub.out()) == VYK_SUCCESS && sub) {
                subs.push_back(std::move(sub));
            }
        }
        for (auto &s : subs) {
            remove(s.get());
        }
        remove(key.get());
        home.save();
    });
}

} // namespace vyk_cli
