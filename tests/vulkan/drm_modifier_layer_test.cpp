/* The host's DRM-format-modifier layer through the real loader and lavapipe, under the
 * validation layer when the build has it: every answer is compared with lavapipe's own answer
 * for the same image with LINEAR tiling, which the layer passes through untouched. */

#include "vktest_test_support.h"

#include <algorithm>
#include <string.h>
#include <string>
#include <vector>

namespace
{
// The image tests set an image created with DRM modifier tiling beside a LINEAR image of the same
// shape, both made, bound and queried through the same fixture helpers. Several tests pick entries
// of the shapes table by index, so reordering it changes what they cover. Images and allocations
// are collected in the fixture and released in TearDown. Validation reports pile up until
// something drains them: a test must claim them with expect_reports or drop them with a forget
// helper, since TearDown fails on what is left. Reference plane offsets are read from a LINEAR
// image only after it is bound.
const uint64_t linear_modifier = 0;
/* Modifiers no driver of this host offers: a value of no vendor, and the reserved "invalid". */
const uint64_t unknown_modifiers[] = {1, 0x00ffffffffffffffull};

// One row of the shapes table. The planes count must agree with the format, because the helpers
// loop over it to choose aspects, size the bind arrays and index the returned layouts.
struct image_shape
{
    const char *name;
    VkFormat format;
    uint32_t width;
    uint32_t height;
    uint32_t layers;
    uint32_t planes;
};

/* One, two and three planes; odd sizes whose rows and plane heights lavapipe pads. */
const image_shape shapes[] = {
    {"RGBA8 150x3", VK_FORMAT_R8G8B8A8_UNORM, 150, 3, 1, 1},
    {"RGBA8 16x16 x3", VK_FORMAT_R8G8B8A8_UNORM, 16, 16, 3, 1},
    {"NV12 64x64", VK_FORMAT_G8_B8R8_2PLANE_420_UNORM, 64, 64, 1, 2},
    {"NV12 30x30", VK_FORMAT_G8_B8R8_2PLANE_420_UNORM, 30, 30, 1, 2},
    {"P010 64x64", VK_FORMAT_G10X6_B10X6R10X6_2PLANE_420_UNORM_3PACK16, 64, 64, 1, 2},
    {"YV12 4096x2", VK_FORMAT_G8_B8_R8_3PLANE_420_UNORM, 4096, 2, 1, 3},
    {"YV12 130x10 x3", VK_FORMAT_G8_B8_R8_3PLANE_420_UNORM, 130, 10, 3, 3},
};

// The memory-plane aspect bits are consecutive, so shifting the first by k gives plane k: 0x80 for
// k = 0 and 0x200 for k = 2. Images with modifier tiling are addressed through these aspects.
VkImageAspectFlagBits memory_plane(uint32_t k)
{
    return static_cast<VkImageAspectFlagBits>(VK_IMAGE_ASPECT_MEMORY_PLANE_0_BIT_EXT << k);
}

/* lavapipe's aspect for plane k of a linear image. */
VkImageAspectFlagBits format_plane(const image_shape &shape, uint32_t k)
{
    // A single-plane format has no plane aspects and must be asked for COLOR. For the others the
    // shift holds for k up to 2; a k of 3 would turn 0x10 into 0x80, which is already the first
    // memory-plane bit.
    return shape.planes == 1 ? VK_IMAGE_ASPECT_COLOR_BIT
                             : static_cast<VkImageAspectFlagBits>(VK_IMAGE_ASPECT_PLANE_0_BIT << k);
}

// Spells out the five fields that same_layout compares, so a failed comparison shows which of them
// differs.
std::string describe(const VkSubresourceLayout &l)
{
    return "offset " + std::to_string(l.offset) + " size " + std::to_string(l.size) + " rowPitch " +
           std::to_string(l.rowPitch) + " arrayPitch " + std::to_string(l.arrayPitch) + " depthPitch " +
           std::to_string(l.depthPitch);
}

// Compares field by field, including size and the two pitches that lavapipe_plane_layouts clears.
// It therefore suits raw results of layouts(), not the cleared reference layouts.
bool same_layout(const VkSubresourceLayout &a, const VkSubresourceLayout &b)
{
    return a.offset == b.offset && a.size == b.size && a.rowPitch == b.rowPitch &&
           a.arrayPitch == b.arrayPitch && a.depthPitch == b.depthPitch;
}

// Fixture with its own instance and device for each test. The helpers record what they create in
// member vectors, so a test can return early from a failed ASSERT without releasing anything
// itself.
class drm_modifier_layer_test : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // Drains reports left from before this test, so that the ones checked later belong to it.
        take_validation_messages();
        VkApplicationInfo app = {};
        app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
        // Vulkan 1.2 has in core what the modifier extension depends on, such as image format
        // lists and the "2" versions of the query and bind calls, so those need no extension names
        // below.
        app.apiVersion = VK_API_VERSION_1_2;
        VkInstanceCreateInfo instance_info = {};
        instance_info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
        instance_info.pApplicationInfo = &app;
        ASSERT_EQ(checked_create_instance(&instance_info, nullptr, &m_instance), VK_SUCCESS);
        // With room for one device, a host that has more answers VK_INCOMPLETE, which is positive.
        // The check is therefore for "not an error" (errors are negative) instead of VK_SUCCESS,
        // and the count check rules out a host with no device.
        uint32_t count = 1;
        ASSERT_GE(vkEnumeratePhysicalDevices(m_instance, &count, &m_physical_device), 0);
        ASSERT_EQ(count, 1u);

