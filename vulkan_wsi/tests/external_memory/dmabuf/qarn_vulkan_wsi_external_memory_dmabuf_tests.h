#ifndef QARN_VULKAN_WSI_EXTERNAL_MEMORY_DMABUF_TESTS_H
#define QARN_VULKAN_WSI_EXTERNAL_MEMORY_DMABUF_TESTS_H

/* The dma-buf test object: images whose memory is one or more dma-bufs of the test exporter per
 * array layer, filled by the CPU (or loaded with precompressed planes), imported and bound; the
 * choice of DRM format modifier and the size checks; the buffer import tests; the render and
 * sample tests over the fixture tables. */

#include <stdint.h>

#include <vulkan/vulkan.h>

#include "qarn_utf.h"
#include "qarn_vulkan_wsi_external_memory_raw_textures.h"
#include "qarn_vulkan_wsi_external_memory_tests_common.h"
#include "vktest_buffer.h"
#include "vktest_image.h"

/* One array layer's planes (index = plane 0..2). */
struct planar_info
{
    /* The exporter's descriptor of each plane (-1 when there is none). The import gets a
     * duplicate; this one stays for CPU access and is released with the image. */
    int dmabuf_fd[3];
    /* The plane's address while the CPU fills it (null otherwise). */
    void *mapped[3];
    /* Bytes of the plane's dma-buf, mapped from its start and imported. */
    uint64_t mapped_size[3];
    uint64_t offsets[3];
    uint64_t sizes[3];
    uint64_t row_pitches[3];
    uint64_t plane_heights[3];
    uint64_t array_pitches[3];
    VkDeviceMemory associated_memory[3];
    uint16_t plane_count;
};

/* One row of a render fixture table. */
struct dmabuf_test_format
{
    /* 0 one explicit LINEAR layout, 1 the driver chooses among the format's modifiers, 2 AFRC. */
    int32_t non_linear;
    VkFormat format;
    const char *name;
};

extern const dmabuf_test_format dmabuf_rgb_formats[10];
extern const dmabuf_test_format dmabuf_yuv_formats[10];
extern const dmabuf_test_format dmabuf_padding_format;

/* DRM fourcc with which a format's planes are filled (0 when the fill cannot do it). */
uint32_t dmabuf_fill_fourcc(VkFormat format);
/* The YCbCr model of a LINEAR image of the format. */
VkSamplerYcbcrModelConversion dmabuf_linear_ycbcr_model(VkFormat format);
/* Plane-0 bytes per pixel of the explicit LINEAR layout; 0 for a format it does not lay out. */
uint32_t dmabuf_plane0_bytes_per_pixel(VkFormat format);

class external_memory_dmabuf_test : public external_memory_common_test
{
  public:
    explicit external_memory_dmabuf_test(qarn_utf_suite *suite);
    ~external_memory_dmabuf_test() override;

    /* Device set-ups of the image tests and of the buffer tests. */
    void init_image_test();
    void init_buffer_test();

    /* The format's modifiers (suite pool); null when the format has no tiling features. */
    VkDrmFormatModifierPropertiesEXT *get_drm_format_modifier_properties(VkFormat format, uint32_t *count);
    VkDrmFormatModifierPropertiesEXT *find_linear_modifier_properties(VkFormat format);

    void create_image_modifier_list(vktest_image &image, bool single_allocation, uint32_t count,
                                    const uint64_t *modifiers, bool is_protected);
    void create_image_explicit_modifier(vktest_image &image, const VkDrmFormatModifierPropertiesEXT *modifier,
                                        bool single_allocation, bool is_protected);
    void check_format_features(VkFormat format, VkFormatFeatureFlags flags);
    /* False after a recorded Skip: the image does not fit the device's limits or memory. */
    bool image_size_supported(bool dmabuf_backed, bool single_allocation, vktest_image &image);
    /* False only when the size check refused the test. */
    bool setup_dmabuf_image(VkFormat format, uint32_t count, const VkDrmFormatModifierPropertiesEXT *props,
                            vktest_image &image, bool single_allocation, uint32_t layer_count,
                            bool is_protected, bool fill_buffer);
    /* Conversion and sampler; false after a recorded Skip when the chosen modifier offers no
     * chroma sample position. */
    bool create_ycbcr_conversion(VkFormat format, VkSamplerYcbcrModelConversion model);

