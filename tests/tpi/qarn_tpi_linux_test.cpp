/*
 * Exercises the Linux side of the platform library against the real system: opening files,
 * standard streams, the clock, semaphores, mutexes, threads and sleeping. File tests run in a
 * scratch working directory, because the library's paths are relative to it. Timing tests take the
 * library's own clock before and after a call and compare with generous bounds. Tests with helper
 * threads pass them pointers to locals, so each of them joins its threads before it returns.
 */
#include "qarn_tpi.h"

#include <gtest/gtest.h>

#include "qarn_test_scratch.h"

#include <atomic>
#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
/* Each test runs in a fresh, empty working directory. */
class scratch_directory_test : public ::testing::Test
{
  protected:
    // The old directory has to be read before chdir, since TearDown needs it to get back. The
    // assertions stop at the first step that fails.
    void SetUp() override
    {
        m_dir = qarn_test_make_scratch_dir("tpi_os");
        ASSERT_FALSE(m_dir.empty());
        ASSERT_NE(getcwd(m_old_cwd, sizeof(m_old_cwd)), nullptr);
        ASSERT_EQ(chdir(m_dir.c_str()), 0);
    }
    // Leaves the scratch directory before removing it, so the process does not stay in a deleted
    // working directory.
    void TearDown() override
    {
        ASSERT_EQ(chdir(m_old_cwd), 0);
        ASSERT_TRUE(qarn_test_remove_tree(m_dir));
    }

    // False covers both a missing path and one of another type, so EXPECT_FALSE on it also proves
    // that nothing was created.
    static bool is_directory(const char *path)
    {
        struct stat info;
        return stat(path, &info) == 0 && S_ISDIR(info.st_mode);
    }
    static bool is_file(const char *path)
    {
        struct stat info;
        return stat(path, &info) == 0 && S_ISREG(info.st_mode);
    }

    std::string m_dir;
    char m_old_cwd[4096];
};

using fopen_test = scratch_directory_test;

TEST_F(fopen_test, results_dir_creates_every_directory_on_the_path)
{
    // The last part of the path is the file and the parts before it become directories under
    // results.
    qarn_tpi_file *file = qarn_tpi_fopen(QARN_TPI_DIR_RESULTS, "a/b/c.raw", "wb");
    ASSERT_NE(file, nullptr);
    EXPECT_GE(qarn_tpi_fputs("data", file), 0);
    EXPECT_EQ(qarn_tpi_fclose(file), 0);
    EXPECT_TRUE(is_directory("results"));
    EXPECT_TRUE(is_directory("results/a"));
    EXPECT_TRUE(is_directory("results/a/b"));
    EXPECT_TRUE(is_file("results/a/b/c.raw"));

    /* The directories exist now; a second open must still succeed. */
    file = qarn_tpi_fopen(QARN_TPI_DIR_RESULTS, "a/b/c.raw", "wb");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(qarn_tpi_fclose(file), 0);
}

// A plain file that occupies the name results makes both a direct and a nested path fail, and it
// must still be there afterwards instead of being replaced.
TEST_F(fopen_test, results_as_plain_file_fails_without_opening)
{
    FILE *blocker = fopen("results", "w");
    ASSERT_NE(blocker, nullptr);
    fclose(blocker);

    EXPECT_EQ(qarn_tpi_fopen(QARN_TPI_DIR_RESULTS, "x.raw", "wb"), nullptr);
    EXPECT_EQ(qarn_tpi_fopen(QARN_TPI_DIR_RESULTS, "a/x.raw", "wb"), nullptr);
    EXPECT_TRUE(is_file("results"));
}

// Unlike the results directory, this one gets no help: a missing parent makes the open fail.
TEST_F(fopen_test, cwd_dir_uses_the_path_unchanged_and_creates_nothing)
{
    EXPECT_EQ(qarn_tpi_fopen(QARN_TPI_DIR_CWD, "missing/x.txt", "w"), nullptr);
    EXPECT_FALSE(is_directory("missing"));
    EXPECT_FALSE(is_directory("results"));

    qarn_tpi_file *file = qarn_tpi_fopen(QARN_TPI_DIR_CWD, "plain.txt", "w");
    ASSERT_NE(file, nullptr);
    const char data[] = "abc";
    // Three items of one byte leave out the terminating null of the array, and the return value
    // counts items.
    EXPECT_EQ(qarn_tpi_fwrite(data, 1, 3, file), 3u);
    EXPECT_EQ(qarn_tpi_fflush(file), 0);
    EXPECT_EQ(qarn_tpi_fclose(file), 0);
    EXPECT_TRUE(is_file("plain.txt"));
    EXPECT_FALSE(is_directory("results"));
}

