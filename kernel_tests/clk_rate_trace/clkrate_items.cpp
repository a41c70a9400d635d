/* The four test items and the GPU cycle-counter sampling. */
#include <errno.h>
#include <fcntl.h>
#include <math.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "clkrate.h"

// Holds the sample pairs of the rate-match test, grouped by traced rate. test_trace_rate_match_gpu
// clears it, collect_cc_clk0_samples fills it from bracketed cycle-counter readings, and
// clkrate_evaluate_buckets turns the fullest group into a frequency estimate. The other three
// items leave it alone. All four items talk to the portal by sending a command and then parsing
// the shared clkrate_reply, so a reply has to be parsed before the next command goes out.
clkrate_buckets clkrate_rate_buckets;

namespace
{

// Indexed by enum clkrate_platform: 0 is PV and 1 is PTM. The GPU and unknown values have no
// entry, so set_frequency rejects them before indexing.
const char *const clkrate_freq_paths[] = {
    "/sys/devices/platform/qarn_gpu_power/current_freq",
    "/sys/devices/platform/gpu@6e000000/current_freq",
};
const char clkrate_tracing_on[] = "/sys/kernel/debug/tracing/tracing_on";
const char clkrate_set_event[] = "/sys/kernel/debug/tracing/set_event";
const char clkrate_trace_pipe[] = "/sys/kernel/debug/tracing/trace_pipe";
// The starred conversions are matched but neither stored nor counted, so sscanf returns 1 as soon
// as the state value has been read.
const char clkrate_trace_format[] = "  kworker/%*s [%*d] %*s %*s gpu_frequency: state=%d gpu_id=%*d";

// Ten polls with a pause before each but the first give a new rate at least 900 microseconds to
// appear, plus the time of the portal transactions.
const int clkrate_rate_polls = 10;
const unsigned clkrate_poll_pause_us = 100;
// Sets the spacing of readings. A fresh pair spans about 200 ms, and one extended ten times about
// 2 s, since the first extension follows straight after the pair's B reading.
const unsigned clkrate_sample_pause_us = 200000;
const int clkrate_notify_khz = 42;

struct clkrate_override
{
    uint64_t traced;
    uint64_t real;
};
// Traced rates, in Hz, at which the cycle counter is expected to run at another rate: a traced 450
// MHz is compared against 50 MHz. The lookup needs an exact match.
const clkrate_override clkrate_overrides[] = {
    {450000000, 50000000},
};

/* Writes value to a sysfs or ftrace file through stdio; the data reaches the file at the
 * close, so a failed close is a failed write. */
bool clkrate_write_file(const char *path, const char *value)
{
    FILE *file = fopen(path, "w");
    if (file == nullptr)
    {
        fprintf(stderr, "Unable to open '%s' for writing\n", path);
        return false;
    }
    bool written = fputs(value, file) >= 0;
    // fclose stands first in the condition so that the file is closed even when fputs has failed.
    written = fclose(file) == 0 && written;
    if (!written)
    {
        fprintf(stderr, "Unable to write to '%s'\n", path);
    }
    return written;
}

bool clkrate_parse_manager(clkrate_record *manager)
{
    if (!clkrate_parse_rate_record(clkrate_reply, manager))
    {
        clkrate_set_failure(
            "Failed in parsing record for GET_CLK_RATE_MGR\nfrom received %s.\n Aborting test ...",
            clkrate_reply);
        return false;
    }
    // Manager and trace replies go through the same parser, so the caller stamps the kind once it
    // knows which command was sent.
    manager->kind = CLKRATE_RECORD_MANAGER;
    return true;
}

void clkrate_set_mismatch_failure(void)
{
    clkrate_set_failure(
        "Number of platform clocks mismatch between therate_trace manager and the rate_trace events.");
}

struct timespec clkrate_now(void)
{
    struct timespec now = {};
    // The sampling deadline is measured on the raw clock, which time adjustments do not speed up
    // or slow down. Times compared with clkrate_after must come from this same clock.
    clock_gettime(CLOCK_MONOTONIC_RAW, &now);
    return now;
}

bool clkrate_after(const struct timespec *a, const struct timespec *b)
{
    // Strictly later: equal times give false, so a sample may still be retaken at the exact
    // deadline.
    return a->tv_sec > b->tv_sec || (a->tv_sec == b->tv_sec && a->tv_nsec > b->tv_nsec);
}

int32_t clkrate_add_changes(int32_t total, const clkrate_snapshot_clock *clock)
{
    // The sum is made in 64 bits and then clamped, because three 32-bit counts can overflow. A
    // total of 2147483647 plus 1 stays at 2147483647 instead of turning negative.
    const int64_t sum = (int64_t)total + clock->first_count + clock->second_count;
    return sum > INT32_MAX ? INT32_MAX : sum < INT32_MIN ? INT32_MIN : (int32_t)sum;
}

bool clkrate_parse_snapshot_reply(clkrate_record *record)
{
    if (!clkrate_parse_snapshot_record(clkrate_reply, record))
    {
        clkrate_set_failure(
            "Failed in parsing record for GET_TRACE_SNAPSHOT\n from received %s.\nAborting test",
            clkrate_reply);
        return false;
    }
    record->kind = CLKRATE_RECORD_SNAPSHOT;
    return true;
}

bool clkrate_buckets_full(const clkrate_buckets *buckets)
{
    // Full means six distinct rates with ten pairs each. A clock that stays on fewer rates never
    // gets there, and the time limit ends the collection instead.
    if (buckets->used < CLKRATE_BUCKETS)
    {
        return false;
    }
    for (int i = 0; i < CLKRATE_BUCKETS; i++)
    {
        if (buckets->bucket[i].count < CLKRATE_PAIRS_PER_BUCKET)
        {
            return false;
        }
    }
    return true;
}

/* The bucket of a rate, a new one when there is room, or NULL. */
clkrate_bucket *clkrate_bucket_for(clkrate_buckets *buckets, uint64_t rate)
{
    for (int i = 0; i < buckets->used; i++)
    {
        if (buckets->bucket[i].rate == rate)
        {
            return &buckets->bucket[i];
        }
    }
    // Rates keep their first-seen slot. Once six are known, a seventh gets NULL and the collector
    // drops its pairs.
    if (buckets->used == CLKRATE_BUCKETS)
    {
        return nullptr;
    }
    clkrate_bucket *bucket = &buckets->bucket[buckets->used++];
    memset(bucket, 0, sizeof(*bucket));
    bucket->rate = rate;
    return bucket;
}

void clkrate_print_record(const clkrate_bucket *bucket)
{
    // The heading shows the reference rate, not the traced one: a bucket traced at 450 MHz is
    // printed as 50.000000 unless overrides are disabled.
    printf("\n  ======= Data Record For Clk_rate: %f (MHz) =======\n",
           (double)clkrate_reference_rate(bucket->rate) / 1e6);
    clkrate_print_sample_arrays(bucket);
    printf("  dur(ms): [");
    for (int i = 0; i < bucket->count; i++)
    {
        int64_t duration = 0;
        double mhz = 0;
        // The result can be ignored here because both outputs are set on either path. A pair
        // without a positive duration is still listed, with a frequency of 0, though the estimate
        // leaves it out.
        clkrate_pair_frequency(&bucket->pairs[i], &duration, &mhz);
        printf(" %.3f,", (double)duration / 1e6);
    }
    printf("]\n  freq(MHz): [");
    for (int i = 0; i < bucket->count; i++)
    {
        int64_t duration = 0;
        double mhz = 0;
        clkrate_pair_frequency(&bucket->pairs[i], &duration, &mhz);
        printf(" %f,", mhz);
    }
    printf("]\n\n");
}

} // namespace

