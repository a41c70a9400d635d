#ifndef QARN_VULKAN_WSI_ACQUIRE_TESTS_H
#define QARN_VULKAN_WSI_ACQUIRE_TESTS_H

/* vkAcquireNextImageKHR: its fence, and what it answers for the timeouts 0, 1000 ns and
 * blocking when images are free, when all are held and when another thread gives one back. */

#include <stdint.h>

#include <vulkan/vulkan.h>

#include "qarn_tpi.h"
#include "qarn_utf.h"
#include "vktest_base.h"
#include "vktest_pipeline.h"

/* No timeout, the long (and blocked short) timeout, and blocking. */
#define ACQUIRE_NO_TIMEOUT       0ull
#define ACQUIRE_LONG_TIMEOUT_NS  1000ull
#define ACQUIRE_BLOCKING_TIMEOUT UINT64_MAX
/* How long the pending acquire waits at most for the worker to give an image back. */
#define ACQUIRE_PENDING_LIMIT_NS 15000000000ull
/* How long the worker holds the image before it presents it. */
#define ACQUIRE_WORKER_DELAY_NS 5000000000ull

class swapchain_wait_for_acquire_fence_test : public vktest_base
{
  public:
    explicit swapchain_wait_for_acquire_fence_test(qarn_utf_suite *suite);
    ~swapchain_wait_for_acquire_fence_test() override;

    void run();
};

/* One image held by the test, with the semaphore its acquire signalled. Arrays of them come
 * from the suite's fixture pool, so a fatal check that leaves the test leaks none. */
struct exhausted_image
{
    uint32_t image_index;
    VkSemaphore semaphore;
    VkDevice device;
};

/* What the worker of the pending case gets; everything points into the test's stack and
 * object. The swapchain is externally synchronised: both threads use it under swapchain_lock. */
struct thread_parameters
{
    VkSwapchainKHR *swapchain;
    VkQueue *queue;
    PFN_vkQueuePresentKHR *present;
    uint32_t *image_index;
    /* Signalled once the image is in PRESENT_SRC_KHR; the present waits on it. */
    VkSemaphore *ready;
    qarn_tpi_mutex *swapchain_lock;
    /* Set by the worker after its present returned, under swapchain_lock. */
    bool *presented;
};

void *acquire_timeout_present_thread(void *parameters);

class acquire_timeout_test : public vktest_base
{
  public:
    explicit acquire_timeout_test(qarn_utf_suite *suite);
    ~acquire_timeout_test() override;

    bool init();
    void no_timeout_unblocked();
    void blocking_timeout_unblocked();
    void long_timeout_unblocked();
    void no_timeout_blocked();
    void short_timeout_blocked();
    void blocking_timeout_pending();
    void normal_usecase();

    vktest_textured_pipeline m_pipeline;

  private:
    void unblocked(uint64_t timeout);
    /* Acquires every image with timeout 0 into entries[first..]; answers the number acquired,
     * which must be count - first. */
    uint32_t exhaust(exhausted_image *entries, uint32_t first, uint32_t count);
    void release(exhausted_image *entries, uint32_t count);
    VkSemaphore create_semaphore();
    /* Moves an acquired image to PRESENT_SRC_KHR once its acquire semaphore signals, and
     * signals ready; waits for the queue. */
    void make_presentable(uint32_t image_index, VkSemaphore acquired, VkSemaphore ready);
};

void swapchain_wait_for_acquire_fence(qarn_utf_suite *suite);
void no_timeout_unblocked_acquire(qarn_utf_suite *suite);
void blocking_timeout_unblocked_acquire(qarn_utf_suite *suite);
void long_timeout_unblocked_acquire(qarn_utf_suite *suite);
void no_timeout_blocked_acquire(qarn_utf_suite *suite);
void short_timeout_blocked_acquire(qarn_utf_suite *suite);
void blocking_timeout_pending_acquire(qarn_utf_suite *suite);
void timeout_normal_usecase(qarn_utf_suite *suite);

#endif
