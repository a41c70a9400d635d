/* The simulated GPU kernel driver, driven with raw requests as a client would send them. */
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qarn_base_kernel_ioctl.h"
#include "qarn_test_scratch.h"
#include "qhost_gpu_query.h"

namespace
{

// Sends raw ioctl, mmap, poll and read calls to the simulated GPU nodes and checks replies, errno
// and the counters from qhost_gpu_query. A session needs open, version check and context flags, in
// that order, before properties, memory, jobs or time can be used; open_ready performs all three,
// while tests of the early steps do them by hand. Knobs are environment variables, set before the
// open they are meant to affect. The fixture closes the descriptors it recorded and remembers the
// violation count at the start, so that a test counts just its own.
const int open_flags = O_RDWR | O_NONBLOCK | O_CLOEXEC;

/* Clears every GPU knob a test may have set. */
class GpuDriver : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // A fatal failure here skips the test body, so no request goes to a real node by mistake.
        ASSERT_TRUE(qhost_gpu_preloaded()) << "interposer not preloaded";
        qhost_gpu_clear_knobs();
        // FAULT_OPENS limits faults to the first opens. Opens made by earlier tests in this
        // process would otherwise use up that number.
        qhost_gpu_query_reset_opens();
        violations_before = qhost_gpu_query().violations;
    }
    void TearDown() override
    {
        for (int fd : fds)
        {
            close(fd);
        }
        qhost_gpu_clear_knobs();
    }
    // Records a successful open for TearDown. A refused open returns -1 with errno as open left
    // it, so tests can check the reason.
    int open_device(const char *path = "/dev/qarn0")
    {
        const int fd = open(path, open_flags);
        if (fd >= 0)
        {
            fds.push_back(fd);
        }
        return fd;
    }
    // Needed before a test closes a descriptor itself. Otherwise TearDown would close the same
    // number again, and by then it could belong to something else. A number not in the list is
    // ignored.
    void forget(int fd)
    {
        for (auto it = fds.begin(); it != fds.end(); ++it)
        {
            if (*it == fd)
            {
                // Erasing invalidates the iterator, so the loop must end here.
                fds.erase(it);
                return;
            }
        }
    }
    /* A descriptor past the version check and the context flags. */
    int open_ready(const char *path = "/dev/qarn0")
    {
        const int fd = open_device(path);
        EXPECT_GE(fd, 0);
        // The driver writes its own version back into this struct; callers that care about the
        // reply send the request themselves.
        basep_ioctl_version_check version = {11, 31};
        EXPECT_EQ(ioctl(fd, BASEP_IOCTL_VERSION_CHECK, &version), 0);
        basep_ioctl_set_flags flags = {0};
        EXPECT_EQ(ioctl(fd, BASEP_IOCTL_SET_FLAGS, &flags), 0);
        return fd;
    }
    // Runs in the child process of a death test. It ends with exit, which does not unwind the
    // stack or run TearDown, so the descriptor and the three-page allocation are still held when
    // the process ends.
    void leave_behind_and_exit(const char *report)
    {
        setenv("QHOST_REPORT", report, 1);
        const int fd = open_ready();
        basep_ioctl_mem_alloc alloc = {};
        alloc.in = {3, 3, 0, 0xf};
        ioctl(fd, BASEP_IOCTL_MEM_ALLOC, &alloc);
        basep_ioctl_set_flags flags = {0};
        ioctl(fd, BASEP_IOCTL_SET_FLAGS, &flags); /* a violation */
        exit(0);
    }
    // Counts since SetUp, not since the previous call, so a second check in one test includes the
    // violations of the first.
    unsigned new_violations()
    {
        return qhost_gpu_query().violations - violations_before;
    }
    // Descriptors still to be closed by TearDown; one that a test closes itself must be taken out
    // with forget().
    std::vector<int> fds;
    unsigned violations_before = 0;
};

// Asks twice: a request with size 0 returns the stream's length, and the second fills a buffer of
// that length. The whole buffer is returned whatever the second call reports; that count goes to
// written_out, because a knob can make the two differ.
std::vector<uint8_t> read_props(int fd, int *written_out = nullptr)
{
    basep_ioctl_get_gpuprops request = {0, 0, 0};
    const int size = ioctl(fd, BASEP_IOCTL_GET_GPUPROPS, &request);
    EXPECT_GT(size, 0);
    // A failed size query returns -1, which as an unsigned length would ask for an enormous
    // buffer; it becomes an empty one instead.
    std::vector<uint8_t> buffer(size > 0 ? size : 0);
    request.buffer = (uint64_t)(uintptr_t)buffer.data();
    request.size = (uint32_t)buffer.size();
    const int written = ioctl(fd, BASEP_IOCTL_GET_GPUPROPS, &request);
    if (written_out != nullptr)
    {
        *written_out = written;
    }
    return buffer;
}

// One decoded entry: width is the number of bytes the value took in the stream, while value is
// widened to 64 bits.
struct prop_entry
{
    uint32_t key;
    uint32_t width;
    uint64_t value;
};

