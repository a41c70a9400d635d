/*
 * Runs each acquire case through run_acquire_timeout, which builds a fresh acquire_timeout_test,
 * sets up its swapchain with init and calls one member function as the body. The blocked cases
 * first take the images with exhaust, try one more acquire, then hand the entries to release. The
 * pending case shares its swapchain, queue and a flag with a worker thread, and a mutex orders
 * their use until the worker is joined. The last body renders and presents a run of frames,
 * accepting different results as the run goes on.
 */
#include "qarn_vulkan_wsi_acquire_tests.h"

#include "vktest_pool.h"

#include "qarn_tpi_utils.h"
#include "qarn_utf_check.h"
#include "vktest_shaders.h"
#include "wsi_test_setup.h"

namespace
{
/* Each try of the pending acquire: short, because the swapchain stays locked meanwhile. */
const uint64_t pending_poll_timeout_ns = 1000000ull;
// Slept with the lock released. A try that uses its full timeout plus this pause takes about 2 ms,
// so the worker waits for the mutex only briefly.
const uint64_t pending_poll_pause_ns = 1000000ull;

// Matches the source stage of the barrier in make_presentable: the semaphore wait and the layout
// transition form one dependency chain, so the transition cannot start before the acquire has
// signalled.
const VkPipelineStageFlags acquire_wait_stage = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
} // namespace

// Sleeps, then presents the image the test prepared, waiting on its ready semaphore. It reads
// everything through pointers into the creator's stack frame, so the creator must join this thread
// before returning.
void *acquire_timeout_present_thread(void *parameters)
{
    // The variable hides the type of the same name from its own initialiser onwards, so the cast
    // has to say struct.
    const thread_parameters &thread_parameters = *static_cast<struct thread_parameters *>(parameters);
    // Slept before taking the lock, so the test thread can go on polling meanwhile. The 5 s delay
    // lies well inside the 15 s limit of the poll, leaving about 10 s for an image to come back.
    qarn_tpi_sleep_ns(ACQUIRE_WORKER_DELAY_NS, 0);

    VkPresentInfoKHR present_info = {};
    present_info.sType = VK_STRUCTURE_TYPE_PRESENT_INFO_KHR;
    present_info.waitSemaphoreCount = 1;
    present_info.pWaitSemaphores = thread_parameters.ready;
    present_info.swapchainCount = 1;
    present_info.pSwapchains = thread_parameters.swapchain;
    present_info.pImageIndices = thread_parameters.image_index;

    // Covers both the present and the flag, so whoever reads presented under this lock knows
    // whether the present had already returned.
    qarn_tpi_mutex_lock(thread_parameters.swapchain_lock);
    QARN_UTF_EXPECT_I(VkResult::VK_SUCCESS, ==,
                      (((*thread_parameters.present)(*thread_parameters.queue, &present_info))));
    *thread_parameters.presented = true;
    qarn_tpi_mutex_unlock(thread_parameters.swapchain_lock);
    return nullptr;
}

// The base is constructed before m_pipeline, so the pipeline is handed an object whose vktest_base
// part is complete.
acquire_timeout_test::acquire_timeout_test(qarn_utf_suite *suite)
    : vktest_base(suite, 0, 0, 16, 16), m_pipeline(suite, *this)
{
}

acquire_timeout_test::~acquire_timeout_test() {}

// Answers true only for WSI_SETUP_DONE; for any other outcome run_acquire_timeout leaves the body
// out.
bool acquire_timeout_test::init()
{
    wsi_setup_params params = {};
    params.extra_images = 1;
    // FIFO is the one present mode Vulkan requires wherever a surface can be presented to, so the
    // request does not depend on optional support.
    params.present_mode = VK_PRESENT_MODE_FIFO_KHR;
    params.usage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    params.depth_stencil = true;
    // normal_usecase presents straight after its draw with no barrier of its own, so the render
    // pass has to leave the image in the layout that presenting needs.
    params.final_color_layout = VK_IMAGE_LAYOUT_PRESENT_SRC_KHR;
    params.create_command_buffer = true;
    params.create_render_pass = true;
    return wsi_standard_setup(*this, m_pipeline, params, nullptr) == WSI_SETUP_DONE;
}

