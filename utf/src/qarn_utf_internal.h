#ifndef QARN_UTF_INTERNAL_H
#define QARN_UTF_INTERNAL_H

/* Framework internals shared between its source files. */

#include "qarn_utf.h"

#define QARN_UTFP_RULE        "=======================================================\n"
#define QARN_UTFP_NO_DURATION 0xFFFFFFFFFFFFFFFFull

/* The monitor thread reads the current suite and its test while the test thread changes
 * them, so both are always stored and loaded atomically. */
static inline qarn_utf_suite *qarn_utfp_current_suite(void)
{
    return __atomic_load_n(&qarn_utf_current_suite, __ATOMIC_ACQUIRE);
}

static inline void qarn_utfp_set_current_suite(qarn_utf_suite *suite)
{
    __atomic_store_n(&qarn_utf_current_suite, suite, __ATOMIC_RELEASE);
}

static inline void qarn_utfp_set_this_test(qarn_utf_suite *suite, qarn_utf_test *test)
{
    __atomic_store_n(&suite->this_test, test, __ATOMIC_RELEASE);
}

/* Once-per-process flag: true for the first caller only. */
static inline bool qarn_utfp_first_time(bool *flag)
{
    return !__atomic_exchange_n(flag, true, __ATOMIC_ACQ_REL);
}

/* Fixture indices a run or a listing of the suite visits; false when there are none. */
bool qarn_utfp_fixture_range(const qarn_utf_suite *suite, const qarn_utf_test_spec *spec, uint32_t *first,
                             uint32_t *last);

/* State of a fixture run after recording a result of the given kind. */
int32_t qarn_utfp_next_state(int32_t state, int32_t kind);

/* Fills the test_spec's defaults and parses argv; false when the program's parser refused its set-up. */
bool qarn_utfp_parse_arguments(qarn_utf_test_spec *spec, qarn_utf_arg_parser_func parser,
                               qarn_utf_help_printer_func help_printer);
void qarn_utfp_free_lists(qarn_utf_test_spec *spec);

void qarn_utfp_print_result_line(const qarn_utf_result *result);

/* Result recording with the clock reading to take as the moment of recording, for callers
 * that have just read the clock; value 0 for the variadic form. */
void qarn_utfp_result_add_at_v(qarn_utf_result_set *set, qarn_utf_suite *suite, qarn_utf_test *test,
                               uint32_t fixture_index, int32_t kind, int32_t higher_is_better, uint64_t now,
                               const char *format, va_list args, float value) QARN_UTF_PRINTF_FORMAT(8, 0);
void qarn_utfp_result_add_at(qarn_utf_result_set *set, qarn_utf_suite *suite, qarn_utf_test *test,
                             uint32_t fixture_index, int32_t kind, int32_t higher_is_better, uint64_t now,
                             const char *format, ...) QARN_UTF_PRINTF_FORMAT(8, 9);

/* The info logger for a suite the caller holds: prints or not, never ends the process. */
void qarn_utfp_log_info_for(qarn_utf_suite *suite, const char *format, ...) QARN_UTF_PRINTF_FORMAT(2, 3);

/* What the monitor remembers from one check to the next. */
typedef struct qarn_utfp_monitor_state
{
    uint32_t last_seen; /* progress count at the last check; all ones before the first */
    uint32_t checks;    /* checks in a row that saw no progress */
} qarn_utfp_monitor_state;

#define QARN_UTFP_MONITOR_START                                                                              \
    {                                                                                                        \
        0xFFFFFFFFu, 0u                                                                                      \
    }

typedef enum qarn_utfp_monitor_verdict
{
    QARN_UTFP_MONITOR_WAIT_AGAIN,
    QARN_UTFP_MONITOR_STOP,  /* no suite is current: the run has ended */
    QARN_UTFP_MONITOR_ABORT, /* the abort line is printed; the caller ends the process */
} qarn_utfp_monitor_verdict;

/* One check of the monitor thread, made after each wait that timed out; it prints what the
 * check prints. Kept apart from the waiting so that checks can be stepped one by one. */
qarn_utfp_monitor_verdict qarn_utfp_monitor_check(qarn_utf_monitor *monitor, qarn_utfp_monitor_state *state);

#endif
