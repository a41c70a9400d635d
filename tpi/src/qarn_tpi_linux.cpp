/* Operating-system layer for Linux with POSIX threads and glibc. */

#include "qarn_tpi.h"
#include "qarn_tpi_internal.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace
{
constexpr uint64_t ns_per_second = 1000000000ull;

const char results_prefix[] = "results/";

/* Creates every directory named on the way to the file; EEXIST is fine. */
bool create_parent_directories(char *path)
{
    // Starts at the second character so that the leading slash of an absolute path is not cut down
    // to an empty name. A directory is made at each later slash, so the last component, the file
    // itself, is left alone: results/a/b.txt makes results, then results/a.
    for (char *cursor = path + 1; *cursor != '\0'; ++cursor)
    {
        if (*cursor != '/')
        {
            continue;
        }
        *cursor = '\0';
        // The path is cut in place at the slash for this call, so it has to be writable, and the
        // slash goes back before the loop moves on or gives up.
        const int err = mkdir(path, 0777);
        const bool ok = (err == 0 || errno == EEXIST);
        *cursor = '/';
        if (!ok)
        {
            return false;
        }
    }
    return true;
}
} // namespace

bool qarn_tpi_init(void)
{
    return qarn_tpip_init();
}

bool qarn_tpi_term(void)
{
    return qarn_tpip_term();
}

qarn_tpi_file *qarn_tpi_get_stdout(void)
{
    return stdout;
}

qarn_tpi_file *qarn_tpi_get_stderr(void)
{
    return stderr;
}

void *qarn_tpi_alloc(size_t size)
{
    return malloc(size);
}

void qarn_tpi_free(void *ptr)
{
    free(ptr);
}

qarn_tpi_file *qarn_tpi_fopen(qarn_tpi_dir dir, const char *path, const char *mode)
{
    if (dir == QARN_TPI_DIR_CWD)
    {
        return fopen(path, mode);
    }
    if (dir != QARN_TPI_DIR_RESULTS)
    {
        QARN_TPI_ASSERT(0);
    }

    // sizeof counts the terminator, hence the minus one: 8 characters of prefix plus the path. The
    // allocations add the byte for the terminator themselves.
    const size_t length = sizeof(results_prefix) - 1 + strlen(path);
    char *full_path = static_cast<char *>(qarn_tpi_alloc(length + 1));
    if (full_path == NULL)
    {
        return NULL;
    }
    memcpy(full_path, results_prefix, sizeof(results_prefix) - 1);
    // The count works out to strlen(path) + 1, so the terminator is copied along with the path.
    memcpy(full_path + sizeof(results_prefix) - 1, path, length + 1 - (sizeof(results_prefix) - 1));

    /* Without the scratch copy no directories are made, but the open is still tried. */
    char *scratch = static_cast<char *>(qarn_tpi_alloc(length + 1));
    if (scratch != NULL)
    {
        memcpy(scratch, full_path, length + 1);
        const bool made = create_parent_directories(scratch);
        qarn_tpi_free(scratch);
        if (!made)
        {
            qarn_tpi_free(full_path);
            return NULL;
        }
    }

    qarn_tpi_file *file = fopen(full_path, mode);
    qarn_tpi_free(full_path);
    return file;
}

size_t qarn_tpi_fwrite(const void *data, size_t element_size, size_t element_count, qarn_tpi_file *file)
{
    return fwrite(data, element_size, element_count, file);
}

int qarn_tpi_fputs(const char *text, qarn_tpi_file *file)
{
    return fputs(text, file);
}

int qarn_tpi_fflush(qarn_tpi_file *file)
{
    return fflush(file);
}

int qarn_tpi_fclose(qarn_tpi_file *file)
{
    return fclose(file);
}

uint64_t qarn_tpi_get_time_ns(void)
{
    struct timespec now;
    // Callers see a failed clock as time 0; the uninterruptible sleep below depends on that.
    if (clock_gettime(CLOCK_MONOTONIC, &now) != 0)
    {
        return 0;
    }
    return static_cast<uint64_t>(now.tv_sec) * ns_per_second + static_cast<uint64_t>(now.tv_nsec);
}

