/* Monitor thread, crash handlers and the debug and info loggers. */

#include "qarn_utf_internal.h"

#include <execinfo.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace
{
// Bounds the array on the glibc handler's stack; backtrace keeps the most recent calls, so a
// deeper stack loses its outermost callers.
const int max_frames = 30;

// Reads the suite's message mask under the suite mutex and prints only when the caller's bit is
// set. The mutex is released before printing, so slow output does not hold up its other users. A
// suite without a test_spec gets mask 0 and logs nothing.
void vlog_masked(qarn_utf_suite *suite, uint32_t bit, const char *format, va_list args)
{
    qarn_tpi_mutex_lock(&qarn_utf_suite_mutex);
    const uint32_t mask = suite->test_spec != NULL ? suite->test_spec->message_mask : 0;
    qarn_tpi_mutex_unlock(&qarn_utf_suite_mutex);
    if ((mask & bit) != 0)
    {
        qarn_tpi_file *out = qarn_tpi_get_stdout();
        qarn_tpi_vfprintf(out, format, args);
        qarn_tpi_fflush(out);
    }
}

// Both handlers call this before they raise the signal again; otherwise raise would lead back into
// the handler instead of ending the process.
void restore_default_actions(void)
{
    signal(SIGABRT, SIG_DFL);
    signal(SIGSEGV, SIG_DFL);
}

void flush_streams(void)
{
    qarn_tpi_fflush(qarn_tpi_get_stdout());
    qarn_tpi_fflush(qarn_tpi_get_stderr());
}

/* Runs the site's crash_handler.sh from the working directory, if there is one. */
void run_site_hook(void)
{
    char command[1024];
    qarn_tpi_snprintf(
        command, sizeof(command),
        "if [ -x crash_handler.sh ]; then echo 'Executing crash handler'; ./crash_handler.sh %llu; "
        "else echo 'No crash handler found'; fi",
        static_cast<unsigned long long>(getpid()));
    qarn_utf_printf("Executing '%s'\n", command);
    // system waits for the script and returns a wait status, not the bare exit code: on Linux a
    // script that exits with 1 is printed as 256.
    const int status = system(command);
    qarn_utf_printf("crash_handler exited with status %d\n", status);
}
} // namespace

void qarn_utfp_log_info_for(qarn_utf_suite *suite, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    vlog_masked(suite, QARN_UTF_MESSAGE_INFO, format, args);
    va_end(args);
}

void qarn_utf_log_debug(const char *format, ...)
{
    qarn_utf_suite *suite = qarn_utfp_current_suite();
    if (suite == NULL)
    {
        qarn_utf_printf("UTF: Fatal error; debug message logged outside suite\n");
        exit(1);
    }
    va_list args;
    va_start(args, format);
    vlog_masked(suite, QARN_UTF_MESSAGE_DEBUG, format, args);
    va_end(args);
}

void qarn_utf_log_info(const char *format, ...)
{
    qarn_utf_suite *suite = qarn_utfp_current_suite();
    if (suite == NULL)
    {
        qarn_utf_printf("UTF: Fatal error; information logged outside suite\n");
        exit(1);
    }
    va_list args;
    va_start(args, format);
    vlog_masked(suite, QARN_UTF_MESSAGE_INFO, format, args);
    va_end(args);
}

qarn_utfp_monitor_verdict qarn_utfp_monitor_check(qarn_utf_monitor *monitor, qarn_utfp_monitor_state *state)
{
    const uint32_t count = __atomic_load_n(&monitor->progress_counter, __ATOMIC_SEQ_CST);
    /* One snapshot of the suite and its test: the run may end while this check runs, and
     * the logger used here never ends the process. */
    qarn_utf_suite *suite = qarn_utfp_current_suite();
    if (suite == NULL)
    {
        return QARN_UTFP_MONITOR_STOP;
    }
    const qarn_utf_test *test = __atomic_load_n(&suite->this_test, __ATOMIC_ACQUIRE);
    const bool longrunning = test != NULL && (test->flags & QARN_UTF_TEST_FLAG_LONGRUNNING) != 0;
    // With checks_before_abort 3 and a counter stuck at 7, the first check differs from the
    // all-ones start value and only records 7, the next two report no progress, and the fourth
    // aborts. A long-running test takes this branch at every check, so its stall count stays 0.
    if (count != state->last_seen || longrunning)
    {
        if (count == state->last_seen)
        {
            qarn_utfp_log_info_for(suite, "Detected no UTF progress, but in long running test.\n");
        }
        state->checks = 0;
        state->last_seen = count;
        return QARN_UTFP_MONITOR_WAIT_AGAIN;
    }
    ++state->checks;
    if (state->checks >= monitor->checks_before_abort)
    {
        qarn_utf_printf("UTF not progressing after %u checks. Aborting\n", state->checks);
        return QARN_UTFP_MONITOR_ABORT;
    }
    qarn_utf_printf("UTF not progressing.\n");
    return QARN_UTFP_MONITOR_WAIT_AGAIN;
}

