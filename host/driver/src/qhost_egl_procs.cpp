/* The entry-point table of the stand-in's EGL layer behind eglGetProcAddress. Mesa's own EGL
 * entry points are never handed out: they would see our handles. */

#define EGL_EGLEXT_PROTOTYPES 1
#include "qhost_egl.h"

#include <string.h>

namespace
{
// Resolves EGL and GL function names to pointers. A static table pairs the name of each listed EGL
// function with this library's own implementation, and eglGetProcAddress searches it first. A name
// missing from the table is split by prefix: one starting with "egl" gets null, and the rest are
// passed to Mesa's own lookup. The table is constant, so a lookup changes no state here.
struct proc_entry
{
    const char *name;
    __eglMustCastToProperFunctionPointerType function;
};

// Stringizes the identifier, so name and pointer cannot drift apart: QHOST_PROC(eglBindAPI)
// becomes the text "eglBindAPI" beside the address of eglBindAPI.
#define QHOST_PROC(name)                                                                                     \
    {                                                                                                        \
#name, reinterpret_cast < __eglMustCastToProperFunctionPointerType>(name)                            \
    }
// Order does not matter, since the search is linear. A new EGL entry point must be added here, or
// its lookup ends in null at the prefix test.
const proc_entry procs[] = {
    QHOST_PROC(eglBindAPI),
    QHOST_PROC(eglBindTexImage),
    QHOST_PROC(eglChooseConfig),
    QHOST_PROC(eglClientWaitSync),
    QHOST_PROC(eglClientWaitSyncKHR),
    QHOST_PROC(eglCopyBuffers),
    QHOST_PROC(eglCreateContext),
    QHOST_PROC(eglCreateImage),
    QHOST_PROC(eglCreateImageKHR),
    QHOST_PROC(eglCreatePbufferFromClientBuffer),
    QHOST_PROC(eglCreatePbufferSurface),
    QHOST_PROC(eglCreatePixmapSurface),
    QHOST_PROC(eglCreatePlatformPixmapSurface),
    QHOST_PROC(eglCreatePlatformPixmapSurfaceEXT),
    QHOST_PROC(eglCreatePlatformWindowSurface),
    QHOST_PROC(eglCreatePlatformWindowSurfaceEXT),
    QHOST_PROC(eglCreateSync),
    QHOST_PROC(eglCreateSyncKHR),
    QHOST_PROC(eglCreateWindowSurface),
    QHOST_PROC(eglDestroyContext),
    QHOST_PROC(eglDestroyImage),
    QHOST_PROC(eglDestroyImageKHR),
    QHOST_PROC(eglDestroySurface),
    QHOST_PROC(eglDestroySync),
    QHOST_PROC(eglDestroySyncKHR),
    QHOST_PROC(eglGetConfigAttrib),
    QHOST_PROC(eglGetConfigs),
    QHOST_PROC(eglGetCurrentContext),
    QHOST_PROC(eglGetCurrentDisplay),
    QHOST_PROC(eglGetCurrentSurface),
    QHOST_PROC(eglGetDisplay),
    QHOST_PROC(eglGetError),
    QHOST_PROC(eglGetPlatformDisplay),
    QHOST_PROC(eglGetPlatformDisplayEXT),
    QHOST_PROC(eglGetProcAddress),
    QHOST_PROC(eglGetSyncAttrib),
    QHOST_PROC(eglGetSyncAttribKHR),
    QHOST_PROC(eglInitialize),
    QHOST_PROC(eglMakeCurrent),
    QHOST_PROC(eglQueryAPI),
    QHOST_PROC(eglQueryContext),
    QHOST_PROC(eglQueryString),
    QHOST_PROC(eglQuerySurface),
    QHOST_PROC(eglReleaseTexImage),
    QHOST_PROC(eglReleaseThread),
    QHOST_PROC(eglSetDamageRegionKHR),
    QHOST_PROC(eglSurfaceAttrib),
    QHOST_PROC(eglSwapBuffers),
    QHOST_PROC(eglSwapInterval),
    QHOST_PROC(eglTerminate),
    QHOST_PROC(eglWaitClient),
    QHOST_PROC(eglWaitGL),
    QHOST_PROC(eglWaitNative),
    QHOST_PROC(eglWaitSync),
    QHOST_PROC(eglWaitSyncKHR),
};
#undef QHOST_PROC
} // namespace

extern "C" __eglMustCastToProperFunctionPointerType EGLAPIENTRY eglGetProcAddress(const char *procname)
{
    if (procname == nullptr)
    {
        return nullptr;
    }
    // Has to run before the table search, because the table holds this name and would return its
    // pointer.
    if (qhost_knobs_get()->hide_partial_update && strcmp(procname, "eglSetDamageRegionKHR") == 0)
    {
        return nullptr;
    }
    for (const proc_entry &entry : procs)
    {
        if (strcmp(entry.name, procname) == 0)
        {
            return entry.function;
        }
    }
    if (strncmp(procname, "egl", 3) == 0)
    {
        /* Mesa's EGL entry points would see our handles: never hand them out. */
        return nullptr;
    }
    const qhost_mesa *mesa = qhost_mesa_get();
    // With Mesa unavailable, a GL name such as "glClear" gets null. Otherwise Mesa's answer is
    // returned unchanged.
    return mesa == nullptr ? nullptr : mesa->GetProcAddress(procname);
}
