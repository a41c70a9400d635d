/* Draws the OpenGL ES 2 scene into a 24x16 pixmap of the default dummy display's first 8888
 * pixmap config, waits for the client API and checks the pixmap with the platform library's
 * pixel check, whose messages go to standard output. A failed check dumps the pixmap under
 * "results/" with the platform library's framebuffer dump (tag "pixmap"). Exit status: 0 the
 * pixmap shows the scene, 1 some pixel check failed, 2 the pixmap could not be set up. Run
 * with the stand-in's fault knobs to show that the check catches each fault. Needs the device
 * interposer. */

#include <stdio.h>
#include <sys/mman.h>

#include "qarn_tpi_dma_buf.h"
#include "qarn_tpi_egl.h"
#include "qarn_tpi_egl_dma_buf.h"
#include "qhost_scene.h"

namespace
{
/* Shows the pixmap's memory to the dump as a framebuffer of its layout. */
void dump_pixmap(EGLNativePixmapType pixmap)
{
    const linux_pixmap *record = egl_lookup_pixmap_ID_mapping(pixmap);
    const tpi_dma_buf *buffer = record->dma_buf;
    void *memory = qarn_tpi_map_dma_buf_raw(buffer->planes[0].fd, buffer->total_size);
    if (memory == MAP_FAILED)
    {
        printf("the pixmap cannot be mapped for its dump\n");
        return;
    }
    qarn_tpip_dummy_display framebuffer = {};
    framebuffer.width = record->width;
    framebuffer.height = record->height;
    framebuffer.planes[0].stride = record->planes[0].stride;
    framebuffer.planes[0].data = static_cast<uint8_t *>(memory) + record->planes[0].offset;
    framebuffer.format = record->format;
    qarn_tpi_egl_win_mapping *mapping = nullptr;
    if (qarn_tpi_egl_map_window(&framebuffer, 0, &mapping))
    {
        qarn_tpi_egl_dump_mapped_window_pixels(mapping, 1, "pixmap");
        qarn_tpi_egl_unmap_window(mapping);
    }
    qarn_tpi_unmap_dma_buf_raw(buffer->planes[0].fd, memory, buffer->total_size);
}
} // namespace

int main()
{
    if (!qarn_tpi_egl_init())
    {
        return 2;
    }
    EGLNativeDisplayType native = qarn_tpi_egl_get_default_native_display();
    EGLDisplay display = eglGetDisplay(native);
    if (display == EGL_NO_DISPLAY || !eglInitialize(display, nullptr, nullptr))
    {
        printf("no display\n");
        return 2;
    }
    const int width = 24;
    const int height = 16;
    int status = 2;
    for (EGLConfig config : qhost_pixmap_configs(display))
    {
        EGLint alpha = 0;
        EGLint red = 0;
        eglGetConfigAttrib(display, config, EGL_RED_SIZE, &red);
        eglGetConfigAttrib(display, config, EGL_ALPHA_SIZE, &alpha);
        if (red != 8 || alpha != 8)
        {
            continue;
        }
        qhost_pixmap_setup setup;
        std::string failure = qhost_pixmap_open(native, display, config, width, height, &setup);
        if (failure.empty())
        {
            failure = qhost_scene_draw(qhost_scene_gles2, 2, width, height);
        }
        if (failure.empty() && !eglWaitClient())
        {
            failure = "eglWaitClient failed";
        }
        if (!failure.empty())
        {
            printf("%s\n", failure.c_str());
            qhost_pixmap_close(native, &setup);
            break;
        }
        failure = qhost_scene_check_pixmap(qhost_scene_gles2, native, setup.pixmap, width, height);
        printf("%s\n", failure.empty() ? "the pixmap shows its scene" : failure.c_str());
        if (!failure.empty())
        {
            dump_pixmap(setup.pixmap);
        }
        status = failure.empty() ? 0 : 1;
        qhost_pixmap_close(native, &setup);
        break;
    }
    eglTerminate(display);
    eglReleaseThread();
    qarn_tpi_egl_term();
    return status;
}