// Returns a new unsignalled semaphore, which the caller owns and must destroy. A creation failure
// fails the assertion here, so callers do not check the handle.
VkSemaphore acquire_timeout_test::create_semaphore()
{
    VkSemaphoreCreateInfo sem_create_info = {};
    sem_create_info.sType = VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO;
    VkSemaphore acquire_complete_semaphore = VK_NULL_HANDLE;
    QARN_UTF_ASSERT_I(
        VkResult::VK_SUCCESS, ==,
        (pfn_vkCreateSemaphore(m_device, &sem_create_info, nullptr, &acquire_complete_semaphore)));
    return acquire_complete_semaphore;
}

void acquire_timeout_test::make_presentable(uint32_t image_index, VkSemaphore acquired, VkSemaphore ready)
{
    // Starting from UNDEFINED lets the old contents be dropped, which is fine because nothing is
    // drawn into these images, and it works whatever layout the image was in.
    vktest_image_layout layout(m_swapchain_color_images[image_index]->m_handle, VK_IMAGE_LAYOUT_UNDEFINED);
    m_command_buffer.begin(VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT);
    layout.transition(VK_IMAGE_LAYOUT_PRESENT_SRC_KHR, m_command_buffer.m_handle,
                      VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, 0,
                      0, VK_IMAGE_ASPECT_COLOR_BIT, VKTEST_QUEUE_FAMILY, VKTEST_QUEUE_FAMILY);
    m_command_buffer.end();
    m_queue.submit(m_command_buffer, &acquired, 1, &acquire_wait_stage, &ready, 1, VK_NULL_HANDLE);
    // The command buffer may not be reset while it is pending. Waiting here also lets the pending
    // case call this twice, for image A and then B, with the same command buffer.
    m_queue.wait_idle();
    m_command_buffer.reset();
}

// Acquires once from a swapchain whose images are all still free, so each timeout must give
// VK_SUCCESS; even VK_SUBOPTIMAL_KHR fails the check. The image is not presented and stays
// acquired.
void acquire_timeout_test::unblocked(uint64_t timeout)
{
    VkSemaphore semaphore = create_semaphore();
    uint32_t image_index = 0;
    const VkResult acquire_result = pfn_vkAcquireNextImageKHR(m_device, m_swapchain.m_handle, timeout,
                                                              semaphore, VK_NULL_HANDLE, &image_index);
    QARN_UTF_ASSERT(acquire_result == VK_SUCCESS);
    pfn_vkDeviceWaitIdle(m_device);
    pfn_vkDestroySemaphore(m_device, semaphore, nullptr);
}

void acquire_timeout_test::no_timeout_unblocked()
{
    unblocked(ACQUIRE_NO_TIMEOUT);
}

void acquire_timeout_test::blocking_timeout_unblocked()
{
    unblocked(ACQUIRE_BLOCKING_TIMEOUT);
}

void acquire_timeout_test::long_timeout_unblocked()
{
    unblocked(ACQUIRE_LONG_TIMEOUT_NS);
}

// Fills entries[first] up to entries[count - 1], one acquire each, so first must not exceed count
// or the unsigned difference wraps. With first 0 and count 3, three acquires must succeed; if the
// third finds nothing, 2 is compared with 3 and the assertion fails. With first equal to count
// nothing is acquired and 0 matches 0.
uint32_t acquire_timeout_test::exhaust(exhausted_image *entries, uint32_t first, uint32_t count)
{
    const uint32_t num_acquireable = count - first;
    uint32_t num_exhausted_images = 0;
    for (uint32_t i = first; i < count; ++i)
    {
        entries[i].device = m_device;
        // Each acquire needs a semaphore of its own, since one with a signal still pending may not
        // be passed to another acquire.
        entries[i].semaphore = create_semaphore();
        const VkResult res =
            pfn_vkAcquireNextImageKHR(m_device, m_swapchain.m_handle, ACQUIRE_NO_TIMEOUT,
                                      entries[i].semaphore, VK_NULL_HANDLE, &entries[i].image_index);
        // With timeout 0 this means no image is free. It only ends the loop, leaving the count
        // comparison below to report the shortfall; any other non-success result fails at once.
        if (res == VK_NOT_READY)
        {
            break;
        }
        QARN_UTF_ASSERT(res == VK_SUCCESS, "acquire answered %d", static_cast<int>(res));
        ++num_exhausted_images;
    }
    QARN_UTF_ASSERT_U(num_exhausted_images, ==, num_acquireable);
    return num_exhausted_images;
}

