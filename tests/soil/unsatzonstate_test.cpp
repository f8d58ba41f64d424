// The unsaturated zone's block "[unsatzon_model]" of the state file: its text, a write
// and read round trip, the checks that refuse a block of another run, and the end of run
// (block written or not, the soil-water lines of the log).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/errorcodes.h"
#include "core/korvoerror.h"
#include "soil/unsatzon.h"
#include "soilfixture.h"
#include "support/modelfixture.h"
#include "unsatzonsection.h"

namespace {

using testsupport::readFile;
using testsupport::TestGrid;
using testsupport::writeFile;

constexpr int kRows = 2, kCols = 4;

// Subbasins 3 (columns 1-2, two flow-time zones) and 7 (columns 3-4, one zone), one soil
// of four 0.25 m loam layers, a 60-minute step.
class StateBlock : public testsupport::OneZoneModelFixture {
  protected:
    StateBlock()
        : zoneGrid(kRows, kCols, 3),
          elevation(kRows, kCols, 1000),
          slope(kRows, kCols, 0),
          times(kRows, kCols, 0) {
        // The storage name and the log name are relative, so the test works inside its temporary
        // folder. The old working directory is kept here for the destructor.
        previous = std::filesystem::current_path();
        std::filesystem::current_path(dir.path());
        describeModel(kRows, kCols, 100, 8);
        // The initialiser filled the grid with subbasin 3; only columns 3 and 4 change to 7, which
        // leaves four cells for each subbasin.
        for (int r = 1; r <= kRows; ++r)
            for (int c = 3; c <= kCols; ++c) zoneGrid[r][c] = 7;
        times[1][1] = 7200;  // zone 2 of subbasin 3
        // The entries hold pointers into the test's own grids, so the grids must live as long as a
        // module that works on them.
        place(1, "zonegrid", zoneGrid.get(), "zones.asc");
        place(2, "[elevation_model]", elevation.get(), "dem.asc");
        place(3, "zonegrid_soilmodel", zoneGrid.get(), "zones.asc");
        place(4, "slope_angle", slope.get(), "slope.asc");
        place(5, "flow_times", times.get(), "times.asc");
        // Element 0 carries just the code 1 and the soil itself stands at index 1. The set-up gets
        // a raw pointer into the vector, so it must not be resized afterwards.
        soils.assign(2, soiltypeentry{});
        soils[0].code = 1;
        soils[1] = soiltest::uniformSoil(4, 0.25, soiltest::kLoam, 1e-5);
        setup.soilTable = soils.data();
        inputs.placeRequired(1);
        // One row per parameter, one column per subbasin. The state file shows some of them
        // converted: kelsqd 1 2 comes out as 60 120 minutes, and the recession constants 2 4 come
        // out as their inverses 0.5 0.25.
        values.table = "3 7\n1 2\n3 4\n0.5 0.25\n2 4\n1.23456789 0\n0.1 0.2\n";
        values.storage = "state.txt";
    }
    ~StateBlock() override {
        // The modules go first, while the grids, the soils and the working directory they were
        // built on still exist. The directory is left before the rest of the fixture is taken
        // down.
        for (auto& m : modules) m.reset();
        std::filesystem::current_path(previous);
    }

