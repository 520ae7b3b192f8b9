// The parameter map: the only channel from timing to the demo, shared by the players,
// the renderer and the script binding.
#pragma once

#include <string>
#include <unordered_map>

// Parameter name -> value. Names beginning with "p_" also become shader uniforms.
using ParameterMap = std::unordered_map<std::string, float>;
