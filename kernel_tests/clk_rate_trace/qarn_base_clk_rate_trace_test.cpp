/* Checks the GPU kernel driver's clock-rate tracing from user space: through the kernel
 * test module's portal, the platform's sysfs frequency file and ftrace, and against the GPU
 * cycle counter. */
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "clkrate.h"

namespace
{

// Runs the checks of clkrate_items in table order on one GPU context and one open portal, and
// stops at the first that returns false. The run passes only if every check does and the portal
// then acknowledges CLOSE_PORTAL; only then is the summary printed.
typedef bool (*clkrate_item)(base_context *context, int portal);

const clkrate_item clkrate_items[] = {
    test_clk_rate_trace_freq_change,
    test_clk_rate_trace_data_simple,
    test_clk_trace_invoke_notify_42khz,
    test_trace_rate_match_gpu,
};

int clkrate_fail_exit(void)
{
    fflush(stdout);
    fprintf(stderr, "TEST FAILED: %s\n", clkrate_failure);
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    const char *path = clkrate_get_portal_path(argc, argv);
    base_context context;
    memset(&context, 0, sizeof(context));
    if (!base_context_init(&context, 0))
    {
        fprintf(stderr, "TEST FAILED: %s\n", "ERROR: base_context_init failed - cannot continue!");
        return 1;
    }
    const int portal = open(path, O_RDWR);
    if (portal < 0)
    {
        base_context_term(&context);
        clkrate_set_failure("Can't open portal file: %s\n", path);
        return clkrate_fail_exit();
    }
    for (clkrate_item item : clkrate_items)
    {
        if (!item(&context, portal))
        {
            // Comes before clkrate_fail_exit because the drain inside can still append portal
            // messages to clkrate_failure.
            clkrate_close_portal(portal);
            close(portal);
            base_context_term(&context);
            return clkrate_fail_exit();
        }
    }
    const bool closed = clkrate_portal_send(portal, "CLOSE_PORTAL");
    // After an acknowledged close, leftover messages are only printed; otherwise they join the
    // failure text shown below.
    clkrate_drain_portal(portal, closed ? 0 : 1);
    close(portal);
    base_context_term(&context);
    if (!closed)
    {
        return clkrate_fail_exit();
    }
    clkrate_print_summary();
    printf("TEST PASSED\n");
    return 0;
}
