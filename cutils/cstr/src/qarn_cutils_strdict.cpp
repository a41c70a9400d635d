/* Open-addressing string map with insertion order. */

#include "cutils_strdict.h"

#include <string.h>

// Maps strings to pointers in a power-of-two slot array that starts inside the map itself and
// moves to allocated memory on growth. Set, get and remove check the key, hash it and let the same
// probe choose the slot; the caller then tells a match from a vacant slot by the slot's key. Live
// slots are also chained by index in insertion order, which iteration, growth and termination
// follow. Removal leaves a tombstone, and tombstones count towards the load until growth drops
// them.
static_assert(sizeof(cutils_strdict_slot) == 48, "slot layout");
static_assert(offsetof(cutils_strdict_slot, key) == 8, "slot layout");
static_assert(offsetof(cutils_strdict_slot, key_length) == 16, "slot layout");
static_assert(offsetof(cutils_strdict_slot, value) == 24, "slot layout");
static_assert(offsetof(cutils_strdict_slot, next) == 32, "slot layout");
static_assert(offsetof(cutils_strdict_slot, prev) == 36, "slot layout");
static_assert(offsetof(cutils_strdict_slot, owned_key) == 40, "slot layout");

namespace
{
/* A removed entry's key points here. It is compared by address only, so no real key can be
 * taken for a tombstone. */
const char tombstone_key[1] = {'\0'};

bool is_empty(const cutils_strdict_slot *slot)
{
    return slot->key == NULL;
}

bool is_tombstone(const cutils_strdict_slot *slot)
{
    return slot->key == tombstone_key;
}

bool is_live(const cutils_strdict_slot *slot)
{
    return !is_empty(slot) && !is_tombstone(slot);
}

bool slot_matches(const cutils_strdict_slot *slot, const char *key, uint64_t length, uint32_t hash)
{
    // The stored hash is compared first, so key bytes are read only when the full 32-bit hashes
    // agree.
    return is_live(slot) && slot->hash == hash &&
           cutils_strdict_key_compare(slot->key, slot->key_length, key, length) == 0;
}

void append_to_order(cutils_strdict *map, int32_t index)
{
    cutils_strdict_slot *slot = &map->slots[index];
    slot->next = -1;
    slot->prev = map->last;
    if (map->last >= 0)
    {
        map->slots[map->last].next = index;
    }
    else
    {
        map->first = index;
    }
    map->last = index;
}

void unlink_from_order(cutils_strdict *map, int32_t index)
{
    cutils_strdict_slot *slot = &map->slots[index];
    if (slot->prev >= 0)
    {
        map->slots[slot->prev].next = slot->next;
    }
    else
    {
        map->first = slot->next;
    }
    if (slot->next >= 0)
    {
        map->slots[slot->next].prev = slot->prev;
    }
    else
    {
        map->last = slot->prev;
    }
    // The neighbours are already joined by now, so the slot's own links can be cleared.
    slot->next = -1;
    slot->prev = -1;
}

void clear_slots(cutils_strdict_slot *slots, uint32_t count)
{
    // Zero bytes make key NULL, which marks the slot empty. The links need -1 separately because 0
    // is a valid slot index.
    memset(slots, 0, sizeof(cutils_strdict_slot) * count);
    for (uint32_t i = 0; i < count; ++i)
    {
        slots[i].next = -1;
        slots[i].prev = -1;
    }
}

/* Puts a key into its probed slot; the caller has checked it and made any copy. */
void place(cutils_strdict *map, const char *key, uint64_t length, uint32_t hash, void *value, char *owned_key)
{
    const uint32_t index = cutils_strdict_find_slot(map, key, length, hash);
    cutils_strdict_slot *slot = &map->slots[index];
    const bool was_empty = is_empty(slot);
    const bool was_tombstone = is_tombstone(slot);
    // Replacing a live entry drops the map's old key copy, since key and owned_key are both
    // overwritten below.
    if (!was_empty && !was_tombstone && slot->owned_key != NULL)
    {
        map->release(slot->owned_key);
    }
    // A reused tombstone was already counted when its slot was first taken, so only an empty slot
    // raises count.
    if (was_empty)
    {
        ++map->count;
    }
    // A replaced entry skips this and keeps its position in the insertion order.
    if (was_empty || was_tombstone)
    {
        ++map->live_count;
        append_to_order(map, (int32_t)index);
    }
    slot->hash = hash;
    slot->key = key;
    slot->key_length = length;
    slot->value = value;
    slot->owned_key = owned_key;
}

/* Doubles the slots; live entries keep their order and tombstones go. */
bool grow(cutils_strdict *map)
{
    const uint32_t old_count = map->mask + 1;
    const uint32_t new_count = old_count * 2;
    cutils_strdict_slot *new_slots = static_cast<cutils_strdict_slot *>(
        map->allocate(map->user_data, sizeof(cutils_strdict_slot) * new_count));
    // Nothing in the map has changed yet, so a failed growth leaves it usable as it was.
    if (new_slots == NULL)
    {
        return false;
    }
    clear_slots(new_slots, new_count);
    cutils_strdict_slot *old_slots = map->slots;
    int32_t index = map->first;
    map->slots = new_slots;
    map->mask = new_count - 1;
    // Counts and list ends restart because place() counts and links each entry again.
    map->count = 0;
    map->live_count = 0;
    map->first = -1;
    map->last = -1;
    while (index >= 0)
    {
        const cutils_strdict_slot *old = &old_slots[index];
        // The stored hash is reused and the owned key pointer moves over, so no key is copied or
        // released.
        place(map, old->key, old->key_length, old->hash, old->value, old->owned_key);
        index = old->next;
    }
    // The inline array is part of the map and must not reach the release callback.
    if (old_slots != map->inline_slots)
    {
        map->release(old_slots);
    }
    return true;
}
} // namespace

