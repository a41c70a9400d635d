#include "osu_arch.h"

#include <gtest/gtest.h>

#include <time.h>
#include <vector>

namespace
{
uint64_t monotonic_raw_ns()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC_RAW, &now);
    return (uint64_t)now.tv_sec * 1000000000ull + (uint64_t)now.tv_nsec;
}

TEST(osu_arch, counter_runs_forward_at_its_reported_frequency)
{
    const uint64_t frequency = osu_arch_cntfrq_read();
    /* The host stand-in and qemu-user both report 62.5 MHz. */
    EXPECT_EQ(frequency, 62500000u);

    uint64_t previous = osu_arch_counter_read();
    for (int i = 0; i < 1000; ++i)
    {
        const uint64_t now = osu_arch_counter_read();
        ASSERT_GE(now, previous);
        previous = now;
    }

    const uint64_t start_ns = monotonic_raw_ns();
    const uint64_t start_ticks = osu_arch_counter_read();
    const struct timespec pause = {0, 30 * 1000 * 1000};
    nanosleep(&pause, NULL);
    const uint64_t ticks = osu_arch_counter_read() - start_ticks;
    const uint64_t elapsed_ns = monotonic_raw_ns() - start_ns;
    const double counted_ns = (double)ticks * 1e9 / (double)frequency;
    EXPECT_GT(counted_ns, (double)elapsed_ns * 0.8);
    EXPECT_LT(counted_ns, (double)elapsed_ns * 1.2 + 1e6);
}

TEST(osu_arch, cache_line_size_comes_from_the_cache_type_register)
{
    const uint32_t line = osu_arch_dcache_line_size();
    EXPECT_EQ(line, 4u << ((osu_arch_ctr_read() >> 16) & 0xf));
    EXPECT_GE(line, 16u);
    EXPECT_LE(line, 2048u);
    EXPECT_EQ(line & (line - 1), 0u);
}

TEST(osu_arch, cleaning_a_range_keeps_its_contents)
{
    std::vector<unsigned char> buffer(4096 + 128);
    for (size_t i = 0; i < buffer.size(); ++i)
    {
        buffer[i] = (unsigned char)(i * 7);
    }
    /* Unaligned start and odd sizes cover partial first and last lines. */
    osu_arch_dcache_clean_range(buffer.data() + 3, 128);
    osu_arch_dcache_clean_range(buffer.data() + 1, 4000);
    osu_arch_dcache_clean_range(buffer.data(), 0);
    osu_arch_dsb_sy();
    osu_arch_isb();
    for (size_t i = 0; i < buffer.size(); ++i)
    {
        ASSERT_EQ(buffer[i], (unsigned char)(i * 7));
    }
}
} // namespace
