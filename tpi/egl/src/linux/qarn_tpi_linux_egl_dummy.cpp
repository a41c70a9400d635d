/* The dummy window system's native displays: two framebuffers for the whole process and a
 * record that the driver must refuse. Window pixel checks read the framebuffer the driver
 * composed; a mapping with failed checks dumps it under "results/" when it is released. */

#include "qarn_tpi.h"
#include "qarn_tpi_egl.h"
#include "qarn_tpi_egl_dma_buf.h"
#include "qarn_tpi_egl_internal.h"
#include "qarn_tpi_egl_utils.h"
#include "qarn_tpi_formats.h"
#include "qarn_tpi_internal.h"

#include <stdlib.h>
#include <string.h>

#include <atomic>

namespace
{
// Native displays here are static records whose address serves as the handle, so finding a display
// is only a cast. qarn_tpi_egl_init has to run first, because it gives the records their size,
// stride, buffer address and DRM format. A pixel check goes from a window mapping to its display
// record, picks the YUV or RGB comparison by format and counts mismatches in the mapping.
// Unmapping reads that count and, when it is not zero, dumps the framebuffer before the mapping is
// freed. Pixmap checks take a separate path through the dma-buf code.
const int display0_width = 2560;
const int display0_height = 1620;
const int display1_width = 1280;
const int display1_height = 720;

// Rows are packed at 4 bytes per pixel, which fill_display relies on when it sets the stride to
// width * 4. Display 0 needs 2560 * 1620 * 4 = 16588800 bytes and display 1 needs 1280 * 720 * 4 =
// 3686400, so a wider format would not fit without resizing these arrays.
uint8_t framebuffer0[display0_width * display0_height * 4];
uint8_t framebuffer1[display1_width * display1_height * 4];

qarn_tpip_dummy_display display0;
qarn_tpip_dummy_display display1;
qarn_tpip_dummy_display invalid_display;

// Describes a single-plane, 4-bytes-per-pixel display. The framebuffer is borrowed, not copied,
// and must hold height * width * 4 bytes. Width 1280 gives a stride of 5120.
void fill_display(qarn_tpip_dummy_display *display, int width, int height, uint8_t *framebuffer,
                  qarn_tpi_format format)
{
    // Clearing the record leaves planes 1 and 2 with null data and stride 0, which the YUV check
    // later takes as the sign of a missing plane.
    memset(display, 0, sizeof(*display));
    display->width = width;
    display->height = height;
    display->planes[0].stride = static_cast<int64_t>(width) * 4;
    display->planes[0].data = framebuffer;
    bool ok = qarn_tpi_format_to_drm(format, &display->format.fourcc, &display->format.modifier,
                                     &display->format.color);
    QARN_TPI_ASSERT(ok);
}

// The handle is the record's own address, so this works only for pointers handed out by this
// module and does not validate them.
const qarn_tpip_dummy_display *record_of(EGLNativeDisplayType display)
{
    return static_cast<const qarn_tpip_dummy_display *>(display);
}
} // namespace

bool qarn_tpi_egl_init(void)
{
    // The two displays use different channel orders, so code that assumes one order shows up on
    // the other display.
    fill_display(&display0, display0_width, display0_height, framebuffer0, QARN_TPI_FORMAT_A8B8G8R8);
    fill_display(&display1, display1_width, display1_height, framebuffer1, QARN_TPI_FORMAT_A8R8G8B8);
    memset(&invalid_display, 0, sizeof(invalid_display));
    // The negative width marks the record as unusable; its format and plane pointers stay zero. It
    // still has a real address, so it differs from a null handle.
    invalid_display.width = -1;
    return qarn_tpip_egl_platform_init();
}

bool qarn_tpi_egl_term(void)
{
    return qarn_tpip_egl_platform_term();
}

EGLNativeDisplayType qarn_tpi_egl_get_default_native_display(void)
{
    return &display0;
}

// Called with a null array it only reports how many displays exist, so a caller can size its array
// first. Otherwise it fills at most capacity entries and returns the number written.
int qarn_tpi_egl_get_native_displays(EGLNativeDisplayType *displays, int capacity)
{
    EGLNativeDisplayType valid[QARN_TPI_EGL_NUM_NATIVE_DISPLAYS] = {&display0, &display1};
    if (displays == nullptr)
    {
        return QARN_TPI_EGL_NUM_NATIVE_DISPLAYS;
    }
    int count = capacity < QARN_TPI_EGL_NUM_NATIVE_DISPLAYS ? capacity : QARN_TPI_EGL_NUM_NATIVE_DISPLAYS;
    // A negative capacity becomes 0, so nothing is written and 0 is returned. A capacity of 1
    // yields only display 0.
    count = count < 0 ? 0 : count;
    for (int i = 0; i < count; i++)
    {
        displays[i] = valid[i];
    }
    return count;
}