// Gives 0 for NULL, an empty string and a key that is too long. At most 1025 bytes are read: a
// 1024-character key finds its NUL at index 1024, while a longer one leaves the loop with length
// 1025 and is rejected.
uint64_t cutils_strdict_key_check(const char *key)
{
    if (key == NULL)
    {
        return 0;
    }
    uint64_t length = 0;
    while (length <= CUTILS_STRDICT_KEY_MAX && key[length] != '\0')
    {
        ++length;
    }
    return length <= CUTILS_STRDICT_KEY_MAX ? length : 0;
}

// 32-bit FNV-1a, but taking the bytes from last to first.
uint32_t cutils_strdict_hash(const char *key, uint64_t length)
{
    uint32_t hash = 0x811c9dc5u;
    for (uint64_t i = length; i > 0; --i)
    {
        hash ^= (unsigned char)key[i - 1];
        hash *= 16777619u;
    }
    return hash;
}

// Orders by unsigned bytes, then by length, so "ab" against "abc" gives -1.
int cutils_strdict_key_compare(const char *a, uint64_t a_length, const char *b, uint64_t b_length)
{
    if (a_length == b_length && a == b)
    {
        return 0;
    }
    const uint64_t shorter = a_length < b_length ? a_length : b_length;
    const int order = memcmp(a, b, (size_t)shorter);
    if (order != 0)
    {
        return order < 0 ? -1 : 1;
    }
    if (a_length == b_length)
    {
        return 0;
    }
    return a_length < b_length ? -1 : 1;
}

// Returns the key's slot, or the slot where it should be inserted. The loop ends only at a match
// or an empty slot, so the table must never be full; the growth test in cutils_strdict_set sees to
// that.
uint32_t cutils_strdict_find_slot(const cutils_strdict *map, const char *key, uint64_t length, uint32_t hash)
{
    const uint32_t mask = map->mask;
    uint32_t index = hash & mask;
    const cutils_strdict_slot *slot = &map->slots[index];
    if (slot_matches(slot, key, length, hash) || is_empty(slot))
    {
        return index;
    }
    uint32_t step = (hash >> 6) & mask;
    // An odd step shares no factor with the power-of-two slot count, so the probe visits every
    // slot before repeating. With hash 0x80 and mask 31 the start is 0 and the step 2 becomes 3,
    // probing 0, 3, 6 and so on.
    if ((step & 1) == 0)
    {
        step = (step + 1) & mask;
    }
    int64_t tombstone = is_tombstone(slot) ? (int64_t)index : -1;
    for (;;)
    {
        index = (index + step) & mask;
        slot = &map->slots[index];
        if (slot_matches(slot, key, length, hash))
        {
            return index;
        }
        if (is_empty(slot))
        {
            break;
        }
        // The first tombstone is only remembered, as the key itself may still lie further along
        // the path.
        if (tombstone < 0 && is_tombstone(slot))
        {
            tombstone = index;
        }
    }
    return tombstone >= 0 ? (uint32_t)tombstone : index;
}

void cutils_strdict_init(cutils_strdict *map, void *user_data, cutils_strdict_alloc_fn allocate,
                         cutils_strdict_release_fn release)
{
    map->count = 0;
    map->live_count = 0;
    clear_slots(map->inline_slots, CUTILS_STRDICT_INLINE_SLOTS);
    map->mask = CUTILS_STRDICT_INLINE_SLOTS - 1;
    // Points into the map itself, so a bytewise copy of the map would still refer to the
    // original's slots.
    map->slots = map->inline_slots;
    map->first = -1;
    map->last = -1;
    map->user_data = user_data;
    map->allocate = allocate;
    map->release = release;
}

