/*
 * Reads a 64-bit time counter: the virtual count register on AArch64, raw monotonic time in
 * nanoseconds elsewhere.
 */
#include "qhost_gpu_clock.h"

#include <time.h>

uint64_t qhost_gpu_clock_counter(void)
{
#if defined(__aarch64__)
    uint64_t value;
    __asm__ volatile("isb\n\tmrs %0, cntvct_el0" : "=r"(value) : : "memory");
    return value;
#else
    timespec now;
    clock_gettime(CLOCK_MONOTONIC_RAW, &now);
    return (uint64_t)now.tv_sec * 1000000000u + (uint64_t)now.tv_nsec;
#endif
}
