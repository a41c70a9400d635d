/* Window pixel checks on the dummy display's framebuffer, framebuffer dumps, and native
 * pixmaps over dma-bufs with their pixel checks. Pixels are filled by the CPU here; the window
 * format text and the pixmap identifiers come from the driver library the test links. */

#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "qarn_test_scratch.h"
#include "qarn_tpi.h"
#include "qarn_tpi_dma_buf.h"
#include "qarn_tpi_egl.h"
#include "qarn_tpi_egl_dma_buf.h"
#include "qarn_tpi_fill.h"
#include "qhost_dma_buf_te_query.h"

namespace
{
// Magenta's 11 is red's 9 and blue's 3 combined (9 | 3).
const qarn_tpi_egl_simple_color red = 9, green = 5, blue = 3, magenta = 11;
const char window_format_variable[] = "QARN_EGL_DUMMY_WINDOW_FORMAT";

// A file that cannot be opened reads as empty, so a missing dump fails the size assertions of the
// callers.
std::string read_file(const std::string &path)
{
    FILE *file = fopen(path.c_str(), "rb");
    if (file == nullptr)
    {
        return std::string();
    }
    std::string text = qarn_test_read_stream(file);
    fclose(file);
    return text;
}

/* Runs each test in a scratch directory, so that "results/" lands there. */
class WindowCheck : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // A value inherited from the caller, or left by the test that sets the variable, would
        // otherwise decide the window's layout.
        unsetenv(window_format_variable);
        ASSERT_TRUE(qarn_tpi_egl_init());
        ASSERT_NE(getcwd(old_cwd, sizeof(old_cwd)), nullptr);
        scratch = qarn_test_make_scratch_dir("egl_check");
        ASSERT_FALSE(scratch.empty());
        ASSERT_EQ(0, chdir(scratch.c_str()));
        display = qarn_tpi_egl_get_default_native_display();
        // The native display handle is a pointer to the dummy display's record, which lets the
        // tests write and read the framebuffer directly.
        record = static_cast<qarn_tpip_dummy_display *>(display);
        ASSERT_TRUE(qarn_tpi_egl_create_window(display, 40, 40, egl_display, &config, &window));
    }

    void TearDown() override
    {
        // The window goes before the library is terminated, and the working directory is restored
        // before the scratch tree is removed.
        EXPECT_TRUE(qarn_tpi_egl_destroy_window(display, window));
        EXPECT_TRUE(qarn_tpi_egl_term());
        EXPECT_EQ(0, chdir(old_cwd));
        EXPECT_TRUE(qarn_test_remove_tree(scratch));
    }

    /* Rows top to bottom-1, columns left to right-1 of the framebuffer, in its own layout. */
    void fill(unsigned top, unsigned left, unsigned bottom, unsigned right, qarn_tpi_egl_simple_color color)
    {
        // A8B8G8R8 keeps all its channels in one plane, so the other two stay null.
        void *planes[3] = {record->planes[0].data, nullptr, nullptr};
        const int strides[3] = {(int)record->planes[0].stride, 0, 0};
        qarn_tpi_egl_fill_area(planes, top, left, bottom, right, strides, QARN_TPI_FORMAT_A8B8G8R8, color);
    }

    // The result says whether the pixel was examined at all; whether it matched is in verdict.
    // Anything printed goes to last_output.
    bool check(qarn_tpi_egl_win_mapping *mapping, int x, int y, qarn_tpi_egl_simple_color color,
               bool *verdict, uint32_t tolerance = 0)
    {
        testing::internal::CaptureStdout();
        const bool examined =
            qarn_tpi_egl_check_mapped_window_pixel_fuzzy(mapping, x, y, color, tolerance, verdict);
        // GoogleTest allows one capture of stdout at a time, so this must end before a test starts
        // its own. A test therefore cannot call this helper while it is capturing.
        last_output = testing::internal::GetCapturedStdout();
        return examined;
    }

    char old_cwd[4096];
    std::string scratch;
    std::string last_output;
    EGLNativeDisplayType display = nullptr;
    qarn_tpip_dummy_display *record = nullptr;
    qarn_egl_config_fields config = {};
    // Only a non-null handle to pass on; the fixture opens no EGL display.
    EGLDisplay egl_display = reinterpret_cast<EGLDisplay>(&config);
    EGLNativeWindowType window = 0;
};

