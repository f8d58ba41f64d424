// The example basin with every module on, in the two special runs of the time loop: SpinUp
// passes (after the temperature pre-SpinUp) and a run without meteorological inputs.
#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "support/testsupport.h"

namespace {

namespace fs = std::filesystem;
using testsupport::readFile;
using testsupport::replaced;
using testsupport::writeFile;

// An inflow table follows the model steps once and has no row dated -9999 (its dates are
// checked against the step's, code 36): these runs take a constant inflow instead.
std::string withConstantInflow(const std::string& control) {
    return replaced(control, "mode = extern inflow_tg3.dat 1 5", "mode = constant 0.03");
}

// The data lines of a statistics file (after its three header lines).
std::vector<std::string> dataLines(const fs::path& file) {
    std::istringstream in(readFile(file.string()));
    std::vector<std::string> lines;
    std::string line;
    for (int i = 0; i < 3 && std::getline(in, line); ++i) {
    }
    while (std::getline(in, line))
        if (!line.empty()) lines.push_back(line);
    return lines;
}

testsupport::RunResult runHere(const testsupport::TempDir& dir, const std::string& control) {
    return testsupport::runKorvo({control}, dir.path().string(), "", {"OMP_NUM_THREADS=2"});
}

// Two SpinUp passes after the pre-SpinUp: the first pass writes what a single pass writes,
// the second repeats the inputs (rewound) while the modules go on from their states.
TEST(EveryModuleRun, SpinUpPassesRewindTheInputsAndKeepTheModuleStates) {
    testsupport::TempDir dir;
    testsupport::copyExampleBasin(dir.path());
    const std::string onePass = withConstantInflow(readFile(dir.file("prespinup.ctl")));
    writeFile(dir.file("one.ctl"), replaced(onePass, "$out = output_prespinup/", "$out = one/"));
    writeFile(dir.file("two.ctl"),
              replaced(replaced(onePass, "$out = output_prespinup/", "$out = two/"),
                       "1 1      doTemperaturePreSpinUp", "1 2      doTemperaturePreSpinUp"));
    fs::create_directory(dir.path() / "one");
    fs::create_directory(dir.path() / "two");
    const auto one = runHere(dir, "one.ctl");
    ASSERT_EQ(one.exitStatus, 0) << one.output;
    const auto two = runHere(dir, "two.ctl");
    ASSERT_EQ(two.exitStatus, 0) << two.output;
    EXPECT_NE(two.output.find("pre-SpinUp reached end of defined time range"), std::string::npos);
    EXPECT_NE(two.output.find("SpinUp reached end of defined time range for run #1, resetting "
                              "inputs and starting again now (repetition 2 of 2)"),
              std::string::npos);

    // 72 hourly steps a pass (the temperature's statistics have the pre-SpinUp's steps in
    // front): interpolated inputs, then storages and fluxes of snow, interception and soil,
    // and the total runoff after the linear storages.
    const std::vector<std::string> inputs = {"temperature.stat", "precipitation.stat"};
    const std::vector<std::string> states = {"snowstorage.stat", "istore.stat", "sb2.stat",
                                             "gwn.stat", "qg.stat"};
    for (const std::vector<std::string>* names : {&inputs, &states})
        for (const std::string& name : *names) {
            SCOPED_TRACE(name);
            const auto single = dataLines(dir.path() / "one" / name);
            const auto passes = dataLines(dir.path() / "two" / name);
            ASSERT_GE(single.size(), 72u);
            ASSERT_EQ(passes.size(), single.size() + 72);
            EXPECT_EQ(std::vector<std::string>(passes.begin(), passes.begin() + single.size()),
                      single);
            const std::vector<std::string> first(passes.end() - 144, passes.end() - 72);
            const std::vector<std::string> second(passes.end() - 72, passes.end());
            if (names == &inputs)
                EXPECT_EQ(second, first);
            else
                EXPECT_NE(second, first);
        }
}

// The weather as standard grids of constant values, so that every module finds its inputs,
// and no meteorological input: one step dated -9999.
class RunWithoutInputs : public ::testing::Test {
  protected:
    RunWithoutInputs() {
        testsupport::copyExampleBasin(dir.path());
        std::string text = withConstantInflow(readFile(dir.file("basin.ctl")));
        text = replaced(text, "[meteo_data_count]\n6", "[meteo_data_count]\n0");
        text = replaced(text,
                        "precipitation\ntemperature\nwind_speed\nair_humidity\nglobal_radiation\n"
                        "concflux_tracer_1_input\n",
                        "");
        withoutWeather = text;
        std::istringstream zones(readFile(dir.file("zones.asc")));
        std::string header, line;
        int cols = 0, rows = 0;
        for (int i = 0; i < 6 && std::getline(zones, line); ++i) {
            std::istringstream words(line);
            std::string key;
            words >> key;
            if (key == "ncols") words >> cols;
            if (key == "nrows") words >> rows;
            header += line + "\n";
        }
        const struct {
            const char* name;
            const char* value;
        } weather[] = {{"precipitation", "0.5"},    {"temperature", "2"},
                       {"wind_speed", "2"},         {"air_humidity", "0.8"},
                       {"global_radiation", "100"}, {"concflux_tracer_1_input", "1"}};
        std::string grids;
        for (const auto& w : weather) {
            std::string grid = header;
            for (int r = 0; r < rows; ++r) {
                for (int c = 0; c < cols; ++c) grid += std::string(c ? " " : "") + w.value;
                grid += "\n";
            }
            writeFile(dir.file(std::string(w.name) + "_grid.asc"), grid);
            grids += "$in//" + std::string(w.name) + "_grid.asc " + w.name +
                     " fillcode = 0 readcode = 1\n";
        }
        text = replaced(text, "31       number of standard grids",
                        "37       number of standard grids");
        const std::string last = "$in//lake_codes.asc lake_codes fillcode = 0 readcode = 1\n";
        control = replaced(text, last, last + grids);
    }

