/* Scenario program for the framework's own tests: a graphics-program style main whose runner
 * builds the suites named by "scenario=NAME" words on the command line (taken by the program's
 * argument parser), so that the framework's exit status, console text and XML report can be
 * checked from outside. Test bodies print "RUN suite/test/fixture" markers. */

#include "qarn_utf.h"
#include "qarn_utf_check.h"

#include <signal.h>
#include <stdlib.h>
#include <string.h>

namespace
{
// Accepted names in command-line order. The entries point at the string literals in the scenarios
// table, not at argv. A name given twice takes two slots, so its suites are built twice.
const char *scenario_names[16];
uint32_t scenario_count = 0;

uint32_t marker_fixture_index(qarn_utf_suite *suite)
{
    return suite->fixture_index;
}

// Reads suite->this_test, so it may be called only while a test is current. The fixture functions
// print their own lines without a test name.
void print_run_marker(qarn_utf_suite *suite)
{
    qarn_utf_printf("RUN %s/%s/%u\n", suite->name, suite->this_test->name, marker_fixture_index(suite));
}

/* ---- test bodies ---- */

void t_marker(qarn_utf_suite *suite)
{
    print_run_marker(suite);
}

void t_fail_once(qarn_utf_suite *suite)
{
    print_run_marker(suite);
    qarn_utf_test_fail("plain failure %d", 7);
}

void t_skip(qarn_utf_suite *suite)
{
    print_run_marker(suite);
    qarn_utf_test_skip("not here");
}

// The order matters: the failure is already recorded when the skip arrives, so the output shows
// which of the two results wins for one test.
void t_fail_then_skip(qarn_utf_suite *suite)
{
    print_run_marker(suite);
    qarn_utf_test_fail("first failure");
    qarn_utf_test_skip("skipped after failure");
}

void t_fatal_then_skip(qarn_utf_suite *suite)
{
    print_run_marker(suite);
    qarn_utf_test_fatal("fatal first");
    qarn_utf_test_skip("skipped after fatal");
}

// The value is 1, so the check against 2 fails. The line after it appears in the output only if a
// failed assertion gives control back to the body.
void t_assert_fails(qarn_utf_suite *suite)
{
    print_run_marker(suite);
    int value = 1;
    QARN_UTF_ASSERT_I(value, ==, 2);
    qarn_utf_printf("AFTER FATAL CHECK\n");
}

// The expectation fails and the assertion holds, so "REACHED END" shows that neither a failed
// expectation nor a passed assertion ends the body.
void t_expect_then_assert_passes(qarn_utf_suite *suite)
{
    print_run_marker(suite);
    QARN_UTF_EXPECT_I(1, ==, 2);
    QARN_UTF_ASSERT_I(3, ==, 3);
    qarn_utf_printf("REACHED END\n");
}

// Counterpart of t_assert_fails: the fatal result is reported by a direct call instead of a failed
// assertion macro, and the second line shows that the body goes on after it.
void t_fatal_no_jump(qarn_utf_suite *suite)
{
    print_run_marker(suite);
    qarn_utf_test_fatal("reported fatal");
    qarn_utf_printf("CONTINUED AFTER FATAL\n");
}

// The pass is recorded before the throw, so this test leaves its body early without having
// reported a failure.
void t_throw_after_pass(qarn_utf_suite *suite)
{
    print_run_marker(suite);
    qarn_utf_test_pass("all good");
    qarn_utf_test_throw();
}

// The two lines differ in level and in number, so a reader of the output can tell which level got
// through: 42 for debug, 43 for info.
void t_debug_log(qarn_utf_suite *suite)
{
    print_run_marker(suite);
    qarn_utf_log_debug("debug line %d\n", 42);
    qarn_utf_log_info("info line %d\n", 43);
}

// Reports a pass without any message. t_marker, by contrast, returns without reporting a result at
// all.
void t_pass_explicit(qarn_utf_suite *suite)
{
    print_run_marker(suite);
    qarn_utf_test_pass(NULL);
}

// The text holds "]]>", which would end an XML CDATA section early, along with ampersand, angle
// brackets and both kinds of quote, which matter in markup and attributes.
void t_xml_special(qarn_utf_suite *suite)
{
    print_run_marker(suite);
    qarn_utf_test_fail("bad ]]> cdata & <tag> 'q' \"dq\"");
}

// Never returns: it sleeps in steps of 50 ms without end, so only something outside the body can
// stop it.
void t_sleep_forever(qarn_utf_suite *suite)
{
    print_run_marker(suite);
    for (;;)
    {
        qarn_tpi_sleep_ns(50000000ull, 0);
    }
}

/* Long enough for four monitor intervals of one second, so a plain test would be aborted. */
void t_sleep_4500ms(qarn_utf_suite *suite)
{
    print_run_marker(suite);
    qarn_tpi_sleep_ns(4500000000ull, 0);
    qarn_utf_printf("LONG TEST DONE\n");
}

void t_sleep_500ms(qarn_utf_suite *suite)
{
    print_run_marker(suite);
    qarn_tpi_sleep_ns(500000000ull, 0);
}

// The signal is raised rather than caused by a bad memory access, so a handler that returns would
// let the body carry on after raise().
void t_segv(qarn_utf_suite *suite)
{
    print_run_marker(suite);
    raise(SIGSEGV);
}

// Unlike raise(), abort() does not come back to the caller even when a SIGABRT handler returns.
void t_abort(qarn_utf_suite *suite)
{
    print_run_marker(suite);
    abort();
}

// Shared by the loops of t_worker and worker_body, so both threads do the same number of rounds.
// It must stay above 77, or the single failure in worker_body is never reached.
const int worker_reports = 200;

// Runs beside the loop in t_worker and uses several kinds of report in each round, so that calls
// from two threads can interleave in any order.
void *worker_body(void *)
{
    for (int i = 0; i < worker_reports; ++i)
    {
        QARN_UTF_EXPECT_I(i, >=, 0, "worker %d", i);
        qarn_utf_test_info("worker info %d", i);
        // The condition is false only for i = 77, so the 200 rounds give exactly one "worker
        // failure 77" and the test as a whole has a failure that came from the worker.
        qarn_utf_test_fail_unless(i != 77, "worker failure %d", i);
        char *text = qarn_utf_test_dsprintf("worker text %d", i);
        qarn_utf_test_fail_unless(text != NULL, "no worker text");
    }
    return NULL;
}

void t_worker(qarn_utf_suite *suite)
{
    print_run_marker(suite);
    qarn_tpi_thread thread;
    // An assertion and not an expectation, because without a running thread the wait at the end
    // would have nothing valid to wait for.
    QARN_UTF_ASSERT(qarn_tpi_thread_create(&thread, worker_body, NULL));
    for (int i = 0; i < worker_reports; ++i)
    {
        qarn_utf_test_pass("main pass %d", i);
        void *memory = qarn_utf_mempool_alloc(&suite->fixture_pool, 24);
        QARN_UTF_EXPECT_P(memory, !=, NULL);
    }
    // The worker has to finish before the body returns; otherwise it could still be reporting
    // after this test is over, and the thread object is a local of this function.
    qarn_tpi_thread_wait(&thread, NULL);
}

// The assertion fails on a thread other than the one running the test body. The line after it
// tells whether the worker continued past the failure.
void *worker_fatal_body(void *)
{
    QARN_UTF_ASSERT_I(1, ==, 0, "from the worker");
    qarn_utf_printf("WORKER WENT ON\n");
    return NULL;
}

// The wait fixes the order of the two markers: the worker's line, if it is printed, comes before
// "MAIN WENT ON", which shows that the test's own thread was not cut short.
void t_worker_fatal(qarn_utf_suite *suite)
{
    print_run_marker(suite);
    qarn_tpi_thread thread;
    QARN_UTF_ASSERT(qarn_tpi_thread_create(&thread, worker_fatal_body, NULL));
    qarn_tpi_thread_wait(&thread, NULL);
    qarn_utf_printf("MAIN WENT ON\n");
}

/* Checks from class code as the Vulkan framework writes it (no exceptions, no RTTI). */
class checked_object
{
  public:
    explicit checked_object(int value) : m_value(value) {}
    // The line shows whether the local object in t_class_checks was destroyed, which depends on
    // how control leaves check() after its failed assertion.
    virtual ~checked_object()
    {
        qarn_utf_printf("OBJECT DESTROYED\n");
    }
    // With the value 5 from t_class_checks, 5 == 3 fails as an expectation and the body goes on,
    // the pointer check holds, and 5 < 2 fails as an assertion. No value can satisfy both number
    // checks, so the last line is reached only if a failed assertion returns.
    virtual void check(qarn_utf_suite *suite) const
    {
        QARN_UTF_EXPECT_I(m_value, ==, 3, "object in %s", suite->name);
        QARN_UTF_EXPECT_P(this, !=, NULL);
        QARN_UTF_ASSERT_U(m_value, <, 2u);
        qarn_utf_printf("AFTER OBJECT CHECK\n");
    }

