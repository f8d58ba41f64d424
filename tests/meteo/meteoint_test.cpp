// The interpolator of one input: section, methods on small station sets against hand
// values, scenarios and limits, dates, end of data, rewinding and thread independence.
#include "meteo/meteoint.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <sstream>
#include <vector>

#include "core/diagstream.h"
#include "core/korvoerror.h"
#include "interpolatorfixture.h"
#include "support/testsupport.h"

namespace {

using testsupport::codeOf;
using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

// The test grid has 3 rows and 4 columns and is addressed from 1, so it spans x from 0 to 4000 and
// y from 0 to 3000. The loops and expected cells below rely on this small layout.
constexpr int kRows = 3, kCols = 4;
constexpr double kCell = 1000;

// Cell centres: x = (col - 0.5) * 1000, y = (rows - row + 0.5) * 1000; elevation 100 * col.
double cellX(int col) { return (col - 0.5) * kCell; }
// Row 1 is the northern row: its centres lie at y = (3 - 1 + 0.5) * 1000 = 2500, those of row 3 at
// y = 500.
double cellY(int row) { return (kRows - row + 0.5) * kCell; }
double cellZ(int col) { return 100.0 * col; }

// Three stations: altitude, x, y.
const char* kStationHeader =
    "temperature stations\n"
    "YY MM DD HH 100 300 500\n"
    "YY MM DD HH 500 3500 500\n"
    "YY MM DD HH 2500 2500 500\n"
    "YY MM DD HH s1 s2 s3\n";
// The same stations as in kStationHeader, with an unused entry 0 so that they can be indexed from
// 1; a change in one place needs the same change in the other. Each station sits on a cell centre:
// station 1 on cell (1, 1), station 2 on (1, 4) and station 3 on (3, 1).
const double kSx[] = {0, 500, 3500, 500}, kSy[] = {0, 2500, 2500, 500}, kSz[] = {0, 100, 300, 500};

// Holds the values of one input section and writes them in the order in which the section is laid
// out. The defaults describe inverse distance weighting with neutral scaling, no anisotropy and a
// search radius larger than the grid, so a test changes just what it is about.
struct Section {
    int method = 1;
    std::string stationLine = "stations.txt";
    std::string specific = "regression.txt";  // the method-specific line(s)
    double scaling = 1, weight = 2, fraction = 0.5, dmax = 1e6, slope = 0, ratio = 1;
    // The default lower limit lies above the missing marker -10000, so a cell without a value
    // shows up as -1000. Tests that want to see the marker itself have to lower this limit first.
    double lowerLimit = -1000, lowerReplacement = -1000, upperLimit = 1000, upperReplacement = 1000;
    // Scenario text that starts with 1 carries its further lines in the same string. The label
    // SzenUse is appended after the last of them, behind whatever that line already holds.
    std::string scenario = "0";
    // Kept as text so that entries such as "nan" or 2147483648 reach the section unchanged, which
    // an int member could not hold.
    std::string nodata = "9999";
    // The values are told apart by their line position, so the order here is part of the format.
    // An empty method-specific text writes no line at all, while an empty station line still
    // writes a blank one.
    std::string text() const {
        std::ostringstream s;
        s << "[temperature]\n" << method << " method\n" << stationLine << "\n";
        if (!specific.empty()) s << specific << "\n";
        s << "result.asc name\n0 write code\n"
          << scaling << " scaling\nstat.txt 0 statistics\n"
          << nodata << " nodata\n"
          << weight << " weight\n"
          << fraction << " fraction\n"
          << dmax << " dmax\n"
          << slope << " slope\n"
          << ratio << " ratio\n"
          << lowerLimit << "\n"
          << lowerReplacement << "\n"
          << upperLimit << "\n"
          << upperReplacement << "\n"
          << scenario << " SzenUse\n[end]\n";
        return s.str();
    }
};

// Drives one interpolator at a time. A test writes its data files, changes setup if needed, calls
// build() and then alternates interpolate() and readNextData(), reading results through at(). The
// grids at positions 1 to 5 are the inputs, and position 10 receives the result.
class MeteoIntTest : public meteotest::InterpolatorModelTest {
  protected:
    MeteoIntTest() {
        describeModel(kRows, kCols, kCell);
        // Cell (3, 4) lies outside the zones. Results there are expected to stay -9999, whatever
        // the method computes elsewhere.
        addGrid(1, "zones", "zones.asc",
                [](int r, int c) { return r == 3 && c == 4 ? -9999.0 : 1.0; });
        // The elevation depends on the column alone: 100, 200, 300 and 400 m from west to east.
        // Expected values of the elevation methods can therefore be written per column.
        addGrid(2, "[elevation_model]", "[elevation_model].asc",
                [](int, int c) { return cellZ(c); });
        addGrid(3, "RelCellArea", "RelCellArea.asc", [](int, int) { return 1.0; });
        addGrid(4, "CoordX", "CoordX.asc", [](int, int c) { return cellX(c); });
        addGrid(5, "CoordY", "CoordY.asc", [](int r, int) { return cellY(r); });
    }

    // Replaces the whole station file, so it has to run before build(), whose first interpolation
    // already uses the first data row.
    void stations(const std::string& rows) {
        writeFile(dir.file("stations.txt"), std::string(kStationHeader) + rows);
    }

    // Relative data-file names of the section are taken as names in the test folder.
    std::string sectionText(Section section) {
        // Just the station line gets the folder put in front. A regression file in the
        // method-specific text must be given with its full path by the test, and a station line
        // that already starts with a slash is left as it is.
        if (!section.stationLine.empty() && section.stationLine[0] != '/')
            section.stationLine = dir.file(section.stationLine);
        return section.text();
    }

    // Writes the section, constructs the interpolator and keeps it in the fixture for at(). The
    // new object is constructed before the old pointer is released, so a test that builds
    // repeatedly calls deleteModule() and resets object in between.
    meteointerpol& build(const Section& section) {
        writeFile(dir.file("run.ctl"), sectionText(section));
        // Starting from -1 shows that the constructor itself reports success by setting the status
        // to 0.
        int status = -1;
        object = std::make_unique<meteointerpol>(status, setup, "temperature", 10);
        EXPECT_EQ(status, 0);
        return *object;
    }

    // Returns the error code of a failed construction, or 0 when it succeeds. The interpolator is
    // local to the try block, so object stays untouched and at() cannot be used afterwards. On
    // failure the status variable must carry the same code as the exception.
    int buildCode(const Section& section) {
        writeFile(dir.file("run.ctl"), sectionText(section));
        int status = -1;
        try {
            meteointerpol m(status, setup, "temperature", 10);
        } catch (const KorvoError& e) {
            EXPECT_EQ(status, e.code());
            return e.code();
        }
        return 0;
    }