    testsupport::RunResult run(std::initializer_list<std::string_view> off) {
        writeFile(dir.file("noinputs.ctl"), testsupport::switchedOff(control, off));
        return runHere(dir, "noinputs.ctl");
    }

    testsupport::TempDir dir;
    std::string control, withoutWeather;
};

// Without any weather the evapotranspiration finds no radiation at set-up.
TEST_F(RunWithoutInputs, WithoutWeatherGridsTheEvapotranspirationStopsWith46) {
    writeFile(dir.file("noweather.ctl"), withoutWeather);
    const auto r = runHere(dir, "noweather.ctl");
    EXPECT_EQ(r.exitStatus, 46) << r.output;
    EXPECT_NE(r.output.find("Evapotranspiration requires at least one of the following entities"),
              std::string::npos);
}

// The modules that look up a land-use parameter by the step's date (the snow's ground
// albedo, the silting-up's day of the year, the soil heat's n-factor, the overland flow's
// residue cover) convert that date to a day of the year, which refuses -9999 with 150.
TEST_F(RunWithoutInputs, ModulesThatNeedTheDayOfTheYearEndTheRunWith150) {
    const struct {
        const char* what;
        std::initializer_list<std::string_view> off;
    } cases[] = {
        {"every module", {}},
        {"snow", {"SiltingUpModel", "SurfaceRoutingModel", "heat_transfer"}},
        {"silting-up", {"snow_model", "SurfaceRoutingModel", "heat_transfer"}},
        {"soil heat", {"snow_model", "SiltingUpModel", "SurfaceRoutingModel"}},
        {"overland flow", {"snow_model", "SiltingUpModel", "heat_transfer"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto r = run(c.off);
        EXPECT_EQ(r.exitStatus, 150) << r.output;
    }
}

// Every other module runs the step: the radiation correction and the potential
// evapotranspiration skip it (no sun position, no month tables), the others write one line
// dated -9999.
TEST_F(RunWithoutInputs, EveryOtherModuleRunsTheOneStep) {
    const auto r = run({"snow_model", "SiltingUpModel", "SurfaceRoutingModel", "heat_transfer"});
    ASSERT_EQ(r.exitStatus, 0) << r.output;
    EXPECT_NE(r.output.find("radiation correction skipped for a step without a date "
                            "(-9999.-9999.-9999)"),
              std::string::npos);
    EXPECT_NE(r.output.find("potential evapotranspiration skipped for a step without a date "
                            "(-9999.-9999.-9999)"),
              std::string::npos);
    EXPECT_TRUE(dataLines(dir.path() / "output" / "etp.stat").empty());
    // Interception, real evapotranspiration, irrigation, soil and groundwater.
    for (const char* name :
         {"istore.stat", "etr.stat", "swirr.stat", "sb2.stat", "qg.stat", "gwex.stat"}) {
        SCOPED_TRACE(name);
        const auto lines = dataLines(dir.path() / "output" / name);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].rfind("-9999\t-9999\t-9999\t-9999\t", 0), 0u) << lines[0];
    }
    // Without a potential evapotranspiration nothing evaporates, and the interception holds
    // back of the 0.5 mm what it can store and lets the rest fall through: per zone and in
    // total, storage + throughfall = 0.5.
    auto values = [&](const char* name) {
        std::istringstream in(dataLines(dir.path() / "output" / name).at(0));
        std::vector<double> v;
        double x = 0;
        for (int i = 0; in >> x; ++i)
            if (i >= 4) v.push_back(x);
        return v;
    };
    for (double e : values("etr.stat")) EXPECT_EQ(e, 0);
    const auto stored = values("istore.stat"), through = values("throughfall.stat");
    ASSERT_EQ(stored.size(), 4u);
    ASSERT_EQ(through.size(), 4u);
    for (size_t k = 0; k < 4; ++k) {
        EXPECT_GT(stored[k], 0);
        EXPECT_NEAR(stored[k] + through[k], 0.5, 1e-5) << k;
    }
}

}  // namespace
