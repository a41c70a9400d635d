/* Laid-out dma-bufs with memory, through the exporter stand-in of the device interposer. */

#include "qarn_tpi.h"
#include "qarn_tpi_egl_dma_buf.h"
#include "qhost_dma_buf_te_query.h"
#include "qarn_test_capture.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

namespace
{

// Without the interposer this records a failure but returns zeroed counters, so the calling test
// carries on.
qhost_dma_buf_te_stats stats(void)
{
    qhost_dma_buf_te_stats result{};
    if (!qhost_dma_buf_te_query(&result))
    {
        ADD_FAILURE() << "the device interposer is not preloaded";
    }
    return result;
}

// Each NV12 plane takes 100 bytes per row rounded to 128, times 10 rows, so two planes need 2560
// bytes. Both planes carry the same descriptor.
TEST(DmaBufAlloc, PlanesShareOneBufferLargeEnoughForAll)
{
    qhost_dma_buf_te_stats before = stats();
    tpi_dma_buf *dma_buf = qarn_tpi_create_dma_buf(100, 10, QARN_TPI_FORMAT_NV12_BT601_NARROW, 0, false);
    ASSERT_NE(dma_buf, nullptr);
    EXPECT_FALSE(dma_buf->layout_only);
    EXPECT_EQ(dma_buf->total_size, 2560u);
    EXPECT_GE(dma_buf->planes[0].fd, 0);
    EXPECT_EQ(dma_buf->planes[1].fd, dma_buf->planes[0].fd);
    EXPECT_EQ(dma_buf->planes[2].fd, -1);
    // The exporter may round the allocation up, so the buffer is only required to be at least this
    // large.
    EXPECT_GE(lseek(dma_buf->planes[0].fd, 0, SEEK_END), static_cast<off_t>(dma_buf->total_size));
    EXPECT_EQ(stats().buffers_live, before.buffers_live + 1);
    // The device stays open as long as the dma-buf lives, and destroying it closes the device.
    EXPECT_EQ(stats().devices_open, 1u);
    qarn_tpi_destroy_dma_buf(dma_buf);
    EXPECT_EQ(stats().buffers_live, before.buffers_live);
    EXPECT_EQ(stats().devices_open, 0u);
}

// Compares the running totals of opens and allocations, which would also reveal a device opened
// and closed again within the call.
TEST(DmaBufAlloc, LayoutOnlyLeavesTheDeviceAlone)
{
    qhost_dma_buf_te_stats before = stats();
    tpi_dma_buf *dma_buf = qarn_tpi_create_dma_buf(64, 64, QARN_TPI_FORMAT_YU12_BT601_NARROW, 0, true);
    ASSERT_NE(dma_buf, nullptr);
    for (const tpi_dma_buf_plane &plane : dma_buf->planes)
    {
        EXPECT_EQ(plane.fd, -1);
    }
    qarn_tpi_destroy_dma_buf(dma_buf);
    qhost_dma_buf_te_stats after = stats();
    EXPECT_EQ(after.device_opens, before.device_opens);
    EXPECT_EQ(after.allocations, before.allocations);
}

TEST(DmaBufAlloc, FailedAllocationLeavesNothingBehind)
{
    setenv("QHOST_DMA_BUF_TE_ALLOC_FAIL", "1", 1);
    // Capturing ends before the expectations run, so that their own output still reaches the
    // terminal. The variable is removed early for the same reason of isolation: later tests must
    // be able to allocate.
    qarn_test_capture captured_out(STDOUT_FILENO);
    tpi_dma_buf *dma_buf = qarn_tpi_create_dma_buf(64, 64, QARN_TPI_FORMAT_A8B8G8R8, 0, false);
    std::string printed = captured_out.finish();
    unsetenv("QHOST_DMA_BUF_TE_ALLOC_FAIL");
    EXPECT_EQ(dma_buf, nullptr);
    EXPECT_EQ(printed, std::string("ioctl failed and returned errno: ") + strerror(ENOMEM) + " \n" +
                           "Failed to get alloc the memory of dma_buf planes!\n");
    EXPECT_EQ(stats().devices_open, 0u);
}

} // namespace
