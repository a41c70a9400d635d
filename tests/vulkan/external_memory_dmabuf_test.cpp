/* The dma-buf test object: the explicit plane layouts, the size checks, the modifier walk, the
 * chroma positions, the planes' dma-bufs, import and binding, and the precompressed upload on
 * faked entry points (a driver cannot be made to answer otherwise), with the exporter
 * stand-in's real dma-bufs; the buffer tests and the CPU fill against the pixel check on the
 * host's driver, under the validation layer. */

#include "vktest_test_support.h"

#include <stdlib.h>
#include <string.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "qarn_tpi_dma_buf.h"
#include "qarn_vulkan_wsi_external_memory_dmabuf_tests.h"
#include "qhost_dma_buf_te_query.h"

namespace
{
// The one modifier besides 0 that the tests use; 0 is LINEAR in the DRM modifier scheme. Pairing
// the two shows whether the object treats LINEAR differently from a tiled modifier.
const uint64_t afbc_16x16_sparse_tiled_ytr = 0x0800000000000151ull;
const VkFormatFeatureFlags sampled = VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT;

/* What the faked driver answers, and what it was asked. */
struct fake_driver
{
    // The defaults let a 64x64 test image pass the size check: 16384 pixels a side, a heap and a
    // resource limit of 1 GiB, and 4096 bytes for the image. A test lowers one of them to provoke
    // one particular refusal.
    uint32_t max_framebuffer = 16384;
    VkDeviceSize heap_size = 1ull << 30;
    VkDeviceSize max_resource_size = 1ull << 30;
    VkDeviceSize image_size = 4096;
    uint32_t image_bits = 0x3;
    VkResult format_result = VK_SUCCESS;
    VkExternalMemoryFeatureFlags external_features = VK_EXTERNAL_MEMORY_FEATURE_IMPORTABLE_BIT;
    std::vector<VkDrmFormatModifierPropertiesEXT> modifiers;
    /* Plane layouts and requirements by memory plane. */
    VkSubresourceLayout layouts[3] = {};
    // Indexed by memory plane, and used only when the query chains a plane info. Queries for the
    // whole image are answered from image_size and image_bits instead.
    VkMemoryRequirements plane_requirements[3] = {};
    uint32_t fd_memory_bits = 0x3;
    bool requires_dedicated = false;
    /* The modifier the driver picks from a list: the index into the list. */
    uint32_t chosen = 0;

