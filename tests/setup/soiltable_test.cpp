// The soil table: block entries with horizons, defaults, scaling, recession and grain
// sizes; one-line entries; unequal layer counts.
#include "tables/soiltable.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <sstream>

#include "core/diagstream.h"
#include "core/korvoerror.h"
#include "setup/defltuzr.h"
#include "support/testsupport.h"
#include "tables/soiltypeentry.h"

namespace {

using testsupport::codeOf;
using testsupport::TempDir;
using testsupport::writeFile;

// Keys a block entry needs besides layers and thickness, which the tests supply themselves. Each
// list holds one value, so it suits entries with one horizon or several. The blanks at both ends
// keep the keys apart when the string is joined to others.
const char* kBase = " ksat = 1e-5; theta_sat = 0.4; theta_res = 0.05; alpha = 2; Par_n = 1.5; ";

// Runs the soil table reader on text from a temporary file and keeps log and result for the
// checks. Each read() replaces the table, so a reference taken from entry() is dead after the next
// read. The log is not cleared by read(); loops over failing cases clear it themselves, or a
// message from an earlier case could satisfy a later check.
class SoilTableTest : public ::testing::Test {
  protected:
    SoilTableTest() : diag(console, dir.file("diag.xml"), 4) {}

    // Reads count entries from text; returns the thrown code, 0 on success.
    int read(const std::string& text, int count, int variant = 2) {
        writeFile(dir.file("table.txt"), text);
        table.reset(createSoilTable(count));
        std::FILE* f = std::fopen(dir.file("table.txt").c_str(), "r");
        // codeOf turns a thrown error into its number, so control comes back here after a failure
        // too and the file is closed before the result is checked.
        const int code = codeOf([&] { readSoilEntries(&diag, f, table.get(), count, variant); });
        std::fclose(f);
        return code;
    }
    // One block entry with the required lists and the given extra keys.
    int readBlock(const std::string& keys, const std::string& layers = "layers = 2;",
                  const std::string& thickness = "thickness = 0.1;") {
        // The extra keys follow the base lists. The ksat_topmodel test depends on this order,
        // because its key has to come after the ksat of kBase.
        return read("7 loam { method = MultipleHorizons; " + layers + " " + thickness + " " +
                        std::string(kBase) + keys + " }\n",
                    1);
    }
    // Entries read from text start at index 1. Slot 0 is a summary whose code is the number of
    // entries.
    const soiltypeentry& entry(int i) const { return table[i]; }
    bool logged(const std::string& text) const {
        return testsupport::consoleShows(console.str(), text);
    }

