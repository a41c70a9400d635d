/* Pixmaps of the host stand-in for the driver library, over the dma-buf exporter of the device
 * interposer: pixmap configs and their selection, pixmap surfaces drawn with OpenGL ES 2 and
 * checked in the pixmap's memory, eglWaitNative, the window-system table's pixmap slots and
 * the knobs that break the copy into the pixmap. */

#include <GLES2/gl2.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "qarn_test_child.h"
#include "qarn_test_scratch.h"
#include "qarn_tpi_egl.h"
#include "qarn_tpi_egl_dma_buf.h"
#include "qhost_dma_buf_te_query.h"
#include "qhost_scene.h"

// Checks that drawing reaches a pixmap's memory and that changes to that memory reach the surface.
// HostPixmap opens the default display, lists its pixmap configs and compares the exporter's
// counters before and after each test, so an unreturned buffer or mapping fails it.
// HostPixmapProbe runs a separate program in a scratch directory, with environ as the base of its
// environment, and judges its exit status, output and dump files. Order matters throughout:
// drawing is in the pixmap after eglWaitClient or after the surface is released, and CPU writes
// are in the surface after eglWaitNative.
extern char **environ;

namespace
{
// The same 24x16 that the probe uses. The sides differ, so swapping width and height would show.
const int pixmap_width = 24;
const int pixmap_height = 16;

// A failed query is recorded without stopping the test, since ASSERT macros cannot be used in a
// function that returns a value. The caller then gets whatever stats holds.
qhost_dma_buf_te_stats exporter_stats()
{
    qhost_dma_buf_te_stats stats = {};
    if (!qhost_dma_buf_te_query(&stats))
    {
        ADD_FAILURE() << "the device interposer is not preloaded";
    }
    return stats;
}

EGLint attribute(EGLDisplay display, EGLConfig config, EGLint name)
{
    // Starts at -1, which no channel size can be, so a failed query does not look like a real
    // answer.
    EGLint value = -1;
    EXPECT_TRUE(eglGetConfigAttrib(display, config, name, &value));
    return value;
}

// Red, green, blue, alpha is the order that config_of and the case tables compare against: {5, 6,
// 5, 0} is a 565 config without alpha.
std::vector<EGLint> sizes_of(EGLDisplay display, EGLConfig config)
{
    return {attribute(display, config, EGL_RED_SIZE), attribute(display, config, EGL_GREEN_SIZE),
            attribute(display, config, EGL_BLUE_SIZE), attribute(display, config, EGL_ALPHA_SIZE)};
}

// Holds the display, its pixmap configs and the counter baseline for one test. Tests create and
// destroy their own surfaces, contexts and pixmaps.
class HostPixmap : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(qarn_tpi_egl_init());
        native = qarn_tpi_egl_get_default_native_display();
        // Taken before the display is initialized, so whatever initialization takes has to be
        // given back by the time TearDown compares.
        before = exporter_stats();
        display = eglGetDisplay(native);
        ASSERT_NE(EGL_NO_DISPLAY, display);
        ASSERT_TRUE(eglInitialize(display, nullptr, nullptr));
        configs = qhost_pixmap_configs(display);
        ASSERT_FALSE(configs.empty());
    }

    void TearDown() override
    {
        // The display, the thread state and the platform library are all shut down before the
        // counters are read again, because they may hold buffers until then.
        eglTerminate(display);
        eglReleaseThread();
        qarn_tpi_egl_term();
        /* The stand-in gives back every descriptor and mapping it took. */
        qhost_dma_buf_te_stats after = exporter_stats();
        // Compared with the baseline and not with zero, so only what this test left behind counts.
        EXPECT_EQ(before.buffers_live, after.buffers_live);
        EXPECT_EQ(before.mappings_live, after.mappings_live);
        EXPECT_EQ(before.violations, after.violations);
    }

    /* The first pixmap config of these channel sizes, or NULL. */
    EGLConfig config_of(const std::vector<EGLint> &sizes) const
    {
        // The first match in list order wins. Callers assert that the result is not null before
        // they use it.
        for (EGLConfig config : configs)
        {
            if (sizes_of(display, config) == sizes)
            {
                return config;
            }
        }
        return nullptr;
    }

    /* Reads pixel (x, y) of the current surface. */
    std::vector<int> read_pixel(int x, int y)
    {
        uint8_t rgba[4] = {};
        glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
        // Alpha is left out so that one expected colour serves both the 8888 layout and the 565
        // layout, which stores none.
        return {rgba[0], rgba[1], rgba[2]};
    }

    EGLNativeDisplayType native = nullptr;
    EGLDisplay display = EGL_NO_DISPLAY;
    std::vector<EGLConfig> configs;
    // Counter values from SetUp, compared in TearDown.
    qhost_dma_buf_te_stats before = {};
};

