/* Windows, surfaces and swapchains of vktest_base. The surface queries and swapchain creation
 * are faked through the public pfn_ members to reach surfaces lavapipe does not have (a fixed
 * extent, a maximum image count, other format lists, no MAILBOX, other alpha modes and usage);
 * the whole sequence also runs for real on lavapipe's headless surface under the validation
 * layer. */

#include "vktest_test_support.h"

#include <string>
#include <vector>

#include "wsi_fixture.h"

namespace
{
/* ---- The faked surface ------------------------------------------------------------------------ */

struct fake_surface_state
{
    // The fields down to present_support are what the fakes answer with and are set by a test; the
    // counters and created are written by the fakes and read back by the test.
    VkSurfaceCapabilitiesKHR capabilities = {};
    std::vector<VkSurfaceFormatKHR> formats;
    std::vector<VkPresentModeKHR> modes;
    VkBool32 present_support = VK_TRUE;
    // A driver may make a different number of images than minImageCount asks for; a non-zero value
    // here plays that driver.
    uint32_t images_created = 0; /* 0: as many as asked for */
    // Counts calls, not lists: a caller that asks for the count and then for the entries adds two.
    int format_queries = 0;
    int swapchains_created = 0;
    // A plain struct copy of the last create info, so pointers in it such as pNext still point at
    // the caller's storage and are good only for comparing addresses once the call is over.
    VkSwapchainCreateInfoKHR created = {};
};
// The fakes are bare Vulkan entry points with no user data argument, so they can reach their state
// only through a global. SetUp resets it for each test, but nothing resets it between the cases of
// a loop.
fake_surface_state surface;

// The surface each test starts from. A test overrides just the fields it is about, so a change
// here shifts expected values elsewhere, for example the image counts derived from a minimum of 4.
fake_surface_state default_surface()
{
    fake_surface_state s;
    s.capabilities.minImageCount = 4;
    // In Vulkan a maxImageCount of 0 means there is no upper limit, not that no image is allowed.
    s.capabilities.maxImageCount = 0;
    // Vulkan's special extent: the surface has no size of its own and takes that of the swapchain,
    // so the window's size decides.
    s.capabilities.currentExtent = {0xFFFFFFFFu, 0xFFFFFFFFu};
    s.capabilities.minImageExtent = {1, 1};
    s.capabilities.maxImageExtent = {16384, 16384};
    s.capabilities.maxImageArrayLayers = 1;
    s.capabilities.supportedTransforms = VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR;
    s.capabilities.currentTransform = VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR;
    s.capabilities.supportedCompositeAlpha =
        VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR | VK_COMPOSITE_ALPHA_PRE_MULTIPLIED_BIT_KHR;
    s.capabilities.supportedUsageFlags = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT |
                                         VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT |
                                         VK_IMAGE_USAGE_SAMPLED_BIT;
    // The two entries differ in colour space as well as in format, so a format paired with the
    // colour space of the wrong entry would show up.
    s.formats = {{VK_FORMAT_B8G8R8A8_UNORM, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR},
                 {VK_FORMAT_R8G8B8A8_UNORM, VK_COLOR_SPACE_DISPLAY_P3_NONLINEAR_EXT}};
    s.modes = {VK_PRESENT_MODE_FIFO_KHR, VK_PRESENT_MODE_MAILBOX_KHR};
    return s;
}

// Follows Vulkan's two-call convention: with no output array it reports the size, otherwise it
// fills at most *count entries and writes back how many it copied.
template <typename T> VkResult answer_list(const std::vector<T> &list, uint32_t *count, T *out)
{
    if (out == nullptr)
    {
        *count = static_cast<uint32_t>(list.size());
        return VK_SUCCESS;
    }
    // The caller's capacity limits the copy. With two entries in the list and *count at 1, one
    // entry is copied, *count stays 1 and the result is VK_INCOMPLETE.
    const uint32_t n = *count < list.size() ? *count : static_cast<uint32_t>(list.size());
    for (uint32_t i = 0; i < n; ++i)
    {
        out[i] = list[i];
    }
    *count = n;
    return n < list.size() ? VK_INCOMPLETE : VK_SUCCESS;
}

VKAPI_ATTR VkResult VKAPI_CALL fake_capabilities(VkPhysicalDevice, VkSurfaceKHR,
                                                 VkSurfaceCapabilitiesKHR *out)
{
    *out = surface.capabilities;
    return VK_SUCCESS;
}
VKAPI_ATTR VkResult VKAPI_CALL fake_formats(VkPhysicalDevice, VkSurfaceKHR, uint32_t *count,
                                            VkSurfaceFormatKHR *out)
{
    // Counted before answering, so both the size call and the fill call are seen and a count of
    // zero proves the surface was never asked.
    ++surface.format_queries;
    return answer_list(surface.formats, count, out);
}
VKAPI_ATTR VkResult VKAPI_CALL fake_modes(VkPhysicalDevice, VkSurfaceKHR, uint32_t *count,
                                          VkPresentModeKHR *out)
{
    return answer_list(surface.modes, count, out);
}
VKAPI_ATTR VkResult VKAPI_CALL fake_support(VkPhysicalDevice, uint32_t, VkSurfaceKHR, VkBool32 *out)
{
    *out = surface.present_support;
    return VK_SUCCESS;
}
// Creates nothing: it records the request and hands out a made-up non-null handle, which must
// reach only the other faked swapchain functions.
VKAPI_ATTR VkResult VKAPI_CALL fake_create_swapchain(VkDevice, const VkSwapchainCreateInfoKHR *info,
                                                     const VkAllocationCallbacks *, VkSwapchainKHR *out)
{
    // Lets a test prove that create_swapchain gave up before it got as far as the driver.
    ++surface.swapchains_created;
    surface.created = *info;
    *out = reinterpret_cast<VkSwapchainKHR>(static_cast<uintptr_t>(0x5A0));
    return VK_SUCCESS;
}
// Has to do nothing, because the handle from fake_create_swapchain has no object behind it.
VKAPI_ATTR void VKAPI_CALL fake_destroy_swapchain(VkDevice, VkSwapchainKHR, const VkAllocationCallbacks *) {}
// Answers only the count and leaves the image array unwritten, so a faked base is good for
// create_swapchain but not for steps that use the image handles.
VKAPI_ATTR VkResult VKAPI_CALL fake_swapchain_images(VkDevice, VkSwapchainKHR, uint32_t *count, VkImage *)
{
    *count = surface.images_created != 0 ? surface.images_created : surface.created.minImageCount;
    return VK_SUCCESS;
}

// Each test shapes the global surface, builds a base whose entry points read it, calls create and
// then compares surface.created, the base's members and the captured console.
class swapchain_test : public vk_suite_test
{
  protected:
    void SetUp() override
    {
        vk_suite_test::SetUp();
        // Without this reset the counters and overrides of one test would leak into the next,
        // since the state outlives the fixture object.
        surface = default_surface();
    }

