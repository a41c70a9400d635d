#ifndef OSU_H
#define OSU_H

/* Operating-system utilities of the kernel-driver libraries on Linux: start-up and unload
 * hooks, static mutexes, the thread-local key, file opening with path checks, the
 * environment iterator, the configuration-file path, number parsing in the "C" locale, fork
 * handlers, threads and semaphores. */

#include <pthread.h>
#include <semaphore.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "cutils_dlist.h"

/* Static mutexes, created at start-up and used by number. */
#define OSU_STATIC_MUTEX_COUNT        18
#define OSU_STATIC_MUTEX_CDBG_INIT    1 /* serialises cdbg start-up */
#define OSU_STATIC_MUTEX_CDBG_STATE   2 /* guards cdbg start-up state */
#define OSU_STATIC_MUTEX_PARSE_LOCALE 12

pthread_mutex_t *osu_static_mutex(unsigned number);

/* File locations: 0 and 1 are relative to "." and the path is checked; 2 and 3 take the path
 * unchanged. */
typedef enum
{
    OSU_FILE_LOCATION_CWD = 0,
    OSU_FILE_LOCATION_CWD_ALT = 1,
    OSU_FILE_LOCATION_UNCHECKED = 2,
    OSU_FILE_LOCATION_UNCHECKED_ALT = 3,
} osu_file_location;

typedef enum
{
    OSU_FILE_MODE_READ = 0,   /* "rb" */
    OSU_FILE_MODE_WRITE = 1,  /* "wb" */
    OSU_FILE_MODE_APPEND = 2, /* "ab" */
} osu_file_mode;

#define OSU_FILE_PATH_MAX 511

/* 0 opened, 1 refused or failed. */
int osu_file_open(FILE **file_out, osu_file_location location, const char *path, osu_file_mode mode);

/* Environment iteration. */
#define OSU_ENV_ITER_TAG 0x656e766fu

typedef struct
{
    uint32_t tag;
    char **cursor;
} osu_env_iter;

/* False when the process has no environment. */
bool osu_env_iter_init(osu_env_iter *iter);
/* The next entry's name and value, each cut to its buffer and terminated; the sizes come back
 * as the full lengths. Empty entries are passed over. False at the end. */
bool osu_env_next(osu_env_iter *iter, char *key, size_t *key_size, char *value, size_t *value_size);

/* The configuration file: QARN_CONFIG when set and not empty, else "./.qarn_config". */
const char *osup_config_file_path(void);

/* Unsigned 32-bit parsing in the "C" locale: 0 success, 1 failure. */
int osu_strtou32(uint32_t *value_out, const char *text, char **end_out, int base);

/* Fork handlers that belong to this program; 0 on success. */
int osu_register_atfork(void (*prepare)(void), void (*parent)(void), void (*child)(void));

[[noreturn]] void osu_abort(void);

int osup_get_import_fd(void);
int osu_close_fd(int descriptor);

/* Threads and unnamed, process-private semaphores; 0 on success. */
typedef pthread_t osu_thread;
typedef sem_t osu_sem;

typedef enum
{
    OSU_SEM_WAIT_OK = 0,
    OSU_SEM_WAIT_INTERRUPTED = 1, /* a signal arrived; wait again */
    OSU_SEM_WAIT_FAILED = 2,
} osu_sem_wait_status;

int osu_thread_create(osu_thread *thread, void *(*entry)(void *), void *argument);
int osu_thread_wait(osu_thread thread, void **result_out);
int osu_sem_init(osu_sem *sem, unsigned value);
int osu_sem_post(osu_sem *sem);
osu_sem_wait_status osu_sem_wait(osu_sem *sem);
int osu_sem_term(osu_sem *sem);

#endif
