// Water-level/discharge tables: the cross-section solver against an independent root
// solve, flood plains, sub-channels, the row lookup and the table file.
#include "routing/wqtable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "routing/wqtablefile.h"

namespace {

// Depth of a rectangular channel carrying Q by Manning-Strickler, Q = M b d (b d /
// (b + 2 d))^(2/3) sqrt(S), found by bisection.
double manningDepth(double Q, double b, double M, double slopeRoot) {
    auto discharge = [&](double d) {
        return M * b * d * std::pow(b * d / (b + 2 * d), 2.0 / 3.0) * slopeRoot;
    };
    double lo = 0, hi = 1;
    while (discharge(hi) < Q) hi *= 2;
    for (int i = 0; i < 200; ++i) {
        const double mid = 0.5 * (lo + hi);
        (discharge(mid) < Q ? lo : hi) = mid;
    }
    return 0.5 * (lo + hi);
}

wqtab sizedTable(double intervals) {
    wqtab t;
    const size_t rows = static_cast<size_t>(wq::rowEntries(intervals));
    for (auto* f :
         {&t.q, &t.q_mm, &t.Q, &t.v, &t.vm, &t.vf, &t.t, &t.Rm, &t.Rf, &t.dm, &t.df, &t.u})
        f->assign(rows, 0.0);
    t.delta.assign(rows, 0);
    return t;
}

ChannelValues channel(double depth) {
    // kc, kf [h] as factors exp(-1/k); bc, bf, h, Mc, Mf, root of slope, length, area
    return ChannelValues{
        std::exp(-1 / 2.0), std::exp(-1 / 4.0), 3, 20, depth, 25, 12, std::sqrt(0.002), 4000, 12.5};
}

const TableSettings kSettings{1, 2000, 20, 4, 60};

TEST(WqTable, MainChannelRowsMatchTheManningDepthAndVelocity) {
    // A bank far above the largest water level keeps every row in the main channel.
    const ChannelValues c = channel(100);
    wqtab t = sizedTable(kSettings.intervals);
    double sigma = 0;
    wq::computeTable(t, c, kSettings, sigma);
    EXPECT_NEAR(sigma, std::log(2000.0) / 20, 1e-12);
    EXPECT_NEAR(t.q[1], 1, 1e-9);
    EXPECT_NEAR(t.q[21], 2000, 1e-9);
    for (int r = 1; r <= 21; ++r) {
        const double Q = t.q[r] / 1000 * 12.5;
        EXPECT_NEAR(t.Q[r], Q, 1e-12);
        EXPECT_NEAR(t.q_mm[r], 0.0036 * t.q[r] * 60 / 60, 1e-12);
        const double d = manningDepth(Q, 3, 25, c.s);
        const double v = Q / (3 * d);
        EXPECT_NEAR(t.vm[r], v, 0.005) << "row " << r;
        // The depth follows from the velocity the iteration stopped at: Q / (b v).
        EXPECT_NEAR(t.dm[r], d, d * 0.005 / v + 1e-9) << "row " << r;
        EXPECT_EQ(t.df[r], 0);
        EXPECT_EQ(t.vf[r], 0);
        EXPECT_EQ(t.u[r], 0);
        EXPECT_NEAR(t.t[r], 4000 / t.v[r] / 3600, 1e-12);
    }
}

TEST(WqTable, FloodPlainRowsCloseTheirWaterLevels) {
    // A shallow bank: the larger discharges spill onto the flood plains.
    const ChannelValues c = channel(0.3);
    wqtab t = sizedTable(kSettings.intervals);
    double sigma = 0;
    wq::computeTable(t, c, kSettings, sigma);
    int floodRows = 0;
    for (int r = 1; r <= 21; ++r) {
        if (t.df[r] <= 0) continue;
        ++floodRows;
        EXPECT_LE(std::fabs(t.dm[r] - t.df[r] - 0.3), 0.01) << "row " << r;
        EXPECT_GT(t.u[r], 0);
        EXPECT_LT(t.u[r], 1);
        // Both parts carry the row's discharge together.
        const double Qf = t.u[r] * t.Q[r];
        EXPECT_NEAR(t.v[r], (1 - t.u[r]) * t.vm[r] + t.u[r] * t.vf[r], 1e-12);
        EXPECT_GT(Qf, 0);
    }
    EXPECT_GT(floodRows, 3);
}

TEST(WqTable, SubChannelsAreTheFewestThatKeepTheSpreadWithinOneStep) {
    for (double length : {100.0, 4000.0, 40000.0}) {
        ChannelValues c = channel(100);
        c.length = length;
        wqtab t = sizedTable(kSettings.intervals);
        double sigma = 0;
        wq::computeTable(t, c, kSettings, sigma);
        const double step = 60.0 / 60;
        int smallest = 1;
        if (!(t.t[1] <= t.t[21] + step))
            for (smallest = 2; !(t.t[1] / smallest <= t.t[21] / smallest + step); ++smallest) {
            }
        EXPECT_EQ(t.n, smallest) << "length " << length;
        int largest = 0;
        for (int r = 1; r <= 21; ++r) {
            const int delta = static_cast<int>(t.t[r] / smallest / 60 * 60 * 4);
            EXPECT_EQ(t.delta[r], delta);
            largest = std::max(largest, delta);
        }
        EXPECT_EQ(t.m, static_cast<int>((4 + largest) * smallest));
    }
}

TEST(WqTable, RowLookup) {
    const double sigma = std::log(2000.0) / 20;
    struct Case {
        const char* what;
        double x, sigma;
        int row;
    };
    // x in mm per 60-minute step; y = 16666.668 / 60 x in l/(s km2); the row is
    // ceil(ln(y / qmin) / sigma), so y = qmin e^sigma (row 2's discharge) is the border
    // between rows 1 and 2.
    const Case cases[] = {
        {"sigma 0 gives row 1", 5.0, 0.0, 1},
        {"depth 0 is looked up as 1e-7 and lands in row 1", 0.0, sigma, 1},
        {"negative depth", -3.0, sigma, 1},
        {"qmin itself", 1 * 60 / 16666.668, sigma, 1},
        {"just below row 2's discharge", std::exp(sigma) * 0.9999 * 60 / 16666.668, sigma, 1},
        {"just above row 2's discharge", std::exp(sigma) * 1.0001 * 60 / 16666.668, sigma, 2},
        {"beyond the largest discharge", 1e6, sigma, 21},
    };
    for (const Case& c : cases) EXPECT_EQ(wq::tableIndex(c.x, c.sigma, 1, 20, 60), c.row) << c.what;
}

TEST(WqTable, RowRangesHoldOnlyDischargesOfTheirRow) {
    // A discharge inside the range of row r must be looked up as row r, also at the range's
    // ends, next to the rows' borders qmin e^((r-1) sigma) and below the 1e-7 floor.
    struct Case {
        const char* what;
        double sigma, qmin;
        int top;
        bool everyRowHasARange;
    };
    const Case cases[] = {
        {"100 intervals from 1 to 5000", std::log(5000.0) / 100, 1, 101, true},
        {"20 intervals from 1 to 2000", std::log(2000.0) / 20, 1, 21, true},
        {"qmin below the floor", std::log(1e4) / 10, 1e-9, 11, true},
        {"wide rows", 5, 0.5, 6, true},
        {"rows narrower than the margin", 1e-9, 1, 101, false},
        {"sigma 0", 0, 1, 21, false},
        {"qmin 0", std::log(2000.0) / 20, 0, 21, false},
    };
    const double infinity = std::numeric_limits<double>::infinity();
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> exponent(-12, 8);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<wq::RowRange> ranges;
        for (int r = 0; r <= c.top + 1; ++r)
            ranges.push_back(wq::rowRange(c.sigma, c.qmin, c.top, r));
        EXPECT_GT(ranges[0].lo, ranges[0].hi);
        EXPECT_GT(ranges[c.top + 1].lo, ranges[c.top + 1].hi);
        // All rows at once, as the routing draws them, are the rows one by one, bit for bit.
        std::vector<wq::RowRange> all;
        wq::rowRanges(c.sigma, c.qmin, c.top, all);
        ASSERT_EQ(all.size(), static_cast<size_t>(c.top) + 1);
        for (int r = 0; r <= c.top; ++r)
            EXPECT_EQ(0, std::memcmp(&all[r], &ranges[r], sizeof(wq::RowRange))) << r;
        std::vector<double> samples = {
            0, 1e-7, 5e-8, -1, infinity, std::nan(""), std::numeric_limits<double>::max()};
        for (int r = 1; r <= c.top + 1; ++r) {
            const double border = c.qmin * std::exp((r - 1) * c.sigma);
            for (double f : {1 - 1e-6, 1 - 1e-12, 1 - 4e-16, 1.0, 1 + 4e-16, 1 + 1e-12, 1 + 1e-6})
                samples.push_back(border * f);
        }
        for (int r = 1; r <= c.top; ++r) {
            const wq::RowRange& range = ranges[r];
            // The ranges the routing keeps, in floats, lie inside.
            const wq::FloatRange inner = wq::inwardFloats(range);
            if (c.everyRowHasARange) {
                EXPECT_LT(range.lo, range.hi) << r;
                EXPECT_LT(inner.lo, inner.hi) << r;
            }
            if (inner.lo <= inner.hi) {
                EXPECT_GE(inner.lo, range.lo) << r;
                EXPECT_LE(inner.hi, range.hi) << r;
                // ... and are the widest floats that do.
                const float fInf = std::numeric_limits<float>::infinity();
                if (inner.lo > -fInf) {
                    EXPECT_LT(static_cast<double>(std::nextafter(inner.lo, -fInf)), range.lo) << r;
                }
                if (inner.hi < fInf) {
                    EXPECT_GT(static_cast<double>(std::nextafter(inner.hi, fInf)), range.hi) << r;
                }
            }
            if (!(range.lo <= range.hi)) continue;
            for (double y : {range.lo, range.hi, std::nextafter(range.lo, infinity),
                             std::nextafter(range.hi, -infinity), std::sqrt(range.lo * range.hi)})
                samples.push_back(y);
        }
        for (int k = 0; k < 20000; ++k) samples.push_back(std::pow(10.0, exponent(random)));
        // Runs of rows with one value (a delay falling by one every seven rows, one row
        // apart): the run's range holds only discharges of rows with that value.
        std::vector<int> values(static_cast<size_t>(c.top) + 1, 0);
        for (int r = 1; r <= c.top; ++r) values[r] = r == 30 ? -1 : 20 - r / 7;
        const std::vector<wq::RowRange> runs = wq::runRanges(ranges, values, c.top);
        if (c.everyRowHasARange && c.top > 30) {
            EXPECT_EQ(runs[8].lo, ranges[7].lo);
            EXPECT_EQ(runs[8].hi, ranges[13].hi);
            EXPECT_EQ(runs[30].lo, ranges[30].lo);
            EXPECT_EQ(runs[30].hi, ranges[30].hi);
        }
        for (double y : samples) {
            const double at = std::max(y, 1e-7);
            const int row = wq::rowIndex(y, c.sigma, c.qmin, c.top);
            for (int r = 0; r <= c.top + 1; ++r) {
                if (ranges[r].lo <= at && at <= ranges[r].hi) {
                    EXPECT_EQ(row, r) << y;
                }
                if (r >= 1 && r <= c.top && runs[r].lo <= at && at <= runs[r].hi) {
                    EXPECT_EQ(values[row], values[r]) << y;
                }
            }
        }
    }
}

