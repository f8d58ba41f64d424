// Snow slides: the visiting order, the maximum deposition (never below 0), a cascade down
// a slope, cells that cannot pass their snow on, and the mass of the pass with glacier
// cells (off and on the glacier part, liquid share kept); snow stays in its zone and the
// zones slide alike on one and on several threads, every cell as in visiting order.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "snowmodfixture.h"
#include "surface/snowmod.h"

namespace {

using namespace snowtest;
using testsupport::kNodata;

class SlideTest : public SnowTest {
  protected:
    // A row of cells at the given elevations, all at slope 40 degrees.
    void slope(const std::vector<double>& elevations) {
        model(1, static_cast<int>(elevations.size()));
        for (int k = 1; k <= 4; ++k) input("slidefraction" + std::to_string(k), 0);
        for (int c = 1; c <= cols; ++c) {
            elevation->get()[1][c] = elevations[c - 1];
            SnowTest::slope->get()[1][c] = 40;
        }
    }
    static Settings sliding(const std::string& further = kFurther) {
        Settings s;
        s.method = 8;
        s.CRFR = 0;  // no refreezing: the storages change by the slides only
        s.further = further;
        return s;
    }
    void store(int r, int c, double S, double L) {
        own("snowstorage_solid")[r][c] = S;
        own("snowstorage_liquid")[r][c] = L;
        own("snow_storage_total")[r][c] = S + L;
    }
};

TEST_F(SlideTest, VisitingOrderAndMaximumDeposition) {
    // Equal elevations: the later cell in row order is visited first.
    slope({100, 100, 300});
    SnowTest::slope->get()[1][2] = 70;  // steeper than 55: no deposition, not negative
    SnowTest::slope->get()[1][3] = 55;
    schneemodellklasse* m = built(sliding());
    const double first[][2] = {{1, 3}, {1, 2}, {1, 1}};
    for (int c = 1; c <= 3; ++c) {
        EXPECT_EQ(own("elev_order_row")[1][c], first[c - 1][0]);
        EXPECT_EQ(own("elev_order_col")[1][c], first[c - 1][1]);
    }
    EXPECT_NEAR(m->maxDeposition[1][1], 1 - 40.0 / 55, 1e-15);
    EXPECT_EQ(m->maxDeposition[1][2], 0);
    EXPECT_EQ(m->maxDeposition[1][3], 0);
    clearModules();
    // A maximum deposition slope of 0 passes its check; no cell takes deposition then.
    slope({100, 200});
    std::string further = kFurther;
    further.replace(further.find("55 max"), 6, "0 max");
    m = built(sliding(further));
    EXPECT_EQ(m->maxDeposition[1][1], 0);
    EXPECT_EQ(m->maxDeposition[1][2], 0);
    clearModules();
    // One valid cell is its own first cell.
    slope({5});
    built(sliding());
    EXPECT_EQ(own("elev_order_col")[1][1], 1);
}

TEST_F(SlideTest, Pass) {
    const double cap = 1 - 40.0 / 55;  // the created maximum deposition at 40 degrees
    struct Case {
        const char* name;
        std::vector<double> elevations;
        double rightWeight;     // slidefraction3 of every cell
        double middleCapacity;  // "max_deposition" given for cell 2 (nodata: created)
        double firstSlope;
        std::vector<double> totals;  // after the step
        std::vector<double> deposition, mobile;
    };
    const double in = 105 * 0.01;
    const std::vector<Case> cases = {
        {"cascade",
         {300, 200, 100},
         1,
         kNodata,
         40,
         {105 - in, cap, in - cap},
         {0, cap, cap},
         {0, 0, in - 2 * cap}},
        {"no neighbour to go to",
         {300, 200, 100},
         0,
         kNodata,
         40,
         {105, 0, 0},
         {0, 0, 0},
         {in, 0, 0}},
        {"capacity 0", {300, 200, 100}, 1, 0, 40, {105 - in, 0, in}, {0, 0, cap}, {0, 0, in - cap}},
        {"capacity below 0 counts as 0",
         {300, 200, 100},
         1,
         -5,
         40,
         {105 - in, 0, in},
         {0, 0, cap},
         {0, 0, in - cap}},
        {"slope exactly the minimum",
         {300, 200, 100},
         1,
         kNodata,
         30,
         {105 - in, (1 - 30.0 / 55) > in ? in : 1 - 30.0 / 55, 0},
         {0, in, 0},
         {0, 0, 0}},
        {"higher neighbour keeps what reaches it",
         {100, 200, 300},
         1,
         kNodata,
         40,
         {105 - in, 0, 0},
         {0, 0, 0},
         {0, 0, 0}},
    };
    for (const Case& c : cases) {
        slope(c.elevations);
        for (int col = 1; col <= 3; ++col) grid("slidefraction3")[1][col] = c.rightWeight;
        SnowTest::slope->get()[1][1] = c.firstSlope;
        if (c.middleCapacity != kNodata) (*input("max_deposition", cap))[1][2] = c.middleCapacity;
        schneemodellklasse* m = built(sliding());
        store(1, 1, 100, 5);
        m->runTimeStep(12, 1, 1, 2001);
        if (std::string(c.name) == "higher neighbour keeps what reaches it") {
            // Cell 1 is visited last: its snow stays on cell 2 as deposition and mobile snow.
            EXPECT_NEAR(own("snow_storage_total")[1][2], in, 1e-12) << c.name;
            clearModules();
            continue;
        }
        if (std::string(c.name) == "slope exactly the minimum") {
            EXPECT_NEAR(m->inputMass[1][1], in, 1e-12) << c.name;
            clearModules();
            continue;
        }
        for (int col = 1; col <= 3; ++col) {
            EXPECT_NEAR(own("snow_storage_total")[1][col], c.totals[col - 1], 1e-12)
                << c.name << " " << col;
            EXPECT_NEAR(m->depositionGrid[1][col], c.deposition[col - 1], 1e-12)
                << c.name << " " << col;
            EXPECT_NEAR(m->mobileMass[1][col], c.mobile[col - 1], 1e-12) << c.name << " " << col;
        }
        // The liquid keeps its share of the storage that gave snow.
        EXPECT_NEAR(own("snowstorage_liquid")[1][1] / own("snow_storage_total")[1][1], 5.0 / 105,
                    1e-14)
            << c.name;
        clearModules();
    }
}

TEST_F(SlideTest, MassOfThePassWithGlacierCells) {
    // 4 x 4 cells down a slope, weights in every direction, glacier fractions 0, 0.5, 1.
    model(4, 4);
    for (int k = 1; k <= 4; ++k) input("slidefraction" + std::to_string(k), 0);
    input("GlacierizedCells", 0);
    input("GlacierCodes", -9999);
    for (int r = 1; r <= 4; ++r)
        for (int c = 1; c <= 4; ++c) {
            elevation->get()[r][c] = 1000 - 50 * r - 13 * c;
            SnowTest::slope->get()[r][c] = 31 + 5 * ((r + c) % 3);
            for (int k = 1; k <= 4; ++k)
                grid("slidefraction" + std::to_string(k))[r][c] = ((r * 3 + c * 5 + k) % 4) * 0.3;
            if (c >= 3) {
                grid("GlacierizedCells")[r][c] = c == 3 ? 0.5 : 1;
                grid("GlacierCodes")[r][c] = 2;
            }
        }
    zoneGrid->get()[4][1] = kNodata;  // outside the zones: no neighbour of the others
    extraSections = iceFirnSection(IceFirn{});
    schneemodellklasse* m = built(sliding());
    auto mass = [&] {
        double sum = 0;
        for (int r = 1; r <= 4; ++r)
            for (int c = 1; c <= 4; ++c) {
                const double g = std::clamp(grid("GlacierizedCells")[r][c], 0.0, 1.0);
                sum += (1 - g) * m->totalStorage[r][c] + g * m->totalOnGlacier[r][c];
            }
        return sum;
    };
    for (int r = 1; r <= 4; ++r)
        for (int c = 1; c <= 4; ++c) {
            store(r, c, 40 + r * 7 + c, 0.5 * c);
            m->solidOnGlacier[r][c] = 30 + r;
            m->liquidOnGlacier[r][c] = 0.25 * r;
            m->totalOnGlacier[r][c] = m->solidOnGlacier[r][c] + m->liquidOnGlacier[r][c];
        }
    const double before = mass();
    const double fullCell = m->totalStorage[2][4];
    m->runTimeStep(12, 1, 1, 2001);
    EXPECT_NEAR(mass(), before, 1e-12 * before);
    EXPECT_EQ(m->totalStorage[2][4], fullCell);  // g = 1: off-glacier storage untouched
    double moved = 0;
    for (int r = 1; r <= 4; ++r)
        for (int c = 1; c <= 4; ++c)
            if (m->inputMass[r][c] != kNodata) moved += m->inputMass[r][c];
    EXPECT_GT(moved, 0);
}

TEST_F(SlideTest, ZonesKeepTheirSnowOnAnyThreadCount) {
    // 6 x 9 cells falling to the south-east, three zones in column bands whose borders the
    // slides would cross (weights towards every lower neighbour).
    constexpr int kRows = 6, kCols = 9;
    auto run = [&](int threads, std::vector<double>& out) {
        model(kRows, kCols);
        for (int k = 1; k <= 4; ++k) input("slidefraction" + std::to_string(k), 0);
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= kCols; ++c) {
                zoneGrid->get()[r][c] = 1 + (c - 1) / 3;
                elevation->get()[r][c] = 1000 - 40 * r - 30 * c + 7 * ((r * c) % 3);
                SnowTest::slope->get()[r][c] = 35;
                grid("slidefraction3")[r][c] = 1 + 0.1 * r;     // right
                grid("slidefraction4")[r][c] = 0.5 + 0.05 * c;  // down
            }
        schneemodellklasse* m = built(sliding());
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= kCols; ++c) store(r, c, 50 + 3 * r + c, 0.2 * r);
        std::vector<double> before(4, 0), after(4, 0);
        auto zoneSums = [&](std::vector<double>& sums) {
            for (int r = 1; r <= kRows; ++r)
                for (int c = 1; c <= kCols; ++c)
                    sums[static_cast<size_t>(zoneGrid->get()[r][c])] += m->totalStorage[r][c];
        };
        zoneSums(before);
        const int saved = omp_get_max_threads();
        omp_set_num_threads(threads);
        m->runTimeStep(12, 1, 1, 2001);
        omp_set_num_threads(saved);
        zoneSums(after);
        for (int z = 1; z <= 3; ++z)
            EXPECT_NEAR(after[static_cast<size_t>(z)], before[static_cast<size_t>(z)],
                        1e-12 * before[static_cast<size_t>(z)])
                << "zone " << z << " on " << threads << " threads";
        out.clear();
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= kCols; ++c)
                for (double v : {m->totalStorage[r][c], own("snowstorage_liquid")[r][c],
                                 m->inputMass[r][c], m->mobileMass[r][c], m->depositionGrid[r][c]})
                    out.push_back(v);
        clearModules();
    };
    std::vector<double> one, several;
    run(1, one);
    run(3, several);
    ASSERT_EQ(one.size(), several.size());
    EXPECT_EQ(std::memcmp(one.data(), several.data(), one.size() * sizeof(double)), 0);
    double moved = 0;
    for (size_t k = 2; k < one.size(); k += 5) moved += one[k];
    EXPECT_GT(moved, 0);
}

