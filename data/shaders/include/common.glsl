// Declarations and helpers shared by every shader of the demo.

// Camera of the current pass, written by the pipeline before every draw.
layout(std140) uniform TransformMatrices {
    mat4 view;
    mat4 projection;
    mat4 inverseView;
    mat4 inverseProjection;
} transforms;

struct Light {
    vec3 position;
    vec3 color;      // linear, far above 1 for the strong lights
    vec3 direction;  // unit vector the light points along
    bool enabled;
};

layout(std140) uniform LightArray {
    Light lights[8];
};

struct ScreenSize {
    float x;
    float y;
};
struct Screen {
    ScreenSize size;
};
uniform Screen screen;

uniform mat4 modelMatrix;
uniform mat4 viewProjectMatrix;

// Demo parameters; the ones a shader does not use are dropped by the compiler.
uniform float p_time;
uniform float p_beat;
uniform float p_fade;
uniform float p_flash;
uniform float p_distort;

const float PI = 3.14159265;

float hash12(vec2 p)
{
    vec3 q = fract(vec3(p.xyx) * 0.1031);
    q += dot(q, q.yzx + 33.33);
    return fract((q.x + q.y) * q.z);
}

float hash13(vec3 p)
{
    p = fract(p * 0.1031);
    p += dot(p, p.zyx + 31.32);
    return fract((p.x + p.y) * p.z);
}

float valueNoise(vec3 p)
{
    vec3 i = floor(p);
    vec3 f = fract(p);
    f = f * f * (3.0 - 2.0 * f);
    float a = mix(hash13(i), hash13(i + vec3(1.0, 0.0, 0.0)), f.x);
    float b = mix(hash13(i + vec3(0.0, 1.0, 0.0)), hash13(i + vec3(1.0, 1.0, 0.0)), f.x);
    float c = mix(hash13(i + vec3(0.0, 0.0, 1.0)), hash13(i + vec3(1.0, 0.0, 1.0)), f.x);
    float d = mix(hash13(i + vec3(0.0, 1.0, 1.0)), hash13(i + vec3(1.0, 1.0, 1.0)), f.x);
    return mix(mix(a, b, f.y), mix(c, d, f.y), f.z);
}

float fbm(vec3 p)
{
    float sum = 0.0;
    float amplitude = 0.5;
    for (int i = 0; i < 4; ++i) {
        sum += amplitude * valueNoise(p);
        p = p * 2.03 + vec3(1.7, 9.2, 4.1);
        amplitude *= 0.5;
    }
    return sum;
}

// 1 on the beat, decaying over the beat: the pulse the scenes move with.
float beatPulse(float sharpness)
{
    return exp(-sharpness * fract(p_beat));
}

float luminance(vec3 c)
{
    return dot(c, vec3(0.2126, 0.7152, 0.0722));
}

vec3 linearToSrgb(vec3 c)
{
    c = max(c, vec3(0.0));
    vec3 low = c * 12.92;
    vec3 high = 1.055 * pow(c, vec3(1.0 / 2.4)) - 0.055;
    return mix(low, high, step(vec3(0.0031308), c));
}
