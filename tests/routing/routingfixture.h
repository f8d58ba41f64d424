// Fixture of the discharge-routing tests: a row of subbasin cells ranked as the
// application ranks them, a control file with "[output_interval]" and "[routing_model]",
// and the temporary folder as working directory (the module writes its table files there).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/teilmod.h"
#include "routing/abfluss.h"
#include "support/modelfixture.h"

namespace routingtest {

// The ten channel values of a description line, free text before each "=".
inline const std::string kTen =
    "(a = 2 b = 4 c = 3 d = 40 e = 1.5 f = 25 g = 12 h = 0.002 i = 4000 j = 12.5)";

class RoutingFixture : public testsupport::OneZoneModelFixture {
  protected:
    RoutingFixture() : savedDirectory_(std::filesystem::current_path()) {
        std::filesystem::current_path(dir.path());
        std::vector<double> codes;
        for (int code = 1; code <= 12; ++code) codes.push_back(code);
        useSubbasins(codes, 1000);
        setup.startDate = {24, 27, 2, 2024};  // hour, day, month, year
    }
    ~RoutingFixture() override { std::filesystem::current_path(savedDirectory_); }

    // One row of cells with the given subbasin codes (nodata for none).
    void useSubbasins(const std::vector<double>& codes, double cellsize) {
        const int n = static_cast<int>(codes.size());
        grid = std::make_unique<testsupport::TestGrid>(1, n);
        for (int c = 1; c <= n; ++c) (*grid)[1][c] = codes[c - 1];
        describeModel(1, n, cellsize, 10);
        for (int p : {1, 2}) {
            gridrecord& g = table[p];
            g.internalName = p == 1 ? "zonegrid" : "zonegrid_soilmodel";
            g.fileName = "zones.asc";
            g.data = grid->get();
            table.noteUsed(p);
        }
        teilmodellklasse::rankZonesOf(setup, "unsatzon_model", subbasinTable, subbasinIndex,
                                      subbasinCount, maxSubbasinCode);
    }

    // The section: flow control, interval, the values line, Qstat line, observed file,
    // column descriptors (count line and pairs), R-square offset, then the descriptions.
    static std::string section(const std::string& descriptions,
                               const std::string& values = "1 2000 20 4",
                               const std::string& columns = "0\n",
                               const std::string& observed = "observed.dat", int flow = 1) {
        return "[routing_model]\n" + std::to_string(flow) + " flow control\n60 interval\n" +
               values + " table settings\nQstat.stat 2001 statistics\n" + observed +
               " observed discharge\n" + columns + "0 offset\n" + descriptions;
    }
    void writeRouting(const std::string& routingSection, int unit = 0) {
        writeControl("[output_interval]\n1\n1\n" + std::to_string(unit) + " unit\n0\n" +
                     routingSection);
    }

    std::unique_ptr<abflussmodellklasse> build(int& status, int startMode = 0) {
        const SubbasinZones zones{subbasinTable.data(), subbasinIndex.data(), subbasinCount,
                                  maxSubbasinCode};
        return std::make_unique<abflussmodellklasse>(status, setup, zones, tracers, tracerTable,
                                                     startMode);
    }
    int position(int code) const { return subbasinIndex[code]; }

    std::unique_ptr<testsupport::TestGrid> grid;
    std::vector<zonerecord> subbasinTable;
    std::vector<int> subbasinIndex;
    int subbasinCount = 0, maxSubbasinCode = 0;
    int tracers = 0;
    tracerentry* tracerTable = nullptr;

  private:
    std::filesystem::path savedDirectory_;
};

}  // namespace routingtest
