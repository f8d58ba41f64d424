// Whole model runs of the korvo program on the example basin and on small variants of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "core/solargeometry.h"
#include "support/testsupport.h"

namespace {

namespace fs = std::filesystem;
using testsupport::readFile;
using testsupport::runKorvo;
using testsupport::TempDir;
using testsupport::writeFile;

// A copy of the example basin in a fresh folder.
class BasinRun : public ::testing::Test {
  protected:
    BasinRun() { testsupport::copyExampleBasin(dir.path()); }

    std::string control() const { return readFile(dir.file("basin.ctl")); }
    // Writes a variant of the example control file with one text replaced.
    void writeVariant(const std::string& name, const std::string& from, const std::string& to) {
        std::string text = control();
        const size_t pos = text.find(from);
        ASSERT_NE(pos, std::string::npos) << from;
        text.replace(pos, from.size(), to);
        writeFile(dir.file(name), text);
    }
    // Runs korvo here; two threads unless env says otherwise, so that parallel test
    // programs do not oversubscribe the machine.
    testsupport::RunResult run(const std::vector<std::string>& args,
                               std::vector<std::string> env = {}) {
        env.insert(env.begin(), "OMP_NUM_THREADS=2");
        return runKorvo(args, dir.path().string(), "", env);
    }

    TempDir dir;
};

// The model's equation of time (minutes, months 0..13) and month lengths.
const double kEquationOfTime[14] = {11.3, -3.2, -13.6, -12.6, -4.2, 2.8,  2.5,
                                    -3.5, -6.3, -0.3,  10,    16.4, 11.3, -3.2};
const int kDaysPerMonth[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

struct Grid {
    int ncols = 0, nrows = 0;
    double xll = 0, yll = 0, cellsize = 0, nodata = 0;
    std::vector<double> values;  // row 1 first
    double at(int row, int col) const {
        return values[static_cast<size_t>((row - 1) * ncols + col - 1)];
    }
};

Grid readAsciiGrid(const std::string& path) {
    std::istringstream in(readFile(path));
    Grid g;
    std::string word;
    in >> word >> g.ncols >> word >> g.nrows >> word >> g.xll >> word >> g.yll >> word >>
        g.cellsize >> word >> g.nodata;
    g.values.resize(static_cast<size_t>(g.ncols * g.nrows));
    for (double& v : g.values) in >> v;
    return g;
}

struct Station {
    double z, x, y;
};

// The stations and the data rows of a station file (without additional columns).
struct StationData {
    std::vector<Station> stations;
    std::vector<std::vector<double>> rows;  // year, month, day, hour, values...
};

StationData readStationFile(const std::string& path) {
    std::istringstream in(readFile(path));
    std::string line;
    std::getline(in, line);
    std::vector<std::vector<double>> header(3);
    for (auto& values : header) {
        std::getline(in, line);
        std::istringstream words(line);
        std::string w;
        for (int i = 0; i < 4; ++i) words >> w;
        double v;
        while (words >> v) values.push_back(v);
    }
    StationData data;
    for (size_t k = 0; k < header[0].size(); ++k)
        data.stations.push_back({header[0][k], header[1][k], header[2][k]});
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::vector<double> row;
        double v;
        while (words >> v) row.push_back(v);
        if (!row.empty()) data.rows.push_back(row);
    }
    return data;
}

// Inverse distance with weight 2 at (x, y), computed here independently.
double inverseDistance(const StationData& data, const std::vector<double>& row, double x,
                       double y) {
    double sum = 0, weights = 0;
    for (size_t k = 0; k < data.stations.size(); ++k) {
        double d2 = std::pow(data.stations[k].x - x, 2) + std::pow(data.stations[k].y - y, 2);
        if (d2 == 0) d2 = 1;
        sum += row[4 + k] / d2;
        weights += 1 / d2;
    }
    return sum / weights;
}

// Data lines of a statistics file (after its three header lines), split into numbers.
std::vector<std::vector<double>> statisticsLines(const std::string& path) {
    std::istringstream in(readFile(path));
    std::string line;
    for (int i = 0; i < 3; ++i) std::getline(in, line);
    std::vector<std::vector<double>> lines;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::vector<double> values;
        double v;
        while (words >> v) values.push_back(v);
        if (!values.empty()) lines.push_back(values);
    }
    return lines;
}

// Means of value(x, y) over the cells of zones 1..3 (entries 1..3) and over the whole basin
// (entry 0), with each cell at its lower-left corner, as the model places it.
template <class Value>
std::array<double, 4> zoneMeans(const Grid& zones, Value value) {
    double sums[4] = {0, 0, 0, 0};
    int cells[4] = {0, 0, 0, 0};
    for (int r = 1; r <= zones.nrows; ++r)
        for (int c = 1; c <= zones.ncols; ++c) {
            const int zone = static_cast<int>(zones.at(r, c));
            if (zone < 1) continue;
            sums[zone] += value(zones.xll + (c - 1) * zones.cellsize,
                                zones.yll + (zones.nrows - r) * zones.cellsize);
            ++cells[zone];
        }
    return {(sums[1] + sums[2] + sums[3]) / (cells[1] + cells[2] + cells[3]), sums[1] / cells[1],
            sums[2] / cells[2], sums[3] / cells[3]};
}

