/* Result set: statistics, consolidation, details, summary and XML timing fields. */

#include "qarn_utf.h"
#include "qarn_test_capture.h"
#include "qarn_test_scratch.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
// Checks how results are gathered, merged and reported: the statistics over benchmark values, the
// merging of repeated benchmarks, and the printed and XML reports. The fixture builds a pool, a
// result set on it, and a suite with one test, all under a spec that is also installed as the
// global current one. Tests add results or set the counters directly, call one reporting function
// and compare its output. Times are controlled by moving the stored start times back, so no test
// has to wait.
struct statistics_case
{
    std::vector<float> values;
    uint32_t method;
    int32_t higher_is_better;
    float expected;
};

TEST(benchmark_statistics, methods_over_value_tables)
{
    // The values are unsorted, so the median has to order them itself: 8, 1, 4, 2 becomes 1, 2, 4,
    // 8, and an even count takes the mean of the middle two, (2 + 4) / 2 = 3. BEST picks the
    // minimum 1 or the maximum 6 from the same values, depending on higher_is_better.
    const statistics_case cases[] = {
        {{1.0f, 3.0f}, QARN_UTF_CONSOLIDATE_MEDIAN, 0, 2.0f},
        {{8.0f, 1.0f, 4.0f, 2.0f}, QARN_UTF_CONSOLIDATE_MEDIAN, 0, 3.0f},
        {{5.0f, 1.0f, 3.0f}, QARN_UTF_CONSOLIDATE_MEDIAN, 0, 3.0f},
        {{1.0f, 2.0f, 6.0f}, QARN_UTF_CONSOLIDATE_MEAN, 0, 3.0f},
        {{4.0f, 1.0f, 6.0f}, QARN_UTF_CONSOLIDATE_MIN, 0, 1.0f},
        {{4.0f, 1.0f, 6.0f}, QARN_UTF_CONSOLIDATE_MAX, 0, 6.0f},
        {{4.0f, 1.0f, 6.0f}, QARN_UTF_CONSOLIDATE_BEST, 0, 1.0f},
        {{4.0f, 1.0f, 6.0f}, QARN_UTF_CONSOLIDATE_BEST, 1, 6.0f},
        {{2.5f}, QARN_UTF_CONSOLIDATE_MEDIAN, 0, 2.5f},
    };
    for (const statistics_case &c : cases)
    {
        // A copy, because the table is const and the function is given a writable array.
        std::vector<float> values = c.values;
        qarn_utf_result result;
        memset(&result, 0, sizeof(result));
        result.higher_is_better = c.higher_is_better;
        EXPECT_FLOAT_EQ(qarn_utf_benchmark_statistics(values.data(), static_cast<uint32_t>(values.size()),
                                                      c.method, &result),
                        c.expected)
            << "method " << c.method << " over " << values.size() << " values";
    }
}

