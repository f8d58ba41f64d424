// glacierband: member lists, counting and the change of the members' fractions.
#include "surface/glacierband.h"

#include <cmath>
#include <cstdio>

// Keeps a band's members as pointers into the glacier grids and spreads a change of area over
// them: countChangeableCells marks the members that cannot follow, and changeCellFractions, which
// relies on those marks, writes straight to the grids.
void glacierband::addCell(double* fraction, double* code) {
    ++cellCount;
    fractions.push_back(fraction);
    codes.push_back(code);
    done.push_back(0);
}

void glacierband::reset() {
    cellCount = 0;
    fractions.clear();
    codes.clear();
    done.clear();
}

double glacierband::countChangeableCells(double change) {
    double count = 0;
    for (size_t i = 0; i < fractions.size(); ++i) {
        const double f = *fractions[i];
        const bool changeable = change > 0 ? f < 1 : change < 0 ? f > 0 : false;
        if (changeable)
            ++count;
        else
            done[i] = 1;
    }
    return count;
}

double glacierband::changeCellFractions(double changePerCell) {
    constexpr double kTolerance = 1e-5;
    long k = 0;
    for (int d : done)
        if (d == 0) ++k;
    double x = changePerCell * static_cast<double>(k);
    double a = x;
    int repetition = 0;
    while (repetition < 5) {
        ++repetition;
        // What is left is shared among the members still free: with 0.3 per cell on the fractions
        // 0.9 and 0.5, the first fills up with 0.1, the second reaches 0.8, and the remaining 0.2
        // goes to it in the next round.
        const double b = k < 1 ? 0 : x / static_cast<double>(k);
        a = x;
        k = 0;
        for (size_t i = 0; i < fractions.size(); ++i) {
            if (done[i] != 0 || *codes[i] < 0) continue;
            double& fraction = *fractions[i];
            const double c = fraction + b;
            if (c < 0) {
                fraction = 0;
                *codes[i] = -9999;
                a -= b - c;
            } else if (c > 1) {
                fraction = 1;
                a -= b - (c - 1);
            } else {
                fraction = c;
                a -= b;
                ++k;
            }
        }
        // Ends when almost nothing is left or the round placed almost nothing.
        if (!(std::fabs(a) > kTolerance && std::fabs(x - a) > kTolerance)) break;
        x = a;
    }
    if (repetition >= 5)
        std::fputs("error: could not remove or add the required number of cells for the glacier\n",
                   stderr);
    return a;
}