// Destroys only the semaphores: the images stay acquired, and the array stays with the pool it
// came from. Entries with a null semaphore are passed over, so their device handle is not used.
void acquire_timeout_test::release(exhausted_image *entries, uint32_t count)
{
    pfn_vkDeviceWaitIdle(m_device);
    for (uint32_t i = 0; i < count; ++i)
    {
        if (entries[i].semaphore != VK_NULL_HANDLE)
        {
            pfn_vkDestroySemaphore(entries[i].device, entries[i].semaphore, nullptr);
        }
    }
}

// Takes every swapchain image, then tries one more acquire. With timeout 0 Vulkan reports an empty
// swapchain as VK_NOT_READY, not VK_TIMEOUT.
void acquire_timeout_test::no_timeout_blocked()
{
    VkSurfaceCapabilitiesKHR capabilities = {};
    VkResult res = pfn_vkGetPhysicalDeviceSurfaceCapabilitiesKHR(m_physical_device, m_surface, &capabilities);
    VKTEST_CHECK_RESULT(res);
    const uint32_t count = m_swap_chain_image_count;
    exhausted_image *exhausted_images = vktest_pool_array<exhausted_image>(m_suite, count);
    VKTEST_CHECK_ALLOC(exhausted_images);
    exhaust(exhausted_images, 0, count);

    // A separate semaphore, outside the entries, so release does not cover it and it is destroyed
    // on its own at the end.
    VkSemaphore semaphore = create_semaphore();
    uint32_t image_index = 0;
    const VkResult acquire_result = pfn_vkAcquireNextImageKHR(
        m_device, m_swapchain.m_handle, ACQUIRE_NO_TIMEOUT, semaphore, VK_NULL_HANDLE, &image_index);
    QARN_UTF_ASSERT(acquire_result == VK_NOT_READY, "acquire answered %d", static_cast<int>(acquire_result));
    release(exhausted_images, count);
    pfn_vkDestroySemaphore(m_device, semaphore, nullptr);
}

// Same setup as no_timeout_blocked, but the extra acquire may wait 1000 ns. A non-zero timeout
// that runs out is reported as VK_TIMEOUT, so the expected code differs although no image is free
// in either case.
void acquire_timeout_test::short_timeout_blocked()
{
    VkSurfaceCapabilitiesKHR capabilities = {};
    VkResult res = pfn_vkGetPhysicalDeviceSurfaceCapabilitiesKHR(m_physical_device, m_surface, &capabilities);
    VKTEST_CHECK_RESULT(res);
    const uint32_t count = m_swap_chain_image_count;
    exhausted_image *exhausted_images = vktest_pool_array<exhausted_image>(m_suite, count);
    VKTEST_CHECK_ALLOC(exhausted_images);
    exhaust(exhausted_images, 0, count);

    VkSemaphore semaphore = create_semaphore();
    uint32_t image_index = 0;
    const VkResult acquire_result = pfn_vkAcquireNextImageKHR(
        m_device, m_swapchain.m_handle, ACQUIRE_LONG_TIMEOUT_NS, semaphore, VK_NULL_HANDLE, &image_index);
    QARN_UTF_ASSERT(acquire_result == VK_TIMEOUT, "acquire answered %d", static_cast<int>(acquire_result));
    release(exhausted_images, count);
    pfn_vkDestroySemaphore(m_device, semaphore, nullptr);
}

