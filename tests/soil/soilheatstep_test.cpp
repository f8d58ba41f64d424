// Soil heat in the soil step: conduction of a saturated column at rest against the
// periodic analytical solution and the steady profile, the first temperatures, the heat
// sub-step counts with their alignment, thresholds and thaw depths, and thread counts.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <numbers>
#include <string>
#include <tuple>
#include <vector>

#include "core/korvoerror.h"
#include "core/riverflowtable.h"
#include "core/tracerentry.h"
#include "soil/saturatedzone.h"
#include "soil/soilthaw.h"
#include "soil/ttop.h"
#include "soil/unsatzon.h"
#include "soilfixture.h"
#include "support/modelfixture.h"
#include "tables/landuseentry.h"
#include "unsatzonsection.h"

namespace {

using testsupport::kNodata;
using testsupport::TestGrid;

// kRows x kCols saturated columns (the table in layer 1, no baseflow, no rain) of 100 m
// cells, warm or frozen after the heat values given; the tests look at row 1 unless they
// need more rows.
class HeatStep : public testsupport::OneZoneModelFixture {
  public:
    using testsupport::OneZoneModelFixture::log;
    using testsupport::OneZoneModelFixture::place;
    using testsupport::OneZoneModelFixture::table;
    static constexpr int kRows = 3, kCols = 3;
    HeatStep()
        : zoneGrid(kRows, kCols, 1),
          elevation(kRows, kCols, 500),
          slope(kRows, kCols, 0),
          riverDepth(kRows, kCols, 0.15),
          riverWidth(kRows, kCols, 5),
          riverLinks(kRows, kCols, 0),
          kolmation(kRows, kCols, 1e-5) {
        previous = std::filesystem::current_path();
        std::filesystem::current_path(dir.path());
        describeModel(kRows, kCols, 100, 8);
        place(1, "zonegrid", zoneGrid.get(), "zones.asc");
        place(2, "[elevation_model]", elevation.get(), "dem.asc");
        place(3, "zonegrid_soilmodel", zoneGrid.get(), "zones.asc");
        place(4, "slope_angle", slope.get(), "slope.asc");
        landuse.assign(2, landuseentry{});
        landuse[1].RootDist = 1;
        landuse[1].HReduDry = 3.45;
        landuse[1].TReduWet = 0.95;
        landuse[1].LimitReduWet = 0.5;
        setup.landuseTable = landuse.data();
        inputs.placeRequired(1);
        precipitation = &inputs.place("precipitation", 0);
        air = &inputs.place("temperature", 0);
        lower = &inputs.place("T_Lower_Boundary_Condition", 0);
    }
    ~HeatStep() override {
        m.reset();
        std::filesystem::current_path(previous);
    }

    static soiltest::SectionValues saturated() {
        soiltest::SectionValues v;
        v.iniGwLevel = 1e9;  // the table in layer 1
        v.table = "1\n1\n1\n1\n1\n0\n0\n";
        return v;
    }
    void build(const soiltypeentry& soil, const soiltest::HeatValues& h) {
        soiltest::SectionValues v = saturated();
        v.after = soiltest::heatSection(h);
        buildWith(soil, v, 1);
    }
    // With a second soil type, the cells take types 1 and 2 in a checkerboard.
    void buildWith(const soiltypeentry& soil, const soiltest::SectionValues& v, int subSteps,
                   const soiltypeentry* second = nullptr) {
        soils.assign(second ? 3 : 2, soiltypeentry{});
        soils[0].code = second ? 2 : 1;
        soils[1] = soil;
        if (second) soils[2] = *second;
        setup.soilTable = soils.data();
        for (int p = 1; second && p <= table.highestUsed(); ++p)
            if (table[p].internalName == "soil_types")
                for (int r = 1; r <= kRows; ++r)
                    for (int c = 1; c <= kCols; ++c) table[p].data[r][c] = 1 + (r + c) % 2;
        writeControl(soiltest::unsatzonSection(v));
        int status = -1;
        m = std::make_unique<unsatzonmodellklasse>(setup, "unsatzon_model", status, subSteps);
        ASSERT_EQ(status, 0) << log();
        m->selectWaterInput(false);
        m->initTracers(status, 0, nullptr, nullptr, 0);
        ASSERT_EQ(status, 0) << log();
    }
    // The module beside the groundwater model as a run sets it up: the river grids (links
    // to subbasin 1 in column 2), the top aquifer layer as thick as the soil and, with a
    // tracer, its concentration there; tracer is the one tracer's entry, or none.
    void buildBesideGroundwater(const soiltypeentry& soil, const soiltest::SectionValues& v,
                                int subSteps, const tracerentry* tracer) {
        soils.assign(2, soiltypeentry{});
        soils[0].code = 1;
        soils[1] = soil;
        setup.soilTable = soils.data();
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= kCols; ++c) {
                riverLinks[r][c] = c == 2 ? 1 : 0;
                if (c != 2) riverDepth[r][c] = riverWidth[r][c] = 0;
            }
        int p = 300;
        for (auto [name, grid] : {std::pair{"river_depth", &riverDepth},
                                  {"river_width", &riverWidth},
                                  {"river_links", &riverLinks},
                                  {"kolmation", &kolmation}})
            place(p++, name, grid->get(), std::string(name) + ".asc");
        double depth = 0;
        for (int k = 1; k <= soil.layerCount; ++k) depth += soil.thickness[k];
        inputs.place("aquifer_thickness_1", depth);
        inputs.place("gw_storage_coeff_1", 0.1);
        tracers.assign(tracer ? 2 : 1, tracerentry{});
        if (tracer) {
            tracers[1] = *tracer;
            inputs.place("concflux_tracer_1_input", tracer->soilini);  // the rain
            inputs.place("concstor_tracer_1_layer_1_groundwater_flow", tracer->gwini);
        }
        // The baseflow statistic sums what the routing gets (its file on).
        writeControl(
            testsupport::replaced(soiltest::unsatzonSection(v), "qb.txt 0", "qb.txt 1001"));
        int status = -1;
        m = std::make_unique<unsatzonmodellklasse>(setup, "unsatzon_model", status, subSteps);
        ASSERT_EQ(status, 0) << log();
        m->selectWaterInput(false);
        m->groundwaterActive = 1;
        m->initTracers(status, tracer ? 1 : 0, tracers.data(), nullptr, 0);
        ASSERT_EQ(status, 0) << log();
    }
    // One hourly step numbered i from 0 (day 1, hour 1 first).
    void step(int i) {
        const int day = 1 + i / 24, hour = 1 + i % 24;
        m->startTimeStep(hour, day, 6, 2020);
        m->runTimeStep(hour, day, 6, 2020);
    }
    Matrix grid(const std::string& n) {
        for (int p = 1; p <= GridTable::kLastUsable; ++p)
            if (table[p].internalName == n) return table[p].data;
        return nullptr;
    }
    double temperature(int c, int k) const { return m->grids.soilTemperature[1][c][k]; }
    // Runs run (which builds the module) with 1 and with 3 threads and expects the same
    // bytes of the values it returns.
    template <class Run>
    void expectSameForOneAndThreeThreads(Run run) {
        std::vector<double> results[2];
        for (int i : {0, 1}) {
            const int before = omp_get_max_threads();
            omp_set_num_threads(i == 0 ? 1 : 3);
            results[i] = run();
            m.reset();
            omp_set_num_threads(before);
        }
        ASSERT_EQ(results[0].size(), results[1].size());
        EXPECT_EQ(
            std::memcmp(results[0].data(), results[1].data(), results[0].size() * sizeof(double)),
            0);
    }
    // Air, lower boundary and every layer at t; the first step keeps them.
    void uniformTemperature(double t) {
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= kCols; ++c) {
                (*air)[r][c] = (*lower)[r][c] = t;
                for (int k = 0; k <= m->layerCount; ++k) m->grids.soilTemperature[r][c][k] = t;
            }
        m->firstTemperature = false;
    }
    double columnWater(int r, int c) const {
        double w = 0;
        for (int k = 1; k <= soils[1].layerCount; ++k)
            w += 1000 * m->grids.theta[r][c][k] * soils[1].thickness[k];
        return w;
    }
    // A river 0.15 m deep and 5 m wide with a bed of kolmation 1e-5 1/s in the cells whose
    // "river_links" is 1, beside a groundwater model that leaves no baseflow; the river
    // grids of the groundwater model's set-up.
    void addRiver() {
        inputs.place("river_infiltration", 0);
        inputs.place("river_exfiltration", 0);
        m->grids.riverDepth = riverDepth.get();
        m->grids.riverWidth = riverWidth.get();
        m->grids.riverLinks = riverLinks.get();
        m->grids.kolmation = kolmation.get();
        m->allocateRiverRecords();
        m->groundwaterActive = 1;
        m->water.groundwaterModel = true;
    }
    // The record of subbasin 1 as the routing fills it at the start of a step.
    void fillRiver(double flow) {
        riverflowrecord& r = (*m->riverTable)[1];
        r.flowm3s = flow;
        r.speed = 1;
        r.area = 1;
        r.flow_mm[0] = flow * 3600 / 1000;  // mm over 1 km2
        r.riverInfiltration = r.secondAccumulator = 0;
    }
    // One driver sub-step with the groundwater model's baseflow of 0.
    void subStep(int hour) {
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= kCols; ++c) m->grids.baseflow[r][c] = 0;
        m->runTimeStep(hour, 1, 6, 2020);
    }

    std::filesystem::path previous;
    TestGrid zoneGrid, elevation, slope, riverDepth, riverWidth, riverLinks, kolmation;
    std::vector<tracerentry> tracers;  // 1..count, as the module keeps a pointer
    std::vector<soiltypeentry> soils;
    std::vector<landuseentry> landuse;
    soiltest::InputGridSet inputs{table, kRows, kCols};
    TestGrid* precipitation = nullptr;
    TestGrid* air = nullptr;
    TestGrid* lower = nullptr;
    std::unique_ptr<unsatzonmodellklasse> m;
};

