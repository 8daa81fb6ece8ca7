// S-expression reader (canonical and advanced form), canonical writer and lookups.
#include <string.h>
#include "keystore/sexp.h"
#include "base/logging.h"

namespace {

// Turns S-expression text into a tree of lists and blocks, and back again. parse_sexp finds the
// opening bracket and hands the rest to a sexp_reader, whose cursor only moves forward, through
// read_list, read_atom and a reader for each string form. A failure at any depth ends the whole
// parse and empties the tree. The sexp_add functions build the same tree by hand, encode_list
// flattens it, and the lookups return pointers into it, so the tree must outlive them.
bool
is_space(uint8_t c)
{
    return (c == ' ') || (c == '\t') || (c == '\n') || (c == '\r') || (c == '\f') || (c == '\v');
}

bool
is_digit(uint8_t c)
{
    return (c >= '0') && (c <= '9');
}

// Characters of a bare token.
bool
is_token_char(uint8_t c)
{
    return ((c >= 'a') && (c <= 'z')) || ((c >= 'A') && (c <= 'Z')) || is_digit(c) || strchr("-./_:*+=", c);
}

int
hex_value(uint8_t c)
{
    if (is_digit(c)) {
        return c - '0';
    }
    if ((c >= 'a') && (c <= 'f')) {
        return c - 'a' + 10;
    }
    if ((c >= 'A') && (c <= 'F')) {
        return c - 'A' + 10;
    }
    return -1;
}

int
base64_value(uint8_t c)
{
    if ((c >= 'A') && (c <= 'Z')) {
        return c - 'A';
    }
    if ((c >= 'a') && (c <= 'z')) {
        return c - 'a' + 26;
    }
    if (is_digit(c)) {
        return c - '0' + 52;
    }
    if (c == '+') {
        return 62;
    }
    if (c == '/') {
        return 63;
    }
    return -1;
}

class sexp_reader {
  public:
    sexp_reader(const uint8_t *p, size_t len) : p_(p), end_(p + len) {}
    const uint8_t *
    pos() const
    {
        return p_;
    }
    void
    skip_space()
    {
        while ((p_ < end_) && is_space(*p_)) {
            p_++;
        }
    }
    // Reads the elements of a list whose "(" was consumed, up to and including its ")".
    bool
    read_list(s_exp_t *list, unsigned depth)
    {
        for (;;) {
            skip_space();
            if (p_ >= end_) {
                VYK_LOG("s-exp finished before ')'");
                return false;
            }
            if (*p_ == ')') {
                p_++;
                return true;
            }
            list->sub_elements.emplace_back();
            // The reference stays valid through the recursion below, because nested elements go
            // into the child's own vector and not into this one.
            sub_element_t &el = list->sub_elements.back();
            if (*p_ == '(') {
                // parse_sexp starts at depth 1, so 32 nested lists are accepted and the bracket
                // opening a 33rd is refused. This bounds the recursion and the stack it takes.
                if (depth >= SEXP_MAX_DEPTH) {
                    VYK_LOG("s-exp nested too deeply (more than %d levels)", SEXP_MAX_DEPTH);
                    return false;
                }
                p_++;
                el.s_exp.reset(new s_exp_t());
                if (!read_list(el.s_exp.get(), depth + 1)) {
                    return false;
                }
                continue;
            }
            el.is_block = true;
            if (!read_atom(el.block.bytes)) {
                return false;
            }
            // Refuses 0: and "" alike, so every block in a parsed tree has at least one byte.
            if (el.block.bytes.empty()) {
                VYK_LOG("zero-length block in s-exp");
                return false;
            }
        }
    }

  private:
    const uint8_t *p_;
    const uint8_t *end_;

    size_t
    remaining() const
    {
        return end_ - p_;
    }

    bool
    read_atom(secure_vector &out)
    {
        uint8_t c = *p_;
        // Digits are tested before bare tokens, as is_token_char accepts them too. A token can't
        // begin with one: 3des is taken as length 3 and a bad separator.
        if (is_digit(c)) {
            return read_prefixed(out);
        }
        if (c == '"') {
            p_++;
            return read_quoted(out);
        }
        if (c == '#') {
            p_++;
            return read_hex(out);
        }
        if (c == '|') {
            p_++;
            return read_base64(out);
        }
        if (is_token_char(c)) {
            while ((p_ < end_) && is_token_char(*p_)) {
                out.push_back(*p_++);
            }
            return true;
        }
        VYK_LOG("unexpected character 0x%02x in s-exp", (unsigned) c);
        return false;
    }

