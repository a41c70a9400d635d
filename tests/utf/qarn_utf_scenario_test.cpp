/* The framework seen from outside: the scenario program runs as a child process in a scratch
 * directory and its exit status, console text and XML report are compared. */

#include <gtest/gtest.h>

#include "qarn_test_child.h"
#include "qarn_test_scratch.h"

#include <errno.h>
#include <regex>
#include <signal.h>
#include <sstream>
#include <fstream>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#ifndef QARN_UTF_SCENARIO_PATH
#error "QARN_UTF_SCENARIO_PATH must name the scenario program"
#endif
#ifndef QARN_UTF_EMULATOR
// Words placed in front of the scenario program on the child's command line. run() splits the
// value at spaces, so an emulator can carry its own options, but no single word can contain a
// space.
#define QARN_UTF_EMULATOR ""
#endif

namespace
{
// Empty words are dropped, so leading, doubled and trailing separators add nothing: "a  b " split
// at spaces gives a and b, and an empty text gives an empty vector.
std::vector<std::string> split_words(const std::string &text, char separator)
{
    std::vector<std::string> words;
    std::string word;
    std::istringstream in(text);
    while (std::getline(in, word, separator))
    {
        if (!word.empty())
        {
            words.push_back(word);
        }
    }
    return words;
}

// Blank lines vanish here, because split_words drops empty words. An index into the result is
// therefore not a line number of the output.
std::vector<std::string> lines_of(const std::string &text)
{
    return split_words(text, '\n');
}

/* Durations and the run time depend on the machine. */
std::string normalised(const std::string &text)
{
    // Only the digits are replaced, so the shape of the field is still compared: "D:{203}" becomes
    // "D:{#}" while a duration printed in another form stays as it is and fails the comparison.
    // "Run time 0m 3s" becomes "Run time #m #s" in the same way.
    std::string result = std::regex_replace(text, std::regex("D:\\{[0-9]+\\}"), "D:{#}");
    return std::regex_replace(result, std::regex("Run time [0-9]+m [0-9]+s"), "Run time #m #s");
}

// Lists the test bodies that were entered, in output order: "RUN mixed/pass_a/0" gives
// "mixed/pass_a/0", that is suite, test and fixture number. Comparing the whole vector checks
// which tests ran, how often and in what order.
std::vector<std::string> run_markers(const std::string &out)
{
    std::vector<std::string> markers;
    for (const std::string &line : lines_of(out))
    {
        // With a start position of 0, rfind can match only at the very front of the line, which
        // makes this a prefix test. A "RUN " further along in a message does not count as a
        // marker. The 4 below is the length of that prefix.
        if (line.rfind("RUN ", 0) == 0)
        {
            markers.push_back(line.substr(4));
        }
    }
    return markers;
}

// Counts occurrences that do not overlap, since each search resumes behind the piece just found.
// The piece must not be empty: the search would then resume at the same place and never reach the
// end.
size_t count_of(const std::string &text, const std::string &piece)
{
    size_t count = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + piece.size()))
    {
        ++count;
    }
    return count;
}

// A file that cannot be opened gives an empty string and no error, so a missing report shows up as
// a failed search in the caller.
std::string read_file(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

// The child runs inside m_dir, so relative names on its command line, such as report.xml, land
// where file() looks for them, and a crash_handler.sh written there is the one the child finds.
// TearDown removes the directory with all that a test left in it.
class scenario : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        m_dir = qarn_test_make_scratch_dir("utf_scenario");
        // A fatal failure in SetUp keeps gtest from running the test body. With an empty m_dir,
        // file("report.xml") would name /report.xml in the root directory.
        ASSERT_FALSE(m_dir.empty());
    }
    void TearDown() override
    {
        EXPECT_TRUE(qarn_test_remove_tree(m_dir));
    }

    /* Runs the scenario program with the given words in the scratch directory; PATH may be
     * prefixed (for the gdb stub). A child that outlives the limit is killed. */
    qarn_test_child_result run(const std::vector<std::string> &words, const std::string &path_prefix = "",
                               unsigned limit_seconds = 120)
    {
        // The emulator's words have to come first: when there are some, the first is the program
        // that gets started and the scenario path is one of its arguments. Without any, the
        // scenario path itself heads the list.
        std::vector<std::string> argv = split_words(QARN_UTF_EMULATOR, ' ');
        argv.push_back(QARN_UTF_SCENARIO_PATH);
        argv.insert(argv.end(), words.begin(), words.end());
        qarn_test_child_options options;
        options.directory = m_dir;
        // The limit is given in seconds and stored in milliseconds, 120 becoming 120000. The
        // product is unsigned and would wrap with a 32-bit type above 4294967 seconds.
        options.time_limit_ms = limit_seconds * 1000;
        if (!path_prefix.empty())
        {
            // The prefix goes in front, so that a stub there is found before an installed program
            // of the same name, while the rest of PATH stays usable for the shell and its tools.
            // PATH must be set in the environment of the test program itself, because its value is
            // appended to a string.
            options.environment.push_back("PATH=" + path_prefix + ":" + getenv("PATH"));
        }
        const qarn_test_child_result result = qarn_test_run_program(argv, options);
        // Kept because the crash tests need the process number in their expected text, through
        // hook_command(). Each call of run() overwrites it; xmllint() starts its process by
        // another way and leaves it alone.
        m_last_pid = result.pid;
        if (result.timed_out)
        {
            // This marks the test as failed but does not leave it, so the result still goes back
            // and the caller's own checks can print what the child had written before it was
            // killed.
            ADD_FAILURE() << "scenario child killed after " << limit_seconds << " s";
        }
        return result;
    }

    // Each name becomes a word of its own and the options follow all of them: {"mixed",
    // "fatal_no_jump"} with {"-q"} gives scenario=mixed scenario=fatal_no_jump -q. The time limit
    // is the default of run(); a test that needs another limit or a PATH prefix calls run()
    // directly.
    qarn_test_child_result run_scenarios(const std::vector<std::string> &names,
                                         std::vector<std::string> options = {})
    {
        std::vector<std::string> words;
        for (const std::string &name : names)
        {
            words.push_back("scenario=" + name);
        }
        words.insert(words.end(), options.begin(), options.end());
        return run(words);
    }

    /* Sanitizers report on standard error; a clean child leaves none of their words there. */
    static void expect_no_sanitizer_report(const qarn_test_child_result &r)
    {
        // The word is the common tail of the names that head such reports, as in AddressSanitizer,
        // LeakSanitizer and ThreadSanitizer. The whole of standard error is shown when it is
        // found.
        EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
    }

    std::string file(const std::string &name) const
    {
        return m_dir + "/" + name;
    }

    /* xmllint's exit status; its output, both streams, in *output without the last newlines. */
    static int xmllint(const std::vector<std::string> &arguments, std::string *output = NULL)
    {
        std::vector<std::string> argv = {"xmllint"};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        const qarn_test_child_result result = qarn_test_run_program(argv);
        // The two streams are joined one after the other, not in the order of writing. A parser
        // error is therefore in the text even when nothing was printed on standard output.
        std::string text = result.out + result.err;
        // A value printed by --xpath can then be compared without its closing line break. Spaces
        // are kept, because the failure texts in the reports begin and end with some that belong
        // to the comparison.
        while (!text.empty() && text.back() == '\n')
        {
            text.pop_back();
        }
        if (output != NULL)
        {
            *output = text;
        }
        return result.exit_code;
    }

    // The expected value is text even for numbers, since it is compared with what xmllint prints:
    // count(...) is matched against "7", not 7.
    struct xpath_query
    {
        const char *xpath;
        std::string value;
    };

    /* Each XPath expression evaluated on the report gives its value. */
    void expect_xpath_values(const std::string &path, std::initializer_list<xpath_query> queries) const
    {
        // One xmllint process is started for each query. The checks do not leave the loop, so a
        // wrong value does not hide the results of the queries after it.
        for (const xpath_query &q : queries)
        {
            std::string value;
            EXPECT_EQ(xmllint({"--xpath", q.xpath, path}, &value), 0) << q.xpath;
            EXPECT_EQ(value, q.value) << q.xpath;
        }
    }

    std::string m_dir;
    pid_t m_last_pid = 0;
};

// This must stay above provenance: strings at namespace scope are initialised in the order of
// their definitions within a source file, and provenance is built from this one.
const std::string rule = "=======================================================\n";
// The block that opens the console output of a run. Its hardware and system lines are compared
// literally, so the golden test depends on the program printing exactly these.
const std::string provenance =
    rule + "UTF: Platform Provenance\n" + rule + "\n  Hardware: K17 r0p0\n  OS:       Linux\n\n";

/* ---- outcomes of call sequences, counters and exit status ---- */

