// The example basin with every module on: a run split in two at a day boundary writes the
// second half of the continuous run, and the number of threads changes no output.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/binarygrid.h"
#include "support/testsupport.h"

namespace {

namespace fs = std::filesystem;
using testsupport::readFile;
using testsupport::replaced;
using testsupport::writeFile;

struct Date {
    int hour, day, month, year;
    long key() const { return ((static_cast<long>(year) * 13 + month) * 32 + day) * 25 + hour; }
};

int daysOfMonth(int month, int year) {
    static const int days[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month];
}

Date nextDay(Date d) {
    if (++d.day > daysOfMonth(d.month, d.year)) {
        d.day = 1;
        if (++d.month > 12) {
            d.month = 1;
            ++d.year;
        }
    }
    return d;
}

// The position of the line after the one that begins with head; fails when there is none.
size_t lineAfter(const std::string& text, const std::string& head, size_t from = 0) {
    const size_t at = text.find("\n" + head, from);
    EXPECT_NE(at, std::string::npos) << head;
    if (at == std::string::npos) return std::string::npos;
    return text.find('\n', at + 1) + 1;
}

// text with the first word of the line at position replaced by value.
std::string withFirstWord(std::string text, size_t position, const std::string& value) {
    if (position == std::string::npos) return text;
    const size_t end = text.find_first_of(" \t\n", position);
    text.replace(position, end - position, value);
    return text;
}

// The first words of the value lines of a section, in order ("#" lines are comments).
std::vector<size_t> valueLines(const std::string& text, const std::string& section, int count) {
    std::vector<size_t> lines;
    size_t p = lineAfter(text, section);
    while (p != std::string::npos && p < text.size() && static_cast<int>(lines.size()) < count) {
        if (text[p] != '#') lines.push_back(p);
        p = text.find('\n', p) + 1;
    }
    return lines;
}

Date dateOf(const std::string& text, size_t first) {
    std::istringstream in(text.substr(first));
    Date d{};
    std::string rest;
    in >> d.hour;
    std::getline(in, rest);
    in >> d.day;
    std::getline(in, rest);
    in >> d.month;
    std::getline(in, rest);
    in >> d.year;
    return d;
}

// The control text with the model time from start to end.
std::string withModelTime(std::string text, Date start, Date end) {
    const int values[8] = {start.hour, start.day, start.month, start.year,
                           end.hour,   end.day,   end.month,   end.year};
    for (int k = 7; k >= 0; --k)
        text =
            withFirstWord(text, valueLines(text, "[model_time]", 8)[k], std::to_string(values[k]));
    return text;
}

// The write code of the grid file named on the line that begins with file.
std::string withWriteCode(const std::string& text, const std::string& file, int code) {
    return withFirstWord(text, lineAfter(text, file + " "), std::to_string(code));
}

// The first word of the first line of section that holds label.
std::string withSectionValue(const std::string& text, const std::string& section,
                             const std::string& label, const std::string& value) {
    const size_t begin = text.find("\n" + section + "\n");
    const size_t at = text.find(label, begin);
    EXPECT_TRUE(begin != std::string::npos && at != std::string::npos) << section << label;
    if (begin == std::string::npos || at == std::string::npos) return text;
    return withFirstWord(text, text.rfind('\n', at) + 1, value);
}

// The lines of a text file, each with its date when its first four words are one.
struct TextLine {
    std::string text;
    bool dated = false;
    Date date{};
};

std::vector<TextLine> textLines(const std::string& path) {
    std::istringstream in(readFile(path));
    std::vector<TextLine> lines;
    std::string line;
    while (std::getline(in, line)) {
        TextLine l{line};
        std::istringstream words(line);
        int year = 0, month = 0, day = 0, hour = 0;
        std::string more;
        if (words >> year >> month >> day >> hour && year > 1000 && month >= 1 && month <= 12 &&
            day >= 1 && day <= 31 && hour >= 0 && hour <= 24) {
            l.dated = true;
            l.date = {hour, day, month, year};
        }
        lines.push_back(l);
    }
    return lines;
}

bool isText(const std::string& path) {
    const std::string bytes = readFile(path);
    return bytes.find('\0') == std::string::npos && bytes.rfind("ncols", 0) != 0 &&
           bytes.rfind("stack", 0) != 0;
}

testsupport::RunResult run(const fs::path& dir, const std::string& ctl, int threads = 2) {
    return testsupport::runKorvo({ctl}, dir.string(), "",
                                 {"OMP_NUM_THREADS=" + std::to_string(threads)});
}

std::string tail(const std::string& output) {
    return output.substr(output.size() > 3000 ? output.size() - 3000 : 0);
}

// The state that lives outside the state file and the modules' own state grids goes through
// variable grids, which the first part writes at its end and the second reads: the sunshine
// the evapotranspiration carries into the night, the permafrost's thaw depth and snow-free and
// snow-cover day counts, and the water on the soil surface.
std::string withCarriedGrids(std::string text, int readFlag) {
    const std::string read = std::to_string(readFlag);
    text =
        replaced(text, "$in//thaw_depth.asc PermafrostThawDepth fillcode = 0 readcode = 1\n", "");
    const size_t countLine = valueLines(text, "[standard_grids]", 1)[0];
    text = withFirstWord(text, countLine, std::to_string(std::stoi(text.substr(countLine)) - 1));
    text = withWriteCode(text, "surfstor.asc", 3);
    text = withFirstWord(text, text.find('\n', lineAfter(text, "surfstor.asc ")) + 1, read);
    const size_t variables = valueLines(text, "[variable_grids]", 1)[0];
    text = withFirstWord(text, variables, std::to_string(std::stoi(text.substr(variables)) + 4));
    // The thaw depth starts from the example's grid; the second part reads the first part's
    // (relative names are read from the folder of the earlier run's state).
    text.insert(text.find('\n', variables) + 1,
                "ssdtemp.asc SSDTemp 0 0.5\n3\n" + read +
                    "\nthaw_depth.asc PermafrostThawDepth 0 0\n3\n1\n"
                    "snowfreedays.asc SnowFreeDaysGrid 0 0\n3\n" +
                    read + "\nsnowcoverdays.asc SnowCoverDaysGrid 0 0\n3\n" + read + "\n");
    return text;
}

TEST(WholeRun, RunSplitAtADayBoundaryContinuesTheWholeRun) {
    testsupport::TempDir dir;
    testsupport::copyExampleBasin(dir.path());
    std::string basin = readFile(dir.file("basin.ctl"));
    // Three days: two in the first part, the third in the second.
    const Date start = dateOf(basin, valueLines(basin, "[model_time]", 1)[0]);
    const Date third = nextDay(nextDay(start));
    const Date end{24, third.day, third.month, third.year};
    Date firstEnd = nextDay(start);
    firstEnd.hour = 24;
    // Every grid and stack in binary double form, so that the second part reads the first
    // part's state grids as they were; the soil's state grids written at the end.
    basin = replaced(basin, "WriteAsciiGrids = 1", "WriteAsciiGrids = 0");
    basin = replaced(basin, "WriteDoubleGrids = 0", "WriteDoubleGrids = 1");
    for (const char* file :
         {"theta.stk", "hh.stk", "hgeo.stk", "gwtheta.asc", "gwlevel.asc", "snowdays.asc"})
        basin = withWriteCode(basin, file, 3);
    const std::string whole = withModelTime(withCarriedGrids(basin, 0), start, end);
    std::string first = withModelTime(withCarriedGrids(basin, 0), start, firstEnd);
    first = replaced(first, "$set $out = output/", "$set $out = first/");
    // The second part reads its state from the first part's folder, in every module's
    // start mode that continues a run.
    std::string second =
        withModelTime(withCarriedGrids(basin, 1), {1, third.day, third.month, third.year}, end);
    second = replaced(second, "$set $out = output/", "$set $out = second/");
    second = replaced(second, "DefaultOutputDirectory = $out",
                      "DefaultOutputDirectory = $out\nInitialStateDirectory = first/");
    second = withSectionValue(second, "[unsatzon_model]", "start mode:", "1");
    second = withSectionValue(second, "[snow_model]", "readgrid", "1");
    second = withSectionValue(second, "[interception_model]", "readgrid", "1");
    second = withSectionValue(second, "[SiltingUpModel]", "readgrid", "1");
    second = withSectionValue(second, "[SurfaceRoutingModel]", "read control parameter", "1");
    second = withSectionValue(second, "[groundwater_flow]", "grid read parameter", "1");
    second = withSectionValue(second, "[lake_model]", "read grids", "1");
    // The three runs read their inputs by the same names under the same control-file name,
    // which the statistics headers show.
    const struct {
        const std::string& text;
        const char* out;
    } runs[] = {{whole, "output"}, {first, "first"}, {second, "second"}};
    for (const auto& r : runs) {
        fs::create_directories(dir.path() / r.out);
        writeFile(dir.file("run.ctl"),
                  replaced(r.text, "$set $in = ./", "$set $in = " + dir.path().string() + "/"));
        const auto result = run(dir.path(), "run.ctl");
        ASSERT_EQ(result.exitStatus, 0) << r.out << tail(result.output);
    }

    // Every file the second part writes against the continuous run's:
    // - text files with dated lines (statistics, control-point and reservoir files): the
    //   lines before the first dated one and the dated lines of the second part's steps are
    //   the same; what follows the last dated line covers the whole run (the goodness of fit
    //   of the routed discharge) and is left out;
    // - sums and means over the run (".sum", ".mit") cover the whole run: the continuous
    //   run's sum is the sum of both parts', its mean the step-weighted mean of both parts';
    // - everything else (grids, stacks and the state files, all written at the run end) is
    //   byte for byte the same.
    const fs::path out = dir.path() / "output", firstOut = dir.path() / "first",
                   secondOut = dir.path() / "second";
    const double firstSteps = 48, secondSteps = 24;
    int compared = 0, totals = 0, dated = 0;
    for (const auto& entry : fs::directory_iterator(secondOut)) {
        const std::string name = entry.path().filename().string();
        SCOPED_TRACE(name);
        const std::string continuous = (out / name).string(), split = entry.path().string();
        ASSERT_TRUE(fs::exists(continuous));
        ++compared;
        const std::string extension = entry.path().extension().string();
        if (extension == ".sum" || extension == ".mit") {
            const std::vector<double> all = testsupport::readBinary(continuous).data,
                                      a = testsupport::readBinary((firstOut / name).string()).data,
                                      b = testsupport::readBinary(split).data;
            ASSERT_EQ(a.size(), all.size());
            ASSERT_EQ(b.size(), all.size());
            const bool mean = extension == ".mit";
            for (size_t i = 0; i < all.size(); ++i) {
                if (all[i] == -9999) {
                    EXPECT_EQ(b[i], -9999) << i;
                    continue;
                }
                const double expected =
                    mean ? (a[i] * firstSteps + b[i] * secondSteps) / (firstSteps + secondSteps)
                         : a[i] + b[i];
                EXPECT_NEAR(all[i], expected, 1e-9 * (1 + std::fabs(all[i]))) << i;
            }
            ++totals;
            continue;
        }
        if (isText(split)) {
            const std::vector<TextLine> all = textLines(continuous), part = textLines(split);
            std::vector<std::string> expected, got;
            bool seen = false;
            for (const TextLine& l : all) {
                seen = seen || l.dated;
                if (!seen) expected.push_back(l.text);
                if (l.dated && l.date.key() >= Date{1, third.day, third.month, third.year}.key())
                    expected.push_back(l.text);
            }
            seen = false;
            for (const TextLine& l : part) {
                seen = seen || l.dated;
                if (!seen || l.dated) got.push_back(l.text);
            }
            if (seen) {
                ++dated;
                EXPECT_EQ(got, expected);
                continue;
            }
        }
        EXPECT_TRUE(readFile(split) == readFile(continuous));
    }
    EXPECT_GT(compared, 100);
    EXPECT_GT(totals, 5);
    EXPECT_GT(dated, 20);
}

TEST(WholeRun, OneTwoAndAllThreadsWriteTheSameOutputs) {
    testsupport::TempDir dir;
    testsupport::copyExampleBasin(dir.path());
    std::string basin = readFile(dir.file("basin.ctl"));
    const Date start = dateOf(basin, valueLines(basin, "[model_time]", 1)[0]);
    Date end = nextDay(start);
    end.hour = 24;
    writeFile(dir.file("basin.ctl"), withModelTime(basin, start, end));
    const int all = std::max(3, static_cast<int>(std::thread::hardware_concurrency()));
    std::vector<fs::path> outputs;
    for (int threads : {1, 2, all}) {
        const auto r = run(dir.path(), "basin.ctl", threads);
        ASSERT_EQ(r.exitStatus, 0) << threads << tail(r.output);
        outputs.push_back(dir.path() / ("output" + std::to_string(threads)));
        fs::rename(dir.path() / "output", outputs.back());
        fs::create_directory(dir.path() / "output");
    }
    int compared = 0;
    for (const auto& entry : fs::directory_iterator(outputs[0])) {
        const std::string one = readFile(entry.path().string());
        for (size_t k = 1; k < outputs.size(); ++k)
            EXPECT_TRUE(readFile((outputs[k] / entry.path().filename()).string()) == one)
                << entry.path().filename() << " with " << outputs[k].filename();
        ++compared;
    }
    EXPECT_GT(compared, 100);
}

}  // namespace