class result_set : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        memset(&m_spec, 0, sizeof(m_spec));
        m_spec.message_mask = QARN_UTF_MESSAGE_DEFAULT;
        // Installed before the suite is created. Its run flags are 0, so the suite keeps its plain
        // name, which the expected reports contain.
        qarn_utf_current_test_spec = &m_spec;
        ASSERT_TRUE(qarn_utf_mempool_init(&m_pool, 1024));
        m_set = qarn_utf_result_set_create(&m_pool);
        ASSERT_NE(m_set, nullptr);
        m_suite = qarn_utf_suite_create(&m_pool, "s", 1, NULL, NULL, m_set, NULL);
        // The test is never run, so it needs no function. Its ID 2 appears in the detail lines as
        // 0x0002.
        qarn_utf_test_add(m_suite, 2, "t", NULL);
        m_suite->test_spec = &m_spec;
        m_test = m_suite->first_test;
        // Durations of added results are measured from here; tests that need a known duration
        // change it before adding.
        m_test->start_time = qarn_tpi_get_time_ns();
    }
    void TearDown() override
    {
        // The set was created on the pool, so it is destroyed while the pool still exists.
        qarn_utf_result_set_destroy(m_set);
        qarn_utf_mempool_term(&m_pool);
        qarn_utf_current_test_spec = NULL;
    }
    // Passes the value both as a number and inside the message, in the layout whose label and
    // number consolidation replaces. The repeat count is read at the time of the call, so a test
    // must set benchmark_repeats first.
    void add_benchmark(uint32_t fixture, float value)
    {
        qarn_utf_result_add(m_set, m_suite, m_test, fixture, QARN_UTF_RESULT_BENCHMARK, 0, value,
                            "Count: %1.6f, Units: \"%s\", Type: %u (logged because --benchmark=%u)",
                            static_cast<double>(value), "s", 0u, m_set->benchmark_repeats);
    }
    // Reads the list in order, so a comparison covers which results are left, their text and their
    // positions.
    std::vector<std::string> messages() const
    {
        std::vector<std::string> all;
        for (const qarn_utf_result *r = m_set->first_result; r != NULL; r = r->next)
        {
            all.push_back(r->message);
        }
        return all;
    }

    qarn_utf_test_spec m_spec;
    qarn_utf_mempool m_pool;
    qarn_utf_result_set *m_set = NULL;
    qarn_utf_suite *m_suite = NULL;
    qarn_utf_test *m_test = NULL;
};

TEST_F(result_set, consolidation_merges_repeats_per_fixture)
{
    m_set->benchmark_repeats = 3;
    m_set->consolidation_method = QARN_UTF_CONSOLIDATE_MEDIAN;
    // Fixture 0 has 1, 5 and 2, whose median is 2; fixture 1 has 10 and 30, which give 20 although
    // its group is one short of three. The repeats need not be adjacent, and a merged result
    // stands where its group began, ahead of the failure.
    add_benchmark(0, 1.0f);
    add_benchmark(1, 10.0f);
    add_benchmark(0, 5.0f);
    // A result of another kind between the repeats neither ends a group nor gets changed.
    qarn_utf_result_add(m_set, m_suite, m_test, 0, QARN_UTF_RESULT_FAIL, 1, 0.0f, "between");
    add_benchmark(0, 2.0f);
    add_benchmark(1, 30.0f);
    add_benchmark(0, 7.0f); /* a fourth repeat of fixture 0 starts a new group */
    qarn_utf_result_set_consolidate(m_set);
    EXPECT_EQ(messages(), (std::vector<std::string>{
                              "Median: 2.000000, Units: \"s\", Type: 0 (logged because --benchmark=3)",
                              "Median: 20.000000, Units: \"s\", Type: 0 (logged because --benchmark=3)",
                              "between",
                              "Median: 7.000000, Units: \"s\", Type: 0 (logged because --benchmark=3)",
                          }));
    // Merging takes entries out of the list, so the tail pointer must still agree with the last
    // entry reached through the links.
    EXPECT_STREQ(m_set->last_result->message, messages().back().c_str());
    EXPECT_EQ(m_set->last_result->next, nullptr);
}

TEST_F(result_set, single_repeat_keeps_its_own_value_and_one_repeat_is_left_alone)
{
    m_set->benchmark_repeats = 3;
    // No method was chosen here, so the label shows the set's initial one, the mean. The mean of a
    // single value is that value, so only the label changes.
    add_benchmark(0, 0.25f);
    qarn_utf_result_set_consolidate(m_set);
    EXPECT_EQ(messages(), (std::vector<std::string>{
                              "Mean: 0.250000, Units: \"s\", Type: 0 (logged because --benchmark=3)"}));

    // With one repeat there is nothing to merge: the new result keeps its "Count" label, where
    // consolidation would have written the name of the method.
    m_set->benchmark_repeats = 1;
    add_benchmark(0, 0.5f);
    qarn_utf_result_set_consolidate(m_set);
    EXPECT_EQ(messages().back(), "Count: 0.500000, Units: \"s\", Type: 0 (logged because --benchmark=1)");
}

