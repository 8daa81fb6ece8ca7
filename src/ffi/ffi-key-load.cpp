// Exported key loading, unloading and saving, home-directory and key-format detection, iteration
// calibration and key counts; reading keys into a temporary store for them and for import.
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <vector>

#include "ffi/ffi-common.h"
#include "ffi/ffi-types.h"
#include "ffi/ffi-key-handle.h"
#include "ffi/ffi-providers.h"
#include "ffi/ffi-key-load.h"
#include "keystore/key-store.h"
#include "keystore/key-store-kbx.h"
#include "packet/armor.h"
#include "crypto/key-material.h"
#include "crypto/s2k.h"
#include "base/names.h"
#include "base/utils.h"
#include "keystore/key-store-file.h"
#include "key/policy.h"

/* ---------------------------------------------------------------------------
 * Detection and calibration
 * ------------------------------------------------------------------------- */

// Format name and path of one keyring, as new texts; false when out of memory.
static bool
report_keyring(const char *format, char *path, char **format_out, char **path_out)
{
    *format_out = strdup(format);
    if (!*format_out) {
        free(path);
        return false;
    }
    *path_out = path;
    return true;
}

vyk_result_t
vyk_detect_homedir_info(const char *homedir, char **pub_format, char **pub_path, char **sec_format, char **sec_path)
try {
    if (!homedir || !pub_format || !pub_path || !sec_format || !sec_path) {
        return VYK_ERROR_NULL_POINTER;
    }
    *pub_format = *pub_path = *sec_format = *sec_path = NULL;
    // Each keyring is decided on its own, the way gpg itself looks for them: a home migrated from
    // gpg 1.4 keeps a stale secring.gpg beside the live private-keys-v1.d.
    char *kbx = vyk_compose_path(homedir, "pubring.kbx", NULL);
    char *pgp = vyk_compose_path(homedir, "pubring.gpg", NULL);
    char *g10 = vyk_compose_path(homedir, "private-keys-v1.d", NULL);
    char *sec = vyk_compose_path(homedir, "secring.gpg", NULL);
    vyk_result_t ret = VYK_SUCCESS;
    if (!kbx || !pgp || !g10 || !sec) {
        ret = VYK_ERROR_GENERIC;
        goto done;
    }
    if (vyk_file_exists(kbx)) {
        ret = report_keyring("KBX", kbx, pub_format, pub_path) ? VYK_SUCCESS : VYK_ERROR_OUT_OF_MEMORY;
        kbx = NULL;
    } else if (vyk_file_exists(pgp)) {
        ret = report_keyring("GPG", pgp, pub_format, pub_path) ? VYK_SUCCESS : VYK_ERROR_OUT_OF_MEMORY;
        pgp = NULL;
    }
    if (ret) {
        goto done;
    }
    if (vyk_dir_exists(g10)) {
        ret = report_keyring("G10", g10, sec_format, sec_path) ? VYK_SUCCESS : VYK_ERROR_OUT_OF_MEMORY;
        g10 = NULL;
    } else if (vyk_file_exists(sec)) {
        ret = report_keyring("GPG", sec, sec_format, sec_path) ? VYK_SUCCESS : VYK_ERROR_OUT_OF_MEMORY;
        sec = NULL;
    }
done:
    free(kbx);
    free(pgp);
    free(g10);
    free(sec);
    if (ret) {
        free(*pub_format);
        free(*pub_path);
        free(*sec_format);
        free(*sec_path);
        *pub_format = *pub_path = *sec_format = *sec_path = NULL;
    }
    return ret;
}
FFI_GUARD

// Whether buf starts with the given "Name:" of the extended key format (names ignore case).
static bool
starts_with_entry(const uint8_t buf[], size_t buf_len, const char *name)
{
    size_t len = strlen(name);
    return (buf_len >= len) && !strncasecmp((const char *) buf, name, len);
}

