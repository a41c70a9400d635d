/* Raw dma-bufs of the exporter device client, run with the device interposer preloaded so
 * the stand-in shows what the client asked of the device. */

#include "qarn_tpi.h"
#include "qarn_tpi_dma_buf.h"
#include "qarn_tpi_test_util.h"
#include "qhost_dma_buf_te_query.h"
#include "qarn_test_capture.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace
{

const char *const knob_names[] = {
    "QHOST_DMA_BUF_TE_ABSENT",     "QHOST_DMA_BUF_TE_BAD_ACK",       "QHOST_DMA_BUF_TE_HANDSHAKE_FAIL",
    "QHOST_DMA_BUF_TE_ALLOC_FAIL", "QHOST_DMA_BUF_TE_ALLOC_FAIL_AT", "QHOST_DMA_BUF_TE_MAP_FAIL",
    "QHOST_DMA_BUF_TE_SYNC_FAIL",
};

// Compared byte for byte with captured standard output. A missing device prints this text followed
// by the next one, while a failed handshake prints only the next one.
const char unavailable_text[] =
    "/dev/dma_buf_te is unavailable. Perhaps dma-buf-test-exporter.ko has not been loaded?\n";
const char open_failed_text[] = "Failed to open mem device!\n";

// Returns a snapshot, so a value kept from an earlier call can be compared with a later one. The
// failure is raised with ADD_FAILURE because the fatal ASSERT macros can only be used in functions
// returning void.
qhost_dma_buf_te_stats stats(void)
{
    qhost_dma_buf_te_stats result{};
    if (!qhost_dma_buf_te_query(&result))
    {
        ADD_FAILURE() << "the device interposer is not preloaded";
    }
    return result;
}

// The counters outlive a single test, so most checks compare with the snapshot taken in SetUp or
// just before the step under test. The number of open devices is the exception: it must be exactly
// 0 at both ends of a test.
class RawDmaBuf : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        clear_knobs();
        page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        before = stats();
        // A fatal failure in SetUp skips the test body, so a test never runs on a device somebody
        // else still holds; its open counts would be meaningless.
        ASSERT_EQ(before.devices_open, 0u) << "an earlier test left the device open";
    }
    void TearDown() override
    {
        clear_knobs();
        qhost_dma_buf_te_stats after = stats();
        EXPECT_EQ(after.devices_open, 0u) << "the device stayed open";
        EXPECT_EQ(after.buffers_live, before.buffers_live) << "a buffer was left open";
        // Compares growth rather than totals: whatever the test started since SetUp it must also
        // have ended, on failure paths too.
        EXPECT_EQ(after.sync_starts - before.sync_starts, after.sync_ends - before.sync_ends)
            << "a sync start was left without its end";
        EXPECT_EQ(after.violations, before.violations) << "the client broke the device protocol";
    }
    static void clear_knobs(void)
    {
        for (const char *name : knob_names)
        {
            unsetenv(name);
        }
    }
    size_t page = 0;
    qhost_dma_buf_te_stats before{};
};

// The device is shared by reference count: the first buffer opens it and does the handshake,
// further ones only add a reference, and the last destroy closes it. Both destruction orders are
// tried so that the device cannot be tied to one particular buffer.
TEST_F(RawDmaBuf, DeviceStaysOpenUntilTheLastBufferGoes)
{
    /* Destruction order: first-created first, then last-created first. */
    for (bool first_goes_first : {true, false})
    {
        SCOPED_TRACE(first_goes_first ? "first destroyed first" : "second destroyed first");
        uint32_t opens = stats().device_opens;
        uint32_t handshakes = stats().handshakes;
        int first = qarn_tpi_create_dma_buf_raw(100);
        int second = qarn_tpi_create_dma_buf_raw(100);
        ASSERT_GE(first, 0);
        ASSERT_GE(second, 0);
        EXPECT_EQ(stats().device_opens, opens + 1) << "the second buffer reopened the device";
        EXPECT_EQ(stats().handshakes, handshakes + 1);
        qarn_tpi_destroy_dma_buf_raw(first_goes_first ? first : second);
        // One of the two references is gone and one remains, so the device must still be open here
        // and close only with the next destroy.
        EXPECT_EQ(stats().devices_open, 1u);
        qarn_tpi_destroy_dma_buf_raw(first_goes_first ? second : first);
        EXPECT_EQ(stats().devices_open, 0u);
        EXPECT_EQ(stats().buffers_live, before.buffers_live);
    }
    /* A later buffer opens the device again, handshake included. */
    uint32_t opens = stats().device_opens;
    uint32_t handshakes = stats().handshakes;
    int third = qarn_tpi_create_dma_buf_raw(1);
    ASSERT_GE(third, 0);
    EXPECT_EQ(stats().device_opens, opens + 1);
    EXPECT_EQ(stats().handshakes, handshakes + 1);
    qarn_tpi_destroy_dma_buf_raw(third);
}

