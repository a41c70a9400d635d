/* The render-and-sample tests: dma-buf images rendered into by the GPU (RGB) or filled by the
 * CPU (YUV), sampled into the colour target and checked pixel by pixel, once per row of their
 * fixture table. */

#include "qarn_vulkan_wsi_external_memory_dmabuf_tests.h"

#include "qarn_utf_check.h"
#include "qarn_vulkan_wsi_external_memory_raw_textures.h"
#include "vktest_pool.h"

// Five linear rows are followed by the same five formats as non-linear rows. The suite's fixture
// index selects the row and must stay below 10; index 7, for instance, is R5G6B5 in the non-linear
// case.
const dmabuf_test_format dmabuf_rgb_formats[10] = {
    {0, VK_FORMAT_R8G8B8A8_UNORM, "R8G8B8A8"},
    {0, VK_FORMAT_R8G8B8_UNORM, "R8G8B8"},
    {0, VK_FORMAT_R5G6B5_UNORM_PACK16, "R5G6B5"},
    {0, VK_FORMAT_R16G16B16A16_SFLOAT, "R16G16B16A16"},
    {0, VK_FORMAT_A2B10G10R10_UNORM_PACK32, "A2B10G10R10"},
    {1, VK_FORMAT_R8G8B8A8_UNORM, "R8G8B8A8"},
    {1, VK_FORMAT_R8G8B8_UNORM, "R8G8B8"},
    {1, VK_FORMAT_R5G6B5_UNORM_PACK16, "R5G6B5"},
    {1, VK_FORMAT_R16G16B16A16_SFLOAT, "R16G16B16A16"},
    {1, VK_FORMAT_A2B10G10R10_UNORM_PACK32, "A2B10G10R10"},
};

// Ordered like the RGB table, linear rows before non-linear ones. The 10-bit rows at indices 2, 3,
// 7 and 8 keep their places, but run_fixture ends them as skipped.
const dmabuf_test_format dmabuf_yuv_formats[10] = {
    {0, VK_FORMAT_G8_B8R8_2PLANE_420_UNORM, "G8_B8R8_2P_420"},
    {0, VK_FORMAT_G8_B8R8_2PLANE_422_UNORM, "G8_B8R8_2P_422"},
    {0, VK_FORMAT_G10X6_B10X6R10X6_2PLANE_420_UNORM_3PACK16, "G10X6_B10X6R10X6_2P_420"},
    {0, VK_FORMAT_G10X6_B10X6R10X6_2PLANE_422_UNORM_3PACK16, "G10X6_B10X6R10X6_2P_422"},
    {0, VK_FORMAT_G8_B8_R8_3PLANE_420_UNORM, "G8_B8_R8_3P_420"},
    {1, VK_FORMAT_G8_B8R8_2PLANE_420_UNORM, "G8_B8R8_2P_420"},
    {1, VK_FORMAT_G8_B8R8_2PLANE_422_UNORM, "G8_B8R8_2P_422"},
    {1, VK_FORMAT_G10X6_B10X6R10X6_2PLANE_420_UNORM_3PACK16, "G10X6_B10X6R10X6_2P_420"},
    {1, VK_FORMAT_G10X6_B10X6R10X6_2PLANE_422_UNORM_3PACK16, "G10X6_B10X6R10X6_2P_422"},
    {1, VK_FORMAT_G8_B8_R8_3PLANE_420_UNORM, "G8_B8_R8_3P_420"},
};

// The padding tests copy this into a table of one row, so their suite's fixture index has to be 0.
const dmabuf_test_format dmabuf_padding_format = {0, VK_FORMAT_G8_B8_R8_3PLANE_420_UNORM, "G8_B8_R8_3P_420"};

// Gives the model for content written by the CPU fill. For the two-plane formats and the 4:2:0
// three-plane format it matches the colour standard that fill_dmabuf_pattern picks. Formats not
// listed, RGB among them, get the identity model.
VkSamplerYcbcrModelConversion dmabuf_linear_ycbcr_model(VkFormat format)
{
    switch (format)
    {
    case VK_FORMAT_G8_B8_R8_3PLANE_420_UNORM:
    case VK_FORMAT_G8_B8R8_2PLANE_420_UNORM:
    case VK_FORMAT_G8_B8R8_2PLANE_422_UNORM:
    case VK_FORMAT_G8_B8_R8_3PLANE_444_UNORM:
        return VK_SAMPLER_YCBCR_MODEL_CONVERSION_YCBCR_709;
    case VK_FORMAT_G10X6_B10X6R10X6_2PLANE_420_UNORM_3PACK16:
    case VK_FORMAT_G10X6_B10X6R10X6_2PLANE_422_UNORM_3PACK16:
        return VK_SAMPLER_YCBCR_MODEL_CONVERSION_YCBCR_2020;
    default:
        return VK_SAMPLER_YCBCR_MODEL_CONVERSION_YCBCR_IDENTITY;
    }
}

