/* osu on Linux: static mutexes, the thread-local key, files, environment, numbers, fork
 * handlers, threads and semaphores. */

#include "osu.h"
#include "osup.h"

#include <errno.h>
#include <locale.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

// Most functions here wrap a pthread, semaphore or C library call and reduce its result to 0 or 1.
// The loader enters through the constructor, which leads by way of osup_init_once to osup_startup,
// where the thread-local key and the static mutexes are made; the destructor leads by way of
// osup_term_once to osup_tls_term. The mutexes, the key and the parsing locale are process-wide
// state, and the locale is created on first use under one of those mutexes.
extern "C" int __register_atfork(void (*prepare)(void), void (*parent)(void), void (*child)(void),
                                 void *dso_handle);
// Identifies the program or shared object this code is linked into; passing it with the fork
// handlers ties them to that object's lifetime.
extern "C" void *__dso_handle;

extern char **environ;

namespace
{
/* Zero-filled storage is a valid default mutex, so a lock taken before start-up (or after
 * a failed one) still works; start-up initialises them properly. */
pthread_mutex_t static_mutexes[OSU_STATIC_MUTEX_COUNT];

pthread_key_t tls_key;
// True only between a successful pthread_key_create and osup_tls_term; tls_key has no meaning
// otherwise.
bool tls_key_created;
/* Receives a thread's value when the thread ends; nothing registers one here. */
osu_tls_callback_fn tls_callback;

// The path last handed out. It can point straight into the environment, so changing QARN_CONFIG
// later may invalidate it.
const char *config_file_path;

locale_t parse_locale; /* created once, under static mutex 12 */

// Indexed by osu_file_mode, so the order must follow that enum; osu_file_open checks the range
// first.
const char *const mode_texts[] = {"rb", "wb", "ab"};

bool path_is_refused(const char *path)
{
    // Matched anywhere in the path, not by component: "a..b" is refused just like "../b".
    static const char *const refused_parts[] = {"\\", "./", "..", "//", ":", "*", "?",
                                                "\"", "<",  ">",  "|",  "^", "[", "]"};
    for (const char *part : refused_parts)
    {
        if (strstr(path, part) != NULL)
        {
            return true;
        }
    }
    const size_t length = strlen(path);
    // Catches endings the list misses, such as "logs/" or "name."; the length test keeps an empty
    // path from being read before its start.
    return length > 0 && (path[length - 1] == '.' || path[length - 1] == '/');
}

// A prefix test, so "Infinity" matches "inf". The word must be given in lower case, since only
// text is folded: 'I' (0x49) becomes 'i' (0x69), while '0' and 'x' already have that bit set.
bool starts_with_ignoring_case(const char *text, const char *word)
{
    for (; *word != '\0'; ++text, ++word)
    {
        if (*text == '\0' || (*text | 0x20) != *word)
        {
            return false;
        }
    }
    return true;
}

/* Copies at most size - 1 characters and a NUL; size 0 copies nothing. */
void copy_cut(char *destination, size_t size, const char *source, size_t length)
{
    // Without this, size - 1 would wrap to the largest size_t and the copy would be unbounded.
    if (size == 0)
    {
        return;
    }
    // With size 4 and length 6, three characters are kept and the fourth byte takes the NUL.
    const size_t kept = length < size - 1 ? length : size - 1;
    memcpy(destination, source, kept);
    destination[kept] = '\0';
}
} // namespace

/* Kept beside the static mutexes: every user of osu reaches this object, so the loader runs
 * start-up and shutdown even when a program is linked from the static archive. */
__attribute__((constructor)) void osup_load_constructor(void)
{
    osup_init_once();
}

__attribute__((destructor)) void osup_unload_destructor(void)
{
    osup_term_once();
}

pthread_mutex_t *osu_static_mutex(unsigned number)
{
    return number < OSU_STATIC_MUTEX_COUNT ? &static_mutexes[number] : NULL;
}

void osup_tls_destructor(void *value)
{
    if (tls_callback != NULL)
    {
        tls_callback(value);
    }
}

void osup_tls_term(void)
{
    if (!tls_key_created)
    {
        return;
    }
    // pthread_key_delete runs no destructors, so the calling thread's value is handed over here
    // first. Values of other threads are not visited.
    void *value = pthread_getspecific(tls_key);
    if (value != NULL && tls_callback != NULL)
    {
        tls_callback(value);
    }
    pthread_key_delete(tls_key);
    tls_key_created = false;
}

