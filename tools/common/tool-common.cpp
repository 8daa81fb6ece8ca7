// Shared helpers of the command-line programs (see tool-common.h).
#include "tool-common.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

namespace tool {

// Throwing rather than exiting lets destructors run on the way up, so Owned handles are released
// and Secret contents wiped.
void
fail(int code, const std::string &message)
{
    throw Failure{code, message};
}

void
Secret::wipe()
{
    // The overwrite has to come before clear(), which sets the size to 0 and would leave nothing
    // to erase. explicit_bzero() is used because a plain memset() of memory about to be released
    // may be optimized away.
    if (!s_.empty()) {
        explicit_bzero(&s_[0], s_.size());
    }
    s_.clear();
    s_.shrink_to_fit();
}

void
check(vyk_result_t ret, int code, const std::string &what)
{
    if (ret != VYK_SUCCESS) {
        fail(code, what + ": " + vyk_result_to_string(ret));
    }
}

// Reads until end of file and leaves the descriptor open for the caller. A read interrupted by a
// signal is retried, not reported.
std::string
read_fd(int fd, int code, const std::string &name)
{
    std::string data;
    char        buf[65536];
    while (true) {
        ssize_t n = read(fd, buf, sizeof(buf));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            fail(code, "cannot read " + name + ": " + strerror(errno));
        }
        if (n == 0) {
            break;
        }
        data.append(buf, (size_t) n);
    }
    return data;
}

std::string
read_file(const std::string &path, int code)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        fail(code, "cannot open " + path + ": " + strerror(errno));
    }
    // read_fd() throws on a read error, so the descriptor is closed on both paths before the
    // result or the exception leaves.
    try {
        std::string data = read_fd(fd, code, path);
        close(fd);
        return data;
    } catch (...) {
        close(fd);
        throw;
    }
}

Secret
read_secret_fd(int fd, int code)
{
    Secret s;
    char   c;
    // room for any password up front, so that no shorter copy is left behind by a reallocation
    s.str().reserve(1024);
    while (true) {
        // One byte per read, so nothing beyond the line end is taken from the descriptor and a
        // later reader starts at the next line.
        ssize_t n = read(fd, &c, 1);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            fail(code, std::string("cannot read the password: ") + strerror(errno));
        }
        // End of file ends the line too, so a password without a final newline is accepted and
        // empty input gives an empty secret. n is tested first because c still holds the previous
        // byte when nothing was read.
        if (n == 0 || c == '\n') {
            break;
        }
        s.str().push_back(c);
    }
    c = 0;
    // One carriage return is dropped for lines ending in CR LF: "pw\r\n" yields "pw".
    if (!s.empty() && s.str().back() == '\r') {
        s.str().pop_back();
    }
    return s;
}

bool
prompt_secret(const std::string &prompt, Secret &out)
{
    // The terminal is opened directly, so the prompt works while standard input and output are
    // redirected.
    int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct termios old;
    bool           have_term = tcgetattr(fd, &old) == 0;
    if (!have_term) {
        close(fd);
        return false;
    }
    struct termios quiet = old;
    // ECHONL goes off with ECHO, so the Enter key is not shown either; the newline written after
    // the answer makes up for it. ICANON keeps line editing in the terminal.
    quiet.c_lflag &= ~(tcflag_t)(ECHO | ECHONL);
    quiet.c_lflag |= ICANON;
    if (write(fd, prompt.data(), prompt.size()) < 0) {
        close(fd);
        return false;
    }
    tcsetattr(fd, TCSANOW, &quiet);
    try {
        out = read_secret_fd(fd, 1);
    } catch (...) {
        // The saved settings must be restored before the exception leaves, or the user's shell
        // would be left without echo.
        tcsetattr(fd, TCSANOW, &old);
        close(fd);
        throw;
    }
    tcsetattr(fd, TCSANOW, &old);
    if (write(fd, "\n", 1) < 0) {
        // the answer was read; a missing new line only affects the terminal's look
    }
    close(fd);
    return true;
}

namespace {
ssize_t
empty_reader(void *, void *, size_t)
{
    return 0;
}

// Bytes written to standard output by fd_output() outputs so far.
size_t stdout_written = 0;

bool
fd_writer(void *ctx, const void *buf, size_t len)
{
    // The descriptor number itself travels in the context pointer, so no object has to outlive the
    // output.
    int         fd = (int) (intptr_t) ctx;
    if (fd == 1) {
        stdout_written += len;
    }
    const char *p = (const char *) buf;
    while (len) {
        ssize_t n = write(fd, p, len);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        // write() may accept fewer bytes than asked; the loop goes on with the rest until len
        // reaches 0.
        p += n;
        len -= (size_t) n;
    }
    return true;
}
} // namespace

size_t
stdout_bytes_written()
{
    return stdout_written;
}

