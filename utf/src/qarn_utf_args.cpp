/* Command line: options, numbers, filters, lists, help text; suite and test selection; the
 * list modes. */

#include "qarn_utf_internal.h"

#include <stdlib.h>
#include <string.h>

namespace
{
// One word accepted by --include and --exclude, with the flag bits it adds to the mask.
struct filter_name
{
    const char *name;
    uint32_t value;
};

// Serves both the parser and the help text, so a new row appears in both, in this order. Names
// match exactly, including case. A name must not contain a comma or a hyphen, because
// qarn_utf_parse_filter ends a token at either one and could not match the row.
const filter_name filter_table[] = {
    {"none", QARN_UTF_TEST_FLAG_NONE},
    {"all", QARN_UTF_TEST_FLAG_ALL},
    {"smoketest", QARN_UTF_TEST_FLAG_SMOKETEST},
    {"performance", QARN_UTF_TEST_FLAG_PERFORMANCE},
    {"deprecated", QARN_UTF_TEST_FLAG_DEPRECATED},
    {"expectedfailure", QARN_UTF_TEST_FLAG_EXPECTEDFAILURE},
    {"generic", QARN_UTF_TEST_FLAG_GENERIC},
    {"resfail", QARN_UTF_TEST_FLAG_RESFAIL},
    {"longrunning", QARN_UTF_TEST_FLAG_LONGRUNNING},
};

// The position is the value stored in consolidation_method, so the order is part of the meaning:
// "median" stores 1 and "max" stores 3. Reordering the names changes what an option selects.
const char *const consolidation_names[] = {"mean", "median", "min", "max", "best"};

/* Selection markers: once per process, shared by running and listing. */
bool first_suite_met = false;
// Set when the suite named by --last-suite is met. The range is not closed yet, so further suites
// of the same name directly after it are still selected.
bool last_suite_reached = false;
// Set by the first differently named suite after the last one. It is not reset, so later suites
// are refused even if a name matches again.
bool suite_range_ended = false;
// Once true, --restart-test is no longer consulted, and tests with lower ids in later suites run
// normally.
bool restart_passed = false;
// The suite in which the restart id applies, taken from the first test that gets as far as the
// restart check. It borrows suite->name, so that string must stay valid while tests are being
// selected.
const char *restart_suite_name = NULL;

/* The help text, line by line; the filter names are printed between the parts. */
const char *const help_head[] = {
    "",
    "This will create a new set of tests and run them.",
    "",
    "Arguments:",
    "",
    "       --silent    No output - just set return status",
    "    -q --quiet     Show only fatal messages",
    "    -v --verbose   Show all error messages (equivalent to -satfwidpk)",
    "    -s --summary   Show summary",
    "    -a --abort     Show individual abnormal terminations",
    "    -t --fatal     Show individual fatal errors",
    "    -f --fail      Show individual non-fatal errors",
    "    -w --warn      Show individual warnings",
    "    -i --info      Show info messages",
    "    -d --debug     Show debug messages",
    "    -p --pass      Show pass messages",
    "    -k --skip      Show skip messages",
    "    -h --help      Show this help message",
    "    -e --enable_expectedfailure Enable expected failures",
    "    -n --no_buffer Disable result buffering; immediately print logs",
    "       --resfail",
    "                   Enable automated resource allocation failure tests",
    "       --resfail-start=n --resfail-end=n2",
    "                   Enable automated resource allocation failure from ",
    "                   allocation n to n2",
    "       --benchmark=repeats",
    "                   Benchmark with the given number of repeats",
    "       --consolidate=mean|median|min|max (Default: mean)",
    "                   Consolidate benchmark results using the method",
    "       --validate",
    "                   Enable validation during performance tests",
    "       --no-validate",
    "                   Disable validation during performance tests (default)",
    "",
    "       --backtrace=n  Enable backtrace generation support for segfaults",
    "                      0 = disabled",
    "                      1 = GLIBC trace (Linux-only)",
    "                      2 = GDB trace (Linux-only)",
    "",
    "       --monitor           Enable monitor thread to detect hung tests (default)",
    "       --no-monitor        Disable monitor thread",
    "       --monitor-timeout=n Seconds between monitor thread checks (default: 1200)",
    "",
    "       --error=n   Set the minimum reported error level to n (0-5)",
    "       --suite=s   Run only the suite named 's'",
    "       --first-suite=s1 --last-suite=s2",
    "                   Run only suites between s1 ans s2 in list inclusive",
    "       --test=t    Run only the test named 't'",
    "       --testid=t  Run only the test with the given ID 't'",
    "       --first-test=n1 --last-test=n2",
    "                   Run all tests numbered n1 to n2 inclusive",
    "       --fixture=n Run only fixture number n",
    "       --first-fixture=n1 --last-fixture=n2",
    "                   Run all fixtures numbered n1 to n2 inclusive",
    "",
    "       --suite-list=s1|s2|s3|... List of suites separated by |",
    "       --test-list=t1|t2|t3|...  List of tests separated by |",
    "       --exclude-suites=s1|s2|s3|... List of suites to exclude",
    "       --exclude-tests=t1|t2|t3|...  List of tests to exclude",
    "",
    "  Filtering options: ",
    "",
    "       --include=filter",
    "           Include tests that match the given filter:",
};

const char *const help_include_note[] = {
    "           Note that if included, expected failures will automatically",
    "           fail without running (to avoid hangs). If you wish to run",
    "           the tests which are expected to fail please pass the -e ",
    "           option in addition to the filters.",
    "       --exclude=filter ",
    "           Exclude tests that match the given filter",
};

const char *const help_tail[] = {
    "       --list-suites",
    "       --list-tests",
    "       --list-fixtures",
    "           Instead of running the tests, list them. Each option",
    "           lists at a different level of granularity. Each line",
    "           of output is a fully-qualified command line to run",
    "           that suite, test, or fixture.",
    "       --restart-test",
    "           Start executing from this test ID in the first suite",
    "       --restart-fixture",
    "           Start executing from this fixture ID in the first test",
    "",
    "  Other options: ",
    "",
    "       --xml_report_name=file_name.xml",
    "           Writes the test results in an xml file using the junit format.",
    "       --store_results",
    "           Saves verified images to different files.",
    "Short options may be combined (e.g. -s -f can be given as -sf).",
    "If no arguments are given shows summary, failures, and warnings,",
    "with error level 4 (i.e. only errors and fatal errors set return",
    "status to non-0), for all tests.",
    "",
};

// Returns the result of the last print call, or 0 for no lines. qarn_utf_test_usage passes this
// value from the final block to the program's help printer.
int print_lines(const char *const *lines, size_t count)
{
    int result = 0;
    for (size_t i = 0; i < count; ++i)
    {
        result = qarn_tpi_printf("%s\n", lines[i]);
    }
    return result;
}

// Exact, case-sensitive search. The NULL test covers more than an unset option:
// qarn_utf_split_list stores the count before it allocates, so a failed allocation leaves a NULL
// list with a count above zero.
bool in_list(char *const *list, uint32_t count, const char *name)
{
    if (list == NULL || name == NULL)
    {
        return false;
    }
    for (uint32_t i = 0; i < count; ++i)
    {
        if (strcmp(list[i], name) == 0)
        {
            return true;
        }
    }
    return false;
}

// Carries what the option handlers need, as borrowed pointers. Both callbacks may be NULL;
// unknown_word and qarn_utf_test_usage check before calling them.
struct parse_context
{
    qarn_utf_test_spec *spec;
    qarn_utf_arg_parser_func parser;
    qarn_utf_help_printer_func help_printer;
};

/* A word the framework does not know: the program's parser may take it, else the run ends. */
void unknown_word(const parse_context *context, const char *word)
{
    // qarn_utf_test_usage ends the process, so the code below this block can call the parser
    // without testing it again. If it ever returned, the next call would go through a NULL
    // pointer.
    if (context->parser == NULL)
    {
        qarn_utf_printf("UTF: Unknown argument \"%s\"\n", word);
        qarn_utf_test_usage(NULL, 1);
    }
    // The parser gets the whole word, including its dashes and value. A true result means the word
    // is dealt with and parsing goes on with the next one.
    if (!context->parser(context->spec, &context->spec->arg_pool, word))
    {
        qarn_utf_printf("UTF: Unknown argument \"%s\"\n", word);
        qarn_utf_test_usage(context->help_printer, 1);
    }
}

void replace_list(char ***list, uint32_t *count, const char *value)
{
    // A repeated option replaces the earlier list instead of adding to it. Only the array of
    // pointers is freed, as the strings lie inside the argument text.
    qarn_tpi_free(*list);
    /* The value points into argv, which is split in place. */
    *list = qarn_utf_split_list(const_cast<char *>(value), count);
}

// The numeric values are used only to tell options apart, so the order is free. A new option needs
// a row in long_options and a case in apply_option; if it takes a number, it also belongs in the
// first switch there, or number stays 0.
enum option_id
{
    OPT_HELP,
    OPT_SILENT,
    OPT_QUIET,
    OPT_VERBOSE,
    OPT_SUMMARY,
    OPT_ABORT,
    OPT_FATAL,
    OPT_FAIL,
    OPT_INFO,
    OPT_DEBUG,
    OPT_WARN,
    OPT_PASS,
    OPT_SKIP,
    OPT_LIST_SUITES,
    OPT_LIST_TESTS,
    OPT_LIST_FIXTURES,
    OPT_XML_REPORT_NAME,
    OPT_STORE_RESULTS,
    OPT_NO_BUFFER,
    OPT_RESFAIL,
    OPT_RESFAIL_START,
    OPT_RESFAIL_END,
    OPT_BENCHMARK,
    OPT_CONSOLIDATE,
    OPT_BACKTRACE,
    OPT_VALIDATE,
    OPT_NO_VALIDATE,
    OPT_MONITOR,
    OPT_NO_MONITOR,
    OPT_MONITOR_TIMEOUT,
    OPT_ERROR,
    OPT_SUITE,
    OPT_FIRST_SUITE,
    OPT_LAST_SUITE,
    OPT_TEST,
    OPT_TESTID,
    OPT_FIRST_TEST,
    OPT_LAST_TEST,
    OPT_RESTART_TEST,
    OPT_FIXTURE,
    OPT_FIRST_FIXTURE,
    OPT_LAST_FIXTURE,
    OPT_RESTART_FIXTURE,
    OPT_INCLUDE,
    OPT_EXCLUDE,
    OPT_ENABLE_EXPECTEDFAILURE,
    OPT_CSV_OUT,
    OPT_SUITE_LIST,
    OPT_TEST_LIST,
    OPT_EXCLUDE_SUITES,
    OPT_EXCLUDE_TESTS,
};

// A text that ends in '=' takes a value, and one without it must match the whole word. This is why
// "--resfail" and "--resfail-start=" can stand in the table together without one hiding the other.
struct long_option
{
    const char *text;
    option_id id;
};

/* Matching order: the first option that matches a word wins. */
const long_option long_options[] = {
    {"--help", OPT_HELP},
    {"--silent", OPT_SILENT},
    {"--quiet", OPT_QUIET},
    {"--verbose", OPT_VERBOSE},
    {"--summary", OPT_SUMMARY},
    {"--abort", OPT_ABORT},
    {"--fatal", OPT_FATAL},
    {"--fail", OPT_FAIL},
    {"--info", OPT_INFO},
    {"--debug", OPT_DEBUG},
    {"--warn", OPT_WARN},
    {"--pass", OPT_PASS},
    {"--skip", OPT_SKIP},
    {"--list-suites", OPT_LIST_SUITES},
    {"--list-tests", OPT_LIST_TESTS},
    {"--list-fixtures", OPT_LIST_FIXTURES},
    {"--xml_report_name=", OPT_XML_REPORT_NAME},
    {"--store_results", OPT_STORE_RESULTS},
    {"--no_buffer", OPT_NO_BUFFER},
    {"--resfail", OPT_RESFAIL},
    {"--resfail-start=", OPT_RESFAIL_START},
    {"--resfail-end=", OPT_RESFAIL_END},
    {"--benchmark=", OPT_BENCHMARK},
    {"--consolidate=", OPT_CONSOLIDATE},
    {"--backtrace=", OPT_BACKTRACE},
    {"--validate", OPT_VALIDATE},
    {"--no-validate", OPT_NO_VALIDATE},
    {"--monitor", OPT_MONITOR},
    {"--no-monitor", OPT_NO_MONITOR},
    {"--monitor-timeout=", OPT_MONITOR_TIMEOUT},
    {"--error=", OPT_ERROR},
    {"--suite=", OPT_SUITE},
    {"--first-suite=", OPT_FIRST_SUITE},
    {"--last-suite=", OPT_LAST_SUITE},
    {"--test=", OPT_TEST},
    {"--testid=", OPT_TESTID},
    {"--first-test=", OPT_FIRST_TEST},
    {"--last-test=", OPT_LAST_TEST},
    {"--restart-test=", OPT_RESTART_TEST},
    {"--fixture=", OPT_FIXTURE},
    {"--first-fixture=", OPT_FIRST_FIXTURE},
    {"--last-fixture=", OPT_LAST_FIXTURE},
    {"--restart-fixture=", OPT_RESTART_FIXTURE},
    {"--include=", OPT_INCLUDE},
    {"--exclude=", OPT_EXCLUDE},
    {"--enable_expectedfailure", OPT_ENABLE_EXPECTEDFAILURE},
    {"--csv-out=", OPT_CSV_OUT},
    {"--suite-list=", OPT_SUITE_LIST},
    {"--test-list=", OPT_TEST_LIST},
    {"--exclude-suites=", OPT_EXCLUDE_SUITES},
    {"--exclude-tests=", OPT_EXCLUDE_TESTS},
};

/* Applies one matched option; false when its value is bad. */
bool apply_option(const parse_context *context, option_id id, const char *value)
{
    qarn_utf_test_spec *spec = context->spec;
    bool error = false;
    uint32_t number = 0;
    // Converts the value once for the numeric options, before any field of the specification
    // changes. A malformed number makes the function return false, and parse_long_word then offers
    // the complete word to the program's parser.
    switch (id)
    {
    case OPT_RESFAIL_START:
    case OPT_RESFAIL_END:
    case OPT_BENCHMARK:
    case OPT_BACKTRACE:
    case OPT_MONITOR_TIMEOUT:
    case OPT_ERROR:
    case OPT_TESTID:
    case OPT_FIRST_TEST:
    case OPT_LAST_TEST:
    case OPT_RESTART_TEST:
    case OPT_FIXTURE:
    case OPT_FIRST_FIXTURE:
    case OPT_LAST_FIXTURE:
    case OPT_RESTART_FIXTURE:
        number = qarn_utf_parse_number(value, &error);
        if (error)
        {
            return false;
        }
        break;
    default:
        break;
    }

    switch (id)
    {
    case OPT_HELP:
        // Does not return, so control never reaches the next case although there is no break.
        qarn_utf_test_usage(context->help_printer, 0);
    case OPT_SILENT:
        // Assigns the mask while the single-category options add bits, so order on the command
        // line counts: "--silent --fail" leaves summary and fail, but "--fail --silent" leaves
        // summary alone. The quiet and verbose options assign in the same way.
        spec->message_mask = QARN_UTF_MESSAGE_SUMMARY;
        break;
    case OPT_QUIET:
        spec->message_mask = QARN_UTF_MESSAGE_FATAL;
        break;
    case OPT_VERBOSE:
        spec->message_mask = 0xFFFFFFFFu;
        break;
    case OPT_SUMMARY:
        spec->message_mask |= QARN_UTF_MESSAGE_SUMMARY;
        break;
    case OPT_ABORT:
        spec->message_mask |= QARN_UTF_MESSAGE_ABORT;
        break;
    case OPT_FATAL:
        spec->message_mask |= QARN_UTF_MESSAGE_FATAL;
        break;
    case OPT_FAIL:
        spec->message_mask |= QARN_UTF_MESSAGE_FAIL;
        break;
    case OPT_INFO:
        spec->message_mask |= QARN_UTF_MESSAGE_INFO;
        break;
    case OPT_DEBUG:
        spec->message_mask |= QARN_UTF_MESSAGE_DEBUG;
        break;
    case OPT_WARN:
        spec->message_mask |= QARN_UTF_MESSAGE_WARN;
        break;
    case OPT_PASS:
        spec->message_mask |= QARN_UTF_MESSAGE_PASS;
        break;
    case OPT_SKIP:
        spec->message_mask |= QARN_UTF_MESSAGE_SKIP;
        break;
    case OPT_LIST_SUITES:
        // The list options share one field, so the last one given decides the level.
        spec->list_mode = 1;
        break;
    case OPT_LIST_TESTS:
        spec->list_mode = 2;
        break;
    case OPT_LIST_FIXTURES:
        spec->list_mode = 3;
        break;
    case OPT_XML_REPORT_NAME:
        // Stores a pointer into the argument word, not a copy, so the argument strings must
        // outlive the specification. The suite and test names below are kept in the same way.
        spec->xml_report_name = const_cast<char *>(value);
        break;
    case OPT_STORE_RESULTS:
        spec->run_flags |= QARN_UTF_RUN_FLAG_STORE_RESULTS;
        break;
    case OPT_NO_BUFFER:
        spec->run_flags |= QARN_UTF_RUN_FLAG_NO_BUFFER;
        break;
    case OPT_RESFAIL:
        spec->run_flags |= QARN_UTF_RUN_FLAG_RESFAIL;
        break;
    case OPT_RESFAIL_START:
    case OPT_RESFAIL_END:
        // Allocation numbers count from 1 on the command line and from 0 in the specification:
        // --resfail-start=3 stores 2. Zero is refused, since it would become -1, the value that
        // resfail_end has when no end was given. Giving either bound also turns the resfail mode
        // on.
        if (number == 0)
        {
            return false;
        }
        *(id == OPT_RESFAIL_START ? &spec->resfail_start : &spec->resfail_end) =
            static_cast<int64_t>(number) - 1;
        spec->run_flags |= QARN_UTF_RUN_FLAG_RESFAIL;
        break;
    case OPT_BENCHMARK:
        spec->benchmark_repeats = number;
        break;
    case OPT_CONSOLIDATE:
    {
        // Looks the word up by exact comparison and keeps its index; a word outside the table
        // leaves the method unchanged and counts as a bad value.
        bool known = false;
        for (uint32_t method = 0; method < sizeof(consolidation_names) / sizeof(consolidation_names[0]);
             ++method)
        {
            if (strcmp(value, consolidation_names[method]) == 0)
            {
                spec->consolidation_method = method;
                known = true;
            }
        }
        if (!known)
        {
            return false;
        }
        break;
    }
    case OPT_BACKTRACE:
        // Takes effect at once, during parsing, rather than being stored for later. It therefore
        // remains installed even if a later word ends the run with the help text.
        qarn_utf_install_backtrace_handler(number);
        break;
    case OPT_VALIDATE:
        spec->validate = 1;
        break;
    case OPT_NO_VALIDATE:
        spec->validate = 0;
        break;
    case OPT_MONITOR:
        spec->monitor = 1;
        break;
    case OPT_NO_MONITOR:
        spec->monitor = 0;
        break;
    case OPT_MONITOR_TIMEOUT:
        // Seconds become nanoseconds, so 30 gives 30000000000. The product needs 64 bits; even the
        // largest 32-bit input, 4294967295, gives about 4.3e18, which fits.
        spec->monitor_timeout = static_cast<uint64_t>(number) * 1000000000ull;
        break;
    case OPT_ERROR:
        spec->error_level = static_cast<int32_t>(number);
        break;
    case OPT_SUITE:
        spec->suite_name = const_cast<char *>(value);
        break;
    case OPT_FIRST_SUITE:
        spec->first_suite = const_cast<char *>(value);
        break;
    case OPT_LAST_SUITE:
        spec->last_suite = const_cast<char *>(value);
        break;
    case OPT_TEST:
        spec->test_name = const_cast<char *>(value);
        break;
    case OPT_TESTID:
        // A single id is a range with equal ends: --testid=7 selects 7 to 7. A later --first-test
        // or --last-test moves just one end of it. --fixture does the same for the fixture range.
        spec->first_test = number;
        spec->last_test = number;
        break;
    case OPT_FIRST_TEST:
        spec->first_test = number;
        break;
    case OPT_LAST_TEST:
        spec->last_test = number;
        break;
    case OPT_RESTART_TEST:
        spec->restart_test = number;
        break;
    case OPT_FIXTURE:
        spec->first_fixture = number;
        spec->last_fixture = number;
        break;
    case OPT_FIRST_FIXTURE:
        spec->first_fixture = number;
        break;
    case OPT_LAST_FIXTURE:
        spec->last_fixture = number;
        break;
    case OPT_RESTART_FIXTURE:
        spec->restart_fixture = number;
        break;
    case OPT_INCLUDE:
        qarn_utf_printf("Setting include flags: ");
        // Bits are added, so repeated --include options accumulate. A name known only to the
        // program's parser contributes no bit to the returned mask, which is why include_given
        // separately records that the option was seen.
        spec->include_mask |=
            qarn_utf_parse_filter("--include=", context->parser, context->help_printer, spec, value);
        spec->include_given = 1;
        qarn_utf_printf("\n");
        // Tests the accumulated mask, so any filter whose value contains the expected-failure bit
        // clears the off flag, as -e does. --exclude has no such side effect.
        if ((spec->include_mask & QARN_UTF_TEST_FLAG_EXPECTEDFAILURE) != 0)
        {
            spec->run_flags &= ~QARN_UTF_RUN_FLAG_EXPECTED_FAILURES_OFF;
        }
        break;
    case OPT_EXCLUDE:
        qarn_utf_printf("Setting exclude flags: ");
        spec->exclude_mask |=
            qarn_utf_parse_filter("--exclude=", context->parser, context->help_printer, spec, value);
        qarn_utf_printf("\n");
        break;
    case OPT_ENABLE_EXPECTEDFAILURE:
        spec->run_flags &= ~QARN_UTF_RUN_FLAG_EXPECTED_FAILURES_OFF;
        break;
    case OPT_CSV_OUT:
    {
        qarn_tpi_file *file = qarn_tpi_fopen(QARN_TPI_DIR_CWD, value, "wb");
        if (file != NULL)
        {
            qarn_tpi_fclose(file);
        }
        break;
    }
    case OPT_SUITE_LIST:
        // The list options cut the value at '|' in place. Afterwards the original argument word
        // ends at the first separator: "--suite-list=a|b" reads as "--suite-list=a".
        replace_list(&spec->suite_list, &spec->suite_list_count, value);
        break;
    case OPT_TEST_LIST:
        replace_list(&spec->test_list, &spec->test_list_count, value);
        break;
    case OPT_EXCLUDE_SUITES:
        replace_list(&spec->excluded_suites, &spec->excluded_suites_count, value);
        break;
    case OPT_EXCLUDE_TESTS:
        replace_list(&spec->excluded_tests, &spec->excluded_tests_count, value);
        break;
    }
    return true;
}

// Tries the table from the top and stops at the first match, whether or not the value is good.
// Both a bad value and an unmatched word end in unknown_word, so a program may give its own
// meaning to a value refused here.
void parse_long_word(const parse_context *context, const char *word)
{
    for (const long_option &option : long_options)
    {
        // Stays NULL for options without '='. The cases in apply_option that read the value belong
        // to options ending in '=', whose match guarantees a non-empty string; keep that true when
        // adding one.
        const char *value = NULL;
        if (qarn_utf_match_option(option.text, word, &value))
        {
            if (!apply_option(context, option.id, value))
            {
                unknown_word(context, word);
            }
            return;
        }
    }
    unknown_word(context, word);
}

// Applies the letters from left to right, as if they had been given separately. With "-sqf", s
// adds summary, q replaces the mask with fatal, and f adds fail, which leaves fatal and fail.
void parse_short_letters(const parse_context *context, const char *word)
{
    qarn_utf_test_spec *spec = context->spec;
    for (const char *letter = word + 1; *letter != '\0'; ++letter)
    {
        switch (*letter)
        {
        case 'a':
            spec->message_mask |= QARN_UTF_MESSAGE_ABORT;
            break;
        case 'd':
            spec->message_mask |= QARN_UTF_MESSAGE_DEBUG;
            break;
        case 'e':
            spec->run_flags &= ~QARN_UTF_RUN_FLAG_EXPECTED_FAILURES_OFF;
            break;
        case 'f':
            spec->message_mask |= QARN_UTF_MESSAGE_FAIL;
            break;
        case 'h':
            // Ends the process, so the letters after h are not looked at and the missing break has
            // no effect.
            qarn_utf_test_usage(context->help_printer, 0);
        case 'i':
            spec->message_mask |= QARN_UTF_MESSAGE_INFO;
            break;
        case 'k':
            spec->message_mask |= QARN_UTF_MESSAGE_SKIP;
            break;
        case 'n':
            spec->run_flags |= QARN_UTF_RUN_FLAG_NO_BUFFER;
            break;
        case 'p':
            spec->message_mask |= QARN_UTF_MESSAGE_PASS;
            break;
        case 'q':
            spec->message_mask = QARN_UTF_MESSAGE_FATAL;
            break;
        case 's':
            spec->message_mask |= QARN_UTF_MESSAGE_SUMMARY;
            break;
        case 't':
            spec->message_mask |= QARN_UTF_MESSAGE_FATAL;
            break;
        case 'v':
            spec->message_mask = 0xFFFFFFFFu;
            break;
        case 'w':
            spec->message_mask |= QARN_UTF_MESSAGE_WARN;
            break;
        default:
        {
            // Rebuilds the letter as a separate option, so for an unknown 'x' in "-sx" the
            // program's parser sees "-x". The buffer is local to this case; a parser that wants to
            // keep the text must copy it.
            const char unknown[3] = {'-', *letter, '\0'};
            unknown_word(context, unknown);
            break;
        }
        }
    }
}
} // namespace