    TempDir dir;
    std::ostringstream console;
    // Must stay below dir and console: members are constructed in order of declaration, and the
    // constructor of diag is given both.
    diagstream diag;
    std::unique_ptr<soiltypeentry[]> table;
};

TEST_F(SoilTableTest, BlockSpreadsHorizonsAndSetsDefaults) {
    // Horizons of 2 and 3 layers make 5 layers: layers 1 and 2 take the first value of each list,
    // layers 3 to 5 the second. The two values differ in every list, so a value given to the wrong
    // layer shows up.
    ASSERT_EQ(read("3 loamy_sand { method = MultipleHorizons;\n layers = 2 3;\n"
                   " ksat = 1e-5 2e-5; theta_sat = 0.40 0.38;\n theta_res = 0.05 0.04;"
                   " alpha = 3.5 2.0; Par_n = 1.6 1.4;\n thickness = 0.05 0.1;\n}\n",
                   1),
              0);
    const soiltypeentry& e = entry(1);
    EXPECT_EQ(e.getCode(), 3);
    EXPECT_EQ(e.getName(), "loamy_sand");
    EXPECT_EQ(e.layerCount, 5);
    EXPECT_EQ(e.horizonCount, 2);
    // Element 0 holds the total, 2 + 3 = 5; the horizons follow from index 1.
    EXPECT_EQ(e.layersPerHorizon, (std::vector<int>{5, 2, 3}));
    // Layer arrays hold layerCount + 1 values. Index 0 repeats the value of layer 1, hence six
    // numbers for five layers.
    const double ksat[6] = {1e-5, 1e-5, 1e-5, 2e-5, 2e-5, 2e-5};
    const double n[6] = {1.6, 1.6, 1.6, 1.4, 1.4, 1.4};
    for (int l = 0; l <= 5; ++l) {
        EXPECT_EQ(e.ksat[l], ksat[l]) << l;
        EXPECT_EQ(e.Par_n[l], n[l]) << l;
        // Par_m is derived from Par_n, not given in the text: 1 - 1 / 1.6 = 0.375 in the first
        // horizon.
        EXPECT_DOUBLE_EQ(e.Par_m[l], 1 - 1 / n[l]) << l;
        EXPECT_EQ(e.Par_tau[l], 0.5);
        EXPECT_EQ(e.k_recession[l], 1.0);
        EXPECT_EQ(e.DryHeatCapacity[l], -1.0);
        EXPECT_EQ(e.DryDensity[l], -1.0);
        EXPECT_EQ(e.DryThermalConduct[l], -1.0);
    }
    EXPECT_EQ(e.thickness[3], 0.1);
    // The sum starts at layer 1 and gives 0.4. Adding the extra value at index 0 would make it
    // 0.45.
    EXPECT_DOUBLE_EQ(e.totalDepth, 2 * 0.05 + 3 * 0.1);
    EXPECT_EQ(e.EvapMaxDepth, 0.05);
    EXPECT_EQ(e.method, 0);
    EXPECT_EQ(e.FCap, 25);
    EXPECT_EQ(e.mSB, 35);
    // The share is the difference of the two defaults in percent: (35 - 25) / 100 = 0.1.
    EXPECT_DOUBLE_EQ(e.mSBFCapShare, 0.1);
    EXPECT_EQ(e.ksat_topmodel, 0.00001);
    EXPECT_EQ(e.suction, 300);
    EXPECT_EQ(e.maxratio, 1000);
    EXPECT_DOUBLE_EQ(e.PMacroThresh, 1000 / 3600000.0);
    EXPECT_EQ(e.MacroCapacity, 0);
    EXPECT_EQ(e.MacroDepth, 1);
    EXPECT_EQ(e.CapacityRedu, 1);
    EXPECT_EQ(e.MaxInterflowDepth, 2);
    EXPECT_EQ(e.KMinFrozenSoil, -1);
    EXPECT_EQ(e.lnKMin, -20);
    EXPECT_EQ(e.sand, 0.3333);
    EXPECT_EQ(e.clay, 0.3334);
    for (double su : e.SU_PAR) EXPECT_EQ(su, 0);
    EXPECT_EQ(e.thetaTableSize, 30);
    EXPECT_EQ(e.conductivityTableSize, 30);
    // The tables of layer 4 use the second horizon's parameters.
    EXPECT_EQ(e.getThetaFromSuction(4, 0), 0.38);
    // At the two ends of the curve the lookup must return the horizon's own limits exactly:
    // theta_sat at suction 0, theta_res at 150.
    EXPECT_EQ(e.getThetaFromSuction(4, 150), 0.04);
    EXPECT_EQ(table[0].getCode(), 1);
}

TEST_F(SoilTableTest, ShortListsServeTheRemainingHorizons) {
    // Three horizons meet lists with a single value, which has to serve all of them. SU_PAR03 sets
    // the element with index 3 and leaves its neighbour at the default of 0.
    ASSERT_EQ(readBlock("Par_tau = 0.7; DryDensity = 1500; SU_PAR03 = 2.5;", "layers = 1 1 2;"), 0);
    const soiltypeentry& e = entry(1);
    ASSERT_EQ(e.layerCount, 4);
    for (int l = 0; l <= 4; ++l) {
        EXPECT_EQ(e.theta_sat[l], 0.4);
        EXPECT_EQ(e.Par_tau[l], 0.7);
        EXPECT_EQ(e.DryDensity[l], 1500);
        EXPECT_EQ(e.thickness[l], 0.1);
    }
    EXPECT_EQ(e.SU_PAR[3], 2.5);
    EXPECT_EQ(e.SU_PAR[4], 0);
}

TEST_F(SoilTableTest, ThicknessScaling) {
    ASSERT_EQ(readBlock("ThicknessScaling = 2;", "layers = 1 1;", "thickness = 0.1 0.2;"), 0);
    const soiltypeentry& e = entry(1);
    EXPECT_TRUE(logged("INFO: Soil layers for landuse 7 will be scaled by a factor of 2"));
    EXPECT_DOUBLE_EQ(e.thickness[1], 0.2);
    EXPECT_DOUBLE_EQ(e.thickness[2], 0.4);
    EXPECT_DOUBLE_EQ(e.totalDepth, 0.6);
    // The default evaporation depth is the first layer's thickness before scaling: 0.1 stays,
    // although layer 1 itself has grown to 0.2.
    EXPECT_EQ(e.EvapMaxDepth, 0.1);
}

TEST_F(SoilTableTest, NoScalingMessageWithoutScaling) {
    ASSERT_EQ(readBlock("EvapMaxDepth = 0.3;"), 0);
    EXPECT_FALSE(logged("will be scaled"));
    EXPECT_EQ(entry(1).EvapMaxDepth, 0.3);
}

// The length of factors doubles as the expected number of layers, so a case need not state it
// separately.
struct RecessionCase {
    const char* name;
    std::string layers, keys;
    std::vector<double> factors;  // ksat of layers 1.. relative to the listed 1e-5
};

// GoogleTest finds this overload by argument lookup and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const RecessionCase& c, std::ostream* os) { *os << c.name; }

class KsatRecession : public SoilTableTest, public ::testing::WithParamInterface<RecessionCase> {};

// Each ksat is the listed value times k_recession to the power of the depth of the layer's centre.
// Layers of 0.1 have their centres at 0.05, 0.15 and 0.25, so with a recession of 0.5 the first
// layer gets 1e-5 * 0.5^0.05.
TEST_P(KsatRecession, FollowsLayerCentres) {
    const RecessionCase& c = GetParam();
    ASSERT_EQ(readBlock(c.keys, c.layers), 0);
    const soiltypeentry& e = entry(1);
    ASSERT_EQ(e.layerCount, static_cast<int>(c.factors.size()));
    for (size_t l = 1; l <= c.factors.size(); ++l)
        EXPECT_NEAR(e.ksat[l], 1e-5 * c.factors[l - 1], 1e-18) << c.name << " layer " << l;
    EXPECT_EQ(e.ksat[0], e.ksat[1]);
}

// With MaxInterflowDepth = 0.12 layer 2 spans 0.1 to 0.2 and keeps the listed ksat, although its
// top lies above the limit. With two horizons the depth starts again at the top of each horizon:
// layer 3 uses 0.05, not 0.25. caseName is needed because GoogleTest does not accept blanks in
// test names.
INSTANTIATE_TEST_SUITE_P(
    Cases, KsatRecession,
    ::testing::Values(RecessionCase{"one horizon",
                                    "layers = 3;",
                                    "k_recession = 0.5;",
                                    {std::pow(0.5, 0.05), std::pow(0.5, 0.15),
                                     std::pow(0.5, 0.25)}},
                      RecessionCase{"interflow depth",
                                    "layers = 3;",
                                    "k_recession = 0.5; MaxInterflowDepth = 0.12;",
                                    {std::pow(0.5, 0.05), 1, 1}},
                      RecessionCase{"two horizons",
                                    "layers = 2 2;",
                                    "k_recession = 1 0.5;",
                                    {1, 1, std::pow(0.5, 0.05), std::pow(0.5, 0.15)}}),
    [](const auto& info) { return testsupport::caseName(info.param.name); });

TEST_F(SoilTableTest, FrozenSoilAndMacroporeKeys) {
    struct Case {
        std::string keys;
        double lnKMin;
    };
    // A value of 0 has no finite logarithm, so a fixed lower bound stands in for it. A positive
    // value gives its natural logarithm, and a missing key leaves the default of -20.
    for (const Case& c : {Case{"KMinFrozenSoil = 0;", -27.631},
                          Case{"KMinFrozenSoil = 1e-8;", std::log(1e-8)}, Case{"", -20}}) {
        ASSERT_EQ(readBlock(c.keys), 0) << c.keys;
        EXPECT_EQ(entry(1).lnKMin, c.lnKMin) << c.keys;
    }
    ASSERT_EQ(readBlock("PMacroThresh = 36; MacroCapacity = 72; KMinFrozenSoil = 1e-8;"), 0);
    // Both macropore keys are divided by 3600000 on reading: 36 becomes 0.00001 and 72 becomes
    // 0.00002. KMinFrozenSoil is stored as given.
    EXPECT_DOUBLE_EQ(entry(1).PMacroThresh, 0.00001);
    EXPECT_DOUBLE_EQ(entry(1).MacroCapacity, 0.00002);
    EXPECT_EQ(entry(1).KMinFrozenSoil, 1e-8);
}

// The value of ksat_topmodel reaches both members: layer 1 gets 3e-6 in place of the 1e-5 listed
// under ksat.
TEST_F(SoilTableTest, KsatTopmodelAfterKsatSuppliesTheList) {
    ASSERT_EQ(readBlock("ksat_topmodel = 3e-6;"), 0);
    EXPECT_EQ(entry(1).ksat[1], 3e-6);
    EXPECT_EQ(entry(1).ksat_topmodel, 3e-6);
}

TEST_F(SoilTableTest, GrainSizeDistribution) {
    struct Case {
        std::string values;
        const char* message;  // nullptr: accepted
    };
    // The fractions of the second case add up to 1.1. Those of the last add up to 0.6 + 0.5 - 0.1
    // = 1.0 and pass the sum check, so the sign check has to catch them.
    const Case cases[] = {
        {"0.5 0.3 0.2 0 0 0 0", nullptr},
        {"0.5 0.3 0.3 0 0 0 0", "sum of all fractions (sand, silt, clay, stones1..4) must be 1.0"},
        {"0 0.5 0.5 0 0 0 0", "fraction of sand must be > 0 \nsoil type: 7\n"},
        {"0.6 0.5 -0.1 0 0 0 0", "all grain size fractions must be >= 0 (sand must be >0)"},
    };
    for (const Case& c : cases) {
        console.str("");
        const int code = readBlock("GrainSizeDist = " + c.values + ";");
        if (!c.message) {
            EXPECT_EQ(code, 0);
            EXPECT_EQ(entry(1).sand, 0.5);
            EXPECT_EQ(entry(1).clay, 0.2);
            continue;
        }
        EXPECT_EQ(code, 29) << c.values;
        EXPECT_TRUE(logged(std::string("Grainsize distribution: ") + c.message)) << c.values;
        // The specific message is followed by a general one that quotes the entry, so the user can
        // find it in the table.
        EXPECT_TRUE(logged("FATAL: Soil table code 7: some values could not be read\n7 loam {"));
    }
}

TEST_F(SoilTableTest, BlockFailures) {
    struct Case {
        std::string text;
        const char* message;
    };
    const Case cases[] = {
        // A required list is missing.
        {"7 loam { method = MultipleHorizons; layers = 2; ksat = 1e-5; theta_sat = 0.4; "
         "theta_res = 0.05; alpha = 2; Par_n = 1.5; }\n",
         "FATAL: Soil table code 7: some values could not be read\n"},
        {"7 loam { method = MultipleHorizons; layers = 2 x; thickness = 0.1;" + std::string(kBase) +
             "}\n",
         "FATAL: Soil table code 7: some values could not be read\n"},
        {"7 loam { method = MultipleHorizons; layers = 2; thickness = 0.1 abc;" +
             std::string(kBase) + "}\n",
         "FATAL: Soil table code 7: some values could not be read\n"},
        {"7 loam { method = Other; layers = 2; }\n",
         "FATAL: soil table definition method unknown 7"},
        // A block that is never closed.
        {"7 loam { method = MultipleHorizons; layers = 2;\n", "some values could not be read"},
    };
    for (const Case& c : cases) {
        console.str("");
        EXPECT_EQ(read(c.text, 1), 29) << c.text;
        EXPECT_TRUE(logged(c.message)) << c.text << "\n" << console.str();
    }
}

// The counts compared are sums over the horizons: 2 + 4 = 6 for type 9 against 5 for type 4. The
// code is 30 here, while a faulty block gives 29.
TEST_F(SoilTableTest, UnequalLayerCountsAreRefused) {
    const std::string a = "4 a { method = MultipleHorizons; layers = 5; thickness = 0.1;" +
                          std::string(kBase) + "}\n";
    const std::string b = "9 b { method = MultipleHorizons; layers = 2 4; thickness = 0.1;" +
                          std::string(kBase) + "}\n";
    EXPECT_EQ(read(a + b, 2), 30);
    EXPECT_TRUE(
        logged("FATAL: the numbers of soil layers has to be equal for all soil types\n"
               "(here: soil type 9: 6 layers, but soil type 4: 5 layers)"));
}

// The leading line break checks that blank lines before an entry are skipped.
TEST_F(SoilTableTest, OneLineEntry) {
    // code name FCap mSB ksat_topmodel suction method ts tr alpha n L d maxratio r
    ASSERT_EQ(read("\n12 sandy 20 40 2e-5 250 1 0.41 0.06 3.0 1.8 10 0.3 500 0.2\n", 1), 0);
    const soiltypeentry& e = entry(1);
    EXPECT_EQ(e.getCode(), 12);
    EXPECT_EQ(e.getName(), "sandy");
    EXPECT_EQ(e.method, 1);
    EXPECT_DOUBLE_EQ(e.mSBFCapShare, 0.2);
    EXPECT_EQ(e.suction, 250);
    EXPECT_EQ(e.maxratio, 500);
    ASSERT_EQ(e.layerCount, 10);
    // In this form index 0 holds the given thickness d and does not copy layer 1.
    EXPECT_EQ(e.thickness[0], 0.3);
    EXPECT_EQ(e.thickness[1], 0.05);
    // The first two layers share one regular thickness: 0.05 on top and 0.3 - 0.05 = 0.25 below.
    EXPECT_DOUBLE_EQ(e.thickness[2], 0.25);
    for (int l = 3; l <= 10; ++l) EXPECT_EQ(e.thickness[l], 0.3);
    const double k = 2e-5, r = 0.2;
    EXPECT_DOUBLE_EQ(e.ksat[1], k * std::pow(r, 0.025));
    EXPECT_DOUBLE_EQ(e.ksat[2], k * std::pow(r, 0.05 + 0.1));
    // The exponent is the depth (l - 1.5) * d: 0.45 for layer 3 and 1.95 for layer 8. Layers 9 and
    // 10 would come to 2.25 and 2.55, but they keep the ksat of layer 8.
    for (int l = 3; l <= 8; ++l) EXPECT_DOUBLE_EQ(e.ksat[l], k * std::pow(r, (l - 1.5) * 0.3)) << l;
    EXPECT_EQ(e.ksat[9], e.ksat[8]);
    EXPECT_EQ(e.ksat[10], e.ksat[8]);
    for (int l = 0; l <= 10; ++l) {
        EXPECT_EQ(e.theta_sat[l], 0.41);
        EXPECT_DOUBLE_EQ(e.Par_m[l], 1 - 1 / 1.8);
        EXPECT_EQ(e.Par_tau[l], 0.5);
        // The heat transfer reads these: defined as in the block form.
        EXPECT_EQ(e.DryHeatCapacity[l], -1.0);
        EXPECT_EQ(e.DryDensity[l], -1.0);
        EXPECT_EQ(e.DryThermalConduct[l], -1.0);
    }
    EXPECT_EQ(e.getThetaFromSuction(5, 150), 0.06);
    EXPECT_DOUBLE_EQ(e.totalDepth, 0.05 + 0.25 + 8 * 0.3);
}

TEST_F(SoilTableTest, OneLineFailures) {
    struct Case {
        std::string line;
        const char* message;
    };
    // In the second case d = 0.08 is less than twice the top layer of 0.05; the second layer would
    // be left with 0.03. The last two lines hold a word in place of a number and too few items.
    const Case cases[] = {
        {"5 s 20 40 2e-5 250 2 0.41 0.06 3.0 1.8 10 0.3 500 0.2",
         "FATAL: error reading soil parameters for soil type 5: only old method 1 "
         "(van-Genuchten Parameter) is supported in Korvo newer than 6.4.\n"
         "Use the new soil type table format instead."},
        {"5 s 20 40 2e-5 250 1 0.41 0.06 3.0 1.8 10 0.08 500 0.2",
         "FATAL: \nerror soil type 5:\nthickness of single layers (here 0.08 m)\nhas to be at "
         "minimum twice as thick as the\nthickness of the top layer (here 0.05 m)"},
        {"5 s 20 40 2e-5 250 1 0.41 0.06 3.0 1.8 ten 0.3 500 0.2", ""},
        {"5 s 20 40", ""},
    };
    for (const Case& c : cases) {
        console.str("");
        EXPECT_EQ(read(c.line + "\n", 1), 30) << c.line;
        EXPECT_TRUE(logged(c.message)) << c.line;
        EXPECT_TRUE(logged("FATAL: soil table code 5: some values could not be read\n" + c.line))
            << console.str();
    }
    console.str("");
    // An empty file must end with the same code as a faulty line, not with an empty entry.
    EXPECT_EQ(read("", 1), 30);
    EXPECT_TRUE(logged("some values could not be read"));
}

// Variant 1 takes code, name and four numbers, and creates no layers. The rest of a line must be
// dropped, or the trailing words would be taken for the next entry.
TEST_F(SoilTableTest, VariantOneReadsSixItems) {
    ASSERT_EQ(read("5 s 20 40 2e-5 250\n6 t 21 41 3e-5 260 trailing words\n", 2, 1), 0);
    EXPECT_EQ(entry(2).getName(), "t");
    EXPECT_EQ(entry(2).ksat_topmodel, 3e-5);
    EXPECT_EQ(entry(2).layerCount, 0);
}

TEST_F(SoilTableTest, ControlFileSection) {
    // Mixes a block and a one-line entry under one count, with words after the count and a blank
    // line between the entries. Both have 3 layers because unequal counts are refused.
    const std::string control =
        "[landuse_table]\n1\n[soil_table]\n2 soil types\n"
        "4 a { method = MultipleHorizons; layers = 3;\n thickness = 0.1;" +
        std::string(kBase) +
        "\n}\n"
        "\n"
        "5 b 20 40 2e-5 250 1 0.41 0.06 3.0 1.8 3 0.3 500 0.2\n[next]\n";
    writeFile(dir.file("run.ctl"), control);
    GridTable grids;
    int status = -1;
    defaultini reader(status, &diag, dir.file("run.ctl"), nullptr, 0, 2, &grids);
    ASSERT_EQ(status, 0);
    ASSERT_EQ(codeOf([&] { reader.readSoilTable(2); }), 0) << console.str();
    ASSERT_NE(reader.soilTable, nullptr);
    EXPECT_EQ(reader.soilTable[0].getCode(), 2);
    EXPECT_EQ(reader.soilTable[1].getCode(), 4);
    EXPECT_EQ(reader.soilTable[2].getCode(), 5);
    EXPECT_EQ(reader.soilTable[2].layerCount, 3);
    EXPECT_EQ(reader.soilTable[0].layerCount, 3);

    // A count below 1 gives the summary entry only; a missing section is code 17.
    writeFile(dir.file("run.ctl"), "[soil_table]\n0\n");
    defaultini empty(status, &diag, dir.file("run.ctl"), nullptr, 0, 2, &grids);
    ASSERT_EQ(codeOf([&] { empty.readSoilTable(2); }), 0);
    EXPECT_EQ(empty.soilTable[0].getCode(), 0);
    writeFile(dir.file("run.ctl"), "[other]\n0\n");
    defaultini missing(status, &diag, dir.file("run.ctl"), nullptr, 0, 2, &grids);
    EXPECT_EQ(codeOf([&] { missing.readSoilTable(2); }), 17);
    // The release is also called for the reader whose section was missing, so it has to cope with
    // a read that ended in an error.
    for (defaultini* r : {&reader, &empty, &missing}) r->releaseSoilTable();
}

}  // namespace
