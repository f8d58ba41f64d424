// Evapotranspiration module: construction failures, the sunshine threshold, grids and
// file names per layer, the layered cell with a skipped layer and open water, the cell
// totals, the clear-sky day against FAO-56, the sunshine carried into the night, the
// daily methods, response units and thread independence.
#include "surface/etpetr.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/gridtablefixture.h"
#include "surface/penmanmonteith.h"
#include "tables/multilayerlanduseentry.h"

namespace {

using testsupport::codeOf;
using testsupport::GridTableFixture;
using testsupport::kNodata;
using testsupport::TestGrid;

// The section; lines 24 to 30 as given in tail.
const char* const kTail =
    "0.2 1.0 -0.3 0.1     a0..a3\n"
    "0.072 -0.808 1.749 -0.239    CS0..CS3\n"
    "0.75 0.05    transmissivity\n"
    "5000         elevation scale\n"
    "4 5 6 7 7 7 7 7 6 5 4 3   amplitudes\n"
    "0.6 0.1      day share, annual variability\n";

std::string section(int method, double interval, const std::string& tail = kTail,
                    const std::string& etpName = "etp.asc") {
    return "[evapotranspiration]\n1 flow control\n" + std::to_string(interval) + " minutes\n" +
           std::to_string(method) +
           " method\n1.0 1.0 1.1 1.2 1.3 1.3 1.3 1.2 1.1 1.0 1.0 1.0\n"
           "0.22 0.22 0.22 0.29 0.29 0.28 0.26 0.25 0.23 0.22 0.22 0.22\n"
           "1.0 fk\n" +
           etpName +
           "\n0\netp.stat 0\netr.asc\n0\netr.stat 0\nevap.asc\n0\nevap.stat 0\n"
           "evar.asc\n0\nevar.stat 0\nevs.asc\n0\nevs.stat 0\neip.asc\n0\neip.stat 0\n"
           "rad.stat 0\n" +
           tail;
}

class EtpTest : public GridTableFixture {
  protected:
    static constexpr int kFirstInput = 6;

    // Zones 1 and 2, each half of the basin, in place of the fixture's single zone.
    void useTwoZones() {
        zones.assign(3, zonerecord{});
        for (int z = 1; z <= 2; ++z) {
            zones[static_cast<size_t>(z)].zonenwert = z;
            zones[static_cast<size_t>(z)].rel = 0.5;
        }
        setup.zoneIndex = twoZoneIndex;
        setup.zoneTable = zones.data();
        setup.zoneCount = 2;
        setup.maxZoneCode = 2;
    }
    int twoZoneIndex[3] = {0, 1, 2};

    // The statistics of a step of a two-layer model with the ETP, evaporation, EIP and
    // radiation statistics on: each one's file, the grid it sums, and the land use where
    // nodata adds 0 (nullptr: none).
    struct ZoneStatistic {
        const char* what;
        zonalstatistic* file;
        Matrix values;
        Matrix landuse;
    };
    void stepWithStatistics(std::vector<ZoneStatistic>& out) {
        std::string control = section(1, 60);
        for (const std::string from : {"etp.stat 0", "evap.stat 0", "eip.stat 0", "rad.stat 0"})
            control.replace(control.find(from), from.size(),
                            from.substr(0, from.size() - 1) + "1001");
        int status = -1;
        auto* m = build(control, status);
        ASSERT_EQ(status, 0) << log();
        m->computePotentialEvapotranspiration(11, 2, 5, 2021);
        out = {{"evap", m->potentialEvaporationStatistics.file.get(), m->potentialEvaporation,
                nullptr},
               {"rad", m->radiationStatistics.file.get(), m->correctedRadiation, nullptr}};
        for (int k = 0; k <= 2; ++k) {
            Matrix landuse = k == 0 ? nullptr : m->landuseGrids[k];
            out.push_back(
                {"etp", m->etpStatistics[k].file.get(), m->potentialTranspiration[k], landuse});
            out.push_back(
                {"eip", m->eipStatistics[k].file.get(), m->potentialInterceptionEvap[k], landuse});
        }
    }

