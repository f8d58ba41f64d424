// The soil water of one cell when its deepest root depth changes: the root zone's water
// and capacity follow the depth (its water per metre of depth stays), the difference
// comes from or goes to the zone below.
#pragma once

struct SoilWaterCell {
    double rootZoneWater = 0, rootZoneCapacity = 0;    // mm
    double lowerZoneWater = 0, lowerZoneCapacity = 0;  // mm
};

// Moves water and capacity for a root depth going from oldDepth to newDepth (m, both
// above 0; anything else moves nothing). A growing root zone takes at most what the
// zone below holds, and no more water than its new capacity leaves room for; the sums
// of water and of capacity over both zones stay as they were. Returns the water moved
// into the root zone (negative when it went to the zone below).
double moveRootZoneWater(double oldDepth, double newDepth, SoilWaterCell& cell);
