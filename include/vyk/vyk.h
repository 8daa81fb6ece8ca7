/*
 * libvyk: OpenPGP messages and keys behind a flat C interface.
 *
 * Every function returns a vyk_result_t unless noted; other results come back
 * through out-parameters. Texts and buffers that the library hands out are
 * allocated with the C allocator and released with vyk_buffer_destroy().
 * Objects (inputs, outputs, ...) belong to the caller until their _destroy call.
 * A handle and everything created from it are used by one thread at a time.
 * Some calls spread large work over a few helper threads of their own (loading many
 * keys, encrypting or decrypting large messages); those threads end before the call
 * returns, and callbacks always run on the caller's thread.
 */
#ifndef VYK_VYK_H_
#define VYK_VYK_H_

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#if defined(VYK_BUILDING_LIBRARY)
#define VYK_API __attribute__((visibility("default")))
#else
#define VYK_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---------------------------------------------------------------------------
 * Result codes
 * ------------------------------------------------------------------------- */
typedef uint32_t vyk_result_t;

#define VYK_SUCCESS 0x00000000

#define VYK_ERROR_GENERIC 0x10000000
#define VYK_ERROR_BAD_FORMAT 0x10000001
#define VYK_ERROR_BAD_PARAMETERS 0x10000002
#define VYK_ERROR_NOT_IMPLEMENTED 0x10000003
#define VYK_ERROR_NOT_SUPPORTED 0x10000004
#define VYK_ERROR_OUT_OF_MEMORY 0x10000005
#define VYK_ERROR_SHORT_BUFFER 0x10000006
#define VYK_ERROR_NULL_POINTER 0x10000007

#define VYK_ERROR_ACCESS 0x11000000
#define VYK_ERROR_READ 0x11000001
#define VYK_ERROR_WRITE 0x11000002

#define VYK_ERROR_BAD_STATE 0x12000000
#define VYK_ERROR_MAC_INVALID 0x12000001
#define VYK_ERROR_SIGNATURE_INVALID 0x12000002
#define VYK_ERROR_KEY_GENERATION 0x12000003
#define VYK_ERROR_BAD_PASSWORD 0x12000004
#define VYK_ERROR_KEY_NOT_FOUND 0x12000005
#define VYK_ERROR_NO_SUITABLE_KEY 0x12000006
#define VYK_ERROR_DECRYPT_FAILED 0x12000007
#define VYK_ERROR_RNG 0x12000008
#define VYK_ERROR_SIGNING_FAILED 0x12000009
#define VYK_ERROR_NO_SIGNATURES_FOUND 0x1200000A
#define VYK_ERROR_SIGNATURE_EXPIRED 0x1200000B

#define VYK_ERROR_NOT_ENOUGH_DATA 0x13000000
#define VYK_ERROR_UNKNOWN_TAG 0x13000001
#define VYK_ERROR_PACKET_NOT_CONSUMED 0x13000002
#define VYK_ERROR_NO_USERID 0x13000003
#define VYK_ERROR_EOF 0x13000004

/** English text of a result code; static, never freed. Unknown codes give "Unknown error". */
VYK_API const char *vyk_result_to_string(vyk_result_t result);

/* ---------------------------------------------------------------------------
 * Version
 * ------------------------------------------------------------------------- */
/** "major.minor.patch"; static text. */
VYK_API const char *vyk_version_string(void);
/** "major.minor.patch+gitYYYYMMDD.abcdef0" with the build's commit; static text. */
VYK_API const char *vyk_version_string_full(void);
/** The library version, encoded as by vyk_version_for(). */
VYK_API uint32_t vyk_version(void);
/** Encodes a version: major << 20 | minor << 10 | patch; 0 when a component exceeds 1023. */
VYK_API uint32_t vyk_version_for(uint32_t major, uint32_t minor, uint32_t patch);
/** Components of an encoded version. */
VYK_API uint32_t vyk_version_major(uint32_t version);
VYK_API uint32_t vyk_version_minor(uint32_t version);
VYK_API uint32_t vyk_version_patch(uint32_t version);
/** Commit time of the build, seconds since 1970-01-01 UTC. */
VYK_API uint64_t vyk_version_commit_timestamp(void);

/* ---------------------------------------------------------------------------
 * Debugging, home directory, buffers
 * ------------------------------------------------------------------------- */
/** Switches debug output on for a source file name (directories ignored); NULL means all files.
 *  Fails with VYK_ERROR_GENERIC when 32 names are already enabled. Not thread-safe. */
VYK_API vyk_result_t vyk_enable_debug(const char *file);
/** Switches all debug output off. Not thread-safe. */
VYK_API vyk_result_t vyk_disable_debug(void);
/** $HOME/.vyk in a new text; the caller frees it with vyk_buffer_destroy(). */
VYK_API vyk_result_t vyk_get_default_homedir(char **homedir);
/** Wipes and frees a text or buffer handed out by the library. NULL is accepted. */
VYK_API void vyk_buffer_destroy(void *ptr);

/* ---------------------------------------------------------------------------
 * Supported features
 * ------------------------------------------------------------------------- */
#define VYK_FEATURE_SYMM_ALG "symmetric algorithm"
#define VYK_FEATURE_AEAD_ALG "aead algorithm"
#define VYK_FEATURE_PROT_MODE "protection mode"
#define VYK_FEATURE_PK_ALG "public key algorithm"
#define VYK_FEATURE_HASH_ALG "hash algorithm"
#define VYK_FEATURE_COMP_ALG "compression algorithm"
#define VYK_FEATURE_CURVE "elliptic curve"

/** Sets *supported to whether the algorithm or curve `name` of feature `type` is supported.
 *  Unknown type: VYK_ERROR_BAD_PARAMETERS; unknown name: success with false. */
VYK_API vyk_result_t vyk_supports_feature(const char *type, const char *name, bool *supported);
/** JSON array of the supported names of feature `type`; the caller frees *result with
 *  vyk_buffer_destroy(). */
VYK_API vyk_result_t vyk_supported_features(const char *type, char **result);

/* ---------------------------------------------------------------------------
 * Inputs and outputs
 * ------------------------------------------------------------------------- */
typedef struct vyk_input_st *vyk_input_t;
typedef struct vyk_output_st *vyk_output_t;

/** Input callback: reads up to len bytes into buf; returns the count, 0 at the end, <0 on error. */
typedef ssize_t vyk_input_reader_t(void *app_ctx, void *buf, size_t len);
/** Input close callback. */
typedef void vyk_input_closer_t(void *app_ctx);
/** Output callback: consumes all len bytes; false on failure. */
typedef bool vyk_output_writer_t(void *app_ctx, const void *buf, size_t len);
/** Output close callback; discard is true when the written data is not wanted. */
typedef void vyk_output_closer_t(void *app_ctx, bool discard);

/** Input over a file, or a directory input when path names a directory (for key loading).
 *  The caller releases *input with vyk_input_destroy(), as for every input below. */
VYK_API vyk_result_t vyk_input_from_path(vyk_input_t *input, const char *path);
/** Input over buf[0..buf_len); with do_copy the bytes are copied, otherwise buf must outlive
 *  the input. buf_len 0 gives VYK_ERROR_SHORT_BUFFER. */
VYK_API vyk_result_t vyk_input_from_memory(vyk_input_t *input, const uint8_t buf[], size_t buf_len,
                                           bool do_copy);
/** Input that calls reader(app_ctx, ...) for data and closer(app_ctx) (may be NULL) on destroy. */
VYK_API vyk_result_t vyk_input_from_callback(vyk_input_t *input, vyk_input_reader_t *reader,
                                             vyk_input_closer_t *closer, void *app_ctx);
/** Closes and frees an input. NULL is accepted. */
VYK_API vyk_result_t vyk_input_destroy(vyk_input_t input);

