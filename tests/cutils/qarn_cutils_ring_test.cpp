#include "cutils_ring.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <vector>

namespace
{
class cutils_ring_test : public ::testing::Test
{
  protected:
    void TearDown() override
    {
        cutils_ring_term(&m_ring);
    }
    cutils_ring m_ring;
};

TEST_F(cutils_ring_test, hands_out_every_slot_once_until_one_is_released)
{
    ASSERT_EQ(cutils_ring_init(&m_ring, 64, 2), 0);
    std::vector<cutils_ring_slot *> slots;
    for (int i = 0; i < 4; ++i)
    {
        cutils_ring_slot *slot = cutils_ring_write_begin(&m_ring);
        ASSERT_NE(slot, nullptr);
        EXPECT_EQ(slot->data, static_cast<void *>(m_ring.buffer + 64 * i));
        slots.push_back(slot);
    }
    EXPECT_EQ(cutils_ring_write_begin(&m_ring), nullptr);
    EXPECT_EQ(cutils_ring_read_begin(&m_ring), nullptr);

    cutils_ring_write_end(&m_ring, slots[0]);
    EXPECT_EQ(cutils_ring_write_begin(&m_ring), nullptr);
    cutils_ring_slot *read = cutils_ring_read_begin(&m_ring);
    ASSERT_EQ(read, slots[0]);
    EXPECT_EQ(cutils_ring_write_begin(&m_ring), nullptr);
    cutils_ring_read_end(&m_ring, read);
    EXPECT_EQ(cutils_ring_write_begin(&m_ring), slots[0]);
    EXPECT_EQ(cutils_ring_write_begin(&m_ring), nullptr);
}

TEST_F(cutils_ring_test, slots_publish_in_ring_order_whatever_order_writers_finish)
{
    ASSERT_EQ(cutils_ring_init(&m_ring, 16, 2), 0);
    cutils_ring_slot *first = cutils_ring_write_begin(&m_ring);
    cutils_ring_slot *second = cutils_ring_write_begin(&m_ring);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    cutils_ring_write_end(&m_ring, second);
    EXPECT_EQ(second->state, (uint32_t)CUTILS_RING_SLOT_WRITTEN);
    EXPECT_EQ(cutils_ring_read_begin(&m_ring), nullptr);
    cutils_ring_write_end(&m_ring, first);
    EXPECT_EQ(first->state, (uint32_t)CUTILS_RING_SLOT_PUBLISHED);
    EXPECT_EQ(second->state, (uint32_t)CUTILS_RING_SLOT_PUBLISHED);

    /* Releases out of order free nothing until the earlier slot is released. */
    cutils_ring_slot *read_first = cutils_ring_read_begin(&m_ring);
    cutils_ring_slot *read_second = cutils_ring_read_begin(&m_ring);
    ASSERT_EQ(read_first, first);
    ASSERT_EQ(read_second, second);
    EXPECT_EQ(cutils_ring_read_begin(&m_ring), nullptr);
    ASSERT_NE(cutils_ring_write_begin(&m_ring), nullptr);
    ASSERT_NE(cutils_ring_write_begin(&m_ring), nullptr);
    cutils_ring_read_end(&m_ring, read_second);
    EXPECT_EQ(cutils_ring_write_begin(&m_ring), nullptr);
    cutils_ring_read_end(&m_ring, read_first);
    EXPECT_EQ(cutils_ring_write_begin(&m_ring), first);
    EXPECT_EQ(cutils_ring_write_begin(&m_ring), second);
}

/* Several writers and one reader: every message arrives whole, and the reader sees the slots
 * in the order the writers claimed them. */
struct concurrent_run
{
    cutils_ring *ring;
    int writer;
    int messages;
};

constexpr int writer_count = 4;
constexpr int messages_per_writer = 2000;

void *writer_main(void *argument)
{
    concurrent_run *run = static_cast<concurrent_run *>(argument);
    for (int i = 0; i < run->messages; ++i)
    {
        cutils_ring_slot *slot;
        while ((slot = cutils_ring_write_begin(run->ring)) == NULL)
        {
            sched_yield();
        }
        /* The claim order is the slot's position in the write sequence. */
        snprintf(static_cast<char *>(slot->data), run->ring->slot_size, "w%d m%d", run->writer, i);
        cutils_ring_write_end(run->ring, slot);
    }
    return NULL;
}

TEST_F(cutils_ring_test, concurrent_writers_publish_whole_messages_in_claim_order)
{
    ASSERT_EQ(cutils_ring_init(&m_ring, 32, 3), 0);
    pthread_t threads[writer_count];
    concurrent_run runs[writer_count];
    for (int w = 0; w < writer_count; ++w)
    {
        runs[w] = {&m_ring, w, messages_per_writer};
        ASSERT_EQ(pthread_create(&threads[w], NULL, writer_main, &runs[w]), 0);
    }
    int next_expected[writer_count] = {};
    cutils_ring_slot *expected_slot = &m_ring.slots[0];
    for (int received = 0; received < writer_count * messages_per_writer; ++received)
    {
        cutils_ring_slot *slot;
        while ((slot = cutils_ring_read_begin(&m_ring)) == NULL)
        {
            sched_yield();
        }
        ASSERT_EQ(slot, expected_slot);
        expected_slot = &m_ring.slots[(slot - m_ring.slots + 1) % m_ring.slot_count];
        int writer = -1;
        int message = -1;
        ASSERT_EQ(sscanf(static_cast<char *>(slot->data), "w%d m%d", &writer, &message), 2);
        ASSERT_GE(writer, 0);
        ASSERT_LT(writer, writer_count);
        /* Each writer's own messages stay in its order. */
        EXPECT_EQ(message, next_expected[writer]);
        next_expected[writer] = message + 1;
        cutils_ring_read_end(&m_ring, slot);
    }
    for (int w = 0; w < writer_count; ++w)
    {
        pthread_join(threads[w], NULL);
        EXPECT_EQ(next_expected[w], messages_per_writer);
    }
    EXPECT_EQ(cutils_ring_read_begin(&m_ring), nullptr);
}

TEST_F(cutils_ring_test, a_single_slot_ring_cycles)
{
    ASSERT_EQ(cutils_ring_init(&m_ring, 8, 0), 0);
    for (int i = 0; i < 3; ++i)
    {
        cutils_ring_slot *slot = cutils_ring_write_begin(&m_ring);
        ASSERT_EQ(slot, &m_ring.slots[0]);
        EXPECT_EQ(cutils_ring_write_begin(&m_ring), nullptr);
        cutils_ring_write_end(&m_ring, slot);
        ASSERT_EQ(cutils_ring_read_begin(&m_ring), slot);
        cutils_ring_read_end(&m_ring, slot);
    }
}
} // namespace