        float priority = 1.0f;
        // A device has to be created with at least one queue. The family index stays 0 from the
        // initialiser, and no test here submits work to the queue.
        VkDeviceQueueCreateInfo queue = {};
        queue.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
        queue.queueCount = 1;
        queue.pQueuePriorities = &priority;
        // The feature that goes with the multi-planar formats in the shapes table; it is enabled
        // by chaining the structure to the device create info.
        VkPhysicalDeviceSamplerYcbcrConversionFeatures ycbcr = {};
        ycbcr.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SAMPLER_YCBCR_CONVERSION_FEATURES;
        ycbcr.samplerYcbcrConversion = VK_TRUE;
        // The dma-buf extension requires the external memory fd extension, so both are named. The
        // count set below must match the length of this array.
        const char *extensions[] = {VK_EXT_IMAGE_DRM_FORMAT_MODIFIER_EXTENSION_NAME,
                                    VK_KHR_EXTERNAL_MEMORY_FD_EXTENSION_NAME,
                                    VK_EXT_EXTERNAL_MEMORY_DMA_BUF_EXTENSION_NAME};
        VkDeviceCreateInfo device_info = {};
        device_info.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
        device_info.pNext = &ycbcr;
        device_info.queueCreateInfoCount = 1;
        device_info.pQueueCreateInfos = &queue;
        device_info.enabledExtensionCount = 3;
        device_info.ppEnabledExtensionNames = extensions;
        ASSERT_EQ(vkCreateDevice(m_physical_device, &device_info, nullptr, &m_device), VK_SUCCESS);
        // An extension command has to be looked up for the device. A null result would mean that
        // the modifier extension was not really enabled on it, so setup stops there.
        m_modifier_properties = reinterpret_cast<PFN_vkGetImageDrmFormatModifierPropertiesEXT>(
            vkGetDeviceProcAddr(m_device, "vkGetImageDrmFormatModifierPropertiesEXT"));
        ASSERT_NE(m_modifier_properties, nullptr);
    }

    // Runs after a failed SetUp too, which is why the device and instance handles are tested for
    // null; the image and memory lists are empty in that case. Images go before the memory bound
    // to them, and both before the device.
    void TearDown() override
    {
        for (VkImage image : m_images)
        {
            vkDestroyImage(m_device, image, nullptr);
        }
        for (VkDeviceMemory memory : m_memories)
        {
            vkFreeMemory(m_device, memory, nullptr);
        }
        if (m_device != VK_NULL_HANDLE)
        {
            vkDestroyDevice(m_device, nullptr);
        }
        if (m_instance != VK_NULL_HANDLE)
        {
            checked_destroy_instance(m_instance, nullptr);
        }
        // Comes last so that reports raised while objects are being destroyed count too. A test
        // that provokes a report and does not drain it fails here.
        expect_reports({});
    }

    /* Forgets the validation layer's reports on invalid usage that this validation layer
     * (1.3.239) may or may not check; the layer's own answer is what such a case tests. */
    void forget_reports()
    {
        take_validation_messages();
    }

    /* The validation layer (1.3.239) takes the memory-plane aspects of a disjoint bind of a
     * modifier image for format-plane aspects of a LINEAR or OPTIMAL image, and then misses the
     * planes it believes unbound: those reports, and only those, are its own mistake. */
    void forget_disjoint_bind_reports()
    {
        const char *mistaken[] = {"VUID-VkBindImagePlaneMemoryInfo-planeAspect-02283",
                                  "VUID-vkBindImageMemory2-pBindInfos-02858",
                                  "VUID-vkBindImageMemory2-pBindInfos-04006"};
        // Draining empties the whole list, so each report is matched against the three rules, and
        // one that names none of them fails the test instead of being lost.
        for (const std::string &report : take_validation_messages())
        {
            EXPECT_TRUE(std::any_of(std::begin(mistaken), std::end(mistaken),
                                    [&](const char *rule) { return report.find(rule) != std::string::npos; }))
                << report;
        }
    }

    /* The validation layer's reports since the last call: exactly one naming each rule given
     * when the layer runs, none otherwise. */
    void expect_reports(std::vector<std::string> rules)
    {
        // Reading the reports also clears them, so a second call sees only what came in between.
        // TearDown relies on this after a test has already checked its own reports.
        std::vector<std::string> reports = take_validation_messages();
        if (!validation_layer_enabled())
        {
            // Without the validation layer nothing can be reported. Clearing the expected rules
            // turns the size check below into "no reports at all", and callers need no condition
            // of their own.
            rules.clear();
        }
        std::string joined;
        for (const std::string &report : reports)
        {
            joined += report + "\n";
        }
        // The sizes are compared first, so an extra report fails even when every expected rule is
        // found. As this is an ASSERT inside a helper, it ends only the helper and the calling
        // test goes on.
        ASSERT_EQ(reports.size(), rules.size()) << joined;
        for (const std::string &rule : rules)
        {
            EXPECT_TRUE(std::any_of(reports.begin(), reports.end(),
                                    [&](const std::string &report)
                                    { return report.find(rule) != std::string::npos; }))
                << rule << " not among:\n"
                << joined;
        }
    }

    // Fills in everything but the pNext chain, which callers add for modifier tiling. The LINEAR
    // and the modifier image of a shape thus differ only in tiling and chain, which is what makes
    // their answers comparable.
    VkImageCreateInfo image_info(const image_shape &shape, VkImageTiling tiling, bool disjoint) const
    {
        VkImageCreateInfo info = {};
        info.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
        info.flags = disjoint ? VK_IMAGE_CREATE_DISJOINT_BIT : 0;
        info.imageType = VK_IMAGE_TYPE_2D;
        info.format = shape.format;
        info.extent = {shape.width, shape.height, 1};
        info.mipLevels = 1;
        info.arrayLayers = shape.layers;
        info.samples = VK_SAMPLE_COUNT_1_BIT;
        info.tiling = tiling;
        info.usage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
        info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
        return info;
    }

    // Clears the handle first, so that tests can check that a refused creation left it null. Only
    // successful images are recorded, and TearDown then owns them; callers must not destroy them.
    VkResult create(const VkImageCreateInfo &info, VkImage *image)
    {
        *image = VK_NULL_HANDLE;
        const VkResult result = vkCreateImage(m_device, &info, nullptr, image);
        if (result == VK_SUCCESS)
        {
            m_images.push_back(*image);
        }
        return result;
    }

    // Asks for one given modifier with the caller's plane layouts. The plane count is taken from
    // the vector, so a test can pass a wrong number of planes on purpose. The chained structure
    // and the layouts need to live only until vkCreateImage returns.
    VkResult create_explicit(const image_shape &shape, bool disjoint, uint64_t modifier,
                             const std::vector<VkSubresourceLayout> &planes, VkImage *image)
    {
        VkImageDrmFormatModifierExplicitCreateInfoEXT explicit_info = {};
        explicit_info.sType = VK_STRUCTURE_TYPE_IMAGE_DRM_FORMAT_MODIFIER_EXPLICIT_CREATE_INFO_EXT;
        explicit_info.drmFormatModifier = modifier;
        explicit_info.drmFormatModifierPlaneCount = static_cast<uint32_t>(planes.size());
        explicit_info.pPlaneLayouts = planes.data();
        VkImageCreateInfo info = image_info(shape, VK_IMAGE_TILING_DRM_FORMAT_MODIFIER_EXT, disjoint);
        info.pNext = &explicit_info;
        return create(info, image);
    }

    // Offers a list of modifiers and leaves both the choice and the plane layout to the
    // implementation. Tests read the chosen modifier back through m_modifier_properties.
    VkResult create_from_list(const image_shape &shape, bool disjoint, const std::vector<uint64_t> &modifiers,
                              VkImage *image)
    {
        VkImageDrmFormatModifierListCreateInfoEXT list = {};
        list.sType = VK_STRUCTURE_TYPE_IMAGE_DRM_FORMAT_MODIFIER_LIST_CREATE_INFO_EXT;
        list.drmFormatModifierCount = static_cast<uint32_t>(modifiers.size());
        list.pDrmFormatModifiers = modifiers.data();
        VkImageCreateInfo info = image_info(shape, VK_IMAGE_TILING_DRM_FORMAT_MODIFIER_EXT, disjoint);
        info.pNext = &list;
        return create(info, image);
    }

    /* Layouts of every layer's planes (layer-major) through the given aspects. */
    std::vector<VkSubresourceLayout> layouts(VkImage image, const image_shape &shape, bool memory_planes)
    {
        // The entry for a layer and plane sits at layer * planes + k. The YV12 shape with 3 layers
        // gives 9 entries, and its layer 2, plane 1 is entry 7. The mip level is always 0, as
        // image_info makes one level.
        std::vector<VkSubresourceLayout> result;
        for (uint32_t layer = 0; layer < shape.layers; ++layer)
        {
            for (uint32_t k = 0; k < shape.planes; ++k)
            {
                const VkImageSubresource subresource = {
                    static_cast<VkImageAspectFlags>(memory_planes ? memory_plane(k) : format_plane(shape, k)),
                    0, layer};
                VkSubresourceLayout layout = {};
                vkGetImageSubresourceLayout(m_device, image, &subresource, &layout);
                result.push_back(layout);
            }
        }
        return result;
    }

    /* The memory requirements of plane k of a disjoint image (aspect 0: the whole image). */
    VkMemoryRequirements requirements(VkImage image, VkImageAspectFlagBits aspect)
    {
        VkImagePlaneMemoryRequirementsInfo plane = {};
        plane.sType = VK_STRUCTURE_TYPE_IMAGE_PLANE_MEMORY_REQUIREMENTS_INFO;
        plane.planeAspect = aspect;
        VkImageMemoryRequirementsInfo2 info = {};
        info.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_REQUIREMENTS_INFO_2;
        // The plane structure is chained only for a real aspect. An image that is not disjoint has
        // one set of requirements for all its planes and must be asked without a plane.
        info.pNext = aspect != 0 ? &plane : nullptr;
        info.image = image;
        VkMemoryRequirements2 result = {};
        result.sType = VK_STRUCTURE_TYPE_MEMORY_REQUIREMENTS_2;
        vkGetImageMemoryRequirements2(m_device, &info, &result);
        return result.memoryRequirements;
    }

    VkDeviceMemory allocate(const VkMemoryRequirements &requirements)
    {
        VkMemoryAllocateInfo info = {};
        info.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
        info.allocationSize = requirements.size;
        // Takes the lowest memory type the image allows: bits 0b0110 give index 1. Vulkan
        // guarantees at least one set bit, which the bit scan needs, since its result for 0 is
        // undefined.
        info.memoryTypeIndex = static_cast<uint32_t>(__builtin_ctz(requirements.memoryTypeBits));
        VkDeviceMemory memory = VK_NULL_HANDLE;
        EXPECT_EQ(vkAllocateMemory(m_device, &info, nullptr, &memory), VK_SUCCESS);
        // Recorded even when the allocation failed; the handle is then null, and vkFreeMemory
        // ignores a null handle.
        m_memories.push_back(memory);
        return memory;
    }

    /* Binds one allocation, or one per plane through the given aspects (disjoint images). */
    VkResult bind(VkImage image, const image_shape &shape, bool disjoint, bool memory_planes)
    {
        if (!disjoint)
        {
            // One allocation at offset 0 backs all planes, so the plane offsets are positions
            // inside that single allocation.
            return vkBindImageMemory(m_device, image, allocate(requirements(image, VkImageAspectFlagBits(0))),
                                     0);
        }
        // Sized up front because each bind entry keeps a pointer to its element of planes; growing
        // the vector in the loop could move the elements and leave those pointers dangling.
        std::vector<VkBindImagePlaneMemoryInfo> planes(shape.planes);
        std::vector<VkBindImageMemoryInfo> binds(shape.planes);
        for (uint32_t k = 0; k < shape.planes; ++k)
        {
            const VkImageAspectFlagBits aspect = memory_planes ? memory_plane(k) : format_plane(shape, k);
            planes[k] = {VK_STRUCTURE_TYPE_BIND_IMAGE_PLANE_MEMORY_INFO, nullptr, aspect};
            // Each plane gets an allocation sized by its own requirements, asked through the same
            // aspect the bind uses, and is bound at offset 0 of it.
            binds[k] = {VK_STRUCTURE_TYPE_BIND_IMAGE_MEMORY_INFO, &planes[k], image,
                        allocate(requirements(image, aspect)), 0};
        }
        // All planes go into one call, because Vulkan wants every plane of a disjoint image bound
        // together, each in its own element.
        return vkBindImageMemory2(m_device, shape.planes, binds.data());
    }

    /* lavapipe's layout of a bound LINEAR image of the shape: layer 0's planes as an explicit
     * layout gives them. */
    std::vector<VkSubresourceLayout> lavapipe_plane_layouts(const image_shape &shape, bool disjoint)
    {
        VkImage linear = VK_NULL_HANDLE;
        EXPECT_EQ(create(image_info(shape, VK_IMAGE_TILING_LINEAR, disjoint), &linear), VK_SUCCESS);
        // Bound before it is queried, because lavapipe settles the plane offsets of a multi-planar
        // linear image only at binding. Without this the chroma planes would be reported at offset
        // 0 and the reference would be wrong.
        EXPECT_EQ(bind(linear, shape, disjoint, false), VK_SUCCESS);
        std::vector<VkSubresourceLayout> planes = layouts(linear, shape, false);
        // Layouts come back layer by layer, so cutting the vector to the plane count keeps layer
        // 0: 9 entries become 3 for the YV12 shape with 3 layers. An explicit layout describes
        // planes, and the other layers follow from arrayPitch.
        planes.resize(shape.planes);
        for (VkSubresourceLayout &plane : planes)
        {
            // Vulkan requires zeros in an explicit layout where a field has no meaning: size
            // always, arrayPitch for a single layer, depthPitch for an image of depth 1. Passing
            // lavapipe's values on unchanged would break valid usage and raise reports.
            plane.size = 0;
            if (shape.layers == 1)
            {
                plane.arrayPitch = 0;
            }
            plane.depthPitch = 0;
        }
        return planes;
    }

    // The chain is filled in place through the pointer, so the caller reads results from its own
    // structures. The returned copy keeps pNext, which lets a test see whether the chain was put
    // back as it was.
    VkFormatProperties2 format_properties(VkFormat format, void *chain)
    {
        VkFormatProperties2 properties = {};
        properties.sType = VK_STRUCTURE_TYPE_FORMAT_PROPERTIES_2;
        properties.pNext = chain;
        vkGetPhysicalDeviceFormatProperties2(m_physical_device, format, &properties);
        return properties;
    }

    VkInstance m_instance = VK_NULL_HANDLE;
    VkPhysicalDevice m_physical_device = VK_NULL_HANDLE;
    VkDevice m_device = VK_NULL_HANDLE;
    PFN_vkGetImageDrmFormatModifierPropertiesEXT m_modifier_properties = nullptr;
    std::vector<VkImage> m_images;
    std::vector<VkDeviceMemory> m_memories;
};

