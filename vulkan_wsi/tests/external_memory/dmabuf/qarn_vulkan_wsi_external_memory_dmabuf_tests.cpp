/* The dma-buf test object: device set-ups, the format's DRM format modifiers and the choice
 * among them, image creation from a modifier list or with one explicit LINEAR layout, the size
 * checks, the YCbCr conversion, and the set-up that ties them to the planes. */

#include "qarn_vulkan_wsi_external_memory_dmabuf_tests.h"

#include <string.h>

#include "qarn_tpi_dma_buf.h"
#include "qarn_utf_check.h"
#include "qarn_vulkan_wsi_external_memory_raw_textures.h"
#include "vktest_pool.h"

namespace
{
// Either bit is enough: create_ycbcr_conversion tests the modifier's features against this mask
// and skips the test only when both are missing.
const VkFormatFeatureFlags chroma_sample_features =
    VK_FORMAT_FEATURE_MIDPOINT_CHROMA_SAMPLES_BIT | VK_FORMAT_FEATURE_COSITED_CHROMA_SAMPLES_BIT;

/* The image-format query of a dma-buf image with one modifier; the structures point at each
 * other, so the record stays where it was made. */
struct dmabuf_format_query
{
    // Every structure is value-initialised first, so a field not set below stays zero or null,
    // which also ends both pNext chains. The image's fields are copied at construction, so a later
    // change to its flags or usage does not reach the query.
    dmabuf_format_query(const VkImageCreateInfo &image, uint64_t modifier)
        : external_info(), modifier_info(), info(), external_props(), props()
    {
        external_info.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_EXTERNAL_IMAGE_FORMAT_INFO;
        external_info.handleType = VK_EXTERNAL_MEMORY_HANDLE_TYPE_DMA_BUF_BIT_EXT;
        modifier_info.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_IMAGE_DRM_FORMAT_MODIFIER_INFO_EXT;
        // The input chain runs info, modifier_info, external_info, and the output chain runs
        // props, external_props. The driver thus answers for format, modifier and dma-buf handle
        // type together, not for the format alone.
        modifier_info.pNext = &external_info;
        modifier_info.drmFormatModifier = modifier;
        // Exclusive sharing needs no queue family list, so the index count and pointer can stay
        // zero.
        modifier_info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
        info.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_IMAGE_FORMAT_INFO_2;
        info.pNext = &modifier_info;
        info.format = image.format;
        info.type = image.imageType;
        info.tiling = image.tiling;
        info.usage = image.usage;
        info.flags = image.flags;
        external_props.sType = VK_STRUCTURE_TYPE_EXTERNAL_IMAGE_FORMAT_PROPERTIES;
        props.sType = VK_STRUCTURE_TYPE_IMAGE_FORMAT_PROPERTIES_2;
        props.pNext = &external_props;
    }
    // A copied record would keep pNext pointers into the old one, which may already be gone, so
    // copying is ruled out at compile time.
    dmabuf_format_query(const dmabuf_format_query &) = delete;
    dmabuf_format_query &operator=(const dmabuf_format_query &) = delete;

    VkPhysicalDeviceExternalImageFormatInfo external_info;
    VkPhysicalDeviceImageDrmFormatModifierInfoEXT modifier_info;
    VkPhysicalDeviceImageFormatInfo2 info;
    VkExternalImageFormatProperties external_props;
    VkImageFormatProperties2 props;
};

/* The kept modifiers of the walk, in the suite pool (a fatal check may leave at any point). */
struct modifier_list
{
    // Room for one entry per modifier offered; the walk adds at most one per step, so count cannot
    // pass the end.
    uint64_t *items;
    uint32_t count;
    uint32_t size() const
    {
        return count;
    }
};
} // namespace

