/* dma-buf import without images: the memory types that can hold a dma-buf, and a dma-buf
 * imported as a buffer with data moved through it both ways between the CPU and the GPU. */

#include "qarn_vulkan_wsi_external_memory_dmabuf_tests.h"

#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include "qarn_tpi_dma_buf.h"
#include "qarn_utf_check.h"

void external_memory_dmabuf_test::check_dmabuf_fd_memory_props()
{
    init_buffer_test();
    /* One byte: the exporter hands out whole pages. */
    const int fd = qarn_tpi_create_dma_buf_raw(1);
    QARN_UTF_ASSERT_I(fd, >=, 0);
    VkMemoryFdPropertiesKHR mem_props = {};
    mem_props.sType = VK_STRUCTURE_TYPE_MEMORY_FD_PROPERTIES_KHR;
    const VkResult result = pfn_vkGetMemoryFdPropertiesKHR(
        m_device, VK_EXTERNAL_MEMORY_HANDLE_TYPE_DMA_BUF_BIT_EXT, fd, &mem_props);
    VKTEST_CHECK_RESULT(result);
    QARN_UTF_ASSERT_U(mem_props.memoryTypeBits, >, 0);
    /* 64 bits: a device may have all 32 memory types. */
    QARN_UTF_ASSERT_U(mem_props.memoryTypeBits, <, (1ull << m_memory_properties.memoryTypeCount));
    VkMemoryRequirements requirements = {};
    requirements.memoryTypeBits = mem_props.memoryTypeBits;
    const uint32_t mem_index = find_memory_type_index(requirements, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT |
                                                                        VK_MEMORY_PROPERTY_HOST_CACHED_BIT);
    QARN_UTF_ASSERT_U(mem_index, <, m_memory_properties.memoryTypeCount);
    /* Back to the exporter, which closes its device with its last buffer. */
    qarn_tpi_destroy_dma_buf_raw(fd);
}

void external_memory_dmabuf_test::import_dmabuf_into_buffer(vktest_buffer &buffer, int fd, bool is_protected)
{
    VkExternalMemoryBufferCreateInfo external_info = {};
    external_info.sType = VK_STRUCTURE_TYPE_EXTERNAL_MEMORY_BUFFER_CREATE_INFO;
    external_info.handleTypes = VK_EXTERNAL_MEMORY_HANDLE_TYPE_DMA_BUF_BIT_EXT;
    buffer.m_info.pNext = &external_info;
    VkResult result = pfn_vkCreateBuffer(m_device, &buffer.m_info, nullptr, &buffer.m_handle);
    buffer.m_info.pNext = nullptr;
    VKTEST_CHECK_RESULT(result);

    VkMemoryFdPropertiesKHR fd_props = {};
    fd_props.sType = VK_STRUCTURE_TYPE_MEMORY_FD_PROPERTIES_KHR;
    result = pfn_vkGetMemoryFdPropertiesKHR(m_device, VK_EXTERNAL_MEMORY_HANDLE_TYPE_DMA_BUF_BIT_EXT, fd,
                                            &fd_props);
    VKTEST_CHECK_RESULT(result);
    if (is_protected)
    {
        fd_props.memoryTypeBits = 8;
    }

    vktest_buffer &buf = buffer;
    pfn_vkGetBufferMemoryRequirements(m_device, buf.m_handle, &buf.m_memreqs);
    buf.m_memreqs.memoryTypeBits &= fd_props.memoryTypeBits;
    QARN_UTF_ASSERT(buf.m_memreqs.memoryTypeBits != 0);

    VkImportMemoryFdInfoKHR import_info = {};
    import_info.sType = VK_STRUCTURE_TYPE_IMPORT_MEMORY_FD_INFO_KHR;
    import_info.handleType = VK_EXTERNAL_MEMORY_HANDLE_TYPE_DMA_BUF_BIT_EXT;
    import_info.fd = fd;
    VkMemoryAllocateInfo alloc_info = {};
    alloc_info.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    alloc_info.pNext = &import_info;
    alloc_info.allocationSize = buf.m_memreqs.size;
    alloc_info.memoryTypeIndex = find_memory_type_index(
        buf.m_memreqs,
        is_protected ? static_cast<VkMemoryPropertyFlags>(VK_MEMORY_PROPERTY_PROTECTED_BIT) : 0);
    result = pfn_vkAllocateMemory(m_device, &alloc_info, nullptr, &buf.m_memory);
    VKTEST_CHECK_RESULT(result);
    result = pfn_vkBindBufferMemory(m_device, buf.m_handle, buf.m_memory, 0);
    VKTEST_CHECK_RESULT(result);
    /* The exporter's side owns it until a transfer. */
    buf.m_owner_family = VK_QUEUE_FAMILY_FOREIGN_EXT;
}

