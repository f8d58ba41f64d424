// The "[lake_model]" section as the surface modules read it: its flow control (off in
// the response-unit mode), the lake-code grid and the ponding grid.
#pragma once

#include <functional>
#include <string>

#include "core/modelobject.h"

struct LakeGrids {
    int flowControl = 0;
    Matrix lakeCodes = nullptr, pondingStorage = nullptr;
};

// Without a "lake_codes" grid logs that lakes are off for the module and reads nothing.
// readMore reads the module's own values after the flow control when lakes are on.
// Fails with 28 (control file or ponding grid missing) or 11 (close failed).
void readLakeSection(modelobject& module, const std::string& sectionText, LakeGrids& lakes,
                     const std::function<void()>& readMore);