#define VYK_OUTPUT_OVERWRITE (1U << 0)
#define VYK_OUTPUT_TEMPFILE (1U << 1)

/** Output to a file (replacing an existing one), or a directory output when path is a directory.
 *  The caller releases *output with vyk_output_destroy(), as for every output below. */
VYK_API vyk_result_t vyk_output_to_path(vyk_output_t *output, const char *path);
/** Output to a file: VYK_OUTPUT_OVERWRITE replaces an existing file, VYK_OUTPUT_TEMPFILE writes
 *  through a temporary file moved onto path when the output is finished. */
VYK_API vyk_result_t vyk_output_to_file(vyk_output_t *output, const char *path, uint32_t flags);
/** Output to a growing memory buffer owned by the output; max_alloc 0 means no limit. */
VYK_API vyk_result_t vyk_output_to_memory(vyk_output_t *output, size_t max_alloc);
/** Output that armors into base; type is "message" (default for NULL), "public key",
 *  "secret key", "signature" or "cleartext". Destroying it passes its keep state on to base;
 *  base must outlive it. */
VYK_API vyk_result_t vyk_output_to_armor(vyk_output_t base, vyk_output_t *output, const char *type);
/** Bytes written to a memory output: *buf is the output's own buffer (valid until the output is
 *  destroyed) or, with do_copy, a copy the caller frees with vyk_buffer_destroy(). */
VYK_API vyk_result_t vyk_output_memory_get_buf(vyk_output_t output, uint8_t **buf, size_t *len,
                                               bool do_copy);
/** Output that calls writer(app_ctx, ...) with blocks of up to 32768 bytes, and
 *  closer(app_ctx, discard) (may be NULL) on destroy. */
VYK_API vyk_result_t vyk_output_to_callback(vyk_output_t *output, vyk_output_writer_t *writer,
                                            vyk_output_closer_t *closer, void *app_ctx);
/** Output that drops everything. */
VYK_API vyk_result_t vyk_output_to_null(vyk_output_t *output);
/** Writes size bytes; *written (may be NULL) receives the count accepted. */
VYK_API vyk_result_t vyk_output_write(vyk_output_t output, const void *data, size_t size,
                                      size_t *written);
/** Completes the output (flushes, writes trailers, moves a temporary file into place). */
VYK_API vyk_result_t vyk_output_finish(vyk_output_t output);
/** Frees an output. Unless its last write or operation succeeded, the content is discarded:
 *  a file output is deleted, a temporary file removed, an armor trailer not written.
 *  NULL is accepted. */
VYK_API vyk_result_t vyk_output_destroy(vyk_output_t output);

/* ---------------------------------------------------------------------------
 * ASCII armor
 * ------------------------------------------------------------------------- */
/** Armors the whole input into output. type as for vyk_output_to_armor(); NULL guesses it from
 *  the first packet. */
VYK_API vyk_result_t vyk_enarmor(vyk_input_t input, vyk_output_t output, const char *type);
/** Writes the decoded bytes of armored input to output. */
VYK_API vyk_result_t vyk_dearmor(vyk_input_t input, vyk_output_t output);
/** Kind of the input ("message", "public key", "secret key", "signature", "cleartext" or
 *  "unknown") in a new text freed with vyk_buffer_destroy(). Consumes nothing. */
VYK_API vyk_result_t vyk_guess_contents(vyk_input_t input, char **contents);

/* ---------------------------------------------------------------------------
 * Utilities
 * ------------------------------------------------------------------------- */
typedef enum { VYK_HEX_LOWERCASE = 0, VYK_HEX_UPPERCASE = 1 } vyk_hex_format_t;

/** Writes 2*buf_len hex digits and a zero into hex; false (nothing written) when
 *  hex_len < 2*buf_len + 1. */
VYK_API bool vyk_hex_encode(const uint8_t *buf, size_t buf_len, char *hex, size_t hex_len,
                            vyk_hex_format_t format);
/** Decodes the zero-terminated hex into buf; returns the byte count, 0 on bad hex or short buf. */
VYK_API size_t vyk_hex_decode(const char *hex, uint8_t *buf, size_t buf_len);
/** Upper-case hex of src, each two bytes followed by sep (a last odd byte gets none); dest
 *  holds 2*length + (length/2)*strlen(sep) + 1 bytes. Returns dest. */
VYK_API char *vyk_strhexdump_upper(char *dest, const uint8_t *src, size_t length, const char *sep);
/** Case-insensitive comparison (C tolower): <0, 0 or >0 as the texts compare. */
VYK_API int vyk_strcasecmp(const char *s1, const char *s2);
/** Lower-cases s in place; returns s. */
VYK_API char *vyk_strlwr(char *s);
/** Removes trailing CR and LF from s; returns s. */
VYK_API char *vyk_strip_eol(char *s);
/** Joins the components (up to a NULL one) with single '/'; new text freed with
 *  vyk_buffer_destroy(). NULL first gives NULL. */
VYK_API char *vyk_compose_path(const char *first, ...);
/** Like vyk_compose_path() into *buf, grown as needed (size in *buf_len; either may be NULL);
 *  returns *buf, which the caller frees. On allocation failure *buf is freed and set to NULL. */
VYK_API char *vyk_compose_path_ex(char **buf, size_t *buf_len, const char *first, ...);
/** Whether the path can be examined, is a directory, is a regular file. */
VYK_API bool vyk_path_exists(const char *path);
VYK_API bool vyk_dir_exists(const char *path);
VYK_API bool vyk_file_exists(const char *path);
/** Modification time in seconds since 1970, 0 when the path cannot be examined. */
VYK_API int64_t vyk_filemtime(const char *path);

/* ---------------------------------------------------------------------------
 * Library context
 *
 * A context owns a public and a secret keyring, the random generator of every operation made
 * on it, the caller's key-request and password callbacks, and a log stream. Everything made
 * from a context (key handles, iterators, operations) is destroyed before it.
 *
 * Callbacks run on the caller's thread inside the call that needs them. While one runs, calls
 * that would free key objects in use are refused with VYK_ERROR_BAD_STATE: vyk_unload_keys()
 * and vyk_ffi_destroy() on the same context. Loading or importing keys is allowed (that is
 * how a key-request callback answers); keys already in a keyring stay where they are. The
 * context's callbacks are not called again from inside one of them: a key missing then is
 * simply not found, and a password asked for then is refused.
 * ------------------------------------------------------------------------- */
typedef struct vyk_ffi_st *vyk_ffi_t;
typedef struct vyk_key_handle_st *vyk_key_handle_t;
typedef struct vyk_uid_handle_st *vyk_uid_handle_t;
typedef struct vyk_signature_handle_st *vyk_signature_handle_t;
typedef struct vyk_identifier_iterator_st *vyk_identifier_iterator_t;

/** Key-request callback: the library needs a key it does not hold. identifier_type is
 *  "userid", "keyid", "fingerprint" or "grip", identifier its text (hex in upper case),
 *  secret true when the secret key is wanted. Answer by loading the key into ffi
 *  (vyk_load_keys() or vyk_import_keys()); the texts are valid during the call only. */
typedef void vyk_get_key_cb(vyk_ffi_t ffi, void *app_ctx, const char *identifier_type,
                            const char *identifier, bool secret);
/** Password callback: write a NUL-terminated password of at most buf_len - 1 bytes into buf
 *  and return true, or return false to refuse. key is the key concerned (NULL for a message
 *  password); it is valid during the call only and must not be destroyed. pgp_context names
 *  the operation ("sign", "decrypt", "unlock", "protect", "unprotect", "add subkey",
 *  "add userid", "decrypt (symmetric)", "encrypt (symmetric)" or "unknown"). The library
 *  wipes buf afterwards; a password without a NUL inside buf is refused. */