Input
memory_input(const std::string &data)
{
    Input in;
    if (data.empty()) {
        check(vyk_input_from_callback(in.out(), empty_reader, nullptr, nullptr), 1, "input");
    } else {
        check(vyk_input_from_memory(in.out(), (const uint8_t *) data.data(), data.size(), false),
              1,
              "input");
    }
    return in;
}

Output
memory_output()
{
    Output out;
    check(vyk_output_to_memory(out.out(), 0), 1, "output");
    return out;
}

std::string
memory_bytes(vyk_output_t out)
{
    uint8_t *buf = nullptr;
    size_t   len = 0;
    check(vyk_output_memory_get_buf(out, &buf, &len, false), 1, "output");
    // Copying by length keeps zero bytes in binary output and gives the caller a string
    // independent of the library's buffer.
    return std::string((const char *) buf, len);
}

Output
fd_output(int fd)
{
    Output out;
    check(vyk_output_to_callback(out.out(), fd_writer, nullptr, (void *) (intptr_t) fd), 1, "output");
    return out;
}

std::string
to_hex(const uint8_t *data, size_t len, bool upper)
{
    static const char *lo = "0123456789abcdef";
    static const char *up = "0123456789ABCDEF";
    const char *       digits = upper ? up : lo;
    std::string        s;
    s.reserve(len * 2);
    for (size_t i = 0; i < len; i++) {
        // The high four bits come first: 0xAF gives "AF", or "af" when upper is false.
        s.push_back(digits[data[i] >> 4]);
        s.push_back(digits[data[i] & 15]);
    }
    return s;
}

bool
from_hex(const std::string &hex, std::vector<uint8_t> &out)
{
    // out is emptied even when the call fails. An odd length leaves it empty, while a bad digit
    // leaves the pairs decoded before it, so callers must check the result before using out.
    out.clear();
    if (hex.size() % 2) {
        return false;
    }
    auto val = [](char c) -> int {
        if (c >= '0' && c <= '9') {
            return c - '0';
        }
        if (c >= 'a' && c <= 'f') {
            return c - 'a' + 10;
        }
        if (c >= 'A' && c <= 'F') {
            return c - 'A' + 10;
        }
        return -1;
    };
    for (size_t i = 0; i < hex.size(); i += 2) {
        int h = val(hex[i]), l = val(hex[i + 1]);
        if (h < 0 || l < 0) {
            return false;
        }
        // "4a" becomes 4 * 16 + 10 = 74.
        out.push_back((uint8_t)(h * 16 + l));
    }
    return true;
}

std::string
iso_time(uint64_t t)
{
    // Seconds since the Unix epoch, shown in UTC whatever the local time zone: 0 gives
    // 1970-01-01T00:00:00Z.
    time_t    tt = (time_t) t;
    struct tm tm;
    gmtime_r(&tt, &tm);
    char buf[32];
    strftime(buf, sizeof(buf), "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

std::string
short_date(uint64_t t)
{
    time_t    tt = (time_t) t;
    struct tm tm;
    gmtime_r(&tt, &tm);
    char buf[32];
    strftime(buf, sizeof(buf), "%Y-%m-%d", &tm);
    return buf;
}

bool
human_readable(const std::string &s)
{
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = (unsigned char) s[i];
        size_t        n = 0;
        if (c < 0x80) {
            if ((c < 0x20 && c != '\t') || c == 0x7f) {
                return false;
            }
            i++;
            continue;
        }
        // The lead byte tells how many continuation bytes follow. C0 and C1 are refused because
        // they could only start overlong forms of ASCII; leads above F4 would exceed U+10FFFF.
        if ((c & 0xE0) == 0xC0 && c >= 0xC2) {
            n = 1;
        } else if ((c & 0xF0) == 0xE0) {
            n = 2;
        } else if ((c & 0xF8) == 0xF0 && c <= 0xF4) {
            n = 3;
        } else {
            return false;
        }
        for (size_t k = 1; k <= n; k++) {
            // Continuation bytes must look like 10xxxxxx. C3 A9 passes, while a string ending
            // right after C3 fails on the length test before any read past the end.
            if (i + k >= s.size() || (((unsigned char) s[i + k]) & 0xC0) != 0x80) {
                return false;
            }
        }
        i += n + 1;
    }
    return true;
}

bool
valid_utf8(const std::string &s)
{
    // Blanking control characters in a copy lets human_readable() judge the encoding alone. It
    // cannot hide a broken sequence, since a space is no continuation byte either: C3 0A turns
    // into C3 20 and still fails.
    std::string t = s;
    for (auto &c : t) {
        if ((unsigned char) c < 0x20 || c == 0x7f) {
            c = ' ';
        }
    }
    return human_readable(t);
}

} // namespace tool
