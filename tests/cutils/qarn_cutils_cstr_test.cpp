/*
 * Checks bounded C string helpers at the edges of their bounds: comparison, length, search and
 * copy. Comparisons run from a table of inputs and exact results. The copy tests fill the
 * destination with 'x' first, so that an untouched byte can be told from a written one. A copy
 * that does not fit ends the process, so that case runs as a death test.
 */
#include "cutils_cstr.h"

#include <gtest/gtest.h>

#include <string.h>
#include <string>

namespace
{
TEST(cutils_cstr, strncmp_compares_bytes_as_unsigned_within_the_bound)
{
    struct row
    {
        const char *a;
        const char *b;
        size_t n;
        int expected;
    };
    const row rows[] = {
        {"abc", "abc", 10, 0},
        {"abc", "abd", 10, -1},
        {"abd", "abc", 10, 1},
        {"abc", "abd", 2, 0},
        {"ab", "abc", 10, -1},
        {"abc", "ab", 3, 1},
        {"\x80", "\x7f", 1, 1},
        {"x", "y", 0, 0},
        /* Past a common terminator nothing more is read. */
        {"a\0x", "a\0y", 4, 0},
    };
    for (const row &r : rows)
    {
        // Results are compared exactly, not just by sign. "\x80" against "\x7f" must give 1, as
        // 128 > 127; as signed chars, -128 would sort first.
        EXPECT_EQ(cutils_cstr_strncmp(r.a, r.b, r.n), r.expected) << r.a << " / " << r.b << " / " << r.n;
    }
}

TEST(cutils_cstr, strnlen_and_strchr)
{
    EXPECT_EQ(cutils_cstr_strnlen("qarn", 10), 4u);
    EXPECT_EQ(cutils_cstr_strnlen("qarn", 2), 2u);
    EXPECT_EQ(cutils_cstr_strnlen("", 2), 0u);
    const char *text = "a=b=c";
    EXPECT_EQ(cutils_cstr_strchr(text, '='), text + 1);
    EXPECT_EQ(cutils_cstr_strchr(text, 'x'), nullptr);
    // The terminator counts as part of the string, so searching for 0 finds index 5.
    EXPECT_EQ(cutils_cstr_strchr(text, 0), text + 5);
}
} // namespace

namespace
{
TEST(cutils_cstr, strncpy_copies_the_terminator_only_when_the_source_ends_first)
{
    char destination[8];
    memset(destination, 'x', sizeof(destination));
    EXPECT_EQ(cutils_cstr_strncpy(destination, sizeof(destination), "abc", 8), destination);
    EXPECT_STREQ(destination, "abc");
    // Despite the bound of 8, nothing is written past the terminator at index 3; the standard
    // strncpy() would pad with zeros.
    EXPECT_EQ(destination[4], 'x');

    memset(destination, 'x', sizeof(destination));
    cutils_cstr_strncpy(destination, 3, "abcdef", 3);
    EXPECT_EQ(std::string(destination, 4), "abcx");

    memset(destination, 'x', sizeof(destination));
    cutils_cstr_strncpy(destination, 4, "abc", 3);
    EXPECT_EQ(std::string(destination, 4), "abcx");
}

TEST(cutils_cstr, strncpy_into_too_small_a_destination_is_fatal)
{
    char destination[4];
    EXPECT_DEATH(
        cutils_cstr_strncpy(destination, sizeof(destination), "abcd", 10),
        "==>\\[ERROR\\] \\(.*\\) CUTILS: In file: \\.\\./cutils/cstr/src/qarn_cutils_cstr  line: 1488 "
        "cutils_cstr_strncpy\nThe destination buffer is not big enough to copy \"abcd\"\n");
}
} // namespace
