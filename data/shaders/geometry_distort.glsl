// The titan procession: the marching titans bend and ripple with p_distort.
#include "include/common.glsl"
#include "include/gbuffer.glsl"

#ifdef VERT_SHADER
void main()
{
    vec3 p = position.xyz;
    vec3 world = (modelMatrix * vec4(p, 1.0)).xyz;
    // A wave running down the corridor, stronger on the beat.
    float wave = sin(world.z * 0.15 - p_time * 2.0) * (0.6 + 0.4 * beatPulse(3.0));
    float twist = p_distort * 0.25 * sin(world.z * 0.07 + p_beat * 0.5);
    p.x += p_distort * wave * 0.9;
    p.y += p_distort * 0.5 * sin(p.x * 0.8 + p_time * 3.0);
    float c = cos(twist);
    float s = sin(twist);
    p.xz = mat2(c, -s, s, c) * p.xz;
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
    // Bands of light travel along the rows with the beat; the texture's seams glow.
    float band = smoothstep(0.92, 1.0, sin(worldPosition.z * 0.35 + p_beat * PI));
    float seam = smoothstep(0.05, 0.0, abs(base.g - base.r - 0.02)) * 0.5;
    vec3 glowColor = vec3(0.2, 0.9, 1.0);
    float glow = band * (0.4 + 0.6 * beatPulse(4.0)) + seam * 0.2 * p_distort;
    vec3 albedo = mix(base, glowColor, clamp(glow, 0.0, 1.0)) + emitted;
    float emission = max(glow * 0.8, luminance(emitted));
    writeGBuffer(albedo, facingNormal(), 0.6, 0.35, emission, 1.0);
}
#endif
