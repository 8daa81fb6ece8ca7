/**
 * @file vyk.h
 * @brief libvyk: OpenPGP messages and keys behind a flat C interface.
 *
 * @section conventions Conventions
 *
 * - Results: every function returns a vyk_result_t unless its comment says otherwise;
 *   VYK_SUCCESS is 0, every other value is a failure whose English text
 *   vyk_result_to_string() gives and whose reason vyk_last_error_message() tells. Other
 *   results come back through out-parameters, which the function clears first, so that they
 *   hold NULL, 0 or false after a failure unless noted.
 * - The NULL rule: a required pointer argument that is NULL gives VYK_ERROR_NULL_POINTER and
 *   changes nothing. Arguments a comment calls optional ("may be NULL") are not required.
 *   The _destroy functions accept NULL and do nothing with it.
 * - Every call may also fail with VYK_ERROR_OUT_OF_MEMORY when memory runs out, and with
 *   VYK_ERROR_GENERIC when an internal error it cannot name otherwise stops it (both with a
 *   diagnostic line); the comments do not list these two again.
 * - Ownership: objects the library makes (contexts, inputs, outputs, handles, operations,
 *   iterators) belong to the caller until their _destroy call. Texts and buffers handed out
 *   are allocated with the C allocator and belong to the caller until vyk_buffer_destroy(),
 *   which wipes them first. Texts the caller passes in are only read during the call, unless a
 *   comment says they are kept.
 * - Strings are NUL-terminated UTF-8. Names of algorithms, armor kinds and features are
 *   compared ignoring ASCII case; keyring format names ("GPG", "KBX", "G10") exactly.
 * - Threads: a context and everything made from it are used by one thread at a time; separate
 *   contexts are independent. Some calls spread large work over a few helper threads of their
 *   own (loading many keys, encrypting or decrypting large messages); those threads end
 *   before the call returns, and callbacks always run on the caller's thread, inside the call
 *   that needs them.
 * - Diagnostics: failures are explained in lines written to the context's log (see
 *   vyk_ffi_set_log_fd(), vyk_ffi_set_log_callback()) or, without a context, to standard error
 *   or the process-wide log callback (vyk_set_log_callback()).
 */
#ifndef VYK_VYK_H_
#define VYK_VYK_H_

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

/** Marks the exported functions (visible from the shared library). */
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
/** Result of every call: VYK_SUCCESS or one of the VYK_ERROR_* codes below. */
typedef uint32_t vyk_result_t;

#define VYK_SUCCESS 0x00000000 /**< the call did what it was asked */

#define VYK_ERROR_GENERIC 0x10000000        /**< an internal failure with no better code */
#define VYK_ERROR_BAD_FORMAT 0x10000001     /**< input data is malformed */
#define VYK_ERROR_BAD_PARAMETERS 0x10000002 /**< an argument is out of range or unknown */
#define VYK_ERROR_NOT_IMPLEMENTED 0x10000003 /**< the library does not do this */
#define VYK_ERROR_NOT_SUPPORTED 0x10000004  /**< an algorithm or option is not supported */
#define VYK_ERROR_OUT_OF_MEMORY 0x10000005  /**< memory ran out */
#define VYK_ERROR_SHORT_BUFFER 0x10000006   /**< a buffer is too small, or empty */
#define VYK_ERROR_NULL_POINTER 0x10000007   /**< a required argument is NULL */

#define VYK_ERROR_ACCESS 0x11000000 /**< a file or descriptor cannot be opened or locked */
#define VYK_ERROR_READ 0x11000001   /**< reading failed, or the data ended early */
#define VYK_ERROR_WRITE 0x11000002  /**< writing failed */

#define VYK_ERROR_BAD_STATE 0x12000000          /**< the object cannot do this now */
#define VYK_ERROR_MAC_INVALID 0x12000001        /**< an integrity check (MDC, AEAD tag) failed */
#define VYK_ERROR_SIGNATURE_INVALID 0x12000002  /**< a signature does not verify */
#define VYK_ERROR_KEY_GENERATION 0x12000003     /**< key generation failed */
#define VYK_ERROR_BAD_PASSWORD 0x12000004       /**< a password does not unlock the key */
#define VYK_ERROR_KEY_NOT_FOUND 0x12000005      /**< no keyring holds the key */
#define VYK_ERROR_NO_SUITABLE_KEY 0x12000006    /**< no key fit for the purpose */
#define VYK_ERROR_DECRYPT_FAILED 0x12000007     /**< the data cannot be decrypted */
#define VYK_ERROR_RNG 0x12000008                /**< the random number generator failed */
#define VYK_ERROR_SIGNING_FAILED 0x12000009     /**< a signature cannot be made */
#define VYK_ERROR_NO_SIGNATURES_FOUND 0x1200000A /**< the data holds no signature to verify */
#define VYK_ERROR_SIGNATURE_EXPIRED 0x1200000B  /**< a signature verifies but has expired */

#define VYK_ERROR_NOT_ENOUGH_DATA 0x13000000     /**< the data is empty or too short */
#define VYK_ERROR_UNKNOWN_TAG 0x13000001         /**< a packet of an unknown kind */
#define VYK_ERROR_PACKET_NOT_CONSUMED 0x13000002 /**< a packet was not read to its end */
#define VYK_ERROR_NO_USERID 0x13000003           /**< a key has no user ID */
#define VYK_ERROR_EOF 0x13000004                 /**< the data ended */

/** English text of a result code.
 *  @param[in] result any value; codes without a text of their own give "Unknown error"
 *  @return a static text, never freed, never NULL */
VYK_API const char *vyk_result_to_string(vyk_result_t result);

/* ---------------------------------------------------------------------------
 * Diagnostics and the last error
 *
 * The library explains failures in diagnostic lines "[function() file:line] message". By
 * default they go to standard error, or to a context's log (vyk_ffi_set_log_fd(),
 * vyk_ffi_set_log_callback()) for the calls made with that context. Conditions that do not
 * fail a call (an expired key among many loaded, a subpacket the library does not interpret)
 * are debug traces, written only when debugging is switched on (vyk_enable_debug()).
 * ------------------------------------------------------------------------- */
/** Level of a diagnostic line. */
typedef enum {
    VYK_LOG_LEVEL_ERROR = 0, /**< why a call failed, or something the caller should know */
    VYK_LOG_LEVEL_DEBUG = 1  /**< a debug trace or hex dump (debugging switched on) */
} vyk_log_level_t;
/** Log callback. It runs on the thread that wrote the line, inside the library call, and
 *  must not call back into the library with the same context.
 *  @param[in] app_ctx the value given with the callback
 *  @param[in] level   the line's level
 *  @param[in] line    one diagnostic line, NUL-terminated, without its newline; valid during
 *                     the call only */
typedef void vyk_log_cb(void *app_ctx, vyk_log_level_t level, const char *line);
/** Sends every diagnostic line that would go to standard error, in every thread, to a
 *  callback instead. Lines of calls made with a context that has its own log go there. Set it
 *  before other threads use the library: it is not safe against calls running meanwhile.
 *  @param[in] cb      the callback, or NULL for standard error again
 *  @param[in] app_ctx passed back to cb (may be NULL)
 *  @return VYK_SUCCESS */
VYK_API vyk_result_t vyk_set_log_callback(vyk_log_cb *cb, void *app_ctx);
/** The reason of the calling thread's last failed call: the first error line that call wrote,
 *  else the text of its result code. A later failed call replaces it; successful calls leave
 *  it.
 *  @return a per-thread text owned by the library, valid until the thread's next library
 *          call; "" when no call of this thread has failed yet */
VYK_API const char *vyk_last_error_message(void);

/* ---------------------------------------------------------------------------
 * Version
 * ------------------------------------------------------------------------- */
/** The library version.
 *  @return "major.minor.patch", a static text */
VYK_API const char *vyk_version_string(void);
/** The library version with the commit it was built from.
 *  @return "major.minor.patch+gitYYYYMMDD.abcdef0", a static text */
VYK_API const char *vyk_version_string_full(void);
/** The library version, encoded as by vyk_version_for().
 *  @return the encoded version */
VYK_API uint32_t vyk_version(void);
/** Encodes a version as major << 20 | minor << 10 | patch.
 *  @param[in] major major number, at most 1023
 *  @param[in] minor minor number, at most 1023
 *  @param[in] patch patch number, at most 1023
 *  @return the encoded version; 0 (with a diagnostic line) when a number exceeds 1023 */
VYK_API uint32_t vyk_version_for(uint32_t major, uint32_t minor, uint32_t patch);
/** Major number of an encoded version.
 *  @param[in] version as vyk_version_for() encodes it
 *  @return the major number */
VYK_API uint32_t vyk_version_major(uint32_t version);
/** Minor number of an encoded version.
 *  @param[in] version as vyk_version_for() encodes it
 *  @return the minor number */
VYK_API uint32_t vyk_version_minor(uint32_t version);
/** Patch number of an encoded version.
 *  @param[in] version as vyk_version_for() encodes it
 *  @return the patch number */
VYK_API uint32_t vyk_version_patch(uint32_t version);
/** Commit time of the build.
 *  @return seconds since 1970-01-01 UTC */
VYK_API uint64_t vyk_version_commit_timestamp(void);

/* ---------------------------------------------------------------------------
 * Debugging, home directory, buffers
 * ------------------------------------------------------------------------- */
/** Switches debug traces on for one source file of the library (process-wide). Not
 *  thread-safe: call it before other threads use the library.
 *  @param[in] file a source file name (directories are ignored), or NULL for all files
 *  @return VYK_SUCCESS; VYK_ERROR_GENERIC when 32 names are already enabled */
VYK_API vyk_result_t vyk_enable_debug(const char *file);
/** Switches all debug traces off. Not thread-safe.
 *  @return VYK_SUCCESS */
VYK_API vyk_result_t vyk_disable_debug(void);
/** The default home directory of the library's keyrings, $HOME/.vyk.
 *  @param[out] homedir receives a new text, freed with vyk_buffer_destroy()
 *  @return VYK_SUCCESS; VYK_ERROR_NOT_SUPPORTED when HOME is not set */
VYK_API vyk_result_t vyk_get_default_homedir(char **homedir);
/** Wipes and frees a text or buffer handed out by the library.
 *  @param[in] ptr what the library handed out, or NULL (nothing happens) */
VYK_API void vyk_buffer_destroy(void *ptr);

/* ---------------------------------------------------------------------------
 * Supported features
 * ------------------------------------------------------------------------- */
#define VYK_FEATURE_SYMM_ALG "symmetric algorithm"    /**< feature type: ciphers */
#define VYK_FEATURE_AEAD_ALG "aead algorithm"         /**< feature type: AEAD modes */
#define VYK_FEATURE_PROT_MODE "protection mode"       /**< feature type: key protection modes */
#define VYK_FEATURE_PK_ALG "public key algorithm"     /**< feature type: public-key algorithms */
#define VYK_FEATURE_HASH_ALG "hash algorithm"         /**< feature type: hashes */
#define VYK_FEATURE_COMP_ALG "compression algorithm"  /**< feature type: compression */
#define VYK_FEATURE_CURVE "elliptic curve"            /**< feature type: elliptic curves */

/** Whether the library supports one algorithm or curve.
 *  @param[in]  type      a VYK_FEATURE_* type (any case)
 *  @param[in]  name      the algorithm or curve name (any case)
 *  @param[out] supported receives true when it is supported; an unknown name gives false
 *  @return VYK_SUCCESS; VYK_ERROR_BAD_PARAMETERS for an unknown type */
VYK_API vyk_result_t vyk_supports_feature(const char *type, const char *name, bool *supported);
/** The supported names of one feature type.
 *  @param[in]  type   a VYK_FEATURE_* type (any case)
 *  @param[out] result receives a JSON array of names, freed with vyk_buffer_destroy()
 *  @return VYK_SUCCESS; VYK_ERROR_BAD_PARAMETERS for an unknown type */
VYK_API vyk_result_t vyk_supported_features(const char *type, char **result);

/* ---------------------------------------------------------------------------
 * Inputs and outputs
 * ------------------------------------------------------------------------- */
/** A byte stream the library reads: a file, a memory buffer or a caller's callback. */
typedef struct vyk_input_st *vyk_input_t;
/** A byte stream the library writes: a file, a memory buffer, armor around another output, a
 *  caller's callback or nothing. */
typedef struct vyk_output_st *vyk_output_t;

/** Input callback.
 *  @param[in]  app_ctx the value given with the callback
 *  @param[out] buf     receives up to len bytes
 *  @param[in]  len     size of buf
 *  @return the number of bytes read; 0 at the end of the data; a negative value on error */
typedef ssize_t vyk_input_reader_t(void *app_ctx, void *buf, size_t len);
/** Input close callback, called when the input is destroyed.
 *  @param[in] app_ctx the value given with the callback */
typedef void vyk_input_closer_t(void *app_ctx);
/** Output callback.
 *  @param[in] app_ctx the value given with the callback
 *  @param[in] buf     the bytes, valid during the call only
 *  @param[in] len     how many; all of them must be consumed
 *  @return true; false on failure (the operation writing then fails with VYK_ERROR_WRITE) */
typedef bool vyk_output_writer_t(void *app_ctx, const void *buf, size_t len);
/** Output close callback, called when the output is destroyed.
 *  @param[in] app_ctx the value given with the callback
 *  @param[in] discard true when the written data is not wanted (the operation failed) */
typedef void vyk_output_closer_t(void *app_ctx, bool discard);

/** Input over a file, or a directory input when path names a directory (for key loading).
 *  @param[out] input receives the input, released with vyk_input_destroy()
 *  @param[in]  path  the file or directory
 *  @return VYK_SUCCESS; VYK_ERROR_READ or VYK_ERROR_ACCESS when the file cannot be opened */
VYK_API vyk_result_t vyk_input_from_path(vyk_input_t *input, const char *path);
/** Input over a memory buffer.
 *  @param[out] input   receives the input, released with vyk_input_destroy()
 *  @param[in]  buf     the bytes
 *  @param[in]  buf_len how many, at least 1
 *  @param[in]  do_copy true to copy the bytes; otherwise buf must outlive the input
 *  @return VYK_SUCCESS; VYK_ERROR_SHORT_BUFFER when buf_len is 0 */
VYK_API vyk_result_t vyk_input_from_memory(vyk_input_t *input, const uint8_t buf[], size_t buf_len,
                                           bool do_copy);
/** Input that calls the caller for its data.
 *  @param[out] input   receives the input, released with vyk_input_destroy()
 *  @param[in]  reader  called for data
 *  @param[in]  closer  called when the input is destroyed (may be NULL)
 *  @param[in]  app_ctx passed back to both (may be NULL)
 *  @return VYK_SUCCESS */
