// Exchange of water between a soil column and the river crossing its cell:
// exfiltration of groundwater above the river bed, infiltration of river water above
// the groundwater table, taken from the subbasin's river record.
#pragma once

#include "soil/soilcolumn.h"

class riverflow_table;

namespace soilcolumn {

// The river values of one cell.
struct RiverCell {
    double depth = 0;      // "river_depth", m below the surface
    double width = 0;      // "river_width", m
    double link = 0;       // "river_links": subbasin code of the river, <= 0 none
    double kolmation = 0;  // "kolmation", 1/s
    bool blocked = false;  // the lake model forbids exchange in this cell
    riverflow_table* table = nullptr;
    const int* zoneIndex = nullptr;  // subbasin code -> record index
    int tracerCount = 0;
};

// Fills I, X, the cell's totals (m/s) and the river tracer concentrations; the
// infiltration is reserved in the river record (c.riverReservation).
void riverExchange(ColumnView& c, const WaterCell& cell, const WaterSettings& s, RiverCell& r,
                   double dt);

}  // namespace soilcolumn