    // A decimal length, then ":" and that many raw bytes, or a quoted, hex or base64 string of
    // exactly that length.
    bool
    read_prefixed(secure_vector &out)
    {
        size_t len = 0;
        while ((p_ < end_) && is_digit(*p_)) {
            // anything past the remaining bytes is refused below; stop the number growing
            if (len <= remaining()) {
                // In 99999:ab) nine bytes remain at the first digit, so len becomes 9; after that
                // only eight remain and it is frozen at 9. Three bytes are left behind the colon,
                // so 9 is refused.
                len = len * 10 + (*p_ - '0');
            }
            p_++;
        }
        if (p_ >= end_) {
            VYK_LOG("s-exp doesn't contain ':'");
            return false;
        }
        uint8_t c = *p_++;
        if (c == ':') {
            // Equality is refused as well, since a block inside a list needs at least the closing
            // bracket after it. For 3:abc) four bytes follow the colon and 3 passes.
            if (len >= remaining()) {
                VYK_LOG("len over/under flow or bigger than remaining bytes, len: %zu, length: %zu", len,
                        remaining());
                return false;
            }
            out.assign(p_, p_ + len);
            p_ += len;
            return true;
        }
        bool ok;
        if (c == '"') {
            ok = read_quoted(out);
        } else if (c == '#') {
            ok = read_hex(out);
        } else if (c == '|') {
            ok = read_base64(out);
        } else {
            VYK_LOG("s-exp doesn't contain ':'");
            return false;
        }
        // The prefix counts decoded bytes, so 2#41# fails here with one. No form decodes to more
        // bytes than it occupies, so a frozen len can't match either.
        if (ok && (out.size() != len)) {
            VYK_LOG("string of %zu bytes after length prefix %zu", out.size(), len);
            return false;
        }
        return ok;
    }

    bool
    read_quoted(secure_vector &out)
    {
        while (p_ < end_) {
            uint8_t c = *p_++;
            if (c == '"') {
                return true;
            }
            if (c != '\\') {
                out.push_back(c);
                continue;
            }
            if (p_ >= end_) {
                break;
            }
            c = *p_++;
            switch (c) {
            case 'b':
                out.push_back('\b');
                break;
            case 't':
                out.push_back('\t');
                break;
            case 'v':
                out.push_back('\v');
                break;
            case 'n':
                out.push_back('\n');
                break;
            case 'f':
                out.push_back('\f');
                break;
            case 'r':
                out.push_back('\r');
                break;
            case '"':
            case '\'':
            case '\\':
                out.push_back(c);
                break;
            case 'x': {
                // The remaining() test comes first, so p_[0] and p_[1] are read only when both
                // exist.
                if ((remaining() < 2) || (hex_value(p_[0]) < 0) || (hex_value(p_[1]) < 0)) {
                    VYK_LOG("bad \\x escape in s-exp string");
                    return false;
                }
                out.push_back((uint8_t)((hex_value(p_[0]) << 4) | hex_value(p_[1])));
                p_ += 2;
                break;
            }
            case '\n':
            case '\r':
                // line continuation: the escaped line end (LF, CR, CRLF or LFCR) is dropped
                if ((p_ < end_) && ((*p_ == '\n') || (*p_ == '\r')) && (*p_ != c)) {
                    p_++;
                }
                break;
            default:
                // Octal escapes need exactly three digits: \101 gives 64 + 0 + 1 = 65, the letter
                // A. Three digits can reach 511, so anything above \377 (255) is refused rather
                // than cut to a byte.
                if ((c >= '0') && (c <= '7')) {
                    if ((remaining() < 2) || (p_[0] < '0') || (p_[0] > '7') || (p_[1] < '0') || (p_[1] > '7')) {
                        VYK_LOG("bad octal escape in s-exp string");
                        return false;
                    }
                    unsigned v = ((c - '0') << 6) | ((p_[0] - '0') << 3) | (p_[1] - '0');
                    if (v > 255) {
                        VYK_LOG("bad octal escape in s-exp string");
                        return false;
                    }
                    out.push_back((uint8_t) v);
                    p_ += 2;
                    break;
                }
                VYK_LOG("unknown escape \\%c in s-exp string", c);
                return false;
            }
        }
        VYK_LOG("s-exp string not terminated");
        return false;
    }