typedef bool vyk_password_cb(vyk_ffi_t ffi, void *app_ctx, vyk_key_handle_t key,
                             const char *pgp_context, char buf[], size_t buf_len);

/** Creates a context whose keyrings have the formats pub_format and sec_format: "GPG",
 *  "KBX" or "G10" (exact case; other names: VYK_ERROR_BAD_PARAMETERS). On failure *ffi is
 *  NULL. The caller releases the context with vyk_ffi_destroy(). */
VYK_API vyk_result_t vyk_ffi_create(vyk_ffi_t *ffi, const char *pub_format,
                                    const char *sec_format);
/** Frees the context with its keyrings and keys. NULL is accepted. Refused with
 *  VYK_ERROR_BAD_STATE (nothing freed) when called from one of the context's callbacks. */
VYK_API vyk_result_t vyk_ffi_destroy(vyk_ffi_t ffi);
/** Sends the context's diagnostics to descriptor fd. The library writes to its own duplicate
 *  of fd and closes only that: fd stays the caller's. A descriptor that is not open gives
 *  VYK_ERROR_ACCESS and the previous log stream stays. The diagnostics include the reasons
 *  found inside the calls made with the context: unlocking, loading, importing, saving and
 *  generating keys, and the operations. */
VYK_API vyk_result_t vyk_ffi_set_log_fd(vyk_ffi_t ffi, int fd);
/** Context flag: accept signatures over SHA-1 and RIPEMD-160 whatever their date. Without it
 *  (the default) their collisions are taken as bought: such a document signature made from
 *  2013-02-01 on, a certification of another key's user ID from 2019-01-19 on, and a key's own
 *  self-signatures, subkey bindings and back-signatures from 2023-02-01 on do not count (older
 *  ones do). MD5 signatures are refused either way. */
#define VYK_FFI_ACCEPT_WEAK_HASHES (1U << 0)
/** Sets the VYK_FFI_* flags of the context (other bits: VYK_ERROR_BAD_PARAMETERS). They apply to
 *  the operations run afterwards; the keys already loaded are validated again at once. Refused
 *  with VYK_ERROR_BAD_STATE from inside one of the context's callbacks. */
VYK_API vyk_result_t vyk_ffi_set_flags(vyk_ffi_t ffi, uint32_t flags);
/** Sets (NULL: removes) the key-request callback and the value passed back to it. */
VYK_API vyk_result_t vyk_ffi_set_key_provider(vyk_ffi_t ffi, vyk_get_key_cb *getkeycb,
                                              void *getkeycb_ctx);
/** Sets (NULL: removes) the password callback and the value passed back to it. */
VYK_API vyk_result_t vyk_ffi_set_pass_provider(vyk_ffi_t ffi, vyk_password_cb *getpasscb,
                                               void *getpasscb_ctx);

/* ---------------------------------------------------------------------------
 * Key loading, import and saving
 * ------------------------------------------------------------------------- */
#define VYK_KEYS_PUBLIC (1U << 0)
#define VYK_KEYS_SECRET (1U << 1)

/** Finds the keyrings of a GnuPG-style home directory, each on its own: public "pubring.kbx"
 *  ("KBX") else "pubring.gpg" ("GPG"); secret "private-keys-v1.d" ("G10") when that directory
 *  exists, else "secring.gpg" ("GPG"). Each output (format name and full path, new texts
 *  freed with vyk_buffer_destroy()) is NULL when that keyring is not found; finding neither is
 *  a success with four NULLs. */
VYK_API vyk_result_t vyk_detect_homedir_info(const char *homedir, char **pub_format,
                                             char **pub_path, char **sec_format,
                                             char **sec_path);
/** Guesses the keyring format of key data: "KBX" (keybox header), "GPG" (armor or an OpenPGP
 *  packet), "G10" (an S-expression, or gpg-agent 2.2's extended key format, which starts
 *  "Created:" or "Key:"), or NULL when nothing fits; a new text freed with vyk_buffer_destroy().
 *  buf_len 0: VYK_ERROR_SHORT_BUFFER. */
VYK_API vyk_result_t vyk_detect_key_format(const uint8_t buf[], size_t buf_len, char **format);
/** S2K iteration count that takes about msec milliseconds with hash (a hash name such as
 *  "SHA256"; unknown: VYK_ERROR_BAD_PARAMETERS). */
VYK_API vyk_result_t vyk_calculate_iterations(const char *hash, size_t msec, size_t *iterations);
/** Reads keys of format ("GPG", "KBX", "G10") from input into the keyrings: flags
 *  VYK_KEYS_PUBLIC and/or VYK_KEYS_SECRET choose which (secret keys also give their public part
 *  to the public keyring). A G10 directory is read from a directory input. Keys are merged with
 *  what the keyrings hold; a failure part-way keeps the keys added before it. Codes:
 *  VYK_ERROR_BAD_PARAMETERS (flags, format), VYK_ERROR_BAD_FORMAT (unreadable data),
 *  VYK_ERROR_NOT_IMPLEMENTED (a key format the keyring cannot hold, or a keyring format not
 *  built in). An empty keyring loads as one (adding nothing) in each form vyk_save_keys()
 *  writes it: an empty "GPG" file, an armored block with nothing in it, an empty keybox, an
 *  empty G10 directory. */
VYK_API vyk_result_t vyk_load_keys(vyk_ffi_t ffi, const char *format, vyk_input_t input,
                                   uint32_t flags);
/** Empties the public (VYK_KEYS_PUBLIC) and/or secret (VYK_KEYS_SECRET) keyring. Key, user ID
 *  handles made before then report VYK_ERROR_KEY_NOT_FOUND for the keys that went. Refused
 *  with VYK_ERROR_BAD_STATE inside a callback of the context. */
VYK_API vyk_result_t vyk_unload_keys(vyk_ffi_t ffi, uint32_t flags);
/** Imports OpenPGP keys (binary or armored) from input: every key into the public keyring in
 *  public form, and with VYK_KEYS_SECRET secret keys also into the secret keyring. When results
 *  is not NULL it receives a JSON text (freed with vyk_buffer_destroy()):
 *  {"keys":[{"public":S,"secret":S,"fingerprint":"lower-case hex"},...]} with S one of "new",
 *  "updated", "unchanged", "none". Keys imported before a failure stay. Armored data that
 *  holds no key (an armored empty keyring included) is refused with VYK_ERROR_BAD_FORMAT. */
VYK_API vyk_result_t vyk_import_keys(vyk_ffi_t ffi, vyk_input_t input, uint32_t flags,
                                     char **results);
/** Imports stand-alone direct-key signatures and key revocations into the keys that made them;
 *  flags must be 0. results (may be NULL) receives
 *  {"sigs":[{"public":S,"secret":S,"signer fingerprint":"hex"},...]} with S one of "new",
 *  "unchanged", "unknown key", "none"; the fingerprint is absent when no keyring holds the
 *  signer. */
VYK_API vyk_result_t vyk_import_signatures(vyk_ffi_t ffi, vyk_input_t input, uint32_t flags,
                                           char **results);
/** Writes the public and/or secret keyring (both: each key once, secret keys in secret form)
 *  in format ("GPG", "KBX", "G10"; G10 only to a directory output) to output. Keys are not
 *  converted between OpenPGP and G10 form (VYK_ERROR_NOT_IMPLEMENTED). A failed write gives
 *  VYK_ERROR_WRITE and the output is not kept. "KBX" holds public keys only (secret flag:
 *  VYK_ERROR_BAD_PARAMETERS); blobs of a keybox loaded into a "KBX" public keyring are written
 *  back in place, unchanged for keys the library did not change. A keybox saved to a file
 *  output is written under gpg's dot-lock (path ".lock"; VYK_ERROR_ACCESS when another process
 *  holds it), and a temporary-file output replaces its target before the call returns. An
 *  empty keyring is saved too (to an armored output as a block with nothing in it) and loads
 *  back with vyk_load_keys() as an empty keyring. */
