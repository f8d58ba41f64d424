// Abstractions and reservoirs inside the routing: the links between internal
// abstractions and inflows, an abstraction at an element outlet, a reservoir storing the
// outlet discharge, the area check's rescaling and the reservoirs in the state block.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "routingfixture.h"
#include "support/testsupport.h"

namespace {

using routingtest::kTen;
using routingtest::RoutingFixture;

// Each test gives build() the descriptions and rule sections, sets runoff per step, calls step()
// and reads outlet(). The module keeps pointers into runoff and rows, so a test changes their
// values in place and the next step sees them.
class RoutingItems : public RoutingFixture {
  protected:
    // Replaces the twelve cells of the base fixture by three of 1 km2 each, so that 1 mm of runoff
    // from one subbasin is 1000 m3.
    RoutingItems() { useSubbasins({1, 2, 3}, 1000); }

    // Builds the module from the descriptions and the extra sections, sets up the runoff
    // table and the start-up.
    void build(const std::string& descriptions, const std::string& sections = "",
               const std::string& table = "1 2000 20 4") {
        writeControl("[output_interval]\n1\n1\n0 unit\n0\n" +
                     section(descriptions + "end\n", table) + "\n" + sections);
        // Starts at a value that is not success, so a constructor that never sets the status fails
        // the assertion.
        int status = -1;
        // The qualified name is needed because build() of this class hides the one of the base.
        module = RoutingFixture::build(status);
        ASSERT_EQ(status, 0) << log();
        // The runoff table must be handed over before the start-up call below. A repeated build()
        // keeps the size of 4, so the vector is not reallocated and a module moved away earlier
        // still reads the same buffer.
        runoff.assign(4, 0.0);
        rows[0] = runoff.data();
        module->setQg(rows);
        module->checkConnectionsAndInitDischarges();
    }
    // For descriptions expected to fail: returns the constructor's status if it is not zero,
    // otherwise the code codeOf gives for the start-up check. The module is local and gone on
    // return, so the member module stays untouched.
    int buildCode(const std::string& descriptions, const std::string& sections = "") {
        writeControl("[output_interval]\n1\n1\n0 unit\n0\n" + section(descriptions + "end\n") +
                     "\n" + sections);
        int status = -1;
        auto built = RoutingFixture::build(status);
        if (status != 0) return status;
        runoff.assign(4, 0.0);
        rows[0] = runoff.data();
        built->setQg(rows);
        return testsupport::codeOf([&] { built->checkConnectionsAndInitDischarges(); });
    }
    void step(long hour) { module->runTimeStep(hour, 27, 2, 2024); }
    // Row 0 of flows is the water; the columns follow the rank of the subbasin, not its code.
    double outlet(int code) const { return module->flows.at(0, position(code)); }

