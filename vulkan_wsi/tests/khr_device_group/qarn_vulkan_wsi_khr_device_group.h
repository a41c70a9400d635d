#ifndef QARN_VULKAN_WSI_KHR_DEVICE_GROUP_H
#define QARN_VULKAN_WSI_KHR_DEVICE_GROUP_H

/* Device-group presentation capabilities of a group of one device. */

#include "qarn_utf.h"
#include "vktest_base.h"

class khr_device_group_test : public vktest_base
{
  public:
    explicit khr_device_group_test(qarn_utf_suite *suite);
    ~khr_device_group_test() override;

    /* Instance, device and surface; false when the test must end. */
    bool init();
    void check_present_modes();
    void check_present_rectangles();
};

void device_group_present_modes(qarn_utf_suite *suite);
void device_group_present_rectangles(qarn_utf_suite *suite);

#endif
