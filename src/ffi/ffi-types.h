// The objects behind the exported handles.
#ifndef VYK_FFI_FFI_TYPES_H_
#define VYK_FFI_FFI_TYPES_H_

#include <stdlib.h>
#include "vyk/vyk.h"
#include "packet/stream.h"
#include "crypto/rng.h"
#include "key/key-provider.h"
#include "key/pass-provider.h"
#include "key/pgp-key.h"

typedef struct vyk_key_store_t vyk_key_store_t;

struct vyk_input_st {
    pgp_source_t        src; // first, so an input is used directly as a source
    char *              src_directory;
    vyk_input_reader_t *reader;
    vyk_input_closer_t *closer;
    void *              app_ctx;
};

struct vyk_output_st {
    pgp_dest_t           dst; // first, so an output is used directly as a destination
    char *               dst_directory;
    vyk_output_writer_t *writer;
    vyk_output_closer_t *closer;
    void *               app_ctx; // for an armored output: the output it wraps
    bool                 keep;    // the content is wanted
    bool                 failed;  // an operation writing to it failed: its content is not handed out
};

// The library context: two keyrings, the random generator, the caller's callbacks and the
// providers that route to them, and the log stream.
struct vyk_ffi_st {
    FILE *                  errs; // standard error, or a stream over a dup of the caller's descriptor
    vyk_key_store_t *       pubring;
    vyk_key_store_t *       secring;
    vyk_get_key_cb *        getkeycb;
    void *                  getkeycb_ctx;
    vyk_password_cb *       getpasscb;
    void *                  getpasscb_ctx;
    rng_t                   rng;
    pgp_key_provider_t      key_provider;
    pgp_password_provider_t pass_provider;
    // Number of caller callbacks running now; calls that would free key objects an operation may
    // hold (unloading, destroying the context) are refused while it is not zero.
    unsigned callback_depth;
    uint32_t flags; // VYK_FFI_* settings
};

// A key as the caller sees it: its public and/or secret key object in the context's keyrings.
// The handle remembers the key by grip and fingerprint and finds the objects again by grip on
// every use, so it never reads a key object that a keyring freed.
struct vyk_key_handle_st {
    vyk_ffi_t        ffi;
    pgp_key_search_t locator; // how it was located; empty for handles made internally
    pgp_key_t *      pub;     // last public key object found, or null
    pgp_key_t *      sec;     // last secret key object found, or null
    // Identity, taken from pub or sec the first time the handle is used.
    bool              bound;
    uint8_t           grip[PGP_KEY_GRIP_SIZE];
    pgp_fingerprint_t fp;
    // A handle made for the length of one callback over keys that may live outside the
    // keyrings: pub and sec are used as they are, and the caller may not destroy it.
    bool transient;
};

// A user ID of a key: the key by grip and keyring, the index, and the user ID packet it stood
// for, so that a merge which moved or dropped it is noticed.
struct vyk_uid_handle_st {
    vyk_ffi_t ffi;
    pgp_key_t *key; // key object when the handle was made (may be stale; never dereferenced)
    size_t     idx;
    uint8_t    grip[PGP_KEY_GRIP_SIZE];
    bool       secret; // the key object is in the secret keyring
    pgp_userid_pkt_t uid_pkt; // owned copy of the user ID packet
};

// A signature of a key or user ID. The handle holds its own copy of the signature, so merges and
// unloads of the key cannot take it away.
struct vyk_signature_handle_st {
    vyk_ffi_t     ffi;
    pgp_key_t *   key;     // key object that held it when the handle was made; never dereferenced
    pgp_subsig_t *sig;     // owned when own_sig (its sig a deep copy, its preferences empty)
    bool          own_sig; // always true for handles given to the caller
};

// Walks the distinct identifiers of one type over both keyrings.
struct vyk_identifier_iterator_st {
    vyk_ffi_t             ffi;
    pgp_key_search_type_t type;
    vyk_key_store_t *     store; // keyring being walked, null when finished
    size_t                keyidx; // position of the current key in store
    pgp_key_t *           keyp;
    size_t                uididx;
    struct json_object *  tbl; // set of the texts already returned
    char                  buf[1 + MAX_ID_LENGTH];
};

// Allocates a zeroed input or output object, has init set up its stream and hands it to *out.
// When init fails the object is freed (init releases what it took itself) and *out is left.
template <typename T, typename F>
vyk_result_t
ffi_new_object(T **out, F init)
{
    T *obj = (T *) calloc(1, sizeof(T));
    if (!obj) {
        return VYK_ERROR_OUT_OF_MEMORY;
    }
    vyk_result_t ret = init(obj);
    if (ret) {
        free(obj);
        return ret;
    }
    *out = obj;
    return VYK_SUCCESS;
}

#endif