struct MethodCase {
    const char* name;
    int method;
    double longest;  // s: the heat sub-step
};

class Conduction : public HeatStep, public ::testing::WithParamInterface<MethodCase> {
  public:
    // Saturated loam columns of the given layers under the case's method.
    void buildColumn(int layers, double dz) {
        soiltest::HeatValues h;
        h.method = GetParam().method;
        h.longest = GetParam().longest;
        build(soiltest::uniformSoil(layers, dz, soiltest::kLoam, 1e-6), h);
    }
};

// Saturated loam: theta = theta_s in every layer, so lambda and C are the same everywhere.
// lambda = lambda_s^(1 - phi) lambda_w^phi, C = phi rho_w c_w + rho_dry c_dry.
constexpr double kPhi = 0.43;
const double kLambda = std::pow(2.0, 1 - kPhi) * std::pow(0.5562, kPhi);
constexpr double kCapacity = kPhi * 1000 * 4187 + 1500 * 800;

// A daily sinusoid at the surface: amplitude A exp(-z/D) and lag z/D at depth z,
// D = sqrt(2 lambda / (C omega)).
TEST_P(Conduction, DailyWaveFollowsTheAnalyticalSolution) {
    const MethodCase& p = GetParam();
    const int layers = 40;
    const double dz = 0.025;
    buildColumn(layers, dz);
    const double mean = 10, amplitude = 5, omega = 2 * std::numbers::pi / 86400;
    for (int c = 1; c <= kCols; ++c) (*lower)[1][c] = mean;
    const int days = 5, n = 24;
    std::vector<std::vector<double>> lastDay(layers + 1, std::vector<double>(n));
    for (int i = 0; i < days * n; ++i) {
        // Each hour holds the value of its middle.
        const double mid = (i + 0.5) * 3600;
        for (int c = 1; c <= kCols; ++c) (*air)[1][c] = mean + amplitude * std::sin(omega * mid);
        step(i);
        if (i >= (days - 1) * n)
            for (int k = 1; k <= layers; ++k) lastDay[k][i % n] = temperature(2, k);
    }
    for (int k = 1; k <= layers; ++k)
        // Layer 1 holds the table a little below saturation: C there is 0.4 % lower.
        ASSERT_NEAR(m->grids.theta[1][2][k], kPhi, 0.005) << "the column must stay at rest " << k;
    // The held hourly values carry the sinusoid with amplitude A sin(x)/x, x = omega 1800 s.
    const double x = omega * 1800;
    const double forcing = amplitude * std::sin(x) / x;
    const double D = std::sqrt(2 * kLambda / (kCapacity * omega));
    for (int k = 1; k <= layers; ++k) {
        const double z = (k - 0.5) * dz;
        if (z > 2.5 * D) break;
        double a = 0, b = 0;
        for (int j = 0; j < n; ++j) {
            const double t = ((days - 1) * n + j + 1) * 3600.0;
            a += 2.0 / n * lastDay[k][j] * std::sin(omega * t);
            b += 2.0 / n * lastDay[k][j] * std::cos(omega * t);
        }
        const double ratio = std::hypot(a, b) / forcing;
        const double lag = std::atan2(-b, a);
        // Discretisation: layers of dz / D = 0.19 and heat sub-steps of omega dt <= 0.02.
        // Layer 1 (900 s to equilibrate) follows the held value of the hour just ended, so
        // its samples lag by up to half an hour more.
        EXPECT_NEAR(ratio, std::exp(-z / D), 0.01) << p.name << " layer " << k;
        EXPECT_NEAR(lag, z / D, 0.04 + (k == 1 ? x : 0)) << p.name << " layer " << k;
    }
}

// Fixed air and lower temperatures: the profile becomes linear between them.
TEST_P(Conduction, SteadyProfileIsLinear) {
    const MethodCase& p = GetParam();
    const int layers = 10;
    const double dz = 0.05;
    buildColumn(layers, dz);
    for (int c = 1; c <= kCols; ++c) {
        (*air)[1][c] = 20;
        (*lower)[1][c] = 2;
    }
    for (int i = 0; i < 96; ++i) step(i);
    for (int k = 1; k <= layers; ++k) {
        const double z = (k - 0.5) * dz;
        EXPECT_NEAR(temperature(2, k), 20 + (2 - 20) * z / (layers * dz), 1e-3)
            << p.name << " layer " << k;
    }
}

