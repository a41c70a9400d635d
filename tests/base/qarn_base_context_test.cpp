/* Context creation, its stages and their undoing, the instance scan, teardown and the
 * descriptor registry, on the simulated GPU driver. QARN_INSTANCE stays unset here (the
 * settings store reads it once per process); its cases are in qarn_base_instance_test. */
#include <errno.h>
#include <fcntl.h>

#include "qarn_base_test_support.h"
#include "qarn_test_capture.h"
#include "qarn_test_child.h"

namespace
{

using BaseContext = BaseOnSimulatedDriver;

// The tests steer the simulated driver through QHOST_ environment variables, set before
// base_context_init because the device is opened and queried inside that call. They then compare
// the context's fields and the exact error output, and those that create or attempt a context
// finish with expect_nothing_left. The last test works on the descriptor registry alone.
// Table-driven tests name the current case through SCOPED_TRACE, so a failure shows which entry
// caused it.
const char opening_failed[] = "Failed creating base context during opening of kernel driver.\n"
                              "Kernel module may not have been loaded\n";

TEST_F(BaseContext, CreatesAndEndsOnTheDefaultDevice)
{
    base_context context;
    memset(&context, 0, sizeof(context));
    // The capture is finished right after creation, so only what base_context_init prints is
    // compared.
    qarn_test_capture captured_err(STDERR_FILENO);
    // ASSERT rather than EXPECT: the checks that follow read a context that exists only after
    // success.
    ASSERT_TRUE(base_context_init(&context, 0));
    EXPECT_EQ(captured_err.finish(), "");
    EXPECT_EQ(context.version_major, 11u);
    EXPECT_EQ(context.version_minor, 31u);
    EXPECT_EQ(context.device.instance, 0u);
    EXPECT_GE(context.device.fd, 0);
    EXPECT_NE(context.tracking_page, nullptr);
    EXPECT_EQ(context.gpu_props.product_id, 0x9001u);
    // Mask and popcount must agree: 0xF has four bits set.
    EXPECT_EQ(context.gpu_props.key64_79[0].mask, 0xFu);
    EXPECT_EQ(context.gpu_props.key64_79[0].popcount, 4u);
    EXPECT_EQ(basep_fd_registry_count(), 1u);
    EXPECT_EQ(qhost_gpu_query().tracking_mapped, 1u);
    /* The node is opened read-write, non-blocking and close-on-exec. */
    const int status_flags = fcntl(context.device.fd, F_GETFL);
    // The access mode is a small field and not a set of flags, so it is masked out and compared
    // whole; O_RDONLY is 0 on Linux and could not be tested as a bit.
    EXPECT_EQ(status_flags & O_ACCMODE, O_RDWR);
    EXPECT_NE(status_flags & O_NONBLOCK, 0);
    // Close-on-exec belongs to the descriptor and is read with F_GETFD; F_GETFL would not show it.
    EXPECT_NE(fcntl(context.device.fd, F_GETFD) & FD_CLOEXEC, 0);

    base_context_term(&context);
    EXPECT_EQ(context.tracking_page, nullptr);
    EXPECT_EQ(context.device.fd, -1);
    expect_nothing_left();
    EXPECT_EQ(new_violations(), 0u);
}

TEST_F(BaseContext, CreateFlagsAreKeptAndOnlyTheKernelBitsSent)
{
    /* The driver refuses context flags outside 0x7a as a violation. */
    base_context context;
    memset(&context, 0, sizeof(context));
    // With every bit set, only 0xffffffff & 0x7a = 0x7a may reach the driver.
    ASSERT_TRUE(base_context_init(&context, 0xffffffffu));
    // The context keeps the caller's value unmasked, so later code can still see bits the driver
    // was not sent.
    EXPECT_EQ(context.create_flags, 0xffffffffu);
    base_context_term(&context);
    expect_nothing_left();
    // This is the check that catches a stray flag, as creation alone would not name it.
    EXPECT_EQ(new_violations(), 0u);
}

TEST_F(BaseContext, FailedStageIsReportedAndUndone)
{
    // One entry per creation stage. A failed version exchange prints the same text as a failed
    // open, and the two property steps share one message, so those pairs cannot be told apart by
    // output.
    const struct
    {
        const char *fail;
        const char *message;
    } cases[] = {
        {"version:EIO", opening_failed},
        {"flags", "Failed creating base context during initializing of kernel context flags.\n"},
        {"map_tracking:ENOMEM", "Failed creating base context during memory mapping of tracking handle.\n"},
        {"props_size", "Failed creating base context during allocation of GPU properties.\n"},
        {"props_read:ENOMEM", "Failed creating base context during allocation of GPU properties.\n"},
    };
    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.fail);
        // The final 1 overwrites the previous case's value; each pass therefore injects just its
        // own failure.
        setenv("QHOST_GPU0_FAIL", c.fail, 1);
        base_context context;
        memset(&context, 0, sizeof(context));
        qarn_test_capture captured_err(STDERR_FILENO);
        // EXPECT lets the remaining cases run after one goes wrong.
        EXPECT_FALSE(base_context_init(&context, 0));
        EXPECT_EQ(captured_err.finish(), c.message);
        EXPECT_EQ(context.tracking_page, nullptr);
        EXPECT_EQ(context.device.fd, -1);
        expect_nothing_left();
    }
    // Checked once after the loop, so it covers the undoing of all five stages.
    EXPECT_EQ(new_violations(), 0u);
}