bool set_frequency(int platform, unsigned long khz)
{
    if (platform != CLKRATE_PLATFORM_PV && platform != CLKRATE_PLATFORM_PTM)
    {
        clkrate_set_failure("Failed to write frequency\n");
        return false;
    }
    // Room for ten digits and the terminator, which is ample for the 48000 and 50000 kHz the test
    // item asks for.
    char value[11];
    snprintf(value, sizeof(value), "%lu", khz);
    if (!clkrate_write_file(clkrate_freq_paths[platform], value))
    {
        clkrate_set_failure("Failed to write frequency\n");
        return false;
    }
    printf("%s - set freq to %s kHz\n", "set_frequency", value);
    return true;
}

// Polls the trace until clock 0 reads the wanted kHz. A rate that is not there yet is retried,
// while a failed send, an unreadable reply or a wrong clock count ends the wait at once, as more
// polling would not cure those.
bool clkrate_wait_for_rate(int portal, unsigned long khz, int32_t clock_count)
{
    unsigned long last = 0;
    for (int poll = 0; poll < clkrate_rate_polls; poll++)
    {
        if (poll > 0)
        {
            usleep(clkrate_poll_pause_us);
        }
        if (!clkrate_portal_send(portal, "GET_CLK_RATE_TRACE"))
        {
            clkrate_set_failure("Failed to send GET_CLK_RATE_TRACE transaction.\n Aborting test ...\n");
            return false;
        }
        clkrate_record trace;
        if (!clkrate_parse_rate_record(clkrate_reply, &trace))
        {
            clkrate_set_failure(
                "Failed in parsing record for GET_CLK_RATE_TRACE\n from received %s.\n Aborting test ...",
                clkrate_reply);
            return false;
        }
        trace.kind = CLKRATE_RECORD_TRACE;
        if (trace.count != clock_count)
        {
            clkrate_set_mismatch_failure();
            return false;
        }
        // The division drops the part below 1 kHz, so 48000999 Hz matches 48000, and a wait for 0
        // is met by anything under 1000 Hz.
        last = (unsigned long)(trace.rate[0] / 1000);
        if (last == khz)
        {
            // Only the matching record reaches the summary; the polls before it are not recorded.
            update_trace_clk_number(&trace);
            printf("Rate %lu kHz is as expected\n", last);
            return true;
        }
    }
    clkrate_set_failure("Rate %lu does not match expected %lu\n", last, khz);
    return false;
}