TEST_F(RawDmaBuf, SizesRoundUpToWholePages)
{
    struct size_case
    {
        size_t size;
        uint64_t pages;
    };
    // Both sides of a page boundary are covered: page - 1 and page need one page, page + 1 needs
    // two, and 5 * page + 7 needs six.
    const size_case cases[] = {
        {1, 1}, {page - 1, 1}, {page, 1}, {page + 1, 2}, {2 * page, 2}, {5 * page + 7, 6},
    };
    for (const size_case &c : cases)
    {
        SCOPED_TRACE(c.size);
        int fd = qarn_tpi_create_dma_buf_raw(c.size);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(stats().last_pages, c.pages);
        // Seeking to the end of a dma-buf gives its real size, so this checks the buffer itself
        // and not just the page count that was requested.
        EXPECT_EQ(lseek(fd, 0, SEEK_END), static_cast<off_t>(c.pages * page));
        qarn_tpi_destroy_dma_buf_raw(fd);
    }
    EXPECT_LT(qarn_tpi_create_dma_buf_raw(0), 0) << "a zero size must not wrap round to a huge request";
    EXPECT_EQ(stats().devices_open, 0u);
}

// Follows the sync calls through a buffer's life. Creation does a complete start and end of its
// own while clearing; a map then issues a start that stays open until the matching unmap issues
// the end.
TEST_F(RawDmaBuf, MappingsReadZerosAndBalanceTheSyncCalls)
{
    // The extra 10 bytes push the size into a fourth page, so the write to the last byte below
    // also proves that the partly used page is mapped.
    const size_t size = 3 * page + 10;
    int fd = qarn_tpi_create_dma_buf_raw(size);
    ASSERT_GE(fd, 0);
    qhost_dma_buf_te_stats created = stats();
    EXPECT_EQ(created.sync_starts, before.sync_starts + 1) << "clearing brackets its access";
    EXPECT_EQ(created.sync_ends, before.sync_ends + 1);
    EXPECT_EQ(created.mappings_live, before.mappings_live);

    unsigned char *memory = static_cast<unsigned char *>(qarn_tpi_map_dma_buf_raw(fd, size));
    ASSERT_NE(memory, MAP_FAILED);
    EXPECT_EQ(stats().sync_starts, created.sync_starts + 1);
    EXPECT_EQ(stats().sync_ends, created.sync_ends);
    std::vector<unsigned char> zeros(size, 0);
    EXPECT_EQ(memcmp(memory, zeros.data(), size), 0);
    memory[size - 1] = 0xA5;
    EXPECT_EQ(qarn_tpi_unmap_dma_buf_raw(fd, memory, size), 0);
    EXPECT_EQ(stats().sync_ends, created.sync_ends + 1);
    EXPECT_EQ(stats().mappings_live, before.mappings_live);

    /* Writes reach the buffer, not a private copy. */
    memory = static_cast<unsigned char *>(qarn_tpi_map_dma_buf_raw(fd, size));
    ASSERT_NE(memory, MAP_FAILED);
    EXPECT_EQ(memory[size - 1], 0xA5);
    EXPECT_EQ(qarn_tpi_unmap_dma_buf_raw(fd, memory, size), 0);
    qarn_tpi_destroy_dma_buf_raw(fd);
}