VYK_API vyk_result_t vyk_input_from_callback(vyk_input_t *input, vyk_input_reader_t *reader,
                                             vyk_input_closer_t *closer, void *app_ctx);
/** Closes and frees an input.
 *  @param[in] input the input, or NULL (nothing happens)
 *  @return VYK_SUCCESS */
VYK_API vyk_result_t vyk_input_destroy(vyk_input_t input);

#define VYK_OUTPUT_OVERWRITE (1U << 0) /**< file output flag: replace an existing file */
#define VYK_OUTPUT_TEMPFILE (1U << 1)  /**< file output flag: write through a temporary file */

/* File outputs (vyk_output_to_path(), vyk_output_to_file()) write to a temporary file beside
 * path (path + ".vyk-tmp." + six unique characters, mode 0600), which is synced and renamed
 * over path only when the output is finished after a successful operation or write. Until
 * then path is not touched: a failure leaves an old file there exactly as it was, and no
 * temporary file behind. The new file has mode 0600 whatever the mode of the file it replaces.
 * A symbolic link at path is replaced by the new file as a whole: the file it points to is
 * never written. A device, pipe or socket at path (or a link to one, such as /dev/stdout)
 * cannot be replaced and is written directly. */

/** Output to a file, replacing an existing one when the output is finished (see above), or a
 *  directory output when path is a directory (for "G10" keyrings).
 *  @param[out] output receives the output, released with vyk_output_destroy()
 *  @param[in]  path   the file or directory
 *  @return VYK_SUCCESS; VYK_ERROR_ACCESS or VYK_ERROR_WRITE when the temporary file cannot be
 *          made */
VYK_API vyk_result_t vyk_output_to_path(vyk_output_t *output, const char *path);
/** Output to a file, through a temporary file as above. Without VYK_OUTPUT_OVERWRITE an existing
 *  path (a dangling link too) is refused, and a file that appears there before the output is
 *  finished is not replaced; with it an existing file, link or empty directory is replaced.
 *  VYK_OUTPUT_TEMPFILE is accepted for compatibility (every file output goes through a temporary
 *  file); with it, an existing path without VYK_OUTPUT_OVERWRITE is refused only when the output
 *  is finished, and path plus the suffix must fit in 259 characters.
 *  @param[out] output receives the output, released with vyk_output_destroy()
 *  @param[in]  path   the file
 *  @param[in]  flags  VYK_OUTPUT_OVERWRITE and/or VYK_OUTPUT_TEMPFILE
 *  @return VYK_SUCCESS; VYK_ERROR_BAD_PARAMETERS for other flags; VYK_ERROR_WRITE for an existing
 *          path without VYK_OUTPUT_OVERWRITE or a temporary file that cannot be made;
 *          VYK_ERROR_BAD_STATE (when finished) when a file appeared at path meanwhile */
VYK_API vyk_result_t vyk_output_to_file(vyk_output_t *output, const char *path, uint32_t flags);
/** Output to a growing memory buffer owned by the output.
 *  @param[out] output    receives the output, released with vyk_output_destroy()
 *  @param[in]  max_alloc the most bytes it takes (more fails the write), 0 for no limit
 *  @return VYK_SUCCESS */
VYK_API vyk_result_t vyk_output_to_memory(vyk_output_t *output, size_t max_alloc);
/** Output that armors what is written to it into another output. Destroying it passes its keep
 *  state on to base; base must outlive it.
 *  @param[in]  base   where the armored text goes
 *  @param[out] output receives the output, released with vyk_output_destroy()
 *  @param[in]  type   "message" (also for NULL), "public key", "secret key", "signature" or
 *                     "cleartext" (any case)
 *  @return VYK_SUCCESS; VYK_ERROR_BAD_PARAMETERS for another type */
VYK_API vyk_result_t vyk_output_to_armor(vyk_output_t base, vyk_output_t *output, const char *type);
/** The bytes written to a memory output.
 *  @param[in]  output  a memory output
 *  @param[out] buf     receives the output's own buffer (valid until the output is destroyed),
 *                      or with do_copy a copy freed with vyk_buffer_destroy()
 *  @param[out] len     receives the number of bytes
 *  @param[in]  do_copy true for a copy
 *  @return VYK_SUCCESS; VYK_ERROR_BAD_PARAMETERS for another kind of output or when nothing was
 *          written; VYK_ERROR_BAD_STATE when the operation writing to it failed */
VYK_API vyk_result_t vyk_output_memory_get_buf(vyk_output_t output, uint8_t **buf, size_t *len,
                                               bool do_copy);
/** Output that calls the caller with the data, in blocks of up to 32768 bytes.
 *  @param[out] output  receives the output, released with vyk_output_destroy()
 *  @param[in]  writer  called with the data
 *  @param[in]  closer  called when the output is destroyed (may be NULL)
 *  @param[in]  app_ctx passed back to both (may be NULL)
 *  @return VYK_SUCCESS */
VYK_API vyk_result_t vyk_output_to_callback(vyk_output_t *output, vyk_output_writer_t *writer,
                                            vyk_output_closer_t *closer, void *app_ctx);
/** Output that drops everything.
 *  @param[out] output receives the output, released with vyk_output_destroy()
 *  @return VYK_SUCCESS */
VYK_API vyk_result_t vyk_output_to_null(vyk_output_t *output);
/** Writes bytes to an output.
 *  @param[in]  output  the output
 *  @param[in]  data    the bytes
 *  @param[in]  size    how many
 *  @param[out] written receives the number accepted (may be NULL)
 *  @return VYK_SUCCESS; VYK_ERROR_WRITE */
VYK_API vyk_result_t vyk_output_write(vyk_output_t output, const void *data, size_t size,
                                      size_t *written);
/** Completes an output: flushes it, writes an armor trailer, renames a temporary file into
 *  place.
 *  @param[in] output the output
 *  @return VYK_SUCCESS; VYK_ERROR_WRITE; VYK_ERROR_BAD_STATE for a file that appeared at the
 *          path of an output that may not replace one */
VYK_API vyk_result_t vyk_output_finish(vyk_output_t output);
/** Frees an output. Unless its last write or operation succeeded, its content is discarded: a
 *  file output leaves the path as it was, an armor trailer is not written.
 *  @param[in] output the output, or NULL (nothing happens)
 *  @return VYK_SUCCESS */
VYK_API vyk_result_t vyk_output_destroy(vyk_output_t output);

/* ---------------------------------------------------------------------------
 * ASCII armor
 * ------------------------------------------------------------------------- */
/** Armors the whole input into output, which is kept only when this succeeds.
 *  @param[in] input  the data to armor, read to its end
 *  @param[in] output where the armored text goes
 *  @param[in] type   the armor kind as for vyk_output_to_armor(), or NULL to guess it from the
 *                    first packet
 *  @return VYK_SUCCESS; VYK_ERROR_BAD_PARAMETERS for an unknown type or data whose kind cannot
 *          be guessed; VYK_ERROR_READ (reading input failed); VYK_ERROR_WRITE (writing failed) */
VYK_API vyk_result_t vyk_enarmor(vyk_input_t input, vyk_output_t output, const char *type);
/** Writes the decoded bytes of one armored block to output, which is kept only when this
 *  succeeds. Bytes after the armor trailer are not read.
 *  @param[in] input  armored data
 *  @param[in] output where the decoded bytes go
 *  @return VYK_SUCCESS; VYK_ERROR_READ (too little data); VYK_ERROR_BAD_FORMAT (not armored, a
 *          cleartext-signed message, a bad header or checksum); VYK_ERROR_WRITE */
VYK_API vyk_result_t vyk_dearmor(vyk_input_t input, vyk_output_t output);
/** Tells what kind of OpenPGP data the input holds, consuming nothing.
 *  @param[in]  input    the data
 *  @param[out] contents receives "message", "public key", "secret key", "signature",
 *                       "cleartext" or "unknown", a new text freed with vyk_buffer_destroy()
 *  @return VYK_SUCCESS */
VYK_API vyk_result_t vyk_guess_contents(vyk_input_t input, char **contents);

/* ---------------------------------------------------------------------------
 * Utilities
 *
 * These return their result directly, not a vyk_result_t, and take no locks.
 * ------------------------------------------------------------------------- */
/** Case of the hex digits vyk_hex_encode() writes. */
typedef enum {
    VYK_HEX_LOWERCASE = 0, /**< "0123456789abcdef" */
    VYK_HEX_UPPERCASE = 1  /**< "0123456789ABCDEF" */
} vyk_hex_format_t;

/** Writes bytes as hex digits.
 *  @param[in]  buf     the bytes (may be NULL when buf_len is 0)
 *  @param[in]  buf_len how many
 *  @param[out] hex     receives 2 * buf_len digits and a NUL
 *  @param[in]  hex_len size of hex, at least 2 * buf_len + 1
 *  @param[in]  format  the case of the digits
 *  @return true; false (nothing written) when hex is NULL or too small */
VYK_API bool vyk_hex_encode(const uint8_t *buf, size_t buf_len, char *hex, size_t hex_len,
                            vyk_hex_format_t format);
/** Decodes hex digits (either case) into bytes.
 *  @param[in]  hex     NUL-terminated hex digits, an even number of them
 *  @param[out] buf     receives the bytes
 *  @param[in]  buf_len size of buf
 *  @return the number of bytes written; 0 for bad hex, NULL arguments or a buf too small */
VYK_API size_t vyk_hex_decode(const char *hex, uint8_t *buf, size_t buf_len);
/** Upper-case hex of bytes, each two bytes followed by a separator (a last odd byte gets none).
 *  @param[out] dest   receives the text: 2 * length + (length / 2) * strlen(sep) + 1 bytes
 *  @param[in]  src    the bytes
 *  @param[in]  length how many
 *  @param[in]  sep    the separator, or NULL for none
 *  @return dest, or NULL when dest is NULL */
VYK_API char *vyk_strhexdump_upper(char *dest, const uint8_t *src, size_t length, const char *sep);
/** Compares two texts ignoring the case of ASCII letters (C tolower).
 *  @param[in] s1 a NUL-terminated text
 *  @param[in] s2 a NUL-terminated text
 *  @return less than, equal to or greater than 0 as s1 sorts before, with or after s2 */
VYK_API int vyk_strcasecmp(const char *s1, const char *s2);
/** Lower-cases ASCII letters in place.
 *  @param[in,out] s a NUL-terminated text
 *  @return s */
VYK_API char *vyk_strlwr(char *s);
/** Removes trailing CR and LF characters in place.
 *  @param[in,out] s a NUL-terminated text
 *  @return s */
VYK_API char *vyk_strip_eol(char *s);
/** Joins path components with single '/' characters.
 *  @param[in] first the first component, followed by more and a final NULL
 *  @return a new text freed with vyk_buffer_destroy(); NULL when first is NULL or memory runs
 *          out */
VYK_API char *vyk_compose_path(const char *first, ...);
/** As vyk_compose_path(), into a buffer the caller keeps and the call grows as needed.
 *  @param[in,out] buf     the buffer (*buf may be NULL; buf itself may be NULL for a new text)
 *  @param[in,out] buf_len its size (may be NULL)
 *  @param[in]     first   the first component, followed by more and a final NULL
 *  @return *buf, freed by the caller with vyk_buffer_destroy(); NULL when memory runs out, and
 *          then *buf is freed and set to NULL */
VYK_API char *vyk_compose_path_ex(char **buf, size_t *buf_len, const char *first, ...);
/** Whether a path can be examined.
 *  @param[in] path a file system path
 *  @return true when stat() succeeds on it */
VYK_API bool vyk_path_exists(const char *path);
/** Whether a path is a directory.
 *  @param[in] path a file system path
 *  @return true for a directory (following symbolic links) */
VYK_API bool vyk_dir_exists(const char *path);
/** Whether a path is a regular file.
 *  @param[in] path a file system path
 *  @return true for a regular file (following symbolic links) */
VYK_API bool vyk_file_exists(const char *path);
/** Modification time of a path.
 *  @param[in] path a file system path
 *  @return seconds since 1970; 0 when the path cannot be examined */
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
/** A library context: two keyrings, a random generator, callbacks and a log. */
typedef struct vyk_ffi_st *vyk_ffi_t;
/** A handle for one key (primary key or subkey) of a context's keyrings. */
typedef struct vyk_key_handle_st *vyk_key_handle_t;
/** A handle for one user ID of a key. */
typedef struct vyk_uid_handle_st *vyk_uid_handle_t;
/** A handle holding a copy of one signature. */
typedef struct vyk_signature_handle_st *vyk_signature_handle_t;
/** An iterator over the identifiers of the keys in a context. */
typedef struct vyk_identifier_iterator_st *vyk_identifier_iterator_t;

/** Key-request callback: the library needs a key it does not hold. Answer by loading the key
 *  into ffi (vyk_load_keys() or vyk_import_keys()), or do nothing.
 *  @param[in] ffi             the context that needs the key
 *  @param[in] app_ctx         the value given with the callback
 *  @param[in] identifier_type "userid", "keyid", "fingerprint" or "grip"
 *  @param[in] identifier      the identifier's text (hex in upper case); valid during the
 *                             call only
 *  @param[in] secret          true when the secret key is wanted */
typedef void vyk_get_key_cb(vyk_ffi_t ffi, void *app_ctx, const char *identifier_type,
                            const char *identifier, bool secret);
/** Password callback. The library wipes buf afterwards; a password without a NUL inside buf
 *  is refused.
 *  @param[in]  ffi         the context
 *  @param[in]  app_ctx     the value given with the callback
 *  @param[in]  key         the key concerned, valid during the call only and not to be
 *                          destroyed; NULL for a message password
 *  @param[in]  pgp_context the operation: "sign", "decrypt", "unlock", "protect",
 *                          "unprotect", "add subkey", "add userid", "decrypt (symmetric)",
 *                          "encrypt (symmetric)" or "unknown"
 *  @param[out] buf         receives the NUL-terminated password
 *  @param[in]  buf_len     size of buf: the password has at most buf_len - 1 bytes
 *  @return true with a password in buf; false to refuse */
typedef bool vyk_password_cb(vyk_ffi_t ffi, void *app_ctx, vyk_key_handle_t key,
                             const char *pgp_context, char buf[], size_t buf_len);

/** Creates a context with two empty keyrings.
 *  @param[out] ffi        receives the context, released with vyk_ffi_destroy(); NULL on
 *                         failure
 *  @param[in]  pub_format format of the public keyring: "GPG", "KBX" or "G10" (exact case)
 *  @param[in]  sec_format format of the secret keyring, the same names
 *  @return VYK_SUCCESS; VYK_ERROR_BAD_PARAMETERS for another format name; VYK_ERROR_RNG when
 *          the random generator cannot start */
