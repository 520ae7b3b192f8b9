// The arcs of titans: metal bodies with molten seams, hotter towards the front.
#include "include/common.glsl"
#include "include/gbuffer.glsl"

#ifdef VERT_SHADER
void main()
{
    // The titans lean into the turn of their ring.
    vec3 p = position.xyz;
    p.x += 0.15 * sin(p.y * 0.5 + p_beat * PI) * p_distort;
    emitVertex(p, normal);
}
#endif

#if defined(FRAG_SHADER) && !defined(DEPTH_ONLY)
uniform sampler2D tex;
uniform sampler2D emitMap;

void main()
{
    vec3 base = texture(tex, uv).rgb;
    vec3 emitted = texture(emitMap, uv).rgb;
    // Rings nearer the camera (larger z) glow warmer; the heat throbs with the beat.
    float ring = clamp((worldPosition.z + 25.0) / 40.0, 0.0, 1.0);
    float seam = smoothstep(0.62, 0.8, fbm(objectPosition * 0.9 + vec3(0.0, p_beat * 0.25, 0.0)));
    vec3 heat = mix(vec3(0.9, 0.15, 0.05), vec3(1.0, 0.6, 0.2), ring);
    float glow = seam * (0.35 + 0.65 * beatPulse(2.5));
    vec3 metal = base * vec3(0.55, 0.6, 0.75);
    vec3 albedo = mix(metal, heat, glow) + emitted;
    writeGBuffer(albedo, facingNormal(), 0.3, 0.9, max(glow * 0.5, luminance(emitted)), 1.0);
}
#endif
