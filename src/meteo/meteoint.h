// meteointerpol: one meteorological input of a model run: reads its control-file
// section and its station files, regression file or list of ready grids, and turns
// the current data row into its result grid once per time step.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "core/constants.h"
#include "core/modelobject.h"
#include "core/modelsetup.h"
#include "core/zonalstatistic.h"
#include "meteo/elevationregression.h"
#include "meteo/gridlist.h"
#include "meteo/inversedistance.h"
#include "meteo/methodkernels.h"
#include "meteo/regressionfile.h"
#include "meteo/stationfile.h"
#include "meteo/stationmesh.h"
#include "meteo/thiessen.h"
#include "meteo/tsplines.h"

class meteointerpol : public modelobject {
  public:
    // status: 0, or the code that stopped the construction (103 for anything but a
    // code); the code is thrown on as well. inputName is cut at its first blank; the
    // result grid is registered at resultIndex.
    meteointerpol(int& status, const ModelSetup& setup, const std::string& inputName,
                  int resultIndex);
    ~meteointerpol() override;

    void deleteModule() override;

    virtual void setWarnings(int flag);
    virtual void setHourShift(double hours);
    virtual void getActualDate(long& hour, long& day, long& month, long& year);
    virtual void interpolate(long hour, long day, long month, long year);
    virtual void readNextData();
    virtual bool endOfData();
    virtual void stopAfterActualDate();
    virtual void flushStatistics();
    virtual void rewind();
    virtual void fillStationBuffer(int file);
    virtual void fillRegressionBuffer(int region);
    virtual void readStationRow(int file);
    virtual void readGridListRow();
    virtual void readRegressionRecord(int region);
    virtual void readParameters();
    virtual void readStationDescription(int file);
    virtual void findStationStartDate(int file);
    virtual void findGridListStartDate();
    virtual void openRegressionFile(int region);
    virtual void computeAverageStationDistance();
    // Station neighbourhoods of methods 5 to 8: the spline mesh (7, 8), the look-up
    // stations (5, 6) and the mesh orientation from the station layout (5 to 8).
    virtual void buildSplineMesh(int file, int extension);
    virtual void findLookupStations(int fileCount);
    virtual void findNearestNeighbours();
    virtual void createRotatedCoordinates();
    virtual void initAnisotropy();
    virtual int findStationInBox(double x, double y, double dxMin, double dxMax, double dyMin,
                                 double dyMax);
    virtual bool hasNonZeroFlag(const int* flags, int n);
    virtual double getScenarioValue(int row, int col, double x, double y);
    virtual double interpolateIdw(int file, double* scratch, double x, double y);
    virtual double interpolateIdwAnisotropic(int file, double* scratch, double x, double y);
    virtual double interpolateThiessen(int file, double* scratch, double x, double y);
    virtual double interpolateThiessenLapse(double x, double y, double z, double lapseRate,
                                            double inversionHeight, double upperLapseRate);
    virtual double computeRegressionValue(int row, int col, double x, double y, double z);
    // Bilinear value of station file `file` at cell (row, col) with kernel coordinates
    // (x, y), from the corners of station file 1; anisotropic inverse distance otherwise.
    virtual double interpolateBilinear(int file, int row, int col, double* scratch, double x,
                                       double y);
    virtual double computeDeterminant3(const double* p, const double* q, const double* r);
    virtual void fitElevationRegression(int file);
    virtual void writeResultGrid();

    // Value of the input at a point (x, y equal to the zone nodata: no position);
    // scratch holds at least (stations of file 1) + 1 doubles.
    double interpolateAtPoint(double* scratch, double x, double y, double z);
    void getRegressionParameters(int region, double& lower, double& upper, double* intercepts,
                                 double* slopes);
    void setRegressionParameters(int region, const double* intercepts, const double* slopes,
                                 double upper);

