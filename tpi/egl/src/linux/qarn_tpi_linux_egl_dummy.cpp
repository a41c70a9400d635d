/* The dummy window system's native displays: two framebuffers for the whole process and a
 * record that the driver must refuse. */

#include "qarn_tpi.h"
#include "qarn_tpi_egl.h"
#include "qarn_tpi_formats.h"
#include "qarn_tpi_internal.h"

#include <string.h>

namespace
{
const int display0_width = 2560;
const int display0_height = 1620;
const int display1_width = 1280;
const int display1_height = 720;

uint8_t framebuffer0[display0_width * display0_height * 4];
uint8_t framebuffer1[display1_width * display1_height * 4];

qarn_tpip_dummy_display display0;
qarn_tpip_dummy_display display1;
qarn_tpip_dummy_display invalid_display;

void fill_display(qarn_tpip_dummy_display *display, int width, int height, uint8_t *framebuffer,
                  qarn_tpi_format format)
{
    memset(display, 0, sizeof(*display));
    display->width = width;
    display->height = height;
    display->planes[0].stride = static_cast<int64_t>(width) * 4;
    display->planes[0].data = framebuffer;
    bool ok = qarn_tpi_format_to_drm(format, &display->format.fourcc, &display->format.modifier,
                                     &display->format.color);
    QARN_TPI_ASSERT(ok);
}

const qarn_tpip_dummy_display *record_of(EGLNativeDisplayType display)
{
    return static_cast<const qarn_tpip_dummy_display *>(display);
}
} // namespace

bool qarn_tpi_egl_init(void)
{
    fill_display(&display0, display0_width, display0_height, framebuffer0, QARN_TPI_FORMAT_A8B8G8R8);
    fill_display(&display1, display1_width, display1_height, framebuffer1, QARN_TPI_FORMAT_A8R8G8B8);
    memset(&invalid_display, 0, sizeof(invalid_display));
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

int qarn_tpi_egl_get_native_displays(EGLNativeDisplayType *displays, int capacity)
{
    EGLNativeDisplayType valid[QARN_TPI_EGL_NUM_NATIVE_DISPLAYS] = {&display0, &display1};
    if (displays == nullptr)
    {
        return QARN_TPI_EGL_NUM_NATIVE_DISPLAYS;
    }
    int count = capacity < QARN_TPI_EGL_NUM_NATIVE_DISPLAYS ? capacity : QARN_TPI_EGL_NUM_NATIVE_DISPLAYS;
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

bool qarn_tpi_egl_get_display_size(EGLNativeDisplayType display, int *width, int *height)
{
    QARN_TPI_ASSERT(display != NULL);
    QARN_TPI_ASSERT(width != NULL && height != NULL);
    *width = record_of(display)->width;
    *height = record_of(display)->height;
    return true;
}
