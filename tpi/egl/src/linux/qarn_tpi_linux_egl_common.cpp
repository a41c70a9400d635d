/* Native windows and pixmaps of the dummy window system. A window is a heap record of the
 * requested size; a window of a YUV configuration tells the driver its format through
 * QARN_EGL_DUMMY_WINDOW_FORMAT. A pixmap is a dma-buf described by a record that the driver
 * registers under an identifier, which serves as the EGLNativePixmapType. */

#include "qarn_tpi.h"
#include "qarn_tpi_egl.h"
#include "qarn_tpi_egl_dma_buf.h"
#include "qarn_tpi_egl_utils.h"
#include "qarn_tpi_formats.h"

#include <string.h>

#include <stdlib.h>

namespace
{
// Keeps native windows and pixmaps as heap records. Creating a window checks the size against the
// display, allocates a record and hands out its address as the handle; for a YUV configuration it
// also puts the format into this environment variable, which belongs to the whole process.
// Creating a pixmap derives a format, makes a dma-buf, copies its layout into a record and
// registers that record; destroying it starts from the identifier and takes the parts down again.
// When a later step of a creation fails, what the earlier steps allocated is released.
const char window_format_variable[] = "QARN_EGL_DUMMY_WINDOW_FORMAT";

// Both bounds are inclusive: on a 1920 x 1080 display, 1920 x 1080 fits, while a width of 0 or
// 1921 does not. The display size starts at 0 x 0, so nothing fits if the query leaves it
// untouched.
bool size_fits(EGLNativeDisplayType native_display, int width, int height)
{
    int display_width = 0;
    int display_height = 0;
    qarn_tpi_egl_get_display_size(native_display, &display_width, &display_height);
    return width >= 1 && width <= display_width && height >= 1 && height <= display_height;
}

qarn_tpip_dummy_window *record_of(EGLNativeWindowType window)
{
    return reinterpret_cast<qarn_tpip_dummy_window *>(window);
}
} // namespace

// A refused size or a failed allocation leaves *window as it was, while a failed setenv sets it to
// 0. The caller owns the window and gives it back through qarn_tpi_egl_destroy_window.
bool qarn_tpi_egl_create_window(EGLNativeDisplayType native_display, int width, int height,
                                EGLDisplay display, EGLConfig config, EGLNativeWindowType *window)
{
    QARN_TPI_ASSERT(window != NULL);
    QARN_TPI_ASSERT(display != EGL_NO_DISPLAY);
    if (!size_fits(native_display, width, height))
    {
        return false;
    }
    qarn_tpip_dummy_window *record =
        static_cast<qarn_tpip_dummy_window *>(qarn_tpi_alloc(sizeof(qarn_tpip_dummy_window)));
    if (record == NULL)
    {
        return false;
    }
    // The record holds 16-bit sizes; size_fits has already bounded the value by the display, so it
    // is kept whole for displays of up to 65535 texels a side.
    record->width = static_cast<uint16_t>(width);
    record->height = static_cast<uint16_t>(height);
    *window = reinterpret_cast<EGLNativeWindowType>(record);

    // A word of 0 means that the configuration is not YUV, and the window is then complete without
    // the variable.
    uint32_t yuv_word = qarn_egl_config_yuv_format(config);
    if (yuv_word == 0)
    {
        return true;
    }
    // The word is the bitwise complement of the format number: format 5 arrives as 0xFFFFFFFA and
    // is turned back into 5. This leaves 0 free to mean no YUV format.
    qarn_tpi_format tpi_format = static_cast<qarn_tpi_format>(static_cast<int>(~yuv_word));
    QARN_TPI_ASSERT(qarn_tpi_egl_is_yuv_format(tpi_format));
    uint32_t fourcc = 0;
    uint64_t modifier = 0;
    uint32_t color = 0;
    // A format without a DRM equivalent is not an error; the variable then describes three zeros.
    // They are set again because the failed call may have written some of them.
    if (!qarn_tpi_format_to_drm(tpi_format, &fourcc, &modifier, &color))
    {
        fourcc = 0;
        modifier = 0;
        color = 0;
    }
    // The last argument of 1 replaces an existing value, so the latest YUV window decides. setenv
    // copies the string, so the buffer behind it need not last.
    if (setenv(window_format_variable, qarn_dummy_drm_format_to_env_string(fourcc, modifier, color), 1) != 0)
    {
        qarn_tpi_free(record);
        *window = 0;
        return false;
    }
    return true;
}

bool qarn_tpi_egl_create_fullscreen_window(EGLNativeDisplayType native_display, EGLDisplay display,
                                           EGLConfig config, EGLNativeWindowType *window)
{
    int width = 0;
    int height = 0;
    // The display's own size is the upper bound of size_fits, so it passes the check there.
    qarn_tpi_egl_get_display_size(native_display, &width, &height);
    return qarn_tpi_egl_create_window(native_display, width, height, display, config, window);
}