TEST_F(HostPixmap, EveryPixmapLayoutShowsWhatOpenGlEs2Drew)
{
    for (EGLConfig config : configs)
    {
        std::vector<EGLint> sizes = sizes_of(display, config);
        SCOPED_TRACE(testing::PrintToString(sizes));
        qhost_pixmap_setup setup;
        // The scene helpers return an empty string on success and a message on failure, so
        // comparing with "" prints the reason.
        ASSERT_EQ("", qhost_pixmap_open(native, display, config, pixmap_width, pixmap_height, &setup));
        ASSERT_EQ("", qhost_scene_draw(qhost_scene_gles2, 2, pixmap_width, pixmap_height));
        // Finishes the drawing and brings it into the pixmap; the check after it reads the
        // pixmap's memory and not the surface.
        ASSERT_TRUE(eglWaitClient());
        // The pixel check reports on standard output, so its silence can be tested only while that
        // is captured.
        testing::internal::CaptureStdout();
        std::string failure =
            qhost_scene_check_pixmap(qhost_scene_gles2, native, setup.pixmap, pixmap_width, pixmap_height);
        std::string output = testing::internal::GetCapturedStdout();
        EXPECT_EQ("", failure);
        EXPECT_EQ("", output) << "a passing check prints nothing";

        /* The other scene reaches the pixmap when the surface is released, with no wait. */
        ASSERT_EQ("", qhost_scene_draw(qhost_scene_gles3, 2, pixmap_width, pixmap_height));
        ASSERT_TRUE(eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT));
        testing::internal::CaptureStdout();
        EXPECT_EQ("", qhost_scene_check_pixmap(qhost_scene_gles3, native, setup.pixmap, pixmap_width,
                                               pixmap_height));
        // The text is not needed, but the capture has to end before the next one can start.
        testing::internal::GetCapturedStdout();
        /* And the checks see a wrong scene as wrong. */
        testing::internal::CaptureStdout();
        // The pixmap now holds the second scene, so checking it for the first must fail. This also
        // shows that the earlier passes were not a check that accepts anything.
        EXPECT_NE("", qhost_scene_check_pixmap(qhost_scene_gles2, native, setup.pixmap, pixmap_width,
                                               pixmap_height));
        EXPECT_NE(std::string::npos, testing::internal::GetCapturedStdout().find("Pixel at ("));
        qhost_pixmap_close(native, &setup);
    }
}

