/* The GPU timestamp of the simulated driver: the counter the program itself reads as the
 * CPU's virtual counter, so that both run on one time base. */
#ifndef QHOST_GPU_CLOCK_H
#define QHOST_GPU_CLOCK_H

#include <stdint.h>

uint64_t qhost_gpu_clock_counter(void);

#endif
