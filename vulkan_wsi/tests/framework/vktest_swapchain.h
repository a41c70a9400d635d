#ifndef VKTEST_SWAPCHAIN_H
#define VKTEST_SWAPCHAIN_H

#include <vulkan/vulkan.h>

/* A swapchain as the framework keeps it: how it was created, and its handle. */
struct vktest_swapchain
{
    VkSwapchainCreateInfoKHR m_info;
    VkSwapchainKHR m_handle;
};

#endif
