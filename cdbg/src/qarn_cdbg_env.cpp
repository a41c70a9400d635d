/* The settings store: a configuration file, then every QARN_ environment variable, read once
 * on first use. */

#include "cdbgp.h"
#include "cutils_cstr.h"
#include "cutils_strdict.h"
#include "osu.h"

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace
{
// Holds the settings as a table from key to a heap block with flags and text, with the optional
// prefix removed from keys. cdbgp_env_init fills it under settings_mutex, first from the
// configuration file and then from the process environment, so the environment has the last word.
// Later reads and changes go through the functions that take the mutex, while the helpers in the
// unnamed namespace expect it to be held already. Lines or variables that cannot be used are
// reported or skipped and do not fail the start-up.
const char prefix[] = "QARN_";
// 5 characters, the NUL not counted.
constexpr size_t prefix_length = sizeof(prefix) - 1;
const char module[] = "CDBG";
const char reader[] = "cdbgp_env_read_in_default_environment";
const char populator[] = "cdbgp_populate_from_system_environment";

cutils_strdict settings; /* key to cdbg_env_value, guarded by settings_mutex */
pthread_mutex_t settings_mutex;

// Removes one prefix at most and returns a pointer into the caller's string, so nothing is
// allocated. NULL passes through.
const char *strip_prefix(const char *key)
{
    return key != NULL && strncmp(key, prefix, prefix_length) == 0 ? key + prefix_length : key;
}

/* The value stored under a key that has already lost its prefix. */
cdbg_env_value *find_stored(const char *stored_key)
{
    if (settings.slots == NULL)
    {
        return NULL; /* the store has not been started */
    }
    // Starts as NULL so that a lookup which stores nothing is seen as absent.
    void *value = NULL;
    cutils_strdict_get(&settings, stored_key, &value);
    return static_cast<cdbg_env_value *>(value);
}

cdbg_env_value *find_value(const char *key)
{
    return find_stored(strip_prefix(key));
}

/* cdbgp_env_set with the store's mutex already held. */
int set_locked(const char *key, const char *value)
{
    key = strip_prefix(key);
    if (settings.slots == NULL)
    {
        return CDBGP_FAILED;
    }
    if (value == NULL)
    {
        void *old = NULL;
        const int status = cutils_strdict_remove(&settings, key, &old);
        free(old);
        // Removing a key that is not there counts as success as long as the key itself is
        // acceptable; a rejected key gives CDBGP_FAILED.
        return status == CUTILS_STRDICT_OK || cutils_strdict_key_check(key) != 0 ? CDBGP_OK : CDBGP_FAILED;
    }
    // The scan stops at 1024 characters, so a result above 1023 means too long without reading the
    // rest of the value.
    const size_t length = cutils_cstr_strnlen(value, CDBGP_ENV_VALUE_MAX + 1);
    if (length > CDBGP_ENV_VALUE_MAX || cutils_strdict_key_check(key) == 0)
    {
        return CDBGP_FAILED;
    }
    // The flags take 4 bytes and the text needs length + 1, so length + 8 leaves 3 spare: "on"
    // needs 7 bytes and gets 10.
    cdbg_env_value *block = static_cast<cdbg_env_value *>(cdbgp_env_alloc(NULL, length + 8));
    if (block == NULL)
    {
        return CDBGP_NO_MEMORY;
    }
    /* The key has lost its prefix already: "QARN_QARN_A" is stored, and replaced, as "QARN_A". */
    cdbg_env_value *old = find_stored(key);
    // The flags move to the new block, so a setting made by a process-specific line keeps that
    // mark when its value is replaced.
    block->flags = old != NULL ? old->flags : 0;
    memcpy(block->text, value, length + 1);
    const int status = cutils_strdict_set(&settings, key, block, true);
    if (status != CUTILS_STRDICT_OK)
    {
        cdbgp_env_free(block);
        return status;
    }
    // The old block is released after the table has taken the new one. In the failure branch above
    // it is left alone, because the table may still refer to it.
    cdbgp_env_free(old);
    return CDBGP_OK;
}

/* One line of the configuration file; the line text is cut to CDBGP_ENV_LINE_MAX. */
void process_line(char *line, size_t length, size_t number, const char *path, const char *process)
{
    if (length == 0 || line[0] == '#')
    {
        return;
    }
    if (length > CDBGP_ENV_LINE_MAX)
    {
        cdbgp_print_raw("INIT", module, CDBGP_LOCATION("../cdbg/src/qarn_cdbg_env", 825), reader,
                        "Parse error on line %zu of %s: Line too long to be processed.", number, path);
        return;
    }
    const char *reason = NULL;
    // The first '=' divides the line, so a value may contain further ones.
    char *equals = strchr(line, '=');
    const char *process_part = NULL;
    const char *key = line;
    const char *value = NULL;
    if (equals == NULL)
    {
        reason = "Key delimiter not found";
    }
    else
    {
        *equals = '\0';
        value = equals + 1;
        // The '=' is a NUL by now, so colons in the value are not seen. "app:QARN_X=1:2" gives
        // process "app", key "QARN_X" and value "1:2". The last colon before the key is used, so a
        // process name may contain colons.
        char *colon = strrchr(line, ':');
        if (colon != NULL)
        {
            *colon = '\0';
            process_part = line;
            key = colon + 1;
        }
        if (process_part != NULL && strlen(process_part) > CDBGP_ENV_VALUE_MAX)
        {
            reason = "Process name too long";
        }
        else if (strlen(key) > CDBGP_ENV_VALUE_MAX)
        {
            reason = "Key too long";
        }
        else if (strlen(value) > CDBGP_ENV_VALUE_MAX)
        {
            reason = "Value too long";
        }
    }
    if (reason != NULL)
    {
        cdbgp_print_raw("INIT", module, CDBGP_LOCATION("../cdbg/src/qarn_cdbg_env", 907), reader,
                        "Parse error on line %zu of %s: %s.", number, path, reason);
        return;
    }

    if (process_part != NULL)
    {
        // A line for another process is not an error and is dropped silently.
        if (strcmp(process_part, process) != 0)
        {
            return;
        }
    }
    else
    {
        /* Process-specific lines win over general ones wherever they stand. */
        const cdbg_env_value *current = find_value(key);
        if (current != NULL && (current->flags & CDBGP_ENV_FLAG_PROCESS) != 0)
        {
            return;
        }
    }
    if (set_locked(key, value) != CDBGP_OK)
    {
        cdbgp_print_raw("INIT", module, CDBGP_LOCATION("../cdbg/src/qarn_cdbg_env", 882), reader,
                        "Error on line %zu of %s: Could not set environment variable %s=%s.", number, path,
                        key, value);
        return;
    }
    if (process_part != NULL)
    {
        // The mark goes on after storing, because set_locked replaced the block. The entry exists
        // here, since the store succeeded and the mutex is still held.
        find_value(key)->flags |= CDBGP_ENV_FLAG_PROCESS;
    }
}
} // namespace

