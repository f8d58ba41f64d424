// SP_class: one reservoir ("SP" item) at the outlet of a routing element. It stores the
// outlet discharge, releases it by its operation rule, serves irrigation and
// abstractions, writes one balance row per step into a buffered output file and, with
// the lake model, is a lake whose water is the ponding storage of its cells.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "core/memoryhandling.h"
#include "core/modelsetup.h"
#include "routing/alclass.h"
#include "routing/laketable.h"
#include "routing/outputbuffer.h"
#include "routing/routingdescription.h"
#include "routing/ruletable.h"

class diagstream;
struct tracerentry;

// The grids of the soil module a lake reads and writes; optional ones may be null.
struct ReservoirLakeGrids {
    Matrix lakeCodes = nullptr, maxPonding = nullptr, ponding = nullptr, zones = nullptr;
    Matrix elevation = nullptr, realTranspiration0 = nullptr, qDownExt = nullptr;
    Matrix baseflow = nullptr, precOnLakes = nullptr;
    std::vector<Matrix3d> tracerStacks;  // 1 .. ntracers, level 0 of each cell
};

class SP_class {
  public:
    // One balance term: mm over the lake area, m3/s and m3.
    struct Term {
        double mm = 0, m3s = 0, m3 = 0;
    };

    SP_class();
    SP_class(const SP_class&) = delete;
    SP_class& operator=(const SP_class&) = delete;

    virtual void makePath(const std::string& directory, std::string& name) const;
    virtual void flushBuffer(int flag);
    virtual void bufferOutputRow(int year, int month, int day, int hour);
    virtual void readDescription(int reservoirNumber, routingdesc::DescriptionText& stream);
    virtual void readRules(std::FILE* control);
    virtual void findSection(std::FILE* control, const std::string& section);
    virtual void setParameters(diagstream* diagnostics, tracerentry* tracers, int count,
                               int subbasinCode, double cellSize, double nodataValue,
                               int* zoneToPosition, const ColumnRange* columns, int columnCount,
                               int rowCount, int lakeFlag, const std::string& outputDirectory);
    // Lake operations; nothing (or 0) without the lake model.
    virtual void initLake();
    virtual double levelFromVolume(double volume) const;
    virtual double volumeFromLevel(double level) const;
    virtual void sumLakeCellStorage(double* sums) const;
    // The mean outflow of the step [m3/s]; sets the rate of every mode-8 abstraction.
    virtual double evaluateRule(const TranslationStore* store, AL_class* const* abstractions,
                                int count, int year, int month, int day, int hour, double inflow,
                                double step);
    virtual void setLakeLevel(double volume);
    virtual void initVolumeFromCells();
    virtual void openOutputFile();
    // The balance of one routing step; irrigation and abstraction in m3.
    virtual void routeStep(const TranslationStore* store, double* const* stepFlow,
                           const double* inflowRate, AL_class* const* abstractions, int count,
                           double step, double irrigation, double abstraction, int year, int month,
                           int day, int hour);
    virtual double mixConcentrations(double c, double cIn, double V, double VIn) const;
    virtual ~SP_class() = default;

    int monthLengths[12];
    diagstream* diag = nullptr;
    int* zoneIndex = nullptr;
    const ColumnRange* validColumns = nullptr;
    int ncols = 0, nrows = 0;
    double cellsize = 0, nodata = 0;
    int lakeFlag = 0;
    int stepDate[4] = {0, 0, 0, 0};
    int ntracers = 0;
    tracerentry* tracerTable = nullptr;
    std::vector<double> state, previousState, lakeSums;  // [0] volume m3, [t] concentrations
    double Q = 0;                                        // outflow [m3/s]
    RuleTable rules;
    double lakeArea = 0;
    Term abstractionTerm, irrigationTerm, precipitationTerm, inflowTerm, outflowTerm,
        groundwaterTerm, evapotranspirationTerm, balanceTerm, errorTerm;
    double dTmin = 60;
    OutputRowBuffer output;  // rows of the date, 30 values and the concentrations
    std::string outputFileName;
    ReservoirLakeGrids grids;
    LakeTable table;
    int firstColumn = 0, firstRow = 0, lastColumn = 0, lastRow = 0;
    int number = 0, subbasin = 0;
    std::string outputDirectory;

  private:
    struct LakeCell {
        int row, column;
        double ground;
    };
    [[noreturn]] void fail(const std::string& text, int code) const;
    void setTerms(double seconds);
    // Spreads the volume as one level over the lake cells; the number of wet cells.
    long spreadLevel(double volume);
    std::vector<LakeCell> cells;  // in row, then column order
    std::vector<double> mode8Volumes;
};
