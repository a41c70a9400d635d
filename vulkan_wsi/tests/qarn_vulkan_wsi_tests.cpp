/* Registration of the WSI suites. Tests join the tables below in the order they run. */

#include "qarn_vulkan_suites.h"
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
    {5, "queue_present_khr", queue_present_khr, 0},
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
