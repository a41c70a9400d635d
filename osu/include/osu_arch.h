#ifndef OSU_ARCH_H
#define OSU_ARCH_H

/* The few AArch64 instructions the kernel-driver code needs: the virtual counter and its
 * frequency, the cache type register, data-cache clean by address and barriers. An AArch64
 * build executes them; a host (x86_64) build stands in with CLOCK_MONOTONIC_RAW at a fixed
 * frequency and no-op cache maintenance. The choice is made when the code is compiled. */

#include <stddef.h>
#include <stdint.h>

/* Cache maintenance and barriers leave nothing a program can see. A translation unit that
 * wants to see them (a test) defines OSU_ARCH_OBSERVE(instruction, address) before including
 * this header; it is called with "dc cvac" and the address for each line cleaned and with
 * "dsb sy" and NULL for each barrier, on both builds, next to the instruction itself. */
#ifndef OSU_ARCH_OBSERVE
#define OSU_ARCH_OBSERVE(instruction, address) ((void)(address))
#endif

#if defined(__aarch64__)

#define OSU_ARCH_HOST_STAND_IN 0

static inline void osu_arch_isb(void)
{
    __asm__ volatile("isb" ::: "memory");
}

static inline void osu_arch_dsb_sy(void)
{
    OSU_ARCH_OBSERVE("dsb sy", NULL);
    __asm__ volatile("dsb sy" ::: "memory");
}

/* CNTVCT_EL0 as is; osu_arch_counter_read puts an ISB before it. */
static inline uint64_t osu_arch_cntvct_read(void)
{
    uint64_t value;
    __asm__ volatile("mrs %0, cntvct_el0" : "=r"(value));
    return value;
}

static inline uint64_t osu_arch_cntfrq_read(void)
{
    uint64_t value;
    __asm__ volatile("mrs %0, cntfrq_el0" : "=r"(value));
    return value;
}

static inline uint64_t osu_arch_ctr_read(void)
{
    uint64_t value;
    __asm__ volatile("mrs %0, ctr_el0" : "=r"(value));
    return value;
}

/* Clean one data-cache line to the point of coherency (DC CVAC). */
static inline void osu_arch_dc_cvac(const void *address)
{
    OSU_ARCH_OBSERVE("dc cvac", address);
    __asm__ volatile("dc cvac, %0" ::"r"(address) : "memory");
}

#elif defined(__x86_64__)

#include <time.h>

#define OSU_ARCH_HOST_STAND_IN   1

/* The host counter runs at the frequency qemu-user reports for AArch64 (62.5 MHz), one tick
 * per 16 ns of CLOCK_MONOTONIC_RAW, so that timings read alike on both builds. */
#define OSU_ARCH_HOST_COUNTER_HZ 62500000ull
/* DminLine 4: 64-byte lines. */
#define OSU_ARCH_HOST_CTR        0x84448004ull

static inline void osu_arch_isb(void)
{
    __asm__ volatile("" ::: "memory");
}

static inline void osu_arch_dsb_sy(void)
{
    OSU_ARCH_OBSERVE("dsb sy", NULL);
    __asm__ volatile("mfence" ::: "memory");
}

static inline uint64_t osu_arch_cntvct_read(void)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC_RAW, &now);
    return ((uint64_t)now.tv_sec * 1000000000ull + (uint64_t)now.tv_nsec) /
           (1000000000ull / OSU_ARCH_HOST_COUNTER_HZ);
}

static inline uint64_t osu_arch_cntfrq_read(void)
{
    return OSU_ARCH_HOST_COUNTER_HZ;
}

static inline uint64_t osu_arch_ctr_read(void)
{
    return OSU_ARCH_HOST_CTR;
}

/* Host caches are coherent with everything the host build talks to. */
static inline void osu_arch_dc_cvac(const void *address)
{
    OSU_ARCH_OBSERVE("dc cvac", address);
}

#else
#error "osu_arch.h: no implementation for this architecture"
#endif

/* ISB, then the virtual counter: a reading that is not taken early. */
static inline uint64_t osu_arch_counter_read(void)
{
    osu_arch_isb();
    return osu_arch_cntvct_read();
}

/* Smallest data-cache line in bytes: 4 << CTR_EL0.DminLine (bits 16-19). */
static inline uint32_t osu_arch_dcache_line_size(void)
{
    return 4u << ((osu_arch_ctr_read() >> 16) & 0xf);
}

/* Cleans every data-cache line that covers the range to the point of coherency, then DSB SY. */
static inline void osu_arch_dcache_clean_range(const void *address, size_t size)
{
    const uintptr_t line = osu_arch_dcache_line_size();
    const uintptr_t end = (uintptr_t)address + size;
    for (uintptr_t cursor = (uintptr_t)address & ~(line - 1); cursor < end; cursor += line)
    {
        osu_arch_dc_cvac((const void *)cursor);
    }
    osu_arch_dsb_sy();
}

#endif
