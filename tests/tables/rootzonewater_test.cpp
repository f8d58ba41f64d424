// Soil water moved between the root zone and the zone below when the root depth changes,
// against amounts worked out by hand; both zones together keep their water and capacity.
#include "tables/rootzonewater.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct MoveCase {
    const char* what;
    double oldDepth, newDepth;
    SoilWaterCell before, after;
    double moved;
};

TEST(RootZoneWater, MovesWithTheDepth) {
    const std::vector<MoveCase> cases = {
        // 1 m -> 1.5 m: half as much again of water (50) and capacity (100) from below.
        {"growing", 1, 1.5, {100, 200, 400, 800}, {150, 300, 350, 700}, 50},
        // 2 m -> 1 m: half of the root zone goes to the zone below.
        {"shrinking", 2, 1, {100, 200, 400, 800}, {50, 100, 450, 900}, -50},
        // 1 m -> 2 m wants 100 mm of water, the zone below holds 20.
        {"little water below", 1, 2, {100, 200, 20, 800}, {120, 400, 0, 600}, 20},
        // 1 m -> 2 m wants 110 mm of capacity, the zone below has 5: room for 15 mm.
        {"little capacity below", 1, 2, {100, 110, 400, 5}, {115, 115, 385, 0}, 15},
        {"same depth", 1.2, 1.2, {100, 200, 400, 800}, {100, 200, 400, 800}, 0},
        {"no old depth", 0, 1, {100, 200, 400, 800}, {100, 200, 400, 800}, 0},
        {"nodata new depth", 1, -9999, {100, 200, 400, 800}, {100, 200, 400, 800}, 0},
    };
    for (const MoveCase& c : cases) {
        SCOPED_TRACE(c.what);
        SoilWaterCell cell = c.before;
        EXPECT_NEAR(moveRootZoneWater(c.oldDepth, c.newDepth, cell), c.moved, 1e-12);
        EXPECT_NEAR(cell.rootZoneWater, c.after.rootZoneWater, 1e-12);
        EXPECT_NEAR(cell.rootZoneCapacity, c.after.rootZoneCapacity, 1e-12);
        EXPECT_NEAR(cell.lowerZoneWater, c.after.lowerZoneWater, 1e-12);
        EXPECT_NEAR(cell.lowerZoneCapacity, c.after.lowerZoneCapacity, 1e-12);
        // Nothing is made or lost.
        EXPECT_NEAR(cell.rootZoneWater + cell.lowerZoneWater,
                    c.before.rootZoneWater + c.before.lowerZoneWater, 1e-12);
        EXPECT_NEAR(cell.rootZoneCapacity + cell.lowerZoneCapacity,
                    c.before.rootZoneCapacity + c.before.lowerZoneCapacity, 1e-12);
    }
}

}  // namespace
