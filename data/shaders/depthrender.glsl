// Debug view of a depth texture: linear depth as grey levels.
#include "include/common.glsl"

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

#ifdef FRAG_SHADER
uniform sampler2D depthbuffer;
in vec2 uv;
out vec4 color;

void main()
{
    float depth = texture(depthbuffer, uv).r;
    vec4 viewPos = transforms.inverseProjection * vec4(uv * 2.0 - 1.0, depth * 2.0 - 1.0, 1.0);
    float dist = -viewPos.z / viewPos.w;
    color = vec4(vec3(1.0 - clamp(dist / 100.0, 0.0, 1.0)), 1.0);
}
#endif
