/* The monitor against a suite set up by hand: its checks stepped one by one, and the thread
 * itself only in child processes, where a stall or an abort cannot take the test binary. */

#include "qarn_utf.h"
#include "qarn_utf_internal.h"
#include "qarn_test_capture.h"
#include "qarn_test_child.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <string.h>
#include <string>
#include <unistd.h>

namespace
{
// Drives the progress monitor over a suite, test and spec filled in by hand. Most tests call the
// check function directly, one step at a time, and compare its verdict and printed text; the count
// of idle checks lives in a state object carried from one check to the next. The current suite is
// a global that tells the monitor whether a run is active, and the progress counter tells it
// whether that run moves. The last tests run the real thread function in a child process and judge
// it by exit status, signal and output.
const uint64_t one_ms = 1000000ull;
const char stalled[] = "UTF not progressing.\n";
const char aborting[] = "UTF not progressing after 3 checks. Aborting\n";
const char longrunning_notice[] = "Detected no UTF progress, but in long running test.\n";

class monitor : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // The mutex is global and not part of the fixture, so it is set up for each test and
        // terminated again in TearDown.
        ASSERT_TRUE(qarn_tpi_mutex_init(&qarn_utf_suite_mutex));
        memset(&m_spec, 0, sizeof(m_spec));
        m_spec.message_mask = QARN_UTF_MESSAGE_INFO;
        memset(&m_suite, 0, sizeof(m_suite));
        m_suite.name = "watched";
        m_suite.test_spec = &m_spec;
        memset(&m_test, 0, sizeof(m_test));
        m_test.name = "slow";
        memset(&m_monitor, 0, sizeof(m_monitor));
        // A short interval lets the thread test reach its abort within a few milliseconds. The
        // direct checks do not wait for it.
        m_monitor.interval = one_ms;
        m_monitor.checks_before_abort = 3;
        // Starts at 0, so a wait on it runs into the interval until someone posts.
        ASSERT_TRUE(qarn_tpi_sem_init(&m_monitor.semaphore, 0));
    }
    void TearDown() override
    {
        // Comes first, because the global would otherwise keep pointing at a suite that dies with
        // the fixture.
        set_current(NULL);
        qarn_tpi_sem_term(&m_monitor.semaphore);
        qarn_tpi_mutex_term(&qarn_utf_suite_mutex);
    }
    // The release store makes the fields written before it visible to a monitor thread that loads
    // the pointer with acquire order. Fill in the suite first, then call this.
    static void set_current(qarn_utf_suite *suite)
    {
        __atomic_store_n(&qarn_utf_current_suite, suite, __ATOMIC_RELEASE);
    }
    void progress()
    {
        __atomic_add_fetch(&m_monitor.progress_counter, 1, __ATOMIC_ACQ_REL);
    }

    /* One check of the monitor, with what it printed. */
    struct step
    {
        qarn_utfp_monitor_verdict verdict;
        std::string printed;
    };
    // Captures just the one call. The braces evaluate left to right and the output is collected
    // before the capture goes out of scope.
    step check()
    {
        qarn_test_capture out(STDOUT_FILENO);
        const qarn_utfp_monitor_verdict verdict = qarn_utfp_monitor_check(&m_monitor, &m_state);
        return {verdict, out.finish()};
    }
    // Takes the caller's line, since a failure would otherwise point into this helper for every
    // check. The comparisons run after the capture has ended, so their reports are not swallowed.
    void expect_check(qarn_utfp_monitor_verdict verdict, const std::string &printed, int line)
    {
        const step got = check();
        EXPECT_EQ(got.verdict, verdict) << "check at line " << line;
        EXPECT_EQ(got.printed, printed) << "check at line " << line;
    }

    qarn_utf_test_spec m_spec;
    qarn_utf_suite m_suite;
    qarn_utf_test m_test;
    qarn_utf_monitor m_monitor;
    // Kept across the checks of a test. Putting it back to the start value makes the next check
    // count as progress even if the counter has not moved.
    qarn_utfp_monitor_state m_state = QARN_UTFP_MONITOR_START;
};

/* The first check always sees progress; then three checks without it abort, after two
 * warnings, whether or not the suite has a current test. */
