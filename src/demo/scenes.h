// The demo's four scenes. Each issues its draws on the pipeline it is given,
// with the demo's assets: the main pipeline in the G-buffer pass, the shadow
// pipeline in the shadow pass. Only the face scene behaves differently in the shadow pass.
#pragma once

#include "base/parameters.h"

class Pipeline;
struct Assets;

void renderStatueScene(Pipeline& pipeline, const Assets& assets, const ParameterMap& parameters, bool shadowPass);
void renderProcessionScene(Pipeline& pipeline, const Assets& assets, const ParameterMap& parameters, bool shadowPass);
void renderArcsScene(Pipeline& pipeline, const Assets& assets, const ParameterMap& parameters, bool shadowPass);
void renderFaceScene(Pipeline& pipeline, const Assets& assets, const ParameterMap& parameters, bool shadowPass);
