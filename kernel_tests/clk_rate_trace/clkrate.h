#ifndef CLKRATE_H
#define CLKRATE_H

/* qarn_base_clk_rate_trace_test: the command line, the kernel test portal and its replies
 * (clkrate_portal.cpp), and the four test items with the frequency sampling
 * (clkrate_items.cpp). State is process-wide, as the program runs one portal session. */

#include <stdint.h>
#include <time.h>

#include "qarn_base.h"

#define CLKRATE_DEFAULT_PORTAL_PATH "/sys/kernel/debug/kutf_tests/clk_rate_trace/rate_trace/portal/0/run"
#define CLKRATE_PORTAL_END_POINT    "clk_rate_trace/rate_trace/portal/0/run"

#define CLKRATE_REPLY_SIZE   1024 /* a reply is at most 1023 bytes */
#define CLKRATE_FAILURE_SIZE 2048 /* the failure text is at most 2047 characters */
#define CLKRATE_MAX_CLOCKS   4
#define CLKRATE_MAX_RATES    31

enum clkrate_platform
{
    CLKRATE_PLATFORM_PV = 0,
    CLKRATE_PLATFORM_PTM = 1,
    CLKRATE_PLATFORM_GPU = 2,
    CLKRATE_PLATFORM_UNKNOWN = 3,
};

enum clkrate_record_kind
{
    CLKRATE_RECORD_MANAGER = 1,
    CLKRATE_RECORD_TRACE = 2,
    CLKRATE_RECORD_SNAPSHOT = 3,
};

struct clkrate_snapshot_clock
{
    uint64_t first_rate;
    uint64_t second_rate;
    int32_t first_count;
    int32_t second_count;
};

struct clkrate_record
{
    int32_t kind;
    int32_t count; /* clocks the reply listed; may exceed CLKRATE_MAX_CLOCKS */
    /* Rate records (manager and trace). */
    uint64_t rate[CLKRATE_MAX_CLOCKS];
    uint8_t gpu_idle;
    /* Snapshot records. */
    clkrate_snapshot_clock snapshot[CLKRATE_MAX_CLOCKS];
};

struct clkrate_summary_clock
{
    int32_t events; /* rate changes, saturating */
    uint32_t rate_count;
    uint64_t rates[CLKRATE_MAX_RATES]; /* Hz, in first-seen order */
};

struct clkrate_summary
{
    clkrate_summary_clock clocks[CLKRATE_MAX_CLOCKS];
    bool count_seen;
    int32_t last_count;
    int32_t recorded;
};

/* Process-wide state. */
extern bool clkrate_verbose;
extern bool clkrate_no_override;
extern int clkrate_sequence;
extern char clkrate_reply[CLKRATE_REPLY_SIZE];
extern char clkrate_failure[CLKRATE_FAILURE_SIZE];
extern clkrate_summary clkrate_clock_summary;

/* Back to the state at program start (options, sequence, texts, summary, buckets). */
void clkrate_reset_state(void);

/* Replaces the failure text. */
void clkrate_set_failure(const char *format, ...) __attribute__((format(printf, 1, 2)));

const char *clkrate_get_portal_path(int argc, char **argv);
void clkrate_print_usage(const char *program);
bool clkrate_portal_send(int portal, const char *command);
int clkrate_parse_platform(const char *reply);
bool clkrate_parse_rate_record(const char *reply, clkrate_record *record);
bool clkrate_parse_snapshot_record(const char *reply, clkrate_record *record);
void update_trace_clk_number(const clkrate_record *record);
void clkrate_drain_portal(int portal, int mode);
void clkrate_close_portal(int portal);
void clkrate_print_summary(void);

/* ---- test items ---- */

#define CLKRATE_BUCKETS            6
#define CLKRATE_PAIRS_PER_BUCKET   10
#define CLKRATE_MAX_EXTENSIONS     10
#define CLKRATE_COLLECTION_SECONDS 30
#define CLKRATE_PPM_LIMIT          2000
#define CLKRATE_TIME_FLAGS         (BASE_TIME_FROM_KERNEL | BASE_TIME_MONOTONIC | BASE_TIME_GPU_CYCLES)

struct clkrate_sample
{
    base_time_info info;
    uint64_t rate;   /* clock 0, Hz */
    int32_t changes; /* clock-0 rate changes seen while taking it */
};

struct clkrate_sample_pair
{
    uint32_t extensions;
    clkrate_sample a;
    clkrate_sample b;
};

struct clkrate_bucket
{
    uint64_t rate;
    int32_t count;
    clkrate_sample_pair pairs[CLKRATE_PAIRS_PER_BUCKET];
};

struct clkrate_buckets
{
    int used;
    clkrate_bucket bucket[CLKRATE_BUCKETS];
};

extern clkrate_buckets clkrate_rate_buckets;

bool test_clk_rate_trace_freq_change(base_context *context, int portal);
bool test_clk_rate_trace_data_simple(base_context *context, int portal);
bool test_clk_trace_invoke_notify_42khz(base_context *context, int portal);
bool test_trace_rate_match_gpu(base_context *context, int portal);

bool set_frequency(int platform, unsigned long khz);
bool clkrate_wait_for_rate(int portal, unsigned long khz, int32_t clock_count);

/* Takes one sample; a retake that would start after deadline (CLOCK_MONOTONIC_RAW) fails. */
bool clkrate_sample_cycles_with_snapshots(base_context *context, int portal, clkrate_sample *sample,
                                          const struct timespec *deadline);
bool collect_cc_clk0_samples(base_context *context, int portal, clkrate_buckets *buckets);

/* Duration (ns) and frequency (MHz) of one pair; false when the duration is not positive. */
bool clkrate_pair_frequency(const clkrate_sample_pair *pair, int64_t *duration_ns, double *mhz);
/* The rate the counter is expected to run at for a traced rate (Hz). */
uint64_t clkrate_reference_rate(uint64_t traced_rate);
/* Steps 2 to 5 of the rate match: picks the bucket, prints its data and the estimate, and
 * passes when the estimate is within the limit. */
bool clkrate_evaluate_buckets(const clkrate_buckets *buckets);
void clkrate_print_sample_arrays(const clkrate_bucket *bucket);

#endif
