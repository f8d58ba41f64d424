// glacierband: one elevation band of a glacier, the member cells whose glacier fraction
// may change, referenced directly in "GlacierizedCells" and "GlacierCodes".
#pragma once

#include <vector>

struct glacierband {
    double lowerElevation = 0;  // included
    double upperElevation = 0;  // excluded
    double width = 0;
    long cellCount = 0;
    std::vector<double*> fractions;
    std::vector<double*> codes;
    std::vector<int> done;  // 1: the member can no longer change in the direction asked

    bool containsElevation(double elevation) const {
        return lowerElevation <= elevation && elevation < upperElevation;
    }
    void addCell(double* fraction, double* code);
    void reset();
    // Members that can change in the direction of change; sets the done flags.
    double countChangeableCells(double change);
    // Spreads change per cell over the members not done (at most five repetitions);
    // returns the part of the band's share that was not applied.
    double changeCellFractions(double changePerCell);
};
