/*
 * Holds the drawing data that needs no file at run time: three compiled SPIR-V arrays, a texture
 * computed by the compiler and a quad as plain vertex floats. The shaders and the texture are
 * reached through one table of pointer and byte size, whose rows must stay in the order of
 * vktest_blob_index because callers index it by those values.
 */
#include "vktest_shaders.h"

/* Written by the build from shaders/ (glslangValidator, checked by spirv-val). */
#include "vktest_default_frag.h"
#include "vktest_default_vert.h"
#include "vktest_sampling_frag.h"

namespace
{
struct texture_bytes
{
    uint8_t bytes[VKTEST_DEFAULT_TEXTURE_WIDTH * VKTEST_DEFAULT_TEXTURE_HEIGHT *
                  VKTEST_DEFAULT_TEXTURE_TEXEL_SIZE];
};

/* A 4 x 4 checkerboard of warm and cool squares with gradients inside each, every texel opaque. */
constexpr texture_bytes make_default_texture()
{
    texture_bytes texture = {};
    for (uint32_t y = 0; y < VKTEST_DEFAULT_TEXTURE_HEIGHT; ++y)
    {
        for (uint32_t x = 0; x < VKTEST_DEFAULT_TEXTURE_WIDTH; ++x)
        {
            // Rows are tightly packed, four bytes per texel in R, G, B, A order.
            uint8_t *texel = texture.bytes + (y * VKTEST_DEFAULT_TEXTURE_WIDTH + x) * 4;
            // Squares are 4 texels wide: x = 5, y = 2 gives (1 + 0) % 2 = 1, a cool texel of {88,
            // 88, 255, 255}.
            const bool warm = ((x / 4) + (y / 4)) % 2 == 0;
            // For x from 0 to 15 this runs from 8 to 248, so the cast to eight bits loses nothing.
            const uint8_t ramp_x = static_cast<uint8_t>(x * 16 + 8);
            const uint8_t ramp_y = static_cast<uint8_t>(y * 16 + 8);
            texel[0] = warm ? 255 : ramp_x;
            texel[1] = warm ? ramp_y : ramp_x;
            texel[2] = warm ? ramp_x : 255;
            texel[3] = 255;
        }
    }
    return texture;
}

constexpr texture_bytes default_texture = make_default_texture();
} // namespace

const vktest_blob vktest_default_blobs[VKTEST_BLOB_COUNT] = {
    {vktest_default_frag_spv, sizeof(vktest_default_frag_spv)},
    {vktest_default_vert_spv, sizeof(vktest_default_vert_spv)},
    {vktest_sampling_frag_spv, sizeof(vktest_sampling_frag_spv)},
    {default_texture.bytes, sizeof(default_texture.bytes)},
};

// clang-format off
const float vktest_default_quad[VKTEST_QUAD_VERTEX_COUNT * VKTEST_QUAD_VERTEX_FLOATS] = {
    -1.0f, -1.0f, 0.0f, 1.0f,   0.0f, 0.0f,
     1.0f, -1.0f, 0.0f, 1.0f,   1.0f, 0.0f,
     1.0f,  1.0f, 0.0f, 1.0f,   1.0f, 1.0f,
     1.0f,  1.0f, 0.0f, 1.0f,   1.0f, 1.0f,
    -1.0f,  1.0f, 0.0f, 1.0f,   0.0f, 1.0f,
    -1.0f, -1.0f, 0.0f, 1.0f,   0.0f, 0.0f,
};
// clang-format on
