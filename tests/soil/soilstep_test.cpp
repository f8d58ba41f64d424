// The soil step on a small model: every column's water balance per driver sub-step for
// the fixed and dynamic method and several sub-steps, a column at rest, the pond, the
// silting-up runoff and the step start's flow-time shift.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/korvoerror.h"
#include "core/tracerentry.h"
#include "soil/unsatzon.h"
#include "soilfixture.h"
#include "support/modelfixture.h"
#include "tables/landuseentry.h"
#include "tables/multilayerlanduseentry.h"
#include "unsatzonsection.h"

namespace {

using testsupport::kNodata;
using testsupport::TestGrid;

constexpr int kRows = 3, kCols = 4;

class SoilStep : public testsupport::OneZoneModelFixture {
  protected:
    SoilStep() : zoneGrid(kRows, kCols, 1), elevation(kRows, kCols, 1000), slope(kRows, kCols, 5) {
        previous = std::filesystem::current_path();
        std::filesystem::current_path(dir.path());
        describeModel(kRows, kCols, 100, 8);
        zoneGrid[1][1] = kNodata;
        place(1, "zonegrid", zoneGrid.get(), "zones.asc");
        place(2, "[elevation_model]", elevation.get(), "dem.asc");
        place(3, "zonegrid_soilmodel", zoneGrid.get(), "zones.asc");
        place(4, "slope_angle", slope.get(), "slope.asc");
        soils.assign(2, soiltypeentry{});
        soils[0].code = 1;
        soils[1] = soiltest::uniformSoil(8, 0.1, soiltest::kLoam, 2e-6);
        setup.soilTable = soils.data();
        landuse.assign(2, landuseentry{});
        landuse[1].RootDist = 1;
        landuse[1].HReduDry = 3.45;
        landuse[1].TReduWet = 0.95;
        landuse[1].LimitReduWet = 0.5;
        setup.landuseTable = landuse.data();
        inputs.placeRequired(1);
        precipitation = &inputs.place("precipitation", 0);
    }
    ~SoilStep() override {
        m.reset();
        std::filesystem::current_path(previous);
    }

    void build(const soiltest::SectionValues& v, int subSteps) {
        writeControl(soiltest::unsatzonSection(v));
        int status = -1;
        m = std::make_unique<unsatzonmodellklasse>(setup, "unsatzon_model", status, subSteps);
        ASSERT_EQ(status, 0) << log();
        m->selectWaterInput(false);
        m->initTracers(status, 0, nullptr, nullptr, 0);
        ASSERT_EQ(status, 0) << log();
    }
    // The module with the tracers 1..count of the member tracers.
    void buildWithTracers(const soiltest::SectionValues& v, int subSteps, int count) {
        writeControl(soiltest::unsatzonSection(v));
        int status = -1;
        m = std::make_unique<unsatzonmodellklasse>(setup, "unsatzon_model", status, subSteps);
        ASSERT_EQ(status, 0) << log();
        m->selectWaterInput(false);
        m->initTracers(status, count, tracers.data(), nullptr, 0);
        ASSERT_EQ(status, 0) << log();
    }
    // One evaporating tracer at c in the rain, the soil and the groundwater.
    void uniformTracer(double c) { uniformTracers({c}); }
    // Evaporating tracers 1, 2, ..., each at its concentration in the rain, the soil and the
    // groundwater.
    void uniformTracers(const std::vector<double>& concentrations) {
        tracers.assign(concentrations.size() + 1, tracerentry{});
        for (size_t k = 1; k < tracers.size(); ++k) {
            const double c = concentrations[k - 1];
            inputs.place("concflux_tracer_" + std::to_string(k) + "_input", c);
            tracers[k].name = k == 1 ? "uni" : "uni" + std::to_string(k);
            tracers[k].evaporating = 1;
            tracers[k].soilini = tracers[k].gwini = c;
            tracers[k].statext = "txt";
            tracers[k].gridext = "stk";
        }
    }
    Matrix grid(const std::string& n) {
        for (int p = 1; p <= GridTable::kLastUsable; ++p)
            if (table[p].internalName == n) return table[p].data;
        return nullptr;
    }
    double columnWater(int r, int c) const {
        double w = 0;
        for (int k = 1; k <= soils[1].layerCount; ++k)
            w += 1000 * m->grids.theta[r][c][k] * soils[1].thickness[k];
        return w;
    }

