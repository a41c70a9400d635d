/* Syncs and images of the stand-in's EGL layer: Mesa's own objects, remembered with the Mesa
 * display they were made on. */

#include "qhost_egl.h"

#include <algorithm>

namespace
{
/* The index of a Mesa sync or image this display handed out; -1 if none. */
int find_mesa_object(const std::vector<std::pair<void *, int>> &list, const void *handle)
{
    // A linear scan that stops at the first match, so a stale duplicate of a handle would hide a
    // newer entry with another index; the destroy calls therefore drop their entries as soon as
    // Mesa has let go of the object.
    for (const auto &entry : list)
    {
        if (entry.first == handle)
        {
            return entry.second;
        }
    }
    return -1;
}

/* The prologue of the calls on a sync or image: the index of the Mesa display of the object
 * that the display handed out, or -1 with the error set (the display's, else
 * EGL_BAD_PARAMETER). The display is given when display_out is not NULL. */
int look_up_mesa_object(EGLDisplay dpy, std::vector<std::pair<void *, int>> qhost_display::*list,
                        const void *handle, qhost_display **display_out)
{
    // A display that is not ready ends the look-up at once, and no EGL_BAD_PARAMETER is set over
    // the error already reported for it.
    qhost_display *display = qhost_ready_display(dpy);
    if (display == nullptr)
    {
        return -1;
    }
    // The member pointer picks the list, syncs or images, so a sync handle passed to
    // eglDestroyImage is not found unless an image has the same value.
    int index = find_mesa_object(display->*list, handle);
    if (index < 0)
    {
        qhost_set_error(EGL_BAD_PARAMETER);
        return -1;
    }
    if (display_out != nullptr)
    {
        *display_out = display;
    }
    return index;
}

// Erases every entry with this handle. It runs only after Mesa has destroyed the object: a later
// object may get the same pointer value, and an old entry would then send it to the wrong Mesa
// display.
void forget_mesa_object(std::vector<std::pair<void *, int>> &list, const void *handle)
{
    list.erase(std::remove_if(list.begin(), list.end(),
                              [handle](const std::pair<void *, int> &entry)
                              { return entry.first == handle; }),
               list.end());
}

/* The dma-buf import that an EGLImage of a native pixmap is made by: the planes, layout and
 * colour code of the pixmap's record. Empty when the identifier names no pixmap. */
std::vector<EGLAttrib> pixmap_import_attribs(EGLClientBuffer buffer)
{
    // For this target the client buffer is not memory but the pixmap's identifier cast to a
    // pointer type, so it is cast back and looked up, never dereferenced here.
    const linux_pixmap *pixmap = egl_lookup_pixmap_ID_mapping(reinterpret_cast<EGLNativePixmapType>(buffer));
    // Plane 0 must have a descriptor; without one there is nothing to import, and the empty list
    // tells the caller to refuse.
    if (pixmap == nullptr || pixmap->fds[0] < 0)
    {
        return {};
    }
    // One row per plane. Columns 0 to 2 must keep the order of the values array below (descriptor,
    // offset, pitch); columns 3 and 4 take the low and high halves of the modifier.
    static const EGLAttrib plane_keys[3][5] = {
        {EGL_DMA_BUF_PLANE0_FD_EXT, EGL_DMA_BUF_PLANE0_OFFSET_EXT, EGL_DMA_BUF_PLANE0_PITCH_EXT,
         EGL_DMA_BUF_PLANE0_MODIFIER_LO_EXT, EGL_DMA_BUF_PLANE0_MODIFIER_HI_EXT},
        {EGL_DMA_BUF_PLANE1_FD_EXT, EGL_DMA_BUF_PLANE1_OFFSET_EXT, EGL_DMA_BUF_PLANE1_PITCH_EXT,
         EGL_DMA_BUF_PLANE1_MODIFIER_LO_EXT, EGL_DMA_BUF_PLANE1_MODIFIER_HI_EXT},
        {EGL_DMA_BUF_PLANE2_FD_EXT, EGL_DMA_BUF_PLANE2_OFFSET_EXT, EGL_DMA_BUF_PLANE2_PITCH_EXT,
         EGL_DMA_BUF_PLANE2_MODIFIER_LO_EXT, EGL_DMA_BUF_PLANE2_MODIFIER_HI_EXT},
    };
    std::vector<EGLAttrib> list = {EGL_WIDTH,
                                   pixmap->width,
                                   EGL_HEIGHT,
                                   pixmap->height,
                                   EGL_LINUX_DRM_FOURCC_EXT,
                                   pixmap->format.fourcc};
    // Planes are taken in order up to the first negative descriptor: descriptors 7, 8, -1 give two
    // planes, and 7, -1, 9 only one.
    for (int p = 0; p < 3 && pixmap->fds[p] >= 0; p++)
    {
        const EGLAttrib values[] = {pixmap->fds[p], pixmap->planes[p].offset, pixmap->planes[p].stride};
        for (int i = 0; i < 3; i++)
        {
            list.push_back(plane_keys[p][i]);
            list.push_back(values[i]);
        }
        // The attributes carry a 64-bit modifier as two 32-bit halves: 0x0100000000000002 goes out
        // as low 0x00000002 and high 0x01000000. All planes get the same one. With modifier 0 both
        // keys are left out, so the import names no modifier at all.
        if (pixmap->format.modifier != 0)
        {
            list.push_back(plane_keys[p][3]);
            list.push_back(static_cast<EGLAttrib>(pixmap->format.modifier & 0xFFFFFFFFu));
            list.push_back(plane_keys[p][4]);
            list.push_back(static_cast<EGLAttrib>(pixmap->format.modifier >> 32));
        }
    }
    /* Colour code: 1 BT.601, 2 BT.709, 3 BT.2020, plus 0x10000 for full range. */
    static const EGLAttrib color_spaces[] = {EGL_ITU_REC601_EXT, EGL_ITU_REC709_EXT, EGL_ITU_REC2020_EXT};
    // The low 16 bits hold the code and bit 16 the range. 0x10002 gives code 2, hence entry 1 of
    // the table (BT.709), with full range; plain 2 gives the same colour space with narrow range.
    const uint32_t csc = pixmap->format.color & 0xFFFFu;
    // Any other code, 0 included, adds no hints and leaves the choice to Mesa. The check also
    // keeps the index csc - 1 within the three entries.
    if (csc >= 1 && csc <= 3)
    {
        list.push_back(EGL_YUV_COLOR_SPACE_HINT_EXT);
        list.push_back(color_spaces[csc - 1]);
        list.push_back(EGL_SAMPLE_RANGE_HINT_EXT);
        list.push_back((pixmap->format.color & 0x10000u) != 0 ? EGL_YUV_FULL_RANGE_EXT
                                                              : EGL_YUV_NARROW_RANGE_EXT);
    }
    // The terminator is present even when no hint was added, so a list for a valid pixmap is never
    // empty and emptiness can stand for failure.
    list.push_back(EGL_NONE);
    return list;
}

// Widens the EGLint list of the KHR entry points to the EGLAttrib list of the core ones. The
// elements differ in size on 64-bit platforms, so a pointer cast would misread them. A NULL list
// becomes a lone EGL_NONE.
std::vector<EGLAttrib> attribs_to_attrib(const EGLint *attrib_list)
{
    std::vector<EGLAttrib> list;
    // Steps by key and value pairs and tests keys only, so a value that happens to equal EGL_NONE
    // does not end the list.
    for (const EGLint *entry = attrib_list; entry != nullptr && entry[0] != EGL_NONE; entry += 2)
    {
        list.push_back(entry[0]);
        list.push_back(entry[1]);
    }
    list.push_back(EGL_NONE);
    return list;
}
/* EGL_KHR_image_pixmap: the pixmap's buffer imported into Mesa, on the Mesa display of the
 * current context (images of a context-less target can be used there). Fourccs that Mesa
 * does not import are refused with its error. */
EGLImage create_pixmap_image(qhost_display *display, EGLContext context, EGLClientBuffer buffer,
                             const EGLAttrib *attrib_list)
{
    // The extension defines this target without a context, so one that is given is an error rather
    // than ignored.
    if (context != EGL_NO_CONTEXT)
    {
        return qhost_fail(EGL_BAD_PARAMETER, EGL_NO_IMAGE);
    }
    for (const EGLAttrib *entry = attrib_list; entry != nullptr && entry[0] != EGL_NONE; entry += 2)
    {
        /* The buffer's content is kept whatever is asked: it is the pixmap's memory. */
        if (entry[0] != EGL_IMAGE_PRESERVED_KHR)
        {
            return qhost_fail(EGL_BAD_PARAMETER, EGL_NO_IMAGE);
        }
    }
    // The vector owns the attribute array and has to live until CreateImage returns.
    std::vector<EGLAttrib> import = pixmap_import_attribs(buffer);
    if (import.empty())
    {
        return qhost_fail(EGL_BAD_PARAMETER, EGL_NO_IMAGE);
    }
    // When another display is current, or none, the current Mesa index says nothing about this
    // display, so the surfaceless one is used.
    int index = qhost_current.display == display ? qhost_current.mesa_index : QHOST_MESA_SURFACELESS;
    const qhost_mesa *mesa = qhost_mesa_get();
    // A dma-buf import takes neither context nor client buffer: the attributes describe it
    // entirely. EGL does not take over the descriptors, which stay with the pixmap's record.
    EGLImage image = mesa->CreateImage(mesa->displays[index], EGL_NO_CONTEXT, EGL_LINUX_DMA_BUF_EXT, nullptr,
                                       import.data());
    if (image == EGL_NO_IMAGE)
    {
        return qhost_fail(qhost_mesa_error(mesa), EGL_NO_IMAGE);
    }
    // The index is stored with the handle because the image must later be destroyed on the Mesa
    // display that made it, whichever is current by then. The caller holds the layer's lock for
    // this change.
    display->images.emplace_back(image, index);
    return image;
}
} // namespace

