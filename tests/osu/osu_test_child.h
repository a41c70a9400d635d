#ifndef OSU_TEST_CHILD_H
#define OSU_TEST_CHILD_H

/* Runs a piece of a test in a forked child, so that process-wide state (the settings store,
 * the environment, exit hooks) starts fresh and stays out of the test process. */

#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "qarn_test_scratch.h"

struct child_result
{
    int exit_code; /* -1 when the child did not exit normally */
    int signal;    /* the signal that ended it, or 0 */
    std::string out;
    std::string err;
};

/* The body's result is the child's exit code; the child leaves through exit(), so exit hooks
 * and stream flushing happen as in a program. */
template <typename Body> child_result run_in_child(Body body)
{
    fflush(stdout);
    fflush(stderr);
    FILE *out = tmpfile();
    FILE *err = tmpfile();
    child_result result = {-1, 0, "", ""};
    if (out == NULL || err == NULL)
    {
        return result;
    }
    const pid_t pid = fork();
    if (pid == 0)
    {
        dup2(fileno(out), STDOUT_FILENO);
        dup2(fileno(err), STDERR_FILENO);
        exit(body());
    }
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid)
    {
        if (WIFEXITED(status))
        {
            result.exit_code = WEXITSTATUS(status);
        }
        else if (WIFSIGNALED(status))
        {
            result.signal = WTERMSIG(status);
        }
    }
    result.out = qarn_test_read_stream(out);
    result.err = qarn_test_read_stream(err);
    fclose(out);
    fclose(err);
    return result;
}

#endif