    // Reads the interpolator held in object, so it needs a preceding build() and must not be
    // called after object.reset().
    double at(int r, int c) const { return object->resultGrid[r][c]; }

    // Inverse distance of the stations with values v (1..3) at cell (r, c), by hand.
    static double idwByHand(const double* v, int r, int c, double weight) {
        // Reference value computed independently of the tested kernels. For cell (2, 2) and weight
        // 2 the squared distances are 2e6, 5e6 and 2e6, so the values 1, 2 and 6 give (0.5 + 0.4 +
        // 3) / 1.2 = 3.25.
        double sw = 0, swv = 0;
        for (int k = 1; k <= 3; ++k) {
            double d = std::hypot(kSx[k] - cellX(c), kSy[k] - cellY(r));
            // Without this replacement pow(0, -weight) would be infinite, and the quotient of the
            // two sums would be NaN for cells such as (1, 1) that hold a station.
            if (d == 0) d = 1;  // a station on the cell counts as 1 unit away
            const double w = std::pow(d, -weight);
            sw += w;
            swv += w * v[k];
        }
        return swv / sw;
    }
};

TEST_F(MeteoIntTest, InverseDistanceScalingAndDomain) {
    stations("2000 1 1 0 1 2 6\n2000 1 1 1 4 4 4\n");
    Section s;
    s.scaling = 2;
    meteointerpol& m = build(s);
    EXPECT_EQ(m.idw.maxDistance, 1e12);  // squared for weight 2
    // The arguments are hour, day, month and year, the reverse of the order in a data row. They
    // have to name the record that is currently loaded.
    m.interpolate(0, 1, 1, 2000);
    const double v[] = {0, 1, 2, 6};
    for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= kCols; ++c) {
            if (r == 3 && c == 4)
                EXPECT_EQ(at(r, c), -9999);
            else
                EXPECT_NEAR(at(r, c), 2 * idwByHand(v, r, c, 2), 1e-9) << r << " " << c;
        }
    // The result grid is in the grid table under the input's name.
    EXPECT_EQ(table[10].internalName, "temperature");
    EXPECT_EQ(table[10].data, m.resultGrid);
    // All values equal: the common value everywhere.
    m.readNextData();
    // Exact equality is intended here: with 4 at each station and a scaling of 2 the result must
    // be 8 without the rounding error a weighted mean could leave.
    m.interpolate(1, 1, 1, 2000);
    EXPECT_EQ(at(1, 1), 8);
    EXPECT_EQ(at(2, 3), 8);
}

TEST_F(MeteoIntTest, WeightsOneAndTwoAndAHalfAgainstHandValues) {
    stations("2000 1 1 0 1 2 6\n");
    for (double weight : {1.0, 2.5}) {
        Section s;
        s.weight = weight;
        meteointerpol& m = build(s);
        m.interpolate(0, 1, 1, 2000);
        const double v[] = {0, 1, 2, 6};
        EXPECT_NEAR(at(2, 2), idwByHand(v, 2, 2, weight), 1e-9) << weight;
        // The next pass uses the same table position and the same input name, so the module first
        // gives back its table entries and is then destroyed.
        m.deleteModule();
        object.reset();
    }
}

TEST_F(MeteoIntTest, OneThreadAndSeveralThreadsGiveIdenticalGrids) {
    // The station values differ from each other, so that the cells need real interpolation and not
    // just a common value.
    stations("2000 1 1 0 1.25 -3.5 6.125\n");
    for (int method : {1, 4, 12}) {
        Section s;
        s.method = method;
        // Method 12 reads its lapse rates from the method-specific line, while the other two
        // methods of this loop run with the default text there.
        s.specific = method == 12 ? "-0.0065 300 0.002" : "regression.txt";
        meteointerpol& m = build(s);
        std::vector<double> grids[2];
        int i = 0;
        for (int threads : {1, 4}) {
            // The thread count stays in force for later parallel regions of this thread until it
            // is set again. The record is interpolated twice without an advance in between, which
            // the date check allows because the date is unchanged.
            omp_set_num_threads(threads);
            m.interpolate(0, 1, 1, 2000);
            // Columns count from 1, hence the shift of both ends of the copied range. The whole
            // grid is copied because the second pass writes into the same result grid.
            for (int r = 1; r <= kRows; ++r)
                grids[i].insert(grids[i].end(), m.resultGrid[r] + 1, m.resultGrid[r] + kCols + 1);
            ++i;
        }
        // The vectors are compared without tolerance, so a sum whose order of additions depended
        // on the thread count could fail this check through rounding alone.
        EXPECT_EQ(grids[0], grids[1]) << method;
        m.deleteModule();
        object.reset();
    }
}

TEST_F(MeteoIntTest, ThiessenAndThiessenWithLapseRate) {
    stations("2000 1 1 0 1 2 6\n2000 1 1 1 5 5 5\n");
    Section s;
    // Each cell takes the value of its nearest station unchanged, which is why the results below
    // are compared exactly.
    s.method = 4;
    meteointerpol& m = build(s);
    m.interpolate(0, 1, 1, 2000);
    EXPECT_EQ(at(1, 1), 1);  // nearest to station 1
    EXPECT_EQ(at(1, 4), 2);
    EXPECT_EQ(at(3, 1), 6);
    m.deleteModule();
    object.reset();

    // Lapse -0.0065 with an inversion at 300 m and 0.002 above it.
    s.method = 12;
    // The items are the lower lapse rate, the inversion height and the lapse rate above it. A
    // height difference that crosses 300 m is split there, and each part uses its own rate.
    s.specific = "-0.0065 300 0.002";
    meteointerpol& l = build(s);
    l.interpolate(0, 1, 1, 2000);
    // Cell (1, 4) at 400 m takes station 2 (300 m, value 2): 2 + 100 * 0.002.
    EXPECT_NEAR(at(1, 4), 2 + 100 * 0.002, 1e-12);
    // Cell (3, 1) at 100 m takes station 3 (500 m): 6 + (300 - 500) * 0.002 + (100 - 300) *
    // -0.0065.
    EXPECT_NEAR(at(3, 1), 6 - 0.4 + 1.3, 1e-12);
    // All values equal: the elevation gradient still applies.
    l.readNextData();
    // The common value 5 must not be copied to all cells as it may be for inverse distance: cell
    // (1, 2) lies 100 m above station 1 and gets 5 - 0.65 = 4.35.
    l.interpolate(1, 1, 1, 2000);
    EXPECT_NEAR(at(1, 1), 5 + (100 - 100) * -0.0065, 1e-12);
    EXPECT_NEAR(at(1, 2), 5 + (200 - 100) * -0.0065, 1e-12);  // station 1 is nearest
}

