// The "[routing_model]" block of the state file: written and read back exactly, a split
// run that continues the whole one, the start modes that read, and the failures.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/diagstream.h"
#include "core/korvoerror.h"
#include "core/riverflowtable.h"
#include "core/tracerentry.h"
#include "routingfixture.h"

namespace {

using testsupport::consoleShows;
using testsupport::readFile;
using testsupport::writeFile;

std::string channel(double length) {
    return "(kc = 2 kf = 4 width = 3 flood = 40 depth = 1.5 manning = 25 flood = 12 slope = "
           "0.002 length = " +
           std::to_string(length) + " area = 12.5)";
}

// Subbasins 1 .. 5: 1 and the merged 2 and 3 flow into 4, which flows into 5 together
// with a constant inflow; one decaying tracer; four sub-intervals.
const std::string kNetwork =
    "[routing_model]\n1 on\n60\n1 10 20 4\nQstat.stat 2001\nnone.dat\n0\n0\n"
    "TG 4 (area = 4, factor = 1)\nOL 1 " +
    channel(300) + "\nSUMTRIB 2&3 " + channel(2500) + "\nTG 5 (area = 5, factor = 1)\nOL 4 " +
    channel(5200) + "\nZL 1 (mode = constant 0.8 ) " + channel(900) + "\nend\n";

class RoutingState : public routingtest::RoutingFixture {
  protected:
    RoutingState() {
        useSubbasins({1, 2, 3, 4, 5}, 1000);
        setup.startDate = {24, 27, 2, 2024};
        entries[1].name = "chl";
        entries[1].radioactive = 1;
        entries[1].half_time = 3;
        entries[1].statext = "stat";
        entries[1].statcode = 2001;
        tracers = 1;
        tracerTable = entries;
    }

    struct Run {
        std::unique_ptr<abflussmodellklasse> module;
        std::unique_ptr<riverflow_table> records;
        std::vector<double> water, tracer;
        double* rows[2] = {nullptr, nullptr};
        int steps = 0;
    };
    // A module on the control text, started up, with river records.
    Run start(const std::string& routing = kNetwork, int startMode = 0) {
        Run r;
        writeRouting(routing);
        int status = -1;
        r.module = build(status, startMode);
        EXPECT_EQ(status, 0) << log();
        if (status != 0) return r;
        r.water.assign(6, 0.0);
        r.tracer.assign(6, 0.0);
        for (int j = 1; j <= 5; ++j) r.water[j] = 0.05 * j;
        r.rows[0] = r.water.data();
        r.rows[1] = r.tracer.data();
        r.module->setQg(r.rows);
        r.module->checkConnectionsAndInitDischarges();
        r.records = std::make_unique<riverflow_table>(5);
        r.module->setRiverRecords(r.records.get());
        return r;
    }
    // Steps with changing runoff and concentrations; returns the outlet flow of each.
    static std::vector<double> steps(Run& r, int n) {
        std::vector<double> outlet;
        for (int i = 0; i < n; ++i, ++r.steps) {
            for (int j = 1; j <= 5; ++j) {
                r.water[j] = 0.05 * j * (1.5 + std::sin(0.7 * r.steps + j));
                r.tracer[j] = 2 + std::cos(0.3 * r.steps * j);
            }
            r.module->runTimeStep(r.steps % 24 + 1, 28, 2, 2024);
            outlet.push_back(r.module->flows.at(0, 5));
            outlet.push_back(r.module->flows.at(1, 5));
        }
        return outlet;
    }
    // Writes the block under name (read mode 0 keeps the name and reads nothing).
    void write(Run& r, const std::string& name) {
        r.module->readStorageContent(name.c_str(), 0);
        r.module->writeStorageContent();
    }
    int readStatus(Run& r, const char* name, int mode) {
        try {
            r.module->readStorageContent(name, mode);
        } catch (...) {
            return caughtCode();
        }
        return 0;
    }