    std::filesystem::path previous;
    TestGrid zoneGrid, elevation, slope;
    std::vector<soiltypeentry> soils;
    std::vector<landuseentry> landuse;
    soiltest::InputGridSet inputs{table, kRows, kCols};
    TestGrid* precipitation = nullptr;
    std::vector<tracerentry> tracers;  // 1..count, as the module keeps a pointer
    TestGrid* concentration = nullptr;
    std::unique_ptr<unsatzonmodellklasse> m;
};

struct BalanceCase {
    const char* name;
    int method;
    int subSteps;
    double rain;  // mm per step
    double ksat;  // m/s; 1e-4 makes the dynamic method split a step
};

class WaterBalance : public SoilStep, public ::testing::WithParamInterface<BalanceCase> {};

// Input = change of column water and pond + evapotranspiration + direct runoff + interflow
// + baseflow, per cell and driver sub-step.
TEST_P(WaterBalance, ClosesPerCellAndSubStep) {
    const BalanceCase& p = GetParam();
    soils[1] = soiltest::uniformSoil(8, 0.1, soiltest::kLoam, p.ksat);
    soiltest::SectionValues v;
    v.method = p.method;
    v.iniGwLevel = 0.5;
    build(v, p.subSteps);
    ASSERT_NE(m->grids.waterInput, nullptr);
    Matrix potT = grid("pot_transpiration1"), potT0 = grid("pot_transpiration0");
    Matrix potE = grid("potential_evaporation");
    Matrix real0 = grid("real_transpiration0"), real1 = grid("real_transpiration1");
    Matrix root = grid("root_depth1");
    Matrix direct = grid("directflow"), inter = grid("interflow");
    for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= kCols; ++c) {
            (*precipitation)[r][c] = p.rain * c;  // 1..4 times the rain
            potT[r][c] = potT0[r][c] = 0.1 * r;
            potE[r][c] = 0.02;
            root[r][c] = 0.35;
        }
    double outflowSeen = 0, etSeen = 0, subStepsSeen = 0;
    Matrix substeps = p.method == 3 ? grid("number_of_substeps") : nullptr;
    for (int hour = 1; hour <= 12; ++hour) {
        m->startTimeStep(hour, 1, 6, 2020);
        for (int k = 1; k <= p.subSteps; ++k) {
            std::vector<double> before;
            for (int r = 1; r <= kRows; ++r)
                for (int c = 1; c <= kCols; ++c) {
                    before.push_back(r == 1 && c == 1 ? 0 : columnWater(r, c));
                    real0[r][c] = real1[r][c] = 0;
                }
            m->runTimeStep(hour, 1, 6, 2020);
            size_t i = 0;
            for (int r = 1; r <= kRows; ++r)
                for (int c = 1; c <= kCols; ++c, ++i) {
                    if (r == 1 && c == 1) continue;
                    const double input = (*precipitation)[r][c] / p.subSteps;
                    const double out =
                        real0[r][c] + direct[r][c] + inter[r][c] + m->grids.baseflow[r][c];
                    const double change = columnWater(r, c) - before[i];
                    EXPECT_NEAR(input, change + out, 1e-9 * (before[i] + input))
                        << real0[r][c] << " " << real1[r][c] << " " << direct[r][c] << " "
                        << inter[r][c] << " " << m->grids.baseflow[r][c] << " " << change << " "
                        << p.name << " hour " << hour << " sub-step " << k << " cell " << r << ","
                        << c;
                    outflowSeen = std::max(outflowSeen, direct[r][c] + inter[r][c]);
                    etSeen = std::max(etSeen, real0[r][c]);
                    if (substeps) subStepsSeen = std::max(subStepsSeen, substeps[r][c]);
                }
        }
    }
    EXPECT_GT(etSeen, 0);
    // The baseflow grid holds the amounts taken in each water sub-step.
    if (p.ksat > 1e-5) {
        EXPECT_GT(subStepsSeen, 1);
    }
    if (p.rain > 10) {
        EXPECT_GT(outflowSeen, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Methods, WaterBalance,
    ::testing::Values(BalanceCase{"fixed, one sub-step", 2, 1, 1, 2e-6},
                      BalanceCase{"fixed, three sub-steps", 2, 3, 1, 2e-6},
                      BalanceCase{"dynamic, one sub-step", 3, 1, 1, 2e-6},
                      BalanceCase{"dynamic, fast soil", 3, 1, 5, 1e-4},
                      BalanceCase{"dynamic, three sub-steps, fast soil", 3, 3, 5, 1e-4},
                      BalanceCase{"dynamic, three sub-steps, heavy rain", 3, 3, 30, 2e-6},
                      BalanceCase{"fixed, heavy rain", 2, 1, 30, 2e-6}));

// Runs hours 1..12 of one day with the rain of every cell; the sums of direct runoff.
double runDay(unsatzonmodellklasse& m, int subSteps, Matrix direct) {
    double runoff = 0;
    for (int hour = 1; hour <= 12; ++hour) {
        m.startTimeStep(hour, 1, 6, 2020);
        for (int k = 1; k <= subSteps; ++k) {
            m.runTimeStep(hour, 1, 6, 2020);
            runoff += direct[2][2];
        }
    }
    return runoff;
}

TEST_F(SoilStep, ResultsDoNotDependOnTheThreadCount) {
    auto run = [&](int threads) {
        const int before = omp_get_max_threads();
        omp_set_num_threads(threads);
        soiltest::SectionValues v;
        v.method = 3;
        build(v, 2);
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= kCols; ++c) (*precipitation)[r][c] = 3 * r + c;
        runDay(*m, 2, grid("directflow"));
        std::vector<double> state;
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= kCols; ++c) {
                for (int k = 0; k <= 8; ++k) state.push_back(m->grids.theta[r][c][k]);
                state.push_back(m->grids.baseflow[r][c]);
                state.push_back(grid("directflow")[r][c]);
            }
        // The flow-time zone sums of the statistics pass.
        for (const auto* table : {&m->zoneFZT_QD, &m->zoneFZT_QI})
            for (const auto& subbasin : (*table)[0])
                for (const zonerecord& z : subbasin) {
                    state.push_back(z.n);
                    state.push_back(z.sx);
                    state.push_back(z.RelCellSum);
                }
        m.reset();
        omp_set_num_threads(before);
        return state;
    };
    const std::vector<double> one = run(1);
    const std::vector<double> four = run(4);
    ASSERT_EQ(one.size(), four.size());
    EXPECT_EQ(std::memcmp(one.data(), four.data(), one.size() * sizeof(double)), 0);
}

// Silting-up runoff of 10 mm per step with two driver sub-steps adds 10 mm, not 20.
TEST_F(SoilStep, SiltingUpRunoffIsSharedByTheSubSteps) {
    inputs.place("DirectRunoffSiltingUp", 10);
    soiltest::SectionValues v;
    build(v, 2);
    Matrix direct = grid("directflow");
    m->startTimeStep(1, 1, 6, 2020);
    double sum = 0;
    for (int k = 1; k <= 2; ++k) {
        m->runTimeStep(1, 1, 6, 2020);
        sum += direct[2][2];
    }
    EXPECT_NEAR(sum, 10, 1e-9);
}

// A pond of at most 10 mm under 40 mm of rain: what does not infiltrate fills the pond,
// the rest runs off; the pond never holds the infiltrated water.
TEST_F(SoilStep, PondKeepsWhatDidNotInfiltrateUpToItsMaximum) {
    inputs.place("max_ponding_storage", 0.01);  // m
    soiltest::SectionValues v;
    v.pond = 1;
    build(v, 1);
    for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= kCols; ++c) (*precipitation)[r][c] = 40;
    Matrix direct = grid("directflow"), infiltration = grid("total_infiltration");
    Matrix pond = grid("ponding_storage");
    m->startTimeStep(1, 1, 6, 2020);
    m->runTimeStep(1, 1, 6, 2020);
    ASSERT_GT(infiltration[2][2], 0);
    ASSERT_LT(infiltration[2][2], 30);
    EXPECT_NEAR(pond[2][2], 10, 1e-9);
    EXPECT_NEAR(direct[2][2], 40 - infiltration[2][2] - 10, 1e-9);
}

// Glacier fractions: a whole glacier cell keeps its column and gives zeros with its
// weight; a cell with 0.3 gives its runoff with weight 0.7.
TEST_F(SoilStep, GlacierCellsAddWeightsToTheFlowTimeZones) {
    TestGrid glacier(kRows, kCols, 0);
    glacier[2][2] = 1;
    glacier[2][3] = 0.3;
    soiltest::SectionValues v;
    build(v, 1);
    m->grids.glacier = glacier.get();
    for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= kCols; ++c) (*precipitation)[r][c] = 40;
    const double before = columnWater(2, 2);
    m->startTimeStep(1, 1, 6, 2020);
    m->runTimeStep(1, 1, 6, 2020);
    Matrix direct = grid("directflow");
    EXPECT_EQ(columnWater(2, 2), before);
    EXPECT_EQ(direct[2][2], 0);
    ASSERT_GT(direct[2][3], 0);
    double expected = 0;
    for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= kCols; ++c)
            if (!(r == 1 && c == 1)) expected += direct[r][c] * (1 - glacier[r][c]);
    const zonerecord& zone = m->zoneFZT_QD[0][1][1];
    EXPECT_NEAR(zone.n, kRows * kCols - 1, 1e-12);  // every valid cell weighs 1 in all
    EXPECT_NEAR(zone.sx, expected, 1e-9);
}

