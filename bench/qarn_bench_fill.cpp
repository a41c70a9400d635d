/* Whole-image fills and pixel checks beside memcpy and memcmp of the same bytes. Names:
 * fill/<image>/<tpi|memcpy> and pixel_check/<image>/<tpi|memcmp>. */

#include "qarn_tpi.h"
#include "qarn_tpi_egl_utils.h"
#include "qarn_tpi_fill.h"

#include <benchmark/benchmark.h>

#include <string.h>
#include <vector>

namespace
{
// Measures how fast whole 1920x1080 images are filled and checked, next to plain memory calls over
// the same number of bytes. A static object registers the rows before main; each row builds its
// images with make_image outside the timed loop, then reports bytes per iteration from the image's
// own total, so the rows of a pair compare directly as throughput.
constexpr unsigned width = 1920;
constexpr unsigned height = 1080;
constexpr qarn_tpi_egl_simple_color white = 15;

// The planes own the pixels, and pointers taken from them stay valid as long as the image lives
// and is not resized. The byte total covers all planes.
struct image
{
    std::vector<uint8_t> planes[3];
    int strides[3];
    size_t bytes;
};

image make_image(qarn_tpi_format format)
{
    image result = {};
    if (format == QARN_TPI_FORMAT_NV12_BT709_NARROW)
    {
        // NV12 has a full-size luma plane and one interleaved chroma plane at half the height with
        // the same stride: 2073600 + 1036800 = 3110400 bytes. The RGBA image has a single plane of
        // 1920 * 1080 * 4 = 8294400 bytes.
        result.planes[0].resize(width * height);
        result.planes[1].resize(width * height / 2);
        result.strides[0] = width;
        result.strides[1] = width;
        result.bytes = width * height * 3 / 2;
    }
    else
    {
        result.planes[0].resize(width * height * 4);
        result.strides[0] = width * 4;
        result.bytes = width * height * 4;
    }
    return result;
}

void fill_tpi(benchmark::State &state, qarn_tpi_format format)
{
    image target = make_image(format);
    void *buffers[3] = {target.planes[0].data(), target.planes[1].data(), NULL};
    for (auto _ : state)
    {
        qarn_tpi_egl_fill_area(buffers, 0, 0, height, width, target.strides, format, white);
        // Makes the compiler treat the written pixels as read, so it cannot drop the stores of an
        // iteration.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * target.bytes));
}

void fill_memcpy(benchmark::State &state, qarn_tpi_format format)
{
    image target = make_image(format);
    image source = make_image(format);
    for (auto _ : state)
    {
        // Two planes cover both formats: for RGBA the second is empty and its copy has length
        // zero.
        for (int p = 0; p < 2; ++p)
        {
            memcpy(target.planes[p].data(), source.planes[p].data(), target.planes[p].size());
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * target.bytes));
}

/* Every pixel of a white RGBA8888 image checked for white. */
void check_tpi(benchmark::State &state)
{
    image target = make_image(QARN_TPI_FORMAT_R8G8B8A8);
    // Every channel of every pixel becomes 255, which is white whatever order the channels have.
    memset(target.planes[0].data(), 0xff, target.planes[0].size());
    bool all = true;
    for (auto _ : state)
    {
        for (unsigned y = 0; y < height; ++y)
        {
            for (unsigned x = 0; x < width; ++x)
            {
                // One mismatch leaves the flag false for the rest of the run, so the single test
                // after the loop covers every iteration. It also keeps the calls from being
                // optimized away.
                all &= qarn_tpi_egl_check_pixel(target.planes[0].data(), 4, 0, 0, x, y, width * 4, height,
                                                0xff000000u, 0x00ff0000u, 0x0000ff00u, 0x000000ffu, false,
                                                white, false, 0);
            }
        }
        benchmark::DoNotOptimize(all);
    }
    if (!all)
    {
        state.SkipWithError("a white pixel did not match");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * target.bytes));
}

void check_memcmp(benchmark::State &state)
{
    image target = make_image(QARN_TPI_FORMAT_R8G8B8A8);
    image expected = make_image(QARN_TPI_FORMAT_R8G8B8A8);
    memset(target.planes[0].data(), 0xff, target.planes[0].size());
    memset(expected.planes[0].data(), 0xff, expected.planes[0].size());
    for (auto _ : state)
    {
        // Both images hold equal bytes, so the comparison cannot stop early and has to go through
        // the full 8294400.
        benchmark::DoNotOptimize(memcmp(target.planes[0].data(), expected.planes[0].data(), target.bytes));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * target.bytes));
}

// The constructor of the one static object does the registration, so the rows exist before main
// starts the benchmark library. The format after the function is passed on as its second argument.
struct fill_benchmarks
{
    fill_benchmarks()
    {
        benchmark::RegisterBenchmark("fill/RGBA8888_1920x1080/tpi", fill_tpi, QARN_TPI_FORMAT_R8G8B8A8);
        benchmark::RegisterBenchmark("fill/RGBA8888_1920x1080/memcpy", fill_memcpy, QARN_TPI_FORMAT_R8G8B8A8);
        benchmark::RegisterBenchmark("fill/NV12_1920x1080/tpi", fill_tpi, QARN_TPI_FORMAT_NV12_BT709_NARROW);
        benchmark::RegisterBenchmark("fill/NV12_1920x1080/memcpy", fill_memcpy,
                                     QARN_TPI_FORMAT_NV12_BT709_NARROW);
        benchmark::RegisterBenchmark("pixel_check/RGBA8888_1920x1080/tpi", check_tpi);
        benchmark::RegisterBenchmark("pixel_check/RGBA8888_1920x1080/memcmp", check_memcmp);
    }
} fill_benchmarks_registered;
} // namespace