    bool
    read_hex(secure_vector &out)
    {
        // Holds the first digit of a pair, or -1 between pairs. White space doesn't touch it, so a
        // pair may be split: #4 1# gives 0x41.
        int hi = -1;
        while (p_ < end_) {
            uint8_t c = *p_++;
            if (c == '#') {
                if (hi >= 0) {
                    VYK_LOG("odd number of hex digits in s-exp");
                    return false;
                }
                return true;
            }
            if (is_space(c)) {
                continue;
            }
            int v = hex_value(c);
            if (v < 0) {
                VYK_LOG("bad hex character in s-exp");
                return false;
            }
            if (hi < 0) {
                hi = v;
            } else {
                out.push_back((uint8_t)((hi << 4) | v));
                hi = -1;
            }
        }
        VYK_LOG("s-exp hex string not terminated");
        return false;
    }

    bool
    read_base64(secure_vector &out)
    {
        // bits counts the bits in acc not yet written out. It goes 6, 4, 2, 0 over four
        // characters, so 6 at the end means a lone character that can't make a byte.
        uint32_t acc = 0;
        unsigned bits = 0;
        bool     padded = false;
        while (p_ < end_) {
            uint8_t c = *p_++;
            if (c == '|') {
                // leftover bits must be padding zeros
                if ((bits >= 6) || (acc & ((1u << bits) - 1))) {
                    VYK_LOG("bad base64 string in s-exp");
                    return false;
                }
                return true;
            }
            if (is_space(c)) {
                continue;
            }
            // The amount of padding isn't checked: YQ, YQ= and YQ== give the same byte. Data after
            // the first = is refused.
            if (c == '=') {
                padded = true;
                continue;
            }
            int v = base64_value(c);
            if ((v < 0) || padded) {
                VYK_LOG("bad base64 string in s-exp");
                return false;
            }
            // For YQ== the values are 24 and 16, so acc is 1552 with 12 bits; 1552 >> 4 writes 97
            // and leaves four zero bits. YR== would leave 0001 and fail at the closing bar.
            acc = ((acc << 6) | (uint32_t) v) & 0xffffff;
            bits += 6;
            if (bits >= 8) {
                bits -= 8;
                out.push_back((uint8_t)(acc >> bits));
            }
        }
        VYK_LOG("s-exp base64 string not terminated");
        return false;
    }
};

// Recursive: a list holding the block a and a list with the block bc becomes (1:a(2:bc)). An
// element with neither a block nor a list is left out silently.
void
encode_list(const s_exp_t *s_exp, secure_vector &out)
{
    out.push_back('(');
    for (const sub_element_t &el : s_exp->sub_elements) {
        if (el.is_block) {
            char prefix[24];
            int  n = snprintf(prefix, sizeof(prefix), "%zu:", el.block.bytes.size());
            out.insert(out.end(), prefix, prefix + n);
            out.insert(out.end(), el.block.bytes.begin(), el.block.bytes.end());
        } else if (el.s_exp) {
            encode_list(el.s_exp.get(), out);
        }
    }
    out.push_back(')');
}

} // namespace

// *bytes and *length change only when a list was read. Zero length succeeds with an empty list, so
// an empty result doesn't prove that a list was there.
bool
parse_sexp(s_exp_t *s_exp, const char **bytes, size_t *length)
{
    if (!s_exp || !bytes || !*bytes || !length) {
        return false;
    }
    s_exp->sub_elements.clear();
    if (!*length) {
        VYK_LOG("empty s-exp");
        return true;
    }
    sexp_reader reader((const uint8_t *) *bytes, *length);
    reader.skip_space();
    const uint8_t *start = (const uint8_t *) *bytes;
    // The bounds test runs first: after nothing but white space, pos() is at the end and has no
    // byte to look at.
    if ((size_t)(reader.pos() - start) >= *length || (*reader.pos() != '(')) {
        return false;
    }
    sexp_reader list_reader(reader.pos() + 1, *length - (reader.pos() - start) - 1);
    try {
        if (!list_reader.read_list(s_exp, 1)) {
            s_exp->sub_elements.clear();
            return false;
        }
    } catch (const std::bad_alloc &) {
        VYK_LOG("can't allocate memory");
        s_exp->sub_elements.clear();
        return false;
    }
    // Both readers walk the same buffer, so this distance covers the leading space and the opening
    // bracket too. For " (1:a)rest" it is 6, and length drops from 10 to 4.
    size_t used = list_reader.pos() - start;
    *bytes += used;
    *length -= used;
    return true;
}

