/* Simulated ftrace files: tracing_on, set_event and trace_pipe under /sys/kernel/debug/tracing.
 *
 * tracing_on takes "0" or "1"; set_event takes event names ("power:gpu_frequency", "*:*"),
 * each optionally prefixed with '!' to disable it, and is emptied by an open that truncates,
 * as the kernel does. A power:gpu_frequency event reaches the trace only while tracing is on
 * and the event enabled, as the line
 *   "  kworker/0:1-<pid>  [000] ....  <s>.<us>: gpu_frequency: state=<kHz> gpu_id=0"
 * Each trace_pipe descriptor is a real pipe, so blocking and non-blocking reads behave
 * natively; lines written while no trace_pipe is open wait in the buffer for the next one.
 *
 * Knobs:
 *   QHOST_FTRACE_PIPE=absent   trace_pipe does not exist (ENOENT)
 *   QHOST_FTRACE_STATE=n       the state the trace shows instead of the notified one */

#include "qhost_clk_rate.h"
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
#include <vector>

namespace
{

const char qhostp_ftrace_name[] = "ftrace";
const char qhostp_tracing_on_path[] = "/sys/kernel/debug/tracing/tracing_on";
const char qhostp_set_event_path[] = "/sys/kernel/debug/tracing/set_event";
const char qhostp_trace_pipe_path[] = "/sys/kernel/debug/tracing/trace_pipe";
const char qhostp_gpu_frequency_event[] = "power:gpu_frequency";

enum qhostp_ftrace_kind
{
    QHOSTP_TRACING_ON,
    QHOSTP_SET_EVENT,
    QHOSTP_TRACE_PIPE,
};

// State of one open file. The trace switches themselves are shared in qhostp_ftrace, so
// descriptors of the same file see each other's writes.
struct qhostp_ftrace_fd
{
    qhostp_ftrace_kind kind;
    // Stays -1 for the two control files, which is how close knows there is no pipe end to
    // release.
    int writer = -1; /* trace_pipe: the trace's end of the pipe */
    // Read position in the control files; trace_pipe reads leave it alone.
    size_t offset = 0;
};

// Shared by all descriptors and by the clock side's notifications, and guarded by
// qhostp_ftrace_lock. A line goes to the newest writer, or to pending when there is none.
struct qhostp_ftrace_state
{
    bool tracing_on = false;
    bool gpu_frequency = false;
    std::string pending; /* lines no trace_pipe has taken yet */
    // Write ends of the open trace_pipe descriptors, in order of opening. Each one must leave this
    // list before it is closed.
    std::vector<int> writers;
    uint64_t lines = 0;
};

std::mutex qhostp_ftrace_lock;
qhostp_ftrace_state qhostp_ftrace;

bool qhostp_ftrace_match(const char *path)
{
    return strcmp(path, qhostp_tracing_on_path) == 0 || strcmp(path, qhostp_set_event_path) == 0 ||
           strcmp(path, qhostp_trace_pipe_path) == 0;
}

bool qhostp_pipe_absent(void)
{
    const char *knob = qhost_knob("QHOST_FTRACE_PIPE");
    return knob != nullptr && strcmp(knob, "absent") == 0;
}

int qhostp_ftrace_access(const char *path, int)
{
    if (strcmp(path, qhostp_trace_pipe_path) == 0 && qhostp_pipe_absent())
    {
        errno = ENOENT;
        return -1;
    }
    return 0;
}

int qhostp_ftrace_open(const char *path, int flags, void **state)
{
    if ((flags & O_DIRECTORY) != 0)
    {
        errno = ENOTDIR;
        return -1;
    }
    qhostp_ftrace_fd *file = new qhostp_ftrace_fd;
    int fd = -1;
    if (strcmp(path, qhostp_trace_pipe_path) == 0)
    {
        file->kind = QHOSTP_TRACE_PIPE;
        // A missing file takes precedence over a wrong access mode: opening an absent trace_pipe
        // for writing gives ENOENT, not EACCES.
        if (qhostp_pipe_absent() || (flags & O_ACCMODE) != O_RDONLY)
        {
            delete file;
            errno = qhostp_pipe_absent() ? ENOENT : EACCES;
            return -1;
        }
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0)
        {
            delete file;
            return -1;
        }
        // Lines are written with the lock held, so a full pipe must make the write fail rather
        // than block every other user of the trace.
        fcntl(ends[1], F_SETFL, O_NONBLOCK);
        if ((flags & O_NONBLOCK) != 0)
        {
            fcntl(ends[0], F_SETFL, O_NONBLOCK);
        }
        fd = ends[0];
        file->writer = ends[1];
        // The lock covers both the hand-over of waiting lines and the registration of the writer.
        // An event arriving in between could otherwise go to pending after it was emptied, or get
        // ahead of older lines.
        std::lock_guard<std::mutex> guard(qhostp_ftrace_lock);
        if (!qhostp_ftrace.pending.empty())
        {
            ssize_t written =
                qhost_real()->write(file->writer, qhostp_ftrace.pending.data(), qhostp_ftrace.pending.size());
            (void)written;
            qhostp_ftrace.pending.clear();
        }
        qhostp_ftrace.writers.push_back(file->writer);
    }
    else
    {
        file->kind = strcmp(path, qhostp_tracing_on_path) == 0 ? QHOSTP_TRACING_ON : QHOSTP_SET_EVENT;
        fd = qhost_real()->open("/dev/null", O_RDWR | O_CLOEXEC);
        if (fd < 0)
        {
            delete file;
            return -1;
        }
        // A truncating open for writing clears the event even if nothing is then written, so such
        // a write replaces the selection while an appending one adds to it.
        if (file->kind == QHOSTP_SET_EVENT && (flags & O_TRUNC) != 0 && (flags & O_ACCMODE) != O_RDONLY)
        {
            std::lock_guard<std::mutex> guard(qhostp_ftrace_lock);
            qhostp_ftrace.gpu_frequency = false;
        }
    }
    *state = file;
    return fd;
}

