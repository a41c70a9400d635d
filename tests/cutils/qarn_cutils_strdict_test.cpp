/*
 * Tests a map from strings to untyped pointers that iterates in insertion order. The fixture gives
 * the map an allocator that counts live blocks, and after each test the count must be back at
 * zero, so leaks show up without a check in the test itself. Several tests also look into the
 * map's fields to see when it grows and how it treats removed keys. In the results checked here, 0
 * is success, 2 a failed allocation and 3 a missing or unacceptable key.
 */
#include "cutils_strdict.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <string>
#include <vector>

namespace
{
/* Counts live blocks so that every allocation is seen released. */
struct allocator_state
{
    int live_blocks;
    int fail_from; /* allocation number from which to fail, -1 never */
    // Advances only while fail_from is not negative, since the condition in counting_alloc stops
    // early otherwise.
    int calls;
};

// With fail_from 2 and calls 0, two allocations succeed and the later ones return null. A failed
// one is not counted as live.
void *counting_alloc(void *user_data, size_t size)
{
    allocator_state *state = static_cast<allocator_state *>(user_data);
    if (state->fail_from >= 0 && state->calls++ >= state->fail_from)
    {
        return NULL;
    }
    ++state->live_blocks;
    return malloc(size);
}

// The release callback gets just the memory pointer, so it finds its state here. SetUp has to set
// this before the map can release anything.
allocator_state *current_state;

void counting_release(void *memory)
{
    --current_state->live_blocks;
    free(memory);
}

class cutils_strdict_test : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // No live blocks, no forced failures, no calls.
        m_state = {0, -1, 0};
        current_state = &m_state;
        cutils_strdict_init(&m_map, &m_state, counting_alloc, counting_release);
    }
    void TearDown() override
    {
        // The map has to give up its blocks before the count is checked.
        cutils_strdict_term(&m_map);
        EXPECT_EQ(m_state.live_blocks, 0);
    }

    // Walks the map with its iterator until a key with null data marks the end. Keys are rebuilt
    // from pointer and length, and null is passed for the value because just the order is wanted.
    std::vector<std::string> order()
    {
        std::vector<std::string> keys;
        cutils_strdict_iter iter;
        cutils_strdict_iter_init(&iter, &m_map);
        for (cutils_strdict_key key = cutils_strdict_iter_next(&iter, NULL); key.data != NULL;
             key = cutils_strdict_iter_next(&iter, NULL))
        {
            keys.emplace_back(key.data, key.length);
        }
        return keys;
    }

    // Small numbers stand in for pointers; the tests compare them and do not follow them.
    static void *value_of(int n)
    {
        return reinterpret_cast<void *>(static_cast<uintptr_t>(n));
    }

    allocator_state m_state;
    cutils_strdict m_map;
};

TEST_F(cutils_strdict_test, grows_past_the_inline_slots_keeping_order_and_values)
{
    std::vector<std::string> keys;
    for (int i = 0; i < 20; ++i)
    {
        keys.push_back("key" + std::to_string(i));
        ASSERT_EQ(cutils_strdict_set(&m_map, keys.back().c_str(), value_of(i + 1), true), 0);
    }
    // A mask of 31 means 32 slots. Twenty keys still fit the slots stored inside the map, and the
    // 21st moves it to 64 slots in allocated memory.
    EXPECT_EQ(m_map.mask, 31u);
    EXPECT_EQ(m_map.slots, m_map.inline_slots);
    keys.push_back("key20");
    ASSERT_EQ(cutils_strdict_set(&m_map, "key20", value_of(21), true), 0);
    EXPECT_EQ(m_map.mask, 63u);
    EXPECT_NE(m_map.slots, m_map.inline_slots);
    for (int i = 21; i < 200; ++i)
    {
        keys.push_back("key" + std::to_string(i));
        ASSERT_EQ(cutils_strdict_set(&m_map, keys.back().c_str(), value_of(i + 1), true), 0);
    }
    EXPECT_EQ(order(), keys);
    EXPECT_EQ(m_map.live_count, 200u);
    // Stored values start at 1, so a lookup that left the null in place would fail the comparison.
    for (int i = 0; i < 200; ++i)
    {
        void *value = NULL;
        ASSERT_EQ(cutils_strdict_get(&m_map, keys[i].c_str(), &value), 0) << keys[i];
        EXPECT_EQ(value, value_of(i + 1));
    }
}

TEST_F(cutils_strdict_test, replacing_a_key_keeps_its_place)
{
    ASSERT_EQ(cutils_strdict_set(&m_map, "a", value_of(1), true), 0);
    ASSERT_EQ(cutils_strdict_set(&m_map, "b", value_of(2), true), 0);
    // The third set changes the value only: "a" stays ahead of "b".
    ASSERT_EQ(cutils_strdict_set(&m_map, "a", value_of(3), true), 0);
    EXPECT_EQ(order(), (std::vector<std::string>{"a", "b"}));
    void *value = NULL;
    ASSERT_EQ(cutils_strdict_get(&m_map, "a", &value), 0);
    EXPECT_EQ(value, value_of(3));
    EXPECT_EQ(m_map.live_count, 2u);
    // One block per copied key. A second copy of "a" that was kept would make it three.
    EXPECT_EQ(m_state.live_blocks, 2);
}