    // One entry for each image format query, in call order; ~0 stands for a query that chained no
    // modifier.
    std::vector<uint64_t> format_queries;
    // Holds the list of the latest image creation only, since fake_create_image clears it first.
    // fake_image_modifier reads it back, so an image has to be created before its modifier is
    // asked for.
    std::vector<uint64_t> created_list;
    std::vector<VkImageAspectFlags> requirement_aspects;
    struct allocation
    {
        uint32_t type;
        VkDeviceSize size;
        bool dedicated;
        // The size of the imported dma-buf in bytes, or -1 when the allocation imported nothing.
        off_t dma_buf_size;
    };
    std::vector<allocation> allocations;
    // The copied structs still carry the caller's pNext, which need not outlive the call. The
    // plane aspect is therefore taken out during the call and kept in bind_aspects, which grows in
    // step with this vector; 0 there means that no plane was named.
    std::vector<VkBindImageMemoryInfo> binds;
    std::vector<VkImageAspectFlags> bind_aspects;
    std::vector<VkChromaLocation> chroma_offsets;
};
// Vulkan entry points take no user pointer, so the fakes reach their state through this global. It
// is set in SetUp and cleared in TearDown, and a fake called outside that span would dereference
// null.
fake_driver *g_fake = nullptr;

// Walks a pNext chain and returns the first struct of the given type, or null when the chain ends
// without one. Callers that fill in an output struct cast the const away from the result.
const void *find_in_chain(const void *next, VkStructureType type)
{
    while (next != nullptr)
    {
        const VkBaseInStructure *base = static_cast<const VkBaseInStructure *>(next);
        if (base->sType == type)
        {
            return base;
        }
        next = base->pNext;
    }
    return nullptr;
}

// Everything but the framebuffer limits is zeroed, so a check that came to read another limit
// would see 0 here.
void VKAPI_CALL fake_properties(VkPhysicalDevice, VkPhysicalDeviceProperties *properties)
{
    *properties = {};
    properties->limits.maxFramebufferWidth = g_fake->max_framebuffer;
    properties->limits.maxFramebufferHeight = g_fake->max_framebuffer;
}
// The heap size is what the tests vary. This answer has a single host visible type, while
// faked_object gives the object's own m_memory_properties two types; the choice of an import's
// memory type is tested against the latter.
void VKAPI_CALL fake_memory_properties(VkPhysicalDevice, VkPhysicalDeviceMemoryProperties *properties)
{
    *properties = {};
    properties->memoryTypeCount = 1;
    properties->memoryTypes[0].propertyFlags = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
    properties->memoryHeapCount = 1;
    properties->memoryHeaps[0].size = g_fake->heap_size;
}
void VKAPI_CALL fake_image_requirements(VkDevice, VkImage, VkMemoryRequirements *requirements)
{
    *requirements = {g_fake->image_size, 64, g_fake->image_bits};
}
// Answers either for the whole image or for one memory plane, depending on whether a plane info is
// chained. The dedicated requirement is filled in before that choice, so both kinds of query see
// it.
void VKAPI_CALL fake_image_requirements2(VkDevice, const VkImageMemoryRequirementsInfo2 *info,
                                         VkMemoryRequirements2 *requirements)
{
    const VkImagePlaneMemoryRequirementsInfo *plane = static_cast<const VkImagePlaneMemoryRequirementsInfo *>(
        find_in_chain(info->pNext, VK_STRUCTURE_TYPE_IMAGE_PLANE_MEMORY_REQUIREMENTS_INFO));
    VkMemoryDedicatedRequirements *dedicated =
        const_cast<VkMemoryDedicatedRequirements *>(static_cast<const VkMemoryDedicatedRequirements *>(
            find_in_chain(requirements->pNext, VK_STRUCTURE_TYPE_MEMORY_DEDICATED_REQUIREMENTS)));
    if (dedicated != nullptr)
    {
        dedicated->requiresDedicatedAllocation = g_fake->requires_dedicated ? VK_TRUE : VK_FALSE;
    }
    // No plane named: the answer is that of the whole image, and nothing is added to
    // requirement_aspects. That vector thus shows just the per-plane queries.
    if (plane == nullptr)
    {
        requirements->memoryRequirements = {g_fake->image_size, 64, g_fake->image_bits};
        return;
    }
    g_fake->requirement_aspects.push_back(plane->planeAspect);
    // An aspect that is no memory plane bit falls back to the numbers of plane 0, but it has
    // already been recorded above, so a comparison of requirement_aspects still shows the wrong
    // bit.
    uint32_t index = 0;
    for (uint32_t k = 0; k < 3; ++k)
    {
        if (plane->planeAspect ==
            static_cast<VkImageAspectFlags>(VK_IMAGE_ASPECT_MEMORY_PLANE_0_BIT_EXT << k))
        {
            index = k;
        }
    }
    requirements->memoryRequirements = g_fake->plane_requirements[index];
}
// Notes the modifier asked about, then fills in the limits and, if the caller chained them, the
// external memory features. The result code is returned last and independently, so format_result
// can be an error although the limits are filled in.
VkResult VKAPI_CALL fake_image_format(VkPhysicalDevice, const VkPhysicalDeviceImageFormatInfo2 *info,
                                      VkImageFormatProperties2 *properties)
{
    const VkPhysicalDeviceImageDrmFormatModifierInfoEXT *modifier =
        static_cast<const VkPhysicalDeviceImageDrmFormatModifierInfoEXT *>(
            find_in_chain(info->pNext, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_IMAGE_DRM_FORMAT_MODIFIER_INFO_EXT));
    g_fake->format_queries.push_back(modifier != nullptr ? modifier->drmFormatModifier : ~0ull);
    properties->imageFormatProperties.maxResourceSize = g_fake->max_resource_size;
    properties->imageFormatProperties.maxArrayLayers = 16;
    VkExternalImageFormatProperties *external =
        const_cast<VkExternalImageFormatProperties *>(static_cast<const VkExternalImageFormatProperties *>(
            find_in_chain(properties->pNext, VK_STRUCTURE_TYPE_EXTERNAL_IMAGE_FORMAT_PROPERTIES)));
    if (external != nullptr)
    {
        external->externalMemoryProperties.externalMemoryFeatures = g_fake->external_features;
    }
    return g_fake->format_result;
}
void VKAPI_CALL fake_format_properties2(VkPhysicalDevice, VkFormat, VkFormatProperties2 *properties)
{
    properties->formatProperties.linearTilingFeatures = sampled;
    VkDrmFormatModifierPropertiesListEXT *list = const_cast<VkDrmFormatModifierPropertiesListEXT *>(
        static_cast<const VkDrmFormatModifierPropertiesListEXT *>(
            find_in_chain(properties->pNext, VK_STRUCTURE_TYPE_DRM_FORMAT_MODIFIER_PROPERTIES_LIST_EXT)));
    // A caller that wants just the linear tiling features chains no list and is done here.
    if (list == nullptr)
    {
        return;
    }
    // Follows the two-call pattern of Vulkan: with a null array only the count comes back, and a
    // second call with an array gets the entries. The copy stops at the caller's count or at the
    // end of modifiers, whichever comes first.
    if (list->pDrmFormatModifierProperties != nullptr)
    {
        for (uint32_t i = 0; i < list->drmFormatModifierCount && i < g_fake->modifiers.size(); ++i)
        {
            list->pDrmFormatModifierProperties[i] = g_fake->modifiers[i];
        }
    }
    list->drmFormatModifierCount = static_cast<uint32_t>(g_fake->modifiers.size());
}
// Records the modifiers offered to the driver and hands out a fixed non-null handle. The handle is
// a plain number that the fakes do not dereference; an image created without a list leaves
// created_list empty.
VkResult VKAPI_CALL fake_create_image(VkDevice, const VkImageCreateInfo *info, const VkAllocationCallbacks *,
                                      VkImage *image)
{
    const VkImageDrmFormatModifierListCreateInfoEXT *list =
        static_cast<const VkImageDrmFormatModifierListCreateInfoEXT *>(
            find_in_chain(info->pNext, VK_STRUCTURE_TYPE_IMAGE_DRM_FORMAT_MODIFIER_LIST_CREATE_INFO_EXT));
    g_fake->created_list.clear();
    for (uint32_t i = 0; list != nullptr && i < list->drmFormatModifierCount; ++i)
    {
        g_fake->created_list.push_back(list->pDrmFormatModifiers[i]);
    }
    *image = reinterpret_cast<VkImage>(static_cast<uintptr_t>(0x5000));
    return VK_SUCCESS;
}
void VKAPI_CALL fake_destroy_image(VkDevice, VkImage, const VkAllocationCallbacks *) {}
VkResult VKAPI_CALL fake_image_modifier(VkDevice, VkImage, VkImageDrmFormatModifierPropertiesEXT *properties)
{
    // The index counts within the list given to image creation, not within the modifiers the
    // driver offers. With a created list of {AFBC, 0} and chosen = 1 the answer is 0. An index
    // past the list throws from at().
    properties->drmFormatModifier = g_fake->created_list.at(g_fake->chosen);
    return VK_SUCCESS;
}
// Answers only for the memory plane aspects, the ones Vulkan asks for on images with a DRM
// modifier. For any other aspect the caller's struct is left as it was.
void VKAPI_CALL fake_subresource_layout(VkDevice, VkImage, const VkImageSubresource *subresource,
                                        VkSubresourceLayout *layout)
{
    for (uint32_t k = 0; k < 3; ++k)
    {
        if (subresource->aspectMask ==
            static_cast<VkImageAspectFlags>(VK_IMAGE_ASPECT_MEMORY_PLANE_0_BIT_EXT << k))
        {
            *layout = g_fake->layouts[k];
        }
    }
}
VkResult VKAPI_CALL fake_fd_properties(VkDevice, VkExternalMemoryHandleTypeFlagBits, int,
                                       VkMemoryFdPropertiesKHR *properties)
{
    properties->memoryTypeBits = g_fake->fd_memory_bits;
    return VK_SUCCESS;
}
VkResult VKAPI_CALL fake_allocate(VkDevice, const VkMemoryAllocateInfo *info, const VkAllocationCallbacks *,
                                  VkDeviceMemory *memory)
{
    const VkImportMemoryFdInfoKHR *import = static_cast<const VkImportMemoryFdInfoKHR *>(
        find_in_chain(info->pNext, VK_STRUCTURE_TYPE_IMPORT_MEMORY_FD_INFO_KHR));
    // The chain is searched for the dedicated info while the call runs, because only the outcome
    // is kept. The size stays -1 until an import is found.
    fake_driver::allocation record = {
        info->memoryTypeIndex, info->allocationSize,
        find_in_chain(info->pNext, VK_STRUCTURE_TYPE_MEMORY_DEDICATED_ALLOCATE_INFO) != nullptr, -1};
    if (import != nullptr)
    {
        // Seeking to the end of a dma-buf yields its size. This has to come before the close
        // below, after which the descriptor is gone.
        record.dma_buf_size = lseek(import->fd, 0, SEEK_END);
        /* The import owns the descriptor it was given. */
        close(import->fd);
    }
    g_fake->allocations.push_back(record);
    *memory =
        reinterpret_cast<VkDeviceMemory>(static_cast<uintptr_t>(0x6000 + 0x10 * g_fake->allocations.size()));
    return VK_SUCCESS;
}
void VKAPI_CALL fake_free(VkDevice, VkDeviceMemory, const VkAllocationCallbacks *) {}
// Stores each bind together with the memory plane it names, or 0 if it names none, so that binds
// and bind_aspects keep the same length.
VkResult VKAPI_CALL fake_bind2(VkDevice, uint32_t count, const VkBindImageMemoryInfo *infos)
{
    for (uint32_t i = 0; i < count; ++i)
    {
        g_fake->binds.push_back(infos[i]);
        const VkBindImagePlaneMemoryInfo *plane = static_cast<const VkBindImagePlaneMemoryInfo *>(
            find_in_chain(infos[i].pNext, VK_STRUCTURE_TYPE_BIND_IMAGE_PLANE_MEMORY_INFO));
        g_fake->bind_aspects.push_back(plane != nullptr ? plane->planeAspect : 0);
    }
    return VK_SUCCESS;
}
// The older single-image bind lands in the same two vectors as fake_bind2, with aspect 0, so a
// test can count the binds without caring which entry point was used.
VkResult VKAPI_CALL fake_bind(VkDevice, VkImage image, VkDeviceMemory memory, VkDeviceSize offset)
{
    VkBindImageMemoryInfo info = {};
    info.image = image;
    info.memory = memory;
    info.memoryOffset = offset;
    g_fake->binds.push_back(info);
    g_fake->bind_aspects.push_back(0);
    return VK_SUCCESS;
}
VkResult VKAPI_CALL fake_create_conversion(VkDevice, const VkSamplerYcbcrConversionCreateInfo *info,
                                           const VkAllocationCallbacks *, VkSamplerYcbcrConversion *)
{
    // One creation adds two entries, x and then y. The length of the vector therefore also tells
    // how many conversions were requested.
    g_fake->chroma_offsets.push_back(info->xChromaOffset);
    g_fake->chroma_offsets.push_back(info->yChromaOffset);
    /* Refused, so that no sampler is made on the device this object does not have. */
    return VK_ERROR_OUT_OF_HOST_MEMORY;
}

qhost_dma_buf_te_stats exporter_stats()
{
    // Zeroed first, so a failed query is reported by the expectation and the caller still gets
    // defined numbers.
    qhost_dma_buf_te_stats stats = {};
    EXPECT_TRUE(qhost_dma_buf_te_query(&stats)) << "the device interposer is not preloaded";
    return stats;
}

// The fixture for both the faked and the real driver. It photographs the exporter's counters
// before the test and compares them afterwards, so each test also checks that its dma-bufs,
// mappings and CPU access brackets were closed, whatever else it looks at.
class dmabuf_object_test : public vk_suite_test
{
  protected:
    void SetUp() override
    {
        vk_suite_test::SetUp();
        g_fake = &m_fake;
        m_before = exporter_stats();
    }
    void TearDown() override
    {
        // The object goes first: the counters below are to show what is left once it has released
        // its dma-bufs, and g_fake is still set for any fake its destructor calls.
        m_test.reset();
        g_fake = nullptr;
        /* Everything given out by the exporter went back, with its CPU access ended. */
        const qhost_dma_buf_te_stats after = exporter_stats();
        // Live counts have to return to their starting values. The sync counters are compared as
        // differences, since earlier use of the exporter may have raised them: the starts added by
        // this test must equal the ends added by it.
        EXPECT_EQ(after.buffers_live, m_before.buffers_live);
        EXPECT_EQ(after.mappings_live, m_before.mappings_live);
        EXPECT_EQ(after.violations, m_before.violations);
        EXPECT_EQ(after.sync_starts - m_before.sync_starts, after.sync_ends - m_before.sync_ends);
        EXPECT_EQ(take_validation_messages(), std::vector<std::string>());
        vk_suite_test::TearDown();
    }

