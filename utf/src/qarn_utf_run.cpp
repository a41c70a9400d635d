/* Framework entry, pool set-up, the suite list and the run loop with fixture create and
 * destroy under the suite's jump buffer. */

#include "qarn_utf_internal.h"

#include <string.h>

namespace
{
const uint64_t ns_per_ms = 1000000ull;
const double ns_per_second = 1e9;

bool provenance_printed = false;
// Stays true for the rest of the process once set, so a restart point holds back fixtures of the
// first selected test only. With restart_fixture 3 and fixtures 0 to 5, that test runs 3, 4 and 5
// and the next one runs 0 to 5.
bool restart_fixture_reached = false;

void qarn_utf_print_platform_provenance(void)
{
    qarn_utf_printf(QARN_UTFP_RULE);
    qarn_utf_printf("UTF: Platform Provenance\n");
    qarn_utf_printf(QARN_UTFP_RULE);
    qarn_utf_printf("\n  Hardware: %s\n  OS:       %s\n\n", "K17 r0p0", "Linux");
}

void log_fixture_line(qarn_utf_suite *suite, const char *what)
{
    /* The info logger's own test, made before the line's arguments are gathered. */
    if ((suite->test_spec->message_mask & QARN_UTF_MESSAGE_INFO) == 0)
    {
        return;
    }
    const qarn_utf_test *test = suite->this_test;
    const char *fixture_name = qarn_utf_result_set_fixture_name(suite->result_set);
    // The short form drops the fixture part only when there is nothing to tell apart: a single
    // fixture without a name.
    if (suite->fixture_count == 1 && fixture_name[0] == '\0')
    {
        qarn_utf_log_info("%s: S:{%s} T:{%s [0x%.4x]} D:{%d}\n", what, suite->name, test->name, test->id,
                          static_cast<int>(test->duration));
    }
    else
    {
        qarn_utf_log_info("%s: S:{%s} T:{%s [0x%.4x]} F:{%s [0x%.2x]} D:{%d}\n", what, suite->name,
                          test->name, test->id, fixture_name, suite->fixture_index,
                          static_cast<int>(test->duration));
    }
}

// False means the caller must neither create the fixture nor call the test.
bool expected_failure_gate(qarn_utf_suite *suite)
{
    const qarn_utf_test_spec *spec = suite->test_spec;
    if ((spec->run_flags & QARN_UTF_RUN_FLAG_EXPECTED_FAILURES_OFF) != 0 &&
        (suite->this_test->flags & QARN_UTF_TEST_FLAG_EXPECTEDFAILURE) != 0)
    {
        // A result has to be reported here: run_fixture gives an implicit pass to a run that
        // leaves the state at NONE.
        qarn_utf_test_fail("UTF: Test marked as 'Expected Failure' not run");
        return false;
    }
    return true;
}

void count_progress(qarn_utf_suite *suite)
{
    // The pointer is set only while qarn_utf_run_suite_list is working. The add is atomic because
    // the counter sits in the structure that is handed to the monitor thread.
    if (suite->progress_counter != NULL)
    {
        __atomic_add_fetch(suite->progress_counter, 1, __ATOMIC_ACQ_REL);
    }
}

// On true the fixture pool is live and the caller owes one qarn_utf_fixture_destroy. On false the
// pool is already released, or was never set up, and destroy must not be called.
bool qarn_utf_fixture_create(qarn_utf_suite *suite)
{
    suite->fixture = NULL;
    if (!qarn_utf_mempool_init(&suite->fixture_pool, 4096))
    {
        qarn_utf_test_fatal("UTF: Failed fixture mempool allocate");
        return false;
    }
    if (suite->fixture_create == NULL)
    {
        // No callback counts as success, with suite->fixture left NULL.
        return true;
    }
    // One jump buffer serves creation, the test and destruction in turn. A jump is valid only
    // while the function that called setjmp is still running, so each phase has to arm the buffer
    // again before it calls out.
    if (setjmp(suite->jump_buffer) == 0)
    {
        void *data = suite->fixture_create(suite);
        // NULL is the callback's failure value, so a callback without data of its own must still
        // return some non-null pointer.
        if (data != NULL)
        {
            suite->fixture = data;
            return true;
        }
        qarn_utf_mempool_term(&suite->fixture_pool);
        qarn_utf_test_fatal("UTF: Failed fixture creation");
        return false;
    }
    /* Left by a fatal check: the pool is released here, since no destroy follows. */
    qarn_utf_mempool_term(&suite->fixture_pool);
    suite->fixture = NULL;
    qarn_utf_test_fatal("UTF: Exception during fixture creation");
    return false;
}

void qarn_utf_fixture_destroy(qarn_utf_suite *suite)
{
    if (suite->fixture_destroy != NULL)
    {
        // The buffer is armed again because it still points into the caller, just after the test
        // call. A fatal check in the destroy callback would otherwise land there, and the caller
        // would run destroy a second time.
        if (setjmp(suite->jump_buffer) == 0)
        {
            suite->fixture_destroy(suite);
        }
        else
        {
            qarn_utf_test_fatal("UTF: Exception during fixture destruction");
        }
    }
    /* Released also after a long jump out of destroy, so no fixture memory is lost. */
    qarn_utf_mempool_term(&suite->fixture_pool);
    suite->fixture = NULL;
}

/* Duration of the test call in ns (0 unless timed: only a Benchmark result uses it), or all
 * ones when the test was not called. *finished gets a clock reading that stands for the end of
 * the whole fixture run, or 0 when there is none. */
uint64_t qarn_utf_test_execute(qarn_utf_suite *suite, bool timed, uint64_t *finished)
{
    *finished = 0;
    if (!expected_failure_gate(suite))
    {
        // Distinct from 0, which is the normal answer of an untimed run, so the caller can tell
        // that the test was never called.
        return QARN_UTFP_NO_DURATION;
    }
    log_fixture_line(suite, "Initializing");
    if (!qarn_utf_fixture_create(suite))
    {
        return QARN_UTFP_NO_DURATION;
    }
    log_fixture_line(suite, "Running");
    count_progress(suite);

    /* Read again after a long jump, so it must live in memory; a jump can only come after the
     * direct path has stored it. */
    volatile uint64_t start = 0;
    if (setjmp(suite->jump_buffer) == 0)
    {
        if (timed)
        {
            start = qarn_tpi_get_time_ns();
        }
        // A test without a function still has its fixture created and destroyed, and gets the
        // implicit pass if nothing else reports.
        if (suite->this_test->function != NULL)
        {
            suite->this_test->function(suite);
        }
    }
    /* Without a destroy callback only the pool release follows, so the end of the call is
     * also the end of the fixture run; a callback's time must be measured after it. */
    const bool destroy_callback = suite->fixture_destroy != NULL;
    const uint64_t end = timed || !destroy_callback ? qarn_tpi_get_time_ns() : 0;
    qarn_utf_fixture_destroy(suite);
    *finished = destroy_callback ? 0 : end;
    return timed ? end - start : 0;
}

// Each path returns false, so the loop in run_fixture that steps through allocation numbers ends
// after one call. The outcome of the test travels through suite->result_state, not through this
// return value.
bool qarn_utf_test_execute_resfail(qarn_utf_suite *suite, uint64_t allocation_number)
{
    (void)allocation_number; /* no allocation failures are injected */
    if (!expected_failure_gate(suite) || !qarn_utf_fixture_create(suite))
    {
        return false;
    }
    log_fixture_line(suite, "Running");
    count_progress(suite);
    if (setjmp(suite->jump_buffer) == 0)
    {
        if (suite->this_test->function != NULL)
        {
            suite->this_test->function(suite);
        }
    }
    qarn_utf_fixture_destroy(suite);
    return false;
}

void record_benchmark(qarn_utf_suite *suite, uint64_t duration, uint32_t repeats)
{
    // A run of 1500000 ns becomes 0.0015 s and is printed as 0.001500. The text keeps the double,
    // while the stored value is narrowed to float.
    const double seconds = static_cast<double>(duration) / ns_per_second;
    qarn_tpi_mutex_lock(&qarn_utf_suite_mutex);
    qarn_utf_result_add(suite->result_set, suite, suite->this_test, suite->fixture_index,
                        QARN_UTF_RESULT_BENCHMARK, 0, static_cast<float>(seconds),
                        "Count: %1.6f, Units: \"%s\", Type: %u (logged because --benchmark=%u)", seconds, "s",
                        0u, repeats);
    qarn_tpi_mutex_unlock(&qarn_utf_suite_mutex);
}

/* One fixture index of the current test; false when the restart point held it back. *now is
 * a clock reading that still stands for the present (0: none) and becomes the reading at the
 * end of the fixture run, so one reading serves as the end of one run and the start of the
 * next. */
bool run_fixture(qarn_utf_suite *suite, qarn_utf_test_spec *spec, int32_t carried, bool *benchmark_on,
                 int32_t *state_out, uint64_t *now)
{
    qarn_utf_test *test = suite->this_test;
    qarn_utf_result_set *set = suite->result_set;
    qarn_tpi_mutex_lock(&qarn_utf_suite_mutex);
    // Name and state start afresh once per fixture index, not once per benchmark repeat, so the
    // repeats of one index share a single final state.
    set->fixture_name = "";
    suite->result_state = QARN_UTF_RESULT_NONE;
    qarn_tpi_mutex_unlock(&qarn_utf_suite_mutex);

    if (!restart_fixture_reached)
    {
        // A negative restart_fixture means no restart point. The early return leaves *now
        // untouched and counts nothing, so a held-back index does not show up in the totals.
        if (spec->restart_fixture >= 0 && static_cast<int64_t>(suite->fixture_index) < spec->restart_fixture)
        {
            return false;
        }
        restart_fixture_reached = true;
    }
    test->start_time = *now != 0 ? *now : qarn_tpi_get_time_ns();
    uint64_t finished = 0;

    if ((spec->run_flags & QARN_UTF_RUN_FLAG_RESFAIL) != 0)
    {
        // Result values are compared as severities, and one above FAIL is fatal. The value is
        // carried across tests and suites, so after one fatal result each later selected run is
        // only recorded as skipped.
        if (carried > QARN_UTF_RESULT_FAIL)
        {
            qarn_utf_test_skip("UTF: Earlier fatal result");
        }
        else
        {
            uint64_t number = static_cast<uint64_t>(spec->resfail_start);
            while (qarn_utf_test_execute_resfail(suite, number) &&
                   number + 1 <= static_cast<uint64_t>(spec->resfail_end))
            {
                ++number;
            }
        }
    }
    else
    {
        // Zero repeats still means one run, an untimed one. With 3, the fixture is created, used
        // and destroyed three times, and each timed call adds its own benchmark result.
        const uint32_t runs = spec->benchmark_repeats != 0 ? spec->benchmark_repeats : 1;
        if (carried > QARN_UTF_RESULT_FAIL)
        {
            for (uint32_t run = 0; run < runs; ++run)
            {
                qarn_utf_test_skip("UTF: Earlier fatal result");
            }
            *benchmark_on = false;
        }
        else
        {
            for (uint32_t run = 0; run < runs; ++run)
            {
                // The flag behind benchmark_on belongs to the whole suite run. A run that is not
                // timed, or whose test was not called, clears it for the runs that follow in that
                // suite.
                const bool timed = *benchmark_on && (test->flags & QARN_UTF_TEST_FLAG_NO_BENCHMARK) == 0;
                const uint64_t duration = qarn_utf_test_execute(suite, timed, &finished);
                if (timed && duration != QARN_UTFP_NO_DURATION)
                {
                    record_benchmark(suite, duration, spec->benchmark_repeats);
                }
                else
                {
                    *benchmark_on = false;
                }
            }
        }
    }

    *now = finished != 0 ? finished : qarn_tpi_get_time_ns();

    // Counted per fixture index, not per test or repeat: a test run on 4 fixtures adds 4, however
    // many benchmark repeats each one had.
    set->tests_considered++;
    if ((test->flags & QARN_UTF_TEST_FLAG_EXPECTEDFAILURE) != 0)
    {
        set->tests_expected_to_fail++;
    }
    /* Worker threads of a test record under the mutex; one hold reads the state and records
     * the implicit pass, as the reporting calls would. */
    qarn_tpi_mutex_lock(&qarn_utf_suite_mutex);
    int32_t state = suite->result_state;
    if (state == QARN_UTF_RESULT_NONE)
    {
        // The local copy must follow the stored state, since the counting below and the caller's
        // carried value are taken from it after the mutex is released.
        state = qarn_utfp_next_state(state, QARN_UTF_RESULT_PASS);
        suite->result_state = state;
        qarn_utfp_result_add_at(set, suite, test, suite->fixture_index, QARN_UTF_RESULT_PASS, 1, *now,
                                "(implicit pass)");
    }
    qarn_tpi_mutex_unlock(&qarn_utf_suite_mutex);
    // Skip is tested before the comparison with WARN, so a skipped run cannot be counted as
    // passed. A failed or fatal run raises neither counter.
    if (state == QARN_UTF_RESULT_SKIP)
    {
        set->tests_skipped++;
    }
    else if (state <= QARN_UTF_RESULT_WARN)
    {
        set->tests_passed++;
    }
    *state_out = state;
    return true;
}

// Returns the worst state seen so far, starting from the one passed in. Returns that run no test
// hand it back unchanged, so an earlier fatal result still reaches the suites behind.
int32_t qarn_utf_suite_run(qarn_utf_suite *suite, qarn_utf_test_spec *spec, int32_t carried)
{
    if (qarn_utfp_first_time(&provenance_printed))
    {
        qarn_utf_print_platform_provenance();
    }
    suite->test_spec = spec;
    suite->thread_id = static_cast<int32_t>(qarn_tpi_get_thread_id());
    qarn_utfp_set_current_suite(suite);

    if (!qarn_utf_suite_selected(suite, spec))
    {
        return carried;
    }
    qarn_utf_printf(QARN_UTFP_RULE);
    qarn_utf_printf("UTF: Running %s\n", suite->name);
    qarn_utf_printf(QARN_UTFP_RULE);

    uint32_t first = 0;
    uint32_t last = 0;
    const bool has_fixtures = qarn_utfp_fixture_range(suite, spec, &first, &last);
    if (suite->first_test == NULL)
    {
        return carried;
    }
    qarn_utf_result_set *set = suite->result_set;

    bool any_selected = false;
    bool all_passed = true;
    bool benchmark_on = spec->benchmark_repeats != 0;
    /* The reading at the end of a test's last fixture run also starts the test right behind
     * it; after a test that is not selected the clock is read afresh. */
    uint64_t now = 0;
    for (qarn_utf_test *test = suite->first_test; test != NULL; test = test->next)
    {
        // Must come before the selection check, which is given only the suite and the spec and so
        // has no other way to learn which test is meant.
        qarn_utfp_set_this_test(suite, test);
        if (!qarn_utf_test_selected(suite, spec))
        {
            now = 0;
            continue;
        }
        any_selected = true;
        if (!has_fixtures)
        {
            // The selected test has used up the restart point although no fixture of it can run.
            // The suite is still counted as considered, and as passed if nothing else fails.
            restart_fixture_reached = true;
            continue;
        }
        const uint64_t test_start = now != 0 ? now : qarn_tpi_get_time_ns();
        now = test_start;
        for (uint64_t index = first; index <= last; ++index)
        {
            suite->fixture_index = static_cast<uint32_t>(index);
            int32_t state = QARN_UTF_RESULT_NONE;
            if (!run_fixture(suite, spec, carried, &benchmark_on, &state, &now))
            {
                continue;
            }
            // Only the worst state is kept: a pass after a failure does not lower it.
            carried = state > carried ? state : carried;
            all_passed = all_passed && state < QARN_UTF_RESULT_FAIL;
        }
        // Covers all fixture runs of the test, with their creation and destruction, and is cut to
        // whole milliseconds: 2999999 ns gives 2.
        test->duration = static_cast<uint32_t>((now - test_start) / ns_per_ms);
        // Needed when the restart point lies beyond the last fixture. With restart_fixture 10 and
        // fixtures 0 to 3 the first selected test runs nothing, and the next one must start at 0
        // again.
        restart_fixture_reached = true;
    }

    if (any_selected)
    {
        set->suites_considered++;
        if (all_passed)
        {
            set->suites_passed++;
        }
    }
    return carried;
}

void qarn_utf_run_suite_list(qarn_utf_test_spec *spec, qarn_utf_suite *first_suite)
{
    qarn_utf_monitor monitor;
    memset(&monitor, 0, sizeof(monitor));
    monitor.interval = spec->monitor_timeout;
    monitor.checks_before_abort = 3;

    bool monitor_running = false;
    qarn_tpi_thread monitor_thread;
    // Listing runs no tests, so it needs no monitor. If the semaphore or the thread cannot be had,
    // the suites run without one.
    if (spec->list_mode == 0 && spec->monitor != 0 && qarn_tpi_sem_init(&monitor.semaphore, 0))
    {
        monitor_running = qarn_tpi_thread_create(&monitor_thread, qarn_utf_monitor_thread, &monitor);
        if (!monitor_running)
        {
            qarn_tpi_sem_term(&monitor.semaphore);
        }
    }

    int32_t carried = QARN_UTF_RESULT_NONE;
    for (qarn_utf_suite *suite = first_suite; suite != NULL; suite = suite->next)
    {
        // Set even when no monitor runs; the tests then count into a structure that is merely not
        // watched.
        suite->progress_counter = &monitor.progress_counter;
        if (spec->list_mode != 0)
        {
            qarn_utf_suite_list(suite, spec);
        }
        else
        {
            carried = qarn_utf_suite_run(suite, spec, carried);
        }
    }

    qarn_utfp_set_current_suite(NULL);
    if (monitor_running)
    {
        // The order matters: the post comes before the wait for the thread, and the semaphore may
        // go only after that wait, as the thread holds a pointer to this stack's monitor.
        qarn_tpi_sem_post(&monitor.semaphore);
        qarn_tpi_thread_wait(&monitor_thread, NULL);
        qarn_tpi_sem_term(&monitor.semaphore);
    }
    /* The counter lived on this stack; the suites outlive it until the pools go. */
    for (qarn_utf_suite *suite = first_suite; suite != NULL; suite = suite->next)
    {
        suite->progress_counter = NULL;
    }
}

int qarn_utf_test_parse_and_run(qarn_utf_runner_func runner, qarn_utf_arg_parser_func parser,
                                qarn_utf_help_printer_func help_printer, int argc, char **argv)
{
    qarn_utf_test_spec spec;
    memset(&spec, 0, sizeof(spec));
    spec.argc = argc;
    spec.argv = argv;
    // Suite creation and qarn_utf_test_init_pools read the spec through this global while the
    // runner works. It points to a local, so each way out sets it back to NULL.
    qarn_utf_current_test_spec = &spec;
    if (!qarn_utf_mempool_init(&spec.arg_pool, 256))
    {
        qarn_utf_printf("UTF: Failed to allocate arg_pool");
        qarn_utf_current_test_spec = NULL;
        return QARN_UTF_RESULT_FATAL;
    }

    int status;
    if (!qarn_utfp_parse_arguments(&spec, parser, help_printer))
    {
        status = QARN_UTF_RESULT_FATAL;
    }
    else if (spec.first_test != 0 && spec.first_test == spec.last_test && spec.suite_name == NULL)
    {
        // Registration rejects a repeated ID only within one suite, so a single ID can match a
        // test in several of them. A range such as 2 to 5 is accepted without a suite.
        qarn_utf_printf(
            "UTF: Cannot univocally identify a test only with a --testid. Please provide a --suite.\n");
        status = QARN_UTF_RESULT_FATAL;
    }
    else
    {
        // The separate marker is tested instead of the mask, so a mask given as 0 stays 0. The
        // message mask has no such marker, and 0 there selects the default.
        if (spec.include_given == 0)
        {
            spec.include_mask = QARN_UTF_TEST_FLAG_ALL;
        }
        if (spec.message_mask == 0)
        {
            spec.message_mask = QARN_UTF_MESSAGE_DEFAULT;
        }
        status = runner(&spec);
    }

    qarn_utf_mempool_term(&spec.arg_pool);
    qarn_utfp_free_lists(&spec);
    qarn_utf_current_test_spec = NULL;
    // Results milder than the chosen level end as 0: with error_level 3 a status of 2 gives 0 and
    // 3 stays 3. Failed argument parsing passes through the same filter.
    return status < spec.error_level ? 0 : status;
}
} // namespace