TEST_F(BasinRun, ExampleBasinMatchesIndependentValues) {
    const auto r = run({"basin.ctl"});
    ASSERT_EQ(r.exitStatus, 0) << r.output;
    EXPECT_NE(r.output.find("end of initialization reached..."), std::string::npos);
    EXPECT_NE(r.output.find("exitcode 0"), std::string::npos);

    // Precipitation: the station values are corrected (factor 1.05 for rain, 1.25 for snow,
    // by the temperature at the station, no wind) and then interpolated by inverse
    // distance; the zone means of every hour follow from that, computed here. The model
    // places a cell at its lower-left corner.
    const Grid zones = readAsciiGrid(dir.file("zones.asc"));
    const StationData rain = readStationFile(dir.file("precipitation.dat"));
    const StationData air = readStationFile(dir.file("temperature.dat"));
    const auto rainLines = statisticsLines(dir.file("output/precipitation.stat"));
    ASSERT_EQ(rain.rows.size(), 72u);
    ASSERT_EQ(rainLines.size(), 72u);
    auto cornerX = [&](int col) { return zones.xll + (col - 1) * zones.cellsize; };
    auto cornerY = [&](int row) { return zones.yll + (zones.nrows - row) * zones.cellsize; };
    std::vector<double> corrected;
    int wetHours = 0;
    for (size_t hour = 0; hour < 72; ++hour) {
        std::vector<double> row = rain.rows[hour];
        for (size_t k = 0; k < rain.stations.size(); ++k) {
            const double t =
                inverseDistance(air, air.rows[hour], air.stations[k].x, air.stations[k].y);
            row[4 + k] *= t > 0.5 ? 1.05 : 1.25;
        }
        const auto means =
            zoneMeans(zones, [&](double x, double y) { return inverseDistance(rain, row, x, y); });
        for (size_t zone = 1; zone <= 3; ++zone)
            EXPECT_NEAR(rainLines[hour][3 + zone], means[zone], 6e-4)
                << "hour " << hour << " zone " << zone;
        if (means[1] > 0) ++wetHours;
        if (hour == 71) corrected = row;
    }
    EXPECT_GT(wetHours, 10);
    const Grid precipitation = readAsciiGrid(dir.file("output/precipitation.asc"));
    for (auto [row, col] : {std::pair{15, 22}, std::pair{5, 10}, std::pair{25, 30}})
        EXPECT_NEAR(precipitation.at(row, col),
                    inverseDistance(rain, corrected, cornerX(col), cornerY(row)), 1e-4)
            << row << "/" << col;

    // The zone means of the temperature statistics: 72 lines, the last one the plain mean
    // of the last temperature grid over each zone (all cells weigh the same here).
    const Grid temperature = readAsciiGrid(dir.file("output/temperature.asc"));
    const auto lines = statisticsLines(dir.file("output/temperature.stat"));
    ASSERT_EQ(lines.size(), 72u);
    EXPECT_EQ(lines.back()[0], 2024);
    EXPECT_EQ(lines.back()[1], 2);
    EXPECT_EQ(lines.back()[2], 29);
    EXPECT_EQ(lines.back()[3], 24);
    double total = 0;
    int totalCells = 0;
    for (int zone = 1; zone <= 3; ++zone) {
        double sum = 0;
        int cells = 0;
        for (int row = 1; row <= zones.nrows; ++row)
            for (int col = 1; col <= zones.ncols; ++col)
                if (zones.at(row, col) == zone) {
                    sum += temperature.at(row, col);
                    ++cells;
                }
        EXPECT_NEAR(lines.back()[3 + static_cast<size_t>(zone)], sum / cells, 6e-4) << zone;
        total += sum;
        totalCells += cells;
    }
    EXPECT_NEAR(lines.back()[7], total / totalCells, 6e-4);

    // The mean grid of the run (write code 53) is the mean of the 72 hourly grids; its
    // zone-1 mean equals the mean of the 72 zone-1 statistics values.
    const Grid mean = readAsciiGrid(dir.file("output/temperature.mit"));
    double statMean = 0;
    for (const auto& line : lines) statMean += line[4] / 72.0;
    double gridMean = 0;
    int cells = 0;
    for (int row = 1; row <= zones.nrows; ++row)
        for (int col = 1; col <= zones.ncols; ++col)
            if (zones.at(row, col) == 1) {
                gridMean += mean.at(row, col);
                ++cells;
            }
    EXPECT_NEAR(gridMean / cells, statMean, 1e-3);

    // The radiation correction of the last step (23 to 24 h on 29 February): the sun is
    // below the horizon all hour (at 23:30 it stands about 50 degrees below), so no direct
    // radiation reaches any cell and every factor of the basin is 0.
    const Grid lastFactors = readAsciiGrid(dir.file("output/exkorr.asc"));
    for (size_t i = 0; i < zones.values.size(); ++i) {
        if (zones.values[i] == zones.nodata) continue;
        EXPECT_EQ(lastFactors.values[i], 0) << i;
    }

    // The leaf area index on 29 February lies between the autumn and spring fix points of
    // equal value: 0.5 for the alpine meadow, 1 for the grassland, 9 for the forest, 0.5
    // for the arable land.
    const Grid lai = readAsciiGrid(dir.file("output/lai1.asc"));
    const Grid landuse = readAsciiGrid(dir.file("landuse.asc"));
    const double winterLai[] = {0, 0.5, 1.0, 9.0, 0.5};
    for (size_t i = 0; i < landuse.values.size(); ++i) {
        const double code = landuse.values[i];
        if (code > 0) {
            EXPECT_DOUBLE_EQ(lai.values[i], winterLai[static_cast<int>(code)]) << i;
        }
    }
}