// Descriptor 0 is valid and must be closed like any other, whereas -1 must be ignored. A test for
// fd > 0 in the destroy call would break the first half.
TEST_F(RawDmaBuf, DescriptorZeroIsClosedAndMinusOneDropsNoReference)
{
    // This buffer must exist before standard input is closed. It keeps the device open, so the
    // next creation does not open the device and give it the free descriptor 0.
    int first = qarn_tpi_create_dma_buf_raw(1);
    ASSERT_GE(first, 0);
    /* With standard input moved aside, the next buffer lands on descriptor 0. */
    int kept_stdin = dup(0);
    ASSERT_GE(kept_stdin, 0);
    close(0);
    int zero = qarn_tpi_create_dma_buf_raw(1);
    uint32_t live = stats().buffers_live;
    qarn_tpi_destroy_dma_buf_raw(zero);
    qhost_dma_buf_te_stats after_zero = stats();
    // Has to be sampled before dup2 puts standard input back on 0, after which the descriptor
    // would look open again. The assertions also wait until then, so a failure cannot leave the
    // process without standard input.
    bool zero_closed = fcntl(0, F_GETFD) == -1;
    dup2(kept_stdin, 0);
    close(kept_stdin);
    ASSERT_EQ(zero, 0);
    EXPECT_TRUE(zero_closed);
    EXPECT_EQ(after_zero.buffers_live, live - 1);
    EXPECT_EQ(after_zero.devices_open, 1u) << "the first buffer still holds the device";

    qarn_tpi_destroy_dma_buf_raw(-1);
    EXPECT_EQ(stats().devices_open, 1u) << "a failed creation's -1 dropped a reference";
    qarn_tpi_destroy_dma_buf_raw(first);
    EXPECT_EQ(stats().devices_open, 0u);
}

TEST_F(RawDmaBuf, MissingDeviceIsReportedAndTriedAgain)
{
    setenv("QHOST_DMA_BUF_TE_ABSENT", "1", 1);
    qarn_test_capture captured_out(STDOUT_FILENO);
    EXPECT_EQ(qarn_tpi_create_dma_buf_raw(10), -1);
    EXPECT_EQ(captured_out.finish(), std::string(unavailable_text) + open_failed_text);
    unsetenv("QHOST_DMA_BUF_TE_ABSENT");
    // Counted after the failed attempt, so the rise by one belongs to the retry alone and shows
    // that the earlier failure was not remembered.
    uint32_t opens = stats().device_opens;
    int fd = qarn_tpi_create_dma_buf_raw(10);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(stats().device_opens, opens + 1);
    qarn_tpi_destroy_dma_buf_raw(fd);
}

// Here the device does open, and the failure comes afterwards. The open count rises by one while
// the number of open devices returns to 0, which separates this from a device that was never
// opened.
TEST_F(RawDmaBuf, FailedHandshakeClosesTheDevice)
{
    for (const char *knob : {"QHOST_DMA_BUF_TE_HANDSHAKE_FAIL", "QHOST_DMA_BUF_TE_BAD_ACK"})
    {
        SCOPED_TRACE(knob);
        setenv(knob, "1", 1);
        uint32_t opens = stats().device_opens;
        qarn_test_capture captured_out(STDOUT_FILENO);
        EXPECT_EQ(qarn_tpi_create_dma_buf_raw(10), -1);
        EXPECT_EQ(captured_out.finish(), open_failed_text);
        EXPECT_EQ(stats().device_opens, opens + 1);
        EXPECT_EQ(stats().devices_open, 0u);
        unsetenv(knob);
    }
}

TEST_F(RawDmaBuf, FailedAllocationGivesTheReferenceBack)
{
    /* The only buffer fails: the device closes at once. */
    setenv("QHOST_DMA_BUF_TE_ALLOC_FAIL", "1", 1);
    qarn_test_capture captured_out(STDOUT_FILENO);
    EXPECT_LT(qarn_tpi_create_dma_buf_raw(10), 0);
    EXPECT_EQ(captured_out.finish(),
              std::string("ioctl failed and returned errno: ") + strerror(ENOMEM) + " \n");
    EXPECT_EQ(stats().devices_open, 0u);
    unsetenv("QHOST_DMA_BUF_TE_ALLOC_FAIL");

    /* The second of three fails: the device closes with the last good buffer. */
    setenv("QHOST_DMA_BUF_TE_ALLOC_FAIL_AT", "2", 1);
    // The references go 1, then briefly up and back for the failed buffer, then 2. Destroying the
    // first leaves 1 and destroying the third leaves 0. A reference kept by the failure would
    // leave the device open at the end; one dropped twice would close it too early.
    int first = qarn_tpi_create_dma_buf_raw(10);
    qarn_test_capture captured_out_2(STDOUT_FILENO);
    int second = qarn_tpi_create_dma_buf_raw(10);
    std::string printed = captured_out_2.finish();
    int third = qarn_tpi_create_dma_buf_raw(10);
    EXPECT_GE(first, 0);
    EXPECT_LT(second, 0);
    EXPECT_NE(printed.find("ioctl failed and returned errno: "), std::string::npos);
    EXPECT_GE(third, 0);
    qarn_tpi_destroy_dma_buf_raw(first);
    EXPECT_EQ(stats().devices_open, 1u);
    qarn_tpi_destroy_dma_buf_raw(third);
    EXPECT_EQ(stats().devices_open, 0u);
}

