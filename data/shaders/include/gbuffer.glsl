// The geometry pass: vertex transform and the G-buffer layout.
//
//   0 albedo   (RGB16F)  linear base colour
//   1 normal   (RGBA8)   world normal * 0.5 + 0.5, alpha 1 where a surface was drawn
//   2 position (RGB16F)  world position
//   3 material (RGBA8)   r roughness, g specular, b emission, a how much light it takes
//
// Emission is stored relative to the albedo: the shading adds albedo * b * EMISSION_GAIN.
//
// With DEPTH_ONLY defined (the shadow_*.glsl forms of the geometry shaders)
// the fragment stage is empty: the shadow map keeps only depth, and of the
// vertex stage only the position is left to compute.

const float EMISSION_GAIN = 12.0;

#ifdef VERT_SHADER
layout(location = 0) in vec4 position;
layout(location = 2) in vec3 normal;
layout(location = 3) in vec2 texCoord;

out vec3 worldPosition;
out vec3 worldNormal;
out vec3 objectPosition;
out vec2 uv;

// Places a vertex given in object space; the normal follows non-uniform scales.
void emitVertex(vec3 objectPos, vec3 objectNormal)
{
    vec4 world = modelMatrix * vec4(objectPos, 1.0);
    worldPosition = world.xyz;
    worldNormal = transpose(inverse(mat3(modelMatrix))) * objectNormal;
    objectPosition = objectPos;
    uv = texCoord;
    gl_Position = viewProjectMatrix * world;
}
#endif

#ifdef FRAG_SHADER
in vec3 worldPosition;
in vec3 worldNormal;
in vec3 objectPosition;
in vec2 uv;

layout(location = 0) out vec4 outAlbedo;
layout(location = 1) out vec4 outNormal;
layout(location = 2) out vec4 outPosition;
layout(location = 3) out vec4 outMaterial;

void writeGBuffer(vec3 albedo, vec3 n, float roughness, float specular, float emission, float lit)
{
    outAlbedo = vec4(albedo, 1.0);
    outNormal = vec4(normalize(n) * 0.5 + 0.5, 1.0);
    outPosition = vec4(worldPosition, 1.0);
    outMaterial = vec4(clamp(roughness, 0.0, 1.0), clamp(specular, 0.0, 1.0),
                       clamp(emission, 0.0, 1.0), clamp(lit, 0.0, 1.0));
}

// The surface normal facing the viewer: thin or mirrored meshes show both sides.
vec3 facingNormal()
{
    vec3 n = normalize(worldNormal);
    return gl_FrontFacing ? n : -n;
}
#endif

#if defined(FRAG_SHADER) && defined(DEPTH_ONLY)
void main()
{
}
#endif