// Steps clock 0 through 48 MHz and 50 MHz and checks that the trace follows, then powers the GPU
// down and expects the rate to fall to 0. The manager's clock count, read at the start, is what
// each later trace reply is checked against.
bool test_clk_rate_trace_freq_change(base_context *, int portal)
{
    if (!clkrate_portal_send(portal, "GET_PLATFORM"))
    {
        clkrate_set_failure("Failed to call GET_PLATFORM\nfrom received %s.\n Aborting test ...",
                            clkrate_reply);
        return false;
    }
    const int platform = clkrate_parse_platform(clkrate_reply);
    // The GPU platform has no frequency file to write, so the item counts as passed without
    // touching the clock.
    if (platform == CLKRATE_PLATFORM_GPU)
    {
        printf("%s - skipping test - not relevant for platform\n", __func__);
        return true;
    }
    if (platform == CLKRATE_PLATFORM_UNKNOWN)
    {
        clkrate_set_failure("Unknown platform\n Aborting test ...");
        return false;
    }
    if (!clkrate_portal_send(portal, "GET_CLK_RATE_MGR"))
    {
        clkrate_set_failure("Failed to call GET_CLK_RATE_MGR\nfrom received %s.\n Aborting test ...",
                            clkrate_reply);
        return false;
    }
    clkrate_record manager;
    if (!clkrate_parse_manager(&manager))
    {
        return false;
    }
    if (manager.gpu_idle)
    {
        // An idle GPU must report less than 1 kHz. That is checked before powering up, since
        // afterwards a nonzero rate would be expected.
        if (manager.rate[0] >= 1000)
        {
            clkrate_set_failure("Record 0: rate %lu does not match expected %lu\n",
                                (unsigned long)(manager.rate[0] / 1000), 0ul);
            return false;
        }
        if (!clkrate_portal_send(portal, "INC_PM_CTX_CNT"))
        {
            clkrate_set_failure("Error powering up GPU\n");
            return false;
        }
    }
    // Short-circuiting keeps the order: each rate must be seen in the trace before the next is
    // set. With two different targets, at least one differs from the rate that was running before.
    if (!set_frequency(platform, 48000) || !clkrate_wait_for_rate(portal, 48000, manager.count) ||
        !set_frequency(platform, 50000) || !clkrate_wait_for_rate(portal, 50000, manager.count))
    {
        return false;
    }
    if (!clkrate_portal_send(portal, "DEC_PM_CTX_CNT"))
    {
        clkrate_set_failure("Error powering down GPU\n");
        return false;
    }
    return clkrate_wait_for_rate(portal, 0, manager.count);
}

