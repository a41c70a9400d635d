/* Surfaces of the stand-in's EGL layer: pbuffers forwarded to Mesa, and window and pixmap
 * surfaces made and shown through the window-system interface table, as a real driver's EGL
 * layer would. A pixmap surface renders into a Mesa pbuffer of the pixmap's size, which the
 * window system copies into the pixmap. */

#include "qhost_damage.h"
#include "qhost_egl.h"

#include <algorithm>

// Creates, queries, swaps and destroys EGL surfaces, each drawn into a Mesa pbuffer. A pbuffer or
// pixmap surface keeps one pbuffer for life, while a window surface borrows a colour buffer from
// the window system and exchanges it at each swap, so its Mesa surface has to be looked up here at
// each use. The entry points resolve handles, do the work through the Mesa and window-system
// tables, and record failures with the qhost_fail helpers. Finished surfaces are listed on their
// display, and destruction takes them off again. A surface destroyed while it has an owner is only
// marked and stays listed.
EGLSurface qhost_mesa_surface_of(const qhost_surface *surface)
{
    if (surface == nullptr)
    {
        return EGL_NO_SURFACE;
    }
    return surface->type == EGL_WINDOW_BIT ? surface->buffer->pbuffer : surface->pbuffer;
}

// Frees a surface at once, whatever its owner field says, so callers must check that first. The
// surface must already be on its display's list, because the erase below needs a valid position.
// That is why the create functions unwind a half-built surface by hand instead of calling this.
void qhost_destroy_surface(qhost_surface *surface)
{
    const qhost_mesa *mesa = qhost_mesa_get();
    // Kept in a local because the display is still needed after the surface is deleted.
    qhost_display *display = surface->display;
    if (surface->type == EGL_WINDOW_BIT)
    {
        egl_winsys_interface *table = egl_winsys_get_implementation();
        if (surface->buffer != nullptr)
        {
            // Gives back the reference the surface holds on its current buffer while the window
            // that supplied it still exists.
            egl_color_buffer_release(surface->buffer);
        }
        if (table->delete_surface != nullptr)
        {
            table->delete_surface(display->wdisplay, surface->window);
        }
    }
    else
    {
        mesa->DestroySurface(qhost_mesa_display_of(surface->config), surface->pbuffer);
        egl_winsys_interface *table = egl_winsys_get_implementation();
        // A plain pbuffer has no pixmap object, so its cleanup ends with the Mesa surface.
        if (surface->pixmap != nullptr && table->delete_surface != nullptr)
        {
            table->delete_surface(display->wdisplay, surface->pixmap);
        }
    }
    display->surfaces.erase(std::find(display->surfaces.begin(), display->surfaces.end(), surface));
    delete surface;
    // Comes last, when the surface is off the list and freed, so the display is seen without it.
    qhost_finish_termination(display);
}

// Copies the pbuffer's rendering out to the native pixmap through a temporary RGBA image. The &&
// means a failed read leaves the pixmap untouched, since the store is then skipped.
bool qhost_pixmap_surface_store(qhost_surface *surface)
{
    qhost_pixmap_surface *pixmap = surface->pixmap;
    const qhost_pixmap_memory &memory = pixmap->memory;
    // Four bytes per pixel with no row padding: 640 by 480 needs 1,228,800 bytes. The cast comes
    // first so that the multiplication is done in size_t.
    std::vector<uint8_t> rgba(static_cast<size_t>(memory.width) * memory.height * 4);
    return qhost_read_pbuffer(surface->display->wdisplay, surface->config, surface->pbuffer, memory.width,
                              memory.height, rgba.data()) &&
           qhost_pixmap_store(pixmap, rgba.data());
}