// Mode 0 is the starting m_modifier_mode, which makes setup_dmabuf_image take the explicit LINEAR
// path. m_required_memory starts at zero because image_size_supported adds to it for each image it
// checks.
external_memory_dmabuf_test::external_memory_dmabuf_test(qarn_utf_suite *suite)
    : external_memory_common_test(suite), m_planars_info(), m_drm_modifier(nullptr),
      m_ycbcr_conversion(VK_NULL_HANDLE), m_components(),
      pfn_vkGetPhysicalDeviceFormatProperties2KHR(nullptr),
      pfn_vkGetImageDrmFormatModifierPropertiesEXT(nullptr), pfn_vkGetImageMemoryRequirements2KHR(nullptr),
      m_modifier_mode(0), m_required_memory(0), m_ycbcr_features()
{
    /* Descriptor 0 is a real descriptor: "no dma-buf" must not read as one. */
    for (planar_info &layer : m_planars_info)
    {
        for (int &fd : layer.dmabuf_fd)
        {
            fd = -1;
        }
    }
    // create_ycbcr_conversion copies this mapping into the conversion, so a different swizzle has
    // to be set before that call.
    m_components = {VK_COMPONENT_SWIZZLE_IDENTITY, VK_COMPONENT_SWIZZLE_IDENTITY,
                    VK_COMPONENT_SWIZZLE_IDENTITY, VK_COMPONENT_SWIZZLE_IDENTITY};
    m_ycbcr_features.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SAMPLER_YCBCR_CONVERSION_FEATURES;
    // Filled here but used only when init_instance_device passes it on. The member lives as long
    // as the object, so the pointer stays valid throughout device creation.
    m_ycbcr_features.samplerYcbcrConversion = VK_TRUE;
}

// Runs before the base class destructor. The order matters: first the device goes idle, so no
// submitted work still uses the conversion or the planes, then the conversion goes, then the
// planes.
external_memory_dmabuf_test::~external_memory_dmabuf_test()
{
    // The handle is still null when set-up never ran or failed before a device existed; there is
    // then nothing to wait for.
    if (m_device != VK_NULL_HANDLE)
    {
        pfn_vkDeviceWaitIdle(m_device);
    }
    if (m_ycbcr_conversion != VK_NULL_HANDLE && pfn_vkDestroySamplerYcbcrConversionKHR != nullptr)
    {
        pfn_vkDestroySamplerYcbcrConversionKHR(m_device, m_ycbcr_conversion, nullptr);
        m_ycbcr_conversion = VK_NULL_HANDLE;
    }
    /* What a test left behind. */
    release_planes();
}

// Reads the extension list left by set_extensions, so that call must come first. With the YCbCr
// extension in the list, as in init_image_test, the feature structure is passed to the base
// set-up; without it, as in init_buffer_test, a null pointer is passed.
bool external_memory_dmabuf_test::init_instance_device()
{
    bool ycbcr_requested = false;
    for (uint32_t i = 0; i < m_device_extension_count; ++i)
    {
        ycbcr_requested |= strcmp(m_device_extensions[i], "VK_KHR_sampler_ycbcr_conversion") == 0;
    }
    /* The extension alone does not enable conversions: the feature must be asked for too. */
    return vktest_base::init_instance_device(ycbcr_requested ? &m_ycbcr_features : nullptr);
}

// Makes the device and loads the entry points that the modifier queries, image creation and
// per-plane memory checks call through. It has to succeed before any of those methods run, since
// they do not test the pointers again.
void external_memory_dmabuf_test::init_image_test()
{
    /* The platform's surface extension, which the platform adds, needs VK_KHR_surface. */
    static const char *const instance_extensions[] = {"VK_KHR_surface",
                                                      "VK_KHR_get_physical_device_properties2"};
    /* The dma-buf handle type needs its own extension besides the fd one. */
    static const char *const device_extensions[] = {
        "VK_KHR_external_memory",           "VK_KHR_bind_memory2",
        "VK_KHR_sampler_ycbcr_conversion",  "VK_KHR_maintenance1",
        "VK_EXT_image_drm_format_modifier", "VK_KHR_image_format_list",
        "VK_KHR_external_memory_fd",        "VK_EXT_queue_family_foreign",
        "VK_KHR_get_memory_requirements2",  "VK_EXT_external_memory_dma_buf"};
    // The counts are written by hand, 2 and 10, and must change together with the arrays above:
    // too small a number drops the last names, too large a one reads past the end.
    set_extensions(instance_extensions, 2, device_extensions, 10);
    QARN_UTF_ASSERT(init_instance_device());
    /* The command buffer of m_pipeline is made by init_pipelines, which every image test runs. */
    pfn_vkGetPhysicalDeviceFormatProperties2KHR =
        reinterpret_cast<PFN_vkGetPhysicalDeviceFormatProperties2KHR>(
            get_instance_proc(*this, "vkGetPhysicalDeviceFormatProperties2KHR"));
    QARN_UTF_ASSERT_P(nullptr, !=, (pfn_vkGetPhysicalDeviceFormatProperties2KHR));
    pfn_vkGetPhysicalDeviceImageFormatProperties2KHR =
        reinterpret_cast<PFN_vkGetPhysicalDeviceImageFormatProperties2KHR>(
            get_instance_proc(*this, "vkGetPhysicalDeviceImageFormatProperties2KHR"));
    QARN_UTF_ASSERT_P(nullptr, !=, (pfn_vkGetPhysicalDeviceImageFormatProperties2KHR));
    pfn_vkGetImageDrmFormatModifierPropertiesEXT =
        reinterpret_cast<PFN_vkGetImageDrmFormatModifierPropertiesEXT>(
            get_instance_proc(*this, "vkGetImageDrmFormatModifierPropertiesEXT"));
    QARN_UTF_ASSERT_P(nullptr, !=, (pfn_vkGetImageDrmFormatModifierPropertiesEXT));
    pfn_vkGetImageMemoryRequirements2KHR = reinterpret_cast<PFN_vkGetImageMemoryRequirements2KHR>(
        get_instance_proc(*this, "vkGetImageMemoryRequirements2KHR"));
    QARN_UTF_ASSERT_P(nullptr, !=, (pfn_vkGetImageMemoryRequirements2KHR));
}

