// Precipitation correction: the factor rule, the refit of the elevation regression with
// its sample counts and joining, station values corrected with the temperature input,
// and the grid correction.
#include "meteo/precicorr.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <sstream>
#include <vector>

#include "core/diagstream.h"
#include "core/korvoerror.h"
#include "meteo/meteoint.h"
#include "support/testsupport.h"

namespace {

using testsupport::TempDir;
using testsupport::writeFile;

TEST(PrecipitationFactors, RainSnowWindAndMissingValues) {
    PrecipitationFactors f;
    f.threshold = 0;
    f.rainConstant = 1.1;
    f.rainSlope = 0.02;
    f.snowConstant = 1.3;
    f.snowSlope = 0.1;
    struct Case {
        const char* what;
        double p;
        bool hasTemperature;
        double t, w, expected;
    } cases[] = {
        {"rain with wind 5: factor 1.2", 10, true, 3, 5, 12},
        {"temperature at the threshold is snow", 10, true, 0, 5, 10 * (0.1 * 5 + 1.3)},
        {"below the threshold", 4, true, -7, 2, 4 * (0.1 * 2 + 1.3)},
        {"no temperature: rain", 10, false, -20, 5, 12},
        {"no wind: the constant", 10, true, 5, 0, 11},
        {"missing value stays", -10000, true, 5, 5, -10000},
        {"smallest valid value is corrected", -9999, true, 5, 0, -9999 * 1.1},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(f.correct(c.p, c.hasTemperature, c.t, c.w, 9999), c.expected, 1e-9) << c.what;
}

// The correction as a constant factor, with the elevations sampled.
struct Recorder {
    double factor;
    std::vector<double> z;
    double operator()(double elevation, double p) {
        z.push_back(elevation);
        return p * factor;
    }
};

TEST(RegressionRefit, SampleCountsLinesAndJoining) {
    RegressionLines r;
    r.lower = 500;
    r.upper = 1500;
    r.a[1] = 2, r.b[1] = 0.004;
    r.a[2] = 1, r.b[2] = 0.006;
    r.a[3] = 5, r.b[3] = 0.002;
    Recorder rec{1.25, {}};
    int counts[3];
    refitRegression(r, 2000, std::ref(rec), counts);
    // 0 to 500 in steps of 50, and 1500 to 3000 (twice the upper inversion) in steps of 50.
    EXPECT_EQ(counts[0], 11);
    EXPECT_EQ(counts[1], 0);
    EXPECT_EQ(counts[2], 31);
    EXPECT_EQ(rec.z.front(), 0);
    EXPECT_EQ(rec.z[10], 500);
    EXPECT_EQ(rec.z.back(), 3000);
    // A constant factor scales the sampled lines exactly.
    EXPECT_NEAR(r.a[1], 2.5, 1e-12);
    EXPECT_NEAR(r.b[1], 0.005, 1e-15);
    EXPECT_NEAR(r.a[3], 6.25, 1e-10);
    EXPECT_NEAR(r.b[3], 0.0025, 1e-14);
    // The middle joins the lower line at 500 (5.0) and the upper one at 1500 (10.0).
    EXPECT_NEAR(r.b[2], (10.0 - 5.0) / 1000, 1e-12);
    EXPECT_NEAR(r.a[2] + r.b[2] * 500, 5.0, 1e-9);
    EXPECT_EQ(r.upper, 1500);
}

TEST(RegressionRefit, WithoutLowerInversion) {
    struct Case {
        const char* what;
        double lower, upper;
        int lowerCount, middleCount, upperCount;
        double newUpper;
    } cases[] = {
        // Middle 0..1000 refitted, then the new upper inversion where middle and upper meet.
        {"middle segment", 0, 1000, 0, 11, 11, -1},
        // Nothing below the upper inversion is refitted.
        {"no inversions", 0, 0, 0, 0, 11, -1},
        // Equal inversions: the joining is skipped and the middle stays.
        {"equal inversions", 800, 800, 11, 0, 11, 800},
    };
    for (const Case& c : cases) {
        RegressionLines r;
        r.lower = c.lower;
        r.upper = c.upper;
        r.a[1] = 1, r.b[1] = 0.003;
        r.a[2] = 1, r.b[2] = 0.004;
        r.a[3] = 3, r.b[3] = 0.001;
        Recorder rec{2, {}};
        int counts[3];
        refitRegression(r, 2000, std::ref(rec), counts);
        EXPECT_EQ(counts[0], c.lowerCount) << c.what;
        EXPECT_EQ(counts[1], c.middleCount) << c.what;
        EXPECT_EQ(counts[2], c.upperCount) << c.what;
        if (c.lower > 0) {
            EXPECT_EQ(r.a[2], 1) << c.what;
            EXPECT_EQ(r.b[2], 0.004) << c.what;
            EXPECT_EQ(r.upper, c.newUpper) << c.what;
        } else {
            // Intersection of the (refitted or kept) middle and upper lines.
            EXPECT_NEAR(r.upper, (r.a[2] - r.a[3]) / (r.b[3] - r.b[2]), 1e-9) << c.what;
        }
    }
}

// Interpolators of precipitation and temperature (Thiessen, three stations) over 2 x 2
// cells of 1000 m, and the correction section.
class PrecicorrTest : public ::testing::Test {
  protected:
    PrecicorrTest() : diag(console, dir.file("diag.xml"), 4) {
        owner.diag = &diag;
        auto add = [&](int position, const std::string& name, double value) {
            Matrix m = owner.matrix(1, 2, 1, 2, 2);
            for (int r = 1; r <= 2; ++r)
                for (int c = 1; c <= 2; ++c) m[r][c] = value;
            gridrecord& g = table[position];
            g.internalName = name;
            g.fileName = name;
            g.data = m;
            table.noteUsed(position);
            grids.push_back(m);
            return m;
        };
        zones = add(1, "zones", 1);
        add(2, "[elevation_model]", 300);
        add(3, "RelCellArea", 1);
        Matrix cx = add(4, "CoordX", 0), cy = add(5, "CoordY", 0);
        for (int r = 1; r <= 2; ++r)
            for (int c = 1; c <= 2; ++c) {
                cx[r][c] = (c - 0.5) * 1000;
                cy[r][c] = (2 - r + 0.5) * 1000;
            }
        columns.assign(3, ColumnRange{1, 2});
        zoneIndexOf[1] = 1;
        zoneTable[1].zonenwert = 1;
        setup.diag = &diag;
        setup.controlFilePath = dir.file("run.ctl");
        setup.ncols = setup.nrows = setup.lastRow = 2;
        setup.cellsize = 1000;
        setup.gridTable = &table;
        setup.zoneIndex = zoneIndexOf;
        setup.zoneTable = zoneTable;
        setup.validColumns = columns.data();
        setup.zoneCount = setup.maxZoneCode = 1;
        setup.startDate = {0, 1, 1, 2000};
        setup.endDate = {23, 31, 12, 2000};
        setup.inputDirectory = setup.outputDirectory = dir.path().string() + "/";
    }
    ~PrecicorrTest() override {
        if (correction) correction->deleteModule();
        for (auto& i : inputs) i->deleteModule();
        inputs.clear();
        for (Matrix m : grids) owner.freeMatrix(m, 1, 2, 1, 2);
    }

    static std::string inputSection(const std::string& name, const std::string& file,
                                    int method = 4,
                                    const std::string& specific = "regression.txt") {
        return "[" + name + "]\n" + std::to_string(method) + " method\n" + file + "\n" + specific +
               "\nr.asc\n0\n1 scaling\ns.txt 0\n9999 nodata\n2\n0\n1e6\n0\n1\n"
               "-1e6\n-1e6\n1e6\n1e6\n0\n";
    }
    void stationFile(const std::string& file, const std::string& values) {
        writeFile(dir.file(file),
                  "s\nYY MM DD HH 100 200 300\nYY MM DD HH 500 1500 1000\n"
                  "YY MM DD HH 500 500 1500\nYY MM DD HH a b c\n2000 1 1 0 " +
                      values + "\n");
    }
    void build(const std::string& correctionSection, bool withTemperature = true,
               const std::string& precipitationSection = "") {
        std::string text = precipitationSection.empty()
                               ? inputSection("precipitation", dir.file("p.txt"))
                               : precipitationSection;
        if (withTemperature) text += inputSection("temperature", dir.file("t.txt"));
        writeFile(setup.controlFilePath, text + correctionSection);
        int status = -1;
        inputs.push_back(std::make_unique<meteointerpol>(status, setup, "precipitation", 10));
        ASSERT_EQ(status, 0) << console.str();
        if (withTemperature) {
            inputs.push_back(std::make_unique<meteointerpol>(status, setup, "temperature", 11));
            ASSERT_EQ(status, 0) << console.str();
        }
        correction = std::make_unique<precicorrclass>(status, setup, inputs);
        ASSERT_EQ(status, 0) << console.str();
        correction->setMaxElevation(300);
    }
    static std::string section(int doIt) {
        return "[precipitation_correction]\n" + std::to_string(doIt) +
               " do_it\n0 threshold\n1.1 rain constant\n0.02 rain slope\n1.3 snow constant\n"
               "0.1 snow slope\n";
    }

    TempDir dir;
    std::ostringstream console;
    diagstream diag;
    memory_handling owner;
    GridTable table;
    std::vector<Matrix> grids;
    Matrix zones = nullptr;
    std::vector<ColumnRange> columns;
    int zoneIndexOf[2] = {0, 1};
    zonerecord zoneTable[2];
    ModelSetup setup;
    std::vector<std::unique_ptr<meteointerpol>> inputs;
    std::unique_ptr<precicorrclass> correction;
};

TEST_F(PrecicorrTest, StationValuesByTheTemperatureAtEachStation) {
    stationFile("p.txt", "10 10 -10000");
    stationFile("t.txt", "5 -3 0");
    build(section(1));
    correction->correctStationData();
    const std::vector<double>& v = inputs[0]->stations[0].values;
    EXPECT_NEAR(v[1], 11, 1e-12);  // rain, no wind: the rain constant
    EXPECT_NEAR(v[2], 13, 1e-12);  // snow
    EXPECT_EQ(v[3], -10000);       // missing stays
    // The grid correction takes the temperature of each cell.
    inputs[0]->interpolate(0, 1, 1, 2000);
    inputs[1]->interpolate(0, 1, 1, 2000);
    const double before = inputs[0]->resultGrid[2][1];
    correction->correctGrid();
    const double t = inputs[1]->resultGrid[2][1];
    EXPECT_NEAR(inputs[0]->resultGrid[2][1], before * (t > 0 ? 1.1 : 1.3), 1e-12);
}

// A temperature cell below -N (no station in reach) counts as rain in the grid
// correction, as a missing station temperature does in the station correction.
TEST_F(PrecicorrTest, MissingTemperatureIsRainInBothCorrections) {
    stationFile("p.txt", "10 10 10");
    stationFile("t.txt", "-10000 -10000 -10000");
    build(section(1));
    inputs[0]->interpolate(0, 1, 1, 2000);
    inputs[1]->interpolate(0, 1, 1, 2000);
    inputs[1]->resultGrid[1][1] = -10000;  // the kernels' marker -N-1
    inputs[1]->resultGrid[1][2] = -5;
    correction->correctGrid();
    // Rain without wind: 10 x the rain constant 1.1; snow gives 13.
    EXPECT_NEAR(inputs[0]->resultGrid[1][1], 11, 1e-12);
    EXPECT_NEAR(inputs[0]->resultGrid[1][2], 13, 1e-12);
    correction->correctStationData();
    EXPECT_NEAR(inputs[0]->stations[0].values[2], 11, 1e-12);
}

TEST_F(PrecicorrTest, SwitchedOffChangesNothing) {
    stationFile("p.txt", "10 10 10");
    stationFile("t.txt", "-5 -5 -5");
    build(section(0));
    correction->correctStationData();
    inputs[0]->interpolate(0, 1, 1, 2000);
    correction->correctGrid();
    EXPECT_EQ(inputs[0]->stations[0].values[1], 10);
    EXPECT_EQ(inputs[0]->resultGrid[1][1], 10);
}

TEST_F(PrecicorrTest, WithoutTemperatureAllPrecipitationIsRain) {
    stationFile("p.txt", "10 20 30");
    build(section(1), false);
    EXPECT_TRUE(correction->temperatureAbsent);
    correction->correctStationData();
    EXPECT_NEAR(inputs[0]->stations[0].values[3], 33, 1e-12);
}

TEST_F(PrecicorrTest, RegressionOfTheStepIsRefittedToTheCorrectedProfile) {
    stationFile("p.txt", "2 3 4");
    build(section(1), false,
          inputSection("precipitation", dir.file("p.txt"), 10, "1000 1500 100 0 50"));
    meteointerpol& p = *inputs[0];
    p.fitElevationRegression(0);
    // The step's regression: no lower break, middle 1 + 0.01 z up to 1000 m, upper
    // 6 + 0.005 z (the two meet at 1000 m).
    const double a[4] = {0, 0.5, 1, 6}, b[4] = {0, 0.002, 0.01, 0.005};
    p.setRegressionParameters(1, a, b, 1000);
    double lower = -1, upper = 0, a2[4], b2[4];
    p.getRegressionParameters(1, lower, upper, a2, b2);
    ASSERT_EQ(lower, 0);
    correction->setMaxElevation(2000);
    correction->correctStationData();
    p.getRegressionParameters(1, lower, upper, a2, b2);
    // Without temperature and wind the factor is the rain constant 1.1 at every elevation:
    // the middle (0..1000 m) and upper (1000..2000 m) samples lie on 1.1 times the lines.
    EXPECT_EQ(a2[1], 0.5);
    EXPECT_EQ(b2[1], 0.002);
    EXPECT_NEAR(a2[2], 1.1, 1e-9);
    EXPECT_NEAR(b2[2], 0.011, 1e-12);
    EXPECT_NEAR(a2[3], 6.6, 1e-9);
    EXPECT_NEAR(b2[3], 0.0055, 1e-12);
    // The new upper break is where the refitted lines meet: still 1000 m.
    EXPECT_NEAR(upper, (1.1 - 6.6) / (0.0055 - 0.011), 1e-6);
    // Method 10 keeps its station values; its regression carries the correction.
    EXPECT_EQ(p.stations[0].values[1], 2);
}

TEST_F(PrecicorrTest, GridOutsideTheZonesKeepsNodata) {
    stationFile("p.txt", "10 10 10");
    stationFile("t.txt", "5 5 5");
    zones[1][2] = -9999;
    build(section(1));
    inputs[0]->interpolate(0, 1, 1, 2000);
    inputs[1]->interpolate(0, 1, 1, 2000);
    correction->correctGrid();
    EXPECT_EQ(inputs[0]->resultGrid[1][2], -9999);
    EXPECT_NEAR(inputs[0]->resultGrid[1][1], 11, 1e-12);
}

TEST_F(PrecicorrTest, NoPrecipitationAnywhereSwitchesTheCorrectionOff) {
    const std::string cwd = std::filesystem::current_path().string();
    std::filesystem::current_path(dir.path());
    writeFile(setup.controlFilePath, section(1));
    int status = -1;
    correction = std::make_unique<precicorrclass>(status, setup, inputs);
    std::filesystem::current_path(cwd);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(correction->doIt, 0);
    EXPECT_EQ(testsupport::readFile(dir.file("modell_0.log")),
              "no precipitation correction will be done since precipitation was not found in " +
                  setup.controlFilePath + "!\n\n");
}

TEST_F(PrecicorrTest, MissingSectionValue) {
    writeFile(setup.controlFilePath, "[precipitation_correction]\n1\n0\n1.1\n");
    int status = -1;
    correction = std::make_unique<precicorrclass>(status, setup, inputs);
    EXPECT_EQ(status, 17);
    EXPECT_NE(console.str().find("Anstieg Regen fuer"), std::string::npos) << console.str();
}

}  // namespace
