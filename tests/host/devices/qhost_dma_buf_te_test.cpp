/* The dma-buf test exporter stand-in, driven through the plain libc calls a client makes,
 * with the device interposer preloaded. */

#include "qarn_tpi_dma_buf_te.h"
#include "qarn_test_child.h"
#include "qarn_test_scratch.h"
#include "qhost_dma_buf_te_query.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

// Drives the dma-buf exporter device through ordinary libc calls and checks results, errno and the
// counters that the preloaded interposer exports. A normal session runs open, version handshake,
// allocation, then sync or mmap on the descriptor that the allocation returned. The counters cover
// the whole process, so counts are compared with an earlier reading instead of a fixed number. The
// fixture clears the knobs around each test and requires the counts of open devices and live
// buffers to be back where they started.
extern "C" int __open_2(const char *path, int flags);
extern "C" int __openat_2(int dirfd, const char *path, int flags);
extern "C" int __open64_2(const char *path, int flags);
extern "C" int __openat64_2(int dirfd, const char *path, int flags);

namespace
{

// Each knob a test here sets must be in this list. A failed ASSERT leaves the test before its own
// unsetenv, and a knob missing from the list would then leak into the next test.
const char *const knob_names[] = {
    "QHOST_DMA_BUF_TE_ABSENT",     "QHOST_DMA_BUF_TE_BAD_ACK",       "QHOST_DMA_BUF_TE_HANDSHAKE_FAIL",
    "QHOST_DMA_BUF_TE_ALLOC_FAIL", "QHOST_DMA_BUF_TE_ALLOC_FAIL_AT", "QHOST_DMA_BUF_TE_MAP_FAIL",
    "QHOST_DMA_BUF_TE_SYNC_FAIL",
};

// Finds the getter by name at run time, so this program links without the interposer. When it is
// absent the test fails and gets an all-zero snapshot.
qhost_dma_buf_te_stats stats(void)
{
    auto get = reinterpret_cast<qhost_dma_buf_te_get_stats_func>(
        dlsym(RTLD_DEFAULT, QHOST_DMA_BUF_TE_GET_STATS_NAME));
    qhost_dma_buf_te_stats result{};
    if (get == nullptr)
    {
        // ADD_FAILURE is used because a fatal assertion can't stand in a function that returns a
        // value.
        ADD_FAILURE() << "the device interposer is not preloaded";
        return result;
    }
    get(&result);
    return result;
}

// The reply overwrites the enquiry in the same word, so success needs both a zero return and the
// acknowledgement value. A wrong word after a successful ioctl also gives -1, and errno then says
// nothing about the cause.
int handshake(int device)
{
    qarn_tpi_dma_buf_te_version version{};
    version.word = QARN_TPI_DMA_BUF_TE_ENQUIRY;
    int result = ioctl(device, QARN_TPI_DMA_BUF_TE_IOCTL_VERSION, &version);
    return result == 0 && version.word == QARN_TPI_DMA_BUF_TE_ACKNOWLEDGEMENT ? 0 : -1;
}

// The ioctl's return value is itself the new buffer descriptor, which the caller must close; -1
// means failure, with the reason in errno.
int allocate(int device, uint64_t pages)
{
    qarn_tpi_dma_buf_te_alloc request{pages};
    return ioctl(device, QARN_TPI_DMA_BUF_TE_IOCTL_ALLOC, &request);
}

// Goes to a buffer descriptor, not to the device: the device answers this request with ENOTTY.
int sync(int buffer, uint64_t flags)
{
    qarn_tpi_dma_buf_sync request{flags};
    return ioctl(buffer, QARN_TPI_DMA_BUF_IOCTL_SYNC, &request);
}

class DmaBufTe : public ::testing::Test
{
  protected:
    // Knobs are cleared before the snapshot, so a value inherited from the shell that started the
    // tests has no influence either.
    void SetUp() override
    {
        for (const char *name : knob_names)
        {
            unsetenv(name);
        }
        page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        before = stats();
    }
    void TearDown() override
    {
        for (const char *name : knob_names)
        {
            unsetenv(name);
        }
        // Live mappings are not compared here; tests that map memory check that counter
        // themselves.
        qhost_dma_buf_te_stats after = stats();
        EXPECT_EQ(after.devices_open, before.devices_open) << "a test left a device descriptor open";
        EXPECT_EQ(after.buffers_live, before.buffers_live) << "a test left a buffer open";
    }
    // A failed open is recorded but does not stop the test, because the helper has to return a
    // value; the caller then goes on with -1.
    int open_device(void)
    {
        int device = open(QARN_TPI_DMA_BUF_TE_PATH, O_RDWR | O_CLOEXEC);
        EXPECT_GE(device, 0) << strerror(errno);
        return device;
    }
    size_t page = 0;
    qhost_dma_buf_te_stats before{};
};

// The _2 entries are the ones glibc's fortified headers call for an open without a mode. A client
// built that way never reaches plain open, so each entry has to be covered on its own.
TEST_F(DmaBufTe, EveryOpenEntryReachesTheDevice)
{
    struct entry
    {
        const char *name;
        int (*open_node)(void);
    };
    const entry entries[] = {
        {"open", [] { return open(QARN_TPI_DMA_BUF_TE_PATH, O_RDWR | O_CLOEXEC); }},
        {"open64", [] { return open64(QARN_TPI_DMA_BUF_TE_PATH, O_RDWR); }},
        {"openat", [] { return openat(AT_FDCWD, QARN_TPI_DMA_BUF_TE_PATH, O_RDWR); }},
        {"openat64", [] { return openat64(AT_FDCWD, QARN_TPI_DMA_BUF_TE_PATH, O_RDWR); }},
        {"__open_2", [] { return __open_2(QARN_TPI_DMA_BUF_TE_PATH, O_RDWR); }},
        {"__open64_2", [] { return __open64_2(QARN_TPI_DMA_BUF_TE_PATH, O_RDWR); }},
        {"__openat_2", [] { return __openat_2(AT_FDCWD, QARN_TPI_DMA_BUF_TE_PATH, O_RDWR); }},
        {"__openat64_2", [] { return __openat64_2(AT_FDCWD, QARN_TPI_DMA_BUF_TE_PATH, O_RDWR); }},
    };
    for (const entry &e : entries)
    {
        SCOPED_TRACE(e.name);
        // Read anew for each entry: a rise of exactly one shows that the call was claimed, and
        // that it was not counted twice by one wrapper calling another.
        uint32_t opens = stats().device_opens;
        int device = e.open_node();
        ASSERT_GE(device, 0) << strerror(errno);
        EXPECT_EQ(stats().device_opens, opens + 1);
        // A descriptor alone proves little; the handshake shows that the device is really behind
        // it.
        EXPECT_EQ(handshake(device), 0);
        EXPECT_EQ(close(device), 0);
    }
}

TEST_F(DmaBufTe, EverythingElsePassesThrough)
{
    const std::string dir = qarn_test_make_scratch_dir("qhost_passthrough");
    ASSERT_FALSE(dir.empty());
    const std::string path = dir + "/file";
    // O_CREAT makes open take a third, variadic argument, so this call also covers handing the
    // mode on.
    int file = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(file, 0);
    ASSERT_EQ(write(file, "abcd", 4), 4);
    EXPECT_EQ(lseek(file, 0, SEEK_END), 4);
    EXPECT_EQ(close(file), 0);
    file = open(path.c_str(), O_RDONLY);
    ASSERT_GE(file, 0);
    // One byte more than is read, zeroed, so the string comparison finds a terminator.
    char text[5] = {};
    EXPECT_EQ(read(file, text, 4), 4);
    EXPECT_STREQ(text, "abcd");
    void *map = mmap(nullptr, 4, PROT_READ, MAP_PRIVATE, file, 0);
    ASSERT_NE(map, MAP_FAILED);
    EXPECT_EQ(memcmp(map, "abcd", 4), 0);
    EXPECT_EQ(munmap(map, 4), 0);
    EXPECT_EQ(close(file), 0);
    EXPECT_TRUE(qarn_test_remove_tree(dir));

    int pipes[2];
    ASSERT_EQ(pipe(pipes), 0);
    ASSERT_EQ(write(pipes[1], "xy", 2), 2);
    int pending = 0;
    // The two bytes written and not yet read are the pending count. Poll then has to report one
    // ready descriptor at once, as its timeout is zero.
    EXPECT_EQ(ioctl(pipes[0], FIONREAD, &pending), 0);
    EXPECT_EQ(pending, 2);
    struct pollfd waiting = {pipes[0], POLLIN, 0};
    EXPECT_EQ(poll(&waiting, 1, 0), 1);
    close(pipes[0]);
    close(pipes[1]);

    /* Other paths under /dev are not claimed. */
    int null_device = open("/dev/null", O_RDWR);
    ASSERT_GE(null_device, 0);
    EXPECT_EQ(ioctl(null_device, QARN_TPI_DMA_BUF_TE_IOCTL_VERSION, text), -1);
    close(null_device);
    EXPECT_EQ(open("/dev/dma_buf_te2", O_RDWR), -1);
}

TEST_F(DmaBufTe, HandshakeAnswersOnlyTheEnquiry)
{
    int device = open_device();
    qarn_tpi_dma_buf_te_version version{};
    version.word = 0x12345678u;
    // Taken after the open, so that just the wrong word below can account for the rise of one.
    uint32_t violations = stats().violations;
    EXPECT_EQ(ioctl(device, QARN_TPI_DMA_BUF_TE_IOCTL_VERSION, &version), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(stats().violations, violations + 1);
    // The same descriptor is used again: a refused word does not spoil the session, and a correct
    // enquiry still succeeds.
    version.word = QARN_TPI_DMA_BUF_TE_ENQUIRY;
    EXPECT_EQ(ioctl(device, QARN_TPI_DMA_BUF_TE_IOCTL_VERSION, &version), 0);
    EXPECT_EQ(version.word, QARN_TPI_DMA_BUF_TE_ACKNOWLEDGEMENT);
    // An unknown request gives ENOTTY, while a known request with a bad argument gives EINVAL.
    EXPECT_EQ(ioctl(device, 0x4501ul, &version), -1);
    EXPECT_EQ(errno, ENOTTY);
    close(device);
}

TEST_F(DmaBufTe, BuffersAreZeroedWholePagesThatOutliveTheDevice)
{
    int device = open_device();
    ASSERT_EQ(handshake(device), 0);
    int buffer = allocate(device, 3);
    ASSERT_GE(buffer, 0) << strerror(errno);
    EXPECT_EQ(stats().last_pages, 3u);
    // The request has no say in this: the descriptor comes back close-on-exec by itself.
    EXPECT_EQ(fcntl(buffer, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    // Seeking to the end reveals the size in bytes. With 4096-byte pages, three pages give 12288.
    EXPECT_EQ(lseek(buffer, 0, SEEK_END), static_cast<off_t>(3 * page));
    EXPECT_EQ(allocate(device, 0), -1);
    EXPECT_EQ(errno, EINVAL);
    // Closed while the buffer is still open, so that everything below runs without the device.
    EXPECT_EQ(close(device), 0);

    unsigned char *first =
        static_cast<unsigned char *>(mmap(nullptr, 3 * page, PROT_READ | PROT_WRITE, MAP_SHARED, buffer, 0));
    ASSERT_NE(first, MAP_FAILED);
    for (size_t i = 0; i < 3 * page; ++i)
    {
        ASSERT_EQ(first[i], 0) << "byte " << i;
    }
    // The last byte of the buffer is written through one mapping and read through another that
    // starts at page 2. With 4096-byte pages, byte 12287 is 8192 + 4095, so it appears as
    // second[page - 1]. This holds only if both mappings share the same memory and the offset is
    // honoured.
    first[3 * page - 1] = 0x5A;
    unsigned char *second =
        static_cast<unsigned char *>(mmap(nullptr, page, PROT_READ, MAP_SHARED, buffer, 2 * page));
    ASSERT_NE(second, MAP_FAILED);
    EXPECT_EQ(second[page - 1], 0x5A);
    EXPECT_EQ(stats().mappings_live, before.mappings_live + 2);
    EXPECT_EQ(munmap(second, page), 0);
    EXPECT_EQ(munmap(first, 3 * page), 0);
    EXPECT_EQ(stats().mappings_live, before.mappings_live);

    /* Beyond the buffer, and on the device itself, nothing maps. */
    EXPECT_EQ(mmap(nullptr, 4 * page, PROT_READ, MAP_SHARED, buffer, 0), MAP_FAILED);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(close(buffer), 0);
}

TEST_F(DmaBufTe, SyncRequestsAreCountedAndChecked)
{
    int device = open_device();
    ASSERT_EQ(handshake(device), 0);
    int buffer = allocate(device, 1);
    ASSERT_GE(buffer, 0);
    EXPECT_EQ(sync(buffer, QARN_TPI_DMA_BUF_SYNC_START_RW), 0);
    EXPECT_EQ(sync(buffer, QARN_TPI_DMA_BUF_SYNC_END_RW), 0);
    // A direction without END counts as a start, which is why the four calls add two starts and
    // two ends.
    EXPECT_EQ(sync(buffer, QARN_TPI_DMA_BUF_SYNC_READ), 0);
    EXPECT_EQ(sync(buffer, QARN_TPI_DMA_BUF_SYNC_READ | QARN_TPI_DMA_BUF_SYNC_END), 0);
    qhost_dma_buf_te_stats now = stats();
    EXPECT_EQ(now.sync_starts, before.sync_starts + 2);
    EXPECT_EQ(now.sync_ends, before.sync_ends + 2);
    EXPECT_EQ(now.violations, before.violations);

    // Zero and END alone name neither read nor write. The other two carry a bit, 8 or 16, that is
    // refused even next to an otherwise valid start.
    const uint64_t bad_flags[] = {0, QARN_TPI_DMA_BUF_SYNC_END, 8, QARN_TPI_DMA_BUF_SYNC_START_RW | 16};
    for (uint64_t flags : bad_flags)
    {
        EXPECT_EQ(sync(buffer, flags), -1) << flags;
        EXPECT_EQ(errno, EINVAL);
    }
    /* An end without its start, and a start left open at close, are violations. */
    uint32_t violations = stats().violations;
    // The unmatched end still returns 0; the mistake shows only in the violation count. The close
    // after the unfinished start adds the second violation.
    EXPECT_EQ(sync(buffer, QARN_TPI_DMA_BUF_SYNC_END_RW), 0);
    EXPECT_EQ(sync(buffer, QARN_TPI_DMA_BUF_SYNC_START_RW), 0);
    close(buffer);
    EXPECT_EQ(stats().violations, violations + 2);
    EXPECT_EQ(sync(device, QARN_TPI_DMA_BUF_SYNC_START_RW), -1);
    EXPECT_EQ(errno, ENOTTY);
    close(device);
}

TEST_F(DmaBufTe, DuplicatesShareTheBufferUntilTheLastCloses)
{
    int device = open_device();
    ASSERT_EQ(handshake(device), 0);
    int buffer = allocate(device, 1);
    int other = allocate(device, 1);
    ASSERT_GE(buffer, 0);
    ASSERT_GE(other, 0);
    close(device);
    // Both buffers are counted here, so the checks below expect live - 1 once the first is gone
    // and live - 2 once both are.
    uint32_t live = stats().buffers_live;

    // Three different calls make the copies, and each has to add a holder of the buffer. The
    // original is closed next, so the copies alone keep it.
    int copies[] = {dup(buffer), fcntl(buffer, F_DUPFD_CLOEXEC, 0), fcntl(buffer, F_DUPFD, 0)};
    close(buffer);
    EXPECT_EQ(stats().buffers_live, live) << "the duplicates keep the buffer";
    for (int copy : copies)
    {
        ASSERT_GE(copy, 0);
        // Each start is followed by its end, since an access left open at close would count as a
        // violation.
        EXPECT_EQ(sync(copy, QARN_TPI_DMA_BUF_SYNC_START_RW), 0) << "a duplicate is still a dma-buf";
        EXPECT_EQ(sync(copy, QARN_TPI_DMA_BUF_SYNC_END_RW), 0);
    }
    void *map = mmap(nullptr, page, PROT_READ, MAP_SHARED, copies[0], 0);
    ASSERT_NE(map, MAP_FAILED);
    // After these two closes, copies[2] is the last descriptor of the first buffer, though the
    // mapping is still there.
    close(copies[0]);
    close(copies[1]);
    EXPECT_EQ(stats().buffers_live, live);

    /* dup2 and dup3 over a simulated descriptor release what it held. */
    EXPECT_EQ(dup2(other, copies[2]), copies[2]);
    // dup2 closed the last descriptor of the first buffer without any call to close. The count
    // falls although that buffer is still mapped, so mappings don't keep it up.
    EXPECT_EQ(stats().buffers_live, live - 1);
    int target = dup(other);
    ASSERT_GE(target, 0);
    // Source and target already refer to the same buffer here, so replacing one with the other
    // must leave the count alone. Once the other two are closed, target is the only holder.
    EXPECT_EQ(dup3(copies[2], target, O_CLOEXEC), target);
    close(other);
    close(copies[2]);
    EXPECT_EQ(stats().buffers_live, live - 1);
    EXPECT_EQ(sync(target, QARN_TPI_DMA_BUF_SYNC_START_RW), 0);
    EXPECT_EQ(sync(target, QARN_TPI_DMA_BUF_SYNC_END_RW), 0);
    close(target);
    EXPECT_EQ(stats().buffers_live, live - 2);
    EXPECT_EQ(stats().mappings_live, before.mappings_live + 1) << "the mapping outlives every descriptor";
    EXPECT_EQ(munmap(map, page), 0);
    EXPECT_EQ(stats().mappings_live, before.mappings_live);
}

TEST_F(DmaBufTe, KnobsSwitchFailuresOn)
{
    /* Each knob is read when the device opens, so each case opens a fresh session. */
    setenv("QHOST_DMA_BUF_TE_ABSENT", "1", 1);
    // An absent device looks like a missing node: the open itself fails, and there is no
    // descriptor to close.
    EXPECT_EQ(open(QARN_TPI_DMA_BUF_TE_PATH, O_RDWR), -1);
    EXPECT_EQ(errno, ENOENT);
    unsetenv("QHOST_DMA_BUF_TE_ABSENT");

    setenv("QHOST_DMA_BUF_TE_HANDSHAKE_FAIL", "1", 1);
    int device = open_device();
    qarn_tpi_dma_buf_te_version version{QARN_TPI_DMA_BUF_TE_ENQUIRY, 0, 0};
    EXPECT_EQ(ioctl(device, QARN_TPI_DMA_BUF_TE_IOCTL_VERSION, &version), -1);
    EXPECT_EQ(errno, EINVAL);
    close(device);
    // Cleared before the next case, so that each failure has a single cause.
    unsetenv("QHOST_DMA_BUF_TE_HANDSHAKE_FAIL");

    setenv("QHOST_DMA_BUF_TE_BAD_ACK", "1", 1);
    device = open_device();
    // Set again because the reply is written into the same struct.
    version.word = QARN_TPI_DMA_BUF_TE_ENQUIRY;
    // The raw ioctl is used because handshake() returns -1 both for a failed call and for a wrong
    // reply. Here the call must succeed and the word must be neither the acknowledgement nor the
    // unchanged enquiry.
    EXPECT_EQ(ioctl(device, QARN_TPI_DMA_BUF_TE_IOCTL_VERSION, &version), 0);
    EXPECT_NE(version.word, QARN_TPI_DMA_BUF_TE_ACKNOWLEDGEMENT);
    EXPECT_NE(version.word, QARN_TPI_DMA_BUF_TE_ENQUIRY);
    close(device);
    unsetenv("QHOST_DMA_BUF_TE_BAD_ACK");

    setenv("QHOST_DMA_BUF_TE_ALLOC_FAIL", "1", 1);
    device = open_device();
    EXPECT_EQ(handshake(device), 0);
    EXPECT_EQ(allocate(device, 1), -1);
    EXPECT_EQ(errno, ENOMEM);
    close(device);
    unsetenv("QHOST_DMA_BUF_TE_ALLOC_FAIL");

    // Only the second allocation of the session fails: the first and third return descriptors, so
    // the failure does not stick.
    setenv("QHOST_DMA_BUF_TE_ALLOC_FAIL_AT", "2", 1);
    device = open_device();
    EXPECT_EQ(handshake(device), 0);
    int first = allocate(device, 1);
    EXPECT_GE(first, 0);
    EXPECT_EQ(allocate(device, 1), -1);
    EXPECT_EQ(errno, ENOMEM);
    int third = allocate(device, 1);
    EXPECT_GE(third, 0);
    close(first);
    close(third);
    close(device);
    unsetenv("QHOST_DMA_BUF_TE_ALLOC_FAIL_AT");

    // The two knobs can share a session because they act on different calls, and allocation still
    // works under both. TearDown removes them.
    setenv("QHOST_DMA_BUF_TE_MAP_FAIL", "1", 1);
    setenv("QHOST_DMA_BUF_TE_SYNC_FAIL", "1", 1);
    device = open_device();
    EXPECT_EQ(handshake(device), 0);
    int buffer = allocate(device, 1);
    ASSERT_GE(buffer, 0);
    EXPECT_EQ(mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_SHARED, buffer, 0), MAP_FAILED);
    EXPECT_EQ(errno, ENOMEM);
    EXPECT_EQ(sync(buffer, QARN_TPI_DMA_BUF_SYNC_START_RW), -1);
    EXPECT_EQ(errno, EINVAL);
    close(buffer);
    close(device);
}

// The leaks happen in a child process, so the counters that the fixture compares in this process
// don't move.
TEST_F(DmaBufTe, ExitReportListsViolationsAndWhatWasLeftOpen)
{
    const std::string dir = qarn_test_make_scratch_dir("qhost_report");
    ASSERT_FALSE(dir.empty());
    const std::string path = dir + "/report";
    qarn_test_child_options options;
    options.environment = {"QHOST_REPORT=" + path};
    const qarn_test_child_result result = qarn_test_run_function(
        []
        {
            int device = open(QARN_TPI_DMA_BUF_TE_PATH, O_RDWR);
            // The early allocation still returns a descriptor, so the child can go on to map it.
            int buffer = allocate(device, 1); /* before the handshake: a violation */
            void *map = mmap(nullptr, 100, PROT_READ, MAP_SHARED, buffer, 0);
            // Exit code 3 sets a failed preparation apart from a report with wrong content.
            // Nothing is closed or unmapped on the way out, because the report has to list both.
            if (device < 0 || buffer < 0 || map == MAP_FAILED)
            {
                return 3;
            }
            return 0; /* the report is written while the process ends */
        },
        options);
    EXPECT_TRUE(result.exited && result.exit_code == 0) << result;
    std::ifstream report(path);
    std::stringstream text;
    text << report.rdbuf();
    // The text is already in memory, so the directory can go before the checks and is removed even
    // when they fail.
    EXPECT_TRUE(qarn_test_remove_tree(dir));
    EXPECT_NE(text.str().find("violation dma_buf_te: allocation before an acknowledged version handshake"),
              std::string::npos)
        << text.str();
    EXPECT_NE(text.str().find("open dma_buf_te fd"), std::string::npos) << text.str();
    EXPECT_NE(text.str().find("mapping dma_buf_te fd"), std::string::npos) << text.str();
}

} // namespace
