/* vktest_base and vktest_target on the host's Vulkan driver: instance and device set-up with
 * the extension lists, the Skip and Fatal paths, the device choice, protected memory, the
 * memory-type search, the free helpers and the order of teardown. Fakes stand in through the
 * public pfn_ members where the driver cannot be made to misbehave. */

#include "vktest_test_support.h"

#include <string.h>
#include <string>
#include <vector>

#include "vktest_test_doubles.h"
#include "wsi_fixture.h"

namespace
{
/* ---- Recorders that forward to the real calls ---------------------------------------------- */

struct instance_record
{
    int calls = 0;
    std::vector<std::string> extensions;
    uint32_t layer_count = 0;
    uint32_t api_version = 0;
    std::string application, engine;
};
// Vulkan entry points take no user pointer, so the replacements can report what they saw only
// through globals like this one. They outlive a test, so SetUp and the loops over cases put a new
// record here before the next creation.
instance_record instance_seen;

// Copies what the framework asks for, then creates a real instance. The names are copied into
// strings because Vulkan lets the caller release the structures as soon as the call returns. The
// application info and both of its names must be non-null, since they are read without a check.
VKAPI_ATTR VkResult VKAPI_CALL record_create_instance(const VkInstanceCreateInfo *info,
                                                      const VkAllocationCallbacks *allocator,
                                                      VkInstance *instance)
{
    ++instance_seen.calls;
    instance_seen.extensions.assign(info->ppEnabledExtensionNames,
                                    info->ppEnabledExtensionNames + info->enabledExtensionCount);
    instance_seen.layer_count = info->enabledLayerCount;
    instance_seen.api_version = info->pApplicationInfo->apiVersion;
    instance_seen.application = info->pApplicationInfo->pApplicationName;
    instance_seen.engine = info->pApplicationInfo->pEngineName;
    return checked_create_instance(info, allocator, instance);
}

// The queue member is a shallow copy, and its pQueuePriorities pointer may dangle once the
// creation call has returned; the first priority is therefore stored separately. The next and
// protected_next members are addresses for comparison with the caller's own structure and should
// not be dereferenced later.
struct device_record
{
    int calls = 0;
    std::vector<std::string> extensions;
    VkDeviceQueueCreateInfo queue = {};
    float priority = 0.0f;
    const void *next = nullptr;
    bool protected_chained = false;
    const void *protected_next = nullptr;
    bool features_given = false;
    VkBool32 robust_buffer_access = VK_FALSE;
};
device_record device_seen;
// Set when the protected memory support is faked: the request is recorded as the framework made
// it, but the driver receives one without the protected parts.
bool strip_protected = false;
// Any value other than VK_SUCCESS makes record_create_device return it without calling the driver,
// so the device handle is left as the caller set it.
VkResult refuse_device = VK_SUCCESS;

// Records the request first and decides afterwards what happens to it: refuse it, pass it on
// unchanged, or pass on a reduced copy. Since recording comes first, even a refused creation
// counts in calls. At least one queue with one priority must be described, because the first entry
// of each array is read directly.
VKAPI_ATTR VkResult VKAPI_CALL record_create_device(VkPhysicalDevice physical_device,
                                                    const VkDeviceCreateInfo *info,
                                                    const VkAllocationCallbacks *allocator, VkDevice *device)
{
    ++device_seen.calls;
    // With a count of zero both ends of the range are equal, so the list becomes empty even when
    // the name array is null.
    device_seen.extensions.assign(info->ppEnabledExtensionNames,
                                  info->ppEnabledExtensionNames + info->enabledExtensionCount);
    device_seen.queue = info->pQueueCreateInfos[0];
    device_seen.priority = info->pQueueCreateInfos[0].pQueuePriorities[0];
    device_seen.next = info->pNext;
    // VkBaseInStructure gives access to the sType and pNext that begin every chained structure.
    // Only the head of the chain is examined: a protected memory structure further down would
    // leave protected_chained false.
    const auto *head = static_cast<const VkBaseInStructure *>(info->pNext);
    device_seen.protected_chained =
        head != nullptr && head->sType == VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROTECTED_MEMORY_FEATURES &&
        reinterpret_cast<const VkPhysicalDeviceProtectedMemoryFeatures *>(head)->protectedMemory == VK_TRUE;
    // This is what follows the protected structure, which is where a caller's own chain is
    // expected. It stays null when the head is of another type.
    device_seen.protected_next = device_seen.protected_chained ? head->pNext : nullptr;
    device_seen.features_given = info->pEnabledFeatures != nullptr;
    device_seen.robust_buffer_access =
        info->pEnabledFeatures != nullptr ? info->pEnabledFeatures->robustBufferAccess : VK_FALSE;
    if (refuse_device != VK_SUCCESS)
    {
        return refuse_device;
    }
    if (!strip_protected)
    {
        return vkCreateDevice(physical_device, info, allocator, device);
    }
    /* The host driver has no protected memory: create what it can. */
    VkDeviceCreateInfo plain = *info;
    // The request is const and belongs to the framework, so the changes go into local copies. They
    // live until the function returns, which is long enough for the driver call. The queue count
    // is carried over from the original, so this path works for a request with a single queue
    // description.
    VkDeviceQueueCreateInfo queue = info->pQueueCreateInfos[0];
    queue.flags = 0;
    plain.pQueueCreateInfos = &queue;
    // Steps over the protected structure at the head and keeps the rest of the chain, so the
    // driver still sees what the caller attached.
    plain.pNext = device_seen.protected_next;
    return vkCreateDevice(physical_device, &plain, allocator, device);
}

// Counts calls, not families: the usual pair of a count query and a read adds two. The tests
// compare it with zero to show that set-up stopped before it looked at the queues.
int queue_family_reads = 0;
bool families_without_graphics = false;
// Lets the driver answer and then, if asked to, replaces the flags of family 0 with transfer
// alone. The count query passes null properties and is left untouched. Other families keep their
// real flags, so a test using this relies on the framework looking at family 0.
VKAPI_ATTR void VKAPI_CALL count_queue_families(VkPhysicalDevice physical_device, uint32_t *count,
                                                VkQueueFamilyProperties *properties)
{
    ++queue_family_reads;
    vkGetPhysicalDeviceQueueFamilyProperties(physical_device, count, properties);
    if (properties != nullptr && families_without_graphics)
    {
        properties[0].queueFlags = VK_QUEUE_TRANSFER_BIT;
    }
}

/* Device properties: the first `foreign_answers` calls report another vendor. */
int property_calls = 0;
// Zero makes each call report the driver's own vendor. One makes the first device read look
// foreign and the second look real, even if both reads are of the same handle.
int foreign_answers = 0;
// The answer depends on how many calls came before, not on the handle. With foreign_answers at 1,
// call 0 gets the configured vendor id plus one, which can never equal the configured id, and call
// 1 gets the driver's real id.
VKAPI_ATTR void VKAPI_CALL vendor_properties(VkPhysicalDevice physical_device,
                                             VkPhysicalDeviceProperties *properties)
{
    vkGetPhysicalDeviceProperties(physical_device, properties);
    if (property_calls++ < foreign_answers)
    {
        properties->vendorID = vktest_configured_vendor_id + 1;
    }
}

/* Physical device listing: a count, then a listing result. */
uint32_t listed_count = 0;
// Applies to the second call alone, the one that passes an array; the count query succeeds
// whatever is set here.
VkResult listing_result = VK_SUCCESS;
// Imitates the two-call enumeration of Vulkan. The first call gives listed_count; the second fills
// the array with copies of one real handle, so a host with a single device can appear to have two
// and whichever entry is chosen can still create a device. The array is filled even when
// listing_result is an error.
VKAPI_ATTR VkResult VKAPI_CALL list_devices(VkInstance instance, uint32_t *count, VkPhysicalDevice *devices)
{
    if (devices == nullptr)
    {
        *count = listed_count;
        return VK_SUCCESS;
    }
    uint32_t real_count = 1;
    VkPhysicalDevice real = VK_NULL_HANDLE;
    // Room is offered for one handle, so a host with several devices answers VK_INCOMPLETE. That
    // still delivers a usable handle and is accepted; any other failure is passed to the caller.
    const VkResult real_result = vkEnumeratePhysicalDevices(instance, &real_count, &real);
    if (real_result != VK_SUCCESS && real_result != VK_INCOMPLETE)
    {
        return real_result;
    }
    for (uint32_t i = 0; i < *count; ++i)
    {
        devices[i] = real;
    }
    return listing_result;
}

// SetUp leaves this value alone; the test that installs answer_instance_version assigns it in each
// case before set-up runs.
uint32_t instance_version_answer = 0;
VKAPI_ATTR VkResult VKAPI_CALL answer_instance_version(uint32_t *version)
{
    *version = instance_version_answer;
    return VK_SUCCESS;
}

// Fixture for the tests below. recorded_base makes an object whose creation calls go through the
// recorders, a test may then replace more pfn_ members, and init runs the set-up. That order
// matters because a replacement made after init would miss the calls it should catch.
class base_test : public vk_suite_test
{
  protected:
    // The recorders and switches are globals, so a refusal or a fake vendor left by one test would
    // otherwise change the next one. The counters for protected memory are not reset here; the
    // test that reads them clears them itself.
    void SetUp() override
    {
        vk_suite_test::SetUp();
        instance_seen = instance_record();
        device_seen = device_record();
        strip_protected = false;
        refuse_device = VK_SUCCESS;
        queue_family_reads = 0;
        families_without_graphics = false;
        property_calls = 0;
        foreign_answers = 0;
        listed_count = 0;
        listing_result = VK_SUCCESS;
    }

