/* The simulated clock-rate test portal, clock-rate manager, sysfs frequency files and ftrace,
 * driven as a client would: raw writes and reads on the portal, stdio on the sysfs and ftrace
 * files, and the GPU's time request for the cycle counter. */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qarn_base_kernel_ioctl.h"
#include "qhost_clk_query.h"
#include "qhost_gpu_query.h"

namespace
{

const char portal_path[] = "/sys/kernel/debug/kutf_tests/clk_rate_trace/rate_trace/portal/0/run";
// Frequency files are written and read in kHz, while qhost_clk_query gives freq_hz in Hz and
// portal replies give rates in hexadecimal Hz. Which of the two files exists depends on
// QHOST_CLK_PLATFORM, and with the knob unset it is this one.
const char pv_freq[] = "/sys/devices/platform/qarn_gpu_power/current_freq";
const char ptm_freq[] = "/sys/devices/platform/gpu@6e000000/current_freq";
const char tracing_on[] = "/sys/kernel/debug/tracing/tracing_on";
const char set_event[] = "/sys/kernel/debug/tracing/set_event";
const char trace_pipe[] = "/sys/kernel/debug/tracing/trace_pipe";

// Each variable a test sets must be listed here, because clear_knobs unsets these names and no
// others. One left out would stay in the process environment and change the tests that run later.
const char *const knobs[] = {
    "QHOST_CLK_PORTAL",      "QHOST_CLK_NACK",        "QHOST_CLK_MALFORMED",   "QHOST_CLK_COUNT",
    "QHOST_CLK_EXTRA_CLOCK", "QHOST_CLK_NO_GPU_IDLE", "QHOST_CLK_SNAPSHOT_HZ", "QHOST_CLK_UNSETTLED",
    "QHOST_CLK_PLATFORM",    "QHOST_CLK_SYSFS",       "QHOST_CLK_FREQ_STUCK",  "QHOST_CLK_COUNTER_PPM",
    "QHOST_FTRACE_PIPE",     "QHOST_FTRACE_STATE",    "QHOST_GPU0_CYCLE_HZ",
};

// Environment knobs and the simulator's own state both outlive a test, so both are put back before
// and after each one.
class ClkStandIn : public ::testing::Test
{
  protected:
    // TearDown closes what is listed here. A test that closes a descriptor itself has to take it
    // off the list, or a number that has since been reused could be closed by mistake.
    std::vector<int> fds;
    void SetUp() override
    {
        // A fatal failure here skips the test body, so without the interposer no test goes on to
        // use these paths on the real host.
        ASSERT_TRUE(qhost_gpu_preloaded()) << "interposer not preloaded";
        clear_knobs();
        // The reset comes after the knobs are cleared because it takes the power-on frequency from
        // QHOST_GPU0_CYCLE_HZ. The other order could start a test at a frequency left over in the
        // environment.
        qhost_clk_query_reset();
    }
    void TearDown() override
    {
        // Sessions end before the state is reset, so a portal still holding a power count gives it
        // back first.
        for (int fd : fds)
        {
            close(fd);
        }
        clear_knobs();
        qhost_clk_query_reset();
    }
    static void clear_knobs()
    {
        for (const char *knob : knobs)
        {
            unsetenv(knob);
        }
    }
    // The descriptor goes on the list even when the open fails. Closing -1 then just gives EBADF,
    // and the failure has already been recorded.
    int open_portal()
    {
        const int fd = open(portal_path, O_RDWR);
        EXPECT_GE(fd, 0) << strerror(errno);
        fds.push_back(fd);
        return fd;
    }
    // One read makes one string. End of data and a failed read both give an empty string, so an
    // empty result means that no reply was obtained, not why.
    static std::string receive(int fd, size_t count = 1023)
    {
        std::vector<char> text(count);
        const ssize_t n = read(fd, text.data(), count);
        return n > 0 ? std::string(text.data(), (size_t)n) : std::string();
    }
    /* One command, its one reply. */
    static std::string ask(int fd, const std::string &command)
    {
        // The command goes out in a single write of its exact length, without a terminating NUL.
        // Reading the reply straight away keeps it from being taken for the answer to the next
        // command.
        EXPECT_EQ(write(fd, command.data(), command.size()), (ssize_t)command.size()) << command;
        return receive(fd);
    }
    static bool write_file(const char *path, const char *value)
    {
        FILE *file = fopen(path, "w");
        if (file == nullptr)
        {
            return false;
        }
        const bool put = fputs(value, file) >= 0;
        // Stdio buffers the text, so a value the file refuses may show up as an error only at the
        // flush in fclose. Calling fclose first in the expression also closes the stream when
        // fputs has failed.
        return fclose(file) == 0 && put;
    }
    static std::string read_file(const char *path)
    {
        FILE *file = fopen(path, "r");
        if (file == nullptr)
        {
            // The error text stands in for the contents, so a failed comparison prints the reason
            // the file could not be opened.
            return "(" + std::string(strerror(errno)) + ")";
        }
        char text[256] = {};
        const size_t n = fread(text, 1, sizeof(text) - 1, file);
        fclose(file);
        return std::string(text, n);
    }
};

TEST_F(ClkStandIn, PortalAnswersEachCommandOnce)
{
    const int portal = open_portal();
    EXPECT_EQ(qhost_clk_query().portals_open, 1u);
    EXPECT_EQ(receive(portal), "") << "nothing before a command";
    EXPECT_EQ(ask(portal, "GET_PLATFORM=1"), "ACK=\"{SEQ:1, PLATFORM:PV}\"");
    EXPECT_EQ(ask(portal, "GET_CLK_RATE_MGR=2"), "ACK=\"{SEQ:2, RATE:[0x0, 0x0], GPU_IDLE:1}\"");
    // A trailing newline is accepted as part of the command. The rates are still zero because no
    // power count is held.
    EXPECT_EQ(ask(portal, "GET_CLK_RATE_TRACE=3\n"), "ACK=\"{SEQ:3, RATE:[0x0, 0x0], GPU_IDLE:1}\"");
    EXPECT_EQ(ask(portal, "INC_PM_CTX_CNT=4"), "ACK=\"{SEQ:4, PM_CTX_CNT:1}\"");
    // 0x5f5e100 is 100000000 Hz, the power-on frequency, given once for each of the two clocks.
    EXPECT_EQ(ask(portal, "GET_CLK_RATE_TRACE=5"),
              "ACK=\"{SEQ:5, RATE:[0x5f5e100, 0x5f5e100], GPU_IDLE:0}\"");
    EXPECT_EQ(ask(portal, "GET_CLOCKS=6"), "NACK=\"{SEQ:6, MSG:unknown command 'GET_CLOCKS'}\"");
    // An unknown command with a valid number is refused under that number, as with SEQ:6 above. A
    // malformed one is answered with SEQ:0, and a number of 256 counts as malformed.
    EXPECT_EQ(ask(portal, "GET_PLATFORM"), "NACK=\"{SEQ:0, MSG:malformed command 'GET_PLATFORM'}\"");
    EXPECT_EQ(ask(portal, "GET_PLATFORM=256"), "NACK=\"{SEQ:0, MSG:malformed command 'GET_PLATFORM=256'}\"");

    /* A short read leaves the rest of the reply for the next one. */
    ASSERT_EQ(write(portal, "GET_PLATFORM=9", 14), 14);
    // Five bytes are exactly the ACK=" that starts the reply, so the next read has to begin at the
    // brace.
    EXPECT_EQ(receive(portal, 5), "ACK=\"");
    EXPECT_EQ(receive(portal), "{SEQ:9, PLATFORM:PV}\"");
    EXPECT_EQ(receive(portal), "");
}

TEST_F(ClkStandIn, CloseReportsTheSessionResult)
{
    const int good = open_portal();
    EXPECT_EQ(ask(good, "CLOSE_PORTAL=3"), "ACK=\"{SEQ:3, CLOSED:1}\"");
    // The result line follows the acknowledgement without a further command, and it is delivered
    // once. The descriptor stays usable after that, but commands on it are refused.
    EXPECT_EQ(receive(good), "KUTF_RESULT_PASS:clk_rate_trace portal session ended");
    EXPECT_EQ(receive(good), "");
    EXPECT_EQ(ask(good, "GET_PLATFORM=4"), "NACK=\"{SEQ:4, MSG:portal closed before 'GET_PLATFORM'}\"");

    // The first portal is still open and has just had a command refused. The count of 2 below
    // shows that refusals are kept per session.
    const int refused = open_portal();
    ask(refused, "NOT_A_COMMAND=1");
    ask(refused, "ALSO_NOT=2");
    EXPECT_EQ(ask(refused, "CLOSE_PORTAL=0"), "ACK=\"{SEQ:0, CLOSED:1}\"");
    EXPECT_EQ(receive(refused), "KUTF_RESULT_FAIL:2 command(s) refused, the first NOT_A_COMMAND");
}

TEST_F(ClkStandIn, PowerCountsAndIdle)
{
    const int portal = open_portal();
    // A decrement at zero is refused, so the count cannot go negative.
    EXPECT_EQ(ask(portal, "DEC_PM_CTX_CNT=1"), "NACK=\"{SEQ:1, MSG:count already 0 for 'DEC_PM_CTX_CNT'}\"");
    ask(portal, "INC_PM_CTX_CNT=2");
    EXPECT_EQ(ask(portal, "INC_PM_CTX_CNT=3"), "ACK=\"{SEQ:3, PM_CTX_CNT:2}\"");
    EXPECT_EQ(ask(portal, "DEC_PM_CTX_CNT=4"), "ACK=\"{SEQ:4, PM_CTX_CNT:1}\"");
    // One of the two counts is still held, so the clocks keep running. They stop when the count
    // reaches zero, not at the first decrement.
    EXPECT_EQ(ask(portal, "GET_CLK_RATE_MGR=5"), "ACK=\"{SEQ:5, RATE:[0x5f5e100, 0x5f5e100], GPU_IDLE:0}\"");
    EXPECT_EQ(qhost_clk_query().pm_count, 1);
    /* The kernel gives back what a session held when it ends. */
    close(portal);
    // The portal was closed by hand, so the list is emptied to stop TearDown closing the same
    // number again.
    fds.clear();
    EXPECT_EQ(qhost_clk_query().pm_count, 0);
    EXPECT_EQ(qhost_clk_query().portals_open, 0u);
}

TEST_F(ClkStandIn, FrequencyFileThroughStdio)
{
    EXPECT_EQ(access(pv_freq, F_OK), 0);
    EXPECT_EQ(read_file(pv_freq), "100000\n");
    ASSERT_TRUE(write_file(pv_freq, "48000"));
    EXPECT_EQ(qhost_clk_query().freq_hz, 48000000u);
    EXPECT_EQ(read_file(pv_freq), "48000\n");

    // fopen64 is a separate C library symbol from fopen, so the interposer has to catch it as
    // well. This write also ends in a newline, unlike the one above.
    FILE *file = fopen64(pv_freq, "w");
    ASSERT_NE(file, nullptr);
    EXPECT_GE(fileno(file), 0) << "the stream has its descriptor";
    fprintf(file, "%lu\n", 50000ul);
    EXPECT_EQ(fclose(file), 0);
    EXPECT_EQ(qhost_clk_query().freq_hz, 50000000u);

    // The bad values are a word, zero, a negative number and digits followed by other text. Each
    // has to fail as a whole: taking the leading 12 of the last one would change the frequency
    // checked below.
    for (const char *bad : {"fast", "0", "-5", "12 kHz"})
    {
        EXPECT_FALSE(write_file(pv_freq, bad)) << bad;
    }
    EXPECT_EQ(qhost_clk_query().freq_hz, 50000000u);

    /* The other platform's file is not on this board, and is never looked up on the host. */
    errno = 0;
    EXPECT_EQ(fopen(ptm_freq, "w"), nullptr);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_NE(access(ptm_freq, F_OK), 0);
}

TEST_F(ClkStandIn, TraceFollowsTheFrequencyWhilePowered)
{
    const int portal = open_portal();
    ASSERT_TRUE(write_file(pv_freq, "48000"));
    // The frequency is already set to 48 MHz, but the trace reports zero until a power count is
    // held.
    EXPECT_EQ(ask(portal, "GET_CLK_RATE_TRACE=1"), "ACK=\"{SEQ:1, RATE:[0x0, 0x0], GPU_IDLE:1}\"");
    ask(portal, "INC_PM_CTX_CNT=2");
    // 0x2dc6c00 is 48000000 Hz, the value written before power-up.
    EXPECT_EQ(ask(portal, "GET_CLK_RATE_TRACE=3"),
              "ACK=\"{SEQ:3, RATE:[0x2dc6c00, 0x2dc6c00], GPU_IDLE:0}\"");
    /* Snapshots: the rate at the previous one, the rate now, rises and drops in between. */
    EXPECT_EQ(ask(portal, "GET_TRACE_SNAPSHOT=4"),
              "ACK=\"{SEQ:4, SNAPSHOT_ARRAY:[(0x0, 0x2dc6c00, 1, 0), (0x0, 0x2dc6c00, 1, 0)]}\"");
    // From 48 MHz the rate rises to 50 and then drops to 40 MHz. The snapshot gives 48 (0x2dc6c00)
    // and 40 (0x2625a00) with one rise and one drop, so the 50 MHz peak shows in the counts alone.
    ASSERT_TRUE(write_file(pv_freq, "50000"));
    ASSERT_TRUE(write_file(pv_freq, "40000"));
    EXPECT_EQ(ask(portal, "GET_TRACE_SNAPSHOT=5"),
              "ACK=\"{SEQ:5, SNAPSHOT_ARRAY:[(0x2dc6c00, 0x2625a00, 1, 1), (0x2dc6c00, 0x2625a00, 1, 1)]}\"");
    // Taking a snapshot starts a new interval. With no change since the last one, both rates are
    // 40 MHz and both counts are zero.
    EXPECT_EQ(ask(portal, "GET_TRACE_SNAPSHOT=6"),
              "ACK=\"{SEQ:6, SNAPSHOT_ARRAY:[(0x2625a00, 0x2625a00, 0, 0), (0x2625a00, 0x2625a00, 0, 0)]}\"");
}

TEST_F(ClkStandIn, PlatformsAndTheirFiles)
{
    struct
    {
        const char *word;
        const char *file; /* the frequency file the board has, if any */
    } cases[] = {{"PV", pv_freq}, {"PTM", ptm_freq}, {"GPU", nullptr}, {"BOARD", nullptr}};
    for (const auto &c : cases)
    {
        setenv("QHOST_CLK_PLATFORM", c.word, 1);
        const int portal = open_portal();
        EXPECT_EQ(ask(portal, "GET_PLATFORM=1"), std::string("ACK=\"{SEQ:1, PLATFORM:") + c.word + "}\"");
        // These compare addresses, not text, which works because the table holds the same arrays.
        // A null file matches neither, so both files must then be missing.
        EXPECT_EQ(access(pv_freq, F_OK) == 0, c.file == pv_freq) << c.word;
        EXPECT_EQ(access(ptm_freq, F_OK) == 0, c.file == ptm_freq) << c.word;
        if (c.file != nullptr)
        {
            EXPECT_TRUE(write_file(c.file, "42000")) << c.word;
        }
    }
    EXPECT_EQ(qhost_clk_query().freq_hz, 42000000u);
}

TEST_F(ClkStandIn, ReplyKnobs)
{
    struct
    {
        // Knobs set together for one case. Some change one kind of reply: the extra trace clock
        // gives three rates in GET_CLK_RATE_TRACE but leaves GET_CLK_RATE_MGR at two, and an extra
        // snapshot clock on a count of 1 gives two entries.
        std::vector<std::pair<const char *, const char *>> knobs;
        const char *command;
        std::string reply;
    } cases[] = {
        {{{"QHOST_CLK_NACK", "GET_PLATFORM,GET_CLK_RATE_MGR"}},
         "GET_CLK_RATE_MGR=2",
         "NACK=\"{SEQ:2, MSG:refused 'GET_CLK_RATE_MGR'}\""},
        {{{"QHOST_CLK_NACK", "GET_PLATFORM"}},
         "GET_CLK_RATE_MGR=2",
         "ACK=\"{SEQ:2, RATE:[0x0, 0x0], GPU_IDLE:1}\""},
        {{{"QHOST_CLK_MALFORMED", "GET_TRACE_SNAPSHOT"}},
         "GET_TRACE_SNAPSHOT=3",
         "ACK=\"{SEQ:3, GET_TRACE_SNAPSHOT:?}\""},
        {{{"QHOST_CLK_COUNT", "5"}},
         "GET_CLK_RATE_TRACE=1",
         "ACK=\"{SEQ:1, RATE:[0x0, 0x0, 0x0, 0x0, 0x0], GPU_IDLE:1}\""},
        {{{"QHOST_CLK_EXTRA_CLOCK", "trace"}},
         "GET_CLK_RATE_MGR=1",
         "ACK=\"{SEQ:1, RATE:[0x0, 0x0], GPU_IDLE:1}\""},
        {{{"QHOST_CLK_EXTRA_CLOCK", "trace"}},
         "GET_CLK_RATE_TRACE=1",
         "ACK=\"{SEQ:1, RATE:[0x0, 0x0, 0x0], GPU_IDLE:1}\""},
        {{{"QHOST_CLK_EXTRA_CLOCK", "snapshot"}, {"QHOST_CLK_COUNT", "1"}},
         "GET_TRACE_SNAPSHOT=1",
         "ACK=\"{SEQ:1, SNAPSHOT_ARRAY:[(0x0, 0x0, 0, 0), (0x0, 0x0, 0, 0)]}\""},
        {{{"QHOST_CLK_NO_GPU_IDLE", "1"}}, "GET_CLK_RATE_MGR=7", "ACK=\"{SEQ:7, RATE:[0x0, 0x0]}\""},
        {{{"QHOST_CLK_UNSETTLED", "1"}, {"QHOST_CLK_COUNT", "1"}},
         "GET_TRACE_SNAPSHOT=1",
         "ACK=\"{SEQ:1, SNAPSHOT_ARRAY:[(0x0, 0x0, 1, 0)]}\""},
    };
    for (const auto &c : cases)
    {
        // Without this, a case would inherit the knobs of the ones before it. For example, a count
        // of 5 would lengthen the later replies that expect two rates.
        clear_knobs();
        for (const auto &knob : c.knobs)
        {
            setenv(knob.first, knob.second, 1);
        }
        EXPECT_EQ(ask(open_portal(), c.command), c.reply) << c.knobs[0].first;
    }
}

TEST_F(ClkStandIn, SnapshotRateKnobShowsOnlyPoweredClocks)
{
    setenv("QHOST_CLK_SNAPSHOT_HZ", "450000000", 1);
    setenv("QHOST_CLK_COUNT", "1", 1);
    const int portal = open_portal();
    ask(portal, "INC_PM_CTX_CNT=1");
    // 0x1ad27480 is the knob's 450000000 Hz. The previous rate stays 0x0, since the clock had no
    // power before the increment.
    EXPECT_EQ(ask(portal, "GET_TRACE_SNAPSHOT=2"),
              "ACK=\"{SEQ:2, SNAPSHOT_ARRAY:[(0x0, 0x1ad27480, 1, 0)]}\"");
    EXPECT_EQ(ask(portal, "GET_CLK_RATE_TRACE=3"), "ACK=\"{SEQ:3, RATE:[0x5f5e100], GPU_IDLE:0}\"")
        << "the trace keeps the real rate";
}

TEST_F(ClkStandIn, PortalPresence)
{
    setenv("QHOST_CLK_PORTAL", "absent", 1);
    EXPECT_NE(access(portal_path, F_OK), 0);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_LT(open(portal_path, O_RDWR), 0);
    EXPECT_EQ(errno, ENOENT);
    // A denied portal still exists, so the F_OK check passes and the open alone fails. That
    // separates EACCES from the ENOENT of an absent one.
    setenv("QHOST_CLK_PORTAL", "denied", 1);
    EXPECT_EQ(access(portal_path, F_OK), 0);
    EXPECT_LT(open(portal_path, O_RDWR), 0);
    EXPECT_EQ(errno, EACCES);
}

/* The line the trace gives, read with the clock-rate test's own format. */
int traced_state(const std::string &line)
{
    int state = -1;
    // Starred fields are matched but not stored, so sscanf returns 1 once state is read, whatever
    // follows it. A line that does not match up to that number gives -1.
    return sscanf(line.c_str(), "  kworker/%*s [%*d] %*s %*s gpu_frequency: state=%d gpu_id=%*d", &state) == 1
               ? state
               : -1;
}

TEST_F(ClkStandIn, GpuFrequencyEventReachesTracePipe)
{
    const int portal = open_portal();
    // Without O_NONBLOCK, the read of the still empty pipe could wait for a line and hang the
    // test.
    const int pipe = open(trace_pipe, O_RDONLY | O_NONBLOCK);
    ASSERT_GE(pipe, 0);
    fds.push_back(pipe);
    char text[256];
    EXPECT_EQ(read(pipe, text, sizeof(text)), -1);
    EXPECT_EQ(errno, EAGAIN) << "an empty pipe does not block";

    /* Not traced until tracing is on and the event enabled. */
    ask(portal, "INVOKE_NOTIFY_42KHZ=1");
    // The three notifications go out with both switches off, with tracing on but no event enabled,
    // and with both on. The single trace line counted below shows that the first two were dropped,
    // not held back until the event was enabled.
    ASSERT_TRUE(write_file(tracing_on, "1"));
    ask(portal, "INVOKE_NOTIFY_42KHZ=2");
    ASSERT_TRUE(write_file(set_event, "power:gpu_frequency"));
    EXPECT_EQ(read_file(set_event), "power:gpu_frequency\n");
    EXPECT_EQ(ask(portal, "INVOKE_NOTIFY_42KHZ=3"), "ACK=\"{SEQ:3, NOTIFY_KHZ:42}\"");
    EXPECT_EQ(qhost_clk_query().trace_lines, 1u);
    const ssize_t n = read(pipe, text, sizeof(text) - 1);
    ASSERT_GT(n, 0);
    EXPECT_EQ(traced_state(std::string(text, (size_t)n)), 42) << std::string(text, (size_t)n);

    // This pattern disables every event, and the counters are then queried once so that both
    // switches are checked from one state.
    ASSERT_TRUE(write_file(set_event, "!*:*"));
    ASSERT_TRUE(write_file(tracing_on, "0"));
    const qhost_clk_stats stats = qhost_clk_query();
    EXPECT_EQ(stats.tracing_on, 0u);
    EXPECT_EQ(stats.event_enabled, 0u);
    EXPECT_FALSE(write_file(tracing_on, "on"));
    EXPECT_FALSE(write_file(set_event, "sched:sched_switch"));
}

TEST_F(ClkStandIn, TraceWaitsForItsReader)
{
    // The knob replaces the state in the traced line, so the 42 kHz notification is expected to
    // read back as 41.
    setenv("QHOST_FTRACE_STATE", "41", 1);
    ASSERT_TRUE(write_file(tracing_on, "1"));
    ASSERT_TRUE(write_file(set_event, "power:gpu_frequency"));
    ask(open_portal(), "INVOKE_NOTIFY_42KHZ=1");
    /* Opening set_event to write it afresh clears it, as the kernel does. */
    FILE *events = fopen(set_event, "w");
    ASSERT_NE(events, nullptr);
    fclose(events);
    EXPECT_EQ(qhost_clk_query().event_enabled, 0u);

    // The line was traced before any reader opened the pipe, and the event has been disabled
    // since. It must still be delivered.
    FILE *pipe = fopen(trace_pipe, "r");
    ASSERT_NE(pipe, nullptr);
    char line[256] = {};
    ASSERT_NE(fgets(line, sizeof(line), pipe), nullptr);
    fclose(pipe);
    EXPECT_EQ(traced_state(line), 41) << line;

    setenv("QHOST_FTRACE_PIPE", "absent", 1);
    errno = 0;
    EXPECT_LT(open(trace_pipe, O_RDONLY), 0);
    EXPECT_EQ(errno, ENOENT);
}

/* Cycles the GPU counts per second of the monotonic time it answers with. */
double cycle_rate(int gpu)
{
    basep_ioctl_get_time_info first = {};
    // Time and cycles are asked for in one request, so the two belong to the same moment. The rate
    // then does not depend on how long the sleep really lasts.
    first.in.flags = BASE_TIME_MONOTONIC | BASE_TIME_GPU_CYCLES;
    EXPECT_EQ(ioctl(gpu, BASEP_IOCTL_GET_TIME_INFO, &first), 0);
    usleep(50000);
    basep_ioctl_get_time_info second = {};
    second.in.flags = BASE_TIME_MONOTONIC | BASE_TIME_GPU_CYCLES;
    EXPECT_EQ(ioctl(gpu, BASEP_IOCTL_GET_TIME_INFO, &second), 0);
    // The seconds are subtracted before scaling, and the nanosecond difference may be negative.
    // From 1.98 s to 2.03 s this is 1e9 + 30e6 - 980e6, or 50e6 ns.
    const double ns = ((double)second.out.sec - (double)first.out.sec) * 1e9 + (double)second.out.nsec -
                      (double)first.out.nsec;
    // Over 50e6 ns, 5000000 cycles give 100e6 per second.
    return (double)(second.out.gpu_cycles - first.out.gpu_cycles) * 1e9 / ns;
}

// The version check and the flags are done here, in that order, so callers can go straight to time
// requests. The caller has to put the descriptor on the fixture's list to have it closed.
int open_gpu()
{
    const int gpu = open("/dev/qarn0", O_RDWR | O_NONBLOCK | O_CLOEXEC);
    EXPECT_GE(gpu, 0);
    basep_ioctl_version_check version = {11, 31};
    EXPECT_EQ(ioctl(gpu, BASEP_IOCTL_VERSION_CHECK, &version), 0);
    basep_ioctl_set_flags flags = {0};
    EXPECT_EQ(ioctl(gpu, BASEP_IOCTL_SET_FLAGS, &flags), 0);
    return gpu;
}

TEST_F(ClkStandIn, CycleCounterRunsAtTheFrequencySet)
{
    const int gpu = open_gpu();
    fds.push_back(gpu);
    // One part in a million is 100 Hz here and 50 Hz at 50 MHz. A miscount of one cycle over the
    // 50 ms sleep is about 20 Hz, so rounding fits within either bound.
    EXPECT_NEAR(cycle_rate(gpu), 100e6, 100e6 * 1e-6) << "the GPU's own rate before any setting";
    ASSERT_TRUE(write_file(pv_freq, "50000"));
    EXPECT_NEAR(cycle_rate(gpu), 50e6, 50e6 * 1e-6);
    // 2500 parts per million is 0.25 percent, so the counter should run at 50125000 Hz. The knob
    // takes effect without a reset.
    setenv("QHOST_CLK_COUNTER_PPM", "2500", 1);
    EXPECT_NEAR(cycle_rate(gpu), 50e6 * 1.0025, 50e6 * 1e-6);
    unsetenv("QHOST_CLK_COUNTER_PPM");
    setenv("QHOST_CLK_FREQ_STUCK", "1", 1);
    ASSERT_TRUE(write_file(pv_freq, "48000")) << "accepted";
    EXPECT_EQ(qhost_clk_query().freq_hz, 50000000u) << "but not taken";
    EXPECT_NEAR(cycle_rate(gpu), 50e6, 50e6 * 1e-6);
}

TEST_F(ClkStandIn, CycleCounterNeverGoesBackAtAChange)
{
    const int gpu = open_gpu();
    fds.push_back(gpu);
    basep_ioctl_get_time_info before = {};
    before.in.flags = BASE_TIME_GPU_CYCLES;
    ASSERT_EQ(ioctl(gpu, BASEP_IOCTL_GET_TIME_INFO, &before), 0);
    // This drops the rate from 100 MHz to 1 MHz. A counter computed as total elapsed time times
    // the current rate would fall to about a hundredth, so the cycles already counted have to be
    // carried over the change.
    ASSERT_TRUE(write_file(pv_freq, "1000"));
    basep_ioctl_get_time_info after = {};
    after.in.flags = BASE_TIME_GPU_CYCLES;
    ASSERT_EQ(ioctl(gpu, BASEP_IOCTL_GET_TIME_INFO, &after), 0);
    // Equality is allowed because at 1 MHz a cycle takes a microsecond, and less than that may
    // have passed.
    EXPECT_GE(after.out.gpu_cycles, before.out.gpu_cycles);
}

TEST_F(ClkStandIn, SysfsKnobs)
{
    setenv("QHOST_CLK_SYSFS", "absent", 1);
    errno = 0;
    EXPECT_EQ(fopen(pv_freq, "w"), nullptr);
    EXPECT_EQ(errno, ENOENT);
    unsetenv("QHOST_CLK_SYSFS");
    setenv("QHOST_GPU0_CYCLE_HZ", "75000000", 1);
    // SetUp has already reset the simulator at the default rate, so a second reset is needed for
    // the new power-on frequency to be taken. The file then shows 75000000 Hz as 75000 kHz.
    qhost_clk_query_reset();
    EXPECT_EQ(read_file(pv_freq), "75000\n") << "the power-on frequency";
}

} // namespace