// Three vegetation layers, some without land use, and no potential transpiration: the soil
// evaporation is taken by each layer with land use whose next layer has none (or that is
// the last), so a cell takes it once per run of layers with land use.
TEST_F(SoilStep, SoilEvaporationIsTakenOncePerRunOfLayersWithLandUse) {
    std::vector<multilayerlanduseentry> multilayer(2);
    multilayer[1].layerCount = 3;
    setup.multilayerTable = multilayer.data();
    Matrix landuse[4] = {nullptr, grid("landuse1"), nullptr, nullptr};
    for (int l = 2; l <= 3; ++l) {
        const std::string k = std::to_string(l);
        landuse[l] = inputs.place("landuse" + k, 1).get();
        for (const char* stem :
             {"vegetation_coverage_degree", "leaf_area_index", "SurfaceCanopyResistance",
              "SurfaceIntercepResistance", "RoughnessLength"})
            inputs.place(stem + k, 1);
        for (const char* stem : {"root_depth", "pot_transpiration", "real_transpiration"})
            inputs.place(stem + k, 0);
    }
    const struct {
        int row, col;
        bool uses[3];
        int takes;
    } cells[] = {{2, 1, {true, true, true}, 1},   {2, 2, {false, false, true}, 1},
                 {2, 3, {true, false, false}, 1}, {2, 4, {false, true, false}, 1},
                 {3, 1, {true, false, true}, 2},  {3, 2, {false, false, false}, 0}};
    for (const auto& cell : cells)
        for (int l = 1; l <= 3; ++l)
            landuse[l][cell.row][cell.col] = cell.uses[l - 1] ? 1 : kNodata;
    soiltest::SectionValues v;
    build(v, 1);
    Matrix potE = grid("potential_evaporation"), real = grid("real_evaporation");
    for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= kCols; ++c) potE[r][c] = 0.05;
    m->startTimeStep(1, 1, 6, 2020);
    m->runTimeStep(1, 1, 6, 2020);
    const double once = real[2][1];
    ASSERT_GT(once, 0);
    for (const auto& cell : cells) {
        const double e = real[cell.row][cell.col];
        if (cell.takes == 1)
            EXPECT_EQ(e, once) << cell.row << "," << cell.col;
        else
            EXPECT_NEAR(e, cell.takes * once, 0.01 * once) << cell.row << "," << cell.col;
    }
}

// The root zone's mean water content is each cell's own: cells of two soils, whose root
// depths repeat in turn and take more values than the solver keeps depth weights for, each
// give the bits of the mean over their own soil's layers down to their own root depth.
TEST_F(SoilStep, RootZoneMeanIsEachCellsOwn) {
    soils.resize(3);
    soils[0].code = 2;
    soils[2] = soiltest::uniformSoil(8, 0.15, soiltest::kLoam, 2e-6);
    setup.soilTable = soils.data();
    Matrix types = grid("soil_types"), depths = grid("root_depth1");
    const double cycle[] = {0.25, 0.25, 0.45, 0.33, 0.45, 0.61, 0.72, 0.39, 0.47, 0.52, 0.25};
    int next = 0;
    for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= kCols; ++c) {
            types[r][c] = c % 2 + 1;
            depths[r][c] = cycle[next++ % 11];
        }
    const int before = omp_get_max_threads();
    omp_set_num_threads(1);
    build(soiltest::SectionValues{}, 1);
    m->startTimeStep(1, 1, 6, 2020);
    m->runTimeStep(1, 1, 6, 2020);
    omp_set_num_threads(before);
    for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= kCols; ++c) {
            if (zoneGrid[r][c] == kNodata) continue;
            const soiltypeentry& soil = soils[static_cast<size_t>(types[r][c])];
            const double depth = depths[r][c];
            const double expected =
                soilcolumn::meanThetaBetweenDepths(soil, 8, soil.thickness.data(),
                                                   m->grids.theta[r][c], 1, 0, depth, kNodata) /
                depth;
            EXPECT_EQ(m->grids.rootZoneTheta[r][c], expected) << r << "," << c;
        }
}

// On one thread a cell follows the one before it in the same arrays of the solver: cell
// (2, 2), after a cell with land use (uptake) and water from below (an external table's
// negative baseflow, more than the column takes), gives the bits of cell (1, 2), the same
// cell solved first, and as the control point no evapotranspiration, for both water
// methods, with the start table in layer 4 and at the surface.
TEST_F(SoilStep, CellResultsDoNotDependOnTheCellBefore) {
    const struct {
        int method;
        double iniGwLevel;
    } cases[] = {{2, 2}, {3, 2}, {2, 1e9}, {3, 1e9}};
    for (const auto& k : cases) {
        SCOPED_TRACE(std::to_string(k.method) + " " + std::to_string(k.iniGwLevel));
        const int before = omp_get_max_threads();
        omp_set_num_threads(1);
        soiltest::SectionValues v;
        v.method = k.method;
        v.iniGwLevel = k.iniGwLevel;
        v.control = "2 2";
        build(v, 1);
        Matrix landuse = grid("landuse1"), potE = grid("potential_evaporation");
        Matrix external = grid("GWTableExtern");
        ASSERT_NE(external, nullptr);
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= kCols; ++c) {
                landuse[r][c] = kNodata;
                potE[r][c] = 0.05;
                external[r][c] = kNodata;
                (*precipitation)[r][c] = 0;
                m->grids.baseflow[r][c] = 0;
            }
        landuse[2][1] = 1;
        m->applyExternalGroundwaterTable();
        ASSERT_TRUE(m->externalTableBound());
        m->grids.baseflow[2][1] = -1e-4;
        m->startTimeStep(1, 1, 6, 2020);
        m->runTimeStep(1, 1, 6, 2020);
        ASSERT_GT(grid("real_evaporation")[2][1], 0);
        ASSERT_LT(m->grids.baseflow[2][1], 0);
        auto cellValues = [&](int r, int c) {
            std::vector<double> out;
            for (Matrix3d s : {m->grids.theta, m->grids.hydraulicHeads, m->grids.qDown})
                for (int j = 0; j <= 8; ++j) out.push_back(s[r][c][j]);
            for (const char* n :
                 {"directflow", "interflow", "groundwater_recharge", "real_evaporation"})
                out.push_back(grid(n)[r][c]);
            out.push_back(m->grids.thetaInGroundwaterLayer[r][c]);
            out.push_back(m->grids.baseflow[r][c]);
            out.push_back(m->grids.groundwaterDistance[r][c]);
            return out;
        };
        const std::vector<double> first = cellValues(1, 2), after = cellValues(2, 2);
        EXPECT_EQ(std::memcmp(first.data(), after.data(), first.size() * sizeof(double)), 0);
        m->flushStatistics();
        std::istringstream etr(testsupport::readFile(dir.file("etr.txt")));
        std::string header, line;
        ASSERT_TRUE(std::getline(etr, header) && std::getline(etr, line));
        std::istringstream values(line);
        std::vector<double> row;
        for (double x; values >> x;) row.push_back(x);
        ASSERT_EQ(row.size(), 4u + 9u);  // date, then layers 0..8
        for (size_t j = 4; j < row.size(); ++j) EXPECT_EQ(row[j], 0) << j;
        m.reset();
        omp_set_num_threads(before);
    }
}