qarn_tpi_sleep_status qarn_tpi_sleep_ns(uint64_t duration_ns, uint32_t flags)
{
    // An interruptible sleep is a single relative wait that reports a signal to the caller. The
    // other mode has to sleep the full time, so it computes an absolute deadline and waits for
    // that again after each signal, without stretching the total.
    if (flags & QARN_TPI_SLEEP_FLAG_INTERRUPTIBLE)
    {
        struct timespec relative;
        relative.tv_sec = static_cast<time_t>(duration_ns / ns_per_second);
        relative.tv_nsec = static_cast<long>(duration_ns % ns_per_second);
        const int err = clock_nanosleep(CLOCK_MONOTONIC, 0, &relative, NULL);
        if (err == 0)
        {
            return QARN_TPI_SLEEP_STATUS_OK;
        }
        // clock_nanosleep returns the error number itself instead of setting errno, so err is
        // compared directly.
        return err == EINTR ? QARN_TPI_SLEEP_STATUS_INTERRUPTED : QARN_TPI_SLEEP_STATUS_FAILED;
    }

    const uint64_t now = qarn_tpi_get_time_ns();
    if (now == 0)
    {
        return QARN_TPI_SLEEP_STATUS_FAILED;
    }
    const uint64_t deadline_ns = now + duration_ns;
    struct timespec deadline;
    deadline.tv_sec = static_cast<time_t>(deadline_ns / ns_per_second);
    deadline.tv_nsec = static_cast<long>(deadline_ns % ns_per_second);
    int err;
    do
    {
        err = clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, NULL);
    } while (err == EINTR);
    return err == 0 ? QARN_TPI_SLEEP_STATUS_OK : QARN_TPI_SLEEP_STATUS_FAILED;
}

bool qarn_tpi_thread_create(qarn_tpi_thread *thread, qarn_tpi_thread_func start, void *argument)
{
    return pthread_create(thread, NULL, start, argument) == 0;
}

int qarn_tpi_thread_wait(qarn_tpi_thread *thread, void **result)
{
    // Passes on the pthread_join error number, so 0 is success here, whereas thread creation
    // reports success as true.
    return pthread_join(*thread, result);
}

bool qarn_tpi_mutex_init(qarn_tpi_mutex *mutex)
{
    return pthread_mutex_init(mutex, NULL) == 0;
}

void qarn_tpi_mutex_term(qarn_tpi_mutex *mutex)
{
    pthread_mutex_destroy(mutex);
}

void qarn_tpi_mutex_lock(qarn_tpi_mutex *mutex)
{
    pthread_mutex_lock(mutex);
}

void qarn_tpi_mutex_unlock(qarn_tpi_mutex *mutex)
{
    pthread_mutex_unlock(mutex);
}

bool qarn_tpi_sem_init(qarn_tpi_sem *sem, uint32_t initial_count)
{
    // The 0 in the middle keeps the semaphore private to the threads of this process.
    return sem_init(sem, 0, initial_count) == 0;
}

void qarn_tpi_sem_term(qarn_tpi_sem *sem)
{
    const int err = sem_destroy(sem);
    QARN_TPI_ASSERT(err == 0);
}

bool qarn_tpi_sem_wait(qarn_tpi_sem *sem, uint64_t timeout_ns)
{
    // A timeout of 0 means wait without limit, not poll, so this branch can end only with the
    // semaphore taken.
    if (timeout_ns == 0)
    {
        int err;
        do
        {
            err = sem_wait(sem);
        } while (err != 0 && errno == EINTR);
        QARN_TPI_ASSERT(err == 0);
        return true;
    }

    struct timespec deadline;
    // sem_timedwait measures its absolute deadline against the realtime clock, so the monotonic
    // time used for sleeping would not do here.
    int err = clock_gettime(CLOCK_REALTIME, &deadline);
    QARN_TPI_ASSERT(err == 0);
    deadline.tv_sec += static_cast<time_t>(timeout_ns / ns_per_second);
    deadline.tv_nsec += static_cast<long>(timeout_ns % ns_per_second);
    // Both nanosecond parts are below one second, so one carry is enough: 900000000 + 300000000
    // becomes one more second and 200000000.
    if (deadline.tv_nsec > 999999999)
    {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000;
    }
    // The deadline is absolute, so going round again after a signal does not lengthen the wait.
    do
    {
        err = sem_timedwait(sem, &deadline);
    } while (err != 0 && errno == EINTR);
    if (err == 0)
    {
        return true;
    }
    QARN_TPI_ASSERT(errno == ETIMEDOUT);
    return false;
}

void qarn_tpi_sem_post(qarn_tpi_sem *sem)
{
    const int err = sem_post(sem);
    QARN_TPI_ASSERT(err == 0);
}

long qarn_tpi_get_thread_id(void)
{
    // This is the kernel's id of the calling thread, not its pthread_t handle.
    return syscall(SYS_gettid);
}
