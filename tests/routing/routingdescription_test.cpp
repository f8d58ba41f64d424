// The routing description language as the module set-up reads it: counts, blocks,
// items, the routing targets, and every way a description can be refused.
#include "routing/routingdescription.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "routingfixture.h"

namespace {

using routingtest::kTen;

// Fills the line with blanks up to the given length, which brings it to the reader's limit without
// changing its items. A longer line would be cut.
std::string padded(std::string line, size_t length) {
    line.resize(length, ' ');
    return line;
}

// One description and its outcome: code is the status that build reports, 0 when the description
// is accepted.
struct DescriptionCase {
    const char* what;
    std::string descriptions;
    int code;
    std::vector<std::string> logged;  // entries expected in the log
};

class RoutingDescriptions : public routingtest::RoutingFixture {};

// Runs each description through the complete module set-up. A refused description has to show its
// message as well as its code, because several errors share a code: 41, for example, stands for
// unknown subbasins, cycles and tributaries named twice.
TEST_F(RoutingDescriptions, CasesEndWithTheirCodeAndMessage) {
    const std::string tg12 = "TG 12 (area = 2, factor = 1.0)\n";
    // The count pass looks for bare letter pairs, so an item name inside another word counts too.
    // In the case of 3 OL and 2 SUMTRIB there are 3 + 2 = 5 channels; the 3 codes behind
    // ampersands join at a channel's end, which makes 8 tributaries. For the line length the line
    // end counts as well: 1199 characters plus the line end reach 1200 and are refused, 1198 pass.
    const std::vector<DescriptionCase> cases = {
        {"one TG block with one OL",
         tg12 + "OL 7 " + kTen + "\nend\n",
         0,
         {"number inbetween areas (routings)    : 1", "reading routing description 1"}},
        {"TOTAL holds AL and counts as an abstraction in the count pass",
         tg12 + "OL 7 " + kTen + " TOTAL\nend\n",
         44,
         {"number of abstractions         (AL)  : 1",
          "the modus \"\" is not supported for abstraction 0"}},
        {"OUTGOING holds TG and starts a block",
         tg12 + "OL 7 " + kTen + "\nOUTGOING OL 8 " + kTen + "\nend\n",
         38,
         {"number inbetween areas (routings)    : 2", "reading routing description 2",
          "routing description 2: its TG item has no code"}},
        {"counts of 3 OL, 2 SUMTRIB with 3 ampersands, 1 ZL and 1 SP",
         "TG 12 (area = 9, factor = 1)\nOL 1 " + kTen + "\nOL 2 " + kTen + "\nOL 3 " + kTen +
             "\nSUMTRIB 4&5 " + kTen + "\nSUMTRIB 6&7&8 " + kTen + "\nZL 1 (mode = constant 1.5) " +
             kTen + "\nSP 1 reservoir\nend\n",
         35,
         {"number tributaries  total      (OL)  : 8", " - flowing into another at the end   : 3",
          " - flowing into another at the start : 5", "so the total of routingchannels is   : 5",
          "number of inflows              (ZL)  : 1", "number reservoirs              (SP)  : 1",
          "for reservoir 1: no \"file =\" found!"}},
        {"mode word with a capital C",
         tg12 + "ZL 1 (mode = Constant 1.5) " + kTen + "\nend\n",
         42,
         {"the modus \"Constant\" is not supported for inflow 1"}},
        {"inflow number above the inflows of the basin",
         tg12 + "ZL 2 (mode = constant 1.5) " + kTen + "\nend\n",
         42,
         {"FATAL: there is/are only 1 inflow(s) for the entire basin,\n but the codes ranges from "
          "1 to at least 2! in routing_model"}},
        {"own TG code as OL",
         tg12 + "OL 12 " + kTen + "\nend\n",
         41,
         {"FATAL: subbasin 12: code of tributary 1 (12) is equal to subbasin code!\nIt is not "
          "allowed to rout the outflow of a subbasin back into \nthe same subbasin. Use a "
          "reservoir instead.\n"}},
        {"own TG code as first SUMTRIB code",
         tg12 + "SUMTRIB 12&3 " + kTen + "\nend\n",
         41,
         {"Use a reservoir instead."}},
        {"the file ends inside a block",
         tg12 + "OL 7 " + kTen + "\n",
         38,
         {"FATAL: error reading a routing description from control file! (eof reached)."}},
        {"a line of 1199 characters before its line end",
         tg12 + padded("OL 7 " + kTen, 1199) + "\nend\n",
         40,
         {"FATAL: string is too long (max. 1200 chars):\n"}},
        {"a line of 1198 characters before its line end",
         tg12 + padded("OL 7 " + kTen, 1198) + "\nend\n",
         0,
         {}},
        {"TG code that is no subbasin",
         "TG 13 (area = 2, factor = 1)\nOL 7 " + kTen + "\nend\n",
         41,
         {"FATAL: there is no subbasin with code 13"}},
        {"OL code that is no subbasin",
         tg12 + "OL 20 " + kTen + "\nend\n",
         41,
         {"FATAL: there cant be a tributary with code 20 for no subbasin (according to zones)\n"}},
        {"SUMTRIB code behind & that is no subbasin",
         tg12 + "SUMTRIB 3&0 " + kTen + "\nend\n",
         41,
         {"FATAL: there cant be a tributary with code 0 for no subbasin (according to zones)"}},
        {"a reservoir",
         tg12 + "OL 7 " + kTen + "\nSP 1 lake\nend\n",
         35,
         {"for reservoir 1: no \"file =\" found!"}},
        // Mended: a subbasin named twice, inflow numbers, cycles.
        {"a cycle of two elements",
         "TG 5 (area = 2, factor = 1)\nOL 7 " + kTen + "\nTG 7 (area = 2, factor = 1)\nOL 5 " +
             kTen + "\nend\n",
         41,
         {"route subbasins in a cycle: 5 -> 7 -> 5"}},
        {"one subbasin as OL of two blocks",
         tg12 + "OL 7 " + kTen + "\nTG 11 (area = 2, factor = 1)\nOL 7 " + kTen + "\nend\n",
         41,
         {"FATAL: subbasin 7 is named as tributary twice: OL 7 (channel 1) of routing description "
          "1 (TG 12) and OL 7 (channel 1) of routing description 2 (TG 11)"}},
        {"one subbasin as OL and behind & in one block",
         tg12 + "OL 7 " + kTen + "\nSUMTRIB 3&7 " + kTen + "\nend\n",
         41,
         {"subbasin 7 is named as tributary twice: OL 7 (channel 1) of routing description 1 (TG "
          "12) and SUMTRIB 3 (channel 2)"}},
        {"one subbasin in two SUMTRIB lists",
         tg12 + "SUMTRIB 3&4 " + kTen + "\nSUMTRIB 5&4 " + kTen + "\nend\n",
         41,
         {"subbasin 4 is named as tributary twice: SUMTRIB 3 (channel 1)"}},
        {"inflow number 0",
         tg12 + "ZL 0 (mode = constant 1) " + kTen + "\nend\n",
         42,
         {"inflow number 0 of ZL 1 is below 1"}},
        {"inflow number used twice",
         tg12 + "ZL 1 (mode = constant 1) " + kTen + "\nZL 1 (mode = constant 2) " + kTen +
             "\nend\n",
         42,
         {"inflow number 1 is used by two ZL items"}},
        // Settled limits of the language.
        {"ten codes behind &",
         tg12 + "SUMTRIB 1&2&3&4&5&6&7&8&9&10&11 " + kTen + "\nend\n",
         41,
         {"SUMTRIB 1 holds more than 9 codes behind \"&\""}},
        {"nine codes behind &", tg12 + "SUMTRIB 1&2&3&4&5&6&7&8&9&10 " + kTen + "\nend\n", 0, {}},
        {"a joined block over 12000 characters",
         [] {
             std::string text = "TG 12 (area = 2, factor = 1)\n";
             // Each line has 2 + 990 = 992 characters and so stays below the limit for a single
             // line; only the 13 lines joined, 13 * 992 = 12896, exceed 12000.
             for (int i = 0; i < 13; ++i) text += "OL" + std::string(990, 'x') + "\n";
             return text + "end\n";
         }(),
         40,
         {"routing description 1 is too long (max. 12000 chars joined)"}},
        {"a channel line with nine values",
         tg12 + "OL 7 (a = 2 b = 4 c = 3 d = 40 e = 1.5 f = 25 g = 12 h = 0.002 i = 4000)\nOL 8 " +
             kTen + "\nend\n",
         38,
         {"routing description 1 (TG 12): OL 1 has fewer than ten \"=\" values"}},
        {"a first description line without TG",
         "OL 7 " + kTen + "\n" + tg12 + "end\n",
         38,
         {"routing description 1: its first line holds no TG item:\nOL 7"}},
    };
    for (const DescriptionCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Entries logged by the previous case could otherwise satisfy the search below.
        console.str("");
        writeRouting(section(c.descriptions));
        // Starts at a value that no case expects, so a set-up that fails to report a status is
        // noticed.
        int status = -1;
        auto module = build(status);
        EXPECT_EQ(status, c.code) << log();
        for (const std::string& entry : c.logged)
            EXPECT_TRUE(testsupport::consoleShows(log(), entry)) << entry << "\n" << log();
        // build hands back a module even when it refuses the description, and deleteModule has to
        // release the grid positions registered up to that point. The next check sees that the
        // first free position is 3 again, so the cases do not build on one another.
        module->deleteModule();
        EXPECT_TRUE(table.firstFree() == 3) << "grid positions left registered";
    }
}

// Follows one accepted description from its text to the stored channel values and on to the
// routing targets.
TEST_F(RoutingDescriptions, ValuesFollowTheEqualSignsAndSetTheRoutingTargets) {
    writeRouting(section("TG 12 (area = 35.2, factor = 1.0)\nOL 7 " + kTen + "\nend\n"));
    int status = -1;
    auto module = build(status);
    ASSERT_EQ(status, 0) << log();
    // Descriptions count from 1, so one TG block gives two entries and its element is at index 1.
    ASSERT_EQ(module->elements.size(), 2u);
    const routingclass& e = *module->elements[1];
    EXPECT_EQ(e.tgCode, 12);
    EXPECT_DOUBLE_EQ(e.elementFactor, 1.0);
    // The zone grid holds 2 km2 for subbasins 7 and 12: the described area is replaced.
    EXPECT_TRUE(testsupport::consoleShows(
        log(),
        "INFO: Basin 12: area in contr.file: 35.2 <-> zone-grid 2 (adjusted to the latter)"));
    EXPECT_NEAR(e.elementArea, 2.0, 1e-9);
    ASSERT_EQ(e.counts.nOL, 1);
    EXPECT_EQ(e.codes[1], 7);
    // The first two values are storage constants in hours, kept as recession factors: 2 becomes
    // exp(-1/2) and 4 becomes exp(-1/4).
    EXPECT_NEAR(e.Kc[1], std::exp(-1 / 2.0), 1e-15);
    EXPECT_NEAR(e.Kf[1], std::exp(-1 / 4.0), 1e-15);
    const double stored[] = {e.bc[1], e.bf[1], e.h[1],      e.Mc[1],
                             e.Mf[1], e.s[1],  e.length[1], e.area[1]};
    // The other eight values are kept as written, except the slope, which is stored as its root.
    const double expected[] = {3, 40, 1.5, 25, 12, std::sqrt(0.002), 4000, 12.5};
    for (int i = 0; i < 8; ++i) EXPECT_DOUBLE_EQ(stored[i], expected[i]) << "value " << i + 3;

    // The targets are indexed by a subbasin's position and not by its code.
    const int p7 = position(7), p12 = position(12);
    // Row 0 lists the tributaries in routing order and ends with 0. Row 1 gives the position a
    // subbasin drains into, 0 for the outlet 12. Row 2 gives the number of the element that ends
    // in a subbasin, 0 for 7, which has no tributaries.
    EXPECT_EQ(module->routingTarget[0][1], p7);
    EXPECT_EQ(module->routingTarget[0][2], 0);
    EXPECT_EQ(module->routingTarget[1][p7], p12);
    EXPECT_EQ(module->routingTarget[1][p12], 0);
    EXPECT_EQ(module->routingTarget[2][p12], 1);
    EXPECT_EQ(module->routingTarget[2][p7], 0);
    module->deleteModule();
}

TEST_F(RoutingDescriptions, AnAmpersandListEndsAtTheFirstBlank) {
    struct Case {
        const char* line;
        std::vector<int> merged;  // codes behind "&"
    };
    // In the third line a blank stands before the ampersand, so the list ends after 3 and code 4
    // is dropped without an error.
    const Case cases[] = {
        {"SUMTRIB 3&4&5 (", {4, 5}}, {"SUMTRIB 3&4&5 ", {4, 5}}, {"SUMTRIB 3 &4 ", {}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        writeRouting(
            section("TG 12 (area = 4, factor = 1)\n" + std::string(c.line) + kTen + "\nend\n"));
        int status = -1;
        auto module = build(status);
        ASSERT_EQ(status, 0) << log();
        const routingclass& e = *module->elements[1];
        const std::vector<int>& list = e.sumtribLists[1];
        // The comparison below skips the first list entry, so an empty list would make begin() + 1
        // invalid.
        ASSERT_FALSE(list.empty());
        EXPECT_EQ(std::vector<int>(list.begin() + 1, list.end()), c.merged);
        EXPECT_EQ(e.codes[1], 3);
        // Order list: the first code, then the merged ones; each drains into 12.
        std::vector<int> order = {position(3)};
        for (int code : c.merged) order.push_back(position(code));
        // The order list is filled from index 1: for 3&4&5, entries 1 to 3 hold the positions of
        // 3, 4 and 5, and the entry behind them is the closing 0.
        for (size_t i = 0; i < order.size(); ++i) {
            EXPECT_EQ(module->routingTarget[0][i + 1], order[i]);
            EXPECT_EQ(module->routingTarget[1][order[i]], position(12));
        }
        EXPECT_EQ(module->routingTarget[0][order.size() + 1], 0);
        if (c.merged.empty()) {
            // The dropped code 4 was never joined to the channel, so its subbasin keeps no target.
            EXPECT_EQ(module->routingTarget[1][position(4)], 0);
        }
        module->deleteModule();
    }
}

// The lines of a block are joined without a separator before the values are read. The 1 that ends
// the first line and the 2 that starts the next therefore become 12, which is stored as the area
// of channel 1. The rest of the second line still yields OL 8 as channel 2.
TEST_F(RoutingDescriptions, ANumberAtALineEndRunsIntoTheNextLinesDigits) {
    writeRouting(
        section("TG 12 (area = 3, factor = 1)\nOL 7 (a = 2 b = 4 c = 3 d = 40 e = 1.5 "
                "f = 25 g = 12 h = 0.002 i = 4000 j = 1\n2 km2 OL 8 " +
                kTen + "\nend\n"));
    int status = -1;
    auto module = build(status);
    ASSERT_EQ(status, 0) << log();
    EXPECT_DOUBLE_EQ(module->elements[1]->area[1], 12.0);
    EXPECT_EQ(module->elements[1]->codes[2], 8);
    module->deleteModule();
}

// Matches may share characters: SPS is found in SPSPSP at offsets 0 and 2, where a search
// continuing behind the whole first match would find just one. The comparison respects case, so
// total holds no AL, and a text without characters counts 0.
TEST(RoutingDescriptionText, OverlappingOccurrencesCount) {
    struct Case {
        const char* text;
        const char* pattern;
        int count;
    };
    const Case cases[] = {{"SPSP", "SP", 2},  {"SPSPSP", "SPS", 2},  {"3&&4", "&", 2},
                          {"TOTAL", "AL", 1}, {"OUTGOING", "TG", 1}, {"total", "AL", 0},
                          {"", "OL", 0}};
    for (const Case& c : cases)
        EXPECT_EQ(routingdesc::countSubstring(c.text, c.pattern), c.count) << c.text;
}

}  // namespace
