/*
 * Tests the library's own printf engine and the functions built on it. Formats go through small
 * helpers that return the result together with the text, and tables of such rows are compared
 * either with the system's snprintf, where both follow the same rules, or with literal text, where
 * they differ on purpose. A recording callback looks at the engine directly, character by
 * character. The remaining tests cover what the wrappers add: truncation, allocation, streams,
 * flushing and whole lines under concurrent writers. Misuse is checked in child processes.
 */
#include "qarn_tpi.h"

#include <gtest/gtest.h>

#include "qarn_test_capture.h"
#include "qarn_test_scratch.h"

#include <fcntl.h>
#include <float.h>
#include <limits.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

namespace
{
// Return value and text belong together, since a call can fail with -1 and still leave text
// behind.
struct formatted
{
    int result;
    std::string text;
};

/* Formats are passed through here as plain pointers, so rows may hold what the compiler
 * would otherwise reject at a call site. */
template <typename... Args> formatted ours(const char *format, Args... args)
{
    // The buffer is reused by later calls, but the returned string holds its own copy. Text past
    // 4095 characters would be cut while the result still gave the full length.
    static char buffer[4096];
    // Overwrites the previous call's text, so leftovers cannot pass for fresh output.
    memset(buffer, 'X', sizeof(buffer));
    const int result = qarn_tpi_snprintf(buffer, sizeof(buffer), format, args...);
    return {result, buffer};
}

// The reference side: the same format and arguments go to the C library.
template <typename... Args> formatted system_printf(const char *format, Args... args)
{
    static char buffer[4096];
    const int result = snprintf(buffer, sizeof(buffer), format, args...);
    return {result, buffer};
}

// Both sides are already formatted when a row is stored, so the loop over the rows only compares.
struct compared_row
{
    int line;
    const char *format;
    formatted ours;
    formatted system;
};

// The arguments are taken by value, so string literals arrive as pointers and both calls get the
// same values.
template <typename... Args> compared_row compare(int line, const char *format, Args... args)
{
    return {line, format, ours(format, args...), system_printf(format, args...)};
}

// The line number is taken where the macro is used, so a failure names the table row and not the
// loop. The format is part of the variable arguments, which lets a row have no values at all.
#define QARN_ROW(...) compare(__LINE__, __VA_ARGS__)

// Has a type of its own because a bare nullptr would make the template deduce nullptr_t instead of
// a character pointer.
const char *const null_text = nullptr;
// The smallest positive double, 2 to the power of -1074.
const double min_subnormal = 4.9406564584124654e-324;

/* The grammar both share, where the engine's decimal algorithm is exact: integers always;
 * doubles whose printed digits the 64-bit significand carries (dyadic fractions, ties at
 * the rounding position, values up to 2^63, and short decimals at moderate precision). */
TEST(qarn_tpi_format_string_test, matches_system_printf_on_shared_grammar)
{
    // No expected text is written here, as the system supplies it. A few rows by hand: "%hhd" of
    // 300 keeps the low byte and prints 44, and of 200 prints -56. A star width of -5 means
    // left-justified in 5 columns. "[%08.3d]" of 5 gives five blanks and 005, since the precision
    // cancels the zero flag. "%.0f" turns 2.5 into 2 and 3.5 into 4.
    const std::vector<compared_row> rows = {
        /* Width, justification, zero padding, sign flags. */
        QARN_ROW("%d", 42),
        QARN_ROW("[%5d]", 42),
        QARN_ROW("[%-5d]", 42),
        QARN_ROW("%05d", 42),
        QARN_ROW("%05d", -42),
        QARN_ROW("%+d", 42),
        QARN_ROW("% d", 42),
        QARN_ROW("%+ d", 42),
        QARN_ROW("% +d", 42),
        QARN_ROW("% d", -42),
        QARN_ROW("[%-05d]", 42),
        QARN_ROW("[%*d]", 5, 42),
        QARN_ROW("[%*d]", -5, 42),
        QARN_ROW("[%0*d]", -5, 42),
        QARN_ROW("%i", -1),
        QARN_ROW("%d", INT_MIN),
        QARN_ROW("%d", INT_MAX),
        /* Precision on integers; it disables zero padding. */
        QARN_ROW("[%.0d]", 0),
        QARN_ROW("[%5.0d]", 0),
        QARN_ROW("%.3d", -5),
        QARN_ROW("[%08.3d]", 5),
        QARN_ROW("[%.*d]", 3, 7),
        QARN_ROW("[%.*d]", -1, 7),
        QARN_ROW("[%.d]", 0),
        QARN_ROW("%+.3d", 5),
        /* Length modifiers. */
        QARN_ROW("%hhd", 300),
        QARN_ROW("%hhd", 200),
        QARN_ROW("%hd", 70000),
        QARN_ROW("%ld", LONG_MIN),
        QARN_ROW("%lld", static_cast<long long>(INT64_MIN)),
        QARN_ROW("%lld", static_cast<long long>(INT64_MAX)),
        QARN_ROW("%zd", static_cast<ssize_t>(-3)),
        QARN_ROW("%td", static_cast<ptrdiff_t>(-7)),
        QARN_ROW("%u", 4294967295u),
        QARN_ROW("%u", 0u),
        QARN_ROW("%hhu", 257u),
        QARN_ROW("%hu", 65537u),
        QARN_ROW("%lu", ULONG_MAX),
        QARN_ROW("%llu", static_cast<unsigned long long>(UINT64_MAX)),
        QARN_ROW("%zu", SIZE_MAX),
        /* Octal and hexadecimal with and without the alternate form. */
        QARN_ROW("%o", 8u),
        QARN_ROW("%#o", 8u),
        QARN_ROW("%#o", 0u),
        QARN_ROW("%#.5o", 8u),
        QARN_ROW("%#.0o", 0u),
        QARN_ROW("%#08o", 8u),
        QARN_ROW("%#.3o", 0u),
        QARN_ROW("[%#5o]", 8u),
        QARN_ROW("[%.0o]", 0u),
        QARN_ROW("%llo", static_cast<unsigned long long>(UINT64_MAX)),
        QARN_ROW("%x", 255u),
        QARN_ROW("%X", 255u),
        QARN_ROW("%#x", 255u),
        QARN_ROW("%#X", 255u),
        QARN_ROW("%#x", 0u),
        QARN_ROW("%#010x", 255u),
        QARN_ROW("%#.4x", 255u),
        QARN_ROW("[%-#8x]", 255u),
        QARN_ROW("[%.0x]", 0u),
        QARN_ROW("%llx", static_cast<unsigned long long>(UINT64_MAX)),
        QARN_ROW("%hhx", 0x1ffu),
        /* Characters and text; a NULL text prints as the system printf does. */
        QARN_ROW("%c", 'a'),
        QARN_ROW("[%3c]", 'a'),
        QARN_ROW("[%-3c]", 'a'),
        QARN_ROW("[%05c]", 'a'),
        QARN_ROW("[%05s]", "ab"),
        QARN_ROW("%s", "hello"),
        QARN_ROW("[%8s]", "abc"),
        QARN_ROW("[%-8s]", "abc"),
        QARN_ROW("[%.2s]", "abc"),
        QARN_ROW("[%8.2s]", "abc"),
        QARN_ROW("[%.*s]", 3, "abcdef"),
        QARN_ROW("[%.10s]", "abc"),
        QARN_ROW("[%s]", ""),
        QARN_ROW("[%s]", null_text),
        QARN_ROW("[%8s]", null_text),
        QARN_ROW("[%-8s]", null_text),
        QARN_ROW("[%.6s]", null_text),
        QARN_ROW("[%.3s]", null_text),
        QARN_ROW("100%%"),
        QARN_ROW("%d%%", 5),
        QARN_ROW("%s=%d, %c%x", "key", -3, 'z', 48879u),
        /* Fixed notation; ties at the rounding position go to even. */
        QARN_ROW("%f", 1.5),
        QARN_ROW("%.0f", 0.5),
        QARN_ROW("%.0f", 1.5),
        QARN_ROW("%.0f", 2.5),
        QARN_ROW("%.0f", 3.5),
        QARN_ROW("%.0f", -2.5),
        QARN_ROW("%.1f", 0.25),
        QARN_ROW("%.1f", 0.75),
        QARN_ROW("%.2f", 0.125),
        QARN_ROW("%.2f", 0.375),
        QARN_ROW("%.3f", 1.0625),
        QARN_ROW("%#.0f", 3.0),
        QARN_ROW("%.0f", 3.0),
        QARN_ROW("%f", 0.0),
        QARN_ROW("%f", -0.0),
        QARN_ROW("%f", 0.1),
        QARN_ROW("%.15f", 0.1),
        QARN_ROW("%.3f", 123.456),
        QARN_ROW("%f", 3.14159),
        QARN_ROW("[%10.3f]", 3.14159),
        QARN_ROW("[%-10.2f]", 2.5),
        QARN_ROW("%010.2f", -1.5),
        QARN_ROW("%+f", 1.0),
        QARN_ROW("% f", 1.0),
        QARN_ROW("%+.1f", -0.25),
        QARN_ROW("%lf", 2.5),
        QARN_ROW("%f", 1e15),
        QARN_ROW("%f", 1e22),
        QARN_ROW("%.0f", 9007199254740993.0),
        QARN_ROW("%f", 9223372036854775808.0),
        QARN_ROW("%.10f", 1e-10),
        QARN_ROW("%.5f", 1e-10),
        QARN_ROW("%.5f", 0.000015),
        QARN_ROW("%f", min_subnormal),
        QARN_ROW("%.0f", 1e-300),
        QARN_ROW("%.2f", -0.001),
        QARN_ROW("%.300f", 1.5),
        QARN_ROW("%f", -INFINITY),
        QARN_ROW("%f", INFINITY),
        QARN_ROW("%+f", INFINITY),
        QARN_ROW("[%5f]", INFINITY),
        QARN_ROW("[%05f]", INFINITY),
        QARN_ROW("[%-6f]", -INFINITY),
        QARN_ROW("%f", NAN),
        QARN_ROW("%f", -NAN),
        /* Hexadecimal floating form, where no rounding tie is involved. */
        QARN_ROW("%a", 1.0),
        QARN_ROW("%a", 0.5),
        QARN_ROW("%A", -2.75),
        QARN_ROW("%a", 0.0),
        QARN_ROW("%a", DBL_MAX),
        QARN_ROW("%a", min_subnormal),
        QARN_ROW("%#a", 1.0),
        QARN_ROW("%010a", 1.0),
        QARN_ROW("%+a", 1.0),
        QARN_ROW("%.15a", 1.0),
        QARN_ROW("%.1a", 1.96875),
        QARN_ROW("%.0a", 1.75),
        QARN_ROW("%a", INFINITY),
        QARN_ROW("%A", NAN),
    };
    for (const compared_row &row : rows)
    {
        // Adds the row's line and format to any failure in this scope, since both expectations
        // below are the same for all rows.
        SCOPED_TRACE(testing::Message() << "line " << row.line << ": " << row.format);
        EXPECT_EQ(row.ours.text, row.system.text);
        // The text alone is not enough: a wrong count would break callers that use it to size a
        // buffer.
        EXPECT_EQ(row.ours.result, row.system.result);
    }
}

// Holds only the input, because both texts are made inside the loop.
struct approximate_row
{
    const char *format;
    double value;
};

/* The number of significant digits in which the two agree, and whether both texts have the
 * same shape (length, sign, point and digit positions). */
int leading_digits_in_common(const std::string &a, const std::string &b, bool *same_shape)
{
    *same_shape = a.size() == b.size();
    // Digits may differ in value but not in position, and any other character has to be identical.
    // The loop ends at the first mismatch, and texts of different length do not enter it.
    for (size_t i = 0; *same_shape && i < a.size(); ++i)
    {
        const bool a_digit = a[i] >= '0' && a[i] <= '9';
        const bool b_digit = b[i] >= '0' && b[i] <= '9';
        *same_shape = a_digit == b_digit && (a_digit || a[i] == b[i]);
    }
    size_t i = 0;
    // Skips sign, leading zeros and the point, so counting starts at the first significant digit.
    // For 0.00123 that is the 1; otherwise the zeros of a tiny number would count as agreement.
    while (i < a.size() && (a[i] == '-' || a[i] == '0' || a[i] == '.'))
    {
        ++i;
    }
    int common = 0;
    for (; i < a.size() && i < b.size() && a[i] == b[i]; ++i)
    {
        // The point is matched like other characters but is not a digit, so it adds nothing to the
        // count.
        if (a[i] != '.')
        {
            ++common;
        }
    }
    return common;
}

/* Beyond its 64-bit significand the engine is approximate while the system prints the
 * exact binary value: the text must be well formed, exactly as long, and agree in at least
 * 15 significant digits (the algorithm carries about 19). */
TEST(qarn_tpi_format_string_test, large_and_tiny_doubles_agree_in_leading_digits)
{
    // The precisions of tiny values are large enough to show at least 15 significant digits. The
    // smallest double begins at decimal place 324, so "%.340f" shows 17 of them. A new row needs
    // the same care, or the check below fails for lack of digits.
    const approximate_row rows[] = {
        {"%f", DBL_MAX},
        {"%.0f", DBL_MAX},
        {"%.3f", -DBL_MAX},
        {"%f", 1e300},
        {"%f", 1e23},
        {"%f", 18446744073709551616.0},
        {"%.20f", 0.1},
        {"%.20f", 123.456},
        {"%.30f", 1e-10},
        {"%.320f", 1e-300},
        {"%.330f", DBL_MIN},
        {"%.340f", min_subnormal},
        {"%.1100f", min_subnormal},
    };
    for (const approximate_row &row : rows)
    {
        SCOPED_TRACE(testing::Message() << row.format << " of " << row.value);
        const formatted mine = ours(row.format, row.value);
        const formatted system = system_printf(row.format, row.value);
        bool same_shape = false;
        const int common = leading_digits_in_common(mine.text, system.text, &same_shape);
        EXPECT_TRUE(same_shape) << mine.text << "\n" << system.text;
        EXPECT_GE(common, 15) << mine.text << "\n" << system.text;
        // The lengths must agree exactly even where the last digits do not.
        EXPECT_EQ(mine.result, system.result);
    }
    /* All 309 integer digits of the largest double fit. */
    EXPECT_EQ(ours("%.0f", DBL_MAX).result, 309);
}

// Keeps what the engine produced next to the literal result and text that are wanted.
struct expected_row
{
    int line;
    const char *format;
    formatted got;
    int result;
    const char *text;
};

// The wanted result and text come before the format, because the format's own arguments have to be
// last.
template <typename... Args>
expected_row expect(int line, int result, const char *text, const char *format, Args... args)
{
    return {line, format, ours(format, args...), result, text};
}

#define QARN_EXPECT_ROW(...) expect(__LINE__, __VA_ARGS__)

// Compares texts by content, as one side is a std::string, and goes on after a bad row so that one
// run shows all of them.
void check_rows(const std::vector<expected_row> &rows)
{
    for (const expected_row &row : rows)
    {
        SCOPED_TRACE(testing::Message() << "line " << row.line << ": " << row.format);
        EXPECT_EQ(row.got.result, row.result);
        EXPECT_EQ(row.got.text, row.text);
    }
}

/* Where the engine deliberately differs from the system printf. On a failed call the text
 * is what was emitted before the failure. */
TEST(qarn_tpi_format_string_test, deliberate_differences_from_system_printf)
{
    // The results count what is printed: "%g" of 1e10 has 11 digits, a point and 6 decimals, which
    // makes 18. "%.2g" of 3.14159 gives 3.14, because the precision counts decimals and not
    // significant digits as in standard C. "%p" takes 2 + 16 characters, so a width of 20 adds two
    // blanks, and the brackets make it 22. "%5-d" fails because flags must come before the width.
    check_rows({
        /* g is formatted like f. */
        QARN_EXPECT_ROW(8, "0.500000", "%g", 0.5),
        QARN_EXPECT_ROW(18, "10000000000.000000", "%g", 1e10),
        QARN_EXPECT_ROW(10, "100.000000", "%g", 100.0),
        QARN_EXPECT_ROW(4, "3.14", "%.2g", 3.14159),
        QARN_EXPECT_ROW(2, "3.", "%#.0g", 3.0),
        QARN_EXPECT_ROW(4, "-inf", "%g", -INFINITY),
        /* p always shows 0x and sixteen digits, and ignores zero padding and signs. */
        QARN_EXPECT_ROW(18, "0x0000000000000000", "%p", static_cast<void *>(nullptr)),
        QARN_EXPECT_ROW(18, "0x0000000000001234", "%p", reinterpret_cast<void *>(0x1234)),
        QARN_EXPECT_ROW(18, "0xffffffffffffffff", "%p", reinterpret_cast<void *>(UINTPTR_MAX)),
        QARN_EXPECT_ROW(22, "[  0x0000000000001234]", "[%20p]", reinterpret_cast<void *>(0x1234)),
        QARN_EXPECT_ROW(22, "[0x0000000000001234  ]", "[%-20p]", reinterpret_cast<void *>(0x1234)),
        QARN_EXPECT_ROW(22, "[  0x0000000000001234]", "[%020p]", reinterpret_cast<void *>(0x1234)),
        QARN_EXPECT_ROW(18, "0x0000000000001234", "%+p", reinterpret_cast<void *>(0x1234)),
        /* A negative written precision counts as none. */
        QARN_EXPECT_ROW(1, "5", "%.-3d", 5),
        QARN_EXPECT_ROW(5, "00005", "%05.-3d", 5),
        /* Unsupported conversions and modifiers fail the whole call. */
        QARN_EXPECT_ROW(-1, "", "%e", 1.0),
        QARN_EXPECT_ROW(-1, "", "%E", 1.0),
        QARN_EXPECT_ROW(-1, "", "%F", 1.0),
        QARN_EXPECT_ROW(-1, "", "%G", 1.0),
        QARN_EXPECT_ROW(-1, "", "%jd", static_cast<intmax_t>(1)),
        QARN_EXPECT_ROW(-1, "", "%Lf", 1.0L),
        QARN_EXPECT_ROW(-1, "", "%qd", 1LL),
        QARN_EXPECT_ROW(-1, "", "%hs", "x"),
        QARN_EXPECT_ROW(-1, "", "%ts", "x"),
        QARN_EXPECT_ROW(-1, "", "%ls", "x"),
        QARN_EXPECT_ROW(-1, "", "%lc", 'x'),
        QARN_EXPECT_ROW(-1, "", "%lp", static_cast<void *>(nullptr)),
        QARN_EXPECT_ROW(-1, "", "%tu", static_cast<ptrdiff_t>(1)),
        QARN_EXPECT_ROW(-1, "", "%tx", static_cast<ptrdiff_t>(1)),
        QARN_EXPECT_ROW(-1, "", "%m"),
        QARN_EXPECT_ROW(-1, "", "%5%"),
        QARN_EXPECT_ROW(-1, "", "%5-d", 1),
        /* A format that ends inside a conversion. */
        QARN_EXPECT_ROW(-1, "", "%"),
        QARN_EXPECT_ROW(-1, "abc", "abc%"),
        QARN_EXPECT_ROW(-1, "", "%5"),
        QARN_EXPECT_ROW(-1, "", "%.3"),
        QARN_EXPECT_ROW(-1, "", "%ll"),
        /* What came before the failure stays emitted; nothing after it is. */
        QARN_EXPECT_ROW(-1, "ok 7 ", "ok %d %e more", 7, 1.0),
    });
}

// "%n" prints nothing and stores how many characters have come out so far, through a pointer of
// the size its modifier names.
TEST(qarn_tpi_format_string_test, n_stores_the_count_so_far_in_the_size_asked_for)
{
    int as_int = -1;
    long as_long = -1;
    long long as_long_long = -1;
    ssize_t as_size = -1;
    ptrdiff_t as_ptrdiff = -1;
    char buffer[64];
    // The count grows as 3 after abc, 4 after the dash, 6 after 42 and 7 after the bar. The last
    // two conversions both store 7, since nothing is printed between them.
    EXPECT_EQ(qarn_tpi_snprintf(buffer, sizeof(buffer), "abc%n-%ln%d%lln|%zn%tn", &as_int, &as_long, 42,
                                &as_long_long, &as_size, &as_ptrdiff),
              7);
    EXPECT_STREQ(buffer, "abc-42|");
    EXPECT_EQ(as_int, 3);
    EXPECT_EQ(as_long, 4);
    EXPECT_EQ(as_long_long, 6);
    EXPECT_EQ(as_size, 7);
    EXPECT_EQ(as_ptrdiff, 7);

    /* The 64-bit forms store all eight bytes. */
    int64_t wide = INT64_MIN;
    EXPECT_EQ(ours("xy%lln", &wide).result, 2);
    // The variable started as INT64_MIN, whose top bit is set. A store of only the low four bytes
    // would leave that bit standing and the value would not be 2.
    EXPECT_EQ(wide, 2);

    short narrow = 99;
    signed char narrower = 99;
    // The two short forms are refused: the call fails and the targets keep their 99.
    EXPECT_EQ(ours("ab%hn", &narrow).result, -1);
    EXPECT_EQ(ours("ab%hhn", &narrower).result, -1);
    EXPECT_EQ(narrow, 99);
    EXPECT_EQ(narrower, 99);
}

// Stands in for an output device that can break at a chosen character.
struct recording_sink
{
    std::string received;
    // Compared with the number of characters already accepted, so 3 lets three through and refuses
    // the fourth. SIZE_MAX is never reached, which means no failure.
    size_t fail_at; /* index of the character the callback refuses */
    int failure;
};

// Returns the character on success and the sink's failure value otherwise. The tests choose
// negative failure values, which the engine has to tell apart from accepted characters.
int recording_callback(int character, void *user)
{
    recording_sink *sink = static_cast<recording_sink *>(user);
    if (sink->received.size() == sink->fail_at)
    {
        return sink->failure;
    }
    sink->received.push_back(static_cast<char>(character));
    return character;
}

// The engine takes a va_list, so this turns a normal argument list into one. The result is long
// long, as the engine's count is not limited to int.
long long run_engine(recording_sink *sink, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    const long long result = qarn_tpi_format_string(recording_callback, sink, format, args);
    va_end(args);
    return result;
}

TEST(qarn_tpi_format_string_test, hands_every_character_to_the_callback_and_counts_them)
{
    recording_sink sink = {"", SIZE_MAX, 0};
    // An empty format calls the callback for nothing, so the sink can be used again below without
    // a reset.
    EXPECT_EQ(run_engine(&sink, ""), 0);
    EXPECT_EQ(sink.received, "");

    // Brackets and bars make 4 characters, and the three fields take 5, 3 and 3, which gives 15.
    EXPECT_EQ(run_engine(&sink, "[%5s|%-3d|%03x]", "ab", 7, 10u), 15);
    EXPECT_EQ(sink.received, "[   ab|7  |00a]");

    /* Long padding and long runs of zeros are counted without any buffer behind them. */
    sink = {"", SIZE_MAX, 0};
    EXPECT_EQ(run_engine(&sink, "%3000d", 1), 3000);
    EXPECT_EQ(sink.received, std::string(2999, ' ') + "1");
    sink = {"", SIZE_MAX, 0};
    // One digit, the point and 100000 zeros.
    EXPECT_EQ(run_engine(&sink, "%.100000f", 1.0), 100002);
    EXPECT_EQ(sink.received, "1." + std::string(100000, '0'));
    sink = {"", SIZE_MAX, 0};
    // The sign is not part of the precision, so 5000 digits and a minus give 5001.
    EXPECT_EQ(run_engine(&sink, "%.5000d", -1), 5001);
    EXPECT_EQ(sink.received, "-" + std::string(4999, '0') + "1");
}

TEST(qarn_tpi_format_string_test, first_failing_callback_result_ends_the_call)
{
    recording_sink sink = {"", 3, -7};
    // The characters a, b and 1 are accepted and the 2 is refused. The callback's own -7 comes
    // back unchanged, not a general -1, and nothing after the refused character is offered.
    EXPECT_EQ(run_engine(&sink, "ab%dxyz", 12345), -7);
    EXPECT_EQ(sink.received, "ab1");

    /* Also inside padding and inside the trailing zeros of a fixed-point number. */
    sink = {"", 2, -3};
    EXPECT_EQ(run_engine(&sink, "%10d", 1), -3);
    EXPECT_EQ(sink.received, "  ");
    sink = {"", 4, -9};
    // Four characters of 1.000000 get through, so the refusal falls among the zeros behind the
    // point.
    EXPECT_EQ(run_engine(&sink, "%f", 1.0), -9);
    EXPECT_EQ(sink.received, "1.00");
}

TEST(qarn_tpi_snprintf_test, returns_the_full_length_and_truncates_with_a_terminator)
{
    char buffer[16];

    memset(buffer, 'X', sizeof(buffer));
    // The size includes the terminator, so 4 leaves room for abc. The result is the length of the
    // whole text, and a result not below the size tells the caller that it was cut.
    EXPECT_EQ(qarn_tpi_snprintf(buffer, 4, "%s", "abcdef"), 6);
    EXPECT_STREQ(buffer, "abc");
    // The byte just behind the given size must be untouched.
    EXPECT_EQ(buffer[4], 'X');

    memset(buffer, 'X', sizeof(buffer));
    // With size 0 there is no room even for a terminator, so the buffer stays as it was.
    EXPECT_EQ(qarn_tpi_snprintf(buffer, 0, "%s", "abcdef"), 6);
    EXPECT_EQ(buffer[0], 'X');

    EXPECT_EQ(qarn_tpi_snprintf(NULL, 0, "%s", "abcdef"), 6);

    memset(buffer, 'X', sizeof(buffer));
    EXPECT_EQ(qarn_tpi_snprintf(buffer, 1, "%s", "abcdef"), 6);
    EXPECT_STREQ(buffer, "");

    memset(buffer, 'X', sizeof(buffer));
    // Six characters need seven bytes: size 6 still loses the last one, and size 7 below is the
    // first that fits.
    EXPECT_EQ(qarn_tpi_snprintf(buffer, 6, "%s", "abcdef"), 6);
    EXPECT_STREQ(buffer, "abcde");

    memset(buffer, 'X', sizeof(buffer));
    EXPECT_EQ(qarn_tpi_snprintf(buffer, 7, "%s", "abcdef"), 6);
    EXPECT_STREQ(buffer, "abcdef");

    /* A failing format still leaves a terminated buffer of what came before. */
    EXPECT_EQ(ours("ab%e", 1.0).result, -1);
    EXPECT_EQ(ours("ab%e", 1.0).text, "ab");
    memset(buffer, 'X', sizeof(buffer));
    const char *failing = "abc%e";
    // Truncation and failure together: the result is -1 and not a length, yet the buffer is
    // terminated after the one character that fits.
    EXPECT_EQ(qarn_tpi_snprintf(buffer, 2, failing, 1.0), -1);
    EXPECT_STREQ(buffer, "a");
}

// Gives the tests a way to reach the va_list version with ordinary arguments.
int call_vsnprintf(char *buffer, size_t size, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    const int result = qarn_tpi_vsnprintf(buffer, size, format, args);
    va_end(args);
    return result;
}

TEST(qarn_tpi_snprintf_test, vsnprintf_without_a_buffer_only_measures)
{
    // A null buffer is not written even though the size says 32; the call just returns the length
    // of 12-abc.
    EXPECT_EQ(call_vsnprintf(NULL, 32, "%d-%s", 12, "abc"), 6);
}

/* The int wrappers cannot hold a count past INT_MAX: such a text is an error, never a wrapped
 * length; the buffer keeps what was stored. */
TEST(qarn_tpi_snprintf_test, length_past_int_max_is_an_error)
{
    char buffer[8];
    // The width 2147483639 plus 8 more characters is exactly INT_MAX, the longest result that can
    // still be returned. The buffer holds the first seven characters, which are all padding.
    EXPECT_EQ(call_vsnprintf(buffer, sizeof(buffer), "%2147483639d12345678", 7), INT_MAX);
    EXPECT_STREQ(buffer, "       ");
    memset(buffer, 'x', sizeof(buffer));
    // Here 2 + 2147483639 + 9 is three more than INT_MAX, so the call reports an error although
    // the text stored so far stays in place.
    EXPECT_EQ(call_vsnprintf(buffer, sizeof(buffer), "ab%2147483639d123456789", 7), -1);
    EXPECT_STREQ(buffer, "ab     ");
    // Two such fields add up to 4294967278, which would come out as -18 if it were cut to 32 bits.
    EXPECT_EQ(call_vsnprintf(NULL, 0, "%2147483639d%2147483639d", 1, 2), -1);
}

TEST(qarn_tpi_asprintf_test, allocates_the_whole_text)
{
    // The text belongs to the caller and goes back through qarn_tpi_free.
    char *text = qarn_tpi_asprintf("%s-%d-%f-%c", "x", 42, 1.5, 'z');
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "x-42-1.500000-z");
    qarn_tpi_free(text);