INSTANTIATE_TEST_SUITE_P(Methods, Conduction,
                         ::testing::Values(MethodCase{"explicit", 1, 300},
                                           MethodCase{"implicit", 11, 300}),
                         [](const auto& info) { return std::string(info.param.name); });

// The first step sets the profile between the air and the lower boundary by the height of
// each layer's middle; a nodata cell gets nodata.
TEST_F(HeatStep, FirstStepSetsTheProfileFromAirAndLowerBoundary) {
    zoneGrid[1][3] = kNodata;
    build(soiltest::makeSoil({0.1, 0.3, 0.6}, {soiltest::kLoam}, {1e-6}), {});
    (*air)[1][1] = 8;
    (*lower)[1][1] = 2;
    m->startTimeStep(1, 1, 6, 2020);
    // Middles at 0.05, 0.25 and 0.7 m of a 1 m column: T = 2 A + 8 (1 - A), A = depth.
    const double expected[] = {2, 7.7, 6.5, 3.8};
    for (int k = 0; k <= 3; ++k) EXPECT_NEAR(temperature(1, k), expected[k], 1e-12) << k;
    for (int k = 1; k <= 3; ++k) EXPECT_EQ(temperature(3, k), kNodata) << k;
}

// Heat sub-steps from the trial change and the step limits, then their alignment with one
// water sub-step.
TEST(HeatSubSteps, CountAndAlignment) {
    const struct {
        const char* name;
        double change, tAir, t1, seconds, shortest, longest;
        int k, heat, water, perWater;
    } cases[] = {
        // Tair = T1: only the shortest step stops the growth: 86400 / 1440 = 60.
        {"air at the top layer", 0.5, 3, 3, 86400, 60, 1800, 1440, 1441, 1, 1441},
        // No trial change: the longest step alone; k > 2 m gives (k / m + 1) m.
        {"no change, daily", 0, 3, 1, 86400, 60, 1800, 48, 49, 1, 49},
        // 3600 / 2 = 1800 is not above 1800; k = 2 > m = 1 makes m = 2.
        {"no change, hourly", 0, 3, 1, 3600, 60, 1800, 2, 2, 2, 1},
        // A small change: one sub-step of the whole hour is too long.
        {"small change, hourly", 0.1, 5, 1, 3600, 60, 7200, 1, 1, 1, 1},
        // A change of 8 with Tair - T1 = 4: k grows while 8 > |0.25 * 4 * k|.
        {"large change", 8, 5, 1, 3600, 60, 7200, 8, 9, 1, 9},
    };
    for (const auto& c : cases) {
        const int k =
            soilcolumn::heatSubStepCount(c.change, c.tAir, c.t1, c.seconds, c.shortest, c.longest);
        EXPECT_EQ(k, c.k) << c.name;
        const soilcolumn::SubStepCounts s = soilcolumn::alignSubSteps(k, 1);
        EXPECT_EQ(s.heat, c.heat) << c.name;
        EXPECT_EQ(s.water, c.water) << c.name;
        EXPECT_EQ(s.heatPerWater, c.perWater) << c.name;
    }
}

// Thaw depths of a column of four 0.5 m layers (surface at 100 m, middles at 99.75,
// 99.25, 98.75 and 98.25 m) with threshold -0.1 everywhere.
TEST(ThawDepth, CrossingsAndTheBottom) {
    const double z[] = {100, 99.5, 99, 98.5, 98};
    const double thr[] = {-0.1, -0.1, -0.1, -0.1, -0.1};
    const double dz[] = {0, 0.5, 0.5, 0.5, 0.5};
    const struct {
        const char* name;
        double t[5];
        double tLow;
        double depth, frozenFromLayer2;
    } cases[] = {
        // Crossing between the middles of layers 1 and 2, 1.0 / 1.1 of the way down.
        {"thawed top", {0, 0.9, -0.2, -1, -1}, -2, -(0.25 + 0.5 * 1.0 / 1.1), 1.5},
        {"all frozen", {0, -1, -1, -1, -1}, -2, 0, 1.5},
        // Two crossings: the deeper one (layers 3 and 4, halfway: 1.25 + 0.25) holds; layer
        // 3 ends at that depth, so only layer 4 counts as frozen below it.
        {"two crossings", {0, 1, -1, 0.9, -1.1}, -2, -1.5, 0.5},
        // Warm to the bottom with the threshold above the lower boundary: the whole column.
        {"thawed column", {0, 3, 2, 1, 0.5}, -0.5, -2, 0},
        // Warm but the lower boundary above the threshold: no bottom rule.
        {"warm boundary", {0, 3, 2, 1, 0.5}, 1, 0, 0},
    };
    for (const auto& c : cases) {
        const double d = soilcolumn::thawDepth(4, c.t, thr, z, c.tLow);
        EXPECT_NEAR(d, c.depth, 1e-12) << c.name;
        EXPECT_NEAR(soilcolumn::frozenThicknessBelowTable(4, c.t, thr, z, dz, d, 2),
                    c.frozenFromLayer2, 1e-12)
            << c.name;
    }
}

// The threshold is the first table temperature -k 10 / N whose liquid saturation is at
// most se; with the fine table of a soil the saturation falls with the temperature.
TEST(ThawDepth, ThresholdIsTheFirstTableEntryAtOrBelowTheSaturation) {
    soiltypeentry soil = soiltest::uniformSoil(2, 0.1, soiltest::kSand, 1e-5);
    for (int j = 0; j <= 2; ++j) soil.buildSuctionTables(j, 1.22);
    for (double se : {0.9, 0.5, 0.1}) {
        const std::vector<double> thr = soilcolumn::thresholdTemperatures(soil, se);
        const double* tbl = soil.saturationTable(1);
        const int n = soil.suctionTableSize;
        int k = 1;
        while (k < n && tbl[k] > se) ++k;
        EXPECT_DOUBLE_EQ(thr[1], -k * 10.0 / n) << se;
        EXPECT_EQ(thr[0], thr[1]);
        EXPECT_LE(tbl[k], se);
        if (k > 1) {
            EXPECT_GT(tbl[k - 1], se);
        }
    }
}

// A heat run with rain on a freezing column gives the same bytes with 1 and 3 threads.
TEST_F(HeatStep, ResultsDoNotDependOnTheThreadCount) {
    expectSameForOneAndThreeThreads([&] {
        soiltest::HeatValues h;
        h.method = 12;
        build(soiltest::uniformSoil(8, 0.1, soiltest::kLoam, 1e-5), h);
        for (int c = 1; c <= kCols; ++c) {
            (*air)[1][c] = -5 + 3 * c;
            (*lower)[1][c] = 1;
        }
        for (int i = 0; i < 12; ++i) step(i);
        std::vector<double> state;
        Matrix thaw = grid("ThawDepthTMod");
        for (int c = 1; c <= kCols; ++c) {
            for (int k = 0; k <= 8; ++k) state.push_back(temperature(c, k));
            for (int k = 0; k <= 8; ++k) state.push_back(m->grids.theta[1][c][k]);
            state.push_back(thaw[1][c]);
        }
        return state;
    });
}

