#ifndef QHOST_GPU_QUERY_H
#define QHOST_GPU_QUERY_H

/* What the simulated GPU kernel driver holds now, for tests that run with the device
 * interposer preloaded. Tests look the functions up at run time (qhost_gpu_query and its
 * companions below) so they need not link the interposer. */

#include <dlfcn.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#ifdef __cplusplus
#include <string>
#include <vector>
#endif

typedef struct
{
    uint32_t devices_open;    /* GPU device descriptors open now */
    uint32_t tracking_mapped; /* tracking pages mapped now */
    uint32_t allocations;     /* GPU memory allocations not yet released */
    uint32_t memory_mapped;   /* allocations mapped into the CPU now */
    uint32_t violations;      /* protocol violations of every model */
    uint64_t opens;           /* successful opens of any /dev/qarnN */
    uint64_t events_posted;   /* job events queued for reading */
    uint64_t submits;         /* job submit requests */
    uint64_t submit_failures; /* job submits failed by a knob */
    uint64_t syncs;           /* memory sync requests carried out */
} qhost_gpu_stats;

#define QHOST_GPU_GET_STATS_NAME "qhost_gpu_get_stats"
typedef void (*qhost_gpu_get_stats_func)(qhost_gpu_stats *stats);

#ifdef __cplusplus
extern "C"
#endif
    void
    qhost_gpu_get_stats(qhost_gpu_stats *stats);

/* Starts the count of opens behind QHOST_GPU<N>_FAULT_OPENS again from zero. */
#define QHOST_GPU_RESET_OPENS_NAME "qhost_gpu_reset_opens"
typedef void (*qhost_gpu_reset_opens_func)(void);

#ifdef __cplusplus
extern "C"
#endif
    void
    qhost_gpu_reset_opens(void);

#ifdef __cplusplus
/* What the preloaded simulated driver holds now; all zero when it is not preloaded. */
inline qhost_gpu_stats qhost_gpu_query(void)
{
    qhost_gpu_stats stats = {};
    auto get = reinterpret_cast<qhost_gpu_get_stats_func>(dlsym(RTLD_DEFAULT, QHOST_GPU_GET_STATS_NAME));
    if (get != nullptr)
    {
        get(&stats);
    }
    return stats;
}

inline bool qhost_gpu_preloaded(void)
{
    return dlsym(RTLD_DEFAULT, QHOST_GPU_GET_STATS_NAME) != nullptr;
}

/* Unsets every QHOST_GPU knob a test may have set. */
inline void qhost_gpu_clear_knobs(void)
{
    std::vector<std::string> names;
    for (char **entry = environ; *entry != nullptr; entry++)
    {
        if (strncmp(*entry, "QHOST_GPU", 9) == 0)
        {
            names.emplace_back(*entry, strchr(*entry, '=') - *entry);
        }
    }
    for (const std::string &name : names)
    {
        unsetenv(name.c_str());
    }
}

/* Restarts the count of opens behind QHOST_GPU<N>_FAULT_OPENS, when preloaded. */
inline void qhost_gpu_query_reset_opens(void)
{
    auto reset =
        reinterpret_cast<qhost_gpu_reset_opens_func>(dlsym(RTLD_DEFAULT, QHOST_GPU_RESET_OPENS_NAME));
    if (reset != nullptr)
    {
        reset();
    }
}
#endif

#endif