VYK_API vyk_result_t vyk_save_keys(vyk_ffi_t ffi, const char *format, vyk_output_t output,
                                   uint32_t flags);
/** Number of key objects (primary keys and subkeys) in the public / secret keyring. */
VYK_API vyk_result_t vyk_get_public_key_count(vyk_ffi_t ffi, size_t *count);
VYK_API vyk_result_t vyk_get_secret_key_count(vyk_ffi_t ffi, size_t *count);

/* ---------------------------------------------------------------------------
 * Key handles and queries
 *
 * A key handle stands for one key (primary or subkey) in the context's keyrings: its public
 * and/or secret key object. It belongs to the caller until vyk_key_handle_destroy() and stays
 * usable across imports that merge new data into the key; after the key was unloaded, queries
 * give VYK_ERROR_KEY_NOT_FOUND. User ID and signature handles behave the same way. The missing
 * half of a key (public or secret) is looked up by the key's fingerprint when a query needs it,
 * which may call the key-request callback.
 *
 * Identifier types: "userid" (the whole user ID, case-sensitive, at most 128 bytes), "keyid"
 * (16 hex digits), "fingerprint" (40 hex digits; 32 for old keys), "grip" (40 hex digits). Type
 * names ignore case, hex digits may be either case; results are upper-case hex.
 * ------------------------------------------------------------------------- */
/** Finds a key in the keyrings. When neither holds it, the key-request callback (if set) is
 *  called once and the keyrings searched again. Not found: VYK_SUCCESS with *handle NULL. A
 *  bad identifier type or identifier: VYK_ERROR_BAD_PARAMETERS. The caller releases *handle
 *  with vyk_key_handle_destroy(). */
VYK_API vyk_result_t vyk_locate_key(vyk_ffi_t ffi, const char *identifier_type,
                                    const char *identifier, vyk_key_handle_t *handle);
/** Frees a key handle (not the key). NULL is accepted; the handle given to a password
 *  callback may not be destroyed (VYK_ERROR_BAD_STATE). */
VYK_API vyk_result_t vyk_key_handle_destroy(vyk_key_handle_t handle);
/** Raw packets of the handle's public / secret key object (key packet, signatures, user IDs;
 *  not its subkeys) in a new buffer freed with vyk_buffer_destroy(). The handle holds no such
 *  object: VYK_ERROR_NO_SUITABLE_KEY. */
VYK_API vyk_result_t vyk_get_public_key_data(vyk_key_handle_t handle, uint8_t **buf,
                                             size_t *buf_len);
VYK_API vyk_result_t vyk_get_secret_key_data(vyk_key_handle_t handle, uint8_t **buf,
                                             size_t *buf_len);

/* Every query below reads the public key object, else the secret one. Texts are new and freed
 * with vyk_buffer_destroy(). Expiry, usage flags, the primary user ID and revocation come only
 * from verified self-signatures. */
/** Whether the key is a primary key / a subkey. */
VYK_API vyk_result_t vyk_key_is_primary(vyk_key_handle_t handle, bool *result);
VYK_API vyk_result_t vyk_key_is_sub(vyk_key_handle_t handle, bool *result);
/** Whether the handle holds the secret / public key object now (no lookup). */
VYK_API vyk_result_t vyk_key_have_secret(vyk_key_handle_t handle, bool *result);
VYK_API vyk_result_t vyk_key_have_public(vyk_key_handle_t handle, bool *result);
/** Fingerprint (40 hex digits, 32 for old keys), key ID (16), key grip (40). */
VYK_API vyk_result_t vyk_key_get_fprint(vyk_key_handle_t handle, char **fprint);
VYK_API vyk_result_t vyk_key_get_keyid(vyk_key_handle_t handle, char **keyid);
VYK_API vyk_result_t vyk_key_get_grip(vyk_key_handle_t handle, char **grip);
/** A subkey's primary key grip; NULL text for an unlinked subkey; VYK_ERROR_BAD_PARAMETERS for
 *  a primary key. */
VYK_API vyk_result_t vyk_key_get_primary_grip(vyk_key_handle_t handle, char **grip);
/** Algorithm name ("RSA", "DSA", "ELGAMAL", "ECDH", "ECDSA", "EDDSA", "SM2"). */
VYK_API vyk_result_t vyk_key_get_alg(vyk_key_handle_t handle, char **alg);
/** Key size in bits. */
VYK_API vyk_result_t vyk_key_get_bits(vyk_key_handle_t handle, uint32_t *bits);
/** Size of a DSA key's q in bits; other keys: VYK_ERROR_BAD_PARAMETERS. */
VYK_API vyk_result_t vyk_key_get_dsa_qbits(vyk_key_handle_t handle, uint32_t *qbits);
/** Curve name ("NIST P-256", "Ed25519", ...); keys without a curve: VYK_ERROR_BAD_PARAMETERS. */
VYK_API vyk_result_t vyk_key_get_curve(vyk_key_handle_t handle, char **curve);
/** Whether the key's usage flags allow usage: "sign", "certify", "encrypt" or "authenticate"
 *  (any case). Validity, expiry and revocation are not considered here. */
VYK_API vyk_result_t vyk_key_allows_usage(vyk_key_handle_t handle, const char *usage,
                                          bool *result);
/** Creation time (seconds since 1970) and validity period in seconds after creation (0: none). */
VYK_API vyk_result_t vyk_key_get_creation(vyk_key_handle_t handle, uint32_t *result);
VYK_API vyk_result_t vyk_key_get_expiration(vyk_key_handle_t handle, uint32_t *result);
/** Whether the key is usable now: its self-signature (a subkey: its binding, and its primary)
 *  verified, not revoked, not expired. */
VYK_API vyk_result_t vyk_key_is_valid(vyk_key_handle_t handle, bool *result);
/** Until when the key is valid: seconds since 1970; UINT64_MAX when it never expires; 0 when it
 *  is not valid now (vyk_key_is_valid() false, expired keys included). A subkey is valid no
 *  longer than its primary. */
VYK_API vyk_result_t vyk_key_valid_till(vyk_key_handle_t handle, uint64_t *result);
/** Whether a verified revocation of the key itself is attached. */
VYK_API vyk_result_t vyk_key_is_revoked(vyk_key_handle_t handle, bool *result);
/** The revocation's reason text (NULL text when none). The following three answer whether its
 *  code is 1 (superseded), 2 (compromised), 3 (retired). Not revoked: VYK_ERROR_BAD_PARAMETERS. */
VYK_API vyk_result_t vyk_key_get_revocation_reason(vyk_key_handle_t handle, char **result);
VYK_API vyk_result_t vyk_key_is_superseded(vyk_key_handle_t handle, bool *result);
VYK_API vyk_result_t vyk_key_is_compromised(vyk_key_handle_t handle, bool *result);
VYK_API vyk_result_t vyk_key_is_retired(vyk_key_handle_t handle, bool *result);

/** The primary user ID (the first one when none is marked); none: VYK_ERROR_BAD_PARAMETERS. */
VYK_API vyk_result_t vyk_key_get_primary_uid(vyk_key_handle_t handle, char **uid);
/** Number of user IDs, and the text of the idx-th ("(photo)" for a user attribute). An index
 *  beyond the count: VYK_ERROR_BAD_PARAMETERS. */
VYK_API vyk_result_t vyk_key_get_uid_count(vyk_key_handle_t handle, size_t *count);
VYK_API vyk_result_t vyk_key_get_uid_at(vyk_key_handle_t handle, size_t idx, char **uid);
/** A new handle for the idx-th user ID, freed with vyk_uid_handle_destroy(). When a later merge
 *  drops or moves that user ID, the handle follows it by content or reports
 *  VYK_ERROR_KEY_NOT_FOUND. */
