#ifndef QARN_UTF_H
#define QARN_UTF_H

/* Unit-test framework of the graphics programs: arena pools, suites and tests, the parsed
 * command line, results and reports, the reporting calls, the run loop, the monitor thread,
 * the crash handlers and the loggers.
 *
 * Everything is plain structures and functions so that plain-structure code and the Vulkan
 * classes (built without exceptions and run-time type information) use it alike. Fatal
 * checks leave a test by longjmp through the running suite's jump buffer: code between a
 * fatal check and its fixture-run step must not rely on destructors running. */

#include <setjmp.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#include "qarn_tpi.h"

#define QARN_UTF_PRINTF_FORMAT(fmt_index, args_index) __attribute__((format(printf, fmt_index, args_index)))

/* ---- Memory pools ----------------------------------------------------------------------- */

/* One heap allocation: this header, then directly behind it the data. */
typedef struct qarn_utf_mempool_block
{
    struct qarn_utf_mempool_block *next;
    uint64_t size; /* data bytes */
    uint64_t used; /* a multiple of 16 in the head block */
    uint8_t *data;
} qarn_utf_mempool_block;

/* The header keeps the data on the heap's 16-byte alignment. */
static_assert(sizeof(qarn_utf_mempool_block) % 16 == 0, "pool block header must keep 16-byte granules");

typedef struct qarn_utf_mempool
{
    qarn_utf_mempool_block *head; /* NULL before a successful init and after term */
    uint64_t block_size;          /* data bytes of an ordinary block */
    qarn_tpi_mutex mutex;
} qarn_utf_mempool;

#define QARN_UTF_MEMPOOL_DEFAULT_BLOCK_SIZE 4096u
#define QARN_UTF_MEMPOOL_GRANULE            16u
/* Longest text the pool formatter stores, terminator included. */
#define QARN_UTF_MESSAGE_MAX 1024

bool qarn_utf_mempool_init(qarn_utf_mempool *pool, uint64_t block_size);
void *qarn_utf_mempool_alloc(qarn_utf_mempool *pool, uint64_t size);
bool qarn_utf_mempool_term(qarn_utf_mempool *pool);
char *qarn_utf_mempool_vsprintf(qarn_utf_mempool *pool, const char *format, va_list args)
    QARN_UTF_PRINTF_FORMAT(2, 0);

/* ---- Test flags, run flags, message mask, result kinds -------------------------------- */

typedef uint32_t qarn_utf_test_flags;
enum : uint32_t
{
    QARN_UTF_TEST_FLAG_NONE = 0,
    QARN_UTF_TEST_FLAG_SMOKETEST = 0x2,
    QARN_UTF_TEST_FLAG_PERFORMANCE = 0x4,
    QARN_UTF_TEST_FLAG_DEPRECATED = 0x8,
    QARN_UTF_TEST_FLAG_EXPECTEDFAILURE = 0x10,
    QARN_UTF_TEST_FLAG_GENERIC = 0x20,
    QARN_UTF_TEST_FLAG_RESFAIL = 0x40,
    QARN_UTF_TEST_FLAG_NOT_RESFAIL = 0x80,   /* not selected under --resfail */
    QARN_UTF_TEST_FLAG_LONGRUNNING = 0x100,  /* the monitor never aborts it */
    QARN_UTF_TEST_FLAG_NO_BENCHMARK = 0x200, /* no automatic Benchmark result */
    QARN_UTF_TEST_FLAG_ALL = 0xFFFFFFFFu,
};

/* Run flags of the parsed command line. */
enum : uint32_t
{
    QARN_UTF_RUN_FLAG_STORE_RESULTS = 0x2,
    QARN_UTF_RUN_FLAG_NO_BUFFER = 0x4,
    QARN_UTF_RUN_FLAG_EXPECTED_FAILURES_OFF = 0x8,
    QARN_UTF_RUN_FLAG_RESFAIL = 0x10,
};