TEST_F(WindowCheck, ChecksCountFailuresAndOutsideTheWindowIsNoCheck)
{
    fill(0, 0, 40, 40, red);
    // Columns 0-19 stay red and 20-39 become green. The checks at x = 19 and x = 20 sit on either
    // side of that border, so a column that is off by one shows.
    fill(0, 20, 40, 40, green);
    qarn_tpi_egl_win_mapping *mapping = nullptr;
    ASSERT_TRUE(qarn_tpi_egl_map_window(display, window, &mapping));
    bool verdict = false;
    EXPECT_TRUE(check(mapping, 3, 39, red, &verdict));
    EXPECT_TRUE(verdict);
    EXPECT_TRUE(check(mapping, 20, 0, green, &verdict));
    EXPECT_TRUE(verdict);
    EXPECT_EQ(0u, mapping->failed_pixel_checks);

    EXPECT_TRUE(check(mapping, 19, 5, green, &verdict));
    EXPECT_FALSE(verdict);
    EXPECT_NE(std::string::npos, last_output.find("Pixel at (19, 5): expected green\n")) << last_output;
    EXPECT_EQ(1u, mapping->failed_pixel_checks);

    /* The window is 40x40: (40, 0) and (0, -1) are outside it, though inside the display. */
    verdict = true;
    // Verdict was preset to true, so a refused check that wrote to it, or counted a failure, would
    // be seen below.
    EXPECT_FALSE(check(mapping, 40, 0, red, &verdict));
    EXPECT_FALSE(check(mapping, 0, -1, red, &verdict));
    EXPECT_TRUE(verdict) << "no verdict is given";
    EXPECT_EQ(1u, mapping->failed_pixel_checks);

    /* Tolerance: 2 below full still passes with 2, not with 1. */
    static_cast<uint8_t *>(record->planes[0].data)[0] = 253;
    // The lowest byte of an A8B8G8R8 pixel is red, so red is now 253 and differs from the full 255
    // by 2.
    EXPECT_TRUE(check(mapping, 0, 0, red, &verdict, 2));
    EXPECT_TRUE(verdict);
    EXPECT_TRUE(check(mapping, 0, 0, red, &verdict, 1));
    EXPECT_FALSE(verdict);
    // One failure from (19, 5) and one from the tolerance of 1; the refused checks added none.
    EXPECT_EQ(2u, mapping->failed_pixel_checks);
    mapping->failed_pixel_checks = 0; /* nothing to dump */
    qarn_tpi_egl_unmap_window(mapping);
    // With the count back at 0, releasing the mapping does not even create the directory.
    EXPECT_EQ(-1, access("results", F_OK));
}