void *cdbgp_env_alloc(void *user_data, size_t size)
{
    (void)user_data;
    return malloc(size);
}

void cdbgp_env_free(void *memory)
{
    free(memory);
}

// The size must be at least 1, as the buffer is emptied first; it stays empty when the command
// line cannot be opened.
void cdbgp_process_name(char *buffer, size_t size)
{
    buffer[0] = '\0';
    char path[64];
    snprintf(path, sizeof(path), "/proc/%d/cmdline", (int)getpid());
    FILE *file = fopen(path, "rb");
    if (file == NULL)
    {
        return;
    }
    char command[CDBGP_ENV_PROCESS_NAME_MAX + 1];
    const size_t got = fread(command, 1, CDBGP_ENV_PROCESS_NAME_MAX, file);
    fclose(file);
    command[got] = '\0';
    // Words in the command line are separated by NULs, so the search ends with the first one:
    // "/usr/bin/app", NUL, "a/b" gives "app".
    const char *slash = strrchr(command, '/');
    const char *name = slash != NULL ? slash + 1 : command;
    snprintf(buffer, size, "%s", name);
}

// Expects settings_mutex to be held, because it stores through process_line. A file that cannot be
// opened is no error and leaves the store as it was.
void cdbgp_env_read_in_default_environment(void)
{
    const char *path = osup_config_file_path();
    FILE *file = NULL;
    if (osu_file_open(&file, OSU_FILE_LOCATION_UNCHECKED, path, OSU_FILE_MODE_READ) != 0)
    {
        return;
    }
    char process[CDBGP_ENV_PROCESS_NAME_MAX + 1];
    cdbgp_process_name(process, sizeof(process));

    char line[CDBGP_ENV_LINE_MAX + 1];
    size_t number = 0;
    for (;;)
    {
        size_t length = 0;
        int character;
        while ((character = getc(file)) != EOF && character != '\n')
        {
            if (length < CDBGP_ENV_LINE_MAX)
            {
                line[length] = (char)character;
            }
            // Counting goes on past the end of the buffer, so that process_line can tell an
            // overlong line from one that just fits.
            ++length;
        }
        if (character == EOF && ferror(file))
        {
            // The line being read is not counted yet, hence number + 1. Its partial text is
            // discarded, while lines before it stay stored.
            cdbgp_print_raw("INIT", module, CDBGP_LOCATION("../cdbg/src/qarn_cdbg_env", 841), reader,
                            "Unknown read error on line %zu of %s.", number + 1, path);
            break;
        }
        // End of file right after a newline adds no line; a last line without a newline is still
        // processed below, and then the loop ends.
        if (character == EOF && length == 0)
        {
            break;
        }
        ++number;
        line[length < CDBGP_ENV_LINE_MAX ? length : CDBGP_ENV_LINE_MAX] = '\0';
        process_line(line, length, number, path, process);
        if (character == EOF)
        {
            break;
        }
    }
    fclose(file);
}