TEST_F(HostPixmap, MatchNativePixmapSelectsTheConfigsOfItsLayout)
{
    // Layouts paired with the channel sizes of the configs that can render to them.
    const struct
    {
        qarn_tpi_format format;
        std::vector<EGLint> sizes; /* empty: no config renders to it */
    } cases[] = {
        {QARN_TPI_FORMAT_R8G8B8A8, {8, 8, 8, 8}}, {QARN_TPI_FORMAT_R5G6B5, {5, 6, 5, 0}},
        {QARN_TPI_FORMAT_A2B10G10R10, {}},        {QARN_TPI_FORMAT_A16B16G16R16_FLOAT, {}},
        {QARN_TPI_FORMAT_YV12_BT601_NARROW, {}},  {QARN_TPI_FORMAT_R8, {}},
    };
    for (const auto &c : cases)
    {
        SCOPED_TRACE(qarn_tpi_format_get_name(c.format));
        EGLNativePixmapType pixmap = 0;
        // Created from a format and not from a config, because some of these layouts have no
        // config at all.
        ASSERT_TRUE(qarn_tpi_egl_create_linux_pixmap(native, 16, 16, display, c.format, &pixmap));
        const EGLint match[] = {EGL_MATCH_NATIVE_PIXMAP, static_cast<EGLint>(pixmap), EGL_SURFACE_TYPE,
                                EGL_PIXMAP_BIT, EGL_NONE};
        // The -1 cannot be mistaken for a correct count of 0 if the call leaves it untouched.
        EGLint count = -1;
        // Without an output array, eglChooseConfig only counts the matches.
        ASSERT_TRUE(eglChooseConfig(display, match, nullptr, 0, &count));
        /* Every pixmap config of that layout, and nothing else. */
        EGLint all = 0;
        ASSERT_TRUE(eglGetConfigs(display, nullptr, 0, &all));
        std::vector<EGLConfig> every(static_cast<size_t>(all));
        ASSERT_TRUE(eglGetConfigs(display, every.data(), all, &all));
        EGLint expected = 0;
        // Works out the expected count from the full config list, without using the pixmap match
        // under test.
        for (EGLConfig config : every)
        {
            bool pixmap_bit = (attribute(display, config, EGL_SURFACE_TYPE) & EGL_PIXMAP_BIT) != 0;
            // The conditional applies to the whole && chain: a config adds 1 if it supports
            // pixmaps, the layout is renderable and the sizes agree.
            expected += pixmap_bit && !c.sizes.empty() && sizes_of(display, config) == c.sizes ? 1 : 0;
        }
        EXPECT_EQ(expected, count);
        // Keeps the comparison above from passing on nothing: a renderable layout must have at
        // least one config, and the others must have none.
        EXPECT_EQ(c.sizes.empty(), expected == 0);
        // The extra element keeps data() non-null when count is 0, since a null array would turn
        // the next call back into a count.
        std::vector<EGLConfig> matched(static_cast<size_t>(count) + 1);
        ASSERT_TRUE(eglChooseConfig(display, match, matched.data(), count, &count));
        for (EGLint i = 0; i < count; i++)
        {
            EXPECT_EQ(c.sizes, sizes_of(display, matched[static_cast<size_t>(i)]));
        }
        EXPECT_TRUE(qarn_tpi_egl_destroy_pixmap(native, pixmap));
    }

    /* EGL_NONE matches every config; a pixmap that does not exist is an error. */
    const EGLint pixmaps[] = {EGL_SURFACE_TYPE, EGL_PIXMAP_BIT, EGL_NONE};
    const EGLint none[] = {EGL_MATCH_NATIVE_PIXMAP, EGL_NONE, EGL_SURFACE_TYPE, EGL_PIXMAP_BIT, EGL_NONE};
    // The two counts start at different values, so they cannot compare equal unless both calls
    // wrote them.
    EGLint with_none = -1;
    EGLint without = -2;
    ASSERT_TRUE(eglChooseConfig(display, none, nullptr, 0, &with_none));
    ASSERT_TRUE(eglChooseConfig(display, pixmaps, nullptr, 0, &without));
    EXPECT_EQ(without, with_none);
    EXPECT_GT(without, 0);
    // A handle that belongs to no pixmap.
    const EGLint missing[] = {EGL_MATCH_NATIVE_PIXMAP, 0x7fff0000, EGL_NONE};
    EGLint count = 0;
    EXPECT_FALSE(eglChooseConfig(display, missing, nullptr, 0, &count));
    EXPECT_EQ(EGL_BAD_NATIVE_PIXMAP, eglGetError());
}