    tracerentry entries[2];
};

TEST_F(RoutingState, WrittenBlockReadsBackToTheSameText) {
    Run a = start();
    steps(a, 7);
    write(a, "first.txt");
    const std::string first = readFile(dir.file("first.txt"));
    ASSERT_EQ(first.rfind("[routing_model]\n4 (routing subbasin with tributaries 1\n", 0), 0)
        << first;
    // The OL channel of 300 m holds 4 + 6 positions: a full last line, then an empty one.
    EXPECT_NE(first.find(" \n\n1 1 (tracer/flow index and tributary subbasin)\n"),
              std::string::npos)
        << first;
    EXPECT_NE(first.find("(riverflow_table[2].flow_mm[2])\n"), std::string::npos);
    EXPECT_NE(first.find("0 6 (tracer/flow index and external inflow)\n"), std::string::npos);
    EXPECT_NE(first.find("(wqtab[local tributary 1].qvzuq[subchannel 1])\n"), std::string::npos);
    EXPECT_NE(first.find("0 (number of reservoirs)\n\n\n"), std::string::npos);

    Run b = start();
    ASSERT_EQ(readStatus(b, "first.txt", 1), 0) << log();
    write(b, "second.txt");
    EXPECT_EQ(readFile(dir.file("second.txt")), first);
}

TEST_F(RoutingState, SplitRunContinuesTheWholeRunExactly) {
    Run whole = start();
    const std::vector<double> all = steps(whole, 12);

    Run part = start();
    std::vector<double> split = steps(part, 5);
    write(part, "split.txt");
    // The second run starts with other storages; the state replaces them.
    Run rest = start(kNetwork, 1);
    ASSERT_EQ(readStatus(rest, "split.txt", 1), 0) << log();
    rest.steps = part.steps;
    for (double v : steps(rest, 7)) split.push_back(v);
    ASSERT_EQ(split.size(), all.size());
    for (size_t i = 0; i < all.size(); ++i) EXPECT_EQ(split[i], all[i]) << i;
}

TEST_F(RoutingState, OnlyStartModesOtherThanZeroTwoAndFourRead) {
    struct Case {
        int mode;
        int code;  // the file does not exist
    };
    const Case cases[] = {{0, 0}, {2, 0}, {4, 0}, {1, 64}, {3, 64}, {5, 64}, {-1, 64}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        console.str("");
        Run r = start();
        EXPECT_EQ(readStatus(r, "absent.txt", c.mode), c.code);
        if (c.code) {
            EXPECT_TRUE(consoleShows(
                log(), "FATAL: error opening storage content file " + dir.file("absent.txt")));
        }
        // Without a name nothing is read whatever the mode.
        EXPECT_EQ(readStatus(r, nullptr, 1), 0);
    }
}

TEST_F(RoutingState, BlocksThatDoNotMatchTheRunEndWith71) {
    Run a = start();
    steps(a, 3);
    write(a, "good.txt");
    const std::string good = readFile(dir.file("good.txt"));
    auto changed = [&](const std::string& from, const std::string& to) {
        std::string text = good;
        const size_t at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return text.replace(at, from.size(), to);
    };
    struct Case {
        const char* what;
        std::string text, routing, message;
    };
    const std::string tracerLine = "1 1 (tracer/flow index and tributary subbasin)";
    const Case cases[] = {
        {"another outlet code", changed("4 (routing", "7 (routing"), kNetwork,
         "error reading subbasin code in file " + dir.file("bad.txt") + " (position 1)"},
        {"another tracer", changed(tracerLine, "2 1 (tracer"), kNetwork,
         "error reading tracer code in file " + dir.file("bad.txt") + " (position 5)"},
        {"another tributary", changed(tracerLine, "1 3 (tracer"), kNetwork,
         "error reading tributary index in file " + dir.file("bad.txt") + " (position 5)"},
        // Three OL channels where the file holds an OL and a SUMTRIB channel: the second
        // channel's first row (line 12 of the block) is that of subbasin 3, not 2.
        {"other channels", good,
         "[routing_model]\n1 on\n60\n1 10 20 4\nQstat.stat 2001\nnone.dat\n0\n0\n"
         "TG 4 (area = 4, factor = 1)\nOL 1 " +
             channel(300) + "\nOL 2 " + channel(2500) + "\nOL 3 " + channel(2500) +
             "\nTG 5 (area = 5, factor = 1)\nOL 4 " + channel(5200) +
             "\nZL 1 (mode = constant 0.8 ) " + channel(900) + "\nend\n",
         "error reading tributary index in file " + dir.file("bad.txt") + " (position 12)"},
        {"no routing block", "[unsatzon_model]\n1 2 3\n", kNetwork,
         "error looking for the section routing_model in " + dir.file("bad.txt")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        console.str("");
        writeFile(dir.file("bad.txt"), c.text);
        Run r = start(c.routing, 1);
        ASSERT_TRUE(r.module);
        EXPECT_EQ(readStatus(r, "bad.txt", 1), 71);
        EXPECT_TRUE(consoleShows(log(), c.message)) << log();
    }
}

TEST_F(RoutingState, UnwritableFileWarnsAndNoNameWritesStorageFtz) {
    {
        // Its own diagnostics file, so that it can be checked when closed.
        diagstream own(console, dir.file("own.xml"), 4);
        setup.diag = &own;
        Run r = start();
        write(r, "missing/folder/state.txt");
        r.module.reset();
    }
    setup.diag = &diag;
    const std::string accent = "\xC2\xB4";
    // The console shows the entry without its level.
    EXPECT_TRUE(consoleShows(log(), "couldn" + accent + "t open file \"" +
                                        dir.file("missing/folder/state.txt") +
                                        "\" \n(model version doesn" + accent +
                                        "t support this feature or write access error)"))
        << log();
    EXPECT_EQ(std::system(("xmllint --noout " + dir.file("own.xml")).c_str()), 0);

    Run r = start();
    r.module->writeStorageContent();
    EXPECT_EQ(readFile(dir.file("storage.ftz")).rfind("[routing_model]\n", 0), 0);
}

// A lake whose reservoir continues from the block stands on its cells as the whole run's
// lake did, although the ponding grid the continued run starts from is the soil's, taken
// before the routing spread the last volume; the split run then goes on as the whole one.
TEST_F(RoutingState, LakeContinuesFromTheBlockAsTheWholeRunGoesOn) {
    useSubbasins({1, 1, 1, 1}, 100);
    tracers = 0;
    tracerTable = nullptr;
    testsupport::TestGrid lakes(1, 4, -9999), ponding(1, 4), maxPonding(1, 4, 500),
        elevation(1, 4, 100), transpiration(1, 4), rain(1, 4, 10);
    for (int c = 1; c <= 3; ++c) lakes[1][c] = 1;
    elevation[1][3] = 100.2;  // the shallow end falls dry at low water
    maxPonding[1][3] = 300;
    place(3, "lake_codes", lakes.get(), "lakes.asc");
    place(4, "ponding_storage", ponding.get(), "pond.asc");
    place(5, "max_ponding_storage", maxPonding.get(), "maxpond.asc");
    place(6, "[elevation_model]", elevation.get(), "dem.asc");
    place(7, "real_transpiration0", transpiration.get(), "etr.asc");
    place(8, "precipitation", rain.get(), "rain.asc");
    auto routing = [](int readGrids) {
        return "[routing_model]\n1 on\n60\n1 10 20 4\nQstat.stat 2001\nnone.dat\n0\n0\n"
               "TG 1 (area = 0.04, factor = 1)\nSP 1 (file = lake.out V0 = 3500 m3, C0 = 0 0 0 "
               "0 0 0 0 0 0, dTmin = 60 s)\nend\n\n[abstraction_rule_reservoir_1]\n2\n0 "
               "0\n20000 0.5\n\n[lake_model]\n1 on\n1\n0.08\n0.001\n" +
               std::to_string(readGrids) + " read grids\n";
    };
    // Each step the soil puts 10 mm of rain on the wet lake cells, then the routing runs.
    auto step = [&](Run& r, int k, std::vector<double>& out) {
        for (int c = 1; c <= 3; ++c)
            if (ponding[1][c] > 0) ponding[1][c] += 10;
        r.water[1] = 0.2 + 0.1 * std::sin(k);
        r.module->runTimeStep(k % 24 + 1, 28, 2, 2024);
        out.push_back(r.module->flows.at(0, 1));
        for (int c = 1; c <= 3; ++c) out.push_back(ponding[1][c]);
    };
    auto begin = [&](int readGrids, int mode) {
        Run r = start(routing(readGrids), mode);
        if (r.module) r.module->initLakes(false);
        return r;
    };
    std::vector<double> whole, split;
    {
        Run r = begin(0, 0);
        ASSERT_TRUE(r.module);
        for (int k = 0; k < 6; ++k) step(r, k, whole);
        r.module->deleteModule();  // frees its grid of the precipitation on the lakes
    }
    std::vector<double> written;
    {
        Run r = begin(0, 0);
        for (int k = 0; k < 3; ++k) {
            if (k == 2)
                for (int c = 1; c <= 3; ++c)
                    written.push_back(ponding[1][c] + (ponding[1][c] > 0 ? 10 : 0));
            step(r, k, split);
        }
        write(r, "lake.txt");
        r.module->deleteModule();
    }
    // The soil's file holds the ponding of the last step before the routing took it.
    for (int c = 1; c <= 3; ++c) ponding[1][c] = written[static_cast<size_t>(c - 1)];
    Run rest = begin(1, 1);
    ASSERT_EQ(readStatus(rest, "lake.txt", 1), 0) << log();
    for (int k = 3; k < 6; ++k) step(rest, k, split);
    ASSERT_EQ(split.size(), whole.size());
    for (size_t i = 0; i < whole.size(); ++i) EXPECT_EQ(split[i], whole[i]) << i;
}

}  // namespace