    /* An object with no device whose every call the test makes lands on the fakes. */
    external_memory_dmabuf_test &faked_object(uint32_t width, uint32_t height)
    {
        // Each call replaces the object, so a reference obtained from an earlier call is dead
        // afterwards. The state in m_fake is not reset with it; a test that loops over cases has
        // to clear the recordings it looks at.
        m_test.reset(new external_memory_dmabuf_test(m_suite));
        external_memory_dmabuf_test &test = *m_test;
        test.m_width = width;
        test.m_height = height;
        test.pfn_vkGetPhysicalDeviceProperties = fake_properties;
        test.pfn_vkGetPhysicalDeviceMemoryProperties = fake_memory_properties;
        test.pfn_vkGetImageMemoryRequirements = fake_image_requirements;
        test.pfn_vkGetImageMemoryRequirements2KHR = fake_image_requirements2;
        test.pfn_vkGetPhysicalDeviceImageFormatProperties2KHR = fake_image_format;
        test.pfn_vkGetPhysicalDeviceFormatProperties2KHR = fake_format_properties2;
        test.pfn_vkCreateImage = fake_create_image;
        test.pfn_vkDestroyImage = fake_destroy_image;
        test.pfn_vkGetImageDrmFormatModifierPropertiesEXT = fake_image_modifier;
        test.pfn_vkGetImageSubresourceLayout = fake_subresource_layout;
        test.pfn_vkGetMemoryFdPropertiesKHR = fake_fd_properties;
        test.pfn_vkAllocateMemory = fake_allocate;
        test.pfn_vkFreeMemory = fake_free;
        test.pfn_vkBindImageMemory2KHR = fake_bind2;
        test.pfn_vkBindImageMemory = fake_bind;
        test.pfn_vkCreateSamplerYcbcrConversionKHR = fake_create_conversion;
        /* Two memory types without properties: the first one the bits allow is taken. */
        test.m_memory_properties = {};
        test.m_memory_properties.memoryTypeCount = 2;
        test.m_memory_properties.memoryHeapCount = 1;
        return test;
    }

    // Makes the given entry the object's chosen modifier without running the walk. The object
    // keeps a pointer into the fixture, so the entry outlives this call, and the next call
    // overwrites it. It needs m_test, hence faked_object has to run first.
    VkDrmFormatModifierPropertiesEXT *chosen_modifier(uint64_t modifier, uint32_t planes,
                                                      VkFormatFeatureFlags features)
    {
        m_modifier = {modifier, planes, features};
        m_test->m_drm_modifier = &m_modifier;
        return &m_modifier;
    }