TEST_F(HostPixmap, PixmapSurfaceErrors)
{
    EGLConfig rgba = config_of({8, 8, 8, 8});
    ASSERT_NE(nullptr, rgba);
    EGLNativePixmapType pixmap = 0;
    EGLNativePixmapType other_layout = 0;
    // The 16x8 pixmap fits the rgba config, and the second one has the same size in another
    // layout. Each refusal below therefore has a single cause.
    ASSERT_TRUE(qarn_tpi_egl_create_pixmap(native, 16, 8, display, rgba, &pixmap));
    ASSERT_TRUE(
        qarn_tpi_egl_create_linux_pixmap(native, 16, 8, display, QARN_TPI_FORMAT_R5G6B5, &other_layout));

    EXPECT_EQ(EGL_NO_SURFACE, eglCreatePixmapSurface(display, rgba, other_layout, nullptr));
    EXPECT_EQ(EGL_BAD_MATCH, eglGetError()) << "a pixmap of another layout";
    EXPECT_EQ(EGL_NO_SURFACE, eglCreatePixmapSurface(display, rgba, 0x7fff0000, nullptr));
    // eglGetError resets the error as it returns it, so each value read here belongs to the call
    // just before it.
    EXPECT_EQ(EGL_BAD_NATIVE_PIXMAP, eglGetError());
    // A pixmap surface takes its size from the pixmap, so EGL_WIDTH is not an attribute it
    // accepts.
    const EGLint bad_attribute[] = {EGL_WIDTH, 4, EGL_NONE};
    EXPECT_EQ(EGL_NO_SURFACE, eglCreatePixmapSurface(display, rgba, pixmap, bad_attribute));
    EXPECT_EQ(EGL_BAD_ATTRIBUTE, eglGetError());
    // Asks for a floating-point config by its pbuffer bit; the config found is expected to lack
    // the pixmap bit.
    const EGLint fp16[] = {EGL_COLOR_COMPONENT_TYPE_EXT, EGL_COLOR_COMPONENT_TYPE_FLOAT_EXT, EGL_SURFACE_TYPE,
                           EGL_PBUFFER_BIT, EGL_NONE};
    EGLConfig no_pixmaps = nullptr;
    EGLint count = 0;
    ASSERT_TRUE(eglChooseConfig(display, fp16, &no_pixmaps, 1, &count));
    ASSERT_EQ(1, count);
    EXPECT_EQ(EGL_NO_SURFACE, eglCreatePixmapSurface(display, no_pixmaps, pixmap, nullptr));
    EXPECT_EQ(EGL_BAD_MATCH, eglGetError()) << "a config without EGL_PIXMAP_BIT";

    // A colour space is an attribute that pixmap surfaces do accept, unlike the width above.
    const EGLint linear[] = {EGL_GL_COLORSPACE, EGL_GL_COLORSPACE_LINEAR, EGL_NONE};
    EGLSurface surface = eglCreatePixmapSurface(display, rgba, pixmap, linear);
    ASSERT_NE(EGL_NO_SURFACE, surface);
    // The first surface is still alive, so a second one on the same pixmap is refused.
    EXPECT_EQ(EGL_NO_SURFACE, eglCreatePixmapSurface(display, rgba, pixmap, nullptr));
    EXPECT_EQ(EGL_BAD_ALLOC, eglGetError()) << "one surface per pixmap";
    EGLint value = 0;
    EXPECT_TRUE(eglQuerySurface(display, surface, EGL_WIDTH, &value));
    EXPECT_EQ(16, value);
    EXPECT_TRUE(eglQuerySurface(display, surface, EGL_HEIGHT, &value));
    EXPECT_EQ(8, value);
    EXPECT_TRUE(eglQuerySurface(display, surface, EGL_RENDER_BUFFER, &value));
    // A pixmap surface has no back buffer: rendering goes to its single buffer.
    EXPECT_EQ(EGL_SINGLE_BUFFER, value);
    EXPECT_TRUE(eglDestroySurface(display, surface));
    // Passing a null list this time also shows that the attributes are optional.
    surface = eglCreatePixmapSurface(display, rgba, pixmap, nullptr);
    EXPECT_NE(EGL_NO_SURFACE, surface) << "the pixmap is free again";
    EXPECT_TRUE(eglDestroySurface(display, surface));
    EXPECT_TRUE(qarn_tpi_egl_destroy_pixmap(native, pixmap));
    EXPECT_TRUE(qarn_tpi_egl_destroy_pixmap(native, other_layout));
}

/* Fills rows [top, bottom) of the pixmap's memory with a colour, from the CPU. */
void fill_pixmap(EGLNativePixmapType pixmap, qarn_tpi_format format, unsigned top, unsigned bottom,
                 unsigned width, qarn_tpi_egl_simple_color color)
{
    // Reaches the memory through the window-system table: the pixmap gives a group, its layer 0
    // gives the buffer, and mapping that buffer gives an address to write to.
    egl_winsys_interface *table = egl_winsys_get_implementation();
    egl_color_buffer_group *group = nullptr;
    ASSERT_EQ(EGL_SUCCESS,
              table->get_native_buffer(nullptr, EGL_NATIVE_PIXMAP_KHR, nullptr, pixmap, nullptr, &group));
    egl_color_buffer *buffer = egl_color_buffer_group_get_layer(group, 0);
    ASSERT_EQ(EGL_SUCCESS, egl_color_buffer_map(buffer));
    // Only plane 0 is filled in, so this helper suits single-plane layouts such as 8888 and 565.
    void *planes[3] = {egl_color_buffer_get_mapped_address(buffer, 0), nullptr, nullptr};
    int strides[3] = {egl_color_buffer_get_line_stride(buffer, 0), 0, 0};
    qarn_tpi_egl_fill_area(planes, top, 0, bottom, width, strides, format, color);
    // Undone in reverse order. The layer came with a reference of its own, which is released
    // separately from the group.
    egl_color_buffer_unmap(buffer);
    egl_color_buffer_release(buffer);
    egl_color_buffer_group_free(group);
}

