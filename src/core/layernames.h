// File names of the per-layer outputs of a vegetation-layer module, formed from the
// name given for layer 0.
#pragma once

#include <string>

// name with "_Layer_" and the layer number inserted before the extension (the last "."
// of the file's own name); a name without an extension gets the suffix appended.
std::string layerFileName(const std::string& name, int layer);
