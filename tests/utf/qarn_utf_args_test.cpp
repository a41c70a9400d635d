/* Command-line pieces that work without a run: numbers, option matching, lists, filters. */

#include "qarn_utf.h"
#include "qarn_test_capture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// One row of the parser table. `error` is the flag expected beside `value`, and both are compared,
// so a rejected text must also yield the listed value, which is 0 in the failing rows.
struct number_case
{
    const char *text;
    uint32_t value;
    bool error;
};

TEST(parse_number, table_of_texts)
{
    // Prefixes 0x and 0d choose the base in either letter case, and a plain leading zero stays
    // decimal, so "012" is 12. A prefix needs digits after it, yet the empty text is accepted as
    // 0. Overflow is no error: the value wraps modulo 2^32, so 12345678901 - 2 * 4294967296 leaves
    // 3755744309.
    const number_case cases[] = {
        {"", 0, false},
        {"7", 7, false},
        {"12", 12, false},
        {"00", 0, false},
        {"012", 12, false},
        {"0x1F", 31, false},
        {"0XfF", 255, false},
        {"0d99", 99, false},
        {"0D10", 10, false},
        {"0d0x1", 0, true},
        {"4294967295", 4294967295u, false},
        {"4294967296", 0, false},
        {"12345678901", 3755744309u, false},
        {"0x100000001", 1, false},
        {"-1", 0, true},
        {"0x", 0, true},
        {"0d", 0, true},
        {"1a", 0, true},
        {"0xg", 0, true},
        {"12 ", 0, true},
        {"+5", 0, true},
    };
    for (const number_case &c : cases)
    {
        // Start from the opposite of the expected flag, so the row passes only if the parser
        // writes the flag on success as well as on failure.
        bool error = !c.error;
        EXPECT_EQ(qarn_utf_parse_number(c.text, &error), c.value) << '"' << c.text << '"';
        EXPECT_EQ(error, c.error) << '"' << c.text << '"';
    }
}

// `value` is the text expected after the option. NULL means the row makes no claim about the
// output pointer.
struct match_case
{
    const char *option;
    const char *word;
    bool matches;
    const char *value;
};

TEST(match_option, table_of_words)
{
    // An option ending in '=' matches as a prefix and needs at least one character after it, so
    // "--suite=" alone is refused. An option without '=' must equal the whole word; otherwise
    // "--monitor" would swallow "--monitor-timeout=5". Just the first '=' separates, hence "=x"
    // from "--test==x".
    const match_case cases[] = {
        {"--suite=", "--suite=abc", true, "abc"},
        {"--suite=", "--suite=", false, NULL},
        {"--suite=", "--suitex", false, NULL},
        {"--suite=", "--suite", false, NULL},
        {"--help", "--help", true, NULL},
        {"--help", "--helpme", false, NULL},
        {"--monitor", "--monitor-timeout=5", false, NULL},
        {"--resfail", "--resfail-start=1", false, NULL},
        {"--test=", "--test==x", true, "=x"},
    };
    for (const match_case &c : cases)
    {
        const char *value = NULL;
        EXPECT_EQ(qarn_utf_match_option(c.option, c.word, &value), c.matches) << c.option << " " << c.word;
        if (c.value != NULL)
        {
            // Stops the test before a null pointer reaches the string comparison.
            ASSERT_NE(value, nullptr);
            EXPECT_STREQ(value, c.value);
        }
    }
}

TEST(split_list, splits_in_place_at_every_bar)
{
    // A writable array is needed because the splitter works inside the buffer it is given.
    char text[] = "a|b||c";
    uint32_t count = 0;
    char **list = qarn_utf_split_list(text, &count);
    ASSERT_NE(list, nullptr);
    // Three bars give four entries; the empty one between the adjacent bars is kept.
    ASSERT_EQ(count, 4u);
    EXPECT_EQ(std::vector<std::string>(list, list + count), (std::vector<std::string>{"a", "b", "", "c"}));
    // The entries point into `text`, so the list is usable only while that buffer lives, and the
    // free below releases the pointer array alone.
    EXPECT_EQ(list[0], text);
    qarn_tpi_free(list);

    char single[] = "one";
    list = qarn_utf_split_list(single, &count);
    ASSERT_EQ(count, 1u);
    EXPECT_STREQ(list[0], "one");
    qarn_tpi_free(list);
}

TEST(parse_filter, known_tokens_add_their_bits_and_print_their_names)
{
    qarn_utf_test_spec spec;
    memset(&spec, 0, sizeof(spec));
    struct filter_case
    {
        const char *text;
        uint32_t mask;
        const char *printed;
    };
    // Both '-' and ',' separate tokens, and the masks are OR-ed: 0x2 for smoketest with
    // performance gives 0x6. "none" adds no bits but is still printed, and "all" sets the full 32
    // bits.
    const filter_case cases[] = {
        {"smoketest-performance", 0x6, "smoketest performance "},
        {"none,generic", 0x20, "none generic "},
        {"all", 0xFFFFFFFFu, "all "},
        {"expectedfailure,longrunning-resfail-deprecated", 0x158,
         "expectedfailure longrunning resfail deprecated "},
    };
    for (const filter_case &c : cases)
    {
        qarn_test_capture captured_out(STDOUT_FILENO);
        EXPECT_EQ(qarn_utf_parse_filter("--include=", NULL, NULL, &spec, c.text), c.mask) << c.text;
        EXPECT_EQ(captured_out.finish(), c.printed);
    }
}

TEST(parse_filter, overlong_unknown_token_is_skipped_silently)
{
    qarn_utf_test_spec spec;
    memset(&spec, 0, sizeof(spec));
    // The 130-character token follows a known one, so the result shows that skipping it neither
    // discards the bit already gathered nor prints anything.
    const std::string text = "smoketest," + std::string(130, 'z');
    qarn_test_capture captured_out(STDOUT_FILENO);
    EXPECT_EQ(qarn_utf_parse_filter("--include=", NULL, NULL, &spec, text.c_str()), 0x2u);
    EXPECT_EQ(captured_out.finish(), "smoketest ");
}

// Stands in for a program's own token parser and claims whatever it is offered without touching
// the spec.
bool accept_everything(qarn_utf_test_spec *, qarn_utf_mempool *, const char *)
{
    return true;
}

TEST(parse_filter, program_parser_may_take_unknown_tokens)
{
    qarn_utf_test_spec spec;
    memset(&spec, 0, sizeof(spec));
    qarn_test_capture captured_out(STDOUT_FILENO);
    // "mine" is accepted and printed but contributes no bit; the 0x20 comes from "generic" alone.
    EXPECT_EQ(qarn_utf_parse_filter("--exclude=", accept_everything, NULL, &spec, "mine,generic"), 0x20u);
    EXPECT_EQ(captured_out.finish(), "mine generic ");
}

TEST(filter_names, mark_the_default)
{
    qarn_test_capture captured_out(STDOUT_FILENO);
    // A default mask of 0 corresponds to "none", so that name carries the marker.
    qarn_utf_print_filter_names(0);
    const std::string pad(15, ' ');
    EXPECT_EQ(captured_out.finish(), pad + "none [default]\n" + pad + "all\n" + pad + "smoketest\n" + pad +
                                         "performance\n" + pad + "deprecated\n" + pad + "expectedfailure\n" +
                                         pad + "generic\n" + pad + "resfail\n" + pad + "longrunning\n");
}
} // namespace