vyk_result_t
vyk_detect_key_format(const uint8_t buf[], size_t buf_len, char **format)
try {
    if (!buf || !format) {
        return VYK_ERROR_NULL_POINTER;
    }
    *format = NULL;
    if (!buf_len) {
        return VYK_ERROR_SHORT_BUFFER;
    }
    const char *guess = NULL;
    if (buf_len >= 12 && !memcmp(buf + 8, "KBXf", 4)) {
        guess = "KBX";
    } else if (buf_len >= 5 && !memcmp(buf, "-----", 5)) {
        guess = "GPG";
    } else if ((buf[0] == '(') || starts_with_entry(buf, buf_len, "Created:") ||
               starts_with_entry(buf, buf_len, "Key:")) {
        // a bare S-expression, or the extended key format gpg-agent 2.2 writes by default
        guess = "G10";
    } else if (buf[0] & 0x80) {
        guess = "GPG";
    } else {
        // armor after some text
        size_t at = 0;
        if (armor_find_header_line((const char *) buf, buf_len, &at)) {
            guess = "GPG";
        }
    }
    if (!guess) {
        return VYK_SUCCESS;
    }
    *format = strdup(guess);
    return *format ? VYK_SUCCESS : VYK_ERROR_OUT_OF_MEMORY;
}
FFI_GUARD

vyk_result_t
vyk_calculate_iterations(const char *hash, size_t msec, size_t *iterations)
try {
    if (!hash || !iterations) {
        return VYK_ERROR_NULL_POINTER;
    }
    *iterations = 0;
    pgp_hash_alg_t halg = PGP_HASH_UNKNOWN;
    // the armor checksum is in the hash table but is no password hash
    if (!str_to_hash_alg(hash, &halg) || !pgp_hash_selectable(halg)) {
        VYK_LOG("unknown hash algorithm: %.32s", hash);
        return VYK_ERROR_BAD_PARAMETERS;
    }
    *iterations = pgp_s2k_compute_iters(halg, msec, 0);
    return VYK_SUCCESS;
}
FFI_GUARD

/* ---------------------------------------------------------------------------
 * Reading keys into a temporary store
 * ------------------------------------------------------------------------- */

vyk_result_t
load_keys_from_input(vyk_ffi_t ffi, vyk_input_t input, vyk_key_store_t *store)
{
    pgp_key_provider_t  store_provider = {vyk_key_provider_store, store};
    pgp_key_provider_t *chain[] = {&store_provider, &ffi->key_provider, NULL};
    pgp_key_provider_t  provider = {vyk_key_provider_chained, chain};
    bool                ok;
    if (input->src_directory) {
        char *path = strdup(input->src_directory);
        if (!path) {
            return VYK_ERROR_OUT_OF_MEMORY;
        }
        free(store->path);
        store->path = path;
        ok = vyk_key_store_load_from_path(store, &provider);
    } else {
        ok = vyk_key_store_load_from_src(store, &input->src, &provider);
    }
    return ok ? VYK_SUCCESS : VYK_ERROR_BAD_FORMAT;
}

// Whether a key must change form to be held by store: keys are kept either as OpenPGP packets
// (keyrings and keyboxes) or as G10 files.
static bool
key_needs_conversion(const pgp_key_t *key, const vyk_key_store_t *store)
{
    pgp_key_store_format_t store_format = store->format == PGP_KEY_STORE_KBX ? PGP_KEY_STORE_GPG : store->format;
    return key->format != store_format;
}

// Adds a copy of key (public form with pubonly) to store.
static vyk_result_t
add_key_copy(vyk_key_store_t *store, const pgp_key_t *key, bool pubonly)
{
    pgp_key_t    copy = {};
    vyk_result_t ret = pgp_key_copy(&copy, key, pubonly);
    if (ret) {
        return ret;
    }
    if (!vyk_key_store_add_key(store, &copy)) {
        pgp_key_free_data(&copy);
        return VYK_ERROR_GENERIC;
    }
    return VYK_SUCCESS;
}

