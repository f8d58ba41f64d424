// glacierrecord: area and volume, elevation range and the bands of a glacier.
#include "surface/glacierrecord.h"

#include <cmath>

// Keeps the state of one glacier and converts between its area and volume with V = VAscaling *
// A^VAexponent. Cells are counted into the area and elevation range first, because the bands
// divide that range and take the cells by elevation afterwards. The gap between area and oldArea
// becomes a number of cells to change, which is turned into a change per cell and applied band by
// band, with the lowest bands weighted most. A new record starts with equal old and current
// values, so its change is zero until one of them moves.
glacierrecord::glacierrecord(int code_, int numElevBands_, int extraWeightFactorBand0_,
                             int subbasin_, double VAscaling_, double VAexponent_, double volume_,
                             double area_, double cellSize_)
    : code(code_),
      cellSize(cellSize_),
      area(area_),
      volume(volume_),
      oldArea(area_),
      oldVolume(volume_),
      VAscaling(VAscaling_),
      VAexponent(VAexponent_),
      numElevBands(numElevBands_),
      extraWeightFactorBand0(extraWeightFactorBand0_),
      subbasin(subbasin_) {}

void glacierrecord::addCell(bool extendRange, double fraction, double elevation, double cellArea) {
    ++cellCount;
    // The division by 1e6 turns m2 into km2: half of a 100 m cell adds 0.5 * 10000 / 1e6 = 0.005.
    area += fraction * cellArea / 1e6;
    if (cellCount == 1) {
        minElevation = maxElevation = elevation;
    } else if (extendRange) {
        if (elevation > maxElevation) maxElevation = elevation;
        if (elevation < minElevation) minElevation = elevation;
    }
}

void glacierrecord::createElevationBands() {
    const double w = (maxElevation - minElevation) / numElevBands;
    bands.assign(static_cast<size_t>(numElevBands > 0 ? numElevBands : 0), glacierband{});
    for (int i = 0; i < static_cast<int>(bands.size()); ++i) {
        bands[i].lowerElevation = minElevation + i * w;
        bands[i].upperElevation = minElevation + (i + 1) * w;
        bands[i].width = w;
    }
}

void glacierrecord::addCellToBand(double* fraction, double* code_, double elevation) {
    const int n = static_cast<int>(bands.size());
    for (int i = 0; i < n; ++i) {
        // The outermost bands also take elevations at or beyond the range, so neither rounding of
        // the band limits nor a range that was not extended for a cell leaves it without a band.
        if (bands[i].containsElevation(elevation) || (i == n - 1 && elevation >= maxElevation) ||
            (i == 0 && elevation <= minElevation)) {
            bands[i].addCell(fraction, code_);
            ++bandCellCount;
            return;
        }
    }
}

void glacierrecord::resetBands() {
    for (glacierband& b : bands) b.reset();
    bandCellCount = 0;
}

double glacierrecord::countChangeableCells(double change) {
    double count = 0;
    for (glacierband& b : bands) count += b.countChangeableCells(change);
    return count;
}

double glacierrecord::computeChangePerCell(bool useGiven, double change) {
    const double x = useGiven ? change : cellsToChange;
    const int n = static_cast<int>(bands.size());
    double weighted = 0;
    for (int k = 0; k < n; ++k) {
        const double changeable = bands[k].countChangeableCells(x);
        // Band k counts n - k times, as often as it is reached when passes over 0..last run for
        // last = 0 to n - 1. Two bands with 10 and 5 changeable cells and an extra factor of 1
        // give 10 * 2 + 10 * 2 + 5 * 1 = 45.
        weighted += changeable * (n - k);
        if (k == 0) weighted += extraWeightFactorBand0 * changeable * n;
    }
    return x / weighted;
}

double glacierrecord::changeBandFractions(int last, double changePerCell) {
    passRemainder = 0;
    for (int k = 0; k <= last && k < static_cast<int>(bands.size()); ++k) {
        passRemainder += bands[k].changeCellFractions(changePerCell);
        if (k == 0)
            for (int extra = 0; extra < extraWeightFactorBand0; ++extra)
                passRemainder += bands[0].changeCellFractions(changePerCell);
    }
    return passRemainder;
}

void glacierrecord::computeCellsToChange() {
    passRemainder = 0;
    // From km2 to whole cells: a growth of 0.02 km2 with 100 m cells gives 0.02 * 1e6 / 10000 = 2;
    // a loss gives a negative number.
    cellsToChange = (area - oldArea) * 1e6 / (cellSize * cellSize);
}

double glacierrecord::computeVolumeFromArea() {
    // The floor is written back to the area, so a vanished glacier keeps a small positive area and
    // volume.
    if (area <= kMinArea) area = kMinArea;
    volume = VAscaling * std::pow(area, VAexponent);
    return volume;
}

double glacierrecord::computeAreaFromVolume() {
    if (volume <= kMinVolume) volume = kMinVolume;
    area = std::pow(volume / VAscaling, 1 / VAexponent);
    return area;
}

double glacierrecord::computeOldAreaFromOldVolume() {
    if (oldVolume <= kMinVolume) oldVolume = kMinVolume;
    oldArea = std::pow(oldVolume / VAscaling, 1 / VAexponent);
    return oldArea;
}
