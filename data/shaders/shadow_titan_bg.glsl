// The titans behind the face in the shadow map: the vertices of geometry_titan_bg.glsl, no colour.
#define DEPTH_ONLY
#include "geometry_titan_bg.glsl"