// The buffer set-up asks for no modifier or YCbCr extension and loads none of the image entry
// points, so the image methods of this class cannot be used after it.
void external_memory_dmabuf_test::init_buffer_test()
{
    static const char *const instance_extensions[] = {
        "VK_KHR_surface", "VK_KHR_get_physical_device_properties2", "VK_KHR_external_memory_capabilities"};
    static const char *const device_extensions[] = {"VK_KHR_external_memory", "VK_KHR_external_memory_fd",
                                                    "VK_EXT_queue_family_foreign",
                                                    "VK_EXT_external_memory_dma_buf"};
    set_extensions(instance_extensions, 3, device_extensions, 4);
    QARN_UTF_ASSERT(init_instance_device());
    // Buffer tests have no init_pipelines step to rely on, so the command buffer is made here,
    // once the device exists.
    m_pipeline.init_command_buffer(m_device, false);
}

// Asks twice: the first call has a null array and yields only the number of modifiers, the second
// fills an array of that size. The result belongs to the suite pool, so callers do not free it.
// For a format without linear or optimal tiling features it returns null and leaves *count
// unwritten, so the pointer must be tested before the count is read.
VkDrmFormatModifierPropertiesEXT *
external_memory_dmabuf_test::get_drm_format_modifier_properties(VkFormat format, uint32_t *count)
{
    VkDrmFormatModifierPropertiesListEXT mod_props = {};
    mod_props.sType = VK_STRUCTURE_TYPE_DRM_FORMAT_MODIFIER_PROPERTIES_LIST_EXT;
    VkFormatProperties2 format_props = {};
    format_props.sType = VK_STRUCTURE_TYPE_FORMAT_PROPERTIES_2;
    format_props.pNext = &mod_props;
    pfn_vkGetPhysicalDeviceFormatProperties2KHR(m_physical_device, format, &format_props);
    if (format_props.formatProperties.linearTilingFeatures == 0 &&
        format_props.formatProperties.optimalTilingFeatures == 0)
    {
        return nullptr;
    }
    // From here on the format counts as supported, so an empty modifier list is a failure of the
    // test and not a reason to skip; it also keeps the pool request from being of size zero.
    QARN_UTF_ASSERT(mod_props.drmFormatModifierCount);
    VkDrmFormatModifierPropertiesEXT *ret =
        vktest_pool_array<VkDrmFormatModifierPropertiesEXT>(m_suite, mod_props.drmFormatModifierCount);
    VKTEST_CHECK_ALLOC(ret);
    mod_props.pDrmFormatModifierProperties = ret;
    // format_props still chains to mod_props, whose array pointer is now set; that alone turns the
    // same call from counting into filling.
    pfn_vkGetPhysicalDeviceFormatProperties2KHR(m_physical_device, format, &format_props);
    *count = mod_props.drmFormatModifierCount;
    return ret;
}