/* Message mask: one bit per result kind, plus the summary. */
enum : uint32_t
{
    QARN_UTF_MESSAGE_PASS = 0x1,
    QARN_UTF_MESSAGE_DEBUG = 0x2,
    QARN_UTF_MESSAGE_INFO = 0x4,
    QARN_UTF_MESSAGE_WARN = 0x8,
    QARN_UTF_MESSAGE_FAIL = 0x10,
    QARN_UTF_MESSAGE_FATAL = 0x20,
    QARN_UTF_MESSAGE_ABORT = 0x40,
    QARN_UTF_MESSAGE_SUMMARY = 0x80,
    QARN_UTF_MESSAGE_SKIP = 0x100,
    QARN_UTF_MESSAGE_DEFAULT = 0xFFFFFEF8u,
};

typedef int32_t qarn_utf_result_kind;
enum : int32_t
{
    QARN_UTF_RESULT_BENCHMARK = -4,
    QARN_UTF_RESULT_BENCHMARK_STATS = -3,
    QARN_UTF_RESULT_SKIP = -2,
    QARN_UTF_RESULT_NONE = -1, /* state only, never recorded */
    QARN_UTF_RESULT_PASS = 0,
    QARN_UTF_RESULT_DEBUG = 1,
    QARN_UTF_RESULT_INFO = 2,
    QARN_UTF_RESULT_WARN = 3,
    QARN_UTF_RESULT_FAIL = 4,
    QARN_UTF_RESULT_FATAL = 5,
    QARN_UTF_RESULT_ABORT = 6,
};

typedef enum
{
    QARN_UTF_CONSOLIDATE_MEAN = 0,
    QARN_UTF_CONSOLIDATE_MEDIAN = 1,
    QARN_UTF_CONSOLIDATE_MIN = 2,
    QARN_UTF_CONSOLIDATE_MAX = 3,
    QARN_UTF_CONSOLIDATE_BEST = 4,
} qarn_utf_consolidation_method;

/* ---- Records ----------------------------------------------------------------------------- */

typedef struct qarn_utf_suite qarn_utf_suite;
typedef struct qarn_utf_test qarn_utf_test;
typedef struct qarn_utf_result qarn_utf_result;
typedef struct qarn_utf_result_set qarn_utf_result_set;

typedef void *(*qarn_utf_fixture_create_func)(qarn_utf_suite *suite);
typedef void (*qarn_utf_fixture_destroy_func)(qarn_utf_suite *suite);
typedef void (*qarn_utf_test_func)(qarn_utf_suite *suite);

/* The parsed command line; lives for the whole qarn_utf_test_main call. */
typedef struct qarn_utf_test_spec
{
    int32_t list_mode; /* 0 run, 1 suites, 2 tests, 3 fixtures */
    char *suite_name;
    char **suite_list;
    uint32_t suite_list_count;
    char **test_list;
    uint32_t test_list_count;
    char **excluded_suites;
    uint32_t excluded_suites_count;
    char **excluded_tests;
    uint32_t excluded_tests_count;
    char *first_suite;
    char *last_suite;
    char *test_name;
    int64_t restart_test;
    int64_t first_test;
    int64_t last_test;
    int64_t restart_fixture;
    int64_t first_fixture;
    int64_t last_fixture;
    int64_t resfail_start;
    int64_t resfail_end;
    char *xml_report_name;
    uint32_t benchmark_repeats;
    uint32_t consolidation_method;
    uint8_t validate;
    uint8_t monitor;
    uint64_t monitor_timeout; /* ns between monitor checks; 0 never checks */
    uint32_t exclude_mask;
    uint32_t include_mask;
    uint8_t include_given;
    uint32_t run_flags;
    uint32_t message_mask;
    int32_t error_level;
    int32_t argc;
    char **argv;
    qarn_utf_mempool arg_pool;
} qarn_utf_test_spec;

