#version 450
// The quad's colour as it stands.

layout(location = 0) in vec4 color0;

layout(location = 0) out vec4 fragColor;

void main()
{
    fragColor = color0;
}
