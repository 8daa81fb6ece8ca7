// AEAD chunk jobs: opened inline and on helper threads alike, a wrong chunk tag or final tag
// failing only its own job, and stopping with jobs still queued.
#include <gtest/gtest.h>
#include <cstring>
#include <vector>
#include "bytes.h"
#include "crypto/aead-worker.h"

namespace {

struct Sealed {
    bytes          buf; // chunk with tag, then the final tag
    pgp_aead_job_t job;
};

// Seals pt as one chunk (nonce and ad from seed) and, for last, an empty final piece behind it.
void
seal(pgp_crypt_t *enc, pgp_aead_alg_t aalg, const bytes &pt, uint8_t seed, bool last, Sealed *s)
{
    memset(&s->job, 0, sizeof(s->job));
    pgp_aead_job_t &job = s->job;
    job.nonce_len = pgp_cipher_aead_nonce_len(aalg);
    bytes n = pattern(job.nonce_len, seed), fn = pattern(job.nonce_len, seed + 100);
    bytes ad = pattern(sizeof(job.ad), seed), fad = pattern(sizeof(job.final_ad), seed + 50);
    memcpy(job.nonce, n.data(), n.size());
    memcpy(job.final_nonce, fn.data(), fn.size());
    memcpy(job.ad, ad.data(), ad.size());
    memcpy(job.final_ad, fad.data(), fad.size());
    s->buf.assign(pt.size() + 32, 0);
    ASSERT_EQ(pgp_cipher_aead_set_ad(enc, job.ad, sizeof(job.ad)), VYK_SUCCESS);
    ASSERT_EQ(pgp_cipher_aead_start(enc, job.nonce, job.nonce_len), VYK_SUCCESS);
    ASSERT_EQ(pgp_cipher_aead_finish(enc, s->buf.data(), pt.data(), pt.size()), VYK_SUCCESS);
    job.len = pt.size() + 16;
    job.last = last;
    if (last) {
        ASSERT_EQ(pgp_cipher_aead_set_ad(enc, job.final_ad, sizeof(job.final_ad)), VYK_SUCCESS);
        ASSERT_EQ(pgp_cipher_aead_start(enc, job.final_nonce, job.nonce_len), VYK_SUCCESS);
        ASSERT_EQ(pgp_cipher_aead_finish(enc, s->buf.data() + job.len, NULL, 0), VYK_SUCCESS);
    }
    job.data = s->buf.data();
}

} // namespace

TEST(AeadWorker, JobsInlineAndOnThreads)
{
    for (pgp_aead_alg_t aalg : {PGP_AEAD_EAX, PGP_AEAD_OCB}) {
        SCOPED_TRACE(aalg == PGP_AEAD_EAX ? "EAX" : "OCB");
        bytes       key = pattern(32, 0x11);
        pgp_crypt_t enc, inl, dec[2];
        ASSERT_EQ(pgp_cipher_aead_init(&enc, PGP_SA_AES_256, aalg, key.data(), false), VYK_SUCCESS);
        ASSERT_EQ(pgp_cipher_aead_init(&inl, PGP_SA_AES_256, aalg, key.data(), true), VYK_SUCCESS);
        for (auto &d : dec) {
            ASSERT_EQ(pgp_cipher_aead_init(&d, PGP_SA_AES_256, aalg, key.data(), true), VYK_SUCCESS);
        }
        // lengths around the update granularity; job 3 has a bad chunk tag, job 5 a bad final
        // tag, job 6 no chunk at all
        const size_t        gran = pgp_cipher_aead_granularity(&enc);
        std::vector<size_t> lens = {0, 1, gran - 1, gran, gran + 17, 70000, 0};
        std::vector<bytes>  pts;
        std::vector<Sealed> jobs(lens.size());
        for (size_t i = 0; i < lens.size(); i++) {
            pts.push_back(pattern(lens[i], (uint8_t) i));
            seal(&enc, aalg, pts[i], (uint8_t) i, i >= 5, &jobs[i]);
        }
        jobs[3].buf[lens[3] + 15] ^= 0x01;
        jobs[5].buf.back() ^= 0x01;
        jobs[6].job.len = 0;
        memmove(jobs[6].buf.data(), jobs[6].buf.data() + 16, 16);

        for (bool threads : {false, true}) {
            SCOPED_TRACE(threads ? "threads" : "inline");
            std::vector<Sealed> run = jobs;
            pgp_aead_worker     worker;
            if (threads) {
                ASSERT_TRUE(worker.start(dec, 2));
                EXPECT_EQ(worker.threads(), 2u);
            }
            for (auto &s : run) {
                s.job.data = s.buf.data();
                if (threads) {
                    worker.submit(&s.job);
                } else {
                    pgp_aead_job_run(&inl, &s.job);
                }
            }
            // collected newest first: the order of waiting does not matter
            for (size_t i = run.size(); i-- > 0;) {
                bool ok = threads ? worker.wait(&run[i].job) : run[i].job.ok;
                EXPECT_EQ(ok, i != 3 && i != 5) << "job " << i;
                EXPECT_EQ(run[i].job.chunk_ok, i != 3) << "job " << i;
                // a wrong tag, of the chunk or the final one, says so
                EXPECT_EQ(run[i].job.result, ok ? VYK_SUCCESS : VYK_ERROR_MAC_INVALID)
                  << "job " << i;
                if (ok) {
                    EXPECT_TRUE(bytes(run[i].buf.begin(), run[i].buf.begin() + lens[i]) == pts[i]);
                }
            }
            worker.stop();
        }
        // a failed job leaves its context reset: the good jobs open again
        Sealed again = jobs[4];
        again.job.data = again.buf.data();
        EXPECT_TRUE(pgp_aead_job_run(&inl, &again.job));
        for (auto &d : dec) {
            pgp_cipher_aead_destroy(&d);
        }
        pgp_cipher_aead_destroy(&inl);
        pgp_cipher_aead_destroy(&enc);
    }
}

