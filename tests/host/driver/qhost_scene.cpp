/*
 * Paints a three-colour scene through OpenGL ES and compares the result with the scene description
 * on the CPU side. The open functions build EGL objects into a setup struct and leave their
 * context current, which the draw functions need; the matching close function tears down whatever
 * the struct holds. Drawing ends without a buffer swap, so presenting a window's frame before its
 * framebuffer is checked is up to the caller. Failures travel back as text, and an empty string
 * means success.
 */
#include "qhost_scene.h"

#include <GLES3/gl3.h>
#include <stdio.h>
#include <string.h>

#include "qarn_tpi_egl.h"

// The channels are only 0 or 255, which simple_colour can express as on or off. Background, top
// and stripe each change colour between the two scenes, so a frame left from one does not pass as
// the other.
const qhost_scene qhost_scene_gles2 = {{0, 255, 0}, {255, 0, 0}, {0, 0, 255}, 10};
const qhost_scene qhost_scene_gles3 = {{0, 0, 255}, {0, 255, 0}, {255, 0, 0}, 7};

namespace
{
const char *const vertex_100 = "attribute vec2 position;\n"
                               "void main() { gl_Position = vec4(position, 0.0, 1.0); }\n";
const char *const fragment_100 = "precision mediump float;\n"
                                 "uniform vec4 colour;\n"
                                 "void main() { gl_FragColor = colour; }\n";
// The #version directive has to open the string. GLSL 1.00 has no layout qualifiers, so
// draw_triangles binds position to location 0 by name for that variant.
const char *const vertex_300 = "#version 300 es\n"
                               "layout(location = 0) in vec2 position;\n"
                               "void main() { gl_Position = vec4(position, 0.0, 1.0); }\n";
const char *const fragment_300 = "#version 300 es\n"
                                 "precision mediump float;\n"
                                 "uniform vec4 colour;\n"
                                 "layout(location = 0) out vec4 result;\n"
                                 "void main() { result = colour; }\n";

// Returns 0 on failure, which is never a valid shader name, so the caller can test for it. The
// compiler's log is not kept.
GLuint compile(GLenum type, const char *source)
{
    GLuint shader = glCreateShader(type);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok)
    {
        glDeleteShader(shader);
        return 0;
    }
    return shader;
}

// Maps 0 to 0.0 and 255 to 1.0, so the scene colours reach an 8-bit target without rounding; 51
// would give 0.2.
float unit(uint8_t value)
{
    return static_cast<float>(value) / 255.0f;
}

/* Draws triangles of one colour with a program of that GLSL version. */
std::string draw_triangles(int gles_version, GLenum mode, const float *vertices, int count,
                           const uint8_t rgb[3])
{
    // Both shaders are picked by the same version test because GLSL ES 1.00 and 3.00 shaders
    // cannot be linked together.
    GLuint vertex = compile(GL_VERTEX_SHADER, gles_version >= 3 ? vertex_300 : vertex_100);
    GLuint fragment = compile(GL_FRAGMENT_SHADER, gles_version >= 3 ? fragment_300 : fragment_100);
    if (vertex == 0 || fragment == 0)
    {
        return "shader compilation failed";
    }
    GLuint program = glCreateProgram();
    glAttachShader(program, vertex);
    glAttachShader(program, fragment);
    // Attribute bindings take effect at link time, so this has to come before glLinkProgram.
    glBindAttribLocation(program, 0, "position");
    glLinkProgram(program);
    GLint linked = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    if (!linked)
    {
        return "program link failed";
    }
    glUseProgram(program);
    glUniform4f(glGetUniformLocation(program, "colour"), unit(rgb[0]), unit(rgb[1]), unit(rgb[2]), 1.0f);
    // The pointer is to client memory, which requires that no buffer is bound to GL_ARRAY_BUFFER.
    // The data is read at glDrawArrays, so the array must live until then. Stride 0 means tightly
    // packed pairs of floats.
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, vertices);
    glEnableVertexAttribArray(0);
    glDrawArrays(mode, 0, count);
    glDisableVertexAttribArray(0);
    // A program in use is only marked for deletion, so it is released first; deleting it then
    // detaches the shaders, which can go as well.
    glUseProgram(0);
    glDeleteProgram(program);
    glDeleteShader(vertex);
    glDeleteShader(fragment);
    // GL errors stay recorded until queried, so this also reports one raised by the caller's
    // viewport, clear or scissor calls.
    GLenum error = glGetError();
    if (error != GL_NO_ERROR)
    {
        char text[48];
        snprintf(text, sizeof(text), "GL error 0x%x", error);
        return text;
    }
    return "";
}

