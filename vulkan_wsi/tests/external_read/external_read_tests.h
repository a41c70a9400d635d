#ifndef EXTERNAL_READ_TESTS_H
#define EXTERNAL_READ_TESTS_H

/* A presentable image cleared by a render pass and moved to VK_IMAGE_LAYOUT_PRESENT_SRC_KHR,
 * by a barrier or by the render pass's final layout, must be readable by a transfer. */

#include <stdint.h>
#include <vector>

#include <vulkan/vulkan.h>

#include "qarn_utf.h"
#include "vktest_base.h"
#include "vktest_pipeline.h"
#include "vktest_readback.h"

/* The clear colour as bytes R, G, B, A. */
extern const uint8_t reference_color[4];

class external_read_test : public vktest_base, public readback_checker
{
  public:
    explicit external_read_test(qarn_utf_suite *suite);
    ~external_read_test() override;

    /* False when the test must end (no device, or the surface lacks the usage). */
    bool init(bool subpass_transition);
    void run(bool subpass_transition);
    bool check(const std::vector<readback_data> &images) override;

    vktest_textured_pipeline m_pipeline;
    VkSemaphore m_acquire_sem;
    uint32_t m_swap_image_index;
};

void external_read_barrier_transition(qarn_utf_suite *suite);
void external_read_subpass_transition(qarn_utf_suite *suite);

#endif