// The reverse of qhost_pixmap_surface_store: loads the pixmap's pixels and writes them into the
// pbuffer. If the load fails, the pbuffer is not written.
bool qhost_pixmap_surface_upload(qhost_surface *surface)
{
    qhost_pixmap_surface *pixmap = surface->pixmap;
    const qhost_pixmap_memory &memory = pixmap->memory;
    std::vector<uint8_t> rgba(static_cast<size_t>(memory.width) * memory.height * 4);
    return qhost_pixmap_load(pixmap, rgba.data()) &&
           qhost_write_pbuffer(surface->display->wdisplay, surface->config, surface->pbuffer, memory.width,
                               memory.height, rgba.data());
}

// Brings the pixmap up to date with what was rendered. Surfaces of other types need no copy and
// pass through unchanged.
void qhost_surface_released(qhost_surface *surface)
{
    if (surface->type == EGL_PIXMAP_BIT)
    {
        /* Nobody waits for this copy: a failure to reach the pixmap is the pixmap's loss. */
        qhost_pixmap_surface_store(surface);
    }
}

namespace
{
// Checks everything it can before allocating, then builds in order: the surface record, the
// window-system pixmap, the Mesa pbuffer and its initial contents. A failure at any step undoes
// the earlier ones, and the display's list is touched only on success.
EGLSurface create_pixmap_surface(qhost_display *display, qhost_config *config,
                                 EGLNativePixmapType native_pixmap, const EGLint *attrib_list)
{
    if ((config->surface_type & EGL_PIXMAP_BIT) == 0)
    {
        return qhost_fail(EGL_BAD_MATCH, EGL_NO_SURFACE);
    }
    // A zero handle skips the lookup and is reported as a bad pixmap, like a handle with no
    // record.
    const linux_pixmap *record = native_pixmap != 0 ? egl_lookup_pixmap_ID_mapping(native_pixmap) : nullptr;
    if (record == nullptr)
    {
        return qhost_fail(EGL_BAD_NATIVE_PIXMAP, EGL_NO_SURFACE);
    }
    /* The config renders one layout; a pixmap of another does not correspond to it. */
    if (record->format.fourcc != config->pixmap_fourcc || record->format.modifier != 0 ||
        record->format.color != 0)
    {
        return qhost_fail(EGL_BAD_MATCH, EGL_NO_SURFACE);
    }
    // The list is name and value pairs ended by EGL_NONE, hence the step of two. A null list
    // counts as empty.
    for (const EGLint *entry = attrib_list; entry != nullptr && entry[0] != EGL_NONE; entry += 2)
    {
        if (entry[0] != EGL_GL_COLORSPACE)
        {
            return qhost_fail(EGL_BAD_ATTRIBUTE, EGL_NO_SURFACE);
        }
        if (entry[1] == EGL_GL_COLORSPACE_SRGB)
        {
            /* Mesa renders no sRGB pbuffer here. */
            return qhost_fail(EGL_BAD_MATCH, EGL_NO_SURFACE);
        }
        if (entry[1] != EGL_GL_COLORSPACE_LINEAR)
        {
            return qhost_fail(EGL_BAD_ATTRIBUTE, EGL_NO_SURFACE);
        }
    }
    // A pixmap can back one live surface at a time. One already marked for destruction does not
    // count, so the pixmap can be reused while the old surface is still current.
    for (qhost_surface *other : display->surfaces)
    {
        if (other->type == EGL_PIXMAP_BIT && other->native_pixmap == native_pixmap && !other->destroy_pending)
        {
            return qhost_fail(EGL_BAD_ALLOC, EGL_NO_SURFACE);
        }
    }
    egl_winsys_interface *table = egl_winsys_get_implementation();
    // delete_surface is required up front because the failure path below calls it without a null
    // check.
    if (table->new_pixmap_surface == nullptr || table->delete_surface == nullptr)
    {
        return qhost_fail(EGL_BAD_MATCH, EGL_NO_SURFACE);
    }
    qhost_surface *surface = new qhost_surface();
    surface->display = display;
    surface->config = config;
    surface->type = EGL_PIXMAP_BIT;
    surface->native_pixmap = native_pixmap;
    void *pixmap = nullptr;
    // On failure there is no window-system object to delete yet, so only the record is freed.
    EGLint error = table->new_pixmap_surface(display->wdisplay, native_pixmap, surface, &pixmap);
    if (error != EGL_SUCCESS)
    {
        delete surface;
        return qhost_fail(error, EGL_NO_SURFACE);
    }
    surface->pixmap = static_cast<qhost_pixmap_surface *>(pixmap);
    const qhost_mesa *mesa = qhost_mesa_get();
    // The pbuffer takes the pixmap's exact size, so the copies between the two need no scaling.
    const EGLint attributes[] = {EGL_WIDTH, record->width, EGL_HEIGHT, record->height, EGL_NONE};
    surface->pbuffer =
        mesa->CreatePbufferSurface(qhost_mesa_display_of(config), config->mesa_config, attributes);
    /* Rendering starts from what the pixmap shows. */
    error = surface->pbuffer == EGL_NO_SURFACE
                ? qhost_mesa_error(mesa)
                : (qhost_pixmap_surface_upload(surface) ? EGL_SUCCESS : EGL_BAD_NATIVE_PIXMAP);
    // Two failures meet here: Mesa refused the pbuffer, or the pixmap's pixels could not be loaded
    // into it. Only the second leaves a pbuffer to destroy.
    if (error != EGL_SUCCESS)
    {
        if (surface->pbuffer != EGL_NO_SURFACE)
        {
            mesa->DestroySurface(qhost_mesa_display_of(config), surface->pbuffer);
        }
        table->delete_surface(display->wdisplay, surface->pixmap);
        delete surface;
        return qhost_fail(error, EGL_NO_SURFACE);
    }
    display->surfaces.push_back(surface);
    return surface;
}

// Follows the same plan as create_pixmap_surface, but makes no pbuffer itself: the window system
// supplies colour buffers that already carry one.
EGLSurface create_window_surface(qhost_display *display, qhost_config *config,
                                 EGLNativeWindowType native_window, const EGLint *attrib_list)
{
    if ((config->surface_type & EGL_WINDOW_BIT) == 0)
    {
        return qhost_fail(EGL_BAD_MATCH, EGL_NO_SURFACE);
    }
    if (native_window == 0)
    {
        return qhost_fail(EGL_BAD_NATIVE_WINDOW, EGL_NO_SURFACE);
    }
    for (const EGLint *entry = attrib_list; entry != nullptr && entry[0] != EGL_NONE; entry += 2)
    {
        if (entry[0] == EGL_GL_COLORSPACE_KHR && entry[1] == EGL_GL_COLORSPACE_SRGB_KHR)
        {
            /* As Mesa answers for its pbuffers: no config has an sRGB colour buffer. */
            return qhost_fail(EGL_BAD_MATCH, EGL_NO_SURFACE);
        }
        // Either value is accepted, but the choice is not stored. Rendering goes to a back buffer
        // in both cases, and eglQuerySurface reports EGL_BACK_BUFFER.
        const bool render_buffer =
            entry[0] == EGL_RENDER_BUFFER && (entry[1] == EGL_BACK_BUFFER || entry[1] == EGL_SINGLE_BUFFER);
        const bool linear = entry[0] == EGL_GL_COLORSPACE_KHR && entry[1] == EGL_GL_COLORSPACE_LINEAR_KHR;
        // Each pair must match one of the two accepted forms. A known name with an unknown value
        // is refused just like an unknown name.
        if (!render_buffer && !linear)
        {
            return qhost_fail(EGL_BAD_ATTRIBUTE, EGL_NO_SURFACE);
        }
    }
    // One live surface per native window. A surface waiting for destruction does not block a new
    // one.
    for (qhost_surface *other : display->surfaces)
    {
        if (other->type == EGL_WINDOW_BIT && other->native_window == native_window && !other->destroy_pending)
        {
            return qhost_fail(EGL_BAD_ALLOC, EGL_NO_SURFACE);
        }
    }
    egl_winsys_interface *table = egl_winsys_get_implementation();
    // Both calls are needed to make a usable surface. delete_surface is optional here, so it is
    // tested wherever it is used for windows.
    if (table->new_window_surface == nullptr || table->get_window_target_buffer == nullptr)
    {
        return qhost_fail(EGL_BAD_MATCH, EGL_NO_SURFACE);
    }
    qhost_surface *surface = new qhost_surface();
    surface->display = display;
    surface->config = config;
    surface->type = EGL_WINDOW_BIT;
    surface->native_window = native_window;
    void *window = nullptr;
    EGLint error = table->new_window_surface(display->wdisplay, native_window, surface, config,
                                             config->fields.surface_format, &window, 0, EGL_NONE);
    if (error != EGL_SUCCESS)
    {
        delete surface;
        return qhost_fail(error, EGL_NO_SURFACE);
    }
    surface->window = static_cast<qhost_window *>(window);
    // The first buffer is fetched now because qhost_mesa_surface_of and the size queries
    // dereference the surface's buffer without checking it.
    error = table->get_window_target_buffer(display->wdisplay, surface->window, &surface->buffer);
    if (error != EGL_SUCCESS)
    {
        if (table->delete_surface != nullptr)
        {
            table->delete_surface(display->wdisplay, surface->window);
        }
        delete surface;
        return qhost_fail(error, EGL_NO_SURFACE);
    }
    // Listed only once it has a window and a buffer, so code walking the list never meets a
    // half-built window surface.
    display->surfaces.push_back(surface);
    return surface;
}

// Narrows the EGLAttrib list of the platform entry points to the EGLint list of the older ones.
// The result always ends in EGL_NONE, so a null input gives a list of one element:
// {EGL_GL_COLORSPACE, EGL_GL_COLORSPACE_LINEAR, EGL_NONE} keeps its three values, and null becomes
// {EGL_NONE}.
std::vector<EGLint> attribs_to_int(const EGLAttrib *attrib_list)
{
    std::vector<EGLint> list;
    for (const EGLAttrib *entry = attrib_list; entry != nullptr && entry[0] != EGL_NONE; entry += 2)
    {
        list.push_back(static_cast<EGLint>(entry[0]));
        list.push_back(static_cast<EGLint>(entry[1]));
    }
    list.push_back(EGL_NONE);
    return list;
}
} // namespace

