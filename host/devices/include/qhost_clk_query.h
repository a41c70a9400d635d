#ifndef QHOST_CLK_QUERY_H
#define QHOST_CLK_QUERY_H

/* What the simulated clock-rate manager, test portal and ftrace hold now, for tests that run
 * with the device interposer preloaded; looked up at run time so tests need not link it. */

#include <dlfcn.h>
#include <stdint.h>

typedef struct
{
    int32_t pm_count;       /* power-management context count */
    uint64_t freq_hz;       /* GPU clock frequency set */
    uint32_t portals_open;  /* test portal descriptors open now */
    uint32_t tracing_on;    /* ftrace tracing_on */
    uint32_t event_enabled; /* power:gpu_frequency enabled in set_event */
    uint64_t trace_lines;   /* gpu_frequency lines written to the trace so far */
} qhost_clk_stats;

#define QHOST_CLK_GET_STATS_NAME "qhost_clk_get_stats"
typedef void (*qhost_clk_get_stats_func)(qhost_clk_stats *stats);

/* Puts the manager and ftrace back to their power-on state (knobs read afresh). */
#define QHOST_CLK_RESET_NAME "qhost_clk_reset"
typedef void (*qhost_clk_reset_func)(void);

#ifdef __cplusplus
extern "C"
{
#endif
    void qhost_clk_get_stats(qhost_clk_stats *stats);
    void qhost_clk_reset(void);
#ifdef __cplusplus
}

/* All zero when the interposer is not preloaded. */
inline qhost_clk_stats qhost_clk_query(void)
{
    qhost_clk_stats stats = {};
    auto get = reinterpret_cast<qhost_clk_get_stats_func>(dlsym(RTLD_DEFAULT, QHOST_CLK_GET_STATS_NAME));
    if (get != nullptr)
    {
        get(&stats);
    }
    return stats;
}

inline void qhost_clk_query_reset(void)
{
    auto reset = reinterpret_cast<qhost_clk_reset_func>(dlsym(RTLD_DEFAULT, QHOST_CLK_RESET_NAME));
    if (reset != nullptr)
    {
        reset();
    }
}
#endif

#endif