void external_memory_dmabuf_test::check_import_dmabuf_buffer()
{
    const size_t test_size = 4096;
    init_buffer_test();
    const int fd = qarn_tpi_create_dma_buf_raw(test_size);
    QARN_UTF_ASSERT_I(fd, >=, 0);
    const int dup_fd = dup(fd);
    QARN_UTF_ASSERT_I(dup_fd, >=, 0);

    /* Every CPU access goes through the exporter's mapping calls, which bracket it with the
     * dma-buf sync protocol. */
    void *fd_map = qarn_tpi_map_dma_buf_raw(fd, test_size);
    // clang-format off
    QARN_UTF_ASSERT(fd_map != ((void *) -1));
    // clang-format on
    memset(fd_map, 0, test_size);
    int err = qarn_tpi_unmap_dma_buf_raw(fd, fd_map, test_size);
    QARN_UTF_ASSERT(err == 0);

    /* dup_fd passes to the Vulkan implementation; fd stays for the CPU. */
    vktest_buffer buffer_a(*this, test_size,
                           VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT, 0);
    import_dmabuf_into_buffer(buffer_a, dup_fd, false);
    vktest_buffer buffer_b(*this, test_size,
                           VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT, 0);
    buffer_b.create();

    uint8_t *reference = static_cast<uint8_t *>(malloc(test_size));
    QARN_UTF_ASSERT_P(nullptr, !=, (reference));
    memset(reference, 1, test_size);
    fd_map = qarn_tpi_map_dma_buf_raw(fd, test_size);
    // clang-format off
    QARN_UTF_ASSERT(fd_map != ((void *) -1));
    // clang-format on
    memset(fd_map, 1, test_size);
    err = qarn_tpi_unmap_dma_buf_raw(fd, fd_map, test_size);
    QARN_UTF_ASSERT(err == 0);

    buffer_a.transfer_ownership(m_queue_family_index);
    buffer_a.copy_to(buffer_b);
    void *copy_map = buffer_b.map(0, test_size);
    QARN_UTF_ASSERT_P(nullptr, !=, (copy_map));
    QARN_UTF_EXPECT_I(memcmp(reference, copy_map, test_size), ==, 0);

    memset(reference, 2, test_size);
    memset(copy_map, 2, test_size);
    buffer_b.unmap();
    buffer_b.copy_to(buffer_a);
    buffer_a.transfer_ownership(VK_QUEUE_FAMILY_FOREIGN_EXT);

    fd_map = qarn_tpi_map_dma_buf_raw(fd, test_size);
    // clang-format off
    QARN_UTF_ASSERT(fd_map != ((void *) -1));
    // clang-format on
    QARN_UTF_EXPECT_I(memcmp(fd_map, reference, test_size), ==, 0);
    err = qarn_tpi_unmap_dma_buf_raw(fd, fd_map, test_size);
    QARN_UTF_ASSERT(err == 0);

    /* Back to the exporter (a plain close would keep its device open). */
    qarn_tpi_destroy_dma_buf_raw(fd);
    free(reference);
}

void dmabuf_fd_memory_props(qarn_utf_suite *suite)
{
    QARN_UTF_ASSERT_P(nullptr, !=, suite);
    external_memory_dmabuf_test test(suite);
    test.check_dmabuf_fd_memory_props();
}

void import_dmabuf_buffer(qarn_utf_suite *suite)
{
    QARN_UTF_ASSERT_P(nullptr, !=, suite);
    external_memory_dmabuf_test test(suite);
    test.check_import_dmabuf_buffer();
}