TEST_F(MeteoIntTest, MethodTwelveLineNeedsOneOrThreeItems) {
    stations("2000 1 1 0 1 2 6\n");
    Section s;
    s.method = 12;
    // Two items are refused because an inversion height without a rate above it is incomplete. One
    // rate alone, tried next, is accepted.
    s.specific = "-0.0065 300";
    EXPECT_EQ(buildCode(s), 49);
    s.specific = "-0.0065";
    EXPECT_EQ(buildCode(s), 0);
    // The word after the three numbers is not counted as a further item; it switches on the pType
    // flag.
    s.specific = "-0.0065 -9999 -9999 P-type";
    meteointerpol& m = build(s);
    EXPECT_TRUE(m.lapse.pType);
}

TEST_F(MeteoIntTest, LimitsReplaceResults) {
    // Lines -50, -45, 60 and 65: -70 becomes -45, 62 becomes 65, 0 stays.
    for (double value : {-70.0, 62.0, 0.0}) {
        std::ostringstream row;
        // All three stations get the same value, so the interpolated cell equals it exactly before
        // the limits are applied, and the outcome depends on the limits alone.
        row << "2000 1 1 0 " << value << " " << value << " " << value << "\n";
        stations(row.str());
        Section s;
        s.lowerLimit = -50;
        s.lowerReplacement = -45;
        s.upperLimit = 60;
        s.upperReplacement = 65;
        meteointerpol& m = build(s);
        m.interpolate(0, 1, 1, 2000);
        EXPECT_EQ(at(2, 2), value == -70 ? -45 : value == 62 ? 65 : 0);
        m.deleteModule();
        object.reset();
    }
}

TEST_F(MeteoIntTest, NoStationWithinMaximumDistance) {
    stations("2000 1 1 0 1 2 6\n");
    Section s;
    // The nearest stations are about 1414 m from the centre of cell (2, 2), so a radius of 100 m
    // leaves that cell without any station.
    s.dmax = 100;
    meteointerpol& m = build(s);
    // Warnings must be switched on for the entry to be written. The same cell is then looked for
    // both on the console and in the diagnostics file.
    m.setWarnings(1);
    m.interpolate(0, 1, 1, 2000);
    EXPECT_EQ(at(2, 2), -1000);  // -N-1 scaled, then the lower replacement
    // The console shows the entry without its level prefix "WARNING: ".
    EXPECT_NE(console.str().find("\n at x=1500, y=1500 no station within the specified "
                                 "search radius!\n"),
              std::string::npos);
    EXPECT_NE(readFile(dir.file("diag.xml")).find("at x=1500, y=1500"), std::string::npos);
}

TEST_F(MeteoIntTest, ScenarioTableByDayOfMonth) {
    stations("2000 3 15 0 10 10 10\n2000 3 16 0 10 10 10\n");
    // The start date is set to the first data row before build(), because the interpolator
    // positions itself at the start date.
    setup.startDate.day = 15;
    setup.startDate.month = 3;
    Section s;
    // One scenario point, SzenMeth 3: percentages; February 20 %, March 10 %, April 40 %.
    s.scenario = "1\n3 SzenMeth\n1 SzenNum\n0 0 0 20 10 40 0 0 0 0 0 0 0 0 row";
    meteointerpol& m = build(s);
    // Percentages are turned into factors: 10 % becomes 1 + 10 / 100 = 1.1. The monthly values
    // begin at column 3 of the row, so March stands in column 5.
    EXPECT_NEAR(m.scenarioTable[1][5], 1.1, 1e-12);
    // Up to the middle of the month the factor blends with the month before. The 28-day February
    // is used although 2000 is a leap year, and the result is about 11.036.
    m.interpolate(0, 15, 3, 2000);
    // Day 15 of March, February of 28 days: 27/28 March + 1/28 February.
    EXPECT_NEAR(at(1, 1), 10 * (27.0 / 28 * 1.1 + 1.0 / 28 * 1.2), 1e-9);
    m.readNextData();
    // From day 16 on the blend turns to the following month and divides by the 31 days of March:
    // 1/31 of April and 30/31 of March give about 11.097.
    m.interpolate(0, 16, 3, 2000);
    EXPECT_NEAR(at(1, 1), 10 * (1.0 / 31 * 1.4 + 30.0 / 31 * 1.1), 1e-9);
}

TEST_F(MeteoIntTest, ScenarioGridNamesMustBeTwelve) {
    stations("2000 1 1 0 1 2 6\n");
    Section s;
    s.scenario = "1\n5 SzenMeth\n";
    std::ostringstream names;
    for (int i = 1; i <= 11; ++i) names << "g" << i << ".asc\n";
    // The file ends after eleven names (a following section header would be taken as
    // the twelfth name).
    std::string section = sectionText(Section{});
    // The section is cut just before its scenario line and continued with the scenario text, so
    // neither the SzenUse label nor the end line follows the eleven names.
    section = section.substr(0, section.find("0 SzenUse")) + s.scenario + names.str();
    writeFile(dir.file("run.ctl"), section);
    int status = -1;
    EXPECT_EQ(codeOf([&] { meteointerpol m(status, setup, "temperature", 10); }), 17);
    EXPECT_NE(console.str().find("scenario grid for month 12 in temperature not found!"),
              std::string::npos);
}

TEST_F(MeteoIntTest, MethodChecksAndSectionErrors) {
    stations("2000 1 1 0 1 2 6\n");
    Section s;
    // With no method-specific line the following lines move up by one. The method number still has
    // to be rejected with code 53, so it is checked before that shift can matter.
    s.specific = "";
    for (int method : {0, 13}) {
        s.method = method;
        EXPECT_EQ(buildCode(s), 53) << method;
    }
    s.specific = "regression.txt";
    // Bilinear interpolation builds on any layout; the splines need columns of equal
    // length, which these three stations do not form.
    s.method = 5;
    EXPECT_EQ(buildCode(s), 0);
    s.method = 7;
    EXPECT_EQ(buildCode(s), 70);
    // From here on one value at a time is wrong and is restored before the next check, so each
    // code belongs to a single cause.
    s.method = 1;
    s.ratio = 0;
    EXPECT_EQ(buildCode(s), 54);
    s.ratio = 1;
    s.slope = 91;
    EXPECT_EQ(buildCode(s), 54);
    s.slope = 0;
    s.stationLine = "";
    EXPECT_EQ(buildCode(s), 49);
    s.stationLine = "absent.txt";
    EXPECT_EQ(buildCode(s), 49);
    // Table without RelCellArea.
    s.stationLine = "stations.txt";
    // Clearing the name makes the lookup of this required grid fail. The table is not restored, so
    // this check has to come last.
    table[3].internalName.clear();
    EXPECT_EQ(buildCode(s), 74);
}

