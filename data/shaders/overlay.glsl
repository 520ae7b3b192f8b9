// Title images over the finished frame, alpha blended.
#include "include/common.glsl"

#ifdef VERT_SHADER
layout(location = 0) in vec4 position;
layout(location = 3) in vec2 texCoord;
out vec2 uv;

void main()
{
    uv = texCoord;
    gl_Position = modelMatrix * position;
}
#endif

#ifdef FRAG_SHADER
uniform sampler2D tex;
in vec2 uv;
out vec4 color;

void main()
{
    vec4 image = texture(tex, uv);
    // The images fade with the picture and shiver slightly on the beat.
    float shiver = 0.9 + 0.1 * beatPulse(6.0);
    color = vec4(linearToSrgb(image.rgb * shiver), image.a * clamp(p_fade, 0.0, 1.0));
}
#endif