struct qarn_utf_suite
{
    qarn_utf_suite *next;
    const char *name;
    qarn_utf_test_spec *test_spec;
    qarn_utf_fixture_create_func fixture_create;
    qarn_utf_fixture_destroy_func fixture_destroy;
    uint32_t fixture_count;
    qarn_utf_test_flags default_test_flags;
    qarn_utf_mempool fixture_pool;
    void *fixture; /* what fixture_create returned for the current fixture run */
    uint32_t fixture_index;
    qarn_utf_mempool *pool; /* the suite pool; tests are allocated there */
    qarn_utf_result_set *result_set;
    qarn_utf_test *first_test;
    qarn_utf_test *last_test;
    qarn_utf_test *this_test;
    int32_t result_state; /* worst-so-far of the fixture run; -1 none yet */
    jmp_buf jump_buffer;
    int32_t thread_id;
    uint32_t *progress_counter;
    struct qarn_utfp_test_index *test_index; /* registration's id and name index, in the suite pool */
};

struct qarn_utf_test
{
    qarn_utf_test *next;
    uint32_t id; /* below 0xF0000000 */
    const char *name;
    qarn_utf_test_func function;
    qarn_utf_test_flags flags;
    uint32_t duration;   /* ms of the last run over all fixtures */
    uint64_t start_time; /* monotonic ns at the start of the current fixture run */
};

struct qarn_utf_result
{
    qarn_utf_result *next;
    qarn_utf_suite *suite;
    const char *suite_name;
    const char *test_name;
    uint32_t test_id;
    uint32_t fixture_index;
    const char *fixture_name;
    int32_t kind;
    const char *message;
    float value; /* seconds, for Benchmark results */
    uint32_t duration;
    int32_t higher_is_better;
};

#define QARN_UTF_KIND_COUNT 7 /* kinds 0 to 6 are counted */

struct qarn_utf_result_set
{
    uint64_t start_time;
    qarn_utf_result *first_result;
    qarn_utf_result *last_result;
    qarn_utf_mempool pool;
    uint32_t tests_considered;
    uint32_t tests_passed;
    uint32_t tests_expected_to_fail;
    uint32_t tests_skipped;
    uint32_t suites_considered;
    uint32_t suites_passed;
    uint32_t kind_counts[QARN_UTF_KIND_COUNT];
    uint32_t benchmark_repeats;
    uint32_t consolidation_method;
    const char *fixture_name;
};

/* ---- Globals ------------------------------------------------------------------------------ */

extern qarn_utf_suite *qarn_utf_current_suite;
extern qarn_tpi_mutex qarn_utf_suite_mutex;
extern qarn_utf_test_spec *qarn_utf_current_test_spec;

/* ---- Printers ------------------------------------------------------------------------------ */

int qarn_utf_printf(const char *format, ...) QARN_UTF_PRINTF_FORMAT(1, 2);
int qarn_utf_report_printf(const char *format, ...) QARN_UTF_PRINTF_FORMAT(1, 2);

/* ---- Suites and tests ---------------------------------------------------------------------- */

qarn_utf_suite *qarn_utf_suite_create(qarn_utf_mempool *suite_pool, const char *name, uint32_t fixture_count,
                                      qarn_utf_fixture_create_func fixture_create,
                                      qarn_utf_fixture_destroy_func fixture_destroy,
                                      qarn_utf_result_set *result_set, qarn_utf_suite *previous);
qarn_utf_suite *qarn_utf_suite_create_with_flags(qarn_utf_mempool *suite_pool, const char *name,
                                                 uint32_t fixture_count,
                                                 qarn_utf_fixture_create_func fixture_create,
                                                 qarn_utf_fixture_destroy_func fixture_destroy,
                                                 qarn_utf_result_set *result_set, qarn_utf_suite *previous,
                                                 qarn_utf_test_flags default_test_flags);