// Stopping drops the queued jobs and returns; a worker never started stops too.
TEST(AeadWorker, StopWithQueuedJobs)
{
    pgp_aead_worker idle;
    idle.stop();

    bytes       key = pattern(16, 0x22);
    pgp_crypt_t enc, dec;
    ASSERT_EQ(pgp_cipher_aead_init(&enc, PGP_SA_AES_128, PGP_AEAD_OCB, key.data(), false), VYK_SUCCESS);
    ASSERT_EQ(pgp_cipher_aead_init(&dec, PGP_SA_AES_128, PGP_AEAD_OCB, key.data(), true), VYK_SUCCESS);
    std::vector<Sealed> jobs(64);
    for (size_t i = 0; i < jobs.size(); i++) {
        seal(&enc, PGP_AEAD_OCB, pattern(100000, (uint8_t) i), (uint8_t) i, false, &jobs[i]);
    }
    {
        pgp_aead_worker worker;
        ASSERT_TRUE(worker.start(&dec, 1));
        for (auto &s : jobs) {
            worker.submit(&s.job);
        }
        EXPECT_TRUE(worker.wait(&jobs[0].job));
        worker.stop();
        EXPECT_EQ(worker.threads(), 0u);
    } // the destructor stops again
    pgp_cipher_aead_destroy(&dec);
    pgp_cipher_aead_destroy(&enc);
}

// Sealing jobs on threads gives the bytes of sealing each chunk and final tag directly.
TEST(AeadWorker, SealsLikeDirectEncryption)
{
    for (pgp_aead_alg_t aalg : {PGP_AEAD_EAX, PGP_AEAD_OCB}) {
        SCOPED_TRACE(aalg == PGP_AEAD_EAX ? "EAX" : "OCB");
        bytes       key = pattern(32, 0x33);
        pgp_crypt_t enc, wenc[2];
        ASSERT_EQ(pgp_cipher_aead_init(&enc, PGP_SA_AES_256, aalg, key.data(), false), VYK_SUCCESS);
        for (auto &w : wenc) {
            ASSERT_EQ(pgp_cipher_aead_init(&w, PGP_SA_AES_256, aalg, key.data(), false), VYK_SUCCESS);
        }
        const size_t        gran = pgp_cipher_aead_granularity(&enc);
        std::vector<size_t> lens = {1, gran, 3 * gran + 5, 65536, 0};
        std::vector<Sealed> ref(lens.size()), jobs(lens.size());
        pgp_aead_worker     worker;
        ASSERT_TRUE(worker.start(wenc, 2));
        for (size_t i = 0; i < lens.size(); i++) {
            bytes pt = pattern(lens[i], (uint8_t) i);
            bool  last = i + 1 == lens.size();
            seal(&enc, aalg, pt, (uint8_t) i, last, &ref[i]);
            jobs[i] = ref[i];
            jobs[i].buf.assign(pt.size() + 32, 0);
            std::copy(pt.begin(), pt.end(), jobs[i].buf.begin());
            jobs[i].job.data = jobs[i].buf.data();
            jobs[i].job.len = pt.size();
            worker.submit(&jobs[i].job);
        }
        for (size_t i = 0; i < lens.size(); i++) {
            ASSERT_TRUE(worker.wait(&jobs[i].job));
            // the empty last piece is the final tag alone, at the front
            size_t out = lens[i] ? lens[i] + 16 + (jobs[i].job.last ? 16 : 0) : 16;
            bytes  want = lens[i] ? bytes(ref[i].buf.begin(), ref[i].buf.begin() + out)
                                  : bytes(ref[i].buf.begin() + 16, ref[i].buf.begin() + 32);
            EXPECT_TRUE(bytes(jobs[i].buf.begin(), jobs[i].buf.begin() + out) == want)
              << "job " << i;
        }
        worker.stop();
        for (auto &w : wenc) {
            pgp_cipher_aead_destroy(&w);
        }
        pgp_cipher_aead_destroy(&enc);
    }
}