void *qarn_utf_monitor_thread(void *argument)
{
    qarn_utf_monitor *monitor = static_cast<qarn_utf_monitor *>(argument);
    qarn_utfp_monitor_state state = QARN_UTFP_MONITOR_START;
    // A true return means the semaphore was posted, which ends the thread; false means the
    // interval ran out and a check is due.
    while (!qarn_tpi_sem_wait(&monitor->semaphore, monitor->interval))
    {
        const qarn_utfp_monitor_verdict verdict = qarn_utfp_monitor_check(monitor, &state);
        if (verdict == QARN_UTFP_MONITOR_STOP)
        {
            return NULL;
        }
        if (verdict == QARN_UTFP_MONITOR_ABORT)
        {
            // This raises SIGABRT, so with a backtrace handler installed a stalled run prints its
            // stack before it dies.
            abort();
        }
    }
    return NULL;
}

// Mode 1 takes the backtrace inside the process and mode 2 runs gdb on it; any other value leaves
// the signal actions untouched.
void qarn_utf_install_backtrace_handler(uint32_t mode)
{
    void (*handler)(int) = NULL;
    if (mode == 1)
    {
        handler = qarn_utf_backtrace_glibc_handler;
    }
    else if (mode == 2)
    {
        handler = qarn_utf_backtrace_gdb_handler;
    }
    if (handler == NULL)
    {
        return;
    }
    /* The first backtrace loads the unwinder; doing it now keeps that allocation out of a
     * handler that may run on a corrupt heap. */
    void *frames[2];
    backtrace(frames, 2);

    struct sigaction action;
    memset(&action, 0, sizeof(action));
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    // Without flags the handled signal stays blocked until its handler returns, and the action is
    // not reset automatically, which is why the handlers restore the defaults themselves.
    action.sa_flags = 0;
    sigaction(SIGSEGV, &action, NULL);
    sigaction(SIGABRT, &action, NULL);
}

void qarn_utf_backtrace_glibc_handler(int signal_number)
{
    flush_streams();
    void *frames[max_frames];
    const int count = backtrace(frames, max_frames);
    char **texts = backtrace_symbols(frames, count);
    if (texts != NULL)
    {
        qarn_utf_printf("*** BACKTRACE: %d stack frames found ***\n", count);
        for (int i = 0; i < count; ++i)
        {
            qarn_utf_printf("%s\n", texts[i]);
        }
        // backtrace_symbols puts the array and its strings in one malloc block, so a single free
        // releases them all.
        free(texts);
    }
    else
    {
        qarn_utf_printf("*** BACKTRACE: No memory for stack frame ***\n");
    }
    restore_default_actions();
    run_site_hook();
    // The signal is still blocked here and stays pending until the handler returns. Then the
    // default action ends the process, and its parent sees the original signal as the cause.
    raise(signal_number);
}

void qarn_utf_backtrace_gdb_handler(int signal_number)
{
    restore_default_actions();
    flush_streams();
    qarn_utf_printf("\nSEGFAULT\n");
    char command[1024];
    const int pid = static_cast<int>(getpid());
    // gdb attaches by process id while this process waits in system, and its output is redirected
    // to stderr. If gdb cannot be started, the shell's status is printed and the site hook still
    // runs.
    qarn_tpi_snprintf(
        command, sizeof(command),
        "gdb -batch -ex 'set confirm off' -ex 'set pagination off' -ex 'set height 0' -ex 'set width "
        "0' -ex 'echo *** BACKTRACE ***\\n' -ex 'thread apply all bt' -ex 'quit' /proc/%i/exe %i 1>&2",
        pid, pid);
    qarn_utf_printf("Executing '%s'\n", command);
    const int status = system(command);
    qarn_utf_printf("gdb exited with status %d \n", status);
    run_site_hook();
    raise(signal_number);
}