// Uses the same count-then-fill query, but a format without modifiers is fatal here. The result
// points into the pool array and not at a copy, so it can be kept in m_drm_modifier while the pool
// lives. Null means that the driver does not list LINEAR; create_image_explicit_modifier asserts
// on that.
VkDrmFormatModifierPropertiesEXT *
external_memory_dmabuf_test::find_linear_modifier_properties(VkFormat format)
{
    VkDrmFormatModifierPropertiesListEXT mod_props = {};
    mod_props.sType = VK_STRUCTURE_TYPE_DRM_FORMAT_MODIFIER_PROPERTIES_LIST_EXT;
    VkFormatProperties2 format_props = {};
    format_props.sType = VK_STRUCTURE_TYPE_FORMAT_PROPERTIES_2;
    format_props.pNext = &mod_props;
    pfn_vkGetPhysicalDeviceFormatProperties2KHR(m_physical_device, format, &format_props);
    QARN_UTF_ASSERT(mod_props.drmFormatModifierCount);
    VkDrmFormatModifierPropertiesEXT *modifiers =
        vktest_pool_array<VkDrmFormatModifierPropertiesEXT>(m_suite, mod_props.drmFormatModifierCount);
    VKTEST_CHECK_ALLOC(modifiers);
    mod_props.pDrmFormatModifierProperties = modifiers;
    pfn_vkGetPhysicalDeviceFormatProperties2KHR(m_physical_device, format, &format_props);
    for (uint32_t i = 0; i < mod_props.drmFormatModifierCount; ++i)
    {
        // Modifier 0 is DRM_FORMAT_MOD_LINEAR, the plain row-by-row layout.
        if (modifiers[i].drmFormatModifier == 0)
        {
            return &modifiers[i];
        }
    }
    return nullptr;
}

// Lets the driver choose one modifier from the list and then asks the image which one it got. The
// list must hold at least one entry, because modifiers[0] is read for the format query.
// m_drm_modifier must already point at a writable record: only its modifier value is updated here,
// and setup_dmabuf_image fills in the plane count and features afterwards.
void external_memory_dmabuf_test::create_image_modifier_list(vktest_image &image, bool single_allocation,
                                                             uint32_t count, const uint64_t *modifiers,
                                                             bool is_protected)
{
    VkImageDrmFormatModifierListCreateInfoEXT list_info = {};
    list_info.sType = VK_STRUCTURE_TYPE_IMAGE_DRM_FORMAT_MODIFIER_LIST_CREATE_INFO_EXT;
    list_info.drmFormatModifierCount = count;
    list_info.pDrmFormatModifiers = modifiers;
    VkExternalMemoryImageCreateInfo external_info = {};
    // Only the link to the list is set here; create_modifier_image fills in the type and handle
    // type and hangs the chain on the image.
    external_info.pNext = &list_info;
    if (is_protected)
    {
        /* A protected image from a list is only sampled. */
        image.m_info.usage = VK_IMAGE_USAGE_SAMPLED_BIT;
    }
    create_modifier_image(image, external_info, modifiers[0], single_allocation, is_protected);

    VkImageDrmFormatModifierPropertiesEXT image_modifier = {};
    image_modifier.sType = VK_STRUCTURE_TYPE_IMAGE_DRM_FORMAT_MODIFIER_PROPERTIES_EXT;
    VKTEST_CHECK_RESULT(
        pfn_vkGetImageDrmFormatModifierPropertiesEXT(m_device, image.m_handle, &image_modifier));
    m_drm_modifier->drmFormatModifier = image_modifier.drmFormatModifier;
    print_drm_format_modifier(image_modifier.drmFormatModifier);
}

// Sampling is required for every format. The two-plane 4:2:0 and 4:2:2 formats also need one of
// the chroma positions, without which no YCbCr conversion could be made for them.
void external_memory_dmabuf_test::check_format_features(VkFormat format, VkFormatFeatureFlags flags)
{
    QARN_UTF_ASSERT(flags & VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT);
    if (format == VK_FORMAT_G8_B8R8_2PLANE_420_UNORM || format == VK_FORMAT_G8_B8R8_2PLANE_422_UNORM)
    {
        QARN_UTF_ASSERT(flags & (VK_FORMAT_FEATURE_MIDPOINT_CHROMA_SAMPLES_BIT_KHR |
                                 VK_FORMAT_FEATURE_COSITED_CHROMA_SAMPLES_BIT_KHR));
    }
}

