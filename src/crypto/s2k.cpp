/*
 * Derives keys from passwords with the OpenPGP S2K schemes and converts iteration counts between
 * byte counts and their one-byte coding. Derivation from a descriptor and the simple and salted
 * variants all end in one Botan call, differing only in salt and count. Calibration times the hash
 * on the monotonic clock, scales the measured speed to the wanted duration and passes the result
 * through the coding, so a successful answer is a count one byte can express exactly. The state
 * kept between calls is a per-thread tally of derivations.
 */
#include "crypto/s2k.h"

#include <stdio.h>
#include <time.h>
#include <botan/ffi.h>
#include "crypto/hash.h"
#include "base/logging.h"

namespace {

// Largest byte count the one-byte coding can express (coded byte 255).
constexpr size_t S2K_MAX_ITERATIONS = 65011712;
// Coded byte of 65536, the lowest count calibration hands out.
constexpr uint8_t S2K_MIN_CALIBRATED_CODE = 96;

uint64_t
now_usec()
{
    struct timespec ts = {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t) ts.tv_sec * 1000000ULL + (uint64_t) ts.tv_nsec / 1000ULL;
}

thread_local uint64_t derive_count = 0;

} // namespace

uint64_t
pgp_s2k_derive_count(void)
{
    return derive_count;
}

bool
pgp_s2k_derive_key(const pgp_s2k_t *s2k, const char *password, uint8_t *key, size_t keysize)
{
    if (!s2k || !password || !key) {
        return false;
    }
    const uint8_t *salt = NULL;
    // Botan hashes salt and password at least once in full whatever the count, so 1 means a single
    // pass for the simple and salted schemes.
    size_t         iterations = 1;
    switch (s2k->specifier) {
    case PGP_S2KS_SIMPLE:
        break;
    case PGP_S2KS_SALTED:
        salt = s2k->salt;
        break;
    case PGP_S2KS_ITERATED_AND_SALTED:
        salt = s2k->salt;
        // A field of 96 is a coded byte and becomes 65536, while a field of 65536 is already a
        // byte count and is used as it stands.
        iterations = s2k->iterations < 256 ? pgp_s2k_decode_iterations((uint8_t) s2k->iterations) :
                                             s2k->iterations;
        break;
    default:
        return false;
    }
    // Counted after the argument and specifier checks but before the work, so a derivation that
    // fails in Botan is included and a refused request is not.
    derive_count++;
    // The result is a Botan status, where zero is success, the reverse of this function's bool.
    if (pgp_s2k_iterated(s2k->hash_alg, key, keysize, password, salt, iterations)) {
        VYK_LOG("s2k failed");
        return false;
    }
    return true;
}

int
pgp_s2k_iterated(pgp_hash_alg_t alg,
                 uint8_t *      out,
                 size_t         output_len,
                 const char *   password,
                 const uint8_t *salt,
                 size_t         iterations)
{
    if (!out || !password) {
        return BOTAN_FFI_ERROR_NULL_POINTER;
    }
    const char *hash_name = pgp_hash_name_botan(alg);
    if (!hash_name) {
        return BOTAN_FFI_ERROR_BAD_PARAMETER;
    }
    char s2k_algo[128];
    snprintf(s2k_algo, sizeof(s2k_algo), "OpenPGP-S2K(%s)", hash_name);
    // botan_pwdhash is Botan's current form of botan_pbkdf: same algorithm, same result;
    // a password length of 0 makes Botan take the text up to its terminating zero.
    return botan_pwdhash(
      s2k_algo, iterations, 0, 0, out, output_len, password, 0, salt, salt ? PGP_SALT_SIZE : 0);
}

int
pgp_s2k_salted(pgp_hash_alg_t alg,
               uint8_t *      out,
               size_t         output_len,
               const char *   password,
               const uint8_t *salt)
{
    return pgp_s2k_iterated(alg, out, output_len, password, salt, 1);
}

int
pgp_s2k_simple(pgp_hash_alg_t alg, uint8_t *out, size_t output_len, const char *password)
{
    return pgp_s2k_salted(alg, out, output_len, password, NULL);
}

size_t
pgp_s2k_decode_iterations(uint8_t c)
{
    // The low four bits plus 16 are shifted left by the high four bits plus 6. Code 0 gives 16 <<
    // 6 = 1024, code 96 gives 16 << 12 = 65536 and code 255 gives 31 << 21 = 65011712.
    return (16 + ((size_t) c & 15)) << ((c >> 4) + 6);
}

uint8_t
pgp_s2k_encode_iterations(size_t count)
{
    if (count >= S2K_MAX_ITERATIONS) {
        return 255;
    }
    for (unsigned c = 0; c < 255; c++) {
        // Decoded counts grow with the code, so the first match is the smallest count not below
        // the request: 65537 gives code 97, which decodes to 69632. Rounding is thus upwards, up
        // to the maximum.
        if (pgp_s2k_decode_iterations((uint8_t) c) >= count) {
            return (uint8_t) c;
        }
    }
    return 255;
}

size_t
pgp_s2k_round_iterations(size_t count)
{
    return pgp_s2k_decode_iterations(pgp_s2k_encode_iterations(count));
}

// Zero for either time selects its default, 150 ms wanted and a 10 ms trial. A return of 0 means
// the hash could not be created and is not a usable count.
size_t
pgp_s2k_compute_iters(pgp_hash_alg_t alg, size_t desired_msec, size_t trial_msec)
{
    if (!desired_msec) {
        desired_msec = 150;
    }
    if (!trial_msec) {
        trial_msec = 10;
    }
    pgp_hash_t hash = {};
    if (!pgp_hash_create(&hash, alg)) {
        VYK_LOG("failed to create hash object");
        return 0;
    }

    const uint64_t start = now_usec();
    const uint64_t trial_usec = (uint64_t) trial_msec * 1000;
    uint8_t        buf[8192] = {0};
    uint64_t       bytes = 0;
    uint64_t       end = start;
    // The clock is read after each 8 KiB block, so the trial can overrun; the speed is therefore
    // taken from the measured duration, not from trial_usec.
    while (end - start < trial_usec) {
        pgp_hash_add(&hash, buf, sizeof(buf));
        bytes += sizeof(buf);
        end = now_usec();
    }
    pgp_hash_finish(&hash, buf);

    const uint64_t duration = end - start;
    if (!duration) {
        return pgp_s2k_decode_iterations(S2K_MIN_CALIBRATED_CODE);
    }
    const double bytes_per_usec = (double) bytes / (double) duration;
    const double desired_usec = (double) desired_msec * 1000.0;
    // For example, 4096000 bytes in 10000 usec is 409.6 bytes per usec; 150 ms then asks for
    // 61440000 bytes, which encodes as 254 and returns 62914560.
    const double bytes_for_target = bytes_per_usec * desired_usec;
    // Counts beyond the coding's range saturate instead of overflowing the conversion.
    const uint8_t iters = bytes_for_target >= (double) S2K_MAX_ITERATIONS ?
                            255 :
                            pgp_s2k_encode_iterations((size_t) bytes_for_target);
    VYK_DLOG("PGP S2K hash %d tuned bytes/usec=%f desired_usec=%f bytes_for_target=%f iters %d",
             (int) alg,
             bytes_per_usec,
             desired_usec,
             bytes_for_target,
             (int) iters);
    // A slow hash or a short target is raised to code 96, so the result is at least 65536 even if
    // that takes longer than desired.
    return pgp_s2k_decode_iterations(iters < S2K_MIN_CALIBRATED_CODE ? S2K_MIN_CALIBRATED_CODE : iters);
}
