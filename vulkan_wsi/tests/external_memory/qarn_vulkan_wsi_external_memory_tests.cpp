/* Registration of the external-memory suites: dma-buf import and the other kinds of external
 * memory, each under the headless WSI fixture; the buffer capability tests and the tests that
 * only record why they cannot run. */

#include "qarn_vulkan_wsi_external_memory_tests.h"

#include "qarn_utf_check.h"
#include "qarn_vulkan_wsi_external_memory_dmabuf_tests.h"
#include "qarn_vulkan_suites.h"
#include "wsi_fixture.h"

// Checks what the Vulkan driver reports about external memory for buffers, and registers the
// suites that hold these checks and the dma-buf tests. Registration creates the suites in table
// order, adds each test to the suite its row names, and returns the first suite of the chain. When
// a capability test runs, it builds a test object on its suite, sets up the device, and only then
// sends its queries. The suite enum ties the two tables together, so its order and that of the
// suite table must stay equal.
const VkExternalMemoryHandleTypeFlagBits external_memory_other_handle_types[7] = {
    VK_EXTERNAL_MEMORY_HANDLE_TYPE_OPAQUE_FD_BIT,         VK_EXTERNAL_MEMORY_HANDLE_TYPE_OPAQUE_WIN32_BIT,
    VK_EXTERNAL_MEMORY_HANDLE_TYPE_OPAQUE_WIN32_KMT_BIT,  VK_EXTERNAL_MEMORY_HANDLE_TYPE_D3D11_TEXTURE_BIT,
    VK_EXTERNAL_MEMORY_HANDLE_TYPE_D3D11_TEXTURE_KMT_BIT, VK_EXTERNAL_MEMORY_HANDLE_TYPE_D3D12_HEAP_BIT,
    VK_EXTERNAL_MEMORY_HANDLE_TYPE_D3D12_RESOURCE_BIT,
};

namespace
{
/* Buffer usages are the nine bits below this; the next bit of the walk asks for a protected
 * buffer. */
const uint32_t dmabuf_usage_mask = 0x1FF;
const uint32_t dmabuf_protected_query_bit = 0x200;

// Reads the physical device and the entry point from the base, so the device set-up must have
// succeeded before the call.
VkExternalBufferProperties query_buffer_caps(vktest_base &base, VkBufferCreateFlags flags,
                                             VkBufferUsageFlags usage,
                                             VkExternalMemoryHandleTypeFlagBits handle_type)
{
    VkPhysicalDeviceExternalBufferInfo buffer_info = {};
    buffer_info.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_EXTERNAL_BUFFER_INFO;
    buffer_info.flags = flags;
    buffer_info.usage = usage;
    buffer_info.handleType = handle_type;
    // The output structure needs its sType before the call as well. Zeroing it leaves pNext null,
    // so the driver sees no chained structure.
    VkExternalBufferProperties properties = {};
    properties.sType = VK_STRUCTURE_TYPE_EXTERNAL_BUFFER_PROPERTIES;
    base.pfn_vkGetPhysicalDeviceExternalBufferPropertiesKHR(base.m_physical_device, &buffer_info,
                                                            &properties);
    return properties;
}
} // namespace

external_memory_generic_test::external_memory_generic_test(qarn_utf_suite *suite)
    : vktest_base(suite, 0, 0, 512, 512)
{
}

external_memory_generic_test::~external_memory_generic_test() {}

// The capabilities extension depends on VK_KHR_get_physical_device_properties2, so both are
// requested. No device extension is needed, because the queries go to the physical device.
bool external_memory_generic_test::init_device()
{
    static const char *const instance_extensions[] = {
        "VK_KHR_surface", "VK_KHR_get_physical_device_properties2", "VK_KHR_external_memory_capabilities"};
    // The extensions have to be set before the instance is created by the next call. The 3 must
    // equal the number of names in the array.
    set_extensions(instance_extensions, 3, nullptr, 0);
    return init_instance_device();
}

void external_memory_generic_test::check_caps_unsupported()
{
    if (!init_device())
    {
        return;
    }
    query_caps_unsupported();
}

void external_memory_generic_test::check_caps_dmabuf()
{
    if (!init_device())
    {
        return;
    }
    query_caps_dmabuf();
}

// For these handle types the driver must report nothing at all: no features, no export types and
// no compatible types. One plain usage is enough for the question, since a buffer usage may not be
// 0.
void external_memory_generic_test::query_caps_unsupported()
{
    for (const VkExternalMemoryHandleTypeFlagBits handle_type : external_memory_other_handle_types)
    {
        const VkExternalBufferProperties externalBufferProperties =
            query_buffer_caps(*this, 0, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, handle_type);
        const unsigned type = static_cast<unsigned>(handle_type);
        QARN_UTF_ASSERT(externalBufferProperties.externalMemoryProperties.externalMemoryFeatures == 0,
                        "handle type %#x", type);
        QARN_UTF_ASSERT(externalBufferProperties.externalMemoryProperties.exportFromImportedHandleTypes == 0,
                        "handle type %#x", type);
        QARN_UTF_ASSERT(externalBufferProperties.externalMemoryProperties.compatibleHandleTypes == 0,
                        "handle type %#x", type);
    }
}

