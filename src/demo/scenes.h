// The demo's four scenes. Each issues its draws on the pipeline it is given:
// the main pipeline in the G-buffer pass, the shadow pipeline in the shadow
// pass. Only the face scene behaves differently in the shadow pass.
#pragma once

#include "base/parameters.h"

class Pipeline;

void renderStatueScene(Pipeline& pipeline, const ParameterMap& parameters, bool shadowPass);
void renderProcessionScene(Pipeline& pipeline, const ParameterMap& parameters, bool shadowPass);
void renderArcsScene(Pipeline& pipeline, const ParameterMap& parameters, bool shadowPass);
void renderFaceScene(Pipeline& pipeline, const ParameterMap& parameters, bool shadowPass);
