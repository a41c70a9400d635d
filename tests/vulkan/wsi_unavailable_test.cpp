/* The WSI tests on a platform without window-system integration: each records one Skip and
 * creates nothing. This program links the framework with a platform answer of its own. */

#include "vktest_test_support.h"

#include <string>

#include "external_read_tests.h"
#include "swapchain_render_tests.h"
#include "textured_triangle_tests.h"

// Answers true for the whole program, then calls the listed test functions and requires from each
// one Skip record with a fixed text, a normal end and no output. The answer stands outside the
// unnamed namespace because it needs external linkage: inside it, the framework could not bind to
// this definition.
bool platform_wsi_unavailable()
{
    return true;
}

namespace
{
class wsi_unavailable_test : public vk_suite_test
{
};

TEST_F(wsi_unavailable_test, every_wsi_test_records_skip_and_creates_nothing)
{
    struct
    {
        // Names the running entry in failure messages.
        const char *name;
        qarn_utf_test_func function;
    } const tests[] = {
        {"draw_textured_triangles_fifo", draw_textured_triangles_fifo},
        {"draw_textured_triangles_mailbox", draw_textured_triangles_mailbox},
        {"queue_present_khr", queue_present_khr},
        {"external_read_barrier_transition", external_read_barrier_transition},
        {"external_read_subpass_transition", external_read_subpass_transition},
        {"mrt_swapchain", mrt_swapchain},
        {"mrt_swapchain_optimal_internal_linear_swapchain", mrt_swapchain_optimal_internal_linear_swapchain},
        {"mrt_swapchain_linear_internal_linear_swapchain", mrt_swapchain_linear_internal_linear_swapchain},
        {"mrt_swapchain_optimal_internal_optimal_swapchain",
         mrt_swapchain_optimal_internal_optimal_swapchain},
        {"mrt_swapchain_linear_internal_optimal_swapchain", mrt_swapchain_linear_internal_optimal_swapchain},
        {"swapchain_image_load_store_usage", swapchain_image_load_store_usage},
        {"swapchain_acquire_present_multi_images", swapchain_acquire_present_multi_images},
        {"swapchain_create_destroy_multi_swapchains", swapchain_create_destroy_multi_swapchains},
        {"swapchain_queue_present_with_old_swapchain", swapchain_queue_present_with_old_swapchain},
    };
    for (const auto &t : tests)
    {
        // The suite keeps the results of earlier entries, so the expected count is relative to
        // this one.
        const size_t before = result_count();
        stdout_capture capture;
        capture.start();
        const bool ended = run([&]() { t.function(m_suite); });
        // Stopped before the checks below, so that their messages reach the real output.
        const std::string console = capture.stop();
        EXPECT_TRUE(ended) << t.name;
        // An assertion, not an expectation: the two checks after it read the newest record, which
        // belongs to this entry only if exactly one was added. Otherwise they would judge an
        // earlier test's Skip.
        ASSERT_EQ(result_count(), before + 1) << t.name;
        EXPECT_EQ(last_kind(), QARN_UTF_RESULT_SKIP) << t.name;
        // The whole text is compared, so a Skip for some other reason does not pass.
        EXPECT_EQ(last_message(), "WSI support is not implemented in the framework.") << t.name;
        EXPECT_EQ(console, "") << t.name << ": no instance, device or window is made";
    }
}
} // namespace
