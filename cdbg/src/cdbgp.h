#ifndef CDBGP_H
#define CDBGP_H

/* cdbg internals, shared between its parts; tests reach them through qarn_cdbg_internal. */

#include "cdbg.h"
#include "cutils_ring.h"

#include <pthread.h>
#include <stdio.h>

#define CDBGP_OK        0
#define CDBGP_NO_MEMORY 2
#define CDBGP_FAILED    3

/* A header line, the message and a newline straight to standard error, for start-up
 * diagnostics before the channels exist. */
void cdbgp_print_raw(const char *kind, const char *module, const char *location, const char *function,
                     const char *format, ...) __attribute__((format(printf, 5, 6)));

/* Start-up of all of cdbg: 0, the failed part's status, or 3 on re-entry from the thread
 * that is starting it. */
int cdbgp_init(void);

/* Settings store. */
#define CDBGP_ENV_VALUE_MAX        1023
#define CDBGP_ENV_FLAG_PROCESS     (1u << 0) /* set by a process-specific configuration line */
#define CDBGP_ENV_LINE_MAX         3071
#define CDBGP_ENV_PROCESS_NAME_MAX 511

typedef struct
{
    uint32_t flags;
    char text[4]; /* the value and its NUL; the block is allocated to fit */
} cdbg_env_value;

void *cdbgp_env_alloc(void *user_data, size_t size);
void cdbgp_env_free(void *memory);
int cdbgp_env_init(void);
void cdbgp_env_term(void);
int cdbgp_env_get(const char *name, char *buffer, size_t size);
/* Stores (value not NULL) or deletes a setting: 0, 2 or 3. */
int cdbgp_env_set(const char *key, const char *value);
/* The stored value's flags, or -1 when absent (for the tests). */
int64_t cdbgp_env_flags(const char *key);
void cdbgp_populate_from_system_environment(void);
void cdbgp_env_read_in_default_environment(void);
/* The part after the last '/' of the program's first command-line word; empty when unknown. */
void cdbgp_process_name(char *buffer, size_t size);

/* Permissions. */
#define CDBGP_PERMISSION_INFO  1u
#define CDBGP_PERMISSION_WARN  2u
#define CDBGP_PERMISSION_ERROR 4u
#define CDBGP_PERMISSION_FAIL  8u
#define CDBGP_PERMISSION_ALL   7u

const char *cdbgp_module_name(unsigned id);
void cdbgp_permission_add(unsigned module, uint32_t bits);
uint32_t cdbgp_permission_get(unsigned module);
void process_permissions(const char *text);
int cdbgp_control_init(void);
void cdbgp_control_term(void);

/* Destinations. */
#define CDBGP_DEST_STDOUT  1u
#define CDBGP_DEST_STDERR  2u
#define CDBGP_DEST_FILE    4u
#define CDBGP_DEST_TESTING 8u
#define CDBGP_DEST_COUNT   4

#define CDBGP_TESTING_FILE_NAME "qarn_this_file_is_for_testing_purposes_only.out"

typedef struct
{
    uint32_t requested;
    uint32_t opened;
    FILE *streams[CDBGP_DEST_COUNT];
    bool owns_stream[CDBGP_DEST_COUNT];
    pthread_mutex_t mutexes[CDBGP_DEST_COUNT];
} cdbgp_dests;

/* Opens the destinations of the bits (the file one named after the channel); gives the bits
 * that did not open. */
uint32_t cdbgp_dests_open(cdbgp_dests *set, uint32_t bits, const char *channel_name);
void cdbgp_dests_close(cdbgp_dests *set);
int cdbgp_dests_write(cdbgp_dests *set, uint32_t bits, const char *text, size_t length);

/* Channels. */
typedef struct
{
    uint32_t log2_slots;
    uint32_t slot_size;
    uint32_t assembly_size; /* 0: none */
    uint32_t dest_bits;
    const char *name;
} cdbg_channel_desc;

extern const cdbg_channel_desc cdbgp_channel_table[CDBG_CHANNEL_COUNT];

typedef struct
{
    const cdbg_channel_desc *desc;
    cdbgp_dests own;
    uint32_t shared_bits;
    cutils_ring ring;
    char *assembly;
    pthread_mutex_t assembly_mutex;
    bool open;
} cdbgp_channel;

typedef struct
{
    cdbgp_channel *channel;
    cutils_ring_slot *slot;
    char *data;
    size_t size;
} cdbgp_message;

#define CDBGP_ORDINARY_MASK       7u
#define CDBGP_TESTING_MASK        8u
#define CDBGP_LOCAL_ASSEMBLY_SIZE 563

extern const char cdbgp_truncated_marker[];  /* "\n***MESSAGE TRUNCATED***\n" */
extern const char cdbgp_formatting_marker[]; /* "\n***FORMATTING ERROR***\n" */

int cdbgp_print_init(void);
void cdbgp_print_term(void);
void cdbgp_channel_init(cdbgp_dests *shared);
int cdbgp_channel_open(cdbgp_dests *shared, cdbgp_channel *channel, unsigned index);
void cdbgp_channel_close(cdbgp_channel *channel);
cdbgp_channel *cdbgp_channel_get(unsigned index);
cdbgp_dests *cdbgp_shared_dests(void);
/* A slot to write the next message into; reclaims the oldest published one when none is free. */
cdbgp_message cdbgp_message_begin(cdbgp_channel *channel);
/* Writes the message out and publishes its slot; a negative length marks a formatting error. */
int cdbgp_channel_emit(cdbgp_message *message, int length);
/* Copies text turning "\n" into "\r\n", ending in "\r\n", within the destination's size;
 * gives the length produced. */
size_t cdbgp_expand_crlf(char *destination, size_t size, const char *text, size_t length);

/* Message buffers over caller storage. */
typedef struct
{
    char *buffer;
    size_t position;
    size_t room;
    int result; /* characters wanted so far; negative after a formatting error */
} cdbgp_msgbuf;

void cdbgp_msgbuf_init(cdbgp_msgbuf *message, char *buffer, size_t size);
void cdbgp_msgbuf_printf(cdbgp_msgbuf *message, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
void cdbgp_msgbuf_vprintf(cdbgp_msgbuf *message, const char *format, va_list args);
void cdbgp_print_append(cdbgp_msgbuf *message, const char *text);
/* Adds the error or truncation marker where needed; gives the final length. */
int cdbgp_msgbuf_finish(cdbgp_msgbuf *message);

/* Failure state. */
typedef struct
{
    pthread_mutex_t mutex;
    uint16_t count;
    int32_t first;
    int32_t second;
    uint8_t raised;
} cdbgp_failure_state;

int cdbgp_failure_init(void);
void cdbgp_failure_term(void);

#endif