// Releases owned keys and an allocated slot array, but not the values. The map ends up empty and
// can be used again with the same callbacks.
void cutils_strdict_term(cutils_strdict *map)
{
    for (int32_t index = map->first; index >= 0; index = map->slots[index].next)
    {
        if (map->slots[index].owned_key != NULL)
        {
            map->release(map->slots[index].owned_key);
        }
    }
    if (map->slots != map->inline_slots)
    {
        map->release(map->slots);
    }
    cutils_strdict_init(map, map->user_data, map->allocate, map->release);
}

// Inserts or replaces. Without copy_key the map keeps the caller's pointer, so that text must stay
// unchanged and alive as long as the entry.
int cutils_strdict_set(cutils_strdict *map, const char *key, void *value, bool copy_key)
{
    // Grows once five eighths of the slots are taken: with 32 slots, count 20 gives 160 >= 160.
    // Tombstones are included because they lengthen probes just as live entries do.
    if ((uint64_t)map->count * 8 >= (uint64_t)map->mask * 5 + 5 && !grow(map))
    {
        return CUTILS_STRDICT_NO_MEMORY;
    }
    const uint64_t length = cutils_strdict_key_check(key);
    if (length == 0)
    {
        return CUTILS_STRDICT_INVALID;
    }
    char *owned_key = NULL;
    if (copy_key)
    {
        // The copy has no terminating NUL; its length is kept in the slot.
        owned_key = static_cast<char *>(map->allocate(map->user_data, (size_t)length));
        if (owned_key == NULL)
        {
            return CUTILS_STRDICT_NO_MEMORY;
        }
        memcpy(owned_key, key, (size_t)length);
    }
    place(map, owned_key != NULL ? owned_key : key, length, cutils_strdict_hash(key, length), value,
          owned_key);
    return CUTILS_STRDICT_OK;
}

int cutils_strdict_get(const cutils_strdict *map, const char *key, void **value_out)
{
    if (value_out != NULL)
    {
        *value_out = NULL;
    }
    const uint64_t length = cutils_strdict_key_check(key);
    if (length == 0)
    {
        return CUTILS_STRDICT_INVALID;
    }
    const cutils_strdict_slot *slot =
        &map->slots[cutils_strdict_find_slot(map, key, length, cutils_strdict_hash(key, length))];
    // An absent key yields an empty slot or a tombstone here.
    if (!is_live(slot))
    {
        return CUTILS_STRDICT_INVALID;
    }
    if (value_out != NULL)
    {
        *value_out = slot->value;
    }
    return CUTILS_STRDICT_OK;
}

bool cutils_strdict_contains(const cutils_strdict *map, const char *key)
{
    // Goes by the result code, so an entry whose value is NULL still counts as present.
    return cutils_strdict_get(map, key, NULL) == CUTILS_STRDICT_OK;
}

int cutils_strdict_remove(cutils_strdict *map, const char *key, void **old_value_out)
{
    if (old_value_out != NULL)
    {
        *old_value_out = NULL;
    }
    const uint64_t length = cutils_strdict_key_check(key);
    if (length == 0)
    {
        return CUTILS_STRDICT_INVALID;
    }
    const uint32_t index = cutils_strdict_find_slot(map, key, length, cutils_strdict_hash(key, length));
    cutils_strdict_slot *slot = &map->slots[index];
    if (!is_live(slot))
    {
        return CUTILS_STRDICT_INVALID;
    }
    if (old_value_out != NULL)
    {
        *old_value_out = slot->value;
    }
    // Must come before the slot is reused, since the links are what join its neighbours.
    unlink_from_order(map, (int32_t)index);
    if (slot->owned_key != NULL)
    {
        map->release(slot->owned_key);
    }
    slot->owned_key = NULL;
    slot->hash = 0;
    slot->value = NULL;
    // Not set to NULL: an empty slot would end the probe early and hide keys placed further along
    // the same path.
    slot->key = tombstone_key;
    slot->key_length = 0;
    --map->live_count;
    return CUTILS_STRDICT_OK;
}

void cutils_strdict_iter_init(cutils_strdict_iter *iter, const cutils_strdict *map)
{
    iter->map = map;
    // Holds a slot index, so a set that grows the map during iteration makes it meaningless.
    iter->index = map->first;
}

cutils_strdict_key cutils_strdict_iter_next(cutils_strdict_iter *iter, void **value_out)
{
    cutils_strdict_key key = {NULL, 0};
    if (iter->index < 0)
    {
        if (value_out != NULL)
        {
            *value_out = NULL;
        }
        return key;
    }
    const cutils_strdict_slot *slot = &iter->map->slots[iter->index];
    key.data = slot->key;
    key.length = slot->key_length;
    if (value_out != NULL)
    {
        *value_out = slot->value;
    }
    // Moves on before returning, so the caller may remove the entry just returned; removing the
    // one after it would cut the iteration short.
    iter->index = slot->next;
    return key;
}