// Leaves no image free, then polls until one returns. With count 3, image A is presented, image B
// is kept for the worker and exhaust takes the remaining one; the next acquire can succeed only
// when the presentation engine gives an image back.
void acquire_timeout_test::blocking_timeout_pending()
{
    VkSemaphore semaphores[5] = {};
    for (VkSemaphore &semaphore : semaphores)
    {
        semaphore = create_semaphore();
    }
    VkSemaphore sem_a = semaphores[0];
    VkSemaphore sem_b = semaphores[1];
    VkSemaphore sem_main = semaphores[2];
    VkSemaphore ready_a = semaphores[3];
    VkSemaphore ready_b = semaphores[4];
    // Shared by the skip path and the normal end, so both free all five semaphores. The names
    // sem_a to ready_b are mere copies of the handles in the array.
    const auto destroy_semaphores = [&]()
    {
        pfn_vkDeviceWaitIdle(m_device);
        for (VkSemaphore semaphore : semaphores)
        {
            pfn_vkDestroySemaphore(m_device, semaphore, nullptr);
        }
    };

    VkSurfaceCapabilitiesKHR capabilities = {};
    VkResult res = pfn_vkGetPhysicalDeviceSurfaceCapabilitiesKHR(m_physical_device, m_surface, &capabilities);
    VKTEST_CHECK_RESULT(res);
    const uint32_t count = m_swap_chain_image_count;
    // Must come before count - 2 is computed: with one image the unsigned result would wrap to
    // 4294967295, and with two there would be no third image to take.
    if (count <= 2)
    {
        qarn_tpi_printf("Skipping: Swapchain does not have enough images to perform this test\n");
        qarn_utf_test_skip("Skipping: Swapchain does not have enough images to perform this test");
        destroy_semaphores();
        return;
    }

    /* Image A goes to the presentation engine, which keeps it until another image replaces it. */
    uint32_t index_a = 0;
    res = pfn_vkAcquireNextImageKHR(m_device, m_swapchain.m_handle, ACQUIRE_NO_TIMEOUT, sem_a, VK_NULL_HANDLE,
                                    &index_a);
    VKTEST_CHECK_RESULT(res);
    make_presentable(index_a, sem_a, ready_a);
    VkPresentInfoKHR present_info = {};
    present_info.sType = VK_STRUCTURE_TYPE_PRESENT_INFO_KHR;
    present_info.waitSemaphoreCount = 1;
    present_info.pWaitSemaphores = &ready_a;
    present_info.swapchainCount = 1;
    present_info.pSwapchains = &m_swapchain.m_handle;
    present_info.pImageIndices = &index_a;
    QARN_UTF_ASSERT_I(VkResult::VK_SUCCESS, ==, (pfn_vkQueuePresentKHR(m_queue.m_handle, &present_info)));
    m_queue.wait_idle();

    uint32_t index_b = 0;
    res = pfn_vkAcquireNextImageKHR(m_device, m_swapchain.m_handle, ACQUIRE_NO_TIMEOUT, sem_b, VK_NULL_HANDLE,
                                    &index_b);
    VKTEST_CHECK_RESULT(res);

    // A and B are already out, so this many remain. exhaust stops after that number, so an image A
    // that comes back early does not upset its count.
    const uint32_t others = count - 2;
    exhausted_image *exhausted_images = vktest_pool_array<exhausted_image>(m_suite, others);
    VKTEST_CHECK_ALLOC(exhausted_images);
    exhaust(exhausted_images, 0, others);
    /* The worker only presents: the image must be presentable before it starts. */
    make_presentable(index_b, sem_b, ready_b);

    qarn_tpi_mutex swapchain_lock;
    QARN_UTF_ASSERT(qarn_tpi_mutex_init(&swapchain_lock));
    bool presented = false;
    // The parameters hold the address of a function pointer, so it needs a variable that lives
    // until the worker has been joined.
    PFN_vkQueuePresentKHR present = pfn_vkQueuePresentKHR;
    // Initialised by position: the order must follow the member declarations of thread_parameters.
    thread_parameters parameters = {&m_swapchain.m_handle, &m_queue.m_handle, &present, &index_b, &ready_b,
                                    &swapchain_lock,       &presented};
    qarn_tpi_thread worker;
    const bool tpi_res = qarn_tpi_thread_create(&worker, acquire_timeout_present_thread, &parameters);
    QARN_UTF_ASSERT(tpi_res);

    /* A blocking acquire would hold the swapchain against the worker's present: acquire in short
     * tries, with the lock released in between, until an image comes back or the limit passes. */
    const uint64_t start_ns = qarn_tpi_get_time_ns();
    uint32_t index_main = 0;
    bool presented_at_acquire = false;
    uint64_t acquired_ns = 0;
    for (;;)
    {
        qarn_tpi_mutex_lock(&swapchain_lock);
        // sem_main can be passed again on every try, because an acquire that times out leaves it
        // unsignalled; only the successful one, which ends the loop, signals it.
        res = pfn_vkAcquireNextImageKHR(m_device, m_swapchain.m_handle, pending_poll_timeout_ns, sem_main,
                                        VK_NULL_HANDLE, &index_main);
        // Read under the same lock as the acquire, so it tells whether the worker's present came
        // before this very try and not merely before the loop ended.
        presented_at_acquire = presented;
        qarn_tpi_mutex_unlock(&swapchain_lock);
        acquired_ns = qarn_tpi_get_time_ns() - start_ns;
        // Both codes mean that no image was free, so the loop goes on. Success or a real error
        // ends it at once; at the limit the last code is kept and fails the result check after the
        // join.
        if ((res != VK_NOT_READY && res != VK_TIMEOUT) || acquired_ns >= ACQUIRE_PENDING_LIMIT_NS)
        {
            break;
        }
        // Without this pause the loop could retake the mutex at once, time after time, and keep
        // the worker from presenting.
        qarn_tpi_sleep_ns(pending_poll_pause_ns, 0);
    }
    /* Nothing below may run while the worker still uses the queue or the swapchain. */
    qarn_tpi_thread_wait(&worker, nullptr);
    qarn_tpi_mutex_term(&swapchain_lock);

    // Checked only after the join: leaving the test earlier would take away the stack variables
    // the worker still points to.
    VKTEST_CHECK_RESULT(res);
    /* The presentation engine may give image A back before the worker presents: Vulkan allows
     * either, so this is told, not judged. */
    qarn_tpi_printf("Image %u acquired after %llu ms, %s the worker presented image %u\n", index_main,
                    static_cast<unsigned long long>(acquired_ns / 1000000ull),
                    presented_at_acquire ? "after" : "before", index_b);
    release(exhausted_images, others);
    destroy_semaphores();
}

