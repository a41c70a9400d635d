#ifndef QARN_VULKAN_WSI_FRONT_BUFFER_TEST_H
#define QARN_VULKAN_WSI_FRONT_BUFFER_TEST_H

/* Rendering into a shared presentable image (the front buffer) in the demand-refresh and
 * continuous-refresh present modes. */

#include <stdint.h>

#include <vulkan/vulkan.h>

#include "qarn_utf.h"
#include "vktest_base.h"
#include "vktest_pipeline.h"

class front_buffer_test : public vktest_base
{
  public:
    explicit front_buffer_test(qarn_utf_suite *suite);
    ~front_buffer_test() override;

    /* False when the test must end (a Skip or failure is recorded). */
    bool init(bool demand_refresh);
    void run(bool demand_refresh);

    VkSemaphore m_acquire_sem;
    VkSemaphore m_render_complete_sem;
    uint32_t m_swap_image_index;
    vktest_textured_pipeline m_pipeline;

  private:
    /* Clears the front buffer to the colour in one render pass and submits it. */
    void render_frame(const VkClearColorValue &colour, const VkSemaphore *wait_semaphore);
    void present_frame();
};

/* Whether the surface's shared presentable images support the usage; records a Skip when not. */
bool shared_present_usage_supported(vktest_base &base, VkImageUsageFlags usage);

void front_buffer_demand_refresh(qarn_utf_suite *suite);
void front_buffer_continuous_refresh(qarn_utf_suite *suite);

#endif
