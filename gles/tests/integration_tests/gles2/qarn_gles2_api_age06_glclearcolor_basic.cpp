/* "glClearColor_basic": each primary, black with full alpha and white, cleared and read back. */

#include <GLES2/gl2.h>

#include "qarn_gles2_api_tests.h"
#include "qarn_utf_check.h"

// Clears the surface to five colours in turn and compares pixel (0, 0), alpha included, with the
// colour just set. Components are only 0 or 1, which normalized buffers store exactly at any bit
// depth, so the tolerance can be tiny.
void gles2_api_test_glclearcolor_basic(qarn_utf_suite *suite)
{
    static const float colors[][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}, {1, 1, 1, 1}};
    for (const float *color : colors)
    {
        glClearColor(color[0], color[1], color[2], color[3]);
        glClear(GL_COLOR_BUFFER_BIT);
        gles_api_backbuffer backbuffer;
        gles_api_get_whole_backbuffer(suite, &backbuffer);
        gles_api_check_backbuffer_pixel_4f(&backbuffer, 0, 0, __FILE__, __LINE__, color[0], color[1],
                                           color[2], color[3], 1e-5f);
    }
}