/* Expects to make the process's first dump (CTest runs every test in a process of its own). */
TEST_F(WindowCheck, ReleasingAMappingWithFailuresDumpsTheWindow)
{
    fill(0, 0, 40, 40, magenta);
    // The bottom edge is exclusive, so this colours row 10 only.
    fill(10, 0, 11, 40, green);
    qarn_tpi_egl_win_mapping *mapping = nullptr;
    ASSERT_TRUE(qarn_tpi_egl_map_window(display, window, &mapping));
    bool verdict = true;
    // Pixels (0, 0) to (2, 0) are magenta, which has full blue and so is not red. These three
    // failures are the count that the release prints.
    for (int i = 0; i < 3; i++)
    {
        EXPECT_TRUE(check(mapping, i, 0, red, &verdict));
        EXPECT_FALSE(verdict);
    }
    // The messages of the failed checks were taken by check(), so this capture holds only what the
    // release prints.
    testing::internal::CaptureStdout();
    qarn_tpi_egl_unmap_window(mapping);
    EXPECT_EQ("3 pixel errors.\n"
              "Dumping framebuffer to file: '00000000.error.40x40.raw'.\n"
              "Dumping framebuffer to file: '00000000.error.40x40.rgb'.\n",
              testing::internal::GetCapturedStdout());

    /* Raw: the window's rows from the top, as stored, without padding. */
    const std::string raw = read_file("results/00000000.error.40x40.raw");
    ASSERT_EQ(40u * 40u * 4u, raw.size());
    const uint8_t *fb = static_cast<const uint8_t *>(record->planes[0].data);
    for (int row = 0; row < 40; row++)
    {
        // A row of the window is 40 x 4 = 160 bytes. In the file the rows follow each other
        // directly, while in the framebuffer they are a stride apart, and the display is wider
        // than the window.
        EXPECT_EQ(0, memcmp(raw.data() + row * 160, fb + row * record->planes[0].stride, 160))
            << "row " << row;
    }
    /* Channels: 16-bit little-endian red, green and blue per pixel. */
    const std::string rgb = read_file("results/00000000.error.40x40.rgb");
    ASSERT_EQ(40u * 40u * 6u, rgb.size());
    // The length is given because the text holds zero bytes, at which the string would otherwise
    // end.
    const std::string magenta_pixel("\xff\xff\x00\x00\xff\xff", 6);
    const std::string green_pixel("\x00\x00\xff\xff\x00\x00", 6);
    EXPECT_EQ(magenta_pixel, rgb.substr(0, 6));
    // The last pixel of row 9: (9 x 40 + 39) x 6 = byte 2394. It is still magenta, and the pixel
    // read next lies in green row 10, so a shifted row would show.
    EXPECT_EQ(magenta_pixel, rgb.substr((9 * 40 + 39) * 6, 6));
    EXPECT_EQ(green_pixel, rgb.substr((10 * 40 + 5) * 6, 6));

    /* One failure, checked and released at once: the next number, "error" singular. */
    testing::internal::CaptureStdout();
    // Maps, checks and releases in one call, so the dump is complete when it returns. Pixel (0,
    // 10) lies in the green row and fails as red.
    EXPECT_TRUE(qarn_tpi_egl_check_window_pixel_fuzzy(display, window, 0, 10, red, 0, &verdict));
    const std::string output = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(verdict);
    EXPECT_NE(std::string::npos, output.find("1 pixel error.\n")) << output;
    EXPECT_EQ(40u * 40u * 4u, read_file("results/00000001.error.40x40.raw").size());
    EXPECT_EQ(40u * 40u * 6u, read_file("results/00000001.error.40x40.rgb").size());
}

TEST_F(WindowCheck, DumpOfAMissingChannelIsZero)
{
    /* R8's byte is four 2-bit fields: 0x80 is red 2 of 3 (0xaaaa in 16 bits), green and blue 0. */
    static uint8_t framebuffer[4 * 4];
    memset(framebuffer, 0x80, sizeof(framebuffer));
    // A display made by hand and mapped with window 0; the dump then has the display's own size,
    // 4x4.
    qarn_tpip_dummy_display r8 = {};
    r8.width = 4;
    r8.height = 4;
    r8.planes[0].stride = 4;
    r8.planes[0].data = framebuffer;
    r8.format.fourcc = qarn_tpip_fourcc("R8  ");
    qarn_tpi_egl_win_mapping *mapping = nullptr;
    ASSERT_TRUE(qarn_tpi_egl_map_window(&r8, 0, &mapping));
    testing::internal::CaptureStdout();
    // Here the count and the tag are arguments: 2 gives the "2 pixel errors." line and "tag" the
    // middle of the file names, without any failed check.
    qarn_tpi_egl_dump_mapped_window_pixels(mapping, 2, "tag");
    const std::string output = testing::internal::GetCapturedStdout();
    qarn_tpi_egl_unmap_window(mapping);
    /* The number is whatever the process-wide counter has reached. */
    const size_t quote = output.find('\'');
    // Without a quote the position is npos, and npos + 1 wraps to 0, so the number would be cut
    // from the start of the text.
    ASSERT_NE(std::string::npos, quote) << output;
    // The number has eight digits, as in '00000000.tag.4x4.raw'.
    const std::string number = output.substr(quote + 1, 8);
    EXPECT_EQ("2 pixel errors.\n"
              "Dumping framebuffer to file: '" +
                  number + ".tag.4x4.raw'.\nDumping framebuffer to file: '" + number + ".tag.4x4.rgb'.\n",
              output);
    const std::string rgb = read_file("results/" + number + ".tag.4x4.rgb");
    // 16 pixels of three 16-bit channels, 96 bytes, even though the format stores red, green and
    // blue in a single byte.
    ASSERT_EQ(16u * 6u, rgb.size());
    // 128 x 65535 / 192 = 43690, which is 0xaaaa.
    EXPECT_EQ(std::string("\xaa\xaa\x00\x00\x00\x00", 6), rgb.substr(0, 6)) << "0x80 * 65535 / 0xc0";
}

