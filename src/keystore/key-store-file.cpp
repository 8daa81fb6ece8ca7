// Loading and saving a key store in its format: an OpenPGP keyring or keybox file, or a
// directory of G10 key files, each file replaced only by a whole new one.
#include <stdlib.h>
#include <string.h>
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>
#include <dirent.h>
#include <libgen.h>
#include <sys/stat.h>
#include <string>
#include <algorithm>
#include <vector>
#include "keystore/key-store-file.h"
#include "keystore/keyring-pgp.h"
#include "keystore/key-store-kbx.h"
#include "base/logging.h"
#include "base/utils.h"

namespace {

// Writes data to path through a temporary file beside it: written, flushed and synced whole
// before it replaces the old file, so a failure or a kill leaves the old or the new file.
bool
write_file_atomic(const char *path, const uint8_t *data, size_t len)
{
    // a device, pipe or socket at the path is not replaced by a file
    struct stat target;
    if (!stat(path, &target) && !S_ISREG(target.st_mode)) {
        VYK_LOG("not a regular file: %s", path);
        return false;
    }
    std::string tmp = std::string(path) + ".vyk-tmp.XXXXXX";
    std::vector<char> name(tmp.begin(), tmp.end());
    name.push_back('\0');
    int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        VYK_LOG("failed to create keystore file: %s", strerror(errno));
        return false;
    }
    // an existing keyring keeps its permissions
    struct stat st;
    if (!stat(path, &st)) {
        (void) fchmod(fd, st.st_mode & 07777);
    }
    bool   ok = true;
    size_t done = 0;
    while (ok && (done < len)) {
        ssize_t res = write(fd, data + done, len - done);
        if (res < 0) {
            if (errno == EINTR) {
                continue;
            }
            ok = false;
        } else {
            done += (size_t) res;
        }
    }
    if (!ok || fsync(fd)) {
        VYK_LOG("failed to write keys to file: %s", strerror(errno));
        ok = false;
    }
    if (close(fd)) {
        ok = false;
    }
    if (ok && rename(name.data(), path)) {
        VYK_LOG("failed to replace %s: %s", path, strerror(errno));
        ok = false;
    }
    if (!ok) {
        unlink(name.data());
        return false;
    }
    // the rename itself is made durable by syncing the directory
    std::vector<char> dir(path, path + strlen(path) + 1);
    int               dfd = open(dirname(dir.data()), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        (void) fsync(dfd);
        close(dfd);
    }
    return true;
}

// Serialises into memory with write, then replaces path with it.
template <typename W>
bool
save_file(const char *path, W write)
{
    pgp_dest_t dst = {};
    if (init_mem_dest(&dst, NULL, 0)) {
        VYK_LOG("failed to create keystore file");
        return false;
    }
    bool ok = write(&dst) && !dst.werr;
    if (!ok) {
        VYK_LOG("failed to write keys to file");
    } else {
        ok = write_file_atomic(path, (const uint8_t *) mem_dest_get_memory(&dst), dst.writeb);
    }
    dst_close(&dst, true);
    return ok;
}

bool
load_g10_dir(vyk_key_store_t *store, const pgp_key_provider_t *key_provider)
{
    DIR *dir = opendir(store->path);
    if (!dir) {
        VYK_LOG("Can't open G10 directory %s: %s", store->path, strerror(errno));
        return false;
    }
    std::vector<std::string> names;
    while (struct dirent *ent = readdir(dir)) {
        if (!strcmp(ent->d_name, ".") || !strcmp(ent->d_name, "..")) {
            continue;
        }
        names.emplace_back(ent->d_name);
    }
    closedir(dir);
    // a stable order makes loads repeatable
    std::sort(names.begin(), names.end());
    size_t loaded = 0;
    for (const auto &name : names) {
        std::string path = std::string(store->path) + "/" + name;
        if (path.size() > 259) {
            VYK_LOG("failed to read file %s", path.c_str());
            continue;
        }
        VYK_DLOG("Loading G10 key from file '%s'", path.c_str());
        pgp_source_t src = {};
        if (init_file_src(&src, path.c_str())) {
            VYK_LOG("failed to read file %s", path.c_str());
            continue;
        }
        if (!vyk_key_store_g10_from_src(store, &src, key_provider)) {
            VYK_LOG("Can't parse file: %s", path.c_str());
        } else {
            loaded++;
        }
        src_close(&src);
    }
    // key files that were there but could not be read are a failure, not an empty keyring
    if (!names.empty() && !loaded) {
        VYK_LOG("none of %zu G10 key files could be read in %s", names.size(), store->path);
        return false;
    }
    if (loaded < names.size()) {
        VYK_LOG("%zu of %zu G10 key files could not be read in %s", names.size() - loaded, names.size(),
                store->path);
    }
    return true;
}