/* Whole entries of a stream, and whether bytes were left over. */
std::vector<prop_entry> parse_props(const std::vector<uint8_t> &stream, bool *cut_short)
{
    std::vector<prop_entry> entries;
    size_t at = 0;
    *cut_short = false;
    // An entry is a 4-byte word holding key and width, followed by width bytes of value. With
    // 4-byte values, a 10-byte stream gives one entry in bytes 0 to 7, then stops at 8 with two
    // bytes left over and reports the cut.
    while (at < stream.size())
    {
        if (stream.size() - at < 4)
        {
            *cut_short = true;
            break;
        }
        // Copied instead of read through a pointer, since values of varying width can leave the
        // next word unaligned.
        uint32_t word;
        memcpy(&word, &stream[at], 4);
        const uint32_t width = BASEP_GPUPROP_VALUE_SIZE(word);
        // The check above guarantees at least four bytes, so this subtraction can't wrap. An entry
        // whose value is incomplete is dropped, not returned in part.
        if (stream.size() - at - 4 < width)
        {
            *cut_short = true;
            break;
        }
        // Must start at zero, because a narrow value overwrites only width bytes. On a
        // little-endian host those are the low ones.
        uint64_t value = 0;
        memcpy(&value, &stream[at + 4], width);
        entries.push_back({BASEP_GPUPROP_KEY_OF(word), width, value});
        at += 4 + width;
    }
    return entries;
}

TEST_F(GpuDriver, HandshakeOrderIsEnforced)
{
    const int fd = open_device();
    ASSERT_GE(fd, 0);
    // Size 0 makes this a plain length query, so the buffer can't be the reason for a refusal;
    // only the missing handshake can.
    basep_ioctl_get_gpuprops props = {0, 0, 0};
    errno = 0;
    EXPECT_EQ(ioctl(fd, BASEP_IOCTL_GET_GPUPROPS, &props), -1);
    EXPECT_EQ(errno, EINVAL);
    basep_ioctl_set_flags flags = {0};
    EXPECT_EQ(ioctl(fd, BASEP_IOCTL_SET_FLAGS, &flags), -1);
    EXPECT_EQ(mmap(nullptr, 4096, PROT_NONE, MAP_SHARED, fd, BASEP_TRACKING_PAGE_OFFSET), MAP_FAILED);
    // A null argument gives EFAULT and does not count as a version check: the proper one below
    // still succeeds.
    EXPECT_EQ(ioctl(fd, BASEP_IOCTL_VERSION_CHECK, nullptr), -1);
    EXPECT_EQ(errno, EFAULT);
    // One each for properties, flags and mapping before the version check, and one for the null
    // argument.
    EXPECT_EQ(new_violations(), 4u);

    basep_ioctl_version_check version = {11, 31};
    ASSERT_EQ(ioctl(fd, BASEP_IOCTL_VERSION_CHECK, &version), 0);
    EXPECT_EQ(version.major, 11);
    EXPECT_EQ(version.minor, 31);
    EXPECT_EQ(ioctl(fd, BASEP_IOCTL_VERSION_CHECK, &version), -1);
    // The version check alone is not enough: properties stay closed until the context flags are
    // set.
    EXPECT_EQ(ioctl(fd, BASEP_IOCTL_GET_GPUPROPS, &props), -1);
    flags.create_flags = 0x1; /* not a flag the kernel takes */
    EXPECT_EQ(ioctl(fd, BASEP_IOCTL_SET_FLAGS, &flags), -1);
    flags.create_flags = 0x7a;
    // The refused flags above did not use up the single chance to set them; this success does, and
    // the next attempt fails.
    ASSERT_EQ(ioctl(fd, BASEP_IOCTL_SET_FLAGS, &flags), 0);
    EXPECT_EQ(ioctl(fd, BASEP_IOCTL_SET_FLAGS, &flags), -1);
    EXPECT_GT(ioctl(fd, BASEP_IOCTL_GET_GPUPROPS, &props), 0);
    // The four from before plus four more: a second version check, properties too early, the
    // refused flag and flags set twice.
    EXPECT_EQ(new_violations(), 8u);
}

TEST_F(GpuDriver, NodeKnobs)
{
    struct stat status;
    const int good = open_device();
    ASSERT_GE(good, 0);
    ASSERT_EQ(fstat(good, &status), 0);
    EXPECT_TRUE(S_ISCHR(status.st_mode));

    const struct
    {
        const char *node;
        int error;
    } cases[] = {{"absent", ENOENT}, {"denied", EACCES}};
    // The environment changes between opens of one process, so the knob has to be read at each
    // open. Clearing errno keeps a value from the previous case from passing.
    for (const auto &c : cases)
    {
        setenv("QHOST_GPU0_NODE", c.node, 1);
        errno = 0;
        EXPECT_EQ(open_device(), -1) << c.node;
        EXPECT_EQ(errno, c.error) << c.node;
    }
    setenv("QHOST_GPU0_NODE", "regular", 1);
    // The open succeeds, so only fstat tells this node from the character device seen above.
    const int regular = open_device();
    ASSERT_GE(regular, 0);
    ASSERT_EQ(fstat(regular, &status), 0);
    EXPECT_TRUE(S_ISREG(status.st_mode));

    errno = 0;
    EXPECT_EQ(open_device("/dev/qarn1"), -1);
    EXPECT_EQ(errno, ENOENT);
    // With the default count, node 1 does not exist; a count of 2 adds it. The name qarn01 stays
    // unknown, so the number is not simply parsed with its leading zero.
    setenv("QHOST_GPU_COUNT", "2", 1);
    EXPECT_GE(open_device("/dev/qarn1"), 0);
    EXPECT_EQ(open_device("/dev/qarn01"), -1);
}

