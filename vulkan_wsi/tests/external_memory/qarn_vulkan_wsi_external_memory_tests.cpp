/* Registration of the external-memory suites: dma-buf import and the other kinds of external
 * memory, each under the headless WSI fixture. Tests join their suites as they land. */

#include "qarn_vulkan_suites.h"
#include "wsi_fixture.h"

namespace
{
struct external_memory_suite_entry
{
    const char *name;
    uint32_t fixture_count;
};

/* In creation order, which is the order they run in. */
const external_memory_suite_entry external_memory_suites[] = {
    {"vulkan_wsi_external_memory_generic", 1},
    {"vulkan_wsi_external_memory_dma_buf", 1},
    {"vulkan_wsi_external_memory_dma_buf_render_rgb", 10},
    {"vulkan_wsi_external_memory_dma_buf_render_yuv", 10},
    {"vulkan_wsi_external_memory_dma_buf_render_yuv_afrc", 7},
    {"vulkan_wsi_external_memory_android_hwbuffer", 1},
    {"vulkan_wsi_external_memory_dma_buf_large_image", 1},
};
} // namespace

qarn_utf_suite *register_external_memory_suites(qarn_utf_mempool *pool, qarn_utf_result_set *result_set,
                                                qarn_utf_suite *previous)
{
    qarn_utf_suite *first = NULL;
    for (const external_memory_suite_entry &entry : external_memory_suites)
    {
        /* Creation appends to the chain that holds the suite it is given. */
        qarn_utf_suite *suite = qarn_utf_suite_create_with_flags(
            pool, entry.name, entry.fixture_count, wsi_fixture_create_headless, wsi_fixture_destroy,
            result_set, first != NULL ? first : previous, QARN_UTF_TEST_FLAG_GENERIC);
        if (suite == NULL)
        {
            return NULL;
        }
        first = first != NULL ? first : suite;
    }
    if (first->result_state == QARN_UTF_RESULT_FATAL)
    {
        return NULL;
    }
    return first;
}
