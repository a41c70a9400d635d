#ifndef TEXTURED_TRIANGLE_TESTS_H
#define TEXTURED_TRIANGLE_TESTS_H

/* The default textured quad drawn into presentable images: 200 animated frames in one present
 * mode, and the timing of one frame's present against the queue's idle wait. */

#include <stdint.h>

#include <vulkan/vulkan.h>

#include "qarn_utf.h"
#include "vktest_base.h"
#include "vktest_pipeline.h"

class draw_textured_triangles_test : public vktest_base
{
  public:
    explicit draw_textured_triangles_test(qarn_utf_suite *suite);
    ~draw_textured_triangles_test() override;

    /* VK_ERROR_INITIALIZATION_FAILED without a device, VKTEST_USAGE_UNSUPPORTED after a Skip,
     * else what create_swapchain answered. */
    VkResult init(VkPresentModeKHR mode);
    void draw_frames();

    vktest_textured_pipeline m_pipeline;
};

class queue_present_khr_test : public vktest_base
{
  public:
    explicit queue_present_khr_test(qarn_utf_suite *suite);
    ~queue_present_khr_test() override;

    /* False when the test must end (no device, or the surface lacks the usage). */
    bool init();
    /* False while a frame's present and idle wait together stay under 2 s. */
    bool time_present_frame();

    vktest_textured_pipeline m_pipeline;
};

/* The frames drawn by draw_textured_triangles_test::draw_frames. */
#define DRAW_TEXTURED_TRIANGLES_FRAMES 200u

/* Moves the quad's vertices one frame on (six vertices of x, y, z, w, u, v). */
void move_textured_triangle_vertices(float *vertices);

void run_draw_textured_triangles(qarn_utf_suite *suite, VkPresentModeKHR mode);
void draw_textured_triangles_fifo(qarn_utf_suite *suite);
void draw_textured_triangles_mailbox(qarn_utf_suite *suite);
void queue_present_khr(qarn_utf_suite *suite);

#endif