VYK_API vyk_result_t vyk_ffi_create(vyk_ffi_t *ffi, const char *pub_format,
                                    const char *sec_format);
/** Frees a context with its keyrings and keys.
 *  @param[in] ffi the context, or NULL (nothing happens)
 *  @return VYK_SUCCESS; VYK_ERROR_BAD_STATE (nothing freed) when called from one of the
 *          context's callbacks */
VYK_API vyk_result_t vyk_ffi_destroy(vyk_ffi_t ffi);
/** Sends the context's diagnostics to a descriptor: the reasons found inside the calls made
 *  with the context (unlocking, loading, importing, saving and generating keys, queries and
 *  the operations). Replaces a log callback.
 *  @param[in] ffi the context
 *  @param[in] fd  an open descriptor; the library writes to its own duplicate and closes only
 *                 that, so fd stays the caller's
 *  @return VYK_SUCCESS; VYK_ERROR_ACCESS when fd is not open (the previous log stays) */
VYK_API vyk_result_t vyk_ffi_set_log_fd(vyk_ffi_t ffi, int fd);
/** Sends the context's diagnostics (those vyk_ffi_set_log_fd() names) to a callback, one
 *  line per call with its level. A later vyk_ffi_set_log_fd() replaces it.
 *  @param[in] ffi     the context
 *  @param[in] cb      the callback, or NULL for standard error again
 *  @param[in] app_ctx passed back to cb (may be NULL)
 *  @return VYK_SUCCESS; VYK_ERROR_OUT_OF_MEMORY when the callback stream cannot be made (the
 *          previous log stays) */
VYK_API vyk_result_t vyk_ffi_set_log_callback(vyk_ffi_t ffi, vyk_log_cb *cb, void *app_ctx);
/** Context flag: accept signatures over SHA-1 and RIPEMD-160 whatever their date. Without it
 *  (the default) their collisions are taken as bought: such a document signature made from
 *  2013-02-01 on, a certification of another key's user ID from 2019-01-19 on, and a key's own
 *  self-signatures, subkey bindings and back-signatures from 2023-02-01 on do not count (older
 *  ones do). MD5 signatures are refused either way. */
#define VYK_FFI_ACCEPT_WEAK_HASHES (1U << 0)
/** Sets the flags of a context. They apply to the operations run afterwards; the keys already
 *  loaded are validated again at once.
 *  @param[in] ffi   the context
 *  @param[in] flags VYK_FFI_* bits (0: the defaults)
 *  @return VYK_SUCCESS; VYK_ERROR_BAD_PARAMETERS for other bits; VYK_ERROR_BAD_STATE when
 *          called from one of the context's callbacks (nothing changed) */
VYK_API vyk_result_t vyk_ffi_set_flags(vyk_ffi_t ffi, uint32_t flags);
/** Sets the key-request callback, replacing an earlier one.
 *  @param[in] ffi          the context
 *  @param[in] getkeycb     the callback, or NULL to remove it
 *  @param[in] getkeycb_ctx passed back to the callback (may be NULL)
 *  @return VYK_SUCCESS */
VYK_API vyk_result_t vyk_ffi_set_key_provider(vyk_ffi_t ffi, vyk_get_key_cb *getkeycb,
                                              void *getkeycb_ctx);
/** Sets the password callback, replacing an earlier one.
 *  @param[in] ffi           the context
 *  @param[in] getpasscb     the callback, or NULL to remove it
 *  @param[in] getpasscb_ctx passed back to the callback (may be NULL)
 *  @return VYK_SUCCESS */
VYK_API vyk_result_t vyk_ffi_set_pass_provider(vyk_ffi_t ffi, vyk_password_cb *getpasscb,
                                               void *getpasscb_ctx);

/* ---------------------------------------------------------------------------
 * Key loading, import and saving
 * ------------------------------------------------------------------------- */
#define VYK_KEYS_PUBLIC (1U << 0) /**< keyring flag: the public keyring */
#define VYK_KEYS_SECRET (1U << 1) /**< keyring flag: the secret keyring */

/** Finds the keyrings of a GnuPG-style home directory, each on its own: public "pubring.kbx"
 *  ("KBX") else "pubring.gpg" ("GPG"); secret "private-keys-v1.d" ("G10") when that directory
 *  exists, else "secring.gpg" ("GPG"). Finding neither is a success with four NULLs.
 *  @param[in]  homedir    the directory
 *  @param[out] pub_format receives "KBX" or "GPG", or NULL when there is no public keyring; a new
 *                         text freed with vyk_buffer_destroy(), as are the three below
 *  @param[out] pub_path   receives the public keyring's full path, or NULL
 *  @param[out] sec_format receives "G10" or "GPG", or NULL when there is no secret keyring
 *  @param[out] sec_path   receives the secret keyring's full path, or NULL
 *  @return VYK_SUCCESS */
VYK_API vyk_result_t vyk_detect_homedir_info(const char *homedir, char **pub_format,
                                             char **pub_path, char **sec_format,
                                             char **sec_path);
/** Guesses the keyring format of key data.
 *  @param[in]  buf     the data's first bytes (or all of it)
 *  @param[in]  buf_len how many
 *  @param[out] format  receives "KBX" (a keybox header), "GPG" (armor, or an OpenPGP packet,
 *                      text before the armor included), "G10" (an S-expression, or gpg-agent
 *                      2.2's extended key format, which starts "Created:" or "Key:"), or NULL
 *                      when nothing fits; a new text freed with vyk_buffer_destroy()
 *  @return VYK_SUCCESS; VYK_ERROR_SHORT_BUFFER when buf_len is 0 */
VYK_API vyk_result_t vyk_detect_key_format(const uint8_t buf[], size_t buf_len, char **format);
/** S2K iteration count that takes about a given time on this machine.
 *  @param[in]  hash       a hash name such as "SHA256"
 *  @param[in]  msec       the time in milliseconds
 *  @param[out] iterations receives the count
 *  @return VYK_SUCCESS; VYK_ERROR_BAD_PARAMETERS for an unknown hash */
VYK_API vyk_result_t vyk_calculate_iterations(const char *hash, size_t msec, size_t *iterations);
/** Reads keys into the keyrings, merging them with what the keyrings hold; a failure part-way
 *  keeps the keys added before it. An empty keyring loads as one (adding nothing) in each form
 *  vyk_save_keys() writes it: an empty "GPG" file, an armored block with nothing in it, an empty
 *  keybox, an empty G10 directory. Unreadable keybox blobs are skipped with a log line each.
 *  @param[in] ffi    the context
 *  @param[in] format "GPG" (binary or armored, text before the armor included), "KBX" or "G10"
 *                    (read from a directory input)
 *  @param[in] input  the data
 *  @param[in] flags  VYK_KEYS_PUBLIC and/or VYK_KEYS_SECRET: which keyrings to fill (secret keys
 *                    also give their public part to the public keyring)
 *  @return VYK_SUCCESS; VYK_ERROR_BAD_PARAMETERS (flags, format, or a key whose fingerprint is a
 *          stored key's while its key material differs: nothing is loaded then);
 *          VYK_ERROR_BAD_FORMAT (unreadable data); VYK_ERROR_NOT_IMPLEMENTED (a key format the
 *          keyring cannot hold, or a keyring format not built in); VYK_ERROR_READ */
VYK_API vyk_result_t vyk_load_keys(vyk_ffi_t ffi, const char *format, vyk_input_t input,
                                   uint32_t flags);
/** Empties keyrings. Key and user ID handles made before then report VYK_ERROR_KEY_NOT_FOUND for
 *  the keys that went.
 *  @param[in] ffi   the context
 *  @param[in] flags VYK_KEYS_PUBLIC and/or VYK_KEYS_SECRET
 *  @return VYK_SUCCESS; VYK_ERROR_BAD_PARAMETERS for other flags; VYK_ERROR_BAD_STATE inside a
 *          callback of the context */
VYK_API vyk_result_t vyk_unload_keys(vyk_ffi_t ffi, uint32_t flags);
/** Imports OpenPGP keys (binary or armored) from input: every key into the public keyring in
 *  public form, and with VYK_KEYS_SECRET secret keys also into the secret keyring. Skipped keys do
 *  not stop the import; keys imported before a failure stay. The results are one entry per key
 *  read (subkeys included), in the order read:
 *  {"keys":[{"public":S,"secret":S,"fingerprint":"lower-case hex"},...]} with S one of "new",
 *  "updated", "unchanged", "none". A key that is not imported has S "skipped" (the secret one
 *  "none" unless it is a secret key and VYK_KEYS_SECRET was given), a "reason" text, and its
 *  fingerprint when its bytes tell it: public keys without VYK_KEYS_PUBLIC, keys whose numbers
 *  fail their check (their subkeys with them), and, last, keys that could not be read.
 *  @param[in]  ffi     the context
 *  @param[in]  input   the keys
 *  @param[in]  flags   VYK_KEYS_PUBLIC and/or VYK_KEYS_SECRET
 *  @param[out] results receives the results, a new text freed with vyk_buffer_destroy(); may be
 *                      NULL when not wanted; left NULL when the call fails
 *  @return VYK_SUCCESS; when no key at all was imported and one was skipped for a fault (not on
 *          request), that first fault's code: VYK_ERROR_BAD_PARAMETERS (invalid numbers, or a
 *          fingerprint of a stored key with other material), VYK_ERROR_BAD_FORMAT otherwise, with a
 *          line per skipped key in the context's log; VYK_ERROR_BAD_FORMAT for armored data that
 *          holds no key (an armored empty keyring included) */
VYK_API vyk_result_t vyk_import_keys(vyk_ffi_t ffi, vyk_input_t input, uint32_t flags,
                                     char **results);
/** Imports stand-alone direct-key signatures and key revocations into the keys that made them
 *  (found by the hashed issuer fingerprint, else every key with the issuer key ID, the one they
 *  verify with).
 *  @param[in]  ffi     the context
 *  @param[in]  input   the signatures
 *  @param[in]  flags   must be 0
 *  @param[out] results receives {"sigs":[{"public":S,"secret":S,"signer fingerprint":"hex"},...]}
 *                      with S one of "new", "unchanged", "unknown key", "none" (the fingerprint is
 *                      absent when no keyring holds the signer), a new text freed with
 *                      vyk_buffer_destroy(); may be NULL when not wanted
 *  @return VYK_SUCCESS; VYK_ERROR_BAD_PARAMETERS for flags; VYK_ERROR_BAD_FORMAT for unreadable
 *          data */
VYK_API vyk_result_t vyk_import_signatures(vyk_ffi_t ffi, vyk_input_t input, uint32_t flags,
                                           char **results);
/** Writes keyrings to an output, which is kept only when this succeeds. Keys are not converted
 *  between OpenPGP and G10 form. Blobs of a keybox loaded into a "KBX" public keyring are written
 *  back in place, unchanged for keys the library did not change. A keybox saved to a file output
 *  is written under gpg's dot-lock (path ".lock"). An empty keyring is saved too (to an armored
 *  output as a block with nothing in it) and loads back as an empty keyring.
 *  @param[in] ffi    the context
 *  @param[in] format "GPG", "KBX" (public keys only) or "G10" (only to a directory output)
 *  @param[in] output where the keyring goes
 *  @param[in] flags  VYK_KEYS_PUBLIC and/or VYK_KEYS_SECRET (both: each key once, secret keys in
 *                    secret form)
 *  @return VYK_SUCCESS; VYK_ERROR_BAD_PARAMETERS (flags, format, the secret flag with "KBX");
 *          VYK_ERROR_NOT_IMPLEMENTED (keys of the other form than format); VYK_ERROR_ACCESS
 *          (another process holds the keybox lock); VYK_ERROR_WRITE */
VYK_API vyk_result_t vyk_save_keys(vyk_ffi_t ffi, const char *format, vyk_output_t output,
                                   uint32_t flags);
/** Number of key objects (primary keys and subkeys) in the public keyring.
 *  @param[in]  ffi   the context
 *  @param[out] count receives the number
 *  @return VYK_SUCCESS */
VYK_API vyk_result_t vyk_get_public_key_count(vyk_ffi_t ffi, size_t *count);
/** Number of key objects (primary keys and subkeys) in the secret keyring.
 *  @param[in]  ffi   the context
 *  @param[out] count receives the number
 *  @return VYK_SUCCESS */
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
 *  called once and the keyrings are searched again.
 *  @param[in]  ffi             the context
 *  @param[in]  identifier_type "userid", "keyid", "fingerprint" or "grip" (any case)
 *  @param[in]  identifier      the identifier (see above)
 *  @param[out] handle          receives a new handle, released with vyk_key_handle_destroy();
 *                              NULL when the key is not found
 *  @return VYK_SUCCESS, found or not; VYK_ERROR_BAD_PARAMETERS for an unknown type or a
 *          malformed identifier */
VYK_API vyk_result_t vyk_locate_key(vyk_ffi_t ffi, const char *identifier_type,
                                    const char *identifier, vyk_key_handle_t *handle);
/** Frees a key handle (not the key).
 *  @param[in] handle the handle, or NULL (nothing happens)
 *  @return VYK_SUCCESS; VYK_ERROR_BAD_STATE for the handle given to a password callback, which
 *          the library frees itself */
VYK_API vyk_result_t vyk_key_handle_destroy(vyk_key_handle_t handle);
/** Raw packets of the handle's public key object: key packet, signatures and user IDs, not its
 *  subkeys.
 *  @param[in]  handle  the key
 *  @param[out] buf     receives a new buffer, freed with vyk_buffer_destroy()
 *  @param[out] buf_len receives its length
 *  @return VYK_SUCCESS; VYK_ERROR_NO_SUITABLE_KEY when the handle holds no public key;
 *          VYK_ERROR_KEY_NOT_FOUND when the key was unloaded */
VYK_API vyk_result_t vyk_get_public_key_data(vyk_key_handle_t handle, uint8_t **buf,
                                             size_t *buf_len);
/** Raw packets of the handle's secret key object, as stored (a protected key stays protected).
 *  @param[in]  handle  the key
 *  @param[out] buf     receives a new buffer, freed with vyk_buffer_destroy() (which wipes it)
 *  @param[out] buf_len receives its length
 *  @return VYK_SUCCESS; VYK_ERROR_NO_SUITABLE_KEY when the handle holds no secret key;
 *          VYK_ERROR_KEY_NOT_FOUND when the key was unloaded */
VYK_API vyk_result_t vyk_get_secret_key_data(vyk_key_handle_t handle, uint8_t **buf,
                                             size_t *buf_len);