TEST_F(MeteoIntTest, AnisotropyShortensDistancesAlongTheMainAxis) {
    stations("2000 1 1 0 1 2 6\n");
    Section s;
    // With slope 0 the main axis runs along x, and the ratio halves the distances in that
    // direction before they are squared.
    s.ratio = 0.5;
    meteointerpol& m = build(s);
    // An ASSERT is used because the index is needed to access the table right afterwards. A
    // positive index shows that rotated coordinates were stored in a table entry of their own.
    ASSERT_GT(m.rotatedXIndex, 0);
    EXPECT_EQ(table[m.rotatedXIndex].internalName, "CoordXRot_temperature");
    m.interpolate(0, 1, 1, 2000);
    double sw = 0, swv = 0;
    const double v[] = {0, 1, 2, 6};
    // For cell (2, 2) the squared distances become 1.25e6, 2e6 and 1.25e6, which gives 6.6 / 2.1,
    // about 3.143, where the isotropic result would be 3.25.
    for (int k = 1; k <= 3; ++k) {
        const double dx = (kSx[k] - cellX(2)) * 0.5, dy = kSy[k] - cellY(2);
        sw += 1 / (dx * dx + dy * dy);
        swv += v[k] / (dx * dx + dy * dy);
    }
    EXPECT_NEAR(at(2, 2), swv / sw, 1e-9);
    // The index is copied first, so the check after deleteModule() does not depend on what that
    // call does to the member.
    const int x = m.rotatedXIndex;
    m.deleteModule();
    EXPECT_TRUE(table[x].isFree());
    object.reset();
}

// Writes binary records of 120 bytes: year, month, day and hour as 64-bit integers, then 11
// doubles, with no separators and in the byte order of the machine. Each row must hold at least 15
// values, since the second write reads up to index 14.
void writeRegression(const std::string& path, const std::vector<std::vector<double>>& rows) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    for (const std::vector<double>& r : rows) {
        for (int i = 0; i < 4; ++i) {
            const std::int64_t v = static_cast<std::int64_t>(r[i]);
            std::fwrite(&v, 8, 1, f);
        }
        std::fwrite(r.data() + 4, 8, 11, f);
    }
    std::fclose(f);
}

TEST_F(MeteoIntTest, RegressionFromFileMissingRecordAndEnd) {
    stations("2000 1 1 0 1 2 6\n");
    // a1 = 20, b1 = -0.01 below 250 m; a2 = 15, b2 = -0.005 up to 350 m; a3 = 12, b3 = 0.
    writeRegression(dir.file("regression.txt"),
                    {{2000, 1, 1, 0, 20, -0.01, 250, 15, -0.005, 350, 12, 0, -10000, 0, 0},
                     {2000, 1, 1, 1, -10000, 0, 0, 0, 0, 0, 0, 0, -10000, 0, 0}});
    Section s;
    s.method = 2;
    // Method 2 takes its values from the regression file alone. The station file named here does
    // not exist, and construction must succeed all the same.
    s.stationLine = "not-opened.txt";
    s.specific = dir.file("regression.txt");
    meteointerpol& m = build(s);
    m.interpolate(0, 1, 1, 2000);
    EXPECT_NEAR(at(1, 1), 20 - 1, 1e-12);    // 100 m
    EXPECT_NEAR(at(1, 3), 15 - 1.5, 1e-12);  // 300 m
    EXPECT_NEAR(at(1, 4), 12, 1e-12);        // 400 m
    // The second record has -10000 as its first coefficient, which marks the regression of that
    // hour as missing. This is not yet the end of the data; that is reported by the next advance.
    m.readNextData();
    m.interpolate(1, 1, 1, 2000);
    EXPECT_NEAR(at(1, 1), 19, 1e-12);  // the record is missing: the grid stays
    EXPECT_FALSE(m.endOfData());
    m.readNextData();
    EXPECT_TRUE(m.endOfData());
    // A SpinUp repetition starts again at the start record.
    m.rewind();
    // Rewinding does not replace this call: the start record has to be read before it can be
    // interpolated again.
    m.readNextData();
    long h, d, mo, y;
    m.getActualDate(h, d, mo, y);
    EXPECT_EQ(h, 0);
    m.interpolate(0, 1, 1, 2000);
    EXPECT_NEAR(at(1, 3), 13.5, 1e-12);
    double lower, upper, a[4], b[4];
    // The coefficient arrays have four entries because the segments are counted from 1. Segment 2
    // lies between the limits 250 and 350 of the first record.
    m.getRegressionParameters(1, lower, upper, a, b);
    EXPECT_EQ(lower, 250);
    EXPECT_EQ(a[2], 15);
}

TEST_F(MeteoIntTest, BlendUsesTheValidPartWhenTheOtherIsMissing) {
    stations("2000 1 1 0 1 2 6\n2000 1 1 1 1 2 6\n");
    writeRegression(dir.file("regression.txt"),
                    {{2000, 1, 1, 0, 10, 0, 0, 10, 0, 1e6, 10, 0, -10000, 0, 0},
                     {2000, 1, 1, 1, -10000, 0, 0, 0, 0, 0, 0, 0, -10000, 0, 0}});
    Section s;
    s.method = 3;
    s.specific = dir.file("regression.txt");
    // The fraction is the share of the inverse-distance part; the regression gets the remaining
    // 0.75.
    s.fraction = 0.25;
    s.dmax = 1;  // no station within reach: the inverse-distance part is missing
    // The lower limit is moved below -10000 so that the marker of the second step reaches the
    // result grid unreplaced.
    s.lowerLimit = -1e6;
    meteointerpol& m = build(s);
    m.setWarnings(0);
    m.interpolate(0, 1, 1, 2000);
    EXPECT_EQ(at(2, 2), 10);
    m.readNextData();
    m.interpolate(1, 1, 1, 2000);
    EXPECT_EQ(at(2, 2), -10000);  // neither part
    m.deleteModule();
    object.reset();
    // With stations within reach both parts count: 0.75 * 10 + 0.25 * 3.25 = 8.3125 at cell (2,
    // 2).
    s.dmax = 1e6;
    meteointerpol& full = build(s);
    full.interpolate(0, 1, 1, 2000);
    const double v[] = {0, 1, 2, 6};
    EXPECT_NEAR(at(2, 2), 0.75 * 10 + 0.25 * idwByHand(v, 2, 2, 2), 1e-9);
}

