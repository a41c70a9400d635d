#ifndef QARN_TPI_DMA_BUF_TE_H
#define QARN_TPI_DMA_BUF_TE_H

/* Interface of the dma-buf test exporter device: its node, the version handshake words,
 * the ioctl numbers and argument records, and the Linux dma-buf sync request used on the
 * buffers it hands out. Shared by the platform library's client and the host stand-in,
 * so both sides agree on every byte. */

#include <stddef.h>
#include <stdint.h>

#define QARN_TPI_DMA_BUF_TE_PATH "/dev/dma_buf_te"

/* The client writes the enquiry word into the first field of the version record; the
 * device answers by replacing it with the acknowledgement word. */
#define QARN_TPI_DMA_BUF_TE_ENQUIRY         0x44425445u
#define QARN_TPI_DMA_BUF_TE_ACKNOWLEDGEMENT 0x45544244u

#define QARN_TPI_DMA_BUF_TE_IOCTL_VERSION 0x800C4500ul
#define QARN_TPI_DMA_BUF_TE_IOCTL_ALLOC   0x80084501ul

/* Linux DMA_BUF_IOCTL_SYNC and its flags. */
#define QARN_TPI_DMA_BUF_IOCTL_SYNC    0x40086200ul
#define QARN_TPI_DMA_BUF_SYNC_READ     1ull
#define QARN_TPI_DMA_BUF_SYNC_WRITE    2ull
#define QARN_TPI_DMA_BUF_SYNC_END      4ull
#define QARN_TPI_DMA_BUF_SYNC_START_RW (QARN_TPI_DMA_BUF_SYNC_READ | QARN_TPI_DMA_BUF_SYNC_WRITE)
#define QARN_TPI_DMA_BUF_SYNC_END_RW   (QARN_TPI_DMA_BUF_SYNC_START_RW | QARN_TPI_DMA_BUF_SYNC_END)

typedef struct
{
    uint32_t word; /* enquiry in, acknowledgement out */
    uint32_t version_major;
    uint32_t version_minor;
} qarn_tpi_dma_buf_te_version;

typedef struct
{
    uint64_t page_count;
} qarn_tpi_dma_buf_te_alloc;

typedef struct
{
    uint64_t flags;
} qarn_tpi_dma_buf_sync;

/* The ioctl numbers encode the record sizes (bits 16..29). */
static_assert(sizeof(qarn_tpi_dma_buf_te_version) == 12, "version record is three 32-bit fields");
static_assert(offsetof(qarn_tpi_dma_buf_te_version, word) == 0, "handshake word comes first");
static_assert(offsetof(qarn_tpi_dma_buf_te_version, version_major) == 4, "version record layout");
static_assert(offsetof(qarn_tpi_dma_buf_te_version, version_minor) == 8, "version record layout");
static_assert(sizeof(qarn_tpi_dma_buf_te_alloc) == 8, "allocation request is one u64");
static_assert(sizeof(qarn_tpi_dma_buf_sync) == 8, "sync request is one u64");
static_assert(((QARN_TPI_DMA_BUF_TE_IOCTL_VERSION >> 16) & 0x3FFF) == sizeof(qarn_tpi_dma_buf_te_version),
              "version ioctl size");
static_assert(((QARN_TPI_DMA_BUF_TE_IOCTL_ALLOC >> 16) & 0x3FFF) == sizeof(qarn_tpi_dma_buf_te_alloc),
              "allocation ioctl size");
static_assert(((QARN_TPI_DMA_BUF_IOCTL_SYNC >> 16) & 0x3FFF) == sizeof(qarn_tpi_dma_buf_sync),
              "sync ioctl size");

#endif
