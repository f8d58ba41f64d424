// Construction of the surface routing: the section, the sub-step bounds, the grids it binds
// and creates, and every failure with its code.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "surfroutfixture.h"

namespace {

using overlandtest::SectionValues;
using overlandtest::SurfaceRoutingFixture;

class SurfaceRoutingSetup : public SurfaceRoutingFixture {
  protected:
    // The ground falls by 2 m per row and 0.1 m per column, from 97.9 m at (1, 1) to 87.5 m at (6,
    // 5), towards a river that fills the last row. FailuresEndWithTheirCodes also calls this by
    // hand to rebuild the basin.
    void SetUp() override {
        basin(
            6, 5, 25, [](int r, int c) { return 100 - 2.0 * r - 0.1 * c; },
            [](int r, int) { return r == 6; });
    }
};

TEST_F(SurfaceRoutingSetup, SubStepBoundsBecomeWholeFractionsOfTheDriverStep) {
    struct Case {
        const char* name;
        double interval;  // minutes, one sub-step
        double shortest, longest;
        double expectShortest, expectLongest;
        const char* logged;  // expected text, or nullptr for none
    };
    // An adjusted bound is 3600 s divided by a whole number. For 700 s the quotient 5.14 becomes 5
    // and the bound 720 s; for 7 s the quotient 514.3 becomes 514 and the bound about 7.00389 s.
    // 600 s divides the step exactly and stays, and 5000 s is cut to the step itself.
    const std::vector<Case> cases = {
        {"longest 700 s of 3600 s: 3600 / 5", 60, 10, 700, 10, 720,
         "longest allowed subtimestep changed from 700 to 720. Must be integer fraction of "
         "time step in seconds."},
        {"longest above the step becomes the step", 60, 10, 5000, 10, 3600,
         "longest allowed subtimestep changed from 5000 to 3600."},
        {"longest 600 s stays", 60, 10, 600, 10, 600, nullptr},
        {"shortest 7 s: 3600 / 514", 60, 7, 600, 3600.0 / 514, 600,
         "shortest allowed subtimestep changed from 7 to 7.00389"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Empties the captured log, since a message of the previous case would satisfy or spoil
        // the text checks below.
        console.str("");
        SectionValues v;
        v.interval = c.interval;
        v.shortest = c.shortest;
        v.longest = c.longest;
        int status = 0;
        auto m = build(v, status);
        ASSERT_EQ(status, 0) << log();
        EXPECT_DOUBLE_EQ(m->settings.shortestStep, c.expectShortest);
        EXPECT_DOUBLE_EQ(m->settings.longestStep, c.expectLongest);
        // Without an expected text neither bound may be reported as changed, so the search uses
        // the words common to both messages.
        if (c.logged)
            EXPECT_NE(log().find(c.logged), std::string::npos) << log();
        else
            EXPECT_EQ(log().find("allowed subtimestep changed"), std::string::npos) << log();
    }
}

TEST_F(SurfaceRoutingSetup, StorageStatisticsLineAndStateFileName) {
    struct Case {
        const char* name;
        std::string lineNineteen, storageLine;
        std::string statistics, stateFile;
        int code;
    };
    // The expected state file names carry the suffix "_0" that the module appends to the name it
    // reads.
    const std::vector<Case> cases = {
        {"name and code", "storage.txt 12", "state.txt name of the storage content file",
         "storage.txt", "state.txt_0", 12},
        // A lone name: statistics off, the next token of that line names the state file.
        {"lone name with text", "storage.txt state.txt free text", "", "", "state.txt_0", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SectionValues v;
        std::string text = overlandtest::surfaceRoutingSection(v);
        // Has to equal the end of the generated section character for character. If the wording
        // there changes, find returns npos and replace throws.
        const std::string tail = v.lineNineteen + "\n" + v.storageFile + " storage content file\n";
        // An empty storageLine drops the line altogether, so the lone-name case has one line less
        // and the state file name must come from the line before.
        text.replace(text.find(tail), tail.size(),
                     c.lineNineteen + "\n" + (c.storageLine.empty() ? "" : c.storageLine + "\n"));
        writeControl(text);
        int status = 0;
        // Built directly, because build would overwrite the edited control file with a generated
        // section.
        surfaceroutingclass m(setup, "SurfaceRoutingModel", status, 1);
        ASSERT_EQ(status, 0) << log();
        EXPECT_EQ(m.settings.storageStatistics.file, c.statistics);
        EXPECT_EQ(m.settings.storageStatistics.code, c.code);
        EXPECT_EQ(m.settings.storageFile, c.stateFile);
    }
    // "[unsatzon_model]" read as the name is only warned about.
    SectionValues v;
    // A section header in place of the name suggests that the lines have shifted, yet construction
    // still ends with status 0.
    v.storageFile = "[unsatzon_model]";
    int status = 0;
    auto m = build(v, status);
    EXPECT_EQ(status, 0);
    EXPECT_NE(log().find("error reading storage file name for SurfaceRoutingModel"),
              std::string::npos);
}

TEST_F(SurfaceRoutingSetup, CreatesItsGridsAndKeepsAGivenCurvature) {
    // A curvature from the grid list is used as it is and survives the module.
    testsupport::TestGrid* given = addGrid("Plancurvature", 0.25);
    int status = 0;
    {
        // The inner block destroys the module before the given grid is looked at again, so the
        // later checks cover its destructor as well as finishModel.
        auto m = ready(SectionValues{});
        ASSERT_TRUE(m);
        // Equal pointers show that the module works on the listed grid itself and not on a copy.
        EXPECT_EQ(m->grids.curvature, given->get());
        for (const char* name : {"SurfaceRoutingVelocity", "SurfaceRoutingFluxes",
                                 "SurfaceRoutingWeights", "SurfaceRoutingTotalInput",
                                 "SurfaceRoutingQIn", "SurfaceRoutingQOut", "CriticalShearStress"})
            EXPECT_GT(find(name), 0) << name;
        EXPECT_DOUBLE_EQ(m->grids.criticalShear[2][2], 0.9);
        EXPECT_EQ(m->grids.velocity[2][2][9], 0);
        // No tracers: the runoff tables still have their water row.
        ASSERT_NE(m->getQg(), nullptr);
        EXPECT_EQ(m->getQg()[0][1], 0);
        m->finishModel(false);
        // find gives 0 for a name that is not in the table, so finishModel has to have taken the
        // module's own grids out of it.
        for (const char* name : {"SurfaceRoutingVelocity", "SurfaceRoutingQIn"})
            EXPECT_EQ(find(name), 0) << name;
    }
    EXPECT_EQ(find("Plancurvature"), find("Plancurvature"));
    EXPECT_GT(find("Plancurvature"), 0);
    EXPECT_EQ((*given)[3][3], 0.25);
    (void)status;
}

TEST_F(SurfaceRoutingSetup, SwitchedOffBySpinUpOrFlowControl) {
    struct Case {
        const char* name;
        int flowControl, hruMode;
    };
    // The first case turns the routing off in its section, the second by hruMode although the
    // section asks for it. Both must end with flow control 0.
    for (const Case& c : {Case{"flow control 0", 0, 0}, Case{"SpinUp", 1, 1}}) {
        SCOPED_TRACE(c.name);
        setup.hruMode = c.hruMode;
        SectionValues v;
        v.flowControl = c.flowControl;
        int status = 0;
        auto m = build(v, status);
        ASSERT_EQ(status, 0) << log();
        EXPECT_EQ(m->getFlowControl(), 0);
        // While off there are no runoff tables, so a caller has to check getFlowControl before
        // using them.
        EXPECT_EQ(m->getQg(), nullptr);
        EXPECT_EQ(find("SurfaceRoutingVelocity"), 0);
        // Runs through the calls of a whole simulation to show that a driver may make them without
        // asking whether the routing is on.
        m->initTracers(status, 0, nullptr, nullptr, 0);
        m->setQBb(nullptr);  // ignored while off
        m->runTimeStep(1, 1, 1, 2000);
        m->computeSubbasinRunoff();
        m->finishModel(true);
        // Even finishModel(true) must leave no state file behind; the name is the default one with
        // its suffix.
        EXPECT_FALSE(std::filesystem::exists(dir.file("surfstate.txt_0")));
    }
    setup.hruMode = 0;
}

TEST_F(SurfaceRoutingSetup, FailuresEndWithTheirCodes) {
    // prepare may change the section values, the grids or the control file. With atTracers set,
    // construction must succeed and the code is expected from initTracers.
    struct Case {
        const char* name;
        std::function<void(SectionValues&)> prepare;
        int code;
        const char* message;
        bool atTracers = false;
    };
    const std::vector<Case> cases = {
        {"glacier grids", [this](SectionValues&) { this->addGrid("GlacierCodes", 0); }, 2,
         "Surface routing module cannot be used when glacier model is active"},
        {"method 6",
         [](SectionValues& v) {
             v.method = "6";
             // Cutting the section here shows that the method is rejected before a later line is
             // needed.
             v.stopAfterMethod = true;
         },
         10, "wrong method (6) read for SurfaceRoutingModel"},
        {"full grid table",
         [this](SectionValues&) {
             // Fills the free positions after the required grids are in place, so binding those
             // still works and the failure comes from creating a new one.
             for (int p = 1; p <= GridTable::kLastUsable; ++p)
                 if (this->table[p].isFree()) {
                     this->table[p].internalName = "filler" + std::to_string(p);
                     this->table.noteUsed(p);
                 }
         },
         12, "no free grid anymore, allowed number of grids is 1000!"},
        {"section missing", [this](SectionValues&) { this->writeControl("[other]\n1\n"); }, 17,
         "SurfaceRoutingModel"},
        {"value unreadable", [](SectionValues& v) { v.method = "x"; }, 17,
         "method for flowpath-calculation"},
        {"required grid missing",
         [this](SectionValues&) {
             // Renaming hides the grid from the search by name while its position stays occupied.
             this->table[this->find("directflow")].internalName = "elsewhere";
         },
         33, "directflow"},
        {"land use missing in every layer (methods 1 to 4)",
         [this](SectionValues& v) {
             // The default method 5 is outside the range this case is about, so a missing land use
             // needs one of the methods 1 to 4.
             v.method = "1";
             (*this->landuse)[2][3] = -9999;
         },
         312, "row 2, column 3"},
        {"negative flow-time zone",
         [this](SectionValues&) { (*this->addGrid("flow_times", 1))[3][2] = -1; }, 6,
         "(flow_times) at row 3, column 2", true},
        {"first flow-time zone without cells",
         [this](SectionValues&) { this->addGrid("flow_times", 2); }, 61,
         "the first time zone of subbasin 1 has no cells!", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Earlier cases fill, rename or damage grids, so each one starts from an empty table. The
        // reset has to come before SetUp, and prepare after it, or its changes would be
        // overwritten.
        table = GridTable{};
        SetUp();
        console.str("");
        SectionValues v;
        c.prepare(v);
        // This case writes its own control file, which build would replace with a valid section.
        // It is recognised by its name, so renaming the case means changing this text too.
        const bool ownControl = std::string(c.name) == "section missing";
        int status = 0;
        std::unique_ptr<surfaceroutingclass> m;
        if (ownControl)
            m = std::make_unique<surfaceroutingclass>(setup, "SurfaceRoutingModel", status, 1);
        else
            m = build(v, status);
        if (c.atTracers) {
            ASSERT_EQ(status, 0) << log();
            // With no tracers passed, the expected codes 6 and 61 can come from the flow_times
            // grid alone: one negative cell, or zone 2 everywhere and so no cell in zone 1.
            m->initTracers(status, 0, nullptr, nullptr, 0);
        }
        EXPECT_EQ(status, c.code) << log();
        EXPECT_NE(log().find(c.message), std::string::npos) << log();
    }
}

TEST_F(SurfaceRoutingSetup, HandOversOfTheUnsaturatedZoneMustExist) {
    // ready has already handed over valid tables, so each null below is refused on a module that
    // is otherwise complete. A module that is switched off accepts the same null for setQBb.
    auto m = ready(SectionValues{});
    ASSERT_TRUE(m);
    for (int which = 0; which < 3; ++which) {
        SCOPED_TRACE(which);
        try {
            if (which == 0) m->setQBb(nullptr);
            if (which == 1) m->setKelsqd(nullptr);
            if (which == 2) m->setKelsqi(nullptr);
            // Reached when the setter returns normally, which would let a null table go unnoticed
            // until the routing runs.
            ADD_FAILURE() << "no error";
        } catch (const KorvoError& e) {
            EXPECT_EQ(e.code(), 57);
        }
    }
    EXPECT_NE(log().find("unsaturated zone"), std::string::npos);
}

}  // namespace