// A row's columns wait for each other after their last Richards iteration and have their
// heat passes solved side by side; dump mode solves each column at once (after a trial over
// all layers). Frozen, freezing and warm columns under rain end with the same bytes either
// way: saturated ones of one texture, and unsaturated ones of layers of three textures over a
// deep table, some far below the freezing curve's end, with heat sub-step counts that the
// trial's change sets.
TEST_F(HeatStep, ColumnsSolvedSideBySideEndAsColumnsSolvedAlone) {
    const struct {
        const char* name;
        int method;
        bool saturated;
        double shortest, coldest;  // s; the air of the first cell, degC
        bool twoSoils = false;     // a second soil type: a lane's column changes its type
    } cases[] = {
        {"saturated, method 11", 11, true, 60, -6},
        {"saturated, method 12", 12, true, 60, -6},
        {"unsaturated, method 11", 11, false, 1, -30},
        {"unsaturated, method 12", 12, false, 1, -30},
        {"unsaturated, two soil types", 12, false, 1, -30, true},
    };
    for (const auto& k : cases) {
        auto run = [&](bool dump) {
            soiltest::HeatValues h;
            h.method = k.method;
            h.shortest = k.shortest;
            h.longest = 600;  // several heat passes per water sub-step
            soiltest::SectionValues v = saturated();
            if (!k.saturated) v.iniGwLevel = 2;
            v.after = soiltest::heatSection(h);
            // The sand's porosity is that of the loam and above the clay's.
            const soiltypeentry sand =
                soiltest::makeSoil({0.05, 0.1, 0.15, 0.1, 0.1}, {soiltest::kSand}, {3e-5});
            buildWith(k.saturated ? soiltest::uniformSoil(5, 0.1, soiltest::kLoam, 1e-5)
                                  : soiltest::makeSoil(std::vector<double>(5, 0.1),
                                                       {soiltest::kLoam, soiltest::kClay,
                                                        soiltest::kSand, soiltest::kLoam},
                                                       {1e-5}),
                      v, 1, k.twoSoils ? &sand : nullptr);
            m->setDumpMode(dump, false);
            for (int r = 1; r <= kRows; ++r)
                for (int c = 1; c <= kCols; ++c) {
                    const int i = kCols * (r - 1) + c - 1;
                    (*air)[r][c] = k.coldest + (5.2 - k.coldest) * i / (kRows * kCols - 1);
                    (*lower)[r][c] = 2;
                    (*precipitation)[r][c] = 0.5;
                }
            for (int i = 0; i < 4; ++i) step(i);
            std::vector<double> state;
            Matrix thaw = grid("ThawDepthTMod");
            for (int r = 1; r <= kRows; ++r)
                for (int c = 1; c <= kCols; ++c) {
                    for (int j = 0; j <= 5; ++j) state.push_back(m->grids.soilTemperature[r][c][j]);
                    for (int j = 0; j <= 5; ++j) state.push_back(m->grids.theta[r][c][j]);
                    state.push_back(thaw[r][c]);
                }
            m.reset();
            return state;
        };
        const std::vector<double> together = run(false), alone = run(true);
        ASSERT_EQ(together.size(), alone.size());
        for (size_t i = 0; i < together.size(); ++i)
            EXPECT_EQ(std::memcmp(&together[i], &alone[i], sizeof(double)), 0)
                << k.name << ", cell " << i / 13 << ", value " << i % 13 << ": " << together[i]
                << " against " << alone[i];
    }
}

// Between the heat passes of a water sub-step a layer above 0 degrees keeps its
// conductivity while its theta stays: after each change below, every layer's u, slope,
// lambda and C are those a first pass over the new state computes.
TEST_F(HeatStep, LayersAboveZeroKeepTheirConductivityOnlyWhileTheyMay) {
    const int L = 4;
    build(soiltest::uniformSoil(L, 0.1, soiltest::kLoam, 1e-5), soiltest::HeatValues{});
    const struct {
        const char* name;
        std::function<void(std::vector<double>& t, std::vector<double>& theta)> change;
    } cases[] = {
        {"nothing", [](auto&, auto&) {}},
        {"a warm layer warmer", [](auto& t, auto&) { t[4] = 6; }},
        {"a warm layer frozen", [](auto& t, auto&) { t[3] = -6; }},
        {"a frozen layer above 0", [](auto& t, auto&) { t[2] = 0.3; }},
        {"a warm layer at exactly 0", [](auto& t, auto&) { t[3] = 0; }},
        {"the water of a warm layer", [](auto&, auto& theta) { theta[4] *= 1 + 1e-15; }},
        {"the water of a frozen layer", [](auto&, auto& theta) { theta[1] -= 0.01; }},
    };
    struct Arrays {
        std::vector<double> u = std::vector<double>(L + 1), slope = u, lambda = u, c = u,
                            thetaKey = u, lambdaKey = u;
        unsatzonmodellklasse::CellHeat bind(double* t) {
            unsatzonmodellklasse::CellHeat h;
            h.t = t;
            h.u = u.data();
            h.slope = slope.data();
            h.lambda = lambda.data();
            h.c = c.data();
            h.thetaKey = thetaKey.data();
            h.lambdaKey = lambdaKey.data();
            h.perWater = 7;
            return h;
        }
    };
    for (const auto& k : cases) {
        std::vector<double> t = {0, -3, -0.5, 1.5, 4}, theta = {0.3, 0.35, 0.3, 0.25, 0.2};
        Arrays kept;
        unsatzonmodellklasse::CellHeat h = kept.bind(t.data());
        m->heatProperties(1, theta.data(), h);
        k.change(t, theta);
        m->heatProperties(1, theta.data(), h);
        Arrays fresh;
        unsatzonmodellklasse::CellHeat first = fresh.bind(t.data());
        m->heatProperties(1, theta.data(), first);
        for (int j = 1; j <= L; ++j)
            for (auto [name, a, b] : {std::tuple{"u", &kept.u, &fresh.u},
                                      {"slope", &kept.slope, &fresh.slope},
                                      {"lambda", &kept.lambda, &fresh.lambda},
                                      {"C", &kept.c, &fresh.c}})
                EXPECT_EQ(std::memcmp(&(*a)[j], &(*b)[j], sizeof(double)), 0)
                    << k.name << ", layer " << j << ", " << name << ": " << (*a)[j] << " against "
                    << (*b)[j];
    }
}

