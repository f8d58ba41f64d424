// riverflow_table: the reservation and commit of river water under one lock.
#include "core/riverflowtable.h"

#include <algorithm>

double riverflow_table::reserve(int index, double& reservation, double q) {
    double capped;
#pragma omp critical
    {
        // With 5 m3/s of flow and 4 booked, 1 of it this cell's own, a wanted 4 is capped at 5 - 3
        // = 2.
        riverflowrecord& r = records_[index];
        r.riverInfiltration -= reservation;
        capped = std::max(0.0, std::min(q, r.flowm3s - r.riverInfiltration));
        r.riverInfiltration += capped;
        reservation = capped;
    }
    return capped;
}

void riverflow_table::commit(int index, double& reservation, double take) {
#pragma omp critical
    {
        // The reservation is already in the total, so 2 reserved and 1.5 taken changes it by -0.5.
        records_[index].riverInfiltration += take - reservation;
        reservation = 0;
    }
}