    /* Enough arguments to go past the registers, walked once to measure and once to store. */
    text = qarn_tpi_asprintf("%d %d %d %d %d %d %d %d %f %f %f %f %f %f %f %f %f %s", 1, 2, 3, 4, 5, 6, 7, 8,
                             0.5, 1.5, 2.5, 3.5, 4.5, 5.5, 6.5, 7.5, 8.5, "end");
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "1 2 3 4 5 6 7 8 0.500000 1.500000 2.500000 3.500000 4.500000 5.500000 6.500000 "
                       "7.500000 8.500000 end");
    qarn_tpi_free(text);

    // A text of 2001 characters shows that the length is measured and not limited by a small fixed
    // buffer.
    text = qarn_tpi_asprintf("%2000d|", 7);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text), std::string(1999, ' ') + "7|");
    qarn_tpi_free(text);

    // An empty text is still an allocated string, so a null result means failure and never just no
    // output.
    text = qarn_tpi_asprintf("%s", "");
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "");
    qarn_tpi_free(text);
}

// The characters before the bad conversion are not handed out: the caller gets no partial text and
// has nothing to free.
TEST(qarn_tpi_asprintf_test, bad_format_gives_null)
{
    const char *bad = "abc %e";
    EXPECT_EQ(qarn_tpi_asprintf(bad, 1.0), nullptr);
}

