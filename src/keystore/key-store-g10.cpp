// GnuPG agent secret-key files in a key store: one key object per file (matched with its public
// key when one is at hand), a key's file content, and the G10 codec through which the key object
// decrypts, writes and generates G10 secret keys.
#include <stdio.h>
#include <string.h>
#include "keystore/key-store-g10.h"
#include "keystore/key-store-g10-private.h"
#include "keystore/key-store.h"
#include "base/logging.h"
#include "base/utils.h"
#include "key/key-provider.h"
#include "key/pgp-key.h"
#include "key/secret-key-codec.h"

namespace {

// Reads the whole source, at most G10_MAX_FILE_SIZE bytes.
bool
read_whole_src(pgp_source_t *src, secure_vector &out)
{
    uint8_t buf[4096];
    for (;;) {
        ssize_t got = src_read(src, buf, sizeof(buf));
        if (got < 0) {
            VYK_LOG("failed to read the key file");
            return false;
        }
        if (!got) {
            break;
        }
        // Tested before the bytes are added, so out does not grow past the limit; a file of
        // exactly G10_MAX_FILE_SIZE bytes is accepted. Whatever was read up to a failure stays in
        // out, and the caller must not use it.
        if (out.size() + (size_t) got > G10_MAX_FILE_SIZE) {
            VYK_LOG("key file too large (more than %d bytes)", G10_MAX_FILE_SIZE);
            pgp_forget(buf, sizeof(buf));
            return false;
        }
        out.insert(out.end(), buf, buf + got);
    }
    pgp_forget(buf, sizeof(buf));
    return true;
}

// Frees the raw packets of a key and empties their list.
void
drop_rawpackets(pgp_key_t *key)
{
    // The loop releases the bytes held by each packet, and list_destroy then releases the list
    // nodes. Reversing the two would walk freed nodes.
    for (list_item *li = list_front(key->packets); li; li = list_next(li)) {
        pgp_rawpacket_free_bytes((pgp_rawpacket_t *) li);
    }
    list_destroy(&key->packets);
}

} // namespace

pgp_key_pkt_t *
g10_decrypt_seckey(const uint8_t *data, size_t data_len, const pgp_key_pkt_t *pubkey, const char *password)
{
    if (!password) {
        VYK_LOG("a password is required");
        return NULL;
    }
    pgp_key_pkt_t parsed = {};
    if (!g10_parse_seckey(&parsed, data, data_len, password)) {
        return NULL;
    }
    pgp_key_pkt_t *res = (pgp_key_pkt_t *) calloc(1, sizeof(*res));
    if (!res) {
        VYK_LOG("can't allocate memory");
        free_key_pkt(&parsed);
        return NULL;
    }
    if (!pubkey) {
        *res = parsed;
        return res;
    }
    if (!g10_same_public_key(pubkey, &parsed)) {
        VYK_LOG("G10 key does not match its public key");
    } else if (!copy_key_pkt(res, pubkey, false)) {
        VYK_LOG("failed to copy key packet");
    } else {
        g10_copy_secret_fields(res, &parsed);
        free_key_pkt(&parsed);
        return res;
    }
    free_key_pkt(&parsed);
    free(res);
    return NULL;
}

bool
vyk_key_store_g10_from_src(vyk_key_store_t *store, pgp_source_t *src, const pgp_key_provider_t *key_provider)
{
    if (!store || !src) {
        return false;
    }
    // the key object made here reaches its secret through the codec
    g10_register_codec();
    secure_vector content;
    pgp_key_pkt_t seckey = {};
    pgp_key_t     key = {};
    try {
        if (!read_whole_src(src, content)) {
            return false;
        }
    } catch (const std::bad_alloc &) {
        VYK_LOG("can't allocate memory");
        return false;
    }
    if (!g10_parse_seckey(&seckey, content.data(), content.size(), NULL)) {
        return false;
    }

    bool ok = false;
    if (!key_provider) {
        // built from the public form, then given the secret parts: the file is the key's
        // stored secret packet, not an OpenPGP one
        pgp_key_pkt_t pubpkt = {};
        bool          made = copy_key_pkt(&pubpkt, &seckey, true) && pgp_key_from_pkt(&key, &pubpkt);
        free_key_pkt(&pubpkt);
        if (!made) {
            VYK_LOG("failed to setup key fields");
            goto done;
        }
        g10_copy_secret_fields(&key.pkt, &seckey);
        key.pkt.tag = PGP_PKT_SECRET_KEY;
    } else {
        uint8_t grip[PGP_KEY_GRIP_SIZE];
        if (!pgp_key_material_grip(&seckey.material, grip)) {
            VYK_LOG("failed to calculate the key grip");
            goto done;
        }
        pgp_key_request_ctx_t req = {};
        req.op = PGP_OP_MERGE_INFO;
        req.secret = false;
        req.search.type = PGP_KEY_SEARCH_GRIP;
        memcpy(req.search.by.grip, grip, PGP_KEY_GRIP_SIZE);
        pgp_key_t *pubkey = pgp_request_key(key_provider, &req);
        if (!pubkey) {
            char hex[2 * PGP_KEY_GRIP_SIZE + 1];
            for (size_t i = 0; i < PGP_KEY_GRIP_SIZE; i++) {
                snprintf(hex + 2 * i, 3, "%02X", grip[i]);
            }
            VYK_LOG("no public key with grip %s", hex);
            goto done;
        }
        if (!g10_same_public_key(&pubkey->pkt, &seckey)) {
            VYK_LOG("G10 key does not match its public key");
            goto done;
        }
        if (pgp_key_copy(&key, pubkey, false)) {
            VYK_LOG("failed to copy key fields");
            goto done;
        }
        g10_copy_secret_fields(&key.pkt, &seckey);
        if (key.pkt.tag == PGP_PKT_PUBLIC_KEY) {
            key.pkt.tag = PGP_PKT_SECRET_KEY;
        } else if (key.pkt.tag == PGP_PKT_PUBLIC_SUBKEY) {
            key.pkt.tag = PGP_PKT_SECRET_SUBKEY;
        }
    }
    // the key object's only raw packet is the file itself; the signatures copied with the public
    // key stop borrowing from the packets dropped
    if (!pgp_key_own_subsig_material(&key)) {
        VYK_LOG("allocation failed");
        goto done;
    }
    drop_rawpackets(&key);
    if (!pgp_key_add_rawpacket(&key, content.data(), content.size(), PGP_PKT_RESERVED)) {
        VYK_LOG("failed to add packet");
        goto done;
    }
    key.format = PGP_KEY_STORE_G10;
    if (!vyk_key_store_add_key(store, &key)) {
        VYK_LOG("failed to add key to the store");
        goto done;
    }
    pgp_reset(&key);
    ok = true;
done:
    pgp_key_free_data(&key);
    free_key_pkt(&seckey);
    return ok;
}

