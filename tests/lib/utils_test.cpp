// The list container, hex conversion, string and path routines, hex dump and JSON helpers.
#include <gtest/gtest.h>
#include <json.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <utime.h>
#include "base/list.h"
#include "base/utils.h"
#include "test-utils.h"

namespace {
// Values of an int list walked from the front, checked against a walk from the back.
std::vector<int>
ints(list lst)
{
    std::vector<int> fwd, back;
    for (list_item *it = list_front(lst); it; it = list_next(it)) {
        fwd.push_back(*(int *) it);
    }
    for (list_item *it = list_back(lst); it; it = list_prev(it)) {
        // Each value read on the way back goes in at the front, so the reverse walk ends up in
        // forward order. For 0, 1, 2 the inserts give {2}, {1, 2}, {0, 1, 2}, and a prev link that
        // disagrees with the next links shows up as a difference.
        back.insert(back.begin(), *(int *) it);
    }
    EXPECT_EQ(fwd, back);
    // The stored length is compared with the number of items reached, so a counter that misses an
    // insertion or removal is caught wherever ints() is used.
    EXPECT_EQ(fwd.size(), list_length(lst));
    return fwd;
}

// Passing the address of the parameter works because the list copies the bytes. The list is taken
// by pointer since the first append has to store a new head in the caller's variable.
list_item *
add(list *lst, int v)
{
    return list_append(lst, &v, sizeof(v));
}

std::string
hexdump_text(const char *header, const std::vector<uint8_t> &data)
{
    char * buf = nullptr;
    size_t len = 0;
    FILE * fp = open_memstream(&buf, &len);
    hexdump(fp, header, data.data(), data.size());
    // The stream has to be closed before buf and len are read, because open_memstream only sets
    // them on a flush or close. The buffer then belongs to the caller and is released with free().
    fclose(fp);
    std::string res(buf, len);
    free(buf);
    return res;
}
} // namespace

TEST(List, AppendToNullListCreatesIt)
{
    // A null handle counts as an empty list, so length and front can be asked for before anything
    // was added.
    list lst = nullptr;
    EXPECT_EQ(list_length(lst), 0u);
    EXPECT_EQ(list_front(lst), nullptr);
    int        v = 7;
    list_item *item = list_append(&lst, &v, sizeof(v));
    ASSERT_NE(item, nullptr);
    v = 8; // the list holds a copy
    EXPECT_EQ(*(int *) item, 7);
    EXPECT_EQ(list_length(lst), 1u);
    EXPECT_EQ(list_front(lst), item);
    EXPECT_EQ(list_back(lst), item);
    EXPECT_TRUE(list_is_member(lst, item));
    // The handle is passed by address so that it can be reset to null. That reset is what makes
    // the repeated destroy below harmless and lets the same variable start a new list.
    list_destroy(&lst);
    EXPECT_EQ(lst, nullptr);
    list_destroy(&lst); // no-op on a null list
    list_destroy(nullptr);

    int w = 3;
    ASSERT_NE(list_insert(&lst, &w, sizeof(w)), nullptr); // insert also creates the head
    EXPECT_EQ(ints(lst), std::vector<int>({3}));
    list_destroy(&lst);
}