// Dictates the exact plane layout instead of leaving it to the driver. m_planars_info[0] must
// already hold offsets and pitches, which is why setup_dmabuf_image runs init_planar first. Some
// checks read m_drm_modifier and others the modifier argument; setup_dmabuf_image passes the same
// record for both.
void external_memory_dmabuf_test::create_image_explicit_modifier(
    vktest_image &image, const VkDrmFormatModifierPropertiesEXT *modifier, bool single_allocation,
    bool is_protected)
{
    QARN_UTF_ASSERT_P(nullptr, !=, (modifier));
    check_format_features(image.m_info.format, modifier->drmFormatModifierTilingFeatures);
    if (!single_allocation)
    {
        // Planes bound to separate memory need a disjoint image, and a modifier has to offer that
        // feature itself.
        QARN_UTF_ASSERT(m_drm_modifier->drmFormatModifierTilingFeatures & VK_FORMAT_FEATURE_DISJOINT_BIT_KHR);
    }
    VkSubresourceLayout *plane_layout =
        vktest_pool_array<VkSubresourceLayout>(m_suite, modifier->drmFormatModifierPlaneCount);
    QARN_UTF_ASSERT_P(nullptr, !=, (plane_layout));
    // The loop below reads one offset and pitch per modifier plane, so both counts have to agree
    // before the layouts are built.
    QARN_UTF_ASSERT(m_planars_info[0].plane_count == m_drm_modifier->drmFormatModifierPlaneCount);
    for (uint32_t plane = 0; plane < modifier->drmFormatModifierPlaneCount; ++plane)
    {
        plane_layout[plane].offset = m_planars_info[0].offsets[plane];
        // Vulkan requires a size of 0 in an explicit modifier layout; the driver works out the
        // plane's size from the image and its pitches.
        plane_layout[plane].size = 0;
        plane_layout[plane].rowPitch = m_planars_info[0].row_pitches[plane];
        plane_layout[plane].arrayPitch = m_planars_info[0].array_pitches[plane];
        // Must be 0 for an image of depth 1.
        plane_layout[plane].depthPitch = 0;
    }

    VkImageDrmFormatModifierExplicitCreateInfoEXT explicit_info = {};
    explicit_info.sType = VK_STRUCTURE_TYPE_IMAGE_DRM_FORMAT_MODIFIER_EXPLICIT_CREATE_INFO_EXT;
    explicit_info.drmFormatModifier = modifier->drmFormatModifier;
    explicit_info.drmFormatModifierPlaneCount = modifier->drmFormatModifierPlaneCount;
    explicit_info.pPlaneLayouts = plane_layout;
    VkExternalMemoryImageCreateInfo external_info = {};
    external_info.pNext = &explicit_info;
    create_modifier_image(image, external_info, modifier->drmFormatModifier, single_allocation, is_protected);
    print_drm_format_modifier(modifier->drmFormatModifier);
}

// Shared last step of both creation paths. The caller supplies external_info already linked to a
// modifier list or an explicit layout, and must have given the image DRM-modifier tiling, which is
// not set here. The flags added stay in m_info, so the later query in image_size_supported
// describes the same image.
void external_memory_dmabuf_test::create_modifier_image(vktest_image &image,
                                                        VkExternalMemoryImageCreateInfo &external_info,
                                                        uint64_t queried_modifier, bool single_allocation,
                                                        bool is_protected)
{
    external_info.sType = VK_STRUCTURE_TYPE_EXTERNAL_MEMORY_IMAGE_CREATE_INFO;
    external_info.handleTypes = VK_EXTERNAL_MEMORY_HANDLE_TYPE_DMA_BUF_BIT_EXT;
    image.m_info.pNext = &external_info;
    image.m_info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    if (!single_allocation)
    {
        image.m_info.flags |= VK_IMAGE_CREATE_DISJOINT_BIT;
    }
    if (is_protected)
    {
        image.m_info.flags |= VK_IMAGE_CREATE_PROTECTED_BIT;
    }

    // Built only after the disjoint and protected flags are in place, since the query takes its
    // own copy of them. Built earlier, it would ask about a different image from the one created
    // below.
    dmabuf_format_query query(image.m_info, queried_modifier);
    VkPhysicalDeviceImageFormatInfo2 &image_info = query.info;
    VkImageFormatProperties2 &image_prop = query.props;
    VKTEST_CHECK_RESULT(
        pfn_vkGetPhysicalDeviceImageFormatProperties2KHR(m_physical_device, &image_info, &image_prop));
    // The query may succeed and still allow fewer layers than the image wants, so the layer count
    // is compared separately.
    QARN_UTF_ASSERT_U(image.m_info.arrayLayers, <=, image_prop.imageFormatProperties.maxArrayLayers);

    // The result is held back and checked last: a failing check may leave the function at once,
    // and m_info would then keep a pointer to the caller's dead stack records.
    const VkResult created = vkCreateImage(m_device, &image.m_info, nullptr, &image.m_handle);
    /* The chained records live on the caller's stack only. */
    image.m_info.pNext = nullptr;
    VKTEST_CHECK_RESULT(created);
}

