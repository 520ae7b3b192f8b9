// Lights the G-buffer: eight lights, soft shadows from light 0, a haze that
// takes the colour of the scene's lights, and halos around the lights in view.
// Drawn only where the geometry covered the pixel; with EMPTY_PIXELS defined
// (shading_empty.glsl) it draws the other pixels: the haze and the halos.
#include "include/common.glsl"
#include "include/fullscreen.glsl"

#ifdef FRAG_SHADER
uniform sampler2D albedobuffer;
uniform sampler2D normalbuffer;
uniform sampler2D positionbuffer;
uniform sampler2D materialbuffer;
uniform sampler2D depthbuffer;
uniform sampler2D shadowbuffer;
uniform mat4 shadowTransform;
// Lights from this index on are all off: the loops stop there. A software
// renderer runs both sides of every branch, so a light that is merely
// skipped inside a loop costs as much as one that shines.
uniform int lightCount;

in vec2 uv;
out vec4 color;

const float EMISSION_GAIN = 12.0;   // as in the geometry pass
const float LIGHT_RANGE = 28.0;     // distance at which a light is down to half
const float LIGHT_EXPONENT = 0.3;   // compresses the scenes' wide range of light strengths

// Light strength as the surfaces see it: the hue of the light's colour with its
// peak compressed, so a light of 4 and one of 320 both read in the same picture.
vec3 lightStrength(vec3 c)
{
    float peak = max(max(c.r, c.g), c.b);
    if (peak <= 0.0)
        return vec3(0.0);
    return c / peak * pow(peak, LIGHT_EXPONENT);
}

const vec2 POISSON[16] = vec2[](
    vec2(-0.94201624, -0.39906216), vec2(0.94558609, -0.76890725),
    vec2(-0.09418410, -0.92938870), vec2(0.34495938, 0.29387760),
    vec2(-0.91588581, 0.45771432), vec2(-0.81544232, -0.87912464),
    vec2(-0.38277543, 0.27676845), vec2(0.97484398, 0.75648379),
    vec2(0.44323325, -0.97511554), vec2(0.53742981, -0.47373420),
    vec2(-0.26496911, -0.41893023), vec2(0.79197514, 0.19090188),
    vec2(-0.24188840, 0.99706507), vec2(-0.81409955, 0.91437590),
    vec2(0.19984126, 0.78641367), vec2(0.14383161, -0.14100790));

// Fraction of light 0 reaching p: a rotated Poisson disc of depth comparisons.
float shadow(vec3 p, vec3 n, vec3 toLight, float lightDistance)
{
    float slope = 1.0 - max(dot(n, toLight), 0.0);
    vec3 offsetPosition = p + n * (0.04 + 0.12 * slope) * (1.0 + lightDistance * 0.02);
    vec4 s = shadowTransform * vec4(offsetPosition, 1.0);
    if (s.w <= 0.0)
        return 1.0;
    vec3 c = s.xyz / s.w * 0.5 + 0.5;
    if (c.x <= 0.0 || c.x >= 1.0 || c.y <= 0.0 || c.y >= 1.0 || c.z >= 1.0)
        return 1.0;

    float angle = hash12(gl_FragCoord.xy) * 2.0 * PI;
    mat2 rotation = mat2(cos(angle), sin(angle), -sin(angle), cos(angle));
    float radius = 2.5 / 1024.0;
    float lit = 0.0;
    for (int i = 0; i < 16; ++i) {
        float stored = texture(shadowbuffer, c.xy + rotation * POISSON[i] * radius).r;
        lit += (c.z - 0.0002 <= stored) ? 1.0 : 0.0;
    }
    return lit / 16.0;
}

// How much a light shines towards a point: light 0 is a spot that matches the
// shadow camera's 60 degree view, the others are broad.
float cone(int i, vec3 fromLight)
{
    float along = dot(fromLight, lights[i].direction);
    if (i == 0)
        return smoothstep(0.80, 0.90, along);
    return 0.3 + 0.7 * smoothstep(0.0, 0.8, along);
}

vec3 hazeColor(vec3 rayDir)
{
    vec3 sum = vec3(0.0);
    for (int i = 0; i < lightCount; ++i) {
        if (lights[i].enabled)
            sum += lightStrength(lights[i].color);
    }
    // Only the hue and a little of the strength: the haze stays dark.
    vec3 tint = sum / (1.0 + luminance(sum));
    float horizon = 1.0 - abs(rayDir.y);
    return tint * (0.012 + 0.035 * horizon * horizon * horizon);
}

