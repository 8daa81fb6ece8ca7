// S-expressions as GnuPG's agent keeps secret keys: a reader of the canonical and the advanced
// text form, a canonical writer, and lookups of (name value) lists.
#ifndef VYK_KEYSTORE_SEXP_H_
#define VYK_KEYSTORE_SEXP_H_

#include <stdint.h>
#include <stddef.h>
#include <memory>
#include <string>
#include <vector>
#include "base/utils.h"
#include "packet/stream.h"

// Allocator that wipes memory before giving it back: blocks and encodings may hold secrets.
template <class T> struct wiping_allocator {
    typedef T value_type;
    wiping_allocator() = default;
    template <class U> wiping_allocator(const wiping_allocator<U> &) {}
    T *
    allocate(size_t n)
    {
        return std::allocator<T>().allocate(n);
    }
    void
    deallocate(T *p, size_t n)
    {
        pgp_forget(p, n * sizeof(T));
        std::allocator<T>().deallocate(p, n);
    }
};
template <class T, class U>
bool
operator==(const wiping_allocator<T> &, const wiping_allocator<U> &)
{
    return true;
}
template <class T, class U>
bool
operator!=(const wiping_allocator<T> &, const wiping_allocator<U> &)
{
    return false;
}

typedef std::vector<uint8_t, wiping_allocator<uint8_t>> secure_vector;

// Deepest nesting of lists accepted by the reader; gpg's keys use at most six levels.
#define SEXP_MAX_DEPTH 32

// An atom: its bytes as decoded from the file.
typedef struct s_exp_block_t {
    secure_vector bytes;
} s_exp_block_t;

struct s_exp_t;

// One element of a list: a block or a nested list.
typedef struct sub_element_t {
    bool                     is_block = false;
    s_exp_block_t            block;
    std::unique_ptr<s_exp_t> s_exp;
} sub_element_t;

// A list: its elements in order. Identical elements are all kept: (1:e1:e) has two.
typedef struct s_exp_t {
    std::vector<sub_element_t> sub_elements;
} s_exp_t;

// Parses one list from the front of bytes (canonical or advanced form: bare tokens, quoted strings
// with C escapes, #hex#, |base64|, length-prefixed forms, white space between elements), advancing
// bytes and length past it. On failure (logged) s_exp is left empty.
bool parse_sexp(s_exp_t *s_exp, const char **bytes, size_t *length);

// Canonical encoding of a list appended to out.
bool sexp_encode(const s_exp_t *s_exp, secure_vector &out);
// Writes the canonical encoding to dst; false on a write error.
bool write_sexp(const s_exp_t *s_exp, pgp_dest_t *dst);

// Building
void     sexp_add_block(s_exp_t *s_exp, const uint8_t *bytes, size_t len);
void     sexp_add_string(s_exp_t *s_exp, const char *str);
s_exp_t *sexp_add_list(s_exp_t *s_exp);
// Appends (name value) with value the bytes given.
void sexp_add_pair(s_exp_t *s_exp, const char *name, const uint8_t *bytes, size_t len);

// Whether element idx is a block equal to str.
bool sexp_block_is(const s_exp_t *s_exp, size_t idx, const char *str);
// The first element list whose first element is a block equal to name, or null.
const s_exp_t *lookup_variable(const s_exp_t *s_exp, const char *name);
// The second element of that list when it is a block, or null (logged).
const s_exp_block_t *lookup_variable_data(const s_exp_t *s_exp, const char *name);

#endif