    // A module on the current control values; status of construction and tracer set-up.
    unsatzonmodellklasse& build(int* statusOut = nullptr) {
        writeControl(soiltest::unsatzonSection(values));
        times[1][1] = 7200;  // the module turns the times into zone numbers in place
        // Starts at a failure value, so a constructor that leaves the status alone does not pass
        // as a success.
        int status = -1;
        modules.push_back(
            std::make_unique<unsatzonmodellklasse>(setup, "unsatzon_model", status, 1));
        unsatzonmodellklasse& m = *modules.back();
        // Runs only after a good construction; from here the status is that of the tracer set-up.
        // Without `statusOut` a bad status fails the test but does not stop it.
        if (status == 0) m.initTracers(status, 0, nullptr, nullptr, 0);
        if (statusOut)
            *statusOut = status;
        else
            EXPECT_EQ(status, 0) << log();
        return m;
    }
    // Every zone record and storage outflow set to values with long shortest forms.
    static void fillState(unsatzonmodellklasse& m) {
        // Index 0 of the first dimension is runoff. Subbasins and zones count from 1, so the
        // vector size is one more than the number of zones. The field `zonenwert` receives the
        // zone number, which makes swapped zones visible in the text.
        for (auto* table : {&m.zoneFZT_QD, &m.zoneFZT_QI})
            for (int s = 1; s <= 2; ++s)
                for (size_t z = 1; z < (*table)[0][s].size(); ++z)
                    (*table)[0][s][z] =
                        zonerecord{1, 0.1 + 0.2, static_cast<double>(z), 1.0 / 3, 2.5};
        // The four outflows cover different number forms: an exponent, a repeating fraction, a
        // plain zero and a decimal with many digits before the point.
        m.QDd.rows[0][1] = 1e-300;
        m.QIi.rows[0][1] = 2.0 / 3;
        m.QDd.rows[0][2] = 0;
        m.QIi.rows[0][2] = 123456.789;
    }
    std::string statePath() const { return (dir.path() / "state.txt_0").string(); }

