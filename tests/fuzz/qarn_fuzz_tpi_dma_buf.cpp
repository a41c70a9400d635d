/* The dma-buf plane layout (layout only, no device): for any catalogued format, size and
 * initial offset, a record either fails cleanly or holds planes that follow one another from
 * the offset without overlapping and end at the total size, with no descriptor. Formats whose
 * layout is an assertion by design (no layout rule for their fourcc or planes) are found once,
 * in a child process, and left out. */

#include "qarn_tpi.h"
#include "qarn_tpi_egl_dma_buf.h"
#include "qarn_tpi_formats.h"

#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
void check(bool condition)
{
    if (!condition)
    {
        abort();
    }
}

enum format_state : signed char
{
    UNKNOWN = 0,
    USABLE = 1,
    ASSERTS = -1,
};
format_state states[QARN_TPI_FORMAT_COUNT];

bool usable(qarn_tpi_format format)
{
    if (states[format] == UNKNOWN)
    {
        fflush(stdout);
        const pid_t child = fork();
        if (child == 0)
        {
            tpi_dma_buf *probe = qarn_tpi_create_dma_buf(64, 64, format, 0, true);
            if (probe != NULL)
            {
                qarn_tpi_destroy_dma_buf(probe);
            }
            _exit(0);
        }
        int status = 0;
        check(child > 0 && waitpid(child, &status, 0) == child);
        states[format] = WIFEXITED(status) && WEXITSTATUS(status) == 0 ? USABLE : ASSERTS;
    }
    return states[format] == USABLE;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 14)
    {
        return 0;
    }
    uint16_t format_number, width, height;
    uint64_t offset;
    memcpy(&format_number, data, 2);
    memcpy(&width, data + 2, 2);
    memcpy(&height, data + 4, 2);
    memcpy(&offset, data + 6, 8);
    const qarn_tpi_format format = static_cast<qarn_tpi_format>(format_number % QARN_TPI_FORMAT_COUNT);
    /* A zero size is the layout's assertion; sizes up to 16384 a side, offsets up to 4 GiB. */
    const int w = 1 + width % 16384;
    const int h = 1 + height % 16384;
    offset %= (1ull << 32) + 1;
    if (!usable(format))
    {
        return 0;
    }
    tpi_dma_buf *layout = qarn_tpi_create_dma_buf(w, h, format, offset, true);
    if (layout == NULL)
    {
        return 0;
    }
    check(layout->width == w && layout->height == h && layout->layout_only);
    uint64_t end = offset;
    bool any = false;
    for (const tpi_dma_buf_plane &plane : layout->planes)
    {
        check(plane.fd == -1);
        if (plane.size == 0 && plane.stride == 0 && plane.offset == 0)
        {
            continue;
        }
        any = true;
        check(plane.offset >= end);
        end = static_cast<uint64_t>(plane.offset) + plane.size;
    }
    check(any);
    check(layout->total_size == end);
    qarn_tpi_destroy_dma_buf(layout);
    return 0;
}