    /* Planes. */
    bool init_planar(VkFormat format, bool single_allocation, uint32_t layer_index, uint32_t layer_count);
    void get_subresource_layouts(vktest_image &image, bool single_allocation);
    bool create_initialized_dmabuf(VkFormat format, vktest_image &image, bool single_allocation,
                                   bool fill_buffer, uint32_t layer_count, bool is_protected);
    void fill_dmabuf_pattern(void *const *planes, uint32_t fourcc, uint32_t width, uint32_t height,
                             const int *pitches);
    void import_dmabuf_planes(vktest_image &image, uint32_t layer_count, bool single_allocation,
                              bool is_protected);
    bool requires_dedicated_allocation(const VkDrmFormatModifierPropertiesEXT *props, vktest_image &image,
                                       bool single_allocation, VkImageAspectFlagBits aspect);
    void bind_image_planes(VkImage image, bool single_allocation);
    /* The precompressed planes of the chosen modifier into layer 0's dma-bufs. */
    void upload_raw_texture_data(VkFormat format, VkSamplerYcbcrModelConversion *model);
    /* The row's planes into layer 0's dma-bufs, each at its plane's offset. */
    void upload_raw_planes(const afbc_raw_texture &row);
    /* The memory requirements of the image, or of one memory plane of a disjoint image. */
    VkMemoryRequirements image_memory_requirements(vktest_image &image, bool single_allocation,
                                                   uint32_t plane);
    /* Destroys the image, frees its imported memory and gives the dma-bufs back. */
    void release_dmabuf_image(vktest_image &image);

    /* Buffer tests. */
    void check_dmabuf_fd_memory_props();
    void check_import_dmabuf_buffer();
    void import_dmabuf_into_buffer(vktest_buffer &buffer, int fd, bool is_protected);

    /* Render and sample. */
    void run_fixture(const dmabuf_test_format *table, bool is_protected, uint32_t layer_count,
                     bool single_allocation, qarn_utf_suite *suite, bool rgb, uint32_t width,
                     uint32_t height);
    void run_with_modifiers(bool is_protected, uint32_t layer_count, VkFormat format, bool rgb,
                            bool single_allocation);
    void render_rgb(VkFormat format, const VkDrmFormatModifierPropertiesEXT *props, bool is_protected,
                    uint32_t layer_count, uint32_t count, bool single_allocation);
    void render_yuv(VkFormat format, const VkDrmFormatModifierPropertiesEXT *props, bool is_protected,
                    uint32_t count, bool single_allocation);
    void sample_yuv_layers(vktest_image &image, vktest_image_layout &tracker,
                           const VkDrmFormatModifierPropertiesEXT *props,
                           VkSamplerYcbcrModelConversion model);

    planar_info m_planars_info[6];
    VkDrmFormatModifierPropertiesEXT *m_drm_modifier;
    VkSamplerYcbcrConversion m_ycbcr_conversion;
    VkComponentMapping m_components;
    PFN_vkGetPhysicalDeviceFormatProperties2KHR pfn_vkGetPhysicalDeviceFormatProperties2KHR;
    /* vkGetPhysicalDeviceImageFormatProperties2KHR is the base's entry point. */
    PFN_vkGetImageDrmFormatModifierPropertiesEXT pfn_vkGetImageDrmFormatModifierPropertiesEXT;
    PFN_vkGetImageMemoryRequirements2KHR pfn_vkGetImageMemoryRequirements2KHR;
    int32_t m_modifier_mode;
    uint64_t m_required_memory;

    /* The base's set-up, with the YCbCr conversion feature enabled when its extension is. */
    bool init_instance_device();

  protected:
    /* Calls whose check texts name the core function, routed through the replaceable entry
     * points of the target. */
    VkResult vkCreateImage(VkDevice device, const VkImageCreateInfo *info,
                           const VkAllocationCallbacks *allocator, VkImage *image)
    {
        return pfn_vkCreateImage(device, info, allocator, image);
    }
    VkResult vkAllocateMemory(VkDevice device, const VkMemoryAllocateInfo *info,
                              const VkAllocationCallbacks *allocator, VkDeviceMemory *memory)
    {
        return pfn_vkAllocateMemory(device, info, allocator, memory);
    }
    VkResult vkBindImageMemory(VkDevice device, VkImage image, VkDeviceMemory memory, VkDeviceSize offset)
    {
        return pfn_vkBindImageMemory(device, image, memory, offset);
    }

  private:
    /* Gives the layer's dma-bufs back to the exporter; every record naming one forgets it. */
    void close_layer_descriptors(planar_info &layer);
    /* Frees the imported memories (shared by layers), then gives every dma-buf back. */
    void release_planes();
    /* The tail both creation paths share: the chain is on the image's info; flags for disjoint
     * and protected images, the format query with the given modifier, and the image itself. */
    void create_modifier_image(vktest_image &image, VkExternalMemoryImageCreateInfo &external_info,
                               uint64_t queried_modifier, bool single_allocation, bool is_protected);

    VkPhysicalDeviceSamplerYcbcrConversionFeatures m_ycbcr_features;
};

/* Test functions. */
void dmabuf_fd_memory_props(qarn_utf_suite *suite);
void import_dmabuf_buffer(qarn_utf_suite *suite);
void import_dmabuf_buffer_padding_4096x2(qarn_utf_suite *suite);
void import_dmabuf_buffer_padding_8192x2(qarn_utf_suite *suite);
void dma_buffer_bind_and_sample_rgb(qarn_utf_suite *suite);
void dma_buffer_multilayer_rgb(qarn_utf_suite *suite);
void dma_buffer_bind_and_sample_yuv(qarn_utf_suite *suite);
void dma_buffer_bind_and_sample_yuv_disjoint(qarn_utf_suite *suite);

#endif
