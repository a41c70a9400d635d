#version 450
// Coloured quads: positions in clip space, one colour per vertex passed on.

layout(location = 0) in vec2 position;
layout(location = 1) in vec4 color;

layout(location = 0) out vec4 color0;

void main()
{
    color0 = color;
    gl_Position = vec4(position, 0.0, 1.0);
}
