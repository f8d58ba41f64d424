// glacierrecord: one glacier of the dynamic glacier methods: its area and volume (km2,
// 10^6 m3, V = VAscaling * A^VAexponent), elevation range and elevation bands.
#pragma once

#include <vector>

#include "surface/glacierband.h"

class glacierrecord {
  public:
    glacierrecord() = default;
    glacierrecord(int code, int numElevBands, int extraWeightFactorBand0, int subbasin,
                  double VAscaling, double VAexponent, double volume, double area, double cellSize);

    // One cell of the glacier: the count, the area and (for the first cell, or with
    // extendRange) the elevation range.
    void addCell(bool extendRange, double fraction, double elevation, double cellArea);
    // numElevBands empty bands dividing minElevation..maxElevation.
    void createElevationBands();
    void addCellToBand(double* fraction, double* code, double elevation);
    void resetBands();
    double countChangeableCells(double change);
    // Change per cell and application for the weighted count of changeable members.
    double computeChangePerCell(bool useGiven, double change);
    // One application pass over bands 0..last; returns the remainders.
    double changeBandFractions(int last, double changePerCell);
    void computeCellsToChange();
    double computeVolumeFromArea();
    double computeAreaFromVolume();
    double computeOldAreaFromOldVolume();
    void addVolume(double amount) { volume += amount; }
    void addOldVolume(double amount) { oldVolume += amount; }
    void freeBands() { std::vector<glacierband>().swap(bands); }
    // The empty elevation range that the first counted cell replaces.
    void clearRange() {
        minElevation = kEmptyMin;
        maxElevation = kEmptyMax;
    }

    double getArea() const { return area; }
    void setArea(double v) { area = v; }
    double getVolume() const { return volume; }
    void setVolume(double v) { volume = v; }
    double getOldArea() const { return oldArea; }
    void setOldArea(double v) { oldArea = v; }
    double getOldVolume() const { return oldVolume; }
    void setOldVolume(double v) { oldVolume = v; }
    double getCellsToChange() const { return cellsToChange; }
    int getBand0Weight() const { return extraWeightFactorBand0; }
    void setBand0Weight(int v) { extraWeightFactorBand0 = v; }

    static constexpr double kEmptyMin = 10000, kEmptyMax = -10000;
    // The smallest area and the volume of that area under the default relation.
    static constexpr double kMinArea = 0.01, kMinVolume = 0.0543;

    int code = 0;
    double cellSize = 100;
    long cellCount = 0;
    double area = 0, volume = 0, oldArea = 0, oldVolume = 0;
    double VAscaling = 28.5, VAexponent = 1.36;
    double minElevation = kEmptyMin, maxElevation = kEmptyMax;
    int numElevBands = 1;
    double cellsToChange = 0, passRemainder = 0;
    long bandCellCount = 0;
    int extraWeightFactorBand0 = 0;
    int subbasin = 0;
    double massBalanceSum = 0, fractionSum = 0, massBalanceShift = 0;
    std::vector<glacierband> bands;
};
