// Radiation correction: flat and inclined surfaces, shadows of a wall, polar night,
// the corrected and night temperatures, the recomputation interval and the refused
// number of sub-intervals.
#include "meteo/expokorr.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "meteofixture.h"

namespace {

using meteotest::kNodata;
using meteotest::MeteoFixture;
using testsupport::TestGrid;

// Builds the control text with the module's section behind another one, one value per line in the
// order the module reads them, each followed by a label. std::to_string writes the doubles with
// six decimals, so an interval of 60 appears as "60.000000".
std::string section(int method, double interval, int recompute, int splittings, double k = 2.0) {
    return "[other]\n1\n[radiation_correction]\n1 flow control\n" + std::to_string(interval) +
           " minutes\n" + std::to_string(method) + " method\ntkorr.asc\n0\n" + std::to_string(k) +
           " k\nexkorr.asc\n0\nshape.asc\n0\n" + std::to_string(recompute) + " n_t\n" +
           std::to_string(splittings) + " n_s\n";
}

// The tests own no modules themselves: build returns a plain pointer into the vector below, and
// the caller reads the constructor's verdict from status before it uses the module.
class ExpokorrTest : public MeteoFixture {
  protected:
    // The modules live until the end of the test, which releases what they still hold.
    expokorrklasse* build(const std::string& control, int& status) {
        writeControl(control);
        modules.push_back(std::make_unique<expokorrklasse>(setup, "radiation_correction", status));
        return modules.back().get();
    }
    // Tests that have already called deleteModule get a second call here, as do modules whose
    // constructor reported an error, so the call has to be repeatable.
    void TearDown() override {
        for (auto& m : modules) m->deleteModule();
    }
    std::vector<std::unique_ptr<expokorrklasse>> modules;
    // Looks the grid up by name at each call, since its table index exists while it is registered.
    // A missing grid fails the test and yields 0 instead of reading entry 0 of the table.
    double at(const std::string& grid, int row, int col) {
        const int i = find(grid);
        EXPECT_GT(i, 0) << grid;
        return i > 0 ? table[i].data[row][col] : 0;
    }
};

TEST_F(ExpokorrTest, FlatUnshadedGridIsOne) {
    // One nodata zone cell checks that the result carries nodata there while its neighbours still
    // get a factor.
    resize(6, 7, 100);
    (*zoneGrid)[2][3] = kNodata;
    int status = -1;
    auto m = build(section(1, 180, 1, 4), status);
    ASSERT_EQ(status, 0) << log();
    m->runTimeStep(13, 21, 6, 2020);
    EXPECT_GT(m->horizontalSum, 0);
    for (int r = 1; r <= 6; ++r)
        for (int c = 1; c <= 7; ++c) {
            if (r == 2 && c == 3) {
                EXPECT_EQ(at("radiation_correction", r, c), kNodata);
                continue;
            }
            // On a flat surface the inclined and the horizontal radiation must be the same number
            // in each of the four sub-intervals, so their ratio is compared exactly, without a
            // tolerance.
            EXPECT_EQ(at("radiation_correction", r, c), 1.0);
            EXPECT_EQ(at("Shadow", r, c), 0.0);
            EXPECT_DOUBLE_EQ(at("Ieff_max", r, c), m->horizontalSum);
        }
    // Deleting the module must also take its grids out of the table, which find reports as 0.
    m->deleteModule();
    EXPECT_EQ(find("radiation_correction"), 0);
    EXPECT_EQ(find("Shadow"), 0);
}

TEST_F(ExpokorrTest, EquatorFacingSlopeAtSolarNoon) {
    resize(3, 3, 100);
    add(6, "temperature", "t", 3, 3, 10);
    add(7, "sunshine_duration", "s", 3, 3, 0.8);
    const double beta = 30 * M_PI / 180;
    for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 3; ++c) {
            (*slope)[r][c] = 30;
            (*aspect)[r][c] = 180;
        }
    (*slope)[2][2] = 0;  // one horizontal cell
    int status = -1;
    // Centre of the one-hour step at 12 h local solar time.
    setup.timeShift = 0;
    {
        int probeStatus = -1;
        // The shift needs the equation of time, which is a method of the module, so a short-lived
        // probe is built first. The step ending at 12 h has its centre at 11.5 h; adding 0.5 h and
        // subtracting the equation of time brings the solar time there to 12 h. The probe is
        // released before the tested module registers its own grids.
        writeControl(section(4, 60, 1, 1));
        expokorrklasse probe(setup, "radiation_correction", probeStatus);
        setup.timeShift = 0.5 - probe.equationOfTime(21, 3);
        probe.deleteModule();
    }
    auto m = build(section(4, 60, 1, 1, 2.0), status);
    ASSERT_EQ(status, 0) << log();
    m->runTimeStep(12, 21, 3, 2021);
    // A sun exactly in the south confirms the time shift; the closed formula below holds for this
    // azimuth alone.
    EXPECT_NEAR(m->sunAzimuth, M_PI, 1e-6);
    const double z = m->zenith;
    // The slope gains radiation when the zenith angle exceeds half the slope, here 15 degrees or
    // 0.262. Above 0.3 the expected factor is therefore greater than 1 and its logarithm positive.
    ASSERT_GT(z, 0.3);
    // With the sun in the slope's own direction the angle of incidence is simply z - beta. For a
    // zenith angle of 50 degrees this would give cos 20 / cos 50 = 1.46, and a corrected
    // temperature of 10 + 0.38 * 2.0 * 0.8 = 10.6.
    const double f = std::cos(z - beta) / std::cos(z);
    EXPECT_NEAR(at("radiation_correction", 1, 1), f, 1e-8);
    EXPECT_NEAR(at("radiation_correction", 2, 2), 1.0, 1e-12);
    // Corrected temperature T + ln(f) k A with the relative sunshine A.
    EXPECT_NEAR(at("corr_temperature", 1, 1), 10 + std::log(f) * 2.0 * 0.8, 1e-8);
    EXPECT_NEAR(at("corr_temperature", 2, 2), 10, 1e-12);
    // A short step registers no night temperature.
    EXPECT_EQ(find("temperature_night"), 0);
}

