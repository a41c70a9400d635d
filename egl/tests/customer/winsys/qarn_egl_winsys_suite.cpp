/* egl_winsys_suite: the driver's window-system table called directly, EGL only creating and
 * initialising displays and choosing configs. The fixture, the registration and the routines
 * that write and read the driver's colour buffers from the CPU. */

#include <EGL/egl.h>
#include <string.h>

#include "qarn_egl_suites.h"
#include "qarn_egl_winsys.h"
#include "qarn_tpi_egl.h"
#include "qarn_tpi_formats.h"

namespace
{
// The row is the rotation divided by 90, the column the bit number of the window quadrant. By the
// bounds in winsys_fill_quadrants, 0x1 is top left, 0x2 top right, 0x4 bottom left and 0x8 bottom
// right. The rows must agree with winsys_map_position: at 90 degrees it sends the top left corner
// to the bottom left, and the table sends 0x1 to 0x4.
const uint32_t rotation_quadrants[4][4] = {
    /* 0x1, 0x2, 0x4, 0x8 go to: */
    {0x1, 0x2, 0x4, 0x8}, /* 0 */
    {0x4, 0x1, 0x8, 0x2}, /* 90 */
    {0x8, 0x4, 0x2, 0x1}, /* 180 */
    {0x2, 0x8, 0x1, 0x4}, /* 270 */
};

// A quarter turn either way swaps width and height between the window and the stored buffer.
bool rotated_sideways(uint32_t rotation)
{
    return rotation == 90 || rotation == 270;
}

// Leaves the platform library initialised for the tests, to be ended in
// egl_winsys_fixture_destroy. The native display is fetched only after that initialisation, and
// new_display is checked here so that tests can call the slot without testing it again.
void *egl_winsys_fixture_create(qarn_utf_suite *suite)
{
    egl_winsys_fixture *fix = static_cast<egl_winsys_fixture *>(
        qarn_utf_mempool_alloc(&suite->fixture_pool, sizeof(egl_winsys_fixture)));
    if (fix == NULL)
    {
        return NULL;
    }
    /* A test that left through a fatal check mid-count must not leave the next one waiting
     * for posts that never come. */
    winsys_display_count_reset();
    bool tpi_res = qarn_tpi_egl_init();
    QARN_UTF_ASSERT_U(tpi_res, ==, 1);
    fix->native_display = qarn_tpi_egl_get_default_native_display();
    egl_winsys_interface *winsys_interface = egl_winsys_get_implementation();
    WINSYS_ASSERT_NOT_NULL(winsys_interface);
    WINSYS_ASSERT_SLOT(winsys_interface, new_display);
    fix->winsys_interface = winsys_interface;
    return fix;
}

void egl_winsys_fixture_destroy(qarn_utf_suite *suite)
{
    // Comes before the fixture check, so the counting state is cleared even when no fixture was
    // made.
    winsys_display_count_reset();
    if (suite->fixture == NULL)
    {
        return;
    }
    // EGL's state for this thread is given up before the platform library is ended. Both results
    // are only recorded, so a failed release does not keep the second step from running.
    EGLBoolean res = eglReleaseThread();
    QARN_UTF_EXPECT_U(res, ==, 1);
    bool tpi_res = qarn_tpi_egl_term();
    QARN_UTF_EXPECT_U(tpi_res, ==, 1);
}

/* The catalogue format whose format word is the buffer's, else QARN_TPI_FORMAT_INVALID. */
qarn_tpi_format find_tpi_format(uint64_t word)
{
    // The search passes this variable back in to continue from the last format found, so it starts
    // at the invalid value and must not be changed inside the loop.
    qarn_tpi_format format = QARN_TPI_FORMAT_INVALID;
    while (qarn_tpi_format_find_next_masked(&format, 0, 0, QARN_TPI_SUPPORT_NONE))
    {
        uint32_t fourcc = 0;
        uint64_t modifier = 0;
        uint32_t colour_code = 0;
        if (!qarn_tpi_format_to_drm(format, &fourcc, &modifier, &colour_code))
        {
            // A format without a DRM description has no format word to compare, so the search
            // moves on.
            continue;
        }
        uint64_t candidate = egl_cobj_surface_format_create(fourcc, modifier, colour_code);
        // Zero means no format, so a word of 0 does not match a candidate that could not be built.
        // The first match wins.
        if (candidate != 0 && candidate == word)
        {
            return format;
        }
    }
    return QARN_TPI_FORMAT_INVALID;
}
} // namespace