// The control point gets one row per driver sub-step in its detail files: the water
// contents of the column, and the cell's runoff and evapotranspiration values.
TEST_F(SoilStep, ControlPointRowsFollowTheColumn) {
    soiltest::SectionValues v;
    v.control = "2 3";
    build(v, 2);
    for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= kCols; ++c) (*precipitation)[r][c] = 30;
    Matrix direct = grid("directflow");
    std::vector<double> directSeen;
    m->startTimeStep(5, 2, 6, 2020);
    for (int k = 1; k <= 2; ++k) {
        m->runTimeStep(5, 2, 6, 2020);
        directSeen.push_back(direct[2][3]);
    }
    m->flushStatistics();
    auto rows = [&](const char* file) {
        std::vector<std::vector<double>> out;
        std::istringstream text(testsupport::readFile(dir.file(file)));
        std::string line;
        std::getline(text, line);  // header
        while (std::getline(text, line)) {
            std::istringstream values(line);
            out.emplace_back();
            for (double x; values >> x;) out.back().push_back(x);
        }
        return out;
    };
    const auto theta = rows("theta.txt");
    ASSERT_EQ(theta.size(), 2u);
    ASSERT_EQ(theta[1].size(), 4u + 8u);  // date, then layers 1..8
    EXPECT_EQ(theta[1][0], 2020);
    EXPECT_EQ(theta[1][1], 6);
    EXPECT_EQ(theta[1][2], 2);
    EXPECT_EQ(theta[1][3], 5);
    for (int k = 1; k <= 8; ++k) EXPECT_NEAR(theta[1][3 + k], m->grids.theta[2][3][k], 1e-5) << k;
    const auto other = rows("other.txt");
    ASSERT_EQ(other.size(), 2u);
    ASSERT_EQ(other[0].size(), 4u + 18u + 6u);
    for (int k = 0; k < 2; ++k) EXPECT_NEAR(other[k][4], directSeen[k], 1e-5 * (1 + directSeen[k]));
    EXPECT_NEAR(other[1][4 + 14], m->grids.groundwaterLevel[2][3], 0);
    const auto etr = rows("etr.txt");
    ASSERT_EQ(etr.size(), 2u);
    EXPECT_EQ(etr[1].size(), 4u + 9u);  // layers 0..8
}

// Response units: only masters are solved; after the sub-step every other cell of a unit
// holds its master's column and outputs, though its own rain differs.
TEST_F(SoilStep, ResponseUnitCellsEqualTheirMasters) {
    std::vector<hruentry> units(2);
    units[0].row = 2, units[0].col = 2;  // row 2
    units[1].row = 3, units[1].col = 4;  // rows 1 and 3
    TestGrid& unit = inputs.place("HydrologicResponseUnits", 1);
    TestGrid& master = inputs.place("MasterHydrologicResponseUnits", kNodata);
    for (int c = 1; c <= kCols; ++c) unit[2][c] = 0;
    master[2][2] = 0;
    master[3][4] = 1;
    setup.hruMode = 1;
    setup.hruList = &units;
    soiltest::SectionValues v;
    build(v, 1);
    for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= kCols; ++c) (*precipitation)[r][c] = 10 * r + 5 * c;
    Matrix direct = grid("directflow");
    for (int hour = 1; hour <= 3; ++hour) {
        m->startTimeStep(hour, 1, 6, 2020);
        m->runTimeStep(hour, 1, 6, 2020);
    }
    for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= kCols; ++c) {
            if (r == 1 && c == 1) continue;
            const hruentry& u = units[static_cast<size_t>(unit[r][c])];
            for (int k = 0; k <= 8; ++k) {
                EXPECT_EQ(m->grids.theta[r][c][k], m->grids.theta[u.row][u.col][k]) << r << c;
                EXPECT_EQ(m->grids.qDown[r][c][k], m->grids.qDown[u.row][u.col][k]) << r << c;
            }
            EXPECT_EQ(direct[r][c], direct[u.row][u.col]) << r << c;
            EXPECT_EQ(m->grids.baseflow[r][c], m->grids.baseflow[u.row][u.col]) << r << c;
            EXPECT_EQ(m->grids.groundwaterDistance[r][c],
                      m->grids.groundwaterDistance[u.row][u.col])
                << r << c;
        }
    EXPECT_NE(m->grids.theta[2][2][1], m->grids.theta[3][4][1]);
}

// An external table: "Balance" books exactly the water the column gained or lost; a cell
// without a table value keeps its state and books 0.
TEST_F(SoilStep, ExternalTableBooksTheColumnChange) {
    soiltest::SectionValues v;
    build(v, 1);
    Matrix external = grid("GWTableExtern"), balance = grid("Balance");
    ASSERT_NE(external, nullptr);
    for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= kCols; ++c) external[r][c] = kNodata;
    const double z0 = m->grids.geodeticHeads[2][2][0];
    const struct {
        int col;
        double depth;  // m below the surface
    } cells[] = {{2, 0.15}, {3, 0.75}, {4, 0.05}};
    std::vector<double> before;
    for (const auto& cell : cells) {
        external[2][cell.col] = z0 - cell.depth;
        before.push_back(columnWater(2, cell.col));
    }
    const double untouched = columnWater(3, 2);
    const double untouchedDistance = m->grids.groundwaterDistance[3][2];
    m->applyExternalGroundwaterTable();
    for (size_t i = 0; i < 3; ++i) {
        const int c = cells[i].col;
        EXPECT_NEAR(balance[2][c], columnWater(2, c) - before[i], 1e-9) << c;
        EXPECT_NEAR(m->grids.groundwaterDistance[2][c], -cells[i].depth, 1e-12) << c;
        EXPECT_EQ(m->grids.baseflow[2][c], 0) << c;
    }
    EXPECT_LT(balance[2][3], 0);  // the table fell
    EXPECT_GT(balance[2][4], 0);  // the table rose
    EXPECT_EQ(balance[3][2], 0);
    EXPECT_EQ(columnWater(3, 2), untouched);
    EXPECT_EQ(m->grids.groundwaterDistance[3][2], untouchedDistance);
    EXPECT_TRUE(m->externalTableBound());
}