TEST_F(WindowCheck, YuvDisplaysAreNotDumpedAndMissingPlanesAreNotRead)
{
    static uint8_t luma[16 * 16];
    qarn_tpip_dummy_display nv12 = {};
    nv12.width = 16;
    nv12.height = 16;
    nv12.planes[0].stride = 16;
    nv12.planes[0].data = luma;
    nv12.format.fourcc = qarn_tpip_fourcc("NV12");
    // Must agree with the BT709 format used for the fill further down, or the colours would be
    // read back with the wrong conversion.
    nv12.format.color = QARN_TPI_COLOUR_BT709;
    qarn_tpi_egl_win_mapping *mapping = nullptr;
    ASSERT_TRUE(qarn_tpi_egl_map_window(&nv12, 0, &mapping));

    /* The chroma plane is absent (as the driver may leave it): no check, no count. */
    bool verdict = true;
    EXPECT_FALSE(check(mapping, 2, 2, green, &verdict));
    EXPECT_EQ("Cannot check YUV pixel at (2, 2): plane 1 of the display is missing.\n", last_output);
    EXPECT_EQ(0u, mapping->failed_pixel_checks);

    /* With the plane there, the check reads it. */
    static uint8_t chroma[16 * 8];
    // The plane is added to the display after the mapping was made, so the mapping must look at
    // the display's planes when a pixel is checked.
    nv12.planes[1].stride = 16;
    nv12.planes[1].data = chroma;
    void *planes[3] = {luma, chroma, nullptr};
    const int strides[3] = {16, 16, 0};
    qarn_tpi_egl_fill_area(planes, 0, 0, 16, 16, strides, QARN_TPI_FORMAT_NV12_BT709_NARROW, green);
    // Green goes through 8-bit YUV and back, which rounds; a tolerance of 3 allows for that and is
    // still far too small for red to pass.
    EXPECT_TRUE(check(mapping, 2, 2, green, &verdict, 3));
    EXPECT_TRUE(verdict);
    EXPECT_TRUE(check(mapping, 2, 2, red, &verdict, 3));
    EXPECT_FALSE(verdict);

    testing::internal::CaptureStdout();
    qarn_tpi_egl_unmap_window(mapping);
    // The failed red check asks for a dump on release. For a YUV format this one line replaces
    // both the error count and the files.
    EXPECT_EQ("Cannot dump YUV format DRM_FORMAT_NV12.\n", testing::internal::GetCapturedStdout());
    EXPECT_EQ(-1, access("results", F_OK));
}

TEST_F(WindowCheck, WindowFormatVariableDecidesTheLayout)
{
    /* A YUV window on an RGB display: the variable names NV12, the display has no chroma. */
    setenv(window_format_variable, qarn_dummy_drm_format_to_env_string(qarn_tpip_fourcc("NV12"), 0, 2), 1);
    bool verdict = true;
    qarn_tpi_egl_win_mapping *mapping = nullptr;
    ASSERT_TRUE(qarn_tpi_egl_map_window(display, window, &mapping));
    // Read as NV12 the pixel needs a second plane that this display lacks, so it is not examined
    // and verdict is not given.
    EXPECT_FALSE(check(mapping, 0, 0, green, &verdict));
    EXPECT_EQ(0u, mapping->failed_pixel_checks);
    setenv(window_format_variable, "not a format", 1);
    // A text that names no format is no check either; falling back to the display's RGB layout
    // would have examined the pixel.
    EXPECT_FALSE(check(mapping, 0, 0, green, &verdict));
    qarn_tpi_egl_unmap_window(mapping);
}

/* ---- Pixmaps -------------------------------------------------------------------------------- */

qhost_dma_buf_te_stats stats(void)
{
    qhost_dma_buf_te_stats result{};
    if (!qhost_dma_buf_te_query(&result))
    {
        // A non-fatal failure, since the fatal assertions cannot be used in a function that
        // returns a value. The caller then gets zeroed counts.
        ADD_FAILURE() << "the device interposer is not preloaded";
    }
    return result;
}