  private:
    int m_value;
};

void t_class_checks(qarn_utf_suite *suite)
{
    print_run_marker(suite);
    const checked_object object(5);
    object.check(suite);
}

// 200 ms, used both by a test body and by a fixture destruction, so the two timing suites differ
// in where the sleep falls and not in its length.
const uint64_t timing_sleep_ns = 200000000ull;

void t_sleep_200ms(qarn_utf_suite *suite)
{
    print_run_marker(suite);
    qarn_tpi_sleep_ns(timing_sleep_ns, 0);
}

/* What the run loop has stored about the test before this one and about this run's start. */
void t_report_times(qarn_utf_suite *suite)
{
    print_run_marker(suite);
    const uint64_t now = qarn_tpi_get_time_ns();
    const uint64_t start = suite->this_test->start_time;
    // The subtraction is unsigned, so a start later than now would wrap to a huge age; 0 is
    // printed instead. Division drops the remainder: 3,500,000 ns prints as 3 ms. The previous
    // duration is read from the suite's first test, so this body fits only as the second test of
    // its suite.
    qarn_utf_printf("START AGE %llu ms, PREVIOUS DURATION %u ms\n",
                    static_cast<unsigned long long>(now >= start ? (now - start) / 1000000ull : 0),
                    suite->first_test->duration);
}

/* ---- fixtures ---- */

void *fx_marker_create(qarn_utf_suite *suite)
{
    qarn_utf_printf("CREATE %s/%u\n", suite->name, suite->fixture_index);
    // No test here reads or fills the block; what counts is that the fixture pointer is not null.
    return qarn_utf_mempool_alloc(&suite->fixture_pool, 64);
}

// Frees nothing, because the memory from fx_marker_create came from the suite's fixture_pool.
void fx_marker_destroy(qarn_utf_suite *suite)
{
    qarn_utf_printf("DESTROY %s/%u\n", suite->name, suite->fixture_index);
}

// Prints its marker first, so the output proves that creation was tried even though it yields no
// fixture.
void *fx_null_create(qarn_utf_suite *suite)
{
    qarn_utf_printf("CREATE %s/%u\n", suite->name, suite->fixture_index);
    return NULL;
}

void *fx_jump_create(qarn_utf_suite *suite)
{
    qarn_utf_printf("CREATE %s/%u\n", suite->name, suite->fixture_index);
    /* Enough to need a dedicated block, so a leaked pool is plain to see. */
    void *memory = qarn_utf_mempool_alloc(&suite->fixture_pool, 8000);
    // The condition is reversed on purpose: it holds only when the allocation failed, so a
    // successful one makes the assertion fail while the pool is already in use.
    QARN_UTF_ASSERT_P(memory, ==, NULL, "leaving fixture creation");
    return memory;
}

void fx_jump_destroy(qarn_utf_suite *suite)
{
    qarn_utf_printf("DESTROY %s/%u\n", suite->name, suite->fixture_index);
    // Paired with fx_marker_create the fixture is a real block, so this fails. The marker above is
    // printed first and stays visible however the assertion leaves the function.
    QARN_UTF_ASSERT(suite->fixture == NULL, "leaving fixture destruction");
}

void *fx_named_create(qarn_utf_suite *suite)
{
    // Only fixture 0 gets a name, so a suite with two fixtures has one named and one unnamed case
    // side by side.
    if (suite->fixture_index == 0)
    {
        qarn_utf_test_set_fixture_name("%s", "backend name");
    }
    return qarn_utf_mempool_alloc(&suite->fixture_pool, 16);
}

void fx_sleep_destroy(qarn_utf_suite *suite)
{
    qarn_utf_printf("DESTROY %s/%u\n", suite->name, suite->fixture_index);
    // Sleeps after the marker, so the 200 ms belong to fixture destruction and not to a test body.
    qarn_tpi_sleep_ns(timing_sleep_ns, 0);
}

/* ---- scenarios ---- */

struct build_state
{
    qarn_utf_mempool *suite_pool;
    qarn_utf_result_set *result_set;
    // Head of the suite chain that is handed to the run; stays null when no scenario has added a
    // suite.
    qarn_utf_suite *first;
    // Given as the previous suite to the next creation, which keeps the suites of several
    // scenarios in one chain in build order.
    qarn_utf_suite *last;
    // Once set it is never cleared. Build functions return nothing, so this is how they tell
    // scenario_runner to give up.
    bool failed;
};

// Creates a suite and appends it to the chain in state. By default it has no fixture functions and
// carries the generic flag. On failure the chain is left as it was and only failed is set.
qarn_utf_suite *add_suite(build_state *state, const char *name, uint32_t fixtures,
                          qarn_utf_fixture_create_func create = NULL,
                          qarn_utf_fixture_destroy_func destroy = NULL,
                          qarn_utf_test_flags flags = QARN_UTF_TEST_FLAG_GENERIC)
{
    qarn_utf_suite *suite = qarn_utf_suite_create_with_flags(state->suite_pool, name, fixtures, create,
                                                             destroy, state->result_set, state->last, flags);
    if (suite == NULL)
    {
        state->failed = true;
        return NULL;
    }
    if (state->first == NULL)
    {
        state->first = suite;
    }
    state->last = suite;
    return suite;
}

void build_mixed(build_state *state)
{
    qarn_utf_suite *suite = add_suite(state, "mixed", 1);
    qarn_utf_test_add(suite, 1, "fail_once", t_fail_once);
    qarn_utf_test_add(suite, 2, "pass_a", t_marker);
    qarn_utf_test_add(suite, 3, "pass_b", t_marker);
    qarn_utf_test_add(suite, 4, "pass_c", t_marker);
    qarn_utf_test_add(suite, 5, "skip_me", t_skip);
}

// Two tests on two fixtures give four RUN markers in a full run, half of them from a body that
// reports no result and half from one that reports a pass.
void build_passing(build_state *state)
{
    qarn_utf_suite *suite = add_suite(state, "passing", 2, fx_marker_create, fx_marker_destroy);
    qarn_utf_test_add(suite, 1, "implicit", t_marker);
    qarn_utf_test_add(suite, 2, "explicit", t_pass_explicit);
}

// Three chained suites show how far a null fixture reaches: to the two tests of its own suite, and
// to later suites that have no fixture functions of their own.
void build_null_fixture(build_state *state)
{
    qarn_utf_suite *first = add_suite(state, "null_fixture", 1, fx_null_create, fx_marker_destroy);
    qarn_utf_test_add(first, 1, "never_runs", t_marker);
    qarn_utf_test_add(first, 2, "later_test", t_marker);
    qarn_utf_suite *second = add_suite(state, "not_selected", 1);
    qarn_utf_test_add(second, 1, "unselected", t_marker);
    qarn_utf_suite *third = add_suite(state, "after_fatal", 1);
    qarn_utf_test_add(third, 1, "skipped_by_fatal", t_marker);
}

void build_fatal_check(build_state *state)
{
    qarn_utf_suite *suite = add_suite(state, "fatal_check", 1, fx_marker_create, fx_marker_destroy);
    qarn_utf_test_add(suite, 1, "assert_fails", t_assert_fails);
    qarn_utf_test_add(suite, 2, "expect_then_assert", t_expect_then_assert_passes);
    qarn_utf_test_add(suite, 3, "runs_after_fail", t_marker);
}

void build_fail_then_skip(build_state *state)
{
    qarn_utf_suite *suite = add_suite(state, "fail_then_skip", 1);
    qarn_utf_test_add(suite, 1, "fail_then_skip", t_fail_then_skip);
    qarn_utf_test_add(suite, 2, "only_skip", t_skip);
}

void build_fatal_then_skip(build_state *state)
{
    qarn_utf_suite *suite = add_suite(state, "fatal_then_skip", 1);
    qarn_utf_test_add(suite, 1, "fatal_then_skip", t_fatal_then_skip);
    qarn_utf_test_add(suite, 2, "later", t_marker);
}

// The test flagged as expected to fail uses a body that reports no failure, so the expectation is
// not met.
void build_expected_failure(build_state *state)
{
    qarn_utf_suite *suite = add_suite(state, "expected_failure", 1);
    qarn_utf_test_add_with_flags(suite, 1, "expected_to_fail", t_marker,
                                 QARN_UTF_TEST_FLAG_GENERIC | QARN_UTF_TEST_FLAG_EXPECTEDFAILURE);
    qarn_utf_test_add(suite, 2, "ordinary", t_marker);
}

// Two fixtures, so the output shows whether a fatal result on the first still lets the test run on
// the second.
void build_fatal_no_jump(build_state *state)
{
    qarn_utf_suite *suite = add_suite(state, "fatal_no_jump", 2);
    qarn_utf_test_add(suite, 1, "reports_fatal", t_fatal_no_jump);
}

void build_throw_after_pass(build_state *state)
{
    qarn_utf_suite *suite = add_suite(state, "throw_after_pass", 1);
    qarn_utf_test_add(suite, 1, "throws", t_throw_after_pass);
}

// Both checks hold, but they run while suites are still being built, when no test is current. The
// suite added afterwards shows whether the run goes on normally.
void build_outside_warn(build_state *state)
{
    QARN_UTF_EXPECT_I(1, ==, 1);
    QARN_UTF_EXPECT(true);
    qarn_utf_suite *suite = add_suite(state, "outside_warn", 1);
    qarn_utf_test_add(suite, 1, "after_warning", t_marker);
}

// Like build_outside_warn, but the check fails. No suite is added, so any effect on the exit
// status comes from the check alone.
void build_outside_fail(build_state *)
{
    QARN_UTF_EXPECT_I(1, ==, 2);
}

void build_log_outside(build_state *)
{
    qarn_utf_log_debug("never printed\n");
}

void build_debug_log(build_state *state)
{
    qarn_utf_suite *suite = add_suite(state, "debug_log", 1);
    qarn_utf_test_add(suite, 1, "logs", t_debug_log);
}

// Five suites with the same five tests, 25 in all, give selection by suite, test or flag something
// to tell apart. The flag sets differ within each suite, and one test has no flag at all.
void build_selection(build_state *state)
{
    static const char *const names[] = {"sel_a", "sel_b", "sel_c", "sel_d", "sel_e"};
    for (const char *name : names)
    {
        qarn_utf_suite *suite = add_suite(state, name, 1);
        qarn_utf_test_add_with_flags(suite, 1, "t1", t_marker,
                                     QARN_UTF_TEST_FLAG_SMOKETEST | QARN_UTF_TEST_FLAG_GENERIC);
        qarn_utf_test_add_with_flags(suite, 2, "t2", t_marker, QARN_UTF_TEST_FLAG_PERFORMANCE);
        qarn_utf_test_add_with_flags(suite, 3, "t3", t_marker, QARN_UTF_TEST_FLAG_GENERIC);
        qarn_utf_test_add_with_flags(suite, 4, "zero_flags", t_marker, 0);
        qarn_utf_test_add_with_flags(suite, 5, "not_resfail", t_marker,
                                     QARN_UTF_TEST_FLAG_GENERIC | QARN_UTF_TEST_FLAG_NOT_RESFAIL);
    }
}

void build_five_fixtures(build_state *state)
{
    qarn_utf_suite *suite = add_suite(state, "five", 5);
    qarn_utf_test_add(suite, 1, "first", t_marker);
    qarn_utf_test_add(suite, 2, "second", t_marker);
}

// Real fixture functions are given although the count is 0, so a CREATE or DESTROY line would
// reveal any call to them.
void build_zero_fixtures(build_state *state)
{
    qarn_utf_suite *suite = add_suite(state, "zero_fixtures", 0, fx_marker_create, fx_marker_destroy);
    qarn_utf_test_add(suite, 1, "never", t_marker);
}

// The destroy function is the plain marker, so the output shows whether it is called after
// creation was left early.
void build_jump_create(build_state *state)
{
    qarn_utf_suite *suite = add_suite(state, "jump_create", 1, fx_jump_create, fx_marker_destroy);
    qarn_utf_test_add(suite, 1, "not_called", t_marker);
}

void build_jump_destroy(build_state *state)
{
    qarn_utf_suite *suite = add_suite(state, "jump_destroy", 1, fx_marker_create, fx_jump_destroy);
    qarn_utf_test_add(suite, 1, "called", t_marker);
}

// The body fails on purpose, so that both the named and the unnamed fixture turn up in a failure
// report.
void build_fixture_name(build_state *state)
{
    qarn_utf_suite *suite = add_suite(state, "named", 2, fx_named_create, NULL);
    qarn_utf_test_add(suite, 1, "reports", t_fail_once);
}

// The test flagged against benchmarking stands between two ordinary ones, and another suite
// follows, so the output shows whether the run carries on past it.
void build_benchmark(build_state *state)
{
    qarn_utf_suite *suite = add_suite(state, "bench", 2, fx_marker_create, fx_marker_destroy);
    qarn_utf_test_add(suite, 1, "bench_a", t_marker);
    qarn_utf_test_add_with_flags(suite, 2, "no_bench", t_marker,
                                 QARN_UTF_TEST_FLAG_GENERIC | QARN_UTF_TEST_FLAG_NO_BENCHMARK);
    qarn_utf_test_add(suite, 3, "bench_after", t_marker);
    qarn_utf_suite *next = add_suite(state, "bench_next", 1);
    qarn_utf_test_add(next, 1, "bench_b", t_marker);
}

void build_xml_special(build_state *state)
{
    qarn_utf_suite *suite = add_suite(state, "xml&<suite>", 1);
    qarn_utf_test_add(suite, 1, "quote'amp&\"lt<", t_xml_special);
    qarn_utf_test_add(suite, 2, "clean", t_marker);
}

void build_worker(build_state *state)
{
    qarn_utf_suite *suite = add_suite(state, "worker", 1, fx_marker_create, fx_marker_destroy);
    qarn_utf_test_add(suite, 1, "reports_from_worker", t_worker);
}

void build_worker_fatal(build_state *state)
{
    qarn_utf_suite *suite = add_suite(state, "worker_fatal", 1);
    qarn_utf_test_add(suite, 1, "fatal_on_worker", t_worker_fatal);
}

void build_hang(build_state *state)
{
    qarn_utf_suite *suite = add_suite(state, "hang", 1);
    qarn_utf_test_add(suite, 1, "sleeps_forever", t_sleep_forever);
}

void build_longrunning(build_state *state)
{
    qarn_utf_suite *suite = add_suite(state, "longrunning", 1);
    qarn_utf_test_add_with_flags(suite, 1, "sleeps_long", t_sleep_4500ms,
                                 QARN_UTF_TEST_FLAG_GENERIC | QARN_UTF_TEST_FLAG_LONGRUNNING);
}

void build_short_sleep(build_state *state)
{
    qarn_utf_suite *suite = add_suite(state, "short_sleep", 1);
    qarn_utf_test_add(suite, 1, "sleeps_half_a_second", t_sleep_500ms);
}

// The order of the first two tests matters: t_report_times reads the duration of the suite's first
// test, which has to be the sleeping one.
void build_timing(build_state *state)
{
    qarn_utf_suite *suite = add_suite(state, "timing", 2);
    qarn_utf_test_add(suite, 1, "sleeps", t_sleep_200ms);
    qarn_utf_test_add(suite, 2, "follows", t_report_times);
    qarn_utf_suite *slow_destroy = add_suite(state, "timing_destroy", 1, fx_marker_create, fx_sleep_destroy);
    qarn_utf_test_add(slow_destroy, 1, "quick", t_marker);
}

void build_segv(build_state *state)
{
    qarn_utf_suite *suite = add_suite(state, "crash", 1);
    qarn_utf_test_add(suite, 1, "segv", t_segv);
}

void build_abort(build_state *state)
{
    qarn_utf_suite *suite = add_suite(state, "crash", 1);
    qarn_utf_test_add(suite, 1, "abort", t_abort);
}

// Covers the edges of registration: the id just below 0xF0000000 and that value itself, a name
// with the "QA_" prefix, then id 1 and the name "QA" each used a second time. The repeats must
// come after the entries they collide with.
void build_registration(build_state *state)
{
    qarn_utf_suite *suite = add_suite(state, "registration", 1);
    qarn_utf_test_add(suite, 0xEFFFFFFFu, "highest_id", t_marker);
    qarn_utf_test_add(suite, 0xF0000000u, "reserved_id", t_marker);
    qarn_utf_test_add(suite, 1, "QA_reserved_name", t_marker);
    qarn_utf_test_add(suite, 2, "QA", t_marker);
    qarn_utf_test_add(suite, 1, "same_id", t_marker);
    qarn_utf_test_add(suite, 3, "QA", t_marker);
}

void build_classes(build_state *state)
{
    qarn_utf_suite *suite = add_suite(state, "classes", 1);
    qarn_utf_test_add(suite, 1, "member_checks", t_class_checks);
}

// Mimics a failed suite creation without needing one: scenario_runner then returns the fatal
// status and runs nothing.
void build_setup_failure(build_state *state)
{
    state->failed = true;
}

struct scenario
{
    const char *name;
    void (*build)(build_state *state);
};

// Names must be unique: scenario_parser stops at the first match, but scenario_runner builds every
// entry that matches. They need not equal the suite names; "five_fixtures" builds the suite
// "five".
const scenario scenarios[] = {
    {"mixed", build_mixed},
    {"passing", build_passing},
    {"null_fixture", build_null_fixture},
    {"fatal_check", build_fatal_check},
    {"fail_then_skip", build_fail_then_skip},
    {"fatal_then_skip", build_fatal_then_skip},
    {"expected_failure", build_expected_failure},
    {"fatal_no_jump", build_fatal_no_jump},
    {"throw_after_pass", build_throw_after_pass},
    {"outside_warn", build_outside_warn},
    {"outside_fail", build_outside_fail},
    {"log_outside", build_log_outside},
    {"debug_log", build_debug_log},
    {"selection", build_selection},
    {"five_fixtures", build_five_fixtures},
    {"zero_fixtures", build_zero_fixtures},
    {"jump_create", build_jump_create},
    {"jump_destroy", build_jump_destroy},
    {"fixture_name", build_fixture_name},
    {"benchmark", build_benchmark},
    {"xml_special", build_xml_special},
    {"worker", build_worker},
    {"worker_fatal", build_worker_fatal},
    {"hang", build_hang},
    {"longrunning", build_longrunning},
    {"short_sleep", build_short_sleep},
    {"timing", build_timing},
    {"segv", build_segv},
    {"abort", build_abort},
    {"registration", build_registration},
    {"setup_failure", build_setup_failure},
    {"classes", build_classes},
};

// An array and not a pointer, so that sizeof gives 10 with the terminator and the prefix length is
// 10 - 1 = 9.
const char scenario_prefix[] = "scenario=";

// Returns true for a word it accepts. "scenario=mixed" is stored as "mixed"; a word without the
// prefix, an unknown name and a seventeenth scenario all give false.
bool scenario_parser(qarn_utf_test_spec *, qarn_utf_mempool *, const char *word)
{
    // A null word is accepted with nothing stored, and must be caught before strncmp reads it.
    if (word == NULL)
    {
        return true;
    }
    // The count is tested before anything is stored, which keeps the write further down inside the
    // 16 slots.
    if (strncmp(word, scenario_prefix, sizeof(scenario_prefix) - 1) != 0 ||
        scenario_count == sizeof(scenario_names) / sizeof(scenario_names[0]))
    {
        return false;
    }
    // Skips the 9 prefix characters. A bare "scenario=" leaves an empty name, which matches no
    // table entry and is refused.
    const char *name = word + sizeof(scenario_prefix) - 1;
    for (const scenario &known : scenarios)
    {
        if (strcmp(known.name, name) == 0)
        {
            scenario_names[scenario_count++] = known.name;
            return true;
        }
    }
    return false;
}

// Builds the chosen scenarios into one chain of suites and runs it. It relies on scenario_parser
// having filled scenario_names beforehand; with none chosen, the first suite passed to the run is
// null.
int scenario_runner(qarn_utf_test_spec *spec)
{
    qarn_utf_mempool result_pool;
    qarn_utf_mempool suite_pool;
    qarn_utf_result_set *result_set = NULL;
    const int status = qarn_utf_test_init_pools(&result_pool, &suite_pool, &result_set);
    if (status != 0)
    {
        return status;
    }
    build_state state = {&suite_pool, result_set, NULL, NULL, false};
    for (uint32_t i = 0; i < scenario_count; ++i)
    {
        for (const scenario &known : scenarios)
        {
            if (strcmp(known.name, scenario_names[i]) == 0)
            {
                known.build(&state);
            }
        }
        // Checked after each scenario, so that nothing more is built once one has failed.
        if (state.failed)
        {
            /* Released here only so that the leak checker of sanitizer builds stays quiet. */
            qarn_utf_mempool_term(&suite_pool);
            qarn_utf_result_set_destroy(result_set);
            qarn_utf_mempool_term(&result_pool);
            return QARN_UTF_RESULT_FATAL;
        }
    }
    // The pools and the result set are handed over by address and not released here afterwards,
    // unlike on the failure path above.
    return qarn_utf_test_run_and_report(spec, state.first, &result_pool, &suite_pool, &result_set);
}
} // namespace

int main(int argc, char **argv)
{
    qarn_tpi_init();
    // The status is kept in a variable so that qarn_tpi_term() can run after all framework work
    // and before the process returns it.
    const int status = qarn_utf_test_main(scenario_runner, scenario_parser, NULL, argc, argv);
    qarn_tpi_term();
    return status;
}