// The step start moves every flow-time zone on by one and empties the last.
TEST_F(SoilStep, StepStartShiftsTheFlowTimeZones) {
    soiltest::SectionValues v;
    build(v, 1);
    auto& zones = m->zoneFZT_QI[0][1];
    zones.assign(4, zonerecord{});
    for (int k = 1; k <= 3; ++k) zones[k] = zonerecord{1.0 * k, 10.0 * k, 7, 0.5, 100.0 * k};
    m->startTimeStep(1, 1, 6, 2020);
    const double expected[4][3] = {{0, 0, 0}, {2, 20, 200}, {3, 30, 300}, {0, 0, 0}};
    for (int k = 1; k <= 3; ++k) {
        EXPECT_EQ(zones[k].n, expected[k][0]) << k;
        EXPECT_EQ(zones[k].sx, expected[k][1]) << k;
        EXPECT_EQ(zones[k].RelCellSum, expected[k][2]) << k;
        EXPECT_EQ(zones[k].zonenwert, 7) << k;  // untouched
    }
}

// Tracers in the rain, the soil and groundwater at c and 3c: each at its concentration
// wherever the water carries it, in every layer, the runoff grids and the runoff tables,
// for one and two driver sub-steps and both water sub-step methods.
struct UniformTracerCase {
    const char* name;
    int method;
    int subSteps;
};

class UniformTracer : public SoilStep, public ::testing::WithParamInterface<UniformTracerCase> {};

TEST_P(UniformTracer, StaysAtItsConcentration) {
    const UniformTracerCase& p = GetParam();
    const double concentrations[] = {2.5, 7.5};
    // A fast top over a slow subsoil gives interflow.
    soils[1] = soiltest::makeSoil(std::vector<double>(8, 0.1), {soiltest::kLoam},
                                  {4e-5, 4e-5, 4e-5, 2e-6});
    uniformTracers({concentrations[0], concentrations[1]});
    soiltest::SectionValues v;
    v.method = p.method;
    v.iniGwLevel = 0.5;
    buildWithTracers(v, p.subSteps, 2);
    Matrix potT = grid("pot_transpiration1"), potE = grid("potential_evaporation");
    Matrix root = grid("root_depth1"), direct = grid("directflow"), inter = grid("interflow");
    for (int r = 1; r <= kRows; ++r)
        for (int col = 1; col <= kCols; ++col) {
            (*precipitation)[r][col] = 6 * col;
            potT[r][col] = 0.2;
            potE[r][col] = 0.05;
            root[r][col] = 0.35;
        }
    double directSeen = 0, interSeen = 0;
    for (int hour = 1; hour <= 8; ++hour) {
        m->startTimeStep(hour, 1, 6, 2020);
        for (int k = 1; k <= p.subSteps; ++k) {
            m->runTimeStep(hour, 1, 6, 2020);
            for (int t = 1; t <= 2; ++t) {
                const auto& tracer = m->soilTracers[t];
                const double c = concentrations[t - 1];
                for (int r = 1; r <= kRows; ++r)
                    for (int col = 1; col <= kCols; ++col) {
                        if (r == 1 && col == 1) continue;
                        for (int j = 0; j <= 8; ++j) {
                            if (j == 0 || m->grids.theta[r][col][j] > 0.001) {
                                EXPECT_NEAR(tracer.stack[r][col][j], c, 1e-9 * c)
                                    << t << r << col << j;
                            }
                        }
                        if (direct[r][col] > 0) {
                            EXPECT_NEAR(tracer.directRunoff[r][col], c, 1e-9 * c) << t;
                            directSeen += direct[r][col];
                        }
                        if (inter[r][col] > 0) {
                            EXPECT_NEAR(tracer.interflow[r][col], c, 1e-9 * c) << t;
                            interSeen += inter[r][col];
                        }
                    }
            }
        }
        // Each tracer's flow-time zones of direct runoff and interflow average to its
        // concentration.
        for (int t = 1; t <= 2; ++t)
            for (const auto* table : {&m->zoneFZT_QD, &m->zoneFZT_QI})
                for (const std::vector<zonerecord>& zones : (*table)[static_cast<size_t>(t)])
                    for (const zonerecord& z : zones)
                        if (z.RelCellSum > 0) {
                            const double c = concentrations[t - 1];
                            EXPECT_NEAR(z.sx / z.RelCellSum, c, 1e-9 * c)
                                << hour << " tracer " << t;
                        }
        m->computeSubbasinRunoff();
        for (double** table : {m->getQg(), m->getQBb(), m->QDd.get(), m->QIi.get()}) {
            if (table[0][1] > 0) {
                for (int t = 1; t <= 2; ++t) {
                    const double c = concentrations[t - 1];
                    EXPECT_NEAR(table[t][1], c, 1e-9 * c) << hour << " tracer " << t;
                }
            }
        }
    }
    EXPECT_GT(directSeen, 0);
    EXPECT_GT(interSeen, 0);
}

INSTANTIATE_TEST_SUITE_P(Tracers, UniformTracer,
                         ::testing::Values(UniformTracerCase{"FixedOneSubStep", 2, 1},
                                           UniformTracerCase{"FixedTwoSubSteps", 2, 2},
                                           UniformTracerCase{"DynamicTwoSubSteps", 3, 2}),
                         [](const auto& info) { return info.param.name; });

// Beside the silting-up the water input has passed the surface store: an evaporating
// tracer enters the soil at the store's concentration, c, while the canopy above hands on 0
// (no rain falls; the water is what the store held).
TEST_F(SoilStep, WaterFromTheSiltingUpStoreCarriesItsConcentration) {
    constexpr double c = 2.5;
    uniformTracer(c);
    Matrix canopy = grid("concflux_tracer_1_input");
    inputs.place("DirectRunoffSiltingUp", 0);
    inputs.place("concflux_tracer_1_SiltingUpModel", c);
    soiltest::SectionValues v;
    v.iniGwLevel = 0.5;
    buildWithTracers(v, 2, 1);
    for (int r = 1; r <= kRows; ++r)
        for (int col = 1; col <= kCols; ++col) {
            canopy[r][col] = 0;
            (*precipitation)[r][col] = 6 * col;
        }
    const auto& tracer = m->soilTracers[1];
    for (int hour = 1; hour <= 3; ++hour) {
        m->startTimeStep(hour, 1, 6, 2020);
        for (int k = 1; k <= 2; ++k) m->runTimeStep(hour, 1, 6, 2020);
    }
    for (int r = 1; r <= kRows; ++r)
        for (int col = 1; col <= kCols; ++col) {
            if (r == 1 && col == 1) continue;
            for (int j = 0; j <= 8; ++j)
                if (j == 0 || m->grids.theta[r][col][j] > 0.001) {
                    EXPECT_NEAR(tracer.stack[r][col][j], c, 1e-9 * c) << r << col << j;
                }
        }
}

// A mass tracer without baseflow and interflow: what the rain brings in is what the
// column and its surface water gain plus what leaves with the direct runoff, per cell and
// driver sub-step; without rain a decaying tracer keeps 2^(-t / half-life) of its mass.
struct MassTracerCase {
    const char* name;
    double rain;      // mm per step
    double halfLife;  // days, 0: no decay
    int subSteps;
    int method = 2;
    double ksat = 0;  // m/s of a uniform soil, 0: the fixture's; 1e-4 splits a dynamic step
};