TEST_F(scenario, mixed_run_golden_console_text_and_exit_status)
{
    // The complete console text is compared, so a line added anywhere in it fails here. The counts
    // add up: 3 passed, 1 skipped, 0 expected to fail and 1 failed make the 5 considered. The
    // skipped test has a RUN marker but no line in the details, because skip messages are not
    // shown by default.
    const qarn_test_child_result r = run_scenarios({"mixed"});
    ASSERT_TRUE(r.exited);
    // The status is the level of the worst result, here 4 for a Fail, and 4 is also the lowest
    // level reported when no --error is given.
    EXPECT_EQ(r.exit_code, 4);
    EXPECT_EQ(normalised(r.out),
              provenance + rule + "UTF: Running mixed\n" + rule +
                  "RUN mixed/fail_once/0\n"
                  "RUN mixed/pass_a/0\n"
                  "RUN mixed/pass_b/0\n"
                  "RUN mixed/pass_c/0\n"
                  "RUN mixed/skip_me/0\n" +
                  rule + "UTF: Result Details\n" + rule +
                  "Fail: S:{mixed} T:{fail_once [0x0001]} F:{ [0x00]} D:{#} - plain failure 7\n" + rule +
                  "UTF: Result Summary\n" + rule +
                  "  1    assertion Fail\n"
                  "\n"
                  "  5    tests considered\n"
                  "  3    tests passed\n"
                  "  1    tests skipped\n"
                  "  0    tests expected to fail\n"
                  "  1    tests failed\n"
                  "\n"
                  "  1    suites considered\n"
                  "  1    suites did not pass\n"
                  "\n"
                  "  Run time #m #s\n" +
                  rule);
    expect_no_sanitizer_report(r);
}

// The status is the level of the worst result if that reaches the --error value, and 0 otherwise.
// A Fail is level 4, so mixed gives 4 with --error=4 and 0 with --error=5; a failed fixture
// creation or setup is level 5 and is hidden only by 6. With --error=0 a run that only passes
// still gives 0. Hexadecimal values are read too.
TEST_F(scenario, error_level_maps_the_status)
{
    struct level_case
    {
        std::vector<std::string> words;
        int exit_code;
    };
    const level_case cases[] = {
        {{"scenario=mixed", "--error=5"}, 0},         {{"scenario=mixed", "--error=4"}, 4},
        {{"scenario=mixed", "--error=0x4"}, 4},       {{"scenario=null_fixture", "--error=5"}, 5},
        {{"scenario=null_fixture", "--error=6"}, 0},  {{"scenario=setup_failure"}, 5},
        {{"scenario=setup_failure", "--error=6"}, 0}, {{"scenario=passing", "--error=0"}, 0},
        {{"scenario=mixed", "--error=0"}, 4},
    };
    for (const level_case &c : cases)
    {
        const qarn_test_child_result r = run(c.words);
        EXPECT_TRUE(r.exited);
        EXPECT_EQ(r.exit_code, c.exit_code) << c.words.back();
    }
}

