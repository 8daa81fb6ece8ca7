// The hashing thread gives the digest of feeding the hash directly, for any job sizes, with the
// queue full or not, and ends cleanly whether it was started, used or not.
#include <gtest/gtest.h>
#include <vector>
#include "crypto/hash-worker.h"
#include "bytes.h"

namespace {

bytes
digest_of(pgp_hash_t *hash)
{
    uint8_t d[PGP_MAX_HASH_SIZE];
    size_t  len = pgp_hash_finish(hash, d);
    return bytes(d, d + len);
}

} // namespace

TEST(HashWorker, SameDigestAsDirectHashing)
{
    bytes data = pattern(3 * 1024 * 1024 + 77, 3);
    // job sizes from empty to large; each run waits on a different schedule
    const size_t sizes[] = {0, 1, 63, 64, 65, 4096, 100000, 262144, 7};
    // each wake-up batch (per job, per several: a wait on a shorter batch must still end) with
    // each waiting schedule, with the waiting caller hashing jobs itself or not
    const size_t batches[] = {1, 4, 8}, waits[] = {1, 3, 100};
    for (size_t run = 0; run < 18; run++) {
        size_t batch = batches[(run / 3) % 3], wait_every = waits[run % 3];
        bool   help = run >= 9;
        SCOPED_TRACE(testing::Message() << "batch " << batch << ", wait every " << wait_every
                                        << (help ? ", helping" : ""));
        pgp_hash_t direct = {}, threaded = {};
        ASSERT_TRUE(pgp_hash_create(&direct, PGP_HASH_SHA1));
        ASSERT_TRUE(pgp_hash_create(&threaded, PGP_HASH_SHA1));
        pgp_hash_worker worker;
        ASSERT_TRUE(worker.start(&threaded, batch, help));
        EXPECT_TRUE(worker.running());
        EXPECT_FALSE(worker.start(&threaded));
        size_t   pos = 0;
        uint64_t ticket = 0;
        for (size_t i = 0; pos < data.size(); i++) {
            size_t n = std::min(sizes[i % 9], data.size() - pos);
            pgp_hash_add(&direct, data.data() + pos, n);
            ticket = worker.submit(data.data() + pos, n);
            if (!(i % wait_every)) {
                worker.wait(ticket);
            }
            pos += n;
        }
        worker.stop();
        EXPECT_FALSE(worker.running());
        worker.stop();
        EXPECT_EQ(digest_of(&threaded), digest_of(&direct));
        if (help && (batch == 8) && (wait_every == 1)) {
            // the thread is never woken: the caller hashes every job
            EXPECT_GT(worker.helped(), 0u);
        }
    }
}

TEST(HashWorker, EndsWithoutUse)
{
    {
        pgp_hash_worker idle;
        idle.stop();
    }
    pgp_hash_t hash = {};
    ASSERT_TRUE(pgp_hash_create(&hash, PGP_HASH_SHA256));
    {
        // started and destroyed with work queued: the destructor hashes it and joins
        pgp_hash_worker worker;
        ASSERT_TRUE(worker.start(&hash));
        static const uint8_t abc[3] = {'a', 'b', 'c'};
        worker.submit(abc, 3);
    }
    bytes expect = {0xba, 0x78, 0x16, 0xbf, 0x8f, 0x01, 0xcf, 0xea, 0x41, 0x41, 0x40,
                    0xde, 0x5d, 0xae, 0x22, 0x23, 0xb0, 0x03, 0x61, 0xa3, 0x96, 0x17,
                    0x7a, 0x9c, 0xb4, 0x10, 0xff, 0x61, 0xf2, 0x00, 0x15, 0xad};
    EXPECT_EQ(digest_of(&hash), expect);
    pgp_hash_worker bad;
    EXPECT_FALSE(bad.start(nullptr));
}