// The ray over the wall loses 3 in height per cell of 10. After 33 cells it is at 100 - 99 = 1,
// still above the flat ground; after 34 it is at -2, so 33 cells are shaded.
TEST_F(ExpokorrTest, WallThrowsAShadowOfItsHeightOverTheTangentOfTheSunElevation) {
    constexpr int kSize = 60;
    constexpr double kCell = 10, kWall = 100, kTangent = 0.3;
    // Cells whose centre lies within height / tan(elevation) behind the wall.
    const int expected = static_cast<int>(std::floor(kWall / kTangent / kCell));
    // Row 1 is the northern edge, so a southern sun shades the rows below 40. For the western sun
    // lastShaded is 73, beyond the 60 columns, and the shadow runs to the edge.
    struct Case {
        const char* sun;
        double azimuth;
        bool wallAlongColumn;  // a north-south wall in column 40, else an east-west one in row 40
        int firstShaded, lastShaded;  // along the shadow direction
    } cases[] = {
        {"east", M_PI / 2, true, 40 - expected, 39},
        {"south", M_PI, false, 40 - expected, 39},
        {"west", 3 * M_PI / 2, true, 41, 40 + expected},
    };
    for (const Case& c : cases) {
        resize(kSize, kSize, kCell);
        for (int i = 1; i <= kSize; ++i) {
            if (c.wallAlongColumn)
                (*elevation)[i][40] = kWall;
            else
                (*elevation)[40][i] = kWall;
        }
        int status = -1;
        auto m = build(section(1, 60, 1, 1), status);
        ASSERT_EQ(status, 0) << log();
        // Calls the sweep directly with a chosen sun position, so that neither date nor latitude
        // enters the expected length.
        m->castShadows(c.azimuth, std::atan(kTangent));
        for (int i = 1; i <= kSize; ++i)
            for (int j = 1; j <= kSize; ++j) {
                const int along = c.wallAlongColumn ? j : i;
                const double expectedShadow =
                    along >= c.firstShaded && along <= c.lastShaded ? 1.0 : 0.0;
                // The wall's own cells count as lit: they lie outside the shaded range in all
                // three cases.
                ASSERT_EQ(m->shadowGrid[i][j], expectedShadow)
                    << c.sun << " row " << i << " column " << j;
            }
        m->deleteModule();
    }
}

