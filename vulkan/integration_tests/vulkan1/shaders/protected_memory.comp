#version 310 es
// Loops for ever (zero stays 0) on any texel of the protected image that differs from the
// expected colour by more than epsilon in a channel, so the dispatch finishes only on a match.
layout(local_size_x = 1, local_size_y = 1, local_size_z = 1) in;

layout(set = 0, binding = 0, rgba8) readonly uniform highp image2D src_img;
layout(set = 0, binding = 1) uniform UB0 { highp float epsilon; } ub0;
layout(set = 0, binding = 2) uniform UB1 { highp float red; highp float green; highp float blue; highp float alpha; } ub1;
layout(set = 0, binding = 3) uniform UB2 { highp int zero; } ub2;
layout(set = 0, binding = 4) buffer SSBO { highp int dummy_out; } ssbo;

bool outside(highp float value, highp float expected)
{
    return value < expected - ub0.epsilon || value > expected + ub0.epsilon;
}

void spin()
{
    for (highp int i = 0; i < 10; i += ub2.zero)
    {
        ssbo.dummy_out += 1;
    }
}

void main()
{
    highp ivec2 coord = ivec2(gl_GlobalInvocationID.xy);
    highp vec4 color = imageLoad(src_img, coord);
    if (outside(color.r, ub1.red))
    {
        spin();
    }
    else if (outside(color.g, ub1.green))
    {
        spin();
    }
    else if (outside(color.b, ub1.blue))
    {
        spin();
    }
    else if (outside(color.a, ub1.alpha))
    {
        spin();
    }
}
