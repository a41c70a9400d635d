/* Every cache-maintenance and barrier instruction the header issues is recorded here. */
#include <stdint.h>
#include <string>
#include <vector>

namespace
{
struct observed_instruction
{
    std::string instruction;
    uintptr_t address;
    bool operator==(const observed_instruction &other) const
    {
        return instruction == other.instruction && address == other.address;
    }
};
std::vector<observed_instruction> observed;
} // namespace
#define OSU_ARCH_OBSERVE(instruction, address) observed.push_back({instruction, (uintptr_t)(address)})

#include "osu_arch.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <ostream>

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

std::ostream &operator<<(std::ostream &stream, const observed_instruction &seen)
{
    return stream << seen.instruction << " 0x" << std::hex << seen.address << std::dec;
}

/* The CPU's own answer, not derived from this header: glibc asks the CPU (CPUID on x86_64,
 * CTR_EL0 on AArch64); the kernel's cache description is the fallback on a host where glibc
 * has none. qemu-user 7.2 reports CTR_EL0 0x80038003 to AArch64 programs: DminLine 3, 32-byte
 * lines. */
long known_dcache_line_size()
{
    const long from_libc = sysconf(_SC_LEVEL1_DCACHE_LINESIZE);
    if (from_libc > 0)
    {
        return from_libc;
    }
#if OSU_ARCH_HOST_STAND_IN
    long from_kernel = 0;
    std::ifstream("/sys/devices/system/cpu/cpu0/cache/index0/coherency_line_size") >> from_kernel;
    return from_kernel;
#else
    return 0;
#endif
}

TEST(osu_arch, cache_line_size_is_the_cpus_smallest_data_cache_line)
{
    const long known = known_dcache_line_size();
    if (known <= 0)
    {
        GTEST_SKIP() << "this machine does not tell its data-cache line size";
    }
    EXPECT_EQ((long)osu_arch_dcache_line_size(), known);
}

/* Cleaning a range reaches each line that holds a byte of it once, lowest first, then one
 * barrier; an empty range has the barrier only. */
TEST(osu_arch, cleaning_a_range_cleans_every_line_it_touches_then_a_barrier)
{
    const uintptr_t line = osu_arch_dcache_line_size();
    ASSERT_GE(line, 16u);
    void *memory = aligned_alloc(4096, 3 * 4096);
    ASSERT_NE(memory, nullptr);
    const uintptr_t base = (uintptr_t)memory;
    const struct
    {
        size_t offset;
        size_t size;
    } cases[] = {
        {0, 0}, {5, 0}, {0, 1}, {3, 128}, {1, 4000}, {64, 64}, {63, 2}, {4096 - 1, 4096 + 2},
    };
    for (const auto &c : cases)
    {
        SCOPED_TRACE(std::to_string(c.offset) + "+" + std::to_string(c.size));
        const uintptr_t start = base + c.offset;
        const uintptr_t end = start + c.size;
        std::vector<observed_instruction> expected;
        for (uintptr_t candidate = base; candidate < base + 3 * 4096; candidate += line)
        {
            if (candidate < end && candidate + line > start)
            {
                expected.push_back({"dc cvac", candidate});
            }
        }
        expected.push_back({"dsb sy", 0});
        observed.clear();
        osu_arch_dcache_clean_range((const void *)start, c.size);
        EXPECT_EQ(observed, expected);
    }
    free(memory);
}
} // namespace