    // GoogleTest builds a new fixture for each test, so the defaults and the recordings start
    // afresh per test, but not per case within one.
    fake_driver m_fake;
    std::unique_ptr<external_memory_dmabuf_test> m_test;
    VkDrmFormatModifierPropertiesEXT m_modifier = {};
    qhost_dma_buf_te_stats m_before = {};
};

// The expected layout of one image: pitches in bytes, heights in rows, offsets in bytes from the
// start of a shared memory. Entries past the plane count are expected to be 0.
struct layout_case
{
    VkFormat format;
    uint32_t width, height;
    uint16_t planes;
    uint64_t pitches[3], heights[3], offsets[3];
};

TEST_F(dmabuf_object_test, explicit_linear_layouts_of_the_edge_sizes)
{
    // Each offset is the sum of pitch times height of the planes before it: at 4096x2, plane 1
    // starts at 4096 * 2 = 8192 and plane 2 at 8192 + 2048 * 1 = 10240. The odd widths show the
    // pitch being rounded up: 100 bytes become 128, and 150 pixels of 2 bytes make 300, which
    // become 320.
    const layout_case cases[] = {
        {VK_FORMAT_G8_B8R8_2PLANE_420_UNORM, 64, 64, 2, {64, 64, 0}, {64, 32, 0}, {0, 4096, 0}},
        {VK_FORMAT_G8_B8_R8_3PLANE_420_UNORM, 4096, 2, 3, {4096, 2048, 2048}, {2, 1, 1}, {0, 8192, 10240}},
        {VK_FORMAT_G8_B8R8_2PLANE_422_UNORM, 100, 10, 2, {128, 128, 0}, {10, 10, 0}, {0, 1280, 0}},
        {VK_FORMAT_R5G6B5_UNORM_PACK16, 150, 4, 1, {320, 0, 0}, {4, 0, 0}, {0, 0, 0}},
    };
    for (const layout_case &c : cases)
    {
        external_memory_dmabuf_test &test = faked_object(c.width, c.height);
        ASSERT_TRUE(test.init_planar(c.format, true, 0, 1));
        // A reference, not a copy: the second init_planar below refills the same entry, and the
        // disjoint offsets are read through it.
        const planar_info &layer = test.m_planars_info[0];
        EXPECT_EQ(layer.plane_count, c.planes) << c.format;
        for (uint32_t k = 0; k < 3; ++k)
        {
            EXPECT_EQ(layer.row_pitches[k], c.pitches[k]) << c.format << " plane " << k;
            EXPECT_EQ(layer.plane_heights[k], c.heights[k]) << c.format << " plane " << k;
            EXPECT_EQ(layer.offsets[k], c.offsets[k]) << c.format << " plane " << k;
        }
        /* Disjoint planes start their own memories. */
        ASSERT_TRUE(test.init_planar(c.format, false, 0, 1));
        EXPECT_EQ(layer.offsets[1], 0u);
        EXPECT_EQ(layer.offsets[2], 0u);
    }
    // A three-plane 4:4:4 format is not among the supported layouts, and init_planar says so with
    // false instead of ending the test.
    EXPECT_FALSE(faked_object(64, 64).init_planar(VK_FORMAT_G8_B8_R8_3PLANE_444_UNORM, true, 0, 1));
}

// One limit set per case, with the exact Skip text it must produce. In each refused case a single
// limit is too small, so the text shows which check fired.
struct size_case
{
    const char *what;
    uint32_t max_framebuffer;
    VkDeviceSize heap_size, max_resource_size;
    uint32_t width;
    /* A second image of the same size is checked by the same test. */
    bool second_image;
    const char *skip; /* null: supported */
};

TEST_F(dmabuf_object_test, size_check_skips_with_the_size_in_the_text)
{
    // The image needs 4000 bytes throughout. A heap of 6000 holds one image but not two (8000), a
    // resource limit of 1000 is below 4000, and a width of 8192 exceeds a framebuffer of 4096.
    const size_case cases[] = {
        {"fits", 16384, 1 << 20, 1 << 20, 8192, false, nullptr},
        {"framebuffer", 4096, 1 << 20, 1 << 20, 8192, false,
         "Test of size (8192, 2 ,1) not run because exceed max framebuffer dimensions"},
        {"memory of two images", 16384, 6000, 1 << 20, 64, true,
         "Test of size (64, 2 ,1) not run because insufficient memory"},
        {"resource", 16384, 1 << 20, 1000, 64, false,
         "Test of size (64, 2 ,1) not run because exceed max resource size"},
    };
    for (const size_case &c : cases)
    {
        SCOPED_TRACE(c.what);
        // A new object per case also starts its sum of required memory anew; otherwise the memory
        // of one case would count against the heap of the next.
        external_memory_dmabuf_test &test = faked_object(c.width, 2);
        m_fake.max_framebuffer = c.max_framebuffer;
        m_fake.heap_size = c.heap_size;
        m_fake.max_resource_size = c.max_resource_size;
        m_fake.image_size = 4000;
        chosen_modifier(0, 1, sampled);
        vktest_image image(test, VK_FORMAT_R8G8B8A8_UNORM, c.width, 2, 1,
                           VK_IMAGE_TILING_DRM_FORMAT_MODIFIER_EXT, VK_IMAGE_USAGE_SAMPLED_BIT, 1);
        const size_t before = result_count();
        bool supported = false;
        ASSERT_TRUE(run(
            [&]()
            {
                supported = test.image_size_supported(true, true, image);
                // The object adds up the memory of the images it has checked. The first check
                // passes with 4000 of 6000 bytes, and the second brings the sum to 8000 and is the
                // one that skips.
                if (supported && c.second_image)
                {
                    supported = test.image_size_supported(true, true, image);
                }
            }))
            << last_message();
        // Supported means silent: the check must not add a result of its own.
        if (c.skip == nullptr)
        {
            EXPECT_TRUE(supported);
            EXPECT_EQ(result_count(), before);
            continue;
        }
        EXPECT_FALSE(supported);
        // Exactly one result, so the refusal is reported once. The Skip is handed back as false
        // and does not end the body, which is why run still returned true above.
        ASSERT_EQ(result_count(), before + 1);
        EXPECT_EQ(last_kind(), QARN_UTF_RESULT_SKIP);
        EXPECT_EQ(last_message(), c.skip);
    }
}

TEST_F(dmabuf_object_test, disjoint_plane_requirements_ask_for_memory_planes)
{
    external_memory_dmabuf_test &test = faked_object(64, 64);
    chosen_modifier(0, 2, sampled | VK_FORMAT_FEATURE_DISJOINT_BIT);
    // The two planes differ in size so that the sum tells them apart: 4096 + 2048 = 6144. Asking
    // for plane 0 twice would give 8192, and asking for the whole image 4096.
    m_fake.plane_requirements[0] = {4096, 64, 1};
    m_fake.plane_requirements[1] = {2048, 64, 1};
    vktest_image image(test, VK_FORMAT_G8_B8R8_2PLANE_420_UNORM, 64, 64, 1,
                       VK_IMAGE_TILING_DRM_FORMAT_MODIFIER_EXT, VK_IMAGE_USAGE_SAMPLED_BIT, 1);
    ASSERT_TRUE(run([&]() { EXPECT_TRUE(test.image_size_supported(true, false, image)); })) << last_message();
    EXPECT_EQ(test.m_required_memory, 6144u);
    // With DRM modifier tiling Vulkan wants the memory plane aspects here, not the format's
    // PLANE_0 and PLANE_1. Each plane is asked for once, in order.
    EXPECT_EQ(m_fake.requirement_aspects,
              (std::vector<VkImageAspectFlags>{VK_IMAGE_ASPECT_MEMORY_PLANE_0_BIT_EXT,
                                               VK_IMAGE_ASPECT_MEMORY_PLANE_1_BIT_EXT}));
}

// The modifiers a driver offers and the ones the walk may pass on. The index chosen counts within
// kept, since that is the list the faked driver picks from.
struct walk_case
{
    const char *what;
    bool single_allocation;
    std::vector<VkDrmFormatModifierPropertiesEXT> modifiers;
    uint32_t chosen;
    /* The list given to image creation; empty: no suitable modifier. */
    std::vector<uint64_t> kept;
};

TEST_F(dmabuf_object_test, modifier_walk_keeps_what_the_allocation_can_use)
{
    const VkFormatFeatureFlags disjoint = VK_FORMAT_FEATURE_DISJOINT_BIT;
    const VkFormatFeatureFlags midpoint = VK_FORMAT_FEATURE_MIDPOINT_CHROMA_SAMPLES_BIT;
    const VkFormatFeatureFlags cosited = VK_FORMAT_FEATURE_COSITED_CHROMA_SAMPLES_BIT;
    // Separate allocations need the DISJOINT feature, and the tiled entry is dropped even when it
    // has it. A single allocation takes a tiled entry only if it has one memory plane, while
    // LINEAR stays with two. The last case keeps both entries and lets the driver pick the second,
    // so that a mix-up with the first would show.
    const walk_case cases[] = {
        {"disjoint: only LINEAR with DISJOINT",
         false,
         {{afbc_16x16_sparse_tiled_ytr, 2, sampled | disjoint | midpoint},
          {0, 2, sampled | disjoint | cosited}},
         0,
         {0}},
        {"disjoint without DISJOINT",
         false,
         {{afbc_16x16_sparse_tiled_ytr, 2, sampled | disjoint}, {0, 2, sampled}},
         0,
         {}},
        {"single, multi-plane entries: only LINEAR",
         true,
         {{afbc_16x16_sparse_tiled_ytr, 2, sampled | midpoint}, {0, 2, sampled | cosited}},
         0,
         {0}},
        {"single, one-plane entries: all, in order",
         true,
         {{afbc_16x16_sparse_tiled_ytr, 1, sampled | midpoint}, {0, 1, sampled | cosited}},
         1,
         {afbc_16x16_sparse_tiled_ytr, 0}},
    };
    for (const walk_case &c : cases)
    {
        SCOPED_TRACE(c.what);
        external_memory_dmabuf_test &test = faked_object(64, 64);
        test.m_modifier_mode = 1;
        m_fake.chosen = c.chosen;
        m_fake.created_list.clear();
        /* The size check refuses, so the walk and the choice are all that run. */
        m_fake.max_framebuffer = 16;
        // The object writes the driver's choice through this pointer. Starting from zeros means
        // that the values compared below can only have come from the walk.
        VkDrmFormatModifierPropertiesEXT zeroed = {};
        test.m_drm_modifier = &zeroed;
        vktest_image image(test, VK_FORMAT_G8_B8R8_2PLANE_420_UNORM, 64, 64, 1,
                           VK_IMAGE_TILING_DRM_FORMAT_MODIFIER_EXT, VK_IMAGE_USAGE_SAMPLED_BIT, 1);
        const size_t before = result_count();
        bool set_up = true;
        const bool ended = run(
            [&]()
            {
                set_up =
                    test.setup_dmabuf_image(image.m_info.format, static_cast<uint32_t>(c.modifiers.size()),
                                            c.modifiers.data(), image, c.single_allocation, 1, false, true);
            });
        // Finding nothing usable is a failure that ends the body, so run returns false, unlike the
        // Skip of the size check, after which the body runs to its end.
        if (c.kept.empty())
        {
            EXPECT_FALSE(ended);
            EXPECT_EQ(last_kind(), QARN_UTF_RESULT_FAIL);
            EXPECT_TRUE(
                framed_by(last_message(), "Fail mods.size() != 0 fail (", "No suitable DRM modifiers found"))
                << last_message();
            continue;
        }
        ASSERT_TRUE(ended) << last_message();
        EXPECT_FALSE(set_up);
        EXPECT_EQ(result_count(), before + 1) << "the size check's Skip";
        EXPECT_EQ(m_fake.created_list, c.kept);
        /* The chosen entry's plane count and features, not the first entry's. */
        const uint64_t chosen = c.kept[c.chosen];
        // Looks the chosen modifier up in what the driver offered. In the last case that is LINEAR
        // with its cosited feature, while the first entry is AFBC with midpoint; copying the wrong
        // entry's features would later select the wrong chroma position.
        for (const VkDrmFormatModifierPropertiesEXT &entry : c.modifiers)
        {
            if (entry.drmFormatModifier == chosen)
            {
                EXPECT_EQ(zeroed.drmFormatModifier, chosen);
                EXPECT_EQ(zeroed.drmFormatModifierPlaneCount, entry.drmFormatModifierPlaneCount);
                EXPECT_EQ(zeroed.drmFormatModifierTilingFeatures, entry.drmFormatModifierTilingFeatures);
            }
        }
        // The object lives on after this pass of the loop, but zeroed does not, so the pointer to
        // it is dropped.
        test.m_drm_modifier = nullptr;
    }
}

TEST_F(dmabuf_object_test, chroma_positions_follow_the_chosen_modifier)
{
    struct chroma_case
    {
        VkFormatFeatureFlags features;
        bool skipped;
        VkChromaLocation location;
    };
    // Midpoint wins when both positions are offered, and cosited is taken when it is the only one.
    // With neither the test is skipped, and the location in that row is not looked at.
    const chroma_case cases[] = {
        {VK_FORMAT_FEATURE_MIDPOINT_CHROMA_SAMPLES_BIT | VK_FORMAT_FEATURE_COSITED_CHROMA_SAMPLES_BIT, false,
         VK_CHROMA_LOCATION_MIDPOINT},
        {VK_FORMAT_FEATURE_COSITED_CHROMA_SAMPLES_BIT, false, VK_CHROMA_LOCATION_COSITED_EVEN},
        {sampled, true, VK_CHROMA_LOCATION_COSITED_EVEN},
    };
    for (const chroma_case &c : cases)
    {
        external_memory_dmabuf_test &test = faked_object(64, 64);
        chosen_modifier(0, 2, sampled | c.features);
        m_fake.chroma_offsets.clear();
        const size_t before = result_count();
        bool created = true;
        const bool ended = run(
            [&]()
            {
                created = test.create_ycbcr_conversion(VK_FORMAT_G8_B8R8_2PLANE_420_UNORM,
                                                       VK_SAMPLER_YCBCR_MODEL_CONVERSION_YCBCR_709);
            });
        if (c.skipped)
        {
            EXPECT_TRUE(ended);
            EXPECT_FALSE(created);
            ASSERT_EQ(result_count(), before + 1);
            EXPECT_EQ(last_kind(), QARN_UTF_RESULT_SKIP);
            // The Skip has to come before the driver is asked, so no conversion may have been
            // requested.
            EXPECT_TRUE(m_fake.chroma_offsets.empty());
            continue;
        }
        /* The faked driver refuses the conversion after noting what it was asked. */
        EXPECT_FALSE(ended);
        // Two equal entries mean one request with the same position for x and y. A second attempt
        // with another position would make the vector longer.
        EXPECT_EQ(m_fake.chroma_offsets, (std::vector<VkChromaLocation>{c.location, c.location}));
    }
}

// Both cases let the driver demand a dedicated allocation. Vulkan forbids naming a disjoint image
// in one, so only the single allocation may follow the demand.
struct import_case
{
    const char *what;
    bool single_allocation;
    bool requires_dedicated;
};

TEST_F(dmabuf_object_test, planes_dma_bufs_hold_their_offsets_and_import_with_the_common_memory_type)
{
    const import_case cases[] = {
        {"disjoint", false, true},
        {"single, dedicated", true, true},
    };
    for (const import_case &c : cases)
    {
        SCOPED_TRACE(c.what);
        external_memory_dmabuf_test &test = faked_object(64, 64);
        const VkFormatFeatureFlags features =
            sampled | VK_FORMAT_FEATURE_DISJOINT_BIT | VK_FORMAT_FEATURE_COSITED_CHROMA_SAMPLES_BIT;
        chosen_modifier(0, 2, features);
        // The driver's list holds the same entry as the chosen modifier, so a query made while the
        // dma-bufs are created agrees with the choice.
        m_fake.modifiers = {{0, 2, features}};
        m_fake.allocations.clear();
        m_fake.binds.clear();
        m_fake.bind_aspects.clear();
        m_fake.requires_dedicated = c.requires_dedicated;
        m_fake.external_features |= VK_EXTERNAL_MEMORY_FEATURE_DEDICATED_ONLY_BIT;
        /* The dma-buf allows types 0 and 1, the image or plane only type 1. */
        m_fake.fd_memory_bits = 0x3;
        // The usable types are the common bits: 0x3 & 0x2 = 0x2, which is type 1. Going by the
        // dma-buf's bits alone would pick type 0, and the check on the allocation's type would
        // catch it.
        m_fake.plane_requirements[0] = {4096, 64, 0x2};
        m_fake.plane_requirements[1] = {2048, 64, 0x2};
        /* Plane 1 lies past the start of its memory, disjoint or not. */
        m_fake.layouts[0] = {0, 4096, 64, 0, 0};
        // The order is offset, size, row pitch. Plane 1 needs 4096 + 2048 = 6144 bytes of dma-buf
        // although its memory requirement is only 2048, so a buffer sized by the requirement alone
        // would be too short for the fill.
        m_fake.layouts[1] = {4096, 2048, 64, 0, 0};
        m_fake.image_size = c.single_allocation ? 8192 : 4096;
        m_fake.image_bits = 0x2;
        vktest_image image(test, VK_FORMAT_G8_B8R8_2PLANE_420_UNORM, 64, 64, 1,
                           VK_IMAGE_TILING_DRM_FORMAT_MODIFIER_EXT, VK_IMAGE_USAGE_SAMPLED_BIT, 1);
        // The image is not created here, so it gets the handle that fake_create_image would have
        // given it.
        image.m_handle = reinterpret_cast<VkImage>(static_cast<uintptr_t>(0x5000));
        bool made = false;
        ASSERT_TRUE(run(
            [&]()
            {
                // The three steps depend on each other: the dma-bufs have to exist before they can
                // be imported, and the imported memories before they can be bound.
                made = test.create_initialized_dmabuf(image.m_info.format, image, c.single_allocation, true,
                                                      1, false);
                test.import_dmabuf_planes(image, 1, c.single_allocation, false);
                test.bind_image_planes(image.m_handle, c.single_allocation);
            }))
            << last_message();
        ASSERT_TRUE(made);
        const planar_info &layer = test.m_planars_info[0];
        // The number of memories, not of format planes: one allocation carries both planes,
        // whereas disjoint planes have one each.
        const size_t planes = c.single_allocation ? 1 : 2;
        ASSERT_EQ(m_fake.allocations.size(), planes);
        ASSERT_EQ(m_fake.binds.size(), planes);
        for (size_t k = 0; k < planes; ++k)
        {
            const fake_driver::allocation &allocation = m_fake.allocations[k];
            EXPECT_EQ(allocation.type, 1u) << "plane " << k;
            EXPECT_EQ(allocation.dedicated, c.single_allocation) << "plane " << k;
            const VkDeviceSize required = c.single_allocation ? 8192 : m_fake.plane_requirements[k].size;
            EXPECT_EQ(allocation.size, required) << "plane " << k;
            // The dma-buf has to reach the end of the plane at its offset and also cover the
            // memory requirement. Neither implies the other: plane 1 of the disjoint case is ruled
            // by its end at 6144, the single allocation by its requirement of 8192.
            EXPECT_GE(static_cast<uint64_t>(allocation.dma_buf_size), layer.offsets[k] + layer.sizes[k]);
            EXPECT_GE(static_cast<VkDeviceSize>(allocation.dma_buf_size), required);
            // The plane's offset is already part of the image's layout, so adding it to the bind
            // as well would count it twice.
            EXPECT_EQ(m_fake.binds[k].memoryOffset, 0u) << "plane " << k;
        }
        if (!c.single_allocation)
        {
            EXPECT_EQ(m_fake.bind_aspects,
                      (std::vector<VkImageAspectFlags>{VK_IMAGE_ASPECT_MEMORY_PLANE_0_BIT_EXT,
                                                       VK_IMAGE_ASPECT_MEMORY_PLANE_1_BIT_EXT}));
        }

        /* The fill reached each plane at its offset: nothing before it in plane 1's memory. */
        const int fd = layer.dmabuf_fd[1];
        // The import took over and closed the descriptor it was given. That this one can still be
        // mapped shows that the object passed on a duplicate and kept its own.
        ASSERT_GE(fd, 0);
        uint8_t *bytes = static_cast<uint8_t *>(qarn_tpi_map_dma_buf_raw(fd, layer.mapped_size[1]));
        ASSERT_NE(bytes, MAP_FAILED);
        const uint8_t *plane1 = bytes + 4096;
        std::vector<uint8_t> zeros(4096, 0);
        // With a single allocation the first 4096 bytes belong to plane 0 and are filled, so they
        // are expected to be zero only in plane 1's own memory.
        if (!c.single_allocation)
        {
            EXPECT_EQ(memcmp(bytes, zeros.data(), 4096), 0);
        }
        EXPECT_NE(memcmp(plane1, zeros.data(), 2048), 0);
        EXPECT_EQ(qarn_tpi_unmap_dma_buf_raw(fd, bytes, layer.mapped_size[1]), 0);
        // Releases this case's dma-bufs before the next one begins. The references into the object
        // are dead from here on.
        m_test.reset();
    }
}

struct upload_case
{
    const char *what;
    /* The dma-buf holds the blob at its offset. */
    bool fits;
    bool map_fails;
    const char *failure; /* null: uploaded */
};

TEST_F(dmabuf_object_test, precompressed_upload_checks_its_mapping_and_bounds)
{
    std::vector<uint8_t> blob(5000);
    // A pattern that changes from byte to byte and wraps at 256: byte 0 is 1, byte 36 is 253 and
    // byte 37 is 260 - 256 = 4. A shifted or shortened copy therefore does not compare equal over
    // the whole blob.
    for (size_t i = 0; i < blob.size(); ++i)
    {
        blob[i] = static_cast<uint8_t>(i * 7 + 1);
    }
    // Only the first plane carries data, which matches the single memory plane the layer is given
    // below.
    const afbc_raw_texture row = {VK_FORMAT_G8_B8R8_2PLANE_420_UNORM,
                                  0x141,
                                  1,
                                  {{blob.data(), blob.size()}, {nullptr, 0}, {nullptr, 0}},
                                  VK_SAMPLER_YCBCR_MODEL_CONVERSION_YCBCR_601};
    const upload_case cases[] = {
        {"fits", true, false, nullptr},
        {"too small", false, false, "does not fit its dma-buf"},
        {"mapping fails", true, true, "Fail plane_map != MAP_FAILED fail ("},
    };
    for (const upload_case &c : cases)
    {
        SCOPED_TRACE(c.what);
        external_memory_dmabuf_test &test = faked_object(64, 64);
        chosen_modifier(afbc_16x16_sparse_tiled_ytr, 1, sampled);
        planar_info &layer = test.m_planars_info[0];
        const uint64_t offset = 256;
        // The fitting buffer is exact, 256 + 5000 = 5256 bytes, so the check must accept a blob
        // that ends at the last byte. The small one has 5000 bytes, enough for the blob but not
        // behind its offset, so a check that left out the offset would let it through.
        const uint64_t size = c.fits ? offset + blob.size() : blob.size();
        /* A descriptor that cannot be mapped (the exporter gives no such dma-buf). */
        layer.dmabuf_fd[0] = c.map_fails ? -1 : qarn_tpi_create_dma_buf_raw(size);
        ASSERT_TRUE(c.map_fails || layer.dmabuf_fd[0] >= 0);
        layer.plane_count = 1;
        layer.offsets[0] = offset;
        // In the mapping case this still says 5256, so the bounds are met and the failure comes
        // from the mapping itself.
        layer.mapped_size[0] = size;
        const bool ended = run([&]() { test.upload_raw_planes(row); });
        if (c.failure != nullptr)
        {
            EXPECT_FALSE(ended);
            EXPECT_EQ(last_kind(), QARN_UTF_RESULT_FAIL);
            EXPECT_NE(last_message().find(c.failure), std::string::npos) << last_message();
            m_test.reset();
            continue;
        }
        ASSERT_TRUE(ended) << last_message();
        uint8_t *bytes = static_cast<uint8_t *>(qarn_tpi_map_dma_buf_raw(layer.dmabuf_fd[0], size));
        ASSERT_NE(bytes, MAP_FAILED);
        // Read back through a mapping of its own, so the bytes are known to be in the dma-buf and
        // not merely in the uploader's view of it.
        EXPECT_EQ(memcmp(bytes + offset, blob.data(), blob.size()), 0);
        EXPECT_EQ(qarn_tpi_unmap_dma_buf_raw(layer.dmabuf_fd[0], bytes, size), 0);
        m_test.reset();
    }
}

TEST_F(dmabuf_object_test, precompressed_upload_without_data_ends_the_test)
{
    /* A LINEAR modifier finds no row; the table's AFBC rows carry no encoded planes here. */
    const uint64_t modifiers[] = {0, afbc_16x16_sparse_tiled_ytr};
    for (const uint64_t modifier : modifiers)
    {
        external_memory_dmabuf_test &test = faked_object(64, 64);
        chosen_modifier(modifier, 1, sampled);
        // The model is an output that a matching row would set. RGB identity serves as the mark
        // that it was left alone, which is checked once the upload has failed.
        VkSamplerYcbcrModelConversion model = VK_SAMPLER_YCBCR_MODEL_CONVERSION_RGB_IDENTITY;
        EXPECT_FALSE(
            run([&]() { test.upload_raw_texture_data(VK_FORMAT_G8_B8R8_2PLANE_420_UNORM, &model); }));
        EXPECT_EQ(last_kind(), QARN_UTF_RESULT_FAIL);
        EXPECT_NE(
            last_message().find("No data found. Generate new textures with the needed AFBC configuration."),
            std::string::npos)
            << last_message();
        EXPECT_EQ(model, VK_SAMPLER_YCBCR_MODEL_CONVERSION_RGB_IDENTITY);
    }
}

/* The buffer tests on the host's driver: they pass, and the exporter's device is closed
 * afterwards (each buffer went back through the platform library). */
TEST_F(dmabuf_object_test, buffer_tests_pass_and_give_every_dma_buf_back)
{
    using check = void (external_memory_dmabuf_test::*)();
    // Pointers to members let both checks run through the same steps, each on an object of its
    // own.
    const check checks[] = {&external_memory_dmabuf_test::check_dmabuf_fd_memory_props,
                            &external_memory_dmabuf_test::check_import_dmabuf_buffer};
    for (const check body : checks)
    {
        // Built directly and not by faked_object, so the entry points are those of the host's
        // driver, with the validation layer on.
        m_test.reset(new external_memory_dmabuf_test(m_suite));
        use_validation(*m_test);
        m_test->disable_logging();
        const size_t before = result_count();
        ASSERT_TRUE(run([&]() { ((*m_test).*body)(); })) << last_message();
        // No new result at all: a Skip would be counted too, so a check that was not really
        // carried out does not pass as a success.
        EXPECT_EQ(result_count(), before) << last_message();
        m_test.reset();
        const qhost_dma_buf_te_stats stats = exporter_stats();
        // Looked at after the reset, because the exporter's device is expected to close along with
        // the object that opened it. These are absolute zeros, stricter than the comparison in
        // TearDown.
        EXPECT_EQ(stats.devices_open, 0u);
        EXPECT_EQ(stats.buffers_live, 0u);
    }
}

/* The CPU fill of each YUV layout sampled on the host's driver through a YCbCr conversion with
 * the chroma positions the driver offers, and checked by the pixel check. */
class dmabuf_fill_test : public dmabuf_object_test
{
};

struct fill_case
{
    VkFormat format;
    bool midpoint;
};

TEST_F(dmabuf_fill_test, cpu_fill_agrees_with_the_pixel_check)
{
    // Each format appears once per chroma position. A position the host does not offer is passed
    // over below, so the number of cases actually run depends on the driver.
    const fill_case cases[] = {
        {VK_FORMAT_G8_B8R8_2PLANE_420_UNORM, true},  {VK_FORMAT_G8_B8R8_2PLANE_420_UNORM, false},
        {VK_FORMAT_G8_B8R8_2PLANE_422_UNORM, true},  {VK_FORMAT_G8_B8R8_2PLANE_422_UNORM, false},
        {VK_FORMAT_G8_B8_R8_3PLANE_420_UNORM, true}, {VK_FORMAT_G8_B8_R8_3PLANE_420_UNORM, false},
    };
    int tested = 0;
    for (const fill_case &c : cases)
    {
        SCOPED_TRACE(testing::Message() << "format " << c.format << (c.midpoint ? " midpoint" : " cosited"));
        m_test.reset(new external_memory_dmabuf_test(m_suite));
        external_memory_dmabuf_test &test = *m_test;
        use_validation(test);
        test.disable_logging();
        static const char *const instance_extensions[] = {"VK_KHR_surface",
                                                          "VK_KHR_get_physical_device_properties2"};
        static const char *const device_extensions[] = {"VK_KHR_sampler_ycbcr_conversion"};
        bool ready = false;
        ASSERT_TRUE(run(
            [&]()
            {
                // Extensions are enabled when the instance and the device are created, so they
                // have to be named before init_instance_device.
                test.set_extensions(instance_extensions, 2, device_extensions, 1);
                ready = test.init_instance_device();
                test.m_width = test.m_height = 64;
                test.init_pipelines(true, true, false);
            }))
            << last_message();
        ASSERT_TRUE(ready);

        /* The host driver's own linear features decide which chroma positions it offers. */
        VkFormatProperties properties = {};
        vkGetPhysicalDeviceFormatProperties(test.m_physical_device, c.format, &properties);
        const VkFormatFeatureFlags offered = properties.linearTilingFeatures;
        const VkFormatFeatureFlags wanted = c.midpoint ? VK_FORMAT_FEATURE_MIDPOINT_CHROMA_SAMPLES_BIT
                                                       : VK_FORMAT_FEATURE_COSITED_CHROMA_SAMPLES_BIT;
        // Not offered on this host: the case is left out without a result, and tested is not
        // raised. The object is replaced at the start of the next pass.
        if ((offered & wanted) == 0)
        {
            continue;
        }
        const VkFormatFeatureFlags chroma =
            VK_FORMAT_FEATURE_MIDPOINT_CHROMA_SAMPLES_BIT | VK_FORMAT_FEATURE_COSITED_CHROMA_SAMPLES_BIT;
        // Both chroma bits are taken out and only the wanted one is put back. If a driver offers
        // both, the object would otherwise choose midpoint and the cosited case would never be
        // tested.
        const VkFormatFeatureFlags features = (offered & ~chroma) | wanted;
        m_fake.modifiers = {{0, 2, features}};
        // This one query is faked on an otherwise real device, so that the object sees the
        // narrowed features and not the driver's full set.
        test.pfn_vkGetPhysicalDeviceFormatProperties2KHR = fake_format_properties2;
        // The plane count also bounds the loop below that collects the plane pointers, so it has
        // to match the format: 3 for separate chroma planes, otherwise 2.
        chosen_modifier(0, c.format == VK_FORMAT_G8_B8_R8_3PLANE_420_UNORM ? 3 : 2, features);

        vktest_image image(test, c.format, 64, 64, 1, VK_IMAGE_TILING_LINEAR, VK_IMAGE_USAGE_SAMPLED_BIT, 1);
        image.m_info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
        // Starts without an image, since the handle exists only after create; it is filled in
        // before the first transition.
        vktest_image_layout tracker(VK_NULL_HANDLE, VK_IMAGE_LAYOUT_UNDEFINED);
        const size_t before = result_count();
        ASSERT_TRUE(run(
            [&]()
            {
                image.create();
                tracker.m_image = image.m_handle;
                // Has to come before the CPU writes: a transition out of UNDEFINED may discard the
                // contents, and a linear image has to be in GENERAL or PREINITIALIZED for the host
                // to write it.
                test.transition_layout(tracker, VK_IMAGE_LAYOUT_GENERAL, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT,
                                       VK_PIPELINE_STAGE_HOST_BIT);
                uint8_t *base = static_cast<uint8_t *>(image.map(0, VK_WHOLE_SIZE));
                void *planes[3] = {};
                int pitches[3] = {};
                for (uint32_t k = 0; k < m_modifier.drmFormatModifierPlaneCount; ++k)
                {
                    // The image has plain linear tiling, not a DRM modifier, so its planes are
                    // asked for by the format's plane aspects and not by the memory plane aspects
                    // used elsewhere.
                    const VkImageSubresource subresource = {
                        static_cast<VkImageAspectFlags>(VK_IMAGE_ASPECT_PLANE_0_BIT << k), 0, 0};
                    VkSubresourceLayout layout = {};
                    vkGetImageSubresourceLayout(test.m_device, image.m_handle, &subresource, &layout);
                    planes[k] = base + layout.offset;
                    pitches[k] = static_cast<int>(layout.rowPitch);
                }
                /* As the dma-buf planes are passed: the three-plane layout with its chroma
                 * pitches in the fourcc's order. */
                if (c.format == VK_FORMAT_G8_B8_R8_3PLANE_420_UNORM)
                {
                    // Only the pitches are exchanged; the plane pointers stay in the image's
                    // order.
                    const int pitch = pitches[1];
                    pitches[1] = pitches[2];
                    pitches[2] = pitch;
                }
                test.fill_dmabuf_pattern(planes, dmabuf_fill_fourcc(c.format), 64, 64, pitches);
                image.unmap();
                test.sample_yuv_layers(image, tracker, nullptr, dmabuf_linear_ycbcr_model(c.format));
            }))
            << last_message();
        EXPECT_EQ(result_count(), before) << last_message();
        ++tested;
        m_test->m_drm_modifier = nullptr;
        // The image was made on the object's device, so it is destroyed before the object is.
        image.destroy();
        m_test.reset();
    }
    // Without this the test would pass on a driver where each case was left out.
    EXPECT_GT(tested, 0) << "the host driver offers no chroma position for any YUV format";
}
} // namespace
