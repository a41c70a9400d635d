/* Dummy window system: native displays are framebuffer records, native windows are sizes.
 * A window surface is a chain of Mesa pbuffers; displaying a buffer composes it into the
 * display's framebuffer in the framebuffer's own fourcc and stride, window row 0 on top. */

#include "qhost_internal.h"

#include <GLES3/gl3.h>
#include <stdlib.h>
#include <string.h>

namespace
{
const int32_t default_display_width = 2560;
const int32_t default_display_height = 1620;

// Decides whether qhost_compose can write into a framebuffer: it needs memory, a known layout, and
// rows long enough for the width. The product is taken in 64 bits so that a huge width cannot
// wrap; a width of 100 at 4 bytes per pixel needs a stride of at least 400.
bool native_display_usable(const qarn_tpip_dummy_display *native)
{
    if (native->width < 1 || native->height < 1 || native->planes[0].data == nullptr ||
        native->format.modifier != 0 || native->format.color != 0)
    {
        return false;
    }
    const qhost_rgb_layout *layout = qhost_rgb_layout_from_fourcc(native->format.fourcc);
    return layout != nullptr &&
           native->planes[0].stride >= static_cast<int64_t>(native->width) * layout->bytes_per_pixel;
}

// An unusable display is not an error: the call succeeds and the answer is in available. A null
// display stands for the default one, which new_display can build by itself.
EGLint validate_native_display(EGLNativeDisplayType native_display, void *reserved, uint32_t *available)
{
    (void)reserved;
    if (available == nullptr)
    {
        return EGL_BAD_PARAMETER;
    }
    const qarn_tpip_dummy_display *native = static_cast<const qarn_tpip_dummy_display *>(native_display);
    *available = (native == nullptr || native_display_usable(native)) ? 1 : 0;
    return EGL_SUCCESS;
}

// Builds the display record that the other table functions receive as their first argument. A
// caller's framebuffer record is kept by pointer, so it and its pixels must stay valid until
// delete_display.
void *new_display(EGLNativeDisplayType native_display, EGLint flags, void *reserved)
{
    (void)flags;
    (void)reserved;
    const qarn_tpip_dummy_display *native = static_cast<const qarn_tpip_dummy_display *>(native_display);
    if (native != nullptr && !native_display_usable(native))
    {
        return nullptr;
    }
    qhost_winsys_display *wdisplay = new qhost_winsys_display();
    pthread_mutex_init(&wdisplay->lock, nullptr);
    // An empty slot tells with_private_context to create the context on first use, and
    // delete_display to skip it.
    for (EGLContext &context : wdisplay->readback_context)
    {
        context = EGL_NO_CONTEXT;
    }
    if (native == nullptr)
    {
        /* EGL_DEFAULT_DISPLAY: a framebuffer of the stand-in's own, in the default display's
         * size and layout. */
        qarn_tpip_dummy_display *own = &wdisplay->own_native;
        memset(own, 0, sizeof(*own));
        own->width = default_display_width;
        own->height = default_display_height;
        // Four bytes per pixel give a stride of 10240, and 1620 rows make 16588800 bytes. The data
        // pointer is taken after the resize, since resizing may move the storage.
        own->planes[0].stride = default_display_width * 4;
        wdisplay->own_framebuffer.resize(static_cast<size_t>(own->planes[0].stride) * default_display_height);
        own->planes[0].data = wdisplay->own_framebuffer.data();
        own->format.fourcc = qhost_rgb_layout_from_fourcc(0x34324241 /* AB24 */)->fourcc;
        native = own;
    }
    // From here on the caller's framebuffer and the display's own are handled alike; qhost_compose
    // sees one pointer.
    wdisplay->native = native;
    return wdisplay;
}

EGLBoolean display_post_init(void *wdisplay)
{
    return wdisplay != nullptr ? EGL_TRUE : EGL_FALSE;
}

// Destroys the private contexts before the record that holds them. No other thread may still be
// using the display, because its lock goes as well.
void delete_display(void *wdisplay_handle)
{
    qhost_winsys_display *wdisplay = static_cast<qhost_winsys_display *>(wdisplay_handle);
    if (wdisplay == nullptr)
    {
        return;
    }
    const qhost_mesa *mesa = qhost_mesa_get();
    for (int i = 0; mesa != nullptr && i < QHOST_MESA_DISPLAYS; i++)
    {
        if (wdisplay->readback_context[i] != EGL_NO_CONTEXT)
        {
            mesa->DestroyContext(mesa->displays[i], wdisplay->readback_context[i]);
        }
    }
    pthread_mutex_destroy(&wdisplay->lock);
    delete wdisplay;
}

// Returns a pointer to the value inside the list, so update_configs can change it in place. Going
// in steps of two keeps a value from being mistaken for an attribute name. The list must be
// non-null and end in EGL_NONE.
EGLint *find_attrib(EGLint *list, EGLint attribute)
{
    for (EGLint *entry = list; entry[0] != EGL_NONE; entry += 2)
    {
        if (entry[0] == attribute)
        {
            return &entry[1];
        }
    }
    return nullptr;
}

/* Windows are offered for the layouts the framebuffers can show, pixmaps for the single-sample
 * fixed-point layouts the window system can store into a pixmap. */
void update_configs(void *wdisplay, EGLint **attrib_lists, int32_t count)
{
    (void)wdisplay;
    for (int32_t i = 0; i < count; i++)
    {
        EGLint *list = attrib_lists[i];
        EGLint *red = find_attrib(list, EGL_RED_SIZE);
        EGLint *green = find_attrib(list, EGL_GREEN_SIZE);
        EGLint *blue = find_attrib(list, EGL_BLUE_SIZE);
        EGLint *alpha = find_attrib(list, EGL_ALPHA_SIZE);
        EGLint *component = find_attrib(list, EGL_COLOR_COMPONENT_TYPE_EXT);
        EGLint *samples = find_attrib(list, EGL_SAMPLES);
        EGLint *surface_type = find_attrib(list, EGL_SURFACE_TYPE);
        EGLint *visual_id = find_attrib(list, EGL_NATIVE_VISUAL_ID);
        EGLint *visual_type = find_attrib(list, EGL_NATIVE_VISUAL_TYPE);
        // Without the sizes no layout can be chosen, and without the surface type there is nowhere
        // to put the result, so the config stays as it came.
        if (red == nullptr || green == nullptr || blue == nullptr || alpha == nullptr ||
            surface_type == nullptr)
        {
            continue;
        }
        /* A pixmap surface is rendered single-sampled and copied into the pixmap, so only
         * single-sample fixed-point configs of a storable layout get pixmaps. */
        const bool fixed = component == nullptr || *component == EGL_COLOR_COMPONENT_TYPE_FIXED_EXT;
        if (fixed && (samples == nullptr || *samples <= 1) &&
            qhost_pixmap_fourcc_for_sizes(*red, *green, *blue, *alpha) != 0)
        {
            *surface_type |= EGL_PIXMAP_BIT;
        }
        // The pixmap bit set above stays; it is just the window bit that depends on having a place
        // for the visual.
        if (visual_id == nullptr || visual_type == nullptr)
        {
            continue;
        }
        /* Multisampled layouts too: a multisampled surfaceless pbuffer of this Mesa has no
         * colour buffer at all (reads fail with "no readbuffer", a resolving blit copies
         * nothing), so the EGL layer serves these configs from Mesa's software device display,
         * whose pbuffers resolve, and withdraws what it cannot serve. */
        uint32_t fourcc =
            qhost_window_fourcc(*red, *green, *blue, *alpha,
                                component != nullptr ? *component : EGL_COLOR_COMPONENT_TYPE_FIXED_EXT);
        // No window layout has these sizes, so the config keeps its old surface type and visual.
        if (fourcc == 0)
        {
            continue;
        }
        *surface_type |= EGL_WINDOW_BIT;
        *visual_id = static_cast<EGLint>(fourcc);
        *visual_type = 0;
    }
}

const char *extensions_string(void)
{
    return "";
}

// Creates a window as a set of pbuffers of equal size and format, window_buffers in number. The
// handle is written on success alone. The native window is kept by pointer, while its size is
// copied here and fixes the size of the buffers.
EGLint new_window_surface(void *wdisplay_handle, EGLNativeWindowType native_window, void *egl_surface,
                          EGLConfig config_handle, uint64_t surface_format, void **surface, EGLint flags,
                          EGLenum colorspace)
{
    (void)flags;
    (void)colorspace;
    qhost_winsys_display *wdisplay = static_cast<qhost_winsys_display *>(wdisplay_handle);
    const qhost_mesa *mesa = qhost_mesa_get();
    if (wdisplay == nullptr || surface == nullptr || config_handle == nullptr || mesa == nullptr)
    {
        return EGL_BAD_PARAMETER;
    }
    const qarn_tpip_dummy_window *native = reinterpret_cast<const qarn_tpip_dummy_window *>(native_window);
    if (native == nullptr || native->width == 0 || native->height == 0)
    {
        return EGL_BAD_NATIVE_WINDOW;
    }
    // qhost_compose later looks up the same word to read the buffers, so an unknown one is refused
    // now and not at the first swap.
    if (qhost_rgb_layout_from_word(surface_format) == nullptr)
    {
        return EGL_BAD_MATCH;
    }
    qhost_config *config = static_cast<qhost_config *>(config_handle);
    qhost_window *window = new qhost_window();
    window->kind = QHOST_WINSYS_WINDOW;
    window->wdisplay = wdisplay;
    window->native = native;
    window->egl_surface = egl_surface;
    window->config = config;
    window->format = surface_format;
    window->width = native->width;
    window->height = native->height;
    window->next = 0;
    window->swap_interval = 1;
    const EGLint attributes[] = {EGL_WIDTH, window->width, EGL_HEIGHT, window->height, EGL_NONE};
    for (int i = 0; i < qhost_knobs_get()->window_buffers; i++)
    {
        EGLSurface pbuffer =
            mesa->CreatePbufferSurface(mesa->displays[config->mesa_index], config->mesa_config, attributes);
        if (pbuffer == EGL_NO_SURFACE)
        {
            // The error is taken before the clean-up, because the DestroySurface calls below would
            // replace it.
            EGLint error = mesa->GetError();
            // Undoes the buffers made so far; if the third creation fails, two are destroyed. The
            // flow state has not been set up yet, so it needs no matching term call.
            for (egl_color_buffer *buffer : window->buffers)
            {
                mesa->DestroySurface(mesa->displays[config->mesa_index], buffer->pbuffer);
                delete buffer;
            }
            delete window;
            // Running out of memory is passed on as it is, and other Mesa errors become a mismatch
            // of config and window.
            return error == EGL_BAD_ALLOC ? EGL_BAD_ALLOC : EGL_BAD_MATCH;
        }
        egl_color_buffer *buffer = new egl_color_buffer();
        // The link back to the window lets display_window_buffer reject a buffer that belongs to
        // another window.
        buffer->window = window;
        buffer->pbuffer = pbuffer;
        buffer->width = window->width;
        buffer->height = window->height;
        buffer->format = surface_format;
        buffer->age = 0;
        buffer->references = 0;
        window->buffers.push_back(buffer);
    }
    // Comes after the loop, when the buffer list is complete, and is paired with
    // qhost_window_flow_term in delete_surface.
    qhost_window_flow_init(window);
    *surface = window;
    return EGL_SUCCESS;
}

/* The window surface a surface handle of the table names, or NULL. */
qhost_window *window_of(void *surface)
{
    // Windows and pixmaps share one handle type, so the kind is checked before the cast. Callers
    // treat a pixmap handle just like a null one.
    qhost_winsys_surface *any = static_cast<qhost_winsys_surface *>(surface);
    return any != nullptr && any->kind == QHOST_WINSYS_WINDOW ? static_cast<qhost_window *>(any) : nullptr;
}

// Frees either kind of surface. Pixmaps have their own release function; a window gives up its
// pbuffers and buffer records first, then its flow state, then itself. A null handle is ignored.
void delete_surface(void *wdisplay, void *surface)
{
    (void)wdisplay;
    qhost_winsys_surface *any = static_cast<qhost_winsys_surface *>(surface);
    if (any != nullptr && any->kind == QHOST_WINSYS_PIXMAP)
    {
        qhost_delete_pixmap_surface(static_cast<qhost_pixmap_surface *>(any));
        return;
    }
    qhost_window *window = window_of(surface);
    const qhost_mesa *mesa = qhost_mesa_get();
    if (window == nullptr || mesa == nullptr)
    {
        return;
    }
    for (egl_color_buffer *buffer : window->buffers)
    {
        mesa->DestroySurface(mesa->displays[window->config->mesa_index], buffer->pbuffer);
        delete buffer;
    }
    qhost_window_flow_term(window);
    delete window;
}

// Hands out the buffer to render into next. The choice is left to qhost_window_acquire_buffer,
// whose counterpart is the qhost_window_buffer_displayed call in display_window_buffer.
EGLint get_window_target_buffer(void *wdisplay, void *surface, egl_color_buffer **buffer)
{
    (void)wdisplay;
    qhost_window *window = window_of(surface);
    if (window == nullptr || buffer == nullptr)
    {
        return EGL_BAD_PARAMETER;
    }
    *buffer = qhost_window_acquire_buffer(window);
    return EGL_SUCCESS;
}

// Shows a finished buffer by composing it into the framebuffer, then counts it and reports it to
// the window's buffer flow. Rectangles limit the part that is copied; none means the whole window.
EGLBoolean display_window_buffer(void *wdisplay_handle, void *surface, egl_color_buffer *buffer,
                                 int32_t n_rects, const egl_winsys_rect *rects)
{
    qhost_winsys_display *wdisplay = static_cast<qhost_winsys_display *>(wdisplay_handle);
    qhost_window *window = window_of(surface);
    // The failure switch stands last, so it is consulted for calls that are otherwise valid and
    // not used up by bad arguments.
    if (wdisplay == nullptr || window == nullptr || buffer == nullptr || buffer->window != window ||
        n_rects < 0 || qhost_display_call_fails())
    {
        return EGL_FALSE;
    }
    // The lock covers the composition and the counters: windows of one display share its
    // framebuffer and its private contexts, and a context can be current in one thread at a time.
    pthread_mutex_lock(&wdisplay->lock);
    bool ok = true;
    // With composition skipped the swap still succeeds and counts, but the framebuffer keeps its
    // old pixels.
    if (!qhost_knobs_get()->skip_composition)
    {
        ok = qhost_compose(wdisplay, window, buffer, n_rects, rects);
    }
    // A failed composition leaves the counters and displayed_at alone, so the buffer's age does
    // not move for a frame that was not shown.
    if (ok)
    {
        window->displayed++;
        wdisplay->buffers_displayed++;
        // Taken after the increment, so the first buffer shown gets 1.
        buffer->displayed_at = window->displayed; /* its buffer age counts from here */
    }
    pthread_mutex_unlock(&wdisplay->lock);
    if (ok)
    {
        // Called after the display lock is released, so the buffer flow code does not run under
        // it, and left out when the composition failed.
        qhost_window_buffer_displayed(buffer);
    }
    return ok ? EGL_TRUE : EGL_FALSE;
}

EGLBoolean wait_native(void *wdisplay, int32_t engine)
{
    (void)wdisplay;
    /* The dummy window system renders nothing itself; only the core engine exists. */
    return engine == EGL_CORE_NATIVE_ENGINE ? EGL_TRUE : EGL_FALSE;
}

// The value is just stored in the window, which starts with 1; a pixmap handle is ignored.
void set_swap_interval(void *wdisplay, void *surface, int32_t interval)
{
    (void)wdisplay;
    qhost_window *window = window_of(surface);
    if (window != nullptr)
    {
        window->swap_interval = interval;
    }
}

egl_winsys_interface winsys_table;
pthread_once_t winsys_once = PTHREAD_ONCE_INIT;

// Runs once through winsys_once. The initialisers go by position, so their order must match the
// members of egl_winsys_interface.
void winsys_table_fill(void)
{
    winsys_table = egl_winsys_interface{validate_native_display,
                                        new_display,
                                        display_post_init,
                                        delete_display,
                                        update_configs,
                                        extensions_string,
                                        new_window_surface,
                                        qhost_new_pixmap_surface,
                                        delete_surface,
                                        get_window_target_buffer,
                                        display_window_buffer,
                                        qhost_get_pixmap_buffer_format,
                                        qhost_get_native_buffer,
                                        qhost_notify_pixmap_updated,
                                        wait_native,
                                        set_swap_interval};
    // Clears one entry to present an incomplete table. The slot counts from 1, as 0 means none:
    // slot 1 clears validate_native_display, slot 7 new_window_surface. This treats the struct as
    // an array, so its members must be function pointers throughout, and the slot must lie within
    // it.
    int slot = qhost_knobs_get()->null_slot;
    if (slot != 0)
    {
        void (**slots)(void) = reinterpret_cast<void (**)(void)>(&winsys_table);
        slots[slot - 1] = nullptr;
    }
}

/* Reads the current multisampled pbuffer through a blit into a single-sample framebuffer of
 * the same layout (a resolve demands identical formats). */
bool read_resolved(const qhost_config *config, int32_t width, int32_t height, uint8_t *rgba)
{
    // RGBA8 covers AB24 and any visual not listed below. XB30 shares RGB10_A2 with AB30 although
    // it has no alpha, which works because this read runs in desktop GL on the device display.
    GLenum format = GL_RGBA8;
    if (config->native_visual_id == 0x34324258 /* XB24 */)
    {
        format = GL_RGB8;
    }
    else if (config->native_visual_id == 0x36314752 /* RG16 */)
    {
        format = GL_RGB565;
    }
    else if (config->native_visual_id == 0x30334241 /* AB30 */ ||
             config->native_visual_id == 0x30334258 /* XB30 */)
    {
        format = GL_RGB10_A2;
    }
    GLuint renderbuffer = 0;
    GLuint framebuffer = 0;
    glGenRenderbuffers(1, &renderbuffer);
    glBindRenderbuffer(GL_RENDERBUFFER, renderbuffer);
    glRenderbufferStorage(GL_RENDERBUFFER, format, width, height);
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffer);
    glFramebufferRenderbuffer(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, renderbuffer);
    // Framebuffer 0 is the pbuffer, the multisampled source. Source and target rectangles must be
    // equal for a resolve, so the whole image is copied without scaling.
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glBlitFramebuffer(0, 0, width, height, 0, 0, width, height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    // The read now moves to the resolved copy. GL converts it to bytes, so 5, 6 and 10-bit
    // channels arrive in rgba as 8-bit values.
    glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    bool ok = glGetError() == GL_NO_ERROR;
    // Binding framebuffer 0 and deleting both objects matters because the private context is kept
    // and reused for later reads.
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &framebuffer);
    glDeleteRenderbuffers(1, &renderbuffer);
    return ok;
}

