// moduletracer: tracer file names and the per-step decay factor.
#include "core/moduletracer.h"

#include <cmath>

std::string tracerFileName(const std::string& path, const std::string& tracerName,
                           const std::string& section, const std::string& extension) {
    return path + tracerName.substr(0, 3) + section.substr(0, 5) + "." + extension.substr(0, 3);
}

double tracerDecayFactor(double timeInterval, double halfTimeDays) {
    // The constant stands for 1 / ln 2 as the model has always written it.
    return std::exp(-(timeInterval / 60.0 / 24.0) / (1.442695041111 * halfTimeDays));
}