TEST_F(BasinRun, RoutingSetUpWritesTheChannelTablesOfTheExample) {
    const auto r = run({"basin.ctl"});
    ASSERT_EQ(r.exitStatus, 0) << r.output;
    for (const char* entry :
         {"number inbetween areas (routings)    : 2", "so the total of routingchannels is   : 2",
          " free memory TG 1, --> SPs... 1  Rest...",
          " free memory TG 3, OL 1 (Subb. 1), OL 2 (Subb. 2), (only ZL's), --> ZLs... 1,, --> "
          "ALs... 1, Rest..."})
        EXPECT_NE(r.output.find(entry), std::string::npos) << entry;
    for (int code : {1, 2}) {
        const std::string text = readFile(dir.file("wq_table.00" + std::to_string(code)));
        EXPECT_EQ(text.rfind("waterlevel-discharge-table for the channel of subbasin " +
                                 std::to_string(code) + " to the outlet of subbasin 3\n",
                             0),
                  0u)
            << text;
    }
    // Third header line: the subbasins' shares of the cells, subbasin 3 drains them all.
    const Grid zones = readAsciiGrid(dir.file("zones.asc"));
    double cells[4] = {0, 0, 0, 0};
    for (double v : zones.values)
        if (v >= 1 && v <= 3) cells[static_cast<int>(v)] += 1;
    const double total = cells[1] + cells[2] + cells[3];
    char line[120];
    std::snprintf(line, sizeof line, "--\t--\t--\t--\t%.7f\t%.7f\t%.7f\n", cells[1] / total,
                  cells[2] / total, 1.0);
    EXPECT_NE(readFile(dir.file("output/Qstat.stat")).find(line), std::string::npos) << line;
}

// Subbasin 1 drains through the lake reservoir, the outlet of subbasin 3 loses water to
// the abstraction; both files hold a row per step.
TEST_F(BasinRun, LakeReservoirAndAbstractionOfTheExample) {
    const auto r = run({"basin.ctl"});
    ASSERT_EQ(r.exitStatus, 0) << r.output;
    const auto reservoir = statisticsLines(dir.file("output/reservoir_1.dat"));
    const auto taken = statisticsLines(dir.file("output/abstraction_1.dat"));
    const auto routed = statisticsLines(dir.file("output/Qstat.stat"));
    ASSERT_EQ(reservoir.size(), 72u);
    ASSERT_EQ(taken.size(), 72u);
    ASSERT_EQ(routed.size(), 72u);
    EXPECT_EQ(readFile(dir.file("W_V_Table_01.dat")).rfind("waterlevel-volume-table lake 1\n", 0),
              0u);

    // Areas in km2 from the zone grid (cells of 100 m): subbasin 1 and the whole basin.
    const Grid zones = readAsciiGrid(dir.file("zones.asc"));
    double cells1 = 0, cells = 0;
    for (double v : zones.values) {
        if (v == 1) cells1 += 1;
        if (v >= 1 && v <= 3) cells += 1;
    }
    const double area1 = cells1 * 0.01, area = cells * 0.01;
    int releasing = 0, taking = 0;
    for (size_t k = 0; k < 72; ++k) {
        const std::vector<double>& row = reservoir[k];
        ASSERT_EQ(row.size(), 35u);  // with the tracer column
        // Qout in m3/s as the depth per hourly step over subbasin 1: Q * 0.06 * 60 / A.
        EXPECT_NEAR(routed[k][4], row[12] * 3.6 / area1, 1e-5) << k;
        EXPECT_NEAR(row[10], row[12] * 3600, 1e-3 * row[10] + 1e-6) << k;
        if (row[12] > 0) ++releasing;
        // What reached the outlet of subbasin 3 before the abstraction, in m3/s: a tenth of
        // it above 0.05 m3/s is taken, at most 0.2 m3/s.
        const double after = routed[k][6] * area * 16.6666667 / 60;
        const double before = after + taken[k][4];
        EXPECT_NEAR(taken[k][4], std::min(0.2, std::max(0.0, 0.1 * (before - 0.05))), 2e-5) << k;
        if (taken[k][4] > 0) ++taking;
    }
    EXPECT_GT(releasing, 60);
    EXPECT_GT(taking, 10);
}

