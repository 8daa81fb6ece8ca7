// Throughput of armoring and dearmoring 256 MiB (and of the SHA-1, SHA-256 and CRC-24 hashes over
// the same data), compared with coreutils' base64, and peak memory. Input is generated while it
// is read and output goes to a null destination, so nothing is ever held whole in memory.
//
// Usage: bench_armor [MiB]   (default 256)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <sys/resource.h>

#include "packet/armor.h"
#include "packet/stream.h"
#include "crypto/hash.h"

namespace {

// The plaintext is one pseudo-random block repeated; its size is a multiple of 57 bytes, so
// that each repetition starts on a fresh armor line.
const size_t PATTERN_SIZE = 57 * 4096;
const size_t BLOCK = 32768;

std::vector<uint8_t>
make_pattern()
{
    std::vector<uint8_t> res(PATTERN_SIZE);
    uint64_t             x = 0x9E3779B97F4A7C15ULL;
    for (auto &b : res) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        b = (uint8_t)(x >> 24);
    }
    return res;
}

// A source made of pieces: each piece is a text repeated a number of times.
struct piece_t {
    const uint8_t *data;
    size_t         len;
    uint64_t       repeat;
};

struct gen_param_t {
    std::vector<piece_t> pieces;
    size_t               idx;  // current piece
    uint64_t             rep;  // repetitions of it done
    size_t               pos;  // position inside the current repetition
};

ssize_t
gen_read(pgp_source_t *src, void *buf, size_t len)
{
    gen_param_t *p = (gen_param_t *) src->param;
    uint8_t *    out = (uint8_t *) buf;
    size_t       done = 0;
    while (done < len && p->idx < p->pieces.size()) {
        const piece_t &pc = p->pieces[p->idx];
        size_t         n = std::min(len - done, pc.len - p->pos);
        memcpy(out + done, pc.data + p->pos, n);
        done += n;
        p->pos += n;
        if (p->pos == pc.len) {
            p->pos = 0;
            if (++p->rep >= pc.repeat) {
                p->rep = 0;
                p->idx++;
            }
        }
    }
    return (ssize_t) done;
}

void
init_gen_src(pgp_source_t *src, gen_param_t *param)
{
    if (!init_src_common(src, 0)) {
        fprintf(stderr, "cannot create source\n");
        exit(1);
    }
    param->idx = 0;
    param->rep = 0;
    param->pos = 0;
    src->param = param;
    src->read = gen_read;
}

// The plaintext of the given size as pieces of the pattern.
std::vector<piece_t>
plain_pieces(const std::vector<uint8_t> &pattern, uint64_t total)
{
    std::vector<piece_t> res;
    if (total / PATTERN_SIZE) {
        res.push_back({pattern.data(), PATTERN_SIZE, total / PATTERN_SIZE});
    }
    if (total % PATTERN_SIZE) {
        res.push_back({pattern.data(), (size_t)(total % PATTERN_SIZE), 1});
    }
    return res;
}

// Armors data in memory with the library's encoder and returns the data lines only.
std::string
armored_body(const uint8_t *data, size_t len)
{
    pgp_dest_t mem, arm;
    if (init_mem_dest(&mem, NULL, 0) || init_armored_dst(&arm, &mem, PGP_ARMORED_MESSAGE)) {
        fprintf(stderr, "cannot create destinations\n");
        exit(1);
    }
    dst_write(&arm, data, len);
    dst_close(&arm, false);
    std::string text((const char *) mem_dest_get_memory(&mem), mem.writeb);
    dst_close(&mem, true);
    size_t start = text.find("\r\n\r\n") + 4;
    size_t end = text.rfind("\r\n=") + 2; // the checksum line
    return text.substr(start, end - start);
}

std::string
crlf_to_lf(const std::string &s)
{
    std::string res;
    res.reserve(s.size());
    for (char c : s) {
        if (c != '\r') {
            res += c;
        }
    }
    return res;
}

double
now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

long
peak_kib()
{
    struct rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss;
}

void
report(const char *what, double secs, uint64_t bytes)
{
    printf("%-28s %8.3f s  %8.1f MiB/s   (peak RSS %ld KiB)\n", what, secs,
           bytes / 1048576.0 / secs, peak_kib());
    fflush(stdout);
}

double
bench_hash(pgp_hash_alg_t alg, const std::vector<piece_t> &pieces, uint8_t *digest)
{
    gen_param_t  param{pieces, 0, 0, 0};
    pgp_source_t src;
    init_gen_src(&src, &param);
    pgp_hash_t hash;
    if (!pgp_hash_create(&hash, alg)) {
        fprintf(stderr, "cannot create hash\n");
        exit(1);
    }
    std::vector<uint8_t> buf(BLOCK);
    double               t = now();
    ssize_t              read;
    while ((read = src_read(&src, buf.data(), BLOCK)) > 0) {
        pgp_hash_add(&hash, buf.data(), read);
    }
    pgp_hash_finish(&hash, digest);
    t = now() - t;
    src_close(&src);
    return t;
}