// Common path of all the tests below. It rules out unsupported cases first, then builds the
// pipelines, picks the table row and hands over to run_with_modifiers. Each early return leaves
// before any dma-buf is created.
void external_memory_dmabuf_test::run_fixture(const dmabuf_test_format *table, bool is_protected,
                                              uint32_t layer_count, bool single_allocation,
                                              qarn_utf_suite *suite, bool rgb, uint32_t width,
                                              uint32_t height)
{
    init_image_test();
    if (is_protected && !m_protected_memory)
    {
        qarn_utf_test_skip("Protected memory not supported, skipping...");
        return;
    }
    // Set before anything else reads them: the plane layout, the fill and the test images all take
    // their size from these members.
    m_width = width;
    m_height = height;
    {
        // A plain linear RGBA image of the same size and layer count serves only to ask whether
        // the size is supported. It is destroyed before the pipelines are made.
        vktest_image probe(*this, VK_FORMAT_R8G8B8A8_UNORM, width, height, 1, VK_IMAGE_TILING_LINEAR,
                           VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_SAMPLED_BIT |
                               VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT,
                           layer_count);
        VKTEST_CHECK_RESULT(probe.create_handle());
        if (!image_size_supported(false, true, probe))
        {
            return;
        }
        probe.destroy();
    }
    init_pipelines(true, true, is_protected);

    const dmabuf_test_format &row = table[suite->fixture_index];
    // The tables here hold only 0 for linear and 1 for non-linear, so the AFRC mode 2 is not
    // reached through them.
    m_modifier_mode = row.non_linear;
    if (row.format == VK_FORMAT_G10X6_B10X6R10X6_2PLANE_420_UNORM_3PACK16 ||
        row.format == VK_FORMAT_G10X6_B10X6R10X6_2PLANE_422_UNORM_3PACK16 ||
        row.format == VK_FORMAT_G10X6_B10X6_R10X6_3PLANE_444_UNORM_3PACK16)
    {
        qarn_utf_test_skip("The vulkan implementation does not support the format %s. This format is only "
                           "supported if QARN_VULKAN_QA_YUV_10BIT is enabled.",
                           row.name);
        return;
    }
    qarn_utf_log_info("Testing format %s, %s case.\n", row.name,
                      row.non_linear == 0 ? "linear" : "non-linear");
    run_with_modifiers(is_protected, layer_count, row.format, rgb, single_allocation);
}

// Collects the candidate modifiers for the format, then renders or fills. The linear mode offers
// exactly one candidate; the other modes pass on the whole list with its count.
void external_memory_dmabuf_test::run_with_modifiers(bool is_protected, uint32_t layer_count, VkFormat format,
                                                     bool rgb, bool single_allocation)
{
    // Holds the one modifier in use. The layout, import, binding and upload steps read it, so it
    // must exist before setup_dmabuf_image is called.
    m_drm_modifier = vktest_pool_array<VkDrmFormatModifierPropertiesEXT>(m_suite, 1);
    VKTEST_CHECK_ALLOC(m_drm_modifier);
    const VkDrmFormatModifierPropertiesEXT *drm_prop = nullptr;
    uint32_t count = 0;
    if (m_modifier_mode == 0)
    {
        drm_prop = find_linear_modifier_properties(format);
        count = 1;
    }
    else
    {
        drm_prop = get_drm_format_modifier_properties(format, &count);
    }
    if (m_modifier_mode == 2)
    {
        bool afrc = false;
        // The null test lets an empty result in mode 2 end as a skip here. In the other modes a
        // null result reaches the assertion below and fails the test.
        for (uint32_t i = 0; drm_prop != nullptr && i < count; ++i)
        {
            afrc |= drm_modifier_is_afrc(drm_prop[i].drmFormatModifier);
        }
        if (!afrc)
        {
            qarn_utf_test_skip("Cannot test the AFRC format since the physical device does not support it");
            return;
        }
    }
    QARN_UTF_ASSERT_P(nullptr, !=, (drm_prop));
    if (rgb)
    {
        render_rgb(format, drm_prop, is_protected, layer_count, count, single_allocation);
    }
    else
    {
        render_yuv(format, drm_prop, is_protected, count, single_allocation);
    }
}

