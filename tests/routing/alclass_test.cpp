// Abstractions: the amount of a step by threshold, fraction and maximum, from a table
// file or from a rule, the description's units, and the buffered output file.
#include "routing/alclass.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

#include "core/diagstream.h"
#include "core/tracerentry.h"
#include "support/testsupport.h"

namespace {

// Element of 100 km2 with factor 1 and hourly steps: 1 m3/s is 1 * 0.06 * 60 / 100 mm.
constexpr double kMmPerM3s = 0.036;

class Abstraction : public ::testing::Test {
  protected:
    Abstraction() : diag(console, dir.file("diag.xml"), 4) {
        tracers.resize(3);
        tracers[1].name = "chl";
        tracers[2].name = "o18";
    }
    ~Abstraction() override {
        if (control) std::fclose(control);
    }
    // An abstraction described by the text behind "AL <number>".
    std::unique_ptr<AL_class> make(const std::string& description, int ntracers = 0,
                                   int number = 1) {
        auto al = std::make_unique<AL_class>();
        al->setParameters(&diag, tracers.data(), ntracers, 3, "", 100, 1, 60,
                          dir.path().string() + "/");
        text = "AL " + std::to_string(number) + description;
        routingdesc::DescriptionText stream(text, 4);
        al->readDescription(number, stream, 2024, 2, 27, 24);
        return al;
    }
    void rules(AL_class& al, const std::string& section) {
        testsupport::writeFile(dir.file("control.ctl"), section);
        control = std::fopen(dir.file("control.ctl").c_str(), "r");
        al.readRules(control);
    }

