// Per-layer file names.
#include "core/layernames.h"

std::string layerFileName(const std::string& name, int layer) {
    const std::string suffix = "_Layer_" + std::to_string(layer);
    const size_t slash = name.find_last_of('/');
    const size_t dot = name.find_last_of('.');
    // A "." of a folder ("./out/etp") is no extension of the file.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return name + suffix;
    return name.substr(0, dot) + suffix + name.substr(dot);
}