// A dma-buf must be importable but not exportable for each usage combination asked about, with
// protected buffers included only when the device has protected memory.
void external_memory_generic_test::query_caps_dmabuf()
{
    // One counter holds both choices: bits 0 to 8 are the usage and bit 9 asks for protection. It
    // runs from 1 to 0x3ff, so 0x201 is a protected buffer with usage 1, while 0x200 has usage 0
    // and is skipped.
    for (uint32_t i = 1; i < 2 * dmabuf_protected_query_bit; ++i)
    {
        const bool protected_query = (i & dmabuf_protected_query_bit) != 0;
        const VkBufferUsageFlags usage = i & dmabuf_usage_mask;
        /* A buffer needs a usage: the protected half of the walk starts at usage 1 too. */
        if ((protected_query && !m_protected_memory) || usage == 0)
        {
            continue;
        }
        const VkBufferCreateFlags flags = protected_query ? VK_BUFFER_CREATE_PROTECTED_BIT : 0;
        const VkExternalBufferProperties external_buffer_props =
            query_buffer_caps(*this, flags, usage, VK_EXTERNAL_MEMORY_HANDLE_TYPE_DMA_BUF_BIT_EXT);
        const unsigned shown_usage = static_cast<unsigned>(usage);
        const unsigned shown_flags = static_cast<unsigned>(flags);
        QARN_UTF_ASSERT(external_buffer_props.externalMemoryProperties.externalMemoryFeatures &
                            VK_EXTERNAL_MEMORY_FEATURE_IMPORTABLE_BIT,
                        "usage %#x flags %#x", shown_usage, shown_flags);
        // Export is refused as strictly as import is required: a driver that offers both fails
        // here.
        QARN_UTF_ASSERT((external_buffer_props.externalMemoryProperties.externalMemoryFeatures &
                         VK_EXTERNAL_MEMORY_FEATURE_EXPORTABLE_BIT) == 0,
                        "usage %#x flags %#x", shown_usage, shown_flags);
        QARN_UTF_ASSERT(external_buffer_props.externalMemoryProperties.exportFromImportedHandleTypes == 0,
                        "usage %#x flags %#x", shown_usage, shown_flags);
        // This compares for equality and does not test a bit, so a driver that lists a further
        // compatible handle type fails too.
        QARN_UTF_ASSERT(external_buffer_props.externalMemoryProperties.compatibleHandleTypes ==
                            VK_EXTERNAL_MEMORY_HANDLE_TYPE_DMA_BUF_BIT_EXT,
                        "usage %#x flags %#x", shown_usage, shown_flags);
    }
}

// Logging and skip behaviour are set before the check, because the check itself sets up the device
// and may already end the test there.
void capabilities_unsupported(qarn_utf_suite *test_suite)
{
    QARN_UTF_ASSERT_P(nullptr, !=, test_suite);
    external_memory_generic_test test(test_suite);
    test.disable_logging();
    test.enable_skip_unsupported();
    test.check_caps_unsupported();
}

void capabilities_dmabuf(qarn_utf_suite *test_suite)
{
    QARN_UTF_ASSERT_P(nullptr, !=, test_suite);
    external_memory_generic_test test(test_suite);
    test.disable_logging();
    test.enable_skip_unsupported();
    test.check_caps_dmabuf();
}

namespace
{
// Touches no Vulkan object, so the five protected tests that call it record their Skip without any
// device set-up by the test itself.
void skip_no_protected_memory(qarn_utf_suite *suite)
{
    QARN_UTF_ASSERT_P(nullptr, !=, suite);
    qarn_utf_test_skip("Platform does not support protected memory.");
}
} // namespace

void dmabuf_protected_fd_memory_props(qarn_utf_suite *suite)
{
    skip_no_protected_memory(suite);
}

void import_dmabuf_buffer_protected(qarn_utf_suite *suite)
{
    skip_no_protected_memory(suite);
}

void dma_buffer_protected_rgb(qarn_utf_suite *suite)
{
    skip_no_protected_memory(suite);
}

void dma_buffer_protected_yuv(qarn_utf_suite *suite)
{
    skip_no_protected_memory(suite);
}

void dma_buffer_protected_yuv_disjoint(qarn_utf_suite *suite)
{
    skip_no_protected_memory(suite);
}

// Asks the driver nothing, so the Skip is recorded whatever the device supports.
void dma_buffer_bind_and_sample_yuv_afrc(qarn_utf_suite *suite)
{
    QARN_UTF_ASSERT_P(nullptr, !=, suite);
    qarn_utf_test_skip("AFRC not supported.");
}

