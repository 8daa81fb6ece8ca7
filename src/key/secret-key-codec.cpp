// The registered secret-key codecs, one slot per key store format.
#include <atomic>
#include "key/secret-key-codec.h"
#include "base/logging.h"

namespace {

// Constant-initialized (all null), so a codec may be registered before or during the start of
// the program without any order of initialization to respect.
const size_t                                 CODEC_SLOTS = PGP_KEY_STORE_G10 + 1;
std::atomic<const pgp_secret_key_codec_t *> codecs[CODEC_SLOTS];

bool
slot_of(pgp_key_store_format_t format, size_t *slot)
{
    if ((format <= PGP_KEY_STORE_UNKNOWN) || ((size_t) format >= CODEC_SLOTS)) {
        return false;
    }
    *slot = (size_t) format;
    return true;
}

} // namespace

const pgp_secret_key_codec_t *
pgp_secret_key_codec_set(pgp_key_store_format_t format, const pgp_secret_key_codec_t *codec)
{
    size_t slot = 0;
    if (!slot_of(format, &slot)) {
        VYK_LOG("invalid format: %d", (int) format);
        return NULL;
    }
    return codecs[slot].exchange(codec);
}

const pgp_secret_key_codec_t *
pgp_secret_key_codec_get(pgp_key_store_format_t format)
{
    size_t                        slot = 0;
    const pgp_secret_key_codec_t *codec = slot_of(format, &slot) ? codecs[slot].load() : NULL;
    if (!codec) {
        VYK_LOG("no secret key codec registered for key store format %d", (int) format);
    }
    return codec;
}