TEST_F(monitor, three_checks_without_progress_abort_after_two_warnings)
{
    // The cast is needed because the braced list must have a single element type, and a bare NULL
    // is not a test pointer.
    for (qarn_utf_test *current : {&m_test, static_cast<qarn_utf_test *>(NULL)})
    {
        SCOPED_TRACE(current != NULL ? "with a current test" : "between suite start and its first test");
        // The first round ends with an abort and an unchanged counter. Without this reset the
        // second round would not begin with its quiet check.
        m_state = QARN_UTFP_MONITOR_START;
        m_suite.this_test = current;
        set_current(&m_suite);
        expect_check(QARN_UTFP_MONITOR_WAIT_AGAIN, "", __LINE__);
        expect_check(QARN_UTFP_MONITOR_WAIT_AGAIN, stalled, __LINE__);
        expect_check(QARN_UTFP_MONITOR_WAIT_AGAIN, stalled, __LINE__);
        expect_check(QARN_UTFP_MONITOR_ABORT, aborting, __LINE__);
    }
}

TEST_F(monitor, progress_resets_the_count_of_checks)
{
    m_suite.this_test = &m_test;
    set_current(&m_suite);
    expect_check(QARN_UTFP_MONITOR_WAIT_AGAIN, "", __LINE__);
    expect_check(QARN_UTFP_MONITOR_WAIT_AGAIN, stalled, __LINE__);
    expect_check(QARN_UTFP_MONITOR_WAIT_AGAIN, stalled, __LINE__);
    // Two idle checks are counted by now, one short of the limit of 3. The changed counter sets
    // them back to 0, so three more are needed for the abort.
    progress();
    expect_check(QARN_UTFP_MONITOR_WAIT_AGAIN, "", __LINE__);
    /* Four checks without progress since the start, but only two since the last. */
    expect_check(QARN_UTFP_MONITOR_WAIT_AGAIN, stalled, __LINE__);
    expect_check(QARN_UTFP_MONITOR_WAIT_AGAIN, stalled, __LINE__);
    expect_check(QARN_UTFP_MONITOR_ABORT, aborting, __LINE__);
}

/* A count that wraps from all ones to 0 is still progress. */
TEST_F(monitor, a_count_that_changes_in_any_way_is_progress)
{
    m_suite.this_test = &m_test;
    set_current(&m_suite);
    // Two increments take the counter to 0xFFFFFFFF and then to 0. The last step makes it smaller,
    // so a test for "greater than before" would miss it; any difference has to count.
    m_monitor.progress_counter = 0xFFFFFFFEu;
    expect_check(QARN_UTFP_MONITOR_WAIT_AGAIN, "", __LINE__);
    progress();
    expect_check(QARN_UTFP_MONITOR_WAIT_AGAIN, "", __LINE__);
    progress();
    expect_check(QARN_UTFP_MONITOR_WAIT_AGAIN, "", __LINE__);
    expect_check(QARN_UTFP_MONITOR_WAIT_AGAIN, stalled, __LINE__);
}

TEST_F(monitor, a_longrunning_test_is_never_aborted_and_says_so_when_info_is_asked)
{
    m_test.flags = QARN_UTF_TEST_FLAG_LONGRUNNING;
    m_suite.this_test = &m_test;
    set_current(&m_suite);
    // Both masks must give the same verdicts; only the notice depends on the mask.
    for (uint32_t mask : {(uint32_t)QARN_UTF_MESSAGE_INFO, 0u})
    {
        SCOPED_TRACE(mask);
        m_spec.message_mask = mask;
        m_state = QARN_UTFP_MONITOR_START;
        expect_check(QARN_UTFP_MONITOR_WAIT_AGAIN, "", __LINE__);
        // Ten idle checks are well past the limit of 3, so an ordinary test would have been
        // aborted long before.
        for (int i = 0; i < 10; ++i)
        {
            expect_check(QARN_UTFP_MONITOR_WAIT_AGAIN, mask != 0 ? longrunning_notice : "", __LINE__);
        }
        // Idle checks of a long-running test are not added up, or clearing the flag below would
        // abort at once.
        EXPECT_EQ(m_state.checks, 0u);
    }
    /* Once the test is no longer long-running the usual count starts from 0. */
    m_test.flags = 0;
    // No quiet check comes first here, as the counter was already seen. The mask is still 0 from
    // the second round, so these warnings do not depend on it.
    expect_check(QARN_UTFP_MONITOR_WAIT_AGAIN, stalled, __LINE__);
    expect_check(QARN_UTFP_MONITOR_WAIT_AGAIN, stalled, __LINE__);
    expect_check(QARN_UTFP_MONITOR_ABORT, aborting, __LINE__);
}

