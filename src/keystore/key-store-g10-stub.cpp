// G10 entry points until the G10 module lands: the format is reported as not supported.
#include "keystore/key-store.h"
#include "logging.h"

// Each function here logs one line and returns the failure value of its type, false or a null
// pointer, without reading its arguments or writing any output. A caller sees an ordinary failed
// G10 load or save, and gets no packet that it would have to free.
bool
vyk_key_store_g10_from_src(vyk_key_store_t *store, pgp_source_t *src, const pgp_key_provider_t *key_provider)
{
    (void) store;
    (void) src;
    (void) key_provider;
    VYK_LOG("G10 format is not supported");
    return false;
}

bool
vyk_key_store_g10_key_to_dst(pgp_key_t *key, pgp_dest_t *dst)
{
    (void) key;
    (void) dst;
    VYK_LOG("G10 format is not supported");
    return false;
}

pgp_key_pkt_t *
g10_decrypt_seckey(const uint8_t *data, size_t data_len, const pgp_key_pkt_t *pubkey, const char *password)
{
    (void) data;
    (void) data_len;
    (void) pubkey;
    (void) password;
    VYK_LOG("G10 format is not supported");
    return NULL;
}

bool
g10_write_seckey(pgp_dest_t *dst, pgp_key_pkt_t *seckey, const char *password)
{
    (void) dst;
    (void) seckey;
    (void) password;
    VYK_LOG("G10 format is not supported");
    return false;
}
