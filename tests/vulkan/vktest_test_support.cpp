/*
 * Gives tests of the Vulkan framework a hand-built suite to run in and makes validation messages
 * fail them. use_validation swaps a target's instance functions for checked ones, which attach a
 * debug messenger; its callback gathers texts in a process-wide list, and TearDown fails the test
 * if the list is not empty. SetUp builds the suite, result set and globals that framework code
 * expects, and TearDown takes them apart. The remaining helpers capture standard output and read
 * back recorded results.
 */
#include "vktest_test_support.h"

#include <dlfcn.h>
#include <map>
#include <mutex>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "qarn_test_scratch.h"

namespace
{
// Guards both containers below. No Vulkan call is made while it is held, because such a call may
// enter collect_message, which takes the same non-recursive mutex and would deadlock.
std::mutex messages_mutex;
std::vector<std::string> messages;
std::map<VkInstance, VkDebugUtilsMessengerEXT> messengers;

/* Errors of any source, and the validation layer's warnings (the loader's own warnings, such as
 * the note that the environment added a layer, are no fault of the test). */
VKAPI_ATTR VkBool32 VKAPI_CALL collect_message(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                               VkDebugUtilsMessageTypeFlagsEXT types,
                                               const VkDebugUtilsMessengerCallbackDataEXT *data, void *)
{
    const bool error = (severity & VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT) != 0;
    // The types are a bit mask, so a warning marked both validation and performance is kept, while
    // one marked performance alone is dropped.
    if (!error && (types & VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT) == 0)
    {
        return VK_FALSE;
    }
    std::string text = error ? "error: " : "warning: ";
    text += data->pMessage != nullptr ? data->pMessage : "";
    std::lock_guard<std::mutex> lock(messages_mutex);
    messages.push_back(text);
    // VK_FALSE lets the Vulkan call that caused the message carry on; VK_TRUE would ask the layer
    // to abort it.
    return VK_FALSE;
}

VkDebugUtilsMessengerCreateInfoEXT messenger_info()
{
    VkDebugUtilsMessengerCreateInfoEXT info = {};
    info.sType = VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT;
    info.messageSeverity =
        VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT;
    info.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT |
                       VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT |
                       VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT;
    info.pfnUserCallback = collect_message;
    return info;
}

bool debug_utils_offered()
{
    uint32_t count = 0;
    if (vkEnumerateInstanceExtensionProperties(nullptr, &count, nullptr) != VK_SUCCESS)
    {
        return false;
    }
    std::vector<VkExtensionProperties> extensions(count);
    // If the list grew since the count was read, the result is VK_INCOMPLETE, which also counts as
    // not offered.
    if (vkEnumerateInstanceExtensionProperties(nullptr, &count, extensions.data()) != VK_SUCCESS)
    {
        return false;
    }
    for (const VkExtensionProperties &extension : extensions)
    {
        if (strcmp(extension.extensionName, VK_EXT_DEBUG_UTILS_EXTENSION_NAME) == 0)
        {
            return true;
        }
    }
    return false;
}
} // namespace