TEST_F(BaseContext, MissingOrRefusedNodeIsNotOpened)
{
    /* One attempt only: nothing is tried past a missing instance 0, even with a good
     * instance 1 present. */
    const struct
    {
        const char *name;
        const char *value;
        // Expected increase in the driver's open count: absent and denied nodes add nothing, while
        // the regular file is opened once and then rejected.
        uint64_t opens;
    } cases[] = {{"QHOST_GPU0_NODE", "absent", 0},
                 {"QHOST_GPU0_NODE", "denied", 0},
                 {"QHOST_GPU0_NODE", "regular", 1}};
    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.value);
        reset();
        // The second device makes an unwanted fallback visible, since creation would then succeed
        // on instance 1.
        setenv("QHOST_GPU_COUNT", "2", 1);
        setenv(c.name, c.value, 1);
        // The count is cumulative, so each case compares the difference.
        const uint64_t opens_before = qhost_gpu_query().opens;
        base_context context;
        memset(&context, 0, sizeof(context));
        qarn_test_capture captured_err(STDERR_FILENO);
        EXPECT_FALSE(base_context_init(&context, 0));
        EXPECT_EQ(captured_err.finish(), opening_failed);
        EXPECT_EQ(qhost_gpu_query().opens - opens_before, c.opens);
        expect_nothing_left();
    }
}

TEST_F(BaseContext, InterfaceVersionAgreement)
{
    // The major number must be 11 and the minor at least 28. The agreed minor is the lower of the
    // driver's and 31: 11.30 gives 30 and 11.40 gives 31, while 11.27 is too old and 12.31 fails
    // on its major number alone.
    const struct
    {
        const char *version;
        bool created;
        uint32_t minor;
    } cases[] = {{"11.28", true, 28}, {"11.30", true, 30}, {"11.31", true, 31}, {"11.40", true, 31},
                 {"11.27", false, 0}, {"12.31", false, 0}, {"10.31", false, 0}};
    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.version);
        setenv("QHOST_GPU0_VERSION", c.version, 1);
        base_context context;
        memset(&context, 0, sizeof(context));
        qarn_test_capture captured_err(STDERR_FILENO);
        // Must stop on a mismatch, because the branch below ends the context on the assumption
        // that it was created.
        ASSERT_EQ(base_context_init(&context, 0), c.created);
        const std::string printed = captured_err.finish();
        if (c.created)
        {
            EXPECT_EQ(printed, "");
            EXPECT_EQ(context.version_major, 11u);
            EXPECT_EQ(context.version_minor, c.minor);
            base_context_term(&context);
        }
        else
        {
            // A search rather than an equality test, so further text around the message is
            // allowed; printed is shown on failure.
            EXPECT_NE(printed.find(opening_failed), std::string::npos) << printed;
        }
        expect_nothing_left();
    }
}

TEST_F(BaseContext, ScanSkipsAnIncompatibleFirstDevice)
{
    setenv("QHOST_GPU_COUNT", "2", 1);
    // Only device 0 gets another product; device 1 keeps the default and is the one that should be
    // chosen.
    setenv("QHOST_GPU0_PRODUCT", "0x9002", 1);
    base_context context;
    memset(&context, 0, sizeof(context));
    qarn_test_capture captured_err(STDERR_FILENO);
    ASSERT_TRUE(base_context_init(&context, 0));
    // Passing over a device is silent as long as a later one fits.
    EXPECT_EQ(captured_err.finish(), "");
    EXPECT_EQ(context.device.instance, 1u);
    EXPECT_EQ(basep_fd_registry_count(), 1u);
    // Device 0 was opened to be examined, so a count of one shows that it was closed again.
    EXPECT_EQ(qhost_gpu_query().devices_open, 1u);
    base_context_term(&context);
    expect_nothing_left();
}

