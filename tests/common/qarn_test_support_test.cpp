/* The test helpers themselves: the child runner and the output capture. */

#include "qarn_test_capture.h"
#include "qarn_test_child.h"
#include "qarn_test_scratch.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <iostream>
#include <string>

namespace
{
// Output order here follows from buffering. The child's stdout is a pipe, so stdio holds its text
// back until exit, while stderr is unbuffered and reaches its pipe at once.
TEST(qarn_test_child, function_exit_status_and_both_streams_apart)
{
    const qarn_test_child_result result = qarn_test_run_function(
        []
        {
            printf("printf ");
            fputs("fputs\n", stderr);
            (void)!write(STDOUT_FILENO, "write\n", 6);
            (void)!write(STDERR_FILENO, "raw\n", 4);
            // std::cout is synchronized with stdio by default, so this lands in stdout's buffer
            // right behind "printf " and one flush writes both in order.
            std::cout << "stream"; /* buffered: the child's exit flushes it */
            return 7;
        });
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.exit_code, 7);
    EXPECT_EQ(result.signal, 0);
    EXPECT_FALSE(result.timed_out);
    /* printf's buffer is flushed at exit, after the unbuffered write. */
    EXPECT_EQ(result.out, "write\nprintf stream");
    // Both writes to standard error go straight to the pipe, so the order of the calls is kept,
    // unlike on standard output.
    EXPECT_EQ(result.err, "fputs\nraw\n");
}

TEST(qarn_test_child, the_signal_that_ends_a_child_is_reported)
{
    const struct
    {
        void (*end)();
        int signal;
    } cases[] = {
        {[] { abort(); }, SIGABRT},
        {[] { raise(SIGKILL); }, SIGKILL},
        {[] { raise(SIGTERM); }, SIGTERM},
    };
    for (const auto &c : cases)
    {
        const qarn_test_child_result result = qarn_test_run_function(
            [&]
            {
                c.end();
                // Reached only if the signal did not end the child; it would then count as exited
                // and the checks below would fail.
                return 0;
            });
        EXPECT_FALSE(result.exited) << c.signal;
        EXPECT_EQ(result.exit_code, -1);
        EXPECT_EQ(result.signal, c.signal);
        // The SIGKILL case matters here: the runner sets this flag only when it kills at the
        // deadline, so a child that kills itself is not taken for a timeout.
        EXPECT_FALSE(result.timed_out);
    }
}

TEST(qarn_test_child, a_child_past_its_time_limit_is_killed_and_the_result_says_so)
{
    qarn_test_child_options options;
    options.time_limit_ms = 200;
    const long long start = qarn_test_childp::monotonic_ms();
    const qarn_test_child_result result = qarn_test_run_function(
        []
        {
            printf("before the limit\n");
            // SIGKILL runs no exit hooks, so text still in stdio's buffer would be lost when the
            // limit strikes.
            fflush(stdout);
            /* A grandchild holds the streams open as long as the child. */
            if (fork() == 0)
            {
                sleep(60);
                _exit(0);
            }
            sleep(60);
            return 0;
        },
        options);
    EXPECT_TRUE(result.timed_out);
    EXPECT_FALSE(result.exited);
    EXPECT_EQ(result.signal, SIGKILL);
    EXPECT_EQ(result.out, "before the limit\n");
    // The bound lies between the 200 ms limit and the 60 s sleeps: waiting for either sleeper
    // would overshoot it.
    EXPECT_LT(qarn_test_childp::monotonic_ms() - start, 30000) << "the runner waited for the sleepers";
}

TEST(qarn_test_child, a_grandchild_left_with_the_streams_does_not_hold_the_result)
{
    const long long start = qarn_test_childp::monotonic_ms();
    const qarn_test_child_result result = qarn_test_run_function(
        []
        {
            // The grandchild inherits the write ends of both pipes, so the runner sees no end of
            // file when the child exits. It has to stop once the child is reaped and poll() finds
            // nothing more to read.
            if (fork() == 0)
            {
                sleep(60); /* ended with the child's group once the child is done */
                _exit(0);
            }
            puts("child done");
            return 0;
        });
    EXPECT_FALSE(result.timed_out);
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, "child done\n");
    EXPECT_LT(qarn_test_childp::monotonic_ms() - start, 30000);
}

TEST(qarn_test_child, environment_entries_set_remove_or_replace_it)
{
    // Set in the test process before the fork, so the child starts with a copy of both variables.
    setenv("QARN_TEST_CHILD_KEPT", "kept", 1);
    setenv("QARN_TEST_CHILD_GONE", "gone", 1);
    const auto print_environment = []
    {
        for (const char *name : {"QARN_TEST_CHILD_KEPT", "QARN_TEST_CHILD_GONE", "QARN_TEST_CHILD_NEW"})
        {
            const char *value = getenv(name);
            printf("%s=%s\n", name, value != NULL ? value : "(unset)");
        }
        return 0;
    };
    qarn_test_child_options changed;
    // The bare name removes its variable. The other entry is split at the first '=' only, which
    // gives the value "a=b".
    changed.environment = {"QARN_TEST_CHILD_GONE", "QARN_TEST_CHILD_NEW=a=b"};
    EXPECT_EQ(qarn_test_run_function(print_environment, changed).out,
              "QARN_TEST_CHILD_KEPT=kept\nQARN_TEST_CHILD_GONE=(unset)\nQARN_TEST_CHILD_NEW=a=b\n");

    qarn_test_child_options exact;
    exact.exact_environment = true;
    // "ODD" has no '=' and the second entry is empty. Neither could be made with setenv(), so they
    // show that the entries are installed as written.
    exact.environment = {"ODD", "", "QARN_TEST_CHILD_NEW=1"};
    const qarn_test_child_result result = qarn_test_run_function(
        []
        {
            // Walks environ itself because getenv() finds only entries of the form NAME=value.
            for (char **entry = environ; *entry != NULL; ++entry)
            {
                printf("[%s]", *entry);
            }
            return 0;
        },
        exact);
    EXPECT_EQ(result.out, "[ODD][][QARN_TEST_CHILD_NEW=1]");
    EXPECT_STREQ(getenv("QARN_TEST_CHILD_GONE"), "gone") << "the test's own environment is left alone";
    unsetenv("QARN_TEST_CHILD_KEPT");
    unsetenv("QARN_TEST_CHILD_GONE");
}