TEST_F(GpuDriver, VersionAndFaultOpens)
{
    setenv("QHOST_GPU0_VERSION", "12.3", 1);
    setenv("QHOST_GPU0_FAULT_OPENS", "1", 1);
    // Both opens happen under the same knobs, but only the first is within the limit of one: it
    // answers 12, the second the usual 11.
    for (int expected_major : {12, 11})
    {
        const int fd = open_device();
        // The request is the same each time. The driver accepts it and overwrites it, so the major
        // number read below is the reply.
        basep_ioctl_version_check version = {11, 31};
        ASSERT_EQ(ioctl(fd, BASEP_IOCTL_VERSION_CHECK, &version), 0);
        EXPECT_EQ(version.major, expected_major);
    }
}

TEST_F(GpuDriver, PropertyStreamTwoCalls)
{
    const int fd = open_ready();
    int written = 0;
    const std::vector<uint8_t> stream = read_props(fd, &written);
    EXPECT_EQ(written, (int)stream.size());
    bool cut = false;
    std::map<uint32_t, prop_entry> by_key;
    for (const prop_entry &entry : parse_props(stream, &cut))
    {
        // Looked up before the entry is stored; afterwards the map would hide a repeated key.
        EXPECT_EQ(by_key.count(entry.key), 0u) << "key " << entry.key << " twice";
        by_key[entry.key] = entry;
    }
    EXPECT_FALSE(cut);
    EXPECT_EQ(by_key.size(), 82u);
    EXPECT_EQ(by_key[1].value, 0x9001u);
    EXPECT_EQ(by_key[1].width, 4u);
    EXPECT_EQ(by_key[2].value, 0u);
    // Keys 5 and 7 are gaps in the plain stream; the "extra" variant in the next test fills them.
    EXPECT_EQ(by_key.count(5), 0u);
    EXPECT_EQ(by_key.count(7), 0u);

    /* A buffer smaller than the stream gets what fits; flags must be 0. */
    std::vector<uint8_t> small(10);
    basep_ioctl_get_gpuprops request = {(uint64_t)(uintptr_t)small.data(), 10, 0};
    // The return is the number of bytes delivered, not the full length, and a short buffer is no
    // error.
    EXPECT_EQ(ioctl(fd, BASEP_IOCTL_GET_GPUPROPS, &request), 10);
    request.flags = 1;
    EXPECT_EQ(ioctl(fd, BASEP_IOCTL_GET_GPUPROPS, &request), -1);
}

TEST_F(GpuDriver, PropertyStreamVariants)
{
    const char *const variants[] = {"extra", "duplicate", "truncated", "overcount"};
    for (const char *variant : variants)
    {
        SCOPED_TRACE(variant);
        setenv("QHOST_GPU0_PROPS", variant, 1);
        // A fresh session for each variant, opened after its knob is set.
        const int fd = open_ready();
        int written = 0;
        const std::vector<uint8_t> stream = read_props(fd, &written);
        bool cut = false;
        const std::vector<prop_entry> entries = parse_props(stream, &cut);
        std::map<uint32_t, int> count;
        uint64_t last_product = 0;
        for (const prop_entry &entry : entries)
        {
            count[entry.key]++;
            if (entry.key == 1)
            {
                // Overwritten at each occurrence, so the last one wins. In the "duplicate" stream,
                // key 1 occurs twice and the later entry has to carry the right value.
                last_product = entry.value;
            }
        }
        EXPECT_EQ(last_product, 0x9001u);
        if (strcmp(variant, "extra") == 0)
        {
            // The total is 3 when the keys 5, 7 and 85 occur once each.
            EXPECT_EQ(count[5] + count[7] + count[85], 3);
        }
        if (strcmp(variant, "duplicate") == 0)
        {
            EXPECT_EQ(count[1], 2);
        }
        EXPECT_EQ(cut, strcmp(variant, "truncated") == 0);
        if (strcmp(variant, "overcount") == 0)
        {
            // Here the second call claims more bytes than the buffer it was given, so its return
            // can't serve as the length of the data.
            EXPECT_GT(written, (int)stream.size());
        }
        else
        {
            EXPECT_EQ(written, (int)stream.size());
        }
    }
}