bool
save_g10_dir(vyk_key_store_t *store)
{
    struct stat st;
    if (stat(store->path, &st)) {
        if (errno != ENOENT) {
            VYK_LOG("stat(%s): %s", store->path, strerror(errno));
            return false;
        }
        if (mkdir(store->path, S_IRWXU)) {
            VYK_LOG("mkdir(%s, S_IRWXU): %s", store->path, strerror(errno));
            return false;
        }
    } else if (!S_ISDIR(st.st_mode)) {
        VYK_LOG("G10 keystore should be a directory: %s", store->path);
        return false;
    }
    for (list_item *li = list_front(store->keys); li; li = list_next(li)) {
        pgp_key_t *key = (pgp_key_t *) li;
        char       hex[2 * PGP_KEY_GRIP_SIZE + 1];
        for (size_t i = 0; i < PGP_KEY_GRIP_SIZE; i++) {
            snprintf(hex + 2 * i, 3, "%02X", key->grip[i]);
        }
        std::string path = std::string(store->path) + "/" + hex + ".key";
        if (!save_file(path.c_str(), [key](pgp_dest_t *dst) { return vyk_key_store_g10_key_to_dst(key, dst); })) {
            VYK_LOG("failed to write key to file");
            return false;
        }
    }
    return true;
}

} // namespace

bool
vyk_key_store_load_from_path(vyk_key_store_t *store, const pgp_key_provider_t *key_provider)
{
    if (!store || !store->path) {
        return false;
    }
    if (store->format == PGP_KEY_STORE_G10) {
        vyk_key_store_deferred_validation deferred(store);
        bool                              ok = load_g10_dir(store, key_provider);
        deferred.finish();
        return ok;
    }
    pgp_source_t src = {};
    if (init_file_src(&src, store->path)) {
        VYK_LOG("failed to read file %s", store->path);
        return false;
    }
    bool ok = vyk_key_store_load_from_src(store, &src, key_provider);
    src_close(&src);
    return ok;
}

bool
vyk_key_store_load_from_src(vyk_key_store_t *store, pgp_source_t *src, const pgp_key_provider_t *key_provider)
{
    if (!store || !src) {
        return false;
    }
    // the keys read are validated together once all are in
    vyk_key_store_deferred_validation deferred(store);
    bool                              ok = false;
    switch (store->format) {
    case PGP_KEY_STORE_GPG:
        ok = !vyk_key_store_pgp_read_from_src(store, src);
        break;
    case PGP_KEY_STORE_KBX:
        ok = vyk_key_store_kbx_from_src(store, src, key_provider);
        break;
    case PGP_KEY_STORE_G10:
        ok = vyk_key_store_g10_from_src(store, src, key_provider);
        break;
    default:
        VYK_LOG("Unsupported load from memory for key-store format: %d", (int) store->format);
        break;
    }
    deferred.finish();
    return ok;
}

bool
vyk_key_store_write_to_path(vyk_key_store_t *store)
{
    if (!store || !store->path || !store->path[0]) {
        VYK_LOG("failed to create keystore file");
        return false;
    }
    if (store->format == PGP_KEY_STORE_G10) {
        return save_g10_dir(store);
    }
    auto write = [store](pgp_dest_t *dst) { return vyk_key_store_write_to_dst(store, dst); };
    if (store->format != PGP_KEY_STORE_KBX) {
        return save_file(store->path, write);
    }
    // gpg guards its keybox with a dot-lock; the file is replaced only while holding it
    std::string lock;
    if (kbx_lock_take(store->path, lock)) {
        return false;
    }
    bool ok = save_file(store->path, write);
    kbx_lock_release(lock);
    return ok;
}

bool
vyk_key_store_write_to_dst(vyk_key_store_t *store, pgp_dest_t *dst)
{
    if (!store || !dst) {
        return false;
    }
    switch (store->format) {
    case PGP_KEY_STORE_GPG:
        return vyk_key_store_pgp_write_to_dst(store, dst);
    case PGP_KEY_STORE_KBX:
        return vyk_key_store_kbx_to_dst(store, dst);
    default:
        VYK_LOG("Unsupported write to memory for key-store format: %d", (int) store->format);
        return false;
    }
}