TEST_F(drm_modifier_layer_test, extension_is_listed_once_with_the_headers_spec_version)
{
    uint32_t count = 0;
    // The usual two-call pattern: a null array asks for the count, and the second call fills an
    // array of that size.
    ASSERT_EQ(vkEnumerateDeviceExtensionProperties(m_physical_device, nullptr, &count, nullptr), VK_SUCCESS);
    std::vector<VkExtensionProperties> extensions(count);
    ASSERT_EQ(vkEnumerateDeviceExtensionProperties(m_physical_device, nullptr, &count, extensions.data()),
              VK_SUCCESS);
    std::vector<uint32_t> versions;
    bool external_fd = false;
    for (const VkExtensionProperties &extension : extensions)
    {
        if (strcmp(extension.extensionName, VK_EXT_IMAGE_DRM_FORMAT_MODIFIER_EXTENSION_NAME) == 0)
        {
            versions.push_back(extension.specVersion);
        }
        external_fd =
            external_fd || strcmp(extension.extensionName, VK_KHR_EXTERNAL_MEMORY_FD_EXTENSION_NAME) == 0;
    }
    // Comparing the whole vector checks two things at once: a missing entry gives an empty vector
    // and a doubled one gives two versions, and neither equals the single expected version.
    EXPECT_EQ(versions, std::vector<uint32_t>{VK_EXT_IMAGE_DRM_FORMAT_MODIFIER_SPEC_VERSION});
    EXPECT_TRUE(external_fd) << "the driver's own extensions are still listed";

    /* A short array gets what fits and VK_INCOMPLETE. */
    uint32_t short_count = count - 1;
    std::vector<VkExtensionProperties> short_list(short_count);
    EXPECT_EQ(
        vkEnumerateDeviceExtensionProperties(m_physical_device, nullptr, &short_count, short_list.data()),
        VK_INCOMPLETE);
    // The count must report what was written, here one less than the full list, and not the number
    // available.
    EXPECT_EQ(short_count, count - 1);
}