TEST_F(GpuDriver, JobEventsAndTermination)
{
    const int fd = open_ready();
    base_jd_atom atoms[3] = {};
    for (int i = 0; i < 3; i++)
    {
        atoms[i].atom_number = (uint8_t)(i + 1);
        atoms[i].user_data.words[0] = 0x1000u + i;
        atoms[i].user_data.words[1] = 7;
    }
    // The third atom waits for atom number 1. Dependencies name atom numbers, which start at 1
    // here, not array positions.
    atoms[2].dependencies[0] = {1, BASE_JD_DEPENDENCY_ORDER};
    pollfd wait = {fd, POLLIN, 0};
    // Nothing is readable before a submit; without this check, the later poll could succeed for
    // the wrong reason.
    EXPECT_EQ(poll(&wait, 1, 0), 0);
    basep_ioctl_job_submit submit = {(uint64_t)(uintptr_t)atoms, 3, sizeof(base_jd_atom)};
    ASSERT_EQ(ioctl(fd, BASEP_IOCTL_JOB_SUBMIT, &submit), 0);
    ASSERT_EQ(poll(&wait, 1, 1000), 1);
    // Room for four while three are pending: one read has to return just the three whole events,
    // in submit order.
    base_jd_event events[4] = {};
    ASSERT_EQ(read(fd, events, sizeof(events)), (ssize_t)(3 * sizeof(base_jd_event)));
    for (int i = 0; i < 3; i++)
    {
        EXPECT_EQ(events[i].event_code, BASE_JD_EVENT_DONE);
        EXPECT_EQ(events[i].user_data.words[0], 0x1000u + i);
        EXPECT_EQ(events[i].user_data.words[1], 7u);
    }
    // The descriptor was opened with O_NONBLOCK, so an empty queue gives EAGAIN; a blocking
    // descriptor could hang the test here.
    errno = 0;
    EXPECT_EQ(read(fd, events, sizeof(events)), -1);
    EXPECT_EQ(errno, EAGAIN);

    // Termination queues one event of its own, which ends the stream.
    ASSERT_EQ(ioctl(fd, BASEP_IOCTL_POST_TERM), 0);
    ASSERT_EQ(read(fd, events, sizeof(events)), (ssize_t)sizeof(base_jd_event));
    EXPECT_EQ(events[0].event_code, BASE_JD_EVENT_TERMINATED);

    /* Refused: a wrong stride, an atom number used twice, a job descriptor in no allocation. */
    submit.stride = 32;
    EXPECT_EQ(ioctl(fd, BASEP_IOCTL_JOB_SUBMIT, &submit), -1);
    // Each refused submit differs from a valid one in a single field, which is put back before the
    // next, so each failure has one cause.
    submit.stride = sizeof(base_jd_atom);
    atoms[1].atom_number = 1;
    EXPECT_EQ(ioctl(fd, BASEP_IOCTL_JOB_SUBMIT, &submit), -1);
    atoms[1].atom_number = 2;
    atoms[0].job_descriptor = 0x1234000;
    EXPECT_EQ(ioctl(fd, BASEP_IOCTL_JOB_SUBMIT, &submit), -1);
    EXPECT_EQ(new_violations(), 3u);
}

TEST_F(GpuDriver, EventKnobs)
{
    setenv("QHOST_GPU0_EVENT_CODE", "0x5", 1);
    setenv("QHOST_GPU0_FAULT_OPENS", "1", 1);
    // This is the first open of the test, the only one that FAULT_OPENS=1 lets the event code
    // affect.
    const int coded = open_ready();
    base_jd_atom atom = {};
    atom.atom_number = 1;
    basep_ioctl_job_submit submit = {(uint64_t)(uintptr_t)&atom, 1, sizeof(base_jd_atom)};
    ASSERT_EQ(ioctl(coded, BASEP_IOCTL_JOB_SUBMIT, &submit), 0);
    base_jd_event event = {};
    // Read without a poll: in the default mode, the event has to be queued by the time the submit
    // returns.
    ASSERT_EQ(read(coded, &event, sizeof(event)), (ssize_t)sizeof(event));
    EXPECT_EQ(event.event_code, 5u);

    // The limit has to go before the second open. That open lies beyond the first, so with the
    // limit in place READ_ERROR would have no effect on it.
    unsetenv("QHOST_GPU0_FAULT_OPENS");
    unsetenv("QHOST_GPU0_EVENT_CODE");
    setenv("QHOST_GPU0_READ_ERROR", "EPIPE", 1);
    const int failing = open_ready();
    ASSERT_EQ(ioctl(failing, BASEP_IOCTL_JOB_SUBMIT, &submit), 0);
    errno = 0;
    EXPECT_EQ(read(failing, &event, sizeof(event)), -1);
    EXPECT_EQ(errno, EPIPE);
}

/* Reads events until the end-of-events event, waiting at most a few seconds for each. */
std::vector<base_jd_event> read_until_terminated(int fd)
{
    std::vector<base_jd_event> events;
    for (;;)
    {
        pollfd wait = {fd, POLLIN, 0};
        // A timeout (0) and a poll error (-1) both end the wait, and the events gathered so far
        // are returned with a failure recorded.
        if (poll(&wait, 1, 5000) != 1)
        {
            ADD_FAILURE() << "no event within 5 s after " << events.size();
            return events;
        }
        base_jd_event event = {};
        if (read(fd, &event, sizeof(event)) != (ssize_t)sizeof(event))
        {
            // Nothing usable was read, so go back to poll for the next event.
            continue;
        }
        if (event.event_code == BASE_JD_EVENT_TERMINATED)
        {
            // The terminating event itself is left out, so the size of the result is the number of
            // completed atoms.
            return events;
        }
        events.push_back(event);
    }
}

