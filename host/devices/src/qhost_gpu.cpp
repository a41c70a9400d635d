/* Simulated GPU kernel driver behind /dev/qarnN.
 *
 * The GPU timestamp is the CPU's virtual counter read in this process through the same seam
 * the programs use (under qemu-user, the emulated counter), so both run on one time base.
 *
 * Each open gives one end of a stream socketpair: job events are written, 24 bytes at a
 * time, into the other end, so poll and non-blocking reads of the program behave natively.
 * Requests are checked against the order the driver expects (version check, then context
 * flags, then everything else) and against the layouts of qarn_base_kernel_ioctl.h; what a
 * program gets wrong is recorded as a violation for the exit report.
 *
 * Knobs (read at every open of instance N, so a test can change them between opens):
 *   QHOST_GPU_COUNT              number of device nodes /dev/qarn0.. (default 1)
 *   QHOST_GPU<N>_NODE            absent | denied | regular (default: a character device)
 *   QHOST_GPU<N>_VERSION         interface version answered, "major.minor" (default 11.31)
 *   QHOST_GPU<N>_PRODUCT         product identifier (default 0x9001)
 *   QHOST_GPU<N>_REVISION        "rXpY" major and minor revision (default r0p0)
 *   QHOST_GPU<N>_STATUS          version status (default 0)
 *   QHOST_GPU<N>_PROPS           extra | duplicate | truncated | overcount: property stream
 *                                with unknown keys, a key twice (the later value is the good
 *                                one), a last entry cut short, or a written count larger
 *                                than the buffer
 *   QHOST_GPU<N>_FAIL            request[:errno],... requests that fail (errno default
 *                                EINVAL): version flags props props_size props_read submit
 *                                term alloc free sync time map_tracking map_memory
 *   QHOST_GPU<N>_READ_ERROR      errno with which event reads fail
 *   QHOST_GPU<N>_READ_ERRORS     K: only the first K event reads fail (default: every read)
 *   QHOST_GPU<N>_EVENT_CODE      event code of completions (default 1, done)
 *   QHOST_GPU<N>_USER_DATA       zero|outside|misaligned[:K]: the Kth completion (default
 *                                the first) carries user data 0, the address just past its
 *                                atom array, or its atom's address plus 8
 *   QHOST_GPU<N>_COMPLETION      immediate (default) | deferred[:seed]: deferred completions
 *                                come from a thread of the driver, one at a time after a
 *                                short random pause, in a random order among the atoms whose
 *                                dependencies have completed
 *   QHOST_GPU<N>_SUBMIT_FAIL_AT  K[:errno]: the Kth job submit fails (errno default EINVAL)
 *   QHOST_GPU<N>_SUBMIT_KEEP     M: a failing submit still takes the first M atoms of its
 *                                array and completes them when the next submit arrives
 *   QHOST_GPU<N>_HANGUP          K:close|hup|err: event delivery breaks down. close: the
 *                                driver closes its end instead of posting completion K+1 (the
 *                                reader sees end of file); hup, err: once the reader has read
 *                                K events its descriptor reports POLLHUP, or POLLERR, without
 *                                POLLIN
 *   QHOST_GPU<N>_CLOCK_SKEW      signed ticks added to the GPU timestamp
 *   QHOST_GPU<N>_CLOCK_FROZEN    1: the GPU timestamp stays at its first reading
 *   QHOST_GPU<N>_CYCLE_HZ        rate of the GPU cycle counter (default 100000000)
 *   QHOST_GPU<N>_GRANT_ADD       allocation flags granted beyond those asked for (hex)
 *   QHOST_GPU<N>_GRANT_DROP      allocation flags refused (hex)
 *   QHOST_GPU<N>_FAULT_OPENS     the knobs above apply to the first K opens of instance N
 *                                only (counted from the start of the process or the last
 *                                qhost_gpu_reset_opens); later opens see a good device
 *   QHOST_GPU_RECORD             path: each close of a GPU descriptor appends a line with
 *                                what the driver did for it (submits, atoms, syncs, ...)
 *
 * Atoms complete in dependency order: an atom's event is posted only after the events of
 * the atoms it waits for. A dependency names an atom number; it is the latest atom with that
 * number submitted before the waiting one and not yet completed, and none (already
 * satisfied) when there is no such atom. The end-of-events event of a termination request
 * follows every completion of atoms submitted before it.
 */
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "qarn_base_kernel_ioctl.h"
#include "qhost_clk_rate.h"
#include "qhost_device.h"
#include "osu_arch.h"
#include "qhost_gpu_query.h"
#include <sys/sysmacros.h>