bool
vyk_key_store_g10_key_to_dst(pgp_key_t *key, pgp_dest_t *dst)
{
    if (!key || !dst) {
        return false;
    }
    if (!pgp_key_get_rawpacket_count(key)) {
        VYK_LOG("key has no packets");
        return false;
    }
    // The format must be checked before the packet is written: a key from another store type also
    // has raw packets, but they hold OpenPGP data instead of a key file.
    if (key->format != PGP_KEY_STORE_G10) {
        VYK_LOG("incorrect format: %d", (int) key->format);
        return false;
    }
    const pgp_rawpacket_t *packet = pgp_key_get_rawpacket(key, 0);
    // Writes the stored bytes without building a new expression, so changes made to key->pkt after
    // loading do not show up unless the raw packet was replaced too. The write call gives no
    // result here; a failure is picked up from the destination's error field.
    dst_write(dst, packet->raw, packet->length);
    return !dst->werr;
}

namespace {

// The codec's load_generated: a G10 secret key object exactly as it would be read back from its
// file. The key is written as an unprotected G10 expression and loaded through the G10 reader,
// which finds the public key through a provider over primary_key and pubkey. The object is not
// validated.
bool
load_generated_key(pgp_key_t *dst, const pgp_key_pkt_t *newkey, pgp_key_t *primary_key, pgp_key_t *pubkey)
{
    if (!dst || !newkey || !pubkey) {
        return false;
    }
    bool            ok = false;
    pgp_dest_t      memdst = {};
    pgp_source_t    memsrc = {};
    vyk_key_store_t *store = NULL;
    list            keys = NULL;
    pgp_key_pkt_t   work = {};
    bool            dst_open = false;
    bool            src_open = false;

    if (!copy_key_pkt(&work, newkey, false)) {
        goto done;
    }
    if (init_mem_dest(&memdst, NULL, 0)) {
        goto done;
    }
    dst_open = true;
    if (!g10_write_seckey(&memdst, &work, NULL)) {
        VYK_LOG("failed to write generated seckey");
        goto done;
    }
    store = vyk_key_store_new(PGP_KEY_STORE_G10, "");
    if (!store) {
        goto done;
    }
    // the generator's key and signatures need no second check: the caller marks the key valid
    store->disable_validation = true;
    if ((primary_key && !list_append(&keys, &primary_key, sizeof(primary_key))) ||
        !list_append(&keys, &pubkey, sizeof(pubkey))) {
        goto done;
    }
    {
        pgp_key_provider_t prov = {vyk_key_provider_key_ptr_list, keys};
        if (init_mem_src(&memsrc, mem_dest_get_memory(&memdst), memdst.writeb, false)) {
            goto done;
        }
        src_open = true;
        if (!vyk_key_store_g10_from_src(store, &memsrc, &prov)) {
            goto done;
        }
    }
    if (vyk_key_store_get_key_count(store) != 1) {
        goto done;
    }
    {
        pgp_key_t *key = vyk_key_store_get_key(store, 0);
        // moved out of the store: the store forgets it without freeing its data
        *dst = std::move(*key);
        vyk_key_store_remove_key(store, key);
    }
    ok = true;
done:
    if (src_open) {
        src_close(&memsrc);
    }
    if (dst_open) {
        dst_close(&memdst, true);
    }
    free_key_pkt(&work);
    vyk_key_store_free(store);
    list_destroy(&keys);
    return ok;
}

const pgp_secret_key_codec_t g10_codec = {g10_decrypt_seckey, g10_write_seckey, load_generated_key};

} // namespace

void
g10_register_codec(void)
{
    // the same static codec every time: storing it again changes nothing
    pgp_secret_key_codec_set(PGP_KEY_STORE_G10, &g10_codec);
}

namespace {

// Also registered when the program that holds this module starts, so that internal callers
// which protect or generate G10 keys before any store exists find the codec. The registry is
// constant-initialized: no order between the two files' initialization matters.
const struct codec_at_start {
    codec_at_start() { g10_register_codec(); }
} register_at_start;

} // namespace
