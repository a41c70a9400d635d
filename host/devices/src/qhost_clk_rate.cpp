/* Simulated GPU clock-rate manager and the platform's sysfs frequency file.
 *
 * The frequency file takes a rate in kHz ("%lu", an optional newline) and reads back the
 * frequency set. Each change of a reported rate counts as a rise or a drop of that clock,
 * which the portal's trace snapshots report.
 *
 * Knobs:
 *   QHOST_GPU0_CYCLE_HZ      frequency at power-on (the GPU model's cycle rate, default
 *                            100000000), read when the manager starts or is reset
 *   QHOST_CLK_PLATFORM       platform word: PV (default), PTM, GPU or any other word; PV
 *                            serves /sys/devices/platform/qarn_gpu_power/current_freq, PTM
 *                            /sys/devices/platform/gpu@6e000000/current_freq, others none
 *   QHOST_CLK_SYSFS=absent   the frequency file does not exist
 *   QHOST_CLK_FREQ_STUCK=1   frequency writes are accepted but the frequency stays
 *   QHOST_CLK_COUNTER_PPM=n  the cycle counter runs n parts per million off the frequency */

#include "qhost_clk_rate.h"
#include "qhost_clk_query.h"
#include "qhost_device.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <string>

namespace
{

const char qhostp_sysfs_name[] = "sysfs_freq";
const char qhostp_pv_freq_path[] = "/sys/devices/platform/qarn_gpu_power/current_freq";
const char qhostp_ptm_freq_path[] = "/sys/devices/platform/gpu@6e000000/current_freq";
/* sysfs refuses a store larger than a page. */
const size_t qhostp_sysfs_max_store = 4096;

struct qhostp_clk_manager
{
    bool started = false;
    int pm_count = 0;
    uint64_t freq_hz = 0;
    /* Cycle counter: runs from (base_ns, base_cycles) at freq_hz once engaged. */
    bool engaged = false;
    uint64_t base_ns = 0;
    uint64_t base_cycles = 0;
    uint64_t reported[QHOST_CLK_MAX_CLOCKS] = {};
    uint64_t ups[QHOST_CLK_MAX_CLOCKS] = {};
    uint64_t downs[QHOST_CLK_MAX_CLOCKS] = {};
};

std::mutex qhostp_clk_lock;
qhostp_clk_manager qhostp_clk;

uint64_t qhostp_now_ns(void)
{
    timespec now = {};
    clock_gettime(CLOCK_MONOTONIC_RAW, &now);
    return (uint64_t)now.tv_sec * 1000000000u + (uint64_t)now.tv_nsec;
}

uint64_t qhostp_initial_hz(void)
{
    return (uint64_t)qhost_knob_integer("QHOST_GPU0_CYCLE_HZ", 100000000);
}

void qhostp_clk_start_locked(void)
{
    if (!qhostp_clk.started)
    {
        qhostp_clk = qhostp_clk_manager();
        qhostp_clk.started = true;
        qhostp_clk.freq_hz = qhostp_initial_hz();
    }
}

/* Counter value at ns under the current segment. */
uint64_t qhostp_cycles_locked(uint64_t ns, uint64_t initial_hz)
{
    const long long ppm = qhost_knob_integer("QHOST_CLK_COUNTER_PPM", 0);
    const unsigned __int128 scale = (unsigned __int128)(1000000 + ppm);
    if (!qhostp_clk.engaged)
    {
        return (uint64_t)((unsigned __int128)ns * initial_hz * scale / 1000000000000000ull);
    }
    const uint64_t elapsed = ns > qhostp_clk.base_ns ? ns - qhostp_clk.base_ns : 0;
    return qhostp_clk.base_cycles +
           (uint64_t)((unsigned __int128)elapsed * qhostp_clk.freq_hz * scale / 1000000000000000ull);
}

/* Recounts the reported rates after a change of frequency or power. */
void qhostp_clk_report_locked(void)
{
    const uint64_t rate = qhostp_clk.pm_count > 0 ? qhostp_clk.freq_hz : 0;
    for (int i = 0; i < QHOST_CLK_MAX_CLOCKS; i++)
    {
        if (rate > qhostp_clk.reported[i])
        {
            qhostp_clk.ups[i]++;
        }
        else if (rate < qhostp_clk.reported[i])
        {
            qhostp_clk.downs[i]++;
        }
        qhostp_clk.reported[i] = rate;
    }
}

/* ---- sysfs frequency file ---- */

struct qhostp_sysfs_fd
{
    std::string readback; /* what a read returns, taken at open */
    size_t offset = 0;
};

/* Both platforms' files are claimed, so that a file the simulated board lacks is missing
 * rather than looked up on this machine. */
bool qhostp_sysfs_match(const char *path)
{
    return strcmp(path, qhostp_pv_freq_path) == 0 || strcmp(path, qhostp_ptm_freq_path) == 0;
}

bool qhostp_sysfs_exists(const char *path)
{
    const char *own = qhost_clk_freq_path();
    return own != nullptr && strcmp(path, own) == 0;
}

int qhostp_sysfs_access(const char *path, int)
{
    if (!qhostp_sysfs_exists(path))
    {
        errno = ENOENT;
        return -1;
    }
    return 0;
}

int qhostp_sysfs_open(const char *path, int flags, void **state)
{
    if (!qhostp_sysfs_exists(path))
    {
        errno = ENOENT;
        return -1;
    }
    if ((flags & (O_DIRECTORY | O_EXCL)) != 0)
    {
        errno = (flags & O_EXCL) != 0 ? EEXIST : ENOTDIR;
        return -1;
    }
    const int fd = qhost_real()->open("/dev/null", O_RDWR | O_CLOEXEC);
    if (fd < 0)
    {
        return -1;
    }
    qhost_clk_view view;
    qhost_clk_view_now(&view);
    qhostp_sysfs_fd *file = new qhostp_sysfs_fd;
    file->readback = std::to_string(view.freq_hz / 1000) + "\n";
    *state = file;
    return fd;
}

ssize_t qhostp_sysfs_read(int, void *state, void *buffer, size_t count)
{
    qhostp_sysfs_fd *file = static_cast<qhostp_sysfs_fd *>(state);
    if (file->offset >= file->readback.size())
    {
        return 0;
    }
    const size_t n = std::min(count, file->readback.size() - file->offset);
    memcpy(buffer, file->readback.data() + file->offset, n);
    file->offset += n;
    return (ssize_t)n;
}

/* Like a sysfs store: each write is one whole value. */
ssize_t qhostp_sysfs_write(int, void *, const void *buffer, size_t count)
{
    if (count == 0 || count >= qhostp_sysfs_max_store)
    {
        errno = EINVAL;
        return -1;
    }
    std::string text(static_cast<const char *>(buffer), count);
    if (text.back() == '\n')
    {
        text.pop_back();
    }
    if (text.empty() || text.size() > 20 || text.find_first_not_of("0123456789") != std::string::npos)
    {
        errno = EINVAL;
        return -1;
    }
    if (!qhost_clk_set_khz(strtoull(text.c_str(), nullptr, 10)))
    {
        errno = EINVAL;
        return -1;
    }
    return (ssize_t)count;
}

off_t qhostp_sysfs_lseek(int, void *state, off_t offset, int whence)
{
    qhostp_sysfs_fd *file = static_cast<qhostp_sysfs_fd *>(state);
    if (whence != SEEK_SET || offset < 0)
    {
        errno = EINVAL;
        return -1;
    }
    file->offset = (size_t)offset;
    return offset;
}

void qhostp_sysfs_close(int, void *state)
{
    delete static_cast<qhostp_sysfs_fd *>(state);
}

} // namespace