// Adds key to store by handing its contents over; key is left a shell (pgp_key_hand_over).
static vyk_result_t
add_moved_key(vyk_key_store_t *store, pgp_key_t *key)
{
    pgp_key_t contents = {};
    if (!pgp_key_hand_over(&contents, key)) {
        return VYK_ERROR_OUT_OF_MEMORY;
    }
    if (!vyk_key_store_add_key(store, &contents)) {
        pgp_key_free_data(&contents);
        return VYK_ERROR_GENERIC;
    }
    return VYK_SUCCESS;
}

bool
clashes_with_keyrings(vyk_ffi_t ffi, const pgp_key_t *key)
{
    for (vyk_key_store_t *ring : {ffi->pubring, ffi->secring}) {
        if (vyk_key_store_fingerprint_clash(ring, key)) {
            vyk_key_store_log_fingerprint_clash(key);
            return true;
        }
    }
    return false;
}

vyk_result_t
check_key_flags(vyk_ffi_t ffi, uint32_t flags, const char *none_msg)
{
    if (!(flags & VYK_KEYS_ALL)) {
        VYK_LOG_FD(ffi->errs, "%s", none_msg);
        return VYK_ERROR_BAD_PARAMETERS;
    }
    if (flags & ~VYK_KEYS_ALL) {
        VYK_LOG_FD(ffi->errs, "unexpected flags remaining: 0x%X", (unsigned) (flags & ~VYK_KEYS_ALL));
        return VYK_ERROR_BAD_PARAMETERS;
    }
    return VYK_SUCCESS;
}

// The most an input may hold to be taken for armor with nothing in it: such a block is a few
// lines long.
const size_t EMPTY_ARMOR_MAX = 4096;

// Whether input holds nothing but armored blocks with nothing in them (checksums right or
// absent), as an empty keyring saved to an armored output does. Nothing is consumed.
static bool
input_is_empty_armor(vyk_input_t input)
{
    if (input->src_directory || !is_armored_source(&input->src)) {
        return false;
    }
    std::vector<uint8_t> head(EMPTY_ARMOR_MAX + 1);
    ssize_t              len = src_peek(&input->src, head.data(), head.size());
    if ((len <= 0) || ((size_t) len > EMPTY_ARMOR_MAX)) {
        return false;
    }
    pgp_source_t mem = {};
    if (init_mem_src(&mem, head.data(), (size_t) len, false)) {
        return false;
    }
    bool empty = true;
    while (empty && is_armored_source(&mem)) {
        pgp_source_t armored = {};
        if (init_armored_src(&armored, &mem)) {
            empty = false;
            break;
        }
        uint8_t byte = 0;
        empty = !src_read(&armored, &byte, 1) && !src_error(&armored);
        src_close(&armored);
    }
    // nothing but line breaks and spaces may follow the blocks
    uint8_t byte = 0;
    while (empty && (src_read(&mem, &byte, 1) == 1)) {
        empty = strchr(" \t\r\n", byte) && byte;
    }
    empty = empty && !src_error(&mem);
    src_close(&mem);
    return empty;
}

/* ---------------------------------------------------------------------------
 * Loading and unloading
 * ------------------------------------------------------------------------- */

