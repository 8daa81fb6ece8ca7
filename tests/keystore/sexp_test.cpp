// S-expression reader and writer: canonical and advanced forms, limits, lookups, and the
// extended key format around them.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "keystore/sexp.h"
#include "keystore/key-store-g10.h"
#include "test-packets.h"

namespace {

// Copies by range, so zero bytes in a block survive. at() throws for a missing index instead of
// reading past the vector.
std::string
block_text(const s_exp_t &list, size_t idx)
{
    const sub_element_t &el = list.sub_elements.at(idx);
    EXPECT_TRUE(el.is_block);
    return std::string(el.block.bytes.begin(), el.block.bytes.end());
}

// Parses text; on success returns its canonical encoding.
bool
parse_text(const std::string &text, std::string *canonical = nullptr, size_t *rest = nullptr)
{
    s_exp_t     s;
    const char *pos = text.data();
    size_t      len = text.size();
    if (!parse_sexp(&s, &pos, &len)) {
        // A failed parse must leave no half-built list behind.
        EXPECT_TRUE(s.sub_elements.empty());
        return false;
    }
    if (canonical) {
        secure_vector out;
        EXPECT_TRUE(sexp_encode(&s, out));
        canonical->assign(out.begin(), out.end());
    }
    if (rest) {
        *rest = len;
    }
    return true;
}

struct SexpCase {
    const char *text;
    const char *canonical; // null: parsing fails
    // Null leaves the message unchecked; it is looked at only when parsing should fail.
    const char *log;       // part of the expected error line
};

TEST(Sexp, ReadsCanonicalAndAdvancedForms)
{
    // Lengths count decoded bytes: the case with many escapes yields x, A, A, line feed, tab,
    // quote and backslash, hence 7. A length must also leave room for the closing bracket: in
    // (4:abc) four bytes follow the colon, but taking them all would swallow the bracket, so 4 is
    // refused, as is 3 in (3:abc.
    const SexpCase cases[] = {
      {"(3:abc)", "(3:abc)", nullptr},
      {"(1:e1:e)", "(1:e1:e)", nullptr}, // identical blocks stay two: an RSA e of 101
      {"(1:a(1:b(1:c))1:d)", "(1:a(1:b(1:c))1:d)", nullptr},
      {"(protected-private-key (ecc (curve Ed25519)))",
       "(21:protected-private-key(3:ecc(5:curve7:Ed25519)))", nullptr},
      {"(a \"NIST P-256\")", "(1:a10:NIST P-256)", nullptr},
      {"(a \"x\\x41\\101\\n\\t\\\"\\\\\")", "(1:a7:xAA\n\t\"\\)", nullptr},
      {"(a \"one\\\ntwo\")", "(1:a6:onetwo)", nullptr},
      {"(a #41 42\n 43#)", "(1:a3:ABC)", nullptr},
      {"(a #4a4B#)", "(1:a2:JK)", nullptr},
      {"(a |QUJD| |QUI=|)", "(1:a3:ABC2:AB)", nullptr},
      {"(a 3:xyz 2\"pq\" 1#41#)", "(1:a3:xyz2:pq1:A)", nullptr},
      {"  (a)", "(1:a)", nullptr},
      {"((1:a)", nullptr, "s-exp finished before ')'"},
      {"(3:abc", nullptr, "len over/under flow or bigger than remaining bytes"},
      {"(4:abc)", nullptr, "len over/under flow or bigger than remaining bytes"},
      {"(99999999999999999999999:a)", nullptr, "len over/under flow or bigger than remaining bytes"},
      {"(0:)", nullptr, "zero-length block"},
      {"(\"\")", nullptr, "zero-length block"},
      {"(3abc)", nullptr, "s-exp doesn't contain ':'"},
      {"(2\"abc\")", nullptr, "string of 3 bytes after length prefix 2"},
      {"(a \"abc)", nullptr, "not terminated"},
      {"(a #414#)", nullptr, "odd number of hex digits"},
      {"(a #41G1#)", nullptr, "bad hex character"},
      {"(a |QU!D|)", nullptr, "bad base64"},
      {"(a \"\\q\")", nullptr, "unknown escape"},
      {"(a \"\\x4\")", nullptr, "bad \\x escape"},
      {"(a {b})", nullptr, "unexpected character"},
      {"abc", nullptr, nullptr},
    };
    for (const SexpCase &c : cases) {
        SCOPED_TRACE(c.text);
        std::string canonical;
        // Only one stderr capture can be open at a time, so it ends before the checks, and its
        // text is shown when a case goes wrong.
        testing::internal::CaptureStderr();
        bool        ok = parse_text(c.text, &canonical);
        std::string log = testing::internal::GetCapturedStderr();
        if (c.canonical) {
            ASSERT_TRUE(ok) << log;
            EXPECT_EQ(canonical, c.canonical);
        } else {
            EXPECT_FALSE(ok);
            if (c.log) {
                EXPECT_NE(log.find(c.log), std::string::npos) << log;
            }
        }
    }
}

TEST(Sexp, RawBytesAndEscapesInQuotedStrings)
{
    // as gpg-agent wrote one IV: raw 8-bit bytes mixed with an escape
    std::string text = "(iv \"JmI5b\xafr\xd7\xbd{\xb4\\x00\")";
    s_exp_t     s;
    const char *pos = text.data();
    size_t      len = text.size();
    ASSERT_TRUE(parse_sexp(&s, &pos, &len));
    std::string iv = block_text(s, 1);
    // The explicit 12 keeps the final zero byte, where a plain C string would end: five characters
    // of JmI5b, six bytes up to 0xb4, then the zero.
    EXPECT_EQ(iv, std::string("JmI5b\xafr\xd7\xbd{\xb4\0", 12));
}

TEST(Sexp, StopsAfterTheOuterList)
{
    size_t rest = 0;
    ASSERT_TRUE(parse_text("(1:a)trailing", nullptr, &rest));
    // The list takes 5 of the 13 characters, and len is left at the 8 of "trailing".
    EXPECT_EQ(rest, 8u);
    // an empty range is an empty list
    s_exp_t     s;
    const char *pos = "";
    size_t      len = 0;
    EXPECT_TRUE(parse_sexp(&s, &pos, &len));
    EXPECT_TRUE(s.sub_elements.empty());
}

TEST(Sexp, LimitsNesting)
{
    std::string ok(SEXP_MAX_DEPTH, '(');
    ok += "1:a" + std::string(SEXP_MAX_DEPTH, ')');
    EXPECT_TRUE(parse_text(ok));

    // One level over the limit pins the boundary, and 100000 shows that far deeper input ends in
    // the same error. The casts give both values one type, which the braced list needs.
    for (size_t depth : {(size_t) SEXP_MAX_DEPTH + 1, (size_t) 100000}) {
        std::string deep(depth, '(');
        deep += "1:a" + std::string(depth, ')');
        testing::internal::CaptureStderr();
        EXPECT_FALSE(parse_text(deep));
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find("s-exp nested too deeply"), std::string::npos) << log;
    }
}

