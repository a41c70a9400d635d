#ifndef CUTILS_RING_H
#define CUTILS_RING_H

/* Ring of fixed-size slots for any number of concurrent writers and readers. Slots become
 * readable strictly in ring order, and free again in ring order, whatever order their users
 * finish in. */

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>

#define CUTILS_RING_OK        0
#define CUTILS_RING_NO_MEMORY 2
#define CUTILS_RING_MUTEX     3

typedef enum
{
    CUTILS_RING_SLOT_PUBLISHED = 0,
    CUTILS_RING_SLOT_READING = 1,
    CUTILS_RING_SLOT_RELEASED = 2,
    CUTILS_RING_SLOT_FREE = 3,
    CUTILS_RING_SLOT_WRITING = 4,
    CUTILS_RING_SLOT_WRITTEN = 5,
} cutils_ring_slot_state;

typedef struct
{
    void *data;
    uint32_t state; /* cutils_ring_slot_state, accessed atomically */
} cutils_ring_slot;

typedef struct
{
    uint64_t slot_size;
    uint32_t slot_count; /* a power of two */
    uint32_t read_counter;
    uint32_t write_counter;
    pthread_mutex_t publish_mutex;
    pthread_mutex_t release_mutex;
    uint32_t publish_index;
    uint32_t release_index;
    int32_t free_count;
    int32_t used_count;
    unsigned char *buffer;
    cutils_ring_slot *slots;
} cutils_ring;

int cutils_ring_init(cutils_ring *ring, uint64_t slot_size, uint32_t log2_count);
void cutils_ring_term(cutils_ring *ring);
/* NULL when no slot is free (write) or published (read). */
cutils_ring_slot *cutils_ring_write_begin(cutils_ring *ring);
void cutils_ring_write_end(cutils_ring *ring, cutils_ring_slot *slot);
cutils_ring_slot *cutils_ring_read_begin(cutils_ring *ring);
void cutils_ring_read_end(cutils_ring *ring, cutils_ring_slot *slot);

#endif