// The sun seen from the example basin (47.5 N, 10.5 E, clocks on the 15 E meridian) on
// 29 February 2024, from FAO Irrigation and Drainage Paper 56, chapter 3 (day of year
// J = 60): declination eq. 24 and the seasonal correction of solar time eq. 32. Returns the
// east, north and up components of the unit vector towards the sun at the local hour.
struct SunVector {
    double east, north, up;
};
SunVector sunOn29February(double localHour) {
    const double pi = std::numbers::pi;
    const double j = 60;
    const double declination = 0.409 * std::sin(2 * pi / 365 * j - 1.39);  // -0.1430 rad
    const double b = 2 * pi * (j - 81) / 364;
    const double seasonal = 0.1645 * std::sin(2 * b) - 0.1255 * std::cos(b) - 0.025 * std::sin(b);
    const double solarTime = localHour + (10.5 - 15) / 15 + seasonal;
    const double h = (solarTime - 12) * pi / 12;  // hour angle, positive in the afternoon
    const double phi = 47.5 * pi / 180;
    return {
        -std::cos(declination) * std::sin(h),
        std::cos(phi) * std::sin(declination) - std::sin(phi) * std::cos(declination) * std::cos(h),
        std::sin(phi) * std::sin(declination) +
            std::cos(phi) * std::cos(declination) * std::cos(h)};
}

// The correction factor of a plane of the given slope and aspect (degrees, the aspect the
// direction it faces, clockwise from north) for the hour ending at endHour, in three
// sub-intervals: the clear-sky direct radiation on the plane over that on the horizontal.
// Incidence: the scalar product of the plane's normal and the sun vector, 0 when the sun is
// behind the plane, at most 5 times the horizontal share. Beam weight: a clear-sky
// transmissivity of 0.86 over 0.9 air masses at the zenith, as the model assumes.
double tiltedPlaneFactor(double slope, double aspect, double endHour) {
    const double pi = std::numbers::pi;
    const double beta = slope * pi / 180, a = aspect * pi / 180;
    const double normal[3] = {std::sin(beta) * std::sin(a), std::sin(beta) * std::cos(a),
                              std::cos(beta)};
    double tilted = 0, horizontal = 0;
    for (int i = 0; i < 3; ++i) {
        const SunVector sun = sunOn29February(endHour - 1 + (i + 0.5) / 3);
        const double beam = std::pow(0.86, 0.9 / sun.up);
        const double incidence = normal[0] * sun.east + normal[1] * sun.north + normal[2] * sun.up;
        tilted += std::min(std::max(incidence, 0.0), 5 * sun.up) * beam;
        horizontal += sun.up * beam;
    }
    return tilted / horizontal;
}

// The nearest station's value at (x, y); on equal distance the later station.
double nearestStation(const StationData& data, const std::vector<double>& row, double x, double y) {
    double bound = 1e20, value = 0;
    for (size_t k = 0; k < data.stations.size(); ++k) {
        const double d2 = std::pow(data.stations[k].x - x, 2) + std::pow(data.stations[k].y - y, 2);
        if (d2 <= bound) {
            bound = d2;
            value = row[4 + k];
        }
    }
    return value;
}