// Gives the width as the window sees it: a buffer stored as 32x16 with a rotation of 90 has an
// unrotated width of 16 and height of 32.
int32_t winsys_color_buffer_unrotated_width(egl_color_buffer *buffer)
{
    return rotated_sideways(egl_color_buffer_get_rotation(buffer)) ? egl_color_buffer_get_height(buffer)
                                                                   : egl_color_buffer_get_width(buffer);
}

int32_t winsys_color_buffer_unrotated_height(egl_color_buffer *buffer)
{
    return rotated_sideways(egl_color_buffer_get_rotation(buffer)) ? egl_color_buffer_get_width(buffer)
                                                                   : egl_color_buffer_get_height(buffer);
}

// Fills the chosen quarters of a single-plane image. The mask must already be in memory order, and
// width and height must not be negative, since the casts would turn them into huge values. With an
// odd size the extra column or row goes to the right or bottom: width 5 splits into 0 to 2 and 2
// to 5.
void winsys_fill_quadrants(void *address, int32_t width, int32_t height, int32_t stride,
                           qarn_tpi_format format, qarn_tpi_egl_simple_color color, uint32_t quadrant_mask)
{
    QARN_UTF_ASSERT_I(stride, >, 0);
    void *const planes[3] = {address, NULL, NULL};
    const int strides[3] = {stride, 0, 0};
    const unsigned int w = static_cast<unsigned int>(width);
    const unsigned int h = static_cast<unsigned int>(height);
    /* top, left, bottom, right of each quadrant */
    const unsigned int bounds[4][4] = {
        {0, 0, h / 2, w / 2}, {0, w / 2, h / 2, w}, {h / 2, 0, h, w / 2}, {h / 2, w / 2, h, w}};
    for (int q = 0; q < 4; q++)
    {
        if ((quadrant_mask & (1u << q)) != 0)
        {
            qarn_tpi_egl_fill_area(planes, bounds[q][0], bounds[q][1], bounds[q][2], bounds[q][3], strides,
                                   format, color);
        }
    }
}

bool winsys_format_fillable(uint64_t format)
{
    // Bits 23 to 26 must hold 2 and the low byte may be at most 28 (0x1C), the highest channel
    // order that winsys_pixel_masks knows. So 0x1000010 passes, while 0x100001D fails on its low
    // byte.
    return ((format >> 23) & 0xF) == 2 && (format & 0xFF) <= 28;
}

uint32_t winsys_map_quadrant_mask(uint32_t quadrant_mask, bool y_inverted, uint32_t rotation)
{
    uint32_t mask = quadrant_mask;
    if (y_inverted)
    {
        // Swaps top and bottom: 0x1 with 0x4 and 0x2 with 0x8. It has to happen before the
        // rotation. With mask 0x1 and 90 degrees, flipping first gives 0x4 and then 0x8; rotating
        // first would end at 0x1.
        mask = ((mask & 0x1) << 2) | ((mask & 0x4) >> 2) | ((mask & 0x2) << 2) | ((mask & 0x8) >> 2);
    }
    // Keeps the row index between 0 and 3. A rotation of 360 is a multiple of 90 but would select
    // row 4, past the end of the table.
    if (rotation % 90 != 0 || rotation > 270)
    {
        return 0;
    }
    const uint32_t *moves = rotation_quadrants[rotation / 90];
    uint32_t mapped = 0;
    for (int q = 0; q < 4; q++)
    {
        if ((mask & (1u << q)) != 0)
        {
            mapped |= moves[q];
        }
    }
    return mapped;
}

