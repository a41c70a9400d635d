#ifndef QARN_TEST_CHILD_H
#define QARN_TEST_CHILD_H

/* Runs a function or a program in a child process: process-wide state (settings read once,
 * the environment, exit hooks) starts fresh there, and a crash, an exit or a hang stays out of
 * the test process. The result tells how the child ended and what it printed on standard
 * output and standard error, kept apart. A child that outlives its time limit is killed with
 * everything it started. */

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

extern char **environ;

struct qarn_test_child_options
{
    /* "NAME=value" sets a variable and a bare "NAME" removes it. With exact_environment the
     * child's environment is these entries as written instead, malformed ones included. */
    std::vector<std::string> environment;
    bool exact_environment = false;
    std::string directory; /* working directory of the child; empty keeps the test's */
    unsigned time_limit_ms = 60000;
};

struct qarn_test_child_result
{
    bool exited = false;    /* ended through exit() or by returning */
    int exit_code = -1;     /* its status when it exited, else -1 */
    int signal = 0;         /* the signal that ended it, else 0 */
    bool timed_out = false; /* killed at the time limit */
    pid_t pid = -1;         /* the child's process id (a program keeps it) */
    std::string out;
    std::string err;
};

/* How the child ended and its standard error, for failure messages. */
inline std::ostream &operator<<(std::ostream &stream, const qarn_test_child_result &result)
{
    if (result.timed_out)
    {
        stream << "killed at the time limit";
    }
    else if (result.exited)
    {
        stream << "exit " << result.exit_code;
    }
    else
    {
        stream << "signal " << result.signal << " (" << strsignal(result.signal) << ")";
    }
    return stream << "; stderr:\n" << result.err;
}

