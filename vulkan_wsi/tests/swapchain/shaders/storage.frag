#version 450
// Every fragment loads the last texel of src_img and stores twice its value to the last texel
// of dst_img.

layout(set = 0, binding = 0, rgba8) uniform readonly image2D src_img;
layout(set = 1, binding = 0, rgba8) uniform writeonly image2D dst_img;

void main()
{
    vec4 value = imageLoad(src_img, imageSize(src_img) - ivec2(1, 1));
    imageStore(dst_img, imageSize(dst_img) - ivec2(1, 1), value * 2.0);
}