void osup_startup(void)
{
    if (pthread_key_create(&tls_key, osup_tls_destructor) != 0)
    {
        osup_fatal("In file: ../osu/platform_dummy/qarn_osu  line: 935", "osup_startup",
                   "Failed to setup TLS generic key");
    }
    // Set as soon as the key exists, so that osup_tls_term knows there is one to delete.
    tls_key_created = true;
    for (unsigned i = 0; i < OSU_STATIC_MUTEX_COUNT; ++i)
    {
        if (pthread_mutex_init(&static_mutexes[i], NULL) != 0)
        {
            osup_fatal("In file: ../osu/platform_dummy/qarn_osu  line: 949", "osup_startup",
                       "Failed to init static mutexes");
        }
    }
}

int osu_file_open(FILE **file_out, osu_file_location location, const char *path, osu_file_mode mode)
{
    *file_out = NULL;
    // The casts turn negative enum values into large ones, so a single comparison covers both ends
    // of each range.
    if (path == NULL || (unsigned)mode > OSU_FILE_MODE_APPEND ||
        (unsigned)location > OSU_FILE_LOCATION_UNCHECKED_ALT)
    {
        return 1;
    }
    const bool checked = location == OSU_FILE_LOCATION_CWD || location == OSU_FILE_LOCATION_CWD_ALT;
    if (checked && path_is_refused(path))
    {
        return 1;
    }
    const char *directory = checked ? "." : "";
    char full_path[OSU_FILE_PATH_MAX + 1];
    int length;
    // For a checked location "logs/a.txt" becomes "./logs/a.txt"; an absolute path is copied
    // unchanged.
    if (directory[0] != '\0' && path[0] != '/')
    {
        length = snprintf(full_path, sizeof(full_path), "%s/%s", directory, path);
    }
    else
    {
        length = snprintf(full_path, sizeof(full_path), "%s", path);
    }
    // snprintf returns the length it wanted to write. 511 characters fit with their NUL; 512 are
    // refused, because a cut path could name a different file.
    if (length < 0 || length > OSU_FILE_PATH_MAX)
    {
        return 1;
    }

    /* Only the result says whether fopen worked: it may leave errno set on success. */
    errno = 0;
    FILE *file = fopen(full_path, mode_texts[mode]);
    if (file == NULL)
    {
        return 1;
    }
    struct stat info;
    // On Linux fopen can open a directory for reading, so the type is checked on the open stream,
    // which has to be closed again on refusal.
    if (fstat(fileno(file), &info) == 0 && S_ISDIR(info.st_mode))
    {
        fclose(file);
        return 1;
    }
    *file_out = file;
    return 0;
}

bool osu_env_iter_init(osu_env_iter *iter)
{
    iter->tag = OSU_ENV_ITER_TAG;
    // Walks the live environment, not a copy; changing the environment during the iteration can
    // leave the cursor dangling.
    iter->cursor = environ;
    return environ != NULL;
}

bool osu_env_next(osu_env_iter *iter, char *key, size_t *key_size, char *value, size_t *value_size)
{
    // The tag rejects an iterator that osu_env_iter_init has not set up; the NULL test covers a
    // process with no environment.
    if (iter->tag != OSU_ENV_ITER_TAG || iter->cursor == NULL)
    {
        return false;
    }
    /* An empty entry is no reason to stop: the ones after it still count. */
    while (*iter->cursor != NULL && (*iter->cursor)[0] == '\0')
    {
        ++iter->cursor;
    }
    const char *entry = *iter->cursor;
    if (entry == NULL)
    {
        return false;
    }
    ++iter->cursor;
    // The first '=' splits the entry, so "A=b=c" gives the name "A" and the value "b=c".
    const char *equals = strchr(entry, '=');
    size_t key_length = 0;
    size_t value_length = 0;
    if (equals != NULL)
    {
        key_length = (size_t)(equals - entry);
        value_length = strlen(equals + 1);
        // The sizes are capacities on entry and lengths on return, so callers must set them again
        // before each call: a 64 that came back as 4 would cut the next name to three characters.
        copy_cut(key, *key_size, entry, key_length);
        copy_cut(value, *value_size, equals + 1, value_length);
    }
    else
    {
        // An entry with no '=' still counts as an entry: both strings come back empty with length
        // 0, and the result is true.
        copy_cut(key, *key_size, "", 0);
        copy_cut(value, *value_size, "", 0);
    }
    *key_size = key_length;
    *value_size = value_length;
    return true;
}

const char *osup_config_file_path_hook(void)
{
    return NULL;
}

const char *osup_config_file_path(void)
{
    const char *hooked = osup_config_file_path_hook();
    if (hooked != NULL)
    {
        config_file_path = hooked;
        return hooked;
    }
    const char *named = getenv("QARN_CONFIG");
    config_file_path = (named != NULL && named[0] != '\0') ? named : "./.qarn_config";
    return config_file_path;
}