namespace
{

const char *const qhostp_gpu_name = "gpu";

enum qhostp_gpu_node
{
    QHOSTP_GPU_NODE_CHARDEV,
    QHOSTP_GPU_NODE_ABSENT,
    QHOSTP_GPU_NODE_DENIED,
    QHOSTP_GPU_NODE_REGULAR,
};

enum qhostp_gpu_props_variant
{
    QHOSTP_GPU_PROPS_PLAIN,
    QHOSTP_GPU_PROPS_EXTRA,
    QHOSTP_GPU_PROPS_DUPLICATE,
    QHOSTP_GPU_PROPS_TRUNCATED,
    QHOSTP_GPU_PROPS_OVERCOUNT,
};

/* Requests that a knob can make fail. */
enum qhostp_gpu_point
{
    QHOSTP_FAIL_VERSION,
    QHOSTP_FAIL_FLAGS,
    QHOSTP_FAIL_PROPS_SIZE,
    QHOSTP_FAIL_PROPS_READ,
    QHOSTP_FAIL_SUBMIT,
    QHOSTP_FAIL_TERM,
    QHOSTP_FAIL_ALLOC,
    QHOSTP_FAIL_FREE,
    QHOSTP_FAIL_SYNC,
    QHOSTP_FAIL_TIME,
    QHOSTP_FAIL_MAP_TRACKING,
    QHOSTP_FAIL_MAP_MEMORY,
    QHOSTP_FAIL_COUNT,
};

const char *const qhostp_gpu_point_names[QHOSTP_FAIL_COUNT] = {
    "version", "flags", "props_size", "props_read", "submit",       "term",
    "alloc",   "free",  "sync",       "time",       "map_tracking", "map_memory",
};

enum qhostp_gpu_user_data
{
    QHOSTP_USER_DATA_AS_GIVEN,
    QHOSTP_USER_DATA_ZERO,
    QHOSTP_USER_DATA_OUTSIDE,
    QHOSTP_USER_DATA_MISALIGNED,
};

enum qhostp_gpu_hangup
{
    QHOSTP_HANGUP_NONE,
    QHOSTP_HANGUP_CLOSE,
    QHOSTP_HANGUP_POLLHUP,
    QHOSTP_HANGUP_POLLERR,
};

struct qhostp_gpu_config
{
    qhostp_gpu_node node = QHOSTP_GPU_NODE_CHARDEV;
    uint16_t version_major = 11;
    uint16_t version_minor = 31;
    uint32_t product = 0x9001;
    uint16_t major_revision = 0;
    uint16_t minor_revision = 0;
    uint16_t status = 0;
    qhostp_gpu_props_variant props = QHOSTP_GPU_PROPS_PLAIN;
    int fail[QHOSTP_FAIL_COUNT] = {}; /* errno, 0 when the request succeeds */
    int read_error = 0;
    long long read_errors = -1; /* reads that fail; -1 every one */
    uint32_t event_code = BASE_JD_EVENT_DONE;
    qhostp_gpu_user_data user_data = QHOSTP_USER_DATA_AS_GIVEN;
    uint64_t user_data_at = 1;
    bool deferred = false;
    uint64_t seed = 0;
    uint64_t submit_fail_at = 0; /* 0: none */
    int submit_fail_errno = EINVAL;
    uint32_t submit_keep = 0;
    qhostp_gpu_hangup hangup = QHOSTP_HANGUP_NONE;
    uint64_t hangup_after = 0;
    long long clock_skew = 0;
    bool clock_frozen = false;
    uint64_t cycle_hz = 100000000;
    uint64_t grant_add = 0;
    uint64_t grant_drop = 0;
};

enum qhostp_gpu_phase
{
    QHOSTP_GPU_OPENED,    /* waiting for the version check */
    QHOSTP_GPU_VERSIONED, /* waiting for the context flags */
    QHOSTP_GPU_READY,
};

struct qhostp_gpu_allocation
{
    uint64_t pages;
    uint64_t granted;
    int memfd; /* -1 for memory the CPU never maps */
    void *cpu_addr;
    size_t cpu_length;
    bool freed; /* free request seen while still mapped */
};

/* An atom taken by a submit and not yet completed, or a termination request. */
struct qhostp_gpu_job
{
    uint64_t sequence;     /* order of submission, from 1 */
    uint64_t waits_for[2]; /* sequences of the atoms it depends on; 0 none */
    uint8_t atom_number;
    bool terminator;
    base_jd_user_data user_data;
    uint64_t array_end; /* address just past the atom array it came in */
};

/* What the driver did for one descriptor. */
struct qhostp_gpu_counts
{
    uint64_t submits;
    uint64_t submit_failures;
    uint64_t atoms;
    uint64_t jobs; /* atoms with a job descriptor */
    uint64_t completions;
    uint64_t syncs;
};

struct qhostp_gpu_fd
{
    std::mutex lock;
    unsigned instance;
    int peer; /* the driver's end of the event socket; -1 once closed */
    qhostp_gpu_config config;
    qhostp_gpu_phase phase = QHOSTP_GPU_OPENED;
    std::vector<uint8_t> props;
    int tracking_memfd = -1;
    void *tracking_addr = nullptr;
    std::map<uint64_t, qhostp_gpu_allocation> allocations; /* by GPU address */
    uint64_t next_gpu_addr = 0x10000000;
    std::deque<base_jd_event> backlog;  /* events the socket had no room for */
    std::deque<qhostp_gpu_job> pending; /* in submission order */
    std::vector<qhostp_gpu_job> held;   /* taken by a failing submit */
    uint64_t next_sequence = 1;
    qhostp_gpu_counts counts = {};
    uint64_t reads = 0;
    uint64_t events_read = 0;
    bool swapped = false; /* the program's descriptor no longer leads to the event socket */
    std::mt19937_64 random;
    std::condition_variable work;
    pthread_t worker;
    pid_t worker_process = 0; /* 0: no worker */
    bool stopping = false;
    bool frozen_taken = false;
    uint64_t frozen_timestamp = 0;
};

/* Process-wide: opens per instance so far and the descriptors open now. */
std::mutex qhostp_gpu_opens_lock;
std::map<unsigned, unsigned> qhostp_gpu_opens;
std::set<qhostp_gpu_fd *> qhostp_gpu_live;
std::atomic<uint64_t> qhostp_gpu_open_count{0};
std::atomic<uint64_t> qhostp_gpu_events_posted{0};
std::atomic<uint64_t> qhostp_gpu_submits{0};
std::atomic<uint64_t> qhostp_gpu_submit_failures{0};
std::atomic<uint64_t> qhostp_gpu_syncs{0};

std::string qhostp_gpu_knob_name(unsigned instance, const char *suffix)
{
    return "QHOST_GPU" + std::to_string(instance) + "_" + suffix;
}

int qhostp_parse_errno(const char *text)
{
    static const struct
    {
        const char *name;
        int value;
    } names[] = {{"EINVAL", EINVAL}, {"ENOMEM", ENOMEM}, {"EBUSY", EBUSY},   {"EPIPE", EPIPE},
                 {"EAGAIN", EAGAIN}, {"EBADF", EBADF},   {"EIO", EIO},       {"EACCES", EACCES},
                 {"EPERM", EPERM},   {"EFAULT", EFAULT}, {"ENOTTY", ENOTTY}, {"EINTR", EINTR}};
    for (const auto &entry : names)
    {
        if (strcmp(text, entry.name) == 0)
        {
            return entry.value;
        }
    }
    const int value = atoi(text);
    return value > 0 ? value : EINVAL;
}

void qhostp_parse_fail_list(const char *text, qhostp_gpu_config *config)
{
    std::string list(text);
    size_t start = 0;
    while (start <= list.size())
    {
        size_t end = list.find(',', start);
        if (end == std::string::npos)
        {
            end = list.size();
        }
        std::string item = list.substr(start, end - start);
        int error = EINVAL;
        const size_t colon = item.find(':');
        if (colon != std::string::npos)
        {
            error = qhostp_parse_errno(item.c_str() + colon + 1);
            item.resize(colon);
        }
        bool known = item.empty();
        for (int point = 0; point < QHOSTP_FAIL_COUNT; point++)
        {
            if (item == qhostp_gpu_point_names[point] ||
                (item == "props" && (point == QHOSTP_FAIL_PROPS_SIZE || point == QHOSTP_FAIL_PROPS_READ)))
            {
                config->fail[point] = error;
                known = true;
            }
        }
        if (!known)
        {
            qhost_report_violation(qhostp_gpu_name, "unknown request '%s' in a FAIL knob", item.c_str());
        }
        start = end + 1;
    }
}

qhostp_gpu_config qhostp_gpu_read_config(unsigned instance, unsigned open_index)
{
    qhostp_gpu_config config;
    const long long fault_opens =
        qhost_knob_integer(qhostp_gpu_knob_name(instance, "FAULT_OPENS").c_str(), -1);
    if (fault_opens >= 0 && open_index >= (unsigned long long)fault_opens)
    {
        return config;
    }
    auto knob = [instance](const char *suffix)
    { return qhost_knob(qhostp_gpu_knob_name(instance, suffix).c_str()); };
    auto number = [instance](const char *suffix, long long fallback)
    { return qhost_knob_integer(qhostp_gpu_knob_name(instance, suffix).c_str(), fallback); };

    if (const char *node = knob("NODE"))
    {
        if (strcmp(node, "absent") == 0)
        {
            config.node = QHOSTP_GPU_NODE_ABSENT;
        }
        else if (strcmp(node, "denied") == 0)
        {
            config.node = QHOSTP_GPU_NODE_DENIED;
        }
        else if (strcmp(node, "regular") == 0)
        {
            config.node = QHOSTP_GPU_NODE_REGULAR;
        }
    }
    if (const char *version = knob("VERSION"))
    {
        unsigned major = 0;
        unsigned minor = 0;
        if (sscanf(version, "%u.%u", &major, &minor) == 2)
        {
            config.version_major = (uint16_t)major;
            config.version_minor = (uint16_t)minor;
        }
    }
    config.product = (uint32_t)number("PRODUCT", config.product);
    if (const char *revision = knob("REVISION"))
    {
        unsigned major = 0;
        unsigned minor = 0;
        if (sscanf(revision, "r%up%u", &major, &minor) == 2)
        {
            config.major_revision = (uint16_t)major;
            config.minor_revision = (uint16_t)minor;
        }
    }
    config.status = (uint16_t)number("STATUS", config.status);
    if (const char *props = knob("PROPS"))
    {
        if (strcmp(props, "extra") == 0)
        {
            config.props = QHOSTP_GPU_PROPS_EXTRA;
        }
        else if (strcmp(props, "duplicate") == 0)
        {
            config.props = QHOSTP_GPU_PROPS_DUPLICATE;
        }
        else if (strcmp(props, "truncated") == 0)
        {
            config.props = QHOSTP_GPU_PROPS_TRUNCATED;
        }
        else if (strcmp(props, "overcount") == 0)
        {
            config.props = QHOSTP_GPU_PROPS_OVERCOUNT;
        }
    }
    if (const char *fail = knob("FAIL"))
    {
        qhostp_parse_fail_list(fail, &config);
    }
    if (const char *error = knob("READ_ERROR"))
    {
        config.read_error = qhostp_parse_errno(error);
    }
    config.read_errors = number("READ_ERRORS", -1);
    config.event_code = (uint32_t)number("EVENT_CODE", config.event_code);
    if (const char *user_data = knob("USER_DATA"))
    {
        std::string mode(user_data);
        const size_t colon = mode.find(':');
        if (colon != std::string::npos)
        {
            config.user_data_at = strtoull(mode.c_str() + colon + 1, nullptr, 0);
            mode.resize(colon);
        }
        config.user_data = mode == "zero"         ? QHOSTP_USER_DATA_ZERO
                           : mode == "outside"    ? QHOSTP_USER_DATA_OUTSIDE
                           : mode == "misaligned" ? QHOSTP_USER_DATA_MISALIGNED
                                                  : QHOSTP_USER_DATA_AS_GIVEN;
    }
    if (const char *completion = knob("COMPLETION"))
    {
        config.deferred = strncmp(completion, "deferred", 8) == 0;
        config.seed = completion[8] == ':' ? strtoull(completion + 9, nullptr, 0) : (uint64_t)getpid();
    }
    if (const char *fail_at = knob("SUBMIT_FAIL_AT"))
    {
        char *end = nullptr;
        config.submit_fail_at = strtoull(fail_at, &end, 0);
        if (*end == ':')
        {
            config.submit_fail_errno = qhostp_parse_errno(end + 1);
        }
    }
    config.submit_keep = (uint32_t)number("SUBMIT_KEEP", 0);
    if (const char *hangup = knob("HANGUP"))
    {
        char *end = nullptr;
        config.hangup_after = strtoull(hangup, &end, 0);
        const char *mode = *end == ':' ? end + 1 : "close";
        config.hangup = strcmp(mode, "hup") == 0   ? QHOSTP_HANGUP_POLLHUP
                        : strcmp(mode, "err") == 0 ? QHOSTP_HANGUP_POLLERR
                                                   : QHOSTP_HANGUP_CLOSE;
    }
    config.clock_skew = number("CLOCK_SKEW", 0);
    config.clock_frozen = number("CLOCK_FROZEN", 0) != 0;
    config.cycle_hz = (uint64_t)number("CYCLE_HZ", (long long)config.cycle_hz);
    config.grant_add = (uint64_t)number("GRANT_ADD", 0);
    config.grant_drop = (uint64_t)number("GRANT_DROP", 0);
    return config;
}

/* Width in bytes of each key the driver reports; 0 for keys it does not have. */
uint32_t qhostp_gpu_key_width(uint32_t key)
{
    if (key == 1 || key == 6 || (key >= 8 && key <= 11) || (key >= 16 && key <= 20) ||
        (key >= 29 && key <= 63) || (key >= 80 && key <= 84 && key != 82))
    {
        return 4;
    }
    if (key >= 2 && key <= 4)
    {
        return 2;
    }
    if (key == 21)
    {
        return 2;
    }
    if ((key >= 13 && key <= 15) || (key >= 22 && key <= 24) || key == 82)
    {
        return 1;
    }
    if (key == 12 || (key >= 25 && key <= 28) || (key >= 64 && key <= 79))
    {
        return 8;
    }
    return 0;
}

uint32_t qhostp_size_code(uint32_t width)
{
    return width == 1   ? BASEP_GPUPROP_SIZE_U8
           : width == 2 ? BASEP_GPUPROP_SIZE_U16
           : width == 4 ? BASEP_GPUPROP_SIZE_U32
                        : BASEP_GPUPROP_SIZE_U64;
}

void qhostp_props_put(std::vector<uint8_t> *stream, uint32_t key, uint32_t width, uint64_t value)
{
    const uint32_t word = BASEP_GPUPROP_KEY_WORD(key, qhostp_size_code(width));
    for (int i = 0; i < 4; i++)
    {
        stream->push_back((uint8_t)(word >> (8 * i)));
    }
    for (uint32_t i = 0; i < width; i++)
    {
        stream->push_back((uint8_t)(value >> (8 * i)));
    }
}

/* A value for every other key, so that a decoder that misplaces one shows it. */
uint64_t qhostp_gpu_key_value(uint32_t key)
{
    if (key >= 64 && key <= 79)
    {
        return 0xFull << (key - 64); /* masks: four bits each */
    }
    return 0x0101010101010101ull * key;
}

std::vector<uint8_t> qhostp_gpu_build_props(const qhostp_gpu_config &config)
{
    std::vector<uint8_t> stream;
    if (config.props == QHOSTP_GPU_PROPS_EXTRA)
    {
        qhostp_props_put(&stream, 5, 4, 0x55);
        qhostp_props_put(&stream, 1000, 1, 0xee);
    }
    if (config.props == QHOSTP_GPU_PROPS_DUPLICATE)
    {
        qhostp_props_put(&stream, 1, 4, 0x9004); /* superseded by the entry below */
        qhostp_props_put(&stream, 2, 2, 0xffff);
    }
    qhostp_props_put(&stream, 1, 4, config.product);
    qhostp_props_put(&stream, 2, 2, config.status);
    qhostp_props_put(&stream, 3, 2, config.minor_revision);
    qhostp_props_put(&stream, 4, 2, config.major_revision);
    for (uint32_t key = 6; key <= 84; key++)
    {
        const uint32_t width = qhostp_gpu_key_width(key);
        if (width != 0)
        {
            qhostp_props_put(&stream, key, width, qhostp_gpu_key_value(key));
        }
        if (key == 40 && config.props == QHOSTP_GPU_PROPS_EXTRA)
        {
            qhostp_props_put(&stream, 7, 8, 0x77);
            qhostp_props_put(&stream, 85, 2, 0x8585);
        }
    }
    if (config.props == QHOSTP_GPU_PROPS_TRUNCATED)
    {
        /* Key 64 again, its value cut after three of eight bytes. */
        qhostp_props_put(&stream, 64, 8, ~0ull);
        stream.resize(stream.size() - 5);
    }
    return stream;
}

/* Writes queued events while the socket has room; with no one left to read them (the
 * driver's end closed, or the program's end gone) they are dropped. */
void qhostp_gpu_flush_backlog(qhostp_gpu_fd *gpu)
{
    while (!gpu->backlog.empty())
    {
        if (gpu->peer < 0)
        {
            gpu->backlog.clear();
            return;
        }
        const base_jd_event &event = gpu->backlog.front();
        const ssize_t sent = send(gpu->peer, &event, sizeof(event), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent != (ssize_t)sizeof(event))
        {
            if (sent < 0 && (errno == EPIPE || errno == ECONNRESET))
            {
                gpu->backlog.clear();
            }
            return;
        }
        gpu->backlog.pop_front();
    }
}

void qhostp_gpu_post(qhostp_gpu_fd *gpu, uint32_t code, const base_jd_user_data &user_data)
{
    base_jd_event event = {};
    event.event_code = code;
    event.user_data = user_data;
    qhostp_gpu_events_posted++;
    gpu->backlog.push_back(event);
    qhostp_gpu_flush_backlog(gpu);
}

/* The completion event of an atom, with the knobs that spoil it or end delivery. */
void qhostp_gpu_post_completion(qhostp_gpu_fd *gpu, const qhostp_gpu_job &job)
{
    const qhostp_gpu_config &config = gpu->config;
    if (config.hangup == QHOSTP_HANGUP_CLOSE && gpu->counts.completions == config.hangup_after &&
        gpu->peer >= 0)
    {
        qhostp_gpu_flush_backlog(gpu);
        qhost_real()->close(gpu->peer);
        gpu->peer = -1;
    }
    gpu->counts.completions++;
    base_jd_user_data user_data = job.user_data;
    if (gpu->counts.completions == config.user_data_at)
    {
        switch (config.user_data)
        {
        case QHOSTP_USER_DATA_ZERO:
            user_data.words[0] = 0;
            break;
        case QHOSTP_USER_DATA_OUTSIDE:
            user_data.words[0] = job.array_end;
            break;
        case QHOSTP_USER_DATA_MISALIGNED:
            user_data.words[0] += 8;
            break;
        case QHOSTP_USER_DATA_AS_GIVEN:
            break;
        }
    }
    qhostp_gpu_post(gpu, config.event_code, user_data);
}

bool qhostp_gpu_in_flight(const qhostp_gpu_fd *gpu, uint64_t sequence)
{
    for (const qhostp_gpu_job &job : gpu->pending)
    {
        if (job.sequence == sequence)
        {
            return true;
        }
    }
    return false;
}

/* An atom is ready once the atoms it waits for have completed; a termination request once
 * everything submitted before it has. */
bool qhostp_gpu_job_ready(const qhostp_gpu_fd *gpu, size_t index)
{
    const qhostp_gpu_job &job = gpu->pending[index];
    if (job.terminator)
    {
        return index == 0;
    }
    return !qhostp_gpu_in_flight(gpu, job.waits_for[0]) && !qhostp_gpu_in_flight(gpu, job.waits_for[1]);
}

void qhostp_gpu_complete(qhostp_gpu_fd *gpu, size_t index)
{
    const qhostp_gpu_job job = gpu->pending[index];
    gpu->pending.erase(gpu->pending.begin() + (ptrdiff_t)index);
    if (job.terminator)
    {
        qhostp_gpu_post(gpu, BASE_JD_EVENT_TERMINATED, base_jd_user_data{});
    }
    else
    {
        qhostp_gpu_post_completion(gpu, job);
    }
}

/* Deferred completion: one ready job at a time, chosen at random, after a short pause. */
void *qhostp_gpu_work(void *argument)
{
    qhostp_gpu_fd *gpu = static_cast<qhostp_gpu_fd *>(argument);
    std::unique_lock<std::mutex> guard(gpu->lock);
    for (;;)
    {
        gpu->work.wait(guard, [gpu] { return gpu->stopping || !gpu->pending.empty(); });
        if (gpu->stopping)
        {
            return nullptr;
        }
        const timespec pause = {0, (long)(gpu->random() % 200) * 1000};
        guard.unlock();
        nanosleep(&pause, nullptr);
        guard.lock();
        if (gpu->stopping)
        {
            return nullptr;
        }
        std::vector<size_t> ready;
        for (size_t i = 0; i < gpu->pending.size(); i++)
        {
            if (qhostp_gpu_job_ready(gpu, i))
            {
                ready.push_back(i);
            }
        }
        if (!ready.empty())
        {
            qhostp_gpu_complete(gpu, ready[gpu->random() % ready.size()]);
        }
    }
}

/* Completes what can complete now, or hands the pending jobs to the worker. */
void qhostp_gpu_run(qhostp_gpu_fd *gpu)
{
    if (gpu->config.deferred)
    {
        if (gpu->worker_process == 0)
        {
            gpu->random.seed(gpu->config.seed);
            if (pthread_create(&gpu->worker, nullptr, qhostp_gpu_work, gpu) != 0)
            {
                qhost_report_violation(qhostp_gpu_name, "no thread for deferred completion");
                gpu->config.deferred = false;
                qhostp_gpu_run(gpu);
                return;
            }
            gpu->worker_process = getpid();
        }
        gpu->work.notify_one();
        return;
    }
    for (size_t i = 0; i < gpu->pending.size();)
    {
        if (qhostp_gpu_job_ready(gpu, i))
        {
            qhostp_gpu_complete(gpu, i);
            i = 0;
        }
        else
        {
            i++;
        }
    }
}

bool qhostp_gpu_address_known(const qhostp_gpu_fd *gpu, uint64_t address)
{
    for (const auto &entry : gpu->allocations)
    {
        const qhostp_gpu_allocation &allocation = entry.second;
        if (address >= entry.first && address < entry.first + allocation.pages * BASEP_PAGE_SIZE)
        {
            return true;
        }
        const uint64_t cpu = (uint64_t)(uintptr_t)allocation.cpu_addr;
        if (allocation.cpu_addr != nullptr && address >= cpu && address < cpu + allocation.cpu_length)
        {
            return true;
        }
    }
    return false;
}

int qhostp_gpu_refuse(int error, const char *format, ...) __attribute__((format(printf, 2, 3)));
int qhostp_gpu_refuse(int error, const char *format, ...)
{
    char text[256];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    qhost_report_violation(qhostp_gpu_name, "%s", text);
    errno = error;
    return -1;
}

int qhostp_gpu_fail(int error)
{
    errno = error;
    return -1;
}

int qhostp_gpu_check_submit(const qhostp_gpu_fd *gpu, const basep_ioctl_job_submit *submit)
{
    if (submit->stride != sizeof(base_jd_atom))
    {
        return qhostp_gpu_refuse(EINVAL, "job submit with stride %u", submit->stride);
    }
    if (submit->count != 0 && submit->atoms == 0)
    {
        return qhostp_gpu_refuse(EINVAL, "job submit of %u atoms at address 0", submit->count);
    }
    const base_jd_atom *atoms = reinterpret_cast<const base_jd_atom *>((uintptr_t)submit->atoms);
    bool seen[256] = {};
    for (uint32_t i = 0; i < submit->count; i++)
    {
        const base_jd_atom &atom = atoms[i];
        if (atom.atom_number == 0 || seen[atom.atom_number])
        {
            return qhostp_gpu_refuse(EINVAL, "job submit: atom %u has number %u, zero or used twice", i,
                                     atom.atom_number);
        }
        seen[atom.atom_number] = true;
        for (const qhostp_gpu_job &job : gpu->pending)
        {
            if (!job.terminator && job.atom_number == atom.atom_number)
            {
                return qhostp_gpu_refuse(EINVAL, "job submit: atom %u is still in flight", atom.atom_number);
            }
        }
        for (const base_jd_dependency &dependency : atom.dependencies)
        {
            if (dependency.type > BASE_JD_DEPENDENCY_ORDER ||
                (dependency.type == BASE_JD_DEPENDENCY_NONE && dependency.atom_number != 0))
            {
                return qhostp_gpu_refuse(EINVAL, "job submit: atom %u has dependency {%u, type %u}",
                                         atom.atom_number, dependency.atom_number, dependency.type);
            }
        }
        if (atom.job_descriptor != 0 && !qhostp_gpu_address_known(gpu, atom.job_descriptor))
        {
            return qhostp_gpu_refuse(EINVAL, "job submit: atom %u job descriptor 0x%llx is in no allocation",
                                     atom.atom_number, (unsigned long long)atom.job_descriptor);
        }
    }
    return 0;
}

/* Takes the first count atoms of a checked submit as jobs, each dependency resolved to the
 * latest atom with that number taken before it and still in flight. */
void qhostp_gpu_take(qhostp_gpu_fd *gpu, const basep_ioctl_job_submit *submit, uint32_t count,
                     bool into_pending)
{
    const base_jd_atom *atoms = reinterpret_cast<const base_jd_atom *>((uintptr_t)submit->atoms);
    for (uint32_t i = 0; i < count; i++)
    {
        const base_jd_atom &atom = atoms[i];
        qhostp_gpu_job job = {};
        job.sequence = gpu->next_sequence++;
        job.atom_number = atom.atom_number;
        job.user_data = atom.user_data;
        job.array_end = submit->atoms + (uint64_t)submit->count * sizeof(base_jd_atom);
        for (int d = 0; d < 2; d++)
        {
            const base_jd_dependency &dependency = atom.dependencies[d];
            if (dependency.type == BASE_JD_DEPENDENCY_NONE || dependency.atom_number == 0)
            {
                continue;
            }
            for (auto it = gpu->pending.rbegin(); it != gpu->pending.rend(); ++it)
            {
                if (!it->terminator && it->atom_number == dependency.atom_number)
                {
                    job.waits_for[d] = it->sequence;
                    break;
                }
            }
        }
        gpu->counts.atoms++;
        gpu->counts.jobs += atom.job_descriptor != 0 ? 1 : 0;
        if (into_pending)
        {
            gpu->pending.push_back(job);
        }
        else
        {
            gpu->held.push_back(job);
        }
    }
}

/* Atoms that a failed submit kept complete when the next submit arrives, ahead of it. */
void qhostp_gpu_release_held(qhostp_gpu_fd *gpu)
{
    for (const qhostp_gpu_job &job : gpu->held)
    {
        qhostp_gpu_post_completion(gpu, job);
    }
    gpu->held.clear();
}

int qhostp_gpu_submit(qhostp_gpu_fd *gpu, const basep_ioctl_job_submit *submit)
{
    const qhostp_gpu_config &config = gpu->config;
    gpu->counts.submits++;
    qhostp_gpu_submits++;
    qhostp_gpu_release_held(gpu);
    int error = config.fail[QHOSTP_FAIL_SUBMIT];
    if (config.submit_fail_at != 0 && gpu->counts.submits == config.submit_fail_at)
    {
        error = config.submit_fail_errno;
    }
    if (error != 0)
    {
        gpu->counts.submit_failures++;
        qhostp_gpu_submit_failures++;
        if (config.submit_keep != 0 && qhostp_gpu_check_submit(gpu, submit) == 0)
        {
            qhostp_gpu_take(gpu, submit,
                            submit->count < config.submit_keep ? submit->count : config.submit_keep, false);
        }
        return qhostp_gpu_fail(error);
    }
    if (qhostp_gpu_check_submit(gpu, submit) != 0)
    {
        return -1;
    }
    qhostp_gpu_take(gpu, submit, submit->count, true);
    qhostp_gpu_run(gpu);
    return 0;
}

int qhostp_gpu_alloc(qhostp_gpu_fd *gpu, basep_ioctl_mem_alloc *argument)
{
    const uint64_t pages = argument->in.pages;
    const uint64_t flags = argument->in.flags;
    if (pages == 0 || pages > (1u << 18) || argument->in.pages2 > pages)
    {
        return qhostp_gpu_refuse(EINVAL, "allocation of %llu pages (%llu)", (unsigned long long)pages,
                                 (unsigned long long)argument->in.pages2);
    }
    if (flags & (BASE_MEM_IMPORT | BASE_MEM_IMPORT_MAPPED | (1ull << 30) | (1ull << 31)))
    {
        return qhostp_gpu_refuse(EINVAL, "allocation with flags 0x%llx", (unsigned long long)flags);
    }
    qhostp_gpu_allocation allocation = {};
    allocation.pages = pages;
    allocation.granted = (flags | gpu->config.grant_add) & ~gpu->config.grant_drop;
    allocation.memfd = -1;
    if (allocation.granted & BASE_MEM_CPU_MAPPED)
    {
        allocation.memfd = memfd_create("qhost-gpu-memory", MFD_CLOEXEC);
        if (allocation.memfd < 0 || ftruncate(allocation.memfd, (off_t)(pages * BASEP_PAGE_SIZE)) != 0)
        {
            if (allocation.memfd >= 0)
            {
                qhost_real()->close(allocation.memfd);
            }
            return qhostp_gpu_fail(ENOMEM);
        }
    }
    const uint64_t gpu_addr = gpu->next_gpu_addr;
    gpu->next_gpu_addr += (pages + 1) * BASEP_PAGE_SIZE; /* one unused page between allocations */
    gpu->allocations[gpu_addr] = allocation;
    argument->out.flags = allocation.granted;
    argument->out.gpu_addr = gpu_addr;
    return 0;
}

void qhostp_gpu_release(qhostp_gpu_fd *gpu, std::map<uint64_t, qhostp_gpu_allocation>::iterator it)
{
    if (it->second.memfd >= 0)
    {
        qhost_real()->close(it->second.memfd);
    }
    gpu->allocations.erase(it);
}

int qhostp_gpu_free(qhostp_gpu_fd *gpu, const basep_ioctl_mem_free *argument)
{
    auto it = gpu->allocations.find(argument->gpu_addr);
    if (it == gpu->allocations.end() || it->second.freed)
    {
        return qhostp_gpu_refuse(EINVAL, "free of unknown GPU address 0x%llx",
                                 (unsigned long long)argument->gpu_addr);
    }
    if (it->second.cpu_addr != nullptr)
    {
        it->second.freed = true; /* the mapping keeps the memory until it goes */
        return 0;
    }
    qhostp_gpu_release(gpu, it);
    return 0;
}

int qhostp_gpu_sync(qhostp_gpu_fd *gpu, const basep_ioctl_mem_sync *argument)
{
    if (argument->type != BASE_MEM_SYNC_TYPE_CLEAN)
    {
        return qhostp_gpu_refuse(EINVAL, "memory sync of type %u", argument->type);
    }
    for (const auto &entry : gpu->allocations)
    {
        const qhostp_gpu_allocation &allocation = entry.second;
        const uint64_t cpu = (uint64_t)(uintptr_t)allocation.cpu_addr;
        if (allocation.cpu_addr != nullptr && argument->handle == cpu && argument->cpu_addr >= cpu &&
            argument->size <= allocation.cpu_length &&
            argument->cpu_addr - cpu <= allocation.cpu_length - argument->size)
        {
            gpu->counts.syncs++;
            qhostp_gpu_syncs++;
            return 0;
        }
    }
    return qhostp_gpu_refuse(EINVAL, "memory sync of 0x%llx+%llu outside the mapping of handle 0x%llx",
                             (unsigned long long)argument->cpu_addr, (unsigned long long)argument->size,
                             (unsigned long long)argument->handle);
}

int qhostp_gpu_time(qhostp_gpu_fd *gpu, basep_ioctl_get_time_info *argument)
{
    const uint32_t flags = argument->in.flags;
    if (flags == 0 || (flags & ~7u) != 0)
    {
        return qhostp_gpu_refuse(EINVAL, "time information with flags 0x%x", flags);
    }
    base_time_info info = {};
    timespec now = {};
    clock_gettime(CLOCK_MONOTONIC_RAW, &now);
    if (flags & BASE_TIME_MONOTONIC)
    {
        info.sec = (uint64_t)now.tv_sec;
        info.nsec = (uint32_t)now.tv_nsec;
    }
    if (flags & BASE_TIME_GPU_TIMESTAMP)
    {
        uint64_t timestamp = osu_arch_counter_read() + (uint64_t)gpu->config.clock_skew;
        if (gpu->config.clock_frozen)
        {
            if (!gpu->frozen_taken)
            {
                gpu->frozen_taken = true;
                gpu->frozen_timestamp = timestamp;
            }
            timestamp = gpu->frozen_timestamp;
        }
        info.gpu_timestamp = timestamp;
    }
    if (flags & BASE_TIME_GPU_CYCLES)
    {
        const unsigned __int128 ns = (unsigned __int128)now.tv_sec * 1000000000u + (unsigned)now.tv_nsec;
        info.gpu_cycles = qhost_clk_gpu_cycles((uint64_t)ns, gpu->config.cycle_hz);
    }
    argument->out = info;
    return 0;
}

int qhostp_gpu_ioctl_locked(qhostp_gpu_fd *gpu, unsigned long request, void *arg)
{
    const qhostp_gpu_config &config = gpu->config;
    if (arg == nullptr && request != BASEP_IOCTL_POST_TERM)
    {
        return qhostp_gpu_refuse(EFAULT, "request 0x%lx without its argument", request);
    }
    if (request == BASEP_IOCTL_VERSION_CHECK)
    {
        if (gpu->phase != QHOSTP_GPU_OPENED)
        {
            return qhostp_gpu_refuse(EINVAL, "version check repeated");
        }
        if (config.fail[QHOSTP_FAIL_VERSION])
        {
            return qhostp_gpu_fail(config.fail[QHOSTP_FAIL_VERSION]);
        }
        auto *version = static_cast<basep_ioctl_version_check *>(arg);
        version->major = config.version_major;
        version->minor = config.version_minor;
        gpu->phase = QHOSTP_GPU_VERSIONED;
        return 0;
    }
    if (request == BASEP_IOCTL_SET_FLAGS)
    {
        if (gpu->phase != QHOSTP_GPU_VERSIONED)
        {
            return qhostp_gpu_refuse(EINVAL, gpu->phase == QHOSTP_GPU_OPENED
                                                 ? "context flags before the version check"
                                                 : "context flags set twice");
        }
        const uint32_t flags = static_cast<basep_ioctl_set_flags *>(arg)->create_flags;
        if (flags & ~BASEP_CONTEXT_CREATE_KERNEL_FLAGS)
        {
            return qhostp_gpu_refuse(EINVAL, "context flags 0x%x", flags);
        }
        if (config.fail[QHOSTP_FAIL_FLAGS])
        {
            return qhostp_gpu_fail(config.fail[QHOSTP_FAIL_FLAGS]);
        }
        gpu->phase = QHOSTP_GPU_READY;
        return 0;
    }
    if (gpu->phase != QHOSTP_GPU_READY)
    {
        return qhostp_gpu_refuse(EINVAL, "request 0x%lx before the version check and context flags", request);
    }
    switch (request)
    {
    case BASEP_IOCTL_GET_GPUPROPS:
    {
        auto *props = static_cast<basep_ioctl_get_gpuprops *>(arg);
        if (props->flags != 0 || (props->buffer == 0) != (props->size == 0))
        {
            return qhostp_gpu_refuse(EINVAL, "GPU properties with buffer 0x%llx, size %u, flags 0x%x",
                                     (unsigned long long)props->buffer, props->size, props->flags);
        }
        const int point = props->buffer == 0 ? QHOSTP_FAIL_PROPS_SIZE : QHOSTP_FAIL_PROPS_READ;
        if (config.fail[point])
        {
            return qhostp_gpu_fail(config.fail[point]);
        }
        if (props->buffer == 0)
        {
            return (int)gpu->props.size();
        }
        const size_t written = props->size < gpu->props.size() ? props->size : gpu->props.size();
        memcpy(reinterpret_cast<void *>((uintptr_t)props->buffer), gpu->props.data(), written);
        if (config.props == QHOSTP_GPU_PROPS_OVERCOUNT)
        {
            return (int)(written + 4096);
        }
        return (int)written;
    }
    case BASEP_IOCTL_JOB_SUBMIT:
        return qhostp_gpu_submit(gpu, static_cast<basep_ioctl_job_submit *>(arg));
    case BASEP_IOCTL_POST_TERM:
    {
        if (config.fail[QHOSTP_FAIL_TERM])
        {
            return qhostp_gpu_fail(config.fail[QHOSTP_FAIL_TERM]);
        }
        qhostp_gpu_job terminator = {};
        terminator.sequence = gpu->next_sequence++;
        terminator.terminator = true;
        gpu->pending.push_back(terminator);
        qhostp_gpu_run(gpu);
        return 0;
    }
    case BASEP_IOCTL_MEM_ALLOC:
        if (config.fail[QHOSTP_FAIL_ALLOC])
        {
            return qhostp_gpu_fail(config.fail[QHOSTP_FAIL_ALLOC]);
        }
        return qhostp_gpu_alloc(gpu, static_cast<basep_ioctl_mem_alloc *>(arg));
    case BASEP_IOCTL_MEM_FREE:
        if (config.fail[QHOSTP_FAIL_FREE])
        {
            return qhostp_gpu_fail(config.fail[QHOSTP_FAIL_FREE]);
        }
        return qhostp_gpu_free(gpu, static_cast<basep_ioctl_mem_free *>(arg));
    case BASEP_IOCTL_MEM_SYNC:
        if (config.fail[QHOSTP_FAIL_SYNC])
        {
            return qhostp_gpu_fail(config.fail[QHOSTP_FAIL_SYNC]);
        }
        return qhostp_gpu_sync(gpu, static_cast<basep_ioctl_mem_sync *>(arg));
    case BASEP_IOCTL_MEM_IMPORT:
        return qhostp_gpu_fail(EINVAL); /* this driver imports nothing */
    case BASEP_IOCTL_GET_TIME_INFO:
        if (config.fail[QHOSTP_FAIL_TIME])
        {
            return qhostp_gpu_fail(config.fail[QHOSTP_FAIL_TIME]);
        }
        return qhostp_gpu_time(gpu, static_cast<basep_ioctl_get_time_info *>(arg));
    default:
        return qhostp_gpu_refuse(ENOTTY, "unknown request 0x%lx", request);
    }
}

bool qhostp_gpu_match(const char *path)
{
    const size_t prefix = strlen(BASEP_DEVICE_NAME_PREFIX);
    if (strncmp(path, BASEP_DEVICE_NAME_PREFIX, prefix) != 0 || path[prefix] == '\0')
    {
        return false;
    }
    for (const char *p = path + prefix; *p != '\0'; p++)
    {
        if (*p < '0' || *p > '9')
        {
            return false;
        }
    }
    return true;
}

int qhostp_gpu_open(const char *path, int flags, void **state)
{
    const char *digits = path + strlen(BASEP_DEVICE_NAME_PREFIX);
    if (strlen(digits) > 9 || (digits[0] == '0' && digits[1] != '\0'))
    {
        errno = ENOENT;
        return -1;
    }
    const unsigned instance = (unsigned)strtoul(digits, nullptr, 10);
    const long long count = qhost_knob_integer("QHOST_GPU_COUNT", 1);
    if ((long long)instance >= count)
    {
        errno = ENOENT;
        return -1;
    }
    unsigned open_index;
    {
        std::lock_guard<std::mutex> guard(qhostp_gpu_opens_lock);
        open_index = qhostp_gpu_opens[instance]++;
    }
    const qhostp_gpu_config config = qhostp_gpu_read_config(instance, open_index);
    if (config.node == QHOSTP_GPU_NODE_ABSENT)
    {
        errno = ENOENT;
        return -1;
    }
    if (config.node == QHOSTP_GPU_NODE_DENIED)
    {
        errno = EACCES;
        return -1;
    }
    if ((flags & O_ACCMODE) != O_RDWR)
    {
        qhost_report_violation(qhostp_gpu_name, "%s opened without O_RDWR", path);
    }
    int ends[2];
    const int type = SOCK_STREAM | ((flags & O_CLOEXEC) ? SOCK_CLOEXEC : 0);
    if (socketpair(AF_UNIX, type, 0, ends) != 0)
    {
        return -1;
    }
    if (flags & O_NONBLOCK)
    {
        fcntl(ends[0], F_SETFL, fcntl(ends[0], F_GETFL) | O_NONBLOCK);
    }
    fcntl(ends[1], F_SETFL, fcntl(ends[1], F_GETFL) | O_NONBLOCK);
    fcntl(ends[1], F_SETFD, FD_CLOEXEC);

    qhostp_gpu_fd *gpu = new qhostp_gpu_fd;
    gpu->instance = instance;
    gpu->peer = ends[1];
    gpu->config = config;
    gpu->props = qhostp_gpu_build_props(config);
    {
        std::lock_guard<std::mutex> guard(qhostp_gpu_opens_lock);
        qhostp_gpu_live.insert(gpu);
        qhostp_gpu_open_count++;
    }
    *state = gpu;
    return ends[0];
}

int qhostp_gpu_ioctl(int, void *state, unsigned long request, void *arg)
{
    qhostp_gpu_fd *gpu = static_cast<qhostp_gpu_fd *>(state);
    std::lock_guard<std::mutex> guard(gpu->lock);
    return qhostp_gpu_ioctl_locked(gpu, request & 0xffffffffu, arg);
}

void *qhostp_gpu_mmap(int, void *state, void *addr, size_t length, int prot, int flags, off_t offset)
{
    qhostp_gpu_fd *gpu = static_cast<qhostp_gpu_fd *>(state);
    std::lock_guard<std::mutex> guard(gpu->lock);
    if (gpu->phase != QHOSTP_GPU_READY)
    {
        qhostp_gpu_refuse(EINVAL, "mmap before the version check and context flags");
        return MAP_FAILED;
    }
    if ((flags & MAP_TYPE) != MAP_SHARED)
    {
        qhostp_gpu_refuse(EINVAL, "mmap at offset 0x%llx without MAP_SHARED", (unsigned long long)offset);
        return MAP_FAILED;
    }
    if ((uint64_t)offset == BASEP_TRACKING_PAGE_OFFSET)
    {
        if (length != BASEP_TRACKING_PAGE_SIZE || prot != PROT_NONE || gpu->tracking_addr != nullptr)
        {
            qhostp_gpu_refuse(EINVAL, "tracking page mapped with length %zu, protection %d%s", length, prot,
                              gpu->tracking_addr != nullptr ? ", twice" : "");
            return MAP_FAILED;
        }
        if (gpu->config.fail[QHOSTP_FAIL_MAP_TRACKING])
        {
            errno = gpu->config.fail[QHOSTP_FAIL_MAP_TRACKING];
            return MAP_FAILED;
        }
        if (gpu->tracking_memfd < 0)
        {
            gpu->tracking_memfd = memfd_create("qhost-gpu-tracking", MFD_CLOEXEC);
            if (gpu->tracking_memfd < 0 || ftruncate(gpu->tracking_memfd, BASEP_TRACKING_PAGE_SIZE) != 0)
            {
                errno = ENOMEM;
                return MAP_FAILED;
            }
        }
        void *page = qhost_real()->mmap(addr, length, prot, flags, gpu->tracking_memfd, 0);
        if (page != MAP_FAILED)
        {
            gpu->tracking_addr = page;
        }
        return page;
    }
    auto it = gpu->allocations.find((uint64_t)offset);
    if (it == gpu->allocations.end() || it->second.memfd < 0 || it->second.freed ||
        it->second.cpu_addr != nullptr)
    {
        qhostp_gpu_refuse(EINVAL, "mmap at offset 0x%llx: no allocation there to map",
                          (unsigned long long)offset);
        return MAP_FAILED;
    }
    qhostp_gpu_allocation &allocation = it->second;
    if (length == 0 || length > allocation.pages * BASEP_PAGE_SIZE ||
        (prot & ~(int)(allocation.granted & 3u)))
    {
        qhostp_gpu_refuse(EINVAL, "mmap of allocation 0x%llx with length %zu, protection %d",
                          (unsigned long long)offset, length, prot);
        return MAP_FAILED;
    }
    if (gpu->config.fail[QHOSTP_FAIL_MAP_MEMORY])
    {
        errno = gpu->config.fail[QHOSTP_FAIL_MAP_MEMORY];
        return MAP_FAILED;
    }
    void *memory = qhost_real()->mmap(addr, length, prot, flags, allocation.memfd, 0);
    if (memory != MAP_FAILED)
    {
        allocation.cpu_addr = memory;
        allocation.cpu_length = length;
    }
    return memory;
}

void qhostp_gpu_munmap(int, void *state, void *addr, size_t length)
{
    qhostp_gpu_fd *gpu = static_cast<qhostp_gpu_fd *>(state);
    if (gpu == nullptr)
    {
        return; /* the descriptor is closed: its close released everything */
    }
    std::lock_guard<std::mutex> guard(gpu->lock);
    if (addr == gpu->tracking_addr)
    {
        gpu->tracking_addr = nullptr;
        return;
    }
    for (auto it = gpu->allocations.begin(); it != gpu->allocations.end(); ++it)
    {
        if (it->second.cpu_addr == addr)
        {
            if (length != it->second.cpu_length)
            {
                qhost_report_violation(qhostp_gpu_name, "unmap of %zu bytes of a %zu-byte GPU memory mapping",
                                       length, it->second.cpu_length);
            }
            /* Unmapping releases memory mapped into the CPU. */
            qhostp_gpu_release(gpu, it);
            return;
        }
    }
}

/* The program's descriptor is replaced, under the same number, by one end of a pipe whose
 * other end is closed: the read end reports POLLHUP and the write end POLLERR, neither of
 * them POLLIN. Raw system calls, so that no interceptor takes the pipe for its own. */
void qhostp_gpu_break_descriptor(qhostp_gpu_fd *gpu, int fd)
{
    int ends[2];
    if (syscall(SYS_pipe2, ends, O_CLOEXEC | O_NONBLOCK) != 0)
    {
        return;
    }
    const int kept = gpu->config.hangup == QHOSTP_HANGUP_POLLHUP ? ends[0] : ends[1];
    if (syscall(SYS_dup3, kept, fd, O_CLOEXEC) == fd)
    {
        gpu->swapped = true;
    }
    syscall(SYS_close, ends[0]);
    syscall(SYS_close, ends[1]);
}

ssize_t qhostp_gpu_read(int fd, void *state, void *buffer, size_t count)
{
    qhostp_gpu_fd *gpu = static_cast<qhostp_gpu_fd *>(state);
    {
        std::lock_guard<std::mutex> guard(gpu->lock);
        gpu->reads++;
        if (gpu->config.read_error &&
            (gpu->config.read_errors < 0 || gpu->reads <= (unsigned long long)gpu->config.read_errors))
        {
            errno = gpu->config.read_error;
            return -1;
        }
        if (count < sizeof(base_jd_event))
        {
            return qhostp_gpu_refuse(EINVAL, "event read of %zu bytes", count);
        }
    }
    const ssize_t got = qhost_real()->read(fd, buffer, count - count % sizeof(base_jd_event));
    const int error = errno;
    std::lock_guard<std::mutex> guard(gpu->lock);
    if (got > 0)
    {
        gpu->events_read += (uint64_t)got / sizeof(base_jd_event);
        if ((gpu->config.hangup == QHOSTP_HANGUP_POLLHUP || gpu->config.hangup == QHOSTP_HANGUP_POLLERR) &&
            !gpu->swapped && gpu->events_read >= gpu->config.hangup_after)
        {
            qhostp_gpu_break_descriptor(gpu, fd);
        }
    }
    qhostp_gpu_flush_backlog(gpu);
    errno = error;
    return got;
}

ssize_t qhostp_gpu_write(int, void *, const void *, size_t)
{
    return qhostp_gpu_refuse(EINVAL, "write to the GPU device");
}

int qhostp_gpu_fstat(int, void *state, struct stat *status)
{
    qhostp_gpu_fd *gpu = static_cast<qhostp_gpu_fd *>(state);
    memset(status, 0, sizeof(*status));
    status->st_mode = (gpu->config.node == QHOSTP_GPU_NODE_REGULAR ? S_IFREG : S_IFCHR) | 0660;
    status->st_rdev = gpu->config.node == QHOSTP_GPU_NODE_REGULAR ? 0 : makedev(240, gpu->instance);
    status->st_nlink = 1;
    status->st_blksize = 4096;
    return 0;
}

void qhostp_gpu_report(int fd, void *state, void (*line)(void *sink, const char *text), void *sink)
{
    qhostp_gpu_fd *gpu = static_cast<qhostp_gpu_fd *>(state);
    std::lock_guard<std::mutex> guard(gpu->lock);
    char text[160];
    for (const auto &entry : gpu->allocations)
    {
        snprintf(text, sizeof(text), "allocation gpu fd %d /dev/qarn%u address 0x%llx pages %llu%s", fd,
                 gpu->instance, (unsigned long long)entry.first, (unsigned long long)entry.second.pages,
                 entry.second.cpu_addr != nullptr ? " mapped" : "");
        line(sink, text);
    }
}

/* One line for QHOST_GPU_RECORD. */
void qhostp_gpu_record(const qhostp_gpu_fd *gpu)
{
    const char *path = qhost_knob("QHOST_GPU_RECORD");
    if (path == nullptr)
    {
        return;
    }
    const qhostp_gpu_counts &counts = gpu->counts;
    char line[256];
    const int length = snprintf(
        line, sizeof(line),
        "qarn%u submits %llu failed %llu atoms %llu jobs %llu completions %llu syncs %llu\n", gpu->instance,
        (unsigned long long)counts.submits, (unsigned long long)counts.submit_failures,
        (unsigned long long)counts.atoms, (unsigned long long)counts.jobs,
        (unsigned long long)counts.completions, (unsigned long long)counts.syncs);
    const int fd = qhost_real()->open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
    {
        return;
    }
    if (qhost_real()->write(fd, line, (size_t)length) != length)
    {
        qhost_report_violation(qhostp_gpu_name, "record %s not written", path);
    }
    qhost_real()->close(fd);
}

void qhostp_gpu_close(int, void *state)
{
    qhostp_gpu_fd *gpu = static_cast<qhostp_gpu_fd *>(state);
    {
        std::lock_guard<std::mutex> guard(qhostp_gpu_opens_lock);
        qhostp_gpu_live.erase(gpu);
    }
    bool join = false;
    {
        std::lock_guard<std::mutex> guard(gpu->lock);
        gpu->stopping = true;
        /* A forked child has a copy of the state but not the thread. */
        join = gpu->worker_process != 0 && gpu->worker_process == getpid();
    }
    gpu->work.notify_all();
    if (join)
    {
        pthread_join(gpu->worker, nullptr);
    }
    qhostp_gpu_record(gpu);
    {
        std::lock_guard<std::mutex> guard(gpu->lock);
        for (const auto &entry : gpu->allocations)
        {
            if (entry.second.memfd >= 0)
            {
                qhost_real()->close(entry.second.memfd);
            }
        }
        if (gpu->tracking_memfd >= 0)
        {
            qhost_real()->close(gpu->tracking_memfd);
        }
        if (gpu->peer >= 0)
        {
            qhost_real()->close(gpu->peer);
        }
    }
    delete gpu;
}

} // namespace