/* Deferred completion reorders atoms, never ahead of what they wait for, also across submits
 * (a dependency on an atom still in flight from an earlier submit), and posts the end of
 * events last. User data carries the sequence in which the atoms were submitted. */
TEST_F(GpuDriver, DeferredCompletionKeepsDependencyOrder)
{
    setenv("QHOST_GPU0_COMPLETION", "deferred:7", 1);
    const int fd = open_ready();
    // Sequences count from 0 and atom numbers from 1, so sequence i is atom i + 1. This map
    // repeats in sequences what the atoms say in numbers.
    std::map<uint64_t, std::vector<uint64_t>> waits; /* by sequence */
    base_jd_atom first[40] = {};
    for (int i = 0; i < 40; i++)
    {
        base_jd_atom &atom = first[i];
        atom.atom_number = (uint8_t)(i + 1);
        atom.user_data.words[0] = (uint64_t)i;
        if (i >= 3)
        {
            // For i = 3 this names atom 1, which is sequence 0; for i = 39 it names atom 37,
            // sequence 36. The first three atoms have no dependency.
            atom.dependencies[0] = {(uint8_t)(i - 2), BASE_JD_DEPENDENCY_ORDER}; /* atom i - 2 */
            waits[i].push_back(i - 3);
        }
        if (i % 5 == 4)
        {
            // Each fifth atom gets a second dependency further back: i = 39 waits for atom 20,
            // sequence 19, besides sequence 36. For i = 4, the two are sequences 1 and 2.
            atom.dependencies[1] = {(uint8_t)(i / 2 + 1), BASE_JD_DEPENDENCY_ORDER};
            waits[i].push_back(i / 2);
        }
    }
    basep_ioctl_job_submit submit = {(uint64_t)(uintptr_t)first, 40, sizeof(base_jd_atom)};
    ASSERT_EQ(ioctl(fd, BASEP_IOCTL_JOB_SUBMIT, &submit), 0);
    /* Numbers 41 to 48 wait for the last atoms of the first submit. */
    base_jd_atom second[8] = {};
    for (int i = 0; i < 8; i++)
    {
        second[i].atom_number = (uint8_t)(41 + i);
        second[i].user_data.words[0] = (uint64_t)(40 + i);
        // Atom 41 waits for atom 33, sequence 32, and atom 48 waits for atom 40, sequence 39.
        second[i].dependencies[0] = {(uint8_t)(33 + i), BASE_JD_DEPENDENCY_ORDER};
        waits[40 + i].push_back(32 + i);
    }
    submit = {(uint64_t)(uintptr_t)second, 8, sizeof(base_jd_atom)};
    ASSERT_EQ(ioctl(fd, BASEP_IOCTL_JOB_SUBMIT, &submit), 0);
    // Posted straight after the submits, when deferred atoms may still be outstanding, so the end
    // event has to be held back until they are done.
    ASSERT_EQ(ioctl(fd, BASEP_IOCTL_POST_TERM), 0);

    const std::vector<base_jd_event> events = read_until_terminated(fd);
    ASSERT_EQ(events.size(), 48u) << "the end of events came before every completion";
    std::vector<bool> done(48, false);
    bool reordered = false;
    for (size_t i = 0; i < events.size(); i++)
    {
        const uint64_t sequence = events[i].user_data.words[0];
        // Fatal, because the value indexes a vector of 48 entries.
        ASSERT_LT(sequence, 48u);
        EXPECT_FALSE(done[sequence]) << "atom " << sequence << " completed twice";
        // Events are walked in completion order, so anything this atom waited for has to be marked
        // already. An atom without dependencies gets an empty list.
        for (uint64_t before : waits[sequence])
        {
            EXPECT_TRUE(done[before]) << "atom " << sequence << " completed before " << before;
        }
        done[sequence] = true;
        reordered |= sequence != i;
    }
    // If the atoms came back in plain submit order, the dependency checks above would pass without
    // testing anything.
    EXPECT_TRUE(reordered);
    EXPECT_EQ(new_violations(), 0u);
}

/* The Nth submit fails; with SUBMIT_KEEP it still took atoms, which complete ahead of the next
 * submit's. */