TEST_F(HostPixmap, SurfaceStartsFromThePixmapAndWaitNativeTakesItAgain)
{
    // Runs the same steps on a 32-bit and a 16-bit layout. Full-intensity colours read back the
    // same from both.
    const struct
    {
        std::vector<EGLint> sizes;
        qarn_tpi_format format;
    } layouts[] = {{{8, 8, 8, 8}, QARN_TPI_FORMAT_R8G8B8A8}, {{5, 6, 5, 0}, QARN_TPI_FORMAT_R5G6B5}};
    for (const auto &layout : layouts)
    {
        SCOPED_TRACE(qarn_tpi_format_get_name(layout.format));
        EGLConfig config = config_of(layout.sizes);
        ASSERT_NE(nullptr, config);
        EGLNativePixmapType pixmap = 0;
        ASSERT_TRUE(qarn_tpi_egl_create_pixmap(native, 16, 16, display, config, &pixmap));
        /* Pixmap rows 0-3 red, the rest blue: pixmap row 0 is OpenGL ES row 0. */
        fill_pixmap(pixmap, layout.format, 0, 4, 16, 9);
        fill_pixmap(pixmap, layout.format, 4, 16, 16, 3);
        // Created after the fill, so the surface has to pick up what the pixmap already holds.
        EGLSurface surface = eglCreatePixmapSurface(display, config, pixmap, nullptr);
        ASSERT_NE(EGL_NO_SURFACE, surface);
        const EGLint es2[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
        EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, es2);
        ASSERT_NE(EGL_NO_CONTEXT, context);
        ASSERT_TRUE(eglMakeCurrent(display, surface, surface, context));
        // Rows 3 and 4 lie on either side of the colour change. If the rows were flipped, surface
        // row 3 would be pixmap row 12 and read blue instead of red.
        EXPECT_EQ((std::vector<int>{255, 0, 0}), read_pixel(0, 3));
        EXPECT_EQ((std::vector<int>{0, 0, 255}), read_pixel(15, 4));

        // Paints the whole pixmap green while the surface is current, without telling EGL.
        fill_pixmap(pixmap, layout.format, 0, 16, 16, 5);
        EXPECT_EQ((std::vector<int>{255, 0, 0}), read_pixel(0, 0)) << "native changes wait for eglWaitNative";
        // An unknown engine must be refused.
        EXPECT_FALSE(eglWaitNative(-1));
        EXPECT_EQ(EGL_BAD_PARAMETER, eglGetError());
        EXPECT_TRUE(eglWaitNative(EGL_CORE_NATIVE_ENGINE));
        // Two opposite corners show that the whole pixmap was taken over, not just part of it.
        EXPECT_EQ((std::vector<int>{0, 255, 0}), read_pixel(0, 0));
        EXPECT_EQ((std::vector<int>{0, 255, 0}), read_pixel(15, 15));

        // The surface is released before the memory is checked, because releasing it is one of the
        // points where it is copied back.
        ASSERT_TRUE(eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT));
        // Starts false, so a check that never writes its answer cannot pass for green.
        bool green = false;
        EXPECT_TRUE(qarn_tpi_egl_check_pixmap_pixel(native, pixmap, 7, 7, 5, display, config, &green));
        EXPECT_TRUE(green) << "an untouched surface gives the pixmap back unchanged";
        eglDestroyContext(display, context);
        eglDestroySurface(display, surface);
        EXPECT_TRUE(qarn_tpi_egl_destroy_pixmap(native, pixmap));
    }
}