vyk_result_t
vyk_load_keys(vyk_ffi_t ffi, const char *format, vyk_input_t input, uint32_t flags)
try {
    if (!ffi || !format || !input) {
        return VYK_ERROR_NULL_POINTER;
    }
    // what the keyring readers and writers find on the way goes to the context's log
    vyk_log_redirect to_context(&ffi->errs);
    if (!(flags & VYK_KEYS_ALL)) {
        VYK_LOG_FD(ffi->errs, "invalid flags - must have public and/or secret keys");
        return VYK_ERROR_BAD_PARAMETERS;
    }
    pgp_key_store_format_t fmt = key_store_format_from_str(format);
    if (fmt == PGP_KEY_STORE_UNKNOWN) {
        VYK_LOG_FD(ffi->errs, "invalid key store format: %.16s", format);
        return VYK_ERROR_BAD_PARAMETERS;
    }
    vyk_result_t ret = check_key_flags(ffi, flags, "");
    if (ret) {
        return ret;
    }
    tmp_store tmp;
    tmp.store = vyk_key_store_new(fmt, "");
    if (!tmp.store) {
        VYK_LOG_FD(ffi->errs, "Failed to create key store of format: %d", (int) fmt);
        return VYK_ERROR_BAD_PARAMETERS;
    }
    // keys are validated here and keep that validity in the keyrings
    tmp.store->accept_weak_hashes = ffi->pubring->accept_weak_hashes;
    // an empty keyring saved to an armored output loads back as the empty keyring it is (an
    // import of it is refused: it brings no key)
    if ((fmt == PGP_KEY_STORE_GPG) && input_is_empty_armor(input)) {
        return VYK_SUCCESS;
    }
    if ((ret = load_keys_from_input(ffi, input, tmp.store))) {
        VYK_LOG_FD(ffi->errs, "failed to read keys of format %s", format);
        return ret;
    }
    size_t count = vyk_key_store_get_key_count(tmp.store);
    // a refused load changes nothing
    for (size_t i = 0; i < count; i++) {
        if (clashes_with_keyrings(ffi, vyk_key_store_get_key(tmp.store, i))) {
            return VYK_ERROR_BAD_PARAMETERS;
        }
    }
    // The keys of the temporary store are handed over, not copied: the secret keyring takes a
    // secret key itself, the public keyring a public key itself and a copy of a secret key's
    // public form.
    for (size_t i = 0; i < count; i++) {
        pgp_key_t *key = vyk_key_store_get_key(tmp.store, i);
        bool       to_secring = pgp_key_is_secret(key) && (flags & VYK_KEYS_SECRET);
        bool       to_pubring = key->format != PGP_KEY_STORE_G10 && (flags & VYK_KEYS_PUBLIC);
        if ((to_secring && key_needs_conversion(key, ffi->secring)) ||
            (to_pubring && key_needs_conversion(key, ffi->pubring))) {
            VYK_LOG_FD(ffi->errs, "This key format conversion is not yet supported");
            return VYK_ERROR_NOT_IMPLEMENTED;
        }
        if (to_pubring) {
            ret = pgp_key_is_public(key) ? add_moved_key(ffi->pubring, key) : add_key_copy(ffi->pubring, key, true);
            if (ret) {
                VYK_LOG_FD(ffi->errs, "Failed to add public key");
                return ret == VYK_ERROR_OUT_OF_MEMORY ? ret : VYK_ERROR_GENERIC;
            }
        }
        if (to_secring && (ret = add_moved_key(ffi->secring, key))) {
            VYK_LOG_FD(ffi->errs, "Failed to add secret key");
            return ret == VYK_ERROR_OUT_OF_MEMORY ? ret : VYK_ERROR_GENERIC;
        }
    }
    // keys that could not be read stay with the keyring, to be saved back as they came
    if (((flags & VYK_KEYS_PUBLIC) && !vyk_key_store_copy_skipped(ffi->pubring, tmp.store, false)) ||
        ((flags & VYK_KEYS_SECRET) && !vyk_key_store_copy_skipped(ffi->secring, tmp.store, true))) {
        return VYK_ERROR_OUT_OF_MEMORY;
    }
    // a keybox keyring keeps the blobs it was read from, so that saving it keeps what is unchanged
    if ((fmt == PGP_KEY_STORE_KBX) && (flags & VYK_KEYS_PUBLIC) && (ffi->pubring->format == PGP_KEY_STORE_KBX) &&
        !vyk_key_store_kbx_copy_blobs(&ffi->pubring->blobs, tmp.store->blobs)) {
        return VYK_ERROR_OUT_OF_MEMORY;
    }
    return VYK_SUCCESS;
}
FFI_GUARD_CTX(ffi)