TEST_F(RawDmaBuf, BufferThatCannotBeClearedIsNotReturned)
{
    setenv("QHOST_DMA_BUF_TE_MAP_FAIL", "1", 1);
    // The allocation count must still rise by one, which shows that creation got as far as
    // allocating and failed at the later mapping needed for clearing.
    uint64_t allocations = stats().allocations;
    EXPECT_LT(qarn_tpi_create_dma_buf_raw(10), 0);
    EXPECT_EQ(stats().allocations, allocations + 1);
    /* TearDown checks: the buffer was closed, the device too, and every sync start ended. */
}

// The sync start is issued before the mapping is attempted. When the mapping fails the caller has
// nothing to unmap, so the map call itself must issue the end.
TEST_F(RawDmaBuf, FailedMapEndsItsSyncAndReturnsMapFailed)
{
    int fd = qarn_tpi_create_dma_buf_raw(10);
    ASSERT_GE(fd, 0);
    qhost_dma_buf_te_stats created = stats();
    /* Beyond the buffer the stand-in refuses the mapping, as the kernel does. */
    EXPECT_EQ(qarn_tpi_map_dma_buf_raw(fd, 4 * page), MAP_FAILED);
    EXPECT_EQ(stats().sync_starts, created.sync_starts + 1);
    EXPECT_EQ(stats().sync_ends, created.sync_ends + 1);
    qarn_tpi_destroy_dma_buf_raw(fd);
}

TEST_F(RawDmaBuf, SyncFailuresAreReportedButDoNotFail)
{
    setenv("QHOST_DMA_BUF_TE_SYNC_FAIL", "1", 1);
    qarn_test_capture captured_err(STDERR_FILENO);
    int fd = qarn_tpi_create_dma_buf_raw(10);
    std::string printed = captured_err.finish();
    ASSERT_GE(fd, 0);
    // The message carries the errno as a number and has no newline, so two reports run together:
    // the same text twice in a row.
    std::string expected = "Failed to sync dma-buf fd " + std::to_string(fd) + ": " + std::to_string(EINVAL);
    EXPECT_EQ(printed, expected + expected) << "one for the start, one for the end of clearing";
    qarn_tpi_destroy_dma_buf_raw(fd);
}

TEST_F(RawDmaBuf, ProtectedBuffersNeverExist)
{
    for (size_t pages : {size_t(0), size_t(1), size_t(16), size_t(1) << 20})
    {
        EXPECT_EQ(qarn_tpi_create_protected_dma_buf_raw(pages), -1) << pages;
    }
    // The refusal comes without opening the device, whatever the page count, zero and very large
    // ones included.
    EXPECT_EQ(stats().device_opens, before.device_opens);
}

using RawDmaBufDeathTest = RawDmaBuf;

// The second unmap works on a range that is no longer mapped, for which msync fails. It runs in a
// child process, so the parent survives and still has to destroy its buffer.
TEST_F(RawDmaBufDeathTest, FailedMsyncOnUnmapIsAnAssertion)
{
    int fd = qarn_tpi_create_dma_buf_raw(10);
    ASSERT_GE(fd, 0);
    void *memory = qarn_tpi_map_dma_buf_raw(fd, 10);
    ASSERT_NE(memory, MAP_FAILED);
    ASSERT_EQ(qarn_tpi_unmap_dma_buf_raw(fd, memory, 10), 0);
    EXPECT_DEATH(qarn_tpi_unmap_dma_buf_raw(fd, memory, 10), qarn_tpi_test_assert_regex("0 == err"));
    qarn_tpi_destroy_dma_buf_raw(fd);
}

} // namespace