    testsupport::TempDir dir;
    std::ostringstream console;
    diagstream diag;
    std::vector<tracerentry> tracers;
    std::string text;
    std::FILE* control = nullptr;
};

TEST_F(Abstraction, ThresholdFractionAndMaximum) {
    struct Case {
        const char* what;
        std::string description;
        double available, earlier, expected;
    };
    const std::string mm = " (modus = extern take.out threshold = 2 fraction = 0.5 max = 10 mm)";
    const std::vector<Case> cases = {
        {"at the threshold", mm, 2, 0, 0},
        {"below the threshold", mm, 1.5, 0, 0},
        {"just above", mm, 2.2, 0, 0.1},
        // The fraction applies to A - T = 1 (0.5), but the remainder may not drop below T.
        {"after an earlier abstraction", mm, 3, 0.9, 0.1},
        {"earlier ones took it all", mm, 3, 1.5, 0},
        {"maximum", " (modus = intern threshold = 0 fraction = 1 max = 3 mm)", 10, 0, 3},
        // Threshold 1 m3/s and maximum 100 m3/s in mm: 0.036 and 3.6.
        {"m3/s", " (modus = extern a.out threshold = 1 fraction = 1 max = 100 m3/s)", 1.036, 0,
         1.0},
        {"m^3/s", " (modus = extern a.out threshold = 1 fraction = 1 max = 100 m^3/s)", 1.036, 0,
         1.0},
        {"m3s", " (modus = intern threshold = 1 fraction = 1 max = 2 m3s)", 10, 0, 2 * kMmPerM3s},
        {"a word for millimetres", " (modus = intern threshold = 1 fraction = 1 max = 2 mm/step)",
         10, 0, 2},
    };
    for (const Case& c : cases) {
        auto al = make(c.description);
        double total = c.earlier;
        const double amount = al->computeAbstraction(nullptr, total, c.available, 2024, 3, 1, 1);
        EXPECT_NEAR(amount, c.expected, 1e-12) << c.what;
        EXPECT_NEAR(total, c.earlier + c.expected, 1e-12) << c.what;
        if (c.available - c.earlier > 2) {
            EXPECT_GE(c.available - total, std::min(2.0, al->threshold) - 1e-12) << c.what;
        }
    }
}

TEST_F(Abstraction, DescriptionErrors) {
    EXPECT_EQ(testsupport::codeOf([&] { make(" (modus = Extern a.out threshold = 1)"); }), 44);
    EXPECT_NE(console.str().find("the modus \"Extern\" is not supported for abstraction 1"),
              std::string::npos);
    EXPECT_EQ(testsupport::codeOf([&] { make(" (modus = intern threshold = 1 fraction = 2)"); }),
              44);
    EXPECT_EQ(
        testsupport::codeOf([&] {
            make(" (modus = extern /nonexistent/dir/a.out threshold = 1 fraction = 1 max = 1)");
        }),
        37);
    EXPECT_NE(console.str().find("error opening /nonexistent/dir/a.out for abstraction 1"),
              std::string::npos);
}

TEST_F(Abstraction, FromFileCutToTheWaterLeftWithoutMissingValuesAndStartUpPasses) {
    testsupport::writeFile(dir.file("series.dat"),
                           "YY MM DD HH Q\n2024 2 26 24 9\n2024 2 27 24 5\n2024 2 28 24 -9999\n"
                           "2024 2 29 24 0.5\n");
    auto al = make(" (modus = from_file input_file = " + dir.file("series.dat") +
                   " column = 5 output = taken.out)");
    double total = 0;
    // Start-up passes take the start row's value and do not advance the table.
    EXPECT_NEAR(al->computeAbstraction(nullptr, total, 1, 0, 0, 0, 0), 5 * kMmPerM3s, 1e-12);
    total = 0;
    EXPECT_NEAR(al->computeAbstraction(nullptr, total, 1, 0, 0, 0, 0), 5 * kMmPerM3s, 1e-12);
    // 0.18 mm wanted, 0.1 left after 0.05 taken earlier: the rest is taken.
    total = 0.05;
    EXPECT_NEAR(al->computeAbstraction(nullptr, total, 0.15, 2024, 2, 28, 24), 0.1, 1e-12);
    total = 0;
    EXPECT_EQ(al->computeAbstraction(nullptr, total, 1, 2024, 2, 29, 24), 0);  // -9999
    total = 0;
    EXPECT_NEAR(al->computeAbstraction(nullptr, total, 1, 2024, 3, 1, 24), 0.5 * kMmPerM3s, 1e-12);

    EXPECT_EQ(testsupport::codeOf([&] {
                  make(" (modus = from_file input_file = " + dir.file("series.dat") +
                           " column = 5 output = b.out)",
                       0, 2);
                  testsupport::writeFile(dir.file("short.dat"), "YY MM DD HH Q\n2023 1 1 1 2\n");
                  make(" (modus = from_file input_file = " + dir.file("short.dat") +
                           " column = 5 output = c.out)",
                       0, 3);
              }),
              38);
    EXPECT_NE(console.str().find("starting date 27.2.2024, 24. h in " + dir.file("short.dat") +
                                 " not found."),
              std::string::npos);
    EXPECT_EQ(testsupport::codeOf([&] {
                  make(" (modus = from_file input_file = missing.dat column = 5 output = d.out)");
              }),
              37);
}

TEST_F(Abstraction, OutputFileHasThreeHeaderLinesAndBufferedRows) {
    auto al = make(" (modus = extern taken.out threshold = 0 fraction = 1 max = 1 mm)", 2, 4);
    EXPECT_EQ(al->output.capacity, 2097152 / (3 * 8 + 32));
    const std::string header = "YY\tMM\tDD\tHH\tm^3/s\tchl\to18\n";
    EXPECT_EQ(testsupport::readFile(dir.file("taken.out")), header + "abstraction_4\n" + header);
    const double row1[3] = {0.5, 3, 1e-7};
    const double row2[3] = {12.25, 0, 4};
    al->bufferOutputRow(2024, 2, 28, 24, row1);
    al->bufferOutputRow(2024, 10, 1, 1, row2);
    EXPECT_EQ(testsupport::readFile(dir.file("taken.out")), header + "abstraction_4\n" + header);
    al->flushBuffer(1);
    EXPECT_EQ(testsupport::readFile(dir.file("taken.out")),
              header + "abstraction_4\n" + header +
                  "2024\t 2\t28\t24\t0.5\t3\t1e-07\n2024\t10\t 1\t 1\t12.25\t0\t4\n");
    EXPECT_EQ(al->output.rows, 0);
    EXPECT_NE(
        console.str().find("flushing to disk: " + dir.file("taken.out") + " (2097152 buffersize)"),
        std::string::npos);
    // An internal abstraction keeps no file and buffers nothing.
    auto internal = make(" (modus = intern threshold = 0 fraction = 1 max = 1 mm)", 2, 5);
    internal->bufferOutputRow(2024, 2, 28, 24, row1);
    EXPECT_EQ(internal->output.rows, 0);
}

TEST_F(Abstraction, RulesFromTheRiverAndFromAReservoirWithTargetCap) {
    auto al = make(" (modus = extern_with_rule ruled.out)", 0, 2);
    rules(*al,
          "[abstraction_rule_abstraction_2]\n3\n0 0\n10 2\n20 4\nTargetCap = 5\n"
          "WeekDays = 6\nstart_hour = 0\nstop_hour = 24\n\n");
    double total = 0;
    // A discharge of 15 m3/s (0.54 mm) gives 3 m3/s, above the last key the last value.
    EXPECT_NEAR(al->lookupSeasonalTable(nullptr, 2024, 3, 4, 12, 15), 3 * kMmPerM3s, 1e-12);
    EXPECT_NEAR(al->lookupSeasonalTable(nullptr, 2024, 3, 4, 12, 30), 4 * kMmPerM3s, 1e-12);
    // (16.6666667 for 50 / 3 in the conversion to m3/s costs some digits.)
    EXPECT_NEAR(al->computeAbstraction(nullptr, total, 15 * kMmPerM3s, 2024, 3, 4, 12),
                3 * kMmPerM3s, 1e-9);

    // From a reservoir: only on the rule's Saturday; no flow table before linking.
    EXPECT_EQ(al->evaluateRule(nullptr, 2024, 3, 4, 12, 15), 0);  // Monday
    EXPECT_NEAR(al->evaluateRule(nullptr, 2024, 3, 9, 12, 15), 3, 1e-12);
    EXPECT_NEAR(al->evaluateRule(nullptr, 2024, 3, 9, 12, 25), 4, 1e-12);
    EXPECT_EQ(al->evaluateRule(nullptr, 0, 0, 0, 0, 15), 0);  // start-up pass

    // Linked to an element of 50 km2 whose first channel (flow index 4) carries 3 m3/s:
    // the cap of 5 m3/s leaves 2.
    al->setInflowLink(2, 4, 50, 1, 50);
    std::vector<double> water(6, 0.0);
    water[4] = 3 * 0.06 * 60 / 50;
    double* stepFlow[1] = {water.data()};
    EXPECT_NEAR(al->lookupSeasonalTable(stepFlow, 2024, 3, 4, 12, 15), 2 * kMmPerM3s, 1e-8);
    TranslationStore store(0, 6);
    store.allocate(4, 3);
    store.row(0, 4)[1] = water[4];
    EXPECT_NEAR(al->evaluateRule(&store, 2024, 3, 9, 12, 15), 2, 1e-7);

    // A linked abstraction whose column has no cap takes nothing.
    auto uncapped = make(" (modus = intern_with_rule)", 0, 3);
    rules(*uncapped, "[abstraction_rule_abstraction_3]\n2\n0 0\n10 2\n\n");
    uncapped->setInflowLink(2, 4, 50, 1, 50);
    EXPECT_EQ(uncapped->lookupSeasonalTable(stepFlow, 2024, 3, 4, 12, 5), 0);
    // Modes without rules read no section.
    auto plain = make(" (modus = intern threshold = 0 fraction = 1 max = 1 mm)", 0, 9);
    rules(*plain, "[nothing]\n");
    EXPECT_EQ(plain->rules.N, 0);
}

}  // namespace