// Passes are counted per fixture run, not per test function: the summary's 4 are 2 explicit and 2
// implicit ones, and each has its own CREATE and DESTROY line.
TEST_F(scenario, implicit_and_explicit_passes_per_fixture_run)
{
    qarn_test_child_result r = run_scenarios({"passing"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.out.find("  All assertions passed\n\n  All 4 tests passed\n\n  All 1 suites passed\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(count_of(r.out, "CREATE passing/"), 4u);
    EXPECT_EQ(count_of(r.out, "DESTROY passing/"), 4u);
    // A pass is recorded but its line stays hidden without -p. The second run shows the same
    // results with that option.
    EXPECT_EQ(r.out.find("(implicit pass)"), std::string::npos);

    // The expected line is that of fixture number 1, so it also shows that a later fixture run
    // records a pass of its own instead of sharing that of fixture 0.
    r = run_scenarios({"passing"}, {"-p"});
    EXPECT_EQ(count_of(normalised(r.out),
                       "Pass: S:{passing} T:{implicit [0x0001]} F:{ [0x01]} D:{#} - (implicit pass)\n"),
              1u)
        << r.out;
    EXPECT_EQ(count_of(r.out, " - (explicit pass)\n"), 2u);
    EXPECT_EQ(count_of(r.out, " - (implicit pass)\n"), 2u);
    /* -p alone does not show the summary */
    EXPECT_EQ(r.out.find("UTF: Result Summary"), std::string::npos);
}

// A fixture that could not be made is never handed to a test or to the destroy callback, which is
// why CREATE appears once while RUN and DESTROY do not appear at all.
TEST_F(scenario, null_fixture_is_fatal_and_later_suites_skip)
{
    qarn_test_child_result r = run_scenarios({"null_fixture"});
    EXPECT_EQ(r.exit_code, 5);
    EXPECT_EQ(run_markers(r.out), std::vector<std::string>{});
    EXPECT_EQ(count_of(r.out, "CREATE null_fixture/0"), 1u);
    EXPECT_EQ(count_of(r.out, "DESTROY"), 0u);
    EXPECT_NE(normalised(r.out).find("Fatal: S:{null_fixture} T:{never_runs [0x0001]} F:{ [0x00]} D:{#} - "
                                     "UTF: Failed fixture creation\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("  1    assertion Fatal\n"), std::string::npos);

    // Both letters are needed, -k for the Skip lines and -t for the Fatal line, since a message
    // option replaces the default set. The excluded suite must not appear even as skipped:
    // exclusion takes it out of the run altogether, whereas an earlier fatal result leaves a suite
    // in and records its tests as Skip.
    r = run_scenarios({"null_fixture"}, {"-kt", "--exclude-suites=not_selected"});
    EXPECT_EQ(r.exit_code, 5);
    const std::string out = normalised(r.out);
    EXPECT_NE(
        out.find(
            "Skip: S:{null_fixture} T:{later_test [0x0002]} F:{ [0x00]} D:{#} - UTF: Earlier fatal result\n"),
        std::string::npos)
        << out;
    EXPECT_NE(
        out.find("Skip: S:{after_fatal} T:{skipped_by_fatal [0x0001]} F:{ [0x00]} D:{#} - UTF: Earlier fatal "
                 "result\n"),
        std::string::npos);
    EXPECT_EQ(out.find("S:{not_selected}"), std::string::npos);
    EXPECT_EQ(out.find("UTF: Running not_selected"), std::string::npos);
}

TEST_F(scenario, fatal_check_leaves_the_test_and_destroy_still_runs)
{
    const qarn_test_child_result r = run_scenarios({"fatal_check"}, {"-fs"});
    EXPECT_EQ(r.exit_code, 4);
    EXPECT_EQ(r.out.find("AFTER FATAL CHECK"), std::string::npos);
    // DESTROY directly after RUN shows that nothing else was printed between the failing check and
    // the release of the fixture.
    EXPECT_NE(r.out.find("RUN fatal_check/assert_fails/0\nDESTROY fatal_check/0\n"), std::string::npos)
        << r.out;
    EXPECT_EQ(count_of(r.out, "Fail: S:{fatal_check} T:{assert_fails"), 1u);
    // The text gives the expression as written and then the two values, so value==2 with a value
    // of 1 reads [1==2]. The path is the one by which the scenario source is named in the
    // program's output; the line number after the colon is left out, so edits to that source do
    // not break this test.
    EXPECT_NE(r.out.find(" - value==2 fail [1==2] (../tests/utf/utf_scenario.cpp:"), std::string::npos)
        << r.out;
    /* a non-fatal failure and a passing fatal check: one Fail, the body runs to its end */
    EXPECT_NE(r.out.find("REACHED END"), std::string::npos);
    EXPECT_EQ(count_of(r.out, "Fail: S:{fatal_check} T:{expect_then_assert"), 1u);
    /* a Fail does not stop later tests */
    EXPECT_EQ(run_markers(r.out),
              (std::vector<std::string>{"fatal_check/assert_fails/0", "fatal_check/expect_then_assert/0",
                                        "fatal_check/runs_after_fail/0"}));
    // Two failures come from two different tests, one each from assert_fails and
    // expect_then_assert. The singular form of this line, "assertion Fail", is used for a count of
    // 1.
    EXPECT_NE(r.out.find("  2    assertions Fail\n"), std::string::npos);
}

/* A Skip after a Fail keeps the test failed in the summary, the XML report and the status. */
TEST_F(scenario, skip_after_fail_does_not_hide_the_failure)
{
    // The suite has two tests, and the one with both a Fail and a Skip must land in the failed
    // column only. Were the later Skip to win, the figures would be 2 skipped and 0 failed and the
    // status 0.
    const qarn_test_child_result r =
        run_scenarios({"fail_then_skip"}, {"-fks", "--xml_report_name=report.xml"});
    EXPECT_EQ(r.exit_code, 4);
    EXPECT_NE(r.out.find("  2    tests considered\n"
                         "  0    tests passed\n"
                         "  1    tests skipped\n"
                         "  0    tests expected to fail\n"
                         "  1    tests failed\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find(" - first failure\n"), std::string::npos);
    EXPECT_NE(r.out.find(" - skipped after failure\n"), std::string::npos);
    const std::string xml = read_file(file("report.xml"));
    // The report keeps its own totals, so the failure is checked there as well as in the console
    // summary.
    EXPECT_NE(xml.find("errors='1' tests='2' failures='1'"), std::string::npos) << xml;

    // The same rule one level up: a Skip recorded after a Fatal in the same test must not clear
    // the fatal state. The next test is therefore skipped without a RUN marker, and the status
    // stays 5.
    const qarn_test_child_result fatal = run_scenarios({"fatal_then_skip"}, {"-k"});
    EXPECT_EQ(fatal.exit_code, 5);
    EXPECT_NE(normalised(fatal.out).find("T:{later [0x0002]} F:{ [0x00]} D:{#} - UTF: Earlier fatal result"),
              std::string::npos)
        << fatal.out;
    EXPECT_EQ(run_markers(fatal.out), std::vector<std::string>{"fatal_then_skip/fatal_then_skip/0"});
}

// The gate opens with -e or with a filter that covers expected failures. When it is shut the test
// body is not entered, yet the test still counts against the run with status 4. --include=generic
// is the telling case: the test is selected, as its message shows, but the gate stays shut.
TEST_F(scenario, expected_failure_gate)
{
    struct gate_case
    {
        std::vector<std::string> options;
        bool runs;
        int exit_code;
    };
    const gate_case cases[] = {
        {{}, false, 4},
        {{"-e"}, true, 0},
        {{"--enable_expectedfailure"}, true, 0},
        {{"--include=all"}, true, 0},
        {{"--include=expectedfailure"}, true, 0},
        {{"--include=generic"}, false, 4},
    };
    for (const gate_case &c : cases)
    {
        const qarn_test_child_result r = run_scenarios({"expected_failure"}, c.options);
        const std::string what = c.options.empty() ? "no option" : c.options[0];
        EXPECT_EQ(r.exit_code, c.exit_code) << what;
        const std::vector<std::string> markers = run_markers(r.out);
        // The emptiness test has to come first, as a run with the gate shut has no marker to look
        // at.
        const bool ran = !markers.empty() && markers[0] == "expected_failure/expected_to_fail/0";
        EXPECT_EQ(ran, c.runs) << what;
        if (!c.runs)
        {
            EXPECT_NE(r.out.find(" - UTF: Test marked as 'Expected Failure' not run\n"), std::string::npos)
                << what;
            EXPECT_NE(r.out.find("  1    tests expected to fail\n"), std::string::npos) << what;
        }
    }
}

// Unlike a fatal check, a plain fatal report returns to the test body, so the text behind it is
// printed. Its effect starts at the next fixture run: number 1 of the same test is recorded as
// skipped and has no RUN marker. Both -t and -k are given so that either line can be shown.
TEST_F(scenario, fatal_report_without_jump_goes_on_and_later_fixtures_skip)
{
    const qarn_test_child_result r = run_scenarios({"fatal_no_jump"}, {"-tk"});
    EXPECT_EQ(r.exit_code, 5);
    EXPECT_NE(r.out.find("RUN fatal_no_jump/reports_fatal/0\nCONTINUED AFTER FATAL\n"), std::string::npos);
    EXPECT_EQ(run_markers(r.out), std::vector<std::string>{"fatal_no_jump/reports_fatal/0"});
    EXPECT_NE(normalised(r.out).find("F:{ [0x01]} D:{#} - UTF: Earlier fatal result\n"), std::string::npos)
        << r.out;
}

// The child has to exit by itself with status 1, which differs from the 4 and 5 that come from
// recorded results, and not die by a signal. The process ends at the point of misuse, so the
// result details are never printed.
TEST_F(scenario, misuse_ends_the_process_with_status_1)
{
    struct misuse_case
    {
        const char *name;
        // Compared as one piece. For outside_fail it spans two lines, which therefore have to
        // follow each other with nothing in between.
        const char *line;
    };
    const misuse_case cases[] = {
        {"throw_after_pass", "UTF: Fatal error; exit without a failure result\n"},
        /* the check's user message is formatted first, and that ends the process */
        {"outside_fail",
         "UTF: Warning; assertion used outside test suite\nUTF: Fatal error; d[v]sprintf outside suite\n"},
        {"log_outside", "UTF: Fatal error; debug message logged outside suite\n"},
    };
    for (const misuse_case &c : cases)
    {
        const qarn_test_child_result r = run_scenarios({c.name});
        EXPECT_TRUE(r.exited) << c.name;
        EXPECT_EQ(r.exit_code, 1) << c.name;
        EXPECT_NE(r.out.find(c.line), std::string::npos) << c.name << ": " << r.out;
        EXPECT_EQ(r.out.find("UTF: Result Details"), std::string::npos) << c.name;
    }
}

// The count is compared, not just the presence, so a warning repeated for a later assertion would
// fail here. The warning leaves no mark on the result: the suite after it runs as usual and the
// status is 0.
TEST_F(scenario, outside_suite_warning_is_printed_once)
{
    const qarn_test_child_result r = run_scenarios({"outside_warn"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(count_of(r.out, "UTF: Warning; assertion used outside test suite\n"), 1u);
    EXPECT_EQ(run_markers(r.out), std::vector<std::string>{"outside_warn/after_warning/0"});
}

// Debug and info messages have separate switches, and neither implies the other: -d shows only the
// debug line, --info only the info line, and the default shows neither. The framework's own
// Initializing and Running lines belong to the info messages and come before the test body, in
// that order.
TEST_F(scenario, loggers_follow_the_message_mask)
{
    qarn_test_child_result r = run_scenarios({"debug_log"});
    EXPECT_EQ(r.out.find("debug line"), std::string::npos);
    EXPECT_EQ(r.out.find("info line"), std::string::npos);
    EXPECT_EQ(r.out.find("Initializing"), std::string::npos);

    r = run_scenarios({"debug_log"}, {"-d"});
    EXPECT_NE(r.out.find("debug line 42\n"), std::string::npos);
    EXPECT_EQ(r.out.find("info line"), std::string::npos);

    r = run_scenarios({"debug_log"}, {"--info"});
    EXPECT_EQ(r.out.find("debug line"), std::string::npos);
    EXPECT_NE(normalised(r.out).find("Initializing: S:{debug_log} T:{logs [0x0001]} D:{#}\n"
                                     "Running: S:{debug_log} T:{logs [0x0001]} D:{#}\n"
                                     "RUN debug_log/logs/0\n"
                                     "info line 43\n"),
              std::string::npos)
        << r.out;
}

// The name is looked for in two kinds of line, the Running message and the Fail result. The line
// of fixture 1 has nothing in front of its number, so a name given during run 0 is not carried
// over to the next.
TEST_F(scenario, fixture_name_shows_in_lines_until_the_next_fixture_run)
{
    const qarn_test_child_result r = run_scenarios({"fixture_name"}, {"-f", "-i"});
    const std::string out = normalised(r.out);
    EXPECT_NE(out.find("Running: S:{named} T:{reports [0x0001]} F:{backend name [0x00]} D:{#}\n"),
              std::string::npos)
        << out;
    EXPECT_NE(
        out.find("Fail: S:{named} T:{reports [0x0001]} F:{backend name [0x00]} D:{#} - plain failure 7\n"),
        std::string::npos);
    EXPECT_NE(out.find("Fail: S:{named} T:{reports [0x0001]} F:{ [0x01]} D:{#} - plain failure 7\n"),
              std::string::npos);
}

TEST_F(scenario, no_buffer_prints_each_result_when_recorded_and_again_in_the_details)
{
    const qarn_test_child_result r = run_scenarios({"mixed"}, {"-n"});
    // The searched text stops in front of the duration, so the raw output can be used without
    // normalising it.
    const std::string line = "Fail: S:{mixed} T:{fail_once [0x0001]} F:{ [0x00]} D:{";
    EXPECT_EQ(count_of(r.out, line), 2u);
    // In the default buffered output the Fail line appears only after the last RUN marker, as the
    // golden text of mixed shows. Standing before the next test's marker proves that it was
    // printed when recorded; the second copy is the one in the details.
    EXPECT_LT(r.out.find(line), r.out.find("RUN mixed/pass_a/0"));
}

// A non-fatal check made on another thread reaches the same counters and the same exit status as
// one on the main thread, and it does not cause the warning that a fatal check causes there.
TEST_F(scenario, worker_thread_reports_non_fatal_results)
{
    const qarn_test_child_result r = run_scenarios({"worker"}, {"-fs"});
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.exit_code, 4) << r.err;
    EXPECT_EQ(count_of(r.out, " - worker failure 77\n"), 1u);
    EXPECT_NE(r.out.find("  1    assertion Fail\n"), std::string::npos);
    EXPECT_EQ(r.out.find("[BAD EXCEPTION MACRO]"), std::string::npos);
    expect_no_sanitizer_report(r);
}

// The failing check still counts as an ordinary Fail, hence status 4 and not 5. The two texts tell
// the threads apart: the worker must not get past the check, while the main thread goes on to its
// end.
TEST_F(scenario, fatal_check_on_a_worker_warns_and_ends_only_the_worker)
{
    const qarn_test_child_result r = run_scenarios({"worker_fatal"}, {"-fs"});
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.exit_code, 4);
    EXPECT_EQ(count_of(r.out, "UTF: [BAD EXCEPTION MACRO] Warning UTF exception throwing assertion used from "
                              "non-main thread\n"),
              1u);
    EXPECT_EQ(r.out.find("WORKER WENT ON"), std::string::npos);
    EXPECT_NE(r.out.find("MAIN WENT ON"), std::string::npos);
    EXPECT_NE(r.out.find(" - 1==0 fail [1==0] ("), std::string::npos);
    expect_no_sanitizer_report(r);
}

/* Leaving fixture creation or destruction by a fatal check releases the fixture pool; the
 * sanitizer build's leak check would report the 8000-byte block otherwise. */
TEST_F(scenario, long_jump_out_of_fixture_callbacks)
{
    // Two results are expected: the Fail of the check itself, shown by -f, and the Fatal that the
    // framework adds because creation did not finish, shown by -t. The second sets the status to
    // 5. No fixture exists at that point, so neither a test body nor the destroy callback is
    // called.
    qarn_test_child_result r = run_scenarios({"jump_create"}, {"-ft"});
    EXPECT_EQ(r.exit_code, 5);
    EXPECT_EQ(run_markers(r.out), std::vector<std::string>{});
    EXPECT_EQ(r.out.find("DESTROY"), std::string::npos);
    EXPECT_NE(r.out.find(" - UTF: Exception during fixture creation\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" - memory==NULL fail ["), std::string::npos);
    expect_no_sanitizer_report(r);

    // Here the body of the first test has already run, so its marker is present. The failure in
    // the destroy callback is fatal as well, and no other test body is entered after it.
    r = run_scenarios({"jump_destroy"}, {"-ft"});
    EXPECT_EQ(r.exit_code, 5);
    EXPECT_EQ(run_markers(r.out), std::vector<std::string>{"jump_destroy/called/0"});
    EXPECT_NE(r.out.find(" - UTF: Exception during fixture destruction\n"), std::string::npos) << r.out;
    expect_no_sanitizer_report(r);
}

// The 18 creations are 3 repeats of 6 fixture runs, and with --benchmark=2 the same 6 give 12.
// Repeats do not multiply the results: one consolidated line is printed for each measured fixture
// run, and the summary still counts 7 tests.
TEST_F(scenario, benchmark_repeats_record_and_consolidate)
{
    qarn_test_child_result r = run_scenarios({"benchmark"}, {"--benchmark=3"});
    EXPECT_EQ(r.exit_code, 0);
    /* the fixture is made and released for every repeat */
    EXPECT_EQ(count_of(r.out, "CREATE bench/"), 18u);
    EXPECT_EQ(count_of(r.out, "DESTROY bench/"), 18u);
    const std::string out = normalised(r.out);
    const std::string tail = ", Units: \"s\", Type: 0 (logged because --benchmark=3)\n";
    // The pattern must cover a whole line, as regex_match is used, and it expects normalised text
    // because of the # in place of the duration. The captures are suite, test and the last digit
    // of the fixture number.
    const std::regex line(
        "Benchmark: S:\\{([a-z_]+)\\} T:\\{([a-z_]+) \\[0x000[0-9]\\]\\} F:\\{ \\[0x0([0-9])\\]\\} "
        "D:\\{#\\} - Mean: [0-9]+\\.[0-9]{6}, Units: \"s\", Type: 0 \\(logged because "
        "--benchmark=3\\)");
    std::vector<std::string> seen;
    for (const std::string &each : lines_of(out))
    {
        std::smatch match;
        if (std::regex_match(each, match, line))
        {
            seen.push_back(match[1].str() + "/" + match[2].str() + "/" + match[3].str());
        }
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"bench/bench_a/0", "bench/bench_a/1", "bench_next/bench_b/0"}))
        << out;
    // Guards the pattern above: a Benchmark line in another format would not be collected by the
    // loop, but it would raise this count beyond 3.
    EXPECT_EQ(count_of(out, "Benchmark: "), 3u);
    EXPECT_NE(out.find("  All 7 tests passed\n"), std::string::npos) << out;

    r = run_scenarios({"benchmark"}, {"--benchmark=2", "--consolidate=median"});
    // The chosen method changes the label of the figure from Mean to Median while the number of
    // lines stays the same.
    EXPECT_EQ(count_of(r.out, " - Median: "), 3u);
    EXPECT_EQ(count_of(r.out, "CREATE bench/"), 12u);
}

/* The whole-number captures of the lines that match, in output order. */
std::vector<unsigned long> numbers_of(const std::string &out, const std::regex &line)
{
    // The captures of all lines go into one flat list, so a pattern with two groups adds two
    // numbers for each line. The groups must capture digits only, because std::stoul throws on
    // text that does not start with a number.
    std::vector<unsigned long> numbers;
    for (const std::string &each : lines_of(out))
    {
        std::smatch match;
        if (std::regex_match(each, match, line))
        {
            // Index 0 of a match is the whole line, so the captures start at 1.
            for (size_t i = 1; i < match.size(); ++i)
            {
                numbers.push_back(std::stoul(match[i].str()));
            }
        }
    }
    return numbers;
}

/* Each test body or destroy callback of the scenario sleeps 200 ms. A result's duration runs
 * from the start of its own fixture run (not its test's, not the test before) to its
 * recording, which for the implicit pass is after the destroy callback; a test's duration
 * covers all its fixtures. Upper bounds sit a whole sleep above the right figure. */
TEST_F(scenario, durations_of_results_tests_and_the_report)
{
    const qarn_test_child_result r = run_scenarios({"timing"}, {"-p", "--xml_report_name=timing.xml"});
    ASSERT_EQ(r.exit_code, 0) << r.out;

    // Both fixture runs of this test are collected. If the duration were taken from the start of
    // the test, the second would include the first sleep and reach 400 ms.
    const std::vector<unsigned long> sleeps = numbers_of(
        r.out, std::regex("Pass: S:\\{timing\\} T:\\{sleeps \\[0x0001\\]\\} F:\\{ \\[0x0[01]\\]\\} "
                          "D:\\{([0-9]+)\\} - \\(implicit pass\\)"));
    // A fatal check, since the elements are used below. It also keeps the range checks from
    // passing on an empty list when the pattern matches nothing.
    ASSERT_EQ(sleeps.size(), 2u) << r.out;
    for (unsigned long d : sleeps)
    {
        EXPECT_GE(d, 200u) << r.out;
        EXPECT_LT(d, 400u) << r.out;
    }

    // Each line gives two numbers and the test has two fixture runs, so the list holds age,
    // previous duration, age, previous duration. Indexes 0 and 2 are the ages, which stay below
    // one sleep when the clock restarts for each fixture run.
    const std::vector<unsigned long> follows =
        numbers_of(r.out, std::regex("START AGE ([0-9]+) ms, PREVIOUS DURATION ([0-9]+) ms"));
    ASSERT_EQ(follows.size(), 4u) << r.out;
    EXPECT_LT(follows[0], 200u) << r.out;
    EXPECT_LT(follows[2], 200u) << r.out;
    // The previous test slept 200 ms in each of its two fixture runs, so its duration as a whole
    // lies between 400 and 600 ms. Timing only its last fixture run would give about 200.
    EXPECT_GE(follows[1], 400u) << r.out;
    EXPECT_LT(follows[1], 600u) << r.out;
    const std::vector<unsigned long> follows_pass = numbers_of(
        r.out, std::regex("Pass: S:\\{timing\\} T:\\{follows \\[0x0002\\]\\} F:\\{ \\[0x0[01]\\]\\} "
                          "D:\\{([0-9]+)\\} - \\(implicit pass\\)"));
    ASSERT_EQ(follows_pass.size(), 2u) << r.out;
    // This test body does not sleep, so a result that included the previous test's time would
    // reach the 200 ms bound.
    EXPECT_LT(follows_pass[0], 200u) << r.out;
    EXPECT_LT(follows_pass[1], 200u) << r.out;

    const std::vector<unsigned long> quick =
        numbers_of(r.out, std::regex("Pass: S:\\{timing_destroy\\} T:\\{quick \\[0x0001\\]\\} F:\\{ "
                                     "\\[0x00\\]\\} D:\\{([0-9]+)\\} - \\(implicit pass\\)"));
    ASSERT_EQ(quick.size(), 1u) << r.out;
    // In this suite it is the destroy callback that sleeps, so a duration of at least 200 ms shows
    // that the implicit pass is recorded only after the fixture has been released.
    EXPECT_GE(quick[0], 200u) << r.out;
    EXPECT_LT(quick[0], 400u) << r.out;

    std::string time;
    EXPECT_EQ(xmllint({"--xpath", "string(//testcase[@name='quick']/@time)", file("timing.xml")}, &time), 0);
    // The report writes seconds with six decimals, built here from milliseconds. For 1207 the
    // division gives "1", the remainder 207 plus 1000 is "1207", which without its first digit is
    // "207", and the result is "1.207000". Adding 1000 keeps leading zeros: a remainder of 5
    // becomes "005".
    EXPECT_EQ(time, std::to_string(quick[0] / 1000) + "." + std::to_string(1000 + quick[0] % 1000).substr(1) +
                        "000");
}

/* A Benchmark figure is the time of the test call alone: the sleeping test body counts, the
 * sleeping destroy callback does not. */
TEST_F(scenario, benchmark_figures_time_the_test_call_only)
{
    const qarn_test_child_result r = run_scenarios({"timing"}, {"--benchmark=1"});
    ASSERT_EQ(r.exit_code, 0) << r.out;
    // With a single repeat there is nothing to consolidate and the figure is labelled Count. The
    // output is not normalised here, so the duration is matched by its digits. The captures are
    // suite, test, fixture number and the figure in seconds.
    const std::regex figure(
        "Benchmark: S:\\{(timing|timing_destroy)\\} T:\\{([a-z]+) \\[0x000[12]\\]\\} "
        "F:\\{ \\[0x0([01])\\]\\} D:\\{[0-9]+\\} - Count: ([0-9]+\\.[0-9]{6}), Units: .*");
    std::vector<std::string> seen;
    for (const std::string &each : lines_of(r.out))
    {
        std::smatch match;
        if (!std::regex_match(each, match, figure))
        {
            continue;
        }
        const std::string test = match[2].str();
        const double seconds = std::stod(match[4].str());
        seen.push_back(test + "/" + match[3].str());
        // Only this test sleeps in its body, so only its figure must contain the 0.2 s. For quick,
        // whose destroy callback sleeps, a figure of 0.2 or more would mean that the release was
        // timed too.
        if (test == "sleeps")
        {
            EXPECT_GE(seconds, 0.2) << each;
            EXPECT_LT(seconds, 0.4) << each;
        }
        else
        {
            EXPECT_LT(seconds, 0.2) << each;
        }
    }
    // Without this comparison the range checks in the loop would pass even if no line matched. It
    // also fixes the order, which is test by test with the fixtures in ascending order.
    EXPECT_EQ(seen, (std::vector<std::string>{"sleeps/0", "sleeps/1", "follows/0", "follows/1", "quick/0"}))
        << r.out;
}

/* The scenario program builds without exceptions and RTTI, as the Vulkan program does. */
TEST_F(scenario, checks_from_class_members)
{
    // Two failures from one object are expected, both with m_value at 5: the first check lets the
    // program go on and the second, on m_value<2u, ends the test body.
    const qarn_test_child_result r = run_scenarios({"classes"}, {"-fs"});
    EXPECT_EQ(r.exit_code, 4);
    EXPECT_NE(r.out.find(" - m_value==3 fail [5==3] (../tests/utf/utf_scenario.cpp:"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find(") object in classes\n"), std::string::npos);
    EXPECT_NE(r.out.find(" - m_value<2u fail [5<2] (../tests/utf/utf_scenario.cpp:"), std::string::npos);
    // The check leaves by a jump and not by an exception, so the destructors of local objects are
    // not run and the text of this object's destructor must be missing as well.
    EXPECT_EQ(r.out.find("AFTER OBJECT CHECK"), std::string::npos);
    /* the fatal check leaves the object behind */
    EXPECT_EQ(r.out.find("OBJECT DESTROYED"), std::string::npos);
    EXPECT_NE(r.out.find("  2    assertions Fail\n"), std::string::npos);
}

/* ---- report files ---- */

TEST_F(scenario, xml_report_is_well_formed_and_readable_as_junit)
{
    // The two suites bring 5 and 2 fixture runs, hence 7 test cases in the report, and one failed
    // case each, hence 2 failures. The status is the higher of their levels 4 and 5.
    const qarn_test_child_result r =
        run_scenarios({"mixed", "fatal_no_jump"}, {"--xml_report_name=report.xml"});
    EXPECT_EQ(r.exit_code, 5);
    const std::string path = file("report.xml");
    std::string lint;
    // Fatal, since the patterns and XPath queries below mean little on a file that does not parse.
    // The parser's own message is shown.
    ASSERT_EQ(xmllint({"--noout", path}, &lint), 0) << lint;

    const std::string xml = read_file(path);
    // Run time and timestamp are the parts that differ between runs, so only their form is
    // checked. Everything else, down to the indentation, is literal.
    const std::regex head(
        "<testsuites>\n   <testsuite name='UTF' errors='2' tests='7' failures='2' "
        "time='[0-9]+\\.000000' timestamp='[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}'>\n"
        "      <properties>\n"
        "         <property name='vendor' value='QOR' />\n"
        "      </properties>\n");
    EXPECT_TRUE(std::regex_search(xml, head)) << xml;
    // One space stands outside and one inside each end of the CDATA section. This is why the XPath
    // values of failure texts have two spaces at either end.
    const std::regex failed_case(
        "\n      <testcase classname='mixed' name='fail_once' time='[0-9]+\\.[0-9]{6}'>         "
        "<failure message='Test Failure'> <!\\[CDATA\\[ plain failure 7 \\]\\]> </failure>      "
        "</testcase>\n");
    EXPECT_TRUE(std::regex_search(xml, failed_case)) << xml;

    // The step testcase[failure][2] first keeps the cases that have a failure and then takes the
    // second of them, which is the fatal one because mixed comes first. The skipped test is
    // present as a case but adds nothing to the failure count.
    expect_xpath_values(path, {
                                  {"count(/testsuites/testsuite/testcase)", "7"},
                                  {"count(//testcase/failure)", "2"},
                                  {"string(//testcase[failure][2]/@classname)", "fatal_no_jump"},
                                  {"string(//testcase[failure][2]/failure)", "  reported fatal  "},
                                  {"string(//testsuite/@tests)", "7"},
                                  {"count(//testcase[@name='skip_me'])", "1"},
                              });
}

// Names and message hold the characters that XML reserves, and the message also holds "]]>", which
// would end a CDATA section early. xmllint decodes what it reads, so the expected values are the
// plain texts; getting them back shows that nothing was lost or changed twice.
TEST_F(scenario, xml_report_escapes_names_and_splits_cdata_ends)
{
    const qarn_test_child_result r = run_scenarios({"xml_special"}, {"--xml_report_name=special.xml"});
    EXPECT_EQ(r.exit_code, 4);
    const std::string path = file("special.xml");
    std::string lint;
    ASSERT_EQ(xmllint({"--noout", path}, &lint), 0) << lint << read_file(path);
    expect_xpath_values(path, {
                                  {"string(//testcase[1]/@classname)", "xml&<suite>"},
                                  {"string(//testcase[1]/@name)", "quote'amp&\"lt<"},
                                  {"string(//testcase[1]/failure)", "  bad ]]> cdata & <tag> 'q' \"dq\"  "},
                                  {"string(//testcase[2]/@name)", "clean"},
                              });
}

// Missing directories are not created for the report. Its loss is announced in the output, but the
// exit status still describes the test results alone and stays 0.
TEST_F(scenario, unopenable_xml_report_is_reported)
{
    const qarn_test_child_result r = run_scenarios({"passing"}, {"--xml_report_name=missing/dir/report.xml"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.out.find("UTF: Failed to open XML report file \"missing/dir/report.xml\"\n"),
              std::string::npos)
        << r.out;
}

/* ---- command line ---- */

const char *const help_text = R"(
This will create a new set of tests and run them.

Arguments:

       --silent    No output - just set return status
    -q --quiet     Show only fatal messages
    -v --verbose   Show all error messages (equivalent to -satfwidpk)
    -s --summary   Show summary
    -a --abort     Show individual abnormal terminations
    -t --fatal     Show individual fatal errors
    -f --fail      Show individual non-fatal errors
    -w --warn      Show individual warnings
    -i --info      Show info messages
    -d --debug     Show debug messages
    -p --pass      Show pass messages
    -k --skip      Show skip messages
    -h --help      Show this help message
    -e --enable_expectedfailure Enable expected failures
    -n --no_buffer Disable result buffering; immediately print logs
       --resfail
                   Enable automated resource allocation failure tests
       --resfail-start=n --resfail-end=n2
                   Enable automated resource allocation failure from 
                   allocation n to n2
       --benchmark=repeats
                   Benchmark with the given number of repeats
       --consolidate=mean|median|min|max (Default: mean)
                   Consolidate benchmark results using the method
       --validate
                   Enable validation during performance tests
       --no-validate
                   Disable validation during performance tests (default)

       --backtrace=n  Enable backtrace generation support for segfaults
                      0 = disabled
                      1 = GLIBC trace (Linux-only)
                      2 = GDB trace (Linux-only)

       --monitor           Enable monitor thread to detect hung tests (default)
       --no-monitor        Disable monitor thread
       --monitor-timeout=n Seconds between monitor thread checks (default: 1200)

       --error=n   Set the minimum reported error level to n (0-5)
       --suite=s   Run only the suite named 's'
       --first-suite=s1 --last-suite=s2
                   Run only suites between s1 ans s2 in list inclusive
       --test=t    Run only the test named 't'
       --testid=t  Run only the test with the given ID 't'
       --first-test=n1 --last-test=n2
                   Run all tests numbered n1 to n2 inclusive
       --fixture=n Run only fixture number n
       --first-fixture=n1 --last-fixture=n2
                   Run all fixtures numbered n1 to n2 inclusive

       --suite-list=s1|s2|s3|... List of suites separated by |
       --test-list=t1|t2|t3|...  List of tests separated by |
       --exclude-suites=s1|s2|s3|... List of suites to exclude
       --exclude-tests=t1|t2|t3|...  List of tests to exclude

  Filtering options: 

       --include=filter
           Include tests that match the given filter:
               none
               all [default]
               smoketest
               performance
               deprecated
               expectedfailure
               generic
               resfail
               longrunning
           Note that if included, expected failures will automatically
           fail without running (to avoid hangs). If you wish to run
           the tests which are expected to fail please pass the -e 
           option in addition to the filters.
       --exclude=filter 
           Exclude tests that match the given filter
               none [default]
               all
               smoketest
               performance
               deprecated
               expectedfailure
               generic
               resfail
               longrunning
       --list-suites
       --list-tests
       --list-fixtures
           Instead of running the tests, list them. Each option
           lists at a different level of granularity. Each line
           of output is a fully-qualified command line to run
           that suite, test, or fixture.
       --restart-test
           Start executing from this test ID in the first suite
       --restart-fixture
           Start executing from this fixture ID in the first test

  Other options: 

       --xml_report_name=file_name.xml
           Writes the test results in an xml file using the junit format.
       --store_results
           Saves verified images to different files.
Short options may be combined (e.g. -s -f can be given as -sf).
If no arguments are given shows summary, failures, and warnings,
with error level 4 (i.e. only errors and fatal errors set return
status to non-0), for all tests.

)";

TEST_F(scenario, help_text_and_exit_status)
{
    // The whole output has to equal the help text, including the empty line that starts the raw
    // string and the spaces at the ends of some lines. -sh shows that h also works inside a group
    // of letters, and no scenario needs to be named.
    for (const char *word : {"--help", "-h", "-sh"})
    {
        const qarn_test_child_result r = run({word});
        EXPECT_TRUE(r.exited);
        EXPECT_EQ(r.exit_code, 0) << word;
        EXPECT_EQ(r.out, help_text) << word;
    }
}

TEST_F(scenario, unknown_words_and_bad_values_exit_1_with_the_help)
{
    // The reported word can differ from the one given. A group of short options is taken letter by
    // letter, so -sx accepts s and reports "-x"; a filter list is taken name by name, so
    // --include=smoketest,bogus reports "--include=bogus".
    struct unknown_case
    {
        const char *word;
        const char *reported;
    };
    const unknown_case cases[] = {
        {"--bogus", "--bogus"},
        {"x", "x"},
        {"-sx", "-x"},
        {"--benchmark=-1", "--benchmark=-1"},
        {"--error=4a", "--error=4a"},
        {"--resfail-start=0", "--resfail-start=0"},
        {"--resfail-end=0", "--resfail-end=0"},
        {"--consolidate=average", "--consolidate=average"},
        {"--include=smoketest,bogus", "--include=bogus"},
        {"--exclude=nothing", "--exclude=nothing"},
        {"--suite=", "--suite="},
        {"scenario=unknown_name", "scenario=unknown_name"},
    };
    for (const unknown_case &c : cases)
    {
        // A valid scenario is named first, so that the refusal can only come from the word under
        // test and the missing RUN markers show that a bad word stops the run before any test
        // starts.
        const qarn_test_child_result r = run({"scenario=passing", c.word});
        EXPECT_TRUE(r.exited) << c.word;
        EXPECT_EQ(r.exit_code, 1) << c.word;
        const std::string line = "UTF: Unknown argument \"" + std::string(c.reported) + "\"\n";
        // The message and the help are searched as one text, so the help must follow directly
        // after the message.
        EXPECT_NE(r.out.find(line + help_text), std::string::npos) << c.word << ": " << r.out;
        EXPECT_EQ(r.out.find("RUN "), std::string::npos) << c.word;
    }
}

// All the words go into one run. A single refused one would end it with status 1 and an "Unknown
// argument" line that names the word, which the first check prints.
TEST_F(scenario, accepted_values_and_ignored_words)
{
    const std::vector<std::string> accepted = {"-",
                                               "--resfail-start=1",
                                               "--backtrace=0",
                                               "--monitor",
                                               "--validate",
                                               "--no-validate",
                                               "--store_results",
                                               "--benchmark=0d0",
                                               "--csv-out=empty.csv",
                                               "--consolidate=best",
                                               "--monitor-timeout=0x10"};
    std::vector<std::string> words = {"scenario=passing"};
    words.insert(words.end(), accepted.begin(), accepted.end());
    const qarn_test_child_result r = run(words);
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(r.out.find("Unknown argument"), std::string::npos);
    struct stat info;
    // Fatal because info is filled in only when stat succeeds. The file given to --csv-out is
    // created even though this run writes nothing to it.
    ASSERT_EQ(stat(file("empty.csv").c_str(), &info), 0);
    EXPECT_EQ(info.st_size, 0);
}

// One suite supplies a Fail and the other a Fatal, so each kind of line can be looked for
// separately. The options change only what is shown: the status is 5 in every case, and the
// heading of the details is printed even when no line follows it.
TEST_F(scenario, message_options_choose_the_lines_shown)
{
    struct mask_case
    {
        std::vector<std::string> options;
        bool fail_line;
        bool fatal_line;
        bool summary;
    };
    // The values after the options are the expected Fail line, Fatal line and summary. Naming a
    // message option replaces the default set instead of adding to it, so -t alone loses the
    // summary. --quiet also cancels options given before it, as the last case shows, where -f has
    // no effect.
    const mask_case cases[] = {
        {{}, true, true, true},
        {{"-sf"}, true, false, true},
        {{"--summary", "--fail"}, true, false, true},
        {{"--summary"}, false, false, true},
        {{"--silent"}, false, false, true},
        {{"-q"}, false, true, false},
        {{"--quiet"}, false, true, false},
        {{"-t"}, false, true, false},
        {{"-v"}, true, true, true},
        {{"-f", "--quiet"}, false, true, false},
    };
    for (const mask_case &c : cases)
    {
        const qarn_test_child_result r = run_scenarios({"mixed", "fatal_no_jump"}, c.options);
        const std::string what = c.options.empty() ? "no option" : c.options[0];
        EXPECT_EQ(r.exit_code, 5) << what;
        EXPECT_NE(r.out.find(rule + "UTF: Result Details\n" + rule), std::string::npos) << what;
        EXPECT_EQ(r.out.find("Fail: S:{mixed}") != std::string::npos, c.fail_line) << what;
        EXPECT_EQ(r.out.find("Fatal: S:{fatal_no_jump}") != std::string::npos, c.fatal_line) << what;
        EXPECT_EQ(r.out.find("UTF: Result Summary") != std::string::npos, c.summary) << what;
        // Pass lines are expected in the -v case only; what holds the first option of the case,
        // which is enough to recognise it.
        EXPECT_EQ(r.out.find("Pass: ") != std::string::npos, what == "-v") << what;
    }
}

// One command line with the markers it must produce, in running order. An empty marker list means
// that no test body is entered; the status tells whether that was accepted (0) or refused (5).
struct selection_case
{
    std::vector<std::string> options;
    std::vector<std::string> markers;
    int exit_code;
};

// Suites form the outer loop because the program finishes one suite before it starts the next:
// {"sel_a", "sel_c"} with {"t2"} gives sel_a/t2/0 and sel_c/t2/0. The fixture number is fixed at
// 0, so the helper fits suites with a single fixture only.
std::vector<std::string> tests_of(const std::vector<std::string> &suites,
                                  const std::vector<std::string> &tests)
{
    std::vector<std::string> markers;
    for (const std::string &suite : suites)
    {
        for (const std::string &test : tests)
        {
            markers.push_back(suite + "/" + test + "/0");
        }
    }
    return markers;
}

TEST_F(scenario, selection_by_suites_tests_ids_and_filters)
{
    const std::vector<std::string> all_suites = {"sel_a", "sel_b", "sel_c", "sel_d", "sel_e"};
    const std::vector<std::string> runnable = {"t1", "t2", "t3", "not_resfail"};
    // --restart-test applies to the first suite alone: there the run starts at test 3, and the
    // four suites after it run in full. The expected list is therefore put together from a short
    // head and the complete remainder.
    std::vector<std::string> restart = {"sel_a/t3/0", "sel_a/not_resfail/0"};
    const std::vector<std::string> rest = tests_of({"sel_b", "sel_c", "sel_d", "sel_e"}, runnable);
    restart.insert(restart.end(), rest.begin(), rest.end());
    // Exclusion wins over selection, whichever kind of option names the test or suite. Several
    // --include options add up, and so do names joined in one option. Test numbers are IDs and not
    // positions: --first-test=0x3 takes t3 and not_resfail, whose ID is 5. --testid=3 without a
    // suite is refused with status 5, as every suite may have such a test.
    const selection_case cases[] = {
        {{}, tests_of(all_suites, runnable), 0},
        {{"--suite=sel_b"}, tests_of({"sel_b"}, runnable), 0},
        {{"--suite-list=sel_a|sel_c"}, tests_of({"sel_a", "sel_c"}, runnable), 0},
        {{"--suite=sel_b", "--exclude-suites=sel_b"}, {}, 0},
        {{"--exclude-suites=sel_b|sel_d"}, tests_of({"sel_a", "sel_c", "sel_e"}, runnable), 0},
        {{"--first-suite=sel_b", "--last-suite=sel_d"}, tests_of({"sel_b", "sel_c", "sel_d"}, runnable), 0},
        {{"--first-suite=sel_d"}, tests_of({"sel_d", "sel_e"}, runnable), 0},
        {{"--last-suite=sel_b"}, tests_of({"sel_a", "sel_b"}, runnable), 0},
        {{"--testid=3", "--suite=sel_c"}, {"sel_c/t3/0"}, 0},
        {{"--testid=3"}, {}, 5},
        {{"--testid=0"}, {}, 0},
        {{"--test=t2"}, tests_of(all_suites, {"t2"}), 0},
        {{"--test=t2", "--exclude-tests=t2"}, {}, 0},
        {{"--test-list=t1|t3", "--exclude-tests=t3"}, tests_of(all_suites, {"t1"}), 0},
        {{"--first-test=2", "--last-test=3"}, tests_of(all_suites, {"t2", "t3"}), 0},
        {{"--first-test=0x3"}, tests_of(all_suites, {"t3", "not_resfail"}), 0},
        {{"--include=smoketest-performance"}, tests_of(all_suites, {"t1", "t2"}), 0},
        {{"--include=performance", "--include=smoketest"}, tests_of(all_suites, {"t1", "t2"}), 0},
        {{"--exclude=performance"}, tests_of(all_suites, {"t1", "t3", "not_resfail"}), 0},
        {{"--include=none"}, {}, 0},
        {{"--restart-test=3"}, restart, 0},
        {{"--resfail"},
         tests_of({"sel_a_resfail", "sel_b_resfail", "sel_c_resfail", "sel_d_resfail", "sel_e_resfail"},
                  {"t1", "t2", "t3"}),
         0},
    };
    for (const selection_case &c : cases)
    {
        const qarn_test_child_result r = run_scenarios({"selection"}, c.options);
        std::string what;
        for (const std::string &option : c.options)
        {
            // The options are joined into one label, since several cases share their first option.
            what += option + " ";
        }
        EXPECT_EQ(r.exit_code, c.exit_code) << what;
        EXPECT_EQ(run_markers(r.out), c.markers) << what;
    }
    // Compared as the whole output: the refusal comes before the provenance block and any suite.
    // The ID has to be combined with a suite even when, as here, no listed test carries it.
    const qarn_test_child_result ambiguous = run_scenarios({"selection"}, {"--testid=7"});
    EXPECT_EQ(ambiguous.out,
              "UTF: Cannot univocally identify a test only with a --testid. Please provide a --suite.\n");
    // Run once more because the table above compares only markers and status. The warning and the
    // changed suite name are texts of this mode alone.
    const qarn_test_child_result resfail = run_scenarios({"selection"}, {"--resfail"});
    EXPECT_NE(resfail.out.find(
                  "WARNING: Resfail enabled, tests may fail but must not\ncrash or cause the program to "
                  "otherwise lock up\n"),
              std::string::npos);
    EXPECT_NE(resfail.out.find("UTF: Running sel_a_resfail\n"), std::string::npos);
}

TEST_F(scenario, fixture_ranges_and_restart_fixture)
{
    // The suite has two tests with fixtures 0 to 4. --restart-fixture=3 shortens only the first
    // test, whereas a fixture range applies to both. An upper bound beyond the last fixture, here
    // 16, is cut to what exists, and a range whose start lies above its end runs nothing without
    // being an error.
    const selection_case cases[] = {
        {{"--restart-fixture=3"},
         {"five/first/3", "five/first/4", "five/second/0", "five/second/1", "five/second/2", "five/second/3",
          "five/second/4"},
         0},
        {{"--fixture=1"}, {"five/first/1", "five/second/1"}, 0},
        {{"--first-fixture=3", "--last-fixture=0x10"},
         {"five/first/3", "five/first/4", "five/second/3", "five/second/4"},
         0},
        {{"--first-fixture=4", "--last-fixture=2"}, {}, 0},
    };
    for (const selection_case &c : cases)
    {
        const qarn_test_child_result r = run_scenarios({"five_fixtures"}, c.options);
        EXPECT_EQ(r.exit_code, c.exit_code) << c.options[0];
        EXPECT_EQ(run_markers(r.out), c.markers) << c.options[0];
    }

    /* no fixture run at all: the suite still counts as considered and passed */
    const qarn_test_child_result beyond = run_scenarios({"mixed"}, {"--first-fixture=2"});
    EXPECT_EQ(beyond.exit_code, 0);
    EXPECT_EQ(run_markers(beyond.out), std::vector<std::string>{});
    EXPECT_NE(beyond.out.find("  All 0 tests passed\n\n  All 1 suites passed\n"), std::string::npos)
        << beyond.out;
}

/* A suite registered with no fixtures runs none, rather than wrapping to four billion. */
TEST_F(scenario, zero_fixture_count_runs_nothing)
{
    // Three ways to reach the last fixture number: by default, by an explicit bound and in list
    // mode. With an unsigned count, 0 minus 1 is 4294967295, so each of them has to deal with the
    // empty case before it loops.
    for (const std::vector<std::string> &options :
         {std::vector<std::string>{}, std::vector<std::string>{"--last-fixture=5"},
          std::vector<std::string>{"--list-fixtures"}})
    {
        // run() is called directly for its limit of 20 seconds, so that an endless loop over
        // fixtures is stopped early. The options vector may be empty, hence the choice before
        // options[0] is read.
        const qarn_test_child_result r =
            run(options.empty() ? std::vector<std::string>{"scenario=zero_fixtures"}
                                : std::vector<std::string>{"scenario=zero_fixtures", options[0]},
                "", 20);
        EXPECT_TRUE(r.exited);
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.out.find("RUN "), std::string::npos);
        EXPECT_EQ(r.out.find("CREATE"), std::string::npos);
        // This is the check that matters in list mode, where fixtures would show up as printed
        // command lines and not as RUN or CREATE markers.
        EXPECT_EQ(r.out.find("--fixture="), std::string::npos);
    }
}

TEST_F(scenario, list_modes_print_command_lines)
{
    // The printed lines start with the path by which the child was started, so they can be used as
    // commands as they stand.
    const std::string program = QARN_UTF_SCENARIO_PATH;
    // The output is compared whole: list mode prints neither the provenance block nor a summary,
    // and range options limit the list as they limit a run.
    qarn_test_child_result r = run_scenarios({"selection"}, {"--list-suites", "--first-suite=sel_d"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, program + " --suite=\"sel_d\"\n" + program + " --suite=\"sel_e\"\n");

    // A filter option announces itself in a line above the list. The IDs 1, 3 and 5 are those of
    // the tests that remain, so leaving out t2 does not renumber the others.
    r = run_scenarios({"selection"}, {"--list-tests", "--suite=sel_b", "--exclude=performance"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "Setting exclude flags: performance \n" + program +
                         " --suite=\"sel_b\" --test=\"t1\" --testid=1\n" + program +
                         " --suite=\"sel_b\" --test=\"t3\" --testid=3\n" + program +
                         " --suite=\"sel_b\" --test=\"not_resfail\" --testid=5\n");

    // Only the suite five has a test of this name, so mixed adds no lines. Test IDs start at 1 and
    // fixtures at 0, as the --testid=1 --fixture=0 of the first line shows.
    r = run_scenarios({"five_fixtures", "mixed"}, {"--list-fixtures", "--test=first"});
    EXPECT_EQ(r.exit_code, 0);
    std::string expected;
    for (int i = 0; i < 5; ++i)
    {
        expected +=
            program + " --suite=\"five\" --test=\"first\" --testid=1 --fixture=" + std::to_string(i) + "\n";
    }
    EXPECT_EQ(r.out, expected);

    r = run_scenarios({"mixed"}, {"--list-fixtures", "--test=pass_a"});
    EXPECT_EQ(r.out, program + " --suite=\"mixed\" --test=\"pass_a\" --testid=2 --fixture=0\n");
}

TEST_F(scenario, registration_messages_and_refusals)
{
    const qarn_test_child_result r = run_scenarios({"registration"});
    EXPECT_EQ(r.exit_code, 0);
    // A position of 0 means that these messages are the first output of all, ahead of the
    // provenance block, and that they follow each other without a gap.
    EXPECT_EQ(r.out.find("UTF: Test ID in reserved range [0xf0000000]\n"
                         "UTF: Test Name in reserved space [QA_reserved_name]\n"
                         "UTF: Duplicate Test ID 1 / 0x000001\n"
                         "UTF: Duplicate Test Name QA\n"),
              0u)
        << r.out;
    // The messages do not all have the same effect: the test with the reserved name is reported
    // but still runs, while the duplicate name QA leads to a single run.
    EXPECT_EQ(run_markers(r.out),
              (std::vector<std::string>{"registration/highest_id/0", "registration/QA_reserved_name/0",
                                        "registration/QA/0"}));
}

/* ---- monitor ---- */

TEST_F(scenario, monitor_aborts_a_hung_test)
{
    // With one second between checks, the first two checks without progress print a message and
    // the third aborts, so the child ends after about three seconds. The hung test never returns,
    // which is why the process dies by SIGABRT and prints no result details.
    const qarn_test_child_result r = run_scenarios({"hang"}, {"--monitor-timeout=1"});
    EXPECT_FALSE(r.exited);
    EXPECT_EQ(r.signal, SIGABRT);
    EXPECT_NE(
        r.out.find(
            "RUN hang/sleeps_forever/0\nUTF not progressing.\nUTF not progressing.\nUTF not progressing "
            "after 3 checks. Aborting\n"),
        std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("UTF: Result Details"), std::string::npos);
}

TEST_F(scenario, monitor_lets_a_longrunning_test_run)
{
    // -i is needed because the monitor's note about a long running test is an info message.
    const qarn_test_child_result r = run_scenarios({"longrunning"}, {"--monitor-timeout=1", "-i"});
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.out.find("LONG TEST DONE"), std::string::npos);
    EXPECT_EQ(r.out.find("UTF not progressing"), std::string::npos);
    // A lower bound only, since the number of checks during the test depends on timing. Two notes
    // are enough to show that repeated checks without progress do not add up to an abort here.
    EXPECT_GE(count_of(r.out, "Detected no UTF progress, but in long running test.\n"), 2u) << r.out;
}

TEST_F(scenario, monitor_timeout_zero_never_checks)
{
    const qarn_test_child_result r = run_scenarios({"short_sleep"}, {"--monitor-timeout=0"});
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.exit_code, 0);
    // The word is part of both monitor messages, "UTF not progressing" and "Detected no UTF
    // progress", so one search covers either.
    EXPECT_EQ(r.out.find("progress"), std::string::npos);
}

/* ---- crash handlers ---- */

class crash : public scenario
{
  protected:
    // Writes an executable shell script. The assertion at its end returns from this helper only,
    // so the calling test goes on after a failure here.
    void write_script(const std::string &path, const std::string &body)
    {
        std::ofstream out(path);
        out << "#!/bin/sh\n" << body;
        // Closed before the mode is set, so that the text has been written out and no writer holds
        // the script open when the child starts it.
        out.close();
        ASSERT_EQ(chmod(path.c_str(), 0755), 0);
    }
    // The line the program prints before it starts the site hook. The inner quotes stand as
    // printed, and the command names crash_handler.sh by a relative path, so it is looked up in
    // the child's working directory, which is m_dir.
    std::string hook_command(pid_t pid) const
    {
        return "Executing 'if [ -x crash_handler.sh ]; then echo 'Executing crash handler'; "
               "./crash_handler.sh " +
               std::to_string(pid) + "; else echo 'No crash handler found'; fi'\n";
    }
};

TEST_F(crash, glibc_handler_prints_a_backtrace_and_dies_by_the_signal)
{
    // The handler must not swallow the signal: after the backtrace and the hook the process still
    // has to die by SIGSEGV. The number of stack frames varies, so any count is accepted.
    const qarn_test_child_result r = run_scenarios({"segv"}, {"--backtrace=1"});
    EXPECT_FALSE(r.exited) << r.out << r.err;
    EXPECT_EQ(r.signal, SIGSEGV);
    EXPECT_TRUE(
        std::regex_search(r.out, std::regex("\\*\\*\\* BACKTRACE: [0-9]+ stack frames found \\*\\*\\*\n")))
        << r.out;
    // No script was written to the scratch directory, so the hook takes its else branch, and the
    // status it reports is that of the echo.
    EXPECT_NE(
        r.out.find(hook_command(m_last_pid) + "No crash handler found\ncrash_handler exited with status 0\n"),
        std::string::npos)
        << r.out;
    // This heading belongs to the gdb mode, so its absence shows that only the glibc handler was
    // installed.
    EXPECT_EQ(r.out.find("SEGFAULT"), std::string::npos);
}

TEST_F(crash, site_hook_runs_crash_handler_sh_with_the_pid)
{
    // The script ends with status 3 and the program reports 768. That is the raw wait status,
    // which holds the exit code in its second byte: 3 times 256. The process still dies by its own
    // signal, whatever the hook returns.
    write_script(file("crash_handler.sh"), "echo \"HANDLER GOT $1\"\nexit 3\n");
    const qarn_test_child_result r = run_scenarios({"abort"}, {"--backtrace=1"});
    EXPECT_FALSE(r.exited);
    EXPECT_EQ(r.signal, SIGABRT);
    EXPECT_NE(r.out.find(hook_command(m_last_pid) + "Executing crash handler\nHANDLER GOT " +
                         std::to_string(m_last_pid) + "\ncrash_handler exited with status 768\n"),
              std::string::npos)
        << r.out;
}

TEST_F(crash, gdb_handler_runs_gdb_on_the_process_then_the_hook)
{
    const std::string bin = file("bin");
    ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
    // A stub stands in for gdb and repeats its arguments, so the test needs no debugger. It is put
    // into a directory of its own, since that directory is placed in front of PATH.
    write_script(bin + "/gdb", "echo \"STUB GDB $*\"\nexit 0\n");
    write_script(file("crash_handler.sh"), "echo \"HANDLER GOT $1\"\n");
    const qarn_test_child_result r = run({"scenario=abort", "--backtrace=2"}, bin);
    EXPECT_FALSE(r.exited);
    EXPECT_EQ(r.signal, SIGABRT);
    const std::string pid = std::to_string(m_last_pid);
    // The backslash and n after the asterisks are two characters in the printed command, meant for
    // gdb's echo and not a line break. The closing 1>&2 sends gdb's output to standard error,
    // which is why the stub's text is looked for in r.err below.
    const std::string command =
        "gdb -batch -ex 'set confirm off' -ex 'set pagination off' -ex 'set height 0' -ex "
        "'set width 0' -ex 'echo *** BACKTRACE ***\\n' -ex 'thread apply all bt' -ex 'quit' "
        "/proc/" +
        pid + "/exe " + pid + " 1>&2";
    // Searched as one text to fix the order: heading, gdb command and its status, then the site
    // hook.
    EXPECT_NE(r.out.find("\nSEGFAULT\nExecuting '" + command + "'\ngdb exited with status 0 \n" +
                         hook_command(m_last_pid) + "Executing crash handler\nHANDLER GOT " + pid +
                         "\ncrash_handler exited with status 0\n"),
              std::string::npos)
        << r.out;
    // The start and the end of the stub's arguments are checked apart. Between them lies the
    // backslash sequence, which some shells' echo turns into a line break. The quotes are missing
    // here because the shell has already removed them.
    EXPECT_NE(r.err.find("STUB GDB -batch -ex set confirm off -ex set pagination off"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("/proc/" + pid + "/exe " + pid + "\n"), std::string::npos) << r.err;
}

TEST_F(crash, other_modes_install_nothing)
{
    // Mode 3 is accepted as a word but installs no handler, just as 0 does. A refused word would
    // have ended the child with status 1 and not by SIGABRT.
    for (const char *mode : {"--backtrace=0", "--backtrace=3"})
    {
        const qarn_test_child_result r = run_scenarios({"abort"}, {mode});
        EXPECT_FALSE(r.exited) << mode;
        EXPECT_EQ(r.signal, SIGABRT) << mode;
        EXPECT_EQ(r.out.find("BACKTRACE"), std::string::npos) << mode;
        EXPECT_EQ(r.out.find("Executing"), std::string::npos) << mode;
    }
}
} // namespace
