// The one guard of every reload in a development run: a reload that fails
// never ends the run.
#pragma once

#include <functional>
#include <string>

// Runs load, a reload of path. A fatal error of the engine's loaders, a
// refused timeline or any other exception of it does not end the run: one
// line on stderr names the file and the reason ("karvelin: <path>: <reason>;
// the previous <kept>", with the timeline's line when there is one, kept
// such as "texture stays"), and what was loaded before stays in use. True
// when load finished.
bool reloadOrReport(const std::string& path, const char* kept, const std::function<void()>& load);
