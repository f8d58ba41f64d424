// River exchange of one soil column.
#include "soil/riverexchange.h"

#include <algorithm>

#include "core/riverflowtable.h"

namespace soilcolumn {

// Exchanges water between one column and its river, in one direction per call. A groundwater table
// above the river bed drains layers into the river; otherwise river water seeps into free pore
// space, if a river is linked and the interaction mode allows it. Both ways hand a total q from
// layer to layer until it is used up.
void riverExchange(ColumnView& c, const WaterCell& cell, const WaterSettings& s, RiverCell& r,
                   double dt) {
    if (s.interaction <= 0) return;
    // riverClear tells that the layer arrays are already zero, which saves rewriting them.
    if (!c.riverClear) {
        const double zero = unseen(0.0);
        for (int j = 1; j <= c.n; ++j) c.riverIn[j] = c.riverOut[j] = zero;
    }
    c.riverClear = true;
    c.cellRiverIn = c.cellRiverOut = 0;
    if (r.blocked) return;
    const double depth = r.depth, width = r.width, kc = r.kolmation;
    if (depth <= 0 || width <= 0) return;

    int bed = 1;
    // Finds the layer holding the bed, at most n: 0.3 m layers and a depth of 0.7 m give layer 3.
    for (double sum = c.dz[1]; bed < c.n && sum < depth; sum += c.dz[++bed]) {
    }
    const int g = cell.g;
    const double table = c.z[0] + cell.gwDistance;
    const double bedLevel = c.z[0] - depth;

    if (bedLevel < table) {
        c.riverClear = false;
        const double q = kc > 0 ? kc * (table - bedLevel) * width / s.cellsize : 0.0;
        const double a = (c.thetaStart[g] + c.thetaMean[g]) / 2 - fieldCapacityOf(c, g);
        double rest = q;
        auto drain = [&](int l, double thickness) {
            c.riverOut[l] = std::min(std::max(0.0, thickness * a / dt), rest);
            rest -= c.riverOut[l];
        };
        if (g < bed)
            drain(g, table - c.z[g]);
        else
            drain(bed, table - bedLevel);
        for (int l = g + 1; l <= bed - 1; ++l) drain(l, c.dz[l]);
        if (g < bed) drain(bed, c.z[bed - 1] - bedLevel);
        // Reports only what the layers could give.
        c.cellRiverOut = rest > 0 ? q - rest : q;
        return;
    }

    if (r.link <= 0 || s.interaction == 1) return;
    const int index = r.zoneIndex[static_cast<int>(r.link)];
    const riverflowrecord& record = (*r.table)[index];
    // Water depth from flow, speed and width: 3 m3/s at 1.5 m/s in 4 m is 0.5 m.
    const double water = record.speed > 0 ? (record.flowm3s / record.speed) / width : 0.0;
    const double lowerHead = g < bed ? table : c.head[bed];
    double q = kc > 0 ? kc * width * s.cellsize * ((c.z[0] - depth) + water - lowerHead) : 0.0;
    q = std::max(q, 0.0);
    q = r.table->reserve(index, c.riverReservation, q);
    // From m3/s to m/s over the cell.
    q /= s.cellsize * s.cellsize;
    c.cellRiverIn = q;
    if (q <= 0) return;

    int surface = 1;
    if (depth - water > 0) {
        double sum = 0;
        int k = 1;
        for (; k <= c.n; ++k) {
            sum += c.dz[k];
            if (sum >= depth - water) break;
        }
        surface = 1 + std::min(k, c.n);
    }
    c.riverClear = false;
    double rest = q;
    auto fill = [&](int l) {
        const double room = (c.thetaSat[l] - (c.thetaStart[l] + c.thetaMean[l]) / 2) * c.dz[l] / dt;
        c.riverIn[l] = std::min(rest, room);
        rest -= c.riverIn[l];
        for (int t = 1; t <= r.tracerCount; ++t) c.riverConc[t] = record.flow_mm[t];
    };
    // Fills from the bed down to the groundwater layer first, then upwards with the remainder.
    if (g >= bed)
        for (int l = bed; l <= g; ++l) fill(l);
    if (g < bed || rest > 0)
        for (int l = bed - 1; l > surface; --l) fill(l);
    // Water that found no room is not counted as inflow.
    if (rest > 0) c.cellRiverIn = q - rest;
}

}  // namespace soilcolumn