/* Runs one GL job in the display's private context on the pbuffer and restores the calling
 * thread's Mesa bindings afterwards. */
template <typename Job>
bool with_private_context(qhost_winsys_display *wdisplay, const qhost_config *config, EGLSurface pbuffer,
                          Job job)
{
    // The caller's bindings are saved before anything is changed, including the bound API, which
    // eglBindAPI keeps per thread.
    const qhost_mesa *mesa = qhost_mesa_get();
    EGLDisplay saved_display = mesa->GetCurrentDisplay();
    EGLContext saved_context = mesa->GetCurrentContext();
    EGLSurface saved_draw = mesa->GetCurrentSurface(EGL_DRAW);
    EGLSurface saved_read = mesa->GetCurrentSurface(EGL_READ);
    EGLenum saved_api = mesa->QueryAPI();

    EGLDisplay display = mesa->displays[config->mesa_index];
    // A reference, so a context created below is stored in the display and reused until
    // delete_display destroys it. There is one for each Mesa display.
    EGLContext &context = wdisplay->readback_context[config->mesa_index];
    /* The device display serves the multisampled configs, read through a resolving blit. OpenGL
     * ES resolves only into the source's own format, which it cannot name for 10-bit layouts
     * without alpha; desktop GL resolves into any. */
    const bool resolving = config->mesa_index == QHOST_MESA_DEVICE;
    // Must come before the creation, since the bound API decides which kind of context
    // CreateContext makes.
    mesa->BindAPI(resolving ? EGL_OPENGL_API : EGL_OPENGL_ES_API);
    if (context == EGL_NO_CONTEXT)
    {
        const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_NONE};
        // Created without a config, so one context can be used with pbuffers of different configs.
        // OpenGL ES asks for version 3, which brings glBlitFramebuffer; desktop GL takes Mesa's
        // default. A failed creation leaves the slot empty, and the next call tries again.
        context =
            mesa->CreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, resolving ? nullptr : attributes);
    }
    // The job runs with the pbuffer as both draw and read surface; it is skipped if the context is
    // missing or cannot be made current.
    bool ok = context != EGL_NO_CONTEXT && mesa->MakeCurrent(display, pbuffer, pbuffer, context);
    if (ok)
    {
        ok = job();
    }
    // Runs after a failure as well. If the thread had no context there is no saved display to
    // name, so the private context is released through its own display.
    if (saved_context != EGL_NO_CONTEXT)
    {
        mesa->MakeCurrent(saved_display, saved_draw, saved_read, saved_context);
    }
    else
    {
        mesa->MakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    }
    mesa->BindAPI(saved_api);
    // Drops whatever error the steps above left, so the caller does not find it in its next query;
    // the outcome is in the return value.
    mesa->GetError();
    return ok;
}

} // namespace

