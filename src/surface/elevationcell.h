// elevationcell: one valid cell with its elevation; the snow slides visit the cells in
// the order of a stable sort of these records by elevation.
#pragma once

struct elevationcell {
    int row = 0;
    int col = 0;
    double elevation = 0;

    // Ordered by elevation alone, so a stable sort keeps equal elevations in row order.
    bool operator<(const elevationcell& other) const { return elevation < other.elevation; }
};
