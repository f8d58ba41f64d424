// Routing statistics: header without total column, routed lines per layout, the
// observed view, and the goodness-of-fit blocks against independently computed values.
#include "core/routstatistic.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "core/diagstream.h"
#include "core/korvoerror.h"
#include "support/testsupport.h"

using testsupport::codeOf;

namespace {

using testsupport::readFile;
using testsupport::TempDir;

// Drives a routing statistic through header, stored lines and goodness-of-fit blocks and checks
// the text file it writes, split into lines and tab-separated fields. writeHeader comes first: it
// writes three lines and registers the views of routed and observed discharge in a reference
// table. Each routing step then resets the zone sums, fills them and stores a line, which may
// first be collected over several steps. For the fit blocks the tests form sums per shift
// themselves and compare the printed figures with values computed directly from the series.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A tab at the end of a line would add no empty field, so the field counts below count the texts
// between tabs.
std::vector<std::string> fieldsOf(const std::string& line) {
    std::vector<std::string> fields;
    std::istringstream in(line);
    for (std::string f; std::getline(in, f, '\t');) fields.push_back(f);
    return fields;
}

// Three subbasins with codes 11 to 13 and their areas, all indexed from 1 with entry 0 unused. The
// statistic receives pointers to these members, which therefore have to outlive it.
class RoutStatisticTest : public ::testing::Test {
  protected:
    RoutStatisticTest() : diag(console, dir.file("diag.xml"), 4) {
        zones[1].zonenwert = 11;
        zones[2].zonenwert = 12;
        zones[3].zonenwert = 13;
    }

    std::unique_ptr<routstatistic> make(int statcode, int precision = 5) {
        // Set afresh for each statistic, with the folder passed separately; the tests later open
        // the file through this same variable.
        fileName = "Qstat.txt";
        int status = -1;
        auto s = std::make_unique<routstatistic>(
            status, &diag, nullptr, 1, 1, &zoneTable, areas, 3, statcode, precision, fileName,
            dir.path().string() + "/", outputCount, outputCodes);
        EXPECT_EQ(status, 0);
        return s;
    }

    // One routing step: the subbasin discharges go into the zone sums as the routing
    // sets them, then the line is stored.
    static void step(routstatistic& s, long hour, const std::vector<double>& q) {
        // Without the reset, the discharges of the previous step would be added in. It clears the
        // sums of one step only: values collected over several steps survive it, as the three-step
        // means below show.
        s.resetSums();
        for (int i = 1; i <= 3; ++i) {
            // With a count and a cell share of 1, the stored value is the discharge itself.
            s.zones[i].n += 1;
            s.zones[i].RelCellSum += 1;
            s.zones[i].sx += q[static_cast<size_t>(i - 1)];
        }
        s.storeRoutingLine(1990, 7, 14, hour);
    }

    TempDir dir;
    std::ostringstream console;
    diagstream diag;
    zonerecord zones[4];
    zonerecord* zoneTable = zones;
    double areas[4] = {0, 12.5, 3.25, 100};
    int outputCount = 0;
    const int* outputCodes = nullptr;
    std::string fileName;
    statisticview references[6];
    double inUse = 0;  // marks a reference entry as taken
};

TEST_F(RoutStatisticTest, HeaderHasSubbasinColumnsAreasAndTwoViews) {
    // A non-null lastValues marks an entry as taken, so the two views go to entries 1 and 2.
    references[0].lastValues = &inUse;
    auto s = make(2001);
    // The result is the index of the observed view: 2 here, 1 with an empty table, and 0 if that
    // view could not be registered.
    EXPECT_EQ(s->writeHeader("routed discharge [ m3 per sec ] ", "routing_model", references, 6),
              2);
    const std::vector<std::string> lines = linesOf(readFile(fileName));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "YY\tMM\tDD\tHH\t\"11\"\t\"12\"\t\"13\"");
    EXPECT_EQ(lines[1], "routed discharge [ m3 per sec ] _submodel:routing_model");
    EXPECT_EQ(lines[2], "--\t--\t--\t--\t12.5000000\t3.2500000\t100.0000000");