/* Every query below reads the public key object, else the secret one. Texts are new and freed
 * with vyk_buffer_destroy(). Expiry, usage flags, the primary user ID and revocation come only
 * from verified self-signatures. */
/** Whether the key is a primary key.
 *  @param[in]  handle the key
 *  @param[out] result receives the answer
 *  @return VYK_SUCCESS; VYK_ERROR_NO_SUITABLE_KEY for a key held in the G10 format only;
 *          VYK_ERROR_KEY_NOT_FOUND when the key was unloaded */
VYK_API vyk_result_t vyk_key_is_primary(vyk_key_handle_t handle, bool *result);
/** Whether the key is a subkey.
 *  @param[in]  handle the key
 *  @param[out] result receives the answer
 *  @return VYK_SUCCESS; VYK_ERROR_NO_SUITABLE_KEY for a key held in the G10 format only;
 *          VYK_ERROR_KEY_NOT_FOUND when the key was unloaded */
VYK_API vyk_result_t vyk_key_is_sub(vyk_key_handle_t handle, bool *result);
/** Whether the handle holds the secret key object now (no lookup, no callback).
 *  @param[in]  handle the key
 *  @param[out] result receives the answer
 *  @return VYK_SUCCESS */
VYK_API vyk_result_t vyk_key_have_secret(vyk_key_handle_t handle, bool *result);
/** Whether the handle holds the public key object now (no lookup, no callback).
 *  @param[in]  handle the key
 *  @param[out] result receives the answer
 *  @return VYK_SUCCESS */
VYK_API vyk_result_t vyk_key_have_public(vyk_key_handle_t handle, bool *result);
/** Fingerprint of the key.
 *  @param[in]  handle the key
 *  @param[out] fprint receives 40 upper-case hex digits (32 for version 2 and 3 keys), a new
 *                     text freed with vyk_buffer_destroy()
 *  @return VYK_SUCCESS; VYK_ERROR_KEY_NOT_FOUND when the key was unloaded */
VYK_API vyk_result_t vyk_key_get_fprint(vyk_key_handle_t handle, char **fprint);
/** Key ID of the key.
 *  @param[in]  handle the key
 *  @param[out] keyid  receives 16 upper-case hex digits, a new text freed with
 *                     vyk_buffer_destroy()
 *  @return VYK_SUCCESS; VYK_ERROR_KEY_NOT_FOUND when the key was unloaded */
VYK_API vyk_result_t vyk_key_get_keyid(vyk_key_handle_t handle, char **keyid);
/** Key grip of the key (as GnuPG computes it).
 *  @param[in]  handle the key
 *  @param[out] grip   receives 40 upper-case hex digits, a new text freed with
 *                     vyk_buffer_destroy()
 *  @return VYK_SUCCESS; VYK_ERROR_KEY_NOT_FOUND when the key was unloaded */
VYK_API vyk_result_t vyk_key_get_grip(vyk_key_handle_t handle, char **grip);
/** Key grip of a subkey's primary key.
 *  @param[in]  handle a subkey
 *  @param[out] grip   receives 40 upper-case hex digits (a new text freed with
 *                     vyk_buffer_destroy()), or NULL when the subkey is not linked to a primary
 *  @return VYK_SUCCESS; VYK_ERROR_BAD_PARAMETERS for a primary key; VYK_ERROR_KEY_NOT_FOUND
 *          when the key was unloaded */
VYK_API vyk_result_t vyk_key_get_primary_grip(vyk_key_handle_t handle, char **grip);
/** Public-key algorithm of the key.
 *  @param[in]  handle the key
 *  @param[out] alg    receives "RSA", "DSA", "ELGAMAL", "ECDH", "ECDSA", "EDDSA" or "SM2", a new
 *                     text freed with vyk_buffer_destroy()
 *  @return VYK_SUCCESS; VYK_ERROR_BAD_PARAMETERS for an algorithm without a name;
 *          VYK_ERROR_KEY_NOT_FOUND when the key was unloaded */
VYK_API vyk_result_t vyk_key_get_alg(vyk_key_handle_t handle, char **alg);
/** Size of the key.
 *  @param[in]  handle the key
 *  @param[out] bits   receives the size in bits (the modulus, prime or curve size)
 *  @return VYK_SUCCESS; VYK_ERROR_BAD_PARAMETERS when the size is not known;
 *          VYK_ERROR_KEY_NOT_FOUND when the key was unloaded */
VYK_API vyk_result_t vyk_key_get_bits(vyk_key_handle_t handle, uint32_t *bits);
/** Size of a DSA key's q.
 *  @param[in]  handle a DSA key
 *  @param[out] qbits  receives the size in bits
 *  @return VYK_SUCCESS; VYK_ERROR_BAD_PARAMETERS for other keys; VYK_ERROR_KEY_NOT_FOUND when
 *          the key was unloaded */
VYK_API vyk_result_t vyk_key_get_dsa_qbits(vyk_key_handle_t handle, uint32_t *qbits);
/** Elliptic curve of the key.
 *  @param[in]  handle the key
 *  @param[out] curve  receives the curve's name ("NIST P-256", "Ed25519", ...), a new text
 *                     freed with vyk_buffer_destroy()
 *  @return VYK_SUCCESS; VYK_ERROR_BAD_PARAMETERS for keys without a curve;
 *          VYK_ERROR_KEY_NOT_FOUND when the key was unloaded */
VYK_API vyk_result_t vyk_key_get_curve(vyk_key_handle_t handle, char **curve);
/** Whether the key's usage flags allow a usage. Validity, expiry and revocation are not
 *  considered here (see vyk_key_is_valid()). A subkey without a verified binding allows none;
 *  one bound without key flags signs only if it cross-certified its primary.
 *  @param[in]  handle the key
 *  @param[in]  usage  "sign", "certify", "encrypt" or "authenticate" (any case)
 *  @param[out] result receives the answer
 *  @return VYK_SUCCESS; VYK_ERROR_BAD_PARAMETERS for another usage; VYK_ERROR_KEY_NOT_FOUND
 *          when the key was unloaded */
VYK_API vyk_result_t vyk_key_allows_usage(vyk_key_handle_t handle, const char *usage,
                                          bool *result);
/** Creation time of the key.
 *  @param[in]  handle the key
 *  @param[out] result receives seconds since 1970
 *  @return VYK_SUCCESS; VYK_ERROR_KEY_NOT_FOUND when the key was unloaded */
VYK_API vyk_result_t vyk_key_get_creation(vyk_key_handle_t handle, uint32_t *result);
/** Validity period of the key, from its newest verified self-signature that states one.
 *  @param[in]  handle the key
 *  @param[out] result receives seconds after creation; 0 when it never expires
 *  @return VYK_SUCCESS; VYK_ERROR_KEY_NOT_FOUND when the key was unloaded */
VYK_API vyk_result_t vyk_key_get_expiration(vyk_key_handle_t handle, uint32_t *result);
/** Whether the key is usable now: its self-signature (a subkey: its binding, and its primary)
 *  verified, not revoked, not expired.
 *  @param[in]  handle the key
 *  @param[out] result receives the answer
 *  @return VYK_SUCCESS; VYK_ERROR_KEY_NOT_FOUND when the key was unloaded */
VYK_API vyk_result_t vyk_key_is_valid(vyk_key_handle_t handle, bool *result);
/** Until when the key is valid. A subkey is valid no longer than its primary.
 *  @param[in]  handle the key
 *  @param[out] result receives seconds since 1970; UINT64_MAX when it never expires; 0 when it
 *                     is not valid now (vyk_key_is_valid() false, expired keys included)
 *  @return VYK_SUCCESS; VYK_ERROR_KEY_NOT_FOUND when the key was unloaded */
VYK_API vyk_result_t vyk_key_valid_till(vyk_key_handle_t handle, uint64_t *result);
/** Whether a verified revocation of the key itself is attached.
 *  @param[in]  handle the key
 *  @param[out] result receives the answer
 *  @return VYK_SUCCESS; VYK_ERROR_KEY_NOT_FOUND when the key was unloaded */
VYK_API vyk_result_t vyk_key_is_revoked(vyk_key_handle_t handle, bool *result);
/** Reason text of the key's revocation.
 *  @param[in]  handle a revoked key
 *  @param[out] result receives the text (a new text freed with vyk_buffer_destroy()), or NULL
 *                     when the revocation gives none
 *  @return VYK_SUCCESS; VYK_ERROR_BAD_PARAMETERS when the key is not revoked;
 *          VYK_ERROR_KEY_NOT_FOUND when the key was unloaded */
VYK_API vyk_result_t vyk_key_get_revocation_reason(vyk_key_handle_t handle, char **result);
/** Whether the key's revocation says it was superseded (code 1).
 *  @param[in]  handle a revoked key
 *  @param[out] result receives the answer
 *  @return VYK_SUCCESS; VYK_ERROR_BAD_PARAMETERS when the key is not revoked;
 *          VYK_ERROR_KEY_NOT_FOUND when the key was unloaded */
VYK_API vyk_result_t vyk_key_is_superseded(vyk_key_handle_t handle, bool *result);
/** Whether the key's revocation says it was compromised (code 2).
 *  @param[in]  handle a revoked key
 *  @param[out] result receives the answer
 *  @return VYK_SUCCESS; VYK_ERROR_BAD_PARAMETERS when the key is not revoked;
 *          VYK_ERROR_KEY_NOT_FOUND when the key was unloaded */
VYK_API vyk_result_t vyk_key_is_compromised(vyk_key_handle_t handle, bool *result);
/** Whether the key's revocation says it was retired (code 3).
 *  @param[in]  handle a revoked key
 *  @param[out] result receives the answer
 *  @return VYK_SUCCESS; VYK_ERROR_BAD_PARAMETERS when the key is not revoked;
 *          VYK_ERROR_KEY_NOT_FOUND when the key was unloaded */
VYK_API vyk_result_t vyk_key_is_retired(vyk_key_handle_t handle, bool *result);

/** The key's primary user ID: the one its newest self-certification marks, else the first one
 *  the key certified itself (a user ID without a verified self-certification never is).
 *  @param[in]  handle a primary key
 *  @param[out] uid    receives a new text freed with vyk_buffer_destroy()
 *  @return VYK_SUCCESS; VYK_ERROR_BAD_PARAMETERS when the key has no such user ID (subkeys never
 *          have one); VYK_ERROR_KEY_NOT_FOUND when the key was unloaded */
VYK_API vyk_result_t vyk_key_get_primary_uid(vyk_key_handle_t handle, char **uid);
/** Number of user IDs of the key.
 *  @param[in]  handle the key
 *  @param[out] count  receives the number (0 for a subkey)
 *  @return VYK_SUCCESS; VYK_ERROR_KEY_NOT_FOUND when the key was unloaded */
VYK_API vyk_result_t vyk_key_get_uid_count(vyk_key_handle_t handle, size_t *count);
/** Text of one user ID.
 *  @param[in]  handle the key
 *  @param[in]  idx    index, below vyk_key_get_uid_count()
 *  @param[out] uid    receives the user ID, or "(photo)" for a user attribute; a new text freed
 *                     with vyk_buffer_destroy()
 *  @return VYK_SUCCESS; VYK_ERROR_BAD_PARAMETERS for an index beyond the count;
 *          VYK_ERROR_KEY_NOT_FOUND when the key was unloaded */
VYK_API vyk_result_t vyk_key_get_uid_at(vyk_key_handle_t handle, size_t idx, char **uid);
/** A handle for one user ID. When a later merge drops or moves that user ID, the handle follows
 *  it by content or reports VYK_ERROR_KEY_NOT_FOUND.
 *  @param[in]  handle the key
 *  @param[in]  idx    index, below vyk_key_get_uid_count()
 *  @param[out] uid    receives a new handle, freed with vyk_uid_handle_destroy()
 *  @return VYK_SUCCESS; VYK_ERROR_BAD_PARAMETERS for an index beyond the count;
 *          VYK_ERROR_KEY_NOT_FOUND when the key was unloaded */
VYK_API vyk_result_t vyk_key_get_uid_handle_at(vyk_key_handle_t handle, size_t idx,
                                               vyk_uid_handle_t *uid);
/** Whether a verified revocation of the user ID is attached.
 *  @param[in]  uid    the user ID
 *  @param[out] result receives the answer
 *  @return VYK_SUCCESS; VYK_ERROR_KEY_NOT_FOUND when the key or user ID went away */
VYK_API vyk_result_t vyk_uid_is_revoked(vyk_uid_handle_t uid, bool *result);
/** Number of signatures that follow the user ID (its certifications and revocations).
 *  @param[in]  uid   the user ID
 *  @param[out] count receives the number
 *  @return VYK_SUCCESS; VYK_ERROR_KEY_NOT_FOUND when the key or user ID went away */
VYK_API vyk_result_t vyk_uid_get_signature_count(vyk_uid_handle_t uid, size_t *count);
/** A handle for one signature of the user ID.
 *  @param[in]  uid the user ID
 *  @param[in]  idx index, below vyk_uid_get_signature_count()
 *  @param[out] sig receives a new handle, freed with vyk_signature_handle_destroy()
 *  @return VYK_SUCCESS; VYK_ERROR_BAD_PARAMETERS for an index beyond the count;
 *          VYK_ERROR_KEY_NOT_FOUND when the key or user ID went away */
VYK_API vyk_result_t vyk_uid_get_signature_at(vyk_uid_handle_t uid, size_t idx,
                                              vyk_signature_handle_t *sig);
/** Frees a user ID handle.
 *  @param[in] uid the handle, or NULL (nothing happens)
 *  @return VYK_SUCCESS */
VYK_API vyk_result_t vyk_uid_handle_destroy(vyk_uid_handle_t uid);

/** Number of the key's own signatures: direct-key signatures and revocations of a primary key,
 *  bindings and revocations of a subkey.
 *  @param[in]  handle the key
 *  @param[out] count  receives the number
 *  @return VYK_SUCCESS; VYK_ERROR_KEY_NOT_FOUND when the key was unloaded */
VYK_API vyk_result_t vyk_key_get_signature_count(vyk_key_handle_t handle, size_t *count);
/** A handle for one of the key's own signatures.
 *  @param[in]  handle the key
 *  @param[in]  idx    index, below vyk_key_get_signature_count()
 *  @param[out] sig    receives a new handle, freed with vyk_signature_handle_destroy()
 *  @return VYK_SUCCESS; VYK_ERROR_BAD_PARAMETERS for an index beyond the count;
 *          VYK_ERROR_KEY_NOT_FOUND when the key was unloaded */
VYK_API vyk_result_t vyk_key_get_signature_at(vyk_key_handle_t handle, size_t idx,
                                              vyk_signature_handle_t *sig);