// Builds one pixel value from four bytes in red, green, blue, alpha order. With 5, 6 and 5 bits at
// shifts 11, 5 and 0, the bytes 255, 128, 0 become 31, 32 and 0, which is 0xfc00. A channel
// without bits is dropped. The 64 bits leave room for four half floats.
uint64_t qhost_rgb_pack(const qhost_rgb_layout *layout, const uint8_t channels[4])
{
    uint64_t pixel = 0;
    for (int c = 0; c < 4; c++)
    {
        if (layout->bits[c] != 0)
        {
            pixel |= qhost_layout_channel(layout, c, channels[c]) << layout->shift[c];
        }
    }
    return pixel;
}

// The inverse of qhost_rgb_pack. A missing channel reads as 255, which makes layouts without alpha
// opaque, and skipping it also keeps a width of zero away from the division in
// qhost_layout_channel_byte.
void qhost_rgb_unpack(const qhost_rgb_layout *layout, uint64_t pixel, uint8_t channels[4])
{
    for (int c = 0; c < 4; c++)
    {
        if (layout->bits[c] == 0)
        {
            channels[c] = 255;
            continue;
        }
        uint64_t mask = (1ull << layout->bits[c]) - 1;
        channels[c] = qhost_layout_channel_byte(layout, c, (pixel >> layout->shift[c]) & mask);
    }
}