TEST_F(result_set, details_answer_the_worst_kind_and_show_by_mask)
{
    // A missing set counts as the worst outcome, so a caller cannot mistake it for a run without
    // failures.
    EXPECT_EQ(qarn_utf_result_set_print_details(NULL, 0), QARN_UTF_RESULT_FATAL);

    qarn_test_capture captured_out(STDOUT_FILENO);
    // The header is printed even when there are no results, and the answer is then 0.
    EXPECT_EQ(qarn_utf_result_set_print_details(m_set, QARN_UTF_MESSAGE_DEFAULT), 0);
    const std::string header = "=======================================================\nUTF: Result "
                               "Details\n=======================================================\n";
    EXPECT_EQ(captured_out.finish(), header);

    m_test->start_time = UINT64_MAX; /* durations of 0 whatever the clock does */
    qarn_utf_result_add(m_set, m_suite, m_test, 0, QARN_UTF_RESULT_SKIP, 1, 0.0f, "skipped");
    qarn_utf_result_add(m_set, m_suite, m_test, 0, QARN_UTF_RESULT_PASS, 1, 0.0f, "passed");
    qarn_test_capture captured_out_2(STDOUT_FILENO);
    // A skip and a pass do not raise the answer, and the default mask shows neither, so the output
    // is the same as for the empty set.
    EXPECT_EQ(qarn_utf_result_set_print_details(m_set, QARN_UTF_MESSAGE_DEFAULT), 0);
    EXPECT_EQ(captured_out_2.finish(), header);

    // Widened before the next result is added. The skip was added under the default mask, and its
    // line below ends without text, while the fatal result keeps "fatal 1".
    m_spec.message_mask = 0xFFFFFFFFu;
    qarn_utf_result_add(m_set, m_suite, m_test, 3, QARN_UTF_RESULT_FATAL, 1, 0.0f, "fatal %d", 1);
    qarn_test_capture captured_out_3(STDOUT_FILENO);
    // The mask selects which lines are shown: the pass is left out. The fixture number 3 appears
    // as 0x03.
    EXPECT_EQ(qarn_utf_result_set_print_details(m_set, QARN_UTF_MESSAGE_FATAL | QARN_UTF_MESSAGE_SKIP), 5);
    EXPECT_EQ(captured_out_3.finish(), header + "Skip: S:{s} T:{t [0x0002]} F:{ [0x00]} D:{0} - \n"
                                                "Fatal: S:{s} T:{t [0x0002]} F:{ [0x03]} D:{0} - fatal 1\n");
}

TEST_F(result_set, empty_run_summary)
{
    qarn_test_capture captured_out(STDOUT_FILENO);
    // With nothing considered, the summary uses its short "All ... passed" form with counts of 0.
    qarn_utf_result_set_print_summary(m_set, QARN_UTF_MESSAGE_DEFAULT);
    EXPECT_EQ(captured_out.finish(), "=======================================================\n"
                                     "UTF: Result Summary\n"
                                     "=======================================================\n"
                                     "  All assertions passed\n"
                                     "\n"
                                     "  All 0 tests passed\n"
                                     "\n"
                                     "  All 0 suites passed\n"
                                     "\n"
                                     "  Run time 0m 0s\n"
                                     "=======================================================\n");
    qarn_test_capture captured_out_2(STDOUT_FILENO);
    // Only the summary bit is removed, and that alone silences the whole summary, headings
    // included.
    qarn_utf_result_set_print_summary(m_set, QARN_UTF_MESSAGE_DEFAULT & ~QARN_UTF_MESSAGE_SUMMARY);
    EXPECT_EQ(captured_out_2.finish(), "");
}