// The outer list closes with the last character, so no shorter piece is complete; only n == 0
// parses, as an empty list. The text mixes canonical and advanced tokens so that cuts fall inside
// both kinds.
TEST(Sexp, EveryPrefixOfAKeyFailsCleanly)
{
    const std::string text = "(21:protected-private-key(3:ecc(5:curve7:Ed25519)(1:q #4041#)(a \"b\\x41\")))";
    ASSERT_TRUE(parse_text(text));
    testing::internal::CaptureStderr();
    for (size_t n = 0; n < text.size(); n++) {
        s_exp_t     s;
        const char *pos = text.data();
        // The bytes after n are still in the buffer, so a reader that ignored len would succeed
        // here and fail the test.
        size_t      len = n;
        bool        ok = parse_sexp(&s, &pos, &len);
        EXPECT_EQ(ok, n == 0) << n;
    }
    testing::internal::GetCapturedStderr();
}

TEST(Sexp, WritesCanonicalAndLooksUpValues)
{
    s_exp_t top;
    sexp_add_string(&top, "private-key");
    s_exp_t *alg = sexp_add_list(&top);
    sexp_add_string(alg, "rsa");
    // The leading zero must be kept: the value is written as three bytes, not shortened to two.
    const uint8_t n[] = {0x00, 0x80, 0x01};
    sexp_add_pair(alg, "n", n, sizeof(n));
    sexp_add_pair(alg, "e", (const uint8_t *) "e", 1);
    MemDest dst;
    ASSERT_TRUE(write_sexp(&top, &dst.dst));
    bytes out = dst.get();
    const char expected[] = "(11:private-key(3:rsa(1:n3:\0\x80\x01)(1:e1:e)))";
    // sizeof minus one drops just the terminator; strlen would stop at the zero byte inside n.
    EXPECT_EQ(std::string(out.begin(), out.end()), std::string(expected, sizeof(expected) - 1));

    const s_exp_t *var = lookup_variable(alg, "n");
    ASSERT_NE(var, nullptr);
    const s_exp_block_t *e = lookup_variable_data(alg, "e");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(std::string(e->bytes.begin(), e->bytes.end()), "e");
    testing::internal::CaptureStderr();
    EXPECT_EQ(lookup_variable_data(alg, "d"), nullptr);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("Haven't got variable 'd'"), std::string::npos);
}

struct ExtendedCase {
    const char *file;
    const char *expr; // null: refused
};

TEST(G10KeyText, ExtendedFormatJoinsContinuationLines)
{
    // A break inside a word closes up, so prote and cted join as protected, while the line
    // indented by two spaces keeps one. A CRLF goes as a whole. The folded line after Token
    // belongs to Token, not to the key. A file with no Key field or with two is refused, but one
    // that begins with a bracket is taken as the expression itself.
    const ExtendedCase cases[] = {
      // the line feed and exactly one leading space go; gpg splits tokens mid-word
      {"Created: 20261221T013748\nKey: (protected-private-key (ecc (q\n  #4041#)(prote\n cted x)))\n",
       "(protected-private-key (ecc (q #4041#)(protected x)))"},
      {"Key: (a\r\n b)\r\nLabel: x\r\n", "(ab)"},
      {"# comment\n\nkey: (a)\nToken: (b)\n continued\n", "(a)"},
      {"(3:abc)", "(3:abc)"},
      {"\n (a b)", "(a b)"},
      {"Created: 1\n", nullptr},
      {"Key: (a)\nKey: (b)\n", nullptr},
      {"no colon here\n", nullptr},
    };
    for (const ExtendedCase &c : cases) {
        SCOPED_TRACE(c.file);
        secure_vector out;
        testing::internal::CaptureStderr();
        bool ok = g10_key_expression((const uint8_t *) c.file, strlen(c.file), out);
        // Ends the capture before the checks can leave the loop body, since the next case opens a
        // new one.
        testing::internal::GetCapturedStderr();
        if (!c.expr) {
            EXPECT_FALSE(ok);
            continue;
        }
        ASSERT_TRUE(ok);
        EXPECT_EQ(std::string(out.begin(), out.end()), c.expr);
    }
}

} // namespace
