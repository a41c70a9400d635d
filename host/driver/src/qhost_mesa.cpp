/* Mesa's EGL through the vendor-neutral libEGL.so.1. Loaded privately (RTLD_LOCAL) so that
 * our own egl* exports stay the ones the programs see; without RTLD_DEEPBIND, which
 * AddressSanitizer cannot run with. */

#include "qhost_internal.h"

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace
{
qhost_mesa mesa;
// Set as the last step of mesa_load, so a table that was filled only in part is never handed out.
bool mesa_ok;
pthread_once_t mesa_once = PTHREAD_ONCE_INIT;

// Looks up one symbol and stores it in a slot of the table, with the function pointer type deduced
// from the slot. A missing symbol leaves the slot null and is reported by name.
template <typename T> bool load(void *library, T &slot, const char *name)
{
    slot = reinterpret_cast<T>(dlsym(library, name));
    if (slot == nullptr)
    {
        fprintf(stderr, "qarn host driver: %s missing in libEGL.so.1\n", name);
        return false;
    }
    return true;
}

/* Mesa's software device display, initialised; EGL_NO_DISPLAY without one, and then
 * multisampled windows are simply not offered. */
EGLDisplay software_device_display(void)
{
    // These are extension functions, so they come from GetProcAddress instead of dlsym. This works
    // only once mesa_load has resolved every entry of the table.
    PFNEGLQUERYDEVICESEXTPROC query_devices =
        reinterpret_cast<PFNEGLQUERYDEVICESEXTPROC>(mesa.GetProcAddress("eglQueryDevicesEXT"));
    PFNEGLQUERYDEVICESTRINGEXTPROC query_device_string =
        reinterpret_cast<PFNEGLQUERYDEVICESTRINGEXTPROC>(mesa.GetProcAddress("eglQueryDeviceStringEXT"));
    EGLDeviceEXT devices[16];
    EGLint count = 0;
    if (query_devices == nullptr || query_device_string == nullptr || !query_devices(16, devices, &count))
    {
        // Reading the error also resets it, so a failed probe here does not show up in a later
        // error query on this thread.
        mesa.GetError();
        return EGL_NO_DISPLAY;
    }
    for (EGLint i = 0; i < count; i++)
    {
        const char *extensions = query_device_string(devices[i], EGL_EXTENSIONS);
        if (extensions == nullptr || strstr(extensions, "EGL_MESA_device_software") == nullptr)
        {
            continue;
        }
        EGLDisplay display = mesa.GetPlatformDisplay(EGL_PLATFORM_DEVICE_EXT, devices[i], nullptr);
        if (display != EGL_NO_DISPLAY && mesa.Initialize(display, nullptr, nullptr))
        {
            return display;
        }
        // Only the first software device is tried. If its display cannot be had or initialised,
        // the search ends without one.
        break;
    }
    mesa.GetError();
    return EGL_NO_DISPLAY;
}

void mesa_load(void)
{
    void *library = dlopen("libEGL.so.1", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr)
    {
        fprintf(stderr, "qarn host driver: cannot load libEGL.so.1: %s\n", dlerror());
        return;
    }
    bool ok = true;
// The load stands to the left of && so that it runs even after an earlier failure. One run then
// reports every missing symbol, and ok stays false once it has become false.
#define QHOST_LOAD(name) ok = load(library, mesa.name, "egl" #name) && ok
    QHOST_LOAD(GetPlatformDisplay);
    QHOST_LOAD(Initialize);
    QHOST_LOAD(GetError);
    QHOST_LOAD(GetConfigs);
    QHOST_LOAD(ChooseConfig);
    QHOST_LOAD(GetConfigAttrib);
    QHOST_LOAD(QueryString);
    QHOST_LOAD(BindAPI);
    QHOST_LOAD(QueryAPI);
    QHOST_LOAD(CreateContext);
    QHOST_LOAD(DestroyContext);
    QHOST_LOAD(QueryContext);
    QHOST_LOAD(MakeCurrent);
    QHOST_LOAD(GetCurrentContext);
    QHOST_LOAD(GetCurrentSurface);
    QHOST_LOAD(GetCurrentDisplay);
    QHOST_LOAD(CreatePbufferSurface);
    QHOST_LOAD(DestroySurface);
    QHOST_LOAD(QuerySurface);
    QHOST_LOAD(SurfaceAttrib);
    QHOST_LOAD(BindTexImage);
    QHOST_LOAD(ReleaseTexImage);
    QHOST_LOAD(SwapBuffers);
    QHOST_LOAD(SwapInterval);
    QHOST_LOAD(WaitClient);
    QHOST_LOAD(WaitGL);
    QHOST_LOAD(WaitNative);
    QHOST_LOAD(ReleaseThread);
    QHOST_LOAD(GetProcAddress);
    QHOST_LOAD(CreateSync);
    QHOST_LOAD(DestroySync);
    QHOST_LOAD(ClientWaitSync);
    QHOST_LOAD(GetSyncAttrib);
    QHOST_LOAD(WaitSync);
    QHOST_LOAD(CreateImage);
    QHOST_LOAD(DestroyImage);
#undef QHOST_LOAD
    if (!ok)
    {
        return;
    }
    // The surfaceless display is required: without it the whole load fails and qhost_mesa_get
    // returns null.
    EGLDisplay surfaceless =
        mesa.GetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (surfaceless == EGL_NO_DISPLAY || !mesa.Initialize(surfaceless, nullptr, nullptr))
    {
        fprintf(stderr, "qarn host driver: Mesa's surfaceless display is unavailable (0x%x)\n",
                mesa.GetError());
        return;
    }
    mesa.displays[QHOST_MESA_SURFACELESS] = surfaceless;
    // The device display is optional. EGL_NO_DISPLAY is stored as it is and the load still
    // succeeds, so users of this entry must check it.
    mesa.displays[QHOST_MESA_DEVICE] = software_device_display();
    mesa_ok = true;
}
} // namespace

const qhost_mesa *qhost_mesa_get(void)
{
    // The load is attempted once per process. A failure is final, and each later call returns null
    // without trying again.
    pthread_once(&mesa_once, mesa_load);
    return mesa_ok ? &mesa : nullptr;
}
