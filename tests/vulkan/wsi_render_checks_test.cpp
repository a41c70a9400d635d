/* The WSI rendering tests' own judges, fed made-up read-back images: the external-read byte
 * checks, the render-target border and corner checks, the storage test's doubled texel, and
 * the several-swapchains test's create info on faked surface queries. */

#include "vktest_test_support.h"

#include <stdint.h>
#include <string.h>
#include <string>
#include <vector>

#include "external_read_tests.h"
#include "swapchain_render_tests.h"

namespace
{
// Calls the checks of the WSI rendering tests directly on values made in memory, so that the right
// answer is known beforehand. Image bytes go from fake_image through a readback_data description
// into a check, and the outcome comes back as a return value, as records in the suite's result
// list, or as both. That list grows during a test, so the byte checks compare its length before
// and after a case. The checks go through run(), which answers false when a fatal check ends the
// body early. The swapchain tests replace the surface queries by functions that read one shared
// object, which has to be filled before the run.
class wsi_checks_test : public vk_suite_test
{
  protected:
    /* Every recorded result of a kind, as kind and text. */
    std::vector<std::string> messages_of(int32_t kind) const
    {
        std::vector<std::string> found;
        // Results form a linked list with new ones at the end, so the strings come out in the
        // order of recording and an index taken earlier still points at the same entry.
        for (const qarn_utf_result *r = m_set->first_result; r != NULL; r = r->next)
        {
            if (r->kind == kind)
            {
                // A record without text still counts, as an empty string; a std::string cannot be
                // built from NULL.
                found.push_back(r->message != NULL ? r->message : "");
            }
        }
        return found;
    }
};

/* A made-up read-back image of 32-bit texels with a row pitch of its own. */
struct fake_image
{
    // The pitch is given in texels and kept in bytes: 40 texels become 160 bytes, and 24 such rows
    // take 3840. The size of bytes is computed from the member pitch, so pitch has to stay
    // declared before bytes. The fill covers the visible width, and the padding behind it stays 0.
    fake_image(uint32_t width, uint32_t height, uint32_t pitch_texels, uint32_t fill)
        : width(width), height(height), pitch(pitch_texels * 4u), bytes(pitch * height, 0)
    {
        for (uint32_t y = 0; y < height; ++y)
        {
            for (uint32_t x = 0; x < width; ++x)
            {
                set(x, y, fill);
            }
        }
    }
    void set(uint32_t x, uint32_t y, uint32_t value)
    {
        // Rows are pitch bytes apart, not width * 4: with a pitch of 160, texel (1, 1) starts at
        // byte 164. The coordinates are not checked, so they must lie inside the image. The value
        // is stored in the host's byte order.
        memcpy(&bytes[y * pitch + x * 4u], &value, 4);
    }
    readback_data data() const
    {
        // The description points into bytes and owns nothing, so the image must outlive it. Later
        // calls of set() show through a description made earlier.
        return {VK_NULL_HANDLE, bytes.data(), {width, height}, bytes.size(), pitch, 0};
    }
    uint32_t width;
    uint32_t height;
    uint32_t pitch;
    std::vector<unsigned char> bytes;
};

/* ---- External read ------------------------------------------------------------------------ */

TEST_F(wsi_checks_test, external_read_compares_each_byte_in_the_formats_order)
{
    struct
    {
        const char *what;
        VkFormat format;
        unsigned char texel[4];
        // Empty when the texel is right. Otherwise the list has to match the recorded failures in
        // number and order.
        std::vector<std::string> failures; /* the two sides each failure names */
    } const cases[] = {
        {"RGBA in order", VK_FORMAT_R8G8B8A8_UNORM, {18, 52, 86, 255}, {}},
        {"BGRA in order", VK_FORMAT_B8G8R8A8_UNORM, {86, 52, 18, 255}, {}},
        {"RGBA with a wrong red",
         VK_FORMAT_R8G8B8A8_UNORM,
         {19, 52, 86, 255},
         {"reference_color[0]==data[0]"}},
        {"BGRA read as RGBA",
         VK_FORMAT_B8G8R8A8_UNORM,
         {18, 52, 86, 255},
         {"reference_color[0]==data[2]", "reference_color[2]==data[0]"}},
        {"the clear never reached the image",
         VK_FORMAT_R8G8B8A8_UNORM,
         {0, 0, 0, 0},
         {"reference_color[0]==data[0]", "reference_color[1]==data[1]", "reference_color[2]==data[2]",
          "reference_color[3]==data[3]"}},
    };
    for (const auto &c : cases)
    {
        // A new test object for each case, with the format set by hand, as the check picks its
        // byte order from m_format. For BGRA, red is expected in byte 2: the texel {18, 52, 86,
        // 255} then has 86 where 18 belongs and 18 where 86 belongs, while green and alpha agree,
        // which gives two failures.
        external_read_test test(m_suite);
        test.m_format = c.format;
        fake_image image(1, 1, 1, 0);
        // The bytes are copied one by one in memory order, so the case does not depend on the
        // host's byte order as a 32-bit value would.
        memcpy(image.bytes.data(), c.texel, 4);
        // Failures of earlier cases stay in the list, so this case's own ones start at this index.
        const size_t before = messages_of(QARN_UTF_RESULT_FAIL).size();
        // Starts as false, so that a true afterwards must come from the check.
        bool answer = false;
        ASSERT_TRUE(run([&]() { answer = test.check({image.data()}); })) << c.what << ": " << last_message();
        EXPECT_TRUE(answer) << c.what << ": the byte checks report, the answer stays true";
        const std::vector<std::string> fails = messages_of(QARN_UTF_RESULT_FAIL);
        ASSERT_EQ(fails.size() - before, c.failures.size()) << c.what;
        for (size_t i = 0; i < c.failures.size(); ++i)
        {
            // A search backwards from position 0 can match only at the start, so this tests a
            // prefix; the values printed after the bracket are left open.
            EXPECT_EQ(fails[before + i].rfind(c.failures[i] + " fail [", 0), 0u)
                << c.what << ": " << fails[before + i];
        }
    }
}

TEST_F(wsi_checks_test, external_read_fails_fatally_on_another_format_or_image_count)
{
    fake_image image(1, 1, 1, 0);
    /* Objects outside the body: a fatal check leaves it by a long jump. */
    const std::vector<readback_data> one = {image.data()};
    const std::vector<readback_data> two = {image.data(), image.data()};
    {
        external_read_test test(m_suite);
        // Neither of the two accepted byte orders, with a correct image count, so the format is
        // the reason for the stop.
        test.m_format = VK_FORMAT_R5G6B5_UNORM_PACK16;
        EXPECT_FALSE(run([&]() { test.check(one); }));
        EXPECT_NE(last_message().find("Fail m_format == VK_FORMAT_R8G8B8A8_UNORM fail"), std::string::npos)
            << last_message();
    }
    {
        external_read_test test(m_suite);
        // Here the format is right and the count of two is the reason for the stop.
        test.m_format = VK_FORMAT_R8G8B8A8_UNORM;
        EXPECT_FALSE(run([&]() { test.check(two); }));
        EXPECT_NE(last_message().find("Fail 1 == images.size() fail"), std::string::npos) << last_message();
    }
}

/* ---- Several render targets --------------------------------------------------------------- */

const uint32_t magenta = 0xffff00ffu;
// On a little-endian host the lowest byte is red, so these are red, green, blue and yellow in RGBA
// order. Magenta reads the same in RGBA and BGRA, which is why the border needs no second value.
const uint32_t inside_rgba[4] = {0xff0000ffu, 0xff00ff00u, 0xffff0000u, 0xff00ffffu};

/* Four targets as a correct run leaves them: a border of the first pass around the inside
 * colour, on images padded to pitch_texels; the presentable image may be larger, blue around. */
std::vector<fake_image> mrt_targets(uint32_t size, uint32_t pitch_texels, uint32_t presentable_size,
                                    uint32_t presentable_outside, uint32_t inside0)
{
    std::vector<fake_image> images;
    for (uint32_t k = 0; k < 4; ++k)
    {
        // Target 0 is the presentable image and alone may differ in size and pitch from the
        // others.
        const uint32_t full = k == 0 ? presentable_size : size;
        // The fill survives only in target 0 and only when it is larger than size; elsewhere the
        // loops below overwrite each visible texel.
        fake_image image(full, full, k == 0 ? presentable_size + 8 : pitch_texels, presentable_outside);
        for (uint32_t y = 0; y < size; ++y)
        {
            for (uint32_t x = 0; x < size; ++x)
            {
                // The border follows size, not the full image: in a 48 x 48 presentable image with
                // size 24 it still runs along row and column 23.
                const bool border = x == 0 || y == 0 || x == size - 1 || y == size - 1;
                // Target 0 takes its inside colour from the caller because its bytes depend on the
                // swapchain format; the other three keep RGBA values.
                image.set(x, y, border ? magenta : (k == 0 ? inside0 : inside_rgba[k]));
            }
        }
        images.push_back(image);
    }
    return images;
}

// The descriptions point into the images passed in, so those must stay alive and in place while
// the result is used.
std::vector<readback_data> data_of(const std::vector<fake_image> &images)
{
    std::vector<readback_data> data;
    for (const fake_image &image : images)
    {
        data.push_back(image.data());
    }
    return data;
}

TEST_F(wsi_checks_test, mrt_checker_accepts_a_correct_run_and_reports_each_wrong_texel)
{
    const VkRect2D area = {{0, 0}, {24, 24}};
    stdout_capture capture;
    {
        /* Equal sizes, RGBA: rows padded to 40 texels. */
        std::vector<fake_image> images = mrt_targets(24, 40, 24, 0, inside_rgba[0]);
        // The checker gets the format of the presentable image and the drawn area; the same object
        // serves both runs below.
        mrt_readback_checker checker(VK_FORMAT_R8G8B8A8_UNORM, area);
        bool valid = false;
        ASSERT_TRUE(run([&]() { valid = checker.check(data_of(images)); })) << last_message();
        EXPECT_TRUE(valid);

        /* A wrong reference colour inside target 2, a corner of target 3 drawn over. */
        images[2].set(1, 1, 0xff0000ffu);
        // Texel (23, 23) is the last one of the 24 x 24 area, so the far end of the border is
        // covered too.
        images[3].set(23, 23, inside_rgba[3]);
        capture.start();
        ASSERT_TRUE(run([&]() { valid = checker.check(data_of(images)); })) << last_message();
        const std::string console = capture.stop();
        EXPECT_FALSE(valid);
        // The console and the info records are searched together, so the expectations hold
        // whichever of the two carries the report.
        const std::string all = console + [&]()
        {
            std::string joined;
            for (const std::string &m : messages_of(QARN_UTF_RESULT_INFO))
            {
                joined += m;
            }
            return joined;
        }();
        EXPECT_NE(all.find("RT#2 Pixel at (1, 1): expected 0xffff0000, found 0xff0000ff\n"),
                  std::string::npos)
            << all;
        EXPECT_NE(all.find("RT#3 Pixel at (23, 23): expected 0xffff00ff, found 0xff00ffff\n"),
                  std::string::npos)
            << all;
        // Target 1 was left correct and must not be mentioned.
        EXPECT_EQ(all.find("RT#1"), std::string::npos) << all;
    }
    {
        /* The same texels read with a wrong row pitch: the rows no longer line up. */
        std::vector<fake_image> images = mrt_targets(24, 40, 24, 0, inside_rgba[0]);
        std::vector<readback_data> data = data_of(images);
        // Only the description changes, not the bytes. Row 1 is now looked for at byte 96, but the
        // real rows are 160 bytes apart, so texel (0, 1) reads the zero padding of row 0 instead
        // of magenta.
        data[1].row_pitch = 24 * 4;
        mrt_readback_checker checker(VK_FORMAT_R8G8B8A8_UNORM, area);
        bool valid = true;
        capture.start();
        ASSERT_TRUE(run([&]() { valid = checker.check(data); })) << last_message();
        capture.stop();
        EXPECT_FALSE(valid);
    }
}

TEST_F(wsi_checks_test, mrt_checker_byte_orders_and_the_larger_presentable_image)
{
    struct
    {
        const char *what;
        VkFormat format;
        uint32_t presentable_size;
        // The colour around the drawn area, which matters only where the presentable image is
        // larger than 24. Blue is 0xffff0000 in RGBA order and 0xff0000ff in BGRA order.
        uint32_t outside;
        uint32_t inside0;
        bool valid;
    } const cases[] = {
        {"BGRA red inside", VK_FORMAT_B8G8R8A8_UNORM, 24, 0, 0xffff0000u, true},
        {"BGRA expected, RGBA found", VK_FORMAT_B8G8R8A8_UNORM, 24, 0, 0xff0000ffu, false},
        {"48 x 48 with blue corners", VK_FORMAT_R8G8B8A8_UNORM, 48, 0xffff0000u, inside_rgba[0], true},
        {"48 x 48 BGRA with blue corners", VK_FORMAT_B8G8R8A8_UNORM, 48, 0xff0000ffu, 0xffff0000u, true},
        {"48 x 48 with the corners never cleared", VK_FORMAT_R8G8B8A8_UNORM, 48, 0, inside_rgba[0], false},
    };
    const VkRect2D area = {{0, 0}, {24, 24}};
    for (const auto &c : cases)
    {
        // Targets 1 to 3 hold RGBA values even in the BGRA cases that must pass, so the format
        // given to the checker applies to target 0 alone.
        std::vector<fake_image> images = mrt_targets(24, 24, c.presentable_size, c.outside, c.inside0);
        mrt_readback_checker checker(c.format, area);
        // Starts as the opposite of the wanted answer, so a check that sets nothing cannot pass.
        bool valid = !c.valid;
        stdout_capture capture;
        capture.start();
        ASSERT_TRUE(run([&]() { valid = checker.check(data_of(images)); }))
            << c.what << ": " << last_message();
        capture.stop();
        EXPECT_EQ(valid, c.valid) << c.what;
    }
    std::vector<fake_image> images = mrt_targets(24, 24, 24, 0, inside_rgba[0]);
    // Built before the run because the jump out of the body would skip the destructor of a vector
    // made inside it.
    const std::vector<readback_data> data = data_of(images);
    mrt_readback_checker checker(VK_FORMAT_R5G6B5_UNORM_PACK16, area);
    EXPECT_FALSE(run([&]() { checker.check(data); }));
    EXPECT_NE(last_message().find("Fail format == VK_FORMAT_B8G8R8A8_UNORM fail"), std::string::npos)
        << last_message();
}

/* ---- Storage loads and stores ------------------------------------------------------------- */

TEST_F(wsi_checks_test, load_store_requires_twice_the_reference_in_every_byte)
{
    struct
    {
        const char *what;
        uint8_t br[4];
        // The reference bytes are 1, 2, 3 and 4, as the doubled texel shows. In another byte order
        // {6, 4, 2, 8}, bytes 1 and 3 still equal 4 and 8, so two failures remain.
        std::vector<std::string> failures;
    } const cases[] = {
        {"doubled", {2, 4, 6, 8}, {}},
        {"only copied",
         {1, 2, 3, 4},
         {"br[0]==m_reference_data[0] * 2", "br[1]==m_reference_data[1] * 2",
          "br[2]==m_reference_data[2] * 2", "br[3]==m_reference_data[3] * 2"}},
        {"the clear colour: no store happened",
         {0, 64, 128, 255},
         {"br[0]==m_reference_data[0] * 2", "br[1]==m_reference_data[1] * 2",
          "br[2]==m_reference_data[2] * 2", "br[3]==m_reference_data[3] * 2"}},
        {"another byte order",
         {6, 4, 2, 8},
         {"br[0]==m_reference_data[0] * 2", "br[2]==m_reference_data[2] * 2"}},
    };
    for (const auto &c : cases)
    {
        swapchain_image_load_store_usage_test test(m_suite);
        const size_t before = messages_of(QARN_UTF_RESULT_FAIL).size();
        // The four bytes are handed over directly, so the case needs no image and no row pitch.
        ASSERT_TRUE(run([&]() { test.check_bottom_right(c.br); })) << c.what;
        const std::vector<std::string> fails = messages_of(QARN_UTF_RESULT_FAIL);
        ASSERT_EQ(fails.size() - before, c.failures.size()) << c.what;
        for (size_t i = 0; i < c.failures.size(); ++i)
        {
            EXPECT_EQ(fails[before + i].rfind(c.failures[i] + " fail [", 0), 0u)
                << c.what << ": " << fails[before + i];
        }
    }
}

/* ---- Several swapchains ------------------------------------------------------------------- */

struct faked_surface
{
    VkSurfaceCapabilitiesKHR caps;
    std::vector<VkSurfaceFormatKHR> formats;
    std::vector<VkPresentModeKHR> modes;
};
// The Vulkan query functions have no parameter for user data, so the fakes below read their
// answers from here. Each test using it assigns a fresh value first, so nothing carries over from
// an earlier case.
faked_surface surface;

// Follows Vulkan's two-call pattern: without an array it reports the length, with one it copies
// what fits and stores the number written. For a list of two and a count of 1 it writes one entry
// and returns VK_INCOMPLETE; a count of 5 becomes 2 with VK_SUCCESS. An empty list gives 0 and
// VK_SUCCESS.
template <typename T> VkResult answer_list(const std::vector<T> &list, uint32_t *count, T *out)
{
    if (out == nullptr)
    {
        *count = static_cast<uint32_t>(list.size());
        return VK_SUCCESS;
    }
    const uint32_t n = *count < list.size() ? *count : static_cast<uint32_t>(list.size());
    for (uint32_t i = 0; i < n; ++i)
    {
        out[i] = list[i];
    }
    *count = n;
    return n < list.size() ? VK_INCOMPLETE : VK_SUCCESS;
}

// The device and surface handles are ignored, so the caller needs no real ones.
VkResult VKAPI_CALL fake_caps(VkPhysicalDevice, VkSurfaceKHR, VkSurfaceCapabilitiesKHR *caps)
{
    *caps = surface.caps;
    return VK_SUCCESS;
}
VkResult VKAPI_CALL fake_formats(VkPhysicalDevice, VkSurfaceKHR, uint32_t *count, VkSurfaceFormatKHR *formats)
{
    return answer_list(surface.formats, count, formats);
}
VkResult VKAPI_CALL fake_modes(VkPhysicalDevice, VkSurfaceKHR, uint32_t *count, VkPresentModeKHR *modes)
{
    return answer_list(surface.modes, count, modes);
}

TEST_F(wsi_checks_test, several_swapchains_follow_the_frameworks_choice_rules)
{
    struct
    {
        const char *what;
        // A maximum of 0 is Vulkan's way of saying that there is no upper limit.
        uint32_t min_images, max_images;
        // Width and height of 0xFFFFFFFF mean that the swapchain decides the size; the expected
        // extent is then 64 x 64.
        VkExtent2D current;
        VkCompositeAlphaFlagsKHR alpha;
        // One more than the minimum, capped by a maximum other than 0: 2 gives 3, 3 with a maximum
        // of 3 stays 3, and 4 with a maximum of 8 gives 5.
        uint32_t want_images;
        VkExtent2D want_extent;
        // Opaque where it is offered, otherwise the mode that the surface does offer.
        VkCompositeAlphaFlagBitsKHR want_alpha;
    } const cases[] = {
        {"no maximum, any size",
         2,
         0,
         {0xFFFFFFFFu, 0xFFFFFFFFu},
         VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR | VK_COMPOSITE_ALPHA_PRE_MULTIPLIED_BIT_KHR,
         3,
         {64, 64},
         VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR},
        {"the maximum caps the count",
         3,
         3,
         {0xFFFFFFFFu, 0xFFFFFFFFu},
         VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR,
         3,
         {64, 64},
         VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR},
        {"a fixed size decides the extent",
         4,
         8,
         {100, 50},
         VK_COMPOSITE_ALPHA_PRE_MULTIPLIED_BIT_KHR,
         5,
         {100, 50},
         VK_COMPOSITE_ALPHA_PRE_MULTIPLIED_BIT_KHR},
    };
    for (const auto &c : cases)
    {
        surface = faked_surface();
        surface.caps.minImageCount = c.min_images;
        surface.caps.maxImageCount = c.max_images;
        surface.caps.currentExtent = c.current;
        surface.caps.supportedCompositeAlpha = c.alpha;
        surface.caps.currentTransform = VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR;
        surface.formats = {{VK_FORMAT_B8G8R8A8_UNORM, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR},
                           {VK_FORMAT_R8G8B8A8_UNORM, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR}};
        // Mailbox stands before FIFO, so the expectation below tells taking the first entry from
        // preferring FIFO.
        surface.modes = {VK_PRESENT_MODE_MAILBOX_KHR, VK_PRESENT_MODE_FIFO_KHR};
        multi_swapchains_test test(m_suite);
        // The queries are members of the test object, so they can be replaced after construction,
        // but this has to happen before the run.
        test.pfn_vkGetPhysicalDeviceSurfaceCapabilitiesKHR = fake_caps;
        test.pfn_vkGetPhysicalDeviceSurfaceFormatsKHR = fake_formats;
        test.pfn_vkGetPhysicalDeviceSurfacePresentModesKHR = fake_modes;
        VkSwapchainCreateInfoKHR info = {};
        // An arbitrary handle other than null; the test looks only at whether it arrives in
        // oldSwapchain.
        const VkSwapchainKHR old = reinterpret_cast<VkSwapchainKHR>(static_cast<uintptr_t>(0x1234));
        stdout_capture capture;
        capture.start();
        ASSERT_TRUE(run(
            [&]()
            {
                // The choice comes first, as the create info is expected to carry the format and
                // mode picked here.
                test.choose_format_and_mode();
                info = test.chain_create_info(old);
            }))
            << c.what << ": " << last_message();
        const std::string console = capture.stop();
        EXPECT_EQ(info.minImageCount, c.want_images) << c.what;
        EXPECT_EQ(info.imageExtent.width, c.want_extent.width) << c.what;
        EXPECT_EQ(info.imageExtent.height, c.want_extent.height) << c.what;
        EXPECT_EQ(info.compositeAlpha, c.want_alpha) << c.what;
        EXPECT_EQ(info.imageFormat, VK_FORMAT_B8G8R8A8_UNORM) << c.what << ": the first format";
        EXPECT_EQ(info.presentMode, VK_PRESENT_MODE_MAILBOX_KHR) << c.what << ": the first mode";
        EXPECT_EQ(info.oldSwapchain, old) << c.what;
        EXPECT_EQ(info.imageUsage, static_cast<VkImageUsageFlags>(VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT))
            << c.what;
        // 0x2c is 44, the value of VK_FORMAT_B8G8R8A8_UNORM, and 0x1 is
        // VK_PRESENT_MODE_MAILBOX_KHR.
        EXPECT_NE(console.find("[SWAPCHAIN] using format 0x2c\n[SWAPCHAIN] using present mode 0x1\n"),
                  std::string::npos)
            << c.what << ": " << console;
    }
}

TEST_F(wsi_checks_test, several_swapchains_end_on_a_surface_without_present_modes)
{
    // The fresh value leaves modes empty, so the mode query succeeds with a count of 0. A format
    // is supplied so that the missing mode is what ends the body.
    surface = faked_surface();
    surface.formats = {{VK_FORMAT_R8G8B8A8_UNORM, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR}};
    multi_swapchains_test test(m_suite);
    test.pfn_vkGetPhysicalDeviceSurfaceCapabilitiesKHR = fake_caps;
    test.pfn_vkGetPhysicalDeviceSurfaceFormatsKHR = fake_formats;
    test.pfn_vkGetPhysicalDeviceSurfacePresentModesKHR = fake_modes;
    stdout_capture capture;
    capture.start();
    EXPECT_FALSE(run([&]() { test.choose_format_and_mode(); }));
    capture.stop();
    EXPECT_NE(last_message().find("Fail present_mode_count > 0 fail"), std::string::npos) << last_message();
}
} // namespace