/** Public-key algorithm of a signature.
 *  @param[in]  sig the signature
 *  @param[out] alg receives the algorithm's name as vyk_key_get_alg() gives it, a new text freed
 *                  with vyk_buffer_destroy()
 *  @return VYK_SUCCESS; VYK_ERROR_BAD_PARAMETERS for an algorithm without a name */
VYK_API vyk_result_t vyk_signature_get_alg(vyk_signature_handle_t sig, char **alg);
/** Hash algorithm of a signature.
 *  @param[in]  sig the signature
 *  @param[out] alg receives the hash's name ("SHA256", ...), a new text freed with
 *                  vyk_buffer_destroy()
 *  @return VYK_SUCCESS; VYK_ERROR_BAD_PARAMETERS for a hash without a name */
VYK_API vyk_result_t vyk_signature_get_hash_alg(vyk_signature_handle_t sig, char **alg);
/** Creation time of a signature.
 *  @param[in]  sig    the signature
 *  @param[out] create receives seconds since 1970
 *  @return VYK_SUCCESS */
VYK_API vyk_result_t vyk_signature_get_creation(vyk_signature_handle_t sig, uint32_t *create);
/** Issuer key ID of a signature: its issuer key ID, else the end of its issuer fingerprint.
 *  @param[in]  sig    the signature
 *  @param[out] result receives 16 upper-case hex digits (a new text freed with
 *                     vyk_buffer_destroy()), or NULL when the signature names no issuer
 *  @return VYK_SUCCESS */
VYK_API vyk_result_t vyk_signature_get_keyid(vyk_signature_handle_t sig, char **result);
/** The key that made a signature, located by its hashed issuer fingerprint, else by its issuer
 *  key ID.
 *  @param[in]  sig the signature
 *  @param[out] key receives a new handle (freed with vyk_key_handle_destroy()), or NULL when
 *                  the signature names no issuer or no keyring holds it
 *  @return VYK_SUCCESS */
VYK_API vyk_result_t vyk_signature_get_signer(vyk_signature_handle_t sig, vyk_key_handle_t *key);
/** Frees a signature handle.
 *  @param[in] sig the handle, or NULL (nothing happens)
 *  @return VYK_SUCCESS */
VYK_API vyk_result_t vyk_signature_handle_destroy(vyk_signature_handle_t sig);

/** Number of subkeys of a primary key.
 *  @param[in]  handle the key
 *  @param[out] count  receives the number (0 for a subkey)
 *  @return VYK_SUCCESS; VYK_ERROR_KEY_NOT_FOUND when the key was unloaded */
VYK_API vyk_result_t vyk_key_get_subkey_count(vyk_key_handle_t handle, size_t *count);
/** A handle for one subkey of a primary key, found by its grip.
 *  @param[in]  handle the primary key
 *  @param[in]  idx    index, below vyk_key_get_subkey_count()
 *  @param[out] subkey receives a new handle (freed with vyk_key_handle_destroy()), or NULL
 *                     when no keyring holds that subkey
 *  @return VYK_SUCCESS; VYK_ERROR_BAD_PARAMETERS for an index beyond the count;
 *          VYK_ERROR_KEY_NOT_FOUND when the key was unloaded */
VYK_API vyk_result_t vyk_key_get_subkey_at(vyk_key_handle_t handle, size_t idx,
                                           vyk_key_handle_t *subkey);

/** An iterator over the distinct identifiers of one type in the public, then the secret
 *  keyring. Changing the keyrings while iterating is not supported.
 *  @param[in]  ffi             the context
 *  @param[out] it              receives the iterator, freed with
 *                              vyk_identifier_iterator_destroy()
 *  @param[in]  identifier_type "userid", "keyid", "fingerprint" or "grip" (any case)
 *  @return VYK_SUCCESS; VYK_ERROR_BAD_PARAMETERS for an unknown type */
VYK_API vyk_result_t vyk_identifier_iterator_create(vyk_ffi_t ffi, vyk_identifier_iterator_t *it,
                                                    const char *identifier_type);
/** The next identifier.
 *  @param[in]  it         the iterator
 *  @param[out] identifier receives the text (the iterator's own, valid until the next call and
 *                         not freed by the caller), or NULL when there is none left
 *  @return VYK_SUCCESS */
VYK_API vyk_result_t vyk_identifier_iterator_next(vyk_identifier_iterator_t it,
                                                  const char **identifier);
/** Frees an iterator.
 *  @param[in] it the iterator, or NULL (nothing happens)
 *  @return VYK_SUCCESS */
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
/** A signing operation: attached, detached or cleartext. */
typedef struct vyk_op_sign_st *vyk_op_sign_t;
/** An encryption operation, to keys and/or passwords, optionally signing. */
typedef struct vyk_op_encrypt_st *vyk_op_encrypt_t;
/** A reading operation: decrypts, decompresses and verifies a message, or checks detached
 *  signatures. */
typedef struct vyk_op_verify_st *vyk_op_verify_t;
/** The settings of one signature of a signing or encryption operation (owned by it). */
typedef struct vyk_op_sign_signature_st *vyk_op_sign_signature_t;
/** The result of one signature of a verify operation (owned by it). */
typedef struct vyk_op_verify_signature_st *vyk_op_verify_signature_t;

/** Creates an operation that signs input into output as one signed message (attached).
 *  @param[out] op     receives the operation, freed with vyk_op_sign_destroy()
 *  @param[in]  ffi    the context whose keys sign
 *  @param[in]  input  the data; stays the caller's
 *  @param[in]  output where the message goes; stays the caller's
 *  @return VYK_SUCCESS */
VYK_API vyk_result_t vyk_op_sign_create(vyk_op_sign_t *op, vyk_ffi_t ffi, vyk_input_t input,
                                        vyk_output_t output);
/** Creates an operation that signs a text as a cleartext-signed message (armor and compression
 *  are ignored).
 *  @param[out] op     receives the operation, freed with vyk_op_sign_destroy()
 *  @param[in]  ffi    the context whose keys sign
 *  @param[in]  input  the text; stays the caller's
 *  @param[in]  output where the message goes; stays the caller's
 *  @return VYK_SUCCESS */
VYK_API vyk_result_t vyk_op_sign_cleartext_create(vyk_op_sign_t *op, vyk_ffi_t ffi,
                                                  vyk_input_t input, vyk_output_t output);
/** Creates an operation that writes only the signatures of the input.
 *  @param[out] op        receives the operation, freed with vyk_op_sign_destroy()
 *  @param[in]  ffi       the context whose keys sign
 *  @param[in]  input     the data; stays the caller's
 *  @param[in]  signature where the signatures go; stays the caller's
 *  @return VYK_SUCCESS */
VYK_API vyk_result_t vyk_op_sign_detached_create(vyk_op_sign_t *op, vyk_ffi_t ffi,
                                                 vyk_input_t input, vyk_output_t signature);
/** Adds a signer: the key itself or its newest usable signing subkey. A protected key is
 *  unlocked through the password callback ("sign") when the operation executes, before anything
 *  is written.
 *  @param[in]  op  the operation
 *  @param[in]  key the signer, whose secret key must be in the secret keyring or come from the
 *                  key-request callback
 *  @param[out] sig receives the signature's own settings, owned by the operation (may be NULL)
 *  @return VYK_SUCCESS; VYK_ERROR_NO_SUITABLE_KEY when the key has no usable signing key or
 *          secret key; VYK_ERROR_BAD_PARAMETERS for a version 3 key */
VYK_API vyk_result_t vyk_op_sign_add_signature(vyk_op_sign_t op, vyk_key_handle_t key,
                                               vyk_op_sign_signature_t *sig);
/** Hash of one signature, over the operation's.
 *  @param[in] sig  the signature's settings
 *  @param[in] hash the hash ("SHA256", ...)
 *  @return VYK_SUCCESS; VYK_ERROR_BAD_PARAMETERS for an unknown hash or one that cannot sign */
VYK_API vyk_result_t vyk_op_sign_signature_set_hash(vyk_op_sign_signature_t sig, const char *hash);
/** Creation time of one signature, over the operation's.
 *  @param[in] sig    the signature's settings
 *  @param[in] create seconds since 1970; 0 for the time of signing
 *  @return VYK_SUCCESS */
VYK_API vyk_result_t vyk_op_sign_signature_set_creation_time(vyk_op_sign_signature_t sig,
                                                             uint32_t create);
/** Validity period of one signature, over the operation's.
 *  @param[in] sig     the signature's settings
 *  @param[in] expires seconds after its creation; 0 for none
 *  @return VYK_SUCCESS */
VYK_API vyk_result_t vyk_op_sign_signature_set_expiration_time(vyk_op_sign_signature_t sig,
                                                               uint32_t expires);
/** Whether the output is armored (attached and detached signing).
 *  @param[in] op      the operation
 *  @param[in] armored true to armor
 *  @return VYK_SUCCESS */
VYK_API vyk_result_t vyk_op_sign_set_armor(vyk_op_sign_t op, bool armored);
/** Whether attached and detached signatures are text signatures (type 0x01): the data is
 *  hashed with every line end as CR LF (a lone LF gets a CR; a lone CR, trailing blanks and
 *  the data written out stay as they are), and an attached message marks its literal data as
 *  text ('t'). Cleartext signatures are always text signatures.
 *  @param[in] op   the operation
 *  @param[in] text true for text signatures, false for binary ones (the default)
 *  @return VYK_SUCCESS */
VYK_API vyk_result_t vyk_op_sign_set_text_mode(vyk_op_sign_t op, bool text);
/** Compression of the signed message.
 *  @param[in] op          the operation
 *  @param[in] compression "Uncompressed", "ZIP", "ZLIB" or "BZip2"
 *  @param[in] level       1 to 9; 0 for none (checked when the operation executes:
 *                         VYK_ERROR_NOT_SUPPORTED)
 *  @return VYK_SUCCESS; VYK_ERROR_BAD_PARAMETERS for an unknown name */
VYK_API vyk_result_t vyk_op_sign_set_compression(vyk_op_sign_t op, const char *compression,
                                                 int level);
/** Default hash of the signatures (SHA256 when never set).
 *  @param[in] op   the operation
 *  @param[in] hash the hash ("SHA256", ...)
 *  @return VYK_SUCCESS; VYK_ERROR_BAD_PARAMETERS for an unknown hash or one that cannot sign */
VYK_API vyk_result_t vyk_op_sign_set_hash(vyk_op_sign_t op, const char *hash);
/** Default creation time of the signatures.
 *  @param[in] op     the operation
 *  @param[in] create seconds since 1970; 0 for the time of signing
 *  @return VYK_SUCCESS */
VYK_API vyk_result_t vyk_op_sign_set_creation_time(vyk_op_sign_t op, uint32_t create);
/** Default validity period of the signatures.
 *  @param[in] op     the operation
 *  @param[in] expire seconds after their creation; 0 for none
 *  @return VYK_SUCCESS */
VYK_API vyk_result_t vyk_op_sign_set_expiration_time(vyk_op_sign_t op, uint32_t expire);
/** File name written into the literal data header.
 *  @param[in] op       the operation
 *  @param[in] filename the name, or NULL for none
 *  @return VYK_SUCCESS */
VYK_API vyk_result_t vyk_op_sign_set_file_name(vyk_op_sign_t op, const char *filename);
/** Modification time written into the literal data header.
 *  @param[in] op    the operation
 *  @param[in] mtime seconds since 1970
 *  @return VYK_SUCCESS */
VYK_API vyk_result_t vyk_op_sign_set_file_mtime(vyk_op_sign_t op, uint32_t mtime);
/** Signs. Runs once. The output is kept only when this succeeds.
 *  @param[in] op the operation
 *  @return VYK_SUCCESS; VYK_ERROR_NULL_POINTER for a second call (its input and output are used
 *          up); VYK_ERROR_NO_SUITABLE_KEY (no signer, or a signer that went away);
 *          VYK_ERROR_BAD_PASSWORD; VYK_ERROR_NOT_SUPPORTED (a compression level); VYK_ERROR_READ;
 *          VYK_ERROR_WRITE; VYK_ERROR_SIGNING_FAILED */
VYK_API vyk_result_t vyk_op_sign_execute(vyk_op_sign_t op);
/** Frees the operation and its signature settings.
 *  @param[in] op the operation, or NULL (nothing happens)
 *  @return VYK_SUCCESS */
VYK_API vyk_result_t vyk_op_sign_destroy(vyk_op_sign_t op);

/** Creates an operation that encrypts (and optionally signs) input into output.
 *  @param[out] op     receives the operation, freed with vyk_op_encrypt_destroy()
 *  @param[in]  ffi    the context whose keys are used
 *  @param[in]  input  the data; stays the caller's
 *  @param[in]  output where the message goes; stays the caller's
 *  @return VYK_SUCCESS */
VYK_API vyk_result_t vyk_op_encrypt_create(vyk_op_encrypt_t *op, vyk_ffi_t ffi,
                                           vyk_input_t input, vyk_output_t output);
/** Adds a recipient; its encryption key (the newest usable encryption subkey, else the key) is
 *  chosen when the operation executes.
 *  @param[in] op  the operation
 *  @param[in] key the recipient
 *  @return VYK_SUCCESS; VYK_ERROR_NO_SUITABLE_KEY when the key is not in the keyrings */
VYK_API vyk_result_t vyk_op_encrypt_add_recipient(vyk_op_encrypt_t op, vyk_key_handle_t key);
/** Adds a signer, as vyk_op_sign_add_signature() does.
 *  @param[in]  op  the operation
 *  @param[in]  key the signer
 *  @param[out] sig receives the signature's own settings, owned by the operation (may be NULL)
 *  @return as vyk_op_sign_add_signature() */
VYK_API vyk_result_t vyk_op_encrypt_add_signature(vyk_op_encrypt_t op, vyk_key_handle_t key,
                                                  vyk_op_sign_signature_t *sig);
/** Default hash of the signatures, as vyk_op_sign_set_hash().
 *  @param[in] op   the operation
 *  @param[in] hash the hash ("SHA256", ...)
 *  @return VYK_SUCCESS; VYK_ERROR_BAD_PARAMETERS for an unknown hash or one that cannot sign */
VYK_API vyk_result_t vyk_op_encrypt_set_hash(vyk_op_encrypt_t op, const char *hash);
/** Default creation time of the signatures, as vyk_op_sign_set_creation_time().
 *  @param[in] op     the operation
 *  @param[in] create seconds since 1970; 0 for the time of signing
 *  @return VYK_SUCCESS */
VYK_API vyk_result_t vyk_op_encrypt_set_creation_time(vyk_op_encrypt_t op, uint32_t create);
/** Default validity period of the signatures, as vyk_op_sign_set_expiration_time().
 *  @param[in] op     the operation
 *  @param[in] expire seconds after their creation; 0 for none
 *  @return VYK_SUCCESS */