// The day end of the pre-SpinUp: (hour + shift) mod 24 = 0 or a step of a day or longer.
// A cell's n-factor is its land-use class's on the step's date: with fix points of the
// n-factor, each class its own, the temperatures are those of classes without fix points
// whose freezing and thawing n-factors are the classes' values on that date.
TEST_F(HeatStep, NFactorIsThatOfTheCellsClassOnTheStepsDate) {
    const landuseentry plain = landuse[1];
    const std::vector<double> nFactors[] = {{1.0, 0.5, 1.0}, {0.3, 0.9, 0.6}};
    const struct { int day, month; } dates[] = {{1, 6}, {20, 10}};
    for (const auto& date : dates) {
        std::vector<double> results[2];
        double values[3] = {0, 0, 0};
        for (const bool fallback : {false, true}) {
            landuse.assign(3, plain);
            landuse[0].code = 2;
            for (int k = 1; k <= 2; ++k) {
                landuseentry& e = landuse[static_cast<size_t>(k)];
                e.fixpointCount = 2;
                e.JulDays = {-66, 100, 300};
                e.nFactor = nFactors[k - 1];
                values[k] = e.getNFactor(nullptr, date.day, date.month, 2020);
                if (fallback) {
                    e.nFactor = {-1, -1, -1};
                    e.nf_freezing = e.nf_thawing = values[k];
                }
            }
            setup.landuseTable = landuse.data();
            build(soiltest::uniformSoil(6, 0.1, soiltest::kLoam, 1e-6), soiltest::HeatValues{});
            Matrix classes = grid("landuse1");
            for (int r = 1; r <= kRows; ++r) {
                classes[r][3] = 2;
                for (int c = 1; c <= kCols; ++c) {
                    (*air)[r][c] = r == 2 ? 4 : -6;  // thawing in row 2, freezing elsewhere
                    (*lower)[r][c] = 1;
                    for (int k = 0; k <= 6; ++k) m->grids.soilTemperature[r][c][k] = 1;
                }
            }
            m->firstTemperature = false;
            m->startTimeStep(12, date.day, date.month, 2020);
            m->runTimeStep(12, date.day, date.month, 2020);
            for (int r = 1; r <= kRows; ++r)
                for (int c = 1; c <= kCols; ++c)
                    for (int k = 1; k <= 6; ++k)
                        results[fallback].push_back(m->grids.soilTemperature[r][c][k]);
            m.reset();
        }
        EXPECT_NE(values[1], values[2]);
        ASSERT_EQ(results[0].size(), results[1].size());
        EXPECT_EQ(std::memcmp(results[0].data(), results[1].data(), results[0].size() * 8), 0)
            << "day " << date.day << "." << date.month;
        EXPECT_NE(results[0][0], results[0][2 * 6]) << "the classes' cells";
    }
}