// Runs 4 * count acquires. With count 3, frames 0 to 2 use timeout 0 and must succeed, 3 to 5 use
// timeout 0 and may also answer VK_NOT_READY, and 6 to 11 use 1000 ns and may also answer
// VK_TIMEOUT. A frame without an image is not retried, so fewer than 12 may be presented.
void acquire_timeout_test::normal_usecase()
{
    const uint32_t count = m_swap_chain_image_count;
    const uint32_t width = m_window_rect.extent.width;
    const uint32_t height = m_window_rect.extent.height;
    m_pipeline.setup_default_pipeline(width, height);
    m_pipeline.record_texture_barrier();
    // Submitted once and waited for, so this work is complete before the first frame draws. The
    // frames record into m_command_buffer instead.
    m_queue.submit(m_pipeline.m_command_buffer, nullptr, 0, nullptr, nullptr, 0, VK_NULL_HANDLE);
    m_queue.wait_idle();

    VkSemaphoreCreateInfo sem_create_info = {};
    sem_create_info.sType = VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO;
    for (uint32_t i = 0; i < 4 * count; ++i)
    {
        VkSemaphore acquire_complete_sem = VK_NULL_HANDLE;
        VkSemaphore render_complete_sem = VK_NULL_HANDLE;
        QARN_UTF_ASSERT_I(
            VkResult::VK_SUCCESS, ==,
            (pfn_vkCreateSemaphore(m_device, &sem_create_info, nullptr, &acquire_complete_sem)));
        QARN_UTF_ASSERT_I(VkResult::VK_SUCCESS, ==,
                          (pfn_vkCreateSemaphore(m_device, &sem_create_info, nullptr, &render_complete_sem)));
        const uint64_t timeout = i < 2 * count ? ACQUIRE_NO_TIMEOUT : ACQUIRE_LONG_TIMEOUT_NS;
        uint32_t index = 0;
        const VkResult res = pfn_vkAcquireNextImageKHR(m_device, m_swapchain.m_handle, timeout,
                                                       acquire_complete_sem, VK_NULL_HANDLE, &index);
        // In the first count frames no image needs to be reused yet, so even a zero timeout has to
        // find one.
        if (i < count)
        {
            VKTEST_CHECK_RESULT(res);
        }
        else if (timeout == ACQUIRE_NO_TIMEOUT)
        {
            QARN_UTF_ASSERT(res == VK_SUCCESS || res == VK_NOT_READY, "acquire %u answered %d", i,
                            static_cast<int>(res));
        }
        else
        {
            QARN_UTF_ASSERT(res == VK_SUCCESS || res == VK_TIMEOUT, "acquire %u answered %d", i,
                            static_cast<int>(res));
        }
        // index is meaningful only after a successful acquire, so drawing and presenting are left
        // out otherwise.
        if (res == VK_SUCCESS)
        {
            // The framebuffer is chosen by the acquired index, not by the frame number, since
            // images may come back in any order. The command buffer can be recorded anew because
            // each pass ends with an idle queue.
            m_pipeline.record_draw(m_framebuffers[index], width, height, VKTEST_QUAD_VERTEX_COUNT, true,
                                   m_command_buffer, 1);
            // The draw waits for the acquire and the present waits for the draw, so the image is
            // not shown before rendering has finished.
            m_queue.submit(m_command_buffer, &acquire_complete_sem, 1, &acquire_wait_stage,
                           &render_complete_sem, 1, VK_NULL_HANDLE);
            VkPresentInfoKHR present_info = {};
            present_info.sType = VK_STRUCTURE_TYPE_PRESENT_INFO_KHR;
            present_info.waitSemaphoreCount = 1;
            present_info.pWaitSemaphores = &render_complete_sem;
            present_info.swapchainCount = 1;
            present_info.pSwapchains = &m_swapchain.m_handle;
            present_info.pImageIndices = &index;
            QARN_UTF_ASSERT_I(VkResult::VK_SUCCESS, ==,
                              (pfn_vkQueuePresentKHR(m_queue.m_handle, &present_info)));
        }
        /* A failed acquire signals nothing: its semaphores go as well. */
        m_queue.wait_idle();
        pfn_vkDestroySemaphore(m_device, acquire_complete_sem, nullptr);
        pfn_vkDestroySemaphore(m_device, render_complete_sem, nullptr);
    }
}