// Returns the same table on each call, filled on the first, so a change of the null_slot knob
// after that has no effect.
extern "C" egl_winsys_interface *egl_winsys_get_implementation(void)
{
    pthread_once(&winsys_once, winsys_table_fill);
    return &winsys_table;
}

// Reads a pbuffer as tightly packed RGBA bytes, bottom row first, into width * height * 4 bytes
// owned by the caller. It takes no lock itself; on the display path display_window_buffer holds
// the lock while this uses the shared private context.
bool qhost_read_pbuffer(qhost_winsys_display *wdisplay, const qhost_config *config, EGLSurface pbuffer,
                        int32_t width, int32_t height, uint8_t *rgba)
{
    return with_private_context(wdisplay, config, pbuffer,
                                [&]()
                                {
                                    glPixelStorei(GL_PACK_ALIGNMENT, 1);
                                    // Multisampled buffers need the resolving blit; single-sampled
                                    // ones are read directly, as floats if the config is a
                                    // floating-point one.
                                    if (config->samples > 1)
                                    {
                                        return read_resolved(config, width, height, rgba);
                                    }
                                    return qhost_read_current_rgba(config, width, height, rgba);
                                });
}

// The counterpart of qhost_read_pbuffer: rgba holds tightly packed rows, bottom row first, and the
// caller's own GL bindings are back in place afterwards.
bool qhost_write_pbuffer(qhost_winsys_display *wdisplay, const qhost_config *config, EGLSurface pbuffer,
                         int32_t width, int32_t height, const uint8_t *rgba)
{
    return with_private_context(
        wdisplay, config, pbuffer,
        [&]()
        {
            /* A texture of the rows, blitted onto the pbuffer: blits convert between fixed-point
             * layouts and keep row 0 at the bottom. */
            GLuint texture = 0;
            GLuint framebuffer = 0;
            glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
            glGenTextures(1, &texture);
            glBindTexture(GL_TEXTURE_2D, texture);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
            glGenFramebuffers(1, &framebuffer);
            glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
            glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
            glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
            // The scissor test would clip the blit, and the pixels outside it would keep their old
            // contents.
            glDisable(GL_SCISSOR_TEST);
            glBlitFramebuffer(0, 0, width, height, 0, 0, width, height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
            // Waits for the copy to complete before the context is released, so whoever uses the
            // pbuffer next finds the pixels there.
            glFinish();
            bool ok = glGetError() == GL_NO_ERROR;
            glBindFramebuffer(GL_FRAMEBUFFER, 0);
            glDeleteFramebuffers(1, &framebuffer);
            glBindTexture(GL_TEXTURE_2D, 0);
            glDeleteTextures(1, &texture);
            return ok;
        });
}

// Reads the whole buffer back, then converts it pixel by pixel into the framebuffer, with the
// window at the framebuffer's top left corner. Returns false, with the framebuffer untouched, if a
// layout is unknown or the read fails. Call it with the display's lock held.
bool qhost_compose(qhost_winsys_display *wdisplay, qhost_window *window, egl_color_buffer *buffer,
                   int32_t n_rects, const egl_winsys_rect *rects)
{
    const qarn_tpip_dummy_display *native = wdisplay->native;
    const qhost_rgb_layout *target = qhost_rgb_layout_from_fourcc(native->format.fourcc);
    const qhost_rgb_layout *stored = qhost_rgb_layout_from_word(buffer->format);
    /* Rendering writes the config's own layout; the window system reads the buffer as the
     * format word it was given says. */
    const qhost_rgb_layout *rendered =
        qhost_rgb_layout_from_fourcc(static_cast<uint32_t>(window->config->native_visual_id));
    // With no layout for the config's visual, the buffer is taken to be in the format it was
    // declared with.
    if (rendered == nullptr)
    {
        rendered = stored;
    }
    if (target == nullptr || stored == nullptr)
    {
        return false;
    }
    std::vector<uint8_t> rgba(static_cast<size_t>(buffer->width) * buffer->height * 4);
    if (!qhost_read_pbuffer(wdisplay, window->config, buffer->pbuffer, buffer->width, buffer->height,
                            rgba.data()))
    {
        return false;
    }
    const qhost_knobs *knobs = qhost_knobs_get();
    egl_winsys_rect whole = {0, 0, buffer->width, buffer->height};
    // No rectangles means the whole buffer, in the same form, so the loop needs no special case.
    if (n_rects == 0 || rects == nullptr)
    {
        n_rects = 1;
        rects = &whole;
    }
    uint8_t *framebuffer = static_cast<uint8_t *>(native->planes[0].data);
    for (int32_t r = 0; r < n_rects; r++)
    {
        /* Rectangles count y upwards from the window's last row, as GL rows do. */
        int32_t x0 = rects[r].x < 0 ? 0 : rects[r].x;
        int32_t y0 = rects[r].y < 0 ? 0 : rects[r].y;
        // The far edges are computed from the unclamped origin, so a rectangle at x = -10 with
        // width 30 covers 0 to 19. One that lies outside the buffer ends up empty and copies
        // nothing.
        int32_t x1 = rects[r].x + rects[r].width;
        int32_t y1 = rects[r].y + rects[r].height;
        x1 = x1 > buffer->width ? buffer->width : x1;
        y1 = y1 > buffer->height ? buffer->height : y1;
        for (int32_t gl_row = y0; gl_row < y1; gl_row++)
        {
            // In a window 100 high, a rectangle with y = 10 and height 20 covers GL rows 10 to 29,
            // which land on framebuffer rows 89 down to 70. With no_row_flip they land on 10 to
            // 29, upside down.
            int32_t row = knobs->no_row_flip ? gl_row : buffer->height - 1 - gl_row;
            // Skips and does not stop: with the flip, row falls as gl_row rises, so later rows may
            // still fit in a framebuffer lower than the window.
            if (row >= native->height)
            {
                continue;
            }
            uint8_t *line = framebuffer + static_cast<int64_t>(row) * native->planes[0].stride;
            for (int32_t x = x0; x < x1 && x < native->width; x++)
            {
                const uint8_t *source = &rgba[(static_cast<size_t>(gl_row) * buffer->width + x) * 4];
                uint8_t channels[4];
                // Packing as rendered and unpacking as stored shows the bits the way the format
                // word describes them. If both agree the colours survive; if an AB24 buffer is
                // declared as XB24, its alpha is ignored and becomes 255.
                qhost_rgb_unpack(stored, qhost_rgb_pack(rendered, source), channels);
                if (knobs->swap_red_blue)
                {
                    uint8_t red = channels[0];
                    channels[0] = channels[2];
                    channels[2] = red;
                }
                uint64_t pixel = qhost_rgb_pack(target, channels);
                // Copies the low bytes of the 64-bit value, which relies on a little-endian host.
                // Using memcpy also allows pixels that are not aligned.
                memcpy(line + static_cast<size_t>(x) * target->bytes_per_pixel, &pixel,
                       target->bytes_per_pixel);
            }
        }
    }
    return true;
}
