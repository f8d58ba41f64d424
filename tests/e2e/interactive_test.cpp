// Runs of korvo that talk to the test while they go on: the Ctrl-C menu answered
// through standard input, and a coupled run with the test playing the external model.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/testsupport.h"

namespace {

namespace fs = std::filesystem;
using testsupport::KorvoProcess;
using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

using testsupport::replaced;

void copyBasin(const TempDir& dir) { testsupport::copyExampleBasin(dir.path()); }

// Only lines that begin with a digit count, so empty lines and headings that start with another
// character are left out, as would be a row dated -9999.
size_t dataLines(const std::string& statisticsFile) {
    std::istringstream in(readFile(statisticsFile));
    std::string line;
    size_t count = 0;
    while (std::getline(in, line))
        if (!line.empty() && line[0] >= '0' && line[0] <= '9') ++count;
    return count;
}

// The example basin over 4000 hourly steps (the station files are lengthened), long
// enough to press Ctrl-C while it runs.
class CtrlCMenu : public ::testing::TestWithParam<int> {
  protected:
    // Counted from hour 1 of 1 January, 4000 hours are 166 full days and 16 hours, so the last row
    // is dated 15 June, hour 16. A run that reaches its end writes this many statistics lines,
    // which the test compares exactly.
    static constexpr int kSteps = 4000;
    CtrlCMenu() {
        copyBasin(dir);
        for (const char* name : {"precipitation.dat", "temperature.dat"}) {
            std::istringstream in(readFile(dir.file(name)));
            std::string text, line;
            // The first five lines of the station file are kept as its heading; the rows after
            // them are replaced by generated ones.
            for (int i = 0; i < 5 && std::getline(in, line); ++i) text += line + "\n";
            long day = 1, month = 1, hour = 0;
            // Months count from 1, so entry 0 is only a filler. February has 29 days because the
            // rows are dated 2024, a leap year.
            const int lengths[] = {0, 31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
            for (int step = 0; step < kSteps; ++step) {
                // Hours run from 1 to 24: step 23 is hour 24 of 1 January and step 24 becomes hour
                // 1 of 2 January.
                if (++hour > 24) {
                    hour = 1;
                    if (++day > lengths[month]) day = 1, ++month;
                }
                text += "2024 " + std::to_string(month) + " " + std::to_string(day) + " " +
                        std::to_string(hour) + " 1 2 3 4\n";
            }
            writeFile(dir.file(name), text);
        }
        std::string control = readFile(dir.file("basin.ctl"));
        // The start has to move to the first generated row, and the end to a date after the last
        // one, so that the rows and not the end date limit the run to kSteps.
        control = replaced(control, "1        start hour\n27       start day\n2        start month",
                           "1        start hour\n1        start day\n1        start month");
        control = replaced(control, "29       end day\n2        end month",
                           "31       end day\n12       end month");
        // Precipitation and temperature only, and no evapotranspiration, snow,
        // interception or soil: the menu is what this run is for.
        control = replaced(control, "[meteo_data_count]\n6", "[meteo_data_count]\n2");
        // The list of names has to shrink along with the count above it: four of the six go, and
        // precipitation and temperature stay.
        control = replaced(
            control, "wind_speed\nair_humidity\nglobal_radiation\nconcflux_tracer_1_input\n", "");
        control = replaced(control, "[evapotranspiration]\n1", "[evapotranspiration]\n0");
        control = replaced(control, "[snow_model]\n1", "[snow_model]\n0");
        control = replaced(control, "[interception_model]\n1", "[interception_model]\n0");
        control = replaced(control, "[unsatzon_model]\n1", "[unsatzon_model]\n0");
        control = replaced(control, "[groundwater_flow]\n1", "[groundwater_flow]\n0");
        control = replaced(control, "[routing_model]\n1", "[routing_model]\n0");
        control = testsupport::switchedOff(control,
                                           {"irrigation", "SiltingUpModel", "SurfaceRoutingModel"});
        writeFile(dir.file("long.ctl"), control);
    }
    // GoogleTest builds a new fixture for each parameter, so every answer runs in its own copy of
    // the basin and finds no output of another run.
    TempDir dir;
};

TEST_P(CtrlCMenu, AnswerDecidesHowTheRunEnds) {
    const int answer = GetParam();
    KorvoProcess korvo({"long.ctl"}, dir.path().string(), {"OMP_NUM_THREADS=2"});
    // Seeing the third hour shows that the time loop is under way before the signal is sent, so
    // the interrupt meets a running model and not its set-up.
    ASSERT_TRUE(korvo.waitForOutput("precipitation 1.1.2024 3. h", 30)) << korvo.output();
    // The answer is put into standard input, or the input is closed, before the signal goes out,
    // so the menu finds it there and doesn't have to wait for the test.
    if (answer >= 0)
        korvo.send(std::to_string(answer) + "\n");
    else
        korvo.closeInput();  // no input at all: a batch job
    korvo.signal(SIGINT);
    const int status = korvo.wait();
    const std::string output = korvo.output();
    EXPECT_NE(output.find("Ctrl-C: cancel the model?"), std::string::npos) << output;
    const std::string statistics = dir.file("output/precipitation.stat");
    switch (answer) {
        case 1:  // stop at the end of this step, writing every grid and buffer
            EXPECT_EQ(status, 99) << output;
            // More than one line but fewer than 4000 shows both that the buffered lines were
            // written and that the run ended early.
            EXPECT_GT(dataLines(statistics), 1u);
            EXPECT_LT(dataLines(statistics), static_cast<size_t>(kSteps));
            EXPECT_TRUE(fs::exists(dir.file("output/precipitation.asc")));
            break;
        case 2:  // stop now without buffers
            EXPECT_EQ(status, 98) << output;
            EXPECT_NE(output.find("program manually killed by pressing Ctrl-C and selecting 2!"),
                      std::string::npos);
            // The third hour had already been reached, yet no data line is in the file: what was
            // still buffered is dropped with this answer.
            EXPECT_EQ(dataLines(statistics), 0u);
            // The exit code is 0 only if xmllint can be started and finds the file well-formed, so
            // the diagnostics must be complete XML even after this abrupt end. The tool has to be
            // installed where the test runs.
            EXPECT_EQ(std::system(("xmllint --noout " + dir.file("Korvo_Diag.xml")).c_str()), 0);
            break;
        default:  // 0, 3 (flush and go on), 7 and no input go on to the end
            EXPECT_EQ(status, 0) << output;
            EXPECT_EQ(dataLines(statistics), static_cast<size_t>(kSteps));
            break;
    }
}

INSTANTIATE_TEST_SUITE_P(Answers, CtrlCMenu, ::testing::Values(0, 1, 2, 3, 7, -1),
                         [](const auto& info) {
                             // Test names may hold only letters, digits and underscores, so -1
                             // can't become "Answer-1" and gets a name of its own.
                             std::string name = "Answer";
                             name += std::to_string(info.param);
                             return info.param < 0 ? std::string("NoInput") : name;
                         });

// A coupled run: before each interval the external model (this test) writes the grid
// "ext.asc" with a new value and the synchronisation file; after it, the model writes
// the interval mean of that grid and of the temperature and then the inform file.
class CoupledRun : public ::testing::TestWithParam<std::tuple<char, int>> {};

TEST_P(CoupledRun, RunsInLockStepWithTheExternalModel) {
    const auto [letter, renameCode] = GetParam();
    TempDir dir;
    copyBasin(dir);
    std::string control = readFile(dir.file("basin.ctl"));
    control =
        replaced(control, "31       number of standard grids", "32       number of standard grids");
    // The external field is declared as one more standard grid, filled at first from dem.asc,
    // which is why the grid count above rises from 31 to 32.
    control = replaced(control, "$in//soil.asc soil_types fillcode = 0 readcode = 1\n",
                       "$in//soil.asc soil_types fillcode = 0 readcode = 1\n"
                       "$in//dem.asc ext_field readcode = 0 defaultValue = 0 fillcode = 0\n");
    control +=
        "\n[ExternalCoupling]\n1        coupling on\nsync.sem semaphore of the external model\n"
        "200      ticks between looks\n" +
        std::string(1, letter) +
        "        interval\n60       external time step\n"
        "1        grid to read\next.asc ext_field 0 " +
        std::to_string(renameCode) +
        "\n2        grids to write\next_mean.asc ext_field Mean\n"
        "temp_mean.asc temperature Mean\n0        statistics\n"
        "inform.sem inform file\nready    content\n";
    writeFile(dir.file("coupled.ctl"), control);
    const std::string zones = readFile(dir.file("zones.asc"));
    // The heading is cut before its nodata line, so that gridOf can add one with a known value;
    // its 30 rows of 40 columns have to fit the size given in this heading.
    const std::string header = zones.substr(0, zones.find("nodata_value"));
    auto gridOf = [&](double value) {
        std::string text = header + "nodata_value\t-9999\n";
        for (int r = 0; r < 30; ++r) {
            for (int c = 0; c < 40; ++c) {
                if (c) text += '\t';
                text += std::to_string(value);
            }
            text += "\n";
        }
        return text;
    };

    // The basin's run has 72 hourly steps: 72 intervals for 'I', or 72 / 24 = 3 for 'D'.
    const int intervals = letter == 'I' ? 72 : 3;
    KorvoProcess korvo({"coupled.ctl"}, dir.path().string(), {"OMP_NUM_THREADS=2"});
    std::vector<double> extMeans;
    std::vector<std::string> informs;
    bool lost = false;
    for (int k = 0; k < intervals && !lost; ++k) {
        writeFile(dir.file("ext.asc"), gridOf(10.0 * (k + 1)));
        // The grid is complete before the synchronisation file appears, and that file is written
        // under another name and then renamed, so the model can't see it half written or start on
        // an old grid.
        writeFile(dir.file("sync.tmp"), "go");
        fs::rename(dir.file("sync.tmp"), dir.file("sync.sem"));
        // The interval counts as lost until the inform file turns up; 4000 looks with 5 ms between
        // them give the model at least 20 seconds.
        lost = true;
        for (int i = 0; i < 4000 && lost; ++i) {
            if (fs::exists(dir.file("inform.sem")))
                lost = false;
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (lost) break;
        informs.push_back(readFile(dir.file("inform.sem")));
        std::istringstream grid(readFile(dir.file("output/ext_mean.asc")));
        std::string word;
        // Six heading lines of a key and a value make twelve words to skip.
        for (int i = 0; i < 12; ++i) grid >> word;
        double value = 0;
        grid >> value;  // a cell outside the basin keeps the value written there
        double inside = 0;
        // One value has been read already, so 580 more end at index 580, counted from 0: row 14,
        // column 20 of the 40-column grid, a cell inside the basin.
        for (int i = 0; i < 14 * 40 + 20; ++i) grid >> inside;
        extMeans.push_back(inside);
        // The model removed the synchronisation file after reading the grids.
        EXPECT_FALSE(fs::exists(dir.file("sync.sem"))) << k;
        switch (renameCode) {
            case 0:
                EXPECT_FALSE(fs::exists(dir.file("ext.asc"))) << k;
                break;
            case 2:
                EXPECT_TRUE(fs::exists(dir.file("ext.asc"))) << k;
                break;
            default:
                EXPECT_FALSE(fs::exists(dir.file("ext.asc"))) << k;
                break;
        }
        // Without this the next round would find the old inform file at once and read the means
        // before the model had written new ones.
        fs::remove(dir.file("inform.sem"));
    }
    ASSERT_FALSE(lost) << korvo.output();
    EXPECT_EQ(korvo.wait(), 0) << korvo.output();
    ASSERT_EQ(extMeans.size(), static_cast<size_t>(intervals));
    for (int k = 0; k < intervals; ++k) {
        // The grid holds one value throughout an interval, so its mean must be that value: 10, 20,
        // 30 and so on. A grid read late or not at all would show here.
        EXPECT_DOUBLE_EQ(extMeans[static_cast<size_t>(k)], 10.0 * (k + 1)) << k;
        EXPECT_EQ(informs[static_cast<size_t>(k)], "ready") << k;
    }
    // With code 1 the grids that were read stay under names starting with "ext.asc_", one for each
    // interval, so none may overwrite another.
    if (renameCode == 1) {
        int moved = 0;
        for (const auto& entry : fs::directory_iterator(dir.path()))
            if (entry.path().filename().string().rfind("ext.asc_", 0) == 0) ++moved;
        EXPECT_EQ(moved, intervals);
    }
}

INSTANTIATE_TEST_SUITE_P(Intervals, CoupledRun,
                         ::testing::Combine(::testing::Values('I', 'D'),
                                            ::testing::Values(0, 1, 2)),
                         [](const auto& info) {
                             // Letter and code together keep the six names distinct, for example
                             // "I_rename0" and "D_rename2".
                             std::string name(1, std::get<0>(info.param));
                             name += "_rename";
                             name += std::to_string(std::get<1>(info.param));
                             return name;
                         });

}  // namespace