namespace
{
// Each call has its own test object, so images left acquired by one case do not reduce what the
// next one finds. The platform check comes first, before anything is constructed. body must be a
// public member, as this is a free function.
void run_acquire_timeout(qarn_utf_suite *suite, void (acquire_timeout_test::*body)())
{
    if (platform_wsi_unavailable())
    {
        return;
    }
    acquire_timeout_test test(suite);
    if (test.init())
    {
        (test.*body)();
    }
}
} // namespace

void no_timeout_unblocked_acquire(qarn_utf_suite *suite)
{
    run_acquire_timeout(suite, &acquire_timeout_test::no_timeout_unblocked);
}

void blocking_timeout_unblocked_acquire(qarn_utf_suite *suite)
{
    run_acquire_timeout(suite, &acquire_timeout_test::blocking_timeout_unblocked);
}

void long_timeout_unblocked_acquire(qarn_utf_suite *suite)
{
    run_acquire_timeout(suite, &acquire_timeout_test::long_timeout_unblocked);
}

void no_timeout_blocked_acquire(qarn_utf_suite *suite)
{
    run_acquire_timeout(suite, &acquire_timeout_test::no_timeout_blocked);
}

void short_timeout_blocked_acquire(qarn_utf_suite *suite)
{
    run_acquire_timeout(suite, &acquire_timeout_test::short_timeout_blocked);
}

void blocking_timeout_pending_acquire(qarn_utf_suite *suite)
{
    run_acquire_timeout(suite, &acquire_timeout_test::blocking_timeout_pending);
}

// The only case that draws with m_pipeline in its body; the others use the images without
// rendering to them.
void timeout_normal_usecase(qarn_utf_suite *suite)
{
    run_acquire_timeout(suite, &acquire_timeout_test::normal_usecase);
}