/* Fills the rectangle of the pixmap's buffer through a CPU mapping. */
void fill_pixmap(EGLNativePixmapType pixmap, qarn_tpi_format format, unsigned top, unsigned left,
                 unsigned bottom, unsigned right, qarn_tpi_egl_simple_color color)
{
    const tpi_dma_buf *buffer = egl_lookup_pixmap_ID_mapping(pixmap)->dma_buf;
    // One mapping of the whole buffer through plane 0's descriptor serves all planes; each is
    // found by its offset in it.
    uint8_t *memory =
        static_cast<uint8_t *>(qarn_tpi_map_dma_buf_raw(buffer->planes[0].fd, buffer->total_size));
    // A failure here leaves only this helper, and the calling test goes on.
    ASSERT_NE(MAP_FAILED, (void *)memory);
    void *planes[3];
    int strides[3];
    for (int p = 0; p < 3; p++)
    {
        planes[p] = memory + buffer->planes[p].offset;
        strides[p] = (int)buffer->planes[p].stride;
    }
    qarn_tpi_egl_fill_area(planes, top, left, bottom, right, strides, format, color);
    // A mapping left behind would fail the comparison of live mappings in TearDown.
    qarn_tpi_unmap_dma_buf_raw(buffer->planes[0].fd, memory, buffer->total_size);
}

// Every test is also a leak check: the interposer's counts of live buffers and mappings must
// return to what they were when the test began.
class Pixmap : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // Cleared before the library starts, so that an inherited value can neither make
        // allocations fail nor change how YUV pixels are compared.
        unsetenv("QHOST_DMA_BUF_TE_ALLOC_FAIL");
        unsetenv("QARN_TPI_EGL_YUV_TOLERANCE");
        ASSERT_TRUE(qarn_tpi_egl_init());
        display = qarn_tpi_egl_get_default_native_display();
        before = stats();
    }
    void TearDown() override
    {
        // The allocation failure test leaves this set; without the reset it would reach whatever
        // runs next in the process.
        unsetenv("QHOST_DMA_BUF_TE_ALLOC_FAIL");
        EXPECT_TRUE(qarn_tpi_egl_term());
        EXPECT_EQ(before.buffers_live, stats().buffers_live);
        EXPECT_EQ(before.mappings_live, stats().mappings_live);
    }

    // Same contract as the window fixture's helper: the result tells whether the pixel was
    // examined, verdict whether it matched.
    bool check(EGLNativePixmapType pixmap, int x, int y, qarn_tpi_egl_simple_color color, bool *verdict)
    {
        testing::internal::CaptureStdout();
        const bool examined =
            qarn_tpi_egl_check_pixmap_pixel(display, pixmap, x, y, color, egl_display, nullptr, verdict);
        last_output = testing::internal::GetCapturedStdout();
        return examined;
    }

    EGLNativeDisplayType display = nullptr;
    // An address that is merely not null; no EGL display stands behind it.
    EGLDisplay egl_display = reinterpret_cast<EGLDisplay>(this);
    qhost_dma_buf_te_stats before{};
    std::string last_output;
};

TEST_F(Pixmap, RecordDescribesItsDmaBufAndIsRegistered)
{
    EGLNativePixmapType pixmap = 0;
    ASSERT_TRUE(
        qarn_tpi_egl_create_linux_pixmap(display, 30, 10, egl_display, QARN_TPI_FORMAT_R8G8B8A8, &pixmap));
    const linux_pixmap *record = egl_lookup_pixmap_ID_mapping(pixmap);
    ASSERT_NE(nullptr, record);
    ASSERT_NE(nullptr, record->dma_buf);
    EXPECT_EQ(30, record->width);
    EXPECT_EQ(10, record->height);
    EXPECT_EQ(128u, record->planes[0].stride) << "4 x 30 rounded up to 64 bytes";
    EXPECT_EQ(record->dma_buf->planes[0].size, record->planes[0].size);
    EXPECT_EQ(0u, record->planes[0].offset);
    EXPECT_EQ(record->dma_buf->planes[0].fd, record->fds[0]);
    EXPECT_GE(record->fds[0], 0);
    // The format has one plane, and an unused plane is marked by descriptor -1.
    EXPECT_EQ(-1, record->fds[1]);
    EXPECT_EQ(0u, record->reserved);
    EXPECT_EQ(qarn_tpip_fourcc("RA24"), record->format.fourcc);
    // Modifier 0 is DRM's linear layout.
    EXPECT_EQ(0u, record->format.modifier);
    EXPECT_EQ(before.buffers_live + 1, stats().buffers_live);
    EXPECT_TRUE(qarn_tpi_egl_destroy_pixmap(display, pixmap));
    // The identifier is forgotten together with the buffer, so record must not be read after the
    // destroy.
    EXPECT_EQ(nullptr, egl_lookup_pixmap_ID_mapping(pixmap));
    EXPECT_EQ((EGLenum)EGL_NATIVE_PIXMAP_KHR, qarn_tpi_egl_get_native_pixmap_target());
}

