#ifndef SWAPCHAIN_RENDER_TESTS_H
#define SWAPCHAIN_RENDER_TESTS_H

/* Rendering into presentable images: several render targets with a swapchain image, storage
 * loads and stores on swapchain images, several images held at once, and several swapchains. */

#include <stdint.h>
#include <vector>

#include <vulkan/vulkan.h>

#include "qarn_utf.h"
#include "vktest_base.h"
#include "vktest_image.h"
#include "vktest_pipeline.h"
#include "vktest_readback.h"

/* ---- Several render targets --------------------------------------------------------------- */

#define MRT_INTERNAL_IMAGE_COUNT 3u

class mrt_swapchain_test : public vktest_base
{
  public:
    mrt_swapchain_test(qarn_utf_suite *suite, uint32_t width, uint32_t height);
    ~mrt_swapchain_test() override;

    bool init_device();
    void create_internal_images(bool optimal, uint32_t width, uint32_t height);
    void create_render_targets();
    void init_internal_layouts();
    void clear_targets(uint32_t image_index);
    void transition_to_attachment(uint32_t image_index);
    void transition_to_present(const VkSemaphore *wait, uint32_t image_index);
    void draw_and_check();
    void release_internal_images();

    vktest_image **m_mrt_internal_images;
    vktest_image_view **m_mrt_internal_image_views;
    bool m_clear_by_transfer;
    vktest_pipeline m_pipeline;
    /* Size of the framebuffers: the window's, cut to internal image 0's. */
    VkExtent2D m_framebuffer_size;
};

/* Judges the four read-back render targets: a one-texel magenta border of the first pass
 * around the second pass's colour, and, on a presentable image larger than the render area,
 * the transfer clear's blue in its corners. */
class mrt_readback_checker : public readback_checker
{
  public:
    mrt_readback_checker(VkFormat format, VkRect2D area) : m_format(format), m_area(area) {}
    ~mrt_readback_checker() override;

    bool check(const std::vector<readback_data> &images) override;
    bool check_corners(const readback_data &image);

    VkFormat m_format;
    VkRect2D m_area;
};

void mrt_swapchain(qarn_utf_suite *suite);
void run_mrt_swapchain_variant(qarn_utf_suite *suite, bool optimal_internal, bool optimal_swapchain);
void mrt_swapchain_optimal_internal_linear_swapchain(qarn_utf_suite *suite);
void mrt_swapchain_optimal_internal_optimal_swapchain(qarn_utf_suite *suite);
void mrt_swapchain_linear_internal_optimal_swapchain(qarn_utf_suite *suite);
void mrt_swapchain_linear_internal_linear_swapchain(qarn_utf_suite *suite);

/* ---- Storage loads and stores ------------------------------------------------------------- */

class swapchain_image_load_store_usage_test : public vktest_base
{
  public:
    explicit swapchain_image_load_store_usage_test(qarn_utf_suite *suite);
    ~swapchain_image_load_store_usage_test() override;

    void setup_and_run();
    void create_readback_image();
    void create_normal_image();
    void create_shader_stages(VkImageViewType view_type);
    void create_pipeline();
    void create_semaphores();
    void run();
    /* One pass: A stores to the swapchain image, B loads from it. */
    void run_pass(bool store_to_swapchain, vktest_command_buffer &command_buffer, vktest_queue &queue);
    /* The byte checks of texel (width - 1, height - 1) against twice the reference. */
    void check_bottom_right(const uint8_t *br);

    uint8_t m_reference_data[4];
    VkFramebufferCreateInfo m_scratch_framebuffer_info;
    VkFramebuffer m_scratch_framebuffer;
    VkRenderPass m_scratch_renderpass;
    vktest_image *m_readback_image;
    vktest_image_view *m_readback_image_view;
    vktest_image *m_normal_image;
    vktest_image_view *m_normal_image_view;
    VkSemaphore m_acquire_sem;
    VkSemaphore m_render_complete_sem;
    vktest_textured_pipeline m_pipeline;
};

void swapchain_image_load_store_usage(qarn_utf_suite *suite);

/* ---- Several images at once --------------------------------------------------------------- */

#define MULTI_IMAGES_MAX_HELD   3u
#define MULTI_IMAGES_ITERATIONS 100u

class swapchain_acquire_present_multi_images_test : public vktest_base
{
  public:
    explicit swapchain_acquire_present_multi_images_test(qarn_utf_suite *suite);
    ~swapchain_acquire_present_multi_images_test() override;

    void setup_and_run();
    void run();
    void acquire_and_clear(VkSemaphore *acquire_complete_sem, uint32_t *image_index,
                           VkSemaphore *render_complete_sem, VkCommandBuffer *command_buffers);
    void present_images(VkSemaphore *render_complete_sem, uint32_t *image_index, bool reverse);

    uint32_t m_num_images;
    vktest_textured_pipeline m_pipeline;
};

void swapchain_acquire_present_multi_images(qarn_utf_suite *suite);

/* ---- Several swapchains ------------------------------------------------------------------- */

struct test_chain
{
    VkSwapchainKHR chain;
    VkImage *images;
    VkImageView *views;
    VkFramebuffer *framebuffers;
    VkSemaphore *acquire_semaphores;
    VkSemaphore *render_semaphores;
    uint32_t image_count;
};

class multi_swapchains_test : public vktest_base
{
  public:
    explicit multi_swapchains_test(qarn_utf_suite *suite);
    ~multi_swapchains_test() override;

    bool init();
    void choose_format_and_mode();
    /* The create info of every chain of these tests, by the framework's choice rules. */
    VkSwapchainCreateInfoKHR chain_create_info(VkSwapchainKHR old_swapchain);
    VkResult create_chain(uint32_t test_chain_index, VkSwapchainKHR old_swapchain);
    void get_chain_images(uint32_t test_chain_index);
    void create_chain_views(uint32_t test_swapchain_index);
    VkResult acquire_image(uint32_t test_chain_index, uint32_t *image_index);
    void clear_image(uint32_t test_chain_index, uint32_t image_index, VkCommandBuffer cmdbuffer);
    void destroy_chain_objects(uint32_t test_chain_index);
    void create_destroy();
    void present_with_old_swapchain();

    VkSurfaceCapabilitiesKHR m_surface_caps;
    VkSurfaceFormatKHR m_surface_format;
    VkPresentModeKHR m_present_mode;
    test_chain m_test_chains[2];
    vktest_textured_pipeline m_pipeline;
};

#define MULTI_SWAPCHAINS_CREATE_DESTROY_ROUNDS 50u

void swapchain_create_destroy_multi_swapchains(qarn_utf_suite *suite);
void swapchain_queue_present_with_old_swapchain(qarn_utf_suite *suite);

#endif