// Builds the file's text from the current state. It is called for every read, so a descriptor
// opened before a change shows the new value.
std::string qhostp_ftrace_text(qhostp_ftrace_kind kind)
{
    std::lock_guard<std::mutex> guard(qhostp_ftrace_lock);
    if (kind == QHOSTP_TRACING_ON)
    {
        return qhostp_ftrace.tracing_on ? "1\n" : "0\n";
    }
    return qhostp_ftrace.gpu_frequency ? std::string(qhostp_gpu_frequency_event) + "\n" : "";
}

ssize_t qhostp_ftrace_read(int fd, void *state, void *buffer, size_t count)
{
    qhostp_ftrace_fd *file = static_cast<qhostp_ftrace_fd *>(state);
    if (file->kind == QHOSTP_TRACE_PIPE)
    {
        // Done without the lock: a blocking read that held it would keep out the very event it is
        // waiting for.
        return qhost_real()->read(fd, buffer, count);
    }
    const std::string text = qhostp_ftrace_text(file->kind);
    if (file->offset >= text.size())
    {
        return 0;
    }
    // Short reads continue from the offset. Reading "1\n" one byte at a time gives "1", then the
    // newline, then 0 for end of file.
    const size_t n = std::min(count, text.size() - file->offset);
    memcpy(buffer, text.data() + file->offset, n);
    file->offset += n;
    return (ssize_t)n;
}

/* One word of set_event; false for an event the kernel does not know. */
bool qhostp_set_event_word(const std::string &word)
{
    // The word must not be empty and the caller must hold the lock. For "!power:gpu_frequency"
    // enable is false and the name is what follows the mark; a wildcard acts on the same single
    // flag.
    const bool enable = word[0] != '!';
    const std::string name = enable ? word : word.substr(1);
    if (name == qhostp_gpu_frequency_event || name == "*:*" || name == "power:*" || name == "gpu_frequency")
    {
        qhostp_ftrace.gpu_frequency = enable;
        return true;
    }
    return false;
}

ssize_t qhostp_ftrace_write(int, void *state, const void *buffer, size_t count)
{
    qhostp_ftrace_fd *file = static_cast<qhostp_ftrace_fd *>(state);
    if (file->kind == QHOSTP_TRACE_PIPE)
    {
        errno = EBADF;
        return -1;
    }
    const std::string text(static_cast<const char *>(buffer), count);
    std::lock_guard<std::mutex> guard(qhostp_ftrace_lock);
    if (file->kind == QHOSTP_TRACING_ON)
    {
        // Cuts at the first blank or newline, so "1\n" gives "1". Without either the whole text is
        // compared, which refuses "10" as well as an empty write.
        const std::string value = text.substr(0, text.find_first_of(" \n"));
        if (value != "0" && value != "1")
        {
            errno = EINVAL;
            return -1;
        }
        qhostp_ftrace.tracing_on = value == "1";
        return (ssize_t)count;
    }
    size_t start = 0;
    // Words take effect from left to right. "power:* !*:*\n" yields the words at 0 to 7 and 8 to
    // 12, enabling the event and then disabling it; the final newline leaves no further word and
    // ends the loop.
    while ((start = text.find_first_not_of(" \t\n", start)) != std::string::npos)
    {
        // Without a later separator the search returns npos, the largest size_t, so the minimum
        // becomes the end of the text.
        const size_t end = std::min(text.find_first_of(" \t\n", start), text.size());
        // The write fails at the first unknown word, but the words before it have already taken
        // effect.
        if (!qhostp_set_event_word(text.substr(start, end - start)))
        {
            errno = EINVAL;
            return -1;
        }
        start = end;
    }
    return (ssize_t)count;
}

