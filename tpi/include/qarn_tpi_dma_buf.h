#ifndef QARN_TPI_DMA_BUF_H
#define QARN_TPI_DMA_BUF_H

/* Raw dma-bufs from the dma-buf test exporter device. The device is opened by the first
 * creation (with a version handshake) and stays open while any raw buffer made through it
 * is alive; every successful qarn_tpi_create_dma_buf_raw is paired with one
 * qarn_tpi_destroy_dma_buf_raw. Buffers are created and destroyed on one thread. */

#include <stddef.h>

/* A descriptor of a zero-filled dma-buf of at least size bytes (whole pages), or a
 * negative value. */
int qarn_tpi_create_dma_buf_raw(size_t size);

/* Closes the descriptor and gives its device reference back. A negative descriptor (a
 * failed creation) is ignored. */
void qarn_tpi_destroy_dma_buf_raw(int fd);

/* A shared read/write CPU mapping of the first length bytes, bracketed by the dma-buf sync
 * protocol until qarn_tpi_unmap_dma_buf_raw. Failure is MAP_FAILED, never NULL: callers
 * compare with MAP_FAILED. */
void *qarn_tpi_map_dma_buf_raw(int fd, size_t length);

/* Ends the CPU access begun by qarn_tpi_map_dma_buf_raw; the munmap result. */
int qarn_tpi_unmap_dma_buf_raw(int fd, void *address, size_t length);

/* Protected-memory counterpart, only in the Vulkan program (qarn_tpi_dma_buf_protected):
 * there is no protected exporter, so the result is always -1 and nothing is opened.
 * Callers pass the size rounded up to whole 4096-byte pages. */
int qarn_tpi_create_protected_dma_buf_raw(size_t page_count);

#endif