// The cast makes a directory value that the function does not handle. The asserted expression is a
// literal 0, so the message shows "0" where a condition would normally stand.
TEST(fopen_death_test, unknown_dir_is_an_assertion_naming_the_source)
{
    EXPECT_DEATH(qarn_tpi_fopen(static_cast<qarn_tpi_dir>(2), "x", "w"),
                 "Assertion failed: \"0\", file ../tpi/src/qarn_tpi_linux.cpp, line [0-9]+, function qarn_tpi_fopen");
}

// The pointers themselves are compared, so output through the library and through stdio goes into
// the same stream buffers in call order.
TEST(streams_test, standard_streams_are_the_process_streams)
{
    EXPECT_EQ(qarn_tpi_get_stdout(), stdout);
    EXPECT_EQ(qarn_tpi_get_stderr(), stderr);
    EXPECT_TRUE(qarn_tpi_init());
    EXPECT_TRUE(qarn_tpi_term());
}

TEST(clock_test, monotonic_time_never_decreases)
{
    uint64_t previous = qarn_tpi_get_time_ns();
    ASSERT_NE(previous, 0u);
    for (int i = 0; i < 10000; ++i)
    {
        const uint64_t now = qarn_tpi_get_time_ns();
        // Equal readings are allowed, because two calls can fall within one step of the clock.
        ASSERT_GE(now, previous);
        previous = now;
    }
}

/* Semaphores */

TEST(sem_test, untimed_wait_takes_each_count_once)
{
    qarn_tpi_sem sem;
    ASSERT_TRUE(qarn_tpi_sem_init(&sem, 2));
    // A timeout of 0 means waiting without a limit, not polling. These two calls return only
    // because the count starts at 2; with a smaller count the test would hang.
    EXPECT_TRUE(qarn_tpi_sem_wait(&sem, 0));
    EXPECT_TRUE(qarn_tpi_sem_wait(&sem, 0));
    /* The count is used up: a timed wait now times out. */
    EXPECT_FALSE(qarn_tpi_sem_wait(&sem, 20 * 1000 * 1000));
    qarn_tpi_sem_term(&sem);
}

TEST(sem_test, timed_wait_on_empty_semaphore_times_out_after_the_timeout)
{
    qarn_tpi_sem sem;
    ASSERT_TRUE(qarn_tpi_sem_init(&sem, 0));
    const uint64_t start = qarn_tpi_get_time_ns();
    /* 1.5 s: the nanosecond part may carry past a whole second in the deadline. */
    EXPECT_FALSE(qarn_tpi_sem_wait(&sem, 1500000000ull));
    const uint64_t elapsed = qarn_tpi_get_time_ns() - start;
    // The bound is 100 ms below the timeout, because the deadline of sem_timedwait is on the
    // realtime clock while the elapsed time is taken from the library's clock.
    EXPECT_GE(elapsed, 1400000000ull);
    qarn_tpi_sem_term(&sem);
}

// Adding a remainder to the current time can pass a full second: .500000000 plus 999999999 ns has
// to become one second more and 499999999 ns. The last value divides to 19999999 ns, so the whole
// test takes about two seconds.
TEST(sem_test, timeouts_with_every_nanosecond_remainder_give_valid_deadlines)
{
    qarn_tpi_sem sem;
    ASSERT_TRUE(qarn_tpi_sem_init(&sem, 0));
    /* An invalid deadline (nanoseconds past 999,999,999) makes sem_timedwait fail with
     * EINVAL, which would end in the assertion. */
    for (uint64_t timeout : {1ull, 999999999ull, 1000000001ull, 1999999999ull / 100})
    {
        EXPECT_FALSE(qarn_tpi_sem_wait(&sem, timeout)) << timeout;
    }
    qarn_tpi_sem_term(&sem);
}