// With a single allocation the whole image is measured and plane is ignored. Otherwise only the
// given plane is measured, and plane must be 0 to 2, as the aspect tables have three entries and
// the index is not checked here.
VkMemoryRequirements external_memory_dmabuf_test::image_memory_requirements(vktest_image &image,
                                                                            bool single_allocation,
                                                                            uint32_t plane)
{
    VkMemoryRequirements requirements = {};
    if (single_allocation)
    {
        pfn_vkGetImageMemoryRequirements(m_device, image.m_handle, &requirements);
        return requirements;
    }
    /* Images of DRM-modifier tiling name their planes by memory plane, others by format plane. */
    const bool memory_planes = image.m_info.tiling == VK_IMAGE_TILING_DRM_FORMAT_MODIFIER_EXT;
    const VkImageAspectFlagBits memory_plane_aspects[3] = {VK_IMAGE_ASPECT_MEMORY_PLANE_0_BIT_EXT,
                                                           VK_IMAGE_ASPECT_MEMORY_PLANE_1_BIT_EXT,
                                                           VK_IMAGE_ASPECT_MEMORY_PLANE_2_BIT_EXT};
    const VkImageAspectFlagBits format_plane_aspects[3] = {
        VK_IMAGE_ASPECT_PLANE_0_BIT, VK_IMAGE_ASPECT_PLANE_1_BIT, VK_IMAGE_ASPECT_PLANE_2_BIT};
    VkImagePlaneMemoryRequirementsInfo plane_info = {};
    plane_info.sType = VK_STRUCTURE_TYPE_IMAGE_PLANE_MEMORY_REQUIREMENTS_INFO;
    // For plane 1, a DRM-modifier image is asked about MEMORY_PLANE_1, while an image of another
    // tiling is asked about PLANE_1.
    plane_info.planeAspect = memory_planes ? memory_plane_aspects[plane] : format_plane_aspects[plane];
    VkImageMemoryRequirementsInfo2 info = {};
    info.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_REQUIREMENTS_INFO_2;
    info.pNext = &plane_info;
    info.image = image.m_handle;
    VkMemoryRequirements2 requirements2 = {};
    requirements2.sType = VK_STRUCTURE_TYPE_MEMORY_REQUIREMENTS_2;
    pfn_vkGetImageMemoryRequirements2KHR(m_device, &info, &requirements2);
    return requirements2.memoryRequirements;
}

// Checks framebuffer limits, heap space and the largest resource size, in that order. False means
// that the test has been marked as skipped and the caller should stop. The image must already
// exist, because its memory needs are read from the handle.
bool external_memory_dmabuf_test::image_size_supported(bool dmabuf_backed, bool single_allocation,
                                                       vktest_image &image)
{
    const int width = static_cast<int>(m_width);
    const int height = static_cast<int>(m_height);
    const int layers = static_cast<int>(image.m_info.arrayLayers);
    VkPhysicalDeviceProperties properties = {};
    pfn_vkGetPhysicalDeviceProperties(m_physical_device, &properties);
    if (properties.limits.maxFramebufferWidth < m_width || properties.limits.maxFramebufferHeight < m_height)
    {
        qarn_utf_test_skip("Test of size (%d, %d ,%d) not run because exceed max framebuffer dimensions",
                           width, height, layers);
        return false;
    }

    VkPhysicalDeviceMemoryProperties memory_properties = {};
    pfn_vkGetPhysicalDeviceMemoryProperties(m_physical_device, &memory_properties);
    // Stays 0 if no memory type is host visible; any image that needs memory is then skipped as
    // too large.
    VkDeviceSize heap_size = 0;
    for (uint32_t i = 0; i < memory_properties.memoryTypeCount; ++i)
    {
        if ((memory_properties.memoryTypes[i].propertyFlags & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT) != 0)
        {
            heap_size = memory_properties.memoryHeaps[memory_properties.memoryTypes[i].heapIndex].size;
        }
    }

    VkDeviceSize required = 0;
    // Without a modifier record the image counts as having one plane and is measured whole.
    const uint32_t planes = m_drm_modifier != nullptr ? m_drm_modifier->drmFormatModifierPlaneCount : 1;
    if (single_allocation || planes < 2)
    {
        required = image_memory_requirements(image, true, 0).size;
    }
    else
    {
        // image_memory_requirements knows three plane aspects, so a fourth plane would index past
        // its tables.
        if (planes > 3)
        {
            QARN_UTF_ASSERT(false, "Plane number must be between 0 and 2");
        }
        for (uint32_t plane = 0; plane < planes; ++plane)
        {
            required += image_memory_requirements(image, false, plane).size;
        }
    }
    // The sum grows over all images checked by this object. If a first image needs 8 MiB and a
    // second 6 MiB, the second check compares 14 MiB with the heap, since both are held at once.
    m_required_memory += required;
    if (heap_size < m_required_memory)
    {
        qarn_utf_test_skip("Test of size (%d, %d ,%d) not run because insufficient memory", width, height,
                           layers);
        return false;
    }

    VkImageFormatProperties limits = {};
    VkResult result = VK_SUCCESS;
    // A dma-buf image has to be queried with its modifier and handle type, which the older call
    // cannot express; other images need only the basic parameters.
    if (dmabuf_backed)
    {
        QARN_UTF_ASSERT_P(nullptr, !=, (m_drm_modifier));
        dmabuf_format_query query(image.m_info, m_drm_modifier->drmFormatModifier);
        result =
            pfn_vkGetPhysicalDeviceImageFormatProperties2KHR(m_physical_device, &query.info, &query.props);
        // Copied out because the query record ends with this block.
        limits = query.props.imageFormatProperties;
    }
    else
    {
        result = vkGetPhysicalDeviceImageFormatProperties(m_physical_device, image.m_info.format,
                                                          image.m_info.imageType, image.m_info.tiling,
                                                          image.m_info.usage, image.m_info.flags, &limits);
    }
    if (result != VK_SUCCESS)
    {
        QARN_UTF_ASSERT(false, "Failed to get image properties.");
    }
    // Compared with this image's own size and not with the running sum, because the limit applies
    // to one resource.
    if (limits.maxResourceSize < required)
    {
        qarn_utf_test_skip("Test of size (%d, %d ,%d) not run because exceed max resource size", width,
                           height, layers);
        return false;
    }
    return true;
}