void qhostp_ftrace_close(int, void *state)
{
    qhostp_ftrace_fd *file = static_cast<qhostp_ftrace_fd *>(state);
    if (file->writer >= 0)
    {
        // The writer is unlisted and closed under one lock, so no event can write to a closed
        // number or to another file that has since been given it. The core closes the read end
        // afterwards.
        std::lock_guard<std::mutex> guard(qhostp_ftrace_lock);
        auto &writers = qhostp_ftrace.writers;
        writers.erase(std::remove(writers.begin(), writers.end(), file->writer), writers.end());
        qhost_real()->close(file->writer);
    }
    delete file;
}

} // namespace

void qhost_ftrace_gpu_frequency(unsigned state_khz)
{
    std::lock_guard<std::mutex> guard(qhostp_ftrace_lock);
    if (!qhostp_ftrace.tracing_on || !qhostp_ftrace.gpu_frequency)
    {
        return;
    }
    timespec now = {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const long long state = qhost_knob_integer("QHOST_FTRACE_STATE", (long long)state_khz);
    char line[160];
    // Nanoseconds are cut to microseconds and padded to six digits: 1234567 ns prints as .001234.
    // Even with the widest numbers the line fits the array, so the returned length is the exact
    // byte count.
    const int length = snprintf(
        line, sizeof(line), "  kworker/0:1-%d  [000] ....  %lld.%06ld: gpu_frequency: state=%lld gpu_id=0\n",
        (int)getpid(), (long long)now.tv_sec, now.tv_nsec / 1000, state);
    // Counts lines produced, whether they are delivered now or left waiting.
    qhostp_ftrace.lines++;
    if (qhostp_ftrace.writers.empty())
    {
        qhostp_ftrace.pending.append(line, (size_t)length);
        return;
    }
    // Only the most recently opened trace_pipe gets the line, as a reader of the real file
    // consumes what it reads.
    ssize_t written = qhost_real()->write(qhostp_ftrace.writers.back(), line, (size_t)length);
    (void)written;
}

void qhost_ftrace_get(uint32_t *tracing_on, uint32_t *event_enabled, uint64_t *lines)
{
    std::lock_guard<std::mutex> guard(qhostp_ftrace_lock);
    *tracing_on = qhostp_ftrace.tracing_on ? 1 : 0;
    *event_enabled = qhostp_ftrace.gpu_frequency ? 1 : 0;
    *lines = qhostp_ftrace.lines;
}

// The writers are kept, since they belong to descriptors still open; those go on receiving lines
// once tracing and the event are enabled again. Text already in their pipes stays readable.
void qhost_ftrace_reset(void)
{
    std::lock_guard<std::mutex> guard(qhostp_ftrace_lock);
    qhostp_ftrace.tracing_on = false;
    qhostp_ftrace.gpu_frequency = false;
    qhostp_ftrace.pending.clear();
    qhostp_ftrace.lines = 0;
}

// A const object at namespace scope is local to its source file by default; extern makes it
// visible to the model table.
extern const qhost_model qhost_ftrace_model = {
    qhostp_ftrace_name,   /* name */
    qhostp_ftrace_match,  /* match */
    qhostp_ftrace_open,   /* open */
    nullptr,              /* ioctl */
    nullptr,              /* mmap */
    nullptr,              /* munmap */
    qhostp_ftrace_read,   /* read */
    qhostp_ftrace_write,  /* write */
    nullptr,              /* lseek */
    nullptr,              /* dup: a duplicate is a plain descriptor */
    qhostp_ftrace_close,  /* close */
    nullptr,              /* fstat */
    nullptr,              /* report */
    qhostp_ftrace_access, /* access */
};
