// Fixture of the grid and stack file tests: a model object named "tester" whose
// diagnostics go to a console string and a file in a temporary folder.
#pragma once

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "core/diagstream.h"
#include "core/gridrecord.h"
#include "core/modelobject.h"
#include "support/testsupport.h"

namespace filetest {

class FileObjectFixture : public ::testing::Test {
  protected:
    FileObjectFixture()
        : diag(console, dir.file("diag.xml"), 4),
          object(&diag, "", 1, 0, "", "", PartitionArrays{}, 0, nullptr) {
        object.name = "tester";
    }

    void setGeometry(int ncols, int nrows, double xll, double yll, double cellsize, double nodata) {
        object.ncols = ncols;
        object.nrows = nrows;
        object.firstRow = 1;
        object.lastRow = nrows;
        object.xll = xll;
        object.yll = yll;
        object.cellsize = cellsize;
        object.nodata = nodata;
    }
    bool logged(const std::string& text) const {
        return console.str().find(text) != std::string::npos;
    }

    testsupport::TempDir dir;
    std::ostringstream console;
    diagstream diag;
    GridTable table;
    modelobject object;
};

}  // namespace filetest