    // Section values.
    int method = 0;
    int stationFileCount = 1;
    StationFile stations[2];
    int regressionRegionCount = 1;
    std::string regressionFileName;
    RegressionFile regression;
    RegressionParameters regressionParameters;
    RegressionFitSettings fitSettings;
    LapseSettings lapse;
    std::string pTypeText;
    std::string resultFileName, statisticsFileName;
    int statisticsCode = 0;
    double scalingFactor = 1;
    double nodataN = 9999;
    int nodataInt = 9999;
    double idwWeight = 2;
    double idwFraction = 0;
    double maxDistance = 0;  // as read
    IdwSettings idw;
    double anisotropySlope = 0;  // degrees as read, radians after construction
    double anisotropyRatio = 1;
    double lowerLimit = -1e300, lowerReplacement = 0, upperLimit = 1e300, upperReplacement = 0;
    int szenUse = 0, szenMeth = 0, szenNum = 0;
    std::vector<std::array<double, 16>> scenarioTable;  // rows 1..szenNum, columns 1..15
    std::vector<std::string> scenarioGridNames;         // months 1..12
    Matrix scenarioGrid = nullptr;
    int scenarioGridIndex = 0;
    int scenarioMonth = 0;

    GridList gridList;

    Matrix resultGrid = nullptr;
    long resultFirstRow = 0, resultLastRow = 0;
    std::unique_ptr<zonalstatistic> statistics;
    std::string description;

    Matrix coordX = nullptr, coordY = nullptr;
    Matrix kernelX = nullptr, kernelY = nullptr;
    int rotatedXIndex = -1, rotatedYIndex = -1;
    Matrix elevation = nullptr, zoneGrid = nullptr;
    Matrix scalingGrid = nullptr;
    bool mpiRegionsLookedUp = false;

    int warnings = 1;
    bool endOfDataFlag = false;

    // Work values of the last rotation, and the average distances between neighbouring
    // stations with the box factor.
    double polarAngle = 0, rotatedAngle = 0;
    double averageHorizontalDistance = constants::kNodata,
           averageVerticalDistance = constants::kNodata, boxFactor = 0.25;

    // Methods 5 and 6: the four corner stations of every cell per station file.
    LookupGrid lookup[2];
    // Methods 7 and 8: the station mesh (rows 1..meshRows, columns 1..meshCols) with the
    // station numbers, rotated positions, values and second derivatives of the step, the
    // splines, and for method 8 the spline grid of station file 2.
    int meshRows = 0, meshCols = 0;
    MatrixHolder meshNumber, meshX, meshY, meshValues, meshSecond;
    std::unique_ptr<TSplines> splines;
    MatrixHolder secondSplineGrid;

  private:
    bool usesStationFiles() const;
    void checkSecondStationFile();
    // Rotation about the lower-left corner by minus the anisotropy slope.
    void rotate(double x, double y, double& xr, double& yr, double* radius = nullptr);
    void updateScenarioDay(long day, long month);
    void readScenarioSettings(std::string& rest);
    void composeDescription();
    void readGridOfStep();
    // The per-cell rule: one kernel per method, chosen once per step.
    void cellLoop();
    // Runs kernel (row, col, inverse-distance values of the row, value out) over the
    // cells of this process; false keeps the cell, true corrects the value and stores
    // it. rowIdw: the row's inverse-distance values of station file 1 are computed first.
    template <class Kernel>
    void runCells(bool rowIdw, Kernel kernel);
    ValueLimits valueLimits() const;
    void responseUnitsAndStatistics(long hour, long day, long month, long year);
    double applyCorrections(int row, int col, double v, double kx, double ky);
    void releaseMemory(bool freeEntries);
    void abandonConstruction() noexcept;
    // Methods 7 and 8: copies the station values onto the mesh and evaluates the splines.
    void evaluateSplines();
    // Bilinear value of one file, or missing when the look-up corners do not allow it.
    double bilinearOrIdw(int file, int row, int col, double x, double y);

    // Stations of file 1 whose current value is at least -N, in ascending order, built
    // once per step for the cell loop.
    struct ValidStations {
        std::vector<double> x, y, z, v;  // plain coordinates and altitude
        std::vector<double> kx, ky;      // kernel (rotated) coordinates
        int count = 0;
    } valid_;
    void collectValidStations();
    double missing() const { return -nodataN - 1; }
    double kernelXScale() const { return anisotropyRatio < 1 ? anisotropyRatio : 1.0; }

    bool deleted_ = false;
};
