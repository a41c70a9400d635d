/* Interposer core: the libc entries a program reaches for its devices, routed to the device
 * models of qhost_models[] for simulated paths and descriptors, and straight to the next
 * definition (libc, or a sanitizer runtime in front of it) for everything else. Streams that
 * fopen opens on simulated paths are served too. */

#include "qhost_device.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

// C linkage keeps the names unmangled and default visibility exports them, so the dynamic linker
// can bind a program's own calls to these definitions.
#define QHOST_EXPORT extern "C" __attribute__((visibility("default")))

/* The 64-bit file entries are the same functions on the LP64 targets this library serves. */
static_assert(sizeof(off_t) == 8, "the interposer is built for LP64 targets only");

namespace
{

// Next definitions of the entries that only this file calls; qhost_real() holds the ones reachable
// from outside. A slot is null when no later object defines its name.
struct qhostp_fortified_calls
{
    int (*open_2)(const char *path, int flags);
    int (*open64_2)(const char *path, int flags);
    int (*openat_2)(int dirfd, const char *path, int flags);
    int (*openat64_2)(int dirfd, const char *path, int flags);
    int (*open64)(const char *path, int flags, ...);
    int (*openat64)(int dirfd, const char *path, int flags, ...);
    void *(*mmap64)(void *addr, size_t length, int prot, int flags, int fd, off_t offset);
    off_t (*lseek64)(int fd, off_t offset, int whence);
    ssize_t (*read_chk)(int fd, void *buffer, size_t count, size_t buffer_size);
    int (*poll_chk)(struct pollfd *fds, nfds_t nfds, int timeout, size_t fds_size);
    int (*dup)(int fd);
    int (*dup2)(int fd, int new_fd);
    int (*dup3)(int fd, int new_fd, int flags);
    int (*fcntl)(int fd, int cmd, ...);
    int (*fcntl64)(int fd, int cmd, ...);
};

// RTLD_NEXT searches only the objects loaded after this library, which is what keeps an entry from
// finding itself and recursing. The slot's own type supplies the signature.
template <typename F> void qhostp_resolve(F &slot, const char *name)
{
    slot = reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

const qhostp_fortified_calls &qhostp_fortified(void)
{
    // Filled in by the first call, under the language's thread-safe static initialization, so it
    // also works when a program opens files before this library's other constructors have run.
    static const qhostp_fortified_calls calls = []
    {
        qhostp_fortified_calls c{};
        qhostp_resolve(c.open_2, "__open_2");
        qhostp_resolve(c.open64_2, "__open64_2");
        qhostp_resolve(c.openat_2, "__openat_2");
        qhostp_resolve(c.openat64_2, "__openat64_2");
        qhostp_resolve(c.open64, "open64");
        qhostp_resolve(c.openat64, "openat64");
        qhostp_resolve(c.mmap64, "mmap64");
        qhostp_resolve(c.lseek64, "lseek64");
        qhostp_resolve(c.read_chk, "__read_chk");
        qhostp_resolve(c.poll_chk, "__poll_chk");
        qhostp_resolve(c.dup, "dup");
        qhostp_resolve(c.dup2, "dup2");
        qhostp_resolve(c.dup3, "dup3");
        qhostp_resolve(c.fcntl, "fcntl");
        qhostp_resolve(c.fcntl64, "fcntl64");
        return c;
    }();
    return calls;
}

// What the core knows of a simulated descriptor. The state belongs to the model: the core stores
// it and hands it back to the hooks without looking inside.
struct qhostp_entry
{
    const qhost_model *model;
    void *state;
};

// One recorded mmap result, kept in the table under its start address. It stays until munmap
// covers that address, even if the descriptor is closed first.
struct qhostp_mapping
{
    size_t length;
    // The number at the time of the mmap; once closed, the same number may name an unrelated
    // descriptor.
    int fd;
    const qhost_model *model; /* name kept for the report after the descriptor closed */
    void *state;              /* NULL once the descriptor that made it is closed */
};

/* Tables live on the heap and are never freed, so that descriptors closed by exit handlers
 * after static destruction still find them. */
struct qhostp_tables
{
    std::unordered_map<int, qhostp_entry> fds;
    // Ordered by start address, because munmap needs to walk the records that fall inside a range.
    std::map<uintptr_t, qhostp_mapping> mappings;
    std::vector<std::string> violations;
    /* Streams fopen made on simulated paths, with their descriptors. */
    std::unordered_map<FILE *, int> streams;
};

// Statically initialized, so it can be locked before any constructor has run.
pthread_mutex_t qhostp_lock = PTHREAD_MUTEX_INITIALIZER;
// Created by the first qhostp_locked and dereferenced only through it, so the mutex guards the
// pointer as well as the tables.
qhostp_tables *qhostp_tables_ptr;
/* Lets the common case (no simulated object at all) skip the lock. */
std::atomic<unsigned> qhostp_entry_count{0};
// Like the entry and stream counts, this is stored from the table's size while the lock is held,
// so it must be refreshed after each insertion or removal.
std::atomic<unsigned> qhostp_mapping_count{0};
std::atomic<unsigned> qhostp_violations{0};
std::atomic<unsigned> qhostp_stream_count{0};

// Scoped access to the tables. The mutex is not recursive: a thread holding one of these must not
// create another, nor call a model hook that could come back through qhost_fd_add or
// qhost_report_violation.
struct qhostp_locked
{
    qhostp_locked()
    {
        pthread_mutex_lock(&qhostp_lock);
        if (qhostp_tables_ptr == nullptr)
        {
            qhostp_tables_ptr = new qhostp_tables;
        }
    }
    ~qhostp_locked()
    {
        pthread_mutex_unlock(&qhostp_lock);
    }
    qhostp_tables &tables(void)
    {
        return *qhostp_tables_ptr;
    }
};

// Copies the entry out, so the caller can run a model hook after the lock is released. The copy
// describes the moment of the lookup; on false, *entry is left unwritten and must not be read.
bool qhostp_lookup(int fd, qhostp_entry *entry)
{
    // The acquire load pairs with the release stores of the count. With no simulated descriptor
    // open, a call on an ordinary file costs one atomic load.
    if (fd < 0 || qhostp_entry_count.load(std::memory_order_acquire) == 0)
    {
        return false;
    }
    qhostp_locked lock;
    auto it = lock.tables().fds.find(fd);
    if (it == lock.tables().fds.end())
    {
        return false;
    }
    *entry = it->second;
    return true;
}

// The first model in the null-terminated list that accepts the path wins, so list order matters
// where two could match. Only absolute paths are considered: a relative path goes to libc even if
// it would resolve to a simulated name.
const qhost_model *qhostp_match(const char *path)
{
    if (path == nullptr || path[0] != '/')
    {
        return nullptr;
    }
    for (const qhost_model *const *model = qhost_models; *model != nullptr; ++model)
    {
        if ((*model)->match(path))
        {
            return *model;
        }
    }
    return nullptr;
}

// The entry is recorded before the number is returned, so the caller's first ioctl or read already
// finds the model. A negative result is passed on and leaves no entry.
int qhostp_open_model(const qhost_model *model, const char *path, int flags)
{
    void *state = nullptr;
    int fd = model->open(path, flags, &state);
    if (fd >= 0)
    {
        qhost_fd_add(fd, model, state);
    }
    return fd;
}

// The variadic mode exists only for flags that can create a file. Reading it in other cases would
// fetch an argument the caller never passed, so those get 0.
mode_t qhostp_mode(int flags, va_list args)
{
    // O_TMPFILE includes the O_DIRECTORY bit, so all its bits must be compared: a plain
    // O_DIRECTORY open gives a nonzero AND but is not equal, and carries no mode.
    bool takes_mode = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
    return takes_mode ? static_cast<mode_t>(va_arg(args, unsigned)) : 0;
}

// Shared by mmap and mmap64, which differ only in the next definition passed as real.
void *qhostp_mmap(void *addr, size_t length, int prot, int flags, int fd, off_t offset,
                  void *(*real)(void *, size_t, int, int, int, off_t))
{
    qhostp_entry entry;
    // An anonymous mapping has no use for its descriptor argument, so whatever number it carries
    // must not be looked up.
    if ((flags & MAP_ANONYMOUS) != 0 || !qhostp_lookup(fd, &entry))
    {
        return real(addr, length, prot, flags, fd, offset);
    }
    // A model without an mmap hook gets an ordinary mapping of its descriptor. It is still
    // recorded below, so the report lists it and munmap notices it.
    void *result = entry.model->mmap != nullptr
                       ? entry.model->mmap(fd, entry.state, addr, length, prot, flags, offset)
                       : real(addr, length, prot, flags, fd, offset);
    if (result != MAP_FAILED)
    {
        qhostp_locked lock;
        // A record already held for the same start address is replaced, as when MAP_FIXED maps
        // over an earlier mapping.
        lock.tables().mappings[reinterpret_cast<uintptr_t>(result)] = {length, fd, entry.model, entry.state};
        qhostp_mapping_count.store(static_cast<unsigned>(lock.tables().mappings.size()),
                                   std::memory_order_release);
    }
    return result;
}

// A missing hook is not an error: the call falls through to the real function on the same
// descriptor. Read, write, ioctl and fstat follow the same rule.
off_t qhostp_lseek(int fd, off_t offset, int whence, off_t (*real)(int, off_t, int))
{
    qhostp_entry entry;
    if (qhostp_lookup(fd, &entry) && entry.model->lseek != nullptr)
    {
        return entry.model->lseek(fd, entry.state, offset, whence);
    }
    return real(fd, offset, whence);
}

// Serves read, __read_chk and the stream callback, so a model sees the same hook call whichever
// way the program reads.
ssize_t qhostp_read(int fd, void *buffer, size_t count)
{
    qhostp_entry entry;
    if (qhostp_lookup(fd, &entry) && entry.model->read != nullptr)
    {
        return entry.model->read(fd, entry.state, buffer, count);
    }
    return qhost_real()->read(fd, buffer, count);
}

// Serves both write and the stream callback; the result is the model's own, including a short
// count.
ssize_t qhostp_write(int fd, const void *buffer, size_t count)
{
    qhostp_entry entry;
    if (qhostp_lookup(fd, &entry) && entry.model->write != nullptr)
    {
        return entry.model->write(fd, entry.state, buffer, count);
    }
    return qhost_real()->write(fd, buffer, count);
}

/* Drops the table entry of a descriptor that is going away and tells its model. */
void qhostp_forget(int fd)
{
    if (fd < 0 || qhostp_entry_count.load(std::memory_order_acquire) == 0)
    {
        return;
    }
    // Filled under the lock and used after it, since the table entry is gone by the time the hook
    // runs.
    qhostp_entry entry{};
    {
        qhostp_locked lock;
        auto it = lock.tables().fds.find(fd);
        if (it == lock.tables().fds.end())
        {
            return;
        }
        entry = it->second;
        lock.tables().fds.erase(it);
        qhostp_entry_count.store(static_cast<unsigned>(lock.tables().fds.size()), std::memory_order_release);
        /* Mappings outlive their descriptor. */
        for (auto &mapping : lock.tables().mappings)
        {
            // The state has to match as well as the number. From here on, munmap passes this
            // mapping's model a null state, which its munmap hook has to accept.
            if (mapping.second.fd == fd && mapping.second.state == entry.state)
            {
                mapping.second.state = nullptr;
            }
        }
    }
    // Runs outside the lock, because the hook may call back into functions that take it.
    if (entry.model->close != nullptr)
    {
        entry.model->close(fd, entry.state);
    }
}

/* A duplicate of a simulated descriptor stays simulated when its model agrees. */
int qhostp_after_dup(int fd, int new_fd)
{
    qhostp_entry entry;
    // A failed duplication arrives as -1 and passes straight through. Without a dup hook the new
    // number stays unregistered, and later calls on it go to libc.
    if (new_fd >= 0 && qhostp_lookup(fd, &entry) && entry.model->dup != nullptr)
    {
        void *new_state = nullptr;
        // The model chooses the state of the duplicate, which may differ from the original's.
        // Returning false leaves the duplicate an ordinary descriptor.
        if (entry.model->dup(fd, entry.state, new_fd, &new_state))
        {
            qhost_fd_add(new_fd, entry.model, new_state);
        }
    }
    return new_fd;
}

/* ---- stdio on simulated paths ----
 * glibc's fopen opens, reads and writes through its own internal calls, never through the
 * entries above, so a stream on a simulated path is a cookie stream whose every transfer
 * goes through the model's hooks. fileno still gives its descriptor. */

struct qhostp_stream
{
    // The cookie is heap-allocated and owns this descriptor; qhostp_stream_close releases both.
    int fd;
};

// The cookie convention for reads matches read(2): 0 is end of file and a negative result is an
// error, so nothing needs converting.
ssize_t qhostp_stream_read(void *cookie, char *buffer, size_t size)
{
    return qhostp_read(static_cast<qhostp_stream *>(cookie)->fd, buffer, size);
}

ssize_t qhostp_stream_write(void *cookie, const char *buffer, size_t size)
{
    /* A cookie stream takes 0 as an error and a short count as partly written. */
    ssize_t written = qhostp_write(static_cast<qhostp_stream *>(cookie)->fd, buffer, size);
    return written < 0 ? 0 : written;
}

// The offset goes both ways: it brings in the requested move and takes back the resulting absolute
// position. On failure it is left unchanged.
int qhostp_stream_seek(void *cookie, off64_t *offset, int whence)
{
    off_t result =
        qhostp_lseek(static_cast<qhostp_stream *>(cookie)->fd, *offset, whence, qhost_real()->lseek);
    if (result < 0)
    {
        return -1;
    }
    *offset = result;
    return 0;
}

// Called by stdio when the stream closes, and directly by qhostp_fopen_model when no stream could
// be made. The cookie is invalid afterwards.
int qhostp_stream_close(void *cookie)
{
    qhostp_stream *stream = static_cast<qhostp_stream *>(cookie);
    // The entry goes before the real close. Once closed, the number can be handed to another
    // thread's open, whose fresh entry would then be the one removed.
    qhostp_forget(stream->fd);
    int result = qhost_real()->close(stream->fd);
    delete stream;
    return result;
}

/* open(2) flags for an fopen mode; false for a mode fopen refuses. */
bool qhostp_stream_flags(const char *mode, int *flags)
{
    // The access mode and the other flags are gathered apart, so that a '+' can replace the first
    // and keep the second. For example, "w+e" starts as O_WRONLY with O_CREAT | O_TRUNC and ends
    // as O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC.
    int access = 0;
    int extra = 0;
    switch (mode[0])
    {
    case 'r':
        access = O_RDONLY;
        break;
    case 'w':
        access = O_WRONLY;
        extra = O_CREAT | O_TRUNC;
        break;
    case 'a':
        access = O_WRONLY;
        extra = O_CREAT | O_APPEND;
        break;
    default:
        return false;
    }
    // A comma starts glibc's character set suffix, whose letters must not be taken for flags.
    // Other letters, such as 'b', change nothing.
    for (const char *c = mode + 1; *c != '\0' && *c != ','; c++)
    {
        if (*c == '+')
        {
            access = O_RDWR;
        }
        else if (*c == 'e')
        {
            extra |= O_CLOEXEC;
        }
        else if (*c == 'x')
        {
            extra |= O_EXCL;
        }
    }
    *flags = access | extra;
    return true;
}

// Opens the model's descriptor, wraps it in a cookie stream and records the stream. Each failure
// after the open has to give back what was acquired so far.
FILE *qhostp_fopen_model(const qhost_model *model, const char *path, const char *mode)
{
    int flags = 0;
    // The mode is checked before the open, so a refused mode never reaches the model.
    if (mode == nullptr || !qhostp_stream_flags(mode, &flags))
    {
        errno = EINVAL;
        return nullptr;
    }
    // On failure errno is left as the model's open left it.
    const int fd = qhostp_open_model(model, path, flags);
    if (fd < 0)
    {
        return nullptr;
    }
    qhostp_stream *cookie = new qhostp_stream{fd};
    cookie_io_functions_t functions = {qhostp_stream_read, qhostp_stream_write, qhostp_stream_seek,
                                       qhostp_stream_close};
    /* fopencookie knows only the r/w/a and + letters. */
    char cookie_mode[3] = {mode[0], (flags & O_ACCMODE) == O_RDWR ? '+' : '\0', '\0'};
    // The cookie mode is "r+" for "rb+e" and "w" for "wx": the 'e' and 'x' already took effect
    // through the open flags.
    FILE *stream = fopencookie(cookie, cookie_mode, functions);
    if (stream == nullptr)
    {
        // Closing can overwrite errno, so the reason fopencookie failed is saved first. The close
        // callback then drops the table entry, closes the descriptor and frees the cookie.
        const int error = errno;
        qhostp_stream_close(cookie);
        errno = error;
        return nullptr;
    }
    // glibc keeps no descriptor for a cookie stream, so this table is what lets fileno answer.
    qhostp_locked lock;
    lock.tables().streams[stream] = fd;
    qhostp_stream_count.store(static_cast<unsigned>(lock.tables().streams.size()), std::memory_order_release);
    return stream;
}

/* The descriptor of a stream fopen made on a simulated path, or -1. */
int qhostp_stream_fd(FILE *stream)
{
    if (qhostp_stream_count.load(std::memory_order_acquire) == 0)
    {
        return -1;
    }
    qhostp_locked lock;
    auto it = lock.tables().streams.find(stream);
    return it == lock.tables().streams.end() ? -1 : it->second;
}

// Drops only the address. The descriptor and its model are released later by the cookie's close; a
// stream that was never recorded is ignored.
void qhostp_stream_forget(FILE *stream)
{
    if (qhostp_stream_count.load(std::memory_order_acquire) == 0)
    {
        return;
    }
    qhostp_locked lock;
    lock.tables().streams.erase(stream);
    qhostp_stream_count.store(static_cast<unsigned>(lock.tables().streams.size()), std::memory_order_release);
}

// Writes violations first, then descriptors still open, then mappings still recorded, and last the
// lines the models add. Nothing is written unless QHOST_REPORT names a file.
void qhostp_write_report(void)
{
    const char *path = getenv("QHOST_REPORT");
    if (path == nullptr || path[0] == '\0')
    {
        return;
    }
    // Opened through the real call, so the report's path is never offered to a model. The file is
    // created even when there is nothing to report, which leaves it empty.
    int fd = qhost_real()->open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
    {
        return;
    }
    std::string text;
    // Copies of the entries whose models have a report hook, so that those hooks can run once the
    // lock is released.
    std::vector<std::pair<int, qhostp_entry>> reporting;
    {
        qhostp_locked lock;
        char line[256];
        for (const std::string &violation : lock.tables().violations)
        {
            text += "violation " + violation + "\n";
        }
        for (const auto &fd_entry : lock.tables().fds)
        {
            // Whatever is still in the table now was not closed through the entries here.
            snprintf(line, sizeof(line), "open %s fd %d\n", fd_entry.second.model->name, fd_entry.first);
            text += line;
            if (fd_entry.second.model->report != nullptr)
            {
                reporting.push_back(fd_entry);
            }
        }
        for (const auto &mapping : lock.tables().mappings)
        {
            // A 4096-byte mapping made through descriptor 7, closed since, ends in "fd 7 length
            // 4096 (descriptor closed)".
            snprintf(line, sizeof(line), "mapping %s fd %d length %zu%s\n", mapping.second.model->name,
                     mapping.second.fd, mapping.second.length,
                     mapping.second.state == nullptr ? " (descriptor closed)" : "");
            text += line;
        }
    }
    /* Models take their own locks, which they may hold while calling into the core. */
    for (const auto &fd_entry : reporting)
    {
        // The lambda captures nothing, so it converts to a plain function pointer; the text it
        // appends to travels as the sink argument. The newline is added here, so models pass lines
        // without one.
        fd_entry.second.model->report(
            fd_entry.first, fd_entry.second.state,
            [](void *sink, const char *line)
            {
                *static_cast<std::string *>(sink) += line;
                *static_cast<std::string *>(sink) += "\n";
            },
            &text);
    }
    const char *data = text.data();
    size_t left = text.size();
    // A write may take only part of the data, so the loop continues from the rest. An error or a
    // zero result ends it and leaves the report cut short.
    while (left > 0)
    {
        ssize_t written = qhost_real()->write(fd, data, left);
        if (written <= 0)
        {
            break;
        }
        data += written;
        left -= static_cast<size_t>(written);
    }
    qhost_real()->close(fd);
}

// Runs on a normal exit or when the library is unloaded, but not after _exit or a fatal signal,
// which leave no report.
__attribute__((destructor)) void qhostp_at_exit(void)
{
    qhostp_write_report();
}

} // namespace

// Code behind the interposed entries must use these pointers instead of the plain names, which
// would lead back into the entries and recurse. The table is static, so the returned pointer stays
// valid.
const qhost_real_calls *qhost_real(void)
{
    static const qhost_real_calls calls = []
    {
        qhost_real_calls c{};
        qhostp_resolve(c.open, "open");
        qhostp_resolve(c.openat, "openat");
        qhostp_resolve(c.close, "close");
        qhostp_resolve(c.ioctl, "ioctl");
        qhostp_resolve(c.mmap, "mmap");
        qhostp_resolve(c.munmap, "munmap");
        qhostp_resolve(c.lseek, "lseek");
        qhostp_resolve(c.read, "read");
        qhostp_resolve(c.write, "write");
        qhostp_resolve(c.poll, "poll");
        qhostp_resolve(c.fstat, "fstat");
        return c;
    }();
    return &calls;
}

// Adds an entry or overwrites the one for that number without calling its close hook, which is why
// dup2 and dup3 forget the target first. It takes the lock, so the caller must not hold it.
void qhost_fd_add(int fd, const qhost_model *model, void *state)
{
    qhostp_locked lock;
    lock.tables().fds[fd] = {model, state};
    qhostp_entry_count.store(static_cast<unsigned>(lock.tables().fds.size()), std::memory_order_release);
}

// An empty variable counts as unset. The returned text belongs to the environment and must not be
// freed or kept across a change to it.
const char *qhost_knob(const char *name)
{
    const char *value = getenv(name);
    return value != nullptr && value[0] != '\0' ? value : nullptr;
}

// Only the exact text "0" switches a set knob off: "1", "off" and "00" all count as on.
bool qhost_knob_on(const char *name)
{
    const char *value = qhost_knob(name);
    return value != nullptr && strcmp(value, "0") != 0;
}

// Base 0 lets the prefix choose the radix: "0x10" gives 16, "010" gives 8 and "10" gives 10.
// Trailing text such as "10k" leaves *end at 'k', so the fallback is returned.
long long qhost_knob_integer(const char *name, long long fallback)
{
    const char *value = qhost_knob(name);
    if (value == nullptr)
    {
        return fallback;
    }
    char *end = nullptr;
    long long result = strtoll(value, &end, 0);
    return *end == '\0' ? result : fallback;
}

// Formats before taking the lock and cuts the message at 511 characters. The stored text is
// "model: message", and the exit report puts "violation " in front of it.
void qhost_report_violation(const char *model_name, const char *format, ...)
{
    char message[512];
    va_list args;
    va_start(args, format);
    vsnprintf(message, sizeof(message), format, args);
    va_end(args);
    // Counted apart from the list so it can be read without the lock. The count can briefly run
    // ahead of the stored messages.
    qhostp_violations.fetch_add(1, std::memory_order_relaxed);
    qhostp_locked lock;
    lock.tables().violations.push_back(std::string(model_name) + ": " + message);
}

unsigned qhost_violation_count(void)
{
    return qhostp_violations.load(std::memory_order_relaxed);
}

/* ---- interposed entries ---- */

QHOST_EXPORT int open(const char *path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    mode_t mode = qhostp_mode(flags, args);
    va_end(args);
    const qhost_model *model = qhostp_match(path);
    // The mode goes only to the real open; a model receives the path and flags alone.
    return model != nullptr ? qhostp_open_model(model, path, flags) : qhost_real()->open(path, flags, mode);
}

QHOST_EXPORT int open64(const char *path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    mode_t mode = qhostp_mode(flags, args);
    va_end(args);
    const qhost_model *model = qhostp_match(path);
    return model != nullptr ? qhostp_open_model(model, path, flags)
                            : qhostp_fortified().open64(path, flags, mode);
}

// The directory descriptor plays no part in a match: only absolute paths match, and openat ignores
// dirfd for those.
QHOST_EXPORT int openat(int dirfd, const char *path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    mode_t mode = qhostp_mode(flags, args);
    va_end(args);
    const qhost_model *model = qhostp_match(path);
    return model != nullptr ? qhostp_open_model(model, path, flags)
                            : qhost_real()->openat(dirfd, path, flags, mode);
}

QHOST_EXPORT int openat64(int dirfd, const char *path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    mode_t mode = qhostp_mode(flags, args);
    va_end(args);
    const qhost_model *model = qhostp_match(path);
    return model != nullptr ? qhostp_open_model(model, path, flags)
                            : qhostp_fortified().openat64(dirfd, path, flags, mode);
}

// glibc's fortified headers call this form when an open passes no mode. For ordinary paths the
// next definition still makes its own check that the flags did not need one.
QHOST_EXPORT int __open_2(const char *path, int flags)
{
    const qhost_model *model = qhostp_match(path);
    return model != nullptr ? qhostp_open_model(model, path, flags) : qhostp_fortified().open_2(path, flags);
}

QHOST_EXPORT int __open64_2(const char *path, int flags)
{
    const qhost_model *model = qhostp_match(path);
    return model != nullptr ? qhostp_open_model(model, path, flags)
                            : qhostp_fortified().open64_2(path, flags);
}

QHOST_EXPORT int __openat_2(int dirfd, const char *path, int flags)
{
    const qhost_model *model = qhostp_match(path);
    return model != nullptr ? qhostp_open_model(model, path, flags)
                            : qhostp_fortified().openat_2(dirfd, path, flags);
}

QHOST_EXPORT int __openat64_2(int dirfd, const char *path, int flags)
{
    const qhost_model *model = qhostp_match(path);
    return model != nullptr ? qhostp_open_model(model, path, flags)
                            : qhostp_fortified().openat64_2(dirfd, path, flags);
}

// The argument is fetched as a pointer whether the request carries a pointer, an integer or
// nothing. The model or the next ioctl decides from the request how to use it.
QHOST_EXPORT int ioctl(int fd, unsigned long request, ...)
{
    va_list args;
    va_start(args, request);
    void *arg = va_arg(args, void *);
    va_end(args);
    qhostp_entry entry;
    if (qhostp_lookup(fd, &entry) && entry.model->ioctl != nullptr)
    {
        return entry.model->ioctl(fd, entry.state, request, arg);
    }
    return qhost_real()->ioctl(fd, request, arg);
}

QHOST_EXPORT void *mmap(void *addr, size_t length, int prot, int flags, int fd, off_t offset)
{
    return qhostp_mmap(addr, length, prot, flags, fd, offset, qhost_real()->mmap);
}

QHOST_EXPORT void *mmap64(void *addr, size_t length, int prot, int flags, int fd, off_t offset)
{
    return qhostp_mmap(addr, length, prot, flags, fd, offset, qhostp_fortified().mmap64);
}

// Records are removed first, then the models are told, then the pages go. Removing them after the
// real unmap could erase the record of a new mapping that another thread had just been given at
// the same address.
QHOST_EXPORT int munmap(void *addr, size_t length)
{
    if (qhostp_mapping_count.load(std::memory_order_acquire) != 0)
    {
        /* Every recorded mapping that starts inside the range goes, and its model hears
         * of it. */
        std::vector<std::pair<uintptr_t, qhostp_mapping>> gone;
        {
            qhostp_locked lock;
            auto &mappings = lock.tables().mappings;
            uintptr_t start = reinterpret_cast<uintptr_t>(addr);
            // Subtracting avoids the overflow that start + length could have, and cannot wrap
            // because lower_bound gives keys of at least start. With start 0x1000 and length
            // 0x2000, a record at 0x2000 goes (0x1000 is less than 0x2000) and one at 0x3000
            // stays. A mapping that begins below start is not touched.
            for (auto it = mappings.lower_bound(start); it != mappings.end() && it->first - start < length;)
            {
                gone.push_back(*it);
                it = mappings.erase(it);
            }
            qhostp_mapping_count.store(static_cast<unsigned>(mappings.size()), std::memory_order_release);
        }
        for (const auto &mapping : gone)
        {
            if (mapping.second.model->munmap != nullptr)
            {
                // Called without the lock and while the pages are still mapped. The model gets the
                // recorded length, not the caller's.
                mapping.second.model->munmap(mapping.second.fd, mapping.second.state,
                                             reinterpret_cast<void *>(mapping.first), mapping.second.length);
            }
        }
    }
    return qhost_real()->munmap(addr, length);
}

QHOST_EXPORT int close(int fd)
{
    // Must come before the real close, after which another thread may receive the same number and
    // register it.
    qhostp_forget(fd);
    return qhost_real()->close(fd);
}

QHOST_EXPORT int dup(int fd)
{
    return qhostp_after_dup(fd, qhostp_fortified().dup(fd));
}

QHOST_EXPORT int dup2(int fd, int new_fd)
{
    // The real call goes first because a failed dup2 leaves new_fd open, and its entry must then
    // survive.
    int result = qhostp_fortified().dup2(fd, new_fd);
    // With equal numbers dup2 changes nothing, so forgetting new_fd would drop a descriptor that
    // is still open.
    if (result >= 0 && fd != new_fd)
    {
        qhostp_forget(new_fd); /* dup2 closed it silently */
        qhostp_after_dup(fd, new_fd);
    }
    return result;
}

QHOST_EXPORT int dup3(int fd, int new_fd, int flags)
{
    int result = qhostp_fortified().dup3(fd, new_fd, flags);
    // No test for equal numbers is needed here: dup3 fails with EINVAL for them.
    if (result >= 0)
    {
        // The old entry's close hook has to run before the number is registered again for the
        // duplicate.
        qhostp_forget(new_fd);
        qhostp_after_dup(fd, new_fd);
    }
    return result;
}

QHOST_EXPORT int fcntl(int fd, int cmd, ...)
{
    va_list args;
    va_start(args, cmd);
    void *arg = va_arg(args, void *);
    va_end(args);
    int result = qhostp_fortified().fcntl(fd, cmd, arg);
    // Only these two commands return a new descriptor. The result of any other, such as the flags
    // from F_GETFL, must not be taken for one.
    return cmd == F_DUPFD || cmd == F_DUPFD_CLOEXEC ? qhostp_after_dup(fd, result) : result;
}

QHOST_EXPORT int fcntl64(int fd, int cmd, ...)
{
    va_list args;
    va_start(args, cmd);
    void *arg = va_arg(args, void *);
    va_end(args);
    int result = qhostp_fortified().fcntl64(fd, cmd, arg);
    return cmd == F_DUPFD || cmd == F_DUPFD_CLOEXEC ? qhostp_after_dup(fd, result) : result;
}

QHOST_EXPORT off_t lseek(int fd, off_t offset, int whence)
{
    return qhostp_lseek(fd, offset, whence, qhost_real()->lseek);
}

QHOST_EXPORT off_t lseek64(int fd, off_t offset, int whence)
{
    return qhostp_lseek(fd, offset, whence, qhostp_fortified().lseek64);
}

QHOST_EXPORT ssize_t read(int fd, void *buffer, size_t count)
{
    return qhostp_read(fd, buffer, count);
}

QHOST_EXPORT ssize_t __read_chk(int fd, void *buffer, size_t count, size_t buffer_size)
{
    // Tested before the lookup, so on this route a model is never given a count larger than the
    // buffer.
    if (count > buffer_size)
    {
        return qhostp_fortified().read_chk(fd, buffer, count, buffer_size); /* reports the overflow */
    }
    return qhostp_read(fd, buffer, count);
}

QHOST_EXPORT ssize_t write(int fd, const void *buffer, size_t count)
{
    return qhostp_write(fd, buffer, count);
}

// Without an fstat hook the caller sees the status of the real descriptor behind the simulated
// object.
QHOST_EXPORT int fstat(int fd, struct stat *status)
{
    qhostp_entry entry;
    if (qhostp_lookup(fd, &entry) && entry.model->fstat != nullptr)
    {
        return entry.model->fstat(fd, entry.state, status);
    }
    return qhost_real()->fstat(fd, status);
}

/* The same record as struct stat on the LP64 targets served. */
static_assert(sizeof(struct stat64) == sizeof(struct stat), "stat64 is stat on LP64");
// Goes through the fstat entry and not the next fstat64, so one model hook serves both names.
QHOST_EXPORT int fstat64(int fd, struct stat64 *status)
{
    return fstat(fd, reinterpret_cast<struct stat *>(status));
}

/* The sanitizer runtimes' fstat interceptors call glibc's older versioned entries, so a
 * preloaded sanitizer must still reach the models through these. */
QHOST_EXPORT int __fxstat(int version, int fd, struct stat *status)
{
    qhostp_entry entry;
    if (qhostp_lookup(fd, &entry) && entry.model->fstat != nullptr)
    {
        // The hook fills a plain struct stat; the version number matters only to the real entry.
        return entry.model->fstat(fd, entry.state, status);
    }
    using fxstat_fn = int (*)(int, int, struct stat *);
    static const fxstat_fn real_fxstat = reinterpret_cast<fxstat_fn>(dlsym(RTLD_NEXT, "__fxstat"));
    // Null means no later object offers the versioned name, so plain fstat serves instead.
    if (real_fxstat == nullptr)
    {
        return qhost_real()->fstat(fd, status);
    }
    return real_fxstat(version, fd, status);
}

QHOST_EXPORT int __fxstat64(int version, int fd, struct stat64 *status)
{
    return __fxstat(version, fd, reinterpret_cast<struct stat *>(status));
}

/* Simulated objects are real descriptors, so poll needs no model: these entries exist so
 * that every build of a program reaches the same place should a model ever need it. */
QHOST_EXPORT int poll(struct pollfd *fds, nfds_t nfds, int timeout)
{
    return qhost_real()->poll(fds, nfds, timeout);
}

QHOST_EXPORT int __poll_chk(struct pollfd *fds, nfds_t nfds, int timeout, size_t fds_size)
{
    // The array size is passed along so that the bounds check stays with the next definition.
    return qhostp_fortified().poll_chk(fds, nfds, timeout, fds_size);
}

QHOST_EXPORT FILE *fopen(const char *path, const char *mode)
{
    const qhost_model *model = qhostp_match(path);
    if (model != nullptr)
    {
        // The model's descriptor is opened here and wrapped in a cookie stream; the real fopen is
        // not involved.
        return qhostp_fopen_model(model, path, mode);
    }
    using fopen_fn = FILE *(*)(const char *, const char *);
    // Looked up once, on the first path that no model claims.
    static const fopen_fn real_fopen = reinterpret_cast<fopen_fn>(dlsym(RTLD_NEXT, "fopen"));
    return real_fopen(path, mode);
}

QHOST_EXPORT FILE *fopen64(const char *path, const char *mode)
{
    const qhost_model *model = qhostp_match(path);
    if (model != nullptr)
    {
        return qhostp_fopen_model(model, path, mode);
    }
    using fopen_fn = FILE *(*)(const char *, const char *);
    static const fopen_fn real_fopen64 = reinterpret_cast<fopen_fn>(dlsym(RTLD_NEXT, "fopen64"));
    return real_fopen64(path, mode);
}

QHOST_EXPORT int fclose(FILE *stream)
{
    /* The cookie's close releases the descriptor; the table entry goes first, since the
     * stream's address may be reused as soon as it is freed. */
    qhostp_stream_forget(stream);
    using fclose_fn = int (*)(FILE *);
    static const fclose_fn real_fclose = reinterpret_cast<fclose_fn>(dlsym(RTLD_NEXT, "fclose"));
    // For a simulated stream this flushes buffered output through qhostp_stream_write and then
    // runs qhostp_stream_close. The descriptor's own entry must therefore still be in place; only
    // the stream's has been dropped.
    return real_fclose(stream);
}

QHOST_EXPORT int fileno(FILE *stream)
{
    // The table is asked first because glibc's fileno fails on a cookie stream. A result of -1
    // means the stream is an ordinary one.
    const int fd = qhostp_stream_fd(stream);
    if (fd >= 0)
    {
        return fd;
    }
    using fileno_fn = int (*)(FILE *);
    static const fileno_fn real_fileno = reinterpret_cast<fileno_fn>(dlsym(RTLD_NEXT, "fileno"));
    return real_fileno(stream);
}

QHOST_EXPORT int fileno_unlocked(FILE *stream)
{
    // "Unlocked" concerns the stream's own lock; the table's lock is still taken once a simulated
    // stream exists.
    const int fd = qhostp_stream_fd(stream);
    if (fd >= 0)
    {
        return fd;
    }
    using fileno_fn = int (*)(FILE *);
    static const fileno_fn real_fileno = reinterpret_cast<fileno_fn>(dlsym(RTLD_NEXT, "fileno_unlocked"));
    return real_fileno(stream);
}

/* Existence checks see the simulated files too. */
QHOST_EXPORT int access(const char *path, int mode)
{
    const qhost_model *model = qhostp_match(path);
    if (model != nullptr)
    {
        // A model without an access hook reports success for every mode, so the file appears
        // present and permitted.
        return model->access != nullptr ? model->access(path, mode) : 0;
    }
    using access_fn = int (*)(const char *, int);
    static const access_fn real_access = reinterpret_cast<access_fn>(dlsym(RTLD_NEXT, "access"));
    return real_access(path, mode);
}

QHOST_EXPORT int faccessat(int dirfd, const char *path, int mode, int flags)
{
    const qhost_model *model = qhostp_match(path);
    if (model != nullptr)
    {
        // The hook receives neither dirfd nor flags: the matched path is absolute, and access and
        // faccessat share one hook.
        return model->access != nullptr ? model->access(path, mode) : 0;
    }
    using faccessat_fn = int (*)(int, const char *, int, int);
    static const faccessat_fn real_faccessat = reinterpret_cast<faccessat_fn>(dlsym(RTLD_NEXT, "faccessat"));
    return real_faccessat(dirfd, path, mode, flags);
}
