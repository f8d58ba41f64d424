// Fixture of the process-module base tests: a grid table with a zone grid in memory,
// the set-up values of a small model and a control file in a temporary folder.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/diagstream.h"
#include "core/gridrecord.h"
#include "core/modelsetup.h"
#include "core/teilmod.h"
#include "support/modelfixture.h"

namespace moduletest {

using testsupport::kNodata;
using testsupport::TestGrid;

class ModuleFixture : public testsupport::OneZoneModelFixture {
  protected:
    ModuleFixture() { resize(2, 3); }

    // Model geometry of nrows x ncols cells of 100 m, a zone grid of 1 at position 1.
    void resize(int nrows, int ncols) {
        zoneGrid = std::make_unique<TestGrid>(nrows, ncols, 1.0);
        describeModel(nrows, ncols, 100, 8);
        place(1, "zonegrid", zoneGrid->get(), "zones.asc");
    }

    // A module on the current set-up; status receives the constructor's result.
    std::unique_ptr<teilmodellklasse> module(const std::string& section, int& status,
                                             bool required = true) {
        return std::make_unique<teilmodellklasse>(setup, section, status, 1, required);
    }

    std::unique_ptr<TestGrid> zoneGrid;
};

}  // namespace moduletest