// Mode 0 creates the image with an explicit LINEAR layout. Other modes filter the offered
// modifiers, let the driver choose, and record its choice in m_drm_modifier. Both paths then check
// the size, create the dma-bufs, import them and bind them to the image. False means skipped; what
// cannot be set up otherwise ends in a fatal check.
bool external_memory_dmabuf_test::setup_dmabuf_image(VkFormat format, uint32_t count,
                                                     const VkDrmFormatModifierPropertiesEXT *props,
                                                     vktest_image &image, bool single_allocation,
                                                     uint32_t layer_count, bool is_protected,
                                                     bool fill_buffer)
{
    bool fill = fill_buffer;
    if (m_modifier_mode == 0)
    {
        m_drm_modifier = find_linear_modifier_properties(format);
        for (uint32_t layer_index = 0; layer_index < layer_count; ++layer_index)
        {
            // Has to come before the image is created, since the explicit layout takes its offsets
            // and pitches from layer 0.
            QARN_UTF_ASSERT(init_planar(format, single_allocation, layer_index, layer_count));
        }
        create_image_explicit_modifier(image, m_drm_modifier, single_allocation, is_protected);
    }
    else
    {
        // Asks for at least one element, so with count 0 the test reaches the clear "No suitable
        // DRM modifiers found" message instead of depending on an empty allocation.
        modifier_list mods = {vktest_pool_array<uint64_t>(m_suite, count > 0 ? count : 1), 0};
        VKTEST_CHECK_ALLOC(mods.items);
        for (uint32_t i = 0; i < count; ++i)
        {
            const VkDrmFormatModifierPropertiesEXT &entry = props[i];
            // With a single allocation nothing is bound plane by plane, so the disjoint feature
            // does not matter and the flag is true.
            const bool disjoint_capable = single_allocation || (entry.drmFormatModifierTilingFeatures &
                                                                VK_FORMAT_FEATURE_DISJOINT_BIT) != 0;
            uint64_t candidate = entry.drmFormatModifier;
            if (m_modifier_mode == 2)
            {
                // Mode 2 keeps only AFRC modifiers that have raw texture data for this format and
                // plane count; -1 means there is none. Entries are also dropped when filled
                // content is wanted in separate allocations.
                if (!drm_modifier_is_afrc(entry.drmFormatModifier) ||
                    find_raw_texture_data(entry.drmFormatModifier, format,
                                          entry.drmFormatModifierPlaneCount) == -1 ||
                    (fill_buffer && !single_allocation) || !disjoint_capable)
                {
                    continue;
                }
            }
            else if (!single_allocation || entry.drmFormatModifierPlaneCount != 1)
            {
                /* Only LINEAR planes can be filled by the CPU or bound one by one. */
                if (entry.drmFormatModifier != 0 || !disjoint_capable)
                {
                    continue;
                }
                candidate = 0;
            }
            // A listed modifier may still be refused for this image's usage, type or flags, so
            // each candidate is tried with the image's own parameters and quietly left out if the
            // driver says no.
            dmabuf_format_query query(image.m_info, candidate);
            if (pfn_vkGetPhysicalDeviceImageFormatProperties2KHR(m_physical_device, &query.info,
                                                                 &query.props) != VK_SUCCESS)
            {
                continue;
            }
            mods.items[mods.count++] = candidate;
        }
        QARN_UTF_ASSERT(mods.size() != 0, "No suitable DRM modifiers found");
        create_image_modifier_list(image, single_allocation, mods.count, mods.items, is_protected);
        // The image reports only its modifier value. The plane count and features are looked up in
        // the offered properties, because the size check and create_ycbcr_conversion read them
        // from m_drm_modifier.
        for (uint32_t i = 0; i < count; ++i)
        {
            if (props[i].drmFormatModifier == m_drm_modifier->drmFormatModifier)
            {
                m_drm_modifier->drmFormatModifierPlaneCount = props[i].drmFormatModifierPlaneCount;
                m_drm_modifier->drmFormatModifierTilingFeatures = props[i].drmFormatModifierTilingFeatures;
                break;
            }
        }
        // Whether the CPU can fill the image is known only after the driver has chosen. If the
        // list held LINEAR and another modifier and the driver took the other, fill becomes false
        // although the caller asked for it.
        fill = fill_buffer && m_drm_modifier->drmFormatModifier == 0;
    }

    // Placed after creation because it needs the image handle, and before any dma-buf is made, so
    // a skipped test allocates none here.
    if (!image_size_supported(true, single_allocation, image))
    {
        return false;
    }
    QARN_UTF_ASSERT_P(nullptr, !=, (m_drm_modifier));
    QARN_UTF_ASSERT(
        create_initialized_dmabuf(format, image, single_allocation, fill, layer_count, is_protected));
    // Importing needs the dma-bufs made just above, and binding needs the imported memory, so
    // these steps cannot change places.
    import_dmabuf_planes(image, layer_count, single_allocation, is_protected);
    bind_image_planes(image.m_handle, single_allocation);
    return true;
}