// A data row without any valid station value leaves the grid as the step before left
// it, for every station method; the blends keep it only when the regression of the step
// is missing too, and otherwise take the regression. The lower limit lies above the
// kernels' missing marker, which would replace every cell.
TEST_F(MeteoIntTest, RowWithoutValidStationValueKeepsTheGrid) {
    struct Case {
        int method;
        const char* specific;
        bool regressionAtSecondStep;  // methods 3: the second record holds a regression
    };
    const std::vector<Case> cases = {
        {1, "regression.txt", false},      {4, "regression.txt", false},
        {3, "regression.txt", false},      {3, "regression.txt", true},
        {11, "1000 1500 100 0 50", false}, {12, "-0.0065", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.method) + (c.regressionAtSecondStep ? " regression" : ""));
        stations("2000 1 1 0 1 2 6\n2000 1 1 1 -10000 -10000 -10000\n");
        // The second record either marks its regression as missing or holds a constant 30. A blend
        // without station values must then give exactly 30, with no share taken off for the
        // missing part.
        writeRegression(dir.file("regression.txt"),
                        {{2000, 1, 1, 0, 10, 0, 0, 10, 0, 1e6, 10, 0, -10000, 0, 0},
                         {2000, 1, 1, 1, c.regressionAtSecondStep ? 30.0 : -10000.0, 0, 0, 30, 0,
                          1e6, 30, 0, -10000, 0, 0}});
        Section s;
        s.method = c.method;
        s.specific =
            std::string(c.specific) == "regression.txt" ? dir.file("regression.txt") : c.specific;
        s.lowerLimit = -60;
        s.lowerReplacement = -60;
        meteointerpol& m = build(s);
        m.setWarnings(0);
        // The fit belongs to one time step, so it is made after the record is loaded and before
        // the interpolation, and again after each advance.
        if (c.method == 11) m.fitElevationRegression(0);
        m.interpolate(0, 1, 1, 2000);
        std::vector<double> first;
        for (int r = 1; r <= kRows; ++r)
            for (int col = 1; col <= kCols; ++col) first.push_back(at(r, col));
        m.readNextData();
        if (c.method == 11) m.fitElevationRegression(0);
        m.interpolate(1, 1, 1, 2000);
        for (int r = 1; r <= kRows; ++r)
            for (int col = 1; col <= kCols; ++col) {
                // The saved grid is a flat list counted from 0, filled row by row: cell (2, 3) is
                // found at (2 - 1) * 4 + 3 - 1 = 6.
                const double before = first[static_cast<size_t>((r - 1) * kCols + col - 1)];
                if (r == 3 && col == 4)
                    EXPECT_EQ(at(r, col), -9999);  // outside the zones
                else if (c.regressionAtSecondStep)
                    EXPECT_EQ(at(r, col), 30) << r << " " << col;
                else
                    EXPECT_EQ(at(r, col), before) << r << " " << col;
            }
        m.deleteModule();
        object.reset();
    }
}

TEST_F(MeteoIntTest, RegressionFittedToStationsEachStep) {
    // Stations 100 m: 19, 300 m: 17, 500 m: 15: one line 20 - 0.01 z below L = 1000.
    stations("2000 1 1 0 19 17 15\n");
    Section s;
    s.method = 10;
    s.specific = "1000 1500 100 0 50";
    meteointerpol& m = build(s);
    // The fit uses the station values of the loaded record, so interpolate() finds the
    // coefficients of the same step.
    m.fitElevationRegression(0);
    m.interpolate(0, 1, 1, 2000);
    for (int c = 1; c <= 3; ++c) EXPECT_NEAR(at(1, c), 20 - 0.01 * cellZ(c), 1e-9);
    // The value at a point without position: the profile.
    std::vector<double> scratch(4);
    EXPECT_NEAR(m.interpolateAtPoint(scratch.data(), -9999, -9999, 700), 13, 1e-9);
}

TEST_F(MeteoIntTest, DatesEndOfDataStopAndRewind) {
    stations("2000 1 1 0 1 2 6\n2000 1 1 1 2 3 7\n2000 1 1 2 3 4 8\n");
    Section s;
    meteointerpol& m = build(s);
    // The first result is stored in order to show after the rewind that the same record gives the
    // same value again.
    const double first = [&] {
        m.interpolate(0, 1, 1, 2000);
        return at(2, 2);
    }();
    // The loaded record is still that of hour 0. Asking for hour 1 without an advance must stop
    // with an error and not silently use old values.
    EXPECT_EQ(codeOf([&] { m.interpolate(1, 1, 1, 2000); }), 52);
    EXPECT_NE(console.str().find("error in date columns of temperature"), std::string::npos);
    m.readNextData();
    m.interpolate(1, 1, 1, 2000);
    // The record of hour 2 still follows in the file, but the next advance has to report the end
    // because the actual date was made the last one.
    m.stopAfterActualDate();
    m.readNextData();
    EXPECT_TRUE(m.endOfData());
    m.rewind();
    EXPECT_FALSE(m.endOfData());
    // This call takes year, month, day and hour, unlike interpolate(). It moves the end beyond the
    // file, so that the reads below run to the last record: hours 1 and 2, then the end.
    m.setEndDate(2000, 12, 31, 23);
    m.readNextData();
    m.interpolate(0, 1, 1, 2000);
    EXPECT_EQ(at(2, 2), first);
    m.readNextData();
    m.readNextData();
    m.readNextData();
    EXPECT_TRUE(m.endOfData());
}