// Both ends are inclusive, and false means there is nothing to run. With 4 fixtures, a request for
// 1 to 9 gives 1 to 3, while one starting at 5 gives false because 5 lies above 3.
bool qarn_utfp_fixture_range(const qarn_utf_suite *suite, const qarn_utf_test_spec *spec, uint32_t *first,
                             uint32_t *last)
{
    /* A suite without fixtures runs none, instead of wrapping to the largest index. */
    if (suite->fixture_count == 0)
    {
        return false;
    }
    *first = static_cast<uint32_t>(spec->first_fixture);
    const uint32_t highest = suite->fixture_count - 1;
    if (spec->last_fixture < 0)
    {
        *last = highest;
    }
    else
    {
        const uint32_t wanted = static_cast<uint32_t>(spec->last_fixture);
        *last = wanted < highest ? wanted : highest;
    }
    return *last >= *first;
}

int qarn_utf_test_main(qarn_utf_runner_func runner, qarn_utf_arg_parser_func parser,
                       qarn_utf_help_printer_func help_printer, int argc, char **argv)
{
    // The mutex has to exist before the runner starts, since running fixtures and recording
    // results lock it, and it is ended only after the runner has returned.
    if (!qarn_tpi_mutex_init(&qarn_utf_suite_mutex))
    {
        qarn_utf_printf("UTF: Failed to allocate UTF suite mutex");
        return QARN_UTF_RESULT_FATAL;
    }
    const int status = qarn_utf_test_parse_and_run(runner, parser, help_printer, argc, argv);
    qarn_tpi_mutex_term(&qarn_utf_suite_mutex);
    return status;
}