    std::unique_ptr<abflussmodellklasse> module;
    // Runoff in mm per step, indexed from 1; slot 0 stays zero.
    std::vector<double> runoff;
    // A single row is enough because this fixture runs without tracers.
    double* rows[1] = {nullptr};
};

// Follows "ZL 1" directly, hence the leading blank.
const std::string kZl = " (modus = intern flow) " + kTen + "\n";

TEST_F(RoutingItems, InternalAbstractionsAndInflowsLinkOneToOne) {
    struct Case {
        const char* what;
        std::string descriptions;
        int code;
        const char* shown;
    };
    const std::vector<Case> cases = {
        {"two abstractions for one inflow",
         "TG 1 (a = 1, f = 1)\nAL 1 (modus = intern threshold = 0 fraction = 1 max = 1 mm)\n"
         "TG 2 (a = 1, f = 1)\nAL 1 (modus = intern threshold = 0 fraction = 1 max = 1 mm)\n"
         "TG 3 (a = 3, f = 1) OL 1 " +
             kTen + "\nOL 2 " + kTen + "\nZL 1" + kZl,
         300, "in routing description 2 for TG 2:\nInflow 1 is already connected"},
        {"abstraction and inflow at one outlet",
         "TG 3 (a = 1, f = 1)\nAL 1 (modus = intern threshold = 0 fraction = 1 max = 1 mm)\nZL 1" +
             kZl,
         301,
         "Abstraction AL 1 from routing description 1 and inflow ZL 1 are both defined for "
         "the same routing-subbasin TG 3.\n"},
        {"inflow without abstraction", "TG 3 (a = 1, f = 1)\nZL 1" + kZl, 302,
         "Internal Inflow ZL 1 has no conenction to an internal abstraction."},
        {"abstraction without inflow",
         "TG 1 (a = 1, f = 1)\nTG 3 (a = 1, f = 1)\nAL 2 (modus = intern_with_rule)\n", 303,
         "in routing description 2 for TG 3:\nInternal abstraction AL 2 is not connected to any "
         "internal inflow.\n"},
    };
    // Every case gets the rule section, though only AL 2 of the last one works by a rule; its
    // number in the section name is that of the abstraction.
    for (const Case& c : cases) {
        const int code = buildCode(c.descriptions, "[abstraction_rule_abstraction_2]\n1\n0 0\n\n");
        EXPECT_EQ(code, c.code) << c.what << log();
        EXPECT_TRUE(testsupport::consoleShows(log(), c.shown)) << c.what << log();
    }
}

// Rows of an output file after its three header lines, as numbers.
std::vector<std::vector<double>> rowsOf(const std::string& path) {
    std::istringstream in(testsupport::readFile(path));
    std::string line;
    for (int k = 0; k < 3; ++k) std::getline(in, line);
    std::vector<std::vector<double>> rows;
    while (std::getline(in, line)) {
        std::istringstream values(line);
        // The row is added before its values are read, so a blank line would count as an empty row
        // and show in the size checks.
        rows.emplace_back();
        for (double v = 0; values >> v;) rows.back().push_back(v);
    }
    return rows;
}

// Runs the same network with and without the abstraction on the same runoff; the difference at the
// outlet must be what the abstraction took.
TEST_F(RoutingItems, AnAbstractionTakesWhatTheOutletLoses) {
    const std::string network = "TG 2 (a = 2, f = 1)\nOL 1 " + kTen + "\n";
    build(network);
    // Moving the module out keeps it alive while the next build() fills the member again.
    std::unique_ptr<abflussmodellklasse> plain = std::move(module);
    build(network +
          "AL 1 (modus = extern take.out threshold = 0.05 fraction = 0.5 max = 0.4 mm)\n");
    // Start-up passes took place; they write no row.
    module->flushStatistics();
    EXPECT_TRUE(rowsOf(dir.file("take.out")).empty());

    std::vector<double> lost;
    for (long hour = 1; hour <= 12; ++hour) {
        runoff[1] = 0.3 + 0.1 * (hour % 5);
        runoff[2] = 0.2;
        plain->runTimeStep(hour, 27, 2, 2024);
        step(hour);
        // With 0.45 mm before the abstraction, 0.5 * (0.45 - 0.05) = 0.2 mm is taken; the cap of
        // 0.4 mm would apply from 0.85 mm on.
        const double before = plain->flows.at(0, position(2));
        const double after = outlet(2);
        lost.push_back(before - after);
        // Half of what lies above the threshold, at most the maximum.
        EXPECT_NEAR(before - after, std::min(0.4, 0.5 * (before - 0.05)), 1e-12) << hour;
    }
    // The file is read while the module still exists, so its rows have to be flushed first.
    module->flushStatistics();
    const auto rows = rowsOf(dir.file("take.out"));
    ASSERT_EQ(rows.size(), lost.size());
    // m3/s over the element's 2 km2 and hourly steps back to mm per step.
    for (size_t k = 0; k < rows.size(); ++k) {
        // The fourth number of a row is the hour given to runTimeStep, the fifth the abstraction
        // in m3/s: 0.1 m3/s for an hour is 360 m3, over 2 km2 0.18 mm.
        EXPECT_EQ(rows[k][3], static_cast<double>(k + 1));
        EXPECT_NEAR(rows[k][4] * 0.06 * 60 / 2, lost[k], 5e-6 * lost[k])
            << k;  // six digits in the file
    }
}

TEST_F(RoutingItems, AReservoirStoresTheOutletDischargeAndReleasesByItsRule) {
    build(
        "TG 1 (a = 1, f = 1)\nSP 1 (file = lake.out V0 = 2000 C0 = 0 0 0 0 0 0 0 0 0)\n"
        "TG 3 (a = 3, f = 1)\nOL 1 " +
            kTen + "\nOL 2 " + kTen + "\n",
        "[abstraction_rule_reservoir_1]\n3\n0 0\n1000 0.1\n100000 1\n\n");
    // Elements and reservoirs count from 1 in the order of the descriptions, so this is SP 1 of TG
    // 1.
    const SP_class& sp = *module->elements[1]->reservoirs[1];
    double stored = sp.state[0];
    EXPECT_EQ(stored, 2000);  // start-up passes leave the volume
    for (long hour = 1; hour <= 24; ++hour) {
        // Five hours with inflow and nineteen without, so the balance is checked with and without
        // supply.
        runoff[1] = hour < 6 ? 2.0 : 0.0;  // mm per step over 1 km2: 2000 m3
        step(hour);
        // 2 mm over 1 km2 as m3/s (16.6666667 for 50 / 3) for 3600 s.
        const double inflow = (hour < 6 ? 2.0 : 0.0) * 16.6666667 / 60 * 3600;
        // The rounded factor matters here: it gives 2000.000004 m3 where 50 / 3 would give 2000,
        // and that gap of 4e-6 exceeds the tolerance.
        EXPECT_NEAR(sp.state[0], stored + inflow - sp.Q * 3600, 1e-6) << hour;
        // Restarts the balance from the module's own volume, so rounding differences do not add up
        // over the steps.
        stored = sp.state[0];
        // The outlet of subbasin 1 carries the release: m3/s over 1 km2 in mm per step.
        EXPECT_NEAR(outlet(1), sp.Q * 0.06 * 60 / 1, 1e-12) << hour;
    }
    module->flushStatistics();
    const auto rows = rowsOf(dir.file("lake.out"));
    ASSERT_EQ(rows.size(), 24u);
    // The last row holds the volume after hour 24 as its seventh number; the tolerance is relative
    // because the file has limited digits.
    EXPECT_NEAR(rows[23][6], stored, 1e-5 * stored);
}

TEST_F(RoutingItems, ReservoirStatesRoundTripThroughTheStateBlock) {
    const std::string network =
        "TG 1 (a = 1, f = 1)\nSP 1 (file = lake.out V0 = 2000 C0 = 0 0 0 0 0 0 0 0 0)\n"
        "SP 2 (file = second.out V0 = 100 C0 = 0 0 0 0 0 0 0 0 0)\n"
        "TG 3 (a = 3, f = 1)\nOL 1 " +
        kTen + "\nOL 2 " + kTen + "\n";
    const std::string rules =
        "[abstraction_rule_reservoir_1]\n3\n0 0\n1000 0.1\n100000 1\n\n"
        "[abstraction_rule_reservoir_2]\n2\n0 0\n100000 0.7\n\n";
    build(network, rules);
    for (long hour = 1; hour <= 5; ++hour) {
        // Thirds have no finite decimal form, so the exact comparison below also requires the text
        // to keep full precision.
        runoff[1] = 1.0 / 3 * hour;
        step(hour);
    }
    std::string text;
    module->elements[1]->writeStorageContent(text);
    // Stays valid after the move below, since only the owning pointer changes hands and the
    // reservoir stays where it is.
    const SP_class& first = *module->elements[1]->reservoirs[1];
    EXPECT_NE(text.find("2 (number of reservoirs)\n"), std::string::npos) << text;
    EXPECT_NE(text.find(" (reservoir 2)\n"), std::string::npos) << text;

    std::unique_ptr<abflussmodellklasse> firstRun = std::move(module);
    // The new module starts again from the V0 values, so matching states must come from the block
    // that is read.
    build(network, rules);
    long lines = 0;
    module->elements[1]->readStorageContent(text.data(), text.data() + text.size(), "state", lines);
    for (int r = 1; r <= 2; ++r)
        EXPECT_EQ(module->elements[1]->reservoirs[r]->state,
                  firstRun->elements[1]->reservoirs[r]->state);
    // Rules out that the states agree merely because the lake had run empty.
    EXPECT_GT(first.state[0], 0);
    std::string again;
    module->elements[1]->writeStorageContent(again);
    EXPECT_EQ(again, text);
}

TEST_F(RoutingItems, TheAreaCheckRescalesTheAbstractions) {
    // Described as 4 km2, the zone grid gives 2 km2: thresholds and maxima in mm over the
    // element double, whatever unit they were given in.
    build("TG 2 (a = 4, f = 1)\nOL 1 " + kTen +
          "\n"
          "AL 1 (modus = intern threshold = 1 fraction = 1 max = 2 mm)\n"
          "AL 2 (modus = extern b.out threshold = 1 fraction = 1 max = 2 m3/s)\n"
          "AL 3 (modus = extern c.out threshold = 1 fraction = 1 max = 2 mm)\n"
          "TG 3 (a = 3, f = 1)\nOL 2 " +
          kTen + "\nZL 1 (modus = intern flow) " + kTen + "\n");
    // TG 2 comes first in the descriptions, so it is element 1; its area is that of the cells of
    // subbasins 1 and 2.
    const routingclass& e = *module->elements[1];
    EXPECT_NEAR(e.elementArea, 2, 1e-9);
    // 1 mm over 4 km2 is 4000 m3, which is 2 mm over 2 km2.
    EXPECT_NEAR(e.abstractions[1]->threshold, 2, 1e-9);
    EXPECT_NEAR(e.abstractions[1]->maximum, 4, 1e-9);
    // 2 m3/s for an hour is 7200 m3: 1.8 mm over the described 4 km2, and 3.6 mm after the
    // rescaling to 2 km2.
    EXPECT_NEAR(e.abstractions[2]->maximum, 2 * 0.06 * 60 / 4 * 2, 1e-9);
    EXPECT_NEAR(e.abstractions[3]->threshold, 2, 1e-9);
}

}  // namespace