// A daytime variant of the example: 9 to 14 h on 29 February, the radiation correction
// without shading (method 3) and the temperature by Thiessen polygons (method 4).
TEST_F(BasinRun, DaytimeRadiationAndThiessenTemperatureMatchClosedForms) {
    std::string text = control();
    for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
             {"1        start hour\n27       start day", "10       start hour\n29       start day"},
             {"24       end hour", "14       end hour"},
             {"2        method: shading and slope", "3        method: slope only"},
             {"1        method: inverse distance\n$in//temperature.dat",
              "4        method: Thiessen\n$in//temperature.dat"}}) {
        const size_t pos = text.find(from);
        ASSERT_NE(pos, std::string::npos) << from;
        text.replace(pos, from.size(), to);
    }
    writeFile(dir.file("daytime.ctl"), text);
    const auto r = run({"daytime.ctl"});
    ASSERT_EQ(r.exitStatus, 0) << r.output;

    const Grid zones = readAsciiGrid(dir.file("zones.asc"));
    const Grid slope = readAsciiGrid(dir.file("output/dem.$sl"));
    const Grid aspect = readAsciiGrid(dir.file("output/dem.$ex"));
    const Grid last = readAsciiGrid(dir.file("output/exkorr.asc"));
    const Grid mean = readAsciiGrid(dir.file("output/exkorr.mit"));
    // The published declination and solar-time correction differ from the model's fits by
    // about 0.2 degrees and half a minute on this day: under 1 % of the factor, or under
    // 0.005 where a steep slope turned from the sun gets less than half the horizontal beam
    // (the angles shift the factor by about the same amount wherever it is small).
    int checked = 0;
    double lowest = 10, highest = 0;
    for (size_t i = 0; i < zones.values.size(); ++i) {
        if (zones.values[i] == zones.nodata) continue;
        double sum = 0;
        for (double endHour = 10; endHour <= 14; ++endHour)
            sum += tiltedPlaneFactor(slope.values[i], aspect.values[i], endHour);
        const double lastFactor = tiltedPlaneFactor(slope.values[i], aspect.values[i], 14);
        EXPECT_NEAR(last.values[i], lastFactor, 0.01 * std::max(lastFactor, 0.5)) << i;
        EXPECT_NEAR(mean.values[i], sum / 5, 0.01 * std::max(sum / 5, 0.5)) << i;
        lowest = std::min(lowest, lastFactor);
        highest = std::max(highest, lastFactor);
        ++checked;
    }
    EXPECT_GT(checked, 800);
    // The basin's slopes face both towards and away from the sun.
    EXPECT_LT(lowest, 0.9);
    EXPECT_GT(highest, 1.1);

    // Thiessen: each cell takes the nearest station's value; the statistics hold each zone's
    // mean and the basin's mean.
    const StationData air = readStationFile(dir.file("temperature.dat"));
    const auto lines = statisticsLines(dir.file("output/temperature.stat"));
    ASSERT_EQ(lines.size(), 5u);
    for (size_t step = 0; step < 5; ++step) {
        // Rows 0..71 are 27 February 1 h to 29 February 24 h; the run starts at row 57.
        const std::vector<double>& row = air.rows[57 + step];
        ASSERT_EQ(row[3], 10 + static_cast<double>(step));
        const auto means =
            zoneMeans(zones, [&](double x, double y) { return nearestStation(air, row, x, y); });
        for (size_t zone = 1; zone <= 3; ++zone)
            EXPECT_NEAR(lines[step][3 + zone], means[zone], 6e-4)
                << "step " << step << " zone " << zone;
        EXPECT_NEAR(lines[step][7], means[0], 6e-4) << "step " << step;
    }
}

// The potential evapotranspiration of the example: the cell totals of the written grids,
// the hourly subbasin lines adding up to the run's sums, and no sun at night.
TEST_F(BasinRun, PotentialEvapotranspirationBooksItsLayersAndHours) {
    const auto r = run({"basin.ctl"});
    ASSERT_EQ(r.exitStatus, 0) << r.output;
    const Grid zones = readAsciiGrid(dir.file("zones.asc"));
    const Grid total = readAsciiGrid(dir.file("output/etp.asc"));
    const Grid layer = readAsciiGrid(dir.file("output/etp_Layer_1.asc"));
    const Grid soil = readAsciiGrid(dir.file("output/evap.asc"));
    const Grid interception = readAsciiGrid(dir.file("output/eip.asc"));
    const Grid interceptionLayer = readAsciiGrid(dir.file("output/eip_Layer_1.asc"));
    const Grid sum = readAsciiGrid(dir.file("output/etp.sum"));
    int cells = 0;
    for (int row = 1; row <= zones.nrows; ++row)
        for (int col = 1; col <= zones.ncols; ++col) {
            if (zones.at(row, col) == zones.nodata) {
                EXPECT_EQ(total.at(row, col), total.nodata);
                continue;
            }
            ++cells;
            // Layer 0 is the vegetation layer plus the soil evaporation (6 digits written).
            EXPECT_NEAR(total.at(row, col), layer.at(row, col) + soil.at(row, col),
                        2e-6 * std::max(1.0, total.at(row, col)))
                << row << "/" << col;
            EXPECT_EQ(interception.at(row, col), interceptionLayer.at(row, col));
            EXPECT_GE(layer.at(row, col), 0);
            EXPECT_GE(soil.at(row, col), 0);
        }
    EXPECT_GT(cells, 800);

    // The hourly subbasin means add up to the subbasin means of the run's sum.
    const auto lines = statisticsLines(dir.file("output/etp.stat"));
    ASSERT_EQ(lines.size(), 72u);
    const std::array<double, 4> means = zoneMeans(zones, [&](double x, double y) {
        const int col = static_cast<int>((x - zones.xll) / zones.cellsize) + 1;
        const int row = zones.nrows - static_cast<int>((y - zones.yll) / zones.cellsize);
        return sum.at(row, col);
    });
    for (size_t zone = 1; zone <= 3; ++zone) {
        double hours = 0;
        for (const auto& line : lines) hours += line[3 + zone];
        EXPECT_NEAR(hours, means[zone], 72 * 0.5e-5 + 1e-5 * means[zone]) << zone;
        EXPECT_GT(means[zone], 0.5) << zone;
    }

    // At night no radiation reaches the basin and the cloudiness is 0.5; the clear
    // first day has its noon cloudiness from a high relative radiation.
    const auto radiation = statisticsLines(dir.file("output/rad.stat"));
    const auto cloudiness = statisticsLines(dir.file("output/cloud.stat"));
    ASSERT_EQ(radiation.size(), 72u);
    ASSERT_EQ(cloudiness.size(), 72u);
    for (size_t hour : {0u, 3u, 22u, 26u, 47u}) {
        EXPECT_EQ(radiation[hour][7], 0) << hour;
        EXPECT_EQ(cloudiness[hour][7], 0.5) << hour;
    }
    EXPECT_GT(radiation[12][7], 300);
    EXPECT_LT(cloudiness[12][7], 0.5);
}

