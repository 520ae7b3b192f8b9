// The pixels no geometry covered: the haze and the halos of shading.glsl.
#define EMPTY_PIXELS
#include "shading.glsl"