TEST_F(monitor, no_current_suite_stops_the_monitor_quietly)
{
    m_suite.this_test = &m_test;
    set_current(&m_suite);
    expect_check(QARN_UTFP_MONITOR_WAIT_AGAIN, "", __LINE__);
    expect_check(QARN_UTFP_MONITOR_WAIT_AGAIN, stalled, __LINE__);
    // One idle check is already counted, yet a missing suite ends the monitoring at once instead
    // of adding a second warning.
    set_current(NULL);
    expect_check(QARN_UTFP_MONITOR_STOP, "", __LINE__);
}

/* ---- the thread, in children ---- */

TEST_F(monitor, the_thread_aborts_a_stalled_run)
{
    m_suite.this_test = NULL;
    set_current(&m_suite);
    const qarn_test_child_result result = qarn_test_run_function(
        [this]
        {
            // Called directly instead of on a new thread. Returning 0 would mean that the monitor
            // gave up without aborting, and the signal check below would fail.
            qarn_utf_monitor_thread(&m_monitor);
            return 0;
        });
    EXPECT_EQ(result.signal, SIGABRT) << result;
    EXPECT_EQ(result.out, std::string(stalled) + stalled + aborting);
}

TEST_F(monitor, a_post_ends_the_thread_without_a_check)
{
    m_suite.this_test = &m_test;
    set_current(&m_suite);
    // One hour in nanoseconds. If the post were ignored, the 30-second limit would end the child
    // and be reported as a timeout.
    m_monitor.interval = 3600ull * 1000 * one_ms; /* no check comes before the post */
    qarn_test_child_options options;
    options.time_limit_ms = 30000;
    const qarn_test_child_result result = qarn_test_run_function(
        [this]
        {
            qarn_tpi_thread thread;
            if (!qarn_tpi_thread_create(&thread, qarn_utf_monitor_thread, &m_monitor))
            {
                return 2;
            }
            // The thread may not be waiting yet; the semaphore keeps the post, so it is not lost.
            qarn_tpi_sem_post(&m_monitor.semaphore);
            // Preset to a non-null value, so that a null found afterwards must have come from the
            // thread.
            void *returned = &m_monitor;
            qarn_tpi_thread_wait(&thread, &returned);
            return returned == NULL ? 0 : 3;
        },
        options);
    EXPECT_FALSE(result.timed_out) << "the post did not end the thread";
    EXPECT_EQ(result.exit_code, 0) << result;
    EXPECT_EQ(result.out, "");
}

/* A run that ends while the monitor is checking must not end the process: the monitor ends
 * by itself, without a post, and prints nothing. */
TEST_F(monitor, run_ending_during_a_check_leaves_the_process_alone)
{
    // Nothing advances the counter in this test. The flag keeps the rapid idle checks from
    // aborting, and the empty mask keeps them silent.
    m_test.flags = QARN_UTF_TEST_FLAG_LONGRUNNING;
    m_suite.this_test = &m_test;
    m_spec.message_mask = 0;
    m_monitor.interval = 1000; /* 1 us: the monitor checks all the time */
    qarn_test_child_options options;
    options.time_limit_ms = 60000;
    const qarn_test_child_result result = qarn_test_run_function(
        [this]
        {
            int rounds = 0;
            for (; rounds < 200; ++rounds)
            {
                set_current(&m_suite);
                qarn_tpi_thread thread;
                if (!qarn_tpi_thread_create(&thread, qarn_utf_monitor_thread, &m_monitor))
                {
                    return 2;
                }
                // Sleeps 0 to 400 microseconds in turn, for example 200 in round 7, so that the
                // run ends at different points of the monitor's cycle.
                qarn_tpi_sleep_ns(static_cast<uint64_t>(rounds % 5) * 100000ull, 0);
                set_current(NULL);
                // No post is sent, so this wait returns only if the monitor noticed the missing
                // suite. If it did not, the time limit ends the child.
                qarn_tpi_thread_wait(&thread, NULL);
            }
            // Shows that the loop ran to its end; anything the monitor printed would also break
            // the exact comparison below.
            printf("rounds %d\n", rounds);
            return 0;
        },
        options);
    EXPECT_FALSE(result.timed_out) << "a monitor did not stop when its run ended";
    EXPECT_TRUE(result.exited) << result;
    EXPECT_EQ(result.exit_code, 0) << result;
    EXPECT_EQ(result.out, "rounds 200\n");
}
} // namespace
