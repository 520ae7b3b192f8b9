// Vertex stage of the full-screen passes: the quad's corners are already in
// clip space (the model matrix of these passes is whatever a scene left).
#ifdef VERT_SHADER
layout(location = 0) in vec4 position;
layout(location = 3) in vec2 texCoord;
out vec2 uv;

void main()
{
    uv = texCoord;
    gl_Position = vec4(position.xy, 0.0, 1.0);
}
#endif