VYK_API vyk_result_t vyk_key_get_uid_handle_at(vyk_key_handle_t handle, size_t idx,
                                               vyk_uid_handle_t *uid);
/** Whether a verified revocation of the user ID is attached. */
VYK_API vyk_result_t vyk_uid_is_revoked(vyk_uid_handle_t uid, bool *result);
/** Signatures that follow the user ID: count, and a new handle for the idx-th. */
VYK_API vyk_result_t vyk_uid_get_signature_count(vyk_uid_handle_t uid, size_t *count);
VYK_API vyk_result_t vyk_uid_get_signature_at(vyk_uid_handle_t uid, size_t idx,
                                              vyk_signature_handle_t *sig);
/** Frees a user ID handle; NULL is accepted. */
VYK_API vyk_result_t vyk_uid_handle_destroy(vyk_uid_handle_t uid);

/** Signatures of the key itself (direct-key signatures and revocations of a primary key; the
 *  bindings and revocations of a subkey): count, and a new handle for the idx-th. */
VYK_API vyk_result_t vyk_key_get_signature_count(vyk_key_handle_t handle, size_t *count);
VYK_API vyk_result_t vyk_key_get_signature_at(vyk_key_handle_t handle, size_t idx,
                                              vyk_signature_handle_t *sig);
/** A signature handle holds its own copy of the signature. Algorithm and hash names, creation
 *  time, and the issuer key ID (16 hex digits; NULL text when the signature names none). */
VYK_API vyk_result_t vyk_signature_get_alg(vyk_signature_handle_t sig, char **alg);
VYK_API vyk_result_t vyk_signature_get_hash_alg(vyk_signature_handle_t sig, char **alg);
VYK_API vyk_result_t vyk_signature_get_creation(vyk_signature_handle_t sig, uint32_t *create);
VYK_API vyk_result_t vyk_signature_get_keyid(vyk_signature_handle_t sig, char **result);
/** The issuer's key located by key ID (NULL handle when the signature names no issuer or the
 *  keyrings lack it); freed with vyk_key_handle_destroy(). */
VYK_API vyk_result_t vyk_signature_get_signer(vyk_signature_handle_t sig, vyk_key_handle_t *key);
/** Frees a signature handle; NULL is accepted. */
VYK_API vyk_result_t vyk_signature_handle_destroy(vyk_signature_handle_t sig);

/** Number of subkeys of a primary key (0 for a subkey), and a new handle for the idx-th, found
 *  by its grip (NULL handle when no keyring holds it). Index beyond: VYK_ERROR_BAD_PARAMETERS. */
VYK_API vyk_result_t vyk_key_get_subkey_count(vyk_key_handle_t handle, size_t *count);
VYK_API vyk_result_t vyk_key_get_subkey_at(vyk_key_handle_t handle, size_t idx,
                                           vyk_key_handle_t *subkey);

/** Iterator over the distinct identifiers of identifier_type in the public, then the secret
 *  keyring; freed with vyk_identifier_iterator_destroy(). Changing the keyrings while
 *  iterating is not supported. */
VYK_API vyk_result_t vyk_identifier_iterator_create(vyk_ffi_t ffi, vyk_identifier_iterator_t *it,
                                                    const char *identifier_type);
/** Next identifier in *identifier (the iterator's own text, valid until the next call; not
 *  freed by the caller), or NULL when there is none left. */
VYK_API vyk_result_t vyk_identifier_iterator_next(vyk_identifier_iterator_t it,
                                                  const char **identifier);
/** Frees an iterator; NULL is accepted. */
VYK_API vyk_result_t vyk_identifier_iterator_destroy(vyk_identifier_iterator_t it);

/* ---------------------------------------------------------------------------
 * Sign, encrypt, verify and decrypt operations
 *
 * An operation is created over an input and an output, configured, executed once, queried and
 * destroyed. Keys given to an operation are remembered by fingerprint and looked up again in
 * the context's keyrings when it executes: unloading keys in between is safe, and a signer or
 * recipient that went away fails the execution with VYK_ERROR_NO_SUITABLE_KEY. Signers and
 * recipients are chosen among keys and subkeys that are valid, not revoked and not expired
 * at the time of use, the newest first; none gives VYK_ERROR_NO_SUITABLE_KEY.
 * An output is kept only when the whole operation succeeded: otherwise a file output leaves no
 * file, and a memory output hands out no buffer (VYK_ERROR_BAD_STATE).
 * Algorithm names: hashes "SHA1", "SHA256", ... ("MD5" and "CRC24" cannot sign:
 * VYK_ERROR_BAD_PARAMETERS), ciphers "AES256", ..., compression "Uncompressed", "ZIP", "ZLIB",
 * "BZip2", AEAD "None", "EAX", "OCB", all compared ignoring case.
 * ------------------------------------------------------------------------- */
typedef struct vyk_op_sign_st *vyk_op_sign_t;
typedef struct vyk_op_encrypt_st *vyk_op_encrypt_t;
typedef struct vyk_op_verify_st *vyk_op_verify_t;
typedef struct vyk_op_sign_signature_st *vyk_op_sign_signature_t;
typedef struct vyk_op_verify_signature_st *vyk_op_verify_signature_t;

/** Creates an operation that signs input into output as one signed message (attached). The
 *  operation is freed with vyk_op_sign_destroy(); input and output stay the caller's. */
VYK_API vyk_result_t vyk_op_sign_create(vyk_op_sign_t *op, vyk_ffi_t ffi, vyk_input_t input,
                                        vyk_output_t output);
/** As vyk_op_sign_create(), for a cleartext signed text (armor and compression are ignored). */
VYK_API vyk_result_t vyk_op_sign_cleartext_create(vyk_op_sign_t *op, vyk_ffi_t ffi,
                                                  vyk_input_t input, vyk_output_t output);
/** As vyk_op_sign_create(), writing only the signatures of input to signature. */
VYK_API vyk_result_t vyk_op_sign_detached_create(vyk_op_sign_t *op, vyk_ffi_t ffi,
                                                 vyk_input_t input, vyk_output_t signature);
/** Adds a signer: the key itself or its newest usable signing subkey, whose secret key must be
 *  in the secret keyring or come from the key-request callback (else
 *  VYK_ERROR_NO_SUITABLE_KEY). A protected key is unlocked through the password callback when
 *  the operation executes, before anything is written. sig (may be NULL) receives the
 *  signature's own settings, owned by the operation. */
VYK_API vyk_result_t vyk_op_sign_add_signature(vyk_op_sign_t op, vyk_key_handle_t key,
                                               vyk_op_sign_signature_t *sig);
/** Per-signature hash (overrides the operation's), creation time and expiration period. */
VYK_API vyk_result_t vyk_op_sign_signature_set_hash(vyk_op_sign_signature_t sig, const char *hash);
VYK_API vyk_result_t vyk_op_sign_signature_set_creation_time(vyk_op_sign_signature_t sig,
                                                             uint32_t create);
VYK_API vyk_result_t vyk_op_sign_signature_set_expiration_time(vyk_op_sign_signature_t sig,
                                                               uint32_t expires);
/** ASCII-armor the output (attached and detached signing). */
VYK_API vyk_result_t vyk_op_sign_set_armor(vyk_op_sign_t op, bool armored);
/** Compression by name and level (ZIP/ZLIB 1..9, BZip2 1..9; level 0: none). The level is
 *  checked when the operation executes (VYK_ERROR_NOT_SUPPORTED). */
VYK_API vyk_result_t vyk_op_sign_set_compression(vyk_op_sign_t op, const char *compression,
                                                 int level);
