/* No protected dma-buf exporter exists for the test programs. */

#include "qarn_tpi_dma_buf.h"

int qarn_tpi_create_protected_dma_buf_raw(size_t page_count)
{
    (void)page_count;
    return -1;
}