extern "C"
{

    EGLSurface EGLAPIENTRY eglCreateWindowSurface(EGLDisplay dpy, EGLConfig config_handle,
                                                  EGLNativeWindowType win, const EGLint *attrib_list)
    {
        qhost_locked hold;
        qhost_config *config = qhost_look_up<qhost_config>(dpy, config_handle);
        if (config == nullptr)
        {
            return EGL_NO_SURFACE;
        }
        // The display comes from the config that was looked up, not from the raw handle, so the
        // helper works with a resolved object.
        return create_window_surface(config->display, config, win, attrib_list);
    }

    EGLSurface EGLAPIENTRY eglCreatePlatformWindowSurface(EGLDisplay dpy, EGLConfig config,
                                                          void *native_window, const EGLAttrib *attrib_list)
    {
        // Must stay a named local: eglCreateWindowSurface reads the array through list.data()
        // during the call.
        std::vector<EGLint> list = attribs_to_int(attrib_list);
        return eglCreateWindowSurface(dpy, config, reinterpret_cast<EGLNativeWindowType>(native_window),
                                      list.data());
    }

    // Filters the attributes, creates the Mesa pbuffer and only then allocates the record, so a
    // refusal at any step leaves nothing to undo.
    EGLSurface EGLAPIENTRY eglCreatePbufferSurface(EGLDisplay dpy, EGLConfig config_handle,
                                                   const EGLint *attrib_list)
    {
        qhost_locked hold;
        qhost_config *config = qhost_look_up<qhost_config>(dpy, config_handle);
        if (config == nullptr)
        {
            return EGL_NO_SURFACE;
        }
        qhost_display *display = config->display;
        if ((config->surface_type & EGL_PBUFFER_BIT) == 0)
        {
            return qhost_fail(EGL_BAD_MATCH, EGL_NO_SURFACE);
        }
        if (qhost_knobs_get()->fail_pbuffers)
        {
            /* Mesa hands out pbuffers far beyond its stated maximum, so nothing else fails one. */
            return qhost_fail(EGL_BAD_ALLOC, EGL_NO_SURFACE);
        }
        std::vector<EGLint> attributes;
        EGLint refused = EGL_SUCCESS;
        // Fills the list that Mesa will receive, or names the error to report in refused.
        if (!qhost_pbuffer_attributes(config, attrib_list, &attributes, &refused))
        {
            return qhost_fail(refused, EGL_NO_SURFACE);
        }
        const qhost_mesa *mesa = qhost_mesa_get();
        EGLSurface pbuffer =
            mesa->CreatePbufferSurface(qhost_mesa_display_of(config), config->mesa_config, attributes.data());
        if (pbuffer == EGL_NO_SURFACE)
        {
            return qhost_fail(qhost_mesa_error(mesa), EGL_NO_SURFACE);
        }
        qhost_surface *surface = new qhost_surface();
        surface->display = display;
        surface->config = config;
        surface->type = EGL_PBUFFER_BIT;
        // From here the record owns the Mesa pbuffer, and qhost_destroy_surface destroys it.
        surface->pbuffer = pbuffer;
        display->surfaces.push_back(surface);
        return surface;
    }

    // No client buffer type is supported, so the arguments are ignored. The display is still
    // checked first, so a bad display is not reported as a bad parameter.
    EGLSurface EGLAPIENTRY eglCreatePbufferFromClientBuffer(EGLDisplay dpy, EGLenum buftype,
                                                            EGLClientBuffer buffer, EGLConfig config,
                                                            const EGLint *attrib_list)
    {
        (void)buftype;
        (void)buffer;
        (void)config;
        (void)attrib_list;
        qhost_locked hold;
        if (qhost_ready_display(dpy) == nullptr)
        {
            return EGL_NO_SURFACE;
        }
        return qhost_fail(EGL_BAD_PARAMETER, EGL_NO_SURFACE);
    }

    EGLSurface EGLAPIENTRY eglCreatePixmapSurface(EGLDisplay dpy, EGLConfig config_handle,
                                                  EGLNativePixmapType pixmap, const EGLint *attrib_list)
    {
        qhost_locked hold;
        qhost_config *config = qhost_look_up<qhost_config>(dpy, config_handle);
        if (config == nullptr)
        {
            return EGL_NO_SURFACE;
        }
        return create_pixmap_surface(config->display, config, pixmap, attrib_list);
    }

    // Converts the attributes and the handle type, then leaves all checks to
    // eglCreatePixmapSurface.
    EGLSurface EGLAPIENTRY eglCreatePlatformPixmapSurface(EGLDisplay dpy, EGLConfig config,
                                                          void *native_pixmap, const EGLAttrib *attrib_list)
    {
        std::vector<EGLint> list = attribs_to_int(attrib_list);
        return eglCreatePixmapSurface(dpy, config, reinterpret_cast<EGLNativePixmapType>(native_pixmap),
                                      list.data());
    }

    // Marks the surface in every case but frees it only when nothing owns it. An owned surface
    // lives on, so its context can keep rendering to it, and the mark lets a new surface take over
    // the same window or pixmap.
    EGLBoolean EGLAPIENTRY eglDestroySurface(EGLDisplay dpy, EGLSurface surface_handle)
    {
        qhost_locked hold;
        qhost_surface *surface = qhost_look_up<qhost_surface>(dpy, surface_handle);
        if (surface == nullptr)
        {
            return EGL_FALSE;
        }
        surface->destroy_pending = true;
        if (surface->owner == nullptr)
        {
            qhost_destroy_surface(surface);
        }
        return EGL_TRUE;
    }

    // Answers come from three places in turn: the damage code, the values this layer tracks
    // itself, and finally Mesa. The order matters, because Mesa sees only a pbuffer and would
    // describe that instead of the window or pixmap.
    EGLBoolean EGLAPIENTRY eglQuerySurface(EGLDisplay dpy, EGLSurface surface_handle, EGLint attribute,
                                           EGLint *value)
    {
        qhost_locked hold;
        qhost_surface *surface = qhost_look_up<qhost_surface>(dpy, surface_handle);
        if (surface == nullptr)
        {
            return EGL_FALSE;
        }
        if (value == nullptr)
        {
            return qhost_fail_bool(EGL_BAD_PARAMETER);
        }
        qhost_damage_begin_frame(surface);
        EGLBoolean damage_result = EGL_FALSE;
        // A true return means the damage code dealt with the attribute, successfully or not, so
        // its own result is passed on as it is.
        if (qhost_damage_query(surface, attribute, value, &damage_result))
        {
            return damage_result;
        }
        // Answers with this layer's own config number rather than asking Mesa about the config
        // behind the pbuffer.
        if (attribute == EGL_CONFIG_ID)
        {
            *value = surface->config->config_id;
            return EGL_TRUE;
        }
        if (surface->type == EGL_WINDOW_BIT)
        {
            // The size is that of the buffer now held, so after a resize it changes when a swap
            // brings in a buffer of the new size.
            switch (attribute)
            {
            case EGL_WIDTH:
                *value = surface->buffer->width;
                return EGL_TRUE;
            case EGL_HEIGHT:
                *value = surface->buffer->height;
                return EGL_TRUE;
            case EGL_RENDER_BUFFER:
                *value = EGL_BACK_BUFFER;
                return EGL_TRUE;
            // Other attributes go on to Mesa, which is asked about the current buffer's pbuffer.
            default:
                break;
            }
        }
        if (surface->type == EGL_PIXMAP_BIT && attribute == EGL_RENDER_BUFFER)
        {
            /* Rendering goes to the pixmap itself, as far as the application can tell. */
            *value = EGL_SINGLE_BUFFER;
            return EGL_TRUE;
        }
        const qhost_mesa *mesa = qhost_mesa_get();
        if (!mesa->QuerySurface(qhost_mesa_display_of(surface->config), qhost_mesa_surface_of(surface),
                                attribute, value))
        {
            return qhost_fail_bool(qhost_mesa_error(mesa));
        }
        return EGL_TRUE;
    }

    EGLBoolean EGLAPIENTRY eglSurfaceAttrib(EGLDisplay dpy, EGLSurface surface_handle, EGLint attribute,
                                            EGLint value)
    {
        qhost_locked hold;
        qhost_surface *surface = qhost_look_up<qhost_surface>(dpy, surface_handle);
        if (surface == nullptr)
        {
            return EGL_FALSE;
        }
        const qhost_mesa *mesa = qhost_mesa_get();
        // Pbuffer and pixmap surfaces have a single Mesa surface, so the attribute is simply
        // forwarded.
        if (surface->type != EGL_WINDOW_BIT)
        {
            if (!mesa->SurfaceAttrib(qhost_mesa_display_of(surface->config), surface->pbuffer, attribute,
                                     value))
            {
                return qhost_fail_bool(qhost_mesa_error(mesa));
            }
            return EGL_TRUE;
        }
        qhost_damage_begin_frame(surface);
        // Swap behaviour is handled by the damage code and is not sent to the buffers' pbuffers.
        if (attribute == EGL_SWAP_BEHAVIOR)
        {
            return qhost_damage_set_swap_behavior(surface, value);
        }
        // Each buffer has its own pbuffer, and any of them may be rendered to after a later swap,
        // so the attribute has to be set on all of them and not just on the current one.
        for (egl_color_buffer *buffer : surface->window->buffers)
        {
            if (!mesa->SurfaceAttrib(qhost_mesa_display_of(surface->config), buffer->pbuffer, attribute,
                                     value))
            {
                return qhost_fail_bool(qhost_mesa_error(mesa));
            }
        }
        return EGL_TRUE;
    }

    EGLBoolean EGLAPIENTRY eglBindTexImage(EGLDisplay dpy, EGLSurface surface_handle, EGLint buffer)
    {
        qhost_locked hold;
        qhost_surface *surface = qhost_look_up<qhost_surface>(dpy, surface_handle);
        if (surface == nullptr)
        {
            return EGL_FALSE;
        }
        // Window and pixmap surfaces are refused here, although they too render into a Mesa
        // pbuffer.
        if (surface->type != EGL_PBUFFER_BIT)
        {
            return qhost_fail_bool(EGL_BAD_SURFACE);
        }
        const qhost_mesa *mesa = qhost_mesa_get();
        if (!mesa->BindTexImage(qhost_mesa_display_of(surface->config), surface->pbuffer, buffer))
        {
            return qhost_fail_bool(qhost_mesa_error(mesa));
        }
        return EGL_TRUE;
    }

    EGLBoolean EGLAPIENTRY eglReleaseTexImage(EGLDisplay dpy, EGLSurface surface_handle, EGLint buffer)
    {
        qhost_locked hold;
        qhost_surface *surface = qhost_look_up<qhost_surface>(dpy, surface_handle);
        if (surface == nullptr)
        {
            return EGL_FALSE;
        }
        // The same limit as in eglBindTexImage, so the two calls accept the same surfaces.
        if (surface->type != EGL_PBUFFER_BIT)
        {
            return qhost_fail_bool(EGL_BAD_SURFACE);
        }
        const qhost_mesa *mesa = qhost_mesa_get();
        if (!mesa->ReleaseTexImage(qhost_mesa_display_of(surface->config), surface->pbuffer, buffer))
        {
            return qhost_fail_bool(qhost_mesa_error(mesa));
        }
        return EGL_TRUE;
    }

    // Shows the current buffer, gives it back, takes the next one and makes that the render
    // target. The damage calls bracket the display step, so the frame is closed while the surface
    // still holds the buffer that was shown.
    EGLBoolean EGLAPIENTRY eglSwapBuffers(EGLDisplay dpy, EGLSurface surface_handle)
    {
        qhost_locked hold;
        qhost_surface *surface = qhost_look_up<qhost_surface>(dpy, surface_handle);
        if (surface == nullptr)
        {
            return EGL_FALSE;
        }
        // The surface must be the calling thread's current draw surface, because the rebinding
        // below works on the current context.
        if (qhost_current.draw != surface)
        {
            return qhost_fail_bool(EGL_BAD_SURFACE);
        }
        qhost_display *display = surface->display;
        // Pbuffer and pixmap surfaces have no back buffer to show, so the swap succeeds without
        // doing anything.
        if (surface->type != EGL_WINDOW_BIT)
        {
            return EGL_TRUE;
        }
        egl_winsys_interface *table = egl_winsys_get_implementation();
        if (table->display_window_buffer == nullptr || table->get_window_target_buffer == nullptr)
        {
            return qhost_fail_bool(EGL_BAD_NATIVE_WINDOW);
        }
        // Ensures a frame is open even if nothing has queried the surface since the last swap.
        qhost_damage_begin_frame(surface);
        /* Composition reads the buffer with a private context; switching to it flushes ours. */
        EGLBoolean shown =
            table->display_window_buffer(display->wdisplay, surface->window, surface->buffer, 0, nullptr);
        qhost_damage_end_frame(surface);
        /* Released before the next is taken, so a chain of one buffer can always go on. */
        egl_color_buffer_release(surface->buffer);
        egl_color_buffer *next = nullptr;
        EGLint error = table->get_window_target_buffer(display->wdisplay, surface->window, &next);
        if (error != EGL_SUCCESS)
        {
            // Takes back the reference released above, so the surface still holds the buffer it
            // points to and a later release stays balanced.
            egl_color_buffer_retain(surface->buffer);
            return qhost_fail_bool(error);
        }
        surface->buffer = next;
        const qhost_mesa *mesa = qhost_mesa_get();
        // Composition switched to another context, and the surface now has a different pbuffer, so
        // the application's context must be bound again. Draw and read are both resolved afresh,
        // because when they are the same window both must move to the new buffer.
        if (!mesa->MakeCurrent(mesa->displays[qhost_current.mesa_index],
                               qhost_mesa_surface_of(qhost_current.draw),
                               qhost_mesa_surface_of(qhost_current.read),
                               qhost_current.context->mesa[qhost_current.mesa_index]))
        {
            return qhost_fail_bool(qhost_mesa_error(mesa));
        }
        // A failed display is reported only now, after the next buffer is in place and the context
        // is bound again, so the application can go on rendering.
        return shown ? EGL_TRUE : qhost_fail_bool(EGL_BAD_NATIVE_WINDOW);
    }

    // Copying to a native pixmap is not supported: with a ready display, the answer is always
    // EGL_BAD_NATIVE_PIXMAP.
    EGLBoolean EGLAPIENTRY eglCopyBuffers(EGLDisplay dpy, EGLSurface surface, EGLNativePixmapType target)
    {
        (void)surface;
        (void)target;
        qhost_locked hold;
        if (qhost_ready_display(dpy) == nullptr)
        {
            return EGL_FALSE;
        }
        return qhost_fail_bool(EGL_BAD_NATIVE_PIXMAP);
    }

    // Applies to the current draw surface, so it needs a context current on this same display and
    // a draw surface bound to it.
    EGLBoolean EGLAPIENTRY eglSwapInterval(EGLDisplay dpy, EGLint interval)
    {
        qhost_locked hold;
        qhost_display *display = qhost_ready_display(dpy);
        if (display == nullptr)
        {
            return EGL_FALSE;
        }
        if (qhost_current.context == nullptr || qhost_current.display != display)
        {
            return qhost_fail_bool(EGL_BAD_CONTEXT);
        }
        if (qhost_current.draw == nullptr)
        {
            return qhost_fail_bool(EGL_BAD_SURFACE);
        }
        // Other surface types have no swap to pace, so the call succeeds and changes nothing.
        if (qhost_current.draw->type == EGL_WINDOW_BIT)
        {
            egl_winsys_interface *table = egl_winsys_get_implementation();
            if (table->set_swap_interval != nullptr)
            {
                // The interval is clamped to 0 or 1: -2 becomes 0, 1 stays 1 and 4 becomes 1.
                table->set_swap_interval(display->wdisplay, qhost_current.draw->window,
                                         std::min(std::max(interval, 0), 1));
            }
        }
        return EGL_TRUE;
    }

    // Reports whether the handle names a window surface on an initialized display. It does not
    // wait, and it returns EGL_FALSE without recording an error through the qhost_fail helpers.
    EGLBoolean eglp_wait_buffer_displayed(EGLDisplay dpy, EGLSurface surface_handle)
    {
        qhost_locked hold;
        qhost_display *display = qhost_find_display(dpy);
        if (display == nullptr || !display->initialized)
        {
            return EGL_FALSE;
        }
        qhost_surface *surface = qhost_find<qhost_surface>(display, surface_handle);
        /* Composition happens within the swap, so a displayed window has nothing outstanding. */
        return surface != nullptr && surface->type == EGL_WINDOW_BIT ? EGL_TRUE : EGL_FALSE;
    }

} // extern "C"
