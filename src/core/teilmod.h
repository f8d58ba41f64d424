// teilmodellklasse: the base class of every process module: the module header of its
// control-file section, the base time step, the floating-point-error report, the
// solar geometry, the per-module tracer grids and statistics, and zone utilities.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/constants.h"
#include "core/modelobject.h"
#include "core/modelsetup.h"
#include "core/modulestatistic.h"
#include "core/moduletracer.h"
#include "core/solargeometry.h"
#include "core/statisticview.h"
#include "core/zonerecord.h"

struct tracerentry;

class teilmodellklasse : public modelobject {
  public:
    // Builds the model object from setup and reads the module header of the section
    // "[sectionName]": flow control and time interval. status receives 0, or the error
    // code (103 for anything that is not a code); a derived constructor returns at once
    // when status is not 0. An active module keeps the control file open after the time
    // interval for the derived constructor to read on; an inactive one has closed it.
    // Without a zone-code map in setup the module stays inert (flowControl 0, nothing read).
    // A missing section is fatal when requiredSection is set, else the module is off.
    teilmodellklasse(const ModelSetup& setup, const std::string& sectionName, int& status,
                     int subSteps, bool requiredSection);
    ~teilmodellklasse() override = default;

    virtual int getFlowControl() { return flowControl; }
    virtual int getTimeInterval() { return static_cast<int>(timeInterval); }
    virtual int getSubSteps() { return subSteps; }
    virtual void setSubSteps(int count) { subSteps = count; }
    // Logs the first call after a floating-point error with the indices and values given.
    virtual void reportFpe(int i1, int i2, int i3, int i4, double a1, double a2, double a3,
                           double a4, double a5);

    // Solar geometry; none of these but dayNightFractions changes the object, so they
    // may be called from parallel loops. Degrees, except sunPosition and cosAngleBetween.
    virtual double sunDeclination(long day, long month);
    virtual double equationOfTime(long day, long month);  // hours
    virtual double sunElevation(long day, long month, double lat, double lon, double hour);
    virtual double sunPosition(long day, long month, double& azimuth, double& elevation, double lat,
                               double lon, double hour);
    virtual double cosAngleBetween(double azimuth1, double zenith1, double azimuth2,
                                   double zenith2);
    virtual void sunriseSunset(long day, long month, double& sunriseOut, double& sunsetOut,
                               double lat, double lon);
    // Day and night shares of the current step, stored in the members below.
    virtual void dayNightFractions();

    // Tracers: builds moduleTracers[1..count] with their grids and statistics; status 0
    // or the error code. references/referenceCount: the external-coupling view table.
    virtual void initTracers(int& status, int count, tracerentry* table, statisticview* references,
                             int referenceCount);
    virtual double tracerMass(double concentration, double amount);
    virtual double mixConcentrations(double cA, double cB, double vA, double vB);
    virtual double enrichConcentration(double c, double v, double w);
    // Releases the grids, grid-table positions and statistics of initTracers.
    virtual void clearTracers();

    // Base step: stores the date and writes the progress line; nothing when off.
    virtual void runTimeStep(long hour, long day, long month, long year);
    // The progress line of a step under label, when the output interval asks for one.
    void logProgress(const std::string& label, long hour, long day, long month, long year,
                     const std::string& tag = std::string());
    // True for a step without a calendar date (a run without meteorological inputs is dated
    // -9999), after the warning that what skips it: such a step has no sun position and no
    // month in the month tables.
    bool skipsStepWithoutDate(const std::string& what, long day, long month, long year);

    // Ranks the zones of "zonegrid_soilmodel": zone grid, zone table (0..count), code map
    // (0..largest code) and the counts; the tables belong to the caller.
    void rankZones(Matrix& zoneGridOut, std::vector<zonerecord>& zoneTableOut,
                   std::vector<int>& zoneIndexOut, int& zoneCountOut, int& maxZoneCodeOut);
    // Copies grid source into target where grid mask is greater than nodata.
    void copyWhereValid(int source, int mask, Matrix target);

