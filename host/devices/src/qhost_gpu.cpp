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
 *   QHOST_GPU<N>_READ_ERROR      errno with which every event read fails
 *   QHOST_GPU<N>_EVENT_CODE      event code of completions (default 1, done)
 *   QHOST_GPU<N>_CLOCK_SKEW      signed ticks added to the GPU timestamp
 *   QHOST_GPU<N>_CLOCK_FROZEN    1: the GPU timestamp stays at its first reading
 *   QHOST_GPU<N>_CYCLE_HZ        rate of the GPU cycle counter (default 100000000)
 *   QHOST_GPU<N>_GRANT_ADD       allocation flags granted beyond those asked for (hex)
 *   QHOST_GPU<N>_GRANT_DROP      allocation flags refused (hex)
 *   QHOST_GPU<N>_FAULT_OPENS     the knobs above apply to the first K opens of instance N
 *                                only (counted from the start of the process or the last
 *                                qhost_gpu_reset_opens); later opens see a good device
 */
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <map>
#include <mutex>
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
    uint32_t event_code = BASE_JD_EVENT_DONE;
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

struct qhostp_gpu_fd
{
    std::mutex lock;
    unsigned instance;
    int peer; /* the driver's end of the event socket */
    qhostp_gpu_config config;
    qhostp_gpu_phase phase = QHOSTP_GPU_OPENED;
    std::vector<uint8_t> props;
    int tracking_memfd = -1;
    void *tracking_addr = nullptr;
    std::map<uint64_t, qhostp_gpu_allocation> allocations; /* by GPU address */
    uint64_t next_gpu_addr = 0x10000000;
    std::deque<base_jd_event> backlog; /* events the socket had no room for */
    bool frozen_taken = false;
    uint64_t frozen_timestamp = 0;
};

/* Process-wide: opens per instance so far and the descriptors open now. */
std::mutex qhostp_gpu_opens_lock;
std::map<unsigned, unsigned> qhostp_gpu_opens;
std::set<qhostp_gpu_fd *> qhostp_gpu_live;
std::atomic<uint64_t> qhostp_gpu_open_count{0};
std::atomic<uint64_t> qhostp_gpu_events_posted{0};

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
    } names[] = {{"EINVAL", EINVAL}, {"ENOMEM", ENOMEM}, {"EBUSY", EBUSY},  {"EPIPE", EPIPE},
                 {"EAGAIN", EAGAIN}, {"EBADF", EBADF},   {"EIO", EIO},      {"EACCES", EACCES},
                 {"EPERM", EPERM},   {"EFAULT", EFAULT}, {"ENOTTY", ENOTTY}};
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
    config.event_code = (uint32_t)number("EVENT_CODE", config.event_code);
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

void qhostp_gpu_flush_backlog(qhostp_gpu_fd *gpu)
{
    while (!gpu->backlog.empty())
    {
        const base_jd_event &event = gpu->backlog.front();
        if (qhost_real()->write(gpu->peer, &event, sizeof(event)) != (ssize_t)sizeof(event))
        {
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

/* Completions are immediate: an atom can only wait for atoms submitted before it, which
 * have completed by then, so submission order is already an order that keeps every
 * dependency ahead of its dependants. */
int qhostp_gpu_submit(qhostp_gpu_fd *gpu, const basep_ioctl_job_submit *submit)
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
    for (uint32_t i = 0; i < submit->count; i++)
    {
        qhostp_gpu_post(gpu, gpu->config.event_code, atoms[i].user_data);
    }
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
        if (config.fail[QHOSTP_FAIL_SUBMIT])
        {
            return qhostp_gpu_fail(config.fail[QHOSTP_FAIL_SUBMIT]);
        }
        return qhostp_gpu_submit(gpu, static_cast<basep_ioctl_job_submit *>(arg));
    case BASEP_IOCTL_POST_TERM:
        if (config.fail[QHOSTP_FAIL_TERM])
        {
            return qhostp_gpu_fail(config.fail[QHOSTP_FAIL_TERM]);
        }
        qhostp_gpu_post(gpu, BASE_JD_EVENT_TERMINATED, base_jd_user_data{});
        return 0;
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

ssize_t qhostp_gpu_read(int fd, void *state, void *buffer, size_t count)
{
    qhostp_gpu_fd *gpu = static_cast<qhostp_gpu_fd *>(state);
    {
        std::lock_guard<std::mutex> guard(gpu->lock);
        if (gpu->config.read_error)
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
    std::lock_guard<std::mutex> guard(gpu->lock);
    qhostp_gpu_flush_backlog(gpu);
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

void qhostp_gpu_close(int, void *state)
{
    qhostp_gpu_fd *gpu = static_cast<qhostp_gpu_fd *>(state);
    {
        std::lock_guard<std::mutex> guard(qhostp_gpu_opens_lock);
        qhostp_gpu_live.erase(gpu);
    }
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
        qhost_real()->close(gpu->peer);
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
    }
    result.violations = qhost_violation_count();
    *stats = result;
}

extern "C" __attribute__((visibility("default"))) void qhost_gpu_reset_opens(void)
{
    std::lock_guard<std::mutex> guard(qhostp_gpu_opens_lock);
    qhostp_gpu_opens.clear();
}
