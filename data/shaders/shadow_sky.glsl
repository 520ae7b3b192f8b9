// The opening scene's sky in the shadow map: the vertices of geometry_sky.glsl, no colour.
#define DEPTH_ONLY
#include "geometry_sky.glsl"
