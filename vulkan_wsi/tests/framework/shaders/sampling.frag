#version 450
// Plain sampling of the bound texture.

layout(location = 0) in vec2 texcoord0;

layout(set = 0, binding = 0) uniform sampler2D tex;

layout(location = 0) out vec4 fragColor;

void main()
{
    fragColor = texture(tex, texcoord0);
}
