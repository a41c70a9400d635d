#ifndef QHOST_VK_CHAIN_H
#define QHOST_VK_CHAIN_H

/* Copies of the application's pNext chains with the layer's own structures left out or
 * changed, since the application's structures are const and the driver must not see the
 * extension's structures. */

#include <vulkan/vulkan.h>

#include <initializer_list>
#include <vector>

/* First structure of a chain with the given type, or null. */
const VkBaseInStructure *qhost_vk_find(const void *chain, VkStructureType type);

/* Output chains belong to the call: a structure is taken out for the call down and put back
 * when this object goes. */
class qhost_vk_unlinked
{
  public:
    qhost_vk_unlinked(void *head, VkStructureType type);
    ~qhost_vk_unlinked();
    qhost_vk_unlinked(const qhost_vk_unlinked &) = delete;
    qhost_vk_unlinked &operator=(const qhost_vk_unlinked &) = delete;
    /* The structure taken out, or null when the chain has none. */
    VkBaseOutStructure *taken() const
    {
        return m_taken;
    }

  private:
    VkBaseOutStructure *m_previous = nullptr;
    VkBaseOutStructure *m_taken = nullptr;
};

/* An input chain rebuilt from copies up to its last structure that is left out or changed;
 * the rest is the application's own. */
class qhost_vk_chain
{
  public:
    /* False when a structure that would have to be copied is one this layer does not know:
     * the chain then stays the application's. */
    bool rebuild(const void *chain, std::initializer_list<VkStructureType> dropped,
                 VkStructureType changed = VK_STRUCTURE_TYPE_MAX_ENUM);
    const void *head() const
    {
        return m_head;
    }
    /* The copy of the changed structure, or null. */
    VkBaseOutStructure *changed() const
    {
        return m_changed;
    }

  private:
    union any_struct
    {
        VkBaseOutStructure base;
        VkPhysicalDeviceExternalImageFormatInfo external_format;
        VkImageFormatListCreateInfo format_list;
        VkImageStencilUsageCreateInfo stencil_usage;
        VkExternalMemoryImageCreateInfo external_image;
        VkPhysicalDeviceImageViewImageFormatInfoEXT view_format;
        VkImageSwapchainCreateInfoKHR swapchain_image;
        VkImageDrmFormatModifierListCreateInfoEXT modifier_list;
        VkImageDrmFormatModifierExplicitCreateInfoEXT modifier_explicit;
        VkPhysicalDeviceImageDrmFormatModifierInfoEXT modifier_info;
        VkImageCompressionControlEXT compression;
        VkImagePlaneMemoryRequirementsInfo plane_requirements;
        VkBindImagePlaneMemoryInfo plane_bind;
        VkBindImageMemoryDeviceGroupInfo device_group_bind;
        VkBindImageMemorySwapchainInfoKHR swapchain_bind;
    };
    static size_t size_of(VkStructureType type);

    std::vector<any_struct> m_copies;
    const void *m_head = nullptr;
    VkBaseOutStructure *m_changed = nullptr;
};

#endif
