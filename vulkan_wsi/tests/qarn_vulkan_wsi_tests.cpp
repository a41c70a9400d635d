/* Registration of the WSI suites. Tests join the tables below in the order they run. */

#include "external_read_tests.h"
#include "qarn_vulkan_suites.h"
#include "swapchain_render_tests.h"
#include "textured_triangle_tests.h"
#include "wsi_fixture.h"

namespace
{
struct wsi_test_entry
{
    uint32_t id;
    const char *name;
    qarn_utf_test_func function;
    /* Added with these flags; 0 takes the suite's default. */
    qarn_utf_test_flags explicit_flags;
};

const wsi_test_entry vulkan_wsi_tests[] = {
    {1, "draw_textured_triangles_fifo", draw_textured_triangles_fifo, QARN_UTF_TEST_FLAG_GENERIC},
    {2, "external_read_barrier_transition", external_read_barrier_transition, 0},
    {3, "external_read_subpass_transition", external_read_subpass_transition, 0},
    {4, "mrt_swapchain", mrt_swapchain, 0},
    {5, "queue_present_khr", queue_present_khr, 0},
    {6, "swapchain_image_load_store_usage", swapchain_image_load_store_usage, 0},
    {14, "swapchain_acquire_present_multi_images", swapchain_acquire_present_multi_images, 0},
    {15, "swapchain_create_destroy_multi_swapchains", swapchain_create_destroy_multi_swapchains, 0},
    {16, "swapchain_queue_present_with_old_swapchain", swapchain_queue_present_with_old_swapchain, 0},
    {37, "mrt_swapchain_optimal_internal_linear_swapchain", mrt_swapchain_optimal_internal_linear_swapchain,
     0},
    {40, "mrt_swapchain_linear_internal_linear_swapchain", mrt_swapchain_linear_internal_linear_swapchain, 0},
    {38, "mrt_swapchain_optimal_internal_optimal_swapchain", mrt_swapchain_optimal_internal_optimal_swapchain,
     0},
    {39, "mrt_swapchain_linear_internal_optimal_swapchain", mrt_swapchain_linear_internal_optimal_swapchain,
     0},
    {53, "draw_textured_triangles_mailbox", draw_textured_triangles_mailbox, QARN_UTF_TEST_FLAG_GENERIC},
};

void add_tests(qarn_utf_suite *suite, const wsi_test_entry *entries, size_t count)
{
    for (size_t i = 0; i < count; ++i)
    {
        const wsi_test_entry &entry = entries[i];
        if (entry.explicit_flags != 0)
        {
            qarn_utf_test_add_with_flags(suite, entry.id, entry.name, entry.function, entry.explicit_flags);
        }
        else
        {
            qarn_utf_test_add(suite, entry.id, entry.name, entry.function);
        }
    }
}
} // namespace

qarn_utf_suite *register_vulkan_wsi_suites(qarn_utf_mempool *pool, qarn_utf_result_set *result_set,
                                           qarn_utf_suite *previous)
{
    qarn_utf_suite *vulkan_wsi =
        qarn_utf_suite_create_with_flags(pool, "vulkan_wsi", 1, wsi_fixture_create, wsi_fixture_destroy,
                                         result_set, previous, QARN_UTF_TEST_FLAG_GENERIC);
    if (vulkan_wsi == NULL)
    {
        return NULL;
    }
    /* The display tests are expected failures: they need a connected display. */
    qarn_utf_suite *vulkan_wsi_display = qarn_utf_suite_create_with_flags(
        pool, "vulkan_wsi_display", 1, wsi_display_fixture_create, wsi_fixture_destroy, result_set,
        vulkan_wsi, QARN_UTF_TEST_FLAG_EXPECTEDFAILURE);
    if (vulkan_wsi_display == NULL)
    {
        return NULL;
    }

    add_tests(vulkan_wsi, vulkan_wsi_tests, sizeof(vulkan_wsi_tests) / sizeof(vulkan_wsi_tests[0]));

    qarn_utf_suite *vulkan_wsi_syncfd = qarn_utf_suite_create_with_flags(
        pool, "vulkan_wsi_syncfd", 1, wsi_fixture_create_headless, wsi_fixture_destroy, result_set,
        vulkan_wsi_display, QARN_UTF_TEST_FLAG_GENERIC);
    if (vulkan_wsi_syncfd == NULL || vulkan_wsi_syncfd->result_state == QARN_UTF_RESULT_FATAL)
    {
        return NULL;
    }
    return vulkan_wsi_syncfd;
}