VYK_API vyk_result_t vyk_op_encrypt_set_expiration_time(vyk_op_encrypt_t op, uint32_t expire);
/** Adds a password the message can be decrypted with. Only the derived key is kept, and it is
 *  wiped once the message is written.
 *  @param[in] op         the operation
 *  @param[in] password   the password, or NULL to ask the password callback ("encrypt
 *                        (symmetric)"); not empty
 *  @param[in] s2k_hash   the S2K hash, or NULL for "SHA256"
 *  @param[in] iterations the S2K iteration count, or 0 for about 150 ms on this machine
 *  @param[in] s2k_cipher the cipher of the session key packet, or NULL for "AES256"
 *  @return VYK_SUCCESS; VYK_ERROR_BAD_PARAMETERS (an empty password, an unknown hash or cipher);
 *          VYK_ERROR_BAD_PASSWORD when the callback gives none */
VYK_API vyk_result_t vyk_op_encrypt_add_password(vyk_op_encrypt_t op, const char *password,
                                                 const char *s2k_hash, size_t iterations,
                                                 const char *s2k_cipher);
/** Whether the output is armored.
 *  @param[in] op      the operation
 *  @param[in] armored true to armor
 *  @return VYK_SUCCESS */
VYK_API vyk_result_t vyk_op_encrypt_set_armor(vyk_op_encrypt_t op, bool armored);
/** Whether the literal data is marked as text ('t') and the signatures made while encrypting
 *  are text signatures, as vyk_op_sign_set_text_mode().
 *  @param[in] op   the operation
 *  @param[in] text true for text, false for binary (the default)
 *  @return VYK_SUCCESS */
VYK_API vyk_result_t vyk_op_encrypt_set_text_mode(vyk_op_encrypt_t op, bool text);
/** Cipher of the data (default "AES256").
 *  @param[in] op     the operation
 *  @param[in] cipher the cipher ("AES256", ...)
 *  @return VYK_SUCCESS; VYK_ERROR_BAD_PARAMETERS for an unknown cipher */
VYK_API vyk_result_t vyk_op_encrypt_set_cipher(vyk_op_encrypt_t op, const char *cipher);
/** Integrity mode of the data.
 *  @param[in] op  the operation
 *  @param[in] alg "None" (CFB with a modification detection code, the default), "EAX" or "OCB";
 *                 AEAD needs a 16-byte-block cipher (else the execution gives
 *                 VYK_ERROR_BAD_PARAMETERS)
 *  @return VYK_SUCCESS; VYK_ERROR_BAD_PARAMETERS for another name */
VYK_API vyk_result_t vyk_op_encrypt_set_aead(vyk_op_encrypt_t op, const char *alg);
/** AEAD chunk size: chunks of 2^(bits + 6) bytes; 12 (256 KiB chunks) when never set.
 *  @param[in] op   the operation
 *  @param[in] bits 0 to 56
 *  @return VYK_SUCCESS; VYK_ERROR_BAD_PARAMETERS outside that range */
VYK_API vyk_result_t vyk_op_encrypt_set_aead_bits(vyk_op_encrypt_t op, int bits);
/** Compression of the data, as vyk_op_sign_set_compression().
 *  @param[in] op          the operation
 *  @param[in] compression "Uncompressed", "ZIP", "ZLIB" or "BZip2"
 *  @param[in] level       1 to 9; 0 for none
 *  @return VYK_SUCCESS; VYK_ERROR_BAD_PARAMETERS for an unknown name */
VYK_API vyk_result_t vyk_op_encrypt_set_compression(vyk_op_encrypt_t op, const char *compression,
                                                    int level);
/** File name written into the literal data header.
 *  @param[in] op       the operation
 *  @param[in] filename the name, or NULL for none
 *  @return VYK_SUCCESS */
VYK_API vyk_result_t vyk_op_encrypt_set_file_name(vyk_op_encrypt_t op, const char *filename);
/** Modification time written into the literal data header.
 *  @param[in] op    the operation
 *  @param[in] mtime seconds since 1970
 *  @return VYK_SUCCESS */
VYK_API vyk_result_t vyk_op_encrypt_set_file_mtime(vyk_op_encrypt_t op, uint32_t mtime);
/** Encrypts. Runs once. The output is kept only when this succeeds.
 *  @param[in] op the operation
 *  @return VYK_SUCCESS; VYK_ERROR_NULL_POINTER for a second call; VYK_ERROR_NO_SUITABLE_KEY (a
 *          recipient or signer without a usable key); VYK_ERROR_BAD_PARAMETERS (no recipient and
 *          no password, AEAD with a cipher that cannot); VYK_ERROR_BAD_PASSWORD;
 *          VYK_ERROR_READ; VYK_ERROR_WRITE */
VYK_API vyk_result_t vyk_op_encrypt_execute(vyk_op_encrypt_t op);
/** Frees the operation; its derived keys are wiped.
 *  @param[in] op the operation, or NULL (nothing happens)
 *  @return VYK_SUCCESS */
VYK_API vyk_result_t vyk_op_encrypt_destroy(vyk_op_encrypt_t op);

/** Verify flag: accept symmetrically encrypted data without integrity protection (packet tag
 *  9, refused by default as it can be altered unnoticed). */
#define VYK_VERIFY_ALLOW_UNPROTECTED (1U << 0)
/** Hold-back. Plaintext of a CFB message with a modification detection code (packet tag 18) is
 *  known to be genuine only at its end, so it is released only after that check: a file output
 *  gets it through its temporary file (renamed on success only), a memory output is wiped and
 *  hands out nothing after a failure, a null output drops it; for any other output (callback,
 *  device, pipe) it is held in memory until the check passed, up to the hold-back bound
 *  (32 MiB by default, vyk_op_verify_set_hold_back()). Past the bound, by default, the call
 *  fails with VYK_ERROR_NOT_SUPPORTED as soon as the plaintext passes it, and the output has
 *  received nothing. With this flag the held plaintext is released instead and the rest
 *  streams as it is decrypted: a failed check is reported only by the call's result at the end,
 *  and the output's closer gets discard = true. AEAD messages (tag 20) release each chunk
 *  after its tag and are never held back. */
#define VYK_VERIFY_STREAM_PAST_HOLD_BACK (1U << 2)

/** Password-encrypted session key packets tried per message (all encryption layers together):
 *  the first ones in stream order; any further ones are skipped with a log line. Within one
 *  message a password is derived once per distinct S2K specifier, and a protected secret key
 *  is unlocked (one password request) and checked once, however many packets name it. */
#define VYK_MAX_PASSWORD_PACKETS 32
/** Key derivation work allowed for the password packets of one message, in bytes hashed: as
 *  much as 8 derivations with the largest S2K count (65011712). A packet whose derivation
 *  would go past it is not tried, nor any after it, with a log line; so whatever a message
 *  holds, its passwords cost a bounded time. */
#define VYK_MAX_PASSWORD_S2K_BYTES (8ULL * 65011712ULL)

/** Creates an operation that reads a message, decrypting it when needed (keys and passwords come
 *  from the context) and checking its signatures.
 *  @param[out] op     receives the operation, freed with vyk_op_verify_destroy()
 *  @param[in]  ffi    the context whose keys are used
 *  @param[in]  input  the message; stays the caller's
 *  @param[in]  output where the plaintext goes, or NULL to read it and drop it
 *  @return VYK_SUCCESS */
VYK_API vyk_result_t vyk_op_verify_create(vyk_op_verify_t *op, vyk_ffi_t ffi, vyk_input_t input,
                                          vyk_output_t output);
/** Creates an operation that checks detached signatures over data.
 *  @param[out] op        receives the operation, freed with vyk_op_verify_destroy()
 *  @param[in]  ffi       the context whose keys are used
 *  @param[in]  input     the signed data; stays the caller's
 *  @param[in]  signature the signatures; stays the caller's
 *  @return VYK_SUCCESS */
VYK_API vyk_result_t vyk_op_verify_detached_create(vyk_op_verify_t *op, vyk_ffi_t ffi,
                                                   vyk_input_t input, vyk_input_t signature);
/** Sets VYK_VERIFY_* flags before the execution.
 *  @param[in] op    the operation
 *  @param[in] flags VYK_VERIFY_ALLOW_UNPROTECTED, VYK_VERIFY_KEEP_SESSION_KEY,
 *                   VYK_VERIFY_STREAM_PAST_HOLD_BACK
 *  @return VYK_SUCCESS; VYK_ERROR_BAD_PARAMETERS for other bits */
VYK_API vyk_result_t vyk_op_verify_set_flags(vyk_op_verify_t op, uint32_t flags);
/** Sets the hold-back bound of the operation (see VYK_VERIFY_STREAM_PAST_HOLD_BACK).
 *  @param[in] op    the operation
 *  @param[in] bytes the bound; default 32 MiB; 0 holds nothing back, so such a message to such an
 *                   output fails, or streams with the flag
 *  @return VYK_SUCCESS */
VYK_API vyk_result_t vyk_op_verify_set_hold_back(vyk_op_verify_t op, size_t bytes);
/* Session keys of a decrypted message, handed out and taken in (as sop's --session-key-out and
 * --with-session-key do). */
/** Verify flag: keep the session key that decrypts the message, for
 *  vyk_op_verify_get_session_key(); without it the key is not kept past its use. */
#define VYK_VERIFY_KEEP_SESSION_KEY (1U << 1)
/** Before the execution: decrypt with this session key before any key or password is tried.
 *  When it does not open the data, the message's keys and passwords are tried as usual.
 *  @param[in] op      the operation
 *  @param[in] cipher  the cipher name, such as "AES256"
 *  @param[in] key     the key bytes, copied and wiped with the operation
 *  @param[in] key_len their number, the cipher's key size
 *  @return VYK_SUCCESS; VYK_ERROR_BAD_PARAMETERS for an unknown cipher or a length that does not
 *          fit it */
VYK_API vyk_result_t vyk_op_verify_set_session_key(vyk_op_verify_t op, const char *cipher,
                                                   const uint8_t *key, size_t key_len);
/** After an execution with VYK_VERIFY_KEEP_SESSION_KEY: the session key that decrypted the
 *  message.
 *  @param[in]  op      the operation
 *  @param[out] cipher  receives the cipher name, a new text freed with vyk_buffer_destroy()
 *  @param[out] key     receives the key bytes, a new buffer freed with vyk_buffer_destroy() (which
 *                      wipes it)
 *  @param[out] key_len receives their number
 *  @return VYK_SUCCESS; VYK_ERROR_BAD_STATE without the flag or when nothing was decrypted */
VYK_API vyk_result_t vyk_op_verify_get_session_key(vyk_op_verify_t op, char **cipher,
                                                   uint8_t **key, size_t *key_len);
/** Reads the message. Nested signed messages report the signatures of every level, the outer
 *  first. Runs once.
 *  @param[in] op the operation
 *  @return VYK_SUCCESS, also when some signer keys are missing (their status says so) and for an
 *          encrypted message without signatures; VYK_ERROR_SIGNATURE_INVALID when a signature is
 *          invalid or expired; VYK_ERROR_NO_SIGNATURES_FOUND for data that is neither signed nor
 *          encrypted (nothing is written to the output); VYK_ERROR_BAD_FORMAT for malformed data
 *          or anything but padding after the one message; VYK_ERROR_NO_SUITABLE_KEY or
 *          VYK_ERROR_DECRYPT_FAILED when no key or password opens it; VYK_ERROR_BAD_PASSWORD;
 *          VYK_ERROR_MAC_INVALID when an integrity check fails; VYK_ERROR_NOT_SUPPORTED past the
 *          hold-back bound; VYK_ERROR_READ; VYK_ERROR_WRITE; VYK_ERROR_BAD_STATE for a second call
 *          (the results of the first stay) */
VYK_API vyk_result_t vyk_op_verify_execute(vyk_op_verify_t op);
/** Number of signature results.
 *  @param[in]  op    an executed operation
 *  @param[out] count receives the number
 *  @return VYK_SUCCESS */
VYK_API vyk_result_t vyk_op_verify_get_signature_count(vyk_op_verify_t op, size_t *count);
/** One signature result, owned by the operation.
 *  @param[in]  op  an executed operation
 *  @param[in]  idx index, below vyk_op_verify_get_signature_count()
 *  @param[out] sig receives the result
 *  @return VYK_SUCCESS; VYK_ERROR_BAD_PARAMETERS for an index beyond the count */
VYK_API vyk_result_t vyk_op_verify_get_signature_at(vyk_op_verify_t op, size_t idx,
                                                    vyk_op_verify_signature_t *sig);
/** File name and modification time of the literal data header.
 *  @param[in]  op       an executed operation
 *  @param[out] filename receives the name (a new text freed with vyk_buffer_destroy()), or NULL
 *                       when there is none; may be NULL when not wanted
 *  @param[out] mtime    receives the time; may be NULL when not wanted
 *  @return VYK_SUCCESS */
VYK_API vyk_result_t vyk_op_verify_get_file_info(vyk_op_verify_t op, char **filename,
                                                 uint32_t *mtime);
/** Frees the operation and its results.
 *  @param[in] op the operation, or NULL (nothing happens)
 *  @return VYK_SUCCESS */
VYK_API vyk_result_t vyk_op_verify_destroy(vyk_op_verify_t op);
/** Status of one signature.
 *  @param[in] sig the result
 *  @return VYK_SUCCESS for a good signature; VYK_ERROR_SIGNATURE_EXPIRED; VYK_ERROR_KEY_NOT_FOUND
 *          when no keyring holds the signer; VYK_ERROR_SIGNATURE_INVALID; VYK_ERROR_NOT_SUPPORTED
 *          for a signature packet of a version this library does not know (the others' outcome
 *          is not affected); VYK_ERROR_NULL_POINTER for a NULL sig */
VYK_API vyk_result_t vyk_op_verify_signature_get_status(vyk_op_verify_signature_t sig);
/** A signature handle with its own copy of the signature.
 *  @param[in]  sig    the result
 *  @param[out] handle receives a new handle, freed with vyk_signature_handle_destroy()
 *  @return VYK_SUCCESS */
VYK_API vyk_result_t vyk_op_verify_signature_get_handle(vyk_op_verify_signature_t sig,
                                                        vyk_signature_handle_t *handle);
/** Hash of one signature.
 *  @param[in]  sig  the result
 *  @param[out] hash receives the hash name, a new text freed with vyk_buffer_destroy()
 *  @return VYK_SUCCESS; VYK_ERROR_BAD_PARAMETERS for a hash without a name */
