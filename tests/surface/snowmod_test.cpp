// Snow module: construction failures, the threshold rule, the water balance of every
// cell and step (with the redistributed snow booked once per step), the completion of
// the cell (holding capacity, outflow, snow days, snow age, albedo), thread
// independence and a split run continued from the storage grids.
#include "surface/snowmod.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/errorcodes.h"
#include "core/korvoerror.h"
#include "core/tracerentry.h"
#include "snowmodfixture.h"
#include "support/gridtablefixture.h"
#include "tables/landuseentry.h"

namespace {

using namespace snowtest;
using testsupport::kNodata;

TEST_F(SnowTest, ConstructionFailures) {
    struct Case {
        const char* name;
        Settings settings;
        int code;
        const char* message;
        const char* extraGrid = nullptr;
        const char* removedGrid = nullptr;
    };
    auto further = [](const std::string& from, const std::string& to) {
        std::string t = kFurther;
        t.replace(t.find(from), from.size(), to);
        return t;
    };
    auto with = [](int method, std::string block = "") {
        Settings s;
        s.method = method;
        s.further = std::move(block);
        return s;
    };
    const std::vector<Case> cases = {
        {"method 0", with(0), 17, "method for [snow_model] is 0"},
        {"method 15", with(15), 17, "method for [snow_model] is 15"},
        {"slide method 6 without slide fractions", with(6), 33, "slidefraction1"},
        {"glacier grid without its section", with(1), 17, "[ice_firn]", "GlacierizedCells"},
        {"ice and firn grid without its section", with(1), 17, "[ice_firn]", "ice_firn"},
        {"short snow temperature line", with(5, "x\n" + std::string(kFurther).substr(13)), 404,
         "cannot read additional parameters for snow model methods 5 to 11"},
        {"deposition slope above 90", with(5, further("55 max", "91 max")), 405,
         "maxDepositionSlope not within parameter bounds of [0...90] Here: 91"},
        {"deposition factor 0", with(11, further("1 maxDepositionFactor", "0 f")), 406,
         "maxDepositionFactor not within parameter bounds of (0...inf). Here: 0"},
        {"slide slope 0", with(13, further("30 minSlide", "0 minSlide")), 407,
         "minSlideSlope not within parameter bounds of [0...90]. Here: 0"},
        {"slide mass fraction above 1", with(5, further("0.01 slide", "1.5 slide")), 408,
         "slideMassFrac not within parameter bounds of (0...1.0]. Here: 1.5"},
        {"incoming long-wave factor above 3", with(5, further("1 LWINcorr", "3.5 LWINcorr")), 408,
         "LWINcorr not within parameter bounds of (0...3.0]. Here: 3.5"},
        {"outgoing long-wave factor 0", with(5, further("1 LWOUTcorr", "0 LWOUTcorr")), 408,
         "LWOUTcorr not within parameter bounds of (0...3.0]. Here: 0"},
        {"unreadable melt factor",
         [] {
             Settings s;
             s.C0 = 0;
             return s;
         }(),
         17, "C0 for [snow_model]"},
        {"no albedo", with(1), 33, "albedo not found in memory", nullptr, "albedo"},
        {"no wind for method 2", with(2), 33, "wind_speed not found in memory", nullptr,
         "wind_speed"},
        {"no humidity for the energy balance", with(5), 33, "air_humidity not found in memory",
         nullptr, "air_humidity"},
        {"no deposition index for method 10", with(10), 33, "deposition_index not found", nullptr,
         "deposition_index"},
    };
    for (const Case& c : cases) {
        model(2, 2);
        if (c.extraGrid) input(c.extraGrid, 0.5);
        if (c.removedGrid) table[find(c.removedGrid)].internalName = "gone";
        console.str("");
        int status = -1;
        std::string text = section(c.settings);
        if (std::string(c.name) == "unreadable melt factor")
            text.replace(text.find("0.000000\n2.000000"), 8, "x");
        writeControl(text);
        modules.push_back(std::make_unique<schneemodellklasse>(setup, "snow_model", status));
        EXPECT_EQ(status, c.code) << c.name << "\n" << log();
        EXPECT_NE(log().find(c.message), std::string::npos) << c.name << "\n" << log();
        clearModules();
    }
}

TEST_F(SnowTest, FullGridTableAndLakeWithoutPond) {
    model(2, 2);
    for (int i = next; i <= GridTable::kLastUsable; ++i) {
        table[i].internalName = "filler" + std::to_string(i);
        table[i].fileName = "f";
    }
    int status = -1;
    build(Settings{}, status);
    EXPECT_EQ(status, 12) << log();
    EXPECT_NE(log().find("no free grid left. Please contact the author"), std::string::npos);
    clearModules();
    for (int i = next; i <= GridTable::kLastUsable; ++i) table[i] = gridrecord{};

    input("lake_codes", 1);
    schneemodellklasse* m = built(Settings{});
    writeControl(section(Settings{}) + "[lake_model]\n1 flow control\n");
    EXPECT_EQ(testsupport::codeOf([&] { m->readLakeModel("[lake_model]"); }), 28);
    EXPECT_NE(log().find("LAKE-grid was found, but no POND-Grid"), std::string::npos);
}

TEST_F(SnowTest, ThresholdRuleAndAccessors) {
    model(2, 2);
    Settings s;
    s.T0R = 0.5;
    s.T0 = 0.6;
    schneemodellklasse* m = built(s);
    EXPECT_DOUBLE_EQ(m->params.T0R, 0.6);
    EXPECT_NE(log().find("T0R was set to T0!"), std::string::npos);
    EXPECT_EQ(m->getSnowMethod(), 1);
    EXPECT_EQ(m->getSolidSnowStorage(), own("snowstorage_solid"));
    EXPECT_EQ(m->initialised, 0);
    m->setQg(nullptr);
    EXPECT_EQ(m->initialised, 1);
    // One hour uses the temperature for the night too, no "temperature_night" needed.
    EXPECT_EQ(m->nightTemperatureGrid, m->temperatureGrid);
}

// Every cell and step: the input (raised by the redistributed snow) is the change of
// the storages plus the outflow and the evaporation; the input grid is raised once per
// step by what the calls stored; the storages stay non-negative.
TEST_F(SnowTest, WaterBalanceOfEveryCellAndStep) {
    struct Case {
        const char* name;
        int method;
        double interval;
    };
    const std::vector<Case> cases = {
        {"temperature index, hourly", 1, 60},
        {"temperature-wind, daily", 2, 1440},
        {"radiation index, daily", 3, 1440},
        {"deposition index, daily in two calls", 10, 1440},
        {"deposition index, hourly", 10, 60},
        {"energy balance, hourly", 5, 60},
        {"energy balance with deposition, daily in two calls", 11, 1440},
    };
    for (const Case& c : cases) {
        model(3, 4);
        if (c.interval > 720) input("temperature_night", -5);
        if (c.method == 4) input("vapor_pressure", 6);
        Settings s;
        s.method = c.method;
        s.interval = c.interval;
        schneemodellklasse* m = built(s);
        const Matrix S = own("snowstorage_solid"), L = own("snowstorage_liquid");
        const Matrix out = own("snowcover_outflow"), snowIn = own("snow_fraction"),
                     rainIn = own("rain_fraction");
        const Matrix evaporation =
            c.method == 5 || c.method == 11 ? own("snow_evaporation") : nullptr;
        for (int step = 1; step <= 40; ++step) {
            weather(step);
            if (c.interval > 720)
                for (int r = 1; r <= rows; ++r)
                    for (int col = 1; col <= cols; ++col)
                        grid("temperature_night")[r][col] = grid("temperature")[r][col] - 4;
            std::vector<double> before, given;
            for (int r = 1; r <= rows; ++r)
                for (int col = 1; col <= cols; ++col) {
                    before.push_back(S[r][col] + L[r][col]);
                    given.push_back(grid("precipitation")[r][col]);
                }
            m->runTimeStep(12, 1 + step % 28, 3, 2001);
            size_t i = 0;
            for (int r = 1; r <= rows; ++r)
                for (int col = 1; col <= cols; ++col, ++i) {
                    const double input = grid("precipitation")[r][col];
                    const double e = evaporation ? evaporation[r][col] : 0;
                    const double change = S[r][col] + L[r][col] - before[i];
                    const double scale = 1 + before[i] + input;
                    EXPECT_NEAR(input, change + out[r][col] + e, 1e-9 * scale)
                        << c.name << " step " << step << " cell " << r << "," << col;
                    EXPECT_NEAR(input, snowIn[r][col] + rainIn[r][col], 1e-9 * scale) << c.name;
                    EXPECT_GE(S[r][col], 0) << c.name;
                    EXPECT_GE(L[r][col], 0) << c.name;
                    if (c.method != 10 && c.method != 11) {
                        EXPECT_EQ(input, given[i]) << c.name;
                    } else {
                        EXPECT_GE(input, given[i]) << c.name;
                        // Raised once by w d s P over the calls, never beyond P (1 + d).
                        EXPECT_LE(input, given[i] * (1 + grid("deposition_index")[r][col]) + 1e-12)
                            << c.name;
                    }
                }
        }
        clearModules();
    }
}

// One cell, one daily step at a time, temperature index: the holding capacity, the
// outflow, the melt-only outflow, snow days, snow age and the albedo after the step.
TEST_F(SnowTest, CompletionOfTheCell) {
    struct Case {
        const char* name;
        double S, L, age, t, P;
        double S_after, L_after, outflow, meltOnly, age_after, days;
    };
    // C0 4 mm/(C day), CWH 0.1, T0 0, T0R 1, transzone 1: snow below 0, rain above 2.
    const std::vector<Case> cases = {
        // melt 8 of 100: L 8 > 9.2? no: holds; days 1; age + 1.
        {"melt held in the pack", 100, 0, 3, 2, 0, 92, 8, 0, 0, 4, 1},
        // melt 12 of 50: L 12 > 3.8: outflow 8.2 (all melt outflow).
        {"melt beyond the holding capacity", 50, 0, 0, 3, 0, 38, 3.8, 8.2, 8.2, 1, 1},
        // L exactly CWH S after the melt: no outflow.
        {"liquid at the holding capacity", 44, 0, 0, 1, 0, 40, 4, 0, 0, 1, 1},
        // Rain and melt: L 2 + 5 + 12 against 0.8 held.
        {"rain on a melting pack", 20, 2, 1, 3, 5, 8, 0.8, 18.2, 18.2, 2, 1},
        // Rain on bare ground passes as outflow, but no melt-only outflow.
        {"rain on bare ground", 0, 0, 0, 3, 5, 0, 0, 5, 0, 1, 0},
        // Snowfall above 1 mm on a pack resets the age.
        {"fresh snow resets the age", 20, 0, 5, -3, 2, 22, 0, 0, 0, 0, 1},
        // Snowfall of 1 mm does not.
        {"a millimetre of snow keeps the age", 20, 0, 5, -3, 1, 21, 0, 0, 0, 6, 1},
        // 5 mm or less is no snow cover.
        {"thin cover", 4, 0, 0, -3, 0, 4, 0, 0, 0, 1, 0},
    };
    for (const Case& c : cases) {
        model(1, 1);
        Settings s;
        s.interval = 1440;
        input("temperature_night", c.t);
        schneemodellklasse* m = built(s);
        // The night call gets the day's temperature too: one temperature per case.
        own("snowstorage_solid")[1][1] = c.S;
        own("snowstorage_liquid")[1][1] = c.L;
        own("snow_age")[1][1] = c.age;
        grid("temperature")[1][1] = c.t;
        grid("precipitation")[1][1] = c.P;
        grid("albedo")[1][1] = 0.2;
        m->runTimeStep(24, 15, 1, 2001);
        EXPECT_NEAR(own("snowstorage_solid")[1][1], c.S_after, 1e-9) << c.name;
        EXPECT_NEAR(own("snowstorage_liquid")[1][1], c.L_after, 1e-9) << c.name;
        EXPECT_NEAR(own("snowcover_outflow")[1][1], c.outflow, 1e-9) << c.name;
        EXPECT_NEAR(own("melt_from_snowcover")[1][1], c.meltOnly, 1e-9) << c.name;
        EXPECT_NEAR(own("snow_age")[1][1], c.age_after, 1e-12) << c.name;
        EXPECT_DOUBLE_EQ(own("days_snow")[1][1], c.days) << c.name;
        EXPECT_NEAR(own("snow_storage_total")[1][1], c.S_after + c.L_after, 1e-9) << c.name;
        // Albedo of the snow: 0.45 + 0.45 exp(k age), k -0.05 above 0 C, -0.12 below.
        const double k = c.t > 0 ? -0.05 : -0.12;
        const double albedo =
            c.S_after + c.L_after > 5 ? 0.45 + 0.45 * std::exp(k * c.age_after) : 0.2;
        EXPECT_NEAR(grid("albedo")[1][1], albedo, 1e-12) << c.name;
        clearModules();
    }
}

// Snow-free cells take the albedo of their land-use class for the day (15 February, day
// 46): fix points -66, 60, 120, 240, 300 with albedo 0.25, 0.3, ...; class 2 shifts the
// second by 0.01 days per metre above 400 m. Class 3 has a fix point beyond day 366:
// harmless while no cell has it, the step's error once one has.
TEST_F(SnowTest, SnowFreeCellsTakeTheirLandUseAlbedo) {
    std::vector<landuseentry> classes(4);
    classes[0].code = 3;
    for (int c = 1; c <= 3; ++c) {
        landuseentry& e = classes[c];
        e.code = c;
        e.fixpointCount = 4;
        e.JulDays = {300 - 366, 60, 120, 240, 300};
        e.Albedo = {0.25, 0.3, 0.18, 0.2, 0.25};
        e.AltDep = {0, 0, 0, 0, 0};
    }
    classes[2].AltDep[1] = 0.01;
    classes[3].JulDays[4] = 400;
    for (bool failing : {false, true}) {
        model(1, 5);
        setup.landuseTable = classes.data();
        const double codes[] = {0, kNodata, 1, 2, 2, failing ? 3.0 : 1.0};
        const double heights[] = {0, 0, 1400, 400, 1400, 0};
        for (int c = 1; c <= 5; ++c) {
            grid("landuse1")[1][c] = codes[c];
            (*elevation)[1][c] = heights[c];
        }
        schneemodellklasse* m = built(Settings{});
        if (failing) {
            try {
                m->runTimeStep(12, 15, 2, 2001);
                ADD_FAILURE() << "the step ran with a fix point beyond day 366";
            } catch (const KorvoError& e) {
                EXPECT_EQ(e.code(), errorcode::kFixPointDay);
            }
        } else {
            m->runTimeStep(12, 15, 2, 2001);
            // Between -66 and 60: (0.25 (60 - 46) + 0.3 (46 + 66)) / 126; with the second
            // fix point at 60 + 10 = 70 at 1400 m: (0.25 (70 - 46) + 0.3 (46 + 66)) / 136.
            const double plain = (0.25 * 14 + 0.3 * 112) / 126,
                         shifted = (0.25 * 24 + 0.3 * 112) / 136;
            const double expected[] = {0, 0.2, plain, plain, shifted, plain};
            for (int c = 1; c <= 5; ++c)
                EXPECT_NEAR(grid("albedo")[1][c], expected[c], 1e-12) << "cell " << c;
        }
        clearModules();
    }
}

// Snow-free cells of classes whose fix points move with the altitude take their class's
// own lookup for the day, bit for bit: altitudes 0 to 2400 m, days before, between and
// after the fix points, shifts up and down, a fix point shifted to day -1; by the
// temperature index and by the energy balance, on a second step of the same day after a
// cell's altitude and another's class changed. A shifted day beyond 366 still stops the
// step with its code.
TEST_F(SnowTest, AltitudeShiftedAlbedoAsTheLookupHasIt) {
    std::vector<landuseentry> classes(4);
    classes[0].code = 3;
    const std::vector<double> shifts[] = {
        {}, {0, 0.02, 0.01, -0.02, 0.03}, {0, -0.03, 0.05, 0, -0.01}, {0, -0.003, 0, 0, 0}};
    for (int c = 1; c <= 3; ++c) {
        landuseentry& e = classes[c];
        e.code = c;
        e.fixpointCount = 4;
        e.JulDays = {300 - 366, c == 3 ? 5 : 60, 120, 240, 300};
        e.Albedo = {0.25, 0.3, 0.18, 0.2, 0.25};
        e.AltDep = shifts[c];
    }
    for (int method : {1, 5})
        for (vecmath::Lanes lanes :
             {vecmath::Lanes::two, vecmath::Lanes::four, vecmath::Lanes::eight}) {
            schneemodellklasse::allowVectorLanes(lanes);
            model(6, 12);
            setup.landuseTable = classes.data();
            for (int r = 1; r <= 6; ++r)
                for (int c = 1; c <= 12; ++c) {
                    const int k = (r - 1) * 12 + c;
                    grid("landuse1")[r][c] = k % 4 == 0 ? kNodata : k % 4;
                    (*elevation)[r][c] = k == 71 ? 2400 : (k * 347) % 2401;
                }
            Settings settings;
            settings.method = method;
            schneemodellklasse* m = built(settings);
            struct Day {
                int day, month;
            };
            for (const Day d : {Day{15, 1}, Day{15, 2}, Day{1, 6}, Day{20, 12}})
                for (int hour : {11, 12}) {
                    if (hour == 12) {
                        (*elevation)[2][3] = std::fmod((*elevation)[2][3] + 700, 2401);
                        grid("landuse1")[4][6] = 1 + static_cast<int>(grid("landuse1")[4][6]) % 3;
                    }
                    m->runTimeStep(hour, d.day, d.month, 2001);
                    for (int r = 1; r <= 6; ++r)
                        for (int c = 1; c <= 12; ++c) {
                            const double code = grid("landuse1")[r][c];
                            const double expected = code == kNodata
                                                        ? 0.2
                                                        : classes[static_cast<int>(code)].getAlbedo(
                                                              nullptr, d.day, d.month, 2001, 1, r,
                                                              c, (*elevation)[r][c]);
                            EXPECT_EQ(grid("albedo")[r][c], expected)
                                << "method " << method << ", day " << d.day << "." << d.month
                                << " hour " << hour << ", cell " << r << " " << c << ", "
                                << static_cast<int>(lanes) << " lanes";
                        }
                }
            (*elevation)[3][5] = 9000;  // class 1: fix point 4 at 300 + 258
            grid("landuse1")[3][5] = 1;
            try {
                m->runTimeStep(12, 1, 6, 2001);
                ADD_FAILURE() << "the step ran with a fix point beyond day 366";
            } catch (const KorvoError& e) {
                EXPECT_EQ(e.code(), errorcode::kFixPointDay);
            }
            clearModules();
        }
    schneemodellklasse::allowVectorLanes(vecmath::Lanes::eight);
}

// Tracers ride along: carrying one changes no water grid of the hourly temperature
// index, with and without redistribution (the step without tracers takes a shorter way).
// Also at the edges of the shorter way: temperatures and inputs exactly at the thresholds,
// zeros of both signs, a cell outside the zones, and rows holding a NaN with its sign set,
// an infinite or a huge input, which the shorter way must not compare by sign.
TEST_F(SnowTest, TracersDoNotChangeTheWater) {
    auto edges = [&](int step) {
        const double t[] = {0, 0, -0.0, 2, 1, 0, 2, -0.0};  // T0R -+ transzone = 0, 2; T0 = 0
        const double P[] = {0, 1, 0, 1, -0.0, 2, 1, 1};
        for (int c = 1; c <= 7; ++c) {
            grid("temperature")[1][c] = t[c];
            grid("precipitation")[1][c] = P[c];
        }
        (*zoneGrid)[2][3] = kNodata;
        grid("temperature")[3][2] = -std::numeric_limits<double>::quiet_NaN();
        grid("precipitation")[4][5] = std::numeric_limits<double>::infinity();
        grid("precipitation")[5][1] = 1e200;
        if (step == 1) {
            own("snowstorage_solid")[1][3] = -0.0;
            own("snowstorage_liquid")[1][4] = -0.0;
            own("snowstorage_solid")[6][6] = 0x1p101;
        }
    };
    for (bool atEdges : {false, true})
        for (int method : {1, 10}) {
            // The general way (a tracer), then the short one in vectors of 2, 4 and 8 lanes.
            const vecmath::Lanes lanesOf[] = {vecmath::Lanes::two, vecmath::Lanes::two,
                                              vecmath::Lanes::four, vecmath::Lanes::eight};
            std::vector<std::vector<double>> results;
            for (int way : {0, 1, 2, 3}) {
                const bool tracer = way == 0;
                schneemodellklasse::allowVectorLanes(lanesOf[way]);
                model(9, 7);
                input("concflux_tracer_1_input", 2);
                Settings s;
                s.method = method;
                schneemodellklasse* m = built(s);
                std::vector<tracerentry> tracers = tracerEntries(1);
                tracers[1].name = "sal";
                tracers[1].max_conc = 100;
                int status = 0;
                if (tracer) m->initTracers(status, 1, tracers.data(), nullptr, 0);
                ASSERT_EQ(status, 0) << log();
                std::vector<double> values;
                for (int step = 1; step <= 30; ++step) {
                    weather(step);
                    if (atEdges) edges(step);
                    m->runTimeStep(step % 24, 1 + step / 24, 3, 2001);
                    for (const char* name :
                         {"snowstorage_solid", "snowstorage_liquid", "snow_storage_total",
                          "snowcover_outflow", "melt_from_snowcover", "snow_fraction",
                          "rain_fraction", "days_snow", "snow_age", "albedo", "precipitation"})
                        for (int r = 1; r <= rows; ++r)
                            for (int c = 1; c <= cols; ++c) values.push_back(own(name)[r][c]);
                }
                results.push_back(values);
                if (tracer) m->clearTracers();
                clearModules();
            }
            schneemodellklasse::allowVectorLanes(vecmath::Lanes::eight);
            for (int way : {1, 2, 3}) {
                ASSERT_EQ(results[0].size(), results[way].size());
                EXPECT_EQ(0, std::memcmp(results[0].data(), results[way].data(),
                                         results[0].size() * sizeof(double)))
                    << "method " << method << (atEdges ? ", at the edges" : "") << ", "
                    << static_cast<int>(lanesOf[way]) << " lanes";
            }
        }
}

TEST_F(SnowTest, ResultsDoNotDependOnTheThreadCount) {
    for (int method : {1, 5, 11}) {
        std::vector<std::vector<double>> results;
        for (int threads : {1, 4}) {
            omp_set_num_threads(threads);
            model(9, 7);
            input("temperature_night", -5);
            Settings s;
            s.method = method;
            s.interval = 1440;
            schneemodellklasse* m = built(s);
            std::vector<double> values;
            for (int step = 1; step <= 12; ++step) {
                weather(step);
                m->runTimeStep(24, step, 2, 2001);
                for (const char* name : {"snowstorage_solid", "snowstorage_liquid",
                                         "snowcover_outflow", "snow_age", "albedo"})
                    for (int r = 1; r <= rows; ++r)
                        for (int c = 1; c <= cols; ++c) values.push_back(own(name)[r][c]);
            }
            results.push_back(values);
            clearModules();
        }
        omp_set_num_threads(2);
        ASSERT_EQ(results[0].size(), results[1].size());
        EXPECT_EQ(0, std::memcmp(results[0].data(), results[1].data(),
                                 results[0].size() * sizeof(double)))
            << "method " << method;
    }
}

// A run split in two, the second part starting from the storage grids the first part
// wrote as binary double grids, ends bit for bit like the continuous run.
TEST_F(SnowTest, SplitRunContinuesFromTheStorageGrids) {
    auto run = [&](int from, int to, schneemodellklasse* m) {
        for (int step = from; step <= to; ++step) {
            weather(step);
            m->runTimeStep(step % 24 + 1, 10, 2, 2001);
        }
    };
    model(4, 5);
    schneemodellklasse* continuous = built(Settings{});
    run(1, 30, continuous);
    std::vector<double> expected;
    const char* state[] = {"snowstorage_solid", "snowstorage_liquid", "snow_storage_total",
                           "days_snow", "snow_age"};
    for (const char* name : state)
        for (int r = 1; r <= rows; ++r)
            for (int c = 1; c <= cols; ++c) expected.push_back(own(name)[r][c]);
    clearModules();

    model(4, 5);
    Settings first;
    schneemodellklasse* m = built(first);
    run(1, 17, m);
    const std::map<std::string, std::string> files = {{"snowstorage_solid", "solid.bin"},
                                                      {"snowstorage_liquid", "liquid.bin"},
                                                      {"snow_storage_total", "total.bin"},
                                                      {"days_snow", "days.asc"},
                                                      {"snow_age", "age.asc"}};
    for (const auto& [name, file] : files)
        m->writeGrid(setup.inputDirectory + file, own(name), false, true);
    clearModules();

    model(4, 5);
    Settings second;
    second.readFlag = 1;
    m = built(second);
    run(18, 30, m);
    std::vector<double> continued;
    for (const char* name : state)
        for (int r = 1; r <= rows; ++r)
            for (int c = 1; c <= cols; ++c) continued.push_back(own(name)[r][c]);
    ASSERT_EQ(expected.size(), continued.size());
    EXPECT_EQ(0, std::memcmp(expected.data(), continued.data(), expected.size() * sizeof(double)));
}

// Tracers through the snow cover, by hand: 5 mm of rain at concentration 2 on 50 mm of
// snow at 3 C (C0 4: 12 mm melt, CWH 0.1): 13.2 mm leave, 38 mm solid and 3.8 mm liquid
// stay.
TEST_F(SnowTest, TracersThroughTheSnowCover) {
    model(1, 1);
    input("concflux_tracer_1_input", 2);
    input("concflux_tracer_2_input", 2);
    std::vector<tracerentry> tracers = tracerEntries(2);
    tracers[1].name = "evp";
    tracers[1].evaporating = 1;
    tracers[2].name = "sal";
    tracers[2].max_conc = 100;
    Settings s;
    s.interval = 1440;
    input("temperature_night", 3);
    schneemodellklasse* m = built(s);
    int status = -1;
    m->initTracers(status, 2, tracers.data(), nullptr, 0);
    ASSERT_EQ(status, 0) << log();
    own("snowstorage_solid")[1][1] = 50;
    grid("temperature")[1][1] = 3;
    grid("precipitation")[1][1] = 5;
    Matrix concentration = own("concstor_tracer_1_snow_model");
    Matrix amount = own("concstor_tracer_2_snow_model");
    concentration[1][1] = 1;
    amount[1][1] = 10;
    m->runTimeStep(24, 15, 1, 2001);
    ASSERT_NEAR(own("snowcover_outflow")[1][1], 13.2, 1e-9);
    // Evaporating: 50 mm at 1 mixed with 5 mm at 2; the outflow has the store's.
    EXPECT_NEAR(concentration[1][1], 60.0 / 55, 1e-12);
    EXPECT_NEAR(own("concflux_tracer_1_snow_model")[1][1], 60.0 / 55, 1e-12);
    // Not evaporating: 10 + 5 * 2 = 20, of which 20 * 13.2 / (13.2 + 3.8 + 38) = 4.8 leave.
    EXPECT_NEAR(amount[1][1], 15.2, 1e-9);
    EXPECT_NEAR(own("concflux_tracer_2_snow_model")[1][1], 4.8 / 13.2, 1e-12);
    m->clearTracers();
}

}  // namespace
