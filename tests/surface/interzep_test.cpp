// Interception module: capacity, coverage, methods and glacier share of one layer by
// hand, the layers without land use passing their input on, the water balance of every
// cell and step, the per-layer file names and the refused settings.
#include "surface/interzep.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/tracerentry.h"
#include "support/gridtablefixture.h"
#include "tables/landuseentry.h"
#include "tables/multilayerlanduseentry.h"

namespace {

using testsupport::GridTableFixture;
using testsupport::kNodata;
using testsupport::TestGrid;

std::string section(int method, int readFlag = 0, const std::string& storage = "istore.asc") {
    return "[interception_model]\n1 flow control\n60 minutes\n" + std::to_string(method) +
           " method\nthroughfall.asc\n0\nthroughfall.stat 0\nievap.asc\n0\nievap.stat 0\n" +
           storage + "\n0\nistore.stat 0\n0.5 max water layer thickness\n" +
           std::to_string(readFlag) + " readgrid\n";
}

class InterceptionTest : public GridTableFixture {
  protected:
    static constexpr int kFirstInput = 6;

    // nrows x ncols cells with layers vegetation layers of land-use class 1 (capacity
    // per leaf area cap), leaf area index 2 and coverage 0.5.
    void model(int nrows, int ncols, int layers, double cap) {
        for (int i = kFirstInput; i <= GridTable::kLastUsable; ++i) table[i] = gridrecord{};
        resize(nrows, ncols, 100);
        rows = nrows;
        cols = ncols;
        next = kFirstInput;
        classes.assign(2, landuseentry{});
        classes[1].IntercepCap = cap;
        setup.landuseTable = classes.data();
        setup.multilayerTable = nullptr;
        if (layers > 1) {
            types.assign(2, multilayerlanduseentry{});
            types[1].layerCount = layers;
            setup.multilayerTable = types.data();
        }
        input("precipitation", 3);
        for (int k = 1; k <= layers; ++k) {
            const std::string n = std::to_string(k);
            input("landuse" + n, 1);
            input("leaf_area_index" + n, 2);
            input("vegetation_coverage_degree" + n, 0.5);
        }
        for (int k = 0; k <= layers; ++k) {
            input("pot_transpiration" + std::to_string(k), 0.4);
            input("potential_InterceptionEvap" + std::to_string(k), 0.3);
        }
    }
    TestGrid* input(const std::string& name, double value) {
        return named[name] = add(next++, name, name + ".asc", rows, cols, value);
    }
    TestGrid& grid(const std::string& name) { return *named.at(name); }
    Matrix own(const std::string& internalName) {
        const int i = find(internalName);
        EXPECT_GT(i, 0) << internalName;
        return i > 0 ? table[i].data : nullptr;
    }
    interzeptionsmodellklasse* build(const std::string& control, int& status) {
        writeControl(control);
        modules.push_back(
            std::make_unique<interzeptionsmodellklasse>(setup, "interception_model", status));
        return modules.back().get();
    }
    interzeptionsmodellklasse* built(const std::string& control) {
        int status = -1;
        interzeptionsmodellklasse* m = build(control, status);
        EXPECT_EQ(status, 0) << log();
        return m;
    }
    // A module of method 1 carrying the tracers 1.. of tracers.
    interzeptionsmodellklasse* withTracers(std::vector<tracerentry>& tracers) {
        interzeptionsmodellklasse* m = built(section(1));
        int status = -1;
        m->initTracers(status, static_cast<int>(tracers.size()) - 1, tracers.data(), nullptr, 0);
        EXPECT_EQ(status, 0) << log();
        return m;
    }
    void clearModules() {
        for (auto& m : modules) m->deleteModule();
        modules.clear();
    }
    void TearDown() override { clearModules(); }