VYK_API vyk_result_t vyk_op_verify_signature_get_hash(vyk_op_verify_signature_t sig, char **hash);
/** The key that checked the signature (the signer found in the keyrings).
 *  @param[in]  sig the result
 *  @param[out] key receives a new handle, freed with vyk_key_handle_destroy()
 *  @return VYK_SUCCESS; VYK_ERROR_KEY_NOT_FOUND when there was none or it has been unloaded since */
VYK_API vyk_result_t vyk_op_verify_signature_get_key(vyk_op_verify_signature_t sig,
                                                     vyk_key_handle_t *key);
/** Creation time and validity period of one signature.
 *  @param[in]  sig     the result
 *  @param[out] create  receives seconds since 1970 (0 when absent); may be NULL
 *  @param[out] expires receives seconds after creation (0 when none); may be NULL
 *  @return VYK_SUCCESS */
VYK_API vyk_result_t vyk_op_verify_signature_get_times(vyk_op_verify_signature_t sig,
                                                       uint32_t *create, uint32_t *expires);
/** Decrypts input into output in one call. Signatures inside are checked and an invalid one
 *  fails the call, but no per-signature results are kept. Data without integrity protection is
 *  refused (see vyk_decrypt_ex()). A session key for a hidden recipient (key ID 0) is tried with
 *  every secret key that may decrypt it, in keyring order; each protected one asks the password
 *  callback.
 *  @param[in] ffi    the context whose keys and password callback are used
 *  @param[in] input  the message
 *  @param[in] output where the plaintext goes
 *  @return as vyk_op_verify_execute(), but VYK_SUCCESS for unsigned data that is not encrypted */
VYK_API vyk_result_t vyk_decrypt(vyk_ffi_t ffi, vyk_input_t input, vyk_output_t output);
/** vyk_decrypt() with flags. The hold-back bound is the default 32 MiB.
 *  @param[in] ffi    the context whose keys and password callback are used
 *  @param[in] input  the message
 *  @param[in] output where the plaintext goes
 *  @param[in] flags  VYK_VERIFY_ALLOW_UNPROTECTED, VYK_VERIFY_STREAM_PAST_HOLD_BACK
 *  @return as vyk_decrypt(); VYK_ERROR_BAD_PARAMETERS for other bits */
VYK_API vyk_result_t vyk_decrypt_ex(vyk_ffi_t ffi, vyk_input_t input, vyk_output_t output,
                                    uint32_t flags);

/* ---------------------------------------------------------------------------
 * Key export, revocation, removal, locking, protection and user IDs
 * ------------------------------------------------------------------------- */
#define VYK_KEYEXP_ARMORED (1U << 0) /**< export flag: an armored key block */
#define VYK_KEYEXP_PUBLIC (1U << 1)  /**< export flag: the public key */
#define VYK_KEYEXP_SECRET (1U << 2)  /**< export flag: the secret key */
#define VYK_KEYEXP_SUBKEYS (1U << 3) /**< export flag: a primary key's subkeys too */

/** Writes the key to an output, which is kept only when this succeeds. A subkey is written after
 *  its primary key. Secret keys are written as stored (protected keys stay protected, even when
 *  unlocked); certifications marked not exportable are left out.
 *  @param[in] handle the key
 *  @param[in] output where the key goes
 *  @param[in] flags  VYK_KEYEXP_PUBLIC or VYK_KEYEXP_SECRET (exactly one), with
 *                    VYK_KEYEXP_ARMORED for an armored key block and VYK_KEYEXP_SUBKEYS for a
 *                    primary key's subkeys too
 *  @return VYK_SUCCESS; VYK_ERROR_BAD_PARAMETERS (both or neither of public and secret, unknown
 *          bits, subkeys asked for a subkey); VYK_ERROR_NO_SUITABLE_KEY when the key is not there
 *          in the asked form; VYK_ERROR_NOT_IMPLEMENTED for a key held in the G10 format;
 *          VYK_ERROR_WRITE */
VYK_API vyk_result_t vyk_key_export(vyk_key_handle_t handle, vyk_output_t output, uint32_t flags);
/** Writes a revocation signature of a primary key, made with its secret key, to an output
 *  (kept only on success). Nothing is added to the keyrings: importing the signature with
 *  vyk_import_signatures() revokes the key.
 *  @param[in] handle a primary key whose secret key the context holds (or gets through the
 *                    key-request callback); a protected key is unlocked through the password
 *                    callback
 *  @param[in] output where the signature goes
 *  @param[in] flags  must be 0
 *  @param[in] hash   the hash, or NULL for "SHA256"
 *  @param[in] code   "no", "superseded", "compromised" or "retired", or NULL for "no"
 *  @param[in] reason the reason text, or NULL for none
 *  @return VYK_SUCCESS; VYK_ERROR_BAD_PARAMETERS (flags, a subkey, no secret key, an unknown hash
 *          or code); VYK_ERROR_BAD_PASSWORD; VYK_ERROR_WRITE */
VYK_API vyk_result_t vyk_key_export_revocation(vyk_key_handle_t handle, vyk_output_t output,
                                               uint32_t flags, const char *hash,
                                               const char *code, const char *reason);
/** Removes the handle's public and/or secret key object from its keyring and frees it; its
 *  subkeys stay.
 *  @param[in] handle the key
 *  @param[in] flags  VYK_KEYS_PUBLIC and/or VYK_KEYS_SECRET
 *  @return VYK_SUCCESS; VYK_ERROR_BAD_PARAMETERS (no flag, or the handle holds no key object of a
 *          kind asked); VYK_ERROR_BAD_STATE inside a callback of the context;
 *          VYK_ERROR_KEY_NOT_FOUND when the key was unloaded */
VYK_API vyk_result_t vyk_key_remove(vyk_key_handle_t handle, uint32_t flags);
/** Whether the secret key's secret numbers are not loaded (see vyk_key_unlock()).
 *  @param[in]  handle the key
 *  @param[out] result receives the answer
 *  @return VYK_SUCCESS; VYK_ERROR_NO_SUITABLE_KEY when there is no secret key */
VYK_API vyk_result_t vyk_key_is_locked(vyk_key_handle_t handle, bool *result);
/** Forgets the secret key's decrypted secret numbers (a key stored unprotected stays usable).
 *  @param[in] handle the key
 *  @return VYK_SUCCESS; VYK_ERROR_NO_SUITABLE_KEY when there is no secret key */
VYK_API vyk_result_t vyk_key_lock(vyk_key_handle_t handle);
/** Decrypts the secret key's secret numbers and keeps them until vyk_key_lock().
 *  @param[in] handle   the key
 *  @param[in] password the password, or NULL to ask the password callback ("unlock")
 *  @return VYK_SUCCESS; VYK_ERROR_BAD_PASSWORD (the key stays locked);
 *          VYK_ERROR_NO_SUITABLE_KEY when there is no secret key */
VYK_API vyk_result_t vyk_key_unlock(vyk_key_handle_t handle, const char *password);
/** Whether the stored secret key is protected by a password.
 *  @param[in]  handle the key
 *  @param[out] result receives the answer
 *  @return VYK_SUCCESS; VYK_ERROR_NO_SUITABLE_KEY when there is no secret key */
VYK_API vyk_result_t vyk_key_is_protected(vyk_key_handle_t handle, bool *result);
/** Protects the stored secret key with a password. A locked key is decrypted first with a
 *  password from the callback ("protect"); the key is locked afterwards when it was.
 *  @param[in] handle      the key
 *  @param[in] password    the new password (required)
 *  @param[in] cipher      the cipher, or NULL for "AES256"
 *  @param[in] cipher_mode the mode, or NULL for "CFB"
 *  @param[in] hash        the S2K hash, or NULL for "SHA256"
 *  @param[in] iterations  the S2K iteration count, or 0 for about 150 ms
 *  @return VYK_SUCCESS; VYK_ERROR_BAD_PARAMETERS for an unknown cipher, mode or hash;
 *          VYK_ERROR_NO_SUITABLE_KEY when there is no secret key; VYK_ERROR_GENERIC when the
 *          key cannot be decrypted or protected */
VYK_API vyk_result_t vyk_key_protect(vyk_key_handle_t handle, const char *password,
                                     const char *cipher, const char *cipher_mode,
                                     const char *hash, size_t iterations);
/** Stores the secret key without a password.
 *  @param[in] handle   the key
 *  @param[in] password its current password, or NULL to ask the password callback
 *                      ("unprotect")
 *  @return VYK_SUCCESS; VYK_ERROR_BAD_PASSWORD; VYK_ERROR_NO_SUITABLE_KEY when there is no secret
 *          key */
VYK_API vyk_result_t vyk_key_unprotect(vyk_key_handle_t handle, const char *password);
/** Adds a user ID to a primary key, certified with its secret key (unlocked through the password
 *  callback, "add userid", when it is locked).
 *  @param[in] handle     the primary key
 *  @param[in] uid        the user ID, at most 127 bytes
 *  @param[in] hash       the certification's hash ("SHA256", ...)
 *  @param[in] expiration the key's validity period stated in the certification: seconds after
 *                        its creation, 0 for none
 *  @param[in] key_flags  the key usage flags stated in the certification
 *  @param[in] primary    whether the user ID is marked the primary one
 *  @return VYK_SUCCESS; VYK_ERROR_BAD_PARAMETERS (an unknown hash, a user ID too long);
 *          VYK_ERROR_NO_SUITABLE_KEY when there is no secret key; VYK_ERROR_BAD_PASSWORD;
 *          VYK_ERROR_GENERIC when the certification cannot be made */
VYK_API vyk_result_t vyk_key_add_uid(vyk_key_handle_t handle, const char *uid, const char *hash,
                                     uint32_t expiration, uint8_t key_flags, bool primary);

/* ---------------------------------------------------------------------------
 * Key generation
 *
 * Generated keys go to the public keyring and (as a whole with it) to the secret keyring; a
 * failure leaves neither. Names are matched ignoring case.
 * ------------------------------------------------------------------------- */
/** A key generation operation: one primary key or one subkey. */
typedef struct vyk_op_generate_st *vyk_op_generate_t;

/** Generates keys from a JSON description and adds them to both keyrings (a failure adds
 *  nothing).
 *  @param[in]  ffi     the context
 *  @param[in]  json    {"primary": {...}, "sub": {...}} (either or both). Members: "type",
 *                      "curve", "length", "hash", "userid" (primary), "usage" (a text or an array),
 *                      "expiration" (seconds), "preferences" {"hashes", "ciphers", "compression"
 *                      arrays, "key server"} (primary), "protection" {"cipher", "mode",
 *                      "iterations", "hash"}. A "sub" alone names its primary in "primary":
 *                      {"userid"|"keyid"|"fingerprint"|"grip": text}
 *  @param[out] results receives {"primary":{"grip":"..."},"sub":{"grip":"..."}}, a new text freed
 *                      with vyk_buffer_destroy(); may be NULL when not wanted
 *  @return VYK_SUCCESS; VYK_ERROR_BAD_FORMAT for text that is not JSON;
 *          VYK_ERROR_BAD_PARAMETERS for an unknown, repeated or missing member or value;
 *          VYK_ERROR_KEY_NOT_FOUND when the primary of a "sub" alone is not in both keyrings;
 *          VYK_ERROR_KEY_GENERATION when generation fails */
VYK_API vyk_result_t vyk_generate_key_json(vyk_ffi_t ffi, const char *json, char **results);
/** Generates a primary key (sign and certify) with an optional subkey (encrypt), protects both
 *  with an optional password and adds them to both keyrings.
 *  @param[in]  ffi       the context
 *  @param[in]  key_alg   the primary's algorithm ("RSA", "DSA", "ECDSA", "EDDSA", "SM2")
 *  @param[in]  sub_alg   the subkey's algorithm, or NULL for no subkey
 *  @param[in]  key_bits  the primary's size, or 0 for the default
 *  @param[in]  sub_bits  the subkey's size, or 0 for the default
 *  @param[in]  key_curve the primary's curve, or NULL for the default
 *  @param[in]  sub_curve the subkey's curve, or NULL for the default
 *  @param[in]  userid    the user ID (required)
 *  @param[in]  password  protects both secret keys; NULL leaves them unprotected
 *  @param[out] key       receives a handle for the primary key (freed with
 *                        vyk_key_handle_destroy()); may be NULL when not wanted
 *  @return VYK_SUCCESS; VYK_ERROR_BAD_PARAMETERS for an unknown or unfit algorithm, size or
 *          curve; VYK_ERROR_KEY_GENERATION when generation fails */
VYK_API vyk_result_t vyk_generate_key_ex(vyk_ffi_t ffi, const char *key_alg, const char *sub_alg,
                                         uint32_t key_bits, uint32_t sub_bits,
                                         const char *key_curve, const char *sub_curve,
                                         const char *userid, const char *password,
                                         vyk_key_handle_t *key);
/** Generates an RSA primary key with an RSA subkey, as vyk_generate_key_ex() does.
 *  @param[in]  ffi      the context
 *  @param[in]  bits     the primary's size
 *  @param[in]  subbits  the subkey's size, or 0 for no subkey
 *  @param[in]  userid   the user ID (required)
 *  @param[in]  password protects both secret keys; NULL leaves them unprotected
 *  @param[out] key      receives a handle for the primary key; may be NULL
 *  @return as vyk_generate_key_ex() */
VYK_API vyk_result_t vyk_generate_key_rsa(vyk_ffi_t ffi, uint32_t bits, uint32_t subbits,
                                          const char *userid, const char *password,
                                          vyk_key_handle_t *key);
/** Generates a DSA primary key with an ElGamal subkey, as vyk_generate_key_ex() does.
 *  @param[in]  ffi      the context
 *  @param[in]  bits     the primary's size
 *  @param[in]  subbits  the subkey's size, or 0 for no subkey
 *  @param[in]  userid   the user ID (required)
 *  @param[in]  password protects both secret keys; NULL leaves them unprotected
 *  @param[out] key      receives a handle for the primary key; may be NULL
 *  @return as vyk_generate_key_ex() */
VYK_API vyk_result_t vyk_generate_key_dsa_eg(vyk_ffi_t ffi, uint32_t bits, uint32_t subbits,
                                             const char *userid, const char *password,
                                             vyk_key_handle_t *key);
/** Generates an ECDSA primary key with an ECDH subkey on one curve, as vyk_generate_key_ex()
 *  does.
 *  @param[in]  ffi      the context
 *  @param[in]  curve    the curve ("NIST P-256", ...)
 *  @param[in]  userid   the user ID (required)
 *  @param[in]  password protects both secret keys; NULL leaves them unprotected
 *  @param[out] key      receives a handle for the primary key; may be NULL
 *  @return as vyk_generate_key_ex() */
