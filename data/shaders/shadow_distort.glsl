// The procession in the shadow map: the vertices of geometry_distort.glsl, no colour.
#define DEPTH_ONLY
#include "geometry_distort.glsl"
