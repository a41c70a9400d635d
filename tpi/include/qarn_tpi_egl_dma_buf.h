#ifndef QARN_TPI_EGL_DMA_BUF_H
#define QARN_TPI_EGL_DMA_BUF_H

/* dma-bufs laid out for a pixel format: the DRM description and up to three planes
 * (linear, block-linear, AFBC or AFRC) sharing one exporter buffer, or only the layout. */

#include <stddef.h>
#include <stdint.h>

#include "qarn_tpi_fill.h"
#include "qarn_tpi_formats.h"

#define QARN_TPI_DMA_BUF_MAX_PLANES 3

typedef struct
{
    int32_t fd;      /* the buffer's descriptor; -1 for unused planes and layout-only records */
    uint32_t stride; /* bytes */
    uint32_t size;   /* bytes */
    uint32_t offset; /* bytes from the start of the buffer */
} tpi_dma_buf_plane;

/* Named so that the driver's pixmap record can point at it. */
typedef struct tpi_dma_buf
{
    int32_t width;
    int32_t height;
    uint32_t fourcc;
    uint64_t modifier;
    uint32_t colour_code;
    bool layout_only;  /* no memory was allocated */
    size_t total_size; /* initial offset plus every plane; the size of the buffer */
    tpi_dma_buf_plane planes[QARN_TPI_DMA_BUF_MAX_PLANES];
} tpi_dma_buf;

/* NULL on failure, with a message printed and nothing left allocated. A layout too large
 * for the 32-bit plane fields fails too. Layout rules a format cannot satisfy are
 * assertions. */
tpi_dma_buf *qarn_tpi_create_dma_buf(int width, int height, qarn_tpi_format format, size_t initial_offset,
                                     bool layout_only);
void qarn_tpi_destroy_dma_buf(tpi_dma_buf *dma_buf);

/* Bytes of one AFRC paging tile (64 coding units) of a plane of an AFRC format. */
uint32_t qarn_tpi_get_afrc_page_stride(qarn_tpi_format format, int plane_index);

/* DRM fourcc facts: the plane count (0 for a fourcc not known here) and whether it is YUV. */
int drm_fourcc_format_get_num_planes(uint32_t fourcc);
bool drm_fourcc_format_is_yuv(uint32_t fourcc);
/* Bits per pixel of an RGB fourcc (8, 16, 24, 32 or 64); 0 for YUV and unknown fourccs. */
uint32_t drm_fourcc_format_get_bits_per_pixel(uint32_t fourcc);

/* Whether pixel (x, y) of the buffer has the colour: RGB exactly (after sRGB linearisation of
 * red, green and blue when srgb is set), YUV within 3 per component (or the tolerances of
 * QARN_TPI_EGL_YUV_TOLERANCE). True when the pixel could be examined, with the verdict in
 * *matches; false when a plane is missing or cannot be mapped, the pixel is outside the buffer
 * or its description names no format. */
bool check_dma_buf_pixel(const tpi_dma_buf *dma_buf, int x, int y, qarn_tpi_egl_simple_color color, bool srgb,
                         bool *matches);
bool qarn_tpi_check_dma_buf_pixel(const tpi_dma_buf *dma_buf, int x, int y, qarn_tpi_egl_simple_color color,
                                  bool *matches);

#endif