    int rows = 0, cols = 0, next = kFirstInput;
    std::vector<landuseentry> classes;
    std::vector<multilayerlanduseentry> types;
    std::map<std::string, TestGrid*> named;
    std::vector<std::unique_ptr<interzeptionsmodellklasse>> modules;
};

// One layer, input 3 mm, storage 0.2 mm before the step, leaf area index 2, potential
// transpiration 0.4 and interception evaporation 0.3 mm.
TEST_F(InterceptionTest, OneLayerByHand) {
    struct Case {
        const char* name;
        int method;
        double cap, coverage, glacier, landuse;
        double throughfall, storage, evaporation, potTranspiration;
    };
    const std::vector<Case> cases = {
        // Capacity 2 * 0.5 = 1: 1.5 falls through, 0.2 + 1.5 overflows by 0.7.
        {"class without capacity, method 1", 1, -1, 0.5, 0, 1, 2.2, 0.6, 0.4, 0},
        {"class without capacity, method 2", 2, -1, 0.5, 0, 1, 2.2, 0.7, 0.3, 0.1},
        {"method 11 takes precipitation too", 11, -1, 0.5, 0, 1, 2.2, 0.6, 0.4, 0},
        // Capacity 0.3 * 2 = 0.6.
        {"class capacity", 1, 0.3, 0.5, 0, 1, 2.6, 0.2, 0.4, 0},
        // Capacity 0: no storage, everything falls through.
        {"capacity 0, full coverage", 1, 0, 1, 0, 1, 3.2, 0, 0, 0.4},
        // Coverage 0: all input falls through; the old storage evaporates.
        {"coverage 0", 1, -1, 0, 0, 1, 3, 0, 0.2, 0.2},
        // Coverage 1: throughfall only by overflow.
        {"coverage 1", 1, -1, 1, 0, 1, 2.2, 0.6, 0.4, 0},
        {"part glacier", 1, -1, 0.5, 0.4, 1, 2.2, 0.6, 0.4, 0},
        // Glacier share 0.99999 or more: nothing is stored, evaporated or passed on.
        {"glacier", 1, -1, 0.5, 0.99999, 1, 0, 0, 0, 0},
        // A cell without land use has no interception (it used to read class -9999).
        {"no land use", 1, -1, 0.5, 0, kNodata, 3, 0, 0, 0.4},
    };
    for (const Case& c : cases) {
        model(1, 1, 1, c.cap);
        grid("vegetation_coverage_degree1")[1][1] = c.coverage;
        grid("landuse1")[1][1] = c.landuse;
        if (c.glacier > 0) input("GlacierizedCells", c.glacier);
        interzeptionsmodellklasse* m = built(section(c.method));
        if (c.landuse != kNodata) own("interception_storage1")[1][1] = 0.2;
        m->runTimeStep(12, 1, 6, 2001);
        EXPECT_NEAR(own("throughfall0")[1][1], c.throughfall, 1e-12) << c.name;
        EXPECT_NEAR(own("interception_storage0")[1][1], c.storage, 1e-12) << c.name;
        EXPECT_NEAR(own("interception_evaporation0")[1][1], c.evaporation, 1e-12) << c.name;
        if (c.glacier < 0.99999) {
            EXPECT_NEAR(own("throughfall1")[1][1], c.throughfall, 1e-12) << c.name;
            EXPECT_NEAR(own("interception_storage1")[1][1], c.storage, 1e-12) << c.name;
            EXPECT_NEAR(grid("pot_transpiration1")[1][1], c.potTranspiration, 1e-12) << c.name;
            EXPECT_NEAR(grid("pot_transpiration0")[1][1], c.potTranspiration, 1e-12) << c.name;
        }
        clearModules();
    }
}

// Three layers where one has no land use: it passes its input on unchanged, so the water
// under it reaches the layers below and the ground.
TEST_F(InterceptionTest, LayersWithoutLandUsePassTheirInputOn) {
    struct Case {
        const char* name;
        int bare;  // the layer without land use
        double throughfall0;
    };
    // Each vegetated layer: coverage 0.5, capacity 1, empty before the step, method 1
    // with 0.4 mm demand: input I gives 0.5 I through and min(0.5 I, 1) stored, of which
    // 0.4 evaporates from the top layer (layer 0's demand is then used up).
    // Top 3: through 1.5 + 0.5 overflow = 2; next: 1 through, 1 stored; last: 0.5 + 0.5.
    const std::vector<Case> cases = {
        {"top layer bare", 1, 1.0},     // 3 -> 2 -> 1
        {"middle layer bare", 2, 1.0},  // 3 -> 2 -> (2) -> 1
        {"lowest layer bare", 3, 1.0},  // 3 -> 2 -> 1 -> (1)
    };
    for (const Case& c : cases) {
        model(1, 1, 3, -1);
        grid("landuse" + std::to_string(c.bare))[1][1] = kNodata;
        interzeptionsmodellklasse* m = built(section(1));
        m->runTimeStep(12, 1, 6, 2001);
        EXPECT_NEAR(own("throughfall0")[1][1], c.throughfall0, 1e-12) << c.name;
        EXPECT_EQ(own("interception_storage" + std::to_string(c.bare))[1][1], 0) << c.name;
        EXPECT_NEAR(own("throughfall" + std::to_string(c.bare))[1][1],
                    c.bare == 1   ? 3
                    : c.bare == 2 ? 2
                                  : 1,
                    1e-12)
            << c.name;
        // Input = storage + evaporation + throughfall0 (all storages were empty).
        EXPECT_NEAR(3,
                    own("interception_storage0")[1][1] + own("interception_evaporation0")[1][1] +
                        own("throughfall0")[1][1],
                    1e-12)
            << c.name;
        clearModules();
    }
}

TEST_F(InterceptionTest, WaterBalanceOfEveryCellAndStep) {
    for (int method : {1, 2, 12})
        for (int layers : {1, 3}) {
            model(3, 4, layers, 0.4);
            // Some layers of some cells without land use (fixed over the run).
            for (int r = 1; r <= rows; ++r)
                for (int c = 1; c <= cols; ++c)
                    for (int l = 1; l <= layers; ++l)
                        grid("landuse" + std::to_string(l))[r][c] =
                            (r * 5 + c * 3 + l) % 5 == 0 && layers > 1 ? kNodata : 1;
            interzeptionsmodellklasse* m = built(section(method));
            const Matrix storage = own("interception_storage0");
            const Matrix evaporation = own("interception_evaporation0");
            const Matrix throughfall = own("throughfall0");
            for (int step = 1; step <= 30; ++step) {
                std::vector<double> before;
                for (int r = 1; r <= rows; ++r)
                    for (int c = 1; c <= cols; ++c) {
                        const int k = r * 5 + c * 3 + step;
                        grid("precipitation")[r][c] = (k % 4) * 0.9;
                        for (int l = 1; l <= layers; ++l) {
                            grid("vegetation_coverage_degree" + std::to_string(l))[r][c] =
                                (k + l) % 3 / 2.0;
                        }
                        for (int l = 0; l <= layers; ++l) {
                            grid("pot_transpiration" + std::to_string(l))[r][c] = (k % 3) * 0.2;
                            grid("potential_InterceptionEvap" + std::to_string(l))[r][c] = 0.15;
                        }
                        before.push_back(storage[r][c]);
                    }
                m->runTimeStep(12, 1, 6, 2001);
                size_t i = 0;
                for (int r = 1; r <= rows; ++r)
                    for (int c = 1; c <= cols; ++c, ++i)
                        EXPECT_NEAR(
                            grid("precipitation")[r][c],
                            storage[r][c] - before[i] + evaporation[r][c] + throughfall[r][c], 1e-9)
                            << "method " << method << " layers " << layers << " step " << step;
            }
            clearModules();
        }
}

TEST_F(InterceptionTest, SetUpAndRefusedSettings) {
    model(2, 2, 2, -1);
    interzeptionsmodellklasse* m = built(section(1));
    EXPECT_EQ(m->getMethod(), 1);
    // Per-layer file names carry the layer before the extension; a name without one
    // gets it appended.
    EXPECT_EQ(table[find("throughfall2")].fileName, "throughfall_Layer_2.asc");
    EXPECT_EQ(table[find("interception_storage1")].fileName, "istore_Layer_1.asc");
    // The water input of methods 1 and 2 is the snow cover's outflow when there is one.
    clearModules();
    model(2, 2, 1, -1);
    TestGrid* outflow = input("snowcover_outflow", 7);
    m = built(section(2, 0, "istore"));
    EXPECT_EQ(m->waterInput, outflow->get());
    EXPECT_EQ(table[find("interception_storage1")].fileName, "istore_Layer_1");
    clearModules();
    model(2, 2, 1, -1);
    input("snowcover_outflow", 7);
    m = built(section(11));
    EXPECT_EQ(m->waterInput, grid("precipitation").get());
    clearModules();

    struct Case {
        const char* name;
        std::string control;
        int code;
        const char* message;
        const char* removedGrid = nullptr;
    };
    const std::vector<Case> cases = {
        {"method 3", section(3), 17, "method for [interception_model] is 3"},
        {"unreadable thickness",
         [] {
             std::string s = section(1);
             s.replace(s.find("0.5 max"), 3, "x");
             return s;
         }(),
         17, "maximum water layer thickness for [interception_model]"},
        {"no potential interception evaporation", section(1), 33,
         "potential_InterceptionEvap0 not found", "potential_InterceptionEvap0"},
        {"no leaf area index", section(1), 33, "leaf_area_index1 not found", "leaf_area_index1"},
    };
    for (const Case& c : cases) {
        model(2, 2, 1, -1);
        if (c.removedGrid) table[find(c.removedGrid)].internalName = "gone";
        console.str("");
        int status = -1;
        build(c.control, status);
        EXPECT_EQ(status, c.code) << c.name << "\n" << log();
        EXPECT_NE(log().find(c.message), std::string::npos) << c.name << "\n" << log();
        clearModules();
    }
}

// Tracers through one layer, by hand: input 3 mm at concentration 2, coverage 0.5,
// capacity 1, 0.2 mm stored before; 1.5 mm falls through, 0.7 mm overflows.
TEST_F(InterceptionTest, TracersThroughOneLayer) {
    model(1, 1, 1, -1);
    input("concflux_tracer_1_input", 2);
    input("concflux_tracer_2_input", 2);
    std::vector<tracerentry> tracers = tracerEntries(2);
    tracers[1].name = "evp";
    tracers[1].evaporating = 1;
    tracers[2].name = "sal";
    tracers[2].max_conc = 10;
    interzeptionsmodellklasse* m = withTracers(tracers);
    ASSERT_FALSE(HasFailure());
    own("interception_storage1")[1][1] = 0.2;
    Matrix evaporatingStore = own("concstor_tracer_1_interception_model");
    Matrix amountStore = own("concstor_tracer_2_interception_model");
    evaporatingStore[1][1] = 1;
    amountStore[1][1] = 0.4;
    m->runTimeStep(12, 1, 6, 2001);
    // Evaporating (concentrations): the storage mixes 0.2 mm at 1 with 1.5 mm at 2; the
    // throughfall mixes 1.5 mm at 2 with the overflow of 0.7 mm at the storage's.
    const double stored = (0.2 * 1 + 1.5 * 2) / 1.7;
    EXPECT_NEAR(evaporatingStore[1][1], stored, 1e-12);
    EXPECT_NEAR(own("concflux_tracer_1_interception_model")[1][1], (stored * 0.7 + 2 * 1.5) / 2.2,
                1e-12);
    // Not evaporating (amounts): 0.4 + 2 * 1.5 = 3.4 in the storage, of which the
    // overflow takes min(0.7 * 10, 3.4 * 0.7 / 1.7) = 1.4; the throughfall carries
    // 2 * 1.5 + 1.4 = 4.4 in 2.2 mm. The evaporation leaves the amount behind.
    EXPECT_NEAR(amountStore[1][1], 2.0, 1e-12);
    EXPECT_NEAR(own("concflux_tracer_2_interception_model")[1][1], 4.4 / 2.2, 1e-12);
    m->clearTracers();
}

// The tracer statistics count each cell once, also a cell with a glacier share below 1
// (which gets the zero-weighted glacier part of the statistics as well): two cells of
// one zone, the first half glacier, with stored amounts 1 and 4 and no input.
TEST_F(InterceptionTest, TracerStatisticsCountEachCellOnce) {
    model(1, 2, 1, -1);
    grid("precipitation")[1][1] = grid("precipitation")[1][2] = 0;
    input("concflux_tracer_1_input", 0);
    (*input("GlacierizedCells", 0))[1][1] = 0.5;
    std::vector<tracerentry> tracers = tracerEntries(1);
    tracers[1].name = "sal";
    tracers[1].max_conc = 10;
    interzeptionsmodellklasse* m = withTracers(tracers);
    ASSERT_FALSE(HasFailure());
    Matrix amount = own("concstor_tracer_1_interception_model");
    amount[1][1] = 1;
    amount[1][2] = 4;
    m->runTimeStep(12, 1, 6, 2001);
    double sx = 0, n = 0, area = 0;
    for (const zonerecord& z : m->moduleTracers[1].zoneStore) {
        sx += z.sx;
        n += z.n;
        area += z.RelCellSum;
    }
    // Twice for the glacier cell would give 2 * amount[1][1] + amount[1][2] over 3 cells.
    EXPECT_NEAR(sx, amount[1][1] + amount[1][2], 1e-12);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(area, 2);
    m->clearTracers();
}

// The statistics of every layer weigh a cell by its share off the glacier and add its
// glacier share with the value 0 (a whole glacier cell only that in layers 1 and up): two
// layers over cells with glacier shares 0, 0.25, 0.5 and 1, each file's zone mean of the
// step against the cells' values weighed by hand.
TEST_F(InterceptionTest, LayerStatisticsWeighTheGlacierShare) {
    model(2, 3, 2, -1);
    TestGrid* glacier = input("GlacierizedCells", 0);
    const double shares[2][3] = {{0, 0.5, 1}, {0.25, 1, 0}};
    for (int r = 1; r <= 2; ++r)
        for (int c = 1; c <= 3; ++c) {
            (*glacier)[r][c] = shares[r - 1][c - 1];
            grid("precipitation")[r][c] = 1 + r + 2 * c;
        }
    std::string control = section(1);
    for (const std::string name : {"throughfall.stat 0", "ievap.stat 0", "istore.stat 0"})
        control.replace(control.find(name), name.size(), name.substr(0, name.size() - 1) + "5001");
    interzeptionsmodellklasse* m = built(control);
    ASSERT_FALSE(HasFailure());
    m->runTimeStep(12, 1, 6, 2001);
    struct File {
        const char* stem;
        const char* grid;
    };
    const File files[] = {{"throughfall", "throughfall"},
                          {"ievap", "interception_evaporation"},
                          {"istore", "interception_storage"}};
    std::vector<std::pair<std::string, double>> expected;
    for (int k = 0; k <= 2; ++k)
        for (const File& f : files) {
            const Matrix values = own(f.grid + std::to_string(k));
            ASSERT_NE(values, nullptr);
            double sum = 0;
            for (int r = 1; r <= 2; ++r)
                for (int c = 1; c <= 3; ++c) {
                    const double e = shares[r - 1][c - 1];
                    if (k == 0 || e < 1) sum += values[r][c] * (1 - e);
                }
            // Every cell weighs 1 in all: its part off the glacier and its glacier share.
            expected.emplace_back(
                std::string(f.stem) + (k == 0 ? "" : "_Layer_" + std::to_string(k)) + ".stat",
                sum / 6);
        }
    clearModules();  // writes the files
    for (const auto& [name, mean] : expected) {
        std::istringstream lines(testsupport::readFile(setup.outputDirectory + name));
        std::string line, last;
        while (std::getline(lines, line))
            if (!line.empty()) last = line;
        const double written = std::stod(last.substr(last.find_last_of('\t') + 1));
        EXPECT_NEAR(written, mean, 6e-6) << name;
    }
}

}  // namespace
