#ifndef VKTEST_TEST_SUPPORT_H
#define VKTEST_TEST_SUPPORT_H

/* Support for the Vulkan framework's tests: a suite set up by hand around each test (so the
 * framework's checks record results and fatal checks jump back to the test), standard output
 * capture, and the validation messenger through which the Khronos validation layer's reports
 * fail the test that caused them. */

#include <gtest/gtest.h>

#include <setjmp.h>
#include <stdint.h>
#include <string>
#include <vector>

#include "qarn_utf.h"
#include "vktest_base.h"

/* Instance creation and destruction that attach a debug-utils messenger to every instance when
 * the loader offers VK_EXT_debug_utils; the messenger collects errors and validation warnings. */
VkResult VKAPI_CALL checked_create_instance(const VkInstanceCreateInfo *info,
                                            const VkAllocationCallbacks *allocator, VkInstance *instance);
void VKAPI_CALL checked_destroy_instance(VkInstance instance, const VkAllocationCallbacks *allocator);
/* Installs the two calls above on a target. */
void use_validation(vktest_target &target);
/* The reports collected so far, which are forgotten. */
std::vector<std::string> take_validation_messages();
/* Whether the tests run under the validation layer (the build's test environment says so). */
bool validation_layer_enabled();

/* Everything written to the standard output between start and stop. */
class stdout_capture
{
  public:
    void start();
    std::string stop();
    ~stdout_capture();

  private:
    FILE *m_file = nullptr;
    int m_saved = -1;
};

class vk_suite_test : public ::testing::Test
{
  protected:
    void SetUp() override;
    void TearDown() override;

    /* Runs body under the suite's jump buffer: true when it ended normally, false when a fatal
     * check left it. Objects the body uses must live outside it, so they can be destroyed after
     * a jump. */
    template <typename Body> bool run(Body body)
    {
        if (setjmp(m_suite->jump_buffer) == 0)
        {
            body();
            return true;
        }
        return false;
    }

    /* A test object on the running suite, with the validation messenger installed. */
    std::unique_ptr<vktest_base> make_base();
    /* The same, initialised with the given extensions (logging off); fails the test otherwise. */
    std::unique_ptr<vktest_base>
    make_device(std::vector<const char *> instance_extensions = {"VK_KHR_surface"},
                std::vector<const char *> device_extensions = {});

    size_t result_count() const;
    const qarn_utf_result *last_result() const;
    std::string last_message() const;
    int32_t last_kind() const;

    qarn_utf_test_spec m_spec;
    qarn_utf_mempool m_result_pool;
    qarn_utf_mempool m_suite_pool;
    qarn_utf_result_set *m_set = nullptr;
    qarn_utf_suite *m_suite = nullptr;
};

/* Source path of a framework file as check messages give it. */
std::string framework_source(const char *file);
/* True when text begins with prefix and ends with suffix. */
bool framed_by(const std::string &text, const std::string &prefix, const std::string &suffix);

#endif