extern const qhost_model qhost_gpu_model = {
    qhostp_gpu_name,   /* name */
    qhostp_gpu_match,  /* match */
    qhostp_gpu_open,   /* open */
    qhostp_gpu_ioctl,  /* ioctl */
    qhostp_gpu_mmap,   /* mmap */
    qhostp_gpu_munmap, /* munmap */
    qhostp_gpu_read,   /* read */
    qhostp_gpu_write,  /* write */
    nullptr,           /* lseek */
    nullptr,           /* dup: a duplicate is a plain descriptor */
    qhostp_gpu_close,  /* close */
    qhostp_gpu_fstat,  /* fstat */
    qhostp_gpu_report, /* report */
};

extern "C" __attribute__((visibility("default"))) void qhost_gpu_get_stats(qhost_gpu_stats *stats)
{
    qhost_gpu_stats result = {};
    {
        std::lock_guard<std::mutex> guard(qhostp_gpu_opens_lock);
        for (qhostp_gpu_fd *gpu : qhostp_gpu_live)
        {
            std::lock_guard<std::mutex> fd_guard(gpu->lock);
            result.devices_open++;
            result.tracking_mapped += gpu->tracking_addr != nullptr ? 1 : 0;
            for (const auto &entry : gpu->allocations)
            {
                result.allocations++;
                result.memory_mapped += entry.second.cpu_addr != nullptr ? 1 : 0;
            }
        }
        result.opens = qhostp_gpu_open_count;
        result.events_posted = qhostp_gpu_events_posted;
        result.submits = qhostp_gpu_submits;
        result.submit_failures = qhostp_gpu_submit_failures;
        result.syncs = qhostp_gpu_syncs;
    }
    result.violations = qhost_violation_count();
    *stats = result;
}

extern "C" __attribute__((visibility("default"))) void qhost_gpu_reset_opens(void)
{
    std::lock_guard<std::mutex> guard(qhostp_gpu_opens_lock);
    qhostp_gpu_opens.clear();
}