TEST_F(cutils_strdict_test, removal_leaves_a_tombstone_that_reinsertion_reuses)
{
    for (const char *key : {"one", "two", "three"})
    {
        ASSERT_EQ(cutils_strdict_set(&m_map, key, value_of(1), true), 0);
    }
    // The key check returns the length, which find_slot and the hash both need.
    const uint64_t length = cutils_strdict_key_check("two");
    // Remembered so that the reinsertion below can be shown to land in the same slot.
    const uint32_t slot = cutils_strdict_find_slot(&m_map, "two", length, cutils_strdict_hash("two", length));
    void *old = NULL;
    ASSERT_EQ(cutils_strdict_remove(&m_map, "two", &old), 0);
    EXPECT_EQ(old, value_of(1));
    EXPECT_FALSE(cutils_strdict_contains(&m_map, "two"));
    // Removing an absent key reports 3 and also clears the output pointer.
    EXPECT_EQ(cutils_strdict_remove(&m_map, "two", &old), 3);
    EXPECT_EQ(old, nullptr);
    EXPECT_EQ(m_map.live_count, 2u);
    // The count includes the tombstone, while live_count has dropped to 2.
    EXPECT_EQ(m_map.count, 3u);
    EXPECT_EQ(order(), (std::vector<std::string>{"one", "three"}));

    // Reinsertion takes over the tombstone, so the count stays at 3, yet the key moves to the end
    // of the order.
    ASSERT_EQ(cutils_strdict_set(&m_map, "two", value_of(2), true), 0);
    EXPECT_EQ(cutils_strdict_find_slot(&m_map, "two", length, cutils_strdict_hash("two", length)), slot);
    EXPECT_EQ(m_map.count, 3u);
    EXPECT_EQ(order(), (std::vector<std::string>{"one", "three", "two"}));
}

/* Colliding keys all probe past one another; removing one in the middle of a probe path must
 * not hide the ones behind it. */
TEST_F(cutils_strdict_test, keys_behind_a_tombstone_stay_reachable)
{
    std::vector<std::string> keys;
    // Masking with 31 matches the initial 32 slots, so keys that agree here start probing at the
    // same slot.
    const uint32_t wanted = cutils_strdict_hash("seed", 4) & 31;
    // Tries k0, k1 and so on until four keys share that starting slot.
    for (int i = 0; keys.size() < 4; ++i)
    {
        std::string key = "k" + std::to_string(i);
        if ((cutils_strdict_hash(key.c_str(), key.size()) & 31) == wanted)
        {
            keys.push_back(key);
        }
    }
    for (const std::string &key : keys)
    {
        ASSERT_EQ(cutils_strdict_set(&m_map, key.c_str(), value_of(7), true), 0);
    }
    // The second of four colliding keys was placed before the last two, so its tombstone lies on
    // their probe path. A search that stopped there would lose them.
    ASSERT_EQ(cutils_strdict_remove(&m_map, keys[1].c_str(), NULL), 0);
    EXPECT_TRUE(cutils_strdict_contains(&m_map, keys[0].c_str()));
    EXPECT_FALSE(cutils_strdict_contains(&m_map, keys[1].c_str()));
    EXPECT_TRUE(cutils_strdict_contains(&m_map, keys[2].c_str()));
    EXPECT_TRUE(cutils_strdict_contains(&m_map, keys[3].c_str()));
}

/* A tombstone is a sentinel: a real key with the text a tombstone might have had is an
 * ordinary key, before and after removals. */
TEST_F(cutils_strdict_test, any_text_is_a_real_key)
{
    // Adding and removing "x" puts a tombstone in the table before the unusual keys arrive.
    ASSERT_EQ(cutils_strdict_set(&m_map, "x", value_of(1), true), 0);
    ASSERT_EQ(cutils_strdict_remove(&m_map, "x", NULL), 0);
    for (const char *key : {"<dummy>", "\x01"})
    {
        ASSERT_EQ(cutils_strdict_set(&m_map, key, value_of(5), true), 0) << key;
        void *value = NULL;
        EXPECT_EQ(cutils_strdict_get(&m_map, key, &value), 0) << key;
        EXPECT_EQ(value, value_of(5));
    }
    EXPECT_EQ(order(), (std::vector<std::string>{"<dummy>", "\x01"}));
    ASSERT_EQ(cutils_strdict_remove(&m_map, "<dummy>", NULL), 0);
    EXPECT_FALSE(cutils_strdict_contains(&m_map, "<dummy>"));
}