VkResult VKAPI_CALL checked_create_instance(const VkInstanceCreateInfo *info,
                                            const VkAllocationCallbacks *allocator, VkInstance *instance)
{
    // Without the extension the instance is created just as asked, with no messenger, so nothing
    // is collected for it.
    if (!debug_utils_offered())
    {
        return vkCreateInstance(info, allocator, instance);
    }
    std::vector<const char *> extensions(info->ppEnabledExtensionNames,
                                         info->ppEnabledExtensionNames + info->enabledExtensionCount);
    bool listed = false;
    for (const char *name : extensions)
    {
        listed = listed || strcmp(name, VK_EXT_DEBUG_UTILS_EXTENSION_NAME) == 0;
    }
    if (!listed)
    {
        extensions.push_back(VK_EXT_DEBUG_UTILS_EXTENSION_NAME);
    }
    /* The chained messenger sees instance creation and destruction, the created one the rest. */
    VkDebugUtilsMessengerCreateInfoEXT chained = messenger_info();
    // The caller's own chain is hung behind the messenger, giving checked, chained, then
    // info->pNext. The caller's structures stay unchanged, since only the local copy is edited.
    chained.pNext = info->pNext;
    VkInstanceCreateInfo checked = *info;
    checked.pNext = &chained;
    checked.enabledExtensionCount = static_cast<uint32_t>(extensions.size());
    checked.ppEnabledExtensionNames = extensions.data();
    const VkResult result = vkCreateInstance(&checked, allocator, instance);
    if (result != VK_SUCCESS)
    {
        return result;
    }
    /* The loader unloads the layer with the last instance; kept loaded, its own allocations
     * still carry its name when LeakSanitizer reports at exit, so the suppression matches. */
    dlopen("libVkLayer_khronos_validation.so", RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    // Extension functions are fetched through the instance, which therefore has to exist first. If
    // the lookup or the creation fails, the instance is still returned, only without an entry in
    // messengers.
    auto create_messenger = reinterpret_cast<PFN_vkCreateDebugUtilsMessengerEXT>(
        vkGetInstanceProcAddr(*instance, "vkCreateDebugUtilsMessengerEXT"));
    VkDebugUtilsMessengerCreateInfoEXT persistent = messenger_info();
    VkDebugUtilsMessengerEXT messenger = VK_NULL_HANDLE;
    if (create_messenger != nullptr &&
        create_messenger(*instance, &persistent, nullptr, &messenger) == VK_SUCCESS)
    {
        std::lock_guard<std::mutex> lock(messages_mutex);
        messengers[*instance] = messenger;
    }
    return result;
}

void VKAPI_CALL checked_destroy_instance(VkInstance instance, const VkAllocationCallbacks *allocator)
{
    VkDebugUtilsMessengerEXT messenger = VK_NULL_HANDLE;
    {
        std::lock_guard<std::mutex> lock(messages_mutex);
        auto found = messengers.find(instance);
        if (found != messengers.end())
        {
            messenger = found->second;
            // The entry has to go with its instance: a later instance may get the same handle
            // value and would otherwise find a stale messenger.
            messengers.erase(found);
        }
    }
    if (messenger != VK_NULL_HANDLE)
    {
        auto destroy_messenger = reinterpret_cast<PFN_vkDestroyDebugUtilsMessengerEXT>(
            vkGetInstanceProcAddr(instance, "vkDestroyDebugUtilsMessengerEXT"));
        // The messenger belongs to the instance, so it must be destroyed before it.
        destroy_messenger(instance, messenger, nullptr);
    }
    vkDestroyInstance(instance, allocator);
}

void use_validation(vktest_target &target)
{
    // Set both pointers together and before the target creates its instance; with the plain
    // destroy function the messenger would never be released.
    target.pfn_vkCreateInstance = checked_create_instance;
    target.pfn_vkDestroyInstance = checked_destroy_instance;
}

std::vector<std::string> take_validation_messages()
{
    std::lock_guard<std::mutex> lock(messages_mutex);
    std::vector<std::string> taken;
    // The swap leaves the shared list empty, so each message is handed out once. A test that
    // expects messages must take them itself before TearDown does.
    taken.swap(messages);
    return taken;
}

bool validation_layer_enabled()
{
    const char *layers = getenv("VK_INSTANCE_LAYERS");
    // The variable can list several layers, hence the substring search. Only the environment is
    // read; whether the layer really loaded is not checked.
    return layers != nullptr && strstr(layers, "VK_LAYER_KHRONOS_validation") != nullptr;
}

void stdout_capture::start()
{
    // Text buffered before the capture must reach the real output now, or it would end up in the
    // file.
    fflush(stdout);
    m_file = tmpfile();
    ASSERT_NE(m_file, nullptr);
    m_saved = dup(STDOUT_FILENO);
    ASSERT_GE(m_saved, 0);
    ASSERT_GE(dup2(fileno(m_file), STDOUT_FILENO), 0);
}

std::string stdout_capture::stop()
{
    // A negative m_saved means no capture is running, so a second stop, or the destructor after a
    // stop, does nothing.
    if (m_saved < 0)
    {
        return std::string();
    }
    // Flushed while the descriptor still leads to the file, so that the last buffered text is
    // captured rather than printed.
    fflush(stdout);
    dup2(m_saved, STDOUT_FILENO);
    close(m_saved);
    m_saved = -1;
    std::string text = qarn_test_read_stream(m_file);
    fclose(m_file);
    m_file = nullptr;
    return text;
}

stdout_capture::~stdout_capture()
{
    // Restores standard output when a test leaves early, for instance after a failed ASSERT; the
    // captured text is dropped.
    stop();
}

void vk_suite_test::SetUp()
{
    // Drops messages left from before this test, so that it answers only for its own.
    take_validation_messages();
    ASSERT_TRUE(qarn_tpi_mutex_init(&qarn_utf_suite_mutex));
    memset(&m_spec, 0, sizeof(m_spec));
    m_spec.message_mask = 0xFFFFFFFFu;
    qarn_utf_current_test_spec = &m_spec;
    ASSERT_EQ(qarn_utf_test_init_pools(&m_result_pool, &m_suite_pool, &m_set), 0);
    m_suite = qarn_utf_suite_create(&m_suite_pool, "vulkan_wsi", 1, NULL, NULL, m_set, NULL);
    ASSERT_NE(m_suite, nullptr);
    qarn_utf_test_add(m_suite, 1, "test", NULL);
    // The current test is set by hand because no framework runner does it here. The suite is
    // published in the global only at the end of this method, once it is complete.
    m_suite->this_test = m_suite->first_test;
    m_suite->test_spec = &m_spec;
    m_suite->thread_id = static_cast<int32_t>(qarn_tpi_get_thread_id());
    ASSERT_TRUE(qarn_utf_mempool_init(&m_suite->fixture_pool, 4096));
    qarn_utf_current_suite = m_suite;
}

void vk_suite_test::TearDown()
{
    // The locals of the test body are gone by now, so messages raised while they were destroyed
    // are included.
    const std::vector<std::string> reports = take_validation_messages();
    std::string joined;
    for (const std::string &report : reports)
    {
        joined += report + "\n";
    }
    // EXPECT rather than ASSERT, since an early return would skip the cleanup below.
    EXPECT_TRUE(reports.empty()) << "validation layer reports:\n" << joined;

    // Cleared before the memory it points to is released.
    qarn_utf_current_suite = NULL;
    // GoogleTest calls TearDown even when an ASSERT in SetUp failed, so there may be no suite yet.
    if (m_suite != nullptr)
    {
        qarn_utf_mempool_term(&m_suite->fixture_pool);
    }
    qarn_utf_mempool_term(&m_suite_pool);
    qarn_utf_result_set_destroy(m_set);
    qarn_utf_mempool_term(&m_result_pool);
    qarn_utf_current_test_spec = NULL;
    qarn_tpi_mutex_term(&qarn_utf_suite_mutex);
}

std::unique_ptr<vktest_base> vk_suite_test::make_base()
{
    std::unique_ptr<vktest_base> base(new vktest_base(m_suite, 0, 0, 64, 64));
    // Done before the object is handed out, so that the first instance it creates is already
    // checked.
    use_validation(*base);
    return base;
}

std::unique_ptr<vktest_base> vk_suite_test::make_device(std::vector<const char *> instance_extensions,
                                                        std::vector<const char *> device_extensions)
{
    std::unique_ptr<vktest_base> base = make_base();
    // Stays false if the lambda ends before init_instance_device returns. A failure is only
    // recorded and the object is returned all the same, so callers should check for failure before
    // using the device.
    bool ready = false;
    const bool ended = run(
        [&]()
        {
            base->disable_logging();
            base->set_extensions(instance_extensions.data(),
                                 static_cast<uint32_t>(instance_extensions.size()), device_extensions.data(),
                                 static_cast<uint32_t>(device_extensions.size()));
            ready = base->init_instance_device();
        });
    EXPECT_TRUE(ended && ready) << last_message();
    return base;
}

size_t vk_suite_test::result_count() const
{
    size_t count = 0;
    for (const qarn_utf_result *r = m_set->first_result; r != NULL; r = r->next)
    {
        ++count;
    }
    return count;
}

const qarn_utf_result *vk_suite_test::last_result() const
{
    // Null when nothing has been recorded. The result belongs to m_set, so the pointer must not be
    // used after TearDown.
    return m_set->last_result;
}

std::string vk_suite_test::last_message() const
{
    return m_set->last_result != NULL && m_set->last_result->message != NULL ? m_set->last_result->message
                                                                             : "<none>";
}

int32_t vk_suite_test::last_kind() const
{
    // Here -100 stands for no result at all.
    return m_set->last_result != NULL ? m_set->last_result->kind : -100;
}

std::string framework_source(const char *file)
{
    // The path is relative, so it depends on the directory the tests are started in.
    return std::string("../vulkan_wsi/tests/") + file;
}

bool framed_by(const std::string &text, const std::string &prefix, const std::string &suffix)
{
    // The length test comes first to keep the subtraction below from wrapping and to stop the two
    // parts from overlapping: "aba" with prefix "ab" and suffix "ba" is refused, as 3 is less than
    // 4, while "abba" passes.
    return text.size() >= prefix.size() + suffix.size() && text.compare(0, prefix.size(), prefix) == 0 &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}
