#version 450
// One triangle over the viewport, placed by the vertex index alone.

void main()
{
    const vec2 positions[3] = vec2[3](vec2(-1.0, 1.0), vec2(2.0, 1.0), vec2(-1.0, -2.0));
    gl_Position = vec4(positions[gl_VertexIndex], 0.0, 1.0);
}
