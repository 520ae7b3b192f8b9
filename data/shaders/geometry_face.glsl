// The face and the statue rings: contour lines of the face burn with the beat.
#include "include/common.glsl"
#include "include/gbuffer.glsl"

#ifdef VERT_SHADER
void main()
{
    // A slow breath along the normal.
    vec3 p = position.xyz + normal * 0.02 * sin(p_time * 1.3 + position.y * 2.0);
    emitVertex(p, normal);
}
#endif

#if defined(FRAG_SHADER) && !defined(DEPTH_ONLY)
uniform sampler2D tex;

void main()
{
    vec3 base = texture(tex, uv).rgb;
    // Red contour lines of the face texture: saturated red against pale ground.
    float line = smoothstep(0.15, 0.45, base.r - max(base.g, base.b));
    // The light climbs the lines, one wave per beat.
    float climb = fract(objectPosition.y * 0.35 - p_beat * 0.5);
    float wave = smoothstep(0.0, 0.1, climb) * smoothstep(0.35, 0.1, climb);
    float glow = line * (0.15 + 0.85 * wave) * (0.5 + 0.5 * beatPulse(3.0));
    // The pale ground is toned down so the strong lights of this scene model the face.
    vec3 albedo = mix(base * vec3(0.72, 0.70, 0.68), vec3(1.0, 0.25, 0.12), glow);
    writeGBuffer(albedo, facingNormal(), 0.35, 0.8, glow * 0.6, 1.0);
}
#endif
