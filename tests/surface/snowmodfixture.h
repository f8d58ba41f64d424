// The snow module's test fixture: a small model with the inputs of every snow method,
// the "[snow_model]" section of a control file, and module construction.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/gridtablefixture.h"
#include "surface/snowmod.h"

namespace snowtest {

using testsupport::GridTableFixture;
using testsupport::kNodata;
using testsupport::TestGrid;

struct Settings {
    int method = 1;
    double interval = 60;
    double transzone = 1, T0R = 1, T0 = 0, CWH = 0.1, CRFR = 0.5, C0 = 4, C1 = 2, C2 = 0.5;
    int readFlag = 0;
    std::string further;  // the block of the methods above 4; empty: the default one
    std::string storagePrefix = "";
};

const char* const kFurther =
    "snowtemp.asc\n0\nsnowtemp.stat 0\nsurftemp.asc\n0\nsurftemp.stat 0\n"
    "inmass.asc\n0\ninmass.stat 0\nmobile.asc\n0\nmobile.stat 0\ndep.asc\n0\ndep.stat 0\n"
    "55 maxDepositionSlope\n1 maxDepositionFactor\n30 minSlideSlope\n0.01 slideMassFrac\n"
    "1 LWINcorr\n1 LWOUTcorr\n";

std::string section(const Settings& s) {
    auto n = [](double v) { return std::to_string(v) + "\n"; };
    std::string text = "[snow_model]\n1 flow control\n" + n(s.interval) + std::to_string(s.method) +
                       " method\n" + n(s.transzone) + n(s.T0R) + n(s.T0) + n(s.CWH) + n(s.CRFR) +
                       n(s.C0) + n(s.C1) + n(s.C2) +
                       "0.01 z0\n1 RMFMIN\n3 RMFMAX\n0.45\n0.9\n"
                       "rain.asc\n0\nrain.stat 0\nsnow.asc\n0\nsnow.stat 0\n"
                       "days.asc\n0\ndays.stat 0\nage.asc\n0\nage.stat 0\nalbedo.stat 0\n"
                       "outflow.asc\n0\noutflow.stat 0\nmelt.asc\n0\nmelt.stat 0\n" +
                       s.storagePrefix + "solid.bin\n0\n" + s.storagePrefix + "liquid.bin\n0\n" +
                       "total.stat 0\n" + s.storagePrefix + "total.bin\n0\n" +
                       std::to_string(s.readFlag) + " readgrid\n";
    if (s.method > 4) text += s.further.empty() ? std::string(kFurther) : s.further;
    return text;
}

class SnowTest : public GridTableFixture {
  protected:
    static constexpr int kFirstInput = 6;

    void model(int nrows, int ncols) {
        for (int i = kFirstInput; i <= GridTable::kLastUsable; ++i) table[i] = gridrecord{};
        resize(nrows, ncols, 100);
        rows = nrows;
        cols = ncols;
        next = kFirstInput;
        input("zonegrid_soilmodel", 1);
        input("albedo", 0.2);
        input("landuse1", kNodata);
        input("temperature", -5);
        input("precipitation", 0);
        input("wind_speed", 2);
        input("air_humidity", 0.7);
        input("cloudiness", 0.5);
        input("AspectCorrectedGlobalRadiation", 100);
        input("deposition_index", 0.5);
    }
    TestGrid* input(const std::string& name, double value) {
        return named[name] = add(next++, name, name + ".asc", rows, cols, value);
    }
    TestGrid& grid(const std::string& name) { return *named.at(name); }
    Matrix own(const std::string& internalName) {
        const int i = find(internalName);
        EXPECT_GT(i, 0) << internalName;
        return i > 0 ? table[i].data : nullptr;
    }
    schneemodellklasse* build(const Settings& s, int& status) {
        writeControl(section(s));
        modules.push_back(std::make_unique<schneemodellklasse>(setup, "snow_model", status));
        return modules.back().get();
    }
    schneemodellklasse* built(const Settings& s) {
        int status = -1;
        schneemodellklasse* m = build(s, status);
        EXPECT_EQ(status, 0) << log();
        m->selectWaterInput(false);
        return m;
    }
    void clearModules() {
        for (auto& m : modules) m->deleteModule();
        modules.clear();
    }
    void TearDown() override { clearModules(); }

    // Varied weather per cell and step: cold and warm, rain, snow and dry steps.
    void weather(int step) {
        for (int r = 1; r <= rows; ++r)
            for (int c = 1; c <= cols; ++c) {
                const int k = r * 7 + c * 3 + step;
                grid("temperature")[r][c] = -6 + (k * 37 % 130) / 10.0;
                grid("precipitation")[r][c] = (k % 3 == 0) ? 0 : (k * 13 % 50) / 10.0;
                grid("wind_speed")[r][c] = (k % 5) * 1.5;
                grid("air_humidity")[r][c] = 0.3 + (k % 7) / 10.0;
                grid("AspectCorrectedGlobalRadiation")[r][c] = (k % 4) * 150.0;
                grid("deposition_index")[r][c] = (k % 4) * 0.25;
            }
    }

    int rows = 0, cols = 0, next = kFirstInput;
    std::map<std::string, TestGrid*> named;
    std::vector<std::unique_ptr<schneemodellklasse>> modules;
};

}  // namespace snowtest