    const statisticview& routed = references[1];
    EXPECT_EQ(routed.valueCount, 3);
    // All three values are subbasins; there is no total column to subtract.
    EXPECT_EQ(routed.totalColumns, 0);
    EXPECT_EQ(routed.description, "routed discharge [ m3 per sec ] _submodel:routing_model");
    const statisticview& observed = references[2];
    EXPECT_EQ(observed.description, "observed Runoff");
    EXPECT_EQ(observed.valueCount, 3);
    EXPECT_EQ(observed.totalColumns, 0);
    for (int c = 1; c <= 3; ++c) {
        EXPECT_EQ(routed.zoneCodes[c], 10 + c);
        EXPECT_EQ(observed.zoneCodes[c], 10 + c);
        EXPECT_EQ(observed.areaShares[c], areas[c]);
        EXPECT_EQ(routed.areaShares[c], areas[c]);
    }

    // The views follow the latest line.
    step(*s, 6, {1.5, 2, 3});
    // No new registration is needed: lastValues points at values that the stored line updates, and
    // observedDate moves along with it.
    EXPECT_EQ(routed.lastValues[1], 1.5);
    EXPECT_EQ(routed.lastValues[3], 3);
    EXPECT_EQ(s->observedDate.hour, 6);
}

TEST_F(RoutStatisticTest, ObservedViewNeedsTheFollowingEntry) {
    auto s = make(2001);
    // Only one free entry: the routed view is registered, the observed one is not.
    references[1].lastValues = &inUse;
    // The two views need neighbouring entries. Entry 0 is filled with the routed view, but entry 1
    // is taken, so the result is 0 although later entries are free.
    EXPECT_EQ(s->writeHeader("routed discharge (unknown measure)", "routing_model", references, 6),
              0);
    EXPECT_EQ(references[0].description,
              "routed discharge (unknown measure)_submodel:routing_model");
}

