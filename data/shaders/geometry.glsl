// Statues and the particle sprites of the opening scene.
#include "include/common.glsl"
#include "include/gbuffer.glsl"

#ifdef VERT_SHADER
// The only flat unit squares drawn with this shader are the particle sprites;
// they glow instead of taking light.
flat out float sprite;

void main()
{
    sprite = (normal == vec3(0.0, 0.0, 1.0) && position.z == 0.0) ? 1.0 : 0.0;
    emitVertex(position.xyz, normal);
}
#endif

#ifdef FRAG_SHADER
uniform sampler2D tex;
uniform sampler2D emitMap;
flat in float sprite;

void main()
{
    vec4 base = texture(tex, uv);
    vec3 emitted = texture(emitMap, uv).rgb;

    if (sprite > 0.5) {
        // Cut the soft sprite at a pulsing threshold so it breathes with the beat.
        float cut = 0.25 + 0.2 * (1.0 - beatPulse(3.0));
        if (base.a < cut)
            discard;
        float core = smoothstep(cut, 1.0, base.a);
        vec3 glow = base.rgb * (0.25 + 0.75 * core) * (0.6 + 0.8 * beatPulse(4.0));
        writeGBuffer(glow, facingNormal(), 1.0, 0.0, 1.0, 0.0);
        return;
    }

    if (base.a < 0.5)
        discard;
    // Veins of the stone catch a faint glow on the beat.
    float vein = smoothstep(0.55, 0.8, luminance(base.rgb)) * beatPulse(5.0);
    float emission = max(luminance(emitted), 0.08 * vein);
    vec3 albedo = mix(base.rgb, emitted + base.rgb * vein, step(0.001, luminance(emitted)));
    writeGBuffer(albedo, facingNormal(), 0.45, 0.6, emission, 1.0);
}
#endif