TEST(qarn_test_child, program_runs_in_its_directory_with_its_environment)
{
    const std::string dir = qarn_test_make_scratch_dir("child");
    ASSERT_FALSE(dir.empty());
    qarn_test_child_options options;
    options.directory = dir;
    options.environment = {"QARN_TEST_CHILD_WORD=word"};
    // Standard input is /dev/null in the child, so read meets end of file at once, fails and lets
    // the echo run.
    const qarn_test_child_result result = qarn_test_run_program(
        {"sh", "-c", "pwd; echo \"$QARN_TEST_CHILD_WORD\" >&2; read line || echo no input; exit 3"}, options);
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.exit_code, 3);
    char resolved[4096];
    // pwd prints the directory with symbolic links resolved, which differs from dir where /tmp is
    // itself a link.
    ASSERT_NE(realpath(dir.c_str(), resolved), nullptr);
    EXPECT_EQ(result.out, std::string(resolved) + "\nno input\n");
    EXPECT_EQ(result.err, "word\n");

    qarn_test_child_options exact;
    exact.exact_environment = true;
    exact.environment = {"ONLY=1"};
    // This child's environment has no PATH; execvpe() searches with the PATH of the calling
    // process, not with the one it hands over.
    EXPECT_EQ(qarn_test_run_program({"env"}, exact).out, "ONLY=1\n") << "looked up in the test's PATH";

    options.directory = dir + "/missing";
    const qarn_test_child_result missing_dir = qarn_test_run_program({"true"}, options);
    // chdir() fails before exec is tried, hence 126 and not the 127 of a program that cannot be
    // started.
    EXPECT_EQ(missing_dir.exit_code, 126);
    EXPECT_NE(missing_dir.err.find("chdir"), std::string::npos) << missing_dir.err;
    EXPECT_TRUE(qarn_test_remove_tree(dir));
}

TEST(qarn_test_child, a_program_that_cannot_start_exits_127)
{
    const qarn_test_child_result result = qarn_test_run_program({"qarn-no-such-program"});
    // The fork itself succeeded: the child reports the failed exec on its standard error and
    // leaves through _exit(127), so this is a normal exit.
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.exit_code, 127);
    EXPECT_NE(result.err.find("qarn-no-such-program"), std::string::npos) << result.err;
}

void *print_from_a_thread(void *)
{
    printf("thread\n");
    return NULL;
}

TEST(qarn_test_capture, catches_stdio_iostreams_and_raw_writes)
{
    qarn_test_capture out(STDOUT_FILENO);
    qarn_test_capture err(STDERR_FILENO);
    // A failed ASSERT returns from the test body; the destructors of both captures then put the
    // descriptors back.
    ASSERT_TRUE(out.capturing());
    printf("printf ");
    std::cout << "cout ";
    // Moves "printf cout " out of the buffer before the raw write, which would otherwise come
    // first in the captured text.
    fflush(stdout);
    (void)!write(STDOUT_FILENO, "write\n", 6);
    fputs("fputs ", stderr);
    std::cerr << "cerr";
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, NULL, print_from_a_thread, NULL), 0);
    // The thread must be done before finish(), or its line could miss the capture.
    pthread_join(thread, NULL);
    EXPECT_EQ(err.finish(), "fputs cerr");
    EXPECT_EQ(out.finish(), "printf cout write\nthread\n");
    // The first call closed both descriptors and kept the text, so this one only returns the
    // stored string.
    EXPECT_EQ(out.finish(), "printf cout write\nthread\n") << "finish can be asked again";
}

TEST(qarn_test_capture, nested_captures_each_get_their_part_and_the_descriptor_comes_back)
{
    qarn_test_capture outer(STDOUT_FILENO);
    printf("outer ");
    {
        // "outer " may still be in stdio's buffer here. The constructor flushes before it
        // redirects, so the text goes to the outer capture and not to this one.
        qarn_test_capture inner(STDOUT_FILENO);
        printf("inner");
        EXPECT_EQ(inner.finish(), "inner");
    }
    // The inner capture saved a duplicate of the outer file's descriptor, which shares its offset,
    // so this text follows "outer " instead of overwriting it.
    printf("again");
    EXPECT_EQ(outer.finish(), "outer again");

    /* After both the descriptor is the test's again: a child inherits it, not a capture. */
    qarn_test_capture check(STDOUT_FILENO);
    printf("seen");
    EXPECT_EQ(check.finish(), "seen");
}
} // namespace