TEST_F(RoutStatisticTest, DataLinesPerLayout) {
    struct Case {
        // The thousands digit selects the layout and the last three digits the number of steps per
        // line. Layouts 2 and 5 print means, 4 and 6 sums; 5 and 6 are limited to the listed
        // subbasins. For 5002, subbasin 12 has 10 and 20 in the first two steps, hence 15.
        int statcode;
        std::vector<int> listCodes;  // output list
        std::vector<std::string> expected;
    };
    // Steps at hours 0..5 with discharges (h + 1, 10 (h + 1), 100 (h + 1)).
    const std::vector<Case> cases = {
        {2001,
         {},
         {"1990\t 7\t14\t 0\t1.00000\t10.00000\t100.00000",
          "1990\t 7\t14\t 5\t6.00000\t60.00000\t600.00000"}},
        // Mean over three steps: (1 + 2 + 3) / 3 and (4 + 5 + 6) / 3.
        {2003,
         {},
         {"1990\t 7\t14\t 2\t2.00000\t20.00000\t200.00000",
          "1990\t 7\t14\t 5\t5.00000\t50.00000\t500.00000"}},
        // Sum over three steps: 6 and 15.
        {4003,
         {},
         {"1990\t 7\t14\t 2\t6.00000\t60.00000\t600.00000",
          "1990\t 7\t14\t 5\t15.00000\t150.00000\t1500.00000"}},
        // Output-list subbasins only.
        {5002,
         {12, 13},
         {"1990\t 7\t14\t 1\t15.00000\t150.00000", "1990\t 7\t14\t 5\t55.00000\t550.00000"}},
        {6006, {11}, {"1990\t 7\t14\t 5\t21.00000"}},
        // Layouts 1 and 3: no value column at all.
        {1001, {}, {"1990\t 7\t14\t 0", "1990\t 7\t14\t 5"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.statcode);
        // The list is read from index 1, so a 0 goes in front of the codes.
        std::vector<int> codes(1, 0);
        codes.insert(codes.end(), c.listCodes.begin(), c.listCodes.end());
        outputCount = static_cast<int>(c.listCodes.size());
        // Set before make, which passes the count and the pointer on to the constructor. codes is
        // declared before the statistic and so outlives it.
        outputCodes = codes.data();
        auto s = make(c.statcode);
        s->writeHeader("routed discharge [mm per subbasin] ", "routing_model", nullptr, 0);
        for (long h = 0; h < 6; ++h) {
            const double f = static_cast<double>(h + 1);
            step(*s, h, {f, 10 * f, 100 * f});
        }
        // Stored lines may still be in memory; they have to be written out before the file is
        // read.
        s->writeBuffer();
        const std::vector<std::string> lines = linesOf(readFile(fileName));
        ASSERT_GE(lines.size(), 3u + c.expected.size());
        const size_t dataLines = lines.size() - 3;
        // A collected line carries the date of its last step: steps 0 to 2 appear under hour 2.
        EXPECT_EQ(lines[3], c.expected.front());
        EXPECT_EQ(lines.back(), c.expected.back());
        const int steps = c.statcode % 1000;
        // The step counts used here divide 6 evenly, so no incomplete interval is left: 6 / 3
        // gives two lines, 6 / 6 one.
        EXPECT_EQ(dataLines, static_cast<size_t>(6 / steps));
        s->freeMemory();
    }
}

TEST_F(RoutStatisticTest, DisabledStatisticWritesNothing) {
    // Zero steps in the last three digits switch the statistic off. Each later call then returns
    // without creating the file or taking a reference entry.
    auto s = make(1000);
    EXPECT_EQ(s->writeHeader("routed discharge", "routing_model", references, 6), 0);
    s->resetSums();
    s->storeRoutingLine(1990, 1, 1, 0);
    s->writeBuffer();
    // The tables hold null pointers, which a disabled statistic must not follow.
    const double* table[21] = {};
    s->writeGoodnessOfFit(table, table);
    s->freeMemory();
    EXPECT_FALSE(std::filesystem::exists(fileName));
    EXPECT_EQ(references[0].lastValues, nullptr);
}

// Sums of one subbasin record as the routing forms them, for routed series l and
// observed series o paired with the shift s (l[t] with o[t + s]).
void addPairs(double* record, const std::vector<double>& l, const std::vector<double>& o, int s) {
    for (size_t t = 0; t < l.size(); ++t) {
        // Signed, so that a negative partner index can be recognised: t = 0 with shift -1 gives -1
        // and is skipped. Of 25 values, a shift of 2 leaves 23 pairs.
        const long k = static_cast<long>(t) + s;
        if (k < 0 || k >= static_cast<long>(o.size())) continue;
        const double e = l[t] - o[static_cast<size_t>(k)];
        // The record holds the number of pairs, the sum of errors and of squared errors, then the
        // number of observations, their sum and their sum of squares.
        record[0] += 1;
        record[1] += e;
        record[2] += e * e;
        record[3] += 1;
        record[4] += o[static_cast<size_t>(k)];
        record[5] += o[static_cast<size_t>(k)] * o[static_cast<size_t>(k)];
    }
}

// Nash-Sutcliffe efficiency of the pairs, formed with the mean of the observations.
double nashSutcliffe(const std::vector<double>& l, const std::vector<double>& o, int s) {
    std::vector<double> sim, obs;
    for (size_t t = 0; t < l.size(); ++t) {
        const long k = static_cast<long>(t) + s;
        if (k < 0 || k >= static_cast<long>(o.size())) continue;
        sim.push_back(l[t]);
        obs.push_back(o[static_cast<size_t>(k)]);
    }
    double mean = 0;
    // The mean covers just the observations that found a partner, so it changes with the shift. A
    // mean of the full series would not match the sums in the record.
    for (double v : obs) mean += v / static_cast<double>(obs.size());
    double errors = 0, spread = 0;
    for (size_t i = 0; i < obs.size(); ++i) {
        errors += (sim[i] - obs[i]) * (sim[i] - obs[i]);
        spread += (obs[i] - mean) * (obs[i] - mean);
    }
    // Needs observations that are not all equal, otherwise spread is 0; the series of subbasin 1
    // meets this at each shift used.
    return 1 - errors / spread;
}

// 1 - variance of the errors / variance of the observations, two-pass.
double errorVarianceRatio(const std::vector<double>& l, const std::vector<double>& o, int s) {
    std::vector<double> e, obs;
    for (size_t t = 0; t < l.size(); ++t) {
        const long k = static_cast<long>(t) + s;
        if (k < 0 || k >= static_cast<long>(o.size())) continue;
        e.push_back(l[t] - o[static_cast<size_t>(k)]);
        obs.push_back(o[static_cast<size_t>(k)]);
    }
    auto variance = [](const std::vector<double>& v) {
        double mean = 0;
        for (double x : v) mean += x / static_cast<double>(v.size());
        double sq = 0;
        for (double x : v) sq += (x - mean) * (x - mean);
        return sq / static_cast<double>(v.size() - 1);
    };
    // Variances are taken about the mean, so a constant offset between the series has no effect
    // here, unlike in nashSutcliffe. Both have the same number of pairs, so the divisor n - 1
    // cancels out.
    return 1 - variance(e) / variance(obs);
}

TEST_F(RoutStatisticTest, GoodnessOfFitBlocks) {
    // Subbasin 1: a noisy routed series; subbasin 2: routed equals observed; subbasin 3:
    // only two observations.
    const std::vector<double> observed = {3,  5, 9, 14, 11, 8,   6,   5, 4.5, 4,   3.8, 3.5, 7,
                                          12, 9, 6, 5,  4,  3.5, 3.2, 3, 2.9, 2.8, 2.7, 2.6};
    // Up to 10 percent of wave plus an offset of 0.3, for instance 3.3 for the first value 3. The
    // results stay positive, as the logarithms below require.
    std::vector<double> routed;
    for (size_t t = 0; t < observed.size(); ++t)
        routed.push_back(observed[t] * (1 + 0.1 * std::sin(static_cast<double>(t))) + 0.3);
    std::vector<double> logRouted, logObserved;
    for (double v : routed) logRouted.push_back(std::log(v));
    for (double v : observed) logObserved.push_back(std::log(v));

    // One row per shift, with 24 values in four records of 6. The record of subbasin i starts at 6
    // * i, so the first six values stay unused and subbasin 3 ends at index 23.
    std::vector<std::vector<double>> lin(21, std::vector<double>(24, 0.0));
    std::vector<std::vector<double>> lg(21, std::vector<double>(24, 0.0));
    const double* linTable[21];
    const double* logTable[21];
    for (int i = 0; i < 21; ++i) {
        const int shift = i - 10;
        addPairs(&lin[i][6], routed, observed, shift);
        addPairs(&lg[i][6], logRouted, logObserved, shift);
        // A shift of 1000 lies beyond the series and leaves the record at zero, so subbasin 2 has
        // pairs at shift 0 only.
        addPairs(&lin[i][12], observed, observed, shift == 0 ? 0 : 1000);
        addPairs(&lg[i][12], logObserved, logObserved, shift == 0 ? 0 : 1000);
        // Both errors are -0.5, so squared errors and spread are each 0.5 and the efficiency
        // formula would give 0. The expected 1.0000 shows that two observations are too few for it
        // to be applied.
        addPairs(&lin[i][18], {1, 2}, {1.5, 2.5}, 0);
        addPairs(&lg[i][18], {1, 2}, {1.5, 2.5}, 0);
        // The rows are not resized after this, so the pointers remain valid for the call.
        linTable[i] = lin[i].data();
        logTable[i] = lg[i].data();
    }

    auto s = make(2001);
    s->writeHeader("routed discharge [ m3 per sec ] ", "routing_model", nullptr, 0);
    step(*s, 0, {1, 2, 3});
    s->writeGoodnessOfFit(linTable, logTable);
    const std::vector<std::string> lines = linesOf(readFile(fileName));
    // Three header lines, one data line, the opening rule, four blocks of 21 lines + rule.
    ASSERT_EQ(lines.size(), 3u + 1u + 1u + 4u * 22u);
    EXPECT_EQ(lines[4], "----------------------");

    struct Block {
        const char* label;
        const char* upper;
        bool logarithmic;
        bool coefficient;
    };
    const Block blocks[] = {{"lin. R-square", "LIN. R-SQUARE", false, false},
                            {"log. R-square", "LOG. R-SQUARE", true, false},
                            {"coeff.var.lin", "COEFF.VAR.LIN", false, true},
                            {"coeff.var.log", "COEFF.VAR.LOG", true, true}};
    // Index 5 skips three header lines, the data line and the opening rule.
    size_t at = 5;
    for (const Block& b : blocks) {
        for (int i = 0; i < 21; ++i, ++at) {
            const int shift = i - 10;
            SCOPED_TRACE(std::string(b.label) + " " + std::to_string(shift));
            const std::vector<std::string> f = fieldsOf(lines[at]);
            // Label, shift and one value for each of the three subbasins.
            ASSERT_EQ(f.size(), 5u);
            // The capital letters mark the row without a shift.
            EXPECT_EQ(f[0], shift == 0 ? b.upper : b.label);
            EXPECT_EQ(f[1], std::to_string(shift));
            const auto& l = b.logarithmic ? logRouted : routed;
            const auto& o = b.logarithmic ? logObserved : observed;
            const double expected =
                b.coefficient ? errorVarianceRatio(l, o, shift) : nashSutcliffe(l, o, shift);
            // Precision 5: four decimals.
            ASSERT_EQ(f[2].size() - f[2].find('.') - 1, 4u);
            // Rounding to four decimals can be off by 5e-5; the small excess allows for
            // floating-point error.
            EXPECT_NEAR(std::strtod(f[2].c_str(), nullptr), expected, 5.1e-5);
            // A perfect fit, and a shift without pairs, give 1; so do two observations.
            EXPECT_EQ(f[3], "1.0000");
            EXPECT_EQ(f[4], "1.0000");
        }
        // Moves past the rule, so the next block starts at its first row.
        EXPECT_EQ(lines[at++], "----------------------");
    }
    // The fit is good but not perfect at shift 0 and worse when shifted.
    const double nse0 = nashSutcliffe(routed, observed, 0);
    // Guards the test data: a perfect fit would print 1 like the special cases and could hide a
    // wrong formula.
    EXPECT_GT(nse0, 0.8);
    EXPECT_LT(nse0, 1.0);
    EXPECT_LT(nashSutcliffe(routed, observed, 3), nse0);
}

TEST_F(RoutStatisticTest, GoodnessOfFitOfAStatisticWithoutColumns) {
    auto s = make(1001);
    // The views are registered even without columns, in entries 0 and 1, hence the result 1.
    EXPECT_EQ(s->writeHeader("routed discharge", "routing_model", references, 6), 1);
    // Neither view has a subbasin column for the coupling to read.
    EXPECT_EQ(references[0].valueCount - references[0].totalColumns, 0);
    EXPECT_EQ(references[1].valueCount - references[1].totalColumns, 0);
    std::vector<double> zero(24, 0.0);
    const double* table[21];
    // The 21 shifts can share one zero record because the table is only read.
    for (auto& t : table) t = zero.data();
    s->writeGoodnessOfFit(table, table);
    const std::vector<std::string> lines = linesOf(readFile(fileName));
    // No step was stored, so the rule follows the header directly: 3 + 1 + 4 * 22 = 92 lines, with
    // the first fit row at index 4.
    ASSERT_EQ(lines.size(), 3u + 1u + 4u * 22u);
    EXPECT_EQ(lines[0], "YY\tMM\tDD\tHH");
    EXPECT_EQ(lines[2], "--\t--\t--\t--");
    EXPECT_EQ(lines[4], "lin. R-square\t-10");
    // Shift 0 is the eleventh row, index 4 + 10. The row ends after the shift, with no trailing
    // tab.
    EXPECT_EQ(lines[14], "LIN. R-SQUARE\t0");
    EXPECT_EQ(lines.back(), "----------------------");
}

TEST_F(RoutStatisticTest, UnwritableFileIs15) {
    fileName = "Qstat.txt";
    int status = -1;
    // Built directly because make would use the existing temporary folder. The constructor accepts
    // the missing folder; the error comes from writeHeader.
    routstatistic s(status, &diag, nullptr, 1, 1, &zoneTable, areas, 3, 2001, 5, fileName,
                    dir.file("no-such-folder") + "/", 0, nullptr);
    const int code =
        codeOf([&] { s.writeHeader("routed discharge", "routing_model", nullptr, 0); });
    EXPECT_EQ(code, 15);
    EXPECT_NE(console.str().find("error opening \n" + fileName), std::string::npos);
}

}  // namespace