bool qarn_tpi_egl_resize_window(EGLNativeDisplayType native_display, EGLNativeWindowType *window, int width,
                                int height)
{
    QARN_TPI_ASSERT(window != NULL);
    if (!size_fits(native_display, width, height))
    {
        return false;
    }
    // A handle of 0 means that there is no window yet, so this call creates the record. An
    // existing one is changed in place, and its handle stays valid.
    if (*window == 0)
    {
        qarn_tpip_dummy_window *record =
            static_cast<qarn_tpip_dummy_window *>(qarn_tpi_alloc(sizeof(qarn_tpip_dummy_window)));
        if (record == NULL)
        {
            return false;
        }
        *window = reinterpret_cast<EGLNativeWindowType>(record);
    }
    record_of(*window)->width = static_cast<uint16_t>(width);
    record_of(*window)->height = static_cast<uint16_t>(height);
    return true;
}

bool qarn_tpi_egl_get_window_size(EGLNativeDisplayType native_display, EGLNativeWindowType window, int *width,
                                  int *height)
{
    QARN_TPI_ASSERT(width != NULL && height != NULL);
    // Handle 0 has no record to read; the size of the display is given instead.
    if (window == 0)
    {
        return qarn_tpi_egl_get_display_size(native_display, width, height);
    }
    *width = record_of(window)->width;
    *height = record_of(window)->height;
    return true;
}

bool qarn_tpi_egl_destroy_window(EGLNativeDisplayType native_display, EGLNativeWindowType window)
{
    (void)native_display;
    unsetenv(window_format_variable);
    // The handle is the address of this record, so it must not be used after this.
    qarn_tpi_free(record_of(window));
    return true;
}

/* ---- Pixmaps ---------------------------------------------------------------------------- */

namespace
{
// The value egl_create_pixmap_ID_mapping gives when it cannot register a record.
const EGLNativePixmapType no_pixmap_id = static_cast<EGLNativePixmapType>(-1);

// The value may be used only after a true answer. A failure is printed here, so callers just
// return false.
bool query_attrib(EGLDisplay display, EGLConfig config, EGLint attribute, EGLint *value)
{
    if (eglGetConfigAttrib(display, config, attribute, value) != EGL_TRUE)
    {
        qarn_tpi_printf("Failure in eglGetConfigAttrib\n");
        return false;
    }
    return true;
}

/* The linear RGB format of a configuration's channel sizes. */
qarn_tpi_format rgb_format_of(EGLint red, EGLint green, EGLint blue, EGLint alpha, EGLint component_type)
{
    static const struct
    {
        EGLint red, green, blue, alpha;
        qarn_tpi_format format;
    } sizes[] = {
        {5, 6, 5, 0, QARN_TPI_FORMAT_R5G6B5},         {5, 5, 5, 1, QARN_TPI_FORMAT_A1R5G5B5},
        {4, 4, 4, 4, QARN_TPI_FORMAT_R4G4B4A4},       {8, 8, 8, 8, QARN_TPI_FORMAT_R8G8B8A8},
        {8, 8, 8, 0, QARN_TPI_FORMAT_R8G8B8},         {8, 0, 0, 0, QARN_TPI_FORMAT_R8},
        {10, 10, 10, 2, QARN_TPI_FORMAT_A2B10G10R10},
    };
    // Sixteen bits per channel are settled before the table because the sizes alone do not decide:
    // floating-point components have a format here, fixed-point ones are refused.
    if (red == 16 && green == 16 && blue == 16 && alpha == 16)
    {
        return component_type == EGL_COLOR_COMPONENT_TYPE_FLOAT_EXT ? QARN_TPI_FORMAT_A16B16G16R16_FLOAT
                                                                    : QARN_TPI_FORMAT_INVALID;
    }
    for (const auto &entry : sizes)
    {
        // The four sizes must match exactly, so 8, 8, 8, 0 gives R8G8B8 and 8, 8, 8, 8 gives
        // R8G8B8A8. The component type plays no part in the table.
        if (entry.red == red && entry.green == green && entry.blue == blue && entry.alpha == alpha)
        {
            return entry.format;
        }
    }
    return QARN_TPI_FORMAT_INVALID;
}
} // namespace

