// Per-layer parameter grids at the start of a run, for one and two vegetation layers: those
// of the day before the start, as the daily update of that day would give them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "parametergridfixture.h"

namespace {

using paramtest::kNodata;
using paramtest::Rows;

// Fix points 100 and 200; on day 150 every parameter lies half-way.
const char* kSeasonal =
    "1 grass method = VariableDayCount { RootDist = 1; TReduWet = 0.9; HReduDry = 3;\n"
    "  JulDays = 100 200; Albedo = 0.1 0.3; rsc = 50 100; rs_interception = 10 30;\n"
    "  rs_evaporation = 100 300; LAI = 1 3; Z0 = 0.1 0.3; VCF = 0.2 0.6;\n"
    "  RootDepth = 0.5 1.5; AltDep = 0.025 0.025;\n"
    "  StartVegetationPeriodForBalance = 1; StopVegetationPeriodForBalance = 3; }\n";
const char* kMasked =
    "2 bare method = VariableDayCount { RootDist = 1; TReduWet = 0.9; HReduDry = 3;\n"
    "  useInternalParameters = 00000000; JulDays = 100 200; Albedo = 0.1 0.3; rsc = 50 100;\n"
    "  LAI = 1 3; Z0 = 0.1 0.3; VCF = 0.2 0.6; RootDepth = 0.5 1.5; AltDep = 0 0; }\n";

class StartDateGrids : public paramtest::ParameterGridTest {};

TEST_F(StartDateGrids, SingleLayerFromTheTable) {
    setGrids({{1, 1, 1}, {1, 1, kNodata}}, {{400, 1400, 400}, {400, 400, 400}});
    addGrid("albedo", constant(0.5));
    setLayers({{{1, 1, 2}, {kNodata, 3, 1}}});  // 3 lies outside the table of two classes
    setTable(std::string(kSeasonal) + kMasked, 2);
    setStart(31, 5, 2001);  // the day before is day 150
    reader->generateMultiLayerParameterGrids(1);

    // The made grids take the first free positions in table order.
    const std::vector<std::string> order = {"SurfaceEvaporationResistance",
                                            "root_depth1",
                                            "vegetation_coverage_degree1",
                                            "leaf_area_index1",
                                            "SurfaceCanopyResistance1",
                                            "SurfaceIntercepResistance1",
                                            "RoughnessLength1",
                                            "VegetationStart1",
                                            "VegetationStop1",
                                            "VegetationDuration1"};
    for (size_t i = 0; i < order.size(); ++i)
        EXPECT_EQ(positionOf(order[i]), 5 + int(i)) << order[i];
    EXPECT_EQ(positionOf("TemperatureAVG"), 0);
    EXPECT_EQ(positionOf("MultipleStartTimes1"), 0);
    EXPECT_EQ(reader->readerGridCount, 2 + 10);

    struct Expect {
        const char* grid;
        double halfway;  // class 1 at 400 m on day 150
        double at1400;   // class 1 at 1400 m: fix points at 125 and 225, a quarter of the way
        double masked;   // class 2 (parameters kept; made grids 0, then the limits)
    };
    const std::vector<Expect> cases = {
        {"root_depth1", 1.0, 0.75, 0.01},
        {"leaf_area_index1", 2.0, 1.5, 0},
        {"vegetation_coverage_degree1", 0.4, 0.3, 0},
        {"SurfaceCanopyResistance1", 75, 62.5, 0},
        {"SurfaceIntercepResistance1", 20, 15, 0},
        {"RoughnessLength1", 0.2, 0.15, 0.01},
        {"SurfaceEvaporationResistance", 200, 150, 0},
        {"albedo", 0.2, 0.15, 0.5},
        {"VegetationStart1", -1, -1, 0},  // class 2 has no vegetation period
        {"VegetationStop1", -1, -1, -1},
        {"VegetationDuration1", 0, 0, 0},
    };
    for (const Expect& e : cases) {
        EXPECT_NEAR(at(e.grid, 1, 1), e.halfway, 1e-12) << e.grid;
        EXPECT_NEAR(at(e.grid, 1, 2), e.at1400, 1e-12) << e.grid;
        EXPECT_NEAR(at(e.grid, 1, 3), e.masked, 1e-12) << e.grid;
        // No class (nodata or a position outside the table): nodata, "albedo" included.
        EXPECT_EQ(at(e.grid, 2, 1), kNodata) << e.grid;
        EXPECT_EQ(at(e.grid, 2, 2), kNodata) << e.grid;
        // Outside the zone grid: nodata, but "albedo" keeps its value.
        EXPECT_EQ(at(e.grid, 2, 3), std::string(e.grid) == "albedo" ? 0.5 : kNodata) << e.grid;
    }
}

TEST_F(StartDateGrids, TwoLayersAndGivenGrids) {
    setGrids({{1, 1}}, {{400, 400}});
    addGrid("albedo", constant(0.5));
    setLayers({{{1, 1}}, {{2, kNodata}}});
    addGrid("root_depth2", {{7, 7}});        // given by the user: class 2 keeps it
    addGrid("VegetationStart1", {{42, 0}});  // a positive value is kept, 0 is computed
    setTable(std::string(kSeasonal) + kMasked, 2);
    setStart(31, 5, 2001);
    reader->generateMultiLayerParameterGrids(2);

    // Given: zones 1, elevation 2, albedo 3, landuse1 4, landuse2 5, root_depth2 6 and
    // VegetationStart1 7; the made grids follow in table order, layer 1 before layer 2.
    EXPECT_EQ(positionOf("SurfaceEvaporationResistance"), 8);
    EXPECT_EQ(positionOf("root_depth1"), 9);
    EXPECT_EQ(positionOf("VegetationStart1"), 7);  // taken, not made
    EXPECT_EQ(positionOf("VegetationDuration1"), 16);
    EXPECT_EQ(positionOf("root_depth2"), 6);
    EXPECT_EQ(positionOf("vegetation_coverage_degree2"), 17);
    EXPECT_EQ(positionOf("VegetationDuration2"), 24);

    EXPECT_NEAR(at("leaf_area_index1", 1, 1), 2.0, 1e-12);
    EXPECT_NEAR(at("leaf_area_index1", 1, 2), 2.0, 1e-12);
    EXPECT_EQ(at("root_depth2", 1, 1), 7);        // mask bit clear: the given value stays
    EXPECT_EQ(at("root_depth2", 1, 2), kNodata);  // no class in layer 2
    EXPECT_EQ(at("leaf_area_index2", 1, 2), kNodata);
    EXPECT_EQ(at("VegetationStart1", 1, 1), 42);
    EXPECT_EQ(at("VegetationStart1", 1, 2), -1);
    EXPECT_NEAR(at("albedo", 1, 2), 0.2, 1e-12);  // from layer 1 only
}

TEST_F(StartDateGrids, RequiredGridsAndDates) {
    setGrids({{1}}, {{400}});
    setLayers({{{1}}});
    setTable(kSeasonal, 1);
    setStart(31, 5, 2001);
    EXPECT_EQ(codeOf([&] { reader->generateMultiLayerParameterGrids(1); }), 12);
    EXPECT_TRUE(logged("Albedo Grid not found for use within Landuse-Table."));
}

TEST_F(StartDateGrids, NothingWithoutLanduseLayers) {
    setGrids({{1}}, {{400}});
    addGrid("albedo", constant(0.5));
    setTable(kSeasonal, 1);
    reader->generateMultiLayerParameterGrids(1);
    EXPECT_EQ(positionOf("SurfaceEvaporationResistance"), 0);
}

}  // namespace