struct poster
{
    qarn_tpi_sem *sem;
    uint64_t delay_ns;
};

// Runs on the helper thread. The 42 travels back as the thread's result, so the join can be
// checked for passing it on.
void *post_after_delay(void *argument)
{
    poster *p = static_cast<poster *>(argument);
    qarn_tpi_sleep_ns(p->delay_ns, 0);
    qarn_tpi_sem_post(p->sem);
    return reinterpret_cast<void *>(static_cast<intptr_t>(42));
}

TEST(sem_test, timed_wait_returns_when_another_thread_posts)
{
    qarn_tpi_sem sem;
    ASSERT_TRUE(qarn_tpi_sem_init(&sem, 0));
    poster p = {&sem, 50 * 1000 * 1000};
    qarn_tpi_thread thread;
    ASSERT_TRUE(qarn_tpi_thread_create(&thread, post_after_delay, &p));
    const uint64_t start = qarn_tpi_get_time_ns();
    // The limit is 10 s and the post comes after about 50 ms, so an elapsed time under 5 s shows a
    // wake-up rather than a timeout. A post that comes before the wait is kept in the count and
    // not lost.
    EXPECT_TRUE(qarn_tpi_sem_wait(&sem, 10ull * 1000 * 1000 * 1000));
    EXPECT_LT(qarn_tpi_get_time_ns() - start, 5ull * 1000 * 1000 * 1000);
    void *result = nullptr;
    // The helper uses the semaphore and p on this stack, so it must be joined before the semaphore
    // is destroyed.
    EXPECT_EQ(qarn_tpi_thread_wait(&thread, &result), 0);
    EXPECT_EQ(reinterpret_cast<intptr_t>(result), 42);
    qarn_tpi_sem_term(&sem);
}

/* Threads and mutexes */

struct counter
{
    qarn_tpi_mutex mutex;
    long value;
};

void *add_many(void *argument)
{
    counter *c = static_cast<counter *>(argument);
    for (int i = 0; i < 100000; ++i)
    {
        qarn_tpi_mutex_lock(&c->mutex);
        // A separate read and write: without the lock two threads could read the same value and
        // one increment would be lost.
        c->value = c->value + 1;
        qarn_tpi_mutex_unlock(&c->mutex);
    }
    return NULL;
}

TEST(thread_test, threads_joined_with_mutex_protected_counter)
{
    counter c;
    ASSERT_TRUE(qarn_tpi_mutex_init(&c.mutex));
    // Has to be set before the first thread starts, as the threads add to whatever is there.
    c.value = 0;
    qarn_tpi_thread threads[4];
    for (qarn_tpi_thread &t : threads)
    {
        ASSERT_TRUE(qarn_tpi_thread_create(&t, add_many, &c));
    }
    for (qarn_tpi_thread &t : threads)
    {
        EXPECT_EQ(qarn_tpi_thread_wait(&t, NULL), 0);
    }
    // Four threads with 100000 steps each. No lock is needed for this read, because the joins have
    // ended all writers.
    EXPECT_EQ(c.value, 400000);
    qarn_tpi_mutex_term(&c.mutex);
}

void *report_thread_id(void *argument)
{
    *static_cast<long *>(argument) = qarn_tpi_get_thread_id();
    return NULL;
}

TEST(thread_test, each_thread_has_its_own_kernel_thread_id)
{
    long other = 0;
    qarn_tpi_thread thread;
    ASSERT_TRUE(qarn_tpi_thread_create(&thread, report_thread_id, &other));
    // The join also makes the helper's store to other visible; reading it earlier would be a race.
    qarn_tpi_thread_wait(&thread, NULL);
    // On Linux the first thread's kernel id equals the process id, so this holds only while the
    // test runs on the main thread.
    EXPECT_EQ(qarn_tpi_get_thread_id(), static_cast<long>(getpid()));
    EXPECT_NE(other, 0);
    EXPECT_NE(other, qarn_tpi_get_thread_id());
}

/* Sleeping */

