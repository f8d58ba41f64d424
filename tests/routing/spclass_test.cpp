// Reservoirs without lake: the description, the balance of a routing step, the release
// by the operation rule in sub-steps, and the buffered output file.
#include "routing/spclass.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>

#include "core/diagstream.h"
#include "core/tracerentry.h"
#include "support/testsupport.h"

namespace {

constexpr double kDt = 60;             // minutes
constexpr double kSeconds = 60 * kDt;  // of a step

class Reservoir : public ::testing::Test {
  protected:
    Reservoir() : diag(console, dir.file("diag.xml"), 4) {
        tracers.resize(4);
        tracers[1].name = "chl";
        tracers[2].name = "o18";
        tracers[3].name = "tri";
        zoneIndex.assign(10, 0);
        zoneIndex[5] = 1;
        inflowRows.assign(4, std::vector<double>(3, 0.0));
        for (size_t t = 0; t < inflowRows.size(); ++t) stepFlow[t] = inflowRows[t].data();
    }
    ~Reservoir() override {
        if (control) std::fclose(control);
    }
    // A reservoir described by the text behind "SP 1", with the rule section given.
    std::unique_ptr<SP_class> make(const std::string& description, const std::string& rule,
                                   int ntracers = 0) {
        auto sp = std::make_unique<SP_class>();
        sp->setParameters(&diag, tracers.data(), ntracers, 5, 100, -9999, zoneIndex.data(), nullptr,
                          1, 1, 0, dir.path().string() + "/");
        text = "SP 1" + description;
        routingdesc::DescriptionText stream(text, 4);
        sp->readDescription(1, stream);
        if (!rule.empty()) {
            testsupport::writeFile(dir.file("control.ctl"), rule);
            if (control) std::fclose(control);
            control = std::fopen(dir.file("control.ctl").c_str(), "r");
            sp->readRules(control);
        }
        return sp;
    }
    double step(SP_class& sp, double inflow, double irrigation = 0, double abstraction = 0,
                int year = 2024, int month = 3, AL_class* const* als = nullptr, int count = 0) {
        sp.routeStep(nullptr, stepFlow, &inflow, als, count, kDt, irrigation, abstraction, year,
                     month, 4, 12);
        return sp.Q;
    }