// One cell's night step (2 to 3 h, before any day step: relative sunshine 0.5) and day
// step (12 to 13 h) of the example, recomputed from the grids the run writes: the
// corrected temperature, wind, humidity, global radiation and its terrain factor, and the
// vegetation parameters of the day; Penman-Monteith written out here from its formulas.
TEST_F(BasinRun, PotentialEvapotranspirationOfOneCellRecomputedFromTheWrittenInputs) {
    std::string text = control();
    auto replace = [&](const std::string& from, const std::string& to) {
        const size_t pos = text.find(from);
        ASSERT_NE(pos, std::string::npos) << from;
        text.replace(pos, from.size(), to);
    };
    replace("3        number of variable grids", "8        number of variable grids");
    replace("default value\n0", "default value\n2");
    replace("3        write code: written at the end of the run\n0        read flag",
            "2\n0\nvcf1.asc vegetation_coverage_degree1 0 0\n2\n0\n"
            "rsc1.asc SurfaceCanopyResistance1 0 0\n2\n0\nri1.asc SurfaceIntercepResistance1 0 0\n"
            "2\n0\nz01.asc RoughnessLength1 0 0\n2\n0\nrse.asc SurfaceEvaporationResistance 0 0\n"
            "2\n0");
    replace("corrected temperature grid\n0", "corrected temperature grid\n2");
    replace("radiation correction factors\n53", "radiation correction factors\n2");
    for (const char* input : {"wind_speed", "air_humidity", "global_radiation"})
        replace(std::string(input) + ".asc   result grid\n0",
                std::string(input) + ".asc   result grid\n2");
    replace("layer 1)\n13", "layer 1)\n2");
    replace("potential soil evaporation grid\n13", "potential soil evaporation grid\n2");
    writeFile(dir.file("cell.ctl"), text);
    const auto r = run({"cell.ctl"});
    ASSERT_EQ(r.exitStatus, 0) << r.output;

    const Grid dem = readAsciiGrid(dir.file("dem.asc"));
    const double a0 = 0.23, cs[4] = {0.072, -0.808, 1.749, -0.239};
    // The sunshine threshold: the smaller stationary point of the CS cubic in 0..1.
    const double p2 = 2 * cs[2] / (3 * cs[3]), q = cs[1] / (3 * cs[3]);
    const double threshold = -p2 / 2 - std::sqrt(p2 * p2 / 4 - q);
    ASSERT_NEAR(threshold, 0.2431, 1e-4);
    for (int hour : {3, 13}) {
        SCOPED_TRACE(hour);
        char stamp[32];
        std::snprintf(stamp, sizeof stamp, "_20240227.%03d", hour);
        auto grid = [&](const std::string& base) {
            return readAsciiGrid(dir.file("output/" + base + stamp));
        };
        const Grid t = grid("tkorr"), u = grid("wind_speed"), rh = grid("air_humidity"),
                   lai = grid("lai1"), cover = grid("vcf1"), rsc = grid("rsc1"), z0 = grid("z01"),
                   rse = grid("rse"), rg = grid("global_radiation"), f = grid("exkorr"),
                   albedo = grid("albedo"), etp = grid("etp_Layer_1"), evap = grid("evap");
        const bool day = hour == 13;
        for (auto [row, col] : {std::pair{15, 22}, std::pair{5, 10}, std::pair{25, 30}}) {
            const double T = t.at(row, col), kelvin = T + 273.15;
            const double p = 1013 * std::exp(-dem.at(row, col) / (29.33 * T + 7991));
            double s = 0.5, shortwave = 0;
            if (day) {
                // One daylight hour: one sub-interval centred at 12.5 h.
                const solar::SolarFrame frame{3.141592653, kEquationOfTime, kDaysPerMonth, 15};
                double azimuth = 0, elevation = 0;
                solar::sunPosition(frame, 27, 2, azimuth, elevation, 47.5, 10.5, 12.5);
                const double cosz = std::cos(3.141592653 / 2 - elevation);
                const double tau =
                    0.75 + 0.05 * std::cos((30.5 + 10 + 27) * 2 * 3.14159265359 / 365);
                const double clearSky = std::pow(tau, p / 1013 / cosz) * 1367 * cosz;
                const double rel = std::clamp(rg.at(row, col) / clearSky, 0.0, 1.0);
                s = rel <= threshold ? 0
                                     : std::clamp(cs[0] + cs[1] * rel + cs[2] * rel * rel +
                                                      cs[3] * rel * rel * rel,
                                                  0.0, 1.0);
                const double corrected =
                    std::min(1260.0, ((1 - a0) * s * (f.at(row, col) - 1) + 1) * rg.at(row, col));
                shortwave = (1 - albedo.at(row, col)) * corrected;
            }
            const double es = 6.1078 * std::exp(17.269 * T / (T + 237.3));
            const double e = rh.at(row, col) * es;
            const double delta = 25029 * std::exp(17.26 * T / (237.3 + T)) / std::pow(237.3 + T, 2);
            const double D = delta / (1.6158 * p / (2500.8 - 2.372 * T));
            const double lambda = 694.67 - 0.6589 * T;
            const double loss =
                (0.48 - 0.065 * std::sqrt(e)) * (a0 + (1 - a0) * s) * 5.67e-8 * std::pow(kelvin, 4);
            const double energy = day ? (shortwave - loss) * 0.9 / lambda : -loss / lambda;
            const double c = cover.at(row, col), l = lai.at(row, col), rs = rsc.at(row, col);
            const double absorbed = c * energy * (1 - std::exp(-0.3 * l));
            const double rest = std::max(0.0, energy - absorbed);
            const double ra = z0.at(row, col) > 2
                                  ? 25 / (0.54 * u.at(row, col) + 1)
                                  : 4.72 * std::pow(std::log(20 / z0.at(row, col)), 2) /
                                        (0.54 * u.at(row, col) + 1);
            double rc = rs > 0 ? 2500 : 0;
            if (l > 0 && c > 0 && rs > 0)
                rc = day ? rs / (1 - std::pow(0.6, l * c)) : 2500 / (l * c);
            const double k = 3600 * 0.216876 * std::max(0.0, es - e) / kelvin / ra;
            const double transpiration = std::max(0.0, (absorbed * D + k) / (1 + D + rc / ra));
            const double soil = (rest * D + k) / (1 + D + rse.at(row, col) / ra);
            EXPECT_NEAR(etp.at(row, col), transpiration, 1e-5 * transpiration + 1e-9)
                << row << "/" << col;
            EXPECT_NEAR(evap.at(row, col), soil, 1e-5 * soil + 1e-9) << row << "/" << col;
            EXPECT_GT(soil, 0);
        }
    }
}