TEST(qarn_tpi_fprintf_test, writes_to_the_stream_and_returns_the_count)
{
    FILE *file = tmpfile();
    ASSERT_NE(file, nullptr);
    // The parts are 5 + 1 + 5 + 1 + 18 + 1, which makes 31 with the line end.
    EXPECT_EQ(qarn_tpi_fprintf(file, "%s %5.2f|%p\n", "value", 2.5, static_cast<void *>(nullptr)), 31);
    const char *bad = "tail %e";
    // A stream cannot take back what it was given, so "tail " stays in the file although the call
    // returns -1. The read below shows both calls.
    EXPECT_EQ(qarn_tpi_fprintf(file, bad, 1.0), -1);
    EXPECT_EQ(qarn_test_read_stream(file), "value  2.50|0x0000000000000000\ntail ");
    fclose(file);
}

TEST(qarn_tpi_fprintf_test, pads_past_one_block_and_stops_at_a_failed_write)
{
    FILE *file = tmpfile();
    ASSERT_NE(file, nullptr);
    // The fields are 130, 70 and 70 wide with two bars between them, 272 in total. They cover
    // blanks before, blanks after and zeros before the value.
    EXPECT_EQ(qarn_tpi_fprintf(file, "%130d|%-70s|%070d", 5, "x", 9), 272);
    EXPECT_EQ(qarn_test_read_stream(file),
              std::string(129, ' ') + "5|x" + std::string(69, ' ') + "|" + std::string(69, '0') + "9");
    fclose(file);

    // The stream is open for reading only, so any write to it fails. The first call meets that
    // with short text and the second with long padding.
    FILE *read_only = fopen("/dev/null", "r");
    ASSERT_NE(read_only, nullptr);
    EXPECT_EQ(qarn_tpi_fprintf(read_only, "text %d", 1), -1);
    EXPECT_EQ(qarn_tpi_fprintf(read_only, "%200d", 1), -1);
    fclose(read_only);
}