    testsupport::TempDir dir;
    std::ostringstream console;
    diagstream diag;
    std::vector<tracerentry> tracers;
    std::vector<int> zoneIndex;
    std::vector<std::vector<double>> inflowRows;
    double* stepFlow[4] = {nullptr, nullptr, nullptr, nullptr};
    std::string text;
    std::FILE* control = nullptr;
};

// Volume 0 .. 1e6 m3 releases 0 .. 20 m3/s, linearly above 1e5 m3 (2 m3/s).
const std::string kRule = "[abstraction_rule_reservoir_1]\n3\n0 0\n100000 2\n1000000 20\n\n";
const std::string kDescription = " (file = res.out V0 = 500000 C0 = 0 0 0 0 0 0 0 0 0)";

TEST_F(Reservoir, DescriptionKeysDefaultsAndErrors) {
    auto sp = make(" (file = res.out V0 = 2500 C0 = 1 2 3 4 5 6 7 8 9 dTmin = 30)", "", 3);
    EXPECT_EQ(sp->outputFileName, dir.path().string() + "/res.out");
    EXPECT_EQ(sp->state, (std::vector<double>{2500, 1, 2, 3}));
    EXPECT_EQ(sp->dTmin, 30);
    EXPECT_EQ(sp->output.capacity, 6898);                      // 2097152 / (38 * 8)
    EXPECT_EQ(make(kDescription, "")->output.capacity, 7489);  // 2097152 / (35 * 8)
    EXPECT_EQ(make(kDescription, "")->dTmin, 60);
    // Fewer concentrations than nine: the tracers take theirs, the rest count as 0.
    EXPECT_EQ(make(" (file = a V0 = 1 C0 = 4 5)", "", 2)->state, (std::vector<double>{1, 4, 5}));

    struct Case {
        std::string description;
        int ntracers;
        const char* shown;
    };
    const std::vector<Case> cases = {
        {" (V0 = 1 C0 = 0)", 0, "for reservoir 1: no \"file =\" found!"},
        {" (file = a C0 = 0)", 0, "for reservoir 1: no \"V0 =\" found!"},
        {" (file = a V0 = 1)", 0, "for reservoir 1: no \"C0 =\" found!"},
        {" (file = a V0 = 1 C0 = 4 5)", 3, "for reservoir 1: no \"C0 =\" found!"},
        {" (file = a V0 = 1 C0 = 0 dTmin = 0)", 0, "\"dTmin =\" needs a number"},
        // The keys of the next item do not count for this one.
        {" (file = a) SP 2 (V0 = 1 C0 = 0)", 0, "for reservoir 1: no \"V0 =\" found!"},
    };
    for (const Case& c : cases) {
        console.str("");
        EXPECT_EQ(testsupport::codeOf([&] { make(c.description, "", c.ntracers); }), 35)
            << c.description;
        EXPECT_NE(console.str().find(c.shown), std::string::npos) << c.description;
    }
}

TEST_F(Reservoir, BalanceClosesEveryStepAndTheOutflowIsCutToTheVolume) {
    auto sp = make(kDescription, kRule);
    // Inflow, irrigation and abstraction of 40 steps; a dry spell empties the reservoir.
    for (int k = 0; k < 40; ++k) {
        const double inflow = k < 20 ? 5 + 4 * std::sin(k) : 0.0;
        const double irrigation = k % 3 == 0 ? 1500 : 0;
        const double abstraction = k % 4 == 1 ? 2500 : 0;
        const double before = sp->state[0];
        const bool clamped = before - irrigation - abstraction < 0;
        const double Q = step(*sp, inflow, irrigation, abstraction);
        const double after = sp->state[0];
        ASSERT_GE(Q, 0) << k;
        ASSERT_GE(after, -1e-9) << k;
        if (!clamped) {
            const double expected =
                before + inflow * kSeconds - Q * kSeconds - irrigation - abstraction;
            EXPECT_NEAR(after, expected, 1e-9 * std::max(1.0, before)) << k;
        }
        EXPECT_DOUBLE_EQ(sp->outflowTerm.m3, Q * kSeconds);
        EXPECT_DOUBLE_EQ(sp->inflowTerm.m3s, inflow);
    }
    // An outflow that would empty the reservoir within the step is cut to V / (60 dt).
    auto small = make(" (file = s.out V0 = 100 C0 = 0)",
                      "[abstraction_rule_reservoir_1]\n2\n0 50\n1000 50\n\n");
    EXPECT_NEAR(step(*small, 0), 100 / kSeconds, 1e-12);
    EXPECT_NEAR(small->state[0], 0, 1e-9);
    // Irrigation and abstraction never take the volume below 0.
    auto dry = make(" (file = d.out V0 = 100 C0 = 0)", kRule);
    step(*dry, 0, 80, 80);
    EXPECT_EQ(dry->state[0], 0);
}

TEST_F(Reservoir, StartUpPassesLeaveTheVolume) {
    // Rules are inactive in the passes: within the table nothing is released; above it
    // the inflow passes, cut to the volume. The volume stays either way.
    auto sp = make(kDescription, kRule);
    EXPECT_EQ(step(*sp, 7, 0, 0, 0, 0), 0);
    EXPECT_DOUBLE_EQ(sp->state[0], 500000);
    auto full = make(" (file = r.out V0 = 2000000 C0 = 0)", kRule);
    EXPECT_NEAR(step(*full, 7, 0, 0, 0, 0), 7, 1e-12);
    EXPECT_DOUBLE_EQ(full->state[0], 2000000);
    auto low =
        make(" (file = r.out V0 = 3600 C0 = 0)", "[abstraction_rule_reservoir_1]\n2\n0 0\n1 0\n\n");
    EXPECT_NEAR(step(*low, 7, 0, 0, 0, 0), 1, 1e-12);  // 3600 m3 over 3600 s
    EXPECT_DOUBLE_EQ(low->state[0], 3600);
}

TEST_F(Reservoir, ReleaseByRuleInSubSteps) {
    struct Case {
        const char* what;
        std::string description, rule;
        double inflow, expected;
    };
    const std::string sub = " (file = r.out V0 = 100 C0 = 0)";
    const std::vector<Case> cases = {
        {"at the first key nothing", " (file = r.out V0 = 0 C0 = 0)", kRule, 0, 0},
        // Above the last key without lake: the inflow, whatever the rule's weekdays.
        {"above the last key", " (file = r.out V0 = 2000000 C0 = 0)",
         kRule.substr(0, kRule.size() - 1) + "WeekDays = 6\n\n", 3, 3},
        {"above the last key, capped", " (file = r.out V0 = 2000000 C0 = 0)",
         kRule.substr(0, kRule.size() - 1) + "TargetCap = 2.5\n\n", 3, 2.5},
        {"inactive weekday", kDescription,
         kRule.substr(0, kRule.size() - 1) + "WeekDays = 6\nstart_hour = 0\nstop_hour = 24\n\n", 0,
         0},
        // 100 m3 at 0.1 m3/s per m3 would release 10 m3/s for 60 s: cut to 100 m3, and the
        // later sub-steps start from an empty reservoir.
        {"a sub-step that empties it", sub, "[abstraction_rule_reservoir_1]\n2\n0 0\n100 10\n\n", 0,
         100 / kSeconds},
        {"dTmin longer than the step", " (file = r.out V0 = 500000 C0 = 0 dTmin = 7200)", kRule, 5,
         0},
        // On 4 March (day 63) past the last column day 40, column days 20 and 40 with 10 and
        // 5 m3/s extrapolate to 5 + (63 - 40) / 20 * (5 - 10) < 0: nothing is released and
        // no water appears.
        {"negative extrapolation", kDescription,
         "[abstraction_rule_reservoir_1]\n2 20 40\n0 10 5\n1000000 10 5\n\n", 0, 0},
    };
    for (const Case& c : cases) {
        auto sp = make(c.description, c.rule);
        const double before = sp->state[0];
        EXPECT_NEAR(step(*sp, c.inflow), c.expected, 1e-12) << c.what;
        if (std::string(c.what) == "negative extrapolation") {
            EXPECT_DOUBLE_EQ(sp->state[0], before);
        }
    }
}

TEST_F(Reservoir, AbstractionsFromTheReservoirDrawOnItsVolume) {
    auto sp = make(" (file = r.out V0 = 10000 C0 = 0)",
                   "[abstraction_rule_reservoir_1]\n2\n0 0\n1000000 0\n\n");
    AL_class al;
    al.setParameters(&diag, tracers.data(), 0, 5, "", 100, 1, kDt, "");
    std::string description = "AL 1 (modus = intern_with_rule_from_reservoir)";
    routingdesc::DescriptionText stream(description, 4);
    al.readDescription(1, stream, 2024, 3, 4, 12);
    testsupport::writeFile(dir.file("al.ctl"),
                           "[abstraction_rule_abstraction_1]\n3\n0 0\n100 1\n1000000 1\n\n");
    std::FILE* file = std::fopen(dir.file("al.ctl").c_str(), "r");
    al.readRules(file);
    std::fclose(file);
    AL_class* list[2] = {nullptr, &al};
    // 1 m3/s in each of the 60 sub-steps above 100 m3: 3600 m3, the rate 1 m3/s.
    step(*sp, 0, 0, 0, 2024, 3, list, 1);
    EXPECT_NEAR(al.stepValues[0], 1, 1e-12);
    EXPECT_NEAR(sp->abstractionTerm.m3, 3600, 1e-9);
    EXPECT_NEAR(sp->state[0], 10000 - 3600, 1e-9);
    // From 300 m3: 60 m3 per sub-step while above 100 m3, then the table below 100 m3
    // (0.01 m3/s per m3) until the reservoir is nearly empty; never more than it holds.
    sp->state[0] = 300;
    step(*sp, 0, 0, 0, 2024, 3, list, 1);
    EXPECT_GT(sp->state[0], 0);
    EXPECT_LT(al.stepValues[0] * kSeconds, 300);
    EXPECT_NEAR(sp->state[0] + al.stepValues[0] * kSeconds, 300, 1e-9);
}

TEST_F(Reservoir, OutputFileHeaderAndRowsWithoutLake) {
    auto sp = make(" (file = res.out V0 = 500000 C0 = 0.5 0 0 0 0 0 0 0 0)", kRule, 1);
    sp->openOutputFile();
    const std::string header =
        "YY\tMM\tDD\tHH\tW[m]\tA[m2]\tV[m3]\tQin[m3]\tQin[mm]\tQin[m3s]\tQout[m3]\tQout[mm]\t"
        "Qout[m3s]\tIrrig[m3]\tIrrig[mm]\tIrrig[m3s]\tQGW[m3]\tQGW[mm]\tQGW[m3s]\tETR[m3]\t"
        "ETR[mm]\tETR[m3s]\tPREC[m3]\tPREC[mm]\tPREC[m3s]\tdV[m3]\tdV[mm]\tdV[m3s]\tAbstr[m3]\t"
        "Abstr[mm]\tAbstr[m3s]\tErr[m3]\tErr[mm]\tErr[m3s]\tchl";
    EXPECT_EQ(testsupport::readFile(dir.file("res.out")),
              header + "\nreservoir_1\n" + header + "\n");
    inflowRows[1][1] = 0.5;
    step(*sp, 10, 3600, 0);
    sp->bufferOutputRow(2024, 3, 4, 12);
    EXPECT_EQ(testsupport::readFile(dir.file("res.out")).size(), 2 * header.size() + 14);
    sp->flushBuffer(1);
    const std::string all = testsupport::readFile(dir.file("res.out"));
    const std::string row = all.substr(2 * header.size() + 14);
    std::istringstream in(row);
    std::vector<double> v;
    for (double x = 0; in >> x;) v.push_back(x);
    ASSERT_EQ(v.size(), 4u + 30 + 1) << row;
    EXPECT_EQ(v[0], 2024);
    EXPECT_EQ(v[4], 0);      // W
    EXPECT_EQ(v[5], 0);      // A
    const double Q = v[12];  // Qout m3s
    EXPECT_GT(Q, 2);
    EXPECT_NEAR(v[10], Q * kSeconds, 1);                         // Qout m3
    EXPECT_NEAR(v[6], 500000 - 3600 + 36000 - Q * kSeconds, 1);  // V
    EXPECT_EQ(v[7], 36000);                                      // Qin m3
    EXPECT_EQ(v[9], 10);                                         // Qin m3s
    EXPECT_EQ(v[13], 3600);                                      // Irrig m3
    EXPECT_EQ(v[15], 1);                                         // Irrig m3s
    // Every mm column and the lake terms (groundwater, ET, precipitation, dV, Err) are 0.
    for (int k : {8, 11, 14, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 29, 31, 32, 33})
        EXPECT_EQ(v[k], 0) << k;
    EXPECT_DOUBLE_EQ(v[34], 0.5);  // concentration after mixing 0.5 into 0.5
}

}  // namespace