TEST(PreSpinUp, DayEndRule) {
    const struct {
        const char* name;
        long hour;
        double shift, minutes;
        bool closes;
    } cases[] = {
        {"hourly 1..24, hour 24", 24, 0, 60, true},
        {"hourly 1..24, hour 23", 23, 0, 60, false},
        {"hourly 0..23, hour 0", 0, 0, 60, true},
        {"hourly 0..23, hour 23", 23, 0, 60, false},
        {"hourly, shift 1 h, hour 23", 23, 1, 60, true},
        {"daily 24", 24, 0, 1440, true},
        {"daily 0, shift 24 h", 0, 24, 1440, true},
        {"daily 12", 12, 0, 1440, true},
        {"hourly, shift 0.9 h truncated", 23, 0.9, 60, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(soilcolumn::closesDay(c.hour, c.shift, c.minutes), c.closes) << c.name;
}

// A year of hourly air temperatures: degree days, TTOP by (lambda_t nt TDD - nf lambda_f
// FDD) / (lambda_f 365 years) and the profile from it, per cell; the four grids take the
// free positions around an occupied one and leave the table again.
TEST_F(HeatStep, PreSpinUpSetsTheProfileFromTheTemperatureAtThePermafrostTop) {
    // Cumulative depths 0.1 .. 1.0 m at layer 7: reference layer n = 7, conductivities of
    // layer 7 / 3 = 2.
    const std::vector<double> dz = {0.1, 0.1, 0.1, 0.1, 0.2, 0.2, 0.2, 0.5, 0.5};
    const int N = static_cast<int>(dz.size()), n = 7, L = 2;
    landuse[1].nf_freezing = 0.8;  // nf_thawing from the section
    soiltest::HeatValues h;
    h.nFactorThawing = 1.1;
    TestGrid& flux = inputs.place("HeatFlux_Lower_Boundary_Condition", 0.08);
    flux[1][2] = 0.03;
    build(soiltest::makeSoil(dz, {soiltest::kLoam}, {1e-6}), h);
    soiltypeentry& soil = soils[1];

    const int p = table.firstFree();
    TestGrid blocker(1, kCols, 7);
    place(p + 1, "blocker", blocker.get(), "blocker.asc");

    const double means[kCols + 1] = {0, -4, -1, 3};
    const double pi = std::numbers::pi;
    auto air = [&](int c, int day) { return means[c] + 10 * std::sin(2 * pi * (day + 0.5) / 365); };
    for (int day = 0; day < 365; ++day)
        for (int hour = 1; hour <= 24; ++hour) {
            for (int c = 1; c <= kCols; ++c) (*this->air)[1][c] = air(c, day);
            m->preSpinUpStep(hour, 1, 1, 2021);
        }
    const char* names[] = {"FreezingDegreeDays", "thawingDegreeDays", "DailyTemperature",
                           "AnnualTemperature"};
    const int positions[] = {p, p + 2, p + 3, p + 4};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(table[positions[i]].internalName, names[i]) << i;
    EXPECT_EQ(table[p + 1].internalName, "blocker");
    std::vector<double> fdd(kCols + 1), tdd(kCols + 1);
    for (int c = 1; c <= kCols; ++c) {
        for (int day = 0; day < 365; ++day)
            (air(c, day) >= 0 ? tdd[c] : fdd[c]) += std::fabs(air(c, day));
        EXPECT_NEAR(table[p].data[1][c], fdd[c], 1e-9 * fdd[c] + 1e-9) << c;
        EXPECT_NEAR(table[p + 2].data[1][c], tdd[c], 1e-9 * tdd[c]) << c;
    }
    m->finishPreSpinUp();
    for (int i : positions) EXPECT_TRUE(table[i].internalName.empty()) << i;
    EXPECT_EQ(table[p + 1].internalName, "blocker");

    for (int c = 1; c <= kCols; ++c) {
        const double* theta = m->grids.theta[1][c];
        const double* z = m->grids.geodeticHeads[1][c];
        // V = theta + 1 - theta_s; lambda = (theta_s - theta) 0.0262 + V ls^((1-ts)/V)
        // lp^(theta/V).
        auto lambda = [&](int k, double lp) {
            const double ts = soil.theta_sat[k], v = theta[k] + 1 - ts;
            return (ts - theta[k]) * 0.0262 +
                   v * std::pow(2.0, (1 - ts) / v) * std::pow(lp, theta[k] / v);
        };
        const double lt = lambda(L, 0.5562), lf = lambda(L, 2.33);
        const double ttop = (lt * 1.1 * tdd[c] - 0.8 * lf * fdd[c]) / (lf * 365);
        const double q = flux[1][c];
        const double* t = m->grids.soilTemperature[1][c];
        std::vector<double> expected(N + 1);
        if (ttop >= 0) {
            expected[1] = means[c];
            for (int k = 2; k <= N; ++k)
                expected[k] = expected[k - 1] + dz[k - 1] * q / lambda(k, 0.5562);
        } else {
            expected[n] = ttop;
            for (int k = n + 1; k <= N; ++k)
                expected[k] = expected[k - 1] +
                              dz[k - 1] * q / lambda(k, expected[k - 1] > 0 ? 0.5562 : 2.33);
            for (int k = 1; k < n; ++k)
                expected[k] = means[c] + (ttop - means[c]) * (z[0] - z[k]) / (z[0] - z[n]);
        }
        EXPECT_EQ(ttop < 0, c < 3) << c;  // two cells over permafrost
        for (int k = 1; k <= N; ++k) EXPECT_NEAR(t[k], expected[k], 1e-9) << c << " " << k;
    }
    EXPECT_TRUE(std::filesystem::exists("FreezingDegreeDays"));
    EXPECT_TRUE(std::filesystem::exists("Soil_Temperature_Stack"));
    EXPECT_FALSE(std::filesystem::exists("DailyTemperature"));
    // The profile stays for the first step.
    const double kept = temperature(1, 3);
    m->startTimeStep(1, 1, 1, 2022);
    EXPECT_EQ(temperature(1, 3), kept);
}

// Dump mode: a layer above saturation after the water sub-steps writes one file per
// sub-step for that cell, its 29 items in order; the other cells write none.
TEST_F(HeatStep, DumpOfASuspiciousCellHoldsItsSubStepInputs) {
    const int L = 8, V = 1;
    soiltest::HeatValues h;
    build(soiltest::uniformSoil(L, 0.1, soiltest::kLoam, 1e-6), h);
    m->setDumpMode(true, false);
    uniformTemperature(3);
    m->grids.theta[1][2][L] = 0.43 + 0.01;  // below the layers the iteration touches
    step(0);
    std::vector<std::string> dumps;
    for (const auto& e : std::filesystem::directory_iterator("."))
        if (e.path().extension() == ".dmp") dumps.push_back(e.path().filename().string());
    std::sort(dumps.begin(), dumps.end());
    // No trial change: k = 3600 / 1800 = 2 > m = 1, so two water sub-steps of 1800 s.
    ASSERT_EQ(dumps, (std::vector<std::string>{"th_dump_row_1_col_2_substep_1_2020060101.dmp",
                                               "th_dump_row_1_col_2_substep_2_2020060101.dmp"}));
    std::ifstream in(dumps[0], std::ios::binary);
    auto i32 = [&] {
        std::int32_t v = 0;
        in.read(reinterpret_cast<char*>(&v), sizeof v);
        return v;
    };
    auto f64 = [&] {
        double v = 0;
        in.read(reinterpret_cast<char*>(&v), sizeof v);
        return v;
    };
    auto array = [&] {
        std::vector<double> a(L + 1);
        for (double& v : a) v = f64();
        return a;
    };
    i32();  // root layers
    f64();  // mean suction
    EXPECT_EQ(f64(), 0) << "input rate";
    EXPECT_EQ(f64(), 0) << "baseflow rate";
    for (int l = 0; l <= V; ++l) EXPECT_EQ(f64(), 0) << "real transpiration";
    std::vector<std::vector<double>> arrays;
    for (int i = 6; i <= 19; ++i) arrays.push_back(array());
    auto item = [&](int i) { return arrays[i - 6]; };
    for (int k = 1; k <= L; ++k) {
        EXPECT_EQ(item(6)[k], 0) << "river infiltration";
        EXPECT_EQ(item(7)[k], 0) << "river exfiltration";
        EXPECT_EQ(item(9)[k], item(19)[k]) << "theta_0";
        EXPECT_EQ(item(10)[k], item(19)[k]) << "mean theta";
        EXPECT_NEAR(item(12)[k], 500 - 0.1 * k, 1e-12) << "z";
        EXPECT_EQ(item(15)[k], 0.43) << "theta_s";
        EXPECT_EQ(item(16)[k], 0.1) << "d";
        EXPECT_EQ(item(17)[k], item(19)[k]) << "copy";
        EXPECT_EQ(item(18)[k], 0.078) << "theta_r";
    }
    EXPECT_EQ(item(19)[L], 0.44);
    std::vector<std::vector<double>> heat;
    for (int i = 0; i < 7; ++i) heat.push_back(array());
    for (int k = 1; k <= L; ++k) {
        EXPECT_EQ(heat[0][k], 1) << "u";
        EXPECT_EQ(heat[1][k], 3) << "T";
        EXPECT_EQ(heat[3][k], 0) << "slope";
        EXPECT_EQ(heat[6][k], 3) << "T'";
    }
    EXPECT_EQ(f64(), 1800) << "heat sub-step";
    EXPECT_EQ(i32(), 1) << "soil type";
    for (int l = 1; l <= V; ++l) EXPECT_EQ(f64(), 1) << "land use";
    for (int expected : {1, 1, 6, 2020}) EXPECT_EQ(i32(), expected) << "date";
    EXPECT_EQ(f64(), 2) << "m";
    EXPECT_EQ(f64(), 1800) << "delta";
    EXPECT_EQ(f64(), 2) << "k";
    EXPECT_EQ(i32(), 1) << "heat sub-steps per water sub-step";
    EXPECT_EQ(f64(), 3) << "Tair";
    ASSERT_TRUE(in.good());
    in.peek();
    EXPECT_TRUE(in.eof()) << "nothing after item 29";
}

// Close-after-dump ends the step with 199 after the file; a file that cannot be written
// (a folder of its name) is named in a WARNING.
TEST_F(HeatStep, DumpThatCannotBeWrittenIsNamedAndCloseAfterDumpEnds) {
    build(soiltest::uniformSoil(8, 0.1, soiltest::kLoam, 1e-6), {});
    m->setDumpMode(true, true);
    uniformTemperature(3);
    m->grids.theta[1][2][8] = 0.44;
    const std::string name = "th_dump_row_1_col_2_substep_1_2020060101.dmp";
    std::filesystem::create_directory(name);
    try {
        step(0);
        ADD_FAILURE() << "no error";
    } catch (const KorvoError& e) {
        EXPECT_EQ(e.code(), 199);
    }
    EXPECT_NE(log().find("the dump file " + name + " could not be written"), std::string::npos)
        << log();
    EXPECT_NE(log().find("command line option -closeAfterDump active!"), std::string::npos);
}
// A saturated sand column frozen at -0.5 degC thaws under an air temperature of +5 degC
// (nf = 1): the thaw front follows Neumann's one-phase solution X = 2 l sqrt(alpha t),
// l e^(l^2) erf(l) = St / sqrt(pi), St = C_t T / (L rho_w theta), alpha = lambda_t / C_t
// (the sensible heat of the frozen part, C_f 0.5 K, is 1 % of the latent heat and left out).
// The frozen thickness below the table is the column below the front.
TEST_F(HeatStep, FrozenColumnThawsAsNeumannsSolution) {
    const int layers = 60;
    const double dz = 0.01;
    soiltest::HeatValues h;
    h.method = 11;
    h.longest = 300;
    inputs.place("gw_k_x_1", 1e-4);
    inputs.place("gw_k_y_1", 1e-4);
    build(soiltest::uniformSoil(layers, dz, soiltest::kSand, 1e-5), h);
    m->groundwaterActive = 1;
    const double tFrozen = -0.5, tAir = 5;
    uniformTemperature(tFrozen);
    for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= kCols; ++c) (*air)[r][c] = tAir;
    const double theta = 0.43;
    const double lambdaT = std::pow(2.0, 1 - theta) * std::pow(0.5562, theta);
    const double cT = theta * 1000 * 4187 + 1500 * 800;
    const double latent = 334000 * 1000 * theta;
    const double st = cT * tAir / latent;
    double lo = 0, hi = 1;
    for (int i = 0; i < 100; ++i) {
        const double l = (lo + hi) / 2;
        (l * std::exp(l * l) * std::erf(l) < st / std::sqrt(std::numbers::pi) ? lo : hi) = l;
    }
    const double alpha = lambdaT / cT;
    Matrix thaw = grid("ThawDepthTMod"), frozen = grid("frozenSoilInGroundwater");
    ASSERT_NE(frozen, nullptr);
    for (int i = 0; i < 5 * 24; ++i) {
        m->startTimeStep(1 + i % 24, 1 + i / 24, 6, 2020);
        subStep(1 + i % 24);
        if ((i + 1) % 24 != 0) continue;
        const double t = (i + 1) * 3600.0;
        const double front = 2 * lo * std::sqrt(alpha * t);
        ASSERT_NEAR(-thaw[1][2], front, 3 * dz) << "day " << (i + 1) / 24;
        // Every layer ending below the front is frozen: the column below it, to a layer.
        EXPECT_NEAR(frozen[1][2], layers * dz + thaw[1][2], dz) << "day " << (i + 1) / 24;
    }
}

// River infiltration with the record filled as the routing fills it each step: with n = 2
// driver and m = 3 water sub-steps the record holds the step mean of what the columns took
// (m3/s): booked m3/s x 3600 s = the water the columns gained, each column's balance closing
// with that water. Interaction 1 takes nothing.
TEST_F(HeatStep, RiverInfiltrationIsBookedAsTheStepMean) {
    for (int interaction : {2, 1}) {
        SCOPED_TRACE(interaction);
        soiltest::SectionValues v = saturated();
        v.iniGwLevel = 2;  // the table in layer 4, below the river bed
        v.method = 3;
        v.minStep = "600";  // 1800 s driver sub-steps of a fast soil: m = 3
        v.interaction = interaction;
        buildWith(soiltest::uniformSoil(8, 0.1, soiltest::kLoam, 1e-3), v, 2);
        addRiver();
        for (int r = 1; r <= kRows; ++r) riverLinks[r][2] = 1;
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= kCols; ++c) (*precipitation)[r][c] = 0.5;
        Matrix infiltration = grid("river_infiltration"), exfiltration = grid("river_exfiltration");
        Matrix direct = grid("directflow"), inter = grid("interflow");
        Matrix real = grid("real_transpiration0"), substeps = grid("number_of_substeps");
        ASSERT_NE(infiltration, nullptr);
        for (int hour = 1; hour <= 3; ++hour) {
            fillRiver(10);
            double gained = 0;  // m3
            m->startTimeStep(hour, 1, 6, 2020);
            for (int k = 1; k <= 2; ++k) {
                std::vector<double> before;
                for (int r = 1; r <= kRows; ++r)
                    for (int c = 1; c <= kCols; ++c) before.push_back(columnWater(r, c));
                subStep(hour);
                size_t i = 0;
                for (int r = 1; r <= kRows; ++r)
                    for (int c = 1; c <= kCols; ++c, ++i) {
                        EXPECT_EQ(substeps[r][c], 3);
                        const double out = real[r][c] + direct[r][c] + inter[r][c] +
                                           m->grids.baseflow[r][c] + exfiltration[r][c];
                        EXPECT_NEAR(columnWater(r, c) - before[i] + out, 0.25 + infiltration[r][c],
                                    1e-9 * before[i]);
                        gained += infiltration[r][c] / 1000 * 100 * 100;
                        if (c != 2) {
                            EXPECT_EQ(infiltration[r][c], 0);
                        }
                    }
            }
            const double booked = (*m->riverTable)[1].riverInfiltration;
            if (interaction == 1) {
                EXPECT_EQ(booked, 0);
                EXPECT_EQ(gained, 0);
            } else {
                EXPECT_GT(gained, 0);
                EXPECT_NEAR(booked * 3600, gained, 1e-9 * gained);
            }
        }
    }
}