// The sweep walks from the grid's edges along the sun's direction, one after the other: the
// lines cross, and a cell reached by several keeps the value of the last. Written out here
// walk by walk; cells no walk reaches keep what they held.
std::vector<double> sweepWalkByWalk(TestGrid& dem, TestGrid& zones, int nrows, int ncols,
                                    double cellsize, double azimuth, double elevation,
                                    double before) {
    // One spare row and column on each side let the 1-based grid indices be used unchanged.
    std::vector<double> shadow(static_cast<size_t>(nrows + 2) * (ncols + 2), before);
    auto at = [&](int r, int c) -> double& {
        return shadow[static_cast<size_t>(r) * (ncols + 2) + c];
    };
    // Both signs are 1 for a sun in the north-east. Walks lead away from the sun, so rows are
    // advanced by adding rs but columns by subtracting cs.
    const int cs = azimuth <= M_PI ? 1 : -1;
    const int rs = (azimuth <= M_PI / 2 || azimuth > 3 * M_PI / 2) ? 1 : -1;
    // With the sun within 45 degrees of north or south a walk advances one row per step and shifts
    // its column now and then; otherwise the roles are swapped.
    const bool rowMajor = std::fabs(std::cos(azimuth)) > 0.707106781;
    const int n = rowMajor ? nrows : ncols;
    const double sinA = std::sin(azimuth), cosA = std::cos(azimuth);
    // Sideways cells per n main steps, cut to a whole number. For azimuth 0.3 and 41 rows it is 41
    // * 0.309 = 12.7, hence 12; the error starts at -20 and reaches 4 at the second step, which
    // makes the first sideways move.
    const long increment =
        static_cast<long>(rowMajor ? std::fabs(n * sinA / cosA) : std::fabs(n * cosA / sinA));
    // The length of one main step along the sun's direction, longer than a cell when the walk runs
    // obliquely; the ray's height falls in proportion to it.
    const double step = rowMajor ? cellsize / std::fabs(std::cos(azimuth))
                                 : cellsize / std::fabs(std::sin(azimuth));
    const double drop = step * std::tan(elevation);
    auto walk = [&](int r, int c) {
        // The ray starts at the height of the edge cell, which this walk does not mark itself.
        double h = dem[r][c];
        long error = -(n / 2);
        while (true) {
            // Walking by columns, a height at or below nodata is not lowered further; walking by
            // rows it is.
            if (rowMajor || h > kNodata) h -= drop;
            if (rowMajor)
                r += rs;
            else
                c -= cs;
            error += increment;
            if (error >= 0) {
                error -= n;
                if (rowMajor)
                    c -= cs;
                else
                    r += rs;
            }
            // Each pass moves one row or column onwards, so leaving the grid is certain and ends
            // the loop.
            if (r < 1 || r > nrows || c < 1 || c > ncols) return;
            // A nodata zone cell keeps its old value and cannot raise the ray, but the descent
            // across it has already been counted.
            if (zones[r][c] == kNodata) continue;
            // A cell exactly at the ray's height is lit. The comparison comes before the ray is
            // raised, so that a higher cell shades those behind it and not itself.
            at(r, c) = dem[r][c] >= h ? 0 : 1;
            h = std::max(h, dem[r][c]);
        }
    };
    // Walks start on the two edges facing the sun.
    const int edgeCol = cs == 1 ? ncols : 1, edgeRow = rs == 1 ? 1 : nrows;
    // This order decides which walk writes last. The side edge goes first, from its far end
    // towards the corner both edges share, and stops one short of it; the second loop ends with
    // that corner, so it starts one walk.
    for (int k = 0; k < nrows - 1; ++k) walk(rs == 1 ? nrows - k : 1 + k, edgeCol);
    for (int k = 0; k < ncols; ++k) walk(edgeRow, cs == 1 ? 1 + k : ncols - k);
    return shadow;
}