extern "C"
{

    EGLSync EGLAPIENTRY eglCreateSync(EGLDisplay dpy, EGLenum type, const EGLAttrib *attrib_list)
    {
        qhost_locked hold;
        qhost_display *display = qhost_ready_display(dpy);
        if (display == nullptr)
        {
            return EGL_NO_SYNC;
        }
        /* Fences belong to the Mesa display of the current context. */
        int index = qhost_current.display == display ? qhost_current.mesa_index : QHOST_MESA_SURFACELESS;
        const qhost_mesa *mesa = qhost_mesa_get();
        EGLSync sync = mesa->CreateSync(mesa->displays[index], type, attrib_list);
        if (sync == EGL_NO_SYNC)
        {
            return qhost_fail(qhost_mesa_error(mesa), EGL_NO_SYNC);
        }
        // Later calls find the Mesa display by this entry and not by the current context, so the
        // sync can be used after the context has changed.
        display->syncs.emplace_back(sync, index);
        return sync;
    }

    EGLBoolean EGLAPIENTRY eglDestroySync(EGLDisplay dpy, EGLSync sync)
    {
        qhost_locked hold;
        qhost_display *display = nullptr;
        int index = look_up_mesa_object(dpy, &qhost_display::syncs, sync, &display);
        if (index < 0)
        {
            return EGL_FALSE;
        }
        const qhost_mesa *mesa = qhost_mesa_get();
        // If Mesa refuses, the entry stays, and the application can still use the sync or try
        // again.
        if (!mesa->DestroySync(mesa->displays[index], sync))
        {
            return qhost_fail_bool(qhost_mesa_error(mesa));
        }
        // From here on a second destroy of the same handle fails in the look-up with
        // EGL_BAD_PARAMETER and does not reach Mesa.
        forget_mesa_object(display->syncs, sync);
        return EGL_TRUE;
    }

    EGLint EGLAPIENTRY eglClientWaitSync(EGLDisplay dpy, EGLSync sync, EGLint flags, EGLTime timeout)
    {
        // Declared outside the locked block because it is the one result of the look-up that the
        // unlocked wait needs.
        int index = 0;
        {
            qhost_locked hold;
            index = look_up_mesa_object(dpy, &qhost_display::syncs, sync, nullptr);
            if (index < 0)
            {
                return EGL_FALSE;
            }
        }
        /* Waiting happens outside the layer's lock so other threads go on. */
        const qhost_mesa *mesa = qhost_mesa_get();
        EGLint result = mesa->ClientWaitSync(mesa->displays[index], sync, flags, timeout);
        // Only EGL_FALSE is a failure. EGL_TIMEOUT_EXPIRED and EGL_CONDITION_SATISFIED are both
        // nonzero and go back unchanged, with no error set.
        return result == EGL_FALSE ? qhost_fail(qhost_mesa_error(mesa), EGL_FALSE) : result;
    }

    EGLBoolean EGLAPIENTRY eglGetSyncAttrib(EGLDisplay dpy, EGLSync sync, EGLint attribute, EGLAttrib *value)
    {
        qhost_locked hold;
        int index = look_up_mesa_object(dpy, &qhost_display::syncs, sync, nullptr);
        if (index < 0)
        {
            return EGL_FALSE;
        }
        const qhost_mesa *mesa = qhost_mesa_get();
        return mesa->GetSyncAttrib(mesa->displays[index], sync, attribute, value)
                   ? EGL_TRUE
                   : qhost_fail_bool(qhost_mesa_error(mesa));
    }

    EGLBoolean EGLAPIENTRY eglWaitSync(EGLDisplay dpy, EGLSync sync, EGLint flags)
    {
        // The lock can stay held here, unlike in eglClientWaitSync: this wait is queued for the GL
        // server and does not block the calling thread until the sync is signalled.
        qhost_locked hold;
        int index = look_up_mesa_object(dpy, &qhost_display::syncs, sync, nullptr);
        if (index < 0)
        {
            return EGL_FALSE;
        }
        const qhost_mesa *mesa = qhost_mesa_get();
        return mesa->WaitSync(mesa->displays[index], sync, flags) ? EGL_TRUE
                                                                  : qhost_fail_bool(qhost_mesa_error(mesa));
    }

    EGLSyncKHR EGLAPIENTRY eglCreateSyncKHR(EGLDisplay dpy, EGLenum type, const EGLint *attrib_list)
    {
        std::vector<EGLAttrib> list = attribs_to_attrib(attrib_list);
        return eglCreateSync(dpy, type, list.data());
    }

    EGLBoolean EGLAPIENTRY eglDestroySyncKHR(EGLDisplay dpy, EGLSyncKHR sync)
    {
        return eglDestroySync(dpy, sync);
    }

    EGLint EGLAPIENTRY eglClientWaitSyncKHR(EGLDisplay dpy, EGLSyncKHR sync, EGLint flags, EGLTimeKHR timeout)
    {
        return eglClientWaitSync(dpy, sync, flags, timeout);
    }

    EGLBoolean EGLAPIENTRY eglGetSyncAttribKHR(EGLDisplay dpy, EGLSyncKHR sync, EGLint attribute,
                                               EGLint *value)
    {
        // Checked here because the core call below is handed the address of a local and would
        // never see the caller's NULL.
        if (value == nullptr)
        {
            return qhost_fail_bool(EGL_BAD_PARAMETER);
        }
        // The core call writes a full EGLAttrib, which on 64-bit platforms would run past the
        // caller's EGLint, so it writes to this local and the result is narrowed. On failure the
        // caller's value is left untouched.
        EGLAttrib wide = 0;
        if (!eglGetSyncAttrib(dpy, sync, attribute, &wide))
        {
            return EGL_FALSE;
        }
        *value = static_cast<EGLint>(wide);
        return EGL_TRUE;
    }

    EGLint EGLAPIENTRY eglWaitSyncKHR(EGLDisplay dpy, EGLSyncKHR sync, EGLint flags)
    {
        return eglWaitSync(dpy, sync, flags);
    }

    EGLImage EGLAPIENTRY eglCreateImage(EGLDisplay dpy, EGLContext context_handle, EGLenum target,
                                        EGLClientBuffer buffer, const EGLAttrib *attrib_list)
    {
        qhost_locked hold;
        qhost_display *display = qhost_ready_display(dpy);
        if (display == nullptr)
        {
            return EGL_NO_IMAGE;
        }
        // Branches off before the context is resolved, since pixmap images follow their own rules
        // for context and attributes.
        if (target == EGL_NATIVE_PIXMAP_KHR)
        {
            return create_pixmap_image(display, context_handle, buffer, attrib_list);
        }
        /* An image of a context's object belongs to that context's Mesa display. */
        EGLContext mesa_context = EGL_NO_CONTEXT;
        int index = QHOST_MESA_SURFACELESS;
        if (context_handle != EGL_NO_CONTEXT)
        {
            // The application's handle is the layer's own context record, which Mesa does not
            // know; it has to be translated before the call below.
            qhost_context *context = qhost_look_up<qhost_context>(display, context_handle);
            if (context == nullptr)
            {
                return EGL_NO_IMAGE;
            }
            // One context record can hold a Mesa context for each Mesa display. The same index
            // must select both the context and the display, because a context is valid only on the
            // display it was created on.
            index = context->last_index;
            mesa_context = context->mesa[index];
        }
        const qhost_mesa *mesa = qhost_mesa_get();
        EGLImage image = mesa->CreateImage(mesa->displays[index], mesa_context, target, buffer, attrib_list);
        if (image == EGL_NO_IMAGE)
        {
            return qhost_fail(qhost_mesa_error(mesa), EGL_NO_IMAGE);
        }
        // Records the index the image was made with; the context's last_index is not consulted
        // again when the image is destroyed.
        display->images.emplace_back(image, index);
        return image;
    }

    EGLBoolean EGLAPIENTRY eglDestroyImage(EGLDisplay dpy, EGLImage image)
    {
        qhost_locked hold;
        qhost_display *display = nullptr;
        int index = look_up_mesa_object(dpy, &qhost_display::images, image, &display);
        if (index < 0)
        {
            return EGL_FALSE;
        }
        const qhost_mesa *mesa = qhost_mesa_get();
        if (!mesa->DestroyImage(mesa->displays[index], image))
        {
            return qhost_fail_bool(qhost_mesa_error(mesa));
        }
        // Reached only after Mesa has agreed, so a failed destroy leaves the image listed and
        // usable.
        forget_mesa_object(display->images, image);
        return EGL_TRUE;
    }

    EGLImageKHR EGLAPIENTRY eglCreateImageKHR(EGLDisplay dpy, EGLContext context, EGLenum target,
                                              EGLClientBuffer buffer, const EGLint *attrib_list)
    {
        // The converted list must outlive the call, which reads it through data(); a NULL list
        // arrives there as an empty, terminated one.
        std::vector<EGLAttrib> list = attribs_to_attrib(attrib_list);
        return eglCreateImage(dpy, context, target, buffer, list.data());
    }

    EGLBoolean EGLAPIENTRY eglDestroyImageKHR(EGLDisplay dpy, EGLImageKHR image)
    {
        return eglDestroyImage(dpy, image);
    }

} // extern "C"