TEST_F(drm_modifier_layer_test, modifier_list_has_one_linear_entry_with_lavapipes_linear_features)
{
    // The planes column holds the expected plane count of the LINEAR entry, and 0 means that no
    // modifier is expected for the format.
    struct format_case
    {
        const char *name;
        VkFormat format;
        uint32_t planes;
    };
    const format_case cases[] = {
        {"R8G8B8A8", VK_FORMAT_R8G8B8A8_UNORM, 1},
        {"R5G6B5", VK_FORMAT_R5G6B5_UNORM_PACK16, 1},
        {"NV12", VK_FORMAT_G8_B8R8_2PLANE_420_UNORM, 2},
        {"P010", VK_FORMAT_G10X6_B10X6R10X6_2PLANE_420_UNORM_3PACK16, 2},
        {"YV12", VK_FORMAT_G8_B8_R8_3PLANE_420_UNORM, 3},
        /* lavapipe has no linear features for these: no modifier either. */
        {"R8G8B8", VK_FORMAT_R8G8B8_UNORM, 0},
        {"P210", VK_FORMAT_G10X6_B10X6R10X6_2PLANE_422_UNORM_3PACK16, 0},
    };
    for (const format_case &c : cases)
    {
        SCOPED_TRACE(c.name);
        VkFormatProperties plain = {};
        vkGetPhysicalDeviceFormatProperties(m_physical_device, c.format, &plain);
        VkFormatProperties3 plain3 = {};
        plain3.sType = VK_STRUCTURE_TYPE_FORMAT_PROPERTIES_3;
        format_properties(c.format, &plain3);
        // Checks the table itself against the driver: a format must have linear features exactly
        // when the table gives it planes. Should lavapipe gain linear support for R8G8B8, this
        // line fails first and explains the later failures.
        EXPECT_EQ(plain.linearTilingFeatures != 0, c.planes != 0);
        const uint32_t expected = c.planes != 0 ? 1 : 0;

        VkDrmFormatModifierPropertiesListEXT list = {};
        list.sType = VK_STRUCTURE_TYPE_DRM_FORMAT_MODIFIER_PROPERTIES_LIST_EXT;
        // A junk value with a null array asks for the count alone. It must be overwritten with 1
        // or 0, so an answer that leaves the count alone shows as 77.
        list.drmFormatModifierCount = 77;
        const VkFormatProperties2 counted = format_properties(c.format, &list);
        EXPECT_EQ(list.drmFormatModifierCount, expected);
        EXPECT_EQ(counted.formatProperties.linearTilingFeatures, plain.linearTilingFeatures);
        EXPECT_EQ(counted.formatProperties.optimalTilingFeatures, plain.optimalTilingFeatures);
        // The structure passed in must still be chained after the call, and its own pNext still
        // null, so nothing of the layer's stays linked into application memory.
        EXPECT_EQ(counted.pNext, &list) << "the chain is the application's again";
        EXPECT_EQ(list.pNext, nullptr);

        /* A short array: nothing written, and the count says so. */
        VkDrmFormatModifierPropertiesEXT untouched = {0xdead, 9, 0xbeef};
        // An array is given this time, so the count is its capacity: zero slots. Even for a format
        // with a LINEAR entry, the count has to stay 0 and the marker value has to survive.
        list.drmFormatModifierCount = 0;
        list.pDrmFormatModifierProperties = &untouched;
        format_properties(c.format, &list);
        EXPECT_EQ(list.drmFormatModifierCount, 0u);
        EXPECT_EQ(untouched.drmFormatModifier, 0xdeadu);

        // More room than needed, filled with markers, so that a write past the one expected entry
        // can be seen in entries[1].
        std::vector<VkDrmFormatModifierPropertiesEXT> entries(3,
                                                              VkDrmFormatModifierPropertiesEXT{0xdead, 9, 0});
        list.drmFormatModifierCount = 3;
        list.pDrmFormatModifierProperties = entries.data();
        VkDrmFormatModifierProperties2EXT entry2 = {0xdead, 9, 0};
        VkDrmFormatModifierPropertiesList2EXT list2 = {};
        list2.sType = VK_STRUCTURE_TYPE_DRM_FORMAT_MODIFIER_PROPERTIES_LIST_2_EXT;
        list2.drmFormatModifierCount = 1;
        list2.pDrmFormatModifierProperties = &entry2;
        // Both versions of the list are chained in one query, and each must be filled on its own.
        // The first holds 32-bit feature flags and the second 64-bit ones, hence the two different
        // references, plain and plain3.
        list.pNext = &list2;
        format_properties(c.format, &list);
        ASSERT_EQ(list.drmFormatModifierCount, expected);
        ASSERT_EQ(list2.drmFormatModifierCount, expected);
        EXPECT_EQ(list.pNext, &list2);
        if (expected == 1)
        {
            EXPECT_EQ(entries[0].drmFormatModifier, linear_modifier);
            EXPECT_EQ(entries[0].drmFormatModifierPlaneCount, c.planes);
            EXPECT_EQ(entries[0].drmFormatModifierTilingFeatures, plain.linearTilingFeatures);
            EXPECT_EQ(entry2.drmFormatModifier, linear_modifier);
            EXPECT_EQ(entry2.drmFormatModifierPlaneCount, c.planes);
            EXPECT_EQ(entry2.drmFormatModifierTilingFeatures, plain3.linearTilingFeatures);
        }
        EXPECT_EQ(entries[1].drmFormatModifier, 0xdeadu) << "one entry only";
    }
}