TEST_F(BaseContext, AllIncompatibleAreReportedInAFinalPass)
{
    setenv("QHOST_GPU_COUNT", "2", 1);
    setenv("QHOST_GPU0_PRODUCT", "0x9002", 1);
    setenv("QHOST_GPU0_REVISION", "r1p0", 1);
    // Status 3 lies within 0 to 15, so device 0 is refused for its product and revision. Device 1
    // matches in both and fails on status 16, just past the range.
    setenv("QHOST_GPU0_STATUS", "3", 1);
    setenv("QHOST_GPU1_STATUS", "16", 1);
    base_context context;
    memset(&context, 0, sizeof(context));
    qarn_test_capture captured_err(STDERR_FILENO);
    EXPECT_FALSE(base_context_init(&context, 0));
    // Each device appears once, in instance order, although it was also examined in the scan; a
    // scan that printed would double the text.
    EXPECT_EQ(
        captured_err.finish(),
        "ERROR: The DDK (built for 0x90010000 r0p0 status range [0..15]) is not compatible with this Qarn "
        "GPU device, /dev/qarn0 detected as 0x9002 r1p0 status 3.\n"
        "Failed creating base context during DDK compatibility check.\n"
        "ERROR: The DDK (built for 0x90010000 r0p0 status range [0..15]) is not compatible with this Qarn "
        "GPU device, /dev/qarn1 detected as 0x9001 r0p0 status 16.\n"
        "Failed creating base context during DDK compatibility check.\n");
    expect_nothing_left();
}

TEST_F(BaseContext, DeviceThatSucceedsInTheReportingPassIsNotLeaked)
{
    /* Incompatible at the first open only: the scan runs out of devices, and the reporting
     * pass then creates a context that nobody will use. */
    setenv("QHOST_GPU0_PRODUCT", "0x9002", 1);
    setenv("QHOST_GPU0_FAULT_OPENS", "1", 1);
    const uint64_t opens_before = qhost_gpu_query().opens;
    base_context context;
    memset(&context, 0, sizeof(context));
    qarn_test_capture captured_err(STDERR_FILENO);
    EXPECT_FALSE(base_context_init(&context, 0));
    // No message is expected: the scan is silent, and the reporting pass meets a device that now
    // fits.
    EXPECT_EQ(captured_err.finish(), "");
    // One open for the scan and one for the reporting pass.
    EXPECT_EQ(qhost_gpu_query().opens - opens_before, 2u);
    // Creation returned false, so the caller has nothing to end; the context made in the reporting
    // pass must already be gone.
    expect_nothing_left();
}

TEST_F(BaseContext, PropertyStreamVariantsStillCreate)
{
    // Whatever the form of the stream, the values read must equal those of the ordinary one.
    for (const char *variant : {"extra", "duplicate", "truncated", "overcount"})
    {
        SCOPED_TRACE(variant);
        setenv("QHOST_GPU0_PROPS", variant, 1);
        base_context context;
        memset(&context, 0, sizeof(context));
        ASSERT_TRUE(base_context_init(&context, 0));
        EXPECT_EQ(context.gpu_props.product_id, 0x9001u);
        EXPECT_EQ(context.gpu_props.version_status, 0u);
        EXPECT_EQ(context.gpu_props.key64_79[0].mask, 0xFu) << "the cut entry must be dropped";
        EXPECT_EQ(context.gpu_props.key64_79[0].popcount, 4u);
        base_context_term(&context);
    }
    // A leak from any of the four variants would still be visible here.
    expect_nothing_left();
}

TEST_F(BaseContext, ForkedChildClosesRegisteredDescriptors)
{
    base_context context;
    memset(&context, 0, sizeof(context));
    ASSERT_TRUE(base_context_init(&context, 0));
    // Copied out so that the child tests the number the parent had open.
    const int fd = context.device.fd;
    const qarn_test_child_result result = qarn_test_run_function(
        [fd]() -> int
        {
            // EBADF distinguishes a closed descriptor from a call that failed for another reason.
            const bool closed = fcntl(fd, F_GETFD) == -1 && errno == EBADF;
            // _exit leaves without running exit handlers or static destructors inherited from the
            // parent, so the result reflects the fork handling alone.
            _exit(closed && basep_fd_registry_count() == 0 ? 0 : 1);
        });
    EXPECT_TRUE(result.exited && result.exit_code == 0) << result;
    // A forked child has its own descriptor table, so closing there must not affect this process.
    EXPECT_GE(fcntl(context.device.fd, F_GETFD), 0) << "the parent keeps its descriptor";
    base_context_term(&context);
    expect_nothing_left();
}

TEST_F(BaseContext, RegistryClosesOnlyWhatItHolds)
{
    // Opened directly, so the registry does not know it until basep_fd_registry_add.
    const int other = open("/dev/null", O_RDONLY);
    ASSERT_GE(other, 0);
    basep_device device = {other, 0};
    basep_fd_registry_close(&device);
    EXPECT_GE(fcntl(other, F_GETFD), 0) << "a descriptor not in the registry is left open";
    ASSERT_TRUE(basep_fd_registry_add(other));
    EXPECT_EQ(basep_fd_registry_count(), 1u);
    // The same call on the same device as before; only the registration in between changes the
    // outcome, which also requires the first call to have left device.fd as it was.
    basep_fd_registry_close(&device);
    EXPECT_EQ(device.fd, -1);
    EXPECT_EQ(fcntl(other, F_GETFD), -1);
    EXPECT_EQ(basep_fd_registry_count(), 0u);
}

} // namespace