/** Default hash of the signatures (SHA256 when never set). */
VYK_API vyk_result_t vyk_op_sign_set_hash(vyk_op_sign_t op, const char *hash);
/** Default creation time (0: the time of signing) and expiration period (0: none). */
VYK_API vyk_result_t vyk_op_sign_set_creation_time(vyk_op_sign_t op, uint32_t create);
VYK_API vyk_result_t vyk_op_sign_set_expiration_time(vyk_op_sign_t op, uint32_t expire);
/** File name (NULL: none) and modification time written into the literal data header. */
VYK_API vyk_result_t vyk_op_sign_set_file_name(vyk_op_sign_t op, const char *filename);
VYK_API vyk_result_t vyk_op_sign_set_file_mtime(vyk_op_sign_t op, uint32_t mtime);
/** Signs. Runs once: a second call gives VYK_ERROR_NULL_POINTER. */
VYK_API vyk_result_t vyk_op_sign_execute(vyk_op_sign_t op);
/** Frees the operation and its signature settings; NULL is accepted. */
VYK_API vyk_result_t vyk_op_sign_destroy(vyk_op_sign_t op);

/** Creates an operation that encrypts (and optionally signs) input into output; freed with
 *  vyk_op_encrypt_destroy(). */
VYK_API vyk_result_t vyk_op_encrypt_create(vyk_op_encrypt_t *op, vyk_ffi_t ffi,
                                           vyk_input_t input, vyk_output_t output);
/** Adds a recipient; its encryption key (the newest usable encryption subkey, else the key)
 *  is chosen when the operation executes: none gives VYK_ERROR_NO_SUITABLE_KEY then. */
VYK_API vyk_result_t vyk_op_encrypt_add_recipient(vyk_op_encrypt_t op, vyk_key_handle_t key);
/** Adds a signer, as vyk_op_sign_add_signature(). */
VYK_API vyk_result_t vyk_op_encrypt_add_signature(vyk_op_encrypt_t op, vyk_key_handle_t key,
                                                  vyk_op_sign_signature_t *sig);
VYK_API vyk_result_t vyk_op_encrypt_set_hash(vyk_op_encrypt_t op, const char *hash);
VYK_API vyk_result_t vyk_op_encrypt_set_creation_time(vyk_op_encrypt_t op, uint32_t create);
VYK_API vyk_result_t vyk_op_encrypt_set_expiration_time(vyk_op_encrypt_t op, uint32_t expire);
/** Adds a password: s2k_hash (NULL: "SHA256"), iterations (0: about 150 ms here) and
 *  s2k_cipher (NULL: "AES256") of its key. A NULL password is asked of the password callback
 *  ("encrypt (symmetric)"); an empty one gives VYK_ERROR_BAD_PARAMETERS. Only the derived key
 *  is kept, and it is wiped once the message is written. */
VYK_API vyk_result_t vyk_op_encrypt_add_password(vyk_op_encrypt_t op, const char *password,
                                                 const char *s2k_hash, size_t iterations,
                                                 const char *s2k_cipher);
VYK_API vyk_result_t vyk_op_encrypt_set_armor(vyk_op_encrypt_t op, bool armored);
/** Cipher of the data (default "AES256"). */
VYK_API vyk_result_t vyk_op_encrypt_set_cipher(vyk_op_encrypt_t op, const char *cipher);
/** AEAD mode "None" (CFB with modification detection, the default), "EAX" or "OCB"; AEAD
 *  needs a 16-byte-block cipher (else execution gives VYK_ERROR_BAD_PARAMETERS). */
VYK_API vyk_result_t vyk_op_encrypt_set_aead(vyk_op_encrypt_t op, const char *alg);
/** AEAD chunk size exponent: chunks of 2^(bits+6) bytes, bits 0..56. */
VYK_API vyk_result_t vyk_op_encrypt_set_aead_bits(vyk_op_encrypt_t op, int bits);
VYK_API vyk_result_t vyk_op_encrypt_set_compression(vyk_op_encrypt_t op, const char *compression,
                                                    int level);
VYK_API vyk_result_t vyk_op_encrypt_set_file_name(vyk_op_encrypt_t op, const char *filename);
VYK_API vyk_result_t vyk_op_encrypt_set_file_mtime(vyk_op_encrypt_t op, uint32_t mtime);
/** Encrypts. Runs once: a second call gives VYK_ERROR_NULL_POINTER. */
VYK_API vyk_result_t vyk_op_encrypt_execute(vyk_op_encrypt_t op);
VYK_API vyk_result_t vyk_op_encrypt_destroy(vyk_op_encrypt_t op);

/** Verify flag: accept symmetrically encrypted data without integrity protection (packet tag
 *  9, refused by default as it can be altered unnoticed). */
#define VYK_VERIFY_ALLOW_UNPROTECTED (1U << 0)

/** Creates an operation that reads a message (decrypting it when needed, keys and passwords
 *  coming from the context) and checks its signatures; the plaintext goes to output, or is
 *  read and dropped when output is NULL. Freed with vyk_op_verify_destroy(). */
VYK_API vyk_result_t vyk_op_verify_create(vyk_op_verify_t *op, vyk_ffi_t ffi, vyk_input_t input,
                                          vyk_output_t output);
/** As vyk_op_verify_create(), for detached signatures over the data in input. */
VYK_API vyk_result_t vyk_op_verify_detached_create(vyk_op_verify_t *op, vyk_ffi_t ffi,
                                                   vyk_input_t input, vyk_input_t signature);
/** Sets VYK_VERIFY_* flags (other bits: VYK_ERROR_BAD_PARAMETERS) before execution. */
VYK_API vyk_result_t vyk_op_verify_set_flags(vyk_op_verify_t op, uint32_t flags);
/** Reads the message. VYK_SUCCESS also when some signer keys are missing (their status says
 *  so); VYK_ERROR_SIGNATURE_INVALID when a signature is invalid or expired. Runs once: a second
 *  call gives VYK_ERROR_BAD_STATE and leaves the results of the first. */
VYK_API vyk_result_t vyk_op_verify_execute(vyk_op_verify_t op);
VYK_API vyk_result_t vyk_op_verify_get_signature_count(vyk_op_verify_t op, size_t *count);
/** The idx-th signature result, owned by the operation (idx >= count: VYK_ERROR_BAD_PARAMETERS). */
VYK_API vyk_result_t vyk_op_verify_get_signature_at(vyk_op_verify_t op, size_t idx,
                                                    vyk_op_verify_signature_t *sig);
/** File name (a new text freed with vyk_buffer_destroy(), NULL when none) and modification
 *  time of the literal data header; either pointer may be NULL. */
VYK_API vyk_result_t vyk_op_verify_get_file_info(vyk_op_verify_t op, char **filename,
                                                 uint32_t *mtime);
VYK_API vyk_result_t vyk_op_verify_destroy(vyk_op_verify_t op);
/** Status of one signature: VYK_SUCCESS, VYK_ERROR_SIGNATURE_EXPIRED, VYK_ERROR_KEY_NOT_FOUND
 *  or VYK_ERROR_SIGNATURE_INVALID (returned as the function's value). */
VYK_API vyk_result_t vyk_op_verify_signature_get_status(vyk_op_verify_signature_t sig);
/** A new signature handle with its own copy of the signature (vyk_signature_handle_destroy()). */
VYK_API vyk_result_t vyk_op_verify_signature_get_handle(vyk_op_verify_signature_t sig,
                                                        vyk_signature_handle_t *handle);
/** Hash name of the signature, a new text freed with vyk_buffer_destroy(). */
VYK_API vyk_result_t vyk_op_verify_signature_get_hash(vyk_op_verify_signature_t sig, char **hash);
/** A new handle for the key that checked the signature (the signer found in the keyrings);
 *  VYK_ERROR_KEY_NOT_FOUND when there was none or it has been unloaded since. */
VYK_API vyk_result_t vyk_op_verify_signature_get_key(vyk_op_verify_signature_t sig,
                                                     vyk_key_handle_t *key);