    std::filesystem::path previous;
    TestGrid zoneGrid, elevation, slope, times;
    std::vector<soiltypeentry> soils;
    soiltest::InputGridSet inputs{table, kRows, kCols};
    soiltest::SectionValues values;
    std::vector<std::unique_ptr<unsatzonmodellklasse>> modules;
};

TEST_F(StateBlock, BlockFollowsTheLayoutWithRoundTripStorages) {
    unsatzonmodellklasse& m = build();
    fillState(m);
    m.writeStorageContent(false);
    // The Z stands for the zone number and is replaced per zone. The QD and QI lines share the
    // numbers because fillState gives both tables the same records.
    const std::string record = "1 0.30000000000000004 Z 0.3333333333333333 2.5 ";
    auto records = [&](int zone) {
        std::string z = record;
        z.replace(z.find('Z'), 1, std::to_string(zone));
        return z + "(zoneFZT_QD.n/.sx/.zonenwert/.rel/.RelCellSum)\n" + z +
               "(zoneFZT_QI.n/.sx/.zonenwert/.rel/.RelCellSum)\n";
    };
    // Parameters are printed with six significant digits, so 1.23456789 becomes 1.23457, while
    // records and outflows use the shortest form that reads back to the same double. The reader
    // only compares the parameters within a tolerance, but it restores the storages from this
    // text.
    const std::string expected =
        "[unsatzon_model]\n"
        "2 (number of subasins)\n"
        "3\t7\t(code)\n"
        "60 120 (kelsqd in min)\n"
        "180 240 (kelsqi in min)\n"
        "0.5 0.25 (drainage density)\n"
        "0.5 0.25 (inverse recession constant for baseflow [needed when using no groundwater "
        "model])\n"
        "1.23457 0 (max. baseflow [needed when using no groundwater model])\n"
        "0.1 0.2 (surface runoff fraction of snowmelt)\n"
        "0 (number of tracers)\n"
        "0 (0=runoff, 1...9 = tracers)\n"
        "1 2 (zone 1 and maxzeit)\n" +
        records(1) + records(2) +
        "1e-300 (QDd[0][1])\n"
        "0.6666666666666666 (QIi[0][1])\n"
        "2 1 (zone 2 and maxzeit)\n" +
        records(1) +
        "0 (QDd[0][2])\n"
        "123456.789 (QIi[0][2])\n"
        "\n";
    EXPECT_EQ(readFile(statePath()), expected);
}

TEST_F(StateBlock, ReadingRestoresEveryRecordBitForBitAndWritesTheSameFile) {
    unsatzonmodellklasse& first = build();
    fillState(first);
    // Values of full precision in every field, different per record.
    double v = 0.1;
    for (auto* table : {&first.zoneFZT_QD, &first.zoneFZT_QI})
        for (int s = 1; s <= 2; ++s)
            for (size_t z = 1; z < (*table)[0][s].size(); ++z) {
                zonerecord& r = (*table)[0][s][z];
                for (double* f : {&r.n, &r.sx, &r.zonenwert, &r.rel, &r.RelCellSum})
                    *f = (v = std::sqrt(v + 1.7) / 3);
            }
    first.writeStorageContent(false);
    const std::string written = readFile(statePath());

    // Built from the same control values while the first module is still alive, so the parameter
    // checks pass and the two states can be compared directly.
    unsatzonmodellklasse& second = build();
    second.readStorageContent();
    for (auto pair : {std::pair{&first.zoneFZT_QD, &second.zoneFZT_QD},
                      std::pair{&first.zoneFZT_QI, &second.zoneFZT_QI}})
        for (int s = 1; s <= 2; ++s) {
            // Must stop the test on a difference, since the loop below indexes both vectors with
            // the size of the first.
            ASSERT_EQ((*pair.first)[0][s].size(), (*pair.second)[0][s].size());
            for (size_t z = 1; z < (*pair.first)[0][s].size(); ++z)
                EXPECT_EQ(std::memcmp(&(*pair.first)[0][s][z], &(*pair.second)[0][s][z],
                                      sizeof(zonerecord)),
                          0)
                    << "subbasin " << s << " zone " << z;
        }
    for (int s = 1; s <= 2; ++s) {
        EXPECT_EQ(first.QDd.rows[0][s], second.QDd.rows[0][s]);
        EXPECT_EQ(first.QIi.rows[0][s], second.QIi.rows[0][s]);
    }
    // Removed first, so that the comparison can only succeed on a file the second module wrote
    // itself.
    std::filesystem::remove(statePath());
    second.writeStorageContent(false);
    EXPECT_EQ(readFile(statePath()), written);
}

// A text edit of the written block, or a changed control value, and what reading it gives.
struct ReadCase {
    const char* name;
    // Applied to the text after the writer has finished; a null function leaves the text as
    // written.
    std::function<void(std::string&)> editFile;
    // Applied after the writing module was built and before the reading one, so the two see
    // different control values.
    std::function<void(soiltest::SectionValues&)> editControl;
    // The code of the thrown KorvoError, or 0 when the block must be accepted.
    int code;
    const char* logged;  // in the log when code is not 0
};

void replaceLine(std::string& text, const std::string& start, const std::string& line) {
    // The leading line break ties the match to the start of a line, and the + 1 steps over it. The
    // old line's own break stays in place. `start` must begin a line after the first one of the
    // text.
    const size_t at = text.find("\n" + start) + 1;
    text.replace(at, text.find('\n', at) - at, line);
}

TEST_F(StateBlock, ReaderRefusesABlockOfAnotherRun) {
    // Parameters are compared by relative difference. The unchanged block passes although 1.23457
    // differs from 1.23456789, as that is about 1.7e-6, below the limit of 1e-5. A file value of
    // 0.00001 against a control value of 0 is refused, however small the absolute difference.
    const std::vector<ReadCase> cases = {
        {"unchanged", nullptr, nullptr, 0, ""},
        {"kelsqd beyond the tolerance", nullptr,
         [](soiltest::SectionValues& v) {
             // 1.001 becomes 60.06 minutes against 60 in the file, a relative difference of about
             // 1e-3.
             v.table = "3 7\n1.001 2\n3 4\n0.5 0.25\n2 4\n1.23456789 0\n0.1 0.2\n";
         },
         errorcode::kStorageMismatch, "reading m:"},
        {"file 0.00001 against control 0",
         [](std::string& t) { replaceLine(t, "1.23457 0 ", "1.23457 0.00001 (max. baseflow)"); },
         nullptr, errorcode::kStorageMismatch, "reading Q0:"},
        {"relative difference of exactly 1e-5",
         [](std::string& t) { replaceLine(t, "0.5 0.25 (drainage", "100000 0.25 (d)"); },
         [](soiltest::SectionValues& v) {
             // The file has 100000 against 99999 here: 1 / 100000 is exactly the limit, which
             // still counts as equal. Measured against 99999 it would lie just above.
             v.table = "3 7\n1 2\n3 4\n99999 0.25\n2 4\n1.23456789 0\n0.1 0.2\n";
         },
         0, ""},
        {"more flow-time zones than the grid gives",
         [](std::string& t) { replaceLine(t, "2 1 (zone 2", "2 3 (zone 2 and maxzeit)"); }, nullptr,
         errorcode::kStorageMismatch,
         "reading maxzeit of actual subbasin:\nvalue in actual control is:   1\nbut value in "
         "storage file is: 3"},
        {"a non-number for a parameter",
         [](std::string& t) { replaceLine(t, "60 120", "60 abc (kelsqd in min)"); }, nullptr,
         errorcode::kStorageMismatch, "reading m:"},
        {"a file cut before the last outflow",
         [](std::string& t) { t.resize(t.find("123456.789")); }, nullptr,
         errorcode::kStorageMismatch, "reading QIi[0][2]:"},
        {"a zone record of three fields",
         [](std::string& t) {
             // Finds the header line of zone 2, the second subbasin, and replaces the line after
             // it, its first QD record. The reader counts the fields and reports 3 instead of 5.
             const size_t at = t.find("\n", t.find("2 1 (zone 2")) + 1;
             t.replace(at, t.find('\n', at) - at, "1 2 3 (zoneFZT_QD)");
         },
         nullptr, errorcode::kStorageMismatch,
         "reading number of fields for zonal statistics QD:\nvalue in actual control is:   "
         "5\nbut value in storage file is: 3"},
        {"another number of tracers",
         [](std::string& t) { replaceLine(t, "0 (number of tracers)", "2 (number of tracers)"); },
         nullptr, errorcode::kStorageMismatch, "reading number of tracers:"},
        {"another subbasin code", [](std::string& t) { replaceLine(t, "3\t7", "3\t8\t(code)"); },
         nullptr, errorcode::kStorageMismatch, "reading subbasin code:"},
        {"the block found inside another text",
         [](std::string& t) {
             // The header "[unsatzon_model]" and its line break are 17 characters, so the block
             // continues without it under a line that merely contains the section name. The search
             // accepts that line as the start of the block.
             t = "[routing_model]\n1\n\nold unsatzon_model block\n" + t.substr(17);
         },
         nullptr, 0, ""},
        {"no block", [](std::string& t) { t = "[routing_model]\n1 (number)\n"; }, nullptr,
         errorcode::kStorageMismatch, "error locking for the section [unsatzon_model] in "},
        {"only a header without its line end", [](std::string& t) { t = "[unsatzon_model]"; },
         nullptr, errorcode::kStorageMismatch,
         "error locking for the section [unsatzon_model] in "},
        {"no file", [](std::string&) {}, nullptr, errorcode::kStorageFileOpen,
         "error opening storage content file "},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        modules.clear();
        // An earlier case may have edited the values, so each case starts again from the defaults
        // and the fixture's table.
        values = soiltest::SectionValues{};
        values.table = "3 7\n1 2\n3 4\n0.5 0.25\n2 4\n1.23456789 0\n0.1 0.2\n";
        values.storage = "state.txt";
        unsatzonmodellklasse& writer = build();
        fillState(writer);
        writer.writeStorageContent(false);
        std::string text = readFile(statePath());
        if (c.editFile) c.editFile(text);
        writeFile(statePath(), text);
        // This case is recognised by its name, because an edit of the text cannot remove the file;
        // the name here and in the table must agree.
        if (std::string(c.name) == "no file") std::filesystem::remove(statePath());
        if (c.editControl) c.editControl(values);
        // Start mode 1 reads the block as the last step of the tracer set-up; the state
        // grids come from the cold start here, so only the block is read.
        unsatzonmodellklasse& reader = build();
        // Emptied so that output from building the two modules is not taken for a message of the
        // read.
        console.str("");
        int code = 0;
        try {
            reader.readStorageContent();
        } catch (const KorvoError& e) {
            code = e.code();
        }
        EXPECT_EQ(code, c.code) << log();
        if (c.code != 0) {
            EXPECT_NE(log().find(c.logged), std::string::npos) << log();
        } else {
            // This is the last value of the block, so finding it shows that the reader got through
            // to the end.
            EXPECT_EQ(reader.QIi.rows[0][2], 123456.789);
        }
    }
}

TEST_F(StateBlock, StartModeOneReadsTheBlockInTheTracerSetUp) {
    unsatzonmodellklasse& writer = build();
    fillState(writer);
    writer.writeStorageContent(false);
    // Start mode 1 also reads the state grids; without them the tracer set-up is reached
    // only through a module built cold, so the mode is set after construction.
    writeControl(soiltest::unsatzonSection(values));
    times[1][1] = 7200;
    int status = -1;
    auto m = std::make_unique<unsatzonmodellklasse>(setup, "unsatzon_model", status, 1);
    ASSERT_EQ(status, 0) << log();
    m->readGridFlag = 1;
    // The flag makes this call read the block; 1e-300 below can only have come from the file.
    m->initTracers(status, 0, nullptr, nullptr, 0);
    EXPECT_EQ(status, 0) << log();
    EXPECT_EQ(m->QDd.rows[0][1], 1e-300);

    // With the file gone the same path must fail. A direct readStorageContent throws, whereas
    // initTracers hands the error code back through the status.
    std::filesystem::remove(statePath());
    m.reset();
    times[1][1] = 7200;
    auto missing = std::make_unique<unsatzonmodellklasse>(setup, "unsatzon_model", status, 1);
    missing->readGridFlag = 1;
    missing->initTracers(status, 0, nullptr, nullptr, 0);
    EXPECT_EQ(status, errorcode::kStorageFileOpen);
}

TEST_F(StateBlock, AppendKeepsTheEarlierBlocksAndCreateReplacesThem) {
    unsatzonmodellklasse& m = build();
    writeFile(statePath(), "[routing_model]\nrouting state\n");
    m.writeStorageContent(true);
    const std::string appended = readFile(statePath());
    // A search from the end limited to position 0 tests whether the text begins with the given
    // string.
    EXPECT_EQ(appended.rfind("[routing_model]\nrouting state\n[unsatzon_model]\n", 0), 0u);
    // Without appending, the file is started anew and holds this block alone, equal to the
    // appended text after the earlier block.
    m.writeStorageContent(false);
    EXPECT_EQ(readFile(statePath()),
              appended.substr(std::strlen("[routing_model]\nrouting state\n")));
}

TEST_F(StateBlock, UnwritableStateFileEndsTheRunWith72AfterTheRelease) {
    // The folder is never created, so the file cannot be opened for writing.
    values.storage = "missing-folder/state.txt";
    unsatzonmodellklasse& m = build();
    // Needed for the write to be tried at all: finishModel on a module never set as initialised
    // writes no block.
    m.setInitialized(1);
    int code = 0;
    try {
        m.finishModel(false);
    } catch (const KorvoError& e) {
        code = e.code();
    }
    EXPECT_EQ(code, errorcode::kStorageFileWrite);
    EXPECT_NE(log().find("error writing storage content file " +
                         (dir.path() / "missing-folder/state.txt_0").string()),
              std::string::npos)
        << log();
    // The module is released although finishModel left by an exception.
    EXPECT_FALSE(m.active());
}

// The end-of-run lines of the log against sums of this test: layer contents and weights.
TEST_F(StateBlock, EndOfRunLogsTheSoilWaterOfTheCells) {
    TestGrid glacier(kRows, kCols, 0), area(kRows, kCols, 1);
    struct Case {
        const char* name;
        bool glaciers, areas, initialised;
    };
    for (const Case& c : std::vector<Case>{{"plain", false, false, true},
                                           {"glaciers and cell areas", true, true, true},
                                           {"never initialised", false, false, false}}) {
        SCOPED_TRACE(c.name);
        modules.clear();
        std::filesystem::remove(dir.path() / "modell_0.log");
        std::filesystem::remove(statePath());
        // Chooses the control point, row 2 and column 3. Its theta is 0.1 * 2 + 0.01 * 3 = 0.23,
        // which over 1 m of soil gives 230 mm.
        values.control = "2 3";
        unsatzonmodellklasse& m = build();
        // Cell (r, c) holds theta 0.1 r + 0.01 c in every layer of 0.25 m.
        for (int r = 1; r <= kRows; ++r)
            for (int col = 1; col <= kCols; ++col)
                for (int j = 1; j <= 4; ++j) m.grids.theta[r][col][j] = 0.1 * r + 0.01 * col;
        glacier[1][4] = 0.5;
        glacier[2][4] = 2;  // limited to 1
        area[1][1] = 0.5;
        if (c.glaciers) m.grids.glacier = glacier.get();
        m.relCellArea = c.areas ? area.get() : nullptr;
        // Removed again after the build, so that the exact comparison sees just what finishModel
        // logs.
        std::filesystem::remove(dir.path() / "modell_0.log");
        if (c.initialised) m.setInitialized(1);
        m.finishModel(false);
        const std::string logText = std::filesystem::exists(dir.path() / "modell_0.log")
                                        ? readFile((dir.path() / "modell_0.log").string())
                                        : "";
        if (!c.initialised) {
            EXPECT_EQ(logText, "");
            EXPECT_FALSE(std::filesystem::exists(statePath()));
            continue;
        }
        EXPECT_TRUE(std::filesystem::exists(statePath()));
        // M sums the water of the ice-free shares and G the saturated content under ice, with Wu
        // and Wg as their weights. In the plain case M is 1.4 and both weights are 8, giving means
        // of 0.175 and 0. With glaciers and areas, cell (1, 4) counts half and (2, 4) not at all,
        // so M is 1.09; the half-size cell (1, 1) lowers Wu to 7.5 while Wg stays 8.
        double M = 0, G = 0, Wu = 0, Wg = 0;
        for (int r = 1; r <= kRows; ++r)
            for (int col = 1; col <= kCols; ++col) {
                const double water = 4 * 0.25 * (0.1 * r + 0.01 * col);
                const double C = c.glaciers ? std::min(1.0, glacier[r][col]) : 0;
                const double w = c.areas ? area[r][col] : 1;
                M += water * (1 - C);
                G += 4 * 0.25 * soiltest::kLoam.thetaSat * C;
                Wu += c.areas ? w * (1 - C) + C : 1;
                Wg += c.areas ? w * C + (1 - C) : 1;
            }
        char expected[600];
        // The mean for all cells is the sum of the two partial means, not a separate average.
        // Numbers are compared as printed, to six decimals.
        std::snprintf(expected, sizeof expected,
                      "(mpi_rank 0) soil water content (control point r=2 c=3) at model-end: %lf "
                      "mm\n"
                      "mean soil water content for all cells at model-end: %lf m^3/m^2\n"
                      "mean soil water content for unglacierized or only partly unglacierized "
                      "cells at model-end: %lf m^3/m^2\n"
                      "mean soil water content for partly or completely glacierized cells at "
                      "model-end: %lf m^3/m^2\n",
                      1000 * 4 * 0.25 * 0.23, M / Wu + G / Wg, M / Wu, G / Wg);
        EXPECT_EQ(logText, expected);
    }
}

}  // namespace