// Must run after setup_dmabuf_image, whose m_drm_modifier it reads. False means the test was
// skipped and no conversion or sampler exists. The conversion is kept in m_ycbcr_conversion, and
// the destructor destroys it.
bool external_memory_dmabuf_test::create_ycbcr_conversion(VkFormat format,
                                                          VkSamplerYcbcrModelConversion model)
{
    /* The chroma positions are those of the modifier the image has, which may not be the
     * first one the driver listed. */
    const VkFormatFeatureFlags features = m_drm_modifier->drmFormatModifierTilingFeatures;
    if ((features & chroma_sample_features) == 0)
    {
        qarn_utf_test_skip(
            "DRM format modifier %llx of format %d offers neither midpoint nor cosited chroma samples",
            static_cast<unsigned long long>(m_drm_modifier->drmFormatModifier), static_cast<int>(format));
        return false;
    }
    // Midpoint wins when both are offered; a modifier with only the cosited bit gets COSITED_EVEN.
    // The same position is used for both axes.
    const VkChromaLocation location = (features & VK_FORMAT_FEATURE_MIDPOINT_CHROMA_SAMPLES_BIT) != 0
                                          ? VK_CHROMA_LOCATION_MIDPOINT
                                          : VK_CHROMA_LOCATION_COSITED_EVEN;
    VkSamplerYcbcrConversionCreateInfo create_info = {};
    create_info.sType = VK_STRUCTURE_TYPE_SAMPLER_YCBCR_CONVERSION_CREATE_INFO;
    create_info.format = format;
    create_info.ycbcrModel = model;
    create_info.ycbcrRange = VK_SAMPLER_YCBCR_RANGE_ITU_FULL;
    create_info.components = m_components;
    create_info.xChromaOffset = location;
    create_info.yChromaOffset = location;
    // Nearest filtering needs no extra format feature, and it matches the filter given to
    // create_sampler below; Vulkan lets the two differ only if the format offers a separate
    // reconstruction filter.
    create_info.chromaFilter = VK_FILTER_NEAREST;
    create_info.forceExplicitReconstruction = VK_FALSE;
    VKTEST_CHECK_RESULT(
        pfn_vkCreateSamplerYcbcrConversionKHR(m_device, &create_info, nullptr, &m_ycbcr_conversion));
    // The sampler is built around the conversion, so the conversion has to exist first.
    create_sampler(m_ycbcr_conversion, VK_FILTER_NEAREST);
    return true;
}