class MassTracer : public SoilStep, public ::testing::WithParamInterface<MassTracerCase> {};

TEST_P(MassTracer, IsBookedPerCellAndSubStep) {
    const MassTracerCase& p = GetParam();
    constexpr double c = 4;
    inputs.place("concflux_tracer_1_input", c);
    tracers.assign(2, tracerentry{});
    tracers[1].name = "mas";
    tracers[1].radioactive = p.halfLife > 0;
    tracers[1].half_time = p.halfLife;
    tracers[1].max_conc = 1e6;
    tracers[1].soilini = 2;
    tracers[1].gwini = 3;
    tracers[1].statext = "txt";
    tracers[1].gridext = "stk";
    if (p.ksat > 0) soils[1] = soiltest::uniformSoil(8, 0.1, soiltest::kLoam, p.ksat);
    soiltest::SectionValues v;
    v.iniGwLevel = 0.5;
    v.method = p.method;
    v.table = "1\n1\n1\n1\n1\n0\n0\n";  // no baseflow
    buildWithTracers(v, p.subSteps, 1);
    for (int r = 1; r <= kRows; ++r)
        for (int col = 1; col <= kCols; ++col) (*precipitation)[r][col] = p.rain * col;
    const auto& tracer = m->soilTracers[1];
    auto mass = [&](int r, int col) {
        double sum = 0;
        for (int j = 0; j <= 8; ++j) sum += tracer.stack[r][col][j];
        return sum;
    };
    // The share of a 60-minute step that one driver sub-step keeps.
    const double kept = p.halfLife > 0 ? std::pow(2.0, -1.0 / 24 / p.halfLife / p.subSteps) : 1;
    // The model's 1.442695041111 for 1 / ln 2 is good to 1.3e-10 of the exponent.
    const double tolerance = p.halfLife > 0 ? 1e-10 : 1e-12;
    double runoffSeen = 0;
    for (int hour = 1; hour <= 4; ++hour) {
        m->startTimeStep(hour, 1, 6, 2020);
        for (int k = 1; k <= p.subSteps; ++k) {
            std::vector<double> before;
            for (int r = 1; r <= kRows; ++r)
                for (int col = 1; col <= kCols; ++col)
                    before.push_back(r == 1 && col == 1 ? 0 : mass(r, col));
            m->runTimeStep(hour, 1, 6, 2020);
            size_t i = 0;
            for (int r = 1; r <= kRows; ++r)
                for (int col = 1; col <= kCols; ++col, ++i) {
                    if (r == 1 && col == 1) continue;
                    const double input = c * (*precipitation)[r][col] / p.subSteps;
                    const double out = tracer.directRunoff[r][col];
                    runoffSeen += out;
                    EXPECT_NEAR(mass(r, col) + out, before[i] * kept + input,
                                tolerance * (before[i] + input))
                        << r << " " << col;
                }
        }
    }
    if (p.rain > 20) {
        EXPECT_GT(runoffSeen, 0);
    }
    if (p.ksat > 0) {
        EXPECT_GT(grid("number_of_substeps")[2][4], 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Tracers, MassTracer,
                         ::testing::Values(MassTracerCase{"Rain", 8, 0, 1},
                                           MassTracerCase{"HeavyRainTwoSubSteps", 30, 0, 2},
                                           MassTracerCase{"DecayWithoutRain", 0, 2.5, 1},
                                           MassTracerCase{"DecayTwoSubSteps", 0, 2.5, 2},
                                           MassTracerCase{"HeavyRainWaterSubSteps", 900, 0, 1, 3,
                                                          1e-4}),
                         [](const auto& info) { return info.param.name; });

// Water the column pushes up into an empty pond (a dry lake cell holds 0 as its pond's
// concentration), or out at the surface of a cell without pond while no rain brings the
// input concentration, carries the concentration of the soil water.
class WaterFromBelow : public SoilStep, public ::testing::WithParamInterface<bool> {};

TEST_P(WaterFromBelow, TakesTheSoilWatersConcentration) {
    constexpr double c = 2.5;
    const bool ponding = GetParam();
    inputs.place("max_ponding_storage", ponding ? 0.05 : 0);  // m
    uniformTracer(c);
    grid("concflux_tracer_1_input")[2][2] = 0;  // no rain to carry it
    soiltest::SectionValues v;
    v.pond = 1;
    buildWithTracers(v, 1, 1);
    Matrix external = grid("GWTableExtern"), pond = grid("ponding_storage");
    for (int r = 1; r <= kRows; ++r)
        for (int col = 1; col <= kCols; ++col) external[r][col] = kNodata;
    external[2][2] = m->grids.geodeticHeads[2][2][0];  // the table at the surface
    m->applyExternalGroundwaterTable();
    m->grids.baseflow[2][2] = -2e-6;  // m/s pushed up into the column
    pond[2][2] = 0;
    m->soilTracers[1].stack[2][2][0] = 0;
    m->startTimeStep(1, 1, 6, 2020);
    m->runTimeStep(1, 1, 6, 2020);
    if (ponding) {
        ASSERT_GT(pond[2][2], 1);
        EXPECT_NEAR(m->soilTracers[1].stack[2][2][0], c, 1e-12);
    } else {
        ASSERT_GT(grid("directflow")[2][2], 1);
        EXPECT_NEAR(m->soilTracers[1].directRunoff[2][2], c, 1e-12);
    }
}

INSTANTIATE_TEST_SUITE_P(Pond, WaterFromBelow, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "IntoAPond" : "AsRunoff"; });

// The control point's tracer profiles: one row per driver sub-step with the evaporating
// tracer's concentrations and the mass tracer's mass per mm of water of each layer,
// written by the flush of the statistics.
TEST_F(SoilStep, TracerProfilesFollowTheControlCell) {
    inputs.place("concflux_tracer_1_input", 5);
    inputs.place("concflux_tracer_2_input", 5);
    tracers.assign(3, tracerentry{});
    for (int k = 1; k <= 2; ++k) {
        tracers[k].name = k == 1 ? "eva" : "mas";
        tracers[k].evaporating = k == 1;
        tracers[k].max_conc = 100;
        tracers[k].soilini = 1;
        tracers[k].gwini = 2;
        tracers[k].statext = "txt";
        tracers[k].gridext = "stk";
    }
    soiltest::SectionValues v;
    v.control = "2 3";
    buildWithTracers(v, 2, 2);
    for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= kCols; ++c) (*precipitation)[r][c] = 10;
    m->startTimeStep(5, 2, 6, 2020);
    for (int k = 1; k <= 2; ++k) m->runTimeStep(5, 2, 6, 2020);
    m->flushStatistics();
    for (int k = 1; k <= 2; ++k) {
        std::istringstream text(
            testsupport::readFile(dir.file(k == 1 ? "evapoint.txt" : "maspoint.txt")));
        std::string line;
        std::getline(text, line);
        const std::string header = std::string("YY\tMM\tDD\tHH\ttracer concentration for tracer ") +
                                   std::to_string(k) + (k == 1 ? " (eva) " : " (mas) ") +
                                   "[2][3][1]\t[2]\t";
        EXPECT_EQ(line.substr(0, header.size()), header);
        std::vector<std::vector<double>> rows;
        while (std::getline(text, line)) {
            std::istringstream values(line);
            rows.emplace_back();
            for (double x; values >> x;) rows.back().push_back(x);
        }
        ASSERT_EQ(rows.size(), 2u);
        ASSERT_EQ(rows[1].size(), 4u + 8u);
        EXPECT_EQ(rows[1][3], 5);
        for (int j = 1; j <= 8; ++j) {
            const double stored = m->soilTracers[k].stack[2][3][j];
            const double expected =
                k == 1 ? stored : stored / (soils[1].thickness[j] * 1000 * m->grids.theta[2][3][j]);
            EXPECT_NEAR(rows[1][3 + j], expected, 1e-5 * expected) << k << " " << j;
        }
    }
}