// Checks that the snapshot and the trace can both be read and parsed, and that the trace lists as
// many clocks as the manager. No rate value is judged; both records go into the summary.
bool test_clk_rate_trace_data_simple(base_context *, int portal)
{
    if (!clkrate_portal_send(portal, "GET_CLK_RATE_MGR"))
    {
        return false;
    }
    clkrate_record manager;
    if (!clkrate_parse_manager(&manager))
    {
        return false;
    }
    // The power-up command is sent only for an idle GPU, as the second operand is not evaluated
    // otherwise.
    if (manager.gpu_idle && !clkrate_portal_send(portal, "INC_PM_CTX_CNT"))
    {
        return false;
    }
    if (!clkrate_portal_send(portal, "GET_TRACE_SNAPSHOT"))
    {
        return false;
    }
    clkrate_record snapshot;
    if (!clkrate_parse_snapshot_record(clkrate_reply, &snapshot))
    {
        clkrate_set_failure(
            "Failed in parsing record for GET_TRACE_SNAPSHOT\n from received %s.\n Aborting test ...",
            clkrate_reply);
        return false;
    }
    snapshot.kind = CLKRATE_RECORD_SNAPSHOT;
    update_trace_clk_number(&snapshot);
    if (!clkrate_portal_send(portal, "GET_CLK_RATE_TRACE"))
    {
        return false;
    }
    clkrate_record trace;
    if (!clkrate_parse_rate_record(clkrate_reply, &trace))
    {
        clkrate_set_failure(
            "Failed in parsing record for GET_CLK_RATE_TRACE\n from received %s.\n Aborting test ...",
            clkrate_reply);
        return false;
    }
    trace.kind = CLKRATE_RECORD_TRACE;
    if (trace.count != manager.count)
    {
        clkrate_set_mismatch_failure();
        return false;
    }
    update_trace_clk_number(&trace);
    printf("\n%s: test run successfully completed\n", __func__);
    return true;
}

