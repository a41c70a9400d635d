/*
 * Drives a ring of fixed-size slots through its cycle: write_begin claims a slot, write_end
 * publishes it, read_begin takes it and read_end gives it back to the writers. The single-threaded
 * tests pin down when a call must return null and that both publishing and freeing follow ring
 * order. The threaded test runs four writers against one reader and checks the recorded messages
 * afterwards. The fixture terminates the ring after each test, so each test initialises it first.
 */
#include "cutils_ring.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <cstddef>
#include <string>
#include <vector>

namespace
{
class cutils_ring_test : public ::testing::Test
{
  protected:
    void TearDown() override
    {
        // This also runs after a fatal assertion, so a test may return early with slots still
        // claimed.
        cutils_ring_term(&m_ring);
    }
    cutils_ring m_ring;
};

TEST_F(cutils_ring_test, hands_out_every_slot_once_until_one_is_released)
{
    // The last argument is an exponent: 2 gives four slots here, and 0 gives one slot in the last
    // test.
    ASSERT_EQ(cutils_ring_init(&m_ring, 64, 2), 0);
    std::vector<cutils_ring_slot *> slots;
    for (int i = 0; i < 4; ++i)
    {
        cutils_ring_slot *slot = cutils_ring_write_begin(&m_ring);
        ASSERT_NE(slot, nullptr);
        // Slot data lies back to back in one buffer, so slot 2 starts at byte 128.
        EXPECT_EQ(slot->data, static_cast<void *>(m_ring.buffer + 64 * i));
        slots.push_back(slot);
    }
    // With all four slots claimed and none published, both sides get null.
    EXPECT_EQ(cutils_ring_write_begin(&m_ring), nullptr);
    EXPECT_EQ(cutils_ring_read_begin(&m_ring), nullptr);

    // Publishing a slot does not free it, and neither does taking it for reading. Only read_end
    // makes it claimable again.
    cutils_ring_write_end(&m_ring, slots[0]);
    EXPECT_EQ(cutils_ring_write_begin(&m_ring), nullptr);
    cutils_ring_slot *read = cutils_ring_read_begin(&m_ring);
    ASSERT_EQ(read, slots[0]);
    EXPECT_EQ(cutils_ring_write_begin(&m_ring), nullptr);
    cutils_ring_read_end(&m_ring, read);
    // The claim wraps round to slot 0. The next one fails because slots 1 to 3 are still held by
    // their writers.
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
    // The second slot is finished but has to wait in the WRITTEN state, since a reader must not
    // get it ahead of the first.
    cutils_ring_write_end(&m_ring, second);
    EXPECT_EQ(second->state, (uint32_t)CUTILS_RING_SLOT_WRITTEN);
    EXPECT_EQ(cutils_ring_read_begin(&m_ring), nullptr);
    // Finishing the first slot publishes both, so a writer may publish slots that other writers
    // completed earlier.
    cutils_ring_write_end(&m_ring, first);
    EXPECT_EQ(first->state, (uint32_t)CUTILS_RING_SLOT_PUBLISHED);
    EXPECT_EQ(second->state, (uint32_t)CUTILS_RING_SLOT_PUBLISHED);

    /* Releases out of order free nothing until the earlier slot is released. */
    cutils_ring_slot *read_first = cutils_ring_read_begin(&m_ring);
    cutils_ring_slot *read_second = cutils_ring_read_begin(&m_ring);
    ASSERT_EQ(read_first, first);
    ASSERT_EQ(read_second, second);
    EXPECT_EQ(cutils_ring_read_begin(&m_ring), nullptr);
    // These two claims use up the rest of the ring, so a later successful claim can only come from
    // a released slot.
    ASSERT_NE(cutils_ring_write_begin(&m_ring), nullptr);
    ASSERT_NE(cutils_ring_write_begin(&m_ring), nullptr);
    cutils_ring_read_end(&m_ring, read_second);
    EXPECT_EQ(cutils_ring_write_begin(&m_ring), nullptr);
    // Releasing the earlier slot frees both at once, and they are claimed again in ring order.
    cutils_ring_read_end(&m_ring, read_first);
    EXPECT_EQ(cutils_ring_write_begin(&m_ring), first);
    EXPECT_EQ(cutils_ring_write_begin(&m_ring), second);
}

/* Several writers and one reader: every message arrives whole, and the reader sees the slots
 * in the order the writers claimed them. The reader only records what it sees; the checks
 * come once every writer has been stopped and joined, so a failure cannot leave a thread
 * running into the fixture's teardown. */
struct concurrent_run
{
    cutils_ring *ring;
    int writer;
    int messages;
    // One flag is shared by all writers; it is read and written with atomic operations only.
    bool *stop;
};

constexpr int writer_count = 4;
constexpr int messages_per_writer = 2000;

bool stopped(const concurrent_run *run)
{
    // The acquire load pairs with the release store the test makes before joining.
    return __atomic_load_n(run->stop, __ATOMIC_ACQUIRE);
}

// Writes numbered messages such as "w2 m17". The stop flag is looked at only while the ring is
// full, so a writer that keeps finding free slots finishes all its messages.
void *writer_main(void *argument)
{
    concurrent_run *run = static_cast<concurrent_run *>(argument);
    for (int i = 0; i < run->messages; ++i)
    {
        cutils_ring_slot *slot;
        while ((slot = cutils_ring_write_begin(run->ring)) == NULL)
        {
            if (stopped(run))
            {
                return NULL;
            }
            // Giving up the processor lets the reader drain the ring when there are fewer cores
            // than threads.
            sched_yield();
        }
        /* The claim order is the slot's position in the write sequence. */
        snprintf(static_cast<char *>(slot->data), run->ring->slot_size, "w%d m%d", run->writer, i);
        // The text has to be complete before this call, because from here on the reader may see
        // the slot.
        cutils_ring_write_end(run->ring, slot);
    }
    return NULL;
}

uint64_t monotonic_ms()
{
    // The monotonic clock does not jump when the system time is set, so the stall limit measures
    // real waiting. 2 s and 500000000 ns give 2500.
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (uint64_t)now.tv_sec * 1000u + (uint64_t)now.tv_nsec / 1000000u;
}

// Holds a copy of the text, because the slot can be overwritten as soon as it is released.
struct received_message
{
    std::ptrdiff_t slot;
    std::string text;
};

TEST_F(cutils_ring_test, concurrent_writers_publish_whole_messages_in_claim_order)
{
    ASSERT_EQ(cutils_ring_init(&m_ring, 32, 3), 0);
    // The flag and the arrays below live on this stack frame and the threads use them, so no
    // return may happen between the first start and the last join.
    bool stop = false;
    pthread_t threads[writer_count];
    concurrent_run runs[writer_count];
    int started = 0;
    // After the loop, started is the number of threads that really run. If it falls short, the
    // reading loop is skipped and only those threads are joined.
    for (; started < writer_count; ++started)
    {
        runs[started] = {&m_ring, started, messages_per_writer, &stop};
        if (pthread_create(&threads[started], NULL, writer_main, &runs[started]) != 0)
        {
            break;
        }
    }

    /* The reader gives up when nothing arrives for a long while, instead of hanging. */
    std::vector<received_message> received;
    received.reserve(writer_count * messages_per_writer);
    uint64_t last_arrival = monotonic_ms();
    bool stalled = false;
    while (started == writer_count && received.size() < (size_t)(writer_count * messages_per_writer))
    {
        cutils_ring_slot *slot = cutils_ring_read_begin(&m_ring);
        if (slot == NULL)
        {
            if (monotonic_ms() - last_arrival > 30000)
            {
                stalled = true;
                break;
            }
            sched_yield();
            continue;
        }
        last_arrival = monotonic_ms();
        // The index and text are recorded before read_end hands the slot back to the writers.
        received.push_back({slot - m_ring.slots, std::string(static_cast<char *>(slot->data))});
        cutils_ring_read_end(&m_ring, slot);
    }
    // Writers spinning on a full ring leave only through this flag; without it a stalled run would
    // hang in the joins.
    __atomic_store_n(&stop, true, __ATOMIC_RELEASE);
    for (int w = 0; w < started; ++w)
    {
        pthread_join(threads[w], NULL);
    }

    ASSERT_EQ(started, writer_count) << "a writer thread could not be started";
    EXPECT_FALSE(stalled) << "no message for 30 s after " << received.size();
    ASSERT_EQ(received.size(), (size_t)(writer_count * messages_per_writer));
    int next_expected[writer_count] = {};
    for (size_t i = 0; i < received.size(); ++i)
    {
        SCOPED_TRACE("message " + std::to_string(i) + ": " + received[i].text);
        // Claims go round the ring one slot at a time, so message i must sit in slot i modulo the
        // slot count. With 8 slots, message 9 is in slot 1.
        ASSERT_EQ(received[i].slot, (std::ptrdiff_t)(i % m_ring.slot_count));
        int writer = -1;
        int message = -1;
        ASSERT_EQ(sscanf(received[i].text.c_str(), "w%d m%d", &writer, &message), 2);
        ASSERT_GE(writer, 0);
        ASSERT_LT(writer, writer_count);
        /* Each writer's own messages stay in its order. */
        EXPECT_EQ(message, next_expected[writer]);
        // Taking the number from the message, not counting up, makes one gap fail once instead of
        // failing the rest of that writer's messages.
        next_expected[writer] = message + 1;
    }
    for (int w = 0; w < writer_count; ++w)
    {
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
        // The only slot is taken, so a second claim fails until the reader has released it.
        EXPECT_EQ(cutils_ring_write_begin(&m_ring), nullptr);
        cutils_ring_write_end(&m_ring, slot);
        ASSERT_EQ(cutils_ring_read_begin(&m_ring), slot);
        cutils_ring_read_end(&m_ring, slot);
    }
}
} // namespace