TEST_F(result_set, assertion_lines_and_resfail_warning)
{
    // The counters are set by hand, so no results are needed. One assertion is printed in the
    // singular and two in the plural.
    m_set->kind_counts[QARN_UTF_RESULT_WARN] = 1;
    m_set->kind_counts[QARN_UTF_RESULT_FATAL] = 2;
    m_set->kind_counts[QARN_UTF_RESULT_ABORT] = 1;
    // The failed tests are what remains: 3 considered, minus 1 passed, 1 skipped and 0 expected to
    // fail, gives 1. In the same way 2 suites with 1 passed leave 1 that did not pass.
    m_set->tests_considered = 3;
    m_set->tests_passed = 1;
    m_set->tests_skipped = 1;
    m_set->suites_considered = 2;
    m_set->suites_passed = 1;
    m_spec.run_flags = QARN_UTF_RUN_FLAG_RESFAIL;
    qarn_test_capture captured_out(STDOUT_FILENO);
    qarn_utf_result_set_print_summary(m_set, QARN_UTF_MESSAGE_SUMMARY);
    const std::string out = captured_out.finish();
    // Searched for instead of compared whole, because this block is only part of the summary.
    EXPECT_NE(out.find("=======================================================\n"
                       "WARNING: Resfail enabled, tests may fail but must not\n"
                       "crash or cause the program to otherwise lock up\n"
                       "=======================================================\n"
                       "  1    assertion Warn\n"
                       "  2    assertions Fatal\n"
                       "  1    assertion Abort\n"
                       "\n"
                       "  3    tests considered\n"
                       "  1    tests passed\n"
                       "  1    tests skipped\n"
                       "  0    tests expected to fail\n"
                       "  1    tests failed\n"
                       "\n"
                       "  2    suites considered\n"
                       "  1    suites did not pass\n"),
              std::string::npos)
        << out;
}

// A file that cannot be opened gives an empty string, so a report that was never written fails the
// searches that follow.
std::string read_file(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

TEST_F(result_set, run_time_and_testcase_times)
{
    const std::string dir = qarn_test_make_scratch_dir("utf_xml");
    ASSERT_FALSE(dir.empty());
    const std::string path = dir + "/report.xml";
    // The spec only borrows the characters of path, so path must stay alive and unchanged until
    // the report is written.
    m_spec.xml_report_name = const_cast<char *>(path.c_str());

    // 75 seconds in nanoseconds. The summary shows them as 1m 15s, the XML as 75.000000.
    m_set->start_time -= 75ull * 1000000000ull;
    // Moved before the result is added, since the duration is taken at that moment: 1234 million
    // nanoseconds are 1234 milliseconds, written as 1.234000 seconds.
    m_test->start_time -= 1234ull * 1000000ull;
    m_spec.message_mask = 0xFFFFFFFFu;
    qarn_utf_result_add(m_set, m_suite, m_test, 0, QARN_UTF_RESULT_PASS, 1, 0.0f, "timed");
    m_set->last_result->duration = 1234; /* exact, whatever the clock did meanwhile */
    m_set->tests_considered = 1;
    m_set->tests_passed = 1;

    qarn_test_capture captured_out(STDOUT_FILENO);
    qarn_utf_result_set_print_summary(m_set, QARN_UTF_MESSAGE_SUMMARY);
    EXPECT_NE(captured_out.finish().find("  Run time 1m 15s\n"), std::string::npos);

    qarn_utf_result_set_write_xml(m_set);
    const std::string xml = read_file(path);
    // The search stops at the opening quote of the timestamp, whose value changes from run to run.
    EXPECT_NE(xml.find("errors='0' tests='1' failures='0' time='75.000000' timestamp='"), std::string::npos)
        << xml;
    EXPECT_NE(xml.find("<testcase classname='s' name='t' time='1.234000'>      </testcase>\n"),
              std::string::npos)
        << xml;
    EXPECT_TRUE(qarn_test_remove_tree(dir));
}

TEST_F(result_set, report_file_that_cannot_be_opened_is_reported)
{
    // The directory does not exist, so the file cannot be created either. The failure has to be
    // reported on standard output, with the path in quotes.
    m_spec.xml_report_name = const_cast<char *>("/nonexistent-dir/report.xml");
    qarn_test_capture captured_out(STDOUT_FILENO);
    qarn_utf_result_set_write_xml(m_set);
    EXPECT_EQ(captured_out.finish(), "UTF: Failed to open XML report file \"/nonexistent-dir/report.xml\"\n");
}
} // namespace
