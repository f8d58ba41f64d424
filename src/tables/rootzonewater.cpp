// Water and capacity moved between the root zone and the zone below.
#include "tables/rootzonewater.h"

#include <algorithm>

// Scales the root zone's water and capacity by the relative change of depth and books the opposite
// amounts on the zone below.
double moveRootZoneWater(double oldDepth, double newDepth, SoilWaterCell& cell) {
    if (!(oldDepth > 0) || !(newDepth > 0) || newDepth == oldDepth) return 0;
    const double change = newDepth / oldDepth - 1;
    double capacity = cell.rootZoneCapacity * change;
    double water = cell.rootZoneWater * change;
    if (change > 0) {
        capacity = std::min(capacity, std::max(cell.lowerZoneCapacity, 0.0));
        // Uses the capacity already limited above. Shrinking skips these limits: from 1 m to 0.5
        // m, half of both amounts goes below.
        const double room = std::max(cell.rootZoneCapacity + capacity - cell.rootZoneWater, 0.0);
        water = std::min({water, std::max(cell.lowerZoneWater, 0.0), room});
    }
    cell.rootZoneCapacity += capacity;
    cell.lowerZoneCapacity -= capacity;
    cell.rootZoneWater += water;
    cell.lowerZoneWater -= water;
    return water;
}
