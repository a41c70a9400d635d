/*
 * Gives the vendor id set by the build one definition to link against.
 */
#include "vktest_target.h"

#ifndef QARN_VULKAN_VENDOR_ID
#error "QARN_VULKAN_VENDOR_ID must be set by the build"
#endif

const uint32_t vktest_configured_vendor_id = QARN_VULKAN_VENDOR_ID;
