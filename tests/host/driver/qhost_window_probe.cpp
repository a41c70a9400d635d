/* Draws the OpenGL ES 2 and 3 scenes into a 40x40 dummy window on each valid dummy display,
 * swaps, and checks the display framebuffers. Exit status: 0 every framebuffer shows its
 * scene, 1 some pixel check failed, 2 a window could not be set up. Run with the stand-in's
 * fault knobs to show that the check catches each fault. */

#include <stdio.h>

#include "qarn_tpi_egl.h"
#include "qhost_scene.h"

int main()
{
    if (!qarn_tpi_egl_init())
    {
        return 2;
    }
    EGLNativeDisplayType natives[QARN_TPI_EGL_NUM_NATIVE_DISPLAYS];
    int count = qarn_tpi_egl_get_native_displays(natives, QARN_TPI_EGL_NUM_NATIVE_DISPLAYS);
    const int size = 40;
    int status = 0;
    for (int d = 0; d < count; d++)
    {
        const qarn_tpip_dummy_display *record = static_cast<const qarn_tpip_dummy_display *>(natives[d]);
        for (int version = 2; version <= 3; version++)
        {
            const qhost_scene &scene = version == 2 ? qhost_scene_gles2 : qhost_scene_gles3;
            qhost_scene_clear_display(record);
            qhost_window_setup setup;
            std::string failure = qhost_window_open(natives[d], version, size, 0, &setup);
            if (failure.empty())
            {
                failure = qhost_scene_draw(scene, version, size, size);
            }
            if (!failure.empty())
            {
                printf("display %d, OpenGL ES %d: %s\n", d, version, failure.c_str());
                qhost_window_close(natives[d], &setup);
                return 2;
            }
            /* A failed swap is reported, and the framebuffer then tells whether it showed. */
            if (!eglSwapBuffers(setup.display, setup.surface))
            {
                printf("display %d, OpenGL ES %d: eglSwapBuffers failed (0x%x)\n", d, version, eglGetError());
            }
            eglp_wait_buffer_displayed(setup.display, setup.surface);
            failure = qhost_scene_check(scene, record, size, size);
            if (!failure.empty())
            {
                printf("display %d, OpenGL ES %d: %s\n", d, version, failure.c_str());
                status = 1;
            }
            qhost_window_close(natives[d], &setup);
        }
    }
    eglReleaseThread();
    qarn_tpi_egl_term();
    if (status == 0)
    {
        printf("all framebuffers show their scenes\n");
    }
    return status;
}