// Feeds the pieces into a shell command's standard input and returns the elapsed time.
double
bench_command(const char *cmd, const std::vector<piece_t> &pieces)
{
    gen_param_t  param{pieces, 0, 0, 0};
    pgp_source_t src;
    init_gen_src(&src, &param);
    std::vector<uint8_t> buf(BLOCK);
    double               t = now();
    FILE *               pipe = popen(cmd, "w");
    if (!pipe) {
        src_close(&src);
        return -1;
    }
    ssize_t read;
    while ((read = src_read(&src, buf.data(), BLOCK)) > 0) {
        if (fwrite(buf.data(), 1, read, pipe) != (size_t) read) {
            break;
        }
    }
    int status = pclose(pipe);
    t = now() - t;
    src_close(&src);
    return status ? -1 : t;
}

} // namespace

int
main(int argc, char **argv)
{
    uint64_t mib = argc > 1 ? strtoull(argv[1], NULL, 10) : 256;
    uint64_t total = mib * 1048576;
    printf("input: %llu MiB of generated data, output to a null destination\n",
           (unsigned long long) mib);
    printf("peak RSS at start: %ld KiB\n", peak_kib());

    std::vector<uint8_t> pattern = make_pattern();
    std::vector<piece_t> plain = plain_pieces(pattern, total);

    // hashes; CRC-24 also gives the checksum line of the armored input below
    uint8_t digest[PGP_MAX_HASH_SIZE];
    report("SHA-1", bench_hash(PGP_HASH_SHA1, plain, digest), total);
    report("SHA-256", bench_hash(PGP_HASH_SHA256, plain, digest), total);
    uint8_t crc[PGP_MAX_HASH_SIZE];
    report("CRC-24", bench_hash(PGP_HASH_CRC24, plain, crc), total);

    // armor
    {
        gen_param_t  param{plain, 0, 0, 0};
        pgp_source_t src;
        pgp_dest_t   null;
        init_gen_src(&src, &param);
        init_null_dest(&null);
        double       t = now();
        vyk_result_t ret = pgp_armor_source(&src, &null, PGP_ARMORED_MESSAGE);
        t = now() - t;
        if (ret) {
            fprintf(stderr, "armor failed: 0x%x\n", ret);
            return 1;
        }
        dst_close(&null, false);
        src_close(&src);
        report("armor", t, total);
    }

    // the armored form of the same plaintext: the data lines of the pattern repeat
    std::string patbody = armored_body(pattern.data(), PATTERN_SIZE);
    std::string restbody = armored_body(pattern.data(), total % PATTERN_SIZE);
    std::string head = "-----BEGIN PGP MESSAGE-----\r\n\r\n";
    static const char b64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    uint32_t          c24 = ((uint32_t) crc[0] << 16) | ((uint32_t) crc[1] << 8) | crc[2];
    std::string       tail = "=";
    for (int shift = 18; shift >= 0; shift -= 6) {
        tail += b64[(c24 >> shift) & 63];
    }
    tail += "\r\n-----END PGP MESSAGE-----\r\n";
    uint64_t armoredlen = head.size() + patbody.size() * (total / PATTERN_SIZE) +
                          restbody.size() + tail.size();
    std::vector<piece_t> armored = {
      {(const uint8_t *) head.data(), head.size(), 1},
      {(const uint8_t *) patbody.data(), patbody.size(), total / PATTERN_SIZE},
      {(const uint8_t *) restbody.data(), restbody.size(), 1},
      {(const uint8_t *) tail.data(), tail.size(), 1},
    };
    if (restbody.empty()) {
        armored.erase(armored.begin() + 2);
    }
    if (!(total / PATTERN_SIZE)) {
        armored.erase(armored.begin() + 1);
    }

    // dearmor
    {
        gen_param_t  param{armored, 0, 0, 0};
        pgp_source_t src;
        pgp_dest_t   null;
        init_gen_src(&src, &param);
        init_null_dest(&null);
        double       t = now();
        vyk_result_t ret = pgp_dearmor_source(&src, &null);
        t = now() - t;
        if (ret) {
            fprintf(stderr, "dearmor failed: 0x%x\n", ret);
            return 1;
        }
        dst_close(&null, false);
        src_close(&src);
        report("dearmor", t, total);
        printf("%-28s %.1f MiB of armored text\n", "", armoredlen / 1048576.0);
    }

    // coreutils base64 over the same data (LF line endings, which it expects when decoding)
    std::string patlf = crlf_to_lf(patbody), restlf = crlf_to_lf(restbody);
    std::vector<piece_t> b64text = {
      {(const uint8_t *) patlf.data(), patlf.size(), total / PATTERN_SIZE},
      {(const uint8_t *) restlf.data(), restlf.size(), 1},
    };
    double t = bench_command("base64 > /dev/null", plain);
    if (t < 0) {
        printf("base64 encode: not available\n");
    } else {
        report("base64 (coreutils) encode", t, total);
    }
    t = bench_command("base64 -d > /dev/null", b64text);
    if (t < 0) {
        printf("base64 decode: not available\n");
    } else {
        report("base64 (coreutils) decode", t, total);
    }
    printf("peak RSS at end: %ld KiB\n", peak_kib());
    return 0;
}
