// routstatistic: the statistics file of routed discharge per subbasin: zone columns
// without a total, subbasin areas in the third header line, a second view for
// observed runoff and, at the end of the run, the goodness-of-fit blocks.
#pragma once

#include <string>
#include <vector>

#include "core/zonalstatistic.h"

class routstatistic : public zonalstatistic {
  public:
    // Time shifts of the goodness-of-fit blocks: index 0..20 is shift -10..+10.
    static constexpr int kShiftCount = 21;
    static constexpr int kShiftOffset = 10;
    // Sums per subbasin record of a goodness-of-fit table (record j at 6j..6j+5).
    enum FitSum {
        kErrorCount = 0,
        kErrorSum = 1,
        kErrorSquares = 2,
        kObservedCount = 3,
        kObservedSum = 4,
        kObservedSquares = 5,
        kSumsPerRecord = 6
    };

    // areas: per zone-table index the subbasin area (owned by the caller).
    routstatistic(int& status, diagstream* diag, Matrix weightGrid, int weightRows, int weightCols,
                  zonerecord** zoneTable, double* areas, int zoneCount, int statcode, int precision,
                  std::string& fileName, const std::string& directory, int outputCount,
                  const int* outputCodes);

    // Writes the three header lines and registers the routed view and, behind it, the
    // observed view; returns the observed view's index, 0 when it was not registered.
    int writeHeader(const std::string& descriptionText, const std::string& moduleName,
                    statisticview* references, int tableSize) override;
    void freeMemory() override;
    // Appends the R-square and coefficient blocks of the linear and logarithmic sums;
    // each table holds kShiftCount pointers to the records of the subbasins.
    virtual void writeGoodnessOfFit(const double* const* linear, const double* const* logarithmic);
    // Stores the line of the step from the subbasin sums the routing has set.
    virtual void storeRoutingLine(long year, long month, long day, long hour);

    // 1 - mean squared error / variance of the observations (Nash-Sutcliffe for equal
    // counts); 1 when it cannot be formed. record points to the six sums of one subbasin.
    static double rSquare(const double* record);
    // 1 - variance of the errors / variance of the observations; 1 when it cannot be formed.
    static double errorVarianceCoefficient(const double* record);

    double* areas = nullptr;
    ModelDate observedDate;
    long observedCount = 0;
    std::vector<double> observedValues;
    std::vector<double> observedSums;
    std::vector<double> observedAreas;
    std::string observedLabel;
    std::vector<long> observedCodes;
};