TEST_F(MeteoIntTest, SectionValuesOutOfTheirRange) {
    stations("2000 1 1 0 1 2 6\n");
    // The altitude line of this file has no value after the date columns, so the header describes
    // no station at all.
    writeFile(dir.file("nostations.txt"),
              "t\nYY MM DD HH\nYY MM DD HH 1 2\nYY MM DD HH 3 4\nn\n2000 1 1 0 g1.asc\n");
    const std::string additional = "\"AdditionalColumns=\" needs a number from 0 to 1000";
    struct Case {
        const char* label;
        std::function<void(Section&)> change;
        int code;
        std::string message;
    };
    // The returned function appends to the station line and keeps its own copy of the pointer,
    // which refers to a string literal and stays valid until the case is run.
    auto columns = [](const char* value) {
        return [value](Section& s) { s.stationLine += std::string(" AdditionalColumns=") + value; };
    };
    // File name and parameters are captured by copy, because the returned function runs later in
    // the loop, after the arguments of this call are gone.
    auto gridList = [&](const std::string& file, const std::string& mapping) {
        return [file, mapping, this](Section& s) {
            s.method = 9;
            s.stationLine = dir.file(file);
            s.specific = mapping;
        };
    };
    const std::vector<Case> cases = {
        {"negative additional columns", columns("-4"), 49, additional},
        {"additional columns no number", columns("many"), 49, additional},
        {"additional columns above 1000", columns("1001"), 49, additional},
        {"additional columns at the int limit", columns("2147483647"), 49, additional},
        {"additional columns beyond the long range", columns("99999999999999999999"), 49,
         additional},
        {"1000 additional columns are taken; the header then lacks labels", columns("1000"), 49,
         "line 2 is missing or has too few values"},
        {"nodata beyond the int range", [](Section& s) { s.nodata = "2147483648"; }, 17,
         "nodata value in [temperature] (beyond the int range)"},
        {"nodata nan", [](Section& s) { s.nodata = "nan"; }, 17, "nodata value in "},
        {"scaling inf", [](Section& s) { s.scaling = INFINITY; }, 17, "scaling factor for "},
        {"weight inf", [](Section& s) { s.weight = INFINITY; }, 17, "idw-weight in "},
        {"weight -9998", [](Section& s) { s.weight = -9998; }, 17,
         "idw-weight in [temperature] (above 0 and at most 1e6)"},
        {"weight 0 for inverse distance", [](Section& s) { s.weight = 0; }, 17,
         "idw-weight in [temperature] (above 0"},
        {"weight 0 for Thiessen polygons",
         [](Section& s) {
             // Thiessen polygons do not need the weight, so the value that is refused for inverse
             // distance has to pass here.
             s.method = 4;
             s.weight = 0;
         },
         0, ""},
        {"grid list whose line 2 names no station",
         gridList("nostations.txt", "8.9e-5 0.0767 127 6e-6 0.098"), 49,
         "error reading station description of " + dir.file("nostations.txt") +
             ": line 2 has no value"},
        {"GIF threshold beyond the int range",
         gridList("stations.txt", "8.9e-5 0.0767 2147483648 6e-6 0.098"), 49,
         "the required 5 GIF-Mapping parameters"},
        {"GIF factor nan", gridList("stations.txt", "nan 0.0767 127 6e-6 0.098"), 49,
         "the required 5 GIF-Mapping parameters"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The console is emptied for each case, so a message left by an earlier one cannot satisfy
        // the search. The case that expects success has an empty message, which find() matches in
        // any text.
        console.str("");
        Section s;
        c.change(s);
        EXPECT_EQ(buildCode(s), c.code);
        EXPECT_NE(console.str().find(c.message), std::string::npos) << console.str();
    }
}

TEST_F(MeteoIntTest, PointsFarOutsideTheGridAreMissing) {
    stations("2000 1 1 0 1 2 6\n");
    meteointerpol& m = build(Section());
    std::vector<double> scratch(4);
    // The grid index of such points has no int value; every station lies beyond the
    // maximum distance, so the value is missing (-N - 1).
    for (const double far : {1e300, -1e300, double(INFINITY), double(NAN)}) {
        SCOPED_TRACE(far);
        // The missing marker comes back as it is, although the lower limit of the section is
        // -1000: the replacement seen in the grid results is not applied to it here.
        EXPECT_EQ(m.interpolateAtPoint(scratch.data(), far, 1000, 0), -10000);
        EXPECT_EQ(m.interpolateAtPoint(scratch.data(), 1000, far, 0), -10000);
    }
    // On station 1 (1 unit away by the rule for a station on the point), the others > 2 km.
    EXPECT_NEAR(m.interpolateAtPoint(scratch.data(), 500, 2500, 0), 1, 1e-5);
}

TEST_F(MeteoIntTest, ReadyGridsFromAGridList) {
    const std::string grid =
        "ncols 4\nnrows 3\nxllcorner 0\nyllcorner 0\ncellsize 1000\n"
        "nodata_value -9999\n1 2 3 4\n5 6 7 8\n9 10 11 -9999\n";
    writeFile(dir.file("g1.asc"), grid);
    writeFile(dir.file("list.txt"),
              std::string(kStationHeader) + "2000 1 1 0 g1.asc\n2000 1 1 1 -9999\n");
    Section s;
    s.method = 9;
    s.stationLine = dir.file("list.txt");
    s.specific = "8.9e-5 0.0767 127 6e-6 0.098";
    // The factor makes it visible whether a repeated grid is scaled twice: cell (2, 4) holds 8 and
    // must be 80 in both steps, not 800 in the second.
    s.scaling = 10;
    meteointerpol& m = build(s);
    EXPECT_EQ(m.gifMapping.threshold, 127);
    m.interpolate(0, 1, 1, 2000);
    EXPECT_EQ(at(1, 1), 10);
    EXPECT_EQ(at(3, 3), 110);
    m.readNextData();
    m.interpolate(1, 1, 1, 2000);  // "-9999" repeats the last grid
    EXPECT_EQ(at(2, 4), 80);
}

TEST_F(MeteoIntTest, GridListStartingWithMinus9999) {
    writeFile(dir.file("list.txt"), std::string(kStationHeader) + "2000 1 1 0 -9999\n");
    Section s;
    s.method = 9;
    s.stationLine = dir.file("list.txt");
    s.specific = "8.9e-5 0.0767 127 6e-6 0.098";
    meteointerpol& m = build(s);
    // There is no earlier grid to repeat. Construction still succeeds, and the error is raised
    // when the first step is interpolated.
    EXPECT_EQ(codeOf([&] { m.interpolate(0, 1, 1, 2000); }), 1050);
}

TEST_F(MeteoIntTest, ScenarioGridPositionNextToTheResultMustBeFree) {
    stations("2000 1 1 0 1 2 6\n");
    // The result is at position 10 and the scenario grid needs the one after it, so naming entry
    // 11 blocks it before the construction.
    table[11].internalName = "taken";
    table.noteUsed(11);
    Section s;
    s.scenario = "1\n5 SzenMeth";
    // All twelve names are given, so the section itself is complete and the occupied position is
    // left as the reason for the error.
    for (int i = 1; i <= 12; ++i) s.scenario += "\ng.asc";
    EXPECT_EQ(buildCode(s), 12);
}

}  // namespace