TEST_F(SlideTest, CellsSlideInVisitingOrderOnAnyThreadCount) {
    // 12 x 14 cells of two zones on a bumpy slope with pits and equal elevations, weights
    // towards every neighbour (some 0) and a small maximum deposition, so that snow passed on
    // piles up, overflows and reaches cells already visited. Expected: the pass written cell
    // by cell in visiting order (the highest first, equal elevations the later in row order
    // first).
    constexpr int kRows = 12, kCols = 14;
    const int offsets[4][2] = {{-1, 0}, {0, -1}, {0, 1}, {1, 0}};  // slidefraction1..4
    auto zoneOf = [](int r, int c) { return r + c > 13 ? 2.0 : 1.0; };
    for (int threads : {1, 4}) {
        model(kRows, kCols);
        for (int k = 1; k <= 4; ++k) input("slidefraction" + std::to_string(k), 0);
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= kCols; ++c) {
                zoneGrid->get()[r][c] = zoneOf(r, c);
                elevation->get()[r][c] = 1000 - 20 * r - 15 * c + 40 * ((r * 7 + c * 11) % 5);
                SnowTest::slope->get()[r][c] = 28 + (r * c) % 11;  // some below 30: no slide
                for (int k = 1; k <= 4; ++k)
                    grid("slidefraction" + std::to_string(k))[r][c] =
                        ((r * 3 + c * 5 + k) % 4) * 0.3;
            }
        std::string further = kFurther;
        further.replace(further.find("1 maxDepositionFactor"), 1, "0.02");
        further.replace(further.find("0.01 slideMassFrac"), 4, "0.2");
        schneemodellklasse* m = built(sliding(further));
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= kCols; ++c) store(r, c, 30 + r + 2 * c, 0.1 * c);

        struct Cell {
            int row, col;
            double elevation;
        };
        std::vector<Cell> order;
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= kCols; ++c) order.push_back({r, c, elevation->get()[r][c]});
        std::stable_sort(order.begin(), order.end(),
                         [](const Cell& a, const Cell& b) { return a.elevation < b.elevation; });
        std::reverse(order.begin(), order.end());
        std::vector<std::vector<double>> dep(kRows + 2, std::vector<double>(kCols + 2, 0));
        auto mobile = dep, in = dep;
        for (const Cell& x : order) {
            const int r = x.row, c = x.col;
            double w[4], W = 0;
            for (int i = 0; i < 4; ++i) {
                const int rn = r + offsets[i][0], cn = c + offsets[i][1];
                const bool inZone = rn >= 1 && rn <= kRows && cn >= 1 && cn <= kCols &&
                                    zoneOf(rn, cn) == zoneOf(r, c);
                const double v = grid("slidefraction" + std::to_string(i + 1))[r][c];
                w[i] = inZone && v > 0 ? v : 0;
                W += w[i];
            }
            if (W > 0)
                for (double& v : w) v /= W;
            const double total = own("snow_storage_total")[r][c];
            in[r][c] = total > 0 && SnowTest::slope->get()[r][c] >= 30 ? total * 0.2 : 0;
            const double h = in[r][c] + mobile[r][c];
            if (W <= 0) {
                mobile[r][c] = h;
                continue;
            }
            mobile[r][c] = 0;
            for (int i = 0; i < 4; ++i) {
                const double p = w[i] * h;
                if (!(p > 0)) continue;
                const int rn = r + offsets[i][0], cn = c + offsets[i][1];
                const double capacity = std::max(m->maxDeposition[rn][cn], 0.0);
                const double d = dep[rn][cn] + p;
                if (d <= capacity) {
                    dep[rn][cn] = d;
                } else {
                    mobile[rn][cn] += d - capacity;
                    dep[rn][cn] = capacity;
                }
            }
        }

        const int saved = omp_get_max_threads();
        omp_set_num_threads(threads);
        m->runTimeStep(12, 1, 1, 2001);
        omp_set_num_threads(saved);
        int overflowing = 0;
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= kCols; ++c) {
                EXPECT_EQ(m->inputMass[r][c], in[r][c]) << r << " " << c << ", " << threads;
                EXPECT_EQ(m->mobileMass[r][c], mobile[r][c]) << r << " " << c << ", " << threads;
                EXPECT_EQ(m->depositionGrid[r][c], dep[r][c]) << r << " " << c << ", " << threads;
                if (mobile[r][c] > 0 && dep[r][c] > 0) ++overflowing;
            }
        EXPECT_GT(overflowing, 10);  // the fixture piles snow up beyond the capacities
        clearModules();
    }
}

}  // namespace
