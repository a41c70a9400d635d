/* The monitor thread body against a suite set up by hand, with millisecond intervals. */

#include "qarn_utf.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <string.h>
#include <string>
#include <unistd.h>

namespace
{
const uint64_t one_ms = 1000000ull;

class monitor : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(qarn_tpi_mutex_init(&qarn_utf_suite_mutex));
        memset(&m_spec, 0, sizeof(m_spec));
        m_spec.message_mask = QARN_UTF_MESSAGE_INFO;
        memset(&m_suite, 0, sizeof(m_suite));
        m_suite.name = "watched";
        m_suite.test_spec = &m_spec;
        memset(&m_test, 0, sizeof(m_test));
        m_test.name = "slow";
        memset(&m_monitor, 0, sizeof(m_monitor));
        m_monitor.interval = one_ms;
        m_monitor.checks_before_abort = 3;
        ASSERT_TRUE(qarn_tpi_sem_init(&m_monitor.semaphore, 0));
    }
    void TearDown() override
    {
        set_current(NULL);
        qarn_tpi_sem_term(&m_monitor.semaphore);
        qarn_tpi_mutex_term(&qarn_utf_suite_mutex);
    }
    static void set_current(qarn_utf_suite *suite)
    {
        __atomic_store_n(&qarn_utf_current_suite, suite, __ATOMIC_RELEASE);
    }

    qarn_utf_test_spec m_spec;
    qarn_utf_suite m_suite;
    qarn_utf_test m_test;
    qarn_utf_monitor m_monitor;
};

/* Between suite start and its first test the suite has no current test: a stalled run then
 * ends by the abort, not by a fault in the monitor. */
TEST_F(monitor, stall_without_a_current_test_aborts_cleanly)
{
    GTEST_FLAG_SET(death_test_style, "fast");
    m_suite.this_test = NULL;
    set_current(&m_suite);
    EXPECT_EXIT(
        {
            dup2(2, 1);
            qarn_utf_monitor_thread(&m_monitor);
        },
        ::testing::KilledBySignal(SIGABRT),
        "UTF not progressing.\nUTF not progressing.\nUTF not progressing after 3 checks. Aborting\n");
}

TEST_F(monitor, longrunning_test_is_never_aborted_and_the_monitor_ends_with_the_run)
{
    m_test.flags = QARN_UTF_TEST_FLAG_LONGRUNNING;
    m_suite.this_test = &m_test;
    set_current(&m_suite);
    ::testing::internal::CaptureStdout();
    qarn_tpi_thread thread;
    ASSERT_TRUE(qarn_tpi_thread_create(&thread, qarn_utf_monitor_thread, &m_monitor));
    /* Two checks at 1 ms show the message; the margin is for a loaded machine, where the
     * monitor thread may wait long for its first turn. */
    qarn_tpi_sleep_ns(300 * one_ms, 0);
    set_current(NULL); /* the run ended: the monitor stops by itself, no post needed */
    qarn_tpi_thread_wait(&thread, NULL);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Detected no UTF progress, but in long running test.\n"), std::string::npos);
    EXPECT_EQ(out.find("UTF not progressing"), std::string::npos);
}

TEST_F(monitor, progress_resets_the_checks_and_a_post_ends_the_thread)
{
    m_suite.this_test = &m_test;
    /* Eight checks pass while progress is made, more than the three that would abort a
     * stalled run; an abort would need 150 ms without progress, which a loaded machine
     * running the tests in parallel still gives this thread. */
    m_monitor.interval = 50 * one_ms;
    set_current(&m_suite);
    ::testing::internal::CaptureStdout();
    qarn_tpi_thread thread;
    ASSERT_TRUE(qarn_tpi_thread_create(&thread, qarn_utf_monitor_thread, &m_monitor));
    for (int i = 0; i < 200; ++i)
    {
        __atomic_add_fetch(&m_monitor.progress_counter, 1, __ATOMIC_ACQ_REL);
        qarn_tpi_sleep_ns(2 * one_ms, 0);
    }
    qarn_tpi_sem_post(&m_monitor.semaphore);
    qarn_tpi_thread_wait(&thread, NULL);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("Aborting"), std::string::npos);
}

/* A run that ends while the monitor is checking must not end the process. */
TEST_F(monitor, run_ending_during_a_check_leaves_the_process_alone)
{
    m_test.flags = QARN_UTF_TEST_FLAG_LONGRUNNING;
    m_suite.this_test = &m_test;
    m_spec.message_mask = 0;
    m_monitor.interval = 1000; /* 1 us: the monitor checks all the time */
    for (int round = 0; round < 200; ++round)
    {
        set_current(&m_suite);
        qarn_tpi_thread thread;
        ASSERT_TRUE(qarn_tpi_thread_create(&thread, qarn_utf_monitor_thread, &m_monitor));
        qarn_tpi_sleep_ns(static_cast<uint64_t>(round % 5) * 100000ull, 0);
        set_current(NULL);
        qarn_tpi_thread_wait(&thread, NULL);
    }
    SUCCEED();
}
} // namespace