TEST_F(Pixmap, OffsetMovesThePlanesAndUnknownIdentifiersAreLeftAlone)
{
    EGLNativePixmapType pixmap = 0;
    ASSERT_TRUE(qarn_tpi_egl_create_linux_pixmap_with_offset(
        display, 16, 16, egl_display, QARN_TPI_FORMAT_NV12_BT709_NARROW, 4096, &pixmap));
    const linux_pixmap *record = egl_lookup_pixmap_ID_mapping(pixmap);
    ASSERT_NE(nullptr, record);
    EXPECT_EQ(4096u, record->planes[0].offset);
    // Chroma starts right where luma ends, so the offset of 4096 moves both planes.
    EXPECT_EQ(record->planes[0].offset + record->planes[0].size, record->planes[1].offset);
    // Both planes lie in one dma-buf and differ only in their offset.
    EXPECT_EQ(record->fds[0], record->fds[1]);
    EXPECT_EQ(2u, record->format.color);
    EXPECT_TRUE(qarn_tpi_egl_destroy_pixmap(display, pixmap));
    // Destroying an identifier that is not registered counts as success, so a repeated destroy
    // does no harm.
    EXPECT_TRUE(qarn_tpi_egl_destroy_pixmap(display, pixmap)) << "already gone";
    EXPECT_TRUE(qarn_tpi_egl_destroy_pixmap(display, (EGLNativePixmapType)0x7fff0000));
}

TEST_F(Pixmap, FailedAllocationLeavesNothingBehind)
{
    // Read by the device interposer, which then refuses the allocation.
    setenv("QHOST_DMA_BUF_TE_ALLOC_FAIL", "1", 1);
    EGLNativePixmapType pixmap = 0;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(
        qarn_tpi_egl_create_linux_pixmap(display, 8, 8, egl_display, QARN_TPI_FORMAT_R5G6B5, &pixmap));
    const std::string output = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, output.find("Failed to create dma_buf!\n")) << output;
    // The caller's identifier is untouched on failure; that no buffer stays behind is seen by
    // TearDown.
    EXPECT_EQ(0, pixmap);
}

TEST_F(Pixmap, PixelChecksReadTheBuffer)
{
    // Covers pixels of 16, 24, 32 and 64 bits, a float format, and YUV both in two planes and
    // packed in one.
    const struct
    {
        qarn_tpi_format format;
    } cases[] = {{QARN_TPI_FORMAT_R8G8B8A8},
                 {QARN_TPI_FORMAT_R5G6B5},
                 {QARN_TPI_FORMAT_A1R5G5B5},
                 {QARN_TPI_FORMAT_R4G4B4A4},
                 {QARN_TPI_FORMAT_R8G8B8},
                 {QARN_TPI_FORMAT_A2B10G10R10},
                 {QARN_TPI_FORMAT_A16B16G16R16_FLOAT},
                 {QARN_TPI_FORMAT_NV12_BT601_NARROW},
                 {QARN_TPI_FORMAT_YUYV_BT709_WIDE}};
    for (const auto &c : cases)
    {
        SCOPED_TRACE(qarn_tpi_format_get_name(c.format));
        EGLNativePixmapType pixmap = 0;
        ASSERT_TRUE(qarn_tpi_egl_create_linux_pixmap(display, 20, 10, egl_display, c.format, &pixmap));
        /* Row 0 of the pixmap is OpenGL ES row 0: rows 0-3 green, 4-9 blue. */
        fill_pixmap(pixmap, c.format, 0, 0, 4, 20, green);
        fill_pixmap(pixmap, c.format, 4, 0, 10, 20, blue);
        bool verdict = false;
        // This also fixes the direction of the rows: counted from the other end, row 2 would be
        // row 7 and blue.
        EXPECT_TRUE(check(pixmap, 3, 2, green, &verdict));
        EXPECT_TRUE(verdict) << last_output;
        EXPECT_TRUE(check(pixmap, 19, 9, blue, &verdict));
        EXPECT_TRUE(verdict) << last_output;
        // Row 4 is the first blue one, so the check takes place and finds a mismatch.
        EXPECT_TRUE(check(pixmap, 19, 4, green, &verdict));
        EXPECT_FALSE(verdict);
        // 20 and 10 are the first column and row past the 20x10 pixmap.
        EXPECT_FALSE(check(pixmap, 20, 0, green, &verdict)) << "outside";
        EXPECT_FALSE(check(pixmap, 0, 10, green, &verdict)) << "outside";
        EXPECT_TRUE(qarn_tpi_egl_destroy_pixmap(display, pixmap));
    }
}

