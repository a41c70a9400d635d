#ifndef CUTILS_STRDICT_H
#define CUTILS_STRDICT_H

/* Open-addressing hash map from byte-string keys (1 to 1024 bytes, given as NUL-terminated
 * text) to pointers, remembering insertion order. No locking; users lock around it. */

#include <stddef.h>
#include <stdint.h>

#define CUTILS_STRDICT_INLINE_SLOTS 32
#define CUTILS_STRDICT_KEY_MAX      1024

#define CUTILS_STRDICT_OK        0
#define CUTILS_STRDICT_NO_MEMORY 2
#define CUTILS_STRDICT_INVALID   3

typedef void *(*cutils_strdict_alloc_fn)(void *user_data, size_t size);
typedef void (*cutils_strdict_release_fn)(void *memory);

typedef struct
{
    uint32_t hash;
    const char *key; /* NULL: empty slot */
    uint64_t key_length;
    void *value;
    int32_t next; /* insertion order, -1 none */
    int32_t prev;
    char *owned_key; /* the map's own copy of the key, or NULL */
} cutils_strdict_slot;

typedef struct
{
    uint32_t count;      /* slots taken from empty since the last growth */
    uint32_t live_count; /* entries present */
    cutils_strdict_slot inline_slots[CUTILS_STRDICT_INLINE_SLOTS];
    uint32_t mask; /* slot count - 1 */
    cutils_strdict_slot *slots;
    int32_t first;
    int32_t last;
    void *user_data;
    cutils_strdict_alloc_fn allocate;
    cutils_strdict_release_fn release;
} cutils_strdict;

typedef struct
{
    const cutils_strdict *map;
    int32_t index;
} cutils_strdict_iter;

typedef struct
{
    const char *data; /* NULL at the end of an iteration */
    uint64_t length;
} cutils_strdict_key;

void cutils_strdict_init(cutils_strdict *map, void *user_data, cutils_strdict_alloc_fn allocate,
                         cutils_strdict_release_fn release);
void cutils_strdict_term(cutils_strdict *map);
int cutils_strdict_set(cutils_strdict *map, const char *key, void *value, bool copy_key);
int cutils_strdict_get(const cutils_strdict *map, const char *key, void **value_out);
bool cutils_strdict_contains(const cutils_strdict *map, const char *key);
int cutils_strdict_remove(cutils_strdict *map, const char *key, void **old_value_out);

void cutils_strdict_iter_init(cutils_strdict_iter *iter, const cutils_strdict *map);
cutils_strdict_key cutils_strdict_iter_next(cutils_strdict_iter *iter, void **value_out);

/* Internals, visible for the tests. */
uint32_t cutils_strdict_find_slot(const cutils_strdict *map, const char *key, uint64_t length, uint32_t hash);
int cutils_strdict_key_compare(const char *a, uint64_t a_length, const char *b, uint64_t b_length);
/* The key's length when valid (1 to 1024), else 0. */
uint64_t cutils_strdict_key_check(const char *key);
uint32_t cutils_strdict_hash(const char *key, uint64_t length);

#endif