// Glow around the lights the camera looks towards.
vec3 halos(vec3 eye, vec3 rayDir, float surfaceDistance)
{
    vec3 sum = vec3(0.0);
    for (int i = 0; i < lightCount; ++i) {
        if (!lights[i].enabled)
            continue;
        vec3 toLight = lights[i].position - eye;
        float d = length(toLight);
        if (d > surfaceDistance)
            continue;
        float c = max(dot(rayDir, toLight / d), 0.0);
        sum += lightStrength(lights[i].color) * (pow(c, 900.0) * 0.6 + pow(c, 40.0) * 0.03);
    }
    return sum;
}

void main()
{
    vec3 eye = transforms.inverseView[3].xyz;
    vec4 viewRay = transforms.inverseProjection * vec4(uv * 2.0 - 1.0, 1.0, 1.0);
    vec3 rayDir = normalize((transforms.inverseView * vec4(viewRay.xyz / viewRay.w, 0.0)).xyz);
    vec3 haze = hazeColor(rayDir);

#ifdef EMPTY_PIXELS
    color = vec4(haze + halos(eye, rayDir, 1e9), 1.0);
#else
    vec4 normalSample = texture(normalbuffer, uv);
    float depth = texture(depthbuffer, uv).r;

    // Depth is exact where a pass left it; where a scene cleared it between
    // layers, the stored position stands in.
    vec3 p;
    if (depth < 1.0) {
        vec4 viewPos = transforms.inverseProjection * vec4(uv * 2.0 - 1.0, depth * 2.0 - 1.0, 1.0);
        p = (transforms.inverseView * vec4(viewPos.xyz / viewPos.w, 1.0)).xyz;
    } else {
        p = texture(positionbuffer, uv).xyz;
    }

    vec3 albedo = texture(albedobuffer, uv).rgb;
    vec4 material = texture(materialbuffer, uv);
    vec3 n = normalize(normalSample.xyz * 2.0 - 1.0);
    vec3 v = normalize(eye - p);
    float roughness = max(material.r, 0.05);
    float shininess = exp2(11.0 * (1.0 - roughness) + 1.0);

    // Light 0's shadow once, outside the loop, where only one pass of it costs.
    float shadow0 = 1.0;
    if (lightCount > 0 && lights[0].enabled) {
        vec3 toLight = lights[0].position - p;
        float d = length(toLight);
        shadow0 = shadow(p, n, toLight / max(d, 1e-4), d);
    }

    vec3 light = vec3(0.0);
    vec3 ambient = vec3(0.0);
    for (int i = 0; i < lightCount; ++i) {
        if (!lights[i].enabled)
            continue;
        vec3 toLight = lights[i].position - p;
        float d = length(toLight);
        vec3 l = toLight / max(d, 1e-4);
        vec3 strength = lightStrength(lights[i].color);
        ambient += strength;
        float attenuation = 1.0 / (1.0 + (d / LIGHT_RANGE) * (d / LIGHT_RANGE));
        float facing = max(dot(n, l), 0.0);
        if (facing <= 0.0)
            continue;
        float visible = cone(i, -l);
        if (i == 0 && visible > 0.0)
            visible *= shadow0;
        vec3 h = normalize(l + v);
        float highlight = material.g * pow(max(dot(n, h), 0.0), shininess) * (shininess + 8.0) / (8.0 * PI);
        float fresnel = 0.04 + 0.96 * pow(1.0 - max(dot(h, v), 0.0), 5.0);
        light += strength * attenuation * visible * facing * (albedo + highlight * mix(0.25, 1.0, fresnel));
    }
    // Sky light from the scene's own colours, stronger on upward faces, and a
    // rim of the same colour that keeps silhouettes apart from the dark.
    light += albedo * ambient * 0.012 * (0.6 + 0.4 * n.y);
    float rim = pow(1.0 - max(dot(n, v), 0.0), 4.0);
    light += ambient / (1.0 + luminance(ambient)) * rim * 0.12;

    vec3 shaded = light * material.a + albedo * material.b * EMISSION_GAIN;

    // Haze grows with distance over what takes light; the sky keeps its colour.
    float dist = length(p - eye);
    float fog = (1.0 - exp(-dist * 0.004)) * material.a;
    shaded = mix(shaded, haze, fog);
    shaded += halos(eye, rayDir, dist);

    color = vec4(shaded, 1.0);
#endif
}
#endif
