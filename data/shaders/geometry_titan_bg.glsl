// The titans behind the face: dark stone swept by scan lines on the beat.
#include "include/common.glsl"
#include "include/gbuffer.glsl"

#ifdef VERT_SHADER
void main()
{
    emitVertex(position.xyz, normal);
}
#endif

#if defined(FRAG_SHADER) && !defined(DEPTH_ONLY)
uniform sampler2D tex;

void main()
{
    vec3 base = texture(tex, uv).rgb * 0.6;
    // Each beat a line of light sweeps up the columns.
    float sweep = fract(worldPosition.y * 0.02 - p_beat);
    float line = smoothstep(0.0, 0.02, sweep) * smoothstep(0.08, 0.02, sweep);
    vec3 albedo = mix(base, vec3(0.9, 0.2, 0.15), line);
    writeGBuffer(albedo, facingNormal(), 0.8, 0.2, line * 0.7, 1.0);
}
#endif
