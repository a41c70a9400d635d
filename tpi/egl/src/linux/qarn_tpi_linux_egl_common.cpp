/* Native windows of the dummy window system: heap records of the requested size. A window of
 * a YUV configuration tells the driver its format through QARN_EGL_DUMMY_WINDOW_FORMAT. */

#include "qarn_tpi.h"
#include "qarn_tpi_egl.h"
#include "qarn_tpi_formats.h"

#include <stdlib.h>

namespace
{
const char window_format_variable[] = "QARN_EGL_DUMMY_WINDOW_FORMAT";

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
    record->width = static_cast<uint16_t>(width);
    record->height = static_cast<uint16_t>(height);
    *window = reinterpret_cast<EGLNativeWindowType>(record);

    uint32_t yuv_word = qarn_egl_config_yuv_format(config);
    if (yuv_word == 0)
    {
        return true;
    }
    qarn_tpi_format tpi_format = static_cast<qarn_tpi_format>(static_cast<int>(~yuv_word));
    QARN_TPI_ASSERT(qarn_tpi_egl_is_yuv_format(tpi_format));
    uint32_t fourcc = 0;
    uint64_t modifier = 0;
    uint32_t color = 0;
    if (!qarn_tpi_format_to_drm(tpi_format, &fourcc, &modifier, &color))
    {
        fourcc = 0;
        modifier = 0;
        color = 0;
    }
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
    qarn_tpi_free(record_of(window));
    return true;
}
