#ifndef QHOST_CLK_RATE_H
#define QHOST_CLK_RATE_H

/* The simulated GPU clock-rate manager: one GPU clock frequency, set through the platform's
 * sysfs current_freq file, reported as the rate of every clock while the GPU is powered
 * (power-management context count above 0) and as 0 while it is idle. The GPU's cycle
 * counter runs at the frequency set. The test portal, the sysfs files and the GPU model
 * all share it, so it is process-wide. */

#include <stdint.h>

/* Clocks the manager can report (the portal lists QHOST_CLK_COUNT of them). */
#define QHOST_CLK_MAX_CLOCKS 8

struct qhost_clk_view
{
    int pm_count;
    uint64_t freq_hz;                       /* frequency set, powered or not */
    uint64_t rate_hz[QHOST_CLK_MAX_CLOCKS]; /* rates reported now (0 while idle) */
    uint64_t ups[QHOST_CLK_MAX_CLOCKS];     /* rate rises seen so far */
    uint64_t downs[QHOST_CLK_MAX_CLOCKS];   /* rate drops seen so far */
};

void qhost_clk_view_now(qhost_clk_view *view);

/* Sets the frequency (kHz, as written to sysfs). False when the manager refuses it. */
bool qhost_clk_set_khz(uint64_t khz);

/* Adds delta (+1 or -1) to the power-management context count; false (and no change)
 * when the count would go below 0. The count after the change goes to *count. */
bool qhost_clk_pm_change(int delta, int *count);

/* The GPU cycle counter at monotonic-raw time ns. Until the first frequency is set it is
 * ns x initial_hz / 10^9, the GPU model's own rate; from then on it runs at the
 * frequency set, continuing from where it was. QHOST_CLK_COUNTER_PPM offsets its rate. */
uint64_t qhost_clk_gpu_cycles(uint64_t ns, uint64_t initial_hz);

/* The platform word the portal reports (QHOST_CLK_PLATFORM, default "PV") and the sysfs
 * frequency file of that platform (NULL for platforms without one). */
const char *qhost_clk_platform(void);
const char *qhost_clk_freq_path(void);

/* The other halves, kept by the portal and ftrace models. */
unsigned qhost_clk_portals_open(void);
/* A power:gpu_frequency event: lands in the trace when tracing is on and the event is
 * enabled. */
void qhost_ftrace_gpu_frequency(unsigned state_khz);
void qhost_ftrace_get(uint32_t *tracing_on, uint32_t *event_enabled, uint64_t *lines);
void qhost_ftrace_reset(void);

#endif