// The diagnostics file without the lines that carry the start time and build time.
std::string diagnosticsWithoutTimes(const fs::path& path) {
    std::istringstream in(readFile(path.string()));
    std::string line, kept;
    while (std::getline(in, line))
        if (line.find("Korvo start at") == std::string::npos &&
            line.find("compiled at") == std::string::npos)
            kept += line + "\n";
    return kept;
}

TEST_F(BasinRun, OutputsDoNotDependOnTheThreadCount) {
    ASSERT_EQ(run({"basin.ctl"}, {"OMP_NUM_THREADS=1"}).exitStatus, 0);
    fs::rename(dir.path() / "output", dir.path() / "output1");
    fs::rename(dir.path() / "modell_0.log", dir.path() / "output1" / "modell_0.log");
    fs::create_directory(dir.path() / "output");
    ASSERT_EQ(run({"basin.ctl"}, {"OMP_NUM_THREADS=7"}).exitStatus, 0);
    fs::rename(dir.path() / "modell_0.log", dir.path() / "output" / "modell_0.log");
    int compared = 0;
    for (const auto& entry : fs::directory_iterator(dir.path() / "output1")) {
        const fs::path other = dir.path() / "output" / entry.path().filename();
        if (entry.path().extension() == ".xml")
            EXPECT_EQ(diagnosticsWithoutTimes(entry.path()), diagnosticsWithoutTimes(other));
        else
            EXPECT_EQ(readFile(entry.path().string()), readFile(other.string())) << entry.path();
        ++compared;
    }
    EXPECT_GT(compared, 5);
}

TEST_F(BasinRun, RunWithoutInputsMakesOneStepDatedMinus9999) {
    std::string text = control();
    text.replace(text.find("[meteo_data_count]\n6"), 20, "[meteo_data_count]\n0");
    const std::string names =
        "precipitation\ntemperature\nwind_speed\nair_humidity\nglobal_"
        "radiation\nconcflux_tracer_1_input\n";
    text.replace(text.find(names), names.size(), "");
    // Evapotranspiration, and with it snow, interception and the soil, need the
    // meteorological inputs.
    text.replace(text.find("[evapotranspiration]\n1"), 22, "[evapotranspiration]\n0");
    text.replace(text.find("[unsatzon_model]\n1"), 18, "[unsatzon_model]\n0");
    text.replace(text.find("[snow_model]\n1"), 14, "[snow_model]\n0");
    text.replace(text.find("[interception_model]\n1"), 22, "[interception_model]\n0");
    // Without the soil's runoff the routing cannot run (code 43).
    text.replace(text.find("[routing_model]\n1"), 17, "[routing_model]\n0");
    // Irrigation, silting-up and the overland flow work on the soil's water too.
    text = testsupport::switchedOff(text, {"irrigation", "SiltingUpModel", "SurfaceRoutingModel"});
    text.replace(text.find("31       number of standard grids"), 2, "32");
    text.replace(text.find("[groundwater_flow]\n1"), 20, "[groundwater_flow]\n0");
    const std::string soil = "$in//soil.asc soil_types fillcode = 0 readcode = 1\n";
    text.insert(text.find(soil) + soil.size(),
                "$in//dem.asc height fillcode = 0 statfile = height.stat statcode = 2001\n");
    writeFile(dir.file("noinputs.ctl"), text);
    const auto r = run({"noinputs.ctl"});
    ASSERT_EQ(r.exitStatus, 0) << r.output;
    // Without a date the radiation correction has no sun position and skips the step.
    EXPECT_NE(r.output.find("radiation correction skipped for a step without a date"),
              std::string::npos);
    const auto lines = statisticsLines(dir.file("output/height.stat"));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0][0], -9999);
    EXPECT_EQ(lines[0][3], -9999);
}