TEST_F(GpuDriver, FailingSubmitsAndKeptAtoms)
{
    // The second submit of the session fails, yet keeps the first two of its three atoms.
    setenv("QHOST_GPU0_SUBMIT_FAIL_AT", "2:ENOMEM", 1);
    setenv("QHOST_GPU0_SUBMIT_KEEP", "2", 1);
    const int fd = open_ready();
    const qhost_gpu_stats before = qhost_gpu_query();
    base_jd_atom atoms[3] = {};
    for (int i = 0; i < 3; i++)
    {
        // Set once and reused by the three submits: a number is free again once its atom has
        // completed, including one kept by the failed submit.
        atoms[i].atom_number = (uint8_t)(i + 1);
    }
    basep_ioctl_job_submit submit = {(uint64_t)(uintptr_t)atoms, 3, sizeof(base_jd_atom)};
    const uint64_t sent[3] = {10, 20, 30};
    for (int round = 0; round < 3; round++)
    {
        for (int i = 0; i < 3; i++)
        {
            atoms[i].user_data.words[0] = sent[round] + i;
        }
        // A successful call need not reset errno, so it is cleared for the comparison with 0
        // below.
        errno = 0;
        EXPECT_EQ(ioctl(fd, BASEP_IOCTL_JOB_SUBMIT, &submit), round == 1 ? -1 : 0) << round;
        EXPECT_EQ(errno, round == 1 ? ENOMEM : 0);
    }
    ASSERT_EQ(ioctl(fd, BASEP_IOCTL_POST_TERM), 0);
    std::vector<uint64_t> got;
    for (const base_jd_event &event : read_until_terminated(fd))
    {
        got.push_back(event.user_data.words[0]);
    }
    // The rounds carry 10 to 12, 20 to 22 and 30 to 32. The failed one contributes 20 and 21; 22
    // was not kept.
    EXPECT_EQ(got, (std::vector<uint64_t>{10, 11, 12, 20, 21, 30, 31, 32}));
    const qhost_gpu_stats after = qhost_gpu_query();
    // A failed submit is counted as a submit as well as a failure. Being injected, it is not a
    // violation.
    EXPECT_EQ(after.submits - before.submits, 3u);
    EXPECT_EQ(after.submit_failures - before.submit_failures, 1u);
    EXPECT_EQ(new_violations(), 0u);
}

TEST_F(GpuDriver, MappedAllocationLivesUntilUnmapped)
{
    const int fd = open_ready();
    basep_ioctl_mem_alloc alloc = {};
    alloc.in = {2, 2, 0, 0x200f};
    ASSERT_EQ(ioctl(fd, BASEP_IOCTL_MEM_ALLOC, &alloc), 0);
    EXPECT_EQ(alloc.out.flags, 0x200fu);
    // Serves as the mmap offset and as the handle for freeing, and has to be aligned to 4096
    // bytes.
    const uint64_t gpu_addr = alloc.out.gpu_addr;
    EXPECT_NE(gpu_addr, 0u);
    EXPECT_EQ(gpu_addr & 0xfff, 0u);

    /* More access than granted, or more than allocated, is refused. */
    EXPECT_EQ(mmap(nullptr, 3 * 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, (off_t)gpu_addr), MAP_FAILED);
    void *cpu = mmap(nullptr, 2 * 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, (off_t)gpu_addr);
    ASSERT_NE(cpu, MAP_FAILED);
    memset(cpu, 0x5a, 2 * 4096);
    EXPECT_EQ(qhost_gpu_query().memory_mapped, 1u);

    basep_ioctl_mem_sync sync = {};
    sync = {(uint64_t)(uintptr_t)cpu, (uint64_t)(uintptr_t)cpu + 128, 128, BASE_MEM_SYNC_TYPE_CLEAN, {}};
    EXPECT_EQ(ioctl(fd, BASEP_IOCTL_MEM_SYNC, &sync), 0);
    // The start is still 128 bytes into the 8192-byte mapping, so a size of 8192 ends 128 bytes
    // past it.
    sync.size = 2 * 4096; /* runs past the mapping */
    EXPECT_EQ(ioctl(fd, BASEP_IOCTL_MEM_SYNC, &sync), -1);

    /* A job descriptor in the mapping is accepted. */
    base_jd_atom atom = {};
    atom.atom_number = 1;
    // Given as the CPU address inside the mapping, not as gpu_addr. An address in no allocation is
    // refused, as JobEventsAndTermination shows.
    atom.job_descriptor = (uint64_t)(uintptr_t)cpu + 128;
    basep_ioctl_job_submit submit = {(uint64_t)(uintptr_t)&atom, 1, sizeof(base_jd_atom)};
    EXPECT_EQ(ioctl(fd, BASEP_IOCTL_JOB_SUBMIT, &submit), 0);

    EXPECT_EQ(munmap(cpu, 2 * 4096), 0);
    // Unmapping released the allocation itself, so the explicit free below finds nothing and is
    // the third violation.
    EXPECT_EQ(qhost_gpu_query().allocations, 0u);
    basep_ioctl_mem_free free_request = {gpu_addr};
    EXPECT_EQ(ioctl(fd, BASEP_IOCTL_MEM_FREE, &free_request), -1);
    EXPECT_EQ(new_violations(), 3u);
}

TEST_F(GpuDriver, MappingsOutliveTheirDescriptor)
{
    const int fd = open_ready();
    basep_ioctl_mem_alloc alloc = {};
    alloc.in = {1, 1, 0, 0x2003};
    ASSERT_EQ(ioctl(fd, BASEP_IOCTL_MEM_ALLOC, &alloc), 0);
    uint8_t *cpu = static_cast<uint8_t *>(
        mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, (off_t)alloc.out.gpu_addr));
    ASSERT_NE(cpu, MAP_FAILED);
    void *page = mmap(nullptr, 4096, PROT_NONE, MAP_SHARED, fd, BASEP_TRACKING_PAGE_OFFSET);
    ASSERT_NE(page, MAP_FAILED);
    // Taken off the list first, as this test closes the descriptor itself and TearDown must not
    // close it again.
    forget(fd);
    ASSERT_EQ(close(fd), 0);
    EXPECT_EQ(qhost_gpu_query().devices_open, 0u);
    // Touches the last byte of the page after the close; if the memory had gone with the
    // descriptor, this would crash.
    cpu[4095] = 7; /* the memory stays until unmapped */
    EXPECT_EQ(cpu[4095], 7);
    EXPECT_EQ(munmap(cpu, 4096), 0);
    EXPECT_EQ(munmap(page, 4096), 0);
    // Unmapping after the close is allowed for both kinds of mapping.
    EXPECT_EQ(new_violations(), 0u);
}