void cdbgp_populate_from_system_environment(void)
{
    cdbgp_env_read_in_default_environment();

    osu_env_iter iter;
    if (!osu_env_iter_init(&iter))
    {
        cdbgp_print_raw("INIT", module, CDBGP_LOCATION("../cdbg/src/qarn_cdbg_env", 723), populator,
                        "Initialization of a handle to the system environment failed (%d)", 3);
        return;
    }
    char key[CDBGP_ENV_VALUE_MAX + 1];
    char value[CDBGP_ENV_VALUE_MAX + 1];
    for (;;)
    {
        // Reset for each variable, because the call takes the capacities in these two and gives
        // the lengths back in them.
        size_t key_length = sizeof(key);
        size_t value_length = sizeof(value);
        if (!osu_env_next(&iter, key, &key_length, value, &value_length))
        {
            break;
        }
        if (key_length < 1 || key_length > CDBGP_ENV_VALUE_MAX || value_length > CDBGP_ENV_VALUE_MAX ||
            strncmp(key, prefix, prefix_length) != 0)
        {
            // Variables without the prefix, and those whose name or value is longer than 1023, are
            // skipped without a message.
            continue;
        }
        /* One bad variable must not cost the ones after it. */
        if (set_locked(key, value) != CDBGP_OK)
        {
            cdbgp_print_raw("INIT", module, CDBGP_LOCATION("../cdbg/src/qarn_cdbg_env", 746), populator,
                            "Failed to set variable %s=%s from environment", key, value);
        }
    }
}

int cdbgp_env_init(void)
{
    if (pthread_mutex_init(&settings_mutex, NULL) != 0)
    {
        cdbgp_print_raw("INIT", module, CDBGP_LOCATION("../cdbg/src/qarn_cdbg_env", 937), "cdbgp_env_init",
                        "Initialization of spin lock failed (%d)", 1);
        return CDBGP_FAILED;
    }
    // Held while the store is filled, which is why the readers use set_locked: cdbgp_env_set would
    // wait for this same mutex.
    pthread_mutex_lock(&settings_mutex);
    cutils_strdict_init(&settings, NULL, cdbgp_env_alloc, cdbgp_env_free);
    cdbgp_populate_from_system_environment();
    pthread_mutex_unlock(&settings_mutex);
    return CDBGP_OK;
}

void cdbgp_env_term(void)
{
    cutils_strdict_iter iter;
    cutils_strdict_iter_init(&iter, &settings);
    void *value = NULL;
    // The value blocks are freed while the table can still be walked, and the table itself goes
    // afterwards.
    while (cutils_strdict_iter_next(&iter, &value).data != NULL)
    {
        cdbgp_env_free(value);
    }
    cutils_strdict_term(&settings);
    pthread_mutex_destroy(&settings_mutex);
}

int cdbgp_env_set(const char *key, const char *value)
{
    pthread_mutex_lock(&settings_mutex);
    const int status = set_locked(key, value);
    pthread_mutex_unlock(&settings_mutex);
    return status;
}

// Copies under the mutex, because a change by another thread frees the block. Size 4 with "12345"
// stores "123" and returns 5; size 0 only asks for the length. When the setting is absent, the
// buffer is left untouched.
int cdbgp_env_get(const char *name, char *buffer, size_t size)
{
    pthread_mutex_lock(&settings_mutex);
    const cdbg_env_value *value = find_value(name);
    int length = -1;
    if (value != NULL)
    {
        const size_t full = strlen(value->text);
        length = (int)full;
        if (size != 0)
        {
            const size_t kept = full < size - 1 ? full : size - 1;
            memcpy(buffer, value->text, kept);
            buffer[kept] = '\0';
        }
    }
    pthread_mutex_unlock(&settings_mutex);
    return length;
}

int64_t cdbgp_env_flags(const char *key)
{
    pthread_mutex_lock(&settings_mutex);
    const cdbg_env_value *value = find_value(key);
    // The 64-bit result keeps -1 apart from any 32-bit flags value.
    const int64_t flags = value != NULL ? (int64_t)value->flags : -1;
    pthread_mutex_unlock(&settings_mutex);
    return flags;
}

int cdbg_env_get(const char *name, char *buffer, size_t size)
{
    if (cdbgp_init() != CDBGP_OK)
    {
        return -1;
    }
    return cdbgp_env_get(name, buffer, size);
}
