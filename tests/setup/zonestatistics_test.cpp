// Zone statistics of the standard grids with a statistics file.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "setupfixture.h"

namespace {

using setuptest::ReaderTest;
using setuptest::Rows;

constexpr double kNodata = -9999;

// The numbers of the last line of a statistics file.
std::vector<double> lastLine(const std::string& text) {
    std::istringstream lines(text);
    std::string line, last;
    // Blank lines are skipped so that a trailing one does not replace the last record.
    while (std::getline(lines, line))
        if (!line.empty()) last = line;
    std::istringstream in(last);
    std::vector<double> values;
    double v;
    while (in >> v) values.push_back(v);
    return values;
}

class ZoneStatisticsTest : public ReaderTest {
  protected:
    // Zone values 1.6 belong to zone 2: codes are rounded.
    int setUpGrid(int statcode) {
        // Zone 1 covers the values 10 and 50, zone 2 covers 20, 30 and 60. The 99 lies on a nodata
        // cell of the zone grid and must not enter any mean.
        readerWithZones({{1, 1.6, 2}, {2, 1, kNodata}});
        const int position = addGrid("moisture", {{10, 20, 30}, {60, 50, 99}});
        (*table)[position].statfile = path("moisture.stat");
        (*table)[position].statcode = statcode;
        return position;
    }
    void step(long day) {
        // One time step in the order the statistics need: clear the sums, add the current grid
        // values, then store the record. Without the reset, values of the day before would still
        // be in the means.
        reader->resetZoneStatistics();
        reader->addZoneStatistics();
        reader->storeZoneStatistics(0, day, 1, 2000);
    }
};

TEST_F(ZoneStatisticsTest, OneColumnPerZoneWithRoundedZoneCodes) {
    const int position = setUpGrid(2001);
    ASSERT_EQ(codeOf([&] { reader->createZoneStatistics(); }), 0) << console.str();
    ASSERT_NE((*table)[position].zoneStatistic, nullptr);
    step(1);
    reader->flushZoneStatistics();
    const std::vector<double> line = lastLine(testsupport::readFile(path("moisture.stat")));
    // Four leading numbers, then one mean for each of the two zones and one for the whole grid.
    ASSERT_EQ(line.size(), 4u + 3u);
    EXPECT_EQ(line[0], 2000);
    EXPECT_EQ(line[2], 1);
    EXPECT_NEAR(line[4], (10 + 50) / 2.0, 1e-5);       // zone 1
    EXPECT_NEAR(line[5], (20 + 30 + 60) / 3.0, 1e-5);  // zone 2, with the 1.6 cell
    // All five valid cells together give 170 / 5 = 34, without the 99.
    EXPECT_NEAR(line[6], (10 + 20 + 30 + 60 + 50) / 5.0, 1e-5);
}

TEST_F(ZoneStatisticsTest, ValuesChangedDuringTheRunAreRecorded) {
    const int position = setUpGrid(2001);
    ASSERT_EQ(codeOf([&] { reader->createZoneStatistics(); }), 0);
    step(1);
    Matrix data = (*table)[position].data;
    data[1][1] = kNodata;  // a nodata value inside the zone grid counts like any value
    step(2);
    reader->flushZoneStatistics();
    const std::vector<double> line = lastLine(testsupport::readFile(path("moisture.stat")));
    ASSERT_EQ(line.size(), 7u);
    EXPECT_EQ(line[2], 2);
    // Zone 1 now averages -9999 and 50, which gives -4974.5.
    EXPECT_NEAR(line[4], (kNodata + 50) / 2.0, 1e-5);
}

TEST_F(ZoneStatisticsTest, StatcodeBelow1001WritesNoFile) {
    const int position = setUpGrid(1000);
    ASSERT_EQ(codeOf([&] { reader->createZoneStatistics(); }), 0);
    // The statistics object exists for this code as well; what is left out is the file.
    EXPECT_NE((*table)[position].zoneStatistic, nullptr);
    step(1);
    reader->flushZoneStatistics();
    EXPECT_FALSE(std::filesystem::exists(path("moisture.stat")));
}

TEST_F(ZoneStatisticsTest, GridsWithoutStatfileHaveNone) {
    readerWithZones({{1, 2}});
    const int position = addGrid("plain", {{1, 2}});
    reader->createZoneStatistics();
    EXPECT_EQ((*table)[position].zoneStatistic, nullptr);
    EXPECT_EQ((*table)[2].zoneStatistic, nullptr);
}

}  // namespace