VYK_API vyk_result_t vyk_generate_key_ec(vyk_ffi_t ffi, const char *curve, const char *userid,
                                         const char *password, vyk_key_handle_t *key);
/** Generates an EdDSA (Ed25519) primary key with an ECDH Curve25519 subkey, as
 *  vyk_generate_key_ex() does.
 *  @param[in]  ffi      the context
 *  @param[in]  userid   the user ID (required)
 *  @param[in]  password protects both secret keys; NULL leaves them unprotected
 *  @param[out] key      receives a handle for the primary key; may be NULL
 *  @return as vyk_generate_key_ex() */
VYK_API vyk_result_t vyk_generate_key_25519(vyk_ffi_t ffi, const char *userid,
                                            const char *password, vyk_key_handle_t *key);
/** Generates an SM2 primary key with an SM2 subkey, as vyk_generate_key_ex() does.
 *  @param[in]  ffi      the context
 *  @param[in]  userid   the user ID (required)
 *  @param[in]  password protects both secret keys; NULL leaves them unprotected
 *  @param[out] key      receives a handle for the primary key; may be NULL
 *  @return as vyk_generate_key_ex() */
VYK_API vyk_result_t vyk_generate_key_sm2(vyk_ffi_t ffi, const char *userid,
                                          const char *password, vyk_key_handle_t *key);

/** Creates an operation that generates a primary key.
 *  @param[out] op  receives the operation, freed with vyk_op_generate_destroy()
 *  @param[in]  ffi the context
 *  @param[in]  alg an algorithm that can sign: "RSA", "DSA", "ECDSA", "EDDSA", "SM2"
 *  @return VYK_SUCCESS; VYK_ERROR_BAD_PARAMETERS for an unknown algorithm or one that cannot
 *          sign */
VYK_API vyk_result_t vyk_op_generate_create(vyk_op_generate_t *op, vyk_ffi_t ffi, const char *alg);
/** Creates an operation that generates a subkey for a primary key.
 *  @param[out] op      receives the operation, freed with vyk_op_generate_destroy()
 *  @param[in]  ffi     the context
 *  @param[in]  primary a primary key whose secret key the context holds and which can certify
 *  @param[in]  alg     the subkey's algorithm
 *  @return VYK_SUCCESS; VYK_ERROR_BAD_PARAMETERS for an unknown algorithm or an unfit primary */
VYK_API vyk_result_t vyk_op_generate_subkey_create(vyk_op_generate_t *op, vyk_ffi_t ffi,
                                                   vyk_key_handle_t primary, const char *alg);
/** Key size.
 *  @param[in] op   an operation for RSA, DSA or ElGamal
 *  @param[in] bits the size in bits
 *  @return VYK_SUCCESS; VYK_ERROR_BAD_PARAMETERS for other algorithms */
VYK_API vyk_result_t vyk_op_generate_set_bits(vyk_op_generate_t op, uint32_t bits);
/** Hash of the self-signature.
 *  @param[in] op   the operation
 *  @param[in] hash the hash ("SHA256", ...)
 *  @return VYK_SUCCESS; VYK_ERROR_BAD_PARAMETERS for an unknown hash */
VYK_API vyk_result_t vyk_op_generate_set_hash(vyk_op_generate_t op, const char *hash);
/** Size of a DSA key's q.
 *  @param[in] op    a DSA operation
 *  @param[in] qbits the size in bits
 *  @return VYK_SUCCESS; VYK_ERROR_BAD_PARAMETERS for other algorithms */
VYK_API vyk_result_t vyk_op_generate_set_dsa_qbits(vyk_op_generate_t op, uint32_t qbits);
/** Curve of the key.
 *  @param[in] op    an ECDH, ECDSA or SM2 operation
 *  @param[in] curve the curve ("NIST P-256", ...)
 *  @return VYK_SUCCESS; VYK_ERROR_BAD_PARAMETERS for an unknown curve or another algorithm */
VYK_API vyk_result_t vyk_op_generate_set_curve(vyk_op_generate_t op, const char *curve);
/** Password that protects the new secret key; copied, and wiped when the operation is
 *  destroyed.
 *  @param[in] op       the operation
 *  @param[in] password the password
 *  @return VYK_SUCCESS */
VYK_API vyk_result_t vyk_op_generate_set_protection_password(vyk_op_generate_t op,
                                                             const char *password);
/** Whether the new secret key is protected with a password asked of the password callback
 *  ("protect") when no password was set.
 *  @param[in] op      the operation
 *  @param[in] request true to ask
 *  @return VYK_SUCCESS */
VYK_API vyk_result_t vyk_op_generate_set_request_password(vyk_op_generate_t op, bool request);
/** Cipher that protects the new secret key.
 *  @param[in] op     the operation
 *  @param[in] cipher the cipher ("AES256", ...)
 *  @return VYK_SUCCESS; VYK_ERROR_BAD_PARAMETERS for an unknown cipher */
VYK_API vyk_result_t vyk_op_generate_set_protection_cipher(vyk_op_generate_t op,
                                                           const char *cipher);
/** S2K hash of the new secret key's protection.
 *  @param[in] op   the operation
 *  @param[in] hash the hash ("SHA256", ...)
 *  @return VYK_SUCCESS; VYK_ERROR_BAD_PARAMETERS for an unknown hash */
VYK_API vyk_result_t vyk_op_generate_set_protection_hash(vyk_op_generate_t op, const char *hash);
/** Cipher mode of the new secret key's protection.
 *  @param[in] op   the operation
 *  @param[in] mode the mode ("CFB", ...)
 *  @return VYK_SUCCESS; VYK_ERROR_BAD_PARAMETERS for an unknown mode */
VYK_API vyk_result_t vyk_op_generate_set_protection_mode(vyk_op_generate_t op, const char *mode);
/** S2K iteration count of the new secret key's protection.
 *  @param[in] op         the operation
 *  @param[in] iterations the count, or 0 for about 150 ms
 *  @return VYK_SUCCESS */
VYK_API vyk_result_t vyk_op_generate_set_protection_iterations(vyk_op_generate_t op,
                                                               uint32_t iterations);
/** Adds a key usage.
 *  @param[in] op    the operation
 *  @param[in] usage "sign", "certify", "encrypt" or "authenticate"
 *  @return VYK_SUCCESS; VYK_ERROR_BAD_PARAMETERS for an unknown usage; VYK_ERROR_NOT_SUPPORTED
 *          for a usage the algorithm cannot have */
VYK_API vyk_result_t vyk_op_generate_add_usage(vyk_op_generate_t op, const char *usage);
/** Removes every key usage.
 *  @param[in] op the operation
 *  @return VYK_SUCCESS */
VYK_API vyk_result_t vyk_op_generate_clear_usage(vyk_op_generate_t op);
/** User ID of a primary key (default "<alg> <bits>-bit key <login@localhost>").
 *  @param[in] op     a primary-key operation
 *  @param[in] userid the user ID, at most 127 bytes
 *  @return VYK_SUCCESS; VYK_ERROR_BAD_PARAMETERS for a subkey operation or a user ID too long */
VYK_API vyk_result_t vyk_op_generate_set_userid(vyk_op_generate_t op, const char *userid);
/** Validity period of the new key.
 *  @param[in] op         the operation
 *  @param[in] expiration seconds after creation, or 0 for none
 *  @return VYK_SUCCESS */
VYK_API vyk_result_t vyk_op_generate_set_expiration(vyk_op_generate_t op, uint32_t expiration);
/** Empties the preferred hashes of a primary key.
 *  @param[in] op a primary-key operation
 *  @return VYK_SUCCESS; VYK_ERROR_BAD_PARAMETERS for a subkey operation */
VYK_API vyk_result_t vyk_op_generate_clear_pref_hashes(vyk_op_generate_t op);
/** Adds a preferred hash of a primary key.
 *  @param[in] op   a primary-key operation
 *  @param[in] hash the hash ("SHA256", ...)
 *  @return VYK_SUCCESS; VYK_ERROR_BAD_PARAMETERS for a subkey operation or an unknown hash */
VYK_API vyk_result_t vyk_op_generate_add_pref_hash(vyk_op_generate_t op, const char *hash);
/** Empties the preferred compression algorithms of a primary key.
 *  @param[in] op a primary-key operation
 *  @return VYK_SUCCESS; VYK_ERROR_BAD_PARAMETERS for a subkey operation */
VYK_API vyk_result_t vyk_op_generate_clear_pref_compression(vyk_op_generate_t op);
/** Adds a preferred compression algorithm of a primary key.
 *  @param[in] op          a primary-key operation
 *  @param[in] compression "Uncompressed", "ZIP", "ZLIB" or "BZip2"
 *  @return VYK_SUCCESS; VYK_ERROR_BAD_PARAMETERS for a subkey operation or an unknown name */
VYK_API vyk_result_t vyk_op_generate_add_pref_compression(vyk_op_generate_t op,
                                                          const char *compression);
/** Empties the preferred ciphers of a primary key.
 *  @param[in] op a primary-key operation
 *  @return VYK_SUCCESS; VYK_ERROR_BAD_PARAMETERS for a subkey operation */
VYK_API vyk_result_t vyk_op_generate_clear_pref_ciphers(vyk_op_generate_t op);
/** Adds a preferred cipher of a primary key.
 *  @param[in] op     a primary-key operation
 *  @param[in] cipher the cipher ("AES256", ...)
 *  @return VYK_SUCCESS; VYK_ERROR_BAD_PARAMETERS for a subkey operation or an unknown cipher */
VYK_API vyk_result_t vyk_op_generate_add_pref_cipher(vyk_op_generate_t op, const char *cipher);
/** Preferred key server of a primary key.
 *  @param[in] op        a primary-key operation
 *  @param[in] keyserver the key server's URI, or NULL for none
 *  @return VYK_SUCCESS; VYK_ERROR_BAD_PARAMETERS for a subkey operation */
VYK_API vyk_result_t vyk_op_generate_set_pref_keyserver(vyk_op_generate_t op,
                                                        const char *keyserver);
/** Generates the key and adds it to both keyrings (a failure adds nothing).
 *  @param[in] op the operation
 *  @return VYK_SUCCESS; VYK_ERROR_KEY_GENERATION when generation fails; VYK_ERROR_KEY_NOT_FOUND
 *          when a subkey's primary left the keyrings; VYK_ERROR_BAD_PARAMETERS when the key
 *          cannot be protected */
VYK_API vyk_result_t vyk_op_generate_execute(vyk_op_generate_t op);
/** A handle for the generated key.
 *  @param[in]  op     an operation that executed successfully
 *  @param[out] handle receives a new handle, freed with vyk_key_handle_destroy()
 *  @return VYK_SUCCESS; VYK_ERROR_BAD_PARAMETERS before a successful execution;
 *          VYK_ERROR_KEY_NOT_FOUND when the key left the keyrings since */
VYK_API vyk_result_t vyk_op_generate_get_key(vyk_op_generate_t op, vyk_key_handle_t *handle);
/** Frees the operation; its password is wiped.
 *  @param[in] op the operation, or NULL (nothing happens)
 *  @return VYK_SUCCESS */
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

/** Writes a text description of every packet of input (binary, armored, several armored blocks
 *  or cleartext-signed) to output; compressed data is opened (a literal inside it is shown to
 *  its header unless VYK_DUMP_PACKETS is given), encrypted data described and skipped. On
 *  failure the text written so far stays in the output, which is then not kept.
 *  @param[in] input  the data
 *  @param[in] output where the text goes
 *  @param[in] flags  VYK_DUMP_* bits
 *  @return VYK_SUCCESS; VYK_ERROR_BAD_PARAMETERS for other flag bits; VYK_ERROR_BAD_FORMAT or
 *          VYK_ERROR_READ for data that cannot be read; VYK_ERROR_WRITE */
VYK_API vyk_result_t vyk_dump_packets_to_output(vyk_input_t input, vyk_output_t output,
                                                uint32_t flags);
/** JSON array describing every packet of input, as vyk_dump_packets_to_output() walks them.
 *  Texts from the data (user IDs, file names, URIs, ...) that are not valid UTF-8 are given as
 *  hex, with a member "<name>.hex": true beside them; identifiers that cannot be computed are
 *  null.
 *  @param[in]  input  the data
 *  @param[in]  flags  VYK_DUMP_* bits
 *  @param[out] result receives a new text freed with vyk_buffer_destroy() (which wipes it: it may
 *                     hold secret key bytes with VYK_DUMP_SECRETS); untouched on failure
 *  @return VYK_SUCCESS; VYK_ERROR_NOT_ENOUGH_DATA for empty input; VYK_ERROR_BAD_PARAMETERS for
 *          other flag bits; VYK_ERROR_BAD_FORMAT or VYK_ERROR_READ for data that cannot be read */
VYK_API vyk_result_t vyk_dump_packets_to_json(vyk_input_t input, uint32_t flags, char **result);
/** JSON dump (as vyk_dump_packets_to_json()) of the packets stored with a key.
 *  @param[in]  handle the key
 *  @param[in]  secret true for its secret key, false for its public key
 *  @param[in]  flags  VYK_DUMP_* bits
 *  @param[out] result receives a new text freed with vyk_buffer_destroy()
 *  @return VYK_SUCCESS; VYK_ERROR_BAD_PARAMETERS for a handle without that key, a key held in the
 *          G10 format, packets that cannot be written or other flag bits */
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

/** JSON description of a key (its public key when there is one): algorithm, size, identifiers,
 *  validity, usage, subkeys or primary key, public and secret parts, user IDs and, with flags,
 *  key numbers and signatures.
 *  @param[in]  handle the key
 *  @param[in]  flags  VYK_KEY_JSON_* bits; other bits are ignored
 *  @param[out] result receives a new text freed with vyk_buffer_destroy(), which wipes it (it may
 *                     hold secret numbers)
 *  @return VYK_SUCCESS; VYK_ERROR_KEY_NOT_FOUND when the key was unloaded */
VYK_API vyk_result_t vyk_key_to_json(vyk_key_handle_t handle, uint32_t flags, char **result);
/** JSON dump of one signature, as vyk_dump_packets_to_json() describes a packet.
 *  @param[in]  sig   the signature
 *  @param[in]  flags VYK_DUMP_MPI, VYK_DUMP_PACKETS and VYK_DUMP_GRIPS
 *  @param[out] json  receives a new text freed with vyk_buffer_destroy()
 *  @return VYK_SUCCESS; VYK_ERROR_BAD_PARAMETERS for other flag bits */
VYK_API vyk_result_t vyk_signature_packet_to_json(vyk_signature_handle_t sig, uint32_t flags,
                                                  char **json);

#ifdef __cplusplus
}
#endif

#endif /* VYK_VYK_H_ */
