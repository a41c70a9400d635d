#ifndef QARN_VULKAN_WSI_EXTERNAL_MEMORY_TESTS_H
#define QARN_VULKAN_WSI_EXTERNAL_MEMORY_TESTS_H

/* The external-memory suites' tests: the buffer capability queries for dma-bufs and for the
 * other handle types, and the tests that only record why they cannot run. */

#include <stdint.h>

#include <vulkan/vulkan.h>

#include "qarn_utf.h"
#include "vktest_base.h"

/* The handle types other than dma-buf, in the order they are asked about. */
extern const VkExternalMemoryHandleTypeFlagBits external_memory_other_handle_types[7];

class external_memory_generic_test : public vktest_base
{
  public:
    explicit external_memory_generic_test(qarn_utf_suite *suite);
    ~external_memory_generic_test() override;

    /* Device set-up, then the queries below; both end early (after a recorded Skip or Fatal)
     * when the device cannot be set up. */
    void check_caps_unsupported();
    void check_caps_dmabuf();

    /* The queries alone, on a device already set up. */
    void query_caps_unsupported();
    void query_caps_dmabuf();

  private:
    bool init_device();
};

void capabilities_unsupported(qarn_utf_suite *test_suite);
void capabilities_dmabuf(qarn_utf_suite *test_suite);

/* Record Skip "Platform does not support protected memory." */
void dmabuf_protected_fd_memory_props(qarn_utf_suite *suite);
void import_dmabuf_buffer_protected(qarn_utf_suite *suite);
void dma_buffer_protected_rgb(qarn_utf_suite *suite);
void dma_buffer_protected_yuv(qarn_utf_suite *suite);
void dma_buffer_protected_yuv_disjoint(qarn_utf_suite *suite);
/* Records Skip "AFRC not supported." */
void dma_buffer_bind_and_sample_yuv_afrc(qarn_utf_suite *suite);

#endif