    /* A device with a real headless surface whose queries and swapchain are faked. */
    std::unique_ptr<vktest_base> faked_surface_base()
    {
        std::unique_ptr<vktest_base> base = make_device({"VK_KHR_surface"}, {"VK_KHR_swapchain"});
        // Replaced ahead of create_surface because that call checks present support; the test for
        // missing support relies on the same order.
        base->pfn_vkGetPhysicalDeviceSurfaceSupportKHR = fake_support;
        // EXPECT rather than ASSERT, because a gtest ASSERT returns without a value and cannot be
        // used in a function that returns one.
        EXPECT_TRUE(run([&]() { base->create_surface(false); })) << last_message();
        // The remaining entry points are swapped after create_surface, so the surface itself is
        // made with the real ones. They read the global at call time, so a test may still change
        // surface after this.
        base->pfn_vkGetPhysicalDeviceSurfaceCapabilitiesKHR = fake_capabilities;
        base->pfn_vkGetPhysicalDeviceSurfaceFormatsKHR = fake_formats;
        base->pfn_vkGetPhysicalDeviceSurfacePresentModesKHR = fake_modes;
        base->pfn_vkCreateSwapchainKHR = fake_create_swapchain;
        // Create and destroy must be faked as a pair: the real destroy function would be handed a
        // handle its driver never made.
        base->pfn_vkDestroySwapchainKHR = fake_destroy_swapchain;
        base->pfn_vkGetSwapchainImagesKHR = fake_swapchain_images;
        return base;
    }