void winsys_map_position(int32_t x, int32_t y, uint32_t rotation, int32_t uw, int32_t uh, int32_t *buffer_x,
                         int32_t *buffer_y)
{
    // For an unrotated size of 16x32, position (2,5) becomes (5,13) at 90, (13,26) at 180 and
    // (26,2) at 270. Other rotations leave the position as it is. Nothing is clamped, so a
    // position outside the window stays outside and the caller has to check the range.
    switch (rotation)
    {
    case 90:
        *buffer_x = y;
        *buffer_y = uw - 1 - x;
        break;
    case 180:
        *buffer_x = uw - 1 - x;
        *buffer_y = uh - 1 - y;
        break;
    case 270:
        *buffer_x = uh - 1 - y;
        *buffer_y = x;
        break;
    default:
        *buffer_x = x;
        *buffer_y = y;
        break;
    }
}

uint32_t winsys_pixel_masks(uint64_t format, uint32_t *green_mask, uint32_t *other_mask, const char **problem)
{
    // Bits 12 to 19 choose the pixel layout and the low byte the channel order within it.
    const uint32_t pixel_class = static_cast<uint32_t>((format >> 12) & 0xFF);
    const uint32_t order = static_cast<uint32_t>(format & 0xFF);
    *green_mask = 0;
    *other_mask = 0;
    *problem = NULL;
    if (pixel_class == 187)
    {
        switch (order)
        {
        case 0x00:
        case 0x04:
            *green_mask = 0x0000FF00u;
            *other_mask = 0xFFFF00FFu;
            break;
        case 0x08:
        case 0x0C:
            *green_mask = 0x00FF0000u;
            *other_mask = 0xFF00FFFFu;
            break;
        // These two orders leave the top byte out of both masks, so its content does not affect
        // the result; the two orders below leave out the lowest byte in the same way.
        case 0x10:
        case 0x14:
            *green_mask = 0x0000FF00u;
            *other_mask = 0x00FF00FFu;
            break;
        case 0x18:
        case 0x1C:
            *green_mask = 0x00FF0000u;
            *other_mask = 0xFF00FF00u;
            break;
        default:
            *problem = "Unsupported order for R8G8B8A8 format";
            break;
        }
        // The size is returned for an unknown order too. The caller may then read the pixel, but
        // with both masks 0 it cannot match.
        return 4;
    }
    if (pixel_class == 64)
    {
        if (order == 0x10 || order == 0x14)
        {
            *green_mask = 0x07E0u;
            *other_mask = 0xF81Fu;
        }
        else
        {
            *problem = "Unsupported order for R5G6B5 format";
        }
        return 2;
    }
    *problem = "Unsupported format";
    return 0;
}

// White means that each bit under the masks is set, with no tolerance. With masks 0xFF00 and
// 0xFF00FF, 0x00FFFFFF matches and 0x00FFFEFF does not.
bool winsys_pixel_is_white(uint32_t pixel, uint32_t green_mask, uint32_t other_mask)
{
    const uint32_t full_mask = green_mask | other_mask;
    /* Without a mask nothing of the pixel was examined: that is no match. */
    return full_mask != 0 && (pixel & full_mask) == full_mask;
}

bool winsys_fill_color_buffer(egl_color_buffer *buffer, qarn_tpi_egl_simple_color color,
                              uint32_t quadrant_mask)
{
    const uint64_t format = egl_color_buffer_get_format(buffer);
    // An unsupported format is answered with false and no recorded failure, so the caller can tell
    // it from a broken buffer. The later refusals record one as well.
    if (!winsys_format_fillable(format))
    {
        return false;
    }
    const qarn_tpi_format tpi_format = find_tpi_format(format);
    QARN_UTF_EXPECT_I(tpi_format, !=, QARN_TPI_FORMAT_INVALID);
    if (tpi_format == QARN_TPI_FORMAT_INVALID)
    {
        /* The platform library's fill refuses an invalid format outright. */
        return false;
    }
    const uint32_t num_planes = egl_color_buffer_get_num_planes(buffer);
    QARN_UTF_EXPECT_I(num_planes, ==, 1);
    // From here the buffer is mapped, and the unmap at the end belongs to this call. The format
    // checks come first so that their early returns have no mapping to undo.
    const EGLint res = egl_color_buffer_map(buffer);
    QARN_UTF_EXPECT_I(res, ==, 0x3000);
    if (res != EGL_SUCCESS)
    {
        return false;
    }
    void *address = egl_color_buffer_get_mapped_address(buffer, 0);
    // The stored size is used, not the unrotated one, because the mask below is turned into memory
    // order before the fill.
    const int32_t height = egl_color_buffer_get_height(buffer);
    const int32_t width = egl_color_buffer_get_width(buffer);
    const int32_t stride = egl_color_buffer_get_line_stride(buffer, 0);
    const uint32_t mask = winsys_map_quadrant_mask(
        quadrant_mask, egl_color_buffer_get_y_inversion(buffer) != 0, egl_color_buffer_get_rotation(buffer));
    winsys_fill_quadrants(address, width, height, stride, tpi_format, color, mask);
    egl_color_buffer_unmap(buffer);
    return true;
}