bool qarn_tpi_egl_get_invalid_native_display(EGLNativeDisplayType *display)
{
    QARN_TPI_ASSERT(display != NULL);
    *display = &invalid_display;
    return true;
}

// The size comes straight from the record, so the invalid display reports a width of -1 and still
// returns true.
bool qarn_tpi_egl_get_display_size(EGLNativeDisplayType display, int *width, int *height)
{
    QARN_TPI_ASSERT(display != NULL);
    QARN_TPI_ASSERT(width != NULL && height != NULL);
    *width = record_of(display)->width;
    *height = record_of(display)->height;
    return true;
}

/* ---- Window pixel checks and dumps ------------------------------------------------------ */

namespace
{

// Names an environment variable that replaces the display's format when a window pixel is checked.
// Dumps do not consult it and keep to the display's own format.
const char window_format_variable[] = "QARN_EGL_DUMMY_WINDOW_FORMAT";

/* Numbers the dumps of the whole process; both files of one dump share the number. */
std::atomic<unsigned long> dump_counter{0};

struct fourcc_name
{
    // Four characters plus the terminator, so a string literal such as "NV12" fits exactly.
    const char code[5];
    const char *name;
};

/* The Linux drm_fourcc.h macro names of the YUV fourccs. */
const fourcc_name yuv_fourcc_names[] = {
    {"YUYV", "DRM_FORMAT_YUYV"},         {"YVYU", "DRM_FORMAT_YVYU"},
    {"UYVY", "DRM_FORMAT_UYVY"},         {"VYUY", "DRM_FORMAT_VYUY"},
    {"AYUV", "DRM_FORMAT_AYUV"},         {"XYUV", "DRM_FORMAT_XYUV8888"},
    {"VU24", "DRM_FORMAT_VUY888"},       {"VU30", "DRM_FORMAT_VUY101010"},
    {"Y210", "DRM_FORMAT_Y210"},         {"Y212", "DRM_FORMAT_Y212"},
    {"Y216", "DRM_FORMAT_Y216"},         {"Y410", "DRM_FORMAT_Y410"},
    {"Y412", "DRM_FORMAT_Y412"},         {"Y416", "DRM_FORMAT_Y416"},
    {"XV30", "DRM_FORMAT_XVYU2101010"},  {"XV36", "DRM_FORMAT_XVYU12_16161616"},
    {"XV48", "DRM_FORMAT_XVYU16161616"}, {"Y0L0", "DRM_FORMAT_Y0L0"},
    {"X0L0", "DRM_FORMAT_X0L0"},         {"Y0L2", "DRM_FORMAT_Y0L2"},
    {"X0L2", "DRM_FORMAT_X0L2"},         {"YU08", "DRM_FORMAT_YUV420_8BIT"},
    {"YU10", "DRM_FORMAT_YUV420_10BIT"}, {"NV12", "DRM_FORMAT_NV12"},
    {"NV21", "DRM_FORMAT_NV21"},         {"NV16", "DRM_FORMAT_NV16"},
    {"NV61", "DRM_FORMAT_NV61"},         {"NV24", "DRM_FORMAT_NV24"},
    {"NV42", "DRM_FORMAT_NV42"},         {"NV15", "DRM_FORMAT_NV15"},
    {"NV20", "DRM_FORMAT_NV20"},         {"NV30", "DRM_FORMAT_NV30"},
    {"P210", "DRM_FORMAT_P210"},         {"P010", "DRM_FORMAT_P010"},
    {"P012", "DRM_FORMAT_P012"},         {"P016", "DRM_FORMAT_P016"},
    {"P030", "DRM_FORMAT_P030"},         {"YUV9", "DRM_FORMAT_YUV410"},
    {"YVU9", "DRM_FORMAT_YVU410"},       {"YU11", "DRM_FORMAT_YUV411"},
    {"YV11", "DRM_FORMAT_YVU411"},       {"YU12", "DRM_FORMAT_YUV420"},
    {"YV12", "DRM_FORMAT_YVU420"},       {"YU16", "DRM_FORMAT_YUV422"},
    {"YV16", "DRM_FORMAT_YVU422"},       {"YU24", "DRM_FORMAT_YUV444"},
    {"YV24", "DRM_FORMAT_YVU444"},       {"Q410", "DRM_FORMAT_Q410"},
    {"Q401", "DRM_FORMAT_Q401"},
};

// Used for log messages only. The fallback text means the result is never null and can go straight
// to a %s.
const char *drm_fourcc_macro_name(uint32_t fourcc)
{
    for (const fourcc_name &entry : yuv_fourcc_names)
    {
        if (qarn_tpip_fourcc(entry.code) == fourcc)
        {
            return entry.name;
        }
    }
    return "UNKNOWN-FOURCC";
}

const qarn_tpip_dummy_display *display_of(const qarn_tpi_egl_win_mapping *mapping)
{
    return static_cast<const qarn_tpip_dummy_display *>(mapping->native_display);
}

void mapping_size(const qarn_tpi_egl_win_mapping *mapping, int *width, int *height)
{
    qarn_tpi_egl_get_window_size(mapping->native_display, mapping->native_window, width, height);
}

/* The colour masks of the display's own format; a display without them is a programming error. */
const qarn_tpip_egl_color_mask *display_masks(const qarn_tpip_dummy_display *display)
{
    const qarn_tpi_format format =
        qarn_tpi_format_from_drm(display->format.fourcc, display->format.modifier, display->format.color);
    const qarn_tpip_egl_color_mask *masks = qarn_tpip_egl_get_color_mask(format);
    if (masks == NULL)
    {
        // Printed before the assertion so that the log tells why the process stopped.
        qarn_tpi_printf("Invalid format in dummy_display.\n");
    }
    QARN_TPI_ASSERT(masks != NULL);
    return masks;
}

/* (pixel & mask) scaled to 16 bits; a missing channel dumps as 0. */
uint16_t channel_16(uint64_t pixel, uint64_t mask)
{
    // A full value of 0 means that the format lacks the channel; returning early also avoids
    // dividing by zero.
    const uint64_t full = qarn_tpip_channel_full(mask);
    if (full == 0)
    {
        return 0;
    }
    // Multiplying before dividing keeps the precision. A channel value of 128 with a full value of
    // 255 gives 128 * 65535 / 255 = 32896, and a value equal to full gives exactly 65535.
    return (uint16_t)(qarn_tpip_channel_value(pixel, mask) * 65535u / full);
}

// Writes the pixels in the display's own byte layout. If the file cannot be opened the dump is
// skipped without stopping the caller, since it is only a diagnostic aid.
void write_raw_dump(const char *name, const qarn_tpip_dummy_display *display, int width, int height,
                    uint32_t bytes_per_pixel)
{
    qarn_tpi_printf("Dumping framebuffer to file: '%s'.\n", name);
    qarn_tpi_file *file = qarn_tpi_fopen(QARN_TPI_DIR_RESULTS, name, "wb");
    if (file == NULL)
    {
        return;
    }
    const uint8_t *base = static_cast<const uint8_t *>(display->planes[0].data);
    for (int row = 0; row < height; row++)
    {
        // Each row is found through the stride but only width pixels are written, so row padding
        // never reaches the file. The cast to 64 bits keeps the row offset from overflowing an
        // int.
        qarn_tpi_fwrite(base + (int64_t)row * display->planes[0].stride, bytes_per_pixel, (size_t)width,
                        file);
    }
    qarn_tpi_fclose(file);
}

// Writes 6 bytes per pixel whatever the source format: red, green and blue as 16-bit values, low
// byte first. The output has no header, so the size in the file name is needed to read it.
void write_channel_dump(const char *name, const qarn_tpip_dummy_display *display, int width, int height,
                        uint32_t bytes_per_pixel, const qarn_tpip_egl_color_mask *masks)
{
    qarn_tpi_printf("Dumping framebuffer to file: '%s'.\n", name);
    qarn_tpi_file *file = qarn_tpi_fopen(QARN_TPI_DIR_RESULTS, name, "wb");
    if (file == NULL)
    {
        return;
    }
    const uint8_t *base = static_cast<const uint8_t *>(display->planes[0].data);
    const uint64_t channel_masks[3] = {masks->red, masks->green, masks->blue};
    for (int row = 0; row < height; row++)
    {
        const uint8_t *pixel = base + (int64_t)row * display->planes[0].stride;
        for (int column = 0; column < width; column++, pixel += bytes_per_pixel)
        {
            uint64_t value = 0;
            // Builds the pixel with its first byte lowest, so bytes 11 22 33 44 (hex) become
            // 0x44332211, which is the form the masks apply to. The limit of 8 keeps the shift
            // below 64.
            for (uint32_t i = 0; i < bytes_per_pixel && i < 8; i++)
            {
                value |= (uint64_t)pixel[i] << (8 * i);
            }
            uint8_t out[6];
            for (int c = 0; c < 3; c++)
            {
                const uint16_t sample = channel_16(value, channel_masks[c]);
                // A sample of 0x1234 is stored as 0x34, 0x12 on any host.
                out[2 * c] = (uint8_t)(sample & 0xff);
                out[2 * c + 1] = (uint8_t)(sample >> 8);
            }
            qarn_tpi_fwrite(out, 1, sizeof(out), file);
        }
    }
    qarn_tpi_fclose(file);
}

} // namespace