TEST_F(ExpokorrTest, CrossingWalksLeaveTheLastWalksShadowOnAnyThreadCount) {
    // Different numbers of rows and columns expose a mix-up of the two, and 7 is neither lit nor
    // shaded, so cells that no walk reaches stay recognisable.
    constexpr int kRows = 41, kCols = 53;
    constexpr double kCell = 25, kBefore = 7;
    resize(kRows, kCols, kCell);
    for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= kCols; ++c) {
            (*elevation)[r][c] =
                500 + 300 * std::sin(r * 0.4) * std::cos(c * 0.3) + 40 * ((r * c) % 7);
            if ((r * 5 + c * 3) % 19 == 0) (*zoneGrid)[r][c] = kNodata;
        }
    // One sun direction in each eighth of the circle.
    for (double azimuth : {0.3, 1.0, 2.0, 2.8, 3.5, 4.3, 5.2, 6.0})
        for (int threads : {1, 4}) {
            SCOPED_TRACE(testing::Message()
                         << "azimuth " << azimuth << ", " << threads << " threads");
            omp_set_num_threads(threads);
            int status = -1;
            auto m = build(section(1, 60, 1, 1), status);
            ASSERT_EQ(status, 0) << log();
            // The grid is filled after the module is built and before the sweep, to match the
            // starting value of the reference.
            for (int r = 1; r <= kRows; ++r)
                for (int c = 1; c <= kCols; ++c) m->shadowGrid[r][c] = kBefore;
            m->castShadows(azimuth, 0.25);
            const std::vector<double> expected =
                sweepWalkByWalk(*elevation, *zoneGrid, kRows, kCols, kCell, azimuth, 0.25, kBefore);
            for (int r = 1; r <= kRows; ++r)
                for (int c = 1; c <= kCols; ++c)
                    ASSERT_EQ(m->shadowGrid[r][c],
                              expected[static_cast<size_t>(r) * (kCols + 2) + c])
                        << "row " << r << " column " << c;
            m->deleteModule();
        }
    // The thread count outlives the test, so it is set back for those that follow.
    omp_set_num_threads(omp_get_num_procs());
}

// At 80 degrees north the December sun stays about 13 degrees below the horizon even at noon, so
// none of the 24 hourly sub-intervals contributes.
TEST_F(ExpokorrTest, PolarNightGivesZeroAndKeepsTheTemperature) {
    resize(4, 4, 100);
    setup.latitude = 80;
    auto* temperature = add(6, "temperature", "t", 4, 4, -20);
    int status = -1;
    auto m = build(section(2, 1440, 1, 24), status);
    ASSERT_EQ(status, 0) << log();
    // With daily steps the night temperature is registered by the constructor, before the first
    // time step.
    const int night = find("temperature_night");
    ASSERT_GT(night, 0);
    m->runTimeStep(24, 21, 12, 2020);
    EXPECT_EQ(m->horizontalSum, 0);
    for (int r = 1; r <= 4; ++r)
        for (int c = 1; c <= 4; ++c) {
            // The logarithm of a zero factor is not finite, so the temperature must be passed on
            // without the correction term.
            EXPECT_EQ(at("radiation_correction", r, c), 0.0);
            EXPECT_EQ(at("corr_temperature", r, c), -20);
            EXPECT_EQ(table[night].data[r][c], -20);
        }
    // The night temperature follows the temperature in every step.
    (*temperature)[1][1] = -25;
    m->runTimeStep(24, 22, 12, 2020);
    EXPECT_EQ(table[night].data[1][1], -25);
    m->deleteModule();
    EXPECT_EQ(find("temperature_night"), 0);
}

// The cells are horizontal, so the factor is 1, its logarithm 0 and the corrected temperature
// equals the input. The step number written into the input thus shows which step was computed
// last.
TEST_F(ExpokorrTest, RecomputesEveryNthStepOnly) {
    resize(2, 2, 100);
    auto* temperature = add(6, "temperature", "t", 2, 2, 5);
    int status = -1;
    auto m = build(section(4, 60, 3, 1), status);
    ASSERT_EQ(status, 0) << log();
    std::vector<double> seen;
    for (int step = 1; step <= 7; ++step) {
        (*temperature)[1][1] = step;
        m->runTimeStep(12, 21, 6, 2020);
        seen.push_back(m->corrTemperatureGrid[1][1]);
    }
    // Steps 1, 4 and 7 compute; the others keep the last values.
    const std::vector<double> expected = {1, 1, 1, 4, 4, 4, 7};
    EXPECT_EQ(seen, expected);
}