/** Creation time and expiration period of the signature (0 when absent); either may be NULL. */
VYK_API vyk_result_t vyk_op_verify_signature_get_times(vyk_op_verify_signature_t sig,
                                                       uint32_t *create, uint32_t *expires);
/** Decrypts input into output in one call. Signatures inside are checked and an invalid one
 *  fails the call (VYK_ERROR_SIGNATURE_INVALID), but no per-signature results are kept. Data
 *  without integrity protection is refused; see vyk_decrypt_ex(). */
VYK_API vyk_result_t vyk_decrypt(vyk_ffi_t ffi, vyk_input_t input, vyk_output_t output);
/** vyk_decrypt() with VYK_VERIFY_* flags (VYK_VERIFY_ALLOW_UNPROTECTED; other bits:
 *  VYK_ERROR_BAD_PARAMETERS). */
VYK_API vyk_result_t vyk_decrypt_ex(vyk_ffi_t ffi, vyk_input_t input, vyk_output_t output,
                                    uint32_t flags);

/* ---------------------------------------------------------------------------
 * Key export, revocation, removal, locking, protection and user IDs
 * ------------------------------------------------------------------------- */
#define VYK_KEYEXP_ARMORED (1U << 0)
#define VYK_KEYEXP_PUBLIC (1U << 1)
#define VYK_KEYEXP_SECRET (1U << 2)
#define VYK_KEYEXP_SUBKEYS (1U << 3)

/** Writes the key to output: VYK_KEYEXP_PUBLIC or VYK_KEYEXP_SECRET (exactly one), with
 *  VYK_KEYEXP_ARMORED as an armored key block, with VYK_KEYEXP_SUBKEYS a primary key's subkeys
 *  too. A subkey is written after its primary key. Secret keys are written as stored (protected
 *  keys stay protected, even when unlocked); certifications marked not exportable are left out. */
VYK_API vyk_result_t vyk_key_export(vyk_key_handle_t handle, vyk_output_t output, uint32_t flags);
/** Writes a revocation signature of the primary key (made with its secret key) to output.
 *  flags must be 0; hash (default "SHA256"), code ("no", "superseded", "compromised",
 *  "retired"; default "no") and reason may be NULL. Nothing is added to the keyrings. */
VYK_API vyk_result_t vyk_key_export_revocation(vyk_key_handle_t handle, vyk_output_t output,
                                               uint32_t flags, const char *hash,
                                               const char *code, const char *reason);
/** Removes the handle's public (VYK_KEYS_PUBLIC) and/or secret (VYK_KEYS_SECRET) key object
 *  from its keyring and frees it; subkeys stay. */
VYK_API vyk_result_t vyk_key_remove(vyk_key_handle_t handle, uint32_t flags);
/** Whether the secret key's secret numbers are not loaded; locking forgets them; unlocking
 *  decrypts them with password, or (NULL) one from the password callback. */
VYK_API vyk_result_t vyk_key_is_locked(vyk_key_handle_t handle, bool *result);
VYK_API vyk_result_t vyk_key_lock(vyk_key_handle_t handle);
VYK_API vyk_result_t vyk_key_unlock(vyk_key_handle_t handle, const char *password);
/** Whether the stored secret key is protected by a password. */
VYK_API vyk_result_t vyk_key_is_protected(vyk_key_handle_t handle, bool *result);
/** Protects the secret key with password (required). cipher (default "AES256"), cipher_mode
 *  ("CFB"), hash ("SHA256") may be NULL, iterations 0 (about 150 ms). A locked key is decrypted
 *  first with a password from the callback. The key is locked afterwards when it was. */
VYK_API vyk_result_t vyk_key_protect(vyk_key_handle_t handle, const char *password,
                                     const char *cipher, const char *cipher_mode,
                                     const char *hash, size_t iterations);
/** Stores the secret key without password; password NULL: asked from the callback. */
VYK_API vyk_result_t vyk_key_unprotect(vyk_key_handle_t handle, const char *password);
/** Adds user ID uid (at most 127 bytes) to the primary key, certified with its secret key and
 *  hash ("SHA256", ...), stating key_flags, the key expiration (seconds after creation, 0 none)
 *  and whether it is the primary user ID. */
VYK_API vyk_result_t vyk_key_add_uid(vyk_key_handle_t handle, const char *uid, const char *hash,
                                     uint32_t expiration, uint8_t key_flags, bool primary);

/* ---------------------------------------------------------------------------
 * Key generation
 *
 * Generated keys go to the public keyring and (as a whole with it) to the secret keyring; a
 * failure leaves neither. Names are matched ignoring case.
 * ------------------------------------------------------------------------- */
typedef struct vyk_op_generate_st *vyk_op_generate_t;

/** Generates keys from a JSON description:
 *  {"primary": {...}, "sub": {...}} (either or both). Members: "type", "curve", "length",
 *  "hash", "userid" (primary), "usage" (string or array), "expiration" (seconds),
 *  "preferences" {"hashes","ciphers","compression" arrays, "key server"} (primary),
 *  "protection" {"cipher","mode","iterations","hash"}. A "sub" alone names its primary in
 *  "primary": {"userid"|"keyid"|"fingerprint"|"grip": text}. results (may be NULL) receives
 *  {"primary":{"grip":"..."},"sub":{"grip":"..."}}, freed with vyk_buffer_destroy(). */
VYK_API vyk_result_t vyk_generate_key_json(vyk_ffi_t ffi, const char *json, char **results);
/** Primary key of key_alg with a subkey of sub_alg (NULL: none), sizes (0: default) and curves
 *  (NULL: default); userid required; password (may be NULL) protects both. The primary's handle
 *  goes to *key when key is not NULL (freed with vyk_key_handle_destroy()). */
VYK_API vyk_result_t vyk_generate_key_ex(vyk_ffi_t ffi, const char *key_alg, const char *sub_alg,
                                         uint32_t key_bits, uint32_t sub_bits,
                                         const char *key_curve, const char *sub_curve,
                                         const char *userid, const char *password,
                                         vyk_key_handle_t *key);
/** RSA primary with an RSA subkey when subbits is not 0. */
VYK_API vyk_result_t vyk_generate_key_rsa(vyk_ffi_t ffi, uint32_t bits, uint32_t subbits,
                                          const char *userid, const char *password,
                                          vyk_key_handle_t *key);
/** DSA primary with an ElGamal subkey when subbits is not 0. */
VYK_API vyk_result_t vyk_generate_key_dsa_eg(vyk_ffi_t ffi, uint32_t bits, uint32_t subbits,
                                             const char *userid, const char *password,
                                             vyk_key_handle_t *key);
/** ECDSA primary with an ECDH subkey on curve. */
VYK_API vyk_result_t vyk_generate_key_ec(vyk_ffi_t ffi, const char *curve, const char *userid,
                                         const char *password, vyk_key_handle_t *key);
/** EdDSA (Ed25519) primary with an ECDH Curve25519 subkey. */
VYK_API vyk_result_t vyk_generate_key_25519(vyk_ffi_t ffi, const char *userid,
                                            const char *password, vyk_key_handle_t *key);
/** SM2 primary with an SM2 subkey. */
VYK_API vyk_result_t vyk_generate_key_sm2(vyk_ffi_t ffi, const char *userid,
                                          const char *password, vyk_key_handle_t *key);

/** Generation operation for a primary key of alg (an algorithm that can sign), or for a
 *  subkey of alg under primary (whose secret key is needed and can certify). Freed with
 *  vyk_op_generate_destroy(). */
VYK_API vyk_result_t vyk_op_generate_create(vyk_op_generate_t *op, vyk_ffi_t ffi, const char *alg);
VYK_API vyk_result_t vyk_op_generate_subkey_create(vyk_op_generate_t *op, vyk_ffi_t ffi,
                                                   vyk_key_handle_t primary, const char *alg);