namespace
{
struct external_memory_suite_entry
{
    const char *name;
    // Handed to suite creation. The RGB and YUV render suites use 10, which is also the length of
    // dmabuf_rgb_formats and dmabuf_yuv_formats, so keep these numbers equal.
    uint32_t fixture_count;
};

// Each value indexes both the suite table and the array of created suites. The table is filled by
// position, so a new value needs its row at the same place. SUITE_GENERIC must stay first, since
// the other suites are chained to it, and SUITE_COUNT last, since it sizes both arrays.
enum external_memory_suite_index
{
    SUITE_GENERIC,
    SUITE_DMA_BUF,
    SUITE_RENDER_RGB,
    SUITE_RENDER_YUV,
    SUITE_RENDER_YUV_AFRC,
    SUITE_ANDROID_HWBUFFER,
    SUITE_LARGE_IMAGE,
    SUITE_COUNT
};

/* In creation order, which is the order they run in. */
const external_memory_suite_entry external_memory_suites[SUITE_COUNT] = {
    {"vulkan_wsi_external_memory_generic", 1},
    {"vulkan_wsi_external_memory_dma_buf", 1},
    {"vulkan_wsi_external_memory_dma_buf_render_rgb", 10},
    {"vulkan_wsi_external_memory_dma_buf_render_yuv", 10},
    {"vulkan_wsi_external_memory_dma_buf_render_yuv_afrc", 7},
    {"vulkan_wsi_external_memory_android_hwbuffer", 1},
    {"vulkan_wsi_external_memory_dma_buf_large_image", 1},
};

struct external_memory_test_entry
{
    external_memory_suite_index suite;
    uint32_t id;
    const char *name;
    qarn_utf_test_func function;
};

/* In registration order; ids are unique within a suite only. */
const external_memory_test_entry external_memory_tests[] = {
    {SUITE_GENERIC, 1, "capabilities_unsupported", capabilities_unsupported},
    {SUITE_DMA_BUF, 27, "capabilities_dmabuf", capabilities_dmabuf},
    {SUITE_DMA_BUF, 28, "dmabuf_fd_memory_props", dmabuf_fd_memory_props},
    {SUITE_DMA_BUF, 29, "dmabuf_protected_fd_memory_props", dmabuf_protected_fd_memory_props},
    {SUITE_DMA_BUF, 30, "import_dmabuf_buffer", import_dmabuf_buffer},
    {SUITE_DMA_BUF, 31, "import_dmabuf_buffer_protected", import_dmabuf_buffer_protected},
    {SUITE_DMA_BUF, 32, "import_dmabuf_buffer_padding_4096x2", import_dmabuf_buffer_padding_4096x2},
    {SUITE_DMA_BUF, 33, "import_dmabuf_buffer_padding_8192x2", import_dmabuf_buffer_padding_8192x2},
    {SUITE_RENDER_RGB, 1, "dma_buffer_bind_and_sample_rgb", dma_buffer_bind_and_sample_rgb},
    {SUITE_RENDER_RGB, 2, "dma_buffer_protected_rgb", dma_buffer_protected_rgb},
    {SUITE_RENDER_RGB, 3, "dma_buffer_multilayer_rgb", dma_buffer_multilayer_rgb},
    {SUITE_RENDER_YUV, 1, "dma_buffer_bind_and_sample_yuv", dma_buffer_bind_and_sample_yuv},
    {SUITE_RENDER_YUV, 2, "dma_buffer_bind_and_sample_yuv_disjoint", dma_buffer_bind_and_sample_yuv_disjoint},
    {SUITE_RENDER_YUV, 3, "dma_buffer_protected_yuv", dma_buffer_protected_yuv},
    {SUITE_RENDER_YUV, 4, "dma_buffer_protected_yuv_disjoint", dma_buffer_protected_yuv_disjoint},
    {SUITE_RENDER_YUV_AFRC, 1, "dma_buffer_bind_and_sample_yuv_afrc", dma_buffer_bind_and_sample_yuv_afrc},
};
} // namespace

// Links the new suites behind previous and returns the first new one, not previous. After a chain
// A, the order becomes A, generic, dma_buf and so on. NULL means that a suite could not be created
// or that the first one is in a fatal state.
qarn_utf_suite *register_external_memory_suites(qarn_utf_mempool *pool, qarn_utf_result_set *result_set,
                                                qarn_utf_suite *previous)
{
    qarn_utf_suite *suites[SUITE_COUNT] = {};
    for (uint32_t i = 0; i < SUITE_COUNT; ++i)
    {
        const external_memory_suite_entry &entry = external_memory_suites[i];
        /* Creation appends to the chain that holds the suite it is given. */
        suites[i] = qarn_utf_suite_create_with_flags(
            pool, entry.name, entry.fixture_count, wsi_fixture_create_headless, wsi_fixture_destroy,
            result_set, i == 0 ? previous : suites[0], QARN_UTF_TEST_FLAG_GENERIC);
        // Leaving here, before any test is added, keeps the loop below from meeting a null suite.
        // Suites created earlier are not released here; they were made with the caller's pool.
        if (suites[i] == NULL)
        {
            return NULL;
        }
    }
    // Runs after all suites exist, so a row may name any of them and the rows need not be grouped
    // by suite.
    for (const external_memory_test_entry &test : external_memory_tests)
    {
        qarn_utf_test_add(suites[test.suite], test.id, test.name, test.function);
    }
    if (suites[SUITE_GENERIC]->result_state == QARN_UTF_RESULT_FATAL)
    {
        return NULL;
    }
    return suites[SUITE_GENERIC];
}