    // The solar constants of this module for the pure functions of solargeometry.h.
    solar::SolarFrame solarFrame() const {
        return solar::SolarFrame{pi, eotTable, daysPerMonth, referenceMeridian};
    }

    int tracerCount = 0;
    tracerentry* tracerTable = nullptr;       // not owned
    std::vector<moduletracer> moduleTracers;  // 0..tracerCount, entry 0 empty
    int flowControl = 0;                      // 0: module off
    int readGridFlag = 0;                     // 1: initial state grids are read from files
    int fpeFlag = 0;                          // 0 none, 1 raised, 2 reported
    double timeInterval = 0;                  // minutes
    double stepsPerDay = 0;
    int subSteps = 1;
    double latitude = 0, longitude = 0, referenceMeridian = 0;
    double dayFraction = 0, nightFraction = 0, hoursBeforeSunrise = 0, hoursAfterSunset = 0;
    int nightFlag = 0;
    double sunrise = 0, sunset = 0;
    double pi = constants::kModelPi;
    double degreesPerRadian = 57.29577952383886;
    double eotTable[14] = {11.3, -3.2, -13.6, -12.6, -4.2, 2.8,  2.5,
                           -3.5, -6.3, -0.3,  10,    16.4, 11.3, -3.2};
    Matrix zoneGrid = nullptr;  // data of grid-table position 1
    double timeShift = 0;       // hours from the data time to local time

    // Ranks "zonegrid_soilmodel" in the name of module moduleName without building that
    // module (its section is not read): the tables a module's rankZones would give.
    static void rankZonesOf(const ModelSetup& setup, const std::string& moduleName,
                            std::vector<zonerecord>& zoneTableOut, std::vector<int>& zoneIndexOut,
                            int& zoneCountOut, int& maxZoneCodeOut);

  protected:
    // Runs a derived constructor's build unless status already holds an error; a failure
    // becomes status (103 for anything that is not a code) and closes the control file.
    void guardConstruction(int& status, const std::function<void()>& build);
    // Binds "MPIRegions" and "MPIHelper" (each null when absent) unless bound already.
    void bindProcessGrids();
    // A new grid over rows first..last: inside on the valid columns where own(row, col)
    // holds, nodata everywhere else (column 0 included).
    Matrix maskedGrid(long first, long last, double inside,
                      const std::function<bool(int, int)>& own);
    // Remembers a grid the module registered itself over rows first..last;
    // releaseOwnGrids frees each one's rows and its grid-table entry.
    void keepOwnGrid(int position, long first, long last);
    void releaseOwnGrids();
    // initTracers, then binds each tracer's input concentration to the first existing grid
    // of "concflux_tracer_<n>_<source>" for first, second, third (and fourth when given); a
    // null third names no grid.
    void initTracersWithInputs(int& status, int count, tracerentry* table,
                               statisticview* references, int referenceCount, const char* first,
                               const char* second, const char* third, const char* fourth = nullptr);
    // Tracer n's decay factor over decayMinutes, its zone sums and its statistics file.
    void setUpTracerStatistics(int n, double decayMinutes, statisticview* references,
                               int referenceCount);
    static void releaseTracerStatistics(moduletracer& tracer);
    // Creates s over the module's zones, weighted by the relative cell area, as the file
    // fileName of statistics code code with decimals decimals, and writes its header.
    void createModuleStatistic(ModuleStatistic& s, const std::string& fileName, int code,
                               int decimals, const std::string& header,
                               const std::string& moduleName);
    // Reads the module header; throws the error codes.
    void readModuleHeader(const ModelSetup& setup, const std::string& sectionName,
                          bool requiredSection);

  private:
    struct OwnGrid {
        int position = 0;
        long firstRow = 0, lastRow = 0;
    };
    std::vector<OwnGrid> ownGrids_;
};
