#ifndef QHOST_DMA_BUF_TE_QUERY_H
#define QHOST_DMA_BUF_TE_QUERY_H

/* What the dma-buf test exporter stand-in has seen, for tests that run with the device
 * interposer preloaded. Tests look the function up at run time (qhost_dma_buf_te_query)
 * so they need not link the interposer. */

#include <dlfcn.h>
#include <stdint.h>

typedef struct
{
    uint32_t devices_open;  /* device descriptors open now */
    uint32_t device_opens;  /* successful opens of the device node */
    uint32_t handshakes;    /* version requests answered with the acknowledgement */
    uint32_t buffers_live;  /* buffer descriptors not yet closed */
    uint32_t mappings_live; /* buffer mappings not yet unmapped */
    uint32_t violations;    /* protocol violations of every model */
    uint64_t allocations;   /* successful allocations */
    uint64_t last_pages;    /* page count of the last successful allocation */
    uint64_t sync_starts;   /* successful sync requests starting CPU access */
    uint64_t sync_ends;     /* successful sync requests ending CPU access */
} qhost_dma_buf_te_stats;

#define QHOST_DMA_BUF_TE_GET_STATS_NAME "qhost_dma_buf_te_get_stats"
typedef void (*qhost_dma_buf_te_get_stats_func)(qhost_dma_buf_te_stats *stats);

extern "C" void qhost_dma_buf_te_get_stats(qhost_dma_buf_te_stats *stats);

/* Fills *stats from the preloaded stand-in; false when the interposer is not preloaded. */
inline bool qhost_dma_buf_te_query(qhost_dma_buf_te_stats *stats)
{
    qhost_dma_buf_te_get_stats_func get = reinterpret_cast<qhost_dma_buf_te_get_stats_func>(
        dlsym(RTLD_DEFAULT, QHOST_DMA_BUF_TE_GET_STATS_NAME));
    if (get == nullptr)
    {
        return false;
    }
    get(stats);
    return true;
}

#endif
