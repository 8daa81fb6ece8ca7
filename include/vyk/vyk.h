/*
 * libvyk: OpenPGP messages and keys behind a flat C interface.
 *
 * Every function returns a vyk_result_t unless noted; other results come back
 * through out-parameters. Texts and buffers that the library hands out are
 * allocated with the C allocator and released with vyk_buffer_destroy().
 * Objects (inputs, outputs, ...) belong to the caller until their _destroy call.
 * A handle and everything created from it are used by one thread at a time.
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
/** Frees a text or buffer handed out by the library. NULL is accepted. */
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

#ifdef __cplusplus
}
#endif

#endif /* VYK_VYK_H_ */