vyk_result_t
vyk_unload_keys(vyk_ffi_t ffi, uint32_t flags)
try {
    if (!ffi) {
        return VYK_ERROR_NULL_POINTER;
    }
    if (flags & ~VYK_KEYS_ALL) {
        VYK_LOG_FD(ffi->errs, "unexpected flags remaining: 0x%X", (unsigned) (flags & ~VYK_KEYS_ALL));
        return VYK_ERROR_BAD_PARAMETERS;
    }
    if (flags && ffi_in_callback(ffi, "unload keys")) {
        return VYK_ERROR_BAD_STATE;
    }
    if (flags & VYK_KEYS_PUBLIC) {
        vyk_key_store_clear(ffi->pubring);
    }
    if (flags & VYK_KEYS_SECRET) {
        vyk_key_store_clear(ffi->secring);
    }
    return VYK_SUCCESS;
}
FFI_GUARD_CTX(ffi)

/* ---------------------------------------------------------------------------
 * Saving and counting
 * ------------------------------------------------------------------------- */

// Adds full copies of every key of src to dst.
static vyk_result_t
copy_keys(vyk_ffi_t ffi, vyk_key_store_t *dst, const vyk_key_store_t *src)
{
    size_t count = vyk_key_store_get_key_count(src);
    for (size_t i = 0; i < count; i++) {
        const pgp_key_t *key = vyk_key_store_get_key(src, i);
        pgp_key_t        copy = {};
        if (pgp_key_copy(&copy, key, false)) {
            VYK_LOG_FD(ffi->errs, "failed to create key copy");
            return VYK_ERROR_OUT_OF_MEMORY;
        }
        if (!vyk_key_store_add_key(dst, &copy)) {
            pgp_key_free_data(&copy);
            VYK_LOG_FD(ffi->errs, "failed to add key to the store");
            return VYK_ERROR_OUT_OF_MEMORY;
        }
    }
    return VYK_SUCCESS;
}

// gpg's dot-lock over the file a keybox is saved to, held while this object lives.
struct kbx_file_lock {
    std::string lockpath;
    kbx_file_lock() = default;
    kbx_file_lock(const kbx_file_lock &) = delete;
    kbx_file_lock &operator=(const kbx_file_lock &) = delete;
    ~kbx_file_lock()
    {
        if (!lockpath.empty()) {
            kbx_lock_release(lockpath);
        }
    }
    bool held() const { return !lockpath.empty(); }
    // Only file outputs are locked; a temporary-file output names its target before the suffix.
    vyk_result_t
    take(vyk_output_t output)
    {
        if ((output->dst.type != PGP_STREAM_FILE) || !output->dst.param) {
            return VYK_SUCCESS;
        }
        std::string path = ((const pgp_dest_file_param_t *) output->dst.param)->path;
        if (output->dst.finish) {
            size_t at = path.rfind(".vyk-tmp.");
            if (at == std::string::npos) {
                return VYK_SUCCESS;
            }
            path.resize(at);
        }
        if (path.empty()) {
            return VYK_SUCCESS;
        }
        std::string taken;
        vyk_result_t ret = kbx_lock_take(path.c_str(), taken);
        if (!ret) {
            lockpath = taken;
        }
        return ret;
    }
};

