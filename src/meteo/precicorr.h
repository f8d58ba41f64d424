// precicorrclass: correction of precipitation for wind and snow: a factor linear in the
// wind speed, with one pair of coefficients for rain and one for snow chosen by a
// threshold temperature; applied to the station values of the precipitation input
// (refitting its elevation regression) or to the interpolated precipitation grid.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/modelobject.h"
#include "core/modelsetup.h"

class meteointerpol;

// The coefficients of the correction rule.
struct PrecipitationFactors {
    double threshold = 0;
    double rainSlope = 0, rainConstant = 1;
    double snowSlope = 0, snowConstant = 1;

    // p corrected with temperature t (hasTemperature false: rain) and wind w; a value
    // below -nodataN is missing and stays as it is.
    double correct(double p, bool hasTemperature, double t, double w, double nodataN) const {
        if (p < -nodataN) return p;
        if (!hasTemperature || t > threshold) return p * (rainSlope * w + rainConstant);
        return p * (snowSlope * w + snowConstant);
    }
};

// The elevation regression of one region: inversions and the lines of the three
// segments (indices 1 below the lower inversion, 2 between, 3 above the upper one).
struct RegressionLines {
    double lower = 0, upper = 0;
    double a[4] = {0, 0, 0, 0}, b[4] = {0, 0, 0, 0};
};

// Refits the segment lines of r to the corrected precipitation sampled along each
// segment (the least-squares line through (z, corrected(a + b z))) and joins the middle
// segment; maxElevation is the highest cell of the elevation model. samplesOut (when
// given) receives the sample counts of the lower, middle and upper segment.
void refitRegression(RegressionLines& r, double maxElevation,
                     const std::function<double(double z, double p)>& corrected,
                     int* samplesOut = nullptr);

class precicorrclass : public modelobject {
  public:
    // inputs: the interpolators in list order. status receives 0 or the code that ended
    // the construction (103 for anything that is not a code); nothing is thrown.
    precicorrclass(int& status, const ModelSetup& setup,
                   const std::vector<std::unique_ptr<meteointerpol>>& inputs);
    ~precicorrclass() override = default;

    void deleteModule() override;
    virtual void correctStationData();
    virtual void correctGrid();
    virtual void setMaxElevation(double elevation) { maxElevation = elevation; }

    int doIt = 1;
    PrecipitationFactors factors;
    int precipitationInput = -1, temperatureInput = -1, windInput = -1;  // list positions
    Matrix precipitationGrid = nullptr, temperatureGrid = nullptr, windGrid = nullptr;
    bool temperatureAbsent = true, windAbsent = true;
    bool gridNotFromInput = false;  // then only the grid correction works
    double nodataP = 9999;          // N of the precipitation input
    int precipitationMethod = 0;
    int stationCount = 0;
    std::vector<double> stationTemperature, stationWind;  // 1..stationCount
    int regionCount = 1;
    std::vector<RegressionLines> regions;  // 1..regionCount
    double maxElevation = 0;

  private:
    void construct(const std::vector<std::unique_ptr<meteointerpol>>& inputs);
    void readSection();
    void logNote(const std::string& text);
    double valueAt(meteointerpol* input, double x, double y, double z, double fallback);

    std::vector<meteointerpol*> inputs_;
    std::vector<double> work_;
    bool mpiLookedUp_ = false;
};