/* What the window-system suite asks of the pixmap slots with real pixmaps. */
TEST_F(HostPixmap, WindowSystemPixmapSlots)
{
    egl_winsys_interface *table = egl_winsys_get_implementation();
    // The table's slots take the window system's own display pointer and not the EGLDisplay.
    void *wdisplay = egl_get_winsys_display(display);
    ASSERT_NE(nullptr, wdisplay);
    EGLConfig rgba = config_of({8, 8, 8, 8});
    ASSERT_NE(nullptr, rgba);
    EGLNativePixmapType pixmap = 0;
    EGLNativePixmapType yuv = 0;
    ASSERT_TRUE(qarn_tpi_egl_create_pixmap(native, 16, 16, display, rgba, &pixmap));
    ASSERT_TRUE(
        qarn_tpi_egl_create_linux_pixmap(native, 16, 16, display, QARN_TPI_FORMAT_YV12_BT601_NARROW, &yuv));
    // The lookup must know the pixmap, because the loop below reads its records without a null
    // check.
    const linux_pixmap *record = egl_lookup_pixmap_ID_mapping(pixmap);
    ASSERT_NE(nullptr, record);

    void *surface = nullptr;
    // The 0x1234 argument points at nothing, so a slot that followed it would crash.
    EXPECT_EQ(EGL_SUCCESS, table->new_pixmap_surface(wdisplay, pixmap, (void *)0x1234, &surface));
    ASSERT_NE(nullptr, surface);
    table->delete_surface(wdisplay, surface);
    // Cleared so that the null check after the refused call is not looking at the deleted surface.
    surface = nullptr;
    EXPECT_EQ(EGL_BAD_MATCH, table->new_pixmap_surface(wdisplay, yuv, (void *)0x1234, &surface))
        << "no rendering into YUV pixmaps";
    EXPECT_EQ(nullptr, surface);

    // One pixmap with a single plane and one with three. The YUV one cannot be rendered to, but
    // its buffer can still be fetched and mapped.
    for (EGLNativePixmapType each : {pixmap, yuv})
    {
        const linux_pixmap *each_record = egl_lookup_pixmap_ID_mapping(each);
        SCOPED_TRACE(each_record->format.fourcc);
        // The format word must not depend on the config: it is the same with none and equals the
        // word built from the record's fourcc, modifier and colour.
        uint64_t word = table->get_pixmap_buffer_format(wdisplay, each, rgba);
        EXPECT_NE(0u, word);
        EXPECT_EQ(word, table->get_pixmap_buffer_format(wdisplay, each, nullptr));
        EXPECT_EQ(word,
                  egl_cobj_surface_format_create(each_record->format.fourcc, each_record->format.modifier,
                                                 each_record->format.color));
        // Starts as a non-null dummy, so the null check below proves that a failed call clears the
        // output.
        egl_color_buffer_group *group = reinterpret_cast<egl_color_buffer_group *>(0x1);
        // Target 0 is not EGL_NATIVE_PIXMAP_KHR, and the call must fail even though the pixmap is
        // valid.
        EXPECT_EQ(EGL_BAD_PARAMETER, table->get_native_buffer(wdisplay, 0, nullptr, each, nullptr, &group));
        EXPECT_EQ(nullptr, group);
        ASSERT_EQ(EGL_SUCCESS,
                  table->get_native_buffer(wdisplay, EGL_NATIVE_PIXMAP_KHR, nullptr, each, nullptr, &group));
        ASSERT_NE(nullptr, group);
        EXPECT_EQ(1u, egl_color_buffer_group_get_num_layers(group));
        egl_color_buffer *buffer = egl_color_buffer_group_get_layer(group, 0);
        ASSERT_NE(nullptr, buffer);
        EXPECT_EQ(16, egl_color_buffer_get_width(buffer));
        EXPECT_EQ(16, egl_color_buffer_get_height(buffer));
        EXPECT_EQ(0u, egl_color_buffer_get_rotation(buffer));
        EXPECT_EQ(word, egl_color_buffer_get_format(buffer));
        // YV12 keeps its luma and its two chroma channels in separate planes, while the 8888
        // pixmap has one.
        EXPECT_EQ(each == yuv ? 3u : 1u, egl_color_buffer_get_num_planes(buffer));
        EXPECT_EQ(static_cast<int32_t>(each_record->planes[0].stride),
                  egl_color_buffer_get_line_stride(buffer, 0));
        // An address exists only between map and unmap, so callers have to map the buffer first.
        EXPECT_EQ(nullptr, egl_color_buffer_get_mapped_address(buffer, 0)) << "not mapped yet";
        ASSERT_EQ(EGL_SUCCESS, egl_color_buffer_map(buffer));
        EXPECT_NE(nullptr, egl_color_buffer_get_mapped_address(buffer, 0));
        egl_color_buffer_unmap(buffer);
        egl_color_buffer_release(buffer);
        egl_color_buffer_group_free(group);
    }

    /* notify_pixmap_updated: what was written into the native buffer is in the pixmap. */
    ASSERT_EQ(EGL_SUCCESS, table->new_pixmap_surface(wdisplay, pixmap, (void *)0x1234, &surface));
    egl_color_buffer_group *group = nullptr;
    ASSERT_EQ(EGL_SUCCESS,
              table->get_native_buffer(wdisplay, EGL_NATIVE_PIXMAP_KHR, nullptr, pixmap, nullptr, &group));
    egl_color_buffer *buffer = egl_color_buffer_group_get_layer(group, 0);
    ASSERT_EQ(EGL_SUCCESS, egl_color_buffer_map(buffer));
    uint8_t *memory = static_cast<uint8_t *>(egl_color_buffer_get_mapped_address(buffer, 0));
    for (int y = 0; y < 16; y++)
    {
        // Writes 16 pixels of 4 bytes, 64 bytes a row, and steps by the stride, so any padding at
        // the end of a row is left alone.
        memset(memory + y * egl_color_buffer_get_line_stride(buffer, 0), 0xff, 16 * 4);
    }
    // The CPU mapping is closed before the update is announced, so the writes are complete by
    // then.
    egl_color_buffer_unmap(buffer);
    table->notify_pixmap_updated(wdisplay, surface);
    bool white = false;
    // Opposite corners are checked for white, the colour of all-0xff bytes.
    EXPECT_TRUE(qarn_tpi_egl_check_pixmap_pixel(native, pixmap, 0, 0, 15, display, rgba, &white));
    EXPECT_TRUE(white);
    EXPECT_TRUE(qarn_tpi_egl_check_pixmap_pixel(native, pixmap, 15, 15, 15, display, rgba, &white));
    EXPECT_TRUE(white);
    /* The buffer outlives its group until its last reference goes. */
    egl_color_buffer_group_free(group);
    EXPECT_EQ(16, egl_color_buffer_get_width(buffer));
    egl_color_buffer_release(buffer);
    table->delete_surface(wdisplay, surface);
    EXPECT_TRUE(qarn_tpi_egl_destroy_pixmap(native, pixmap));
    EXPECT_TRUE(qarn_tpi_egl_destroy_pixmap(native, yuv));
}

