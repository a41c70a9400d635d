#version 450
// The default quad: positions as given, texture coordinates passed on.

layout(location = 0) in vec4 position;
layout(location = 1) in vec2 texcoord;

layout(location = 0) out vec2 texcoord0;

void main()
{
    texcoord0 = texcoord;
    gl_Position = position;
}