// Tracer stacks and runoff concentrations do not depend on the thread count.
TEST_F(SoilStep, TracersDoNotDependOnTheThreadCount) {
    auto run = [&](int threads) {
        const int before = omp_get_max_threads();
        omp_set_num_threads(threads);
        tracers.assign(3, tracerentry{});
        for (int k = 1; k <= 2; ++k) {
            tracers[k].name = k == 1 ? "eva" : "mas";
            tracers[k].evaporating = k == 1;
            tracers[k].radioactive = k == 2;
            tracers[k].half_time = 3;
            tracers[k].max_conc = 50;
            tracers[k].soilini = k;
            tracers[k].gwini = 3 * k;
            tracers[k].statext = "txt";
            tracers[k].gridext = "stk";
        }
        soiltest::SectionValues v;
        v.method = 3;
        buildWithTracers(v, 2, 2);
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= kCols; ++c) {
                (*precipitation)[r][c] = 3 * r + c;
                (*concentration)[r][c] = r + 0.5 * c;
            }
        for (int hour = 1; hour <= 6; ++hour) {
            m->startTimeStep(hour, 1, 6, 2020);
            for (int k = 1; k <= 2; ++k) m->runTimeStep(hour, 1, 6, 2020);
            m->computeSubbasinRunoff();
        }
        std::vector<double> state;
        for (int k = 1; k <= 2; ++k) {
            const auto& t = m->soilTracers[k];
            for (int r = 1; r <= kRows; ++r)
                for (int c = 1; c <= kCols; ++c) {
                    for (int j = 0; j <= 8; ++j) state.push_back(t.stack[r][c][j]);
                    state.push_back(t.directRunoff[r][c]);
                    state.push_back(t.interflow[r][c]);
                }
            state.push_back(m->getQg()[k][1]);
        }
        m->finishModel(false);
        m.reset();
        omp_set_num_threads(before);
        return state;
    };
    concentration = &inputs.place("concflux_tracer_1_input", 0);
    inputs.place("concflux_tracer_2_input", 0);
    const std::vector<double> one = run(1);
    const std::vector<double> four = run(4);
    ASSERT_EQ(one.size(), four.size());
    EXPECT_EQ(std::memcmp(one.data(), four.data(), one.size() * sizeof(double)), 0);
}

// A flat column at rest, read from state files (start mode 3): hydrostatic about a table
// inside layer 6 of 8 as the solver places it (layer 6 holds theta_g below the table and
// is saturated above), no input, uptake or baseflow. Over three days, with the fixed and
// the dynamic method, nothing moves.
TEST_F(SoilStep, ColumnAtRestStaysAtRest) {
    const soiltypeentry& soil = soils[1];
    const double table = -0.55;  // below the surface at 1000 m, inside layer 6
    const int g = 6, L = 8;
    const double thetaG = soil.getThetaFromSuction(g, 0.025);
    auto thetaAt = [&](int k) {
        if (k > g) return soil.theta_sat[k];
        if (k == g) return thetaG + (soil.theta_sat[g] - thetaG) * 0.5;
        const double middle = -(k - 0.5) * 0.1;
        return soil.getThetaFromSuction(k, middle - table);
    };
    auto write = [&](const std::string& name, const std::string& text) {
        testsupport::writeFile(dir.file(name), text);
    };
    write("theta.stk", soiltest::stackText(kRows, kCols, L,
                                           [&](int, int, int k) { return k ? thetaAt(k) : 0; }));
    write("hh.stk",
          soiltest::stackText(kRows, kCols, L, [&](int, int, int) { return 1000 + table; }));
    write("hgeo.stk", soiltest::stackText(kRows, kCols, L, [](int, int, int) { return 0.0; }));
    write("gwdist.asc", soiltest::gridText(kRows, kCols, [&](int, int) { return table; }));
    write("gwlevel.asc", soiltest::gridText(kRows, kCols, [&](int, int) { return g; }));
    write("gwtheta.asc", soiltest::gridText(kRows, kCols, [&](int, int) { return thetaG; }));
    write("baseflow.asc", soiltest::gridText(kRows, kCols, [](int, int) { return 0.0; }));
    for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= kCols; ++c) slope[r][c] = 0;
    for (int method : {2, 3}) {
        SCOPED_TRACE(method);
        soiltest::SectionValues v;
        v.method = method;
        v.startMode = 3;
        v.table = "1\n1\n1\n1\n1\n0\n0\n";  // no recession baseflow (Q0 = 0)
        build(v, 1);
        Matrix direct = grid("directflow"), inter = grid("interflow");
        for (int day = 1; day <= 3; ++day)
            for (int hour = 1; hour <= 24; ++hour) {
                m->startTimeStep(hour, day, 6, 2020);
                m->runTimeStep(hour, day, 6, 2020);
                for (int r = 1; r <= kRows; ++r)
                    for (int c = 1; c <= kCols; ++c) {
                        if (r == 1 && c == 1) continue;
                        for (int k = 1; k <= L; ++k) {
                            ASSERT_NEAR(m->grids.theta[r][c][k], thetaAt(k), 1e-12)
                                << "day " << day << " hour " << hour << " layer " << k;
                            ASSERT_NEAR(m->grids.qDown[r][c][k - 1], 0, 1e-16) << k;
                        }
                        ASSERT_NEAR(m->grids.groundwaterDistance[r][c], table, 1e-12)
                            << "day " << day << " hour " << hour;
                        ASSERT_EQ(m->grids.groundwaterLevel[r][c], g);
                        ASSERT_NEAR(direct[r][c], 0, 1e-12);
                        ASSERT_NEAR(inter[r][c], 0, 1e-12);
                        ASSERT_NEAR(m->grids.baseflow[r][c], 0, 1e-12);
                    }
            }
        m.reset();
    }
}