// No memory is mapped; the record just ties the window to its display and starts the failure count
// at 0. On success the caller owns it and must pass it to qarn_tpi_egl_unmap_window. On failed
// allocation *mapping is null.
bool qarn_tpi_egl_map_window(EGLNativeDisplayType native_display, EGLNativeWindowType native_window,
                             qarn_tpi_egl_win_mapping **mapping)
{
    QARN_TPI_ASSERT(mapping != NULL);
    qarn_tpi_egl_win_mapping *record =
        static_cast<qarn_tpi_egl_win_mapping *>(qarn_tpi_alloc(sizeof(qarn_tpi_egl_win_mapping)));
    *mapping = record;
    if (record == NULL)
    {
        return false;
    }
    record->native_display = native_display;
    record->native_window = native_window;
    record->failed_pixel_checks = 0;
    return true;
}

void qarn_tpi_egl_unmap_window(qarn_tpi_egl_win_mapping *mapping)
{
    if (mapping == NULL)
    {
        return;
    }
    // The dump reads the mapping, so it has to come before the free. Null was already accepted
    // above as nothing to do.
    if (mapping->failed_pixel_checks != 0)
    {
        qarn_tpi_egl_dump_mapped_window_pixels(mapping, mapping->failed_pixel_checks, "error");
    }
    qarn_tpi_free(mapping);
}

