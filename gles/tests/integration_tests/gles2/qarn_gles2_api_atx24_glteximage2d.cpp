/* "glReadPixels_partial": two scissored clears of the default framebuffer read back as two
 * sub-regions. */

#include <GLES2/gl2.h>
#include <stdint.h>

#include "qarn_gles2_api_tests.h"
#include "qarn_tpi.h"
#include "qarn_utf_check.h"

namespace
{
/* Whether every pixel of the RGBA bytes is `expected`; the first that is not records the Fail. */
bool region_matches(const uint8_t *pixels, size_t count, const uint8_t expected[4])
{
    // `count` is in pixels of four bytes each. The scan stops at the first mismatch, so a region
    // records at most one failure however many pixels differ; a count of 0 matches.
    for (size_t i = 0; i < count; i++)
    {
        const uint8_t *pixel = pixels + i * 4;
        const bool same = pixel[0] == expected[0] && pixel[1] == expected[1] && pixel[2] == expected[2] &&
                          pixel[3] == expected[3];
        if (!same)
        {
            qarn_utf_test_fail_unless(false, "Pixel colors not matching");
            return false;
        }
    }
    return true;
}
} // namespace

// Splits the surface into a lower quarter and the rest, then clears, reads and compares each part.
// The upper height is h - q rather than 3 * q, so rows lost in the division are still covered: a
// height of 101 gives 25 red rows and 76 green ones.
void gles2_api_test_glreadpixels_partial(qarn_utf_suite *suite)
{
    const uint32_t w = gles_api_get_backbuffer_width(suite);
    const uint32_t h = gles_api_get_backbuffer_height(suite);
    const uint32_t q = h / 4;
    const GLsizei width = static_cast<GLsizei>(w);

    // glClear obeys the scissor box only while this test is enabled. Without it the green clear
    // would cover the red rows as well.
    glEnable(GL_SCISSOR_TEST);
    glScissor(0, 0, width, static_cast<GLsizei>(q));
    glClearColor(1.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    glScissor(0, static_cast<GLint>(q), width, static_cast<GLsizei>(h - q));
    glClearColor(0.0f, 1.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);

    // Room for the whole surface, more than either read needs. Rows are w * 4 bytes, already a
    // multiple of the default pack alignment of 4, so GL adds no padding and the pixels can be
    // walked as one run. The cast makes the product size_t instead of 32-bit.
    const size_t bytes = static_cast<size_t>(w) * 4 * h;
    uint8_t *pixels = static_cast<uint8_t *>(qarn_utf_mempool_alloc(&suite->fixture_pool, bytes));
    // clang-format off
    QARN_UTF_ASSERT_P(pixels, !=, ((void*)0), "Could not allocate %zu bytes for the read-back", bytes);
    // clang-format on

    static const uint8_t red[4] = {255, 0, 0, 255};
    // Channels of 0 and 1 convert exactly to 0 and 255, which is why the comparison needs no
    // tolerance.
    static const uint8_t green[4] = {0, 255, 0, 255};
    glReadPixels(0, 0, width, static_cast<GLsizei>(q), GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    // Compared before the next read, which overwrites the same buffer from its start.
    const bool lower = region_matches(pixels, static_cast<size_t>(w) * q, red);
    glReadPixels(0, static_cast<GLint>(q), width, static_cast<GLsizei>(h - q), GL_RGBA, GL_UNSIGNED_BYTE,
                 pixels);
    const bool upper = region_matches(pixels, static_cast<size_t>(w) * (h - q), green);
    // Both regions have been checked by now, so the hint is printed once even if both fail.
    if (!lower || !upper)
    {
        qarn_tpi_printf("Pixel colors were not matching expectations when executing a glReadPixels\n"
                        "call covering a sub-region of the default FBO. This is likely caused by a\n"
                        "faulty system component outside the Varneth DDK handling the memory mapping\n"
                        "requests for the default FBO's backing surface.\n");
    }
}
