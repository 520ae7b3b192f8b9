// The opening scene's sky: a night dome with drifting aurora, unlit.
#include "include/common.glsl"
#include "include/gbuffer.glsl"

#ifdef VERT_SHADER
void main()
{
    emitVertex(position.xyz, normal);
}
#endif

#if defined(FRAG_SHADER) && !defined(DEPTH_ONLY)
uniform sampler2D emitMap;

void main()
{
    // The dome is drawn mirrored about the origin: directions come from world space.
    vec3 dir = normalize(worldPosition);
    float up = dir.y;
    vec3 horizon = vec3(0.05, 0.02, 0.07);
    vec3 zenith = vec3(0.002, 0.004, 0.016);
    vec3 sky = mix(horizon, zenith, smoothstep(-0.1, 0.7, up));

    // Aurora: noise bands that drift with time and brighten on the beat.
    float flow = fbm(vec3(dir.x * 3.0, dir.z * 3.0 + p_time * 0.05, p_time * 0.07));
    float bands = smoothstep(0.45, 0.8, fbm(vec3(dir.xz * 5.0 / (0.4 + abs(up)), p_time * 0.1) + flow));
    float aurora = bands * smoothstep(0.0, 0.35, up) * smoothstep(0.95, 0.5, up);
    sky += aurora * mix(vec3(0.05, 0.5, 0.3), vec3(0.3, 0.08, 0.5), flow) * (0.3 + 0.3 * beatPulse(2.0));

    // Stars, twinkling.
    vec3 cell = floor(dir * 180.0);
    float star = step(0.9975, hash13(cell));
    float twinkle = 0.5 + 0.5 * sin(p_time * 3.0 + hash13(cell + 7.0) * 40.0);
    sky += star * twinkle * smoothstep(0.0, 0.2, up) * vec3(1.2, 1.1, 1.0);

    // The emit map decides how much of the dome glows (white: all of it).
    float emission = luminance(texture(emitMap, uv).rgb);
    writeGBuffer(sky / EMISSION_GAIN * 0.7, -dir, 1.0, 0.0, emission, 0.0);
}
#endif