    // A model of nrows x ncols cells with the inputs of Penman-Monteith for layers
    // vegetation layers: temperature, wind, humidity and global radiation.
    void model(int nrows, int ncols, int layers, bool sunshine = false) {
        resize(nrows, ncols, 100);
        named.clear();
        rows = nrows;
        cols = ncols;
        next = kFirstInput;
        input("temperature", 12);
        input("wind_speed", 2);
        input("air_humidity", 0.6);
        if (sunshine)
            input("sunshine_duration", 0.7);
        else
            input("global_radiation", 300);
        input("SurfaceEvaporationResistance", 250);
        input("albedo", 0.2);
        if (layers > 1) {
            types.assign(2, multilayerlanduseentry{});
            types[1].layerCount = layers;
            types[1].k_extinct = 0.5;
            types[1].LAI_scale = 10;
            setup.multilayerTable = types.data();
            input("landuse", 1);
        }
        for (int k = 1; k <= layers; ++k) {
            const std::string n = std::to_string(k);
            input("landuse" + n, 1);
            input("leaf_area_index" + n, 4.0 / k);
            input("root_depth" + n, 0.5);
            input("vegetation_coverage_degree" + n, 0.8);
            input("SurfaceCanopyResistance" + n, 70);
            input("SurfaceIntercepResistance" + n, 30);
            input("RoughnessLength" + n, 0.5 / k);
        }
    }
    TestGrid* input(const std::string& name, double value) {
        return named[name] = add(next++, name, name + ".asc", rows, cols, value);
    }
    TestGrid* grid(const std::string& name) { return named.at(name); }
    double at(const std::string& name, int row, int col) {
        const int i = find(name);
        EXPECT_GT(i, 0) << name;
        return i > 0 ? table[i].data[row][col] : 0;
    }
    verdunstungsmodellklasse* build(const std::string& control, int& status) {
        writeControl(control);
        modules.push_back(
            std::make_unique<verdunstungsmodellklasse>(setup, "evapotranspiration", status));
        return modules.back().get();
    }
    // The outputs of a few steps of a 30 x ncols model with 2 layers, varied inputs, cells
    // outside the zones and without a layer, and with lakes some open-water cells.
    std::vector<double> layeredSteps(int threads, int minutes, int ncols, bool lakes) {
        model(30, ncols, 2);
        if (minutes > 720) input("temperature_night", 3);
        for (int r = 1; r <= 30; ++r)
            for (int c = 1; c <= ncols; ++c) {
                (*elevation)[r][c] = 400 + 15 * r + 7 * c;
                (*grid("temperature"))[r][c] = 5 + 0.3 * r - 0.1 * c;
                (*grid("wind_speed"))[r][c] = 0.5 + 0.1 * c;
                (*grid("global_radiation"))[r][c] = 20 * ((r * 7 + c) % 30);
                (*grid("leaf_area_index2"))[r][c] = (r + c) % 5 == 0 ? kNodata : 1.5;
                (*grid("landuse1"))[r][c] = (r * c) % 11 == 0 ? kNodata : 1;
            }
        (*zoneGrid)[3][4] = kNodata;
        std::string control = section(1, minutes);
        if (lakes) {
            input("lake_codes", 0);
            input("ponding_storage", 10);
            for (int r = 1; r <= 30; ++r)
                for (int c = 1; c <= ncols; ++c)
                    if ((r + 2 * c) % 7 == 0) (*grid("lake_codes"))[r][c] = 4;
            (*grid("ponding_storage"))[2][5] = 0;  // a lake cell without water
            control += "[lake_model]\n1\n1\n0.08 albedo\n0.001 z0\n";
        }
        omp_set_num_threads(threads);
        int status = -1;
        auto* m = build(control, status);
        EXPECT_EQ(status, 0) << log();
        if (lakes) m->readLakeModel("[lake_model]");
        std::vector<double> out;
        const std::vector<int> hours =
            minutes > 720 ? std::vector<int>{24, 24} : std::vector<int>{6, 11, 15, 22};
        for (int hour : hours) {
            m->computePotentialEvapotranspiration(hour, 2, 5, 2021);
            for (int k = 0; k <= 2; ++k)
                for (Matrix g : {m->potentialTranspiration[k], m->potentialInterceptionEvap[k]})
                    for (int r = 1; r <= 30; ++r) out.insert(out.end(), g[r] + 1, g[r] + ncols + 1);
            for (Matrix g : {m->potentialEvaporation, m->correctedRadiation, m->cloudinessGrid,
                             m->sunshineCarry, grid("temperature")->get()})
                for (int r = 1; r <= 30; ++r) out.insert(out.end(), g[r] + 1, g[r] + ncols + 1);
        }
        if (minutes > 720) {
            EXPECT_GE(m->sun.fit.degree, 0);
        }
        clearModules();
        return out;
    }
    // Tears the modules down before the grids they bound are replaced.
    void clearModules() {
        for (auto& m : modules) m->deleteModule();
        modules.clear();
    }
    void TearDown() override { clearModules(); }