// The return value tells whether the pixel could be examined, and *matches tells whether the
// colour agreed. On a false return *matches is left untouched and the failure count does not
// change, so callers must test the return value first.
bool qarn_tpi_egl_check_mapped_window_pixel_fuzzy(qarn_tpi_egl_win_mapping *mapping, int x, int y,
                                                  qarn_tpi_egl_simple_color color, uint32_t tolerance,
                                                  bool *matches)
{
    QARN_TPI_ASSERT(mapping != NULL && matches != NULL);
    const qarn_tpip_dummy_display *display = display_of(mapping);
    int width = 0;
    int height = 0;
    mapping_size(mapping, &width, &height);
    if (!qarn_tpip_point_in_bounds(x, y, width, height))
    {
        return false;
    }

    // Works on a copy, so an override from the environment never alters the shared display record.
    // The variable is read on each call, and a string that cannot be parsed makes the check return
    // false.
    qarn_tpip_drm_format drm = display->format;
    const char *window_format = getenv(window_format_variable);
    if (window_format != NULL &&
        !qarn_dummy_drm_format_from_env_string(window_format, &drm.fourcc, &drm.modifier, &drm.color))
    {
        return false;
    }
    const qarn_tpi_format format = qarn_tpi_format_from_drm(drm.fourcc, drm.modifier, drm.color);
    if (format == QARN_TPI_FORMAT_INVALID)
    {
        return false;
    }

    bool verdict = false;
    if (qarn_tpi_egl_is_yuv_format(format))
    {
        /* The driver may leave chroma planes out of the display record; reading them would
         * read nothing at all. */
        const int plane_count = drm_fourcc_format_get_num_planes(drm.fourcc);
        for (int p = 0; p < plane_count && p < 3; p++)
        {
            if (display->planes[p].data == NULL || display->planes[p].stride == 0)
            {
                qarn_tpi_printf("Cannot check YUV pixel at (%d, %d): plane %d of the display is missing.\n",
                                x, y, p);
                return false;
            }
        }
        const void *const planes[3] = {display->planes[0].data, display->planes[1].data,
                                       display->planes[2].data};
        const int64_t strides[3] = {display->planes[0].stride, display->planes[1].stride,
                                    display->planes[2].stride};
        verdict = qarn_tpip_check_framebuffer_yuv_pixel(planes, (uint32_t)x, (uint32_t)y, strides,
                                                        (uint32_t)height, format, color, tolerance);
    }
    else
    {
        // Masks and pixel size both come from the display's own record, as they must agree with
        // each other to pick out the channels.
        const qarn_tpip_egl_color_mask *masks = display_masks(display);
        const uint32_t bytes_per_pixel = drm_fourcc_format_get_bits_per_pixel(display->format.fourcc) / 8;
        QARN_TPI_ASSERT(bytes_per_pixel != 0);
        verdict =
            qarn_tpi_egl_check_pixel(display->planes[0].data, bytes_per_pixel, 0, 0, (uint32_t)x, (uint32_t)y,
                                     (uint32_t)display->planes[0].stride, (uint32_t)height,
                                     (uint32_t)masks->red, (uint32_t)masks->green, (uint32_t)masks->blue,
                                     (uint32_t)masks->alpha, false, color, true, tolerance);
    }
    *matches = verdict;
    if (!verdict)
    {
        // Only a pixel that was examined and found wrong counts; this is what triggers the dump at
        // unmap.
        mapping->failed_pixel_checks++;
    }
    return true;
}