vyk_result_t
vyk_save_keys(vyk_ffi_t ffi, const char *format, vyk_output_t output, uint32_t flags)
try {
    if (!ffi || !format || !output) {
        return VYK_ERROR_NULL_POINTER;
    }
    // what the keyring readers and writers find on the way goes to the context's log
    vyk_log_redirect to_context(&ffi->errs);
    vyk_result_t ret = check_key_flags(ffi, flags, "invalid flags - must have public and/or secret keys");
    if (ret) {
        return ret;
    }
    pgp_key_store_format_t fmt = key_store_format_from_str(format);
    if (fmt == PGP_KEY_STORE_UNKNOWN) {
        VYK_LOG_FD(ffi->errs, "unknown key store format: %.16s", format);
        return VYK_ERROR_BAD_PARAMETERS;
    }
    tmp_store tmp;
    // a keybox is gpg's public keyring: secret keys belong in G10 files, never in it
    if ((fmt == PGP_KEY_STORE_KBX) && (flags & VYK_KEYS_SECRET)) {
        VYK_LOG_FD(ffi->errs, "secret keys cannot be saved in KBX format");
        return VYK_ERROR_BAD_PARAMETERS;
    }
    tmp.store = vyk_key_store_new(fmt, "");
    if (!tmp.store) {
        VYK_LOG_FD(ffi->errs, "Failed to create key store of format: %d", (int) fmt);
        return VYK_ERROR_BAD_PARAMETERS;
    }
    if ((fmt == PGP_KEY_STORE_KBX) && !vyk_key_store_kbx_copy_blobs(&tmp.store->blobs, ffi->pubring->blobs)) {
        return VYK_ERROR_OUT_OF_MEMORY;
    }
    // the copies keep their validity; checking every signature again only to write them is waste
    tmp.store->disable_validation = true;
    if ((flags & VYK_KEYS_PUBLIC) && (ret = copy_keys(ffi, tmp.store, ffi->pubring))) {
        return ret;
    }
    if ((flags & VYK_KEYS_SECRET) && (ret = copy_keys(ffi, tmp.store, ffi->secring))) {
        return ret;
    }
    if (((flags & VYK_KEYS_PUBLIC) && !vyk_key_store_copy_skipped(tmp.store, ffi->pubring, false)) ||
        ((flags & VYK_KEYS_SECRET) && !vyk_key_store_copy_skipped(tmp.store, ffi->secring, true))) {
        return VYK_ERROR_OUT_OF_MEMORY;
    }
    size_t count = vyk_key_store_get_key_count(tmp.store);
    for (size_t i = 0; i < count; i++) {
        if (key_needs_conversion(vyk_key_store_get_key(tmp.store, i), tmp.store)) {
            VYK_LOG_FD(ffi->errs, "This key format conversion is not yet supported");
            return VYK_ERROR_NOT_IMPLEMENTED;
        }
    }
    if (output->dst_directory) {
        char *path = strdup(output->dst_directory);
        if (!path) {
            return VYK_ERROR_OUT_OF_MEMORY;
        }
        free(tmp.store->path);
        tmp.store->path = path;
        if (!vyk_key_store_write_to_path(tmp.store)) {
            VYK_LOG_FD(ffi->errs, "failed to write keys to %s", path);
            return VYK_ERROR_WRITE;
        }
        output->keep = true;
        return VYK_SUCCESS;
    }
    output->keep = false;
    kbx_file_lock lock;
    if ((fmt == PGP_KEY_STORE_KBX) && (ret = lock.take(output))) {
        VYK_LOG_FD(ffi->errs, "the keybox is locked by another process");
        return ret;
    }
    if (!vyk_key_store_write_to_dst(tmp.store, &output->dst)) {
        VYK_LOG_FD(ffi->errs, "failed to write keys");
        return VYK_ERROR_WRITE;
    }
    dst_flush(&output->dst);
    if (output->dst.werr) {
        VYK_LOG_FD(ffi->errs, "failed to write keys");
        return VYK_ERROR_WRITE;
    }
    // a temporary file replaces the keybox while the lock is held
    if (lock.held() && output->dst.finish && dst_finish(&output->dst)) {
        VYK_LOG_FD(ffi->errs, "failed to write keys");
        return VYK_ERROR_WRITE;
    }
    output->keep = true;
    return VYK_SUCCESS;
}
FFI_GUARD_CTX(ffi)

vyk_result_t
vyk_get_public_key_count(vyk_ffi_t ffi, size_t *count)
try {
    if (!ffi || !count) {
        return VYK_ERROR_NULL_POINTER;
    }
    *count = vyk_key_store_get_key_count(ffi->pubring);
    return VYK_SUCCESS;
}
FFI_GUARD_CTX(ffi)

vyk_result_t
vyk_get_secret_key_count(vyk_ffi_t ffi, size_t *count)
try {
    if (!ffi || !count) {
        return VYK_ERROR_NULL_POINTER;
    }
    *count = vyk_key_store_get_key_count(ffi->secring);
    return VYK_SUCCESS;
}
FFI_GUARD_CTX(ffi)
