// expokorrklasse: radiation correction by slope, aspect and terrain shading: per step
// the ratio of the direct clear-sky radiation on each cell's inclined, possibly shaded
// surface to that on a horizontal unshaded one, the temperature corrected by that
// ratio (methods 2 and 4), and the night temperature of long steps.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/teilmod.h"
#include "meteo/owncellrow.h"

class expokorrklasse : public teilmodellklasse {
  public:
    // Section "[sectionName]" (the application passes "radiation_correction"); status
    // receives 0, or the error code that stopped the construction (103 for anything
    // that is not a code).
    expokorrklasse(const ModelSetup& setup, const std::string& sectionName, int& status);
    ~expokorrklasse() override = default;

    void deleteModule() override;
    void runTimeStep(long hour, long day, long month, long year) override;
    // The correction grid when the flow control is exactly 1, else none.
    virtual Matrix getRadiationCorrection();

    // The two per-row passes of a computing step, over the rows of this process.
    void accumulateExposureRows();
    void normalizeCorrectionRows();
    // Marks the shaded cells of "Shadow" for a sun at azimuth and elevation (radians)
    // by walking rays across the whole grid away from the sun.
    void castShadows(double azimuth, double elevation);

    // Settings.
    int method = 2;
    std::string tkorrFileName, exkorrFileName, shapeFileName;
    int tkorrWriteCode = 0, exkorrWriteCode = 0, shapeWriteCode = 0;
    double scalingK = 0;
    int recomputeInterval = 1;  // n_t
    int subIntervals = 1;       // n_s
    int stepCounter = 0;
    int shadowFirstRow = 1, shadowLastRow = 0;

    // Grid-table positions (-1 or 0: none) and matrices.
    int sunshineIndex = -1, temperatureIndex = -1;
    int correctionIndex = 0, shadowIndex = 0, ieffIndex = 0, corrTemperatureIndex = 0,
        nightTemperatureIndex = 0;
    Matrix elevationGrid = nullptr, aspectGrid = nullptr, slopeGrid = nullptr;
    Matrix correctionGrid = nullptr, shadowGrid = nullptr, ieffGrid = nullptr;
    Matrix corrTemperatureGrid = nullptr, nightTemperatureGrid = nullptr;

    // The current sub-interval: clear-sky horizontal sum, clear-sky radiation on a
    // surface normal to the sun, and the sun's angles (radians).
    double horizontalSum = 0;
    double subLength = 0, weight = 1, centre = 0, loopBound = 0;
    double clearSky = 0, sunAzimuth = 0, sunElevationAngle = 0, zenith = 0, cosZenith = 1;

  private:
    void construct(const std::string& sectionName);
    void readSettings(const std::string& section);
    int firstFreeEntry();
    // Registers a grid of rows first..last at the first free entry, nodata outside the
    // zones and 0 inside; returns the entry.
    int registerOwnGrid(const std::string& fileName, const std::string& internalName, int writeCode,
                        int first, int last, Matrix& data);
    int searchUpToFirstFree(const std::string& internalName);
    using ValidRow = meteo::OwnCellRow;
    ValidRow validRow(int row) const;
    void precomputeIncidence();
    void copyNightTemperature();
    void computeStep(long hour, long day, long month);
    Matrix temperatureData() const;
    Matrix sunshineData() const;
    // The corrected temperature of the last computation, written back into its grid at
    // every step that does not compute, since later modules may change the grid in place.
    void keepCorrectedTemperature();
    void restoreCorrectedTemperature();
    std::vector<double> keptCorrTemperature_;
    // Per cell of the grid: the latest walk of the shadow casting and its value.
    std::vector<std::uint32_t> shadowMarks_;

    // Per cell of the rows of this process: cos(slope), sin(slope)cos(aspect) and
    // sin(slope)sin(aspect), so that the incidence needs no trigonometry per cell.
    std::vector<double> cosSlope_, sinSlopeCosAspect_, sinSlopeSinAspect_;
    size_t cellIndex(int row, int col) const {
        return static_cast<size_t>(row - firstRow) * static_cast<size_t>(ncols + 1) +
               static_cast<size_t>(col);
    }
    bool active_ = false;
};