// Enables the gpu_frequency event, has the kernel side send a 42 kHz notification and looks for it
// in trace_pipe. Its own errors go to stderr rather than into the failure text.
bool test_clk_trace_invoke_notify_42khz(base_context *, int portal)
{
    bool passed = clkrate_write_file(clkrate_tracing_on, "1") &&
                  clkrate_write_file(clkrate_set_event, "power:gpu_frequency");
    if (passed)
    {
        const int pipe = open(clkrate_trace_pipe, O_RDONLY | O_CLOEXEC);
        if (pipe < 0)
        {
            fprintf(stderr, "Unable to open trace_pipe\n");
            passed = false;
        }
        else
        {
            const int flags = fcntl(pipe, F_GETFL);
            char line[256];
            ssize_t received = 0;
            int state = 0;
            // Without non-blocking mode, a notification that produced no event would leave the
            // read waiting forever. With it, an empty pipe makes the read fail, and so the test.
            if (flags < 0 || fcntl(pipe, F_SETFL, flags | O_NONBLOCK) != 0)
            {
                fprintf(stderr, "Unable to set trace_pipe to non blocking mode\n");
                passed = false;
            }
            else if (!clkrate_portal_send(portal, "INVOKE_NOTIFY_42KHZ"))
            {
                fprintf(stderr, "Unable to invoke GPU frequency change notification\n");
                passed = false;
            }
            else if ((received = read(pipe, line, sizeof(line) - 1)) <= 0)
            {
                fprintf(stderr, "Unable to read from the trace_pipe\n");
                passed = false;
            }
            else
            {
                line[received] = '\0';
                // One read may return several lines. The text is cut at the first newline, so just
                // the first event is judged.
                line[strcspn(line, "\n")] = '\0';
                if (sscanf(line, clkrate_trace_format, &state) != 1)
                {
                    fprintf(stderr, "Unable to parse trace_pipe content:\n%s\n", line);
                    passed = false;
                }
                else if (state != clkrate_notify_khz)
                {
                    fprintf(stderr, "Unexpected GPU frequency reported. Got = %d, expected = %d\n", state,
                            clkrate_notify_khz);
                    passed = false;
                }
            }
            close(pipe);
        }
    }
    /* Tracing goes back off whatever happened above. */
    const bool events_off = clkrate_write_file(clkrate_set_event, "!*:*");
    // Each result is kept in its own variable so that this write is still attempted when the one
    // before it failed; joining them with && would skip it.
    const bool tracing_off = clkrate_write_file(clkrate_tracing_on, "0");
    if (!passed || !events_off || !tracing_off)
    {
        return false;
    }
    printf("%s: test run successfully completed\n", __func__);
    return true;
}

// Takes a counter reading between two snapshots and accepts it when the second reports no clock-0
// change, so the rate stored belongs to a steady clock. Otherwise the whole sequence is repeated
// until the deadline.
bool clkrate_sample_cycles_with_snapshots(base_context *context, int portal, clkrate_sample *sample,
                                          const struct timespec *deadline)
{
    memset(sample, 0, sizeof(*sample));
    for (;;)
    {
        if (!clkrate_portal_send(portal, "GET_TRACE_SNAPSHOT"))
        {
            return false;
        }
        clkrate_record first;
        if (!clkrate_parse_snapshot_reply(&first))
        {
            return false;
        }
        const int status = base_time_info_get(context, CLKRATE_TIME_FLAGS, &sample->info);
        update_trace_clk_number(&first);
        // Adds instead of assigning, so changes reported by an earlier try's first snapshot stay
        // counted. The collector takes a nonzero total as the end of a steady stretch.
        sample->changes = clkrate_add_changes(sample->changes, &first.snapshot[0]);
        if (status != BASE_OK)
        {
            clkrate_set_failure("Failed in acquiring GPU Cycle Counter\nAborting test");
            return false;
        }
        if (!clkrate_portal_send(portal, "GET_TRACE_SNAPSHOT"))
        {
            return false;
        }
        clkrate_record second;
        if (!clkrate_parse_snapshot_reply(&second))
        {
            return false;
        }
        if ((int64_t)second.snapshot[0].first_count + second.snapshot[0].second_count == 0)
        {
            sample->rate = second.snapshot[0].second_rate;
            return true;
        }
        /* A clock that never settles must not keep the collection past its limit. */
        const struct timespec now = clkrate_now();
        // Tested only after an unsettled try, so one attempt is made even when the deadline has
        // already passed.
        if (clkrate_after(&now, deadline))
        {
            clkrate_set_failure("Trace snapshots kept reporting clock-0 rate changes until the %d-second "
                                "sampling limit\nAborting test",
                                CLKRATE_COLLECTION_SECONDS);
            return false;
        }
    }
}

