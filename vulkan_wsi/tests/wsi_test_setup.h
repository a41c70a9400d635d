#ifndef WSI_TEST_SETUP_H
#define WSI_TEST_SETUP_H

/* The set-up every WSI test runs on its test object before its own body: extensions and
 * preferred formats, instance and device, the pipeline's device, surface, swapchain, images,
 * views, command buffer, and for tests that draw through the pipeline's render pass, the
 * render pass and one framebuffer per swapchain image. */

#include <stdint.h>

#include <vulkan/vulkan.h>

#include "vktest_base.h"
#include "vktest_pipeline.h"

/* What a test asks of the set-up. */
struct wsi_setup_params
{
    uint32_t extra_images;
    VkPresentModeKHR present_mode;
    VkImageUsageFlags usage;
    bool depth_stencil;
    VkImageLayout final_color_layout;
    /* VK_FORMAT_B8G8R8A8_UNORM as second choice after VK_FORMAT_R8G8B8A8_UNORM. */
    bool bgra_second_choice;
    bool create_command_buffer;
    bool create_render_pass;
};

/* How far the set-up went. */
enum wsi_setup_status
{
    /* init_instance_device answered false (its result is recorded): the test ends. */
    WSI_SETUP_NO_DEVICE,
    /* The surface lacks the usage (a Skip is recorded; no swapchain): the test ends. */
    WSI_SETUP_USAGE_UNSUPPORTED,
    /* Everything exists; *swapchain_result tells whether the present mode was offered. */
    WSI_SETUP_DONE,
};

/* The skip of a test on a platform without window-system integration: true (after recording
 * the Skip) when the test must end at once. */
bool wsi_skip_if_unavailable();

wsi_setup_status wsi_standard_setup(vktest_base &base, vktest_textured_pipeline &pipeline,
                                    const wsi_setup_params &params, VkResult *swapchain_result);
wsi_setup_status wsi_standard_setup(vktest_base &base, vktest_pipeline &pipeline,
                                    const wsi_setup_params &params, VkResult *swapchain_result);

#endif