TEST(qarn_tpi_printf_test, prints_to_standard_output)
{
    // The capture works on the file descriptor. It is finished before the expectations run, so
    // that messages of the test framework go to the real output and not into the captured text.
    qarn_test_capture captured_out(STDOUT_FILENO);
    const int printed = qarn_tpi_printf("%s=%lld\n", "min", static_cast<long long>(INT64_MIN));
    const int put = qarn_tpi_puts("no newline");
    const std::string content = captured_out.finish();
    EXPECT_EQ(printed, 25);
    EXPECT_GE(put, 0);
    // qarn_tpi_puts adds no line end, unlike the standard puts.
    EXPECT_EQ(content, "min=-9223372036854775808\nno newline");
}

// Writes to /dev/full fail with a full device. Buffered text may only meet that error when it is
// flushed, so the call has to flush and check before it returns.
TEST(qarn_tpi_printf_test, failing_flush_returns_minus_one)
{
    /* The failed write is left in a child so the test's own standard output stays sound. */
    EXPECT_EXIT(
        {
            const int full = open("/dev/full", O_WRONLY);
            if (full < 0)
            {
                // A separate exit code tells a missing device apart from a wrong return value,
                // which gives 1. Only 0 passes.
                _exit(3);
            }
            dup2(full, STDOUT_FILENO);
            _exit(qarn_tpi_printf("%s\n", "lost") == -1 ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

// One per thread, so that each writer has its own id while the file is shared.
struct writer_argument
{
    FILE *file;
    int id;
};

constexpr int lines_per_writer = 200;

// Each line is written by a single call, because only the characters within one call are kept
// together.
void *write_lines(void *argument)
{
    const writer_argument *writer = static_cast<writer_argument *>(argument);
    for (int i = 0; i < lines_per_writer; ++i)
    {
        qarn_tpi_fprintf(writer->file, "writer %d line %03d %s\n", writer->id, i,
                         "abcdefghijklmnopqrstuvwxyz");
    }
    return NULL;
}

// Four threads write to one stream, then the file is taken apart line by line. Lines of different
// writers may be mixed in any order, but none may be torn.
TEST(qarn_tpi_fprintf_test, concurrent_calls_do_not_interleave_within_a_line)
{
    FILE *file = tmpfile();
    ASSERT_NE(file, nullptr);
    constexpr int writers = 4;
    qarn_tpi_thread threads[writers];
    writer_argument arguments[writers];
    for (int w = 0; w < writers; ++w)
    {
        // The array outlives the threads, which keep a pointer to their element until they are
        // joined below.
        arguments[w] = {file, w};
        ASSERT_TRUE(qarn_tpi_thread_create(&threads[w], write_lines, &arguments[w]));
    }
    for (int w = 0; w < writers; ++w)
    {
        EXPECT_EQ(qarn_tpi_thread_wait(&threads[w], NULL), 0);
    }
    const std::string content = qarn_test_read_stream(file);
    fclose(file);

    // Holds the next line number due from each writer. The lines of one writer must come in rising
    // order without gaps, whatever the others do in between.
    int next_line[writers] = {0};
    size_t start = 0;
    int lines = 0;
    while (start < content.size())
    {
        const size_t end = content.find('\n', start);
        ASSERT_NE(end, std::string::npos);
        const std::string line = content.substr(start, end - start);
        int id = -1;
        int number = -1;
        char letters[32] = "";
        // The field width of 31 leaves room for the terminator in letters.
        ASSERT_EQ(sscanf(line.c_str(), "writer %d line %d %31s", &id, &number, letters), 3) << line;
        ASSERT_TRUE(id >= 0 && id < writers) << line;
        EXPECT_EQ(number, next_line[id]) << line;
        EXPECT_STREQ(letters, "abcdefghijklmnopqrstuvwxyz") << line;
        // sscanf ignores anything behind the third field, so the length is checked as well. It is
        // constant because ids have one digit and numbers below 200 are padded to three.
        EXPECT_EQ(line.size(), strlen("writer 0 line 000 abcdefghijklmnopqrstuvwxyz")) << line;
        next_line[id] = number + 1;
        start = end + 1;
        ++lines;
    }
    // The order check alone would miss lines lost at the end, so the total of 800 is checked too.
    EXPECT_EQ(lines, writers * lines_per_writer);
}

/* Formats held in variables keep the compiler from rejecting these call sites. */
TEST(qarn_tpi_format_string_death_test, width_that_overflows_asserts)
{
    // The assertion looks at the width before each further digit: 214748364 is no longer below
    // INT_MAX / 10 when the last 0 arrives. The 2147483639 used above is the largest width that
    // passes.
    const char *too_wide = "%2147483640d";
    EXPECT_DEATH(
        ours(too_wide, 1),
        "Assertion failed: \"w < \\( INT_MAX / 10 \\)\", file ../tpi/src/qarn_tpi_utils.cpp, line [0-9]+, "
        "function ");
}

/* The compiler sees through the helper and knows this width cannot be printed. */
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat"
#pragma GCC diagnostic ignored "-Wformat-overflow"
TEST(qarn_tpi_format_string_death_test, star_width_of_int_min_asserts)
{
    // A negative star width means left-justified with the positive width, and INT_MIN has no
    // positive counterpart in an int.
    EXPECT_DEATH(
        ours("%*d", INT_MIN, 1),
        "Assertion failed: \"width > INT_MIN\", file ../tpi/src/qarn_tpi_utils.cpp, line [0-9]+, function ");
}
#pragma GCC diagnostic pop

// The stream pointer is cleared only in the child process, so the test program keeps its own
// standard output.
TEST(qarn_tpi_printf_death_test, missing_standard_output_asserts)
{
    EXPECT_DEATH(
        {
            stdout = NULL;
            qarn_tpi_printf("x");
        },
        "Assertion failed: \"NULL != qarn_stdout\", file ../tpi/src/qarn_tpi_utils.cpp");
}
} // namespace