TEST_F(Pixmap, PlaneThatCannotBeMappedIsNoCheckAndLeavesNoMapping)
{
    /* Plane 0 is a real buffer; plane 1 a descriptor mmap refuses. */
    const int fd = qarn_tpi_create_dma_buf_raw(4096);
    ASSERT_GE(fd, 0);
    // A pipe gives a valid descriptor that cannot be mapped, so the failure comes from mmap itself
    // and not from a bad number.
    int pipe_fds[2];
    ASSERT_EQ(0, pipe(pipe_fds));
    tpi_dma_buf buffer = {};
    buffer.width = 16;
    buffer.height = 16;
    buffer.fourcc = qarn_tpip_fourcc("NV12");
    buffer.colour_code = 1;
    // Descriptor, stride, size and offset. Luma takes 16 x 16 = 256 bytes, and chroma 16 x 8 = 128
    // bytes starting at 256.
    buffer.planes[0] = {fd, 16, 256, 0};
    buffer.planes[1] = {pipe_fds[0], 16, 128, 256};
    buffer.planes[2] = {-1, 0, 0, 0};
    // Counted after the buffer was allocated, so the comparison below shows only what the check
    // itself maps.
    const qhost_dma_buf_te_stats mapped_before = stats();
    bool verdict = true;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(qarn_tpi_check_dma_buf_pixel(&buffer, 0, 0, green, &verdict));
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(verdict) << "no verdict";
    EXPECT_EQ(mapped_before.mappings_live, stats().mappings_live) << "plane 0 was unmapped again";

    /* A plane of size 0 is no check either. */
    buffer.planes[1] = {fd, 16, 0, 256};
    // The descriptor is good this time, so the size alone causes the refusal.
    EXPECT_FALSE(qarn_tpi_check_dma_buf_pixel(&buffer, 0, 0, green, &verdict));
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    // Releases the raw buffer, which no pixmap owns; otherwise TearDown would count it as still
    // live.
    qarn_tpi_destroy_dma_buf_raw(fd);
}

TEST(PixmapBits, BitsPerPixelOfFourccs)
{
    const struct
    {
        const char *code;
        // 0 stands for a format without an answer: the YUV codes, even packed AYUV, and the
        // unknown "ZZZZ".
        uint32_t bits;
    } cases[] = {{"R8  ", 8},  {"RG16", 16}, {"AR15", 16}, {"RA12", 16}, {"RG24", 24}, {"BG24", 24},
                 {"RA24", 32}, {"AB30", 32}, {"AB4H", 64}, {"NV12", 0},  {"AYUV", 0},  {"ZZZZ", 0}};
    for (const auto &c : cases)
    {
        // The fourcc helper is given an array of five characters, four letters and the terminator,
        // but the table holds plain pointers. The cast back is valid only while each code has
        // exactly four letters, which is why "R8" is padded with spaces.
        EXPECT_EQ(c.bits, drm_fourcc_format_get_bits_per_pixel(
                              qarn_tpip_fourcc(*reinterpret_cast<const char(*)[5]>(c.code))))
            << c.code;
    }
}

} // namespace