std::atomic<int> signals_seen{0};

// Runs in signal context, where only very few operations are allowed, so it just bumps an atomic
// counter.
void count_signal(int)
{
    signals_seen.fetch_add(1);
}

struct signal_sender
{
    pthread_t target;
    uint64_t delay_ns;
};

// The signal goes to one given thread, not to the process, so the sleeping thread is the one that
// gets it. The delay gives that thread time to fall asleep.
void *send_signal_after_delay(void *argument)
{
    signal_sender *s = static_cast<signal_sender *>(argument);
    qarn_tpi_sleep_ns(s->delay_ns, 0);
    pthread_kill(s->target, SIGUSR1);
    return NULL;
}

// Installs a handler for SIGUSR1, whose default action would end the process, and puts the old one
// back afterwards. The counter is global, so it is reset for each test.
class sleep_test : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        struct sigaction action = {};
        action.sa_handler = count_signal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0; /* no SA_RESTART: the sleep must see EINTR */
        ASSERT_EQ(sigaction(SIGUSR1, &action, &m_old), 0);
        signals_seen = 0;
    }
    void TearDown() override
    {
        sigaction(SIGUSR1, &m_old, NULL);
    }
    struct sigaction m_old;
};

TEST_F(sleep_test, interruptible_sleep_runs_its_whole_duration)
{
    const uint64_t start = qarn_tpi_get_time_ns();
    EXPECT_EQ(qarn_tpi_sleep_ns(200000000ull, QARN_TPI_SLEEP_FLAG_INTERRUPTIBLE), QARN_TPI_SLEEP_STATUS_OK);
    EXPECT_GE(qarn_tpi_get_time_ns() - start, 200000000ull);
}

TEST_F(sleep_test, signal_cuts_an_interruptible_sleep_short)
{
    signal_sender sender = {pthread_self(), 50 * 1000 * 1000};
    qarn_tpi_thread thread;
    ASSERT_TRUE(qarn_tpi_thread_create(&thread, send_signal_after_delay, &sender));
    const uint64_t start = qarn_tpi_get_time_ns();
    // The signal arrives after about 50 ms of a 5 s sleep, so the 4 s bound below separates a cut
    // sleep from a full one.
    EXPECT_EQ(qarn_tpi_sleep_ns(5ull * 1000 * 1000 * 1000, QARN_TPI_SLEEP_FLAG_INTERRUPTIBLE),
              QARN_TPI_SLEEP_STATUS_INTERRUPTED);
    EXPECT_LT(qarn_tpi_get_time_ns() - start, 4ull * 1000 * 1000 * 1000);
    qarn_tpi_thread_wait(&thread, NULL);
    EXPECT_EQ(signals_seen.load(), 1);
}

TEST_F(sleep_test, signal_does_not_end_an_uninterruptible_sleep_early)
{
    signal_sender sender = {pthread_self(), 50 * 1000 * 1000};
    qarn_tpi_thread thread;
    ASSERT_TRUE(qarn_tpi_thread_create(&thread, send_signal_after_delay, &sender));
    const uint64_t start = qarn_tpi_get_time_ns();
    // The signal comes at about 50 ms, so the call has to go on sleeping for the remaining 250 ms
    // or so and still report OK.
    EXPECT_EQ(qarn_tpi_sleep_ns(300000000ull, 0), QARN_TPI_SLEEP_STATUS_OK);
    EXPECT_GE(qarn_tpi_get_time_ns() - start, 300000000ull);
    qarn_tpi_thread_wait(&thread, NULL);
    // Proves that the handler really ran; without it the test would also pass if no signal had
    // been sent.
    EXPECT_EQ(signals_seen.load(), 1);
}

TEST_F(sleep_test, other_flag_bits_are_ignored)
{
    const uint64_t start = qarn_tpi_get_time_ns();
    // All bits but the lowest are set, and the sleep behaves as it does with no flags.
    EXPECT_EQ(qarn_tpi_sleep_ns(10000000ull, 0xfffffffeu), QARN_TPI_SLEEP_STATUS_OK);
    EXPECT_GE(qarn_tpi_get_time_ns() - start, 10000000ull);
}
} // namespace