// A river that cannot serve its cells gives its flow in cell order, whatever the thread
// count: the first river cells take it, the last get nothing, and the takes sum to it.
TEST_F(HeatStep, DryRiverServesItsCellsInOrderForAnyThreadCount) {
    expectSameForOneAndThreeThreads([&] {
        soiltest::SectionValues v = saturated();
        v.iniGwLevel = 2;
        v.interaction = 2;
        buildWith(soiltest::uniformSoil(8, 0.1, soiltest::kLoam, 1e-5), v, 1);
        addRiver();
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= kCols; ++c) riverLinks[r][c] = c == 1 ? 0 : 1;
        Matrix infiltration = grid("river_infiltration");
        std::vector<double> state;
        for (int hour = 1; hour <= 2; ++hour) {
            fillRiver(2e-4);
            m->startTimeStep(hour, 1, 6, 2020);
            subStep(hour);
            double taken = 0;
            for (int r = 1; r <= kRows; ++r)
                for (int c = 1; c <= kCols; ++c) {
                    taken += infiltration[r][c] / 1000 * 100 * 100 / 3600;
                    state.push_back(infiltration[r][c]);
                    for (int k = 1; k <= 8; ++k) state.push_back(m->grids.theta[r][c][k]);
                }
            EXPECT_NEAR(taken, 2e-4, 1e-12) << "the river runs dry";
            EXPECT_NEAR((*m->riverTable)[1].riverInfiltration, taken, 1e-15);
            EXPECT_GT(infiltration[1][2], 0);
            EXPECT_EQ(infiltration[3][3], 0);
        }
        return state;
    });
}

// River exchange beside the groundwater model, set up as in a run: groundwater above the
// bed drains into the river (interaction 1 and 2), river water seeps in above a lower
// table (2 only). Per cell and driver sub-step the soil, the aquifer's share ("baseflow")
// and the river close the balance; the exfiltration is the subbasin's baseflow (QB). A
// mass tracer at 2 in soil and aquifer leaves at 2; river water at 3 brings into a column
// without tracer 3 per mm it gives.
struct RiverCase {
    const char* name;
    int interaction;
    double table;  // ini_gw_level: 1e9 the table in layer 1 above the bed at 0.15 m, 2 in layer 4
    double baseflow;  // m/s the aquifer takes from the column in each sub-step
    double soilTracer, riverTracer;
    bool exfiltrates, infiltrates;
};