void winsys_check_color_buffer_pixel(egl_color_buffer *buffer, int32_t x, int32_t y,
                                     qarn_tpi_egl_simple_color color, bool *match)
{
    (void)color; /* the suite checks white only */
    *match = false;
    int32_t buffer_x = 0;
    int32_t buffer_y = 0;
    winsys_map_position(x, y, egl_color_buffer_get_rotation(buffer),
                        winsys_color_buffer_unrotated_width(buffer),
                        winsys_color_buffer_unrotated_height(buffer), &buffer_x, &buffer_y);
    // Checked before mapping, so a position outside the buffer just leaves the match false and no
    // memory is touched.
    if (buffer_x < 0 || buffer_x >= egl_color_buffer_get_width(buffer) || buffer_y < 0 ||
        buffer_y >= egl_color_buffer_get_height(buffer))
    {
        return;
    }
    const int32_t stride = egl_color_buffer_get_line_stride(buffer, 0);
    const uint32_t num_planes = egl_color_buffer_get_num_planes(buffer);
    QARN_UTF_EXPECT_I(num_planes, ==, 1);
    const EGLint res = egl_color_buffer_map(buffer);
    QARN_UTF_EXPECT_I(res, ==, 0x3000);
    if (res != EGL_SUCCESS)
    {
        /* No mapping, no address to read. */
        return;
    }
    const uint8_t *address = static_cast<const uint8_t *>(egl_color_buffer_get_mapped_address(buffer, 0));
    uint32_t green_mask = 0;
    uint32_t other_mask = 0;
    const char *problem = NULL;
    const uint32_t bytes =
        winsys_pixel_masks(egl_color_buffer_get_format(buffer), &green_mask, &other_mask, &problem);
    // The failure is recorded but the function goes on, so that the buffer is still unmapped
    // below.
    if (problem != NULL)
    {
        qarn_utf_test_fail("%s", problem);
    }
    uint32_t pixel = 0;
    // The 64-bit casts keep the offset from overflowing in 32 bits. At (5,13) with a stride of 128
    // and 4 bytes per pixel it is 13 * 128 + 5 * 4 = 1684.
    const uint8_t *where =
        address + static_cast<int64_t>(buffer_y) * stride + static_cast<int64_t>(buffer_x) * bytes;
    if (bytes == 4)
    {
        uint32_t value = 0;
        // Copying the bytes avoids the alignment and aliasing rules that a cast pointer would have
        // to meet. If the pixel size is 0, neither branch runs and nothing is read.
        memcpy(&value, where, sizeof(value));
        pixel = value;
    }
    else if (bytes == 2)
    {
        uint16_t value = 0;
        memcpy(&value, where, sizeof(value));
        pixel = value;
    }
    // The pixel is already in a local variable, so the mapping can end before the comparison.
    egl_color_buffer_unmap(buffer);
    const uint32_t full_mask = green_mask | other_mask;
    QARN_UTF_EXPECT(full_mask != 0, "Unsupported format");
    *match = winsys_pixel_is_white(pixel, green_mask, other_mask);
}

qarn_utf_suite *egl_winsys_suite_create(qarn_utf_mempool *pool, qarn_utf_result_set *result_set,
                                        qarn_utf_suite *previous)
{
    qarn_utf_suite *suite = qarn_utf_suite_create_with_flags(
        pool, "egl_winsys_suite", 1, egl_winsys_fixture_create, egl_winsys_fixture_destroy, result_set,
        previous, QARN_EGL_DEFAULT_TEST_FLAGS);
    // Tests are added only to a suite that was really created; otherwise the caller gets the NULL
    // back.
    if (suite != NULL)
    {
        egl_winsys_tests_add(suite);
    }
    return suite;
}
