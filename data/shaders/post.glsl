// The lit image onto the screen: bloom, a filmic tone curve, sRGB, and a light
// film look (grain, vignette, a trace of colour fringing), faded and flashed.
#include "include/common.glsl"
#include "include/fullscreen.glsl"

#ifdef FRAG_SHADER
uniform sampler2D colorbuffer;
in vec2 uv;
out vec4 color;

const float EXPOSURE = 1.6;

// Filmic curve (Hable's), white point 11.2.
vec3 filmic(vec3 x)
{
    const float A = 0.22, B = 0.30, C = 0.10, D = 0.20, E = 0.01, F = 0.30;
    return ((x * (A * x + C * B) + D * E) / (x * (A * x + B) + D * F)) - E / F;
}

vec3 toneMap(vec3 hdr)
{
    const float white = 11.2;
    return filmic(hdr * EXPOSURE * 2.0) / filmic(vec3(white));
}

// Wide, cheap glow of what is brighter than white: two rings of taps.
vec3 bloom(vec2 texel)
{
    vec3 sum = vec3(0.0);
    float weight = 0.0;
    for (int ring = 1; ring <= 3; ++ring) {
        float r = float(ring) * 4.0;
        for (int k = 0; k < 8; ++k) {
            float a = (float(k) + 0.5 * float(ring)) * (PI / 4.0);
            vec3 c = texture(colorbuffer, uv + vec2(cos(a), sin(a)) * r * texel).rgb;
            float w = 1.0 / float(ring);
            sum += max(c - vec3(1.0), vec3(0.0)) * w;
            weight += w;
        }
    }
    return sum / weight;
}

void main()
{
    vec2 texel = 1.0 / vec2(textureSize(colorbuffer, 0));
    vec2 fromCentre = uv - 0.5;

    // A trace of lateral colour towards the edges.
    vec2 fringe = fromCentre * dot(fromCentre, fromCentre) * 0.006;
    vec3 hdr;
    hdr.r = texture(colorbuffer, uv + fringe).r;
    hdr.g = texture(colorbuffer, uv).g;
    hdr.b = texture(colorbuffer, uv - fringe).b;
    hdr += bloom(texel) * 0.6;

    // The flash of the big entries washes the picture towards white.
    hdr += vec3(1.0, 0.95, 0.9) * p_flash * p_flash * 2.0;

    vec3 mapped = toneMap(hdr);

    float vignette = 1.0 - 0.35 * smoothstep(0.25, 0.85, length(fromCentre * vec2(1.2, 1.0)));
    mapped *= vignette * clamp(p_fade, 0.0, 1.0);

    // Grain on the encoded values, so it is even from shadows to highlights,
    // and scaled by the fade so black stays black.
    vec3 encoded = linearToSrgb(clamp(mapped, 0.0, 1.0));
    float grain = hash12(gl_FragCoord.xy + fract(p_time * 13.1) * 613.0) - 0.5;
    encoded += grain * 0.025 * clamp(p_fade, 0.0, 1.0);
    color = vec4(clamp(encoded, 0.0, 1.0), 1.0);
}
#endif