void qarn_utf_test_add(qarn_utf_suite *suite, uint32_t id, const char *name, qarn_utf_test_func function);
void qarn_utf_test_add_with_flags(qarn_utf_suite *suite, uint32_t id, const char *name,
                                  qarn_utf_test_func function, qarn_utf_test_flags flags);
void qarn_utf_test_add_full(qarn_utf_suite *suite, uint32_t id, const char *name, qarn_utf_test_func function,
                            qarn_utf_test_flags flags);

/* ---- Results and reports ------------------------------------------------------------------- */

qarn_utf_result_set *qarn_utf_result_set_create(qarn_utf_mempool *pool);
void qarn_utf_result_set_destroy(qarn_utf_result_set *set);
void qarn_utf_result_add_v(qarn_utf_result_set *set, qarn_utf_suite *suite, qarn_utf_test *test,
                           uint32_t fixture_index, int32_t kind, int32_t higher_is_better, const char *format,
                           va_list args, float value) QARN_UTF_PRINTF_FORMAT(7, 0);
void qarn_utf_result_add(qarn_utf_result_set *set, qarn_utf_suite *suite, qarn_utf_test *test,
                         uint32_t fixture_index, int32_t kind, int32_t higher_is_better, float value,
                         const char *format, ...) QARN_UTF_PRINTF_FORMAT(8, 9);
const char *qarn_utf_result_set_fixture_name(qarn_utf_result_set *set);
void qarn_utf_result_set_fixture_name_v(qarn_utf_result_set *set, const char *format, va_list args)
    QARN_UTF_PRINTF_FORMAT(2, 0);
char *qarn_utf_result_set_sprintf(qarn_utf_result_set *set, const char *format, ...)
    QARN_UTF_PRINTF_FORMAT(2, 3);
/* Name of a kind in report lines ("Pass", "Fail", ...); "" for -1 and unknown values. */
const char *qarn_utf_result_kind_name(int32_t kind);
int32_t qarn_utf_result_set_report(qarn_utf_result_set *set, uint32_t message_mask);
int32_t qarn_utf_result_set_print_details(qarn_utf_result_set *set, uint32_t message_mask);
void qarn_utf_result_set_consolidate(qarn_utf_result_set *set);
float qarn_utf_benchmark_statistics(float *values, uint32_t count, uint32_t method,
                                    const qarn_utf_result *result);
void qarn_utf_result_set_print_summary(qarn_utf_result_set *set, uint32_t message_mask);
void qarn_utf_result_set_write_xml(qarn_utf_result_set *set);

/* ---- Reporting calls (used from test functions and fixture callbacks) -------------------- */

void qarn_utf_test_pass(const char *format, ...) QARN_UTF_PRINTF_FORMAT(1, 2);
void qarn_utf_test_pass_v(const char *format, va_list args) QARN_UTF_PRINTF_FORMAT(1, 0);
void qarn_utf_test_info(const char *format, ...) QARN_UTF_PRINTF_FORMAT(1, 2);
void qarn_utf_test_info_v(const char *format, va_list args) QARN_UTF_PRINTF_FORMAT(1, 0);
void qarn_utf_test_fail(const char *format, ...) QARN_UTF_PRINTF_FORMAT(1, 2);
void qarn_utf_test_fail_v(const char *format, va_list args) QARN_UTF_PRINTF_FORMAT(1, 0);
[[noreturn]] void qarn_utf_test_fail_throw(const char *format, ...) QARN_UTF_PRINTF_FORMAT(1, 2);
[[noreturn]] void qarn_utf_test_throw(void);
void qarn_utf_test_fatal(const char *format, ...) QARN_UTF_PRINTF_FORMAT(1, 2);
void qarn_utf_test_fatal_v(const char *format, va_list args) QARN_UTF_PRINTF_FORMAT(1, 0);
void qarn_utf_test_skip(const char *format, ...) QARN_UTF_PRINTF_FORMAT(1, 2);
void qarn_utf_test_skip_v(const char *format, va_list args) QARN_UTF_PRINTF_FORMAT(1, 0);
void qarn_utf_test_fail_unless(bool condition, const char *format, ...) QARN_UTF_PRINTF_FORMAT(2, 3);
void qarn_utf_test_fatal_unless(bool condition, const char *format, ...) QARN_UTF_PRINTF_FORMAT(2, 3);
void qarn_utf_test_set_fixture_name(const char *format, ...) QARN_UTF_PRINTF_FORMAT(1, 2);
char *qarn_utf_test_dsprintf(const char *format, ...) QARN_UTF_PRINTF_FORMAT(1, 2);
void qarn_utf_test_check_in_suite(void);
void qarn_utf_test_check_main_thread(void);