// The GPU supplies the content: every layer is rendered, then each is sampled and checked. A
// protected image is only set up and released, as its pixels cannot be read back for a check. A
// failed setup takes the same release path.
void external_memory_dmabuf_test::render_rgb(VkFormat format, const VkDrmFormatModifierPropertiesEXT *props,
                                             bool is_protected, uint32_t layer_count, uint32_t count,
                                             bool single_allocation)
{
    vktest_image image(*this, format, m_width, m_height, 1, VK_IMAGE_TILING_DRM_FORMAT_MODIFIER_EXT,
                       VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT |
                           VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT,
                       layer_count);
    if (!setup_dmabuf_image(format, count, props, image, single_allocation, layer_count, is_protected, false))
    {
        /* The image may exist already: it goes with whatever was made for it. */
        release_dmabuf_image(image);
        return;
    }
    if (!is_protected)
    {
        // Rendering needs this feature from the chosen modifier, so its absence fails the test
        // before any command is recorded for the image.
        QARN_UTF_ASSERT(
            VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT ==
            (m_drm_modifier->drmFormatModifierTilingFeatures & VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT));
        // A new image starts in the undefined layout, and the tracker must begin with the same
        // state for its barriers to be right.
        vktest_image_layout tracker(image.m_handle, VK_IMAGE_LAYOUT_UNDEFINED);
        tracker.pfn_vkCmdPipelineBarrier = pfn_vkCmdPipelineBarrier;
        // The buffer comes from outside this Vulkan device, so ownership passes from the foreign
        // queue family to the test's own queue before the first use.
        acquire_from_foreign(tracker, VK_QUEUE_FAMILY_FOREIGN_EXT, m_queue_family_index);
        render_layers(image, tracker);
        m_pipeline.create_sampler();
        for (uint32_t layer = 0; layer < layer_count; ++layer)
        {
            draw_sampled_image(image.m_handle, tracker, format, layer, nullptr, false);
            // Checked straight after its draw, before the next layer is drawn. RGB has no
            // subsampled chroma, so neither dividing line is shifted, and a difference of 1 is
            // allowed.
            check_pixels(layer, 1, true, true);
        }
    }
    destroy_sampler();
    release_dmabuf_image(image);
}

// The image is only sampled, so it has one layer and no attachment usage. The setup gets true as
// its last argument, where render_rgb passes false, because the content comes from the CPU.
void external_memory_dmabuf_test::render_yuv(VkFormat format, const VkDrmFormatModifierPropertiesEXT *props,
                                             bool is_protected, uint32_t count, bool single_allocation)
{
    vktest_image image(*this, format, m_width, m_height, 1, VK_IMAGE_TILING_DRM_FORMAT_MODIFIER_EXT,
                       VK_IMAGE_USAGE_SAMPLED_BIT, 1);
    if (!setup_dmabuf_image(format, count, props, image, single_allocation, 1, is_protected, true))
    {
        release_dmabuf_image(image);
        return;
    }
    if (!is_protected)
    {
        VkSamplerYcbcrModelConversion model = dmabuf_linear_ycbcr_model(format);
        /* The CPU's writes come before the acquire that makes them the GPU's. */
        if (m_drm_modifier->drmFormatModifier != 0)
        {
            // Any modifier other than linear has a layout that the quadrant fill cannot produce,
            // so precompressed data is copied in, and the model changes to the one that data was
            // encoded with.
            upload_raw_texture_data(format, &model);
        }
        vktest_image_layout tracker(image.m_handle, VK_IMAGE_LAYOUT_UNDEFINED);
        tracker.pfn_vkCmdPipelineBarrier = pfn_vkCmdPipelineBarrier;
        acquire_from_foreign(tracker, VK_QUEUE_FAMILY_FOREIGN_EXT, m_queue_family_index);
        sample_yuv_layers(image, tracker, props, model);
    }
    release_dmabuf_image(image);
}