// One-shot form of map, check and unmap. Because each call has its own mapping, a mismatch is
// dumped at once with an error count of 1, while a long-lived mapping gathers its mismatches into
// one dump.
bool qarn_tpi_egl_check_window_pixel_fuzzy(EGLNativeDisplayType native_display,
                                           EGLNativeWindowType native_window, int x, int y,
                                           qarn_tpi_egl_simple_color color, uint32_t tolerance, bool *matches)
{
    qarn_tpi_egl_win_mapping *mapping = NULL;
    if (!qarn_tpi_egl_map_window(native_display, native_window, &mapping))
    {
        qarn_tpi_printf("Failed to map window.");
        return false;
    }
    const bool examined =
        qarn_tpi_egl_check_mapped_window_pixel_fuzzy(mapping, x, y, color, tolerance, matches);
    qarn_tpi_egl_unmap_window(mapping);
    return examined;
}

bool qarn_tpi_egl_check_pixmap_pixel(EGLNativeDisplayType native_display, EGLNativePixmapType pixmap, int x,
                                     int y, qarn_tpi_egl_simple_color color, EGLDisplay display,
                                     EGLConfig config, bool *matches)
{
    (void)native_display;
    (void)display;
    (void)config;
    // The assertion demands a pixmap that is registered in the mapping. The three unused
    // parameters are there for the common signature, as the dma-buf record carries its own format
    // and size.
    linux_pixmap *record = egl_lookup_pixmap_ID_mapping(pixmap);
    QARN_TPI_ASSERT(record != NULL);
    return qarn_tpi_check_dma_buf_pixel(record->dma_buf, x, y, color, matches);
}

void qarn_tpi_egl_dump_mapped_window_pixels(qarn_tpi_egl_win_mapping *mapping, uint32_t error_count,
                                            const char *tag)
{
    QARN_TPI_ASSERT(mapping != NULL && tag != NULL);
    const qarn_tpip_dummy_display *display = display_of(mapping);
    // Leaves before a number is taken, so a refused YUV dump makes no gap in the file numbering.
    if (drm_fourcc_format_is_yuv(display->format.fourcc))
    {
        qarn_tpi_printf("Cannot dump YUV format %s.\n", drm_fourcc_macro_name(display->format.fourcc));
        return;
    }
    const qarn_tpip_egl_color_mask *masks = display_masks(display);
    QARN_TPI_ASSERT(drm_fourcc_format_get_bits_per_pixel(display->format.fourcc) != 0);
    const uint32_t bytes_per_pixel = drm_fourcc_format_get_bits_per_pixel(display->format.fourcc) / 8;

    int width = 0;
    int height = 0;
    mapping_size(mapping, &width, &height);

    // fetch_add returns the old value, so numbering starts at 0 and concurrent dumps get different
    // numbers. The first dump of a 1280x720 window tagged "error" is 00000000.error.1280x720.raw
    // plus the same name ending in .rgb.
    const unsigned long number = dump_counter.fetch_add(1);
    qarn_tpi_printf("%u pixel error%s.\n", error_count, error_count == 1 ? "" : "s");

    char name[256];
    if (qarn_tpi_snprintf(name, sizeof(name), "%08lu.%s.%lux%lu.raw", number, tag, (unsigned long)width,
                          (unsigned long)height) > 0)
    {
        write_raw_dump(name, display, width, height, bytes_per_pixel);
    }
    // The name buffer is reused, which is fine because the raw file has been written and closed by
    // now.
    if (qarn_tpi_snprintf(name, sizeof(name), "%08lu.%s.%lux%lu.%s", number, tag, (unsigned long)width,
                          (unsigned long)height, "rgb") > 0)
    {
        write_channel_dump(name, display, width, height, bytes_per_pixel, masks);
    }
}