TEST_F(drm_modifier_layer_test, image_format_query_answers_linear_for_linear_and_refuses_other_modifiers)
{
    struct query_case
    {
        const char *name;
        VkFormat format;
        VkImageUsageFlags usage;
        VkImageCreateFlags flags;
    };
    const query_case cases[] = {
        {"R8G8B8A8 sampled, rendered", VK_FORMAT_R8G8B8A8_UNORM,
         VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT, 0},
        {"A2B10G10R10 sampled", VK_FORMAT_A2B10G10R10_UNORM_PACK32, VK_IMAGE_USAGE_SAMPLED_BIT, 0},
        {"NV12 disjoint", VK_FORMAT_G8_B8R8_2PLANE_420_UNORM, VK_IMAGE_USAGE_SAMPLED_BIT,
         VK_IMAGE_CREATE_DISJOINT_BIT},
        {"YV12 sampled", VK_FORMAT_G8_B8_R8_3PLANE_420_UNORM, VK_IMAGE_USAGE_SAMPLED_BIT, 0},
        {"R8G8B8 (no linear support)", VK_FORMAT_R8G8B8_UNORM, VK_IMAGE_USAGE_SAMPLED_BIT, 0},
    };
    for (const query_case &c : cases)
    {
        SCOPED_TRACE(c.name);
        // Runs one query for this case and resets both outputs first, so the same structures can
        // be reused. A null modifier leaves the modifier structure out of the chain, as a LINEAR
        // query needs; otherwise it is chained behind the external memory information.
        auto query = [&](VkImageTiling tiling, const uint64_t *modifier, VkImageFormatProperties2 *properties,
                         VkExternalImageFormatProperties *external)
        {
            VkPhysicalDeviceImageDrmFormatModifierInfoEXT modifier_info = {};
            modifier_info.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_IMAGE_DRM_FORMAT_MODIFIER_INFO_EXT;
            modifier_info.drmFormatModifier = modifier != nullptr ? *modifier : 0;
            VkPhysicalDeviceExternalImageFormatInfo external_info = {};
            external_info.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_EXTERNAL_IMAGE_FORMAT_INFO;
            external_info.pNext = modifier != nullptr ? &modifier_info : nullptr;
            external_info.handleType = VK_EXTERNAL_MEMORY_HANDLE_TYPE_DMA_BUF_BIT_EXT;
            VkPhysicalDeviceImageFormatInfo2 info = {};
            info.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_IMAGE_FORMAT_INFO_2;
            info.pNext = &external_info;
            info.format = c.format;
            info.type = VK_IMAGE_TYPE_2D;
            info.tiling = tiling;
            info.usage = c.usage;
            info.flags = c.flags;
            *external = {};
            external->sType = VK_STRUCTURE_TYPE_EXTERNAL_IMAGE_FORMAT_PROPERTIES;
            *properties = {};
            properties->sType = VK_STRUCTURE_TYPE_IMAGE_FORMAT_PROPERTIES_2;
            properties->pNext = external;
            return vkGetPhysicalDeviceImageFormatProperties2(m_physical_device, &info, properties);
        };
        VkImageFormatProperties2 linear = {};
        VkExternalImageFormatProperties linear_external = {};
        // The LINEAR answer is the reference, its result code included. For R8G8B8, which has no
        // linear support, the modifier query must fail in the same way.
        const VkResult linear_result = query(VK_IMAGE_TILING_LINEAR, nullptr, &linear, &linear_external);
        VkImageFormatProperties2 modifier = {};
        VkExternalImageFormatProperties modifier_external = {};
        ASSERT_EQ(
            query(VK_IMAGE_TILING_DRM_FORMAT_MODIFIER_EXT, &linear_modifier, &modifier, &modifier_external),
            linear_result);
        const VkImageFormatProperties &a = linear.imageFormatProperties;
        const VkImageFormatProperties &b = modifier.imageFormatProperties;
        // Comparing bytes is sound here: three extent values and three more 32-bit values fill 24
        // bytes, and the 64-bit size follows directly, so there is no padding to differ.
        EXPECT_EQ(memcmp(&a, &b, sizeof(a)), 0)
            << "maxArrayLayers " << a.maxArrayLayers << "/" << b.maxArrayLayers << ", maxResourceSize "
            << a.maxResourceSize << "/" << b.maxResourceSize;
        const VkExternalMemoryProperties &ea = linear_external.externalMemoryProperties;
        const VkExternalMemoryProperties &eb = modifier_external.externalMemoryProperties;
        EXPECT_EQ(ea.externalMemoryFeatures, eb.externalMemoryFeatures);
        EXPECT_EQ(ea.compatibleHandleTypes, eb.compatibleHandleTypes);
        EXPECT_EQ(ea.exportFromImportedHandleTypes, eb.exportFromImportedHandleTypes);
        // Reuses the modifier outputs, which is fine because the comparisons above are finished.
        // The refusal must hold for every format in the table, whether it has linear support or
        // not.
        for (uint64_t unknown : unknown_modifiers)
        {
            EXPECT_EQ(query(VK_IMAGE_TILING_DRM_FORMAT_MODIFIER_EXT, &unknown, &modifier, &modifier_external),
                      VK_ERROR_FORMAT_NOT_SUPPORTED)
                << std::hex << unknown;
        }
    }
}

