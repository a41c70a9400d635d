/* Syncs and images of the stand-in's EGL layer: Mesa's own objects, remembered with the Mesa
 * display they were made on. */

#include "qhost_egl.h"

#include <algorithm>

namespace
{
/* The index of a Mesa sync or image this display handed out; -1 if none. */
int find_mesa_object(const std::vector<std::pair<void *, int>> &list, const void *handle)
{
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
    qhost_display *display = qhost_ready_display(dpy);
    if (display == nullptr)
    {
        return -1;
    }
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

void forget_mesa_object(std::vector<std::pair<void *, int>> &list, const void *handle)
{
    list.erase(std::remove_if(list.begin(), list.end(),
                              [handle](const std::pair<void *, int> &entry)
                              { return entry.first == handle; }),
               list.end());
}

std::vector<EGLAttrib> attribs_to_attrib(const EGLint *attrib_list)
{
    std::vector<EGLAttrib> list;
    for (const EGLint *entry = attrib_list; entry != nullptr && entry[0] != EGL_NONE; entry += 2)
    {
        list.push_back(entry[0]);
        list.push_back(entry[1]);
    }
    list.push_back(EGL_NONE);
    return list;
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
        if (!mesa->DestroySync(mesa->displays[index], sync))
        {
            return qhost_fail_bool(qhost_mesa_error(mesa));
        }
        forget_mesa_object(display->syncs, sync);
        return EGL_TRUE;
    }

    EGLint EGLAPIENTRY eglClientWaitSync(EGLDisplay dpy, EGLSync sync, EGLint flags, EGLTime timeout)
    {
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
        if (value == nullptr)
        {
            return qhost_fail_bool(EGL_BAD_PARAMETER);
        }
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
        /* An image of a context's object belongs to that context's Mesa display. */
        EGLContext mesa_context = EGL_NO_CONTEXT;
        int index = QHOST_MESA_SURFACELESS;
        if (context_handle != EGL_NO_CONTEXT)
        {
            qhost_context *context = qhost_look_up<qhost_context>(display, context_handle);
            if (context == nullptr)
            {
                return EGL_NO_IMAGE;
            }
            index = context->last_index;
            mesa_context = context->mesa[index];
        }
        const qhost_mesa *mesa = qhost_mesa_get();
        EGLImage image = mesa->CreateImage(mesa->displays[index], mesa_context, target, buffer, attrib_list);
        if (image == EGL_NO_IMAGE)
        {
            return qhost_fail(qhost_mesa_error(mesa), EGL_NO_IMAGE);
        }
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
        forget_mesa_object(display->images, image);
        return EGL_TRUE;
    }

    EGLImageKHR EGLAPIENTRY eglCreateImageKHR(EGLDisplay dpy, EGLContext context, EGLenum target,
                                              EGLClientBuffer buffer, const EGLint *attrib_list)
    {
        std::vector<EGLAttrib> list = attribs_to_attrib(attrib_list);
        return eglCreateImage(dpy, context, target, buffer, list.data());
    }

    EGLBoolean EGLAPIENTRY eglDestroyImageKHR(EGLDisplay dpy, EGLImageKHR image)
    {
        return eglDestroyImage(dpy, image);
    }

} // extern "C"