// Keys of 1 to 1024 bytes are accepted. An empty key, one of 1025 bytes and a null pointer are
// refused with 3, the same code as for an absent key.
TEST_F(cutils_strdict_test, key_lengths_are_checked)
{
    const std::string longest(1024, 'k');
    const std::string too_long(1025, 'k');
    EXPECT_EQ(cutils_strdict_set(&m_map, "", value_of(1), true), 3);
    EXPECT_EQ(cutils_strdict_set(&m_map, too_long.c_str(), value_of(1), true), 3);
    EXPECT_EQ(cutils_strdict_set(&m_map, NULL, value_of(1), true), 3);
    EXPECT_EQ(cutils_strdict_set(&m_map, longest.c_str(), value_of(1), true), 0);
    EXPECT_TRUE(cutils_strdict_contains(&m_map, longest.c_str()));
    // Starts non-null to show that a failed lookup overwrites the output with null.
    void *value = value_of(9);
    EXPECT_EQ(cutils_strdict_get(&m_map, too_long.c_str(), &value), 3);
    EXPECT_EQ(value, nullptr);
    EXPECT_EQ(cutils_strdict_get(&m_map, "absent", &value), 3);
}

TEST_F(cutils_strdict_test, keys_are_compared_by_length_and_bytes)
{
    EXPECT_EQ(cutils_strdict_key_compare("abc", 3, "abc", 3), 0);
    // A key that is the beginning of another sorts before it.
    EXPECT_EQ(cutils_strdict_key_compare("ab", 2, "abc", 3), -1);
    EXPECT_EQ(cutils_strdict_key_compare("abc", 3, "ab", 2), 1);
    EXPECT_EQ(cutils_strdict_key_compare("abd", 3, "abc", 3), 1);
    /* A key and a longer key sharing its bytes are two keys. */
    ASSERT_EQ(cutils_strdict_set(&m_map, "ab", value_of(1), true), 0);
    ASSERT_EQ(cutils_strdict_set(&m_map, "abc", value_of(2), true), 0);
    EXPECT_EQ(m_map.live_count, 2u);
    /* FNV-1a over the bytes from the last to the first. */
    EXPECT_EQ(cutils_strdict_hash("a", 1), 0xe40c292cu);
    // Feeding c, b, a by hand gives the hash of "abc" because the hash walks from the last byte.
    // The product wraps modulo 2 to the power 32, and the unsigned cast keeps bytes above 127 from
    // being sign-extended.
    uint32_t forward = 0x811c9dc5u;
    for (const char c : {'c', 'b', 'a'})
    {
        forward = (forward ^ (unsigned char)c) * 16777619u;
    }
    EXPECT_EQ(cutils_strdict_hash("abc", 3), forward);
}

TEST_F(cutils_strdict_test, uncopied_keys_point_at_the_callers_text)
{
    // With false as the last argument the map stores this very pointer, so the text must outlive
    // the map; static storage ensures that.
    static const char key[] = "static";
    ASSERT_EQ(cutils_strdict_set(&m_map, key, value_of(1), false), 0);
    cutils_strdict_iter iter;
    cutils_strdict_iter_init(&iter, &m_map);
    void *value = NULL;
    const cutils_strdict_key first = cutils_strdict_iter_next(&iter, &value);
    EXPECT_EQ(first.data, key);
    EXPECT_EQ(first.length, 6u);
    EXPECT_EQ(value, value_of(1));
    EXPECT_EQ(cutils_strdict_iter_next(&iter, &value).data, nullptr);
    // An uncopied key in the inline slots needs no allocation at all.
    EXPECT_EQ(m_state.live_blocks, 0);
}

TEST_F(cutils_strdict_test, failed_growth_leaves_the_map_unchanged)
{
    for (int i = 0; i < 20; ++i)
    {
        ASSERT_EQ(cutils_strdict_set(&m_map, ("key" + std::to_string(i)).c_str(), value_of(i), true), 0);
    }
    // From here the next allocation fails, and the 21st key is the one that needs a larger table.
    m_state.fail_from = 0;
    m_state.calls = 0;
    EXPECT_EQ(cutils_strdict_set(&m_map, "key20", value_of(20), true), 2);
    // Size, count and keys are as before the failed call. TearDown also confirms that the failure
    // left no block behind.
    EXPECT_EQ(m_map.mask, 31u);
    EXPECT_EQ(m_map.live_count, 20u);
    EXPECT_FALSE(cutils_strdict_contains(&m_map, "key20"));
    EXPECT_TRUE(cutils_strdict_contains(&m_map, "key19"));
    // Once allocation works again, the same insertion succeeds and grows the table.
    m_state.fail_from = -1;
    EXPECT_EQ(cutils_strdict_set(&m_map, "key20", value_of(20), true), 0);
    EXPECT_EQ(m_map.mask, 63u);
}
} // namespace
