#version 450
// Compares the sampled image with the colour its quadrant should have: the colour where they
// agree, black where they do not. The uniform's zero word keeps the buffer in use, so that a
// protected draw reads protected memory through both bindings.

layout(location = 0) in vec4 color0;

layout(set = 0, binding = 0) uniform sampler2D tex;
layout(set = 0, binding = 1) uniform zero_block
{
    uint zero;
} zero_data;

layout(location = 0) out vec4 fragColor;

void main()
{
    vec2 size = vec2(textureSize(tex, 0));
    vec4 sampled = texture(tex, gl_FragCoord.xy / size);
    vec4 difference = abs(sampled - color0);
    bool matches = max(max(difference.r, difference.g), max(difference.b, difference.a)) <= 4.0 / 255.0;
    fragColor = (matches ? color0 : vec4(0.0, 0.0, 0.0, 1.0)) + vec4(float(zero_data.zero));
}