int osu_strtou32(uint32_t *value_out, const char *text, char **end_out, int base)
{
    const char *start = text;
    while (*start == ' ' || *start == '\t')
    {
        ++start;
    }
    const char *digits = start;
    if (*digits == '+' || *digits == '-')
    {
        ++digits;
    }
    // Reported as success with value 0 and the end at the very start of text, which tells the
    // caller that nothing was consumed.
    if (starts_with_ignoring_case(digits, "inf") || starts_with_ignoring_case(digits, "nan"))
    {
        *value_out = 0;
        if (end_out != NULL)
        {
            *end_out = const_cast<char *>(text);
        }
        return 0;
    }
    // In base 16 the prefix is not taken as part of the number: "0x1F" yields 0 with the end at
    // "x1F", as if only the zero had been read.
    if (base == 16 && starts_with_ignoring_case(digits, "0x"))
    {
        *value_out = 0;
        if (end_out != NULL)
        {
            *end_out = const_cast<char *>(digits + 1);
        }
        return 0;
    }

    // Pairs with the release store below, so a thread that sees the locale without taking the
    // mutex also sees it fully built.
    locale_t locale = __atomic_load_n(&parse_locale, __ATOMIC_ACQUIRE);
    if (locale == (locale_t)0)
    {
        pthread_mutex_lock(osu_static_mutex(OSU_STATIC_MUTEX_PARSE_LOCALE));
        // Read again under the mutex, since another thread may have created the locale while this
        // one waited; otherwise a second one would be made and the first lost.
        locale = parse_locale;
        if (locale == (locale_t)0)
        {
            locale = newlocale(LC_ALL_MASK, "C", (locale_t)0);
            __atomic_store_n(&parse_locale, locale, __ATOMIC_RELEASE);
        }
        pthread_mutex_unlock(osu_static_mutex(OSU_STATIC_MUTEX_PARSE_LOCALE));
        // The stored value stays null after a failure, so the next call tries again. The end
        // pointer is not written on this path.
        if (locale == (locale_t)0)
        {
            errno = ENODATA;
            *value_out = 0;
            return 1;
        }
    }

    // strtoul_l reports overflow through errno and does not clear it on success, so an old ERANGE
    // would look like a failure.
    errno = 0;
    char *end = NULL;
    const unsigned long result = strtoul_l(start, &end, base, locale);
    if (end_out != NULL)
    {
        *end_out = end;
    }
    if (errno == ERANGE)
    {
        *value_out = (uint32_t)result;
        return 1;
    }
    // strtoul_l accepts a minus sign and negates in unsigned arithmetic, turning "-1" into the
    // largest value without an error. Any sign of minus at the start is therefore refused, even
    // "-0".
    if (*start == '-')
    {
        *value_out = 0;
        return 1;
    }
    // Reached where unsigned long is 64 bits wide: 4294967296 fails and stores 4294967295.
    if (result > 0xffffffffull)
    {
        *value_out = 0xffffffffu;
        return 1;
    }
    *value_out = (uint32_t)result;
    return 0;
}

int osu_register_atfork(void (*prepare)(void), void (*parent)(void), void (*child)(void))
{
    return __register_atfork(prepare, parent, child, &__dso_handle);
}

void osu_abort(void)
{
    abort();
}

int osup_get_import_fd(void)
{
    return -1;
}

int osu_close_fd(int descriptor)
{
    return close(descriptor);
}

int osu_thread_create(osu_thread *thread, void *(*entry)(void *), void *argument)
{
    // pthread functions return the error number instead of setting errno; it is reduced to 1 here
    // and lost to the caller.
    return pthread_create(thread, NULL, entry, argument) == 0 ? 0 : 1;
}

int osu_thread_wait(osu_thread thread, void **result_out)
{
    return pthread_join(thread, result_out) == 0 ? 0 : 1;
}

int osu_sem_init(osu_sem *sem, unsigned value)
{
    return sem_init(sem, 0, value) == 0 ? 0 : 1;
}

int osu_sem_post(osu_sem *sem)
{
    return sem_post(sem) == 0 ? 0 : 1;
}

osu_sem_wait_status osu_sem_wait(osu_sem *sem)
{
    if (sem_wait(sem) == 0)
    {
        return OSU_SEM_WAIT_OK;
    }
    // An interrupted wait has not taken a count from the semaphore, so the caller can simply
    // repeat it.
    return errno == EINTR ? OSU_SEM_WAIT_INTERRUPTED : OSU_SEM_WAIT_FAILED;
}

int osu_sem_term(osu_sem *sem)
{
    return sem_destroy(sem) == 0 ? 0 : 1;
}