// eglGetError describes the thread's latest EGL call, so this must run directly after the one that
// failed, with no other EGL call in between.
std::string egl_failure(const char *what)
{
    char text[96];
    snprintf(text, sizeof(text), "%s failed (0x%x)", what, eglGetError());
    return text;
}
} // namespace

// Paints in layers: the background over everything, the top half over that, and the stripe last so
// that it crosses both halves.
std::string qhost_scene_draw(const qhost_scene &scene, int gles_version, int width, int height)
{
    glViewport(0, 0, width, height);
    glClearColor(unit(scene.background[0]), unit(scene.background[1]), unit(scene.background[2]), 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glEnable(GL_SCISSOR_TEST);
    // GL rows count from the bottom, so the upper half starts at height / 2: with height 16 the
    // box covers rows 8 to 15. The scissor limits glClear, which ignores the viewport.
    glScissor(0, height / 2, width, height - height / 2);
    glClearColor(unit(scene.top[0]), unit(scene.top[1]), unit(scene.top[2]), 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);

    // Converts the stripe's pixel width to clip space, -1 to 1. Width 16 and stripe 10 give -1 +
    // 20/16 = 0.25, which the viewport maps back to x = 10, so columns 0 to 9 are covered. The
    // width must not be 0.
    float right = -1.0f + 2.0f * static_cast<float>(scene.stripe_width) / static_cast<float>(width);
    const float quad[] = {-1.0f, -1.0f, right, -1.0f, -1.0f, 1.0f, right, 1.0f};
    return draw_triangles(gles_version, GL_TRIANGLE_STRIP, quad, 4, scene.stripe);
}

std::string qhost_scene_draw_diagonal(int width, int height)
{
    glViewport(0, 0, width, height);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    const float triangle[] = {-1.0f, -1.0f, 1.0f, -1.0f, -1.0f, 1.0f};
    const uint8_t white[3] = {255, 255, 255};
    return draw_triangles(2, GL_TRIANGLES, triangle, 3, white);
}

// The coordinates are not range-checked, so they must lie inside the framebuffer. When the format
// is refused, rgb is left untouched.
bool qhost_scene_pixel(const qarn_tpip_dummy_display *display, int x, int y, uint8_t rgb[3])
{
    /* Byte positions of red and blue in the framebuffer's 32-bit pixels. */
    int red_byte;
    int blue_byte;
    if (display->format.fourcc == 0x34324241) /* AB24 */
    {
        red_byte = 0;
        blue_byte = 2;
    }
    else if (display->format.fourcc == 0x34325241) /* AR24 */
    {
        red_byte = 2;
        blue_byte = 0;
    }
    else
    {
        return false;
    }
    // The stride counts bytes, while x advances by 4 bytes a pixel: with stride 64, pixel (3, 2)
    // starts at byte 2 * 64 + 12 = 140. Green is byte 1 in both layouts.
    const uint8_t *pixel =
        static_cast<const uint8_t *>(display->planes[0].data) + y * display->planes[0].stride + x * 4;
    rgb[0] = pixel[red_byte];
    rgb[1] = pixel[1];
    rgb[2] = pixel[blue_byte];
    return true;
}

std::string qhost_scene_check(const qhost_scene &scene, const qarn_tpip_dummy_display *display, int width,
                              int height)
{
    for (int y = 0; y < height; y++)
    {
        for (int x = 0; x < width; x++)
        {
            // The stripe is tested first because it was drawn over both halves. Row 0 is the top
            // here, the reverse of GL: for qhost_scene_gles2 at 16 x 16, (9, 0) is blue, (10, 0)
            // red and (10, 8) green.
            const uint8_t *expected =
                x < scene.stripe_width ? scene.stripe : (y < height / 2 ? scene.top : scene.background);
            uint8_t pixel[3];
            if (!qhost_scene_pixel(display, x, y, pixel))
            {
                return "unexpected display fourcc";
            }
            if (pixel[0] != expected[0] || pixel[1] != expected[1] || pixel[2] != expected[2])
            {
                char text[128];
                snprintf(text, sizeof(text), "pixel (%d, %d) is %u,%u,%u, expected %u,%u,%u", x, y, pixel[0],
                         pixel[1], pixel[2], expected[0], expected[1], expected[2]);
                return text;
            }
        }
    }
    return "";
}

void qhost_scene_clear_display(const qarn_tpip_dummy_display *display)
{
    // Covers the whole plane, row padding included, not just the window's area. Black is none of
    // the scene colours, so a frame that never arrives fails the check. The cast makes the product
    // a size_t instead of an int.
    memset(display->planes[0].data, 0, static_cast<size_t>(display->planes[0].stride) * display->height);
}

// Each object is stored in setup as soon as it exists, and a failure returns at once without
// cleaning up. qhost_window_close then releases what was made, so setup should start with its
// default values.
std::string qhost_window_open(EGLNativeDisplayType native, int gles_version, int size, EGLint samples,
                              qhost_window_setup *setup)
{
    setup->display = eglGetDisplay(native);
    if (setup->display == EGL_NO_DISPLAY)
    {
        return "eglGetDisplay gave no display";
    }
    if (!eglInitialize(setup->display, nullptr, nullptr))
    {
        return egl_failure("eglInitialize");
    }
    // The channel sizes and the sample count are minimums to eglChooseConfig, so samples 0 asks
    // for no multisampling but does not exclude it.
    const EGLint attributes[] = {EGL_SURFACE_TYPE,
                                 EGL_WINDOW_BIT,
                                 EGL_RENDERABLE_TYPE,
                                 gles_version >= 3 ? EGL_OPENGL_ES3_BIT : EGL_OPENGL_ES2_BIT,
                                 EGL_RED_SIZE,
                                 8,
                                 EGL_GREEN_SIZE,
                                 8,
                                 EGL_BLUE_SIZE,
                                 8,
                                 EGL_ALPHA_SIZE,
                                 8,
                                 EGL_SAMPLES,
                                 samples,
                                 EGL_NONE};
    EGLint count = 0;
    if (!eglChooseConfig(setup->display, attributes, &setup->config, 1, &count))
    {
        return egl_failure("eglChooseConfig");
    }
    // eglChooseConfig succeeds even when nothing matches, so an empty result needs its own test.
    if (count < 1)
    {
        return "no window config";
    }
    if (!qarn_tpi_egl_create_window(native, size, size, setup->display, setup->config, &setup->window))
    {
        return "qarn_tpi_egl_create_window failed";
    }
    setup->surface = eglCreateWindowSurface(setup->display, setup->config, setup->window, nullptr);
    if (setup->surface == EGL_NO_SURFACE)
    {
        return egl_failure("eglCreateWindowSurface");
    }
    // eglCreateContext makes a context for the API bound in the calling thread, so the binding
    // comes first.
    if (!eglBindAPI(EGL_OPENGL_ES_API))
    {
        return egl_failure("eglBindAPI");
    }
    const EGLint context_attributes[] = {EGL_CONTEXT_MAJOR_VERSION, gles_version, EGL_NONE};
    setup->context = eglCreateContext(setup->display, setup->config, EGL_NO_CONTEXT, context_attributes);
    if (setup->context == EGL_NO_CONTEXT)
    {
        return egl_failure("eglCreateContext");
    }
    if (!eglMakeCurrent(setup->display, setup->surface, setup->surface, setup->context))
    {
        return egl_failure("eglMakeCurrent");
    }
    return "";
}

// Accepts a setup that was opened only partly, by testing each handle against its empty value.
// Resetting the struct at the end makes a second call return at the display test.
void qhost_window_close(EGLNativeDisplayType native, qhost_window_setup *setup)
{
    if (setup->display == EGL_NO_DISPLAY)
    {
        return;
    }
    // EGL defers destruction of a context or surface that is still current, so both are released
    // first. The native window outlives the surface built on it, and the display goes last because
    // the earlier calls need it.
    eglMakeCurrent(setup->display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    if (setup->context != EGL_NO_CONTEXT)
    {
        eglDestroyContext(setup->display, setup->context);
    }
    if (setup->surface != EGL_NO_SURFACE)
    {
        eglDestroySurface(setup->display, setup->surface);
    }
    if (setup->window != 0)
    {
        qarn_tpi_egl_destroy_window(native, setup->window);
    }
    eglTerminate(setup->display);
    *setup = qhost_window_setup();
}

std::string qhost_pixmap_open(EGLNativeDisplayType native, EGLDisplay display, EGLConfig config, int width,
                              int height, qhost_pixmap_setup *setup)
{
    // Stored before anything can fail, so that qhost_pixmap_close can reach the display after a
    // partial open.
    setup->display = display;
    setup->config = config;
    if (!qarn_tpi_egl_create_pixmap(native, width, height, display, config, &setup->pixmap))
    {
        return "qarn_tpi_egl_create_pixmap failed";
    }
    setup->surface = eglCreatePixmapSurface(display, config, setup->pixmap, nullptr);
    if (setup->surface == EGL_NO_SURFACE)
    {
        return egl_failure("eglCreatePixmapSurface");
    }
    if (!eglBindAPI(EGL_OPENGL_ES_API))
    {
        return egl_failure("eglBindAPI");
    }
    const EGLint context_attributes[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
    setup->context = eglCreateContext(display, config, EGL_NO_CONTEXT, context_attributes);
    if (setup->context == EGL_NO_CONTEXT)
    {
        return egl_failure("eglCreateContext");
    }
    if (!eglMakeCurrent(display, setup->surface, setup->surface, setup->context))
    {
        return egl_failure("eglMakeCurrent");
    }
    return "";
}

// Unlike the window variant this does not call eglTerminate: the display was passed in and stays
// the caller's. The pixmap is destroyed after its surface, and outside the display test because
// that call takes the native display.
void qhost_pixmap_close(EGLNativeDisplayType native, qhost_pixmap_setup *setup)
{
    if (setup->display != EGL_NO_DISPLAY)
    {
        eglMakeCurrent(setup->display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        if (setup->context != EGL_NO_CONTEXT)
        {
            eglDestroyContext(setup->display, setup->context);
        }
        if (setup->surface != EGL_NO_SURFACE)
        {
            eglDestroySurface(setup->display, setup->surface);
        }
    }
    if (setup->pixmap != 0)
    {
        qarn_tpi_egl_destroy_pixmap(native, setup->pixmap);
    }
    *setup = qhost_pixmap_setup();
}

std::vector<EGLConfig> qhost_pixmap_configs(EGLDisplay display)
{
    std::vector<EGLConfig> chosen;
    EGLint count = 0;
    // With a null array eglGetConfigs reports just the number of configs, which sizes the vector
    // for the second call.
    if (!eglGetConfigs(display, nullptr, 0, &count) || count < 1)
    {
        return chosen;
    }
    std::vector<EGLConfig> configs(static_cast<size_t>(count));
    eglGetConfigs(display, configs.data(), count, &count);
    std::vector<std::vector<EGLint>> layouts;
    for (EGLConfig config : configs)
    {
        // Starting at 0 means a config whose surface type cannot be queried counts as not
        // pixmap-capable.
        EGLint surface_type = 0;
        std::vector<EGLint> sizes(4);
        eglGetConfigAttrib(display, config, EGL_SURFACE_TYPE, &surface_type);
        eglGetConfigAttrib(display, config, EGL_RED_SIZE, &sizes[0]);
        eglGetConfigAttrib(display, config, EGL_GREEN_SIZE, &sizes[1]);
        eglGetConfigAttrib(display, config, EGL_BLUE_SIZE, &sizes[2]);
        eglGetConfigAttrib(display, config, EGL_ALPHA_SIZE, &sizes[3]);
        bool known = false;
        for (const std::vector<EGLint> &layout : layouts)
        {
            known = known || layout == sizes;
        }
        // A layout is recorded only with a chosen config. If a window-only 8,8,8,8 config comes
        // before a pixmap-capable one of the same sizes, the later one is still picked.
        if ((surface_type & EGL_PIXMAP_BIT) != 0 && !known)
        {
            layouts.push_back(sizes);
            chosen.push_back(config);
        }
    }
    return chosen;
}

namespace
{
// A channel counts as on only at exactly 255; other values become off. {0, 0, 255} gives the blue
// and alpha bits. Alpha is set throughout because the scene is drawn with alpha 1.0.
qarn_tpi_egl_simple_color simple_colour(const uint8_t rgb[3])
{
    return (rgb[0] == 255 ? QARN_TPI_EGL_SIMPLE_COLOR_RED_BIT : 0u) |
           (rgb[1] == 255 ? QARN_TPI_EGL_SIMPLE_COLOR_GREEN_BIT : 0u) |
           (rgb[2] == 255 ? QARN_TPI_EGL_SIMPLE_COLOR_BLUE_BIT : 0u) | QARN_TPI_EGL_SIMPLE_COLOR_ALPHA_BIT;
}
} // namespace

std::string qhost_scene_check_pixmap(const qhost_scene &scene, EGLNativeDisplayType native,
                                     EGLNativePixmapType pixmap, int width, int height)
{
    const int edge = scene.stripe_width;
    // The points sit on both sides of each border. For qhost_scene_gles3 at 16 x 16, edge is 7:
    // (7, 7) is background, (7, 8) is top and (6, 15) is stripe. The stripe must be at least 1
    // wide and narrower than the pixmap, and the height at least 2.
    const struct
    {
        int x, y;
        const uint8_t *rgb;
    } points[] = {
        {width - 1, 0, scene.background},
        {edge, height / 2 - 1, scene.background},
        {width - 1, height - 1, scene.top},
        {edge, height / 2, scene.top},
        {0, 0, scene.stripe},
        {edge - 1, height - 1, scene.stripe},
    };
    std::string failure;
    for (const auto &point : points)
    {
        bool matches = false;
        // The return value tells whether the pixel could be examined, while matches holds the
        // verdict; a failed examination ends the loop and replaces any mismatch found earlier.
        if (!qarn_tpi_egl_check_pixmap_pixel(native, pixmap, point.x, point.y, simple_colour(point.rgb),
                                             EGL_NO_DISPLAY, nullptr, &matches))
        {
            return "the pixmap could not be examined";
        }
        // Just the first mismatch is kept, but the loop goes on so that the library's messages
        // cover the remaining points too.
        if (!matches && failure.empty())
        {
            char text[96];
            snprintf(text, sizeof(text), "pixmap pixel (%d, %d) is not %u,%u,%u", point.x, point.y,
                     point.rgb[0], point.rgb[1], point.rgb[2]);
            failure = text;
        }
    }
    return failure;
}