namespace {

TEST_F(MeteoIntTest, BlendOfFittedRegressionAndInverseDistance) {
    stations("2000 1 1 0 19 17 15\n");
    Section s;
    s.method = 11;
    s.specific = "1000 1500 100 0 50";
    s.fraction = 0.25;
    meteointerpol& m = build(s);
    m.fitElevationRegression(0);
    m.interpolate(0, 1, 1, 2000);
    const double v[] = {0, 19, 17, 15};
    // The regression part reproduces 20 - 0.01 * z, while the inverse-distance part is computed
    // from the same three station values. The test covers all four columns, including 400 m, where
    // no station lies.
    for (int c = 1; c <= 4; ++c)
        EXPECT_NEAR(at(2, c), 0.75 * (20 - 0.01 * cellZ(c)) + 0.25 * idwByHand(v, 2, c, 2), 1e-9);
    double lower, upper, a[4], b[4];
    m.getRegressionParameters(1, lower, upper, a, b);
    // The lines cross inside the tolerance band: two segments, constant below 0 m.
    EXPECT_EQ(lower, 0);
    EXPECT_NEAR(a[1], 20, 1e-9);
    EXPECT_EQ(b[1], 0);
    EXPECT_NEAR(b[2], -0.01, 1e-12);
}

TEST_F(MeteoIntTest, RegressionParametersOfOtherMethodsAreMissing) {
    stations("2000 1 1 0 1 2 6\n");
    meteointerpol& m = build(Section{});
    double lower, upper, a[4], b[4];
    m.getRegressionParameters(1, lower, upper, a, b);
    // Entry 0 of both arrays is checked as well: the marker has to fill the arrays completely, so
    // a caller never reads uninitialised values.
    for (double q : {lower, upper, a[0], a[1], a[2], a[3], b[0], b[1], b[2], b[3]})
        EXPECT_EQ(q, -10000);
}

TEST_F(MeteoIntTest, ValueAtAPointMatchesTheCell) {
    stations("2000 1 1 0 1.5 2.25 6\n");
    for (int method : {1, 4}) {
        Section s;
        s.method = method;
        s.scaling = 3;
        meteointerpol& m = build(s);
        m.interpolate(0, 1, 1, 2000);
        std::vector<double> scratch(4);
        // The comparison is exact: with the coordinates of the cell centre the point interpolation
        // must take the same steps as the grid, including the scaling by 3.
        EXPECT_EQ(m.interpolateAtPoint(scratch.data(), cellX(3), cellY(2), cellZ(3)), at(2, 3));
        m.deleteModule();
        object.reset();
    }
}

TEST_F(MeteoIntTest, ResponseUnitsTakeTheirMasterCellsValue) {
    // Adds a grid by hand with both indices starting at 1. Name, data and noteUsed() go together
    // when an entry is filled, and the grid is also recorded in the fixture's list.
    auto add = [&](int position, const std::string& name, auto value) {
        Matrix g = owner.matrix(1, kRows, 1, kCols, kRows);
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= kCols; ++c) g[r][c] = value(r, c);
        table[position].internalName = name;
        table[position].data = g;
        table.noteUsed(position);
        grids.push_back(g);
    };
    // Row 1 forms unit 1 and rows 2 and 3 form unit 2. The grid added next marks one master cell
    // for each: (1, 1) and (2, 2).
    add(6, "HydrologicResponseUnits", [](int r, int) { return r == 1 ? 1.0 : 2.0; });
    add(7, "MasterHydrologicResponseUnits",
        [](int r, int c) { return (r == 1 && c == 1) || (r == 2 && c == 2) ? 1.0 : -9999.0; });
    // Entry 0 is left unused so that units can be addressed by their number. The last two values
    // of each entry agree with the row and column of its master cell.
    std::vector<hruentry> units(3);
    units[1] = {1, "", 1, 1};
    units[2] = {2, "", 2, 2};
    // Mode and list are part of setup and have to be set before build(), which passes setup to the
    // constructor.
    setup.hruMode = 1;
    setup.hruList = &units;
    stations("2000 1 1 0 1 2 6\n");
    meteointerpol& m = build(Section{});
    m.interpolate(0, 1, 1, 2000);
    const double v[] = {0, 1, 2, 6};
    const double master1 = idwByHand(v, 1, 1, 2), master2 = idwByHand(v, 2, 2, 2);
    for (int c = 1; c <= kCols; ++c) EXPECT_NEAR(at(1, c), master1, 1e-9);
    for (int r = 2; r <= 3; ++r)
        for (int c = 1; c <= kCols; ++c)
            if (!(r == 3 && c == 4)) {
                EXPECT_NEAR(at(r, c), master2, 1e-9) << r << " " << c;
            }
    // The cell belongs to unit 2, but being outside the zones counts more: it does not receive the
    // value of the master cell.
    EXPECT_EQ(at(3, 4), -9999);
}

TEST_F(MeteoIntTest, ScalingGridMultipliesEveryResult) {
    Matrix g = owner.matrix(1, kRows, 1, kCols, kRows);
    for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= kCols; ++c) g[r][c] = c == 1 ? 2 : 1;
    // The part after the underscore is the name of the input, which ties this grid to the
    // temperature section.
    table[6].internalName = "ScalingGrid_temperature";
    table[6].data = g;
    table.noteUsed(6);
    grids.push_back(g);
    stations("2000 1 1 0 4 4 4\n");
    Section s;
    s.scaling = 1.5;
    s.upperLimit = 8;
    s.upperReplacement = 8;
    meteointerpol& m = build(s);
    m.interpolate(0, 1, 1, 2000);
    // This fixes the order of the steps: 4 * 1.5 = 6 stays below the limit 8, then the grid
    // doubles it to 12. With the limit applied last the result would be 8.
    EXPECT_EQ(at(2, 1), 12);  // 4 * 1.5, below the limit, then times 2
    EXPECT_EQ(at(2, 2), 6);
}

TEST_F(MeteoIntTest, MonthlyScenarioGridsAreAddedAndChangeWithTheMonth) {
    auto gridWith = [](double value) {
        std::ostringstream g;
        g << "ncols 4\nnrows 3\nxllcorner 0\nyllcorner 0\ncellsize 1000\nnodata_value -9999\n";
        for (int r = 1; r <= kRows; ++r)
            g << value << " " << value << " " << value << " " << value << "\n";
        return g.str();
    };
    std::ostringstream names;
    for (int month = 1; month <= 12; ++month) {
        std::ostringstream file;
        file << "scenario" << month << ".asc";
        writeFile(dir.file(file.str()), gridWith(month * 10));
        // Each name is preceded by a line break, so the list can follow the SzenMeth line directly
        // and the twelfth name is followed by the SzenUse label.
        names << "\n" << file.str();
    }
    stations("2000 1 31 23 4 4 4\n2000 2 1 0 4 4 4\n");
    setup.startDate.hour = 23;
    setup.startDate.day = 31;
    Section s;
    s.scenario = "1\n6 SzenMeth" + names.str();
    meteointerpol& m = build(s);
    EXPECT_EQ(table[11].internalName, "scenariogrid_temperature");
    m.interpolate(23, 31, 1, 2000);
    EXPECT_EQ(at(1, 2), 4 + 10);
    m.readNextData();
    // The step from 31 January 23 h to 1 February 0 h crosses the month, so the grid with 20 has
    // to replace the one with 10 and not be added to it.
    m.interpolate(0, 1, 2, 2000);
    EXPECT_EQ(at(1, 2), 4 + 20);
    m.deleteModule();
    EXPECT_TRUE(table[11].isFree());
    EXPECT_TRUE(table[10].isFree());
    object.reset();
}