// An iteration that ends at its limit above 100 passes leaves one line per cell and water
// sub-step in the run's log, rows in order whatever thread solved them.
TEST_F(SoilStep, SlowConvergenceIsLoggedInRowOrder) {
    soiltest::SectionValues v;
    // A tolerance below zero is never met: every column runs all 101 passes.
    v.after = "[unsatzon_tuning]\nmax_error = -1\nmax_iterations = 101\n\n";
    build(v, 1);
    for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= kCols; ++c) (*precipitation)[r][c] = 5;
    std::filesystem::remove(dir.file("modell_0.log"));
    m->startTimeStep(7, 3, 6, 2020);
    m->runTimeStep(7, 3, 6, 2020);
    std::istringstream lines(testsupport::readFile(dir.file("modell_0.log")));
    std::string line;
    for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= kCols; ++c) {
            if (r == 1 && c == 1) continue;
            ASSERT_TRUE(std::getline(lines, line)) << r << "," << c;
            char expected[64];
            std::snprintf(expected, sizeof expected, " 3. 6.,  7 h r=%3d, c=%3d : ziter=101, ", r,
                          c);
            EXPECT_EQ(line.substr(0, std::strlen(expected)), expected);
            EXPECT_NE(line.find("max_err = "), std::string::npos) << line;
        }
    EXPECT_FALSE(std::getline(lines, line)) << line;
}

// Outputs of the step that cannot be opened end the step with their code and name the file.
TEST_F(SoilStep, UnwritableStepOutputsEndWithTheirCode) {
    struct Case {
        const char* name;
        const char* blocked;  // replaced by a folder before the step
        int code;
        const char* message;  // followed by the file's path
        bool inOutputFolder;
    };
    const Case cases[] = {
        {"log of slow convergence", "modell_0.log", 5, "error opening log-file ", false},
        {"detail file of the control point", "qbottom.txt", 65, "error opening file ", true},
    };
    for (const Case& tc : cases) {
        soiltest::SectionValues v;
        v.after = "[unsatzon_tuning]\nmax_error = -1\nmax_iterations = 101\n\n";
        v.control = "2 3";
        build(v, 1);
        std::filesystem::remove(dir.file(tc.blocked));
        std::filesystem::create_directory(dir.file(tc.blocked));
        const int code = testsupport::codeOf([&] {
            m->startTimeStep(1, 1, 6, 2020);
            m->runTimeStep(1, 1, 6, 2020);
            m->flushStatistics();
        });
        EXPECT_EQ(code, tc.code) << tc.name;
        const std::string path = tc.inOutputFolder ? dir.file(tc.blocked) : tc.blocked;
        EXPECT_NE(log().find(tc.message + path), std::string::npos) << tc.name << "\n" << log();
        std::filesystem::remove(dir.file(tc.blocked));
        m.reset();
    }
}

}  // namespace

// Water pumped for irrigation leaves the soil as baseflow: a cell whose code takes
// groundwater (origin 1) books n * baseflow less its irrigation amount in QB, a cell
// irrigated from surface water (origin 2) n * baseflow.
TEST_F(SoilStep, PumpedIrrigationIsBookedAgainstTheBaseflowOfQB) {
    TestGrid& codes = inputs.place("irrigation_codes", 0);
    codes[2][2] = 1;
    codes[2][3] = 2;
    setup.irrigationLimits = {IrrigationLimits{}, IrrigationLimits{3, 1.0, 0.1, 1, 0, {}},
                              IrrigationLimits{3, 1.0, 0.1, 2, 0, {}}};
    std::string text = soiltest::unsatzonSection(soiltest::SectionValues{});
    text.replace(text.find("qb.txt 0"), 8, "qb.txt 5001");
    writeControl(text);
    int status = -1;
    m = std::make_unique<unsatzonmodellklasse>(setup, "unsatzon_model", status, 2);
    ASSERT_EQ(status, 0) << log();
    m->selectWaterInput(false);
    m->initTracers(status, 0, nullptr, nullptr, 0);
    ASSERT_EQ(status, 0) << log();
    m->grids.irrigationAmounts[2][2] = 3;
    m->grids.irrigationAmounts[2][3] = 4;
    m->startTimeStep(1, 1, 6, 2020);
    m->runTimeStep(1, 1, 6, 2020);
    double expected = -3;
    for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= kCols; ++c)
            if (zoneGrid[r][c] > kNodata) expected += 2 * m->grids.baseflow[r][c];
    const zonerecord& qb = m->statistics[unsatzonmodellklasse::kQb].zones[1];
    EXPECT_NEAR(qb.sx, expected, 1e-12);
    EXPECT_EQ(m->grids.irrigationAmounts[2][2], 3);  // the soil step leaves the amounts
}

// Beside the groundwater model the column gives the release left in "baseflow" only from
// water above field capacity from its groundwater layer down (here the bottom layer, under
// layers well above field capacity); what it cannot give is reported as not taken, and
// water pushed into the column is taken whole.
struct ReleaseCase {
    const char* name;
    double asked;     // mm over the driver sub-step; negative: pushed into the column
    double excess;    // mm above field capacity in the bottom layer
    double notTaken;  // mm, by hand
};

class ReleaseNotTaken : public SoilStep, public ::testing::WithParamInterface<ReleaseCase> {};

TEST_P(ReleaseNotTaken, IsWhatTheGroundwaterLayerCannotGive) {
    const ReleaseCase& p = GetParam();
    build(soiltest::SectionValues{}, 1);
    m->groundwaterActive = 1;
    const soiltypeentry& soil = soils[1];
    const int L = soil.layerCount;
    const double toMm = 60000.0 * 60;  // m/s over the hour, mm
    for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= kCols; ++c) {
            for (int k = 1; k < L; ++k)
                m->grids.theta[r][c][k] = soil.getThetaFromSuction(k, 3.45) + 0.05;
            m->grids.theta[r][c][L] =
                soil.getThetaFromSuction(L, 3.45) + p.excess / (1000 * soil.thickness[L]);
            m->grids.baseflow[r][c] = p.asked / toMm;
        }
    m->startTimeStep(1, 1, 6, 2020);
    m->runTimeStep(1, 1, 6, 2020);
    for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= kCols; ++c) {
            if (r == 1 && c == 1) {
                EXPECT_EQ(m->releaseNotTaken(r, c), 0);  // no soil cell
                continue;
            }
            EXPECT_NEAR(m->releaseNotTaken(r, c), p.notTaken, 1e-12) << p.name;
            EXPECT_NEAR(m->grids.baseflow[r][c], p.asked - p.notTaken, 1e-12) << p.name;
        }
}

INSTANTIATE_TEST_SUITE_P(Release, ReleaseNotTaken,
                         ::testing::Values(ReleaseCase{"above field capacity", 0.5, 2, 0},
                                           ReleaseCase{"partly above", 0.5, 0.2, 0.3},
                                           ReleaseCase{"at field capacity", 0.5, 0, 0.5},
                                           ReleaseCase{"pushed in", -0.5, 0, 0}),
                         [](const auto& info) {
                             std::string n = info.param.name;
                             for (char& ch : n)
                                 if (ch == ' ') ch = '_';
                             return n;
                         });
