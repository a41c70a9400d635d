#ifndef QARN_VULKAN_WSI_DISPLAY_TESTS_H
#define QARN_VULKAN_WSI_DISPLAY_TESTS_H

/* VK_KHR_display queries and creations on a system with one display and one display plane. */

#include <vulkan/vulkan.h>

#include "qarn_utf.h"
#include "vktest_base.h"

class display_test : public vktest_base
{
  public:
    explicit display_test(qarn_utf_suite *suite);
    ~display_test() override;

    bool init();
    /* Arrays answered here are the caller's, released with delete[]. Null after a Skip. */
    VkDisplayPropertiesKHR *get_display_properties();
    VkDisplayModePropertiesKHR *get_mode_properties();
    void create_mode();
    void get_plane_properties();
    void get_plane_supported_displays();
    void get_plane_capabilities();
    void create_plane_surface();

  private:
    /* The modes of display 0, at least one; *count receives their number. */
    VkDisplayModePropertiesKHR *query_modes(VkDisplayKHR display, uint32_t *count);
    /* Plane 0 must be the only plane and show display 0 alone. */
    void check_single_plane(VkDisplayKHR display);
};

void get_physical_device_display_properties(qarn_utf_suite *suite);
void get_display_mode_properties(qarn_utf_suite *suite);
void create_display_mode(qarn_utf_suite *suite);
void get_physical_device_display_plane_properties(qarn_utf_suite *suite);
void get_display_plane_supported_displays(qarn_utf_suite *suite);
void get_display_plane_capabilities(qarn_utf_suite *suite);
void create_display_plane_surface(qarn_utf_suite *suite);

#endif
