// The river-link check of the soil module's river exchange.
#include "soil/riverlinks.h"

#include "core/diagstream.h"
#include "core/errorcodes.h"
#include "core/korvoerror.h"

namespace soilcolumn {

// The whole entry goes into diag before the throw, so the log names the bad code even though
// control never returns to the caller.
void invalidRiverLink(long code, diagstream& diag) {
    diag << "FATAL: \n\n -------- error! ---------------------------------------------\n\n"
            "There is a river link \""
         << code
         << "\" from the river link grid\nwhich is not valid for the current routing structure "
            "-> there is no routing \ndescription for a river with code "
         << code << "\n"
         << "Please check your River link grid if there are cells defined as routing link " << code
         << " and replace those values by nodata (-9999).\n"
         << "-------------------------------------------------------------\n\n"
         << "[end-entry]";
    throwCode(errorcode::kRiverLink);
}

// Row and column bounds are inclusive, and columns is indexed by the grid row itself. The first
// bad link in row order ends the check, so later ones are not logged.
void checkRiverLinks(Matrix links, int firstRow, int lastRow, const ColumnRange* columns,
                     double nodata, const int* zoneIndex, int maxZoneCode, diagstream& diag) {
    if (!links) return;
    for (int r = firstRow; r <= lastRow; ++r) {
        for (int c = columns[r].first; c <= columns[r].last; ++c) {
            const double v = links[r][c];
            if (v <= nodata || v <= 0) continue;
            const double whole = static_cast<double>(static_cast<long>(v));
            // The range tests come first so that zoneIndex is read only within 1..maxZoneCode.
            // With maxZoneCode 5, a link of 3.7 looks up entry 3, while 6 is rejected without a
            // read.
            const bool known =
                whole >= 1 && whole <= maxZoneCode && zoneIndex[static_cast<long>(whole)] >= 1;
            if (!known) invalidRiverLink(static_cast<long>(whole), diag);
        }
    }
}

}  // namespace soilcolumn
