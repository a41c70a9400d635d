#version 450
// The default textured pipeline's fragment shader. The loop gives every fragment a fixed,
// measurable cost, so a draw's GPU time grows with its instance count; the factor it computes
// stays close to (u + v) / 2.

layout(location = 0) in vec2 texcoord0;

layout(set = 0, binding = 0) uniform sampler2D tex;

layout(location = 0) out vec4 fragColor;

void main()
{
    float x = (texcoord0.x + texcoord0.y) / 2.0;
    float sum = 0.0;
    for (int i = 0; i < 512; ++i)
    {
        sum += x;
        x /= 1.01;
    }
    fragColor = texture(tex, texcoord0) * (sum / 100.0);
}
