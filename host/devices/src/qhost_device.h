#ifndef QHOST_DEVICE_H
#define QHOST_DEVICE_H

/* Interface between the interposer core and its device models.
 *
 * A model claims absolute paths and serves the descriptors opened on them. Every simulated
 * descriptor is a real one (memfd, socketpair, pipe, ...) that the model creates, so poll,
 * non-blocking reads, lseek and mmap behave natively wherever a model leaves a hook NULL.
 * The core keeps the descriptor table and the mapping table; models keep their own state,
 * behind their own locks: hooks are called without any core lock held, so a hook may block
 * (a read waiting for an event) and may call back into the core.
 *
 * To add a model: one source file defining a `const qhost_model`, one line in the table in
 * qhost_models.cpp, one line in CMakeLists.txt. */

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

struct pollfd;
struct stat;

struct qhost_model
{
    const char *name;

    /* True when the model serves this absolute path (relative paths never reach models). */
    bool (*match)(const char *path);

    /* Creates the descriptor for an open of a matched path and its per-descriptor state.
     * Returns the descriptor, or -1 with errno set (the open fails with that errno). */
    int (*open)(const char *path, int flags, void **state);

    /* Optional hooks; NULL means the real call on the descriptor. Return values and errno
     * follow the libc call they stand for. */
    int (*ioctl)(int fd, void *state, unsigned long request, void *arg);
    void *(*mmap)(int fd, void *state, void *addr, size_t length, int prot, int flags, off_t offset);
    /* Told before the real munmap of a mapping made on one of the model's descriptors;
     * state is NULL once the descriptor that made the mapping has been closed. */
    void (*munmap)(int fd, void *state, void *addr, size_t length);
    ssize_t (*read)(int fd, void *state, void *buffer, size_t count);
    ssize_t (*write)(int fd, void *state, const void *buffer, size_t count);
    off_t (*lseek)(int fd, void *state, off_t offset, int whence);

    /* The descriptor was duplicated (dup, dup2, dup3, fcntl F_DUPFD): true with the state
     * for new_fd (the same object, counted, or a new one) to keep new_fd simulated; NULL
     * hook or false leaves new_fd a plain descriptor. */
    bool (*dup)(int fd, void *state, int new_fd, void **new_state);

    /* The descriptor is being closed: release the state. The core closes the descriptor
     * afterwards. Descriptors still open at exit are only listed in the exit report. */
    void (*close)(int fd, void *state);

    /* Optional: what fstat reports for the descriptor (a device node rather than the
     * backing object). NULL means the real call. */
    int (*fstat)(int fd, void *state, struct stat *status);

    /* Optional: lines of the exit report for a descriptor still open at exit (live objects
     * the model holds for it), each handed to line() without its final newline. */
    void (*report)(int fd, void *state, void (*line)(void *sink, const char *text), void *sink);

    /* Optional: access(2) on a matched path (0, or -1 with errno). NULL means every matched
     * path exists and is accessible. */
    int (*access)(const char *path, int mode) = nullptr;
};

/* The libc functions behind the interposer, for models that need the plain call. */
struct qhost_real_calls
{
    int (*open)(const char *path, int flags, ...);
    int (*openat)(int dirfd, const char *path, int flags, ...);
    int (*close)(int fd);
    int (*ioctl)(int fd, unsigned long request, ...);
    void *(*mmap)(void *addr, size_t length, int prot, int flags, int fd, off_t offset);
    int (*munmap)(void *addr, size_t length);
    off_t (*lseek)(int fd, off_t offset, int whence);
    ssize_t (*read)(int fd, void *buffer, size_t count);
    ssize_t (*write)(int fd, const void *buffer, size_t count);
    int (*poll)(struct pollfd *fds, unsigned long nfds, int timeout);
    int (*fstat)(int fd, struct stat *status);
};
const qhost_real_calls *qhost_real(void);

/* Registers a descriptor the model created outside an open (a buffer handed out by an
 * ioctl, the second end of a socketpair). The core owns the table entry from now on. */
void qhost_fd_add(int fd, const qhost_model *model, void *state);

/* Knobs: environment variables whose names begin QHOST_, read when the model asks (models
 * read them at the first use of the object they govern). */
const char *qhost_knob(const char *name);
bool qhost_knob_on(const char *name);
long long qhost_knob_integer(const char *name, long long fallback);

/* Records a protocol violation for the exit report (QHOST_REPORT=path). */
void qhost_report_violation(const char *model_name, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
unsigned qhost_violation_count(void);

/* The table of models the core consults, NULL-terminated (qhost_models.cpp). */
extern const qhost_model *const qhost_models[];

#endif
