// Cost of small hostile messages to vyk_decrypt(), over the public header only (so the same
// program can be built against an older libvyk.so to compare):
//
//   bench_decrypt_work [--runs=N] [--only=TEXT]
//
// - 200 password packets with the largest S2K count, one specifier or 200 distinct salts, and
//   4000 of them (64 KB), read with a wrong password;
// - 10 public-key packets for the ElGamal subkey of the dsa-elg fixture (9 with damaged
//   numbers, then the real one), and 50 for the RSA fixture, the key protected ("password").
// Each line gives the message size, the median time of the runs and the result code.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <algorithm>
#include <chrono>
#include <string>
#include <vector>
#include "vyk/vyk.h"

namespace {

typedef std::vector<uint8_t> bytes;

bytes
file_bytes(const std::string &path)
{
    bytes res;
    FILE *fp = fopen(path.c_str(), "rb");
    if (!fp) {
        return res;
    }
    uint8_t buf[65536];
    size_t  got;
    while ((got = fread(buf, 1, sizeof(buf), fp)) > 0) {
        res.insert(res.end(), buf, buf + got);
    }
    fclose(fp);
    return res;
}

bytes
packet(int tag, const bytes &body)
{
    bytes res = {(uint8_t)(0xC0 | tag)};
    size_t len = body.size();
    if (len < 192) {
        res.push_back((uint8_t) len);
    } else if (len < 8384) {
        res.push_back((uint8_t)(((len - 192) >> 8) + 192));
        res.push_back((uint8_t)((len - 192) & 0xFF));
    } else {
        res.push_back(0xFF);
        for (int s = 24; s >= 0; s -= 8) {
            res.push_back((uint8_t)(len >> s));
        }
    }
    res.insert(res.end(), body.begin(), body.end());
    return res;
}

// Whole packets of well-formed new- or old-format data with definite lengths; empty when the
// data does not split.
std::vector<bytes>
split(const bytes &data)
{
    std::vector<bytes> res;
    size_t             pos = 0;
    while (pos < data.size()) {
        uint8_t b = data[pos];
        size_t  hdr = 0, len = 0;
        if ((b & 0xC0) == 0xC0) {
            if (pos + 1 >= data.size()) {
                return {};
            }
            uint8_t l0 = data[pos + 1];
            if (l0 < 192) {
                hdr = 2, len = l0;
            } else if ((l0 < 224) && (pos + 2 < data.size())) {
                hdr = 3, len = ((size_t)(l0 - 192) << 8) + data[pos + 2] + 192;
            } else if ((l0 == 255) && (pos + 5 < data.size())) {
                hdr = 6;
                len = (size_t) data[pos + 2] << 24 | data[pos + 3] << 16 | data[pos + 4] << 8 | data[pos + 5];
            } else {
                return {};
            }
        } else if (b & 0x80) {
            size_t lb = (b & 3) == 0 ? 1 : (b & 3) == 1 ? 2 : (b & 3) == 2 ? 4 : 0;
            if (!lb || (pos + lb >= data.size())) {
                return {};
            }
            hdr = 1 + lb;
            for (size_t i = 0; i < lb; i++) {
                len = (len << 8) | data[pos + 1 + i];
            }
        } else {
            return {};
        }
        if (data.size() - pos - hdr < len) {
            return {};
        }
        res.emplace_back(data.begin() + pos, data.begin() + pos + hdr + len);
        pos += hdr + len;
    }
    return res;
}

bytes
password_message(size_t packets, bool distinct)
{
    bytes msg;
    for (size_t i = 0; i < packets; i++) {
        bytes body = {4, 9 /* AES-256 */, 3, 8 /* SHA-256 */};
        for (int j = 0; j < 8; j++) {
            body.push_back(distinct ? (uint8_t)(i >> (j % 4 * 8)) ^ (uint8_t) j : (uint8_t) j);
        }
        body.push_back(255); // 65011712 bytes hashed
        bytes p = packet(3, body);
        msg.insert(msg.end(), p.begin(), p.end());
    }
    bytes data(1 + 16 + 2 + 64 + 22, 0x55);
    data[0] = 1;
    bytes p = packet(18, data);
    msg.insert(msg.end(), p.begin(), p.end());
    return msg;
}

// copies - 1 damaged copies of the fixture's session-key packet, then the fixture message.
bytes
pk_message(const std::string &file, size_t copies)
{
    std::vector<bytes> pkts = split(file_bytes(file));
    if (pkts.size() < 2) {
        return {};
    }
    bytes msg;
    for (size_t i = 0; i + 1 < copies; i++) {
        bytes bad = pkts[0];
        bad[bad.size() - 10 - (i % 20)] ^= 0x5A;
        msg.insert(msg.end(), bad.begin(), bad.end());
    }
    for (const bytes &p : pkts) {
        msg.insert(msg.end(), p.begin(), p.end());
    }
    return msg;
}

bool
password_cb(vyk_ffi_t, void *app_ctx, vyk_key_handle_t, const char *, char buf[], size_t buf_len)
{
    snprintf(buf, buf_len, "%s", (const char *) app_ctx);
    return true;
}

vyk_result_t
decrypt(vyk_ffi_t ffi, const bytes &msg)
{
    vyk_input_t  in = NULL;
    vyk_output_t out = NULL;
    if (vyk_input_from_memory(&in, msg.data(), msg.size(), false) || vyk_output_to_null(&out)) {
        return VYK_ERROR_GENERIC;
    }
    vyk_result_t ret = vyk_decrypt(ffi, in, out);
    vyk_input_destroy(in);
    vyk_output_destroy(out);
    return ret;
}

bool
load(vyk_ffi_t ffi, const std::string &path)
{
    bytes       data = file_bytes(path);
    vyk_input_t in = NULL;
    if (data.empty() || vyk_input_from_memory(&in, data.data(), data.size(), false)) {
        return false;
    }
    vyk_result_t ret = vyk_load_keys(ffi, "GPG", in, VYK_KEYS_PUBLIC | VYK_KEYS_SECRET);
    vyk_input_destroy(in);
    return !ret;
}

} // namespace

