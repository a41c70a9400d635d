/* The framework built with a GPU vendor id that no device has, run through the framework's own
 * run loop: the first test records Fatal "Failed to find qarn device" and every later test of
 * the run is skipped. */

#include "vktest_test_support.h"

#include <string>
#include <vector>

#include "wsi_fixture.h"

/* This program's build setting: a vendor no driver reports. */
const uint32_t vktest_configured_vendor_id = 0x1;

namespace
{
// Starts true, so the later EXPECT_FALSE also proves that the test body ran and stored a false
// answer.
bool init_answer = true;

void wrong_vendor(qarn_utf_suite *suite)
{
    vktest_base base(suite, 0, 0, 64, 64);
    use_validation(base);
    const char *instance_extensions[] = {"VK_KHR_surface"};
    const char *device_extensions[] = {"VK_KHR_swapchain"};
    base.set_extensions(instance_extensions, 1, device_extensions, 1);
    init_answer = base.init_instance_device();
    // Returning here leaves the pass unrecorded and destroys base in the normal way; the pass text
    // must therefore be missing from the output.
    if (!init_answer)
    {
        return;
    }
    qarn_utf_test_pass("a device was found");
}

bool later_ran = false;
void later(qarn_utf_suite *)
{
    later_ran = true;
}

int build_suites(qarn_utf_test_spec *spec)
{
    qarn_utf_mempool result_pool, suite_pool;
    qarn_utf_result_set *result_set = nullptr;
    const int status = qarn_utf_test_init_pools(&result_pool, &suite_pool, &result_set);
    if (status != 0)
    {
        return status;
    }
    qarn_utf_suite *suite = qarn_utf_suite_create_with_flags(&suite_pool, "vulkan_wsi", 1, wsi_fixture_create,
                                                             wsi_fixture_destroy, result_set, nullptr,
                                                             QARN_UTF_TEST_FLAG_GENERIC);
    if (suite == nullptr)
    {
        return 5;
    }
    // The order matters: "later" can only show the skip if the fatal result comes before it. The
    // ids 1 and 2 appear in the expected output as [0x0001] and [0x0002].
    qarn_utf_test_add(suite, 1, "wrong_vendor", wrong_vendor);
    qarn_utf_test_add(suite, 2, "later", later);
    return qarn_utf_test_run_and_report(spec, suite, &result_pool, &suite_pool, &result_set);
}

TEST(wrong_vendor, records_fatal_and_skips_every_later_test)
{
    qarn_tpi_init();
    // Writable arrays, because argv holds char pointers and string literals are const. The count
    // passed below is 4, which leaves out the closing nullptr.
    char program[] = "vulkan_wrong_vendor_test";
    char skip[] = "--skip";
    char fatal[] = "--fatal";
    char no_monitor[] = "--no-monitor";
    char *argv[] = {program, skip, fatal, no_monitor, nullptr};
    stdout_capture capture;
    capture.start();
    const int status = qarn_utf_test_main(build_suites, nullptr, nullptr, 4, argv);
    // Capture ends before the first expectation, so that failure reports reach the real standard
    // output.
    const std::string out = capture.stop();
    qarn_tpi_term();

    EXPECT_NE(status, 0);
    EXPECT_FALSE(init_answer);
    EXPECT_FALSE(later_ran);
    EXPECT_NE(
        out.find("Fatal: S:{vulkan_wsi} T:{wrong_vendor [0x0001]} F:{VK_EXT_headless_surface [0x00]} D:{"),
        std::string::npos)
        << out;
    EXPECT_NE(out.find("} - Failed to find qarn device\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Skip: S:{vulkan_wsi} T:{later [0x0002]}"), std::string::npos) << out;
    EXPECT_NE(out.find("} - UTF: Earlier fatal result\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("a device was found"), std::string::npos) << out;

    const std::vector<std::string> reports = take_validation_messages();
    // front() is evaluated only when the expectation fails, which means the vector has an element;
    // on an empty vector it would be undefined.
    EXPECT_TRUE(reports.empty()) << reports.front();
}
} // namespace
