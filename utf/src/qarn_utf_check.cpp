/* Reporting calls of test functions and fixture callbacks, and the long jump of fatal checks. */

#include "qarn_utf_internal.h"

#include <pthread.h>
#include <stdlib.h>

namespace
{
// Both flags last for the life of the process and are not reset here, so a second suite in the
// same run does not start with fresh warnings.
bool outside_suite_warned = false;
bool thread_warned = false;

// Ends the whole process, not just the test. Because it cannot return, callers may use the suite
// pointer after their null check without an else branch.
[[noreturn]] void fatal_misuse(const char *line)
{
    qarn_utf_printf("%s", line);
    exit(1);
}

bool on_suite_thread(const qarn_utf_suite *suite)
{
    return static_cast<int32_t>(qarn_tpi_get_thread_id()) == suite->thread_id;
}

// The throw path and the main-thread check share this flag, so a warning from one also counts for
// the other.
void warn_bad_thread_once(void)
{
    if (qarn_utfp_first_time(&thread_warned))
    {
        qarn_utf_printf(
            "UTF: [BAD EXCEPTION MACRO] Warning UTF exception throwing assertion used from non-main "
            "thread\n");
    }
}

// Every reporting call ends up here. Without a current suite there is nowhere to store a result,
// so misuse_line is printed and the process exits with status 1.
void record(int32_t kind, const char *misuse_line, const char *format, va_list args)
{
    qarn_utf_suite *suite = qarn_utfp_current_suite();
    if (suite == NULL)
    {
        fatal_misuse(misuse_line);
    }
    // One lock covers both the state change and the stored result, so reports from several threads
    // cannot lose an update or leave the two out of step.
    qarn_tpi_mutex_lock(&qarn_utf_suite_mutex);
    suite->result_state = qarn_utfp_next_state(suite->result_state, kind);
    qarn_utf_result_add_v(suite->result_set, suite, suite->this_test, suite->fixture_index, kind, 1, format,
                          args, 0.0f);
    qarn_tpi_mutex_unlock(&qarn_utf_suite_mutex);
}

const char misuse_pass[] = "UTF: Fatal error; explicit pass outside suite\n";
const char misuse_info[] = "UTF: Fatal error; information outside suite\n";
const char misuse_fail[] = "UTF: Fatal error; failure outside suite\n";
const char misuse_fatal[] = "UTF: Fatal error; fatal error outside suite\n";
const char misuse_skip[] = "UTF: Fatal error; test skipped with a message outside suite\n";
} // namespace

// Merges a new result into the state so far and relies on the numeric order of the result
// constants. The limits are inclusive except for a pass: a fatal on top of FAIL gives FATAL, and a
// failure on top of WARN gives FAIL. An unlisted kind leaves the state as it was.
int32_t qarn_utfp_next_state(int32_t state, int32_t kind)
{
    switch (kind)
    {
    case QARN_UTF_RESULT_PASS:
        return state < QARN_UTF_RESULT_PASS ? QARN_UTF_RESULT_PASS : state;
    case QARN_UTF_RESULT_INFO:
        return state <= QARN_UTF_RESULT_DEBUG ? QARN_UTF_RESULT_INFO : state;
    case QARN_UTF_RESULT_FAIL:
        return state <= QARN_UTF_RESULT_WARN ? QARN_UTF_RESULT_FAIL : state;
    case QARN_UTF_RESULT_FATAL:
        return state <= QARN_UTF_RESULT_FAIL ? QARN_UTF_RESULT_FATAL : state;
    case QARN_UTF_RESULT_SKIP:
        /* A skip after a failure must not hide it from the counters and the exit status. */
        return state <= QARN_UTF_RESULT_WARN ? QARN_UTF_RESULT_SKIP : state;
    default:
        return state;
    }
}

void qarn_utf_test_pass_v(const char *format, va_list args)
{
    // Only a pass may come without a format. The substitute text has no conversions, so args is
    // never read.
    record(QARN_UTF_RESULT_PASS, misuse_pass, format != NULL ? format : "(explicit pass)", args);
}

void qarn_utf_test_pass(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    qarn_utf_test_pass_v(format, args);
    va_end(args);
}

void qarn_utf_test_info_v(const char *format, va_list args)
{
    record(QARN_UTF_RESULT_INFO, misuse_info, format, args);
}

void qarn_utf_test_info(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    qarn_utf_test_info_v(format, args);
    va_end(args);
}

void qarn_utf_test_fail_v(const char *format, va_list args)
{
    record(QARN_UTF_RESULT_FAIL, misuse_fail, format, args);
}

void qarn_utf_test_fail(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    qarn_utf_test_fail_v(format, args);
    va_end(args);
}

