// The face and the statue rings in the shadow map: the vertices of geometry_face.glsl, no colour.
#define DEPTH_ONLY
#include "geometry_face.glsl"
