/* Registration of the WSI suites. Tests join the tables below in the order they run. */

#include "external_read_tests.h"
#include "qarn_vulkan_suites.h"
#include "qarn_vulkan_wsi_acquire_tests.h"
#include "qarn_vulkan_wsi_display_tests.h"
#include "qarn_vulkan_wsi_front_buffer_test.h"
#include "qarn_vulkan_wsi_khr_device_group.h"
#include "qarn_vulkan_wsi_swapchain_image_tests.h"
#include "swapchain_render_tests.h"
#include "textured_triangle_tests.h"
#include "wsi_fixture.h"

namespace
{
// One row of a test table, turned into a registered test by add_tests. The id is written out and
// not derived from the position, so a row can move without changing its test's number.
struct wsi_test_entry
{
    // No id occurs twice across the two tables: the display table holds 7 to 13, which this
    // suite's table leaves out.
    uint32_t id;
    const char *name;
    qarn_utf_test_func function;
    /* Added with these flags; 0 takes the suite's default. */
    qarn_utf_test_flags explicit_flags;
};

// The rows do not follow the ids everywhere: 40 stands between 37 and 38, so sorting the table
// would change the run order. A new row needs an id that neither table uses. Rows with
// QARN_UTF_TEST_FLAG_GENERIC name the same flag that the suite is created with, so they are
// registered by the other call but with that same value.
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
    {17, "swapchain_wait_for_acquire_fence", swapchain_wait_for_acquire_fence, 0},
    {18, "no_timeout_unblocked_acquire", no_timeout_unblocked_acquire, 0},
    {19, "blocking_timeout_unblocked_acquire", blocking_timeout_unblocked_acquire, 0},
    {20, "long_timeout_unblocked_acquire", long_timeout_unblocked_acquire, 0},
    {21, "no_timeout_blocked_acquire", no_timeout_blocked_acquire, 0},
    {22, "short_timeout_blocked_acquire", short_timeout_blocked_acquire, 0},
    {23, "blocking_timeout_pending_acquire", blocking_timeout_pending_acquire, 0},
    {24, "timeout_normal_usecase", timeout_normal_usecase, 0},
    {25, "device_group_present_modes", device_group_present_modes, QARN_UTF_TEST_FLAG_GENERIC},
    {26, "device_group_present_rectangles", device_group_present_rectangles, QARN_UTF_TEST_FLAG_GENERIC},
    {27, "front_buffer_demand_refresh", front_buffer_demand_refresh, 0},
    {28, "front_buffer_continuous_refresh", front_buffer_continuous_refresh, 0},
    {37, "mrt_swapchain_optimal_internal_linear_swapchain", mrt_swapchain_optimal_internal_linear_swapchain,
     0},
    {40, "mrt_swapchain_linear_internal_linear_swapchain", mrt_swapchain_linear_internal_linear_swapchain, 0},
    {38, "mrt_swapchain_optimal_internal_optimal_swapchain", mrt_swapchain_optimal_internal_optimal_swapchain,
     0},
    {39, "mrt_swapchain_linear_internal_optimal_swapchain", mrt_swapchain_linear_internal_optimal_swapchain,
     0},
    {41, "layout_transition", layout_transition, 0},
    {44, "swapchain_create_and_bind_images", swapchain_create_and_bind_images, QARN_UTF_TEST_FLAG_GENERIC},
    {45, "swapchain_image_memory_aliasing", swapchain_image_memory_aliasing, QARN_UTF_TEST_FLAG_GENERIC},
    {46, "swapchain_image_memory_aliasing_crc", swapchain_image_memory_aliasing_crc,
     QARN_UTF_TEST_FLAG_GENERIC},
    {50, "maximum_size_image_presentable_render", maximum_size_image_presentable_render, 0},
    {53, "draw_textured_triangles_mailbox", draw_textured_triangles_mailbox, QARN_UTF_TEST_FLAG_GENERIC},
};

// Every row leaves its flags at 0, so these tests take the expected-failure flag that their suite
// is created with. A row given explicit flags here would be registered with those instead.
const wsi_test_entry vulkan_wsi_display_tests[] = {
    {7, "get_physical_device_display_properties", get_physical_device_display_properties, 0},
    {8, "get_display_mode_properties", get_display_mode_properties, 0},
    {9, "create_display_mode", create_display_mode, 0},
    {10, "get_physical_device_display_plane_properties", get_physical_device_display_plane_properties, 0},
    {11, "get_display_plane_supported_displays", get_display_plane_supported_displays, 0},
    {12, "get_display_plane_capabilities", get_display_plane_capabilities, 0},
    {13, "create_display_plane_surface", create_display_plane_surface, 0},
};

// Registers the rows in table order. The count is a number of rows and not of bytes, and a count
// of 0 adds nothing.
void add_tests(qarn_utf_suite *suite, const wsi_test_entry *entries, size_t count)
{
    for (size_t i = 0; i < count; ++i)
    {
        const wsi_test_entry &entry = entries[i];
        // Zero serves as the mark for no flags of its own, so a row cannot ask for an explicit
        // flag value of 0.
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

// Links three suites behind previous in the order vulkan_wsi, vulkan_wsi_display,
// vulkan_wsi_syncfd, each one given the suite before it. The last is returned so that the caller
// can continue the chain from there. On NULL the caller gives up the whole run, so suites already
// made at that point are never run.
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

    // Tests are added only once both suites exist, so a failed creation returns before any test is
    // registered. The division turns the array's byte size into its row count, which keeps the
    // call right when rows are added.
    add_tests(vulkan_wsi, vulkan_wsi_tests, sizeof(vulkan_wsi_tests) / sizeof(vulkan_wsi_tests[0]));
    add_tests(vulkan_wsi_display, vulkan_wsi_display_tests,
              sizeof(vulkan_wsi_display_tests) / sizeof(vulkan_wsi_display_tests[0]));

    qarn_utf_suite *vulkan_wsi_syncfd = qarn_utf_suite_create_with_flags(
        pool, "vulkan_wsi_syncfd", 1, wsi_fixture_create_headless, wsi_fixture_destroy, result_set,
        vulkan_wsi_display, QARN_UTF_TEST_FLAG_GENERIC);
    // A suite can also come back non-null but already marked fatal, and that is treated like a
    // failed creation.
    if (vulkan_wsi_syncfd == NULL || vulkan_wsi_syncfd->result_state == QARN_UTF_RESULT_FATAL)
    {
        return NULL;
    }
    return vulkan_wsi_syncfd;
}