TEST(List, InsertPositions)
{
    list       lst = nullptr;
    // The items are created out of order to reach both ends and the middle: 2, then 1 2, 1 2 4, 1
    // 2 3 4, 0 1 2 3 4 and finally 0 1 2 3 4 5. The variable v is overwritten between calls, which
    // relies on each item having its own copy.
    list_item *two = add(&lst, 2);
    int        v = 1;
    list_item *one = list_insert(&lst, &v, sizeof(v));
    v = 4;
    list_item *four = list_insert_after(two, &v, sizeof(v));
    v = 3;
    list_item *three = list_insert_before(four, &v, sizeof(v));
    v = 0;
    list_item *zero = list_insert_before(one, &v, sizeof(v));
    v = 5;
    list_item *five = list_insert_after(four, &v, sizeof(v));
    ASSERT_TRUE(one && two && three && four && zero && five);
    EXPECT_EQ(ints(lst), std::vector<int>({0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(list_front(lst), zero);
    EXPECT_EQ(list_back(lst), five);
    for (int i = 0; i < 6; i++) {
        ASSERT_NE(list_at(lst, i), nullptr);
        EXPECT_EQ(*(int *) list_at(lst, i), i);
    }
    // The first index past the end is the length itself, here 6. The largest size_t follows
    // because an index handled as a signed number would turn it into -1 and pass a plain upper
    // bound check.
    EXPECT_EQ(list_at(lst, list_length(lst)), nullptr);
    EXPECT_EQ(list_at(lst, (size_t) -1), nullptr);
    list_destroy(&lst);
}

TEST(List, RefusedInsertionsChangeNothing)
{
    list lst = nullptr;
    int  v = 1;
    // A size of zero has to be refused before the head is allocated, otherwise the failed call
    // would leave an empty list that the caller does not expect to own.
    EXPECT_EQ(list_append(&lst, &v, 0), nullptr);
    EXPECT_EQ(list_insert(&lst, &v, 0), nullptr);
    EXPECT_EQ(lst, nullptr); // no head left behind
    EXPECT_EQ(list_append(nullptr, &v, sizeof(v)), nullptr);
    EXPECT_EQ(list_insert(nullptr, &v, sizeof(v)), nullptr);
    EXPECT_EQ(list_insert_after(nullptr, &v, sizeof(v)), nullptr);
    EXPECT_EQ(list_insert_before(nullptr, &v, sizeof(v)), nullptr);

    // With a real item as the position, only the zero size can be the reason for the next two
    // refusals.
    list_item *item = add(&lst, 1);
    EXPECT_EQ(list_insert_after(item, &v, 0), nullptr);
    EXPECT_EQ(list_insert_before(item, &v, 0), nullptr);
    EXPECT_EQ(ints(lst), std::vector<int>({1}));
    list_destroy(&lst);
}

TEST(List, ItemsOfMixedSizesAndZeroFill)
{
    list       lst = nullptr;
    // Three bytes include the terminator, so the stored item can be compared as a C string below.
    list_item *small = list_append(&lst, "ab", 3);
    // A null data pointer with a nonzero size is a valid request: it reserves the bytes and fills
    // them with zeros.
    list_item *zeroed = list_append(&lst, nullptr, 64);
    // This item has 32 bytes, more than the 3 of small and fewer than the 64 of zeroed. A search
    // for it therefore has to skip the first item by size and the second by content.
    uint64_t   big[4] = {1, 2, 3, 4};
    list_item *wide = list_append(&lst, big, sizeof(big));
    ASSERT_TRUE(small && zeroed && wide);
    EXPECT_STREQ((char *) small, "ab");
    EXPECT_EQ(std::vector<uint8_t>((uint8_t *) zeroed, (uint8_t *) zeroed + 64),
              std::vector<uint8_t>(64, 0));
    EXPECT_EQ(memcmp(wide, big, sizeof(big)), 0);
    // data bytes are aligned for any type
    EXPECT_EQ((uintptr_t) wide % alignof(max_align_t), 0u);
    // a search longer than an item passes over it instead of reading past its bytes
    EXPECT_EQ(list_find(lst, big, sizeof(big)), wide);
    EXPECT_EQ(list_find_next(small, big, sizeof(big)), wide);
    EXPECT_EQ(list_find(lst, "ab", 3), small);
    list_destroy(&lst);
}

TEST(List, FindComparesLeadingBytes)
{
    list lst = nullptr;
    struct rec {
        int id;
        int payload;
    };
    // The id comes first in the record, so a search with just the bytes of an int matches on the
    // id and ignores the payload. Two records share id 1 and are told apart by payloads 10 and 30.
    rec recs[] = {{1, 10}, {2, 20}, {1, 30}};
    for (auto &r : recs) {
        list_append(&lst, &r, sizeof(r));
    }
    int        id = 1;
    list_item *first = list_find(lst, &id, sizeof(id));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(((rec *) first)->payload, 10);
    // The search starts behind the given item. If it included that item, it would return first
    // again and a loop over all matches would never end.
    list_item *second = list_find_next(first, &id, sizeof(id));
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(((rec *) second)->payload, 30);
    EXPECT_EQ(list_find_next(second, &id, sizeof(id)), nullptr);
    id = 3;
    EXPECT_EQ(list_find(lst, &id, sizeof(id)), nullptr);
    // A missing key or a key of length zero finds nothing, although zero bytes could be said to
    // match every item.
    EXPECT_EQ(list_find(lst, nullptr, sizeof(id)), nullptr);
    EXPECT_EQ(list_find(lst, &id, 0), nullptr);
    EXPECT_EQ(list_find(nullptr, &id, sizeof(id)), nullptr);
    EXPECT_EQ(list_find_next(first, nullptr, 4), nullptr);
    list_destroy(&lst);
}

TEST(List, RemoveRelinksAndKeepsTheHead)
{
    list lst = nullptr;
    for (int i = 0; i < 5; i++) {
        add(&lst, i);
    }
    // Index 2 has neighbours on both sides, so both of their links must be joined. The removals
    // that follow take the front, the back and at last the only item left, where the ends of the
    // list must be updated as well.
    list_remove(list_at(lst, 2)); // middle
    EXPECT_EQ(ints(lst), std::vector<int>({0, 1, 3, 4}));
    list_remove(list_front(lst));
    EXPECT_EQ(ints(lst), std::vector<int>({1, 3, 4}));
    list_remove(list_back(lst));
    EXPECT_EQ(ints(lst), std::vector<int>({1, 3}));
    list_remove(list_front(lst));
    list_remove(list_front(lst));
    ASSERT_NE(lst, nullptr); // the head stays
    EXPECT_EQ(list_length(lst), 0u);
    EXPECT_EQ(list_front(lst), nullptr);
    EXPECT_EQ(list_back(lst), nullptr);
    list_remove(nullptr);
    // an emptied list is usable again
    add(&lst, 9);
    EXPECT_EQ(ints(lst), std::vector<int>({9}));
    list_destroy(&lst);
    EXPECT_EQ(lst, nullptr);
}

TEST(List, MembershipNamesTheOwningList)
{
    list       a = nullptr, b = nullptr;
    list_item *ia = add(&a, 1);
    list_item *ib = add(&b, 1);
    // The existing item serves as both the position and the source of the bytes, so the new item
    // must be filled from ib without disturbing it.
    list_item *ib2 = list_insert_after(ib, ib, sizeof(int));
    // Items in both lists hold the same value 1, so membership has to be decided by which list an
    // item belongs to and not by its content.
    EXPECT_TRUE(list_is_member(a, ia));
    EXPECT_FALSE(list_is_member(a, ib));
    EXPECT_TRUE(list_is_member(b, ib2));
    EXPECT_FALSE(list_is_member(nullptr, ia));
    EXPECT_FALSE(list_is_member(a, nullptr));
    EXPECT_EQ(list_length(b), 2u);
    list_destroy(&a);
    list_destroy(&b);
}

TEST(Hex, EncodeNeedsRoomForTheTerminator)
{
    const uint8_t bin[] = {0xab, 0x01};
    // Two bytes need four digits and a terminator, five characters in all. The filler shows that
    // the refused call with room for four writes nothing, not even a part of the result.
    char          hex[5] = "xxxx";
    EXPECT_FALSE(vyk_hex_encode(bin, 2, hex, 4, VYK_HEX_LOWERCASE));
    EXPECT_STREQ(hex, "xxxx");
    EXPECT_TRUE(vyk_hex_encode(bin, 2, hex, 5, VYK_HEX_LOWERCASE));
    EXPECT_STREQ(hex, "ab01");
    EXPECT_TRUE(vyk_hex_encode(bin, 2, hex, 5, VYK_HEX_UPPERCASE));
    EXPECT_STREQ(hex, "AB01");
    // Encoding no bytes still writes the terminator, so one character of room is the minimum.
    EXPECT_TRUE(vyk_hex_encode(bin, 0, hex, 1, VYK_HEX_UPPERCASE));
    EXPECT_STREQ(hex, "");
}

TEST(Hex, Decode)
{
    uint8_t buf[4] = {0};
    EXPECT_EQ(vyk_hex_decode("aB01", buf, sizeof(buf)), 2u);
    EXPECT_EQ(buf[0], 0xab);
    EXPECT_EQ(buf[1], 0x01);
    EXPECT_EQ(vyk_hex_decode("01020304", buf, 4), 4u);
    EXPECT_EQ(vyk_hex_decode("", buf, 4), 0u);

    // The text may be a secret: a failure logs its length, never the text.
    const char *bad[] = {"zz5ec2e7", "abc", "0102030405"};
    // The inputs fail for different reasons: characters that are not hex digits, an odd number of
    // digits, and five bytes for a buffer of four. The result is 0 in each case, the same as for
    // empty text, so a caller cannot tell these apart by the return value alone.
    for (const char *hex : bad) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(vyk_hex_decode(hex, buf, 4), 0u) << hex;
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("Hex decode failed on " + std::to_string(strlen(hex)) + " characters"),
                  std::string::npos)
          << err;
        EXPECT_EQ(err.find(hex), std::string::npos) << err;
    }
}

// Text from outside is logged with control characters, escape sequences and bytes above 0x7E
// escaped, and cut when long.
TEST(Logging, EscapesOutsideText)
{
    char out[32];
    struct {
        const char *in, *want;
    } cases[] = {
      {"plain: text", "plain: text"},
      {"\x1b[31mred\r\n", "\\x1b[31mred\\x0d\\x0a"},
      {"back\\slash", "back\\x5cslash"},
      {"\xc3\xa9", "\\xc3\\xa9"},
      {"", ""},
      {"0123456789012345678901234567890123456789", "0123456789012345678901234567..."},
    };
    // The buffer holds 31 characters and a terminator, so the 40 digits are cut to 28 and followed
    // by three dots. A backslash is escaped too; otherwise a literal "\x1b" in the input would
    // look the same in the log as an escaped control character.
    for (const auto &c : cases) {
        EXPECT_STREQ(vyk_log_escape(c.in, out, sizeof(out)), c.want) << c.in;
        EXPECT_LT(strlen(out), sizeof(out));
    }
    EXPECT_STREQ(vyk_log_escape(NULL, out, sizeof(out)), "");
}

TEST(Hex, DecodeSkipsWhitespaceWhenSizing)
{
    // Botan's decoder skips whitespace, so four digits with a space fit two bytes.
    uint8_t buf[2] = {0};
    EXPECT_EQ(vyk_hex_decode("ab cd", buf, sizeof(buf)), 2u);
    EXPECT_EQ(buf[0], 0xab);
    EXPECT_EQ(buf[1], 0xcd);
}

TEST(Hex, IsHex)
{
    const struct {
        const char *text;
        size_t      len;
        bool        hex;
    } cases[] = {
      {"", 0, true},         {"0x", 2, true},      {"0X", 2, true},         {"0xAbCdEf09", 10, true},
      {"12 34\t56", 8, true}, {"0xg1", 4, false},   {"12zz", 2, true},       {"12zz", 4, false},
      {"x12", 3, false},      {"00x1", 4, false},   {"-1", 2, false},
    };
    // The prefix counts only at the very start, so "00x1" fails, and it may stand without digits.
    // Blanks between digits are accepted. The two "12zz" rows show that the length decides: with 2
    // the bad characters are never looked at.
    for (const auto &c : cases) {
        EXPECT_EQ(ishex(c.text, c.len), c.hex) << c.text << " / " << c.len;
    }
}

TEST(Hex, Hex2Bin)
{
    const struct {
        const char *         text;
        bool                 ok;
        std::vector<uint8_t> bytes;
    } cases[] = {
      {"0x123", true, {0x01, 0x23}},
      {"0XABcd", true, {0xab, 0xcd}},
      {"ab cd\tEF", true, {0xab, 0xcd, 0xef}},
      {"f", true, {0x0f}},
      {"0x", true, {}},
      {"12g4", false, {}},
      {"", false, {}},
    };
    // An odd number of digits is completed with a zero in front, so "0x123" becomes 01 23 and "f"
    // becomes 0f. A bare prefix succeeds with no bytes, while empty text is a failure.
    for (const auto &c : cases) {
        uint8_t bin[8];
        // The count starts at a value that no row produces, so the zero expected after a failure
        // must have been stored by the call.
        size_t  out = 99;
        EXPECT_EQ(hex2bin(c.text, strlen(c.text), bin, sizeof(bin), &out), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(std::vector<uint8_t>(bin, bin + out), c.bytes) << c.text;
        } else {
            EXPECT_EQ(out, 0u) << c.text;
        }
    }
    // bytes beyond the buffer are counted, not stored; only hexlen characters are read
    uint8_t bin[3] = {0, 0, 0xee};
    size_t  out = 0;
    // The call succeeds although only two of the five bytes fit, so a caller has to compare the
    // count with its buffer size to notice the cut. The 0xee behind the limit shows that nothing
    // was stored past it.
    EXPECT_TRUE(hex2bin("0102030405", 10, bin, 2, &out));
    EXPECT_EQ(out, 5u);
    EXPECT_EQ(bin[0], 0x01);
    EXPECT_EQ(bin[1], 0x02);
    EXPECT_EQ(bin[2], 0xee);
    EXPECT_TRUE(hex2bin("0102zz", 4, bin, 3, &out));
    EXPECT_EQ(out, 2u);
}

TEST(Hex, UpperHexDumpInPairs)
{
    uint8_t grip[20];
    for (size_t i = 0; i < sizeof(grip); i++) {
        grip[i] = (uint8_t)(0xa0 + i);
    }
    char dest[41];
    EXPECT_EQ(vyk_strhexdump_upper(dest, grip, 20, ""), dest);
    EXPECT_STREQ(dest, "A0A1A2A3A4A5A6A7A8A9AAABACADAEAFB0B1B2B3");
    // Four bytes give 8 digits, and each of the two pairs is followed by the separator of 3
    // characters, also the last one. With the terminator that makes 15.
    char spaced[2 * 4 + 2 * 3 + 1];
    vyk_strhexdump_upper(spaced, grip, 4, " : ");
    EXPECT_STREQ(spaced, "A0A1 : A2A3 : ");

    // Odd lengths stay within the documented size: the last single byte gets no separator.
    for (size_t len : {1, 3, 5}) {
        SCOPED_TRACE(len);
        // For three bytes this is 6 digits, one separator of 3 and the terminator, so 10, matching
        // the 9 characters of "A0A1 : A2". The four marks placed behind that size reveal a write
        // beyond it.
        const size_t size = 2 * len + (len / 2) * 3 + 1;
        std::vector<char> buf(size + 4, '#');
        vyk_strhexdump_upper(buf.data(), grip, len, " : ");
        EXPECT_EQ(std::string(buf.data() + size, 4), "####") << "written past the stated size";
        EXPECT_EQ(strlen(buf.data()), size - 1);
    }
    vyk_strhexdump_upper(spaced, grip, 3, " : ");
    EXPECT_STREQ(spaced, "A0A1 : A2");
}

TEST(Strings, CaseInsensitiveCompare)
{
    EXPECT_EQ(vyk_strcasecmp("AES256", "aes256"), 0);
    EXPECT_EQ(vyk_strcasecmp("", ""), 0);
    // The result is the difference between the first two lowercased characters that differ. When
    // one text ends early, its terminator takes part as 0, which gives 'c' and -'c' in the next
    // two checks.
    EXPECT_EQ(vyk_strcasecmp("A", "b"), 'a' - 'b');
    EXPECT_EQ(vyk_strcasecmp("abc", "AB"), 'c');
    EXPECT_EQ(vyk_strcasecmp("ab", "ABC"), -'c');
    // As a signed char, 0xe9 would be -23 and sort before 'a'; as an unsigned byte it is 233 and
    // sorts after it.
    EXPECT_GT(vyk_strcasecmp("\xe9", "a"), 0); // bytes compare unsigned
}

TEST(Strings, LowerAndStripEol)
{
    char s[] = "MiXeD Case 123!";
    EXPECT_EQ(vyk_strlwr(s), s);
    EXPECT_STREQ(s, "mixed case 123!");

    const struct {
        const char *in;
        const char *out;
    } cases[] = {
      {"abc\r\n\r\n", "abc"}, {"\n", ""}, {"", ""}, {"a\nb\r", "a\nb"}, {"abc", "abc"},
      {"abc \n", "abc "},
    };
    // Only the run of CR and LF at the very end is removed. A line feed inside the text stays, and
    // so does a blank in front of the removed line end.
    for (const auto &c : cases) {
        // The function shortens the text in place, so each literal is copied to writable memory
        // first.
        std::string buf(c.in);
        EXPECT_STREQ(vyk_strip_eol(&buf[0]), c.out) << c.in;
    }
}

TEST(Paths, ComposeJoinsWithOneSlash)
{
    const struct {
        const char *a;
        const char *b;
        const char *res;
    } cases[] = {
      {"a", "b", "a/b"},   {"a/", "b", "a/b"},          {"a", "/b", "a/b"},
      {"a/", "/b", "a/b"}, {"/home/a", ".vyk", "/home/a/.vyk"}, {"a", "", "a/"},
    };
    // The components end with NULL, which must be there since the function has no other way to
    // know their number. An empty component still adds its slash, so "a" and "" give "a/".
    for (const auto &c : cases) {
        char *path = vyk_compose_path(c.a, c.b, NULL);
        ASSERT_NE(path, nullptr);
        EXPECT_STREQ(path, c.res) << c.a << " + " << c.b;
        vyk_buffer_destroy(path);
    }
    char *path = vyk_compose_path("/home/user/", "/.vyk/", "/pubring.gpg", "x", NULL);
    EXPECT_STREQ(path, "/home/user/.vyk/pubring.gpg/x");
    vyk_buffer_destroy(path);
    path = vyk_compose_path("single", NULL);
    EXPECT_STREQ(path, "single");
    vyk_buffer_destroy(path);
    // A null first component gives a null result, even though another component follows it.
    EXPECT_EQ(vyk_compose_path(NULL, "b", NULL), nullptr);
}

TEST(Paths, ComposeIntoGrowableBuffer)
{
    char * buf = nullptr;
    size_t len = 0;
    // The macro holds buf by reference, so the comparison sees the pointer that the call has just
    // stored.
    EXPECT_EQ(vyk_compose_path_ex(&buf, &len, "dir", "file", NULL), buf);
    EXPECT_STREQ(buf, "dir/file");
    // The length reports the capacity of the buffer and not the length of the text, hence at least
    // the text plus its terminator.
    EXPECT_GE(len, strlen(buf) + 1);
    // reused and grown for a longer path
    std::string longer(300, 'x');
    EXPECT_EQ(vyk_compose_path_ex(&buf, &len, "/top", longer.c_str(), "end", NULL), buf);
    EXPECT_EQ(std::string(buf), "/top/" + longer + "/end");
    EXPECT_GE(len, strlen(buf) + 1);
    // shorter again: the text is replaced, not appended
    EXPECT_STREQ(vyk_compose_path_ex(&buf, &len, "a", "b", NULL), "a/b");
    free(buf);

    buf = nullptr;
    // The capacity pointer may be null when the caller does not intend to reuse the buffer.
    EXPECT_STREQ(vyk_compose_path_ex(&buf, NULL, "a/", "/b", NULL), "a/b");
    free(buf);
}

TEST(Paths, ExistenceAndModificationTime)
{
    TempDir     tmp;
    std::string file = tmp.file("f.txt");
    std::string sub = tmp.file("sub");
    write_file(file, "data");
    ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
    std::string missing = tmp.file("missing");

    EXPECT_TRUE(vyk_path_exists(file.c_str()));
    EXPECT_TRUE(vyk_path_exists(sub.c_str()));
    EXPECT_FALSE(vyk_path_exists(missing.c_str()));
    EXPECT_TRUE(vyk_file_exists(file.c_str()));
    EXPECT_FALSE(vyk_file_exists(sub.c_str()));
    EXPECT_FALSE(vyk_file_exists(missing.c_str()));
    EXPECT_TRUE(vyk_dir_exists(sub.c_str()));
    EXPECT_FALSE(vyk_dir_exists(file.c_str()));
    EXPECT_FALSE(vyk_dir_exists(missing.c_str()));

    // The first field is the access time and the second the modification time. They differ so that
    // returning the wrong one is noticed.
    struct utimbuf times = {1500000000, 1600000000};
    ASSERT_EQ(utime(file.c_str(), &times), 0);
    EXPECT_EQ(vyk_filemtime(file.c_str()), 1600000000);
    // A missing file gives 0, so this value cannot be told from a file dated at the epoch.
    EXPECT_EQ(vyk_filemtime(missing.c_str()), 0);
}

TEST(Memory, ForgetZeroes)
{
    uint8_t secret[16];
    memset(secret, 0x5a, sizeof(secret));
    pgp_forget(secret, sizeof(secret));
    EXPECT_EQ(std::vector<uint8_t>(secret, secret + 16), std::vector<uint8_t>(16, 0));
    pgp_forget(nullptr, 5);
}

TEST(HexDump, Layout)
{
    std::vector<uint8_t> data(17);
    for (size_t i = 0; i < data.size(); i++) {
        data[i] = (uint8_t)(0x41 + i);
    }
    // These two bytes have no printable form and must appear as dots in the text column.
    data[3] = 0x00;
    data[4] = 0xff;
    // Sixteen bytes fill a row, so the seventeenth starts a second one at offset 16. Its 15 absent
    // bytes take three columns each plus one closing blank, 46 in all, which keeps the text column
    // aligned with the row above.
    std::string expected = "label (17 bytes):\n"
                           "00000 | 41 42 43 00 ff 46 47 48 49 4a 4b 4c 4d 4e 4f 50  | ABC..FGHIJKLMNOP\n"
                           "00016 | 51" +
                           std::string(15 * 3 + 1, ' ') + " | Q" + std::string(15, ' ') + "\n";
    EXPECT_EQ(hexdump_text("label", data), expected);

    EXPECT_EQ(hexdump_text("one", {0x20}),
              "one (1 byte):\n00000 | 20" + std::string(46, ' ') + " |  " +
                std::string(15, ' ') + "\n");
    EXPECT_EQ(hexdump_text(nullptr, {}), " (0 bytes):\n");
}

TEST(Json, AddFieldsAndElements)
{
    json_object *obj = json_object_new_object();
    EXPECT_TRUE(obj_add_field_json(obj, "n", json_object_new_int(5)));
    // A null value is refused and must not leave the key behind. The lookup below passes no result
    // pointer because only the presence of the key matters.
    EXPECT_FALSE(obj_add_field_json(obj, "none", nullptr));
    EXPECT_FALSE(json_object_object_get_ex(obj, "none", nullptr));

    const uint8_t small[] = {0xDE, 0xAD, 0xBE, 0xEF};
    EXPECT_TRUE(obj_add_hex_json(obj, "small", small, sizeof(small)));
    std::vector<uint8_t> big(100, 0xAB); // past the local buffer
    EXPECT_TRUE(obj_add_hex_json(obj, "big", big.data(), big.size()));
    EXPECT_TRUE(obj_add_hex_json(obj, "empty", nullptr, 0));

    json_object *val = nullptr;
    ASSERT_TRUE(json_object_object_get_ex(obj, "small", &val));
    // The returned string belongs to the JSON value, so it is not freed here and stays usable
    // until obj is released.
    EXPECT_STREQ(json_object_get_string(val), "deadbeef");
    ASSERT_TRUE(json_object_object_get_ex(obj, "big", &val));
    std::string bighex;
    for (size_t i = 0; i < big.size(); i++) {
        bighex += "ab";
    }
    EXPECT_EQ(json_object_get_string(val), bighex);
    ASSERT_TRUE(json_object_object_get_ex(obj, "empty", &val));
    EXPECT_STREQ(json_object_get_string(val), "");

    json_object *arr = json_object_new_array();
    EXPECT_TRUE(array_add_element_json(arr, json_object_new_string("x")));
    EXPECT_FALSE(array_add_element_json(arr, nullptr));
    EXPECT_EQ(json_object_array_length(arr), 1u);
    // no container: refused, and the value is released (the leak check sees it)
    EXPECT_FALSE(obj_add_field_json(nullptr, "x", json_object_new_int(1)));
    EXPECT_FALSE(array_add_element_json(nullptr, json_object_new_int(1)));
    // From here on obj owns the array, so the single json_object_put below releases the array and
    // its elements as well.
    EXPECT_TRUE(obj_add_field_json(obj, "arr", arr));
    json_object_put(obj);
}

TEST(Json, OversizedHexIsCut)
{
    std::vector<uint8_t> huge(JSON_HEX_MAX + 10, 0x01);
    json_object *        obj = json_object_new_object();
    testing::internal::CaptureStderr();
    // Too much data is not a failure: the field is added with the first JSON_HEX_MAX bytes, two
    // digits each, and the log names the full size. The 10 bytes too many are missing from the
    // value.
    EXPECT_TRUE(obj_add_hex_json(obj, "huge", huge.data(), huge.size()));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("too large json hex field: " + std::to_string(huge.size())),
              std::string::npos);
    json_object *val = nullptr;
    ASSERT_TRUE(json_object_object_get_ex(obj, "huge", &val));
    EXPECT_EQ(strlen(json_object_get_string(val)), 2u * JSON_HEX_MAX);
    json_object_put(obj);
}