// On success the caller owns both pools and the set, and can hand them to
// qarn_utf_test_run_and_report for release. On failure whatever was set up is released again and
// *result_set is not written.
int qarn_utf_test_init_pools(qarn_utf_mempool *result_pool, qarn_utf_mempool *suite_pool,
                             qarn_utf_result_set **result_set)
{
    if (!qarn_utf_mempool_init(result_pool, 1024))
    {
        return QARN_UTF_RESULT_FATAL;
    }
    if (!qarn_utf_mempool_init(suite_pool, 1024))
    {
        qarn_utf_mempool_term(result_pool);
        return QARN_UTF_RESULT_FATAL;
    }
    qarn_utf_result_set *set = qarn_utf_result_set_create(result_pool);
    if (set == NULL)
    {
        qarn_utf_mempool_term(suite_pool);
        qarn_utf_mempool_term(result_pool);
        return QARN_UTF_RESULT_FATAL;
    }
    const qarn_utf_test_spec *spec = qarn_utf_current_test_spec;
    // There is a spec only inside qarn_utf_test_main; without one the set keeps the values it was
    // created with.
    if (spec != NULL)
    {
        set->benchmark_repeats = spec->benchmark_repeats;
        set->consolidation_method = spec->consolidation_method;
    }
    *result_set = set;
    return 0;
}

int32_t qarn_utf_test_run_and_report(qarn_utf_test_spec *spec, qarn_utf_suite *first_suite,
                                     qarn_utf_mempool *result_pool, qarn_utf_mempool *suite_pool,
                                     qarn_utf_result_set **result_set)
{
    qarn_utf_run_suite_list(spec, first_suite);
    int32_t worst = 0;
    if (spec->list_mode == 0)
    {
        // The report has to come before the releases below, as it reads the result set. In list
        // mode it is left out and the function returns 0.
        worst = qarn_utf_result_set_report(result_set != NULL ? *result_set : NULL, spec->message_mask);
    }
    qarn_utf_mempool_term(suite_pool);
    if (result_set != NULL)
    {
        // The set was created from result_pool, so it is destroyed while that pool still exists.
        // The caller's pointer is then cleared so that it does not dangle.
        qarn_utf_result_set_destroy(*result_set);
        *result_set = NULL;
    }
    qarn_utf_mempool_term(result_pool);
    return worst;
}