// The failure must be recorded first, since the throw accepts only a state above WARN. The
// argument list is closed before the throw because control does not come back.
void qarn_utf_test_fail_throw(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    qarn_utf_test_fail_v(format, args);
    va_end(args);
    qarn_utf_test_throw();
}

// Never returns: it jumps, ends the calling thread or exits the process.
void qarn_utf_test_throw(void)
{
    qarn_utf_suite *suite = qarn_utfp_current_suite();
    if (suite != NULL)
    {
        const bool suite_thread = on_suite_thread(suite);
        if (!suite_thread)
        {
            warn_bad_thread_once();
        }
        qarn_tpi_mutex_lock(&qarn_utf_suite_mutex);
        const int32_t state = suite->result_state;
        // The lock is released before leaving, as a jump or thread exit would otherwise keep it
        // held and block the next report.
        qarn_tpi_mutex_unlock(&qarn_utf_suite_mutex);
        // The state is cumulative, so an earlier failure in the same state is enough; it need not
        // come from this call or this thread.
        if (state > QARN_UTF_RESULT_WARN)
        {
            if (suite_thread)
            {
                // The function that filled jump_buffer must still be active. The jump does not
                // unwind C++ objects, so frames it crosses must not rely on destructors.
                longjmp(suite->jump_buffer, 1);
            }
            /* The jump buffer belongs to the suite's thread: a worker ends itself instead,
             * its failure already recorded. */
            pthread_exit(NULL);
        }
    }
    // Reached without a suite or with a state of WARN or lower, and then even a worker thread
    // takes the whole process down.
    fatal_misuse("UTF: Fatal error; exit without a failure result\n");
}

// Records and returns; leaving the test takes a separate call to qarn_utf_test_throw.
void qarn_utf_test_fatal_v(const char *format, va_list args)
{
    record(QARN_UTF_RESULT_FATAL, misuse_fatal, format, args);
}

void qarn_utf_test_fatal(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    qarn_utf_test_fatal_v(format, args);
    va_end(args);
}

void qarn_utf_test_skip_v(const char *format, va_list args)
{
    record(QARN_UTF_RESULT_SKIP, misuse_skip, format, args);
}

void qarn_utf_test_skip(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    qarn_utf_test_skip_v(format, args);
    va_end(args);
}

// Outside a suite a true condition only warns, while a false one goes on to record and ends the
// process.
void qarn_utf_test_fail_unless(bool condition, const char *format, ...)
{
    qarn_utf_test_check_in_suite();
    if (!condition)
    {
        va_list args;
        va_start(args, format);
        qarn_utf_test_fail_v(format, args);
        va_end(args);
    }
}

void qarn_utf_test_fatal_unless(bool condition, const char *format, ...)
{
    qarn_utf_test_check_in_suite();
    if (!condition)
    {
        va_list args;
        va_start(args, format);
        qarn_utf_test_fatal_v(format, args);
        va_end(args);
    }
}

void qarn_utf_test_set_fixture_name(const char *format, ...)
{
    qarn_utf_suite *suite = qarn_utfp_current_suite();
    if (suite == NULL)
    {
        fatal_misuse("UTF: Fatal error; setting fixture name outside suite\n");
    }
    va_list args;
    va_start(args, format);
    qarn_tpi_mutex_lock(&qarn_utf_suite_mutex);
    qarn_utf_result_set_fixture_name_v(suite->result_set, format, args);
    qarn_tpi_mutex_unlock(&qarn_utf_suite_mutex);
    va_end(args);
}

// The text lives in the suite's fixture_pool, so it must not be passed to free or used after that
// pool is released.
char *qarn_utf_test_dsprintf(const char *format, ...)
{
    qarn_utf_suite *suite = qarn_utfp_current_suite();
    if (suite == NULL)
    {
        fatal_misuse("UTF: Fatal error; d[v]sprintf outside suite\n");
    }
    va_list args;
    va_start(args, format);
    qarn_tpi_mutex_lock(&qarn_utf_suite_mutex);
    char *text = qarn_utf_mempool_vsprintf(&suite->fixture_pool, format, args);
    qarn_tpi_mutex_unlock(&qarn_utf_suite_mutex);
    va_end(args);
    return text;
}

void qarn_utf_test_check_in_suite(void)
{
    // The suite is tested first so that calls inside a suite do not use up the single warning.
    if (qarn_utfp_current_suite() == NULL && qarn_utfp_first_time(&outside_suite_warned))
    {
        qarn_utf_printf("UTF: Warning; assertion used outside test suite\n");
    }
}

// Only warns and lets the caller continue. Outside a suite there is no thread to compare with, so
// it stays silent.
void qarn_utf_test_check_main_thread(void)
{
    qarn_utf_suite *suite = qarn_utfp_current_suite();
    if (suite != NULL && !on_suite_thread(suite))
    {
        warn_bad_thread_once();
    }
}