// Gathers pairs of readings taken at one steady rate and stretches each for as long as the rate
// holds, since a longer span makes the frequency estimate less sensitive to reading jitter. At a
// constant rate a pair takes about 2.2 s, so ten of them need some 22 of the 30 seconds.
bool collect_cc_clk0_samples(base_context *context, int portal, clkrate_buckets *buckets)
{
    const struct timespec start = clkrate_now();
    struct timespec deadline = start;
    deadline.tv_sec += CLKRATE_COLLECTION_SECONDS;
    clkrate_sample_pair *pending = nullptr;
    uint64_t pending_rate = 0;
    for (unsigned mark = 0;; mark++)
    {
        if (!clkrate_verbose)
        {
            fputs(mark > 0 && mark % 60 == 0 ? "\n." : ".", stdout);
            fflush(stdout);
        }
        // This reading has two uses: it extends the pending pair as its new end, or, when that
        // pair is finished, it becomes the start of the next one.
        clkrate_sample a;
        if (!clkrate_sample_cycles_with_snapshots(context, portal, &a, &deadline))
        {
            return false;
        }
        if (pending != nullptr)
        {
            if (a.changes == 0 && a.rate == pending_rate && pending->extensions < CLKRATE_MAX_EXTENSIONS)
            {
                if (a.info.gpu_cycles < pending->b.info.gpu_cycles)
                {
                    fprintf(stderr, "%s-Warn: Cycle Counter dropping, is GPU power cycled?",
                            "extend_cc_clk0_pair_gap");
                }
                pending->b = a;
                pending->extensions++;
            }
            else
            {
                // Only the pointer is dropped. The pair stays in its bucket with the last end
                // reading that was accepted.
                pending = nullptr;
            }
        }
        usleep(clkrate_sample_pause_us);
        if (pending == nullptr)
        {
            clkrate_sample b;
            if (!clkrate_sample_cycles_with_snapshots(context, portal, &b, &deadline))
            {
                return false;
            }
            if (b.changes == 0)
            {
                if (a.rate != b.rate)
                {
                    fprintf(stderr, "%s-Warn: rate mismatch\n", "collect_cc_clk0_samples");
                }
                // A zero rate gets no bucket, because the evaluation later divides by the bucket's
                // reference rate.
                clkrate_bucket *bucket = a.rate != 0 ? clkrate_bucket_for(buckets, a.rate) : nullptr;
                if (bucket != nullptr && bucket->count < CLKRATE_PAIRS_PER_BUCKET)
                {
                    // The pointer stays valid over later rounds because buckets and pairs live in
                    // fixed arrays that do not move.
                    pending = &bucket->pairs[bucket->count++];
                    *pending = {0, a, b};
                    pending_rate = a.rate;
                }
            }
        }
        const struct timespec now = clkrate_now();
        // The nanosecond part may be negative, and the sum still comes out right: from 10.9 s to
        // 12.1 s it is 2 - 0.8 = 1.2 s.
        const double elapsed =
            (double)(now.tv_sec - start.tv_sec) + (double)(now.tv_nsec - start.tv_nsec) / 1e9;
        // Running out of time is a normal end, even with no pairs stored; clkrate_evaluate_buckets
        // reports that case as a failure.
        if (elapsed > CLKRATE_COLLECTION_SECONDS || clkrate_buckets_full(buckets))
        {
            return true;
        }
    }
}

bool clkrate_pair_frequency(const clkrate_sample_pair *pair, int64_t *duration_ns, double *mhz)
{
    /* Signed arithmetic: B's nanoseconds may be below A's. */
    *duration_ns = ((int64_t)pair->b.info.sec - (int64_t)pair->a.info.sec) * 1000000000 +
                   (int64_t)pair->b.info.nsec - (int64_t)pair->a.info.nsec;
    if (*duration_ns <= 0)
    {
        *mhz = 0;
        return false;
    }
    // Cycles per nanosecond times 1000 is MHz. From 5 s 900000000 ns to 6 s 100000000 ns the
    // duration is 200000000 ns, and 10000000 cycles over it give 50 MHz.
    const int64_t cycles = (int64_t)(pair->b.info.gpu_cycles - pair->a.info.gpu_cycles);
    *mhz = (double)cycles * 1000.0 / (double)*duration_ns;
    return true;
}

uint64_t clkrate_reference_rate(uint64_t traced_rate)
{
    if (!clkrate_no_override)
    {
        for (const clkrate_override &row : clkrate_overrides)
        {
            if (row.traced == traced_rate)
            {
                return row.real;
            }
        }
    }
    return traced_rate;
}