/* Runs the pixmap probe in the directory with extra environment entries (the test's own QHOST_
 * knobs removed); returns its exit status and standard output. */
int run_probe(const std::string &directory, const std::vector<std::string> &extra, std::string *output)
{
    qarn_test_child_options options;
    for (char **entry = environ; *entry != nullptr; entry++)
    {
        // Knobs set for this test process must not leak into the probe, or a run meant to pass
        // would break.
        if (strncmp(*entry, "QHOST_", 6) == 0)
        {
            // Keeps only the name: "QHOST_A=1" becomes "QHOST_A", and an entry without "=" stands
            // for a variable to remove.
            options.environment.push_back(std::string(*entry, strcspn(*entry, "=")));
        }
    }
    // The wanted knobs follow the removals in the list because their names start with the same
    // prefix.
    options.environment.insert(options.environment.end(), extra.begin(), extra.end());
    options.directory = directory;
    const qarn_test_child_result result = qarn_test_run_program({QHOST_PIXMAP_PROBE}, options);
    *output = result.out;
    // A probe that did not exit by itself, for example one ended by a signal, gives -1, which
    // differs from its own statuses 0, 1 and 2.
    return result.exited ? result.exit_code : -1;
}

// A file that cannot be opened gives an empty string, so the callers' size checks fail instead of
// the read.
std::string read_file(const std::string &path)
{
    std::string text;
    FILE *file = fopen(path.c_str(), "rb");
    if (file != nullptr)
    {
        text = qarn_test_read_stream(file);
        fclose(file);
    }
    return text;
}

/* The probe runs in a scratch directory of its own, where its dumps land. */
class HostPixmapProbe : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // An empty name means that the directory could not be made, and no probe is run without
        // one.
        scratch = qarn_test_make_scratch_dir("pixmap_probe");
        ASSERT_FALSE(scratch.empty());
    }
    void TearDown() override
    {
        // Takes the whole tree, including any dumps that a failed test left behind.
        EXPECT_TRUE(qarn_test_remove_tree(scratch));
    }
    std::string scratch;
};