void qhost_clk_view_now(qhost_clk_view *view)
{
    std::lock_guard<std::mutex> guard(qhostp_clk_lock);
    qhostp_clk_start_locked();
    view->pm_count = qhostp_clk.pm_count;
    view->freq_hz = qhostp_clk.freq_hz;
    for (int i = 0; i < QHOST_CLK_MAX_CLOCKS; i++)
    {
        view->rate_hz[i] = qhostp_clk.reported[i];
        view->ups[i] = qhostp_clk.ups[i];
        view->downs[i] = qhostp_clk.downs[i];
    }
}

bool qhost_clk_set_khz(uint64_t khz)
{
    if (khz == 0 || khz > UINT64_MAX / 1000)
    {
        return false;
    }
    std::lock_guard<std::mutex> guard(qhostp_clk_lock);
    qhostp_clk_start_locked();
    if (qhost_knob_on("QHOST_CLK_FREQ_STUCK"))
    {
        return true;
    }
    /* The counter goes on from where it is, at the new frequency. */
    const uint64_t now = qhostp_now_ns();
    qhostp_clk.base_cycles = qhostp_cycles_locked(now, qhostp_clk.freq_hz);
    qhostp_clk.base_ns = now;
    qhostp_clk.engaged = true;
    qhostp_clk.freq_hz = khz * 1000;
    qhostp_clk_report_locked();
    return true;
}