bool qarn_tpi_egl_create_pixmap(EGLNativeDisplayType native_display, int width, int height,
                                EGLDisplay display, EGLConfig config, EGLNativePixmapType *pixmap)
{
    EGLint buffer_type = 0;
    if (!query_attrib(display, config, EGL_COLOR_BUFFER_TYPE, &buffer_type))
    {
        return false;
    }
    qarn_tpi_format format = QARN_TPI_FORMAT_INVALID;
    // A YUV configuration is not described by red, green and blue sizes, so its format comes from
    // a lookup of its own.
    if (buffer_type == EGL_YUV_BUFFER_EXT)
    {
        format = qarn_tpi_egl_get_tpi_format_from_yuv_config(display, config);
    }
    else
    {
        EGLint red = 0, green = 0, blue = 0, alpha = 0;
        EGLint component_type = EGL_COLOR_COMPONENT_TYPE_FIXED_EXT;
        // The chain stops at the first failing query, so one message is printed at most.
        if (!query_attrib(display, config, EGL_RED_SIZE, &red) ||
            !query_attrib(display, config, EGL_GREEN_SIZE, &green) ||
            !query_attrib(display, config, EGL_BLUE_SIZE, &blue) ||
            !query_attrib(display, config, EGL_ALPHA_SIZE, &alpha) ||
            !query_attrib(display, config, EGL_COLOR_COMPONENT_TYPE_EXT, &component_type))
        {
            return false;
        }
        format = rgb_format_of(red, green, blue, alpha, component_type);
    }
    // Stops here before anything is allocated, so there is nothing to release.
    if (format == QARN_TPI_FORMAT_INVALID)
    {
        return false;
    }
    return qarn_tpi_egl_create_linux_pixmap_with_offset(native_display, width, height, display, format, 0,
                                                        pixmap);
}

// On success the registered record owns the dma-buf, and both last until
// qarn_tpi_egl_destroy_pixmap. On failure *pixmap is not written.
bool qarn_tpi_egl_create_linux_pixmap_with_offset(EGLNativeDisplayType native_display, int width, int height,
                                                  EGLDisplay display, qarn_tpi_format format,
                                                  size_t initial_offset, EGLNativePixmapType *pixmap)
{
    (void)native_display;
    (void)display;
    QARN_TPI_ASSERT(pixmap != NULL);
    linux_pixmap *record = static_cast<linux_pixmap *>(qarn_tpi_alloc(sizeof(linux_pixmap)));
    if (record == NULL)
    {
        qarn_tpi_printf("Failed to alloc linux_pixmap!\n");
        return false;
    }
    memset(record, 0, sizeof(*record));
    tpi_dma_buf *dma_buf = qarn_tpi_create_dma_buf(width, height, format, initial_offset, false);
    if (dma_buf == NULL)
    {
        qarn_tpi_printf("Failed to create dma_buf!\n");
        qarn_tpi_free(record);
        return false;
    }
    record->width = width;
    record->height = height;
    // Three entries are copied whatever the number of planes the format uses.
    for (int p = 0; p < 3; p++)
    {
        record->planes[p].stride = dma_buf->planes[p].stride;
        record->planes[p].size = dma_buf->planes[p].size;
        record->planes[p].offset = dma_buf->planes[p].offset;
        // The descriptor is shared, not duplicated, so it is valid only as long as the dma-buf
        // lives.
        record->fds[p] = dma_buf->planes[p].fd;
    }
    record->reserved = 0;
    record->format.fourcc = dma_buf->fourcc;
    record->format.modifier = dma_buf->modifier;
    record->format.color = dma_buf->colour_code;
    // Kept so that destruction can find the dma-buf from the record alone.
    record->dma_buf = dma_buf;

    // Registered last, once the record is filled in, so a lookup by identifier does not meet a
    // half-written one.
    EGLNativePixmapType id = egl_create_pixmap_ID_mapping(record);
    if (id == no_pixmap_id)
    {
        qarn_tpi_printf("Failed to create pixmap ID!\n");
        qarn_tpi_destroy_dma_buf(dma_buf);
        qarn_tpi_free(record);
        return false;
    }
    *pixmap = id;
    return true;
}

bool qarn_tpi_egl_create_linux_pixmap(EGLNativeDisplayType native_display, int width, int height,
                                      EGLDisplay display, qarn_tpi_format format, EGLNativePixmapType *pixmap)
{
    return qarn_tpi_egl_create_linux_pixmap_with_offset(native_display, width, height, display, format, 0,
                                                        pixmap);
}

bool qarn_tpi_egl_destroy_pixmap(EGLNativeDisplayType native_display, EGLNativePixmapType pixmap)
{
    (void)native_display;
    linux_pixmap *record = egl_lookup_pixmap_ID_mapping(pixmap);
    // An identifier without a record counts as already destroyed and is reported as success.
    if (record == NULL)
    {
        return true;
    }
    qarn_tpi_destroy_dma_buf(record->dma_buf);
    // The mapping goes before the record is freed, so the identifier does not lead to freed
    // memory.
    const EGLBoolean egl_res = egl_destroy_pixmap_ID_mapping(pixmap);
    QARN_TPI_ASSERT(EGL_TRUE == egl_res);
    qarn_tpi_free(record);
    return true;
}

EGLenum qarn_tpi_egl_get_native_pixmap_target(void)
{
    // The target to pass to eglCreateImageKHR for the identifiers handed out above; they are
    // native pixmaps to EGL even though a dma-buf lies behind them.
    return EGL_NATIVE_PIXMAP_KHR;
}