// Running out of memory midway leaves the part already encoded in out.
bool
sexp_encode(const s_exp_t *s_exp, secure_vector &out)
{
    if (!s_exp) {
        return false;
    }
    try {
        encode_list(s_exp, out);
    } catch (const std::bad_alloc &) {
        VYK_LOG("can't allocate memory");
        return false;
    }
    return true;
}

// The whole encoding is built in memory first, so a failed encoding writes nothing to dst.
bool
write_sexp(const s_exp_t *s_exp, pgp_dest_t *dst)
{
    secure_vector buf;
    if (!dst || !sexp_encode(s_exp, buf)) {
        return false;
    }
    dst_write(dst, buf.data(), buf.size());
    return !dst->werr;
}

// Copies the bytes. An empty block is stored and encoded as 0:, a form the reader refuses.
void
sexp_add_block(s_exp_t *s_exp, const uint8_t *bytes, size_t len)
{
    s_exp->sub_elements.emplace_back();
    sub_element_t &el = s_exp->sub_elements.back();
    el.is_block = true;
    el.block.bytes.assign(bytes, bytes + len);
}

void
sexp_add_string(s_exp_t *s_exp, const char *str)
{
    sexp_add_block(s_exp, (const uint8_t *) str, strlen(str));
}

// The new list belongs to s_exp but has its own allocation, so the returned pointer survives later
// additions that move the parent's vector.
s_exp_t *
sexp_add_list(s_exp_t *s_exp)
{
    s_exp->sub_elements.emplace_back();
    sub_element_t &el = s_exp->sub_elements.back();
    el.s_exp.reset(new s_exp_t());
    return el.s_exp.get();
}

void
sexp_add_pair(s_exp_t *s_exp, const char *name, const uint8_t *bytes, size_t len)
{
    s_exp_t *pair = sexp_add_list(s_exp);
    sexp_add_string(pair, name);
    sexp_add_block(pair, bytes, len);
}

// Lengths are compared first, so a longer block beginning with str doesn't match. An idx past the
// end is simply false, which lets lookup_variable test empty lists.
bool
sexp_block_is(const s_exp_t *s_exp, size_t idx, const char *str)
{
    if (!s_exp || (idx >= s_exp->sub_elements.size())) {
        return false;
    }
    const sub_element_t &el = s_exp->sub_elements[idx];
    size_t               len = strlen(str);
    return el.is_block && (el.block.bytes.size() == len) && !memcmp(el.block.bytes.data(), str, len);
}

// Looks only at direct elements: in (a(b(n ...))) a search for n from the outer list finds
// nothing, so callers step down through b first.
const s_exp_t *
lookup_variable(const s_exp_t *s_exp, const char *name)
{
    if (!s_exp) {
        return NULL;
    }
    for (const sub_element_t &el : s_exp->sub_elements) {
        if (!el.is_block && el.s_exp && sexp_block_is(el.s_exp.get(), 0, name)) {
            return el.s_exp.get();
        }
    }
    return NULL;
}

// The block returned is part of the tree, not a copy. Elements after the second are ignored.
const s_exp_block_t *
lookup_variable_data(const s_exp_t *s_exp, const char *name)
{
    const s_exp_t *var = lookup_variable(s_exp, name);
    if (!var) {
        VYK_LOG("Haven't got variable '%s'", name);
        return NULL;
    }
    if (var->sub_elements.size() < 2 || !var->sub_elements[0].is_block) {
        VYK_LOG("Expected sub-s-exp with 2 first blocks");
        return NULL;
    }
    if (!var->sub_elements[1].is_block) {
        VYK_LOG("Expected block value");
        return NULL;
    }
    return &var->sub_elements[1].block;
}
