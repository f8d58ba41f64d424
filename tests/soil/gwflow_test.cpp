// The groundwater module on small models: analytical steady states, thread-count
// independence, the per-cell rules as tables, balances, set-up, the control-point file and
// the error codes.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/errorcodes.h"
#include "core/korvoerror.h"
#include "core/tracerentry.h"
#include "gwflowfixture.h"
#include "soil/gwflowkernels.h"

namespace {

using gwtest::GwFixture;
using gwtest::kNodata;
using gwtest::Section;

constexpr double kPi = 3.14159265358979323846;

// Reads the whole file through its stream buffer. A file that can't be opened gives an empty
// string and no error, so a missing file shows up in the caller's comparison of text or line
// count.
std::string readFile(const std::string& path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// The newline that ends the last line adds no empty line at the end, so the result counts
// terminated lines: a file that holds just its header gives 1, and a header with six rows gives 7.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

// ---- Analytical steady states in layer 2 of 2 (no leakage). Layer 2 lies below the 1 m soil
// under a surface at 100 m: its top is at 99 m, its bottom at 49 m.

TEST_F(GwFixture, DupuitFlowBetweenTwoFixedHeadsInAnUnconfinedStrip) {
    model(1, 100, 10, 2);
    // Both heads lie well below the top at 99 m, so the layer is unconfined and its transmissivity
    // follows the head. The water stands 11 m deep at one end and 6 m at the other.
    const double b = 49, h1 = 60, h2 = 55;
    (*aquifer[2].fixHead)[1][1] = h1;
    (*aquifer[2].fixHead)[1][100] = h2;
    ASSERT_EQ(build(Section{}), 0);
    // The assertion ends the test here if the heads have not settled within 200, so that the
    // profile below is not compared with heads still on the move.
    ASSERT_LE(runUntilSteady(2), 200);
    // (h - b)^2 is linear in x between the two fixed cells.
    double worst = 0;
    for (int c = 1; c <= 100; ++c) {
        // Distance as a fraction of the strip: column 1 gives 0 and column 100 gives 1. Halfway
        // the squared depth is (121 + 36) / 2 = 78.5, so the head is 49 + 8.86 = 57.86 m, where a
        // straight line between the heads would give 57.5 m. The test can therefore tell the two
        // shapes apart.
        const double x = (c - 1) / 99.0;
        const double exact =
            b + std::sqrt((h1 - b) * (h1 - b) + ((h2 - b) * (h2 - b) - (h1 - b) * (h1 - b)) * x);
        worst = std::max(worst, std::fabs(m->layers[2].head[1][c] - exact));
    }
    // The tolerance is a thousandth of the head difference, here 5 mm.
    EXPECT_LT(worst, 1e-3 * (h1 - h2));
}

TEST_F(GwFixture, ConfinedStripWithUniformInflowIsAParabola) {
    model(1, 41, 10, 2);
    // With 150 m at both ends the heads stay above the top at 99 m. The layer is confined and its
    // transmissivity is the constant 50 m times 1e-4 m/s, which makes the steady state an exact
    // parabola.
    const double h0 = 150, q = 1e-7;  // m/s per unit area
    const double T = 50 * 1e-4;
    for (int c = 1; c <= 41; ++c) (*aquifer[2].fixInflow)[1][c] = q;
    (*aquifer[2].fixHead)[1][1] = (*aquifer[2].fixHead)[1][41] = h0;
    ASSERT_EQ(build(Section{}), 0);
    ASSERT_LE(runUntilSteady(2), 200);
    // Forty cell widths of 10 m lie between the centres of columns 1 and 41. In the middle, at x =
    // 200 m, the head stands 1e-7 * 200 * 200 / (2 * 0.005) = 0.4 m above the ends.
    const double L = 400;
    for (int c = 1; c <= 41; ++c) {
        const double x = (c - 1) * 10.0;
        EXPECT_NEAR(m->layers[2].head[1][c], h0 + q * x * (L - x) / (2 * T), 1e-7) << c;
    }
    // At convergence each free cell books the fixed inflow it received (alpha 1, own S).
    const double dt = 3600;
    // The two fixed cells are left out, as their heads do not answer to the inflow. The expected
    // balance is in millimetres per sub-step: 1e-7 m/s over 3600 s is 0.36 mm.
    for (int c = 2; c <= 40; ++c) EXPECT_NEAR(m->layers[2].balance[1][c], q * dt * 1000, 1e-6);
}

TEST_F(GwFixture, ThiemDrawdownAroundAWell) {
    // The well pumps Q from the centre cell. Because the module takes inflow per unit area, Q is
    // divided by the cell's 100 m2 and set negative, giving -1e-5 m/s. R is the distance from the
    // well to the middle of a border side, 20 cells of 10 m, where the formula returns H itself.
    const int n = 41, centre = 21;
    const double dx = 10, T = 50 * 1e-4, Q = 1e-3, H = 200, R = 200;
    model(n, n, dx, 2);
    // The radius is 0 in the well's own cell, where the logarithm has no finite value. The formula
    // is therefore evaluated on the border and the comparison uses points away from the centre.
    auto radius = [&](int r, int c) { return dx * std::hypot(r - centre, c - centre); };
    auto thiem = [&](double rad) { return H + Q / (2 * kPi * T) * std::log(rad / R); };
    // The border is square, not round, so its cells take the formula's value for their own radius
    // in place of one common head. A corner is 282.8 m away and gets 200.011 m, the middle of a
    // side gets 200 m.
    for (int r = 1; r <= n; ++r)
        for (int c = 1; c <= n; ++c)
            if (r == 1 || c == 1 || r == n || c == n)
                (*aquifer[2].fixHead)[r][c] = thiem(radius(r, c));
    (*aquifer[2].fixInflow)[centre][centre] = -Q / (dx * dx);
    for (int r = 1; r <= n; ++r)
        for (int c = 1; c <= n; ++c) (*aquifer[2].thickness)[r][c] = 50;
    ASSERT_EQ(build(Section{}), 0);
    ASSERT_LE(runUntilSteady(2), 200);
    const Matrix h = m->layers[2].head;
    // Pairs of points at least 5 cells from the well, along an axis and a diagonal.
    const std::vector<std::pair<std::pair<int, int>, std::pair<int, int>>> pairs = {
        {{centre, centre + 5}, {centre, centre + 15}},
        {{centre + 5, centre}, {centre + 12, centre}},
        {{centre + 4, centre + 4}, {centre + 10, centre + 10}},
        {{centre - 6, centre}, {centre, centre + 14}},
    };
    // Differences between two points are compared, so an offset common to all heads cancels out.
    // For the first pair the radii are 50 m and 150 m, which gives 0.0318 * ln(1/3) = -0.035 m.
    // The nearer point is lower, so the expected value can be negative and the tolerance needs its
    // absolute value.
    for (const auto& [a, b] : pairs) {
        const double expected =
            Q / (2 * kPi * T) * std::log(radius(a.first, a.second) / radius(b.first, b.second));
        const double got = h[a.first][a.second] - h[b.first][b.second];
        EXPECT_NEAR(got, expected, 0.01 * std::fabs(expected));
    }
}

// ---- The same heads, sweep counts and outputs for any thread count and every form of the
// relaxation sweeps (two cells at a time, four with AVX2 and eight with AVX-512, where the
// processor has them).

TEST_F(GwFixture, HeadsSweepsAndOutputsDoNotDependOnTheThreadCountOrTheSweepForm) {
    struct Result {
        std::vector<double> values;
        std::vector<int> sweeps;
    };
    // Builds the same model from nothing, runs three sub-steps with the given thread count and
    // sweep form, and returns the sweep counts and grid values as flat lists. Nothing may carry
    // over from one call to the next, or a difference could come from the start state and not from
    // the setting under test.
    auto run = [&](int threads, vecmath::Lanes lanes = vecmath::Lanes::eight) {
        gwflow::allowRelaxationLanes(lanes);
        release();
        model(23, 31, 50, 3);
        // The surface slopes, the water table lies 0.2 to 0.4 m deep, and the conductivities
        // change from cell to cell by remainders, with kx and ky following different patterns.
        // Neighbouring cells thus need different updates, and a wrongly paired cell would change
        // the results.
        for (int r = 1; r <= 23; ++r)
            for (int c = 1; c <= 31; ++c) {
                (*elevation)[r][c] = 100 + 0.3 * c + 0.1 * r;
                (*distance)[r][c] = -0.2 - 0.02 * ((r * 7 + c * 3) % 11);
                for (int j = 1; j <= 3; ++j) {
                    (*aquifer[j].kx)[r][c] = 1e-4 * (1 + (r * c + j) % 5);
                    (*aquifer[j].ky)[r][c] = 5e-5 * (1 + (r + 2 * c + j) % 4);
                    (*aquifer[j].storage)[r][c] = j == 3 ? 1e-4 : 0.1;
                    (*aquifer[j].thickness)[r][c] = 5 + j;
                    // A layer may have no such grid, so the pointer is tested before it is used.
                    if (aquifer[j].kolmation) (*aquifer[j].kolmation)[r][c] = 1e-6;
                }
            }
        // A fixed head along the last column and a withdrawal in the lowest layer set the water in
        // motion. Without such a disturbance the forms would have little to disagree about.
        for (int r = 1; r <= 23; ++r) (*aquifer[2].fixHead)[r][31] = 95;
        (*aquifer[3].fixInflow)[12][10] = -1e-6;
        Section s;
        s.layers = 3;
        s.sor = 0;  // adaptive factor per cell
        s.maxerror = 1e-6;
        s.maxiter = 30;
        Result out;
        const int status = build(s, 3);
        // The ASSERT macros return without a value and can't be used in a lambda that returns a
        // Result. The status is therefore checked with EXPECT, and the early return keeps a model
        // that failed to build from being run.
        EXPECT_EQ(status, 0) << log();
        if (status != 0) return out;
        // The thread count is set after the build, so it applies to the sub-steps below.
        omp_set_num_threads(threads);
        for (int k = 0; k < 3; ++k) {
            m->runTimeStep(1, 1, 1, 2000);
            out.sweeps.push_back(m->sweeps);
        }
        // Copies the cells row by row in a fixed order, so the same index in two results means the
        // same cell of the same grid.
        auto keep = [&](Matrix g) {
            for (int r = 1; r <= 23; ++r)
                for (int c = 1; c <= 31; ++c) out.values.push_back(g[r][c]);
        };
        for (int j = 1; j <= 3; ++j) {
            const gwflowclass::Layer& l = m->layers[j];
            keep(l.head);
            keep(l.headOld);
            keep(l.qx);
            keep(l.qy);
            keep(l.balance);
            keep(l.leakage);
        }
        keep(baseflow->get());
        // The thread count and the permitted lanes are settings outside the model and outlive it.
        // They are put back here so that later tests do not inherit the last form tried.
        omp_set_num_threads(2);
        gwflow::allowRelaxationLanes(vecmath::Lanes::eight);
        return out;
    };
    const Result one = run(1);
    struct Form {
        int threads;
        vecmath::Lanes lanes;
    };
    using vecmath::Lanes;
    // Each form is held against the run with one thread and eight lanes. The list varies threads
    // and lanes separately as well as together, so the form named in a failure message helps to
    // tell which of the two is the cause.
    for (const Form f : {Form{3, Lanes::eight}, Form{8, Lanes::eight}, Form{1, Lanes::four},
                         Form{3, Lanes::four}, Form{1, Lanes::two}, Form{3, Lanes::two}}) {
        const Result other = run(f.threads, f.lanes);
        const std::string what = std::to_string(f.threads) + " threads, " +
                                 std::to_string(static_cast<int>(f.lanes)) + " lanes";
        EXPECT_EQ(other.sweeps, one.sweeps) << what;
        // Equal sizes are required before the comparison below, since memcmp reads as many bytes
        // from both lists as the reference holds.
        ASSERT_EQ(other.values.size(), one.values.size());
        // The comparison is bit by bit, without a tolerance: a difference in the last bit fails,
        // and so does 0.0 against -0.0. Code that adds or multiplies in another order for some
        // thread count or lane width would therefore be noticed.
        EXPECT_EQ(
            std::memcmp(other.values.data(), one.values.data(), one.values.size() * sizeof(double)),
            0)
            << what;
    }
}

// The sweeps of one sub-step against red-black relaxation written out sweep by sweep, on a
// layer tall enough for several row bands: stops at maxiter and at the tolerance, one and
// several threads, a fixed and the adaptive factor.
TEST_F(GwFixture, SweepsMatchRelaxationSweepBySweep) {
    const int R = 100, C = 5;
    const double dx = 10, dt = 3600;
    struct Case {
        double sor;
        int maxiter;
        double maxerror;
    };
    // A tolerance of 0 with a small maxiter makes the iteration limit the reason to stop, while
    // maxiter 100000 leaves the stop to the tolerance. A factor of 0 selects the adaptive factor
    // per cell, and 1.0 is plain relaxation without overshoot.
    const std::vector<Case> cases = {
        {1.8, 1, 0},         {1.8, 13, 0}, {1.8, 100000, 1e-3}, {1.8, 100000, 1e-5},
        {1.0, 100000, 1e-4}, {0, 2, 0},    {0, 13, 0},          {0, 100000, 1e-4},
    };
    for (const Case& k : cases)
        for (int threads : {1, 3, 8}) {
            release();
            model(R, C, dx, 2);
            for (int r = 1; r <= R; ++r) {
                for (int c = 1; c <= C; ++c)
                    (*aquifer[2].kx)[r][c] = (*aquifer[2].ky)[r][c] = 1e-4 * (1 + (3 * r + c) % 4);
                (*aquifer[2].fixHead)[r][1] = 100 + 0.5 * r;
            }
            (*aquifer[2].fixHead)[R][C] = 99.5;
            Section s;
            s.sor = k.sor;
            s.maxiter = k.maxiter;
            s.maxerror = k.maxerror;
            ASSERT_EQ(build(s), 0) << log();
            // Three sub-steps: the first from the start heads, the second from the first's
            // (fewer sweeps), the third after the fixed heads rise (more sweeps than the
            // second: its first block is shorter than it needs).
            for (int step = 1; step <= 3; ++step) {
                // The grid is changed after the build, so this step relies on the sub-step reading
                // the fixed heads anew. The reference below picks up the new values through
                // headOld, which holds the fixed head in fixed cells.
                if (step == 3)
                    for (int r = 1; r <= R; ++r) (*aquifer[2].fixHead)[r][1] += 0.5;
                // The thread count under test surrounds just the module's own sub-step. The
                // reference calculation is a plain serial loop.
                omp_set_num_threads(threads);
                m->runTimeStep(1, 1, 1, 2000);
                omp_set_num_threads(2);
                const gwflowclass::Layer& l = m->layers[2];
                // Layer 2 stays confined (heads above its top at 99 m): its own storage.
                std::vector<std::vector<double>> h(R + 2, std::vector<double>(C + 2, 0)), p = h;
                // h holds the current heads and p the heads before the previous sweep. Both start
                // from the same values, so the first adaptive factor sees no previous change and
                // is 1. The two arrays have a border of zeros, so that a cell at the edge can read
                // its absent neighbours within bounds, where the conductance is 0 as well.
                for (int r = 1; r <= R; ++r)
                    for (int c = 1; c <= C; ++c) h[r][c] = p[r][c] = l.headOld[r][c];
                int sweeps = 0;
                double change = 0, factors = 0;
                long counted = 0;
                // The stop is tested after a sweep, so at least one runs even when the limit is
                // small or the heads already fit.
                do {
                    ++sweeps;
                    // The sums start again in every sweep. After the loop they describe the last
                    // sweep alone, which is what lastChange, factorCount and factorSum are
                    // compared with.
                    change = factors = 0;
                    counted = 0;
                    // Cells with an even r + c come first, then the odd ones. The four neighbours
                    // of a cell all have the other colour, so no update within a colour reads a
                    // value that the same pass has changed. The order inside a colour does not
                    // matter, which is why the work can be split over threads and lanes with
                    // identical results.
                    for (int colour = 0; colour <= 1; ++colour)
                        for (int r = 1; r <= R; ++r)
                            for (int c = 1; c <= C; ++c) {
                                // Fixed cells are passed over entirely: they add nothing to the
                                // largest change or to the factor count, and keep the value copied
                                // from headOld.
                                if (((r + c) & 1) != colour || l.fixHead[r][c] != kNodata) continue;
                                // The update in the module's own order of operations: the
                                // adaptive factor turns last-bit differences into factors 1 or 2.
                                const double n = r > 1 ? l.ty[r - 1][c] : 0,
                                             e = c < C ? l.tx[r][c] : 0;
                                // tx[r][c] belongs to the face between columns c and c + 1, and
                                // ty[r][c] to the face between rows r and r + 1. The western and
                                // northern conductances are therefore stored with the neighbour,
                                // and the outer edges count as closed.
                                const double so = r < R ? l.ty[r][c] : 0,
                                             w = c > 1 ? l.tx[r][c - 1] : 0;
                                // The divisor is the sum of the four conductances and the storage
                                // term. The weights of the old head and the four neighbours thus
                                // add up to 1, and the new head is a weighted mean that lies
                                // between the lowest and the highest of them.
                                const double d = n + e + so + w + l.storage[r][c] * dx * dx / dt;
                                const double h1 =
                                    l.storage[r][c] / dt * l.headOld[r][c] * dx * dx / d +
                                    n / d * h[r - 1][c] + so / d * h[r + 1][c] +
                                    e / d * h[r][c + 1] + w / d * h[r][c - 1];
                                const double h0 = h[r][c];
                                // The measure is a fifth of the correction before the relaxation
                                // factor is applied. With a tolerance of 1e-3 the sweeps end once
                                // no free cell's correction exceeds 5e-3 m. Using the relaxed step
                                // h[r][c] - h0 here would give other sweep counts.
                                change = std::max(change, std::fabs(h1 - h0) / 5);
                                double f = k.sor;
                                if (k.sor == 0) {
                                    // The factor has to be taken before p is overwritten, because
                                    // it compares the present correction with the step from p to
                                    // h0. After that p keeps h0, so the next sweep sees the step
                                    // that was really applied.
                                    f = gwflow::adaptiveFactor(h0, h1, p[r][c]);
                                    p[r][c] = h0;
                                    factors += f;
                                    ++counted;
                                }
                                // A factor above 1 overshoots the mean: with 1.8, a correction
                                // from 100 to 101 m sets the cell to 101.8 m.
                                h[r][c] = h0 + f * (h1 - h0);
                            }
                } while (sweeps < k.maxiter && change > k.maxerror);
                const std::string what = "factor " + std::to_string(k.sor) + " maxiter " +
                                         std::to_string(k.maxiter) + " maxerror " +
                                         std::to_string(k.maxerror) + " threads " +
                                         std::to_string(threads) + " step " + std::to_string(step);
                // Sweep count, last change and heads must agree exactly. Since the number of
                // sweeps depends on comparing the change with the tolerance, one differing bit
                // could add or drop a sweep.
                EXPECT_EQ(m->sweeps, sweeps) << what;
                EXPECT_EQ(m->lastChange, change) << what;
                if (k.sor == 0) {
                    EXPECT_EQ(m->factorCount, counted) << what;
                    // The sum of the factors gets a small tolerance, because a floating-point sum
                    // depends on the order of its terms and the module may add them in another
                    // order than this loop.
                    EXPECT_NEAR(m->factorSum, factors, 1e-9) << what;
                }
                double worst = 0;
                for (int r = 1; r <= R; ++r)
                    for (int c = 1; c <= C; ++c)
                        worst = std::max(worst, std::fabs(l.head[r][c] - h[r][c]));
                EXPECT_EQ(worst, 0.0) << what;
            }
        }
}

// ---- The per-cell rules.

TEST(GwflowKernels, EffectiveThicknessAndSideTransmissivity) {
    // Layer 1 of 3 m with its head 0.5 m below its top at U = 0, k = 1e-4.
    struct Case {
        const char* name;
        double h;
        bool frozenGrid;
        double frozen;
        bool thawGrid;
        double thaw;
        double transmissivity;  // (h - U + G) k, or m k when full
    };
    const double m = 3, k = 1e-4, U = 0;
    // A thaw depth of 1.5 m leaves G = 1.5 m and so 1.0 m of flow depth, that is 1e-4 m2/s. A
    // frozen thickness of 1 m leaves G = 3 - 1 = 2 m and 1.5 m of depth. A thaw depth of 5 m is
    // cut to the layer's 3 m. Once the layer is full, the frozen ground no longer counts and the
    // whole 3 m conduct.
    const std::vector<Case> cases = {
        {"no frozen ground", -0.5, false, 0, false, 0, (3 - 0.5) * k},
        {"thaw depth 1.5 m", -0.5, false, 0, true, 1.5, (1.5 - 0.5) * k},
        {"frozen thickness 1 m", -0.5, true, 1, false, 0, (2 - 0.5) * k},
        {"thaw depth missing", -0.5, false, 0, true, kNodata, (3 - 0.5) * k},
        {"frozen thickness missing", -0.5, true, kNodata, false, 0, (3 - 0.5) * k},
        {"thaw depth below the layer", -0.5, false, 0, true, 5, (3 - 0.5) * k},
        {"full, thaw depth 1.5 m", 0.02, false, 0, true, 1.5, 3 * k},
        {"full, frozen 1 m", 0.02, true, 1, false, 0, 3 * k},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The two flags say whether a grid exists at all. A grid that exists but holds nodata in
        // the cell has the same effect as no grid: the full thickness of 3 m is used.
        const double G =
            gwflow::effectiveThickness(m, c.frozenGrid, c.frozen, c.thawGrid, c.thaw, kNodata);
        EXPECT_NEAR(gwflow::sideTransmissivity(c.h, U, G, m, k, false), c.transmissivity, 1e-15);
        EXPECT_NEAR(gwflow::sideTransmissivity(c.h, U, G, m, k, true), c.transmissivity, 1e-15);
    }
    // At exactly 0.01 m above the top the east side counts as not full, the south side as full.
    EXPECT_NEAR(gwflow::sideTransmissivity(0.01, 0, 3, 3, k, false), 3.01 * k, 1e-15);
    // The two sides differ by 1e-6 m2/s here, 3.01 k against 3 k, far more than the tolerance of
    // 1e-15. Swapping a strict comparison for one that includes equality would fail one of the two
    // checks.
    EXPECT_NEAR(gwflow::sideTransmissivity(0.01, 0, 3, 3, k, true), 3 * k, 1e-15);
}

TEST(GwflowKernels, FaceConductances) {
    using gwflow::FaceSide;
    struct Case {
        const char* name;
        FaceSide c, n;
        bool usable;
        double expected;
    };
    // The first number of a side is its transmissivity, where zero or less means dry, and the last
    // its glacier share. For 2 and 6 the harmonic mean is 2 * 2 * 6 / 8 = 3. A dry side borrows
    // the wet side's value if the wet side is the higher one, so water can run down into it but is
    // not drawn up from it. Any glacier share closes the face.
    const std::vector<Case> cases = {
        {"harmonic mean", {2, 10, 1, 0}, {6, 10, 1, 0}, true, 2 * 2 * 6 / 8.0},
        {"dry cell takes the higher neighbour's", {0, 5, 1, 0}, {4, 10, 1, 0}, true, 4},
        {"dry cell below a lower neighbour stays dry", {0, 12, 1, 0}, {4, 10, 1, 0}, true, 0},
        {"dry cell without conductivity stays dry", {0, 5, 0, 0}, {4, 10, 1, 0}, true, 0},
        {"dry neighbour takes the higher cell's", {3, 10, 1, 0}, {-1, 5, 1, 0}, true, 3},
        {"dry neighbour above the cell stays dry", {3, 10, 1, 0}, {-1, 12, 1, 0}, true, 0},
        {"glacier on the neighbour", {3, 10, 1, 0}, {0, 5, 1, 0.5}, true, 0},
        {"glacier on the cell", {0, 5, 1, 0.3}, {4, 10, 1, 0}, true, 0},
        {"neighbour not usable", {3, 10, 1, 0}, {0, 5, 1, 0}, false, 0},
        {"both dry", {-1, 5, 1, 0}, {-2, 5, 1, 0}, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_DOUBLE_EQ(gwflow::faceConductance(c.c, c.n, c.usable), c.expected);
    }
}

TEST(GwflowKernels, LeakageAndRelaxationFactor) {
    struct Leak {
        const char* name;
        double hu, hl, Ul, expected;  // K = 2
    };
    // A positive result is flow upwards into the upper layer. If the lower head is the higher one,
    // the plain difference counts: 2 * (10.4 - 10) = 0.8. If the lower layer is not full, the
    // upper head is measured against the lower layer's top: 2 * (9.7 - 10) = -0.6, and 0 if it
    // lies below that top. The difference is held within 1 m either way, so K = 2 gives at most 2.
    const std::vector<Leak> leaks = {
        {"lower layer higher: up into layer j", 10, 10.4, 11, 0.8},
        {"lower layer full, lower head: down", 10, 9.5, 9, -1.0},
        {"difference limited to 1 m up", 10, 13, 20, 2},
        {"difference limited to 1 m down", 10, 8, 5, -2},
        {"lower layer not full, upper head below its top: 0", 9.5, 9, 9.8, 0},
        {"lower layer not full, upper head above: down by U_l - h_u", 10, 9, 9.7, -0.6},
        {"lower layer not full, far below: at most 1 m", 12, 9, 9.7, -2},
    };
    for (const Leak& l : leaks) {
        SCOPED_TRACE(l.name);
        EXPECT_NEAR(gwflow::leakage(l.hu, l.hl, l.Ul, 2), l.expected, 1e-12);
    }
    struct Factor {
        const char* name;
        double h0, h1, p, expected;
    };
    // With p = 0.9 and h0 = 1.0 the previous change is 0.1. A new change of 0.05 gives 1 + 0.05 /
    // 0.1 = 1.5, one of 0.3 would give 4 and is cut to 2, and one of -0.05 gives 0.5. A reversal
    // of -0.2 would make the factor negative, so 1 is used. With p = h0 there is no change to
    // divide by, and the factor is 1 too.
    const std::vector<Factor> factors = {
        {"first sweep (p = h0)", 1, 2, 1, 1},
        {"same direction, half the previous change", 1.0, 1.05, 0.9, 1.5},
        {"same direction, larger change: at most 2", 1.0, 1.3, 0.9, 2},
        {"reversal smaller than the previous change", 1.0, 0.95, 0.9, 0.5},
        {"reversal larger than the previous change", 1.0, 0.8, 0.9, 1},
    };
    for (const Factor& f : factors) {
        SCOPED_TRACE(f.name);
        EXPECT_NEAR(gwflow::adaptiveFactor(f.h0, f.h1, f.p), f.expected, 1e-12);
    }
    // Two changes count as an oscillation if their signs differ and they are not too small. In the
    // last check the first change, 0.005, is below the limit of 0.01, so the change of sign is
    // ignored.
    EXPECT_TRUE(gwflow::oscillates(0.1, -0.1, 0.01));
    EXPECT_TRUE(gwflow::oscillates(-0.1, 0.1, 0.01));
    EXPECT_FALSE(gwflow::oscillates(0.1, 0.1, 0.01));
    EXPECT_FALSE(gwflow::oscillates(0.005, -0.1, 0.01));
}

// ---- Cases of the sub-step on a 3 x 4 model of two layers.

// Cell (2, 2) of layer 2 without conductivity, with the fixed inflow q; storage coefficients
// 0.2 in layer 1 and 0.05 in layer 2 there, and a fixed head elsewhere in the layer.
void isolate(GwFixture& f, double q) {
    (*f.aquifer[2].kx)[2][2] = (*f.aquifer[2].ky)[2][2] = 0;
    (*f.aquifer[2].fixInflow)[2][2] = q;
    (*f.aquifer[1].storage)[2][2] = 0.2;
    (*f.aquifer[2].storage)[2][2] = 0.05;
    (*f.aquifer[2].fixHead)[1][4] = 90;
}

TEST_F(GwFixture, SubStepCases) {
    struct Case {
        const char* name;
        // Called once the plain model exists and before the build, so it can alter both the input
        // grids and the section's values. The check runs after a single sub-step.
        std::function<void(GwFixture&, Section&)> prepare;
        std::function<void(GwFixture&)> check;
    };
    const std::vector<Case> cases = {
        {"maxiter 1 runs exactly one sweep per layer",
         [](GwFixture& f, Section& s) {
             s.maxiter = 1;
             (*f.aquifer[2].fixHead)[2][1] = 90;
         },
         [](GwFixture& f) { EXPECT_EQ(f.m->sweeps, 1); }},
        {"maxiter 0 still runs one sweep",
         [](GwFixture& f, Section& s) {
             // The limit takes effect after a sweep, so 0 and 1 behave alike.
             s.maxiter = 0;
             (*f.aquifer[2].fixHead)[2][1] = 90;
         },
         [](GwFixture& f) { EXPECT_EQ(f.m->sweeps, 1); }},
        {"a fixed head stays and never oscillates",
         [](GwFixture& f, Section&) { (*f.aquifer[2].fixHead)[2][2] = 97; },
         [](GwFixture& f) {
             // The fixed value must reach all three generations of heads. If an older one kept the
             // start head of 99.5 m, the difference to 97 m would look like a change in this cell.
             EXPECT_EQ(f.m->layers[2].head[2][2], 97);
             EXPECT_EQ(f.m->layers[2].headOld[2][2], 97);
             EXPECT_EQ(f.m->layers[2].headPrev[2][2], 97);
             EXPECT_EQ(f.m->oscillationCount, 0);
         }},
        {"a fully glacierized cell keeps its head, a partly one exchanges nothing",
         [](GwFixture& f, Section&) {
             f.glacierGrid = f.add(300, "GlacierizedCells", "gl", 3, 4, 0);
             (*f.glacierGrid)[2][2] = 1;
             (*f.glacierGrid)[2][3] = 0.4;
             (*f.aquifer[2].fixHead)[1][1] = 90;
         },
         [](GwFixture& f) {
             EXPECT_EQ(f.m->layers[2].head[2][2], 99.5);
             for (int j = 1; j <= 2; ++j) {
                 // These are the faces of the glacier cells (2, 2) and (2, 3) within row 2, and
                 // those of (2, 3) towards rows 1 and 3. The face tx[2][2] lies between the two,
                 // and tx[2][3] leads to an ice-free cell. A share of 0.4 closes them as fully as
                 // a share of 1.
                 const auto& l = f.m->layers[j];
                 EXPECT_EQ(l.tx[2][1], 0);
                 EXPECT_EQ(l.tx[2][2], 0);
                 EXPECT_EQ(l.tx[2][3], 0);
                 EXPECT_EQ(l.ty[1][3], 0);
                 EXPECT_EQ(l.ty[2][3], 0);
             }
             EXPECT_EQ((*f.baseflow)[2][2], 0);
         }},
        {"flow control 3: no flow between subbasins",
         [](GwFixture& f, Section& s) {
             // The subbasin border runs between columns 2 and 3, so the closed face is tx[r][2],
             // while tx[r][1] inside the first subbasin stays open. The fixed head of 90 m lies in
             // the first subbasin, and column 4 must not react to it.
             s.flowControl = 3;
             for (int r = 1; r <= 3; ++r)
                 for (int c = 3; c <= 4; ++c) (*f.zoneGrid)[r][c] = 2;
             (*f.aquifer[2].fixHead)[2][1] = 90;
         },
         [](GwFixture& f) {
             const auto& l = f.m->layers[2];
             for (int r = 1; r <= 3; ++r) {
                 EXPECT_EQ(l.tx[r][2], 0);
                 EXPECT_GT(l.tx[r][1], 0);
                 // The other subbasin does not feel the fixed head.
                 EXPECT_NEAR(l.head[r][4], 99.5, 1e-9);
             }
         }},
        {"flow control 1: the same cells exchange water",
         [](GwFixture& f, Section&) {
             for (int r = 1; r <= 3; ++r)
                 for (int c = 3; c <= 4; ++c) (*f.zoneGrid)[r][c] = 2;
             (*f.aquifer[2].fixHead)[2][1] = 90;
         },
         [](GwFixture& f) {
             // The counterpart of the case above with the same zones: the border face conducts,
             // and the fixed head pulls down the far column within one sub-step.
             EXPECT_GT(f.m->layers[2].tx[2][2], 0);
             EXPECT_LT(f.m->layers[2].head[2][4], 99.5 - 1e-6);
         }},
        {"a dry cell takes water from a higher wetter neighbour",
         [](GwFixture& f, Section&) {
             // Layer 2 is 1 m thick (top 99 m, bottom 98 m); cell (2, 2) starts dry.
             for (int r = 1; r <= 3; ++r)
                 for (int c = 1; c <= 4; ++c) (*f.aquifer[2].thickness)[r][c] = 1;
             (*f.aquifer[2].fixHead)[2][1] = 98.8;
         },
         [](GwFixture& f) {
             // At 97.5 m the cell's head is half a metre below the layer's bottom, so its own
             // transmissivity is negative and counts as dry. The face uses the value of the fixed
             // cell, which stands 0.8 m above the bottom. Without this rule the cell could not
             // become wet again from the side.
             EXPECT_GT(f.m->layers[2].tx[2][1], 0);
             EXPECT_GT(f.m->layers[2].head[2][2], 97.5);
         }},
        // Cell (2, 2) of layer 2 without conductivity exchanges nothing: its head moves by
        // q dt / s alone, with layer 1's coefficient below its top and its own above it.
        {"below its top the storage coefficient of layer 1",
         [](GwFixture& f, Section&) {
             isolate(f, 2e-6);
             for (int r = 1; r <= 3; ++r)
                 for (int c = 1; c <= 4; ++c) (*f.distance)[r][c] = -1.5;  // head 98.5 < 99
         },
         [](GwFixture& f) {
             // The rise is 2e-6 * 3600 / 0.2 = 0.036 m. The head ends at 98.536 m, still below the
             // top at 99 m, so the choice of coefficient holds for the whole sub-step.
             EXPECT_NEAR(f.m->layers[2].head[2][2], 98.5 + 2e-6 * 3600 / 0.2, 1e-10);
         }},
        {"above its top its own storage coefficient",
         [](GwFixture& f, Section&) { isolate(f, 2e-6); },
         [](GwFixture& f) {
             // The same inflow with the coefficient 0.05 raises the head four times as far, by
             // 0.144 m to 99.644 m.
             EXPECT_NEAR(f.m->layers[2].head[2][2], 99.5 + 2e-6 * 3600 / 0.05, 1e-10);
         }},
        {"no conductance and no storage: the head stays",
         [](GwFixture& f, Section&) {
             // The nodata inflow counts as none, and the storage set by isolate is overwritten
             // with 0 afterwards, so the order of the two statements matters. All terms of the
             // divisor are then 0, and without a special rule the update would be 0 / 0.
             isolate(f, kNodata);
             (*f.aquifer[2].storage)[2][2] = 0;
         },
         [](GwFixture& f) { EXPECT_EQ(f.m->layers[2].head[2][2], 99.5); }},
        {"derived start heads: layer 2 counts no oscillations",
         [](GwFixture& f, Section& s) {
             s.maxerror = 1e-12;
             (*f.aquifer[2].fixHead)[2][1] = 90;
         },
         [](GwFixture& f) { EXPECT_EQ(f.m->oscillationCount, 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        release();
        // An earlier case may have set this pointer to a grid of its own model. Clearing it keeps
        // that grid out of the next one.
        glacierGrid = nullptr;
        model(3, 4, 100, 2);
        Section s;
        c.prepare(*this, s);
        ASSERT_EQ(build(s), 0);
        // In the dry-cell case layer 2 starts dry but for its fixed cell.
        if (std::string(c.name).find("dry cell") != std::string::npos) {
            // The build derives the start heads from the soil's water table, so dry heads have to
            // be put in afterwards. The case is recognized by the words "dry cell" in its name;
            // renaming it would silently drop this start state.
            for (int r = 1; r <= 3; ++r)
                for (int k = 1; k <= 4; ++k) m->layers[2].head[r][k] = 97.5;
            m->layers[2].head[2][1] = 98.8;
        }
        m->runTimeStep(1, 1, 1, 2000);
        c.check(*this);
    }
}

TEST_F(GwFixture, LayerOneReleaseBecomesBaseflow) {
    model(3, 4, 100, 2);
    for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 4; ++c) {
            (*aquifer[1].storage)[r][c] = 0.2;
            (*aquifer[1].kolmation)[r][c] = 1e-5;
        }
    (*aquifer[2].fixHead)[2][2] = 95;
    ASSERT_EQ(build(Section{}), 0);
    // The first sub-step brings layer 2 down to its fixed head; the second leaks into it.
    m->runTimeStep(1, 1, 1, 2000);
    m->runTimeStep(1, 1, 1, 2000);
    const auto& l = m->layers[1];
    const double dt = 3600;
    for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 4; ++c) {
            // Layer 1 starts at the soil's table, 99.5 m, and drains down into layer 2.
            EXPECT_EQ(l.headOld[r][c], 99.5);
            // The drop of the head times the storage coefficient is the depth of water released,
            // and dividing by the sub-step's seconds makes it a rate in m/s. A drop of 0.036 m
            // would give 0.036 * 0.2 / 3600 = 2e-6 m/s.
            EXPECT_DOUBLE_EQ((*baseflow)[r][c], (l.headOld[r][c] - l.head[r][c]) * 0.2 / dt);
        }
    EXPECT_GT((*baseflow)[2][2], 0);
    // Negative leakage is flow downwards, as in the kernel's own table. The fixed head of 95 m
    // below this cell draws the water out of layer 1.
    EXPECT_LT(l.leakage[2][2], 0);
}

// ---- Set-up.

TEST_F(GwFixture, PondFlagLine) {
    struct Case {
        const char* name;
        std::string line;
        bool pondGrid;
        int flag, use;
        const char* logged;
        const char* firstHead;  // file of "gw_head_1"
    };
    const std::vector<Case> cases = {
        {"absent", "", false, 0, 0,
         "no POND-Grid will be used because Use-Pond-Flag is not present", "head_1.asc"},
        {"0", "0 Use-Pond-Flag", true, 0, 0, "Use-Pond-Flag is 0; --> no PONDs", "head_1.asc"},
        {"1 with a pond grid", "1 Use-Pond-Flag", true, 1, 1,
         "POND-Grid was found --> PONDs will be used in GW-Model", "head_1.asc"},
        {"1 without a pond grid", "1", false, 1, 0,
         "POND-Grid was not found --> no PONDs will be used in GW-Model", "head_1.asc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        release();
        // The captured log is emptied for each case, so a message left by an earlier one can't
        // satisfy the search below.
        console.str("");
        model(2, 3, 100, 2);
        if (c.pondGrid) add(300, "ponding_storage", "pond", 2, 3, 30);
        (*distance)[1][1] = 0;  // the water table at the surface
        Section s;
        s.pondLine = c.line;
        ASSERT_EQ(build(s), 0);
        EXPECT_EQ(m->settings.usePondFlag, c.flag);
        EXPECT_EQ(m->settings.pondUse, c.use);
        EXPECT_NE(log().find(c.logged), std::string::npos) << log();
        // The head file names come after the optional flag line. Getting the right name with and
        // without that line shows that the reader took neither a line too many nor one too few.
        EXPECT_EQ(table[m->layers[1].position[0]].fileName, c.firstHead);
        // The derived start heads carry the pond water where the table is at the surface.
        const double expected = 100 + (c.use ? 0.03 : 0);
        // The pond grid holds 30 mm, which is 0.03 m. Cell (1, 1) has its table at the surface and
        // starts at 100.03 m when ponds are used. Its neighbour's table lies half a metre down, so
        // the pond there leaves the start head at 99.5 m.
        EXPECT_DOUBLE_EQ(m->layers[2].head[1][1], expected);
        EXPECT_DOUBLE_EQ(m->layers[2].head[1][2], 99.5);
    }
    // A head-grid name beginning with 1 where the flag line would be is taken for it: the
    // lines after it then shift, and the write code finds a file name.
    release();
    console.str("");
    model(2, 3, 100, 2);
    Section s;
    s.headName = "1head";
    EXPECT_EQ(build(s), errorcode::kControlFileValue);
    EXPECT_NE(log().find("Use-Pond-Flag is 1"), std::string::npos);
}

TEST_F(GwFixture, GridsLayerLimitsAndOldNames) {
    model(2, 3, 100, 2);
    (*soilTypes)[2][3] = kNodata;
    ASSERT_EQ(build(Section{}), 0);
    // Head grids of both layers first, then the nine further grids of every layer.
    const std::vector<std::string> expected = {"gw_head_1",
                                               "gw_head_old_1",
                                               "gw_head_2",
                                               "gw_head_old_2",
                                               "gw_head_old_old_1",
                                               "gw_head_old_old_1",
                                               "gw_transmissivity_x_1",
                                               "gw_transmissivity_y_1",
                                               "gw_flow_x_1",
                                               "gw_flow_y_1",
                                               "gw_balance1",
                                               "gw_leakage_1",
                                               "aquifer_upper_limit1",
                                               "gw_head_old_old_2",
                                               "gw_head_old_old_2",
                                               "gw_transmissivity_x_2",
                                               "gw_transmissivity_y_2",
                                               "gw_flow_x_2",
                                               "gw_flow_y_2",
                                               "gw_balance2",
                                               "gw_leakage_2",
                                               "aquifer_upper_limit2"};
    // The grids must take consecutive table positions from the first head grid on, in the order of
    // the list: four head grids and then nine for each of the two layers, 22 in all.
    const int first = m->layers[1].position[0];
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(table[first + static_cast<int>(i)].internalName, expected[i]) << i;
    EXPECT_EQ(table[m->layers[1].position[1]].fileName, "head_1_old.asc");
    // A lookup finds the first of the two "gw_head_old_old_<j>" entries.
    EXPECT_EQ(find("gw_head_old_old_2"), m->layers[2].position[2]);
    // Layer 1 is as thick as the soil (1 m), nodata where the soil code is missing.
    EXPECT_EQ((*aquifer[1].thickness)[1][1], 1);
    EXPECT_EQ((*aquifer[1].thickness)[2][3], kNodata);
    EXPECT_EQ(m->layers[1].upper[1][1], 100);
    // The top of layer 2 is the surface less the thickness of layer 1, 100 - 1 = 99 m. The
    // thickness of layer 1 therefore has to be settled before the limits below it.
    EXPECT_EQ(m->layers[2].upper[1][1], 99);
    // One layer: no leakage grid needed, its top is the surface.
    release();
    model(2, 3, 100, 1);
    Section one;
    one.layers = 1;
    one.headName = "plain";
    ASSERT_EQ(build(one), 0);
    EXPECT_EQ(m->layers[1].upper[2][2], 100);
    (*aquifer[1].fixInflow)[1][1] = 1e-6;
    m->runTimeStep(1, 1, 1, 2000);
    // With no layer beneath there is nothing to exchange water with, so the leakage stays exactly
    // 0 although the cell receives inflow.
    EXPECT_EQ(m->layers[1].leakage[1][1], 0);
}

TEST_F(GwFixture, StartModeOneReadsTheHeadsAnEarlierRunWrote) {
    model(2, 3, 100, 2);
    (*aquifer[2].fixHead)[1][1] = 95;
    Section s;
    s.headCode = 3;  // written at the end of the run
    s.headName = dir.file("h");
    // The second model has to find what the first one writes, so both use the same directory.
    setup.inputDirectory = setup.outputDirectory;
    ASSERT_EQ(build(s), 0);
    m->setInitialized(1);
    // The end date takes the year first, while the step calls below take hour, day, month and
    // year. Both name the same hour, which makes this step the last of the run and so triggers the
    // output of the heads.
    m->setEndDate(2000, 1, 1, 1);
    m->startTimeStep(1, 1, 1, 2000);
    m->runTimeStep(1, 1, 1, 2000);
    m->runTimeStep(1, 1, 1, 2000);
    m->writeStepOutputs(1, 1, 1, 2000);
    // The heads are taken out before the model is released, as its grids can't be read after that.
    const std::vector<double> heads = headsOf(2);
    const double old = m->layers[2].headOld[2][3];
    ASSERT_TRUE(std::filesystem::exists(dir.file("h_2.asc")));
    ASSERT_TRUE(std::filesystem::exists(dir.file("h_2_old.asc")));
    release();
    model(2, 3, 100, 2);
    (*aquifer[2].fixHead)[1][1] = 95;
    // The second model has the same grids and section apart from this mode, so a difference in its
    // start heads comes from reading the files.
    s.startMode = 1;
    ASSERT_EQ(build(s), 0);
    const std::vector<double> read = headsOf(2);
    // The ASCII grids hold four decimals.
    for (size_t i = 0; i < heads.size(); ++i) EXPECT_NEAR(read[i], heads[i], 0.5e-4 + 1e-12) << i;
    EXPECT_NEAR(m->layers[2].headOld[2][3], old, 0.5e-4 + 1e-12);
    // Layer 2 goes on from there; layer 1 takes the soil's table at every sub-step anyway.
    EXPECT_NE(m->layers[2].head[2][3], 99.5);
}

// ---- The control-point file.

TEST_F(GwFixture, ControlPointFile) {
    model(3, 4, 100, 2);
    Section s;
    s.control = "1 1";
    ASSERT_EQ(build(s, 3), 0);
    m->setInitialized(1);
    const std::string path = dir.file("gwcontrol.txt");
    EXPECT_EQ(readFile(path),
              "YY\tMM\tDD\tHH\tcontrol_point_fluxes[1][1]"
              "[lr: 1, 1]\t[lr: 1, 2]\t[lr: 1, 3]\t[lr: 1, 4]\t[lr: 1, up]\t[lr: 1, down]\t"
              "[lr: 2, 1]\t[lr: 2, 2]\t[lr: 2, 3]\t[lr: 2, 4]\t[lr: 2, up]\t[lr: 2, down]\t\n");
    // A row takes 48 bytes for each of the two layers and 40 more, 136 in all. The division drops
    // the remainder, which gives 15420 rows.
    EXPECT_EQ(m->rowsPerBuffer, 2097152 / (48 * 2 + 40));
    for (int step = 1; step <= 2; ++step) {
        // The arguments are hour, day, month and year, while the file writes them the other way
        // round: hour 1 of 5 June 2001 begins a line with 2001, 6, 5, 1. With three sub-steps in
        // each of two steps, six rows are held.
        m->startTimeStep(step, 5, 6, 2001);
        for (int k = 0; k < 3; ++k) m->runTimeStep(step, 5, 6, 2001);
    }
    EXPECT_EQ(linesOf(readFile(path)).size(), 1u);  // still held
    console.str("");
    m->flushStatistics();
    const auto lines = linesOf(readFile(path));
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[1].rfind("2001\t6\t5\t1\t", 0), 0u) << lines[1];
    EXPECT_EQ(lines[3].rfind("2001\t6\t5\t1\t", 0), 0u);
    EXPECT_EQ(lines[4].rfind("2001\t6\t5\t2\t", 0), 0u);
    std::vector<std::string> v;
    splitString(lines[1], "\t", v);
    ASSERT_EQ(v.size(), 4u + 12u);
    // Four date fields come first and then six values per layer, so the values of layer 1 start at
    // index 4 and those of layer 2 at index 10. The value -8888 stands where the corner point (1,
    // 1) has no neighbour, and must not appear where it has one.
    for (int j = 0; j < 2; ++j) {
        EXPECT_EQ(v[4 + 6 * j + 1], "-8888");  // north of row 1
        EXPECT_EQ(v[4 + 6 * j + 4], "-8888");  // west of column 1
        EXPECT_NE(v[4 + 6 * j + 2], "-8888");
    }
    // Six rows of 136 bytes are 816 bytes.
    EXPECT_NE(log().find("(" + std::to_string(136 * 6) + " of 2097152 buffer-bytes)"),
              std::string::npos);
    // A flush with no row held writes and logs nothing.
    console.str("");
    m->flushStatistics();
    EXPECT_EQ(log().find("write "), std::string::npos);
    EXPECT_EQ(linesOf(readFile(path)).size(), 7u);
}

TEST_F(GwFixture, ControlPointBufferWritesWhenFull) {
    model(2, 2, 100, 1);
    Section s;
    s.layers = 1;
    s.control = "2 2";
    s.maxiter = 1;
    ASSERT_EQ(build(s), 0);
    m->setInitialized(1);
    const long R = m->rowsPerBuffer;
    // With one layer a row takes 48 + 40 = 88 bytes, and 2097152 / 88 gives 23831 whole rows.
    EXPECT_EQ(R, 23831);
    m->startTimeStep(1, 1, 1, 2000);
    // One sub-step more than the buffer has room for. The file then holds the header and the R
    // buffered rows, while the last row is still in memory.
    for (long k = 0; k < R + 1; ++k) m->runTimeStep(1, 1, 1, 2000);
    EXPECT_EQ(linesOf(readFile(dir.file("gwcontrol.txt"))).size(), static_cast<size_t>(R + 1));
    release();  // the end of the run writes the last row
    EXPECT_EQ(linesOf(readFile(dir.file("gwcontrol.txt"))).size(), static_cast<size_t>(R + 2));
}

TEST_F(GwFixture, ControlCellsThatMakeNoFile) {
    for (const char* control : {"0 0", "0 5"}) {
        release();
        // The directory is shared by both rounds, so a file left from before would make the check
        // below fail for the wrong reason.
        std::filesystem::remove(dir.file("gwcontrol.txt"));
        model(3, 6, 100, 1);
        Section s;
        s.layers = 1;
        s.control = control;
        ASSERT_EQ(build(s), 0);
        // Row 0 turns the output off whatever the column says. Column 5 would be valid in this
        // grid of six columns, so the missing file is due to the row alone.
        EXPECT_FALSE(std::filesystem::exists(dir.file("gwcontrol.txt"))) << control;
    }
}

// ---- Error codes.

TEST_F(GwFixture, ErrorCodes) {
    struct Case {
        const char* name;
        std::function<void(GwFixture&, Section&)> prepare;
        int code;
    };
    const std::vector<Case> cases = {
        {"control row -1", [](GwFixture&, Section& s) { s.control = "-1 1"; },
         errorcode::kControlRow},
        {"control row beyond the grid", [](GwFixture&, Section& s) { s.control = "4 1"; },
         errorcode::kControlRow},
        {"control column beyond the grid", [](GwFixture&, Section& s) { s.control = "1 5"; },
         errorcode::kControlColumn},
        {"no free grid-table position",
         [](GwFixture& f, Section&) {
             // Fills every position still free, so the build finds none for its own grids.
             // Positions in use keep their names, which lets the lookup of the input grids succeed
             // first.
             for (int p = 1; p <= 999; ++p)
                 if (f.table[p].isFree()) f.table[p].internalName = "taken" + std::to_string(p);
         },
         errorcode::kNoFreeGrid},
        {"a layer without its grids", [](GwFixture&, Section& s) { s.layers = 3; },
         errorcode::kGridNotFound},
        {"section cut short",
         [](GwFixture& f, Section&) {
             f.writeControl("[groundwater_flow]\n1 on\n60 interval\n1 method\n");
         },
         errorcode::kControlFileValue},
        {"lakes with a pond flag but no pond grid",
         [](GwFixture& f, Section& s) {
             // The grid of lake codes is what brings the lake checks into play. Here ponds are
             // asked for but their grid is absent, which has a code of its own; the next case does
             // not ask for ponds at all.
             f.add(300, "lake_codes", "lakes", 3, 4, kNodata);
             s.pondLine = "1";
             s.after = "[lake_model]\n1 flow control\n1 initialization method\n";
         },
         errorcode::kLakePondMissing},
        {"lakes without pond use",
         [](GwFixture& f, Section& s) {
             f.add(300, "lake_codes", "lakes", 3, 4, kNodata);
             s.after = "[lake_model]\n1 flow control\n1 initialization method\n";
         },
         errorcode::kLakePondUse},
        {"lake initialization method 3",
         [](GwFixture& f, Section& s) {
             // The pond grid and the flag are both in order here, so the initialization method is
             // the one thing left to object to.
             f.add(300, "lake_codes", "lakes", 3, 4, kNodata);
             f.add(301, "ponding_storage", "pond", 3, 4, 0);
             s.pondLine = "1";
             s.after = "[lake_model]\n1 flow control\n3 initialization method\n";
         },
         errorcode::kLakePondUse},
        {"lake section missing",
         [](GwFixture& f, Section& s) {
             // The pond grid is absent as well, yet the code is that of the control file. The lake
             // section is thus looked up before the pond grid is asked for, and swapping these
             // checks would change the code returned.
             f.add(300, "lake_codes", "lakes", 3, 4, kNodata);
             s.pondLine = "1";
         },
         errorcode::kControlFileValue},
        {"control-point file cannot be created",
         [](GwFixture& f, Section& s) {
             s.control = "1 1";
             s.controlFile = f.dir.file("missing/gwcontrol.txt");
         },
         errorcode::kDetailFile},
        {"start mode 1 without the _old file",
         [](GwFixture& f, Section& s) {
             s.startMode = 1;
             s.layers = 1;
             s.headName = f.dir.file("only");
             // The temporary stream is closed at the end of the statement, so the file is complete
             // before the build reads it. The head file is valid and fits the grid; what is absent
             // is its _old partner, so the error comes from the second file.
             std::ofstream(f.dir.file("only_1.asc"))
                 << "ncols 4\nnrows 3\nxllcorner 0\nyllcorner 0\ncellsize 100\nNODATA_value -9999\n"
                 << "1 1 1 1\n1 1 1 1\n1 1 1 1\n";
         },
         errorcode::kGridFileOpen},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        release();
        model(3, 4, 100, 2);
        Section s;
        c.prepare(*this, s);
        if (std::string(c.name) == "section cut short") {
            // The short text written by the case is read as it stands by creating the model
            // directly; the Section is not used. The status starts at -1, so a constructor that
            // left it untouched would fail the check.
            int status = -1;
            m = std::make_unique<gwflowclass>(setup, "groundwater_flow", status, 1);
            EXPECT_EQ(status, c.code);
        } else {
            EXPECT_EQ(build(s), c.code);
        }
        m.reset();
    }
}

TEST_F(GwFixture, ControlPointFileThatCannotBeAppendedStopsWith65) {
    model(3, 4, 100, 1);
    Section s;
    s.layers = 1;
    s.control = "2 2";
    s.controlFile = "sub/gwcontrol.txt";
    std::filesystem::create_directory(dir.file("sub"));
    ASSERT_EQ(build(s), 0);
    m->startTimeStep(1, 1, 1, 2000);
    m->runTimeStep(1, 1, 1, 2000);
    // The file was created during the build and one row is now held in memory. Removing its
    // directory makes the next attempt to append fail, since opening a file does not create
    // directories.
    std::filesystem::remove_all(dir.file("sub"));
    try {
        m->flushStatistics();
        // Reached if the flush returns normally. Without this line the test would pass when no
        // error is thrown.
        ADD_FAILURE() << "no error";
    } catch (const KorvoError& e) {
        EXPECT_EQ(e.code(), errorcode::kOutputFile);
    }
    // The row that could not be written is still held, and the end of a run writes what is held.
    // Setting the count to 0 keeps the tear-down from trying the same write again.
    m->rowsHeld = 0;
}

}  // namespace

namespace {

// Equal concentrations stay equal whatever the water moves: the mixing weights of every
// cell add up to its water after the sub-step; a decaying tracer loses its share per sub-step.
// A cell under a whole glacier (1 1) and a dry cell without inflow (3 4: table at the bottom
// of layer 1, its neighbours as low) hold no water that could change their concentration.
TEST_F(GwFixture, TracerGridsAndMixing) {
    model(3, 4, 100, 2);
    for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 4; ++c) {
            (*aquifer[1].kolmation)[r][c] = 1e-5;
            (*aquifer[1].storage)[r][c] = (*aquifer[2].storage)[r][c] = 0.1;
        }
    (*aquifer[2].fixHead)[2][4] = 95;
    glacierGrid = add(300, "GlacierizedCells", "gl", 3, 4, 0);
    (*glacierGrid)[1][1] = 1;
    (*distance)[3][4] = (*distance)[2][4] = (*distance)[3][3] = -1;
    // Two sub-steps per hourly step, so a sub-step lasts half an hour; the decay factor below
    // depends on this.
    ASSERT_EQ(build(Section{}, 2), 0);
    std::vector<tracerentry> tracers = tracerEntries(2);
    tracers[1].name = "chl";
    tracers[1].gwini = 5;
    tracers[1].evaporating = 1;
    tracers[1].half_time = -9999;
    tracers[2].name = "tri";
    tracers[2].gwini = 5;
    tracers[2].evaporating = 1;
    tracers[2].radioactive = 1;
    tracers[2].half_time = 1;  // day
    int status = -1;
    m->initTracers(status, 2, tracers.data(), nullptr, 0);
    ASSERT_EQ(status, 0);
    // The lookup returns 0 for a name that is not in the table, so a position above 0 shows that
    // the grid was registered.
    const int storage = find("concstor_tracer_2_layer_1_groundwater_flow");
    ASSERT_GT(storage, 0);
    EXPECT_EQ(table[storage].fileName, setup.outputDirectory + "tri1grou.asc");
    EXPECT_GT(find("concflux_tracer_1_groundwater_flow"), 0);
    EXPECT_EQ(table[find("concstor_tracer_1_layer_2_groundwater_flow")].data[2][2], 5);
    // Half an hour of a tracer with a half-life of one day.
    const double decay = std::exp(-(60.0 / 2 / 60 / 24) / (1.442695041111 * 1));
    // Half an hour is 1/48 of the half-life, so the factor per sub-step is exp(-0.01444) =
    // 0.98566. The second tracer goes from 5 to 4.9283 after one sub-step and to 4.7880 after
    // three.
    for (int k = 1; k <= 3; ++k) {
        m->runTimeStep(1, 1, 1, 2000);
        for (int j = 1; j <= 2; ++j)
            for (int r = 1; r <= 3; ++r)
                for (int c = 1; c <= 4; ++c) {
                    // The first tracer must stay at 5 in all cells, the glacier cell and the dry
                    // one included. If the mixing weights of a cell missed part of its water or
                    // counted some twice, the concentration would drift from 5.
                    EXPECT_NEAR(m->tracers[1].layers[j].storage[r][c], 5, 1e-12)
                        << j << " " << r << " " << c;
                    if (r == 1 && c == 1) continue;  // no sub-step runs under the glacier
                    EXPECT_NEAR(m->tracers[2].layers[j].storage[r][c], 5 * std::pow(decay, k),
                                1e-12);
                }
    }
    m->clearTracers();
    // The tracer grids have to leave the table together with the tracers, or their names and
    // positions would stay taken.
    EXPECT_EQ(find("concstor_tracer_1_layer_1_groundwater_flow"), 0);
}

// With two sub-steps per step the tracer statistic of a layer still writes one line per
// step, with the concentration of the last sub-step.
TEST_F(GwFixture, TracerStatisticsWriteALinePerStepWithSubSteps) {
    model(2, 2, 100, 1);
    Section s;
    s.layers = 1;
    ASSERT_EQ(build(s, 2), 0);
    std::vector<tracerentry> tracers = tracerEntries(1);
    tracers[1].name = "chl";
    tracers[1].gwini = 5;
    tracers[1].evaporating = 1;
    tracers[1].statcode = 1001;
    int status = -1;
    m->initTracers(status, 1, tracers.data(), nullptr, 0);
    ASSERT_EQ(status, 0);
    // The order of calls within a step matters: the step is opened, both of its sub-steps run, and
    // the outputs are written once at the end. Writing inside the inner loop would concern a step
    // that is not finished.
    for (long hour = 1; hour <= 3; ++hour) {
        m->startTimeStep(hour, 1, 1, 2000);
        for (int k = 1; k <= 2; ++k) m->runTimeStep(hour, 1, 1, 2000);
        m->writeStepOutputs(hour, 1, 1, 2000);
    }
    // The statistic is flushed before the file is read, so that lines still held in memory are in
    // it.
    m->flushStatistics();
    std::istringstream text(testsupport::readFile(dir.file("chlgrou1.stat")));
    std::vector<std::string> lines;
    for (std::string line; std::getline(text, line);)
        if (line.rfind("2000", 0) == 0) lines.push_back(line);
    // Data lines begin with the year, which separates them from any heading. Three steps of two
    // sub-steps give three lines; one line per sub-step would give six.
    ASSERT_EQ(lines.size(), 3u);
    std::istringstream last(lines[2]);
    double year, month, day, hour, value;
    last >> year >> month >> day >> hour >> value;
    EXPECT_EQ(hour, 3);
    EXPECT_DOUBLE_EQ(value, 5);
    m->clearTracers();
}

}  // namespace
