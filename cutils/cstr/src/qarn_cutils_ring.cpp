/* Slot ring. Counts are claimed with atomic adds; slot states are atomic because a slot's
 * owner writes its state outside the mutex under which another thread publishes or releases
 * the run of finished slots. */

#include "cutils_ring.h"

#include <stdlib.h>

namespace
{
// Passes fixed-size buffers from writers to readers and back without copying them. A begin call
// claims a unit of free_count or used_count, then takes the next index from its counter; the end
// call marks the slot finished and moves the run of finished slots to the other side under that
// side's mutex. A slot thus cycles through FREE, WRITING, WRITTEN, PUBLISHED, READING, RELEASED
// and FREE again. Each successful begin needs its matching end, or the run stops at that slot.
uint32_t load_state(const cutils_ring_slot *slot)
{
    return __atomic_load_n(&slot->state, __ATOMIC_ACQUIRE);
}

void store_state(cutils_ring_slot *slot, uint32_t state)
{
    // Pairs with the acquire load, so a thread that sees the new state also sees what was written
    // to the slot before it.
    __atomic_store_n(&slot->state, state, __ATOMIC_RELEASE);
}

/* Takes one unit of count, or gives false when there was none. */
bool claim(int32_t *count)
{
    if (__atomic_fetch_sub(count, 1, __ATOMIC_ACQ_REL) <= 0)
    {
        __atomic_fetch_add(count, 1, __ATOMIC_ACQ_REL);
        return false;
    }
    return true;
}

cutils_ring_slot *begin(cutils_ring *ring, int32_t *count, uint32_t *counter, uint32_t new_state)
{
    if (!claim(count))
    {
        return NULL;
    }
    // The counter runs freely and is masked only here: with 8 slots, 9 & 7 gives slot 1. A
    // power-of-two count keeps the sequence unbroken when the counter wraps.
    const uint32_t index = __atomic_fetch_add(counter, 1, __ATOMIC_ACQ_REL) & (ring->slot_count - 1);
    cutils_ring_slot *slot = &ring->slots[index];
    store_state(slot, new_state);
    return slot;
}

/* Hands on, in ring order, every finished slot from the index on. */
void advance(cutils_ring *ring, pthread_mutex_t *mutex, uint32_t *index, uint32_t finished_state,
             uint32_t next_state, int32_t *count)
{
    pthread_mutex_lock(mutex);
    // Stops at the first unfinished slot. If slot 1 finishes before slot 0, nothing moves; when
    // slot 0 finishes, its thread hands on both.
    while (load_state(&ring->slots[*index]) == finished_state)
    {
        store_state(&ring->slots[*index], next_state);
        *index = (*index + 1) & (ring->slot_count - 1);
        // Raised after the state is stored; otherwise a claimant could mark the slot as its own
        // and have that overwritten by next_state.
        __atomic_fetch_add(count, 1, __ATOMIC_ACQ_REL);
    }
    pthread_mutex_unlock(mutex);
}
} // namespace

int cutils_ring_init(cutils_ring *ring, uint64_t slot_size, uint32_t log2_count)
{
    const uint32_t count = 1u << log2_count;
    ring->slot_size = slot_size;
    ring->slot_count = count;
    ring->buffer = static_cast<unsigned char *>(malloc((size_t)(slot_size * count)));
    ring->slots = static_cast<cutils_ring_slot *>(malloc(sizeof(cutils_ring_slot) * count));
    if (ring->buffer == NULL || ring->slots == NULL)
    {
        // Either allocation may have failed; free accepts NULL.
        free(ring->buffer);
        free(ring->slots);
        return CUTILS_RING_NO_MEMORY;
    }
    for (uint32_t i = 0; i < count; ++i)
    {
        ring->slots[i].data = ring->buffer + slot_size * i;
        ring->slots[i].state = CUTILS_RING_SLOT_FREE;
    }
    ring->read_counter = 0;
    ring->write_counter = 0;
    ring->publish_index = 0;
    ring->release_index = 0;
    ring->free_count = (int32_t)count;
    ring->used_count = 0;
    if (pthread_mutex_init(&ring->publish_mutex, NULL) != 0)
    {
        free(ring->buffer);
        free(ring->slots);
        return CUTILS_RING_MUTEX;
    }
    if (pthread_mutex_init(&ring->release_mutex, NULL) != 0)
    {
        pthread_mutex_destroy(&ring->publish_mutex);
        free(ring->buffer);
        free(ring->slots);
        return CUTILS_RING_MUTEX;
    }
    return CUTILS_RING_OK;
}

void cutils_ring_term(cutils_ring *ring)
{
    pthread_mutex_destroy(&ring->publish_mutex);
    pthread_mutex_destroy(&ring->release_mutex);
    free(ring->buffer);
    free(ring->slots);
    ring->buffer = NULL;
    ring->slots = NULL;
}

cutils_ring_slot *cutils_ring_write_begin(cutils_ring *ring)
{
    return begin(ring, &ring->free_count, &ring->write_counter, CUTILS_RING_SLOT_WRITING);
}

void cutils_ring_write_end(cutils_ring *ring, cutils_ring_slot *slot)
{
    // Stored before the mutex is taken, so either the thread now advancing sees it or this one
    // does when its turn comes.
    store_state(slot, CUTILS_RING_SLOT_WRITTEN);
    advance(ring, &ring->publish_mutex, &ring->publish_index, CUTILS_RING_SLOT_WRITTEN,
            CUTILS_RING_SLOT_PUBLISHED, &ring->used_count);
}

cutils_ring_slot *cutils_ring_read_begin(cutils_ring *ring)
{
    return begin(ring, &ring->used_count, &ring->read_counter, CUTILS_RING_SLOT_READING);
}

void cutils_ring_read_end(cutils_ring *ring, cutils_ring_slot *slot)
{
    store_state(slot, CUTILS_RING_SLOT_RELEASED);
    advance(ring, &ring->release_mutex, &ring->release_index, CUTILS_RING_SLOT_RELEASED,
            CUTILS_RING_SLOT_FREE, &ring->free_count);
}
