#ifndef QARN_TPI_INTERNAL_H
#define QARN_TPI_INTERNAL_H

/* Internals of the test platform library, shared between its parts (its EGL side included);
 * tests reach them through qarn_tpi_internal. */

#include "qarn_tpi_formats.h"

#include <stdint.h>

/* The platform hooks behind qarn_tpi_init and qarn_tpi_term, and behind the EGL platform's
 * start and end. */
bool qarn_tpip_init(void);
bool qarn_tpip_term(void);
bool qarn_tpip_egl_platform_init(void);
bool qarn_tpip_egl_platform_term(void);

/* Whether the GPU handles the format at all (behind qarn_tpi_format_is_supported). */
bool qarn_tpip_format_is_gpu_capable(qarn_tpi_format format);

/* Channel masks of a linear RGB format, the pixel read as a little-endian integer. */
typedef struct
{
    uint64_t bits_per_pixel;
    uint64_t red;
    uint64_t green;
    uint64_t blue;
    uint64_t alpha;
} qarn_tpip_egl_color_mask;

/* The format's row of the colour-mask table, or NULL when it has no masks (everything but
 * the linear RGB formats) or is out of range. */
const qarn_tpip_egl_color_mask *qarn_tpip_egl_get_color_mask(qarn_tpi_format format);

/* A channel of a pixel moved down to bit 0, and the channel's full value. A format may lack
 * a channel (mask 0: the X channels); both are then 0, never a shift
 * by the position of a bit that does not exist. */
uint64_t qarn_tpip_channel_value(uint64_t pixel, uint64_t mask);
uint64_t qarn_tpip_channel_full(uint64_t mask);

#endif