TEST_F(drm_modifier_layer_test, explicit_layout_is_accepted_as_lavapipe_lays_out_and_refused_otherwise)
{
    struct explicit_case
    {
        const char *name;
        // Index into the shapes table: 0 is RGBA8 150x3 and 5 is YV12 4096x2, for example.
        size_t shape;
        bool disjoint;
        /* Changes to lavapipe's layout; expected result; whether the case breaks a valid-usage
         * rule (a plane count other than the modifier's). */
        int plane;
        VkDeviceSize offset_change;
        VkDeviceSize row_pitch_change;
        int plane_count_change;
        VkResult expected;
        bool invalid_usage;
    };
    // Means that the modifier is known but the plane layout does not suit it. A modifier that is
    // not offered at all gets VK_ERROR_FORMAT_NOT_SUPPORTED instead, as the loop at the end of
    // this test checks.
    const VkResult refused = VK_ERROR_INVALID_DRM_FORMAT_MODIFIER_PLANE_LAYOUT_EXT;
    // After the shape and the disjoint flag, the numbers are the plane to change, the bytes added
    // to its offset, the bytes added to its rowPitch, and the planes added or removed. "NV12
    // chroma plane moved" shifts plane 1 by 256 bytes and leaves its rows alone.
    const explicit_case cases[] = {
        {"RGBA8 as laid out", 0, false, 0, 0, 0, 0, VK_SUCCESS, false},
        {"RGBA8 layers as laid out", 1, false, 0, 0, 0, 0, VK_SUCCESS, false},
        {"NV12 as laid out", 2, false, 0, 0, 0, 0, VK_SUCCESS, false},
        {"NV12 disjoint as laid out", 2, true, 0, 0, 0, 0, VK_SUCCESS, false},
        {"YV12 as laid out", 5, false, 0, 0, 0, 0, VK_SUCCESS, false},
        {"YV12 layers as laid out", 6, false, 0, 0, 0, 0, VK_SUCCESS, false},
        {"RGBA8 wider rows", 0, false, 0, 0, 64, 0, refused, false},
        {"NV12 wider chroma rows", 2, false, 1, 0, 64, 0, refused, false},
        {"NV12 chroma plane moved", 2, false, 1, 256, 0, 0, refused, false},
        {"NV12 disjoint chroma plane offset", 2, true, 1, 256, 0, 0, refused, false},
        {"YV12 third plane moved", 5, false, 2, 64, 0, 0, refused, false},
        {"YV12 luma plane offset", 5, false, 0, 64, 0, 0, refused, false},
        {"NV12 one plane short", 2, false, 0, 0, 0, -1, refused, true},
        {"RGBA8 one plane too many", 0, false, 0, 0, 0, 1, refused, true},
    };
    for (const explicit_case &c : cases)
    {
        const image_shape &shape = shapes[c.shape];
        SCOPED_TRACE(std::string(c.name) + " (" + shape.name + ")");
        std::vector<VkSubresourceLayout> planes = lavapipe_plane_layouts(shape, c.disjoint);
        planes[c.plane].offset += c.offset_change;
        planes[c.plane].rowPitch += c.row_pitch_change;
        const VkSubresourceLayout first = planes[0];
        // Applied after the field changes. With -1 the two NV12 planes shrink to one; with +1 the
        // single RGBA8 plane is followed by a copy of itself. The signed cast lets the sum go
        // down.
        planes.resize(static_cast<size_t>(static_cast<int>(planes.size()) + c.plane_count_change), first);
        // Making the reference image must not have raised reports. Checking now keeps them apart
        // from those of the creation under test, which forget_reports may discard.
        expect_reports({});
        VkImage image = VK_NULL_HANDLE;
        EXPECT_EQ(create_explicit(shape, c.disjoint, linear_modifier, planes, &image), c.expected);
        if (c.invalid_usage)
        {
            forget_reports();
        }
        expect_reports({});
        if (c.expected == VK_SUCCESS)
        {
            VkImageDrmFormatModifierPropertiesEXT properties = {};
            properties.sType = VK_STRUCTURE_TYPE_IMAGE_DRM_FORMAT_MODIFIER_PROPERTIES_EXT;
            // A marker value: reading back LINEAR, which is 0, then proves that the call wrote the
            // field.
            properties.drmFormatModifier = 0xdead;
            EXPECT_EQ(m_modifier_properties(m_device, image, &properties), VK_SUCCESS);
            EXPECT_EQ(properties.drmFormatModifier, linear_modifier);
        }
        else
        {
            EXPECT_EQ(image, VkImage(VK_NULL_HANDLE));
        }
    }

    /* An explicit modifier other than LINEAR is not one this driver has. */
    for (uint64_t unknown : unknown_modifiers)
    {
        SCOPED_TRACE(unknown);
        VkImage image = VK_NULL_HANDLE;
        EXPECT_EQ(
            create_explicit(shapes[0], false, unknown, lavapipe_plane_layouts(shapes[0], false), &image),
            VK_ERROR_FORMAT_NOT_SUPPORTED);
        // Asking for a modifier the driver does not offer is invalid usage, so the validation
        // layer may report it. The reports are dropped each time round, or TearDown would fail on
        // them.
        forget_reports();
    }
}

