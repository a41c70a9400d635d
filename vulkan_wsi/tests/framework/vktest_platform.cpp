/*
 * Picks the window-system backend for a test program. The backend string, asked anew from
 * get_wsi_backend on each call, serves both as the surface extension to enable and as the choice
 * of window class. An instance has to exist before a window is created.
 */
#include "vktest_platform.h"

#include <new>
#include <string.h>

#include "appwindow_default.h"
#include "appwindow_display.h"
#include "qarn_tpi_utils.h"
#include "qarn_utf_check.h"
#include "wsi_fixture.h"

appwindow::~appwindow() {}

void platform_get_instance_extensions(uint32_t *n_extensions, const char **out)
{
    QARN_UTF_ASSERT_P(nullptr, !=, (n_extensions));
    if (out == nullptr)
    {
        *n_extensions = 1;
        return;
    }
    // A capacity of 0 leaves out unwritten and the count at 0.
    if (*n_extensions == 0)
    {
        return;
    }
    out[0] = get_wsi_backend();
    *n_extensions = 1;
}

appwindow *platform_create_appwindow(qarn_utf_suite *suite, VkPhysicalDevice physical_device,
                                     VkInstance instance)
{
    const char *backend = get_wsi_backend();
    qarn_tpi_printf("WSI Backend: %s\n", backend);
    const bool display = backend != nullptr && strcmp(backend, "VK_KHR_display") == 0;
    void *appwindow_mem = qarn_utf_mempool_alloc(&suite->fixture_pool, display ? sizeof(appwindow_display)
                                                                               : sizeof(appwindow_default));
    // Checked before the placement new, which must not construct at a null address.
    QARN_UTF_ASSERT_P(nullptr, !=, (appwindow_mem));
    if (display)
    {
        return new (appwindow_mem) appwindow_display(physical_device, instance);
    }
    return new (appwindow_mem) appwindow_default(physical_device, instance);
}