namespace qarn_test_childp
{
inline long long monotonic_ms()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (long long)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

/* Child side, before the body or the program: its own process group (so that the time limit
 * reaches grandchildren too), the streams, the directory and the environment. Failures end
 * the child with 126 and a line on its standard error. An exact environment is installed here
 * for a body; a program gets it from exec. */
inline void prepare(int out, int err, const qarn_test_child_options &options, char **exact)
{
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    const int null_input = open("/dev/null", O_RDONLY);
    if (null_input >= 0)
    {
        dup2(null_input, STDIN_FILENO);
        close(null_input);
    }
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    close(out);
    close(err);
    if (!options.directory.empty() && chdir(options.directory.c_str()) != 0)
    {
        fprintf(stderr, "chdir %s: %s\n", options.directory.c_str(), strerror(errno));
        _exit(126);
    }
    if (options.exact_environment)
    {
        if (exact != nullptr)
        {
            environ = exact;
        }
        return;
    }
    for (const std::string &entry : options.environment)
    {
        const size_t equals = entry.find('=');
        if (equals == std::string::npos)
        {
            unsetenv(entry.c_str());
        }
        else
        {
            setenv(entry.substr(0, equals).c_str(), entry.c_str() + equals + 1, 1);
        }
    }
}

/* Reads both streams until they close and the child has ended; past the deadline it kills
 * the child's process group and goes on reading what is left. Processes the child left
 * behind in its group end with it. */
inline void collect(pid_t pid, int out, int err, unsigned limit_ms, qarn_test_child_result &result)
{
    const long long deadline = monotonic_ms() + limit_ms;
    struct pollfd fds[2] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
    std::string *sinks[2] = {&result.out, &result.err};
    int open_count = 2;
    int status = 0;
    bool reaped = false;
    for (;;)
    {
        if (!reaped)
        {
            const pid_t waited = waitpid(pid, &status, WNOHANG);
            reaped = waited == pid || (waited < 0 && errno != EINTR);
        }
        if (reaped && open_count == 0)
        {
            break;
        }
        if (!result.timed_out && monotonic_ms() >= deadline)
        {
            kill(-pid, SIGKILL);
            kill(pid, SIGKILL);
            result.timed_out = true;
        }
        /* Once the child has ended only what is already there is read: a grandchild that
         * keeps a stream open does not hold the test. */
        const int wait_ms = reaped ? 0 : open_count == 0 ? 1 : 20;
        const int ready = poll(fds, 2, wait_ms);
        if (ready < 0 && errno != EINTR)
        {
            break;
        }
        if (ready <= 0)
        {
            if (reaped)
            {
                break;
            }
            continue;
        }
        for (int i = 0; i < 2; ++i)
        {
            if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0)
            {
                continue;
            }
            char buffer[4096];
            const ssize_t got = read(fds[i].fd, buffer, sizeof(buffer));
            if (got > 0)
            {
                sinks[i]->append(buffer, (size_t)got);
            }
            else if (got == 0 || errno != EINTR)
            {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_count;
            }
        }
    }
    kill(-pid, SIGKILL); /* whatever the child left running */
    for (const struct pollfd &entry : fds)
    {
        if (entry.fd >= 0)
        {
            close(entry.fd);
        }
    }
    result.exited = reaped && WIFEXITED(status);
    result.exit_code = result.exited ? WEXITSTATUS(status) : -1;
    result.signal = reaped && WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

/* Runs the body, or the program when argv is given, in a child. */
inline qarn_test_child_result run(const std::function<int()> *body, const std::vector<std::string> *argv,
                                  const qarn_test_child_options &options)
{
    qarn_test_child_result result;
    /* Everything the child needs is built before the fork. */
    std::vector<std::string> words = argv != nullptr ? *argv : std::vector<std::string>();
    std::vector<char *> raw_argv;
    for (std::string &word : words)
    {
        raw_argv.push_back(&word[0]);
    }
    raw_argv.push_back(nullptr);
    std::vector<std::string> entries = options.environment;
    std::vector<char *> exact;
    for (std::string &entry : entries)
    {
        exact.push_back(&entry[0]);
    }
    exact.push_back(nullptr);

    int out_pipe[2];
    int err_pipe[2];
    if (pipe2(out_pipe, O_CLOEXEC) != 0)
    {
        result.err = std::string("pipe: ") + strerror(errno);
        return result;
    }
    if (pipe2(err_pipe, O_CLOEXEC) != 0)
    {
        result.err = std::string("pipe: ") + strerror(errno);
        close(out_pipe[0]);
        close(out_pipe[1]);
        return result;
    }
    /* What the test process has buffered is not printed again by the child. */
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0)
    {
        close(out_pipe[0]);
        close(err_pipe[0]);
        prepare(out_pipe[1], err_pipe[1], options, body != nullptr ? exact.data() : nullptr);
        if (body != nullptr)
        {
            /* exit(), not _exit(): exit hooks and stream flushing happen as in a program. */
            exit((*body)());
        }
        /* The program is looked up in the test's PATH whatever environment it gets. */
        execvpe(raw_argv[0], raw_argv.data(), options.exact_environment ? exact.data() : environ);
        fprintf(stderr, "exec %s: %s\n", raw_argv[0], strerror(errno));
        _exit(127);
    }
    close(out_pipe[1]);
    close(err_pipe[1]);
    if (pid < 0)
    {
        result.err = std::string("fork: ") + strerror(errno);
        close(out_pipe[0]);
        close(err_pipe[0]);
        return result;
    }
    setpgid(pid, pid); /* also here, so that a kill at the limit never misses the group */
    result.pid = pid;
    collect(pid, out_pipe[0], err_pipe[0], options.time_limit_ms, result);
    return result;
}
} // namespace qarn_test_childp

/* Runs the body in a forked child; its return value is the child's exit status. */
inline qarn_test_child_result qarn_test_run_function(const std::function<int()> &body,
                                                     const qarn_test_child_options &options = {})
{
    return qarn_test_childp::run(&body, nullptr, options);
}

/* Runs the program (looked up in PATH, as a shell would) with its arguments; argv[0] is the
 * program. A program that cannot be started exits 127. */
inline qarn_test_child_result qarn_test_run_program(const std::vector<std::string> &argv,
                                                    const qarn_test_child_options &options = {})
{
    return qarn_test_childp::run(nullptr, &argv, options);
}

#endif
