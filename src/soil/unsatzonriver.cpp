// unsatzonmodellklasse: the booking of a cell's river infiltration in the river record of
// its link, under the lock of the river records.
#include <exception>

#include "core/diagstream.h"
#include "soil/riverlinks.h"
#include "soil/unsatzon.h"

void unsatzonmodellklasse::bookRiverInfiltration(int r, int c, soilcolumn::ColumnView& cv,
                                                 double shares) {
    const long code = static_cast<long>(grids.riverLinks[r][c]);
    const int index = code >= 1 && code <= maxZoneCode ? zoneIndex[code] : 0;
    if (index < 1 || index > zoneCount) {
        std::exception_ptr error;
#pragma omp critical
        try {
            soilcolumn::invalidRiverLink(code, *diag);
        } catch (...) {
            error = std::current_exception();
        }
        std::rethrow_exception(error);
    }
    // The rate holds for one of the step's n · m water sub-steps: its share of the mean.
    const double cellArea = water.cellsize * water.cellsize;
    riverTable->commit(index, cv.riverReservation, cv.cellRiverIn * cellArea / shares);
}
