#ifndef VKTEST_PLATFORM_H
#define VKTEST_PLATFORM_H

/* The platform layer under vktest_base: the surface extension of the window-system backend
 * that the running suite's fixture selected, and the application windows of the backends. */

#include <stdint.h>

#include <vulkan/vulkan.h>

#include "qarn_utf.h"

/* An application window of one backend. Windows live in the suite's fixture pool: their
 * owner runs the destructor but never frees the memory. */
class appwindow
{
  public:
    virtual ~appwindow();
    /* The extent the window got: the requested one, or the largest the backend offers with
     * max_size. */
    virtual VkExtent2D create_window(int32_t x, int32_t y, uint32_t width, uint32_t height,
                                     bool max_size) = 0;
    virtual VkExtent2D get_extent() = 0;
    virtual void create_surface(VkSurfaceKHR *out) = 0;
};

/* Whether the framework lacks window-system integration on this platform (it has it here).
 * Defined in a file of its own, so a test program can link the framework with another answer. */
bool platform_wsi_unavailable();

/* With a null out, stores the number of extensions (always 1) in count; otherwise, unless
 * *count is 0, stores the backend's surface extension in out[0] and 1 in count. */
void platform_get_instance_extensions(uint32_t *count, const char **out);

/* A window of the backend the suite's fixture selected, in the suite's fixture pool. */
appwindow *platform_create_appwindow(qarn_utf_suite *suite, VkPhysicalDevice physical_device,
                                     VkInstance instance);

#endif
