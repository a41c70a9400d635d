/*
 * Checks the formatting engine from three sides. Formats that glibc also understands are run
 * through both cutils_cstr_snprintf and snprintf, and text and return value must agree. Formats
 * where the two differ are held against literal rows. The remaining tests cover bounded buffers,
 * the INT_MAX limit and cutilsp_format, which hands characters one by one to a callback sink. That
 * sink carries a running count from call to call, so the order of calls on one sink matters.
 */
#include "cutils_cstr.h"
#include "cutilsp.h"

#include <gtest/gtest.h>

#include <float.h>
#include <limits.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <string>

namespace
{
// The text is built from a terminated buffer, so it ends at the first NUL, while the result keeps
// the length the formatter reported.
struct formatted
{
    int result;
    std::string text;
};

template <typename... Args> formatted ours(const char *format, Args... args)
{
    char buffer[1024];
    // A missing terminator would show up as trailing Z characters instead of being hidden by a
    // zero that happened to be there.
    memset(buffer, 'Z', sizeof(buffer));
    const int result = cutils_cstr_snprintf(buffer, sizeof(buffer), format, args...);
    return {result, buffer};
}

template <typename... Args> formatted glibc(const char *format, Args... args)
{
    char buffer[1024];
    const int result = snprintf(buffer, sizeof(buffer), format, args...);
    return {result, buffer};
}

// The arguments are evaluated twice, once per formatter, so they must have no side effects. The
// checks are EXPECT ones, so one mismatch does not keep the later formats from being tried.
#define EXPECT_LIKE_GLIBC(...)                                                                               \
    do                                                                                                       \
    {                                                                                                        \
        const formatted expected = glibc(__VA_ARGS__);                                                       \
        const formatted actual = ours(__VA_ARGS__);                                                          \
        EXPECT_EQ(actual.text, expected.text) << "format " #__VA_ARGS__;                                     \
        EXPECT_EQ(actual.result, expected.result) << "format " #__VA_ARGS__;                                 \
    } while (0)

/* One table for the grammar the engine shares with glibc. */
TEST(cutils_format, matches_glibc_on_the_shared_grammar)
{
    /* Plain text, %% and characters. */
    EXPECT_LIKE_GLIBC("plain text");
    EXPECT_LIKE_GLIBC("100%% sure");
    EXPECT_LIKE_GLIBC("[%c][%3c][%-3c]", 'a', 'b', 'c');
    /* Strings with width and precision. */
    EXPECT_LIKE_GLIBC("[%s][%8s][%-8s][%.2s][%8.3s][%.0s]", "qarn", "qarn", "qarn", "qarn", "qarn", "qarn");
    EXPECT_LIKE_GLIBC("%s%d", "/dev/qarn", 3);
    EXPECT_LIKE_GLIBC("[%*s][%-*s][%.*s]", 6, "ab", 6, "ab", 1, "ab");
    // A negative width taken from an argument means the minus flag plus its absolute value: "[12
    // ]".
    EXPECT_LIKE_GLIBC("[%*d]", -6, 12);
    // A negative precision taken from an argument counts as no precision, so the results are
    // "[12][012]".
    EXPECT_LIKE_GLIBC("[%.*d][%.*d]", -4, 12, 3, 12);
    /* Signed decimals and their flags. */
    EXPECT_LIKE_GLIBC("[%d][%i][%d][%d]", 0, 42, -42, INT32_MIN);
    // Zero padding goes between the sign and the digits, "-0042", and plus wins over space when
    // both are given, "+7".
    EXPECT_LIKE_GLIBC("[%05d][%-5d][%+d][% d][%+ d][% d]", -42, 42, 0, 7, 7, -7);
    // Minus cancels the zero flag, and so does a precision: 42 under %08.3d is five spaces and
    // "042". Zero with precision 0 has no digits at all, which leaves five spaces for %5.0d and a
    // bare "+" for %+.0d.
    EXPECT_LIKE_GLIBC("[%-05d][%08.3d][%.0d][%5.0d][%+.0d]", 42, 42, 0, 0, 0);
    // The sign is not part of the precision, so -42 becomes "-00042". INT32_MIN takes 11
    // characters and overruns the width of 10 without being cut.
    EXPECT_LIKE_GLIBC("[%.5d][%+.5d][%010d]", -42, 42, INT32_MIN);
    // The argument arrives as an int and is narrowed first: 200 prints as -56, 40000 as -25536,
    // -129 as 127 and -32769 as 32767.
    EXPECT_LIKE_GLIBC("[%hhd][%hd][%hhd][%hd]", 200, 40000, -129, -32769);
    EXPECT_LIKE_GLIBC("[%ld][%lld][%ld]", (long)INT64_MIN, (long long)INT64_MAX, (long)-1);
    EXPECT_LIKE_GLIBC("[%td][%24ld]", (ptrdiff_t)-5, (long)INT64_MIN);
    /* Unsigned, octal and hexadecimal. */
    EXPECT_LIKE_GLIBC("[%u][%u][%hhu][%hu]", 0u, UINT32_MAX, 300, 70000);
    EXPECT_LIKE_GLIBC("[%lu][%llu][%zu]", (unsigned long)UINT64_MAX, (unsigned long long)1,
                      (size_t)123456789);
    // The octal # flag only makes sure that the first digit is 0. Zero stays "0" even with
    // precision 0, and 8 with precision 3 is "010" with no further zero added.
    EXPECT_LIKE_GLIBC("[%o][%#o][%#o][%#o][%#.0o][%#.3o][%#5o][%#05o]", 8u, 8u, 0u, 1u, 0u, 8u, 8u, 8u);
    // Zero gets no 0x prefix, and with precision 0 it prints nothing. The prefix counts towards
    // the width, so 255 under %#010x is "0x000000ff".
    EXPECT_LIKE_GLIBC("[%x][%X][%#x][%#X][%#x][%#.0x][%08x][%#010x]", 255u, 255u, 255u, 255u, 0u, 0u, 255u,
                      255u);
    EXPECT_LIKE_GLIBC("[%-#8x][%.6x][%#.6x][%lx]", 10u, 10u, 10u, (unsigned long)UINT64_MAX);
    EXPECT_LIKE_GLIBC("[%+u][% x]", 5u, 5u);
    /* Fixed-point doubles: rounding to nearest with ties to even, signs, sizes. */
    EXPECT_LIKE_GLIBC("[%f][%f][%f][%f]", 1.5, -1.5, 0.0, -0.0);
    // Ties go to the even neighbour: 0, 2, 2, 4. The last value is the double just below one half;
    // adding 0.5 and truncating would wrongly give 1.
    EXPECT_LIKE_GLIBC("[%.0f][%.0f][%.0f][%.0f][%.0f]", 0.5, 1.5, 2.5, 3.5, 0.49999999999999994);
    // The first three are exact ties in binary and give 0.12, 0.38 and 0.2. 1.0005 has no exact
    // double, so its stored digits decide and not the tie rule.
    EXPECT_LIKE_GLIBC("[%.2f][%.2f][%.1f][%.3f]", 0.125, 0.375, 0.25, 1.0005);
    // Rounding carries into new integer digits here: 10.0, 100.00 and 1000.
    EXPECT_LIKE_GLIBC("[%.1f][%.2f][%.0f]", 9.96, 99.999, 999.5);
    // With # the point stays even without decimals, "3.". Zeros follow the sign, "-00003.142", and
    // 1.25 is a tie that gives "+0000001.2".
    EXPECT_LIKE_GLIBC("[%#.0f][%+f][% f][%010.3f][%-10.2f][%+010.1f]", 3.0, 2.25, 2.25, -3.14159, 2.5, 1.25);
    EXPECT_LIKE_GLIBC("[%f][%.3f][%.20f][%.17f]", 1e20, 123456.789, 0.1, 1.0 / 3.0);
    EXPECT_LIKE_GLIBC("[%.30f][%.10f][%.25f]", 1e-10, 1e-300, 2.2250738585072014e-308);
    // This is 2 to the power 64, one more than a 64-bit unsigned integer can hold.
    EXPECT_LIKE_GLIBC("[%.0f]", 18446744073709551616.0);
    // DBL_MAX has 309 integer digits, so this text is 316 characters long and still fits the
    // 1024-byte buffers.
    EXPECT_LIKE_GLIBC("%f", DBL_MAX);
    EXPECT_LIKE_GLIBC("%.3f", -DBL_MAX);
    EXPECT_LIKE_GLIBC("[%.60f]", 5e-324);
    EXPECT_LIKE_GLIBC("[%.40f]", 0.0009765625);
    // Infinities are padded with spaces to the width, on the side the minus flag selects.
    EXPECT_LIKE_GLIBC("[%f][%f][%+f][%6f][%-6f]|", INFINITY, -INFINITY, INFINITY, INFINITY, -INFINITY);
    EXPECT_LIKE_GLIBC("[%f][%f][%5f]", NAN, -NAN, NAN);
    EXPECT_LIKE_GLIBC("[%lf][%100.80f]", 2.5, 1.0 / 7.0);
    /* %n stores the count so far. */
    int count = -1;
    // Both counters start at -1, so a store that never happens is noticed. The pointed-to type has
    // to match the length: int for %n, long long for %lln.
    long long long_count = -1;
    EXPECT_EQ(ours("ab%ncd%lln", &count, &long_count).text, "abcd");
    EXPECT_EQ(count, 2);
    EXPECT_EQ(long_count, 4);
}

/* Where the engine deliberately differs from glibc. */
TEST(cutils_format, differs_from_glibc_where_meant_to)
{
    struct case_row
    {
        formatted actual;
        int result;
        const char *text;
    };
    const int marker = 0;
    // INT32_MIN has no positive counterpart in an int, so it cannot be turned into a left-aligned
    // width; its row expects -1.
    volatile int most_negative_width = INT32_MIN;
    // The calls run while the array is being filled; the loop below only compares. A refused
    // conversion keeps the text before it, as "ab%zdcd" keeps "ab". The width 2147483640 is
    // refused although "1 " plus that many characters would still be below INT_MAX, whereas
    // 2147483639 is accepted further down.
    const case_row rows[] = {
        /* %p always has "0x" and at least 16 digits. */
        {ours("%p", (void *)NULL), 18, "0x0000000000000000"},
        {ours("%p", (void *)0x1234), 18, "0x0000000000001234"},
        {ours("%.4p|%20p", (void *)0x1234, (void *)0xab), 27, "0x1234|  0x00000000000000ab"},
        /* A precision may be written negative, and then counts as none. */
        {ours("[%.-3d][%0.-3d]", 12, 12), 8, "[12][12]"},
        /* Unsupported conversions and lengths give -1 and stop the output there. */
        {ours("ab%zdcd", (ptrdiff_t)1), -1, "ab"},
        {ours("%tu", (size_t)1), -1, ""},
        {ours("%jd", (intmax_t)1), -1, ""},
        {ours("%Lf", (long double)1), -1, ""},
        {ours("%lc", 65), -1, ""},
        {ours("%ls", L"x"), -1, ""},
        {ours("%lp", (void *)&marker), -1, ""},
        {ours("%hn", (short *)NULL), -1, ""},
        {ours("%hhn", (signed char *)NULL), -1, ""},
        {ours("%zf", 1.0), -1, ""},
        {ours("x%gy", 1.0), -1, "x"},
        {ours("x%ey", 1.0), -1, "x"},
        {ours("x%ay", 1.0), -1, "x"},
        {ours("%q"), -1, ""},
        {ours("%5"), -1, ""},
        {ours("abc%"), -1, "abc"},
        {ours("%lld %2147483640d", 1ll, 1), -1, "1 "},
        {ours("%.2147483640d", 1), -1, ""},
        {ours("%*d", (int)most_negative_width, 1), -1, ""},
    };
    for (const case_row &row : rows)
    {
        EXPECT_EQ(row.actual.result, row.result) << row.text;
        EXPECT_EQ(row.actual.text, row.text);
    }
}

TEST(cutils_format, bounded_buffer_keeps_what_fits_and_reports_the_full_length)
{
    char buffer[16];
    EXPECT_EQ(cutils_cstr_snprintf(buffer, sizeof(buffer), "%s%d", "/dev/qarn", 3), 10);
    EXPECT_STREQ(buffer, "/dev/qarn3");

    // Five bytes hold four characters and the terminator, yet the result is 7, the length of the
    // whole text. A caller detects truncation by a result not smaller than the size.
    char small[5] = {'x', 'x', 'x', 'x', 'x'};
    EXPECT_EQ(cutils_cstr_snprintf(small, sizeof(small), "%s", "seventy"), 7);
    EXPECT_STREQ(small, "seve");

    char one[1] = {'x'};
    EXPECT_EQ(cutils_cstr_snprintf(one, sizeof(one), "abc"), 3);
    EXPECT_EQ(one[0], '\0');

    // With size 0 not even the terminator is written, so a null buffer is allowed and the call
    // just measures.
    char untouched = 'x';
    EXPECT_EQ(cutils_cstr_snprintf(&untouched, 0, "abc%d", 12), 5);
    EXPECT_EQ(untouched, 'x');
    EXPECT_EQ(cutils_cstr_snprintf(NULL, 0, "%08d", 1), 8);

    // A failing format returns -1 but still leaves a terminated string of what came before it.
    char failed[8];
    memset(failed, 'x', sizeof(failed));
    EXPECT_EQ(cutils_cstr_snprintf(failed, sizeof(failed), "ab%jd", (intmax_t)1), -1);
    EXPECT_STREQ(failed, "ab");
}

struct counting_sink
{
    std::string text;
    size_t stop_after;
};

// Returning 0 lets the engine go on. The refusal is -7 and not -1, so a test can tell the
// callback's status from the engine's own failure.
int counting_put(char character, void *user_data)
{
    counting_sink *sink = static_cast<counting_sink *>(user_data);
    if (sink->text.size() >= sink->stop_after)
    {
        return -7;
    }
    sink->text.push_back(character);
    return 0;
}

int format_into(cutilsp_format_sink *sink, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    const int result = cutilsp_format(sink, format, args);
    va_end(args);
    return result;
}

TEST(cutils_format, callback_status_stops_the_engine)
{
    // The sink takes "1234" and refuses the fifth character, so neither the remaining digits nor
    // "-tail" arrive.
    counting_sink collected = {"", 4};
    cutilsp_format_sink sink = {counting_put, &collected, 0};
    EXPECT_EQ(format_into(&sink, "%d-%s", 123456, "tail"), -7);
    EXPECT_EQ(collected.text, "1234");

    counting_sink all = {"", 100};
    cutilsp_format_sink full = {counting_put, &all, 0};
    EXPECT_EQ(format_into(&full, "%c%c", 'a', 0), 2);
    // The explicit length is needed because the string constructor would otherwise stop at the NUL
    // that %c wrote.
    EXPECT_EQ(all.text, std::string("a\0", 2));
}

/* Formats the compiler's format check would refuse to let through. */
int unchecked_snprintf(char *buffer, size_t size, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    const int result = cutils_cstr_vsnprintf(buffer, size, format, args);
    va_end(args);
    return result;
}

/* The result is an int: a text that would pass INT_MAX characters fails like a bad format,
 * the count never wraps and %n never stores a wrapped value. */
TEST(cutils_format, output_past_int_max_is_refused)
{
    char buffer[8];
    // The width 2147483639 is INT_MAX - 8. Seven more characters give INT_MAX - 1, eight give
    // INT_MAX and nine are refused. The buffer keeps its first seven characters in either case.
    struct
    {
        const char *format;
        int result;
        const char *stored;
    } rows[] = {
        {"%2147483639d1234567", INT_MAX - 1, "       "}, {"%2147483639d12345678", INT_MAX, "       "},
        {"%2147483639d123456789", -1, "       "},        {"ab%2147483639d%9d", -1, "ab     "},
        {"%2147483639d%2147483639d", -1, "       "},     {"%-2147483639d%.2147483639d", -1, "7      "},
        {"%2147483639s%c", INT_MAX - 7, "       "},
    };
    for (const auto &row : rows)
    {
        memset(buffer, 'x', sizeof(buffer));
        // The row with %s needs a string and a character, the others take ints. Arguments beyond
        // what a format uses are ignored.
        const int result = strchr(row.format, 's') != NULL
                               ? cutils_cstr_snprintf(buffer, sizeof(buffer), row.format, "abcdefghi", 'z')
                               : cutils_cstr_snprintf(buffer, sizeof(buffer), row.format, 7, 8);
        EXPECT_EQ(result, row.result) << row.format;
        EXPECT_STREQ(buffer, row.stored) << row.format;
    }

    memset(buffer, 'x', sizeof(buffer));
    // The first number takes INT_MAX - 6 characters, "1." and its decimals, so the second cannot
    // fit.
    EXPECT_EQ(unchecked_snprintf(buffer, sizeof(buffer), "%.2147483639f%.2147483639f", 1.0, 2.0), -1);
    EXPECT_STREQ(buffer, "1.00000");

    /* The callback path checks before it hands anything over. */
    counting_sink collected = {"", 100};
    // The count starts three short of INT_MAX, so "abc" just fits. The result is the sink's total,
    // not the length of this call, and refused calls change neither text nor count.
    cutilsp_format_sink sink = {counting_put, &collected, INT_MAX - 3};
    EXPECT_EQ(format_into(&sink, "ab%c", 'c'), INT_MAX);
    EXPECT_EQ(collected.text, "abc");
    EXPECT_EQ(format_into(&sink, "d"), -1);
    EXPECT_EQ(format_into(&sink, "%d", 1), -1);
    EXPECT_EQ(collected.text, "abc");
    EXPECT_EQ(sink.count, INT_MAX);
}

TEST(cutils_format, padded_emitter_orders_its_parts)
{
    counting_sink collected = {"", 100};
    cutilsp_format_sink sink = {counting_put, &collected, 0};
    // The order is spaces, prefix, leading zeros, digits, trailing zeros. Precision 4 turns "12"
    // into "0012", two zeros follow, and one space fills the width of 8.
    EXPECT_EQ(cutilsp_format_emit_padded(&sink, "-", "12", 0, 8, 4, 2), 0);
    EXPECT_EQ(collected.text, " -001200");
    collected.text.clear();
    // The zero flag fills the width behind the prefix: 6 less 2 for "0x" and 1 for "f" leaves
    // three zeros.
    EXPECT_EQ(cutilsp_format_emit_padded(&sink, "0x", "f", CUTILSP_FORMAT_FLAG_ZERO, 6,
                                         CUTILSP_FORMAT_NO_PRECISION, 0),
              0);
    EXPECT_EQ(collected.text, "0x000f");
    collected.text.clear();
    EXPECT_EQ(cutilsp_format_emit_padded(&sink, "+", "1.5", CUTILSP_FORMAT_FLAG_LEFT, 7,
                                         CUTILSP_FORMAT_NO_PRECISION, 1),
              0);
    EXPECT_EQ(collected.text, "+1.50  ");
    // Clearing the text does not reset the count: 8 + 6 + 7 is 21.
    EXPECT_EQ(sink.count, 21);
}
} // namespace
