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

// Sets up a snow module with known inputs so that a test can run it and compare its grids. model()
// fills the grid table with constant inputs, a test changes cells through grid() and may put text
// into extraSections, and build() writes a control file from section() and constructs the module
// from it. Inputs and sections that the constructor needs must therefore be in place before
// build() or built() is called. The fixture owns the modules, and a test that sets up a second
// model ends the first ones with clearModules() beforehand.
struct Settings {
    int method = 1;
    double interval = 60;
    double transzone = 1, T0R = 1, T0 = 0, CWH = 0.1, CRFR = 0.5, C0 = 4, C1 = 2, C2 = 0.5;
    int readFlag = 0;
    std::string further;  // the block of the methods above 4; empty: the default one
    std::string storagePrefix = "";
};

// The slide tests find pieces of this text, such as "55 max", and replace them to change a single
// value, so a label changed here must be changed there too.
const char* const kFurther =
    "snowtemp.asc\n0\nsnowtemp.stat 0\nsurftemp.asc\n0\nsurftemp.stat 0\n"
    "inmass.asc\n0\ninmass.stat 0\nmobile.asc\n0\nmobile.stat 0\ndep.asc\n0\ndep.stat 0\n"
    "55 maxDepositionSlope\n1 maxDepositionFactor\n30 minSlideSlope\n0.01 slideMassFrac\n"
    "1 LWINcorr\n1 LWOUTcorr\n";

// The doubles are written by std::to_string with six decimals: 0.1 becomes 0.100000, and 1e-7
// would become 0.000000. storagePrefix goes before the three .bin names, but not before
// total.stat.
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

// "[ice_firn]": the lines of a dynamic glacier method (11 to 13) or of methods 1 and 2.
struct IceFirn {
    int method = 11;
    double DDFice = 7, DDFfirn = 5, DDFsnow = 3, MF = 2;
    double Aice_min = 0.01, Aice_max = 0.03, Asnow_min = 0.005, Asnow_max = 0.02;
    double kice = 10, kfirn = 20, ksnow = 5;
    // Start values of the glacier storages. The state tests rely on 0 here, since they expect 0
    // wherever nothing was read from a file.
    double Qice = 0, Qfirn = 0, Qsnow = 0;
    std::string qglac = "qglac.stat 0";
    int readGrids = 0;
    // These three lines go into the section as they stand, so one string can carry several
    // numbers.
    std::string firnLine = "2 1000 2";
    std::string dateLine = "30 9";
    std::string areaLine = "28.5 1.36 2 0";
};

inline std::string iceFirnSection(const IceFirn& g) {
    auto n = [](double v) { return std::to_string(v) + "\n"; };
    std::string text =
        "[ice_firn]\n" + std::to_string(g.method) + " method\n" + n(g.DDFice) + n(g.DDFfirn) +
        n(g.DDFsnow) + n(g.MF) + n(g.Aice_min) + n(g.Aice_max) + n(g.Asnow_min) + n(g.Asnow_max) +
        n(g.kice) + n(g.kfirn) + n(g.ksnow) + n(g.Qice) + n(g.Qfirn) + n(g.Qsnow) +
        "firnmelt.asc\n0\nqfirn.stat 0\nicemelt.asc\n0\nqice.stat 0\n" + g.qglac + "\n";
    if (g.method < 10) return text;
    return text + "qsog.stat 0\n" + std::to_string(g.readGrids) + " read\n" + g.firnLine + "\n" +
           g.dateLine + "\n" + g.areaLine +
           "\nfirn.stack\n0\nfirn.stat 0\ngmb.asc\n0\noldgmb.asc\n0\nmb1.stat 0\nmb2.stat 0\n"
           "1 debris\nsow.stat 0\nsolidg.asc\n0\nliquidg.asc\n0\ntotalg.asc\n0\nmeltg.asc\n0\n"
           "surftempg.asc\n0\nsnowtempg.asc\n0\nevapg.asc\n0\n";
}

// "[permafrost]".
inline std::string permafrostSection(int method = 1, double refreezeDays = 3,
                                     double snowFree = 10) {
    return "[permafrost]\n" + std::to_string(method) + " method\n" + std::to_string(refreezeDays) +
           "\n" + std::to_string(snowFree) + "\nthaw.stat 0\n1e-6 ksat\n";
}

class SnowTest : public GridTableFixture {
  protected:
    static constexpr int kFirstInput = 6;

    void model(int nrows, int ncols) {
        // A test may call this several times, so the slots are emptied and filled again from 6 on:
        // the ten inputs below take 6 to 15, and the next input() gets 16.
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
    // at() throws for a name that was never added, where operator[] would insert a null pointer.
    TestGrid& grid(const std::string& name) { return *named.at(name); }
    Matrix own(const std::string& internalName) {
        const int i = find(internalName);
        // An index of 0 counts as not found. The check marks the test as failed without ending it,
        // and a null matrix is returned.
        EXPECT_GT(i, 0) << internalName;
        return i > 0 ? table[i].data : nullptr;
    }
    schneemodellklasse* build(const Settings& s, int& status) {
        writeControl(section(s) + extraSections);
        modules.push_back(std::make_unique<schneemodellklasse>(setup, "snow_model", status));
        return modules.back().get();
    }
    schneemodellklasse* built(const Settings& s) {
        // Starts at a value other than 0, so that a constructor which leaves the status alone
        // fails the check below.
        int status = -1;
        schneemodellklasse* m = build(s, status);
        EXPECT_EQ(status, 0) << log();
        m->selectWaterInput(false);
        return m;
    }
    void clearModules() {
        // deleteModule() runs on every module before the destructors do. The list is empty
        // afterwards, so the call from TearDown() does nothing if the test has already cleared.
        for (auto& m : modules) m->deleteModule();
        modules.clear();
    }
    void TearDown() override { clearModules(); }

    // Varied weather per cell and step: cold and warm, rain, snow and dry steps.
    void weather(int step) {
        for (int r = 1; r <= rows; ++r)
            for (int c = 1; c <= cols; ++c) {
                // One integer drives all inputs, so the weather is the same in every run. Row 1,
                // column 1, step 1 gives k = 11: temperature -6 + 17 / 10.0 = -4.3, precipitation
                // 4.3, wind 1.5, humidity 0.7, radiation 450 and deposition index 0.75.
                const int k = r * 7 + c * 3 + step;
                grid("temperature")[r][c] = -6 + (k * 37 % 130) / 10.0;
                grid("precipitation")[r][c] = (k % 3 == 0) ? 0 : (k * 13 % 50) / 10.0;
                grid("wind_speed")[r][c] = (k % 5) * 1.5;
                grid("air_humidity")[r][c] = 0.3 + (k % 7) / 10.0;
                grid("AspectCorrectedGlobalRadiation")[r][c] = (k % 4) * 150.0;
                grid("deposition_index")[r][c] = (k % 4) * 0.25;
            }
    }

    // Kept when model() is called again; a test that needs other sections must assign it anew.
    std::string extraSections;  // sections after "[snow_model]"
    int rows = 0, cols = 0, next = kFirstInput;
    std::map<std::string, TestGrid*> named;
    std::vector<std::unique_ptr<schneemodellklasse>> modules;
};

}  // namespace snowtest
