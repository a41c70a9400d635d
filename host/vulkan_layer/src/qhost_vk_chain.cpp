/*
 * Searches and edits Vulkan pNext chains, so that a layer can look at a call's extension
 * structures and pass on a changed set. A writable chain is edited in place: qhost_vk_unlinked
 * takes one structure out and puts it back when it is destroyed. A read-only chain goes through
 * qhost_vk_chain::rebuild, which copies just the front part that has to change and links it to the
 * caller's remaining structures. The caller's chain must therefore outlive both kinds of object.
 */
#include "qhost_vk_chain.h"

#include <algorithm>
#include <string.h>

// Returns the first match as a pointer into the caller's chain, or null. The first structure
// itself is tested too, unlike in qhost_vk_unlinked.
const VkBaseInStructure *qhost_vk_find(const void *chain, VkStructureType type)
{
    for (auto *s = static_cast<const VkBaseInStructure *>(chain); s != nullptr; s = s->pNext)
    {
        if (s->sType == type)
        {
            return s;
        }
    }
    return nullptr;
}

qhost_vk_unlinked::qhost_vk_unlinked(void *head, VkStructureType type)
{
    // Starts behind the head, which has no predecessor to relink and so cannot be taken out. The
    // first match alone is removed.
    for (auto *s = static_cast<VkBaseOutStructure *>(head); s != nullptr && s->pNext != nullptr; s = s->pNext)
    {
        if (s->pNext->sType == type)
        {
            m_previous = s;
            m_taken = s->pNext;
            s->pNext = m_taken->pNext;
            return;
        }
    }
}

qhost_vk_unlinked::~qhost_vk_unlinked()
{
    if (m_taken != nullptr)
    {
        // The taken structure kept its own pNext, so this one link restores the chain. With
        // several removals on one chain, undo them in reverse order.
        m_previous->pNext = m_taken;
    }
}

size_t qhost_vk_chain::size_of(VkStructureType type)
{
    switch (type)
    {
    case VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_EXTERNAL_IMAGE_FORMAT_INFO:
        return sizeof(VkPhysicalDeviceExternalImageFormatInfo);
    case VK_STRUCTURE_TYPE_IMAGE_FORMAT_LIST_CREATE_INFO:
        return sizeof(VkImageFormatListCreateInfo);
    case VK_STRUCTURE_TYPE_IMAGE_STENCIL_USAGE_CREATE_INFO:
        return sizeof(VkImageStencilUsageCreateInfo);
    case VK_STRUCTURE_TYPE_EXTERNAL_MEMORY_IMAGE_CREATE_INFO:
        return sizeof(VkExternalMemoryImageCreateInfo);
    case VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_IMAGE_VIEW_IMAGE_FORMAT_INFO_EXT:
        return sizeof(VkPhysicalDeviceImageViewImageFormatInfoEXT);
    case VK_STRUCTURE_TYPE_IMAGE_SWAPCHAIN_CREATE_INFO_KHR:
        return sizeof(VkImageSwapchainCreateInfoKHR);
    case VK_STRUCTURE_TYPE_IMAGE_DRM_FORMAT_MODIFIER_LIST_CREATE_INFO_EXT:
        return sizeof(VkImageDrmFormatModifierListCreateInfoEXT);
    case VK_STRUCTURE_TYPE_IMAGE_DRM_FORMAT_MODIFIER_EXPLICIT_CREATE_INFO_EXT:
        return sizeof(VkImageDrmFormatModifierExplicitCreateInfoEXT);
    case VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_IMAGE_DRM_FORMAT_MODIFIER_INFO_EXT:
        return sizeof(VkPhysicalDeviceImageDrmFormatModifierInfoEXT);
    case VK_STRUCTURE_TYPE_IMAGE_COMPRESSION_CONTROL_EXT:
        return sizeof(VkImageCompressionControlEXT);
    case VK_STRUCTURE_TYPE_IMAGE_PLANE_MEMORY_REQUIREMENTS_INFO:
        return sizeof(VkImagePlaneMemoryRequirementsInfo);
    case VK_STRUCTURE_TYPE_BIND_IMAGE_PLANE_MEMORY_INFO:
        return sizeof(VkBindImagePlaneMemoryInfo);
    case VK_STRUCTURE_TYPE_BIND_IMAGE_MEMORY_DEVICE_GROUP_INFO:
        return sizeof(VkBindImageMemoryDeviceGroupInfo);
    case VK_STRUCTURE_TYPE_BIND_IMAGE_MEMORY_SWAPCHAIN_INFO_KHR:
        return sizeof(VkBindImageMemorySwapchainInfoKHR);
    default:
        // Zero means unknown, and rebuild then refuses to copy. A type added above must also fit
        // into an element of m_copies.
        return 0;
    }
}

bool qhost_vk_chain::rebuild(const void *chain, std::initializer_list<VkStructureType> dropped,
                             VkStructureType changed)
{
    m_copies.clear();
    m_head = chain;
    m_changed = nullptr;
    auto touched = [&](VkStructureType type)
    { return type == changed || std::find(dropped.begin(), dropped.end(), type) != dropped.end(); };

    size_t count = 0;
    size_t last = 0;
    for (auto *s = static_cast<const VkBaseInStructure *>(chain); s != nullptr; s = s->pNext)
    {
        ++count;
        if (touched(s->sType))
        {
            last = count;
        }
    }
    // Nothing to change, so the caller's chain is used as it is, even if it holds types of unknown
    // size.
    if (last == 0)
    {
        return true;
    }

    /* Sized once: the copies link to each other. */
    m_copies.resize(last);
    // For A, B, C, D with C dropped, last is 3: A and B are copied, and B's copy points to the
    // caller's D.
    size_t used = 0;
    const void *rest = nullptr;
    auto *s = static_cast<const VkBaseInStructure *>(chain);
    for (size_t i = 0; i < last; ++i, s = s->pNext)
    {
        rest = s->pNext;
        // Tested before the size, so a dropped structure may be of unknown type. A type that is
        // both changed and dropped is kept.
        if (s->sType != changed && touched(s->sType))
        {
            continue;
        }
        const size_t size = size_of(s->sType);
        if (size == 0)
        {
            m_copies.clear();
            return false;
        }
        memcpy(&m_copies[used], s, size);
        if (s->sType == changed)
        {
            m_changed = &m_copies[used].base;
        }
        ++used;
    }
    for (size_t i = 0; i + 1 < used; ++i)
    {
        m_copies[i].base.pNext = &m_copies[i + 1].base;
    }
    // Everything up to the last match was dropped, so the chain starts at the caller's next
    // structure, or is empty.
    if (used == 0)
    {
        m_head = rest;
        return true;
    }
    m_copies[used - 1].base.pNext =
        const_cast<VkBaseOutStructure *>(static_cast<const VkBaseOutStructure *>(rest));
    m_head = &m_copies[0].base;
    return true;
}