TEST(WqTable, StorageConstantsComeBackFromTheirFactors) {
    EXPECT_NEAR(wq::storageConstantOf(std::exp(-1 / 2.5)), 2.5, 1e-12);
    EXPECT_EQ(wq::storageConstantOf(1), 0);
    EXPECT_EQ(wq::storageConstantOf(0), -9999);
}

TEST(WqTableFile, LinesFollowTheTableAndItsInputValues) {
    const ChannelValues c = channel(0.3);
    wqtab t = sizedTable(kSettings.intervals);
    double sigma = 0;
    wq::computeTable(t, c, kSettings, sigma);
    std::string text;
    wq::appendTableText(text, c, kSettings, t);

    char line[200];
    std::string expected =
        "input parameters from the control file:\n" + std::string(42, '-') + "\n";
    expected += "storage constant mean channel [h] :    2.00\n";
    expected += "storage constant flood plain [h]  :    4.00\n";
    expected += "width of the mean channel [m]     :    3.00\n";
    expected += "width of flood plains  [m]        :   20.00\n";
    expected += "depth of mean channel  [m]        :    0.30\n";
    expected += "Manning-coef. mean chan[m^(1/3)/s]:   25.00\n";
    expected += "Manning-ceof. flood pl.[m^(1/3)/s]:   12.00\n";
    expected += "slope angle            [1/1]      :  0.0020\n";
    expected += "channel length         [m]        :  4000.0\n";
    expected += "catchment area         [km^2]     :   12.50\n";
    expected += "min. spec. discharge   [l/s/km^2] :     1.0\n";
    expected += "max. spec. discharge   [l/s/km^2] :  2000.0\n";
    expected += "intervals for w-q-table[-]        :      21\n";
    expected += "sub-intervals (time)   [-]        :       4  \n";
    std::snprintf(line, sizeof line, "number of sub-channels            : %7d\n",
                  static_cast<int>(t.n));
    expected += line;
    std::snprintf(line, sizeof line, "total number of storage elements  : %7d  \n", t.m + 4);
    expected += line;
    expected += std::string(79, '-') + "\n";
    expected += "  #    q      q       Q     dm    df     v      vm     vf     t   delta   Qm/Q \n";
    expected += "     [mm]  l/s/km2 [m^3/s]  [m]   [m]   [m/s]  [m/s]  [m/s]  [h]  [Int]   [1/1]\n";
    expected += std::string(79, '-') + "\n";
    for (int r = 1; r <= 21; ++r) {
        std::snprintf(
            line, sizeof line,
            "%3d  %5.3f %6.1f %7.2f  %5.2f %5.2f %5.2f  %5.2f  %5.2f  %5.2f  %3d   %5.3f\n", r,
            t.q_mm[r], t.q[r], t.Q[r], t.dm[r], t.df[r], t.v[r], t.vm[r], t.vf[r], t.t[r],
            t.delta[r], t.u[r]);
        expected += line;
    }
    EXPECT_EQ(text, expected);
}

}  // namespace