int
main(int argc, char **argv)
{
    unsigned    runs = 3;
    const char *only = ""; // run only the cases whose name contains it
    for (int i = 1; i < argc; i++) {
        if (!strncmp(argv[i], "--runs=", 7)) {
            runs = (unsigned) atoi(argv[i] + 7);
        } else if (!strncmp(argv[i], "--only=", 7)) {
            only = argv[i] + 7;
        } else {
            fprintf(stderr, "usage: %s [--runs=N] [--only=TEXT]\n", argv[0]);
            return 2;
        }
    }
    std::string data = std::string(VYK_SOURCE_DIR) + "/tests/data/gpg/";
    struct Case {
        const char *name;
        bytes       msg;
        const char *password;
    };
    std::vector<Case> cases = {
      {"200 password packets, one specifier", password_message(200, false), "wrong"},
      {"200 password packets, distinct salts", password_message(200, true), "wrong"},
      {"4000 password packets, distinct salts", password_message(4000, true), "wrong"},
      {"10 ElGamal packets, 9 damaged", pk_message(data + "dsa-elg-enc.gpg", 10), "password"},
      {"50 RSA packets, 49 damaged", pk_message(data + "rsa-enc.gpg", 50), "password"},
    };
    vyk_ffi_t ffi = NULL;
    if (vyk_ffi_create(&ffi, "GPG", "GPG") || !load(ffi, data + "dsa-elg-sec.gpg") ||
        !load(ffi, data + "rsa-sec.gpg")) {
        fprintf(stderr, "cannot load the fixture keys\n");
        return 1;
    }
    printf("%-40s %10s %10s  %s\n", "message", "bytes", "seconds", "result");
    for (Case &c : cases) {
        if (!strstr(c.name, only)) {
            continue;
        }
        if (c.msg.empty()) {
            fprintf(stderr, "cannot build %s\n", c.name);
            return 1;
        }
        vyk_ffi_set_pass_provider(ffi, password_cb, (void *) c.password);
        std::vector<double> secs;
        vyk_result_t        ret = VYK_SUCCESS;
        for (unsigned r = 0; r < runs; r++) {
            auto start = std::chrono::steady_clock::now();
            ret = decrypt(ffi, c.msg);
            secs.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }
        std::sort(secs.begin(), secs.end());
        printf("%-40s %10zu %10.3f  %s\n", c.name, c.msg.size(), secs[secs.size() / 2], vyk_result_to_string(ret));
        fflush(stdout);
    }
    vyk_ffi_destroy(ffi);
    return 0;
}