TEST_F(GpuDriver, GpuOnlyAllocationGrantKnobsAndImport)
{
    setenv("QHOST_GPU0_GRANT_ADD", "0x10001000", 1);
    setenv("QHOST_GPU0_GRANT_DROP", "0x2", 1);
    const int fd = open_ready();
    basep_ioctl_mem_alloc alloc = {};
    alloc.in = {4, 1, 0, 0xf};
    ASSERT_EQ(ioctl(fd, BASEP_IOCTL_MEM_ALLOC, &alloc), 0);
    // The grant can differ from the request. Dropping 0x2 from 0xf leaves 0xd, and adding
    // 0x10001000 gives 0x1000100d, so a client has to read the flags that come back.
    EXPECT_EQ(alloc.out.flags, 0x1000100du);
    EXPECT_EQ(qhost_gpu_query().allocations, 1u);
    // The CPU may not map this allocation. It therefore stays until the explicit free, unlike a
    // mapped one, which ends with its munmap.
    EXPECT_EQ(mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, (off_t)alloc.out.gpu_addr), MAP_FAILED);
    basep_ioctl_mem_free free_request = {alloc.out.gpu_addr};
    EXPECT_EQ(ioctl(fd, BASEP_IOCTL_MEM_FREE, &free_request), 0);
    EXPECT_EQ(qhost_gpu_query().allocations, 0u);

    alloc.in = {0, 0, 0, 0xf};
    EXPECT_EQ(ioctl(fd, BASEP_IOCTL_MEM_ALLOC, &alloc), -1);
    basep_ioctl_mem_import import = {};
    errno = 0;
    EXPECT_EQ(ioctl(fd, BASEP_IOCTL_MEM_IMPORT, &import), -1);
    EXPECT_EQ(errno, EINVAL);
}

TEST_F(GpuDriver, TimeInformation)
{
    const int fd = open_ready();
    basep_ioctl_get_time_info time = {};
    time.in.flags = 7;
    ASSERT_EQ(ioctl(fd, BASEP_IOCTL_GET_TIME_INFO, &time), 0);
    const base_time_info first = time.out;
    EXPECT_NE(first.sec + first.nsec, 0u);
    EXPECT_NE(first.gpu_timestamp, 0u);
    EXPECT_NE(first.gpu_cycles, 0u);
    // Cleared so that values from the first reply can't remain in the fields that this request
    // does not ask for.
    time = {};
    time.in.flags = 2;
    ASSERT_EQ(ioctl(fd, BASEP_IOCTL_GET_TIME_INFO, &time), 0);
    // Equality is allowed, since two readings can fall on the same tick.
    EXPECT_GE(time.out.gpu_timestamp, first.gpu_timestamp);
    EXPECT_EQ(time.out.sec, 0u);
    EXPECT_EQ(time.out.gpu_cycles, 0u);
    // Refused are a request for nothing, an unknown bit alone, and an unknown high bit beside the
    // valid 2.
    for (uint32_t flags : {0u, 8u, 0x40000002u})
    {
        time = {};
        time.in.flags = flags;
        EXPECT_EQ(ioctl(fd, BASEP_IOCTL_GET_TIME_INFO, &time), -1) << flags;
    }
}

TEST_F(GpuDriver, ClockKnobs)
{
    // The three descriptors are opened under different settings and read later, when the
    // environment has changed again. This works only because each keeps the clock settings it was
    // opened with.
    const int plain = open_ready();
    setenv("QHOST_GPU0_CLOCK_SKEW", "-1000000000000", 1);
    const int skewed = open_ready();
    unsetenv("QHOST_GPU0_CLOCK_SKEW");
    setenv("QHOST_GPU0_CLOCK_FROZEN", "1", 1);
    const int frozen = open_ready();
    auto timestamp = [](int fd)
    {
        basep_ioctl_get_time_info time = {};
        time.in.flags = BASE_TIME_GPU_TIMESTAMP;
        EXPECT_EQ(ioctl(fd, BASEP_IOCTL_GET_TIME_INFO, &time), 0);
        return time.out.gpu_timestamp;
    };
    const uint64_t ice = timestamp(frozen);
    // The skewed clock is read before the plain one, so time passing between the calls can only
    // widen the gap. In the other order, the difference could fall just short of the skew.
    const uint64_t behind = timestamp(skewed);
    const uint64_t now = timestamp(plain);
    EXPECT_GE(now - behind, 1000000000000ull);
    // Gives the plain clock time to advance, so that the strict comparison below can't fail on two
    // equal readings.
    usleep(1000);
    EXPECT_EQ(timestamp(frozen), ice);
    EXPECT_GT(timestamp(plain), now);
}

