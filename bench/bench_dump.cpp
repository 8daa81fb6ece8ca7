// Packet dump of big data packets: an integrity-protected encrypted packet and a literal data
// packet of N MiB each (definite lengths), dumped as text to a null destination. Reports time
// beside `gpg --list-packets` and `sq packet dump` of the same files (medians of several runs)
// and the peak memory growth of the dump, which should not depend on N.
//
// Usage: bench_dump [MiB] [runs]   (defaults 128 and 5)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <sys/resource.h>
#include <unistd.h>

#include "packet/stream.h"
#include "message/dump.h"

namespace {

// The steady clock never jumps backwards, so the difference of two calls is an elapsed time even
// if the system time is changed.
double
now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// ru_maxrss is a high-water mark that never falls, in KiB on Linux; RUSAGE_SELF leaves out child
// processes such as gpg and sq.
long
peak_kib()
{
    struct rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss;
}

// A new-format packet of tag with a five-byte length and len pattern bytes after first.
bool
write_packet(const std::string &path, int tag, const std::string &first, uint64_t len)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (!f) {
        return false;
    }
    // 0xC0 marks a new-format header, so tag 18 gives 0xD2. 0xFF announces a four-byte big-endian
    // length, which means len must stay below 4 GiB.
    uint8_t hdr[6] = {(uint8_t)(0xC0 | tag), 0xFF, (uint8_t)(len >> 24), (uint8_t)(len >> 16),
                      (uint8_t)(len >> 8), (uint8_t) len};
    fwrite(hdr, 1, sizeof(hdr), f);
    fwrite(first.data(), 1, first.size(), f);
    std::vector<uint8_t> block(1 << 20);
    for (size_t i = 0; i < block.size(); i++) {
        block[i] = (uint8_t)(i * 7 + 3);
    }
    // len counts first too and must not be smaller than it, or this unsigned subtraction wraps.
    // With 128 MiB and a one-byte first, 134217727 bytes remain: 127 full blocks and one of
    // 1048575.
    uint64_t left = len - first.size();
    while (left) {
        size_t n = (size_t) std::min<uint64_t>(left, block.size());
        fwrite(block.data(), 1, n, f);
        left -= n;
    }
    // Closing flushes what stdio still buffers, so an error at that point also makes the result
    // false.
    return fclose(f) == 0;
}

// Sorts its own copy. An even count gives the upper middle value: of four, index 2, the third
// smallest.
double
median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// The time includes starting the shell. A command that exits with an error still yields its time;
// only a negative result of system() gives -1.
double
time_command(const std::string &cmd)
{
    double start = now();
    if (system((cmd + " >/dev/null 2>&1").c_str()) < 0) {
        return -1;
    }
    return now() - start;
}

bool
have(const char *prog)
{
    return system((std::string("command -v ") + prog + " >/dev/null 2>&1").c_str()) == 0;
}

} // namespace

int
main(int argc, char **argv)
{
    uint64_t mib = argc > 1 ? strtoull(argv[1], NULL, 10) : 128;
    int      runs = argc > 2 ? atoi(argv[2]) : 5;
    char     dir[] = "/tmp/vyk-bench-dump-XXXXXX";
    if (!mkdtemp(dir)) {
        perror("mkdtemp");
        return 1;
    }
    std::string home = std::string(dir) + "/gnupg";
    std::string files[2] = {std::string(dir) + "/seipd.gpg", std::string(dir) + "/literal.gpg"};
    // The literal packet's body starts with format 'b', name length 4, the name and a zero
    // four-byte date. The explicit size 10 keeps those NULs, and the split string stops \x04 from
    // taking the 'd' and 'a' as hex digits.
    if (!write_packet(files[0], 18, std::string(1, '\x01'), mib << 20) ||
        !write_packet(files[1], 11, std::string("b\x04" "data\0\0\0\0", 10), mib << 20) ||
        system(("mkdir -m 700 '" + home + "'").c_str())) {
        fprintf(stderr, "cannot write the inputs\n");
        return 1;
    }
    bool gpg = have("gpg"), sq = have("sq");
    printf("%-10s %6s %10s %10s %10s %14s\n", "packet", "MiB", "vyk s", "gpg s", "sq s",
           "peak growth KiB");
    const char *names[2] = {"seipd", "literal"};
    for (int f = 0; f < 2; f++) {
        std::vector<double> ours, theirs, sqs;
        long                growth = 0;
        for (int r = 0; r < runs; r++) {
            pgp_source_t src;
            pgp_dest_t   dst;
            if (init_file_src(&src, files[f].c_str()) || init_null_dest(&dst)) {
                fprintf(stderr, "cannot open the input\n");
                return 1;
            }
            vyk_dump_ctx_t ctx = {};
            // Sampled after the source is open, so growth covers the dump alone. As the peak never
            // falls, later runs add only what exceeds it.
            long           before = peak_kib();
            double         start = now();
            vyk_result_t   ret = stream_dump_packets(&ctx, &src, &dst);
            ours.push_back(now() - start);
            growth = std::max(growth, peak_kib() - before);
            src_close(&src);
            dst_close(&dst, false);
            if (ret) {
                fprintf(stderr, "dump failed: 0x%x\n", (unsigned) ret);
                return 1;
            }
            if (gpg) {
                theirs.push_back(time_command("gpg --homedir '" + home + "' --batch --list-packets '" +
                                              files[f] + "'"));
            }
            if (sq) {
                sqs.push_back(time_command("sq packet dump '" + files[f] + "'"));
            }
        }
        // A tool that is not installed shows as -1.
        printf("%-10s %6llu %10.3f %10.3f %10.3f %14ld\n", names[f], (unsigned long long) mib,
               median(ours), gpg ? median(theirs) : -1.0, sq ? median(sqs) : -1.0, growth);
    }
    system((std::string("rm -rf '") + dir + "'").c_str());
    return 0;
}
