// The overland flow step: the kinematic wave on a tilted plane, the water balance of every
// method on rough terrain, and the internal sub-steps.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "surfroutfixture.h"

namespace {

using overlandtest::SectionValues;
using overlandtest::SurfaceRoutingFixture;

double roughTerrain(int r, int c);

class OverlandFlow : public SurfaceRoutingFixture {
  protected:
    // The rough basin in whole metres, so that many cells have neighbours of their own
    // height, with the given method and two driver sub-steps, after a step of direct runoff.
    std::unique_ptr<surfaceroutingclass> steppedOnWholeMetres(const char* method) {
        basin(
            14, 12, 25, [](int r, int c) { return std::round(roughTerrain(r, c)); },
            [](int r, int c) { return c == 6 && r >= 9; });
        SectionValues v;
        v.method = method;
        v.shortest = 20;
        auto m = ready(v, 2);
        if (!m) return m;
        for (int r = 1; r <= rows; ++r)
            for (int c = 1; c <= cols; ++c) (*directflow)[r][c] = 2.0 + (r * 5 + c) % 7;
        m->runTimeStep(0, 1, 6, 2000);
        return m;
    }

    // Directions, weights and velocities of every cell by the three cell operations, which
    // compute the directions anew.
    void runCellOperations(surfaceroutingclass& m, int step) const {
        for (int r = 1; r <= rows; ++r)
            for (int c = 1; c <= cols; ++c) {
                double slope = 0, aspect = 0;
                int cellClass = 0;
                m.computeSlopeAspect(r, c, slope, aspect, cellClass, step);
                m.computeFlowWeights(r, c, cellClass, step, slope, aspect);
                m.computeVelocities(r, c, step, 3, cellClass);
            }
    }