TEST_F(drm_modifier_layer_test, modifier_list_chooses_linear_and_is_refused_without_it)
{
    /* Modifiers other than LINEAR in the list break a valid-usage rule: this driver has none. */
    struct list_case
    {
        const char *name;
        size_t shape;
        std::vector<uint64_t> modifiers;
        VkResult expected;
        bool invalid_usage;
    };
    // A list counts as invalid usage as soon as it holds one modifier the driver lacks, even where
    // creation succeeds: "RGBA8 LINEAR among others" must still pick LINEAR although it comes
    // second.
    const list_case cases[] = {
        {"RGBA8 LINEAR only", 0, {linear_modifier}, VK_SUCCESS, false},
        {"NV12 LINEAR only", 2, {linear_modifier}, VK_SUCCESS, false},
        {"YV12 LINEAR only", 5, {linear_modifier}, VK_SUCCESS, false},
        {"RGBA8 LINEAR among others", 0, {unknown_modifiers[0], linear_modifier}, VK_SUCCESS, true},
        {"RGBA8 no LINEAR",
         0,
         {unknown_modifiers[0], unknown_modifiers[1]},
         VK_ERROR_FORMAT_NOT_SUPPORTED,
         true},
        {"NV12 no LINEAR", 2, {unknown_modifiers[1]}, VK_ERROR_FORMAT_NOT_SUPPORTED, true},
    };
    for (const list_case &c : cases)
    {
        const image_shape &shape = shapes[c.shape];
        SCOPED_TRACE(c.name);
        VkImage image = VK_NULL_HANDLE;
        EXPECT_EQ(create_from_list(shape, false, c.modifiers, &image), c.expected);
        if (c.invalid_usage)
        {
            forget_reports();
        }
        expect_reports({});
        // A refused creation leaves no image to query or bind, so the rest applies to accepted
        // lists only.
        if (c.expected != VK_SUCCESS)
        {
            EXPECT_EQ(image, VkImage(VK_NULL_HANDLE));
            continue;
        }
        VkImageDrmFormatModifierPropertiesEXT properties = {};
        properties.sType = VK_STRUCTURE_TYPE_IMAGE_DRM_FORMAT_MODIFIER_PROPERTIES_EXT;
        properties.drmFormatModifier = 0xdead;
        EXPECT_EQ(m_modifier_properties(m_device, image, &properties), VK_SUCCESS);
        EXPECT_EQ(properties.drmFormatModifier, linear_modifier);
        /* The image is lavapipe's linear image of the same shape. */
        ASSERT_EQ(bind(image, shape, false, true), VK_SUCCESS);
        const std::vector<VkSubresourceLayout> got = layouts(image, shape, true);
        // This reference has size and depthPitch cleared, so only offset and rowPitch are compared
        // with the raw layouts. It covers layer 0, which is enough because the shapes used here
        // have one layer.
        std::vector<VkSubresourceLayout> want = lavapipe_plane_layouts(shape, false);
        for (uint32_t k = 0; k < shape.planes; ++k)
        {
            EXPECT_EQ(got[k].offset, want[k].offset) << k;
            EXPECT_EQ(got[k].rowPitch, want[k].rowPitch) << k;
        }
    }
}

/* The validation layer sits above this one: it sees the application's modifier image, not the
 * LINEAR image lavapipe has, and so finds a format-plane aspect where the modifier image has
 * memory planes (which this layer passes down unchanged, and lavapipe answers). */