/* Loggers: print without recording, when the message mask shows debug (0x2) or info (0x4). */
void qarn_utf_log_debug(const char *format, ...) QARN_UTF_PRINTF_FORMAT(1, 2);
void qarn_utf_log_info(const char *format, ...) QARN_UTF_PRINTF_FORMAT(1, 2);

/* ---- Entry and run loop --------------------------------------------------------------------- */

typedef int (*qarn_utf_runner_func)(qarn_utf_test_spec *spec);
/* Called with word NULL once before parsing, then with every word the framework does not know. */
typedef bool (*qarn_utf_arg_parser_func)(qarn_utf_test_spec *spec, qarn_utf_mempool *arg_pool,
                                         const char *word);
typedef void (*qarn_utf_help_printer_func)(int last_print_result);

int qarn_utf_test_main(qarn_utf_runner_func runner, qarn_utf_arg_parser_func parser,
                       qarn_utf_help_printer_func help_printer, int argc, char **argv);
int qarn_utf_test_init_pools(qarn_utf_mempool *result_pool, qarn_utf_mempool *suite_pool,
                             qarn_utf_result_set **result_set);
int32_t qarn_utf_test_run_and_report(qarn_utf_test_spec *spec, qarn_utf_suite *first_suite,
                                     qarn_utf_mempool *result_pool, qarn_utf_mempool *suite_pool,
                                     qarn_utf_result_set **result_set);

/* ---- Command line and selection ------------------------------------------------------------- */

bool qarn_utf_match_option(const char *option, const char *word, const char **value);
uint32_t qarn_utf_parse_number(const char *text, bool *error);
uint32_t qarn_utf_parse_filter(const char *option, qarn_utf_arg_parser_func parser,
                               qarn_utf_help_printer_func help_printer, qarn_utf_test_spec *spec,
                               const char *text);
char **qarn_utf_split_list(char *text, uint32_t *count);
[[noreturn]] void qarn_utf_test_usage(qarn_utf_help_printer_func help_printer, int status);
int qarn_utf_print_filter_names(uint32_t default_value);
bool qarn_utf_suite_selected(qarn_utf_suite *suite, qarn_utf_test_spec *spec);
bool qarn_utf_test_selected(qarn_utf_suite *suite, qarn_utf_test_spec *spec);
void qarn_utf_suite_list(qarn_utf_suite *suite, qarn_utf_test_spec *spec);

/* ---- Monitor and crash handlers ------------------------------------------------------------- */

typedef struct qarn_utf_monitor
{
    qarn_tpi_sem semaphore;    /* posted once when the run ends */
    uint32_t progress_counter; /* atomic: fixture runs whose test was started */
    uint64_t interval;         /* ns per wait; 0 waits without a limit */
    uint32_t checks_before_abort;
} qarn_utf_monitor;

void *qarn_utf_monitor_thread(void *monitor);
void qarn_utf_install_backtrace_handler(uint32_t mode);
void qarn_utf_backtrace_glibc_handler(int signal_number);
void qarn_utf_backtrace_gdb_handler(int signal_number);

#endif
