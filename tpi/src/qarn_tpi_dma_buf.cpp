/* Client of the dma-buf test exporter device: one process-wide device descriptor kept open
 * by a count of live raw buffers, allocation by whole pages, and CPU access bracketed by the
 * Linux dma-buf sync ioctl. */

#include "qarn_tpi.h"
#include "qarn_tpi_dma_buf.h"
#include "qarn_tpi_dma_buf_te.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>

/* -1 while closed. Opening and closing are not otherwise guarded: buffers are created and
 * destroyed on the test thread. */
static int qarn_tpip_dma_buf_device = -1;
static std::atomic<uint32_t> qarn_tpip_dma_buf_references{0};

static void qarn_tpip_dma_buf_sync(int fd, uint64_t flags)
{
    qarn_tpi_dma_buf_sync sync = {flags};
    if (ioctl(fd, QARN_TPI_DMA_BUF_IOCTL_SYNC, &sync) != 0)
    {
        qarn_tpi_fprintf(qarn_tpi_get_stderr(), "Failed to sync dma-buf fd %d: %d", fd, errno);
    }
}

static bool qarn_tpip_dma_buf_open_device(void)
{
    int device = open(QARN_TPI_DMA_BUF_TE_PATH, O_RDWR | O_CLOEXEC);
    if (device < 0)
    {
        qarn_tpi_printf(
            "/dev/dma_buf_te is unavailable. Perhaps dma-buf-test-exporter.ko has not been loaded?\n");
        qarn_tpi_printf("Failed to open mem device!\n");
        return false;
    }
    qarn_tpi_dma_buf_te_version version = {};
    version.word = QARN_TPI_DMA_BUF_TE_ENQUIRY;
    if (ioctl(device, QARN_TPI_DMA_BUF_TE_IOCTL_VERSION, &version) != 0 ||
        version.word != QARN_TPI_DMA_BUF_TE_ACKNOWLEDGEMENT)
    {
        close(device);
        qarn_tpip_dma_buf_device = -1;
        qarn_tpi_printf("Failed to open mem device!\n");
        return false;
    }
    qarn_tpip_dma_buf_device = device;
    qarn_tpip_dma_buf_references.store(1);
    return true;
}

static void qarn_tpip_dma_buf_release_device(void)
{
    if (qarn_tpip_dma_buf_references.fetch_sub(1) == 1)
    {
        close(qarn_tpip_dma_buf_device);
        qarn_tpip_dma_buf_device = -1;
    }
}

int qarn_tpi_create_dma_buf_raw(size_t size)
{
    if (size == 0)
    {
        /* The page count below would wrap round to an absurd request. */
        return -1;
    }
    if (qarn_tpip_dma_buf_device < 0)
    {
        if (!qarn_tpip_dma_buf_open_device())
        {
            return -1;
        }
    }
    else
    {
        qarn_tpip_dma_buf_references.fetch_add(1);
    }

    size_t page_size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    qarn_tpi_dma_buf_te_alloc request = {(size - 1) / page_size + 1};
    int fd = ioctl(qarn_tpip_dma_buf_device, QARN_TPI_DMA_BUF_TE_IOCTL_ALLOC, &request);
    if (fd < 0)
    {
        int error = errno;
        qarn_tpi_printf("ioctl failed and returned errno: %s \n", strerror(error));
        qarn_tpip_dma_buf_release_device();
        return fd;
    }

    /* A buffer that could not be cleared must not pass for a zeroed one. */
    void *memory = qarn_tpi_map_dma_buf_raw(fd, size);
    if (memory == MAP_FAILED)
    {
        qarn_tpi_destroy_dma_buf_raw(fd);
        return -1;
    }
    memset(memory, 0, size);
    qarn_tpi_unmap_dma_buf_raw(fd, memory, size);
    return fd;
}

void qarn_tpi_destroy_dma_buf_raw(int fd)
{
    /* Descriptor 0 is a valid buffer; a negative one is a failed creation that holds no
     * device reference. */
    if (fd < 0)
    {
        return;
    }
    close(fd);
    qarn_tpip_dma_buf_release_device();
}

void *qarn_tpi_map_dma_buf_raw(int fd, size_t length)
{
    qarn_tpip_dma_buf_sync(fd, QARN_TPI_DMA_BUF_SYNC_START_RW);
    void *memory = mmap(NULL, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (memory == MAP_FAILED)
    {
        /* No unmap will follow to end the access begun above. */
        qarn_tpip_dma_buf_sync(fd, QARN_TPI_DMA_BUF_SYNC_END_RW);
    }
    return memory;
}

int qarn_tpi_unmap_dma_buf_raw(int fd, void *address, size_t length)
{
    int err = msync(address, length, MS_ASYNC);
    QARN_TPI_ASSERT(0 == err);
    qarn_tpip_dma_buf_sync(fd, QARN_TPI_DMA_BUF_SYNC_END_RW);
    return munmap(address, length);
}