bool qarn_utf_match_option(const char *option, const char *word, const char **value)
{
    // The '=' form needs the exact prefix and at least one character after it: "--suite=" matches
    // "--suite=math" and yields "math", but does not match a bare "--suite=". The caller's value
    // is written only for this form and is left untouched by a plain flag.
    if (option == NULL || word == NULL)
    {
        return false;
    }
    const size_t length = strlen(option);
    if (length > 0 && option[length - 1] == '=')
    {
        // Order matters here: an equal prefix proves that the word has at least length characters,
        // so reading word[length] stays within the string.
        if (strncmp(option, word, length) != 0 || word[length] == '\0')
        {
            return false;
        }
        if (value != NULL)
        {
            *value = word + length;
        }
        return true;
    }
    return strcmp(option, word) == 0;
}

// Accepts decimal digits, a 0d prefix for decimal and a 0x prefix for hexadecimal. NULL or empty
// text gives 0 without an error. A malformed number also gives 0, so a caller that passes NULL for
// error cannot tell the two apart.
uint32_t qarn_utf_parse_number(const char *text, bool *error)
{
    bool bad = false;
    uint32_t value = 0;
    const size_t length = text != NULL ? strlen(text) : 0;
    uint32_t base = 10;
    const char *digits = text;
    // The length must exceed 2 so that something follows the prefix; a bare "0x" is read as
    // decimal and fails at the x. A leading zero does not mean octal: "010" is 10.
    if (length > 2 && text[0] == '0' && (text[1] == 'd' || text[1] == 'D'))
    {
        digits = text + 2;
    }
    else if (length > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
    {
        digits = text + 2;
        base = 16;
    }
    // Testing length first keeps a NULL text from being read.
    for (const char *c = digits; length > 0 && *c != '\0'; ++c)
    {
        uint32_t digit;
        if (*c >= '0' && *c <= '9')
        {
            digit = static_cast<uint32_t>(*c - '0');
        }
        else if (base == 16 && *c >= 'a' && *c <= 'f')
        {
            digit = static_cast<uint32_t>(*c - 'a' + 10);
        }
        else if (base == 16 && *c >= 'A' && *c <= 'F')
        {
            digit = static_cast<uint32_t>(*c - 'A' + 10);
        }
        else
        {
            bad = true;
            break;
        }
        // For "0x1F" the value goes from 0 to 1 and then to 1 * 16 + 15 = 31. Excess size is not
        // reported as an error: "4294967296" comes out as 0.
        value = value * base + digit; /* 32-bit arithmetic: wraps */
    }
    if (error != NULL)
    {
        *error = bad;
    }
    return bad ? 0 : value;
}

// Splits the value at commas and hyphens, looks each token up in filter_table and returns the
// combined bits. Accepted names are echoed as they are found, which completes the line begun by
// the caller. Names outside the table go to the program's parser with the option text in front, so
// one callback can tell an include from an exclude.
uint32_t qarn_utf_parse_filter(const char *option, qarn_utf_arg_parser_func parser,
                               qarn_utf_help_printer_func help_printer, qarn_utf_test_spec *spec,
                               const char *text)
{
    uint32_t mask = 0;
    const size_t option_length = strlen(option);
    const char *token = text;
    for (;;)
    {
        const size_t token_length = strcspn(token, ",-");
        bool known = false;
        for (const filter_name &filter : filter_table)
        {
            // The length is compared as well as the characters, because the token is not
            // terminated and strncmp alone would accept a short token such as "gen" for "generic".
            if (strlen(filter.name) == token_length && strncmp(filter.name, token, token_length) == 0)
            {
                qarn_utf_printf("%s ", filter.name);
                mask |= filter.value;
                known = true;
                break;
            }
        }
        // The strict limit leaves room for the terminator: the two parts may fill at most 127 of
        // the 128 bytes. "--include=" with the token "fast" takes 14 characters, with the
        // terminator at index 14.
        if (!known && option_length + token_length < 128)
        {
            char word[128];
            memcpy(word, option, option_length);
            memcpy(word + option_length, token, token_length);
            word[option_length + token_length] = '\0';
            // As in unknown_word, the usage call ends the process, and this protects the parser
            // call below.
            if (parser == NULL)
            {
                qarn_utf_printf("UTF: Unknown argument \"%s\"\n", word);
                qarn_utf_test_usage(NULL, 1);
            }
            if (!parser(spec, &spec->arg_pool, word))
            {
                qarn_utf_printf("UTF: Unknown argument \"%s\"\n", word);
                qarn_utf_test_usage(help_printer, 1);
            }
            qarn_utf_printf("%s ", word + option_length);
        }
        // The end must be tested before stepping on, since the step skips the separator and would
        // otherwise pass the terminator.
        if (token[token_length] == '\0')
        {
            break;
        }
        token += token_length + 1;
    }
    return mask;
}

// Returns an array of pointers into text, which is modified and must outlive the array; the caller
// frees just the array. The text "a|b||c" gives four entries, the third of them empty, and an
// empty text gives one empty entry.
char **qarn_utf_split_list(char *text, uint32_t *count)
{
    uint32_t pieces = 1;
    for (const char *c = text; *c != '\0'; ++c)
    {
        pieces += *c == '|' ? 1 : 0;
    }
    *count = pieces;
    char **list = static_cast<char **>(qarn_tpi_alloc(sizeof(char *) * pieces));
    // Returns before any separator is overwritten, so the text is still whole, although the count
    // has already been stored.
    if (list == NULL)
    {
        qarn_utf_printf("UTF: Failed to allocate a parameter list");
        return NULL;
    }
    uint32_t index = 0;
    list[index++] = text;
    // Makes the same pass as the counting loop, so index ends equal to pieces and stays within the
    // array. The loop moves past the terminator it has just written, so only the original end of
    // the text stops it.
    for (char *c = text; *c != '\0'; ++c)
    {
        if (*c == '|')
        {
            *c = '\0';
            list[index++] = c + 1;
        }
    }
    return list;
}

// Used twice in the help, with a different default each time: all for --include and none for
// --exclude. The mark goes by value, so rows that share the default's value would both carry it.
int qarn_utf_print_filter_names(uint32_t default_value)
{
    int result = 0;
    for (const filter_name &filter : filter_table)
    {
        result = qarn_tpi_printf("               %s%s", filter.name,
                                 filter.value == default_value ? " [default]\n" : "\n");
    }
    return result;
}

// Does not return. Several callers depend on this instead of adding a break or a return. Status 0
// is used when help was asked for and 1 after a bad argument.
void qarn_utf_test_usage(qarn_utf_help_printer_func help_printer, int status)
{
    print_lines(help_head, sizeof(help_head) / sizeof(help_head[0]));
    qarn_utf_print_filter_names(QARN_UTF_TEST_FLAG_ALL);
    print_lines(help_include_note, sizeof(help_include_note) / sizeof(help_include_note[0]));
    qarn_utf_print_filter_names(QARN_UTF_TEST_FLAG_NONE);
    const int last = print_lines(help_tail, sizeof(help_tail) / sizeof(help_tail[0]));
    if (help_printer != NULL)
    {
        help_printer(last);
    }
    exit(status);
}

// Resets the options, lets the program's parser adjust them, then applies the command line, so
// words given by the user override the program's defaults. argc, argv and arg_pool are not set
// here and must be ready beforehand. Returns false only when the parser refuses its setup call; a
// bad word ends the process instead.
bool qarn_utfp_parse_arguments(qarn_utf_test_spec *spec, qarn_utf_arg_parser_func parser,
                               qarn_utf_help_printer_func help_printer)
{
    spec->list_mode = 0;
    spec->suite_name = NULL;
    // The list pointers are overwritten, not freed, so a specification that is parsed again must
    // first go through qarn_utfp_free_lists.
    spec->suite_list = NULL;
    spec->suite_list_count = 0;
    spec->test_list = NULL;
    spec->test_list_count = 0;
    spec->excluded_suites = NULL;
    spec->excluded_suites_count = 0;
    spec->excluded_tests = NULL;
    spec->excluded_tests_count = 0;
    spec->first_suite = NULL;
    spec->last_suite = NULL;
    spec->test_name = NULL;
    // In these fields -1 means not given: no restart point here, and no upper limit for last_test.
    // The selection code tests for values of 0 or more, so 0 remains a usable id.
    spec->restart_test = -1;
    spec->first_test = 0;
    spec->last_test = -1;
    spec->restart_fixture = -1;
    spec->first_fixture = 0;
    spec->last_fixture = -1;
    spec->resfail_start = 0;
    spec->resfail_end = -1;
    spec->xml_report_name = NULL;
    spec->benchmark_repeats = 0;
    spec->consolidation_method = QARN_UTF_CONSOLIDATE_MEAN;
    spec->validate = 0;
    spec->monitor = 1;
    // The same value that --monitor-timeout=1200 would store.
    spec->monitor_timeout = 1200ull * 1000000000ull;
    spec->exclude_mask = 0;
    spec->include_mask = 0;
    spec->include_given = 0;
    // Expected failures start switched off; -e, its long form or a matching --include clears this
    // bit.
    spec->run_flags = QARN_UTF_RUN_FLAG_EXPECTED_FAILURES_OFF;
    spec->message_mask = 0;
    spec->error_level = 4;

    // A NULL word marks the setup call. It must come after the defaults, which would otherwise
    // overwrite what the parser sets.
    if (parser != NULL && !parser(spec, &spec->arg_pool, NULL))
    {
        qarn_utf_printf("UTF: Suite failed parser setup");
        return false;
    }

    const parse_context context = {spec, parser, help_printer};
    // Starts at 1 because argv[0] is the program name, which the list modes print.
    for (int32_t i = 1; i < spec->argc; ++i)
    {
        const char *word = spec->argv[i];
        // A lone dash is skipped. An empty word passes the dash tests below and is treated as
        // unknown; a bare "--" goes to the long options and matches none of them.
        if (strcmp(word, "-") == 0)
        {
            continue;
        }
        if (word[0] == '-' && word[1] == '-')
        {
            parse_long_word(&context, word);
        }
        else if (word[0] == '-')
        {
            parse_short_letters(&context, word);
        }
        else
        {
            unknown_word(&context, word);
        }
    }
    return true;
}

// Call this after the last selection. The counts keep their values, and with suite_list_count
// above zero and no list, qarn_utf_suite_selected would refuse the suites it checks against it.
// The pointers are cleared so that no freed array can be searched.
void qarn_utfp_free_lists(qarn_utf_test_spec *spec)
{
    qarn_tpi_free(spec->suite_list);
    qarn_tpi_free(spec->test_list);
    qarn_tpi_free(spec->excluded_suites);
    qarn_tpi_free(spec->excluded_tests);
    spec->suite_list = NULL;
    spec->test_list = NULL;
    spec->excluded_suites = NULL;
    spec->excluded_tests = NULL;
}

// Changes the process-wide markers, so call it once for each suite, in list order. With
// --first-suite=B and --last-suite=C over A, B, C, D, E: A is refused, B opens the range, C is
// selected and noted as last, D closes the range, and E is refused at the marker.
bool qarn_utf_suite_selected(qarn_utf_suite *suite, qarn_utf_test_spec *spec)
{
    const char *name = suite->name;
    // An exact suite name takes precedence over the suite list and the range. Only the exclusion
    // list can still overrule it, and the range markers are not touched.
    if (spec->suite_name != NULL)
    {
        if (in_list(spec->excluded_suites, spec->excluded_suites_count, name))
        {
            return false;
        }
        return strcmp(name, spec->suite_name) == 0;
    }
    if (suite_range_ended)
    {
        return false;
    }
    // Exclusion and the suite list come before the range markers, so a suite refused here can
    // neither open nor close the range.
    if (in_list(spec->excluded_suites, spec->excluded_suites_count, name))
    {
        return false;
    }
    if (spec->suite_list_count > 0 && !in_list(spec->suite_list, spec->suite_list_count, name))
    {
        return false;
    }
    if (!first_suite_met)
    {
        if (spec->first_suite != NULL && strcmp(name, spec->first_suite) != 0)
        {
            return false;
        }
        // Also reached when no first suite was given, in which case the first suite to pass the
        // lists opens the range.
        first_suite_met = true;
    }
    if (spec->last_suite != NULL)
    {
        if (strcmp(name, spec->last_suite) == 0)
        {
            last_suite_reached = true;
        }
        else if (last_suite_reached)
        {
            suite_range_ended = true;
            return false;
        }
    }
    return true;
}

// Judges suite->this_test, which must be set beforehand. Apart from the restart markers it has no
// lasting effect. A test has to pass the name, list, restart, id range and flag checks in turn.
bool qarn_utf_test_selected(qarn_utf_suite *suite, qarn_utf_test_spec *spec)
{
    const qarn_utf_test *test = suite->this_test;
    if (test == NULL)
    {
        return false;
    }
    if (spec->test_name != NULL && strcmp(test->name, spec->test_name) != 0)
    {
        return false;
    }
    if (in_list(spec->excluded_tests, spec->excluded_tests_count, test->name))
    {
        return false;
    }
    if (spec->test_list_count > 0 && !in_list(spec->test_list, spec->test_list_count, test->name))
    {
        return false;
    }
    // Holds tests back until the restart id is reached in the first suite. With --restart-test=3
    // and ids 1 to 4, tests 1 and 2 are refused and 3 lifts the restriction. If that suite has no
    // such id, the first test of another suite lifts it instead. Tests already refused by name or
    // list do not count.
    if (!restart_passed)
    {
        if (spec->restart_test >= 0)
        {
            if (restart_suite_name == NULL)
            {
                restart_suite_name = suite->name;
            }
            if (strcmp(restart_suite_name, suite->name) == 0 &&
                static_cast<int64_t>(test->id) < spec->restart_test)
            {
                return false;
            }
        }
        restart_passed = true;
    }
    // A negative bound means no limit. The id is widened to a signed type so that it compares
    // correctly with such bounds.
    if (spec->first_test >= 0 && static_cast<int64_t>(test->id) < spec->first_test)
    {
        return false;
    }
    if (spec->last_test >= 0 && static_cast<int64_t>(test->id) > spec->last_test)
    {
        return false;
    }
    // In resfail mode, tests marked as unsuitable are dropped whatever the include filters say.
    if ((spec->run_flags & QARN_UTF_RUN_FLAG_RESFAIL) != 0 &&
        (test->flags & QARN_UTF_TEST_FLAG_NOT_RESFAIL) != 0)
    {
        return false;
    }
    // One included bit is enough, and one excluded bit is enough to refuse, so exclusion wins when
    // a test has both. A test without any flag bits is never selected.
    return (test->flags & spec->include_mask) != 0 && (test->flags & spec->exclude_mask) == 0;
}

// Prints command lines instead of running tests, using the same selection functions as a run.
// Since those share the process-wide markers, listing uses them up just as running does.
void qarn_utf_suite_list(qarn_utf_suite *suite, qarn_utf_test_spec *spec)
{
    if (!qarn_utf_suite_selected(suite, spec))
    {
        return;
    }
    const char *program = spec->argc > 0 && spec->argv != NULL ? spec->argv[0] : "";
    // Suite level needs no test or fixture data, so it finishes before the suite is modified.
    if (spec->list_mode == 1)
    {
        qarn_tpi_printf("%s --suite=\"%s\"\n", program, suite->name);
        return;
    }
    suite->test_spec = spec;
    uint32_t first = 0;
    uint32_t last = 0;
    // The fixture range is worked out once for the suite and applied to each of its tests. When
    // there is none, the fixture mode prints nothing for this suite.
    const bool has_fixtures = qarn_utfp_fixture_range(suite, spec, &first, &last);
    for (qarn_utf_test *test = suite->first_test; test != NULL; test = test->next)
    {
        // Must come before the selection check, which reads the current test from the suite rather
        // than taking it as an argument.
        qarn_utfp_set_this_test(suite, test);
        if (!qarn_utf_test_selected(suite, spec))
        {
            continue;
        }
        if (spec->list_mode == 2)
        {
            qarn_tpi_printf("%s --suite=\"%s\" --test=\"%s\" --testid=%u\n", program, suite->name, test->name,
                            test->id);
            continue;
        }
        // The index is 64 bits wide because last is inclusive: with last at 4294967295, a 32-bit
        // index would wrap to 0 and the loop would never end.
        for (uint64_t index = first; has_fixtures && index <= last; ++index)
        {
            suite->fixture_index = static_cast<uint32_t>(index);
            qarn_tpi_printf("%s --suite=\"%s\" --test=\"%s\" --testid=%u --fixture=%u\n", program,
                            suite->name, test->name, test->id, static_cast<uint32_t>(index));
        }
    }
}
