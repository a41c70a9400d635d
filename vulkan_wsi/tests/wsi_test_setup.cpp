/*
 * Takes a test object from bare to a swapchain ready for drawing, in two halves with a pipeline
 * step between them. begin_setup makes the instance and device, the wsi_standard_setup overload
 * chosen by pipeline type hands that device to the pipeline, and finish_setup builds everything
 * from the surface onward. The pipeline step has to come in the middle: it needs the device, and
 * finish_setup may ask the pipeline for a render pass.
 */
#include "wsi_test_setup.h"

#include "qarn_utf.h"

namespace
{
bool begin_setup(vktest_base &base, const wsi_setup_params &params)
{
    static const char *const instance_extensions[] = {"VK_KHR_surface"};
    static const char *const device_extensions[] = {"VK_KHR_swapchain"};
    base.set_extensions(instance_extensions, 1, device_extensions, 1);
    static const VkFormat formats[] = {VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_B8G8R8A8_UNORM};
    // The count alone decides whether the second format is offered: 1 leaves
    // VK_FORMAT_B8G8R8A8_UNORM out, 2 includes it.
    base.set_preferred_formats(formats, params.bgra_second_choice ? 2 : 1);
    return base.init_instance_device(nullptr);
}

wsi_setup_status finish_setup(vktest_base &base, vktest_pipeline &pipeline, const wsi_setup_params &params,
                              VkResult *swapchain_result)
{
    base.create_surface(false);
    const VkResult result = base.create_swapchain(params.extra_images, params.present_mode, params.usage,
                                                  VK_FORMAT_UNDEFINED, nullptr);
    // Written before the early return, so the caller gets the result even when the usage is
    // unsupported; nullptr means it is not wanted.
    if (swapchain_result != nullptr)
    {
        *swapchain_result = result;
    }
    if (result == VKTEST_USAGE_UNSUPPORTED)
    {
        return WSI_SETUP_USAGE_UNSUPPORTED;
    }
    base.create_swapchain_images();
    if (params.depth_stencil)
    {
        base.create_depth_stencil_images(VK_IMAGE_TILING_OPTIMAL, VK_FORMAT_D24_UNORM_S8_UINT);
    }
    base.create_image_views(VK_FORMAT_D24_UNORM_S8_UINT);
    if (params.create_command_buffer)
    {
        // The reset flag lets a test record this one buffer again for each frame, as
        // queue_present_khr_test does.
        base.create_command_buffer(VK_COMMAND_POOL_CREATE_TRANSIENT_BIT |
                                   VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT);
    }
    if (params.create_render_pass)
    {
        // Comes after the image views because the framebuffers are built from them. The last
        // argument tells the pipeline whether depth images were made.
        pipeline.create_render_pass(VK_IMAGE_LAYOUT_UNDEFINED, params.final_color_layout,
                                    VK_IMAGE_LAYOUT_UNDEFINED,
                                    VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL, base.m_format,
                                    base.m_depth_format, base.m_swap_ds_images != nullptr);
        base.m_framebuffers = pipeline.create_framebuffers(
            base.m_window_rect.extent.width, base.m_window_rect.extent.height, base.m_swap_chain_image_count,
            base.m_swap_color_views, base.m_swap_ds_views);
    }
    return WSI_SETUP_DONE;
}
} // namespace

bool wsi_skip_if_unavailable()
{
    if (!platform_wsi_unavailable())
    {
        return false;
    }
    qarn_utf_test_skip("WSI support is not implemented in the framework.");
    return true;
}

wsi_setup_status wsi_standard_setup(vktest_base &base, vktest_textured_pipeline &pipeline,
                                    const wsi_setup_params &params, VkResult *swapchain_result)
{
    if (!begin_setup(base, params))
    {
        return WSI_SETUP_NO_DEVICE;
    }
    // This pipeline type also has a command buffer of its own, which queue_present_khr_test
    // submits separately from the test's buffer.
    pipeline.init_command_buffer(base.m_device, false);
    return finish_setup(base, pipeline, params, swapchain_result);
}

wsi_setup_status wsi_standard_setup(vktest_base &base, vktest_pipeline &pipeline,
                                    const wsi_setup_params &params, VkResult *swapchain_result)
{
    if (!begin_setup(base, params))
    {
        return WSI_SETUP_NO_DEVICE;
    }
    pipeline.set_device(base.m_device);
    return finish_setup(base, pipeline, params, swapchain_result);
}