TEST_F(drm_modifier_layer_test, validation_layer_sees_the_applications_modifier_image)
{
    if (!validation_layer_enabled())
    {
        GTEST_SKIP() << "the build runs the Vulkan tests without the validation layer";
    }
    VkImage image = VK_NULL_HANDLE;
    ASSERT_EQ(create_from_list(shapes[2], false, {linear_modifier}, &image), VK_SUCCESS);
    // A format-plane aspect on purpose: valid for a LINEAR NV12 image, invalid for one with
    // modifier tiling, whose planes are named by memory-plane aspects.
    const VkImageSubresource subresource = {VK_IMAGE_ASPECT_PLANE_0_BIT, 0, 0};
    VkSubresourceLayout layout = {};
    vkGetImageSubresourceLayout(m_device, image, &subresource, &layout);
    // Asks for exactly one report naming this rule. It also drains the report, so the check in
    // TearDown finds nothing left.
    expect_reports({"VUID-vkGetImageSubresourceLayout-tiling-02271"});
}

TEST_F(drm_modifier_layer_test, memory_plane_aspects_reach_lavapipes_planes_in_a_disjoint_bind)
{
    // Multi-planar shapes only, as a disjoint image needs planes to bind separately: NV12, P010,
    // YV12, and YV12 with 3 layers.
    for (size_t index : {size_t(2), size_t(4), size_t(5), size_t(6)})
    {
        const image_shape &shape = shapes[index];
        SCOPED_TRACE(shape.name);
        VkImage linear = VK_NULL_HANDLE;
        ASSERT_EQ(create(image_info(shape, VK_IMAGE_TILING_LINEAR, true), &linear), VK_SUCCESS);
        VkImage image = VK_NULL_HANDLE;
        ASSERT_EQ(create_explicit(shape, true, linear_modifier, lavapipe_plane_layouts(shape, true), &image),
                  VK_SUCCESS);
        for (uint32_t k = 0; k < shape.planes; ++k)
        {
            // Requirements are compared before binding, since they decide how much memory each
            // plane gets. The same plane is asked for as a format plane on one image and as a
            // memory plane on the other.
            const VkMemoryRequirements want = requirements(linear, format_plane(shape, k));
            const VkMemoryRequirements got = requirements(image, memory_plane(k));
            EXPECT_EQ(got.size, want.size) << k;
            EXPECT_EQ(got.alignment, want.alignment) << k;
            EXPECT_EQ(got.memoryTypeBits, want.memoryTypeBits) << k;
        }
        ASSERT_EQ(bind(linear, shape, true, false), VK_SUCCESS);
        ASSERT_EQ(bind(image, shape, true, true), VK_SUCCESS);
        // Follows the binds directly, while the mistaken reports are the ones expected. Reports
        // from the image creations above are drained here too and fail unless they name one of the
        // three rules.
        forget_disjoint_bind_reports();
        const std::vector<VkSubresourceLayout> want = layouts(linear, shape, false);
        const std::vector<VkSubresourceLayout> got = layouts(image, shape, true);
        // Every layer is compared, not just the first. Index 7 with three planes is layer 2, plane
        // 1, as the message works out by division and remainder.
        for (size_t i = 0; i < want.size(); ++i)
        {
            EXPECT_TRUE(same_layout(got[i], want[i]))
                << "layer " << i / shape.planes << " plane " << i % shape.planes << ": " << describe(got[i])
                << " against " << describe(want[i]);
        }
    }
}

/* lavapipe places every plane of an unbound multi-planar linear image at offset 0 and moves
 * them when the image is bound; a modifier image answers where its planes will be from the
 * start, since its planes are laid out (and dma-bufs made) before binding. */
TEST_F(drm_modifier_layer_test, plane_offsets_before_binding_are_the_offsets_after_binding)
{
    for (const image_shape &shape : shapes)
    {
        SCOPED_TRACE(shape.name);
        VkImage linear = VK_NULL_HANDLE;
        ASSERT_EQ(create(image_info(shape, VK_IMAGE_TILING_LINEAR, false), &linear), VK_SUCCESS);
        VkImage image = VK_NULL_HANDLE;
        ASSERT_EQ(create_from_list(shape, false, {linear_modifier}, &image), VK_SUCCESS);
        // Both images are queried before either is bound. Moving these two lines below the binds
        // would leave the test comparing settled layouts with themselves.
        const std::vector<VkSubresourceLayout> linear_before = layouts(linear, shape, false);
        const std::vector<VkSubresourceLayout> before = layouts(image, shape, true);
        ASSERT_EQ(bind(linear, shape, false, false), VK_SUCCESS);
        ASSERT_EQ(bind(image, shape, false, true), VK_SUCCESS);
        const std::vector<VkSubresourceLayout> linear_after = layouts(linear, shape, false);
        const std::vector<VkSubresourceLayout> after = layouts(image, shape, true);
        bool lavapipe_moves_planes = false;
        for (size_t i = 0; i < after.size(); ++i)
        {
            EXPECT_TRUE(same_layout(before[i], after[i]))
                << "layer " << i / shape.planes << " plane " << i % shape.planes << ": before "
                << describe(before[i]) << ", after " << describe(after[i]);
            // Being stable is not enough, as a wrong offset could be stable too: the layout must
            // also equal the one lavapipe reports for its bound LINEAR image.
            EXPECT_TRUE(same_layout(after[i], linear_after[i])) << describe(linear_after[i]);
            // Set once any plane of the LINEAR image changes offset at binding. The check after
            // the loop expects this for shapes with several planes and rules it out for
            // single-plane ones, including all three layers of the RGBA8 array.
            lavapipe_moves_planes =
                lavapipe_moves_planes || linear_before[i].offset != linear_after[i].offset;
        }
        /* The fault the layer mends shows on the plain linear image. */
        EXPECT_EQ(lavapipe_moves_planes, shape.planes > 1);
    }
}
} // namespace
