// The arcs of titans in the shadow map: the vertices of geometry_arcs.glsl, no colour.
#define DEPTH_ONLY
#include "geometry_arcs.glsl"
