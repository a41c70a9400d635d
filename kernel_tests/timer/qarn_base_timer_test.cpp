/* Checks that the GPU timestamp the kernel driver reports lies between two readings of the
 * CPU's virtual counter taken around it, and that both advance over one second. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "osu_arch.h"
#include "qarn_base.h"

namespace
{

// Ten rounds run on one context, and the first failing round ends the test. A round takes two
// samples a second apart; each sample brackets the GPU timestamp between CPU counter readings, and
// the round then requires both clocks to have moved on. GPU and CPU values are compared directly,
// with no scaling, so the test holds only where both count on the same time base.
const unsigned timer_test_iterations = 10;

struct timer_test_check
{
    uint64_t counter; /* the last CPU counter reading of the check */
    // Filled twice per check, so after a success it holds the second GPU timestamp, the one paired
    // with counter.
    base_time_info info;
};

int timer_test_gpu_time(base_context *context, base_time_info *info)
{
    const int status = base_time_info_get(context, BASE_TIME_FROM_KERNEL | BASE_TIME_GPU_TIMESTAMP, info);
    if (status != BASE_OK)
    {
        fprintf(stderr, "Failed to get GPU time, error = %d\n", status);
    }
    return status;
}

/* C1 <= T1, then T2 <= C2. */
int timer_test_check_timestamps(base_context *context, timer_test_check *check)
{
    memset(&check->info, 0, sizeof(check->info));
    // Has to come before the query: a reading taken afterwards could exceed a correct GPU
    // timestamp and fail the check.
    const uint64_t before = osu_arch_counter_read();
    int status = timer_test_gpu_time(context, &check->info);
    if (status != BASE_OK)
    {
        return status;
    }
    const uint64_t first = check->info.gpu_timestamp;
    // Equality passes because both readings can fall in the same tick: with before at 1000, a
    // timestamp of 1000 is accepted and 999 is not.
    if (first < before)
    {
        fprintf(stderr, "CPU->GPU check, GPU timestamp %lu is earlier than system time counter %lu\n",
                (unsigned long)first, (unsigned long)before);
        return BASE_ERROR_FAILURE;
    }
    printf("CPU->GPU check, GPU timestamp %lu and the system time counter %lu\n", (unsigned long)first,
           (unsigned long)before);

    // A fresh timestamp for the upper bound; it overwrites the first one in info.
    status = timer_test_gpu_time(context, &check->info);
    if (status != BASE_OK)
    {
        return status;
    }
    const uint64_t second = check->info.gpu_timestamp;
    check->counter = osu_arch_counter_read();
    if (check->counter >= second)
    {
        printf("GPU->CPU check, GPU timestamp %lu and the system time counter %lu\n", (unsigned long)second,
               (unsigned long)check->counter);
        return BASE_OK;
    }
    fprintf(stderr, "GPU->CPU check, GPU timestamp %lu is faster than system time counter %lu\n",
            (unsigned long)second, (unsigned long)check->counter);
    return BASE_ERROR_FAILURE;
}

bool timer_test_iteration(base_context *context)
{
    if (osu_arch_cntfrq_read() == 0)
    {
        fprintf(stderr, "Failed to get system counter frequency\n");
        return false;
    }
    timer_test_check a = {};
    timer_test_check b = {};
    if (timer_test_check_timestamps(context, &a) != BASE_OK)
    {
        return false;
    }
    // At the host build's 62.5 MHz this is about 62,500,000 ticks, far more than the few calls in
    // a check need.
    sleep(1);
    if (timer_test_check_timestamps(context, &b) != BASE_OK)
    {
        return false;
    }
    // Equality fails here, unlike in the bracket check: after a second's sleep an unchanged value
    // means a stopped clock.
    if (a.info.gpu_timestamp >= b.info.gpu_timestamp)
    {
        fprintf(stderr,
                "The GPU timestamp has not incremented as expected. Old value was %lu, new value was %lu",
                (unsigned long)a.info.gpu_timestamp, (unsigned long)b.info.gpu_timestamp);
        return false;
    }
    if (a.counter >= b.counter)
    {
        fprintf(stderr,
                "The CPU counter has not incremented as expected. Old value was %lu, new value was %lu",
                (unsigned long)a.counter, (unsigned long)b.counter);
        return false;
    }
    return true;
}

} // namespace

int main(void)
{
    base_context context;
    memset(&context, 0, sizeof(context));
    if (!base_context_init(&context, 0))
    {
        fprintf(stderr, "TEST FAILED: %s\n", "ERROR: base_context_init failed - cannot continue!");
        return 1;
    }
    for (unsigned i = 0; i < timer_test_iterations; i++)
    {
        if (!timer_test_iteration(&context))
        {
            fprintf(stderr, "Iteration-%u failed to complete\n", i);
            // The context was created before the loop, so this early return has to end it as well.
            base_context_term(&context);
            fprintf(stderr, "TEST FAILED: %s\n", "ERROR: failed with run_test");
            return 1;
        }
    }
    base_context_term(&context);
    printf("TEST PASSED\n");
    return 0;
}