// Draws and checks each layer through one YCbCr conversion built for the given model. If the
// conversion cannot be created, it returns without checking pixels and the caller still releases
// the image.
void external_memory_dmabuf_test::sample_yuv_layers(vktest_image &image, vktest_image_layout &tracker,
                                                    const VkDrmFormatModifierPropertiesEXT *,
                                                    VkSamplerYcbcrModelConversion model)
{
    const VkFormat format = image.m_info.format;
    if (!create_ycbcr_conversion(format, model))
    {
        return;
    }
    /* The fill and the check follow the chroma positions of the modifier in use. */
    const bool midpoint = (m_drm_modifier->drmFormatModifierTilingFeatures &
                           VK_FORMAT_FEATURE_MIDPOINT_CHROMA_SAMPLES_BIT) != 0;
    // Without midpoint chroma, an 8-bit 4:2:0 image expects both dividing lines one pixel earlier,
    // while a 4:2:2 image expects this for the column only, because its chroma has full vertical
    // resolution.
    const bool no_x_shift = midpoint;
    const bool no_y_shift = midpoint || !is_yuv420_format(format);
    // AFRC is a lossy compression, so its pixels may differ by 2 instead of 1.
    const int max_diff = drm_modifier_is_afrc(m_drm_modifier->drmFormatModifier) ? 2 : 1;
    VkSamplerYcbcrConversionInfo conversion_info = {};
    conversion_info.sType = VK_STRUCTURE_TYPE_SAMPLER_YCBCR_CONVERSION_INFO;
    conversion_info.conversion = m_ycbcr_conversion;
    for (uint32_t layer = 0; layer < image.m_info.arrayLayers; ++layer)
    {
        draw_sampled_image(image.m_handle, tracker, format, layer, &conversion_info, false);
        check_pixels(layer, max_diff, no_x_shift, no_y_shift);
    }
    // The sampler was made with the conversion, so it goes first. The handle is then cleared so
    // that no later cleanup sees a destroyed conversion.
    destroy_sampler();
    pfn_vkDestroySamplerYcbcrConversionKHR(m_device, m_ycbcr_conversion, nullptr);
    m_ycbcr_conversion = VK_NULL_HANDLE;
}

void dma_buffer_bind_and_sample_rgb(qarn_utf_suite *suite)
{
    QARN_UTF_ASSERT_P(nullptr, !=, suite);
    external_memory_dmabuf_test test(suite);
    test.run_fixture(dmabuf_rgb_formats, false, 1, true, suite, true, 64, 64);
}

// Six layers is the most that the per-layer plane data is indexed for, so a larger count would
// need that limit raised as well.
void dma_buffer_multilayer_rgb(qarn_utf_suite *suite)
{
    QARN_UTF_ASSERT_P(nullptr, !=, suite);
    external_memory_dmabuf_test test(suite);
    test.run_fixture(dmabuf_rgb_formats, false, 6, true, suite, true, 64, 64);
}

void dma_buffer_bind_and_sample_yuv(qarn_utf_suite *suite)
{
    QARN_UTF_ASSERT_P(nullptr, !=, suite);
    external_memory_dmabuf_test test(suite);
    test.run_fixture(dmabuf_yuv_formats, false, 1, true, suite, false, 64, 64);
}

// Passing false for the single allocation gives each memory plane its own dma-buf and its own
// memory, which exercises the per-plane import and binding.
void dma_buffer_bind_and_sample_yuv_disjoint(qarn_utf_suite *suite)
{
    QARN_UTF_ASSERT_P(nullptr, !=, suite);
    external_memory_dmabuf_test test(suite);
    test.run_fixture(dmabuf_yuv_formats, false, 1, false, suite, false, 64, 64);
}

// Two rows make the chroma planes one row high. By init_planar's arithmetic the pitches are 4096
// and 2048, so the chroma planes start at 8192 and 10240.
void import_dmabuf_buffer_padding_4096x2(qarn_utf_suite *suite)
{
    QARN_UTF_ASSERT_P(nullptr, !=, suite);
    const dmabuf_test_format row[1] = {dmabuf_padding_format};
    external_memory_dmabuf_test test(suite);
    test.run_fixture(row, false, 1, true, suite, false, 4096, 2);
}

// Same layout at twice the width: pitches of 8192 and 4096 put the chroma planes at 16384 and
// 20480.
void import_dmabuf_buffer_padding_8192x2(qarn_utf_suite *suite)
{
    QARN_UTF_ASSERT_P(nullptr, !=, suite);
    const dmabuf_test_format row[1] = {dmabuf_padding_format};
    external_memory_dmabuf_test test(suite);
    test.run_fixture(row, false, 1, true, suite, false, 8192, 2);
}