class RiverExchange : public HeatStep, public ::testing::WithParamInterface<RiverCase> {
  public:
    // Six hours of two driver sub-steps; checks as above and returns the state.
    std::vector<double> run() {
        const RiverCase& p = GetParam();
        soiltest::SectionValues v = saturated();
        v.iniGwLevel = p.table;
        v.interaction = p.interaction;
        tracerentry tracer;
        tracer.name = "mas";
        tracer.max_conc = 1e6;
        tracer.soilini = tracer.gwini = p.soilTracer;
        tracer.statext = "txt";
        tracer.gridext = "stk";
        tracer.statcode = 1001;
        buildBesideGroundwater(soiltest::uniformSoil(8, 0.1, soiltest::kLoam, 1e-5), v, 2, &tracer);
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= kCols; ++c) (*precipitation)[r][c] = 0.4;
        Matrix infiltration = grid("river_infiltration"), exfiltration = grid("river_exfiltration");
        Matrix direct = grid("directflow"), inter = grid("interflow");
        Matrix real = grid("real_transpiration0");
        const auto& stack = m->soilTracers[1].stack;
        auto mass = [&](int r, int c) {
            double s = 0;
            for (int k = 0; k <= 8; ++k) s += stack[r][c][k];
            return s;
        };
        std::vector<double> state, riverMass(kRows * kCols, 0.0);
        double exfiltrated = 0, infiltrated = 0;
        for (int hour = 1; hour <= 6; ++hour) {
            riverflowrecord& river = (*m->riverTable)[1];
            river.flowm3s = 10;
            river.speed = 1;
            river.area = 1;
            river.flow_mm[0] = 36;
            river.flow_mm[1] = p.riverTracer;
            river.riverInfiltration = 0;
            m->startTimeStep(hour, 1, 6, 2020);
            double stepExfiltration = 0;  // mm summed over the cells
            for (int k = 1; k <= 2; ++k) {
                std::vector<double> before;
                for (int r = 1; r <= kRows; ++r)
                    for (int c = 1; c <= kCols; ++c) {
                        before.push_back(columnWater(r, c));
                        m->grids.baseflow[r][c] = p.baseflow;
                    }
                m->runTimeStep(hour, 1, 6, 2020);
                size_t i = 0;
                for (int r = 1; r <= kRows; ++r)
                    for (int c = 1; c <= kCols; ++c, ++i) {
                        const double out = real[r][c] + direct[r][c] + inter[r][c] +
                                           m->grids.baseflow[r][c] + exfiltration[r][c];
                        EXPECT_NEAR(columnWater(r, c) - before[i] + out, 0.2 + infiltration[r][c],
                                    1e-9 * before[i])
                            << r << " " << c;
                        if (c != 2) {
                            EXPECT_EQ(infiltration[r][c] + exfiltration[r][c], 0);
                        }
                        if (p.baseflow > 0) {
                            EXPECT_NEAR(m->grids.baseflow[r][c], p.baseflow * 1800000, 1e-9);
                        }
                        riverMass[i] += p.riverTracer * infiltration[r][c];
                        if (p.soilTracer == 0) {
                            EXPECT_NEAR(mass(r, c), riverMass[i], 1e-9 * riverMass[i]);
                        }
                        for (int j = 1; j <= 8; ++j)
                            if (p.riverTracer == p.soilTracer) {
                                EXPECT_NEAR(stack[r][c][j] / (m->grids.theta[r][c][j] * 100),
                                            p.soilTracer, 1e-9)
                                    << r << " " << c << " " << j;
                            }
                        stepExfiltration += exfiltration[r][c];
                        exfiltrated += exfiltration[r][c];
                        infiltrated += infiltration[r][c];
                        state.push_back(infiltration[r][c]);
                        state.push_back(exfiltration[r][c]);
                        for (int j = 0; j <= 8; ++j) {
                            state.push_back(m->grids.theta[r][c][j]);
                            state.push_back(stack[r][c][j]);
                        }
                    }
            }
            m->computeSubbasinRunoff();
            EXPECT_NEAR(m->getQBb()[0][1], stepExfiltration / (kRows * kCols), 1e-12);
            if (stepExfiltration > 0) {
                EXPECT_NEAR(m->getQBb()[1][1], p.soilTracer, 1e-9);
            }
            state.push_back(m->getQBb()[0][1]);
        }
        EXPECT_EQ(exfiltrated > 0, p.exfiltrates);
        EXPECT_EQ(infiltrated > 0, p.infiltrates);
        return state;
    }
};

TEST_P(RiverExchange, ClosesTheBalanceAndCarriesTheTracer) { run(); }

TEST_P(RiverExchange, DoesNotDependOnTheThreadCount) {
    expectSameForOneAndThreeThreads([&] { return run(); });
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RiverExchange,
    ::testing::Values(RiverCase{"ExfiltrationOnly", 1, 1e9, 2e-8, 2, 2, true, false},
                      RiverCase{"TableBelowTheBedTakesNothing", 1, 2, 0, 2, 2, false, false},
                      RiverCase{"ExfiltrationWithInfiltrationOn", 2, 1e9, 2e-8, 2, 2, true, false},
                      RiverCase{"InfiltrationBringsTheRiversTracer", 2, 2, 0, 0, 3, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

struct ErrorCase {
    const char* name;
    bool heat;
    std::function<void(HeatStep&)> run;
    int code;
    const char* text;  // in the log
};

class HeatErrors : public HeatStep, public ::testing::WithParamInterface<ErrorCase> {};

// Each error ends the run with its code, those of the soil step after its parallel rows.
TEST_P(HeatErrors, EndWithTheirCodes) {
    const ErrorCase& p = GetParam();
    soiltest::SectionValues v = saturated();
    v.interaction = 2;
    if (p.heat) v.after = soiltest::heatSection({});
    buildWith(soiltest::uniformSoil(8, 0.1, soiltest::kLoam, 1e-6), v, 1);
    try {
        p.run(*this);
        ADD_FAILURE() << "no error";
    } catch (const KorvoError& e) {
        EXPECT_EQ(e.code(), p.code);
    }
    EXPECT_NE(log().find(p.text), std::string::npos) << log();
}

INSTANTIATE_TEST_SUITE_P(
    Codes, HeatErrors,
    ::testing::Values(
        ErrorCase{"river_link_without_subbasin", false,
                  [](HeatStep& t) {
                      t.addRiver();
                      t.riverLinks[2][2] = 5;
                      t.m->checkRiverLinks();
                  },
                  199, "There is a river link \"5\" from the river link grid"},
        ErrorCase{"close_after_dump", true,
                  [](HeatStep& t) {
                      t.m->setDumpMode(true, true);
                      t.uniformTemperature(3);
                      t.m->grids.theta[3][3][8] = 0.44;
                      t.step(0);
                  },
                  199, " a dumpfile has been written and Korvo aborts now.\n"},
        ErrorCase{"pre_spinup_without_heat", false,
                  [](HeatStep& t) { t.m->preSpinUpStep(1, 1, 1, 2020); }, 1040,
                  "heat transfer model not active in unsatzon_model. This is required for "
                  "pre-SpinUp!"},
        ErrorCase{"pre_spinup_with_a_full_grid_table", true,
                  [](HeatStep& t) {
                      for (int p = t.table.firstFree(); p <= GridTable::kLastUsable; ++p)
                          t.place(p, "full" + std::to_string(p), t.slope.get(), "full.asc");
                      t.m->preSpinUpStep(1, 1, 1, 2020);
                  },
                  12, "FATAL: no more free grids in memory, (max. 1000)!"},
        ErrorCase{"day_of_year_of_the_n_factor", true,
                  [](HeatStep& t) {
                      t.uniformTemperature(3);
                      t.m->startTimeStep(1, 40, 12, 2020);  // day 374
                      t.m->runTimeStep(1, 40, 12, 2020);
                  },
                  150, ""}),
    [](const auto& info) { return std::string(info.param.name); });
}  // namespace