/** Key size (RSA, DSA, ElGamal), DSA q size, curve (ECDH, ECDSA, SM2), self-signature hash. */
VYK_API vyk_result_t vyk_op_generate_set_bits(vyk_op_generate_t op, uint32_t bits);
VYK_API vyk_result_t vyk_op_generate_set_hash(vyk_op_generate_t op, const char *hash);
VYK_API vyk_result_t vyk_op_generate_set_dsa_qbits(vyk_op_generate_t op, uint32_t qbits);
VYK_API vyk_result_t vyk_op_generate_set_curve(vyk_op_generate_t op, const char *curve);
/** Protection of the new secret key: a password (copied, wiped after use), or asking the
 *  password callback; cipher, hash, mode and iterations (0: about 150 ms). */
VYK_API vyk_result_t vyk_op_generate_set_protection_password(vyk_op_generate_t op,
                                                             const char *password);
VYK_API vyk_result_t vyk_op_generate_set_request_password(vyk_op_generate_t op, bool request);
VYK_API vyk_result_t vyk_op_generate_set_protection_cipher(vyk_op_generate_t op,
                                                           const char *cipher);
VYK_API vyk_result_t vyk_op_generate_set_protection_hash(vyk_op_generate_t op, const char *hash);
VYK_API vyk_result_t vyk_op_generate_set_protection_mode(vyk_op_generate_t op, const char *mode);
VYK_API vyk_result_t vyk_op_generate_set_protection_iterations(vyk_op_generate_t op,
                                                               uint32_t iterations);
/** Key usage: "sign", "certify", "encrypt", "authenticate" (a usage the algorithm cannot have:
 *  VYK_ERROR_NOT_SUPPORTED); clearing leaves none. */
VYK_API vyk_result_t vyk_op_generate_add_usage(vyk_op_generate_t op, const char *usage);
VYK_API vyk_result_t vyk_op_generate_clear_usage(vyk_op_generate_t op);
/** Primary key only: user ID (at most 127 bytes; default "<alg> <bits>-bit key
 *  <login@localhost>"). Both: expiration in seconds after creation. */
VYK_API vyk_result_t vyk_op_generate_set_userid(vyk_op_generate_t op, const char *userid);
VYK_API vyk_result_t vyk_op_generate_set_expiration(vyk_op_generate_t op, uint32_t expiration);
/** Primary key only: preferred hashes, compression, ciphers and key server. */
VYK_API vyk_result_t vyk_op_generate_clear_pref_hashes(vyk_op_generate_t op);
VYK_API vyk_result_t vyk_op_generate_add_pref_hash(vyk_op_generate_t op, const char *hash);
VYK_API vyk_result_t vyk_op_generate_clear_pref_compression(vyk_op_generate_t op);
VYK_API vyk_result_t vyk_op_generate_add_pref_compression(vyk_op_generate_t op,
                                                          const char *compression);
VYK_API vyk_result_t vyk_op_generate_clear_pref_ciphers(vyk_op_generate_t op);
VYK_API vyk_result_t vyk_op_generate_add_pref_cipher(vyk_op_generate_t op, const char *cipher);
VYK_API vyk_result_t vyk_op_generate_set_pref_keyserver(vyk_op_generate_t op,
                                                        const char *keyserver);
/** Generates the key and adds it to the keyrings. */
VYK_API vyk_result_t vyk_op_generate_execute(vyk_op_generate_t op);
/** A new handle for the generated key (after a successful execute). */
VYK_API vyk_result_t vyk_op_generate_get_key(vyk_op_generate_t op, vyk_key_handle_t *handle);
/** Frees the operation (its password wiped); NULL is accepted. */
VYK_API vyk_result_t vyk_op_generate_destroy(vyk_op_generate_t op);

/* ---------------------------------------------------------------------------
 * Packet dump
 * ------------------------------------------------------------------------- */
/** Dump flags: MPI values in hex, not only their bit counts. */
#define VYK_DUMP_MPI (1U << 0)
/** Dump flags: raw bytes of every packet and subpacket (the secret part of secret key packets
 *  is left out unless VYK_DUMP_SECRETS is given too). */
#define VYK_DUMP_PACKETS (1U << 1)
/** Dump flags: fingerprint and key grip of every key packet. */
#define VYK_DUMP_GRIPS (1U << 2)
/** Dump flags: with VYK_DUMP_PACKETS, show secret key packets whole, secret part included
 *  (which may be an unprotected secret key). */
#define VYK_DUMP_SECRETS (1U << 4)

/** Writes a text description of every packet of input (binary, armored, several armored
 *  blocks or cleartext-signed) to output; compressed data is opened, encrypted data described
 *  and skipped. Other flag bits: VYK_ERROR_BAD_PARAMETERS. On failure the text written so far
 *  stays in the output, which is then not kept (see vyk_output_destroy()). */
VYK_API vyk_result_t vyk_dump_packets_to_output(vyk_input_t input, vyk_output_t output,
                                                uint32_t flags);
/** JSON array describing every packet of input; *result is a new text the caller frees with
 *  vyk_buffer_destroy() (which wipes it: it may hold secret key bytes with VYK_DUMP_SECRETS).
 *  Empty input: VYK_ERROR_NOT_ENOUGH_DATA. *result is left untouched on failure. Texts from the
 *  data (user IDs, file names, URIs, ...) that are not valid UTF-8 are given as hex, with a
 *  member "<name>.hex": true beside them; identifiers that cannot be computed are null. */
VYK_API vyk_result_t vyk_dump_packets_to_json(vyk_input_t input, uint32_t flags, char **result);
/** JSON dump (as vyk_dump_packets_to_json()) of the packets stored with the key of handle: its
 *  secret key when secret is true, else its public key. A handle without that key, a key held
 *  in the G10 format or packets that cannot be written: VYK_ERROR_BAD_PARAMETERS. */
VYK_API vyk_result_t vyk_key_packets_to_json(vyk_key_handle_t handle, bool secret, uint32_t flags,
                                             char **result);

/* ---------------------------------------------------------------------------
 * Key and signature JSON
 * ------------------------------------------------------------------------- */
/** Key JSON flags: "mpis" inside "public key". */
#define VYK_KEY_JSON_PUBLIC_MPIS (1U << 0)
/** Key JSON flags: "mpis" inside "secret key" (null while the secret key is locked). */
#define VYK_KEY_JSON_SECRET_MPIS (1U << 1)
/** Key JSON flags: "signatures". */
#define VYK_KEY_JSON_SIGNATURES (1U << 2)
/** Key JSON flags: the "mpis" of each signature (with VYK_KEY_JSON_SIGNATURES). */
#define VYK_KEY_JSON_SIGNATURE_MPIS (1U << 3)

/** JSON description of the key of handle (its public key when there is one): algorithm, size,
 *  identifiers, validity, usage, subkeys or primary key, public and secret parts, user IDs and,
 *  with flags, key numbers and signatures. Other flag bits are ignored. *result is a new text
 *  the caller frees with vyk_buffer_destroy(), which wipes it (it may hold secret numbers). */
VYK_API vyk_result_t vyk_key_to_json(vyk_key_handle_t handle, uint32_t flags, char **result);
/** JSON dump (as vyk_dump_packets_to_json(), one packet) of the signature; flags are
 *  VYK_DUMP_MPI, VYK_DUMP_PACKETS and VYK_DUMP_GRIPS, others give VYK_ERROR_BAD_PARAMETERS.
 *  *json is freed with vyk_buffer_destroy(). */
VYK_API vyk_result_t vyk_signature_packet_to_json(vyk_signature_handle_t sig, uint32_t flags,
                                                  char **json);

#ifdef __cplusplus
}
#endif

#endif /* VYK_VYK_H_ */