bool qhost_clk_pm_change(int delta, int *count)
{
    std::lock_guard<std::mutex> guard(qhostp_clk_lock);
    qhostp_clk_start_locked();
    if (qhostp_clk.pm_count + delta < 0)
    {
        *count = qhostp_clk.pm_count;
        return false;
    }
    qhostp_clk.pm_count += delta;
    qhostp_clk_report_locked();
    *count = qhostp_clk.pm_count;
    return true;
}

uint64_t qhost_clk_gpu_cycles(uint64_t ns, uint64_t initial_hz)
{
    std::lock_guard<std::mutex> guard(qhostp_clk_lock);
    qhostp_clk_start_locked();
    return qhostp_cycles_locked(ns, initial_hz);
}

const char *qhost_clk_platform(void)
{
    const char *platform = qhost_knob("QHOST_CLK_PLATFORM");
    return platform != nullptr ? platform : "PV";
}

const char *qhost_clk_freq_path(void)
{
    const char *absent = qhost_knob("QHOST_CLK_SYSFS");
    if (absent != nullptr && strcmp(absent, "absent") == 0)
    {
        return nullptr;
    }
    const char *platform = qhost_clk_platform();
    if (strcmp(platform, "PV") == 0)
    {
        return qhostp_pv_freq_path;
    }
    if (strcmp(platform, "PTM") == 0)
    {
        return qhostp_ptm_freq_path;
    }
    return nullptr;
}

extern "C" __attribute__((visibility("default"))) void qhost_clk_reset(void)
{
    {
        std::lock_guard<std::mutex> guard(qhostp_clk_lock);
        qhostp_clk = qhostp_clk_manager();
    }
    qhost_ftrace_reset();
}

extern "C" __attribute__((visibility("default"))) void qhost_clk_get_stats(qhost_clk_stats *stats)
{
    qhost_clk_stats result = {};
    qhost_clk_view view;
    qhost_clk_view_now(&view);
    result.pm_count = view.pm_count;
    result.freq_hz = view.freq_hz;
    result.portals_open = qhost_clk_portals_open();
    qhost_ftrace_get(&result.tracing_on, &result.event_enabled, &result.trace_lines);
    *stats = result;
}

extern const qhost_model qhost_sysfs_freq_model = {
    qhostp_sysfs_name,   /* name */
    qhostp_sysfs_match,  /* match */
    qhostp_sysfs_open,   /* open */
    nullptr,             /* ioctl */
    nullptr,             /* mmap */
    nullptr,             /* munmap */
    qhostp_sysfs_read,   /* read */
    qhostp_sysfs_write,  /* write */
    qhostp_sysfs_lseek,  /* lseek */
    nullptr,             /* dup: a duplicate is a plain descriptor */
    qhostp_sysfs_close,  /* close */
    nullptr,             /* fstat */
    nullptr,             /* report */
    qhostp_sysfs_access, /* access */
};