void clkrate_print_sample_arrays(const clkrate_bucket *bucket)
{
    printf("  CC0: [");
    for (int i = 0; i < bucket->count; i++)
    {
        printf(" 0x%lx,", (unsigned long)bucket->pairs[i].a.info.gpu_cycles);
    }
    printf("]\n  CC1: [");
    for (int i = 0; i < bucket->count; i++)
    {
        printf(" 0x%lx,", (unsigned long)bucket->pairs[i].b.info.gpu_cycles);
    }
    printf("]\n  DIFF: [");
    for (int i = 0; i < bucket->count; i++)
    {
        printf(" %ld,", (long)(bucket->pairs[i].b.info.gpu_cycles - bucket->pairs[i].a.info.gpu_cycles));
    }
    printf("]\n  TICKS: [");
    for (int i = 0; i < bucket->count; i++)
    {
        // TICKS is the number of times the pair was extended, 0 to 10, not a count of cycles.
        printf(" %d,", (int)bucket->pairs[i].extensions);
    }
    printf("]\n");
}

// Averages the frequencies of the fullest bucket's pairs and compares the mean with that bucket's
// reference rate.
bool clkrate_evaluate_buckets(const clkrate_buckets *buckets)
{
    const char *name = "test_trace_rate_match_gpu";
    const clkrate_bucket *chosen = nullptr;
    for (int i = 0; i < buckets->used; i++)
    {
        const clkrate_bucket *bucket = &buckets->bucket[i];
        // The strict comparison lets the rate seen first win a tie.
        if (chosen == nullptr || bucket->count > chosen->count)
        {
            chosen = bucket;
        }
    }
    if (chosen == nullptr || chosen->count == 0)
    {
        clkrate_set_failure("%s: no sample pairs were collected at a steady, non-zero rate\n", name);
        return false;
    }
    for (int i = 0; i < buckets->used; i++)
    {
        if (clkrate_verbose || &buckets->bucket[i] == chosen)
        {
            clkrate_print_record(&buckets->bucket[i]);
        }
    }
    double sum = 0;
    int usable = 0;
    for (int i = 0; i < chosen->count; i++)
    {
        int64_t duration = 0;
        double mhz = 0;
        // Pairs without a positive duration are left out of both the sum and the divisor, so their
        // 0 MHz does not pull the mean down.
        if (clkrate_pair_frequency(&chosen->pairs[i], &duration, &mhz))
        {
            sum += mhz;
            usable++;
        }
    }
    if (usable == 0)
    {
        clkrate_set_failure("%s: no sample pair spans a positive time\n", name);
        return false;
    }
    const double estimate = sum / usable;
    const double reference = (double)clkrate_reference_rate(chosen->rate) / 1e6;
    // With a reference of 50 MHz, an estimate of 50.05 MHz is 1000 ppm off and passes, while 49.8
    // MHz is 4000 ppm off and fails. The limit itself is excluded.
    const double ppm = fabs(reference - estimate) * 1e6 / reference;
    printf("Est freq: %.4f(MHz), Clk: %.4f(MHz), ppm: %0.2f\n", estimate, reference, ppm);
    if (ppm < CLKRATE_PPM_LIMIT)
    {
        printf("%s: test run successfully completed\n", name);
        return true;
    }
    clkrate_set_failure("%s: test sees estimated freq deviation exceeds %d-PPM\n", name, CLKRATE_PPM_LIMIT);
    return false;
}

bool test_trace_rate_match_gpu(base_context *context, int portal)
{
    printf("\n%s: running, gathering samples\n", __func__);
    // The buckets are process-wide, so without clearing, a second run would add to the pairs of
    // the first.
    memset(&clkrate_rate_buckets, 0, sizeof(clkrate_rate_buckets));
    if (!collect_cc_clk0_samples(context, portal, &clkrate_rate_buckets))
    {
        return false;
    }
    return clkrate_evaluate_buckets(&clkrate_rate_buckets);
}