TEST_F(ExpokorrTest, StepsThatDoNotComputeRestoreTheCorrectedTemperature) {
    // Daily steps, recomputed every third: a later module raises the corrected
    // temperature in place (the day temperature of the evapotranspiration); the steps in
    // between must start again from the value of the last computation.
    resize(2, 2, 100);
    add(6, "temperature", "t", 2, 2, 5);
    for (int r = 1; r <= 2; ++r)
        for (int c = 1; c <= 2; ++c) (*slope)[r][c] = 25;
    int status = -1;
    auto m = build(section(4, 1440, 3, 6), status);
    ASSERT_EQ(status, 0) << log();
    std::vector<double> seen;
    for (int day = 10; day <= 13; ++day) {
        m->runTimeStep(24, day, 6, 2020);
        // The value is taken before it is raised. If the module left the grid alone between
        // computations, the second day would show 2.5 more and the third 5 more.
        seen.push_back(m->corrTemperatureGrid[1][1]);
        m->corrTemperatureGrid[1][1] += 2.5;
    }
    // The slope of 25 degrees makes the correction visible; with a factor of 1 the restored value
    // could not be told from the plain temperature.
    EXPECT_NE(seen[0], 5.0);
    EXPECT_EQ(seen[1], seen[0]);
    EXPECT_EQ(seen[2], seen[0]);
    // Day 13 computes anew from the temperature.
    EXPECT_NEAR(seen[3], seen[0], 0.05);
}

TEST_F(ExpokorrTest, SubIntervalsLieBetweenOneAndTheMinutesOfTheStep) {
    resize(2, 2, 100);
    struct Case {
        std::string splittings;
        int status;
    };
    // -2147483649 once read as 2147483647 (narrowed to int): days of sub-intervals per step.
    const std::vector<Case> cases = {{"0", 17},          {"-2", 17},          {"61", 17},
                                     {"2147483647", 17}, {"-2147483649", 17}, {"1", 0},
                                     {"60", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.splittings);
        // Clears the log so that a message from an earlier case cannot satisfy the search below.
        console.str("");
        std::string text = section(1, 60, 1, 1);
        // The number is replaced in the text because some cases do not fit the int parameter of
        // section. The search includes the label, as other lines also begin with 1.
        text.replace(text.rfind("1 n_s"), 1, c.splittings);
        int status = -1;
        build(text, status);
        EXPECT_EQ(status, c.status);
        if (c.status != 0) {
            EXPECT_NE(log().find("number of splittings for [radiation_correction]"),
                      std::string::npos)
                << log();
        }
    }
}

TEST_F(ExpokorrTest, ResultsDoNotDependOnTheThreadCount) {
    resize(40, 50, 25);
    for (int r = 1; r <= 40; ++r)
        for (int c = 1; c <= 50; ++c) {
            (*elevation)[r][c] = 500 + 80 * std::sin(r * 0.3) * std::cos(c * 0.2);
            (*slope)[r][c] = 20 + 15 * std::sin(r * 0.7 + c);
            (*aspect)[r][c] = std::fmod(r * 37.0 + c * 11.0, 360.0);
        }
    // Each run builds and deletes its own module after setting the thread count, so nothing
    // computed by the first run reaches the second.
    auto run = [&](int threads) {
        omp_set_num_threads(threads);
        int status = -1;
        auto m = build(section(1, 360, 1, 6), status);
        // A fatal assertion needs a function returning void, so the lambda, which returns the
        // grid's values, uses the non-fatal form.
        EXPECT_EQ(status, 0) << log();
        m->runTimeStep(15, 10, 4, 2020);
        std::vector<double> out;
        for (int r = 1; r <= 40; ++r)
            for (int c = 1; c <= 50; ++c) out.push_back(m->correctionGrid[r][c]);
        m->deleteModule();
        return out;
    };
    const std::vector<double> one = run(1);
    const std::vector<double> many = run(4);
    omp_set_num_threads(omp_get_num_procs());
    // All 2000 factors are compared exactly: sharing the rows among threads may not even change
    // rounding.
    EXPECT_EQ(one, many);
}

}  // namespace