    int rows = 0, cols = 0, next = kFirstInput;
    std::vector<multilayerlanduseentry> types;
    std::map<std::string, TestGrid*> named;
    std::vector<std::unique_ptr<verdunstungsmodellklasse>> modules;
};

TEST_F(EtpTest, ConstructionFailures) {
    struct Case {
        const char* name;
        int layers;
        std::string control;
        int code;
        const char* message;
        const char* removedGrid = nullptr;
    };
    const std::string noisy = std::string(kTail);
    auto tailWith = [&](const std::string& from, const std::string& to) {
        std::string t = noisy;
        t.replace(t.find(from), from.size(), to);
        return t;
    };
    std::string elevenFactors = section(2, 1440);
    elevenFactors.replace(elevenFactors.find("1.0 1.0 1.1"), 4, "");
    elevenFactors.replace(elevenFactors.find("0.22 0.22 0.22 0.29"), 0, "x ");
    const std::vector<Case> cases = {
        {"Hamon with an hourly step", 1, section(2, 60), 44, "for daily time steps or larger"},
        {"Haude with three layers", 3, section(4, 1440), 44, "for unlayered Vegetation"},
        {"eleven Hamon factors", 1, elevenFactors, 45, "values for the PEC-parameter"},
        {"day share above 1", 1, section(1, 60, tailWith("0.6 0.1", "1.2 0.1")), 10,
         "amplitude_fraction_day: "},
        {"one value on the amplitude share line", 1,
         section(1, 60, tailWith("0.6 0.1      day share, annual variability", "0.6")), 10,
         "error reading fraction for temperature amplitude"},
        {"diffuse fraction too small", 1,
         section(1, 60, tailWith("0.2 1.0 -0.3", "0.04 1.16 -0.3")), 10,
         "fraction of diffuse radiation is too small"},
        {"diffuse fraction too large", 1, section(1, 60, tailWith("0.2 1.0 -0.3", "0.6 0.6 -0.3")),
         10, "fraction of diffuse radiation is too large"},
        {"coefficients not summing to 1", 1, section(1, 60, tailWith("0.2 1.0", "0.2 1.1")), 10,
         "muessen in ihrer Summe 1 ergeben"},
        {"no sunshine relationship", 1,
         section(1, 60, tailWith("0.072 -0.808 1.749 -0.239", "0.5 0 0 0")), 10,
         "There must be at minimum a linear relationship"},
        {"linear sunshine without a root in 0..1", 1,
         section(1, 60, tailWith("0.072 -0.808 1.749 -0.239", "0.5 1 0 0")), 10,
         "No null point (root) was found between 0 and 1"},
        {"amplitude elevation scale 0 with daily steps", 1,
         section(1, 1440, tailWith("5000 ", "0 ")), 10, "elevation scale"},
        {"no radiation and no sunshine", 1, section(1, 60), 46, "global radiation  (RG, in Wh/m^2)",
         "global_radiation"},
        {"method 5", 1, section(5, 1440), 46, "erlative sunshine duration"},
        {"no humidity and no vapour pressure", 1, section(1, 60), 46,
         "vapor pressure (e, in mbar) or relative air humidity", "air_humidity"},
        {"no wind speed", 1, section(1, 60), 33, "wind_speed not found in memory", "wind_speed"},
        {"several layers without the multilayer type grid", 2, section(1, 60), 33,
         "landuse not found in memory", "landuse"},
    };
    for (const Case& c : cases) {
        model(3, 3, c.layers);
        if (c.removedGrid) table[find(c.removedGrid)].internalName = "gone";
        console.str("");
        int status = -1;
        build(c.control, status);
        EXPECT_EQ(status, c.code) << c.name << "\n" << log();
        EXPECT_NE(log().find(c.message), std::string::npos) << c.name << "\n" << log();
        clearModules();
        setup.multilayerTable = nullptr;
    }
}

TEST_F(EtpTest, FullGridTableAndLakeSettingsAreRefused) {
    model(3, 3, 1);
    // Leave two free positions: the first layer's second grid finds none.
    for (int i = next; i <= GridTable::kLastUsable - 1; ++i) {
        table[i].internalName = "filler" + std::to_string(i);
        table[i].fileName = "f";
    }
    int status = -1;
    build(section(1, 60), status);
    EXPECT_EQ(status, 12) << log();
    EXPECT_NE(log().find("no free grid left of 1000!"), std::string::npos) << log();
    clearModules();
    for (int i = next; i <= GridTable::kLastUsable; ++i) table[i] = gridrecord{};

    struct Case {
        const char* name;
        std::string lake;
        bool pond;
        int code;
        const char* message;
    } cases[] = {
        {"no pond grid", "[lake_model]\n1\n1\n0.08\n0.001\n", false, 28, "but no POND-Grid"},
        {"initialisation method 3", "[lake_model]\n1\n3\n0.08\n0.001\n", true, 211,
         "Error in initialization method for [lake_model]"},
        {"section missing", "", true, 17, "[lake_model]; (EOF)not found!"},
    };
    for (const Case& c : cases) {
        model(3, 3, 1);
        input("lake_codes", 1);
        if (c.pond) input("ponding_storage", 5);
        console.str("");
        status = -1;
        auto* m = build(section(1, 60) + c.lake, status);
        ASSERT_EQ(status, 0) << log();
        EXPECT_EQ(codeOf([&] { m->readLakeModel("[lake_model]"); }), c.code) << c.name;
        EXPECT_NE(log().find(c.message), std::string::npos) << c.name << "\n" << log();
        clearModules();
    }
}

TEST_F(EtpTest, SunshineThresholdAndQuadraticRoots) {
    const struct {
        const char* cs;
        double threshold;
    } cases[] = {
        {"0.072 -0.808 1.749 -0.239", 0.2432},  // the smaller stationary point
        {"-0.2 1 0 0", 0.2},                    // linear
        {"-0.25 0 1 0", 0.5},                   // quadratic: the larger zero
    };
    for (const auto& c : cases) {
        model(2, 2, 1);
        std::string tail = kTail;
        tail.replace(0, tail.find("    CS0"), std::string("0.2 1.0 -0.3 0.1\n") + c.cs);
        int status = -1;
        auto* m = build(section(1, 60, tail), status);
        ASSERT_EQ(status, 0) << c.cs << log();
        EXPECT_NEAR(m->params.sunshineThreshold, c.threshold, 1e-4) << c.cs;
        clearModules();
    }
    model(2, 2, 1);
    int status = -1;
    auto* m = build(section(1, 60), status);
    ASSERT_EQ(status, 0) << log();
    double x1 = 9, x2 = 9;
    EXPECT_EQ(m->solveQuadratic(x1, x2, -3, 2), 2);
    EXPECT_EQ(x1, 1);
    EXPECT_EQ(x2, 2);
    EXPECT_EQ(m->solveQuadratic(x1, x2, -2, 1), 1);
    EXPECT_EQ(x1, 1);
    EXPECT_EQ(m->solveQuadratic(x1, x2, 0, 1), 0);
    EXPECT_EQ(x1, 0);
    EXPECT_EQ(m->solveQuadratic(x1, x2, std::nan(""), 1), 0);
}

TEST_F(EtpTest, GridsAndFileNamesPerLayer) {
    model(3, 3, 3);
    (*zoneGrid)[1][1] = kNodata;
    int status = -1;
    auto* m = build(section(1, 60, std::string(kTail) + "cloud.stat 1001\n", "out/etp"), status);
    ASSERT_EQ(status, 0) << log();
    EXPECT_EQ(m->vegetationLayers, 3);
    for (int k = 0; k <= 3; ++k) {
        const std::string n = std::to_string(k);
        for (const char* base :
             {"pot_transpiration", "real_transpiration", "potential_InterceptionEvap"}) {
            const int i = find(base + n);
            ASSERT_GT(i, 0) << base << n;
            EXPECT_EQ(table[i].data[1][1], kNodata);
            EXPECT_EQ(table[i].data[2][2], 0);
        }
        EXPECT_EQ(table[find("pot_transpiration" + n)].fileName,
                  k == 0 ? "out/etp" : "out/etp_Layer_" + n);
        EXPECT_EQ(table[find("potential_InterceptionEvap" + n)].fileName,
                  k == 0 ? "eip.asc" : "eip_Layer_" + n + ".asc");
    }
    EXPECT_EQ(at("SSDTemp", 2, 2), 0.5);
    EXPECT_EQ(table[find("AspectCorrectedGlobalRadiation")].fileName, "correctedradiation");
    // The cloudiness statistics line names a file.
    EXPECT_EQ(m->params.cloudinessStatistics.code, 1001);
    m->deleteModule();
    EXPECT_EQ(find("pot_transpiration0"), 0);
    EXPECT_EQ(find("SSDTemp"), 0);

    // Switched off: nothing registered, nothing stored.
    clearModules();
    model(2, 2, 1);
    int offStatus = -1;
    auto* off = build("[evapotranspiration]\n0\n60\n", offStatus);
    ASSERT_EQ(offStatus, 0);
    off->setRadiationCorrection(grid("temperature")->get());
    EXPECT_EQ(off->radiationCorrection, nullptr);
    EXPECT_EQ(find("pot_transpiration0"), 0);
    off->computePotentialEvapotranspiration(12, 21, 6, 2021);

    // A step without a date (a run without inputs) has no sun: it is skipped, not read
    // outside the month tables.
    clearModules();
    model(2, 2, 1);
    auto* undated = build(section(1, 60), offStatus);
    ASSERT_EQ(offStatus, 0) << log();
    undated->computePotentialEvapotranspiration(-9999, -9999, -9999, -9999);
    EXPECT_NE(log().find("potential evapotranspiration skipped for a step without a date"),
              std::string::npos);
    EXPECT_EQ(at("pot_transpiration0", 1, 1), 0);
}

TEST_F(EtpTest, LayeredCellsWithSkippedLayersAndOpenWater) {
    model(1, 4, 3, true);
    // Column 2: the middle layer has no vegetation; column 3: a lake with water; column 4:
    // no vegetation in the top layer, so that layer 2 takes the radiation.
    (*grid("landuse2"))[1][2] = kNodata;
    (*grid("landuse1"))[1][4] = kNodata;
    input("lake_codes", 0);
    (*grid("lake_codes"))[1][3] = 4;
    input("ponding_storage", 10);
    int status = -1;
    auto* m = build(section(1, 180) + "[lake_model]\n1\n1\n0.08 albedo\n0.001 z0\n", status);
    ASSERT_EQ(status, 0) << log();
    m->readLakeModel("[lake_model]");
    ASSERT_NE(m->lakeCodes, nullptr);
    // 12 to 15 h on 21 June: all daylight, so the day part alone.
    m->computePotentialEvapotranspiration(15, 21, 6, 2021);
    ASSERT_EQ(m->dayFraction, 1);

    // The layers from the top: energy and resistance as the module should pass them on.
    penman::StepConstants step;
    step.stepMinutes = 180;
    step.stefanBoltzmann = 5.67e-8 * 3;
    step.diffuseFraction = 0.2;
    const double s = 0.7;
    const penman::PartAir air = penman::partAir(step, 1, 12, 1013, -1, 0.6);
    auto expected = [&](int col, int skipped, bool lake) {
        const double rc = at("AspectCorrectedGlobalRadiation", 1, col);
        double energy =
            penman::topEnergy(step, air, true, false, 0, s, (1 - (lake ? 0.08 : 0.2)) * rc);
        std::vector<double> out(5, 0.0);  // etp 1..3, soil evaporation at 4
        double laiAbove = 0, top = 0;
        bool first = true;
        for (int k = 1; k <= 3; ++k) {
            if (k == skipped) continue;
            const double lai = 4.0 / k;
            if (first) top = penman::topResistance(0.5 / k, 2);
            const penman::LayerCell layer = penman::layerCell(
                0.8, lai, 70, 30, 0.5, first ? top : 10 * laiAbove + top, k == 3, lake && k == 3);
            first = false;
            const penman::LayerResult r =
                penman::computePenmanMonteithLayer(air, layer, true, energy, 250);
            out[static_cast<size_t>(k)] = std::max(0.0, r.transpiration);
            out[4] += r.soil;
            laiAbove += lai;
        }
        return out;
    };
    const struct {
        int col, skipped;
        bool lake;
    } columns[] = {{1, 0, false}, {2, 2, false}, {3, 0, true}, {4, 1, false}};
    for (const auto& c : columns) {
        const std::vector<double> want = expected(c.col, c.skipped, c.lake);
        for (int k = 1; k <= 3; ++k)
            EXPECT_NEAR(at("pot_transpiration" + std::to_string(k), 1, c.col), want[k],
                        1e-12 * std::max(1.0, want[k]))
                << "column " << c.col << " layer " << k;
        EXPECT_NEAR(at("potential_evaporation", 1, c.col), want[4], 1e-12) << c.col;
    }
    EXPECT_EQ(at("potential_InterceptionEvap2", 1, 2), 0);
    // Open water: no interception and no soil evaporation below it.
    EXPECT_EQ(at("potential_InterceptionEvap3", 1, 3), 0);
    EXPECT_EQ(at("potential_evaporation", 1, 3), 0);
    EXPECT_GT(at("potential_InterceptionEvap3", 1, 1), 0);

    // Cell totals: layer 0 is the sum of the layers plus the soil evaporation.
    EXPECT_EQ(at("pot_transpiration1", 1, 4), 0);
    for (int col = 1; col <= 4; ++col) {
        double etp = 0, eip = 0;
        for (int k = 1; k <= 3; ++k) {
            etp += at("pot_transpiration" + std::to_string(k), 1, col);
            eip += at("potential_InterceptionEvap" + std::to_string(k), 1, col);
        }
        EXPECT_NEAR(at("pot_transpiration0", 1, col), etp + at("potential_evaporation", 1, col),
                    1e-12)
            << col;
        EXPECT_NEAR(at("potential_InterceptionEvap0", 1, col), eip, 1e-12) << col;
    }
}

// Measured air pressure, vapour pressure (a negative value falls back to the humidity)
// and net radiation enter each cell's air and energy as given, by day and by night.
TEST_F(EtpTest, MeasuredPressureVapourAndNetRadiationEnterTheCellAsGiven) {
    const struct {
        int hour;
        bool day;
    } steps[] = {{13, true}, {1, false}};
    for (const auto& c : steps) {
        model(1, 2, 1);
        input("air_pressure", 900);
        input("vapor_pressure", 9);
        (*grid("vapor_pressure"))[1][2] = -1;
        input("net_radiation", 400);
        int status = -1;
        auto* m = build(section(1, 60), status);
        ASSERT_EQ(status, 0) << log();
        m->computePotentialEvapotranspiration(c.hour, 21, 6, 2021);
        ASSERT_EQ(c.day ? m->dayFraction : m->nightFraction, 1) << c.hour;

        penman::StepConstants step;
        step.stepMinutes = 60;
        step.stefanBoltzmann = 5.67e-8;
        step.diffuseFraction = 0.2;
        for (int col = 1; col <= 2; ++col) {
            const penman::PartAir air =
                penman::partAir(step, 1, 12, 900, col == 1 ? 9 : -1, col == 1 ? 0 : 0.6);
            double energy = penman::topEnergy(step, air, c.day, true, 400, 0, 0);
            const penman::LayerCell layer =
                penman::layerCell(0.8, 4, 70, 30, 0.3, penman::topResistance(0.5, 2), true, false);
            const penman::LayerResult r =
                penman::computePenmanMonteithLayer(air, layer, c.day, energy, 250);
            const double etp = std::max(0.0, r.transpiration);
            EXPECT_NEAR(at("pot_transpiration1", 1, col), etp, 1e-12 * std::max(1.0, etp))
                << c.hour << " " << col;
            EXPECT_NEAR(at("potential_evaporation", 1, col), r.soil, 1e-12) << c.hour << " " << col;
            EXPECT_NEAR(at("potential_InterceptionEvap1", 1, col), std::max(0.0, r.interception),
                        1e-12)
                << c.hour << " " << col;
        }
        // The given vapour pressure and the one of 60 % humidity differ.
        EXPECT_NE(at("pot_transpiration1", 1, 1), at("pot_transpiration1", 1, 2)) << c.hour;
        clearModules();
    }
}

TEST_F(EtpTest, ClearSkyDayMatchesTheExtraterrestrialRadiationAndDaylightHours) {
    // FAO-56 equations 21, 23 to 25 and 34 (Tables 2.6 and 2.7): Ra / dr in Wh/m2 and N.
    auto fao = [](double latitude, int dayOfYear, double& raOverDr, double& n) {
        const double phi = latitude * M_PI / 180;
        const double delta = 0.409 * std::sin(2 * M_PI * dayOfYear / 365 - 1.39);
        const double ws = std::acos(-std::tan(phi) * std::tan(delta));
        raOverDr = 24 * 60 / M_PI * 0.0820 *
                   (ws * std::sin(phi) * std::sin(delta) +
                    std::cos(phi) * std::cos(delta) * std::sin(ws)) *
                   1e6 / 3600;
        n = 24 / M_PI * ws;
    };
    const int monthStart[] = {0, 0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    std::string tail = kTail;
    tail.replace(0, tail.find('\n'), "0.25 0.75 0 0");  // r(1) = 1
    tail.replace(tail.find("0.75 0.05"), 9, "1 0");     // transmissivity 1
    for (double latitude : {0.0, 30.0, 50.0, -35.0})
        for (int month : {3, 6, 9, 12}) {
            model(1, 1, 1, true);
            (*grid("sunshine_duration"))[1][1] = 1;
            input("temperature_night", 12);
            setup.latitude = latitude;
            int status = -1;
            auto* m = build(section(1, 1440, tail), status);
            ASSERT_EQ(status, 0) << log();
            m->computePotentialEvapotranspiration(24, 15, month, 2021);
            double ra = 0, n = 0;
            fao(latitude, monthStart[month] + 15, ra, n);
            EXPECT_NEAR(at("AspectCorrectedGlobalRadiation", 1, 1), ra, 0.02 * ra)
                << latitude << " " << month;
            EXPECT_NEAR(24 * m->dayFraction, n, 0.2) << latitude << " " << month;
            EXPECT_EQ(m->sun.count, static_cast<int>(std::ceil(24 * m->dayFraction - 0.001)));
            clearModules();
        }
}

TEST_F(EtpTest, RadiationOfAStepIsCappedPerDaylightHour) {
    model(1, 1, 1);
    (*grid("global_radiation"))[1][1] = 9000;
    int status = -1;
    auto* m = build(section(1, 240), status);
    ASSERT_EQ(status, 0) << log();
    m->computePotentialEvapotranspiration(14, 21, 6, 2021);  // 10 to 14 h in June
    ASSERT_EQ(m->dayFraction, 1);
    EXPECT_EQ(at("AspectCorrectedGlobalRadiation", 1, 1), 1260 * 4);
    EXPECT_EQ(at("cloudiness", 1, 1), radiation::cloudiness(1));
}

TEST_F(EtpTest, SunshineIsCarriedFromTheDayIntoTheNight) {
    // Hourly steps of one June day: the day steps sum their sunshine, the first night step
    // turns the sum into the mean, which the night steps then use.
    model(1, 2, 1, true);
    int status = -1;
    auto* m = build(section(1, 60), status);
    ASSERT_EQ(status, 0) << log();
    double sum = 0;
    int daySteps = 0;
    bool nightAfterDay = false;
    for (int hour = 1; hour <= 24; ++hour) {
        const double s = 0.1 * (hour % 9);
        (*grid("sunshine_duration"))[1][1] = s;
        (*grid("sunshine_duration"))[1][2] = s;
        m->computePotentialEvapotranspiration(hour, 21, 6, 2021);
        if (m->dayFraction > 0.05) {
            sum += s;
            ++daySteps;
            EXPECT_NEAR(at("SSDTemp", 1, 1), sum, 1e-12) << hour;
        } else if (daySteps > 0) {
            nightAfterDay = true;
            EXPECT_NEAR(at("SSDTemp", 1, 2), sum / daySteps, 1e-12) << hour;
            EXPECT_EQ(at("cloudiness", 1, 2), 0.5);
        } else {
            EXPECT_EQ(at("SSDTemp", 1, 1), 0.5) << hour;
        }
    }
    EXPECT_TRUE(nightAfterDay);
    EXPECT_GT(daySteps, 12);

    // Half-day steps through the polar night keep no carry: the value stays 0.5.
    clearModules();
    model(1, 1, 1, true);
    input("temperature_night", -20);
    setup.latitude = 80;
    auto* polar = build(section(1, 720), status);
    ASSERT_EQ(status, 0) << log();
    (*grid("sunshine_duration"))[1][1] = 0.8;
    for (int day = 15; day <= 24; ++day)
        for (int hour : {12, 24}) polar->computePotentialEvapotranspiration(hour, day, 12, 2021);
    EXPECT_EQ(at("SSDTemp", 1, 1), 0.5);
}

// A run that starts at midnight from the carried sunshine of the day before (an "SSDTemp"
// grid in the table, as a continued run reads it) gives the night steps of the run that
// went through the day; without it the night would use the cold-start 0.5.
TEST_F(EtpTest, ContinuedRunTakesTheCarriedSunshineIntoTheNight) {
    auto nightAfter = [&](bool continued, double carried) {
        std::vector<double> out;
        model(1, 2, 1, true);
        if (continued) input("SSDTemp", carried);
        int status = -1;
        auto* m = build(section(1, 60), status);
        EXPECT_EQ(status, 0) << log();
        if (!continued)
            for (int hour = 1; hour <= 24; ++hour) {
                (*grid("sunshine_duration"))[1][1] = 0.1 * (hour % 9);
                m->computePotentialEvapotranspiration(hour, 21, 6, 2021);
            }
        const double carry = at("SSDTemp", 1, 1);
        for (int hour = 1; hour <= 3; ++hour) {
            m->computePotentialEvapotranspiration(hour, 22, 6, 2021);
            out.push_back(at("pot_transpiration0", 1, 1));
        }
        out.push_back(carry);
        clearModules();
        return out;
    };
    const std::vector<double> through = nightAfter(false, 0);
    const double carried = through.back();
    ASSERT_NE(carried, 0.5);
    EXPECT_EQ(nightAfter(true, carried), through);
    EXPECT_NE(nightAfter(true, 0.5), through);
}

TEST_F(EtpTest, DailyMethodsClipAtZeroAndRepeatTheCellTotalInLayerOne) {
    const double pecJune = 1.3, fhJune = 0.28;
    struct Case {
        const char* name;
        int method;
        double t;
        double expected;  // -1: from the Hamon formula with the module's day fraction
    };
    const std::vector<Case> cases = {
        {"Hamon", 2, 15, -1},
        {"Wendling below -22 degrees", 3, -30, 0},
        {"Haude capped", 4, 40, 7},
        {"Haude", 4, 10, fhJune * 6.11 * std::exp(17.62 * 10 / (10 + 243.12)) * (1 - 0.3)},
    };
    for (const Case& c : cases) {
        model(1, 1, 1);
        (*grid("temperature"))[1][1] = c.t;
        input("temperature_14", c.t);
        input("air_humidity_14", 0.3);
        int status = -1;
        auto* m = build(section(c.method, 1440), status);
        ASSERT_EQ(status, 0) << c.name << log();
        m->computePotentialEvapotranspiration(24, 15, 6, 2021);
        double expected = c.expected;
        if (expected < 0) {
            const double es = 6.1078 * std::exp(17.269 * c.t / (c.t + 237.3));
            expected = 0.1651 * 2 * m->dayFraction * 216.7 * es / (c.t + 273.3) * pecJune;
        }
        EXPECT_NEAR(at("pot_transpiration0", 1, 1), expected, 1e-9) << c.name;
        EXPECT_EQ(at("pot_transpiration1", 1, 1), at("pot_transpiration0", 1, 1)) << c.name;
        EXPECT_EQ(at("potential_InterceptionEvap1", 1, 1), at("pot_transpiration0", 1, 1));
        clearModules();
    }
}

TEST_F(EtpTest, DailyStepsSplitTheTemperatureIntoDayAndNight) {
    model(1, 1, 1, true);
    auto* night = input("temperature_night", 10);
    (*grid("temperature"))[1][1] = 10;
    (*elevation)[1][1] = 1000;
    int status = -1;
    auto* m = build(section(1, 1440), status);
    ASSERT_EQ(status, 0) << log();
    m->computePotentialEvapotranspiration(24, 15, 6, 2021);
    // June's amplitude at day 15, its annual shift, the relative radiation of s = 0.7.
    const double amplitude = 7, shift = 0.1 * std::cos((151 + 15) / 365.0 * 2 * 3.14159265359);
    const double r = 0.2 + 1.0 * 0.7 - 0.3 * 0.49 + 0.1 * 0.343;
    const double x = r * amplitude * std::exp(-1000.0 / 5000);
    EXPECT_NEAR((*grid("temperature"))[1][1], 10 + (0.6 + shift) * x, 1e-9);
    EXPECT_NEAR((*night)[1][1], 10 - (0.4 - shift) * x, 1e-9);
}

TEST_F(EtpTest, ResponseUnitsTakeTheValuesOfTheirMasterCell) {
    model(2, 2, 1);
    std::vector<hruentry> units(2);
    units[1].row = 1;
    units[1].col = 1;
    setup.hruMode = 1;
    setup.hruList = &units;
    auto* hru = input("HydrologicResponseUnits", 1);
    auto* master = input("MasterHydrologicResponseUnits", kNodata);
    (*master)[1][1] = 1;
    (*grid("wind_speed"))[1][1] = 6;
    int status = -1;
    auto* m = build(section(1, 60), status);
    ASSERT_EQ(status, 0) << log();
    m->computePotentialEvapotranspiration(13, 21, 6, 2021);
    for (const char* n : {"pot_transpiration0", "pot_transpiration1", "potential_evaporation",
                          "AspectCorrectedGlobalRadiation", "cloudiness"})
        EXPECT_EQ(at(n, 2, 2), at(n, 1, 1)) << n;
    EXPECT_GT(at("pot_transpiration1", 1, 1), 0);
    // A unit outside the list ends the run.
    (*hru)[2][1] = 7;
    console.str("");
    EXPECT_EQ(codeOf([&] { m->computePotentialEvapotranspiration(14, 21, 6, 2021); }), 33);
    EXPECT_NE(log().find("has no entry in the list of response units"), std::string::npos);
}

// Hourly steps and daily ones (whose clear-sky sum comes from a series fitted over the
// step's pressures) give the same bits on 1 and on 4 threads.
TEST_F(EtpTest, ResultsDoNotDependOnTheThreadCount) {
    for (int minutes : {60, 1440}) {
        const std::vector<double> one = layeredSteps(1, minutes, 40, false);
        const std::vector<double> many = layeredSteps(4, minutes, 40, false);
        omp_set_num_threads(2);
        ASSERT_EQ(one.size(), many.size());
        EXPECT_EQ(std::memcmp(one.data(), many.data(), one.size() * sizeof(double)), 0) << minutes;
    }
}

// Rows taken four and eight cells at a time on processors with AVX2 and AVX-512 give the
// same bits as two at a time (a processor without a width takes the widest it has): rows
// whose width leaves a remainder, lake cells, cells without a second layer (whose leaf
// area lies beyond the fast exp), nights, dawns and daily steps.
TEST_F(EtpTest, WideRowsGiveTheSameBitsAsNarrowOnes) {
    for (int minutes : {60, 180, 1440}) {
        verdunstungsmodellklasse::allowVectorLanes(vecmath::Lanes::two);
        const std::vector<double> narrow = layeredSteps(2, minutes, 43, true);
        for (vecmath::Lanes lanes : {vecmath::Lanes::four, vecmath::Lanes::eight}) {
            verdunstungsmodellklasse::allowVectorLanes(lanes);
            const std::vector<double> wide = layeredSteps(2, minutes, 43, true);
            ASSERT_EQ(narrow.size(), wide.size());
            EXPECT_EQ(std::memcmp(narrow.data(), wide.data(), narrow.size() * sizeof(double)), 0)
                << minutes << " minutes, " << static_cast<int>(lanes) << " lanes";
        }
    }
}

// A row longer than two blocks of columns gives every cell the bits it gets in a grid of
// short rows, and its zone sums add every cell once in column order. The inputs vary
// from cell to cell; every 9th cell has no second layer and every 13th lies outside.
TEST_F(EtpTest, RowsLongerThanABlockGiveEachCellItsOwnValues) {
    const int n = 2 * verdunstungsmodellklasse::kRowBlock + 37, shortRow = 43;
    const int shortRows = (n + shortRow - 1) / shortRow;
    struct Step {
        std::vector<double> values;  // per output grid, the cells 0..n-1
        double count = 0, sum = 0;   // the zone sums of the etp statistics of layer 0
    };
    auto run = [&](int nrows, int ncols) {
        model(nrows, ncols, 2);
        auto at = [&](int i) { return std::pair<int, int>{i / ncols + 1, i % ncols + 1}; };
        for (int r = 1; r <= nrows; ++r)
            for (int c = 1; c <= ncols; ++c) (*zoneGrid)[r][c] = kNodata;
        for (int i = 0; i < n; ++i) {
            const auto [r, c] = at(i);
            (*zoneGrid)[r][c] = i % 13 == 5 ? kNodata : 1;
            (*elevation)[r][c] = 300 + 3 * i;
            (*grid("temperature"))[r][c] = 2 + 0.05 * i;
            (*grid("wind_speed"))[r][c] = 0.5 + 0.01 * i;
            (*grid("global_radiation"))[r][c] = 10 * (i % 37);
            (*grid("leaf_area_index1"))[r][c] = 0.5 + 0.01 * i;
            if (i % 9 == 4) (*grid("landuse2"))[r][c] = kNodata;
        }
        std::string control = section(1, 60);
        control.replace(control.find("etp.stat 0"), 10, "etp.stat 1001");
        int status = -1;
        auto* m = build(control, status);
        EXPECT_EQ(status, 0) << log();
        m->computePotentialEvapotranspiration(11, 2, 5, 2021);
        Step step;
        for (Matrix g : {m->potentialTranspiration[0], m->potentialTranspiration[1],
                         m->potentialTranspiration[2], m->potentialInterceptionEvap[0],
                         m->potentialInterceptionEvap[1], m->potentialInterceptionEvap[2],
                         m->potentialEvaporation, m->correctedRadiation, m->cloudinessGrid})
            for (int i = 0; i < n; ++i) {
                const auto [r, c] = at(i);
                step.values.push_back(g[r][c]);
            }
        step.count = m->etpStatistics[0].file->zones[1].n;
        step.sum = m->etpStatistics[0].file->zones[1].sx;
        clearModules();
        return step;
    };
    const Step longRow = run(1, n), shortRows43 = run(shortRows, shortRow);
    ASSERT_EQ(longRow.values.size(), shortRows43.values.size());
    EXPECT_EQ(std::memcmp(longRow.values.data(), shortRows43.values.data(),
                          longRow.values.size() * sizeof(double)),
              0);
    double count = 0, sum = 0;
    for (int i = 0; i < n; ++i)
        if (i % 13 != 5) {
            count += 1;
            sum += longRow.values[static_cast<size_t>(i)];
        }
    EXPECT_EQ(longRow.count, count);
    EXPECT_EQ(longRow.sum, sum);
}

// The zone sums of the statistics after a step: every cell of the zone grid once, in the
// zone it lies in (zones 1 and 2 alternate in blocks along each row), a layer cell without
// land use adding 0, a cell outside the zone grid adding nothing.
TEST_F(EtpTest, StatisticsSumTheCellsOfTheStep) {
    model(30, 40, 2);
    useTwoZones();
    for (int r = 1; r <= 30; ++r)
        for (int c = 1; c <= 40; ++c) {
            (*zoneGrid)[r][c] = (c + r) / 7 % 2 == 0 ? 1 : 2;
            (*elevation)[r][c] = 400 + 15 * r + 7 * c;
            (*grid("temperature"))[r][c] = 5 + 0.3 * r - 0.1 * c;
            (*grid("wind_speed"))[r][c] = 0.5 + 0.1 * c;
            (*grid("global_radiation"))[r][c] = 20 * ((r * 7 + c) % 30);
            (*grid("landuse2"))[r][c] = (r + c) % 5 == 0 ? kNodata : 1;
        }
    (*zoneGrid)[3][4] = kNodata;
    std::vector<ZoneStatistic> cases;
    ASSERT_NO_FATAL_FAILURE(stepWithStatistics(cases));
    for (const ZoneStatistic& c : cases)
        for (int zone = 1; zone <= 2; ++zone) {
            double n = 0, sx = 0;
            for (int r = 1; r <= 30; ++r)
                for (int col = 1; col <= 40; ++col) {
                    if ((*zoneGrid)[r][col] != zone) continue;
                    n += 1;
                    if (!c.landuse || c.landuse[r][col] != kNodata) sx += c.values[r][col];
                }
            ASSERT_TRUE(std::isfinite(sx) && sx > 0) << c.what << " " << zone;
            EXPECT_EQ(c.file->zones[zone].n, n) << c.what << " " << zone;
            EXPECT_NEAR(c.file->zones[zone].sx, sx, 1e-12 * std::fabs(sx)) << c.what << " " << zone;
        }
}

// The zone sums of every statistic of a long row add its cells one by one in column order,
// bit for bit: a run of one zone longer than a block, then short runs of two zones with
// cells outside among them, and cells without the second layer.
TEST_F(EtpTest, ZoneSumsAddTheCellsOfEachStatisticInColumnOrder) {
    const int n = 2 * verdunstungsmodellklasse::kRowBlock + 37;
    model(1, n, 2);
    useTwoZones();
    for (int c = 1; c <= n; ++c) {
        (*zoneGrid)[1][c] = c < 150 ? 1 : (c / 11) % 2 + 1;
        if (c > 150 && c % 13 == 5) (*zoneGrid)[1][c] = kNodata;
        (*elevation)[1][c] = 300 + 3 * c;
        (*grid("temperature"))[1][c] = 2 + 0.05 * c;
        (*grid("wind_speed"))[1][c] = 0.5 + 0.01 * c;
        (*grid("global_radiation"))[1][c] = 10 * (c % 37) + 5;
        (*grid("leaf_area_index1"))[1][c] = 0.5 + 0.01 * c;
        if (c % 9 == 4) (*grid("landuse2"))[1][c] = kNodata;
    }
    std::vector<ZoneStatistic> files;
    ASSERT_NO_FATAL_FAILURE(stepWithStatistics(files));
    for (size_t f = 0; f < files.size(); ++f)
        for (int zone = 1; zone <= 2; ++zone) {
            double count = 0, sum = 0;
            for (int c = 1; c <= n; ++c)
                if ((*zoneGrid)[1][c] == zone) {
                    count += 1;
                    // A cell without the layer holds 0 there.
                    sum += files[f].values[1][c];
                }
            ASSERT_NE(files[f].file, nullptr) << f;
            EXPECT_EQ(files[f].file->zones[zone].n, count) << f << " " << zone;
            EXPECT_EQ(files[f].file->zones[zone].sx, sum) << f << " " << zone;
        }
}

}  // namespace