TEST_F(GpuDriver, CycleCounterRunsAtItsRate)
{
    setenv("QHOST_GPU0_CYCLE_HZ", "1000", 1);
    const int fd = open_ready();
    basep_ioctl_get_time_info time = {};
    // Both values are requested in one call, so they describe the same instant; two calls could
    // straddle a millisecond and break the equality.
    time.in.flags = BASE_TIME_MONOTONIC | BASE_TIME_GPU_CYCLES;
    ASSERT_EQ(ioctl(fd, BASEP_IOCTL_GET_TIME_INFO, &time), 0);
    /* One cycle per millisecond of the monotonic time answered with it. */
    const uint64_t ms = time.out.sec * 1000 + time.out.nsec / 1000000;
    EXPECT_EQ(time.out.gpu_cycles, ms);
}

TEST_F(GpuDriver, InjectedFailures)
{
    // Each item names an operation and the errno it fails with. props_read has none and yields
    // EINVAL.
    setenv("QHOST_GPU0_FAIL", "time:EBUSY,alloc:ENOMEM,props_read,map_tracking:ENOMEM", 1);
    const int fd = open_ready();
    basep_ioctl_get_time_info time = {};
    time.in.flags = 2;
    errno = 0;
    EXPECT_EQ(ioctl(fd, BASEP_IOCTL_GET_TIME_INFO, &time), -1);
    EXPECT_EQ(errno, EBUSY);
    basep_ioctl_mem_alloc alloc = {};
    alloc.in = {1, 1, 0, 0xf};
    EXPECT_EQ(ioctl(fd, BASEP_IOCTL_MEM_ALLOC, &alloc), -1);
    EXPECT_EQ(errno, ENOMEM);
    basep_ioctl_get_gpuprops props = {0, 0, 0};
    // The length query still works; only the call that fills the buffer is made to fail.
    const int size = ioctl(fd, BASEP_IOCTL_GET_GPUPROPS, &props);
    EXPECT_GT(size, 0);
    std::vector<uint8_t> buffer(size);
    props = {(uint64_t)(uintptr_t)buffer.data(), (uint32_t)size, 0};
    EXPECT_EQ(ioctl(fd, BASEP_IOCTL_GET_GPUPROPS, &props), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(mmap(nullptr, 4096, PROT_NONE, MAP_SHARED, fd, BASEP_TRACKING_PAGE_OFFSET), MAP_FAILED);
    EXPECT_EQ(errno, ENOMEM);

    setenv("QHOST_GPU0_FAIL", "version:EIO", 1);
    // A new descriptor, because the knob changed after the first was opened. open_ready would
    // record a failure here, as it expects the version check to succeed.
    const int refused = open_device();
    basep_ioctl_version_check version = {11, 31};
    EXPECT_EQ(ioctl(refused, BASEP_IOCTL_VERSION_CHECK, &version), -1);
    EXPECT_EQ(errno, EIO);
    // Injected errors are the simulator's doing, so they don't count against the client.
    EXPECT_EQ(new_violations(), 0u);
}

TEST_F(GpuDriver, TrackingPageMapsOnce)
{
    const int fd = open_ready();
    // Each of the two refused attempts with access rights counts as a violation, and the second
    // mapping further down is the third.
    EXPECT_EQ(mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, BASEP_TRACKING_PAGE_OFFSET),
              MAP_FAILED);
    EXPECT_EQ(mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, BASEP_TRACKING_PAGE_OFFSET), MAP_FAILED)
        << "the tracking page is mapped without access";
    void *page = mmap(nullptr, 4096, PROT_NONE, MAP_SHARED, fd, BASEP_TRACKING_PAGE_OFFSET);
    ASSERT_NE(page, MAP_FAILED);
    EXPECT_EQ(qhost_gpu_query().tracking_mapped, 1u);
    EXPECT_EQ(mmap(nullptr, 4096, PROT_NONE, MAP_SHARED, fd, BASEP_TRACKING_PAGE_OFFSET), MAP_FAILED);
    EXPECT_EQ(munmap(page, 4096), 0);
    EXPECT_EQ(qhost_gpu_query().tracking_mapped, 0u);
    EXPECT_EQ(new_violations(), 3u);
}

TEST_F(GpuDriver, ExitReportListsWhatIsLeft)
{
    const std::string dir = qarn_test_make_scratch_dir("qhost_gpu_report");
    ASSERT_FALSE(dir.empty());
    const std::string path = dir + "/report";
    // The child inherits the path and writes the report; violations and leaks made there stay out
    // of this process's counters.
    EXPECT_EXIT(leave_behind_and_exit(path.c_str()), ::testing::ExitedWithCode(0), "");
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_TRUE(qarn_test_remove_tree(dir));
    EXPECT_NE(text.str().find("violation gpu: context flags set twice"), std::string::npos) << text.str();
    EXPECT_NE(text.str().find("open gpu fd"), std::string::npos) << text.str();
    // The number matches the three pages that leave_behind_and_exit allocated, so the two have to
    // change together.
    EXPECT_NE(text.str().find("pages 3"), std::string::npos) << text.str();
}

} // namespace