    /* create_swapchain with the console captured; false when a fatal check left it. */
    bool create(vktest_base &base, uint32_t extra, VkPresentModeKHR mode, VkResult &result,
                std::string &console, VkImageUsageFlags usage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT,
                VkFormat format = VK_FORMAT_UNDEFINED)
    {
        stdout_capture capture;
        capture.start();
        // A fatal check ends the lambda early and run reports it as false. In that case result
        // keeps whatever the caller put in it, which is why callers choose its starting value with
        // care.
        const bool ended =
            run([&]() { result = base.create_swapchain(extra, mode, usage, format, nullptr); });
        // Stopped on both outcomes, so the console text is also available to tests that expect a
        // fatal check.
        console = capture.stop();
        return ended;
    }
};

/* ---- Choice rules ------------------------------------------------------------------------------- */

TEST_F(swapchain_test, the_extent_is_the_windows_unless_the_surface_fixes_it)
{
    // The first case leaves the size open and gets the window's 64x64; the second fixes it at
    // 300x200, which must override the window.
    struct
    {
        VkExtent2D current;
        VkExtent2D expected;
    } const cases[] = {
        {{0xFFFFFFFFu, 0xFFFFFFFFu}, {64, 64}},
        {{300, 200}, {300, 200}},
    };
    for (const auto &c : cases)
    {
        surface.capabilities.currentExtent = c.current;
        std::unique_ptr<vktest_base> base = faked_surface_base();
        // Starts as an error so that a result that was never assigned cannot pass for VK_SUCCESS.
        VkResult result = VK_ERROR_UNKNOWN;
        std::string console;
        ASSERT_TRUE(create(*base, 1, VK_PRESENT_MODE_FIFO_KHR, result, console)) << last_message();
        EXPECT_EQ(result, VK_SUCCESS);
        EXPECT_EQ(surface.created.imageExtent.width, c.expected.width);
        EXPECT_EQ(surface.created.imageExtent.height, c.expected.height);
        // The window rectangle has to follow the surface too: in the second case it starts at
        // 64x64 and must read 300x200 afterwards, in step with the swapchain images.
        EXPECT_EQ(base->m_window_rect.extent.width, c.expected.width)
            << "the window takes the surface's size";
        EXPECT_EQ(base->m_window_rect.extent.height, c.expected.height);
    }
}

TEST_F(swapchain_test, image_count_rules)
{
    struct
    {
        const char *what;
        uint32_t min, max, extra;
        VkPresentModeKHR requested;
        std::vector<VkPresentModeKHR> offered;
        uint32_t created; /* what the driver makes; 0 = as asked */
        // expected_count is the number asked for: min + extra, cut to a non-zero max. The
        // acquirable number in the unshared rows is images - min + 1: 4 + 1 gives 5 images and 5 -
        // 4 + 1 = 2, while 2 + 3 = 5 cut to 3 gives 3 - 2 + 1 = 2. A shared mode has exactly one
        // of each.
        uint32_t expected_count, expected_acquirable;
        // The line names the maximum and the sum before clamping, here 3 and 5; the blank before
        // the line break is part of the text matched.
        const char *clamp_line; /* nullptr: none printed */
    } const cases[] = {
        {"no maximum", 4, 0, 1, VK_PRESENT_MODE_FIFO_KHR, {VK_PRESENT_MODE_FIFO_KHR}, 0, 5, 2, nullptr},
        {"a maximum that clamps",
         2,
         3,
         3,
         VK_PRESENT_MODE_FIFO_KHR,
         {VK_PRESENT_MODE_FIFO_KHR},
         3,
         3,
         2,
         "[SWAPCHAIN] Swap chain maximum (3) is less than requested number (5) \n"},
        {"a maximum above the request",
         2,
         8,
         3,
         VK_PRESENT_MODE_FIFO_KHR,
         {VK_PRESENT_MODE_FIFO_KHR},
         0,
         5,
         4,
         nullptr},
        {"a shared mode gets one image",
         4,
         0,
         3,
         VK_PRESENT_MODE_SHARED_DEMAND_REFRESH_KHR,
         {VK_PRESENT_MODE_FIFO_KHR, VK_PRESENT_MODE_SHARED_DEMAND_REFRESH_KHR},
         0,
         1,
         1,
         nullptr},
        {"a shared mode not offered counts as the fallback mode",
         4,
         0,
         1,
         VK_PRESENT_MODE_SHARED_CONTINUOUS_REFRESH_KHR,
         {VK_PRESENT_MODE_FIFO_KHR},
         0,
         5,
         2,
         nullptr},
    };
    for (const auto &c : cases)
    {
        surface.capabilities.minImageCount = c.min;
        surface.capabilities.maxImageCount = c.max;
        surface.modes = c.offered;
        // With 0 the fake reports as many images as the recorded request asked for, so the
        // acquirable count then follows from the request alone.
        surface.images_created = c.created;
        std::unique_ptr<vktest_base> base = faked_surface_base();
        VkResult result = VK_ERROR_UNKNOWN;
        std::string console;
        ASSERT_TRUE(create(*base, c.extra, c.requested, result, console)) << c.what << ": " << last_message();
        // The recorded request is compared, not the number of images the fake reports back.
        EXPECT_EQ(surface.created.minImageCount, c.expected_count) << c.what;
        EXPECT_EQ(base->m_acquirable_image_count, c.expected_acquirable) << c.what;
        if (c.clamp_line != nullptr)
        {
            EXPECT_NE(console.find(c.clamp_line), std::string::npos) << c.what << ":\n" << console;
        }
        else
        {
            // Only the start of the message is searched for, so the line is caught whatever
            // numbers it carries.
            EXPECT_EQ(console.find("Swap chain maximum"), std::string::npos) << c.what;
        }
    }
}

TEST_F(swapchain_test, a_present_mode_not_offered_falls_back_to_the_first_and_says_so)
{
    surface.modes = {VK_PRESENT_MODE_FIFO_KHR};
    std::unique_ptr<vktest_base> base = faked_surface_base();
    VkResult result = VK_ERROR_UNKNOWN;
    std::string console;
    ASSERT_TRUE(create(*base, 1, VK_PRESENT_MODE_MAILBOX_KHR, result, console)) << last_message();
    // The fake driver returns VK_SUCCESS, so this value can only come from create_swapchain
    // itself, which reports the fallback while still making a swapchain.
    EXPECT_EQ(result, VK_SUBOPTIMAL_KHR);
    EXPECT_EQ(surface.created.presentMode, VK_PRESENT_MODE_FIFO_KHR);
    EXPECT_NE(console.find("[SWAPCHAIN] Requested mode not found.\n"), std::string::npos) << console;

    // The counterpart on a fresh base: asking for the mode that is offered must give plain success
    // and no message.
    std::unique_ptr<vktest_base> offered = faked_surface_base();
    // result still holds VK_SUBOPTIMAL_KHR from the first half, so the success checked next has to
    // be newly written.
    ASSERT_TRUE(create(*offered, 1, VK_PRESENT_MODE_FIFO_KHR, result, console)) << last_message();
    EXPECT_EQ(result, VK_SUCCESS);
    EXPECT_EQ(console.find("Requested mode not found"), std::string::npos);
}

TEST_F(swapchain_test, format_choice)
{
    struct
    {
        const char *what;
        std::vector<VkFormat> preferred;
        std::vector<VkSurfaceFormatKHR> offered;
        VkFormat expected;
        // The colour space must come from the same surface entry as the chosen format; the rows
        // mix colour spaces to make a mismatch visible.
        VkColorSpaceKHR expected_space;
        // True when no preferred format is offered, or none was given: the surface's first entry
        // is then taken and a message is printed.
        bool defaulted;
    } const cases[] = {
        {"preference order wins over the surface's",
         {VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_B8G8R8A8_UNORM},
         {{VK_FORMAT_B8G8R8A8_UNORM, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR},
          {VK_FORMAT_R8G8B8A8_UNORM, VK_COLOR_SPACE_DISPLAY_P3_NONLINEAR_EXT}},
         VK_FORMAT_R8G8B8A8_UNORM,
         VK_COLOR_SPACE_DISPLAY_P3_NONLINEAR_EXT,
         false},
        {"the second preference when the first is missing",
         {VK_FORMAT_R8G8B8A8_SRGB, VK_FORMAT_B8G8R8A8_UNORM},
         {{VK_FORMAT_R8G8B8A8_UNORM, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR},
          {VK_FORMAT_B8G8R8A8_UNORM, VK_COLOR_SPACE_EXTENDED_SRGB_LINEAR_EXT}},
         VK_FORMAT_B8G8R8A8_UNORM,
         VK_COLOR_SPACE_EXTENDED_SRGB_LINEAR_EXT,
         false},
        {"no preference offered",
         {VK_FORMAT_R16G16B16A16_SFLOAT},
         {{VK_FORMAT_A2B10G10R10_UNORM_PACK32, VK_COLOR_SPACE_HDR10_ST2084_EXT},
          {VK_FORMAT_R8G8B8A8_UNORM, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR}},
         VK_FORMAT_A2B10G10R10_UNORM_PACK32,
         VK_COLOR_SPACE_HDR10_ST2084_EXT,
         true},
        {"no preferences at all",
         {},
         {{VK_FORMAT_B8G8R8A8_UNORM, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR}},
         VK_FORMAT_B8G8R8A8_UNORM,
         VK_COLOR_SPACE_SRGB_NONLINEAR_KHR,
         true},
    };
    for (const auto &c : cases)
    {
        surface.formats = c.offered;
        std::unique_ptr<vktest_base> base = faked_surface_base();
        // For the row without preferences the count is 0 and data() may be null. The formats live
        // in cases, which outlives the base made in this iteration.
        base->set_preferred_formats(c.preferred.data(), static_cast<uint32_t>(c.preferred.size()));
        VkResult result = VK_ERROR_UNKNOWN;
        std::string console;
        ASSERT_TRUE(create(*base, 1, VK_PRESENT_MODE_FIFO_KHR, result, console))
            << c.what << ": " << last_message();
        EXPECT_EQ(base->m_format, c.expected) << c.what;
        EXPECT_EQ(surface.created.imageFormat, c.expected) << c.what;
        EXPECT_EQ(surface.created.imageColorSpace, c.expected_space) << c.what;
        // Compares two truth values, so the message is required in the defaulted rows and
        // forbidden in the others.
        EXPECT_EQ(console.find("Preferred format not found, defaulting to first.\n") != std::string::npos,
                  c.defaulted)
            << c.what;
    }
}

TEST_F(swapchain_test, a_given_format_is_used_without_asking_the_surface)
{
    std::unique_ptr<vktest_base> base = faked_surface_base();
    VkResult result = VK_ERROR_UNKNOWN;
    std::string console;
    ASSERT_TRUE(create(*base, 1, VK_PRESENT_MODE_FIFO_KHR, result, console,
                       VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT, VK_FORMAT_B8G8R8A8_SRGB))
        << last_message();
    // An explicit format must bypass both the size call and the fill call, and either one would
    // raise this counter.
    EXPECT_EQ(surface.format_queries, 0);
    EXPECT_EQ(surface.created.imageFormat, VK_FORMAT_B8G8R8A8_SRGB);
    // With no surface entry to take it from, the colour space is the sRGB non-linear one. The
    // format is not in the faked list either, so neither value can have come from there.
    EXPECT_EQ(surface.created.imageColorSpace, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR);
}

TEST_F(swapchain_test, a_surface_with_no_format_or_only_undefined_fails_fatally)
{
    struct
    {
        std::vector<VkSurfaceFormatKHR> offered;
        // Only the beginning and end of the expected message are given; what stands between the
        // parentheses is left open.
        const char *prefix;
        const char *suffix;
    } const cases[] = {
        {{}, "Fail formats_count > 0 fail (", ")  "},
        {{{VK_FORMAT_UNDEFINED, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR}},
         "Fail formats[0].format != VK_FORMAT_UNDEFINED fail (",
         ") Only undefined format reported!"},
    };
    for (const auto &c : cases)
    {
        surface.formats = c.offered;
        std::unique_ptr<vktest_base> base = faked_surface_base();
        VkResult result = VK_SUCCESS;
        std::string console;
        // False is the expected outcome here: the fatal check must leave create_swapchain before
        // it returns.
        EXPECT_FALSE(create(*base, 1, VK_PRESENT_MODE_FIFO_KHR, result, console));
        EXPECT_EQ(last_kind(), QARN_UTF_RESULT_FAIL);
        EXPECT_TRUE(framed_by(last_message(), c.prefix, c.suffix)) << last_message();
        // The counter is not reset between the two cases, so zero after the second also covers the
        // first.
        EXPECT_EQ(surface.swapchains_created, 0);
    }
}

TEST_F(swapchain_test, composite_alpha_is_one_the_surface_supports)
{
    // The rows together fix the order of preference: inherit, opaque, pre-multiplied,
    // post-multiplied. It is not the lowest set bit: in the first row inherit (0x8) wins over
    // opaque (0x1).
    struct
    {
        VkCompositeAlphaFlagsKHR supported;
        VkCompositeAlphaFlagBitsKHR expected;
    } const cases[] = {
        {VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR | VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR,
         VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR},
        {VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR | VK_COMPOSITE_ALPHA_PRE_MULTIPLIED_BIT_KHR,
         VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR},
        {VK_COMPOSITE_ALPHA_POST_MULTIPLIED_BIT_KHR | VK_COMPOSITE_ALPHA_PRE_MULTIPLIED_BIT_KHR,
         VK_COMPOSITE_ALPHA_PRE_MULTIPLIED_BIT_KHR},
        {VK_COMPOSITE_ALPHA_POST_MULTIPLIED_BIT_KHR, VK_COMPOSITE_ALPHA_POST_MULTIPLIED_BIT_KHR},
    };
    for (const auto &c : cases)
    {
        surface.capabilities.supportedCompositeAlpha = c.supported;
        std::unique_ptr<vktest_base> base = faked_surface_base();
        VkResult result = VK_ERROR_UNKNOWN;
        std::string console;
        ASSERT_TRUE(create(*base, 1, VK_PRESENT_MODE_FIFO_KHR, result, console)) << last_message();
        EXPECT_EQ(surface.created.compositeAlpha, c.expected) << "supported " << c.supported;
    }
}

TEST_F(swapchain_test, usage_the_surface_lacks_skips_the_test_without_a_swapchain)
{
    // Leaves only colour attachment usage (0x10). Asking for storage (0x8) as well makes the
    // request 0x18, the two numbers the skip message must show.
    surface.capabilities.supportedUsageFlags = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    std::unique_ptr<vktest_base> base = faked_surface_base();
    // Taken after the base is built, so that only results recorded by create_swapchain count
    // towards the difference.
    const size_t before = result_count();
    VkResult result = VK_SUCCESS;
    std::string console;
    // True is expected: lacking usage is no fatal check, so create_swapchain returns normally and
    // tells its caller through the result value.
    ASSERT_TRUE(create(*base, 1, VK_PRESENT_MODE_FIFO_KHR, result, console,
                       VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_STORAGE_BIT))
        << last_message();
    EXPECT_EQ(result, VKTEST_USAGE_UNSUPPORTED);
    // Exactly one result must be added; last_kind and last_message below then refer to it and not
    // to an older one.
    ASSERT_EQ(result_count(), before + 1);
    EXPECT_EQ(last_kind(), QARN_UTF_RESULT_SKIP);
    EXPECT_EQ(last_message(), "Surface does not support the image usage 0x18 (supported: 0x10).");
    EXPECT_EQ(surface.swapchains_created, 0);
    EXPECT_EQ(base->m_swapchain.m_handle, VK_NULL_HANDLE);
}

TEST_F(swapchain_test, the_rest_of_the_create_info)
{
    // Differs from the identity transform of the default surface, so preTransform matches only if
    // it is taken from the surface's current transform.
    surface.capabilities.currentTransform = VK_SURFACE_TRANSFORM_ROTATE_90_BIT_KHR;
    std::unique_ptr<vktest_base> base = faked_surface_base();
    VkResult result = VK_ERROR_UNKNOWN;
    std::string console;
    // Serves only as an address to recognise in pNext. It is no valid Vulkan structure, which is
    // harmless as the fake never follows the pointer; a real driver must not be given it.
    const int chained = 0;
    // Goes through run directly because the create helper passes a null pNext chain.
    ASSERT_TRUE(run(
        [&]()
        {
            result =
                base->create_swapchain(0, VK_PRESENT_MODE_MAILBOX_KHR,
                                       VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT,
                                       VK_FORMAT_UNDEFINED, &chained);
        }))
        << last_message();
    const VkSwapchainCreateInfoKHR &info = surface.created;
    EXPECT_EQ(info.pNext, &chained);
    EXPECT_EQ(info.flags, 0u);
    EXPECT_EQ(info.surface, base->m_surface);
    EXPECT_EQ(info.imageArrayLayers, 1u);
    EXPECT_EQ(info.imageUsage, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT);
    EXPECT_EQ(info.imageSharingMode, VK_SHARING_MODE_EXCLUSIVE);
    // Exclusive sharing needs no list of queue families, so the count stays zero.
    EXPECT_EQ(info.queueFamilyIndexCount, 0u);
    EXPECT_EQ(info.preTransform, VK_SURFACE_TRANSFORM_ROTATE_90_BIT_KHR);
    EXPECT_EQ(info.presentMode, VK_PRESENT_MODE_MAILBOX_KHR);
    EXPECT_EQ(info.clipped, VK_TRUE);
    EXPECT_EQ(info.oldSwapchain, VK_NULL_HANDLE);
    // No extra images were asked for, so the surface's minimum of 4 is used unchanged and the fake
    // reports that many.
    EXPECT_EQ(base->m_swap_chain_image_count, 4u);
    EXPECT_EQ(base->m_swapchain.m_info.minImageCount, 4u) << "the record keeps what was asked";
}

/* ---- Windows and surfaces ------------------------------------------------------------------------ */

TEST_F(swapchain_test, a_surface_without_present_support_fails_fatally)
{
    surface.present_support = VK_FALSE;
    // Built by hand because faked_surface_base expects create_surface to succeed, while here it
    // must fail.
    std::unique_ptr<vktest_base> base = make_device({"VK_KHR_surface"}, {"VK_KHR_swapchain"});
    base->pfn_vkGetPhysicalDeviceSurfaceSupportKHR = fake_support;
    EXPECT_FALSE(run([&]() { base->create_surface(false); }));
    EXPECT_TRUE(framed_by(last_message(), "Fail supports_present fail (", ") Lacking present support."))
        << last_message();
}

TEST_F(swapchain_test, window_sizes_and_their_messages)
{
    struct
    {
        // When set, the window takes the largest size instead of the default 64x64; on the
        // headless backend that is 1920x1080.
        bool max_size;
        uint32_t width, height;
        const char *line;
    } const cases[] = {
        {false, 64, 64, "Creating window surface (size 64x64)\n"},
        {true, 1920, 1080, "Created maximum size window surface (size 1920x1080)\n"},
    };
    for (const auto &c : cases)
    {
        std::unique_ptr<vktest_base> base = make_device({"VK_KHR_surface"}, {"VK_KHR_swapchain"});
        // Set before create_surface, whose console lines are compared below.
        base->m_verbose = true;
        stdout_capture capture;
        capture.start();
        const bool ended = run([&]() { base->create_surface(c.max_size); });
        // The capture ends before the first check, so a failure report from gtest is not swallowed
        // by it.
        const std::string console = capture.stop();
        ASSERT_TRUE(ended) << last_message();
        EXPECT_EQ(base->m_window_rect.extent.width, c.width);
        EXPECT_EQ(base->m_window_rect.extent.height, c.height);
        // The window object and the base's own rectangle each hold a size, and the two must agree.
        EXPECT_EQ(base->m_window->get_extent().width, c.width);
        EXPECT_NE(console.find("WSI Backend: VK_EXT_headless_surface\n"), std::string::npos) << console;
        EXPECT_NE(console.find(c.line), std::string::npos) << console;
        EXPECT_NE(base->m_surface, VK_NULL_HANDLE);
    }
}

TEST_F(swapchain_test, the_display_backend_gets_a_display_window_whose_entry_points_must_exist)
{
    /* lavapipe offers no VK_KHR_display here: an instance made for the headless backend, then
     * the display backend selected as its fixture does, gets a display window whose entry
     * points the loader does not have. */
    std::unique_ptr<vktest_base> base = make_device({"VK_KHR_surface"}, {"VK_KHR_swapchain"});
    // The order matters: the device above is made while the headless backend is selected, and only
    // then is the display backend switched in for create_surface.
    ASSERT_NE(wsi_display_fixture_create(m_suite), nullptr);
    stdout_capture capture;
    capture.start();
    const bool ended = run([&]() { base->create_surface(false); });
    const std::string console = capture.stop();
    wsi_fixture_destroy(m_suite);
    // Creating the headless fixture selects that backend again, so later tests do not inherit the
    // display one. This is done ahead of the checks on the captured text.
    ASSERT_NE(wsi_fixture_create_headless(m_suite), nullptr);
    wsi_fixture_destroy(m_suite);
    EXPECT_FALSE(ended);
    EXPECT_NE(console.find("WSI Backend: VK_KHR_display\n"), std::string::npos) << console;
    EXPECT_TRUE(
        framed_by(last_message(), "Fail pfn_vkGetPhysicalDeviceDisplayPlanePropertiesKHR fail (",
                  ") ERROR: vkGetInstanceProcAddr failed for vkGetPhysicalDeviceDisplayPlanePropertiesKHR"))
        << last_message();
    // The missing entry point must stop the call before any surface handle is stored.
    EXPECT_EQ(base->m_surface, VK_NULL_HANDLE);
}

/* ---- The whole sequence on lavapipe --------------------------------------------------------------- */

TEST_F(swapchain_test, surface_swapchain_images_and_views_on_the_headless_surface)
{
    struct
    {
        // Runs the sequence with and without depth images, since the depth arrays must stay null
        // in the second case.
        bool depth;
    } const cases[] = {{true}, {false}};
    for (const auto &c : cases)
    {
        std::unique_ptr<vktest_base> base = make_device({"VK_KHR_surface"}, {"VK_KHR_swapchain"});
        const VkFormat preferred = VK_FORMAT_R8G8B8A8_UNORM;
        base->set_preferred_formats(&preferred, 1);
        VkResult result = VK_ERROR_UNKNOWN;
        // The steps build on each other: the swapchain needs the surface, the images need the
        // swapchain, and the views are made for whichever images exist by then.
        const bool ended = run(
            [&]()
            {
                base->create_surface(false);
                result =
                    base->create_swapchain(1, VK_PRESENT_MODE_FIFO_KHR, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT,
                                           VK_FORMAT_UNDEFINED, nullptr);
                base->create_swapchain_images();
                if (c.depth)
                {
                    base->create_depth_stencil_images(VK_IMAGE_TILING_OPTIMAL, VK_FORMAT_D24_UNORM_S8_UINT);
                }
                // The depth format is passed in both cases; without depth images it must lead to
                // no depth views.
                base->create_image_views(VK_FORMAT_D24_UNORM_S8_UINT);
            });
        ASSERT_TRUE(ended) << last_message();
        EXPECT_EQ(result, VK_SUCCESS);
        /* lavapipe's headless surface: at least 4 images, OPAQUE and PRE_MULTIPLIED alpha. */
        EXPECT_EQ(base->m_swapchain.m_info.compositeAlpha, VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR);
        EXPECT_EQ(base->m_format, VK_FORMAT_R8G8B8A8_UNORM);
        // The minimum of 4 plus one extra gives 5. A driver may make more than asked, hence at
        // least and not equal.
        ASSERT_GE(base->m_swap_chain_image_count, 5u);
        // An ASSERT, because the loop below indexes the list by the image count.
        ASSERT_EQ(base->m_swapchain_color_images.size(), base->m_swap_chain_image_count);
        for (uint32_t i = 0; i < base->m_swap_chain_image_count; ++i)
        {
            EXPECT_NE(base->m_swapchain_color_images[i]->m_handle, VK_NULL_HANDLE);
            // Swapchain images belong to the swapchain and go away with it; a wrapper that owned
            // one would destroy an image it must not.
            EXPECT_FALSE(base->m_swapchain_color_images[i]->m_owns);
            EXPECT_NE(base->m_swap_color_views[i], VK_NULL_HANDLE);
            if (c.depth)
            {
                EXPECT_NE(base->m_swap_ds_images[i], VK_NULL_HANDLE);
                EXPECT_NE(base->m_swap_ds_views[i], VK_NULL_HANDLE);
                EXPECT_NE(base->m_swap_ds_memory[i], VK_NULL_HANDLE);
            }
        }
        if (!c.depth)
        {
            EXPECT_EQ(base->m_swap_ds_views, nullptr);
            EXPECT_EQ(base->m_swap_ds_images, nullptr);
        }
        /* Created again, the images replace the first set. */
        const VkImage first = base->m_swapchain_color_images[0]->m_handle;
        // A second call must not append to the list. The swapchain is unchanged, so it hands out
        // the same images: the size stays equal to the image count and the first handle is the
        // same as before.
        ASSERT_TRUE(run([&]() { base->create_swapchain_images(); })) << last_message();
        EXPECT_EQ(base->m_swapchain_color_images.size(), base->m_swap_chain_image_count);
        EXPECT_EQ(base->m_swapchain_color_images[0]->m_handle, first);
    }
}

TEST_F(swapchain_test, views_without_any_image_only_warn)
{
    std::unique_ptr<vktest_base> base = make_device({"VK_KHR_surface"}, {"VK_KHR_swapchain"});
    stdout_capture capture;
    capture.start();
    // Called with neither surface nor swapchain made, so there are no colour and no depth images
    // to view.
    const bool ended = run([&]() { base->create_image_views(VK_FORMAT_D24_UNORM_S8_UINT); });
    const std::string console = capture.stop();
    ASSERT_TRUE(ended) << last_message();
    // Compared as a whole, so any further console output would fail the test as well.
    EXPECT_EQ(console, "[Warning]: Both color and depth stencil are null\n");
    EXPECT_EQ(base->m_swap_color_views, nullptr);
    EXPECT_EQ(base->m_swap_ds_views, nullptr);
}
} // namespace
