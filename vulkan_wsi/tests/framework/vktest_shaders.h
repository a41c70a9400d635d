#ifndef VKTEST_SHADERS_H
#define VKTEST_SHADERS_H

/* The program's built-in drawing data: SPIR-V modules compiled from the GLSL beside the
 * framework at build time, the default texture and the default quad. */

#include <stddef.h>
#include <stdint.h>

/* One built-in item: its words or bytes, and its size in bytes. */
struct vktest_blob
{
    const void *data;
    size_t size;
};

/* Positions in vktest_default_blobs. */
enum vktest_blob_index
{
    VKTEST_BLOB_DEFAULT_FRAGMENT_SHADER = 0,
    VKTEST_BLOB_DEFAULT_VERTEX_SHADER = 1,
    VKTEST_BLOB_SAMPLING_FRAGMENT_SHADER = 2,
    VKTEST_BLOB_DEFAULT_TEXTURE = 3,
    VKTEST_BLOB_COUNT = 4,
};

/* The default vertex shader takes position (vec4, location 0) and texcoord (vec2, location 1)
 * and passes texcoord0 (location 0) on. Both fragment shaders sample tex (set 0, binding 0) at
 * texcoord0 into fragColor (location 0); the default one scales the sample by a factor from a
 * 512-step loop per fragment, which gives every draw a cost in proportion to its fragments. */
extern const vktest_blob vktest_default_blobs[VKTEST_BLOB_COUNT];

/* The default texture: an opaque 16 x 16 R8G8B8A8 picture. */
#define VKTEST_DEFAULT_TEXTURE_WIDTH      16u
#define VKTEST_DEFAULT_TEXTURE_HEIGHT     16u
#define VKTEST_DEFAULT_TEXTURE_TEXEL_SIZE 4u

/* The default quad: six vertices of {x, y, z, w, u, v} covering the window in two triangles. */
#define VKTEST_QUAD_VERTEX_COUNT  6u
#define VKTEST_QUAD_VERTEX_FLOATS 6u
extern const float vktest_default_quad[VKTEST_QUAD_VERTEX_COUNT * VKTEST_QUAD_VERTEX_FLOATS];

#endif