    // Storage, delivered water and fluxes of every cell, in row order.
    void appendWater(const surfaceroutingclass& m, std::vector<double>& values) const {
        for (int r = 1; r <= rows; ++r)
            for (int c = 1; c <= cols; ++c) {
                values.push_back((*storage)[r][c]);
                values.push_back((*directflow)[r][c]);
                for (int k = 0; k <= 8; ++k) values.push_back(m.grids.fluxes[r][c][k]);
            }
    }
};

// A plane falling 0.05 to the south over 20 rows of 10 m, the river along the lower edge.
// The test plays an impermeable soil: each driver sub-step the surface water left over
// comes back as direct runoff with the sub-step's rain added.
TEST_F(OverlandFlow, TiltedPlaneFollowsTheKinematicWave) {
    const int planeRows = 20, ncols = 5;
    const double L = 10, slope = 0.05;
    basin(
        planeRows + 1, ncols, L, [&](int r, int) { return (planeRows + 1 - r) * L * slope; },
        [&](int r, int) { return r == planeRows + 1; });
    SectionValues v;
    v.interval = 1;     // one minute in ten driver sub-steps of 6 s
    v.shortest = 0.01;  // the velocity cap W / (20 T_min) = 50 m/s never binds
    v.longest = 6;
    auto m = ready(v, 10);
    ASSERT_TRUE(m);
    const double T = 6;
    const double rain = 100.0 / 3600;  // mm/s
    const double i = rain / 1000;      // m/s
    const double alpha = 10 * std::sqrt(slope), mExp = 1.66667;
    const double planeLength = planeRows * L;
    const double tc = std::pow(planeLength / (alpha * std::pow(i, mExp - 1)), 1 / mExp);
    auto plane = [&](int r, int) { return r <= planeRows; };
    int compared = 0;
    double lastRate = 0;
    for (int k = 1; k <= 600; ++k) {
        for (int r = 1; r <= planeRows + 1; ++r)
            for (int c = 1; c <= ncols; ++c)
                (*directflow)[r][c] = plane(r, c) ? (*storage)[r][c] + rain * T : 0;
        m->runTimeStep(0, 1, 1, 2000);
        // Outflow per metre of width [m²/s]; the rain enters at the start of a sub-step, so
        // after k sub-steps the plane has received i·k·T.
        const double delivered = sum(directflow, [&](int r, int) { return r == planeRows + 1; });
        const double rate = delivered / 1000 * L * L / T / (ncols * L);
        const double t = k * T;
        if (t <= 0.8 * tc) {
            EXPECT_NEAR(rate, alpha * std::pow(i * t, mExp), 0.02 * alpha * std::pow(i * t, mExp))
                << "t = " << t;
            ++compared;
        }
        lastRate = rate;
    }
    EXPECT_GT(compared, 50);
    // Steady: the rain on the plane leaves it.
    EXPECT_NEAR(lastRate, i * planeLength, 1e-9 * i * planeLength);
    // Steady depths: (i x / α)^(1/m) with x the length drained at the cell's lower edge, at
    // the depth the velocities of a sub-step see (after its rain). The last row falls freely
    // into the river, whose surface is its bed, so its own depth steepens it: left out.
    for (int r = 1; r < planeRows; ++r) {
        const double expected = std::pow(i * r * L / alpha, 1 / mExp);
        EXPECT_NEAR(((*storage)[r][3] + rain * T) / 1000, expected, 0.01 * expected) << "row " << r;
    }
}

// Rough terrain: a slope with bumps, a closed pit, a flat plateau and a river in the valley.
double roughTerrain(int r, int c) {
    if (r >= 3 && r <= 5 && c >= 8 && c <= 10) return 30;  // flat plateau
    if (r == 8 && c == 4) return 2;                        // pit
    return 40 - 2.0 * r + 3 * std::sin(0.9 * c) * std::cos(0.7 * r) + 0.5 * ((r * 7 + c * 3) % 5);
}

class OverlandBalance : public SurfaceRoutingFixture,
                        public ::testing::WithParamInterface<const char*> {};

// Per driver sub-step: storage change + water delivered to rivers = input + clipped water.
TEST_P(OverlandBalance, EveryMethodKeepsTheWater) {
    basin(14, 12, 25, roughTerrain, [](int r, int c) { return c == 6 && r >= 9; });
    SectionValues v;
    v.method = GetParam();
    v.shortest = 1;
    v.longest = 600;
    auto m = ready(v, 4);
    ASSERT_TRUE(m);
    auto all = [](int, int) { return true; };
    double clippedTotal = 0;
    for (int k = 1; k <= 12; ++k) {
        const double rain = k <= 6 ? 3.0 + k : 0;  // mm per driver sub-step
        const double before = sum(storage, [&](int r, int c) { return !isRiver(r, c); });
        for (int r = 1; r <= rows; ++r)
            for (int c = 1; c <= cols; ++c)
                (*directflow)[r][c] = (isRiver(r, c) ? 0 : (*storage)[r][c]) + rain;
        const double input = rain * rows * cols;
        m->runTimeStep(0, 1, 6, 2000);
        const double after = sum(storage, all);
        const double delivered = sum(directflow, all);
        const double lhs = after - before + delivered;
        const double rhs = input + m->clippedWater();
        EXPECT_NEAR(lhs, rhs, 1e-9 * (input + before)) << "sub-step " << k;
        EXPECT_GT(m->lastSubStepCount(), 0);
        clippedTotal += m->clippedWater();
        for (int r = 1; r <= rows; ++r)
            for (int c = 1; c <= cols; ++c) ASSERT_GE((*storage)[r][c], 0);
    }
    EXPECT_GT(sum(directflow, all) + sum(storage, all), 0);
    (void)clippedTotal;
}

INSTANTIATE_TEST_SUITE_P(Methods, OverlandBalance, ::testing::Values("1", "2", "3", "4", "5"));

// With the silting-up's direct runoff the soil does not take the surface storage back, so
// the water still on the surface after the first driver sub-step of a step stays there for
// the second: storage + delivered water = input + clipped water over the step.
TEST_F(OverlandFlow, SecondSubStepKeepsTheWaterTheSoilDoesNotTake) {
    basin(14, 12, 25, roughTerrain, [](int r, int c) { return c == 6 && r >= 9; });
    addGrid("DirectRunoffSiltingUp", 0);
    SectionValues v;
    v.method = "5";
    v.shortest = 1;
    v.longest = 600;
    auto m = ready(v, 2);
    ASSERT_TRUE(m);
    auto all = [](int, int) { return true; };
    m->startTimeStep(0, 1, 6, 2000);
    double input = 0, delivered = 0, clipped = 0;
    for (const double rain : {8.0, 5.0}) {
        for (int r = 1; r <= rows; ++r)
            for (int c = 1; c <= cols; ++c) (*directflow)[r][c] = rain;
        input += rain * rows * cols;
        m->runTimeStep(0, 1, 6, 2000);
        delivered += sum(directflow, all);
        clipped += m->clippedWater();
    }
    const double held = sum(storage, all);
    ASSERT_GT(held, 0.1 * input);
    EXPECT_NEAR(held + delivered, input + clipped, 1e-9 * input);
}

// The same run with 1 and with 7 threads gives the same bytes.
TEST_F(OverlandFlow, ThreadCountDoesNotChangeTheResult) {
    for (const char* method : {"1", "5"}) {
        SCOPED_TRACE(method);
        std::vector<std::vector<double>> results;
        for (int threads : {1, 7}) {
            omp_set_num_threads(threads);
            basin(14, 12, 25, roughTerrain, [](int r, int c) { return c == 6 && r >= 9; });
            SectionValues v;
            v.method = method;
            v.shortest = 60;
            auto m = ready(v, 2);
            ASSERT_TRUE(m);
            for (int k = 1; k <= 4; ++k) {
                for (int r = 1; r <= rows; ++r)
                    for (int c = 1; c <= cols; ++c)
                        (*directflow)[r][c] = (isRiver(r, c) ? 0 : (*storage)[r][c]) + 5;
                m->runTimeStep(0, 1, 6, 2000);
            }
            std::vector<double> values;
            appendWater(*m, values);
            values.push_back(m->clippedWater());
            results.push_back(values);
        }
        omp_set_num_threads(2);
        ASSERT_EQ(results[0].size(), results[1].size());
        EXPECT_EQ(0, std::memcmp(results[0].data(), results[1].data(),
                                 results[0].size() * sizeof(double)));
    }
}

// The one pass over velocities and balance, and method 5's shortcut for a cell with one
// steepest drop, give every cell what the two loops and the three cell operations give it,
// on terrain with ties (the plateau), a pit, river cells and a border. The passes after the
// first of a driver sub-step take the directions of methods 1 and 2 from the pass before
// and share the land-use lookups along a row; the cell operations do neither.
TEST_F(OverlandFlow, OnePassGivesWhatTheCellOperationsGive) {
    for (const char* method : {"1", "2", "5"}) {
        SCOPED_TRACE(method);
        auto m = steppedOnWholeMetres(method);
        ASSERT_TRUE(m);
        // Everything the pass reads or writes, as a restorable snapshot.
        std::vector<double*> cells;
        for (int r = 1; r <= rows; ++r)
            for (int c = 1; c <= cols; ++c) {
                for (int k = 0; k <= surfaceroutingclass::kStackLevels; ++k) {
                    cells.push_back(&m->grids.weights[r][c][k]);
                    cells.push_back(&m->grids.velocity[r][c][k]);
                    cells.push_back(&m->grids.fluxes[r][c][k]);
                }
                for (Matrix g : {m->grids.surfaceStorage, m->grids.depth, m->grids.directflow,
                                 m->grids.qIn, m->grids.qOut})
                    cells.push_back(&g[r][c]);
            }
        auto take = [&] {
            std::vector<double> values;
            for (double* p : cells) values.push_back(*p);
            return values;
        };
        const std::vector<double> start = take();
        auto restore = [&] {
            for (size_t i = 0; i < cells.size(); ++i) *cells[i] = start[i];
        };
        // A sub-step between recompute marks, and one at a mark (velocities computed anew).
        for (const int step : {1, 3}) {
            SCOPED_TRACE(step);
            m->routeVelocityAndBalanceRows(step, 3);
            const std::vector<double> onePass = take();
            restore();
            // The surface heights of the cell operations come from the row loop's fill.
            m->routeVelocityRows(step, 3);
            restore();
            runCellOperations(*m, step);
            m->routeBalanceRows();
            const std::vector<double> byCell = take();
            restore();
            ASSERT_EQ(onePass.size(), byCell.size());
            EXPECT_EQ(0,
                      std::memcmp(onePass.data(), byCell.data(), onePass.size() * sizeof(double)));
            EXPECT_NE(0, std::memcmp(onePass.data(), start.data(), start.size() * sizeof(double)));
        }
    }
}

// Methods 1 and 2 take the directions of a driver sub-step's first pass from the pass before
// while the elevations and plan curvatures are those they were made from: the first pass
// after the terrain stayed, after one cell's elevation changed, and after the curvatures
// changed sign gives every cell what the cell operations, which compute the directions
// anew, give it; where the terrain changed, the weights are not those of before.
TEST_F(OverlandFlow, DirectionsKeptAcrossDriverSubStepsFollowTheTerrain) {
    const struct {
        const char* change;
        bool weightsMove;  // for method 1; method 2 ignores the curvature
    } cases[] = {{"none", false}, {"elevation", true}, {"curvature", true}};
    for (const char* method : {"1", "2"}) {
        for (const auto& k : cases) {
            SCOPED_TRACE(std::string(method) + ", change: " + k.change);
            auto m = steppedOnWholeMetres(method);
            ASSERT_TRUE(m);
            if (std::strcmp(k.change, "elevation") == 0) (*elevation)[5][4] += 7;
            if (std::strcmp(k.change, "curvature") == 0)
                for (int r = 1; r <= rows; ++r)
                    for (int c = 1; c <= cols; ++c)
                        m->grids.curvature[r][c] = -m->grids.curvature[r][c] - 0.5;
            std::vector<double*> cells, weights;
            for (int r = 1; r <= rows; ++r)
                for (int c = 1; c <= cols; ++c)
                    for (int j = 0; j <= surfaceroutingclass::kStackLevels; ++j) {
                        // The weights of the directions apart; the count of unchanged ones
                        // with the other values.
                        if (j >= 1 && j <= 8) weights.push_back(&m->grids.weights[r][c][j]);
                        if (j == 0) cells.push_back(&m->grids.weights[r][c][0]);
                        cells.push_back(&m->grids.velocity[r][c][j]);
                        cells.push_back(&m->grids.fluxes[r][c][j]);
                    }
            cells.insert(cells.end(), weights.begin(), weights.end());
            auto take = [](const std::vector<double*>& from) {
                std::vector<double> values;
                for (double* p : from) values.push_back(*p);
                return values;
            };
            const std::vector<double> start = take(cells), startWeights = take(weights);
            m->routeVelocityRows(0, 3);
            const std::vector<double> onePass = take(cells);
            for (size_t i = 0; i < cells.size(); ++i) *cells[i] = start[i];
            runCellOperations(*m, 0);
            const std::vector<double> byCell = take(cells);
            ASSERT_EQ(onePass.size(), byCell.size());
            EXPECT_EQ(0,
                      std::memcmp(onePass.data(), byCell.data(), onePass.size() * sizeof(double)));
            const bool moved = std::memcmp(take(weights).data(), startWeights.data(),
                                           startWeights.size() * sizeof(double)) != 0;
            const bool curvatureOnly = std::strcmp(k.change, "curvature") == 0;
            EXPECT_EQ(moved, k.weightsMove && !(curvatureOnly && method[0] == '2'));
        }
    }
}

// The residue cover of a class whose fix points the altitude shifts is looked up once per
// cell and day, for the class and layer it was looked up for: a row pass after the day (its
// month, its year) or the cell's class changed gives what the cell operations, which look it
// up anew, give.
TEST_F(OverlandFlow, ResidueCoverByDayFollowsTheDayAndTheClass) {
    basin(10, 9, 25, roughTerrain, [](int r, int c) { return c == 5 && r >= 7; });
    landuseEntries.assign(3, landuseentry{});
    landuseEntries[0].code = 2;
    for (int k = 1; k <= 2; ++k) {
        landuseentry& e = landuseEntries[static_cast<size_t>(k)];
        e.code = k;
        e.SR_cultivation = 1;
        e.fixpointCount = 4;
        e.JulDays = {0, 110, 170, 250, 300};
        e.AltDep = {0, 0.02, 0.02, -0.02, -0.02};
        e.SR_ResidCovrg = k == 1 ? std::vector<double>{0, 0.1, 0.6, 0.4, 0.2}
                                 : std::vector<double>{0, 0.5, 0.3, 0.3, 0.05};
    }
    setup.landuseTable = landuseEntries.data();
    SectionValues v;
    v.method = "1";
    v.shortest = 20;
    auto m = ready(v, 2);
    ASSERT_TRUE(m);
    for (int r = 1; r <= rows; ++r)
        for (int c = 1; c <= cols; ++c) (*directflow)[r][c] = 2.0 + (r * 3 + c) % 5;
    m->currentDate = ModelDate{0, 1, 6, 2000};
    m->runTimeStep(0, 1, 6, 2000);
    struct Change {
        const char* name;
        std::function<void()> apply;
    };
    const std::vector<Change> changes = {
        {"next day",
         [&] {
             m->currentDate = ModelDate{0, 2, 6, 2000};
         }},
        {"a month on",
         [&] {
             m->currentDate = ModelDate{0, 2, 7, 2000};
         }},
        {"a year on",
         [&] {
             m->currentDate = ModelDate{0, 2, 7, 2001};
         }},
        {"other class",
         [&] {
             for (int r = 1; r <= rows; ++r)
                 for (int c = 1; c <= cols; ++c) (*landuse)[r][c] = (r + c) % 2 == 0 ? 2 : 1;
         }},
    };
    for (const Change& k : changes) {
        SCOPED_TRACE(k.name);
        // The row pass of the old day and classes first, so that it keeps their covers.
        m->routeVelocityRows(0, 3);
        k.apply();
        // The stacks the passes read and write, restored between the two ways.
        std::vector<double*> cells;
        for (int r = 1; r <= rows; ++r)
            for (int c = 1; c <= cols; ++c)
                for (int d = 0; d <= surfaceroutingclass::kStackLevels; ++d)
                    for (Matrix3d g : {m->grids.weights, m->grids.velocity, m->grids.fluxes})
                        cells.push_back(&g[r][c][d]);
        auto take = [&] {
            std::vector<double> values;
            for (double* p : cells) values.push_back(*p);
            return values;
        };
        const std::vector<double> start = take();
        m->routeVelocityRows(0, 3);
        const std::vector<double> rowPass = take();
        for (size_t i = 0; i < cells.size(); ++i) *cells[i] = start[i];
        for (int r = 1; r <= rows; ++r)
            for (int c = 1; c <= cols; ++c) {
                double slope = 0, aspect = 0;
                int cellClass = 0;
                m->computeSlopeAspect(r, c, slope, aspect, cellClass, 0);
                m->computeFlowWeights(r, c, cellClass, 0, slope, aspect);
                m->computeVelocities(r, c, 0, 3, cellClass);
            }
        const std::vector<double> byCell = take();
        ASSERT_EQ(rowPass.size(), byCell.size());
        EXPECT_EQ(0, std::memcmp(rowPass.data(), byCell.data(), rowPass.size() * sizeof(double)));
    }
}

// A tracer only rides along: the water of a run with one is the water of a run without,
// bit for bit (the first sub-step of a run without tracers sums its flows in the velocity
// pass, one with tracers runs the balance loop on its own).
TEST_F(OverlandFlow, WaterMovesAlikeWithAndWithoutATracer) {
    for (const char* method : {"1", "5"}) {
        SCOPED_TRACE(method);
        std::vector<std::vector<double>> results;
        for (int tracers : {0, 1}) {
            basin(14, 12, 25, roughTerrain, [](int r, int c) { return c == 6 && r >= 9; });
            for (int t = 1; t <= tracers; ++t) {
                addGrid("_CONC_QD_" + std::to_string(t) + "_", 2);
                addGrid("_CONC_QI_" + std::to_string(t) + "_", 0);
            }
            SectionValues v;
            v.method = method;
            v.shortest = 20;
            auto m = ready(v, 2, tracers);
            ASSERT_TRUE(m);
            std::vector<double> values;
            for (int k = 1; k <= 3; ++k) {
                for (int r = 1; r <= rows; ++r)
                    for (int c = 1; c <= cols; ++c)
                        (*directflow)[r][c] = (isRiver(r, c) ? 0 : (*storage)[r][c]) + 2 + k;
                m->runTimeStep(0, 1, 6, 2000);
                EXPECT_GT(m->lastSubStepCount(), 1);
                appendWater(*m, values);
                values.push_back(m->clippedWater());
            }
            results.push_back(values);
        }
        ASSERT_EQ(results[0].size(), results[1].size());
        EXPECT_EQ(0, std::memcmp(results[0].data(), results[1].data(),
                                 results[0].size() * sizeof(double)));
    }
}

// The row pass leaves out the tracer loads of cells into which nothing flows: each is the
// load the cell operation sums over its neighbours, a NaN or inf concentration next to such
// a cell included (times a zero inflow it gives NaN).
TEST_F(OverlandFlow, TracerLoadsOfTheRowPassAreThoseOfTheCellOperation) {
    basin(14, 12, 25, roughTerrain, [](int r, int c) { return c == 6 && r >= 9; });
    addGrid("_CONC_QD_1_", 2);
    addGrid("_CONC_QI_1_", 0);
    SectionValues v;
    v.method = "1";
    v.shortest = 20;
    auto m = ready(v, 2, 1);
    ASSERT_TRUE(m);
    for (int r = 1; r <= rows; ++r)
        for (int c = 1; c <= cols; ++c) (*directflow)[r][c] = isRiver(r, c) ? 0 : 3;
    m->runTimeStep(0, 1, 6, 2000);
    // Nothing flows out of the west half, so nothing flows into its inner cells.
    for (int r = 1; r <= rows; ++r)
        for (int c = 1; c <= 6; ++c)
            for (int k = 0; k <= 8; ++k) m->grids.fluxes[r][c][k] = 0;
    const Matrix conc = m->moduleTracers[1].storageGrid;
    for (int r = 1; r <= rows; ++r)
        for (int c = 1; c <= cols; ++c) conc[r][c] = 0.5 + 0.01 * r + 0.001 * c;
    conc[5][3] = std::nan("");
    conc[9][2] = INFINITY;
    m->routeBalanceRows();
    const Matrix load = m->moduleTracers[1].fluxGrid;
    std::vector<double> rowPass, byCell;
    for (int r = 1; r <= rows; ++r)
        for (int c = 1; c <= cols; ++c) rowPass.push_back(load[r][c]);
    // The cell operation reads the concentrations the pass started from.
    for (int r = 1; r <= rows; ++r)
        for (int c = 1; c <= cols; ++c) {
            m->computeInOutflow(r, c, m->subStepLength());
            byCell.push_back(load[r][c]);
        }
    ASSERT_EQ(rowPass.size(), byCell.size());
    EXPECT_EQ(0, std::memcmp(rowPass.data(), byCell.data(), rowPass.size() * sizeof(double)));
    EXPECT_TRUE(std::isnan(load[4][3]));
    EXPECT_TRUE(std::isnan(load[9][3]));
    EXPECT_EQ(0.0, load[4][5]);
    EXPECT_GT(load[4][10], 0.0);
}

// A run continued from its state starts the velocity iterations from the velocities the
// earlier run wrote at its end (the stack file of the section) and goes on as the whole
// run; starting them from 0 instead changes the flow.
TEST_F(OverlandFlow, ContinuedRunStartsFromTheWrittenVelocities) {
    auto terrain = [&] {
        basin(14, 12, 25, roughTerrain, [](int r, int c) { return c == 6 && r >= 9; });
    };
    SectionValues v;
    v.method = "1";
    auto steps = [&](surfaceroutingclass& m, int from, int to) {
        std::vector<double> values;
        for (int k = from; k < to; ++k) {
            for (int r = 1; r <= rows; ++r)
                for (int c = 1; c <= cols; ++c)
                    (*directflow)[r][c] = (isRiver(r, c) ? 0 : (*storage)[r][c]) + (k < 3 ? 6 : 0);
            m.runTimeStep(0, 1, 6, 2000);
            for (int r = 1; r <= rows; ++r)
                for (int c = 1; c <= cols; ++c) {
                    values.push_back((*storage)[r][c]);
                    values.push_back((*directflow)[r][c]);
                }
        }
        return values;
    };
    terrain();
    std::vector<double> whole;
    {
        auto m = ready(v, 2);
        ASSERT_TRUE(m);
        whole = steps(*m, 0, 6);
    }
    for (bool written : {true, false}) {
        SCOPED_TRACE(written);
        terrain();
        std::vector<double> split;
        {
            auto m = ready(v, 2);
            ASSERT_TRUE(m);
            split = steps(*m, 0, 3);
            if (written) m->writeStack("velocity.stk", m->grids.velocity, 10, false, true);
        }
        v.readStorage = 1;
        auto m = ready(v, 2);
        v.readStorage = 0;
        ASSERT_TRUE(m);
        const std::vector<double> rest = steps(*m, 3, 6);
        split.insert(split.end(), rest.begin(), rest.end());
        ASSERT_EQ(split.size(), whole.size());
        EXPECT_EQ(split == whole, written);
        std::filesystem::remove(dir.file("velocity.stk"));
    }
}

}  // namespace