TEST_F(BasinRun, SpinUpRunsTheModelTimeTwice) {
    writeVariant("spinup.ctl", "[substance_transport]",
                 "[SpinUp]\n1        SpinUp on\n0 2      no pre-SpinUp, two passes\n"
                 "1        one grid forms the response units\n[zone_grid] 1 none\n\n"
                 "[substance_transport]");
    // An inflow table follows the model steps once; the repeated time takes a constant.
    writeFile(dir.file("spinup.ctl"),
              testsupport::replaced(readFile(dir.file("spinup.ctl")),
                                    "mode = extern inflow_tg3.dat 1 5", "mode = constant 0.03"));
    const auto r = run({"spinup.ctl"});
    ASSERT_EQ(r.exitStatus, 0) << r.output;
    EXPECT_NE(r.output.find("SpinUp reached end of defined time range for run #1, resetting inputs "
                            "and starting again now (repetition 2 of 2)"),
              std::string::npos);
    EXPECT_EQ(r.output.find("for run #2"), std::string::npos);
    EXPECT_EQ(statisticsLines(dir.file("output/temperature.stat")).size(), 144u);
}

TEST_F(BasinRun, FirstFailingControlFileStopsTheProcess) {
    writeVariant("broken.ctl", "[coordinates]\n47.5", "[coordinates]\nnorth");
    const auto r = run({"broken.ctl", "basin.ctl"});
    EXPECT_EQ(r.exitStatus, 17);
    EXPECT_NE(r.output.find("error in control file, geographic latitude"), std::string::npos);
    EXPECT_NE(r.output.find("Exception 17 caught at top level!"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir.path() / "output" / "precipitation.stat"));
}

TEST_F(BasinRun, TwoControlFilesRunOneAfterTheOther) {
    writeVariant("second.ctl", "precipitation.stat 5001", "second.stat 5001");
    const auto r = run({"basin.ctl", "second.ctl"});
    EXPECT_EQ(r.exitStatus, 0) << r.output;
    EXPECT_EQ(statisticsLines(dir.file("output/second.stat")).size(), 72u);
    EXPECT_EQ(statisticsLines(dir.file("output/second.stat")),
              statisticsLines(dir.file("output/precipitation.stat")));
}

// Bad control files end with their documented codes and messages, never a crash.
TEST_F(BasinRun, BadControlFiles) {
    struct Case {
        const char* what;
        std::string from, to;
        int code;
        std::string message;
    };
    const Case cases[] = {
        {"missing section", "[model_time]", "[model_tim]", 17, "[model_time]; (EOF)not found!"},
        {"output list not ascending", "1\n2\n3\n\n[coordinates]", "2\n1\n3\n\n[coordinates]", 97,
         "order of subbasin codes in output_list"},
        {"undefined symbol", "$in//zones.asc", "$input//zones.asc", 17, "undefined symbol at line"},
        {"missing zone grid", "$in//zones.asc", "$in//nozones.asc", 21, "error opening"},
        {"missing station file", "$in//precipitation.dat", "$in//rain.dat", 49, "error opening"},
        {"start date not in the station file", "2024     start year", "2023     start year", 51,
         "dosnt contain date"},
        {"interpolation method out of range",
         "1        method: inverse distance\n$in//precipitation.dat\nnone ",
         "13       method\n$in//precipitation.dat\n# ", 53,
         "interpolation method has to range from 1..12 (here: 13)"},
    };
    for (const Case& c : cases) {
        writeVariant("bad.ctl", c.from, c.to);
        const auto r = run({"bad.ctl"});
        EXPECT_EQ(r.exitStatus, c.code) << c.what << "\n" << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << c.what << "\n" << r.output;
        EXPECT_NE(r.output.find("caught at top level!"), std::string::npos) << c.what;
    }
}

TEST_F(BasinRun, TruncatedGridIsAReadErrorNamingTheFile) {
    const std::string dem = readFile(dir.file("dem.asc"));
    writeFile(dir.file("dem.asc"), dem.substr(0, dem.size() / 2));
    const auto r = run({"basin.ctl"});
    EXPECT_EQ(r.exitStatus, 22);
    EXPECT_NE(r.output.find("error reading ascii grid ./dem.asc"), std::string::npos) << r.output;
}

}  // namespace
