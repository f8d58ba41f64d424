// The routing step: comparison with observed discharge and its fit sums, the start-up
// passes, inflows, and the water balance of a network.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "core/korvoerror.h"
#include "routingfixture.h"

namespace {

using routingtest::kTen;
using testsupport::consoleShows;
using testsupport::readFile;
using testsupport::writeFile;

class RoutingStep : public routingtest::RoutingFixture {
  protected:
    // Builds the module on the section and hands it a runoff table of its own.
    void start(const std::string& routing, int startMode = 0) {
        setup.startDate = kStart;
        writeRouting(routing);
        int status = -1;
        module = build(status, startMode);
        ASSERT_EQ(status, 0) << log();
        runoff.assign(static_cast<size_t>(subbasinCount) + 1, 0.0);
        rows[0] = runoff.data();
        module->setQg(rows);
        module->checkConnectionsAndInitDischarges();
    }
    // The step dates follow the start date, 24 h on 27 February 2024, hour by hour.
    void step() {
        ++steps;
        if (steps == 1)
            module->runTimeStep(24, 27, 2, 2024);
        else
            module->runTimeStep(steps - 1, 28, 2, 2024);
    }
    static int count(const std::string& text, const std::string& part) {
        int n = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
            ++n;
        return n;
    }

    // The subbasins' grid sets the model anew; the start date follows.
    static constexpr ModelDate kStart{24, 27, 2, 2024};
    std::unique_ptr<abflussmodellklasse> module;
    std::vector<double> runoff;
    double* rows[1] = {nullptr};
    int steps = 0;
};

// Six sums of one shift as the fit blocks use them; the fit measures formed from the
// pairs directly.
struct Pairs {
    std::vector<double> o, l;
    double nashSutcliffe() const {
        const size_t n = o.size();
        if (n <= 2) return 1;
        double mean = 0;
        for (double v : o) mean += v / n;
        double spread = 0, errors = 0;
        for (size_t i = 0; i < n; ++i) {
            spread += (o[i] - mean) * (o[i] - mean);
            errors += (l[i] - o[i]) * (l[i] - o[i]);
        }
        return spread == 0 || errors == 0 ? 1 : 1 - errors / spread;
    }
    double errorVariance() const {
        const size_t n = o.size();
        if (n <= 2) return 1;
        double mean = 0, meanError = 0;
        for (size_t i = 0; i < n; ++i) {
            mean += o[i] / n;
            meanError += (l[i] - o[i]) / n;
        }
        double spread = 0, errors = 0;
        for (size_t i = 0; i < n; ++i) {
            spread += (o[i] - mean) * (o[i] - mean);
            errors += (l[i] - o[i] - meanError) * (l[i] - o[i] - meanError);
        }
        return spread == 0 || errors == 0 ? 1 : 1 - errors / spread;
    }
};

TEST_F(RoutingStep, ObservedDischargeEntersTheFitSumsAtEveryShift) {
    useSubbasins({1, 2}, 1000);
    // Observed rows R0 .. R18 from the start date on; R5 is 0 and R9 negative.
    std::vector<double> observed;
    std::string file = "YY MM DD HH Q\n";
    for (int i = 0; i <= 18; ++i) {
        observed.push_back(i == 5 ? 0 : i == 9 ? -2 : 1 + 0.3 * i);
        std::ostringstream row;
        row.precision(17);
        row << "2024 2 " << (i == 0 ? 27 : 28) << " " << (i == 0 ? 24 : i) << " " << observed[i]
            << "\n";
        file += row.str();
    }
    writeFile(dir.file("observed.dat"), file);
    // Subbasin 1 (no element outlet) reports its own runoff; 0 and a negative value
    // keep a step out of the logarithmic sums.
    const std::vector<double> simulated = {0.8, 1.1, 1.5, 0,   2.0, -0.5, 2.6, 2.9, 3.3,
                                           3.0, 2.2, 1.9, 2.4, 1.7, 0.9,  1.2, 1.6, 2.1};
    start(
        "[routing_model]\n1 on\n60 interval\n1 2000 20 1 table settings\nQstat.stat 2001 "
        "statistics\nobserved.dat observed\n1 column descriptor\n1 1\n2 offset\n"
        "TG 2 (area = 2, factor = 1)\nOL 1 " +
        kTen + "\nend\n");
    module->setInitialized(1);

    // Before step tau, window row k holds R(k - 11 + tau): rows before the file's start
    // repeat R0; rows behind its end (reached in step 8) hold no observation.
    auto window = [&](int k, int tau) {
        const int i = k - 11 + tau;
        return i < 0 ? observed[0] : i > 18 ? -9999.0 : observed[i];
    };
    std::vector<Pairs> linear(21), logarithmic(21);
    for (int tau = 1; tau <= 18; ++tau) {
        SCOPED_TRACE(tau);
        runoff[1] = simulated[tau - 1];
        console.str("");
        step();
        // Compared while the file's end was met at most 9 times: steps 1 .. 17.
        const bool compared = tau <= 17;
        if (compared) {
            EXPECT_EQ(module->routedStatistics->observedValues[1], window(11, tau));
            if (tau > 2)
                for (int k = 0; k < 21; ++k) {
                    const double o = window(k, tau), l = simulated[tau - 1];
                    if (o <= 0) continue;
                    linear[k].o.push_back(o);
                    linear[k].l.push_back(l);
                    if (l <= 0) continue;
                    logarithmic[k].o.push_back(std::log(o));
                    logarithmic[k].l.push_back(std::log(l));
                }
        }
        EXPECT_EQ(count(log(), "end of discharge file reached!"), tau >= 8 && tau <= 17) << log();
        if (tau == 18) {
            EXPECT_TRUE(consoleShows(log(),
                                     "INFO: observed runoff: actual date 28.2.2024 17h not found "
                                     "(end of discharge file at 28.2.2024, 18h)"))
                << log();
        }
    }
    for (int k = 0; k < 21; ++k) {
        const double* record = module->linearSums[k].data() + 6;
        EXPECT_EQ(record[0], static_cast<double>(linear[k].o.size())) << k;
        EXPECT_EQ(record[3], static_cast<double>(linear[k].o.size())) << k;
    }
    module->deleteModule();

    // The blocks: shift k - 10 per line, subbasin 1 then 2 (no column: 1), 4 decimals.
    std::istringstream text(readFile(dir.file("Qstat.stat")));
    std::string line;
    struct Block {
        const char* label;
        const std::vector<Pairs>* pairs;
        bool variance;
    };
    const Block blocks[] = {{"lin. R-square", &linear, false},
                            {"log. R-square", &logarithmic, false},
                            {"coeff.var.lin", &linear, true},
                            {"coeff.var.log", &logarithmic, true}};
    int checked = 0;
    while (std::getline(text, line)) {
        for (const Block& b : blocks) {
            std::string label = b.label;
            std::string upper = label;
            for (char& c : upper) c = static_cast<char>(std::toupper(c));
            if (line.rfind(label + "\t", 0) != 0 && line.rfind(upper + "\t0\t", 0) != 0) continue;
            std::istringstream fields(line.substr(label.size()));
            int shift = 0;
            double first = 0, second = 0;
            fields >> shift >> first >> second;
            const Pairs& p = (*b.pairs)[shift + 10];
            const double want = b.variance ? p.errorVariance() : p.nashSutcliffe();
            EXPECT_NEAR(first, want, 0.5e-4 + 1e-12) << line;
            EXPECT_EQ(second, 1.0) << line;
            ++checked;
        }
    }
    EXPECT_EQ(checked, 4 * 21);
}

TEST_F(RoutingStep, StartUpPassesFollowTheLongestTravelTimes) {
    useSubbasins({1, 2, 3, 4}, 1000);
    auto line = [](double length) {
        return "(kc = 2 kf = 4 width = 3 flood = 40 depth = 1.5 manning = 25 flood = 12 slope = "
               "0.002 length = " +
               std::to_string(length) + " area = 12.5)";
    };
    struct Case {
        const char* what;
        double first, second, third;  // channel lengths [m]
        int startMode;
        bool routed;
    };
    const Case cases[] = {
        {"short channels: one pass", 50, 50, 50, 0, true},
        {"long channels", 9000, 3000, 14000, 0, true},
        {"a soil start mode other than 0 routes no pass", 9000, 3000, 14000, 3, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        console.str("");
        start(
            "[routing_model]\n1 on\n60\n1 2000 20 1\nQstat.stat 2001\nnone.dat\n0\n0\n"
            "TG 3 (area = 3, factor = 1)\nOL 1 " +
                line(c.first) + "\nOL 2 " + line(c.second) +
                "\nTG 4 (area = 4, factor = 1)\nOL 3 " + line(c.third) + "\nend\n",
            c.startMode);
        // Travel time at the lowest table discharge, whole hours, longest channel of
        // each element; steps of 60 minutes.
        const auto& e = module->elements;
        const double X = std::floor(std::max(e[1]->tables[1].t[1], e[1]->tables[2].t[1])) +
                         std::floor(e[2]->tables[1].t[1]);
        const int passes = std::max(1, static_cast<int>(std::ceil(X)));
        EXPECT_EQ(module->startUpPasses, passes);
        EXPECT_EQ(
            consoleShows(log(), "routing the initialization discharges (" + std::to_string(passes) +
                                    " times)" + std::string(passes, '.')),
            c.routed)
            << log();
        module->deleteModule();
    }
}

TEST_F(RoutingStep, ObservedModeRoutesTheObservedDischargeInstead) {
    // Flow control 2: the channel of subbasin 1 carries its observed discharge (1.5 in
    // every row), not its runoff. In m3/s (unit 1) it becomes the depth per step over the
    // area drained at subbasin 1: 1.5 m3/s * 60 min / (2 km2 * 0.5 * 16.6666667).
    std::string table = "YY MM DD HH Q\n2024 2 27 24 1.5\n";
    for (int i = 1; i <= 130; ++i) table += "2024 2 28 " + std::to_string(i) + " 1.5\n";
    struct Case {
        int unit;
        double depth;
    };
    const Case cases[] = {{0, 1.5}, {1, 1.5 * 60 / (2 * 0.5 * 16.6666667)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.unit);
        useSubbasins({1, 2}, 1000);
        writeFile(dir.file("observed.dat"), table);
        setup.startDate = kStart;
        writeRouting(section("TG 2 (area = 2, factor = 1)\nOL 1 " + kTen + "\nend\n", "1 2000 20 1",
                             "1\n1 1\n", "observed.dat", 2),
                     c.unit);
        int status = -1;
        module = build(status);
        ASSERT_EQ(status, 0) << log();
        runoff.assign(3, 0.0);
        runoff[1] = 0.2;
        rows[0] = runoff.data();
        module->setQg(rows);
        module->checkConnectionsAndInitDischarges();
        steps = 0;
        for (int i = 0; i < 120; ++i) step();
        EXPECT_NEAR(module->elements[1]->channelFlow[1], c.depth, 1e-9 * c.depth);
        // The subbasin itself still reports its own runoff.
        EXPECT_EQ(module->flows.at(0, 1), 0.2);
        module->deleteModule();
    }
}

TEST_F(RoutingStep, SurfaceIrrigationTakesEachSubbasinsDemandOnce) {
    // 1 -> 2 -> 3, one cell of 1 km2 each; translating channels of one delay, so that the
    // flows settle at their inputs. Demands 0.05, 0.04 and 0.02 mm over each subbasin
    // (relative areas 1/3). By hand, per step once settled:
    //   channel 1 carries 0.3 - 0.05 = 0.25; outlet 2: 0.2 * (1/3)/(2/3) + 0.25 / 2 = 0.225,
    //   less 0.04 * (1/3)/(2/3) = 0.02: 0.205, and irrigation may take 0.225 * (2/3)/(1/3);
    //   subbasin 2 is met again as channel of element 2: no second subtraction;
    //   outlet 3: 0.1 / 3 + 0.205 * 2/3 = 0.17, less 0.02 / 3; irrigation may take
    //   0.17 * 3 plus the demand of 2 passed down (0.04).
    useSubbasins({1, 2, 3}, 1000);
    const std::string ch =
        "(kc = 0.01 kf = 0.01 width = 3 flood = 40 depth = 1.5 manning = 25 flood = 12 "
        "slope = 0.002 length = 1000 area = 1)";
    start(
        "[routing_model]\n1 on\n60\n5 5 20 1\nQstat.stat 2001\nnone.dat\n0\n0\n"
        "TG 2 (area = 2, factor = 1)\nOL 1 " +
        ch + "\nTG 3 (area = 3, factor = 1)\nOL 2 " + ch + "\nend\n");
    std::vector<zonerecord> buffer(4);
    const double demand[4] = {0, 0.05, 0.04, 0.02};
    for (int s = 1; s <= 3; ++s) {
        buffer[s].rel = 1.0 / 3;
        buffer[s].RelCellSum = 1;
    }
    module->setSurfaceIrrigation(buffer.data());
    runoff = {0, 0.3, 0.2, 0.1};
    for (int i = 0; i < 60; ++i) {
        for (int s = 1; s <= 3; ++s) buffer[s].sx = demand[s];
        step();
    }
    double** maxirrig = module->getMaxirrig();
    EXPECT_NEAR(maxirrig[0][1], 0.3, 1e-12);
    EXPECT_NEAR(maxirrig[0][2], 0.45, 1e-12);
    EXPECT_NEAR(maxirrig[0][3], 0.51 + 0.04, 1e-12);
    EXPECT_NEAR(module->flows.at(0, 2), 0.205, 1e-12);
    EXPECT_NEAR(module->flows.at(0, 3), 0.17 - 0.02 / 3, 1e-12);
    module->deleteModule();
}

// Subbasin 1 flows into 2, and inflow 1 with the given mode and values joins it there.
std::string zl(const std::string& mode) {
    return "[routing_model]\n1 on\n60\n1 2000 20 1\nQstat.stat 2001\nnone.dat\n0\n0\n"
           "TG 2 (area = 2, factor = 1)\nOL 1 " +
           kTen + "\nZL 1 (mode = " + mode + " ) " + kTen + "\nend\n";
}

TEST_F(RoutingStep, InflowsEnterFromConstantsAndTables) {
    useSubbasins({1, 2}, 1000);
    const std::string header = "YY MM DD HH Q\n";
    const std::string start = "2024 2 27 24 3\n";
    struct Case {
        const char* what;
        std::string mode, file;
        int code;  // 0: runs three steps
        std::string message;
    };
    const Case cases[] = {
        {"start row beyond the end", "extern inflow.dat 99 5",
         header + start + "2024 2 28 1 4\n2024 2 28 2 5\n", 38,
         "FATAL: error searching in inflow.dat for row 99\nactual reached row: 4"},
        {"start date absent", "extern inflow.dat 1 5", header + "2024 2 28 1 4\n", 38,
         "FATAL: starting date 27.2.2024, 24. h in inflow.dat not found (search started at row "
         "1)"},
        {"too few columns", "extern inflow.dat 1 6", header + start, 38,
         "FATAL: there is not the required number of columns in inflow.dat for reading ZL[1] and "
         "the follwoing 0 tracer values starting from column 6"},
        {"file missing", "extern missing.dat 1 5", "", 37,
         "FATAL: error opening missing.dat for inflow 1"},
        {"a skipped step", "extern inflow.dat 1 5", header + start + "2024 2 28 2 5\n", 36,
         "FATAL: error comparing dates in inflow.dat:\n     read: 2024.2.28, 2. h,\nshould be: "
         "2024.2.28, 1. h.\n"},
        {"end of the file", "extern inflow.dat 2 5", header + start + "2024 2 28 1 4\n", 39,
         "FATAL: error reading from inflow.dat (or from its buffer) for inflow 1\nreached end of "
         "file!"},
        {"intern without abstraction", "intern", "", 302,
         "in routing description 1 for TG 2:\nInternal Inflow ZL 1 has no conenction to an "
         "internal abstraction.\nthis is not allowed\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        console.str("");
        std::filesystem::remove(dir.file("inflow.dat"));
        if (!c.file.empty()) writeFile(dir.file("inflow.dat"), c.file);
        setup.startDate = kStart;
        writeRouting(zl(c.mode));
        int status = -1;
        module = build(status);
        if (status == 0) {
            runoff.assign(3, 0.0);
            rows[0] = runoff.data();
            module->setQg(rows);
            try {
                module->checkConnectionsAndInitDischarges();
                steps = 0;
                for (int i = 0; i < 3; ++i) step();
            } catch (...) {
                status = caughtCode();
            }
        }
        EXPECT_EQ(status, c.code) << log();
        EXPECT_TRUE(consoleShows(log(), c.message)) << log();
        module.reset();
    }
}

TEST_F(RoutingStep, InflowDepthsUseTheChannelAreaAndMissingValuesCountAsZero) {
    useSubbasins({1, 2}, 1000);
    // Depth of q m3/s over the ZL channel's 12.5 km2 in a step of 60 minutes.
    auto depth = [](double q) { return q * 0.06 * 60 / 12.5; };
    const int index = 3;  // nsub + inflow number

    start(zl("constant 2.5"));
    EXPECT_DOUBLE_EQ(module->flows.at(0, index), depth(2.5));
    step();
    EXPECT_DOUBLE_EQ(module->flows.at(0, index), depth(2.5));

    // A missing start value must not fill the channel with negative water.
    writeFile(dir.file("inflow.dat"),
              "YY MM DD HH Q\n2024 2 27 24 -9999\n2024 2 28 1 2\n2024 2 28 2 -9998.5\n");
    steps = 0;
    start(zl("extern inflow.dat 1 5"));
    const TranslationStore& store = module->translationStore;
    ASSERT_GT(store.length(index), 1u);
    for (size_t p = 0; p < store.length(index); ++p) EXPECT_EQ(store.row(0, index)[p], 0);
    const double expected[] = {0, depth(2), 0};
    for (double want : expected) {
        step();
        EXPECT_DOUBLE_EQ(module->flows.at(0, index), want);
        EXPECT_GE(module->flows.at(0, 2), 0);
    }
}

TEST_F(RoutingStep, NetworkDeliversAllRunoffAtTheOutlet) {
    // Six subbasins of 1 km2: 1 and 2 into 3, then 3 and the merged 4 and 5 into 6. A
    // table of one discharge keeps every delay fixed (a changing delay overwrites or
    // fills translation positions, which the balance would not survive).
    useSubbasins({1, 2, 3, 4, 5, 6}, 1000);
    const std::string ch =
        "(kc = 2 kf = 3 width = 3 flood = 40 depth = 1.5 manning = 25 flood = 12 slope = "
        "0.002 length = 3000 area = 2)";
    start(
        "[routing_model]\n1 on\n60\n5 5 20 3\nQstat.stat 2001\nnone.dat\n0\n0\n"
        "TG 3 (area = 3, factor = 1)\nOL 1 " +
        ch + "\nOL 2 " + ch + "\nTG 6 (area = 6, factor = 1)\nOL 3 " + ch + "\nSUMTRIB 4&5 " + ch +
        "\nend\n");
    double in = 0, out = 0;
    for (int t = 0; t < 400; ++t) {
        for (int j = 1; j <= 6; ++j) runoff[j] = t < 5 ? 0.1 * j + 0.05 * t : 0;
        for (int j = 1; j <= 6; ++j) in += runoff[position(j)] * 1.0;  // mm x km2
        step();
        out += module->flows.at(0, position(6)) * 6.0;
    }
    EXPECT_GT(in, 0);
    EXPECT_NEAR(out, in, 1e-9 * in);
    module->deleteModule();
}

}  // namespace
