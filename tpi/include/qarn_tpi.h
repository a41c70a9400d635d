#ifndef QARN_TPI_H
#define QARN_TPI_H

/* Operating-system layer of the test platform library: library start and end, streams,
 * heap, files (with the "results/" directory), the monotonic clock, sleeping, threads,
 * mutexes and counting semaphores. Every handle belongs to its caller. */

#include <pthread.h>
#include <semaphore.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "qarn_tpi_assert.h"

typedef FILE qarn_tpi_file;
typedef pthread_t qarn_tpi_thread;
typedef pthread_mutex_t qarn_tpi_mutex;
typedef sem_t qarn_tpi_sem;

typedef enum
{
    QARN_TPI_DIR_CWD = 0,
    QARN_TPI_DIR_RESULTS = 1,
} qarn_tpi_dir;

typedef enum
{
    QARN_TPI_SLEEP_STATUS_OK = 0,
    QARN_TPI_SLEEP_STATUS_FAILED = 1,
    QARN_TPI_SLEEP_STATUS_INTERRUPTED = 2,
} qarn_tpi_sleep_status;

#define QARN_TPI_SLEEP_FLAG_INTERRUPTIBLE (1u << 0)

/* Library start and end. */
bool qarn_tpi_init(void);
bool qarn_tpi_term(void);

/* Streams and memory. */
qarn_tpi_file *qarn_tpi_get_stdout(void);
qarn_tpi_file *qarn_tpi_get_stderr(void);
void *qarn_tpi_alloc(size_t size);
void qarn_tpi_free(void *ptr);

/* Files. */
qarn_tpi_file *qarn_tpi_fopen(qarn_tpi_dir dir, const char *path, const char *mode);
size_t qarn_tpi_fwrite(const void *data, size_t element_size, size_t element_count, qarn_tpi_file *file);
int qarn_tpi_fputs(const char *text, qarn_tpi_file *file);
int qarn_tpi_fflush(qarn_tpi_file *file);
int qarn_tpi_fclose(qarn_tpi_file *file);

/* Time, in nanoseconds. */
uint64_t qarn_tpi_get_time_ns(void);
qarn_tpi_sleep_status qarn_tpi_sleep_ns(uint64_t duration_ns, uint32_t flags);

/* Threads and locks. */
typedef void *(*qarn_tpi_thread_func)(void *argument);
bool qarn_tpi_thread_create(qarn_tpi_thread *thread, qarn_tpi_thread_func start, void *argument);
int qarn_tpi_thread_wait(qarn_tpi_thread *thread, void **result);
bool qarn_tpi_mutex_init(qarn_tpi_mutex *mutex);
void qarn_tpi_mutex_term(qarn_tpi_mutex *mutex);
void qarn_tpi_mutex_lock(qarn_tpi_mutex *mutex);
void qarn_tpi_mutex_unlock(qarn_tpi_mutex *mutex);
bool qarn_tpi_sem_init(qarn_tpi_sem *sem, uint32_t initial_count);
void qarn_tpi_sem_term(qarn_tpi_sem *sem);
bool qarn_tpi_sem_wait(qarn_tpi_sem *sem, uint64_t timeout_ns);
void qarn_tpi_sem_post(qarn_tpi_sem *sem);
long qarn_tpi_get_thread_id(void);

#include "qarn_tpi_utils.h"

#endif