TEST_F(HostPixmapProbe, ThePixmapPassesItsCheck)
{
    std::string output;
    // With no knobs the probe must exit with 0 and print just its success line; the cases below
    // are measured against this run.
    EXPECT_EQ(0, run_probe(scratch, {}, &output)) << output;
    EXPECT_EQ("the pixmap shows its scene\n", output);
    // access returns -1 when the directory does not exist, and the probe dumps only after a failed
    // check.
    EXPECT_EQ(-1, access((scratch + "/results").c_str(), F_OK)) << "nothing dumped";
}

/* Each knob breaks the copy into the 24x16 8888 pixmap, and the pixmap check says where: the
 * scene's background is green, its top half (pixmap rows 8-15) red, its left stripe blue. The
 * probe then dumps the pixmap as it is. */
TEST_F(HostPixmapProbe, EachCopyKnobFailsThePixmapCheck)
{
    const struct
    {
        // The environment entry as NAME=value, handed to the probe unchanged.
        const char *knob;
        std::vector<std::string> lines;  /* printed */
        std::vector<std::string> absent; /* not printed */
        // Built with an explicit length because zero bytes would end a C string. With red and blue
        // swapped, the red pixel keeps alpha 0xff and has 0xff in blue: the word 0x0000ffff,
        // stored low byte first as ff ff 00 00.
        std::string top_right;           /* bytes of pixel (23, 15) in the dump */
    } cases[] = {
        {"QHOST_SKIP_PIXMAP_COPY=1",
         {"check_color_component failed: pixel = 0x0000000000000000, mask = 0x0000000000ff0000, expected = "
          "0x00000001, tolerance = 0 and bpp = 4 \nPixel at (23, 0): expected green\n",
          "check_color_component failed: pixel = 0x0000000000000000, mask = 0x00000000ff000000, expected = "
          "0x00000001, tolerance = 0 and bpp = 4 \nPixel at (23, 15): expected red\n",
          "Pixel at (0, 0): expected blue\n"},
         {},
         std::string("\x00\x00\x00\x00", 4)},
        {"QHOST_PIXMAP_SWAP_RED_BLUE=1",
         {"check_color_component failed: pixel = 0x000000000000ffff, mask = 0x00000000ff000000, expected = "
          "0x00000001, tolerance = 0 and bpp = 4 \nPixel at (23, 15): expected red\n",
          "check_color_component failed: pixel = 0x00000000ff0000ff, mask = 0x00000000ff000000, expected = "
          "0x00000000, tolerance = 0 and bpp = 4 \nPixel at (0, 0): expected blue\n"},
         {"expected green"},
         std::string("\xff\xff\x00\x00", 4)},
    };
    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.knob);
        std::string output;
        // Status 1 means that a pixel check failed. A probe that could not set up its pixmap
        // returns 2 and does not pass for a caught fault.
        EXPECT_EQ(1, run_probe(scratch, {c.knob}, &output)) << output;
        for (const std::string &line : c.lines)
        {
            EXPECT_NE(std::string::npos, output.find(line)) << output;
        }
        // Swapping red and blue leaves green as it was, so the green background must not be
        // reported in that case.
        for (const std::string &text : c.absent)
        {
            EXPECT_EQ(std::string::npos, output.find(text)) << output;
        }
        /* Each probe is a process of its own: its first dump is number 0. */
        EXPECT_NE(std::string::npos,
                  output.find("1 pixel error.\n"
                              "Dumping framebuffer to file: '00000000.pixmap.24x16.raw'.\n"
                              "Dumping framebuffer to file: '00000000.pixmap.24x16.rgb'.\n"))
            << output;
        const std::string raw = read_file(scratch + "/results/00000000.pixmap.24x16.raw");
        // 24 * 16 * 4 = 1536 bytes, so the rows are stored without padding. It is asserted because
        // substr throws when its start lies past the end.
        ASSERT_EQ(24u * 16u * 4u, raw.size());
        // Pixel (23, 15) starts at (15 * 24 + 23) * 4 = 1532, so these are the last four bytes of
        // the dump.
        EXPECT_EQ(c.top_right, raw.substr((15 * 24 + 23) * 4, 4));
        // The second dump takes 6 bytes a pixel, 2304 in all.
        EXPECT_EQ(24u * 16u * 6u, read_file(scratch + "/results/00000000.pixmap.24x16.rgb").size());
        // The next probe numbers its dumps from 0 again, so old files with the same names could
        // otherwise be read as its own.
        ASSERT_TRUE(qarn_test_remove_tree(scratch + "/results"));
    }
}
} // namespace