    // The object is returned before any instance or device exists. Its creation and queue family
    // calls are recorded, while the remaining members keep what make_base gave them.
    std::unique_ptr<vktest_base> recorded_base()
    {
        std::unique_ptr<vktest_base> base = make_base();
        base->pfn_vkCreateInstance = record_create_instance;
        base->pfn_vkCreateDevice = record_create_device;
        base->pfn_vkGetPhysicalDeviceQueueFamilyProperties = count_queue_families;
        return base;
    }

    /* Configures and initialises; ready receives init_instance_device's answer. */
    bool init(vktest_base &base, std::vector<const char *> instance_extensions,
              std::vector<const char *> device_extensions, bool &ready, const void *device_pnext = nullptr)
    {
        ready = false;
        // Two answers come back. The return value tells whether the body ran to its end, and ready
        // tells whether a device was set up. A recorded skip gives true with ready false; a fatal
        // check jumps out of the body and gives false, with ready still at the false assigned
        // above.
        return run(
            [&]()
            {
                // The lists have to be set before init_instance_device, which creates the instance
                // and device from them.
                base.set_extensions(
                    instance_extensions.data(), static_cast<uint32_t>(instance_extensions.size()),
                    device_extensions.data(), static_cast<uint32_t>(device_extensions.size()));
                ready = base.init_instance_device(device_pnext);
            });
    }
};

TEST_F(base_test, creates_instance_and_device_with_the_requested_extensions)
{
    std::unique_ptr<vktest_base> base = recorded_base();
    base->disable_logging();
    bool ready = false;
    ASSERT_TRUE(init(*base, {"VK_KHR_surface"}, {"VK_KHR_swapchain"}, ready)) << last_message();
    ASSERT_TRUE(ready);
    EXPECT_EQ(result_count(), 0u) << last_message();

    // One extension was requested and two are enabled: the surface extension of the active backend
    // is added after the caller's own, so the caller's order is kept.
    ASSERT_EQ(base->m_instance_extension_count, 2u);
    EXPECT_STREQ(base->m_instance_extensions[0], "VK_KHR_surface");
    EXPECT_STREQ(base->m_instance_extensions[1], "VK_EXT_headless_surface");
    EXPECT_EQ(instance_seen.calls, 1);
    // The member array above shows what the framework stored; this shows what actually arrived in
    // the creation call.
    EXPECT_EQ(instance_seen.extensions,
              (std::vector<std::string>{"VK_KHR_surface", "VK_EXT_headless_surface"}));
    EXPECT_EQ(instance_seen.layer_count, 0u);
    EXPECT_EQ(instance_seen.application, "qarn vulkan integration suite");
    EXPECT_EQ(instance_seen.engine, "qarn utf");
    /* The framework uses Vulkan 1.1 entry points and structures, so it asks for 1.1. */
    EXPECT_EQ(instance_seen.api_version, VK_API_VERSION_1_1);

    EXPECT_EQ(device_seen.calls, 1);
    EXPECT_EQ(device_seen.extensions, (std::vector<std::string>{"VK_KHR_swapchain"}));
    // The framework takes one queue from family 0, without flags. The no-graphics case later in
    // these tests depends on that choice, since its fake changes family 0.
    EXPECT_EQ(device_seen.queue.queueFamilyIndex, 0u);
    EXPECT_EQ(device_seen.queue.queueCount, 1u);
    EXPECT_EQ(device_seen.queue.flags, 0u);
    EXPECT_EQ(device_seen.priority, 1.0f);
    EXPECT_EQ(device_seen.next, nullptr);
    EXPECT_TRUE(device_seen.features_given);
    EXPECT_EQ(device_seen.robust_buffer_access, VK_TRUE) << "every supported core feature is enabled";

    EXPECT_NE(base->m_instance, VK_NULL_HANDLE);
    EXPECT_NE(base->m_device, VK_NULL_HANDLE);
    EXPECT_NE(base->m_queue.m_handle, nullptr);
    EXPECT_FALSE(base->is_protected());
    EXPECT_FALSE(base->m_protected_memory);
    EXPECT_EQ(base->device(), base->m_device);
    EXPECT_EQ(base->physical_device(), base->m_physical_device);
    EXPECT_GT(base->m_memory_properties.memoryTypeCount, 0u);

    /* Entry points of the named extensions only. */
    EXPECT_NE(base->pfn_vkGetPhysicalDeviceSurfaceSupportKHR, nullptr);
    EXPECT_NE(base->pfn_vkDestroySurfaceKHR, nullptr);
    EXPECT_NE(base->pfn_vkCreateSwapchainKHR, nullptr);
    EXPECT_NE(base->pfn_vkAcquireNextImageKHR, nullptr);
    EXPECT_NE(base->pfn_vkQueuePresentKHR, nullptr);
    EXPECT_EQ(base->pfn_vkGetPhysicalDeviceDisplayPropertiesKHR, nullptr);
    EXPECT_EQ(base->pfn_vkGetMemoryFdPropertiesKHR, nullptr);
    EXPECT_EQ(base->pfn_vkBindImageMemory2KHR, nullptr);
}

// Each pass creates another backend fixture and then looks at the extension list, which shows that
// the added name follows the backend in use. No instance is created, so the display case needs no
// display on the host.
TEST_F(base_test, without_requested_instance_extensions_only_the_backend_surface_extension_is_enabled)
{
    struct
    {
        void *(*fixture_create)(qarn_utf_suite *);
        const char *surface_extension;
    } const cases[] = {
        {wsi_display_fixture_create, "VK_KHR_display"},
        {wsi_fixture_create_headless, "VK_EXT_headless_surface"},
    };
    for (const auto &c : cases)
    {
        void *fixture = nullptr;
        ASSERT_TRUE(run([&]() { fixture = c.fixture_create(m_suite); }));
        ASSERT_NE(fixture, nullptr);
        std::unique_ptr<vktest_base> base = make_base();
        ASSERT_TRUE(run([&]() { base->set_extensions(nullptr, 0, nullptr, 0); }));
        ASSERT_EQ(base->m_instance_extension_count, 1u) << c.surface_extension;
        EXPECT_STREQ(base->m_instance_extensions[0], c.surface_extension);
        // A null list with a count of zero is valid input and leaves the device side empty; no
        // default device extension is added.
        EXPECT_EQ(base->m_device_extensions, nullptr);
        EXPECT_EQ(base->m_device_extension_count, 0u);
        // A direct destructor call ends the fixture without releasing its storage. It takes place
        // within the pass, so the next backend's fixture is created after this one has ended.
        static_cast<wsi_backend_fixture *>(fixture)->~wsi_backend_fixture();
    }
}

TEST_F(base_test, asks_for_vulkan_1_1_only_when_the_loader_offers_it)
{
    struct
    {
        bool loader_has_query;
        uint32_t loader_version;
        uint32_t expected;
    } const cases[] = {
        {false, 0, VK_MAKE_VERSION(1, 0, 0)},
        {true, VK_API_VERSION_1_0, VK_MAKE_VERSION(1, 0, 0)},
        {true, VK_API_VERSION_1_1, VK_API_VERSION_1_1},
        {true, VK_API_VERSION_1_3, VK_API_VERSION_1_1},
    };
    for (const auto &c : cases)
    {
        // Without a new record, a pass that failed to reach instance creation would be judged by
        // the version seen in the pass before.
        instance_seen = instance_record();
        instance_version_answer = c.loader_version;
        std::unique_ptr<vktest_base> base = recorded_base();
        base->disable_logging();
        // A null pointer stands for a Vulkan 1.0 loader, which does not have
        // vkEnumerateInstanceVersion. The framework must test the pointer before calling it and
        // fall back to 1.0.
        base->pfn_vkEnumerateInstanceVersion = c.loader_has_query ? answer_instance_version : nullptr;
        bool ready = false;
        ASSERT_TRUE(init(*base, {"VK_KHR_surface"}, {}, ready)) << last_message();
        EXPECT_TRUE(ready);
        EXPECT_EQ(instance_seen.api_version, c.expected) << c.loader_version;
        EXPECT_EQ(base->m_app_info.apiVersion, c.expected);
    }
}

TEST_F(base_test, verbose_set_up_prints_the_device_and_its_lists)
{
    std::unique_ptr<vktest_base> base = recorded_base();
    stdout_capture capture;
    capture.start();
    bool ready = false;
    const bool ended = init(*base, {"VK_KHR_surface"}, {}, ready);
    // The capture ends before the first assertion, so that a failure message goes to the real
    // output and not into the captured text.
    const std::string out = capture.stop();
    ASSERT_TRUE(ended && ready) << last_message();

    // The vendor id is a build setting, so this line is composed at run time; the others are fixed
    // text or the fixed beginning of a line whose end depends on the host.
    char vendor_line[64];
    snprintf(vendor_line, sizeof(vendor_line), "[DEVICE PROPERTIES] vendor id: %x\n",
             vktest_configured_vendor_id);
    const char *const expected_lines[] = {
        "Found 1 device(s)\n",
        "[DEVICE PROPERTIES] device name: ",
        "[DEVICE PROPERTIES] device type: ",
        "[DEVICE PROPERTIES] api version: 1.",
        vendor_line,
        "[DEVICE MEMORY][TYPE 0] property flags = ",
        "[DEVICE MEMORY][HEAP 0] size = ",
        "[DEVICE FEATURES]\trobustBufferAccess 1\n[DEVICE FEATURES]\t...\n",
        "[DEVICE EXTENSION] count ",
        "[DEVICE EXTENSION]\t[0] '",
        "[INSTANCE EXTENSION] count ",
        "[DEVICE QUEUE] count 1\n[DEVICE QUEUE]\t[0] flags = 0x",
    };
    // Each text is searched for in the whole output, so this loop says nothing about order. The
    // position checks further down cover that and compare first occurrences.
    for (const char *line : expected_lines)
    {
        EXPECT_NE(out.find(line), std::string::npos) << line << " missing in:\n" << out;
    }
    EXPECT_EQ(out.find("protected memory"), std::string::npos);
    /* The lists come in this order. */
    EXPECT_LT(out.find("[DEVICE PROPERTIES]"), out.find("[DEVICE MEMORY]"));
    EXPECT_LT(out.find("[DEVICE EXTENSION]"), out.find("[INSTANCE EXTENSION]"));
    EXPECT_LT(out.find("[INSTANCE EXTENSION]"), out.find("[DEVICE QUEUE]"));

    // The first object is still alive here, so two instances and devices exist side by side. The
    // same capture object is started again, and the exact comparison with an empty string catches
    // even a single stray character.
    std::unique_ptr<vktest_base> quiet = recorded_base();
    quiet->disable_logging();
    capture.start();
    const bool quiet_ended = init(*quiet, {"VK_KHR_surface"}, {}, ready);
    EXPECT_EQ(capture.stop(), "");
    EXPECT_TRUE(quiet_ended && ready);
}

TEST_F(base_test, protected_memory_is_looked_up_through_the_instance_extension)
{
    /* The host driver has no protected memory: asking says so, even with logging off. */
    std::unique_ptr<vktest_base> base = recorded_base();
    base->disable_logging();
    stdout_capture capture;
    capture.start();
    bool ready = false;
    const bool ended = init(*base, {"VK_KHR_surface", "VK_KHR_get_physical_device_properties2"}, {}, ready);
    // The whole output is compared, so this also shows that the notice is printed once and that
    // nothing else gets past disabled logging.
    EXPECT_EQ(capture.stop(),
              "Cannot enable the protected memory feature since the physical device does not support it\n");
    ASSERT_TRUE(ended && ready) << last_message();
    EXPECT_FALSE(base->is_protected());
    // Declining the feature has to leave no trace in the device request: an ordinary queue and an
    // empty chain. Set-up still succeeds, so the missing feature is a notice and not a failure.
    EXPECT_EQ(device_seen.queue.flags, 0u);
    EXPECT_EQ(device_seen.next, nullptr);
    EXPECT_NE(base->pfn_vkGetPhysicalDeviceImageFormatProperties2KHR, nullptr);
}

/* ---- A device that claims protected memory ------------------------------------------------ */

int features2_calls = 0;
// Answers without asking the driver. It walks the caller's output chain and sets protectedMemory
// in each structure of the matching type; other structures and the core features keep the values
// the caller gave them. If the framework chained no such structure, nothing would be claimed.
VKAPI_ATTR void VKAPI_CALL claim_protected_memory(VkPhysicalDevice, VkPhysicalDeviceFeatures2 *features)
{
    ++features2_calls;
    for (auto *s = static_cast<VkBaseOutStructure *>(features->pNext); s != nullptr; s = s->pNext)
    {
        if (s->sType == VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROTECTED_MEMORY_FEATURES)
        {
            reinterpret_cast<VkPhysicalDeviceProtectedMemoryFeatures *>(s)->protectedMemory = VK_TRUE;
        }
    }
}

// Diverts one name and leaves the rest to the loader. The framework looks entry points up by name
// during set-up, so replacing the lookup function is how the fake gets in place of a pointer that
// does not exist before the instance does.
VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL instance_proc_with_protected(VkInstance instance, const char *name)
{
    if (strcmp(name, "vkGetPhysicalDeviceFeatures2KHR") == 0)
    {
        return reinterpret_cast<PFN_vkVoidFunction>(claim_protected_memory);
    }
    return vkGetInstanceProcAddr(instance, name);
}

int queue2_calls = 0;
VkDeviceQueueCreateFlags queue2_flags = 0;
// Keeps the flags the framework asked for, then fetches the queue with the older call.
// record_create_device gave the driver a queue without flags, and Vulkan hands out a queue through
// vkGetDeviceQueue2 only if the flags match those used at creation, so forwarding the protected
// flag would find none.
VKAPI_ATTR void VKAPI_CALL protected_queue(VkDevice device, const VkDeviceQueueInfo2 *info, VkQueue *queue)
{
    ++queue2_calls;
    queue2_flags = info->flags;
    vkGetDeviceQueue(device, info->queueFamilyIndex, info->queueIndex, queue);
}

// The device-level counterpart of instance_proc_with_protected: the protected queue lookup is
// replaced and other names get the driver's own functions.
VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL device_proc_with_protected(VkDevice device, const char *name)
{
    if (strcmp(name, "vkGetDeviceQueue2") == 0)
    {
        return reinterpret_cast<PFN_vkVoidFunction>(protected_queue);
    }
    return vkGetDeviceProcAddr(device, name);
}

// Follows the claim from end to end: the faked feature query says yes, the framework marks the
// queue and chains the feature structure, the recorder notes both and strips them for the driver,
// and the queue is fetched with the protected flag.
TEST_F(base_test, a_protected_device_gets_a_protected_queue_and_keeps_the_callers_chain)
{
    features2_calls = 0;
    queue2_calls = 0;
    queue2_flags = 0;
    // The claim is false on this host, so the driver must not be handed the protected flag or
    // structure; it could refuse the device.
    strip_protected = true;
    std::unique_ptr<vktest_base> base = recorded_base();
    base->disable_logging();
    // Both lookups are replaced before init, because the framework resolves the names while it
    // sets up the instance and the device.
    base->pfn_vkGetInstanceProcAddr = instance_proc_with_protected;
    base->pfn_vkGetDeviceProcAddr = device_proc_with_protected;

    // Serves as a recognisable link in the chain. Apart from its type it is zero, so it requests
    // no feature from the driver. It must outlive both init calls below, which pass its address.
    VkPhysicalDeviceSamplerYcbcrConversionFeatures caller_chain = {};
    caller_chain.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SAMPLER_YCBCR_CONVERSION_FEATURES;
    bool ready = false;
    ASSERT_TRUE(
        init(*base, {"VK_KHR_surface", "VK_KHR_get_physical_device_properties2"}, {}, ready, &caller_chain))
        << last_message();
    ASSERT_TRUE(ready);
    EXPECT_EQ(features2_calls, 1);
    EXPECT_TRUE(base->is_protected());
    EXPECT_TRUE(base->m_protected_memory);
    EXPECT_EQ(device_seen.queue.flags,
              static_cast<VkDeviceQueueCreateFlags>(VK_DEVICE_QUEUE_CREATE_PROTECTED_BIT));
    EXPECT_TRUE(device_seen.protected_chained);
    // The framework puts its own structure in front and links the caller's behind it. Comparing
    // addresses shows that the caller's structure itself is passed on and not a copy.
    EXPECT_EQ(device_seen.protected_next, &caller_chain);
    EXPECT_EQ(queue2_calls, 1);
    EXPECT_EQ(queue2_flags, static_cast<VkDeviceQueueCreateFlags>(VK_DEVICE_QUEUE_CREATE_PROTECTED_BIT));
    EXPECT_NE(base->m_queue.m_handle, nullptr);

    /* Without the claim the caller's chain goes to the device as it is. */
    device_seen = device_record();
    // With nothing to strip, the recorder hands the request to the driver as it is. Were this left
    // true, the caller's chain would be dropped, since its head is not a protected structure.
    strip_protected = false;
    std::unique_ptr<vktest_base> plain = recorded_base();
    plain->disable_logging();
    ASSERT_TRUE(init(*plain, {"VK_KHR_surface"}, {}, ready, &caller_chain)) << last_message();
    EXPECT_EQ(device_seen.next, &caller_chain);
    EXPECT_FALSE(plain->is_protected());
}

/* ---- Missing extensions: Skip or fatal ---------------------------------------------------- */

struct missing_case
{
    const char *what;
    std::vector<const char *> instance_extensions;
    std::vector<const char *> device_extensions;
    const char *message;
    // The text of the checked expression, which a fatal message quotes in front of the source
    // position. The skip message has no such frame and consists of the message alone.
    const char *condition;
    // Instance extensions are checked before an instance exists. Device extensions belong to a
    // physical device, which can be reached only through an instance, so that case gets one step
    // further.
    bool instance_created;
};

// Each bad list begins with an extension that is expected to be present, so the check has to look
// past the first entry, and the message has to name the missing one.
const missing_case missing_cases[] = {
    {"instance",
     {"VK_KHR_surface", "VK_QARN_missing_instance"},
     {},
     "Requested Instance Extension not found: VK_QARN_missing_instance",
     "instance_extension_supported",
     false},
    {"device",
     {"VK_KHR_surface"},
     {"VK_KHR_swapchain", "VK_QARN_missing_device"},
     "Requested Device Extension not found: VK_QARN_missing_device",
     "device_extension_supported",
     true},
};

TEST_F(base_test, a_missing_extension_under_skip_unsupported_records_one_skip)
{
    for (const missing_case &c : missing_cases)
    {
        instance_seen = instance_record();
        device_seen = device_record();
        queue_family_reads = 0;
        // Results of the earlier cases stay in the suite, so each pass counts from where it
        // started.
        const size_t before = result_count();
        std::unique_ptr<vktest_base> base = recorded_base();
        base->disable_logging();
        base->enable_skip_unsupported();
        bool ready = true;
        // The skip is recorded without a jump: the body ends normally and init_instance_device
        // answers false. A caller therefore has to look at ready before it uses the device.
        ASSERT_TRUE(init(*base, c.instance_extensions, c.device_extensions, ready)) << c.what;
        EXPECT_FALSE(ready) << c.what;
        ASSERT_EQ(result_count(), before + 1) << c.what;
        EXPECT_EQ(last_kind(), QARN_UTF_RESULT_SKIP) << c.what;
        EXPECT_EQ(last_message(), c.message);
        EXPECT_EQ(instance_seen.calls, c.instance_created ? 1 : 0) << c.what;
        EXPECT_EQ(device_seen.calls, 0) << c.what;
        EXPECT_EQ(queue_family_reads, 0) << c.what << ": no queue family is read";
        EXPECT_EQ(base->m_device, VK_NULL_HANDLE);
    }
}

// The same lists without enable_skip_unsupported. The difference lies in how set-up ends: here the
// body is left by a jump and the recorded kind is a failure.
TEST_F(base_test, a_missing_extension_otherwise_fails_fatally)
{
    for (const missing_case &c : missing_cases)
    {
        const size_t before = result_count();
        std::unique_ptr<vktest_base> base = recorded_base();
        base->disable_logging();
        bool ready = false;
        EXPECT_FALSE(init(*base, c.instance_extensions, c.device_extensions, ready)) << c.what;
        ASSERT_EQ(result_count(), before + 1);
        EXPECT_EQ(last_kind(), QARN_UTF_RESULT_FAIL);
        // Just the beginning and the end of the message are compared. The first part stops after
        // the file name and the second starts at the closing bracket, which leaves the source line
        // number free to change.
        EXPECT_TRUE(framed_by(last_message(),
                              std::string("Fail ") + c.condition + " fail (" +
                                  framework_source("framework/vktest_base.cpp:"),
                              std::string(") ") + c.message))
            << last_message();
        EXPECT_EQ(base->m_device, VK_NULL_HANDLE);
        /* The object is destroyed here, after the jump, so nothing outlives the test. */
    }
}

/* ---- Device choice --------------------------------------------------------------------------- */

TEST_F(base_test, no_device_of_the_configured_vendor_records_fatal_and_creates_nothing_more)
{
    // Far more than the number of property reads a host's devices will cause, so each device looks
    // foreign and the search runs out.
    foreign_answers = 1000;
    std::unique_ptr<vktest_base> base = recorded_base();
    base->disable_logging();
    base->pfn_vkGetPhysicalDeviceProperties = vendor_properties;
    bool ready = true;
    ASSERT_TRUE(init(*base, {"VK_KHR_surface"}, {}, ready)) << "a recorded Fatal, not a jump";
    EXPECT_FALSE(ready);
    ASSERT_EQ(result_count(), 1u);
    // This kind differs from the FAIL that a failed check records. The framework records the
    // result itself and returns, which is why init answers true above.
    EXPECT_EQ(last_kind(), QARN_UTF_RESULT_FATAL);
    EXPECT_EQ(last_message(), "Failed to find qarn device");
    EXPECT_EQ(m_suite->result_state, QARN_UTF_RESULT_FATAL);
    EXPECT_EQ(device_seen.calls, 0);
    EXPECT_EQ(queue_family_reads, 0);
    EXPECT_EQ(base->m_physical_device, VK_NULL_HANDLE);
}

TEST_F(base_test, device_listing_cases)
{
    struct
    {
        const char *what;
        uint32_t count;
        VkResult listing;
        // The number of property reads that report another vendor before the driver's real vendor
        // is seen.
        int foreign_first;
        bool ends_normally;
        const char *failure_prefix;
    } const cases[] = {
        {"configured vendor second, incomplete list", 2, VK_INCOMPLETE, 1, true, nullptr},
        {"configured vendor first", 2, VK_SUCCESS, 0, true, nullptr},
        {"no device", 0, VK_SUCCESS, 0, false, "Fail physical_device_count fail ("},
        {"listing fails", 1, VK_ERROR_INITIALIZATION_FAILED, 0, false,
         "Fail VK_SUCCESS == result || VK_INCOMPLETE == result fail ("},
    };
    for (const auto &c : cases)
    {
        device_seen = device_record();
        // The fake vendor is chosen by call number, so counting has to start at zero again;
        // otherwise the reads of an earlier case would use up this one's foreign answers.
        property_calls = 0;
        foreign_answers = c.foreign_first;
        listed_count = c.count;
        listing_result = c.listing;
        const size_t before = result_count();
        std::unique_ptr<vktest_base> base = recorded_base();
        base->disable_logging();
        // Listing and properties are faked together. In the first case entries 0 and 1 hold the
        // same handle: read 0 looks foreign, read 1 matches, and read 2 fetches the data of the
        // chosen entry, which makes three reads, or foreign_first + 2.
        base->pfn_vkEnumeratePhysicalDevices = list_devices;
        base->pfn_vkGetPhysicalDeviceProperties = vendor_properties;
        bool ready = false;
        EXPECT_EQ(init(*base, {"VK_KHR_surface"}, {}, ready), c.ends_normally)
            << c.what << ": " << last_message();
        if (c.ends_normally)
        {
            EXPECT_TRUE(ready) << c.what;
            EXPECT_EQ(result_count(), before) << c.what;
            EXPECT_EQ(device_seen.calls, 1) << c.what;
            /* The devices read before the chosen one, then the chosen one again for its data. */
            EXPECT_EQ(property_calls, c.foreign_first + 2) << c.what;
        }
        else
        {
            EXPECT_EQ(last_kind(), QARN_UTF_RESULT_FAIL) << c.what;
            // Searching backwards from position 0 can match only at the start of the string, so
            // this is a test for a prefix. The rest of the message holds a source position and is
            // not compared.
            EXPECT_EQ(last_message().rfind(c.failure_prefix, 0), 0u) << last_message();
            EXPECT_EQ(device_seen.calls, 0) << c.what;
        }
    }
}

TEST_F(base_test, a_device_that_refuses_or_lacks_graphics_fails_fatally)
{
    struct
    {
        const char *what;
        VkResult refusal;
        bool no_graphics;
        const char *prefix;
        const char *suffix;
    } const cases[] = {
        {"refused", VK_ERROR_INITIALIZATION_FAILED, false, "VkResult::VK_SUCCESS==(result) fail [0==-3] (",
         ")  "},
        {"no graphics", VK_SUCCESS, true,
         "Fail device_queue_properties[0].queueFlags & VK_QUEUE_GRAPHICS_BIT fail (",
         ") Queue does not support graphics operations."},
    };
    for (const auto &c : cases)
    {
        // Both switches are assigned in each pass, so the refusal of the first case does not also
        // affect the second, which is meant to fail on its queue flags.
        refuse_device = c.refusal;
        families_without_graphics = c.no_graphics;
        std::unique_ptr<vktest_base> base = recorded_base();
        base->disable_logging();
        bool ready = false;
        EXPECT_FALSE(init(*base, {"VK_KHR_surface"}, {}, ready)) << c.what;
        EXPECT_EQ(last_kind(), QARN_UTF_RESULT_FAIL);
        // The refusal message shows the expected and the actual result as numbers: VK_SUCCESS is 0
        // and VK_ERROR_INITIALIZATION_FAILED is -3, hence [0==-3].
        EXPECT_TRUE(framed_by(last_message(), c.prefix, c.suffix)) << last_message();
        EXPECT_EQ(base->m_device, VK_NULL_HANDLE);
    }
}

/* ---- Teardown ----------------------------------------------------------------------------------- */

std::vector<std::string> teardown_calls;
// Like the three functions after it, this notes its name and then does the real work. The work
// cannot be left out, because the later steps of teardown rely on the earlier ones having taken
// place.
VKAPI_ATTR VkResult VKAPI_CALL log_wait_idle(VkDevice device)
{
    teardown_calls.push_back("wait idle");
    return vkDeviceWaitIdle(device);
}
VKAPI_ATTR void VKAPI_CALL log_destroy_pool(VkDevice device, VkCommandPool pool,
                                            const VkAllocationCallbacks *a)
{
    teardown_calls.push_back("destroy command pool");
    vkDestroyCommandPool(device, pool, a);
}
VKAPI_ATTR void VKAPI_CALL log_destroy_device(VkDevice device, const VkAllocationCallbacks *a)
{
    teardown_calls.push_back("destroy device");
    vkDestroyDevice(device, a);
}
// Forwards to the checked variant, the partner of the one record_create_instance uses, so that
// creation and destruction pass through the same pair.
VKAPI_ATTR void VKAPI_CALL log_destroy_instance(VkInstance instance, const VkAllocationCallbacks *a)
{
    teardown_calls.push_back("destroy instance");
    checked_destroy_instance(instance, a);
}

// Vulkan sets this order: work must have finished before its command pool goes, and a pool has to
// be destroyed before its device and a device before its instance. The exact comparison also
// catches a step that is done twice.
TEST_F(base_test, teardown_waits_for_the_device_then_releases_in_order)
{
    std::unique_ptr<vktest_base> base = make_device();
    // Without a command buffer there would be no pool to destroy, and the list below would lack
    // its second entry.
    ASSERT_TRUE(run([&]() { base->create_command_buffer(3); }));
    ASSERT_NE(base->m_command_buffer.m_handle, nullptr);
    teardown_calls.clear();
    // The logging functions are installed after set-up and on this object alone, so the list holds
    // nothing but calls made by its destructor.
    base->pfn_vkDeviceWaitIdle = log_wait_idle;
    base->pfn_vkDestroyCommandPool = log_destroy_pool;
    base->pfn_vkDestroyDevice = log_destroy_device;
    base->pfn_vkDestroyInstance = log_destroy_instance;
    // The destructor runs inside run, so a check that fails during teardown shows up as a false
    // answer.
    ASSERT_TRUE(run([&]() { base.reset(); }));
    EXPECT_EQ(teardown_calls, (std::vector<std::string>{"wait idle", "destroy command pool", "destroy device",
                                                        "destroy instance"}));
}

// The destructor also has to cope with an object on which init_instance_device was never called.
// Waiting would need a device handle, so an empty log shows that the wait is skipped.
TEST_F(base_test, an_object_that_never_got_a_device_tears_down_quietly)
{
    teardown_calls.clear();
    std::unique_ptr<vktest_base> base = make_base();
    base->pfn_vkDeviceWaitIdle = log_wait_idle;
    ASSERT_TRUE(run([&]() { base.reset(); }));
    EXPECT_TRUE(teardown_calls.empty());
    EXPECT_EQ(result_count(), 0u);
}

TEST_F(base_test, a_null_suite_is_a_fatal_check)
{
    // The check sits in the constructor, so the construction itself has to be inside run. The
    // message prints the two compared pointers, and both are null.
    EXPECT_FALSE(run([&]() { vktest_base base(nullptr, 0, 0, 1, 1); }));
    EXPECT_EQ(last_message().rfind("nullptr!=(m_suite) fail [0x0000000000000000!=0x0000000000000000] (", 0),
              0u)
        << last_message();
}

TEST_F(base_test, command_buffer_and_framebuffer_helpers)
{
    std::unique_ptr<vktest_base> base = make_device();
    ASSERT_TRUE(run([&]() { base->create_command_buffer(VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT); }));
    // The argument reaches the pool's create flags unchanged. The flag matters for the steps
    // below: Vulkan allows a single command buffer to be reset only if its pool was created with
    // it.
    EXPECT_EQ(base->m_command_buffer.m_pool_info.flags,
              static_cast<VkCommandPoolCreateFlags>(VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT));
    ASSERT_TRUE(run(
        [&]()
        {
            // The order follows the states of a command buffer: begin opens the recording, end
            // closes it, and reset returns the buffer to its initial state.
            base->m_command_buffer.begin(0);
            base->m_command_buffer.end();
            base->m_command_buffer.reset();
        }));
    /* No framebuffers: nothing to destroy, and the array stays forgotten. */
    ASSERT_TRUE(run([&]() { base->destroy_framebuffers(); }));
    EXPECT_EQ(base->m_framebuffers, nullptr);
    EXPECT_EQ(&base->get_swapchain(), &base->m_swapchain);
    EXPECT_EQ(result_count(), 0u) << last_message();
}

/* ---- Free helpers and the memory-type search ----------------------------------------------- */

TEST_F(base_test, find_memory_type_index_takes_the_first_allowed_type_with_every_wanted_flag)
{
    // No device is needed, since the search reads only the table filled in here and the
    // requirements passed to it. Type 0 is local to the device, type 1 is visible and coherent,
    // and type 2 is cached as well.
    bare_target target;
    target.m_memory_properties.memoryTypeCount = 3;
    target.m_memory_properties.memoryTypes[0].propertyFlags = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
    target.m_memory_properties.memoryTypes[1].propertyFlags =
        VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
    target.m_memory_properties.memoryTypes[2].propertyFlags = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT |
                                                              VK_MEMORY_PROPERTY_HOST_COHERENT_BIT |
                                                              VK_MEMORY_PROPERTY_HOST_CACHED_BIT;
    // Equal to the number of types. The search ends on this index when nothing fits, so it can
    // never be a valid answer.
    const uint32_t none = 3;
    struct
    {
        uint32_t type_bits;
        VkMemoryPropertyFlags wanted;
        uint32_t expected;
    } const cases[] = {
        {0x7, 0, 0},
        {0x6, 0, 1},
        {0x7, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT, 1},
        {0x5, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT, 2},
        {0x7, VK_MEMORY_PROPERTY_HOST_CACHED_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT, 2},
        {0x3, VK_MEMORY_PROPERTY_HOST_CACHED_BIT, none},
        {0x7, VK_MEMORY_PROPERTY_PROTECTED_BIT, none},
        {0x0, 0, none},
        {0x8, 0, none}, /* a bit beyond the type count */
    };
    // Bit i of type_bits allows type i. With 0x5 and host visible wanted, type 0 is allowed but
    // not visible, type 1 is visible but not allowed, and type 2 satisfies both. With no flags
    // wanted, the lowest allowed bit decides, so 0x6 gives 1.
    for (const auto &c : cases)
    {
        VkMemoryRequirements requirements = {};
        requirements.size = 4096;
        requirements.memoryTypeBits = c.type_bits;
        // A value that is neither a valid index nor the type count, so a search that never
        // assigned a result cannot pass for one that did.
        uint32_t index = 99;
        const size_t before = result_count();
        const bool ended = run([&]() { index = target.find_memory_type_index(requirements, c.wanted); });
        if (c.expected != none)
        {
            EXPECT_TRUE(ended);
            EXPECT_EQ(index, c.expected) << c.type_bits << " " << c.wanted;
            EXPECT_EQ(result_count(), before);
        }
        else
        {
            EXPECT_FALSE(ended) << c.type_bits << " " << c.wanted << " returned " << index;
            EXPECT_EQ(last_kind(), QARN_UTF_RESULT_FAIL);
            // Both numbers in the brackets are 3: the type count and the index at which the search
            // stopped. The empty mask and the bit beyond the table end the same way as a flag that
            // no type has.
            EXPECT_TRUE(framed_by(last_message(),
                                  "m_memory_properties.memoryTypeCount!=mem_type_idx fail [3!=3] (" +
                                      framework_source("framework/vktest_target.cpp:"),
                                  ")  "))
                << last_message();
        }
    }
}

TEST_F(base_test, entry_point_lookups_fail_fatally_with_the_name)
{
    std::unique_ptr<vktest_base> base = make_device();
    PFN_vkVoidFunction found = nullptr;
    // A known name is looked up first at each level, which shows that the later failures come from
    // the name and not from the instance or device handle.
    ASSERT_TRUE(run([&]() { found = get_instance_proc(base->m_instance, "vkEnumeratePhysicalDevices"); }));
    EXPECT_NE(found, nullptr);
    ASSERT_TRUE(run([&]() { found = get_device_proc(base->m_device, "vkQueueSubmit"); }));
    EXPECT_NE(found, nullptr);

    struct
    {
        bool device_lookup;
        const char *message;
    } const cases[] = {
        {false, ") ERROR: vkGetInstanceProcAddr failed for vkQarnMissing"},
        {true, ") ERROR: vkGetDeviceProcAddr failed for vkQarnMissing"},
    };
    for (const auto &c : cases)
    {
        EXPECT_FALSE(run(
            [&]()
            {
                // No such Vulkan command exists, so the loader or driver returns null and the
                // helper's check fails. The message names both the lookup function and the missing
                // command, which is how a reader tells the two levels apart.
                found = c.device_lookup ? get_device_proc(base->m_device, "vkQarnMissing")
                                        : get_instance_proc(base->m_instance, "vkQarnMissing");
            }));
        EXPECT_TRUE(framed_by(last_message(), "Fail nullptr != func fail (", c.message)) << last_message();
    }
}

TEST_F(base_test, print_vk_error_texts)
{
    struct
    {
        VkResult result;
        // The complete output, compared character by character. No line break follows the text,
        // and the host memory text ends without an exclamation mark, unlike the others.
        const char *text;
    } const cases[] = {
        {VK_ERROR_SURFACE_LOST_KHR, "Error: surface lost!"},
        {VK_ERROR_EXTENSION_NOT_PRESENT, "Error: extension not present!"},
        {VK_ERROR_OUT_OF_DEVICE_MEMORY, "Error: out of device memory!"},
        {VK_ERROR_OUT_OF_HOST_MEMORY, "Error: out of host memory"},
        {VK_ERROR_INITIALIZATION_FAILED, "Error: Generic error!"},
        {VK_ERROR_DEVICE_LOST, "Error: Generic error!"},
        {VK_SUCCESS, "Error: Generic error!"},
    };
    for (const auto &c : cases)
    {
        stdout_capture capture;
        capture.start();
        // Results without a text of their own share the generic one. VK_SUCCESS is among them, so
        // the function does not itself decide whether there was an error.
        print_vk_error(c.result);
        EXPECT_EQ(capture.stop(), c.text) << c.result;
    }
}

// The formats that give true differ in plane count and bit depth, so neither can decide the
// answer. The ones that give false include 4:2:2 and 4:4:4 formats with the same planes and
// depths, as well as a value that names no real format.
TEST_F(base_test, is_yuv420_format_is_true_exactly_for_the_4_2_0_multi_planar_formats)
{
    struct
    {
        VkFormat format;
        bool expected;
    } const cases[] = {
        {VK_FORMAT_G8_B8_R8_3PLANE_420_UNORM, true},
        {VK_FORMAT_G8_B8R8_2PLANE_420_UNORM, true},
        {VK_FORMAT_G10X6_B10X6_R10X6_3PLANE_420_UNORM_3PACK16, true},
        {VK_FORMAT_G10X6_B10X6R10X6_2PLANE_420_UNORM_3PACK16, true},
        {VK_FORMAT_G12X4_B12X4_R12X4_3PLANE_420_UNORM_3PACK16, true},
        {VK_FORMAT_G12X4_B12X4R12X4_2PLANE_420_UNORM_3PACK16, true},
        {VK_FORMAT_G16_B16_R16_3PLANE_420_UNORM, true},
        {VK_FORMAT_G16_B16R16_2PLANE_420_UNORM, true},
        {VK_FORMAT_UNDEFINED, false},
        {VK_FORMAT_R8G8B8A8_UNORM, false},
        {VK_FORMAT_G8B8G8R8_422_UNORM, false},
        {VK_FORMAT_G8_B8_R8_3PLANE_422_UNORM, false},
        {VK_FORMAT_G8_B8R8_2PLANE_422_UNORM, false},
        {VK_FORMAT_G8_B8_R8_3PLANE_444_UNORM, false},
        {VK_FORMAT_G10X6_B10X6R10X6_2PLANE_422_UNORM_3PACK16, false},
        {VK_FORMAT_G16_B16_R16_3PLANE_444_UNORM, false},
        {VK_FORMAT_G8_B8R8_2PLANE_444_UNORM, false},
        {static_cast<VkFormat>(0x7FFFFFFF), false},
    };
    for (const auto &c : cases)
    {
        EXPECT_EQ(is_yuv420_format(c.format), c.expected) << c.format;
    }
}

/* ---- The validation layer's reports reach the test ---------------------------------------- */

TEST_F(base_test, validation_reports_reach_the_test)
{
    // Without the layer nobody would report the deliberate mistakes below, and the searches at the
    // end would fail for that reason alone.
    if (!validation_layer_enabled())
    {
        GTEST_SKIP() << "tests run without the validation layer";
    }
    std::unique_ptr<vktest_base> base = make_device();

    /* A core rule: a buffer must have a size. */
    VkBufferCreateInfo info = {};
    info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    info.size = 0;
    info.usage = VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    VkBuffer empty = VK_NULL_HANDLE;
    // The return value is ignored on purpose: the report is what counts, and the driver may accept
    // or reject a size of zero.
    base->pfn_vkCreateBuffer(base->m_device, &info, nullptr, &empty);
    // If the driver did create the buffer, it has to be destroyed before its device, or teardown
    // would add a report of its own.
    if (empty != VK_NULL_HANDLE)
    {
        base->pfn_vkDestroyBuffer(base->m_device, empty, nullptr);
    }

    /* Synchronisation: two writes to one buffer with no barrier between them. */
    info.size = 256;
    VkBuffer buffer = VK_NULL_HANDLE;
    // With a size of 256 the same structure is now valid. The rest of the buffer's set-up keeps to
    // the rules, so that the next expected report concerns the two writes.
    ASSERT_EQ(base->pfn_vkCreateBuffer(base->m_device, &info, nullptr, &buffer), VK_SUCCESS);
    VkMemoryRequirements requirements = {};
    base->pfn_vkGetBufferMemoryRequirements(base->m_device, buffer, &requirements);
    VkMemoryAllocateInfo allocate = {};
    allocate.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    allocate.allocationSize = requirements.size;
    // No property is wanted, so the first type allowed for the buffer is taken; the memory is
    // never mapped. The call is inside run because the search jumps out when it finds nothing.
    ASSERT_TRUE(run([&]() { allocate.memoryTypeIndex = base->find_memory_type_index(requirements, 0); }));
    VkDeviceMemory memory = VK_NULL_HANDLE;
    ASSERT_EQ(base->pfn_vkAllocateMemory(base->m_device, &allocate, nullptr, &memory), VK_SUCCESS);
    ASSERT_EQ(base->pfn_vkBindBufferMemory(base->m_device, buffer, memory, 0), VK_SUCCESS);
    ASSERT_TRUE(run(
        [&]()
        {
            base->create_command_buffer(3);
            base->m_command_buffer.begin(VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT);
            // Both fills write bytes 0 to 256 of the same buffer, and without a barrier Vulkan
            // leaves their order open. The commands are recorded but not submitted, so the hazard
            // has to be noticed from the recording alone.
            vkCmdFillBuffer(base->m_command_buffer.m_handle, buffer, 0, 256, 1);
            vkCmdFillBuffer(base->m_command_buffer.m_handle, buffer, 0, 256, 2);
            base->m_command_buffer.end();
        }));
    // The command buffer that names this buffer was never submitted, so no work is pending and it
    // can be destroyed without a wait. The buffer goes before the memory bound to it.
    base->pfn_vkDestroyBuffer(base->m_device, buffer, nullptr);
    base->pfn_vkFreeMemory(base->m_device, memory, nullptr);
    // Teardown is finished before the reports are collected, so messages raised while the device
    // and instance are destroyed have been made by then too.
    base.reset();

    const std::vector<std::string> reports = take_validation_messages();
    std::string joined;
    for (const std::string &report : reports)
    {
        joined += report + "\n";
    }
    // A report holds more text than its identifier, so each identifier is searched for in the
    // joined text. On a failure that same text is printed, which shows what the layer did say.
    EXPECT_NE(joined.find("VUID-VkBufferCreateInfo-size-00912"), std::string::npos) << joined;
    EXPECT_NE(joined.find("SYNC-HAZARD-WRITE-AFTER-WRITE"), std::string::npos) << joined;
}
} // namespace