TEST_F(MeteoIntTest, RegressionRecordMissingForAStationRowStopsWithBothDates) {
    stations("2000 1 1 0 1 2 6\n2000 1 1 1 1 2 6\n");
    writeRegression(dir.file("regression.txt"),
                    {{2000, 1, 1, 0, 10, 0, 0, 10, 0, 1e6, 10, 0, -10000, 0, 0},
                     {2000, 1, 1, 2, 10, 0, 0, 10, 0, 1e6, 10, 0, -10000, 0, 0}});
    Section s;
    s.method = 3;
    s.specific = dir.file("regression.txt");
    meteointerpol& m = build(s);
    // Method 3 reads both files in step. The regression file goes from hour 0 to hour 2 while the
    // stations are at hour 1, which stops the advance itself; a record marked as missing would
    // have been accepted.
    EXPECT_EQ(codeOf([&] { m.readNextData(); }), 52);
    EXPECT_NE(console.str().find("1.1.2000 1 h\n\nbut date from regres file "), std::string::npos);
    EXPECT_NE(console.str().find("1.1.2000 2 h\n"), std::string::npos);
}

TEST_F(MeteoIntTest, ProgressLineEveryOutputInterval) {
    stations("2000 1 1 0 1 2 6\n2000 1 1 12 1 2 6\n2000 1 2 0 1 2 6\n");
    // With an interval of 24 hours the steps at 0 h of both days print a line, and the one at 12 h
    // in between prints nothing.
    setup.outputInterval = 24;
    meteointerpol& m = build(Section{});
    m.interpolate(0, 1, 1, 2000);
    m.readNextData();
    m.interpolate(12, 1, 1, 2000);
    m.readNextData();
    m.interpolate(0, 2, 1, 2000);
    const std::string text = console.str();
    EXPECT_NE(text.find("         temperature 1.1.2000 0. h \n"), std::string::npos) << text;
    EXPECT_EQ(text.find("1.1.2000 12. h"), std::string::npos);
    EXPECT_NE(text.find("temperature 2.1.2000 0. h \n"), std::string::npos);
}

TEST_F(MeteoIntTest, StationFilesWithTwoDigitYearsAndAdditionalColumns) {
    writeFile(dir.file("stations.txt"),
              "t\nYY MM DD HH id 100 300 500\nYY MM DD HH id 500 3500 500\n"
              "YY MM DD HH id 2500 2500 500\nnames\n99 12 31 23 a 9 9 9\n2000 1 1 0 b 1 2 6\n"
              "0 0 0 0 end\n");
    setup.startDate.hour = 23;
    setup.startDate.day = 31;
    setup.startDate.month = 12;
    setup.startDate.year = 1999;
    Section s;
    // The option tells the reader to skip one column between the date and the values, in the
    // header lines as well as in the data rows. Without it the text in that column would stand
    // where the first value is expected.
    s.stationLine = "stations.txt AdditionalColumns=1";
    s.method = 4;
    meteointerpol& m = build(s);
    EXPECT_EQ(m.stations[0].additionalColumns, 1);
    // The two-digit year 99 is read as 1999, so the four-digit date matches the record. The
    // following row already has a four-digit year, and both forms work in one file.
    m.interpolate(23, 31, 12, 1999);
    EXPECT_EQ(at(1, 1), 9);
    m.readNextData();
    long h, d, mo, y;
    m.getActualDate(h, d, mo, y);
    EXPECT_EQ(y, 2000);
    EXPECT_EQ(d, 1);
    // The row of zeros is an end mark. Reading it sets the end of data and does not deliver a
    // record.
    m.readNextData();
    EXPECT_TRUE(m.endOfData());
}

}  // namespace

namespace {

TEST_F(MeteoIntTest, TwoStationFilesMustDescribeTheSameStations) {
    stations("2000 1 1 0 1 2 6\n2000 1 1 1 1 2 6\n");
    // The first two cases differ in the station description and already fail in the constructor.
    // The third has equal headers and an equal first row, so its difference appears only when the
    // files are advanced.
    struct Case {
        const char* header;
        const char* rows;
        int constructionCode;
        const char* message;
    } cases[] = {
        {"t\nY M D H 100 300\nY M D H 500 3500\nY M D H 2500 2500\nn\n", "2000 1 1 0 0 0\n", 73,
         "contain a different number of stations \n(2 and 3, resp.)"},
        {"t\nY M D H 100 301 500\nY M D H 500 3500 500\nY M D H 2500 2500 500\nn\n",
         "2000 1 1 0 0 0 0\n", 73, "Altitude and/or coordinates of station 2 are different"},
        {kStationHeader, "2000 1 1 0 0 0 0\n2000 1 1 2 0 0 0\n", 0,
         "file " /* the row dates disagree at the first advance */},
    };
    for (const Case& c : cases) {
        writeFile(dir.file("stations2.txt"), std::string(c.header) + c.rows);
        Section s;
        s.method = 6;
        // Two station files are given as two lines in one string. The first already has its full
        // path, so sectionText() leaves the string unchanged and both paths must be complete here.
        s.stationLine = dir.file("stations.txt") + "\n" + dir.file("stations2.txt");
        EXPECT_EQ(buildCode(s), c.constructionCode) << c.message;
        if (c.constructionCode == 0) {
            meteointerpol& m = build(s);
            // Both files advance together, the first to hour 1 and the second to hour 2. The rows
            // must agree in date, because the values of both are used for the same step.
            EXPECT_EQ(codeOf([&] { m.readNextData(); }), 73);
            EXPECT_NE(console.str().find("error reading date from stationfiles:"),
                      std::string::npos);
            EXPECT_NE(console.str().find("stations2.txt: YYYY=2000, MM=1, DD=1, HH=2"),
                      std::string::npos);
        } else {
            EXPECT_NE(console.str().find(c.message), std::string::npos) << c.message;
        }
    }
}

}  // namespace
