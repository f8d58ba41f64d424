// The daily rules of the dynamic phenology for one cell and vegetation layer, as plain
// functions of the cell's values and its land-use class: forcing and season start (rule
// A), chilling with a forcing threshold (rule B), sample days by forcing thresholds
// (rule C), and dormancy with leaf fall (rule D).
#pragma once

class landuseentry;

namespace phenology {

// The phenology state of one cell and layer that the rules advance in place.
struct CellState {
    double& forcingSum;        // forcing units since the season reset
    double& seasonStart;       // day of year the season started, < 0 before
    double& chillingSum;       // chilling units of the dormancy
    double& forcingThreshold;  // forcing units the season start needs (rules B and D)
    double* sampleDays;        // levels 0..n of the layer's sample days; null without them
    double* leafFall;          // the cell's day of leaf fall; null without the grid
    double* coldDays;          // the cell's run of days below the xylem stop (rule D)
};

// The day's inputs of a cell.
struct CellDay {
    int dayOfYear;
    double temperature;    // mean of the day
    double temperature7;   // mean of the last seven days (rule D)
    double moistureShare;  // soil moisture above the dry limit, share of the range up to 150
    double nodata;
};

// Forcing units of a day at temperature t for base temperature base.
double forcingRate(double t, double base);
// The share of the soil moisture theta above the dry limit of the range up to 150; 0 below
// the limit.
double moistureShare(double theta, double dryLimit);
// The forcing x raised by the moisture share g when the class has a stress factor.
double stressed(const landuseentry& c, double g, double x);
// The index of the sample day that is current on day d; the walk stops at the class's last
// fix point n.
int currentSampleIndex(const double* sampleDays, int n, int d, double nodata);
// Fix point j is reached on day d; the next one falls its offset later.
void advanceSampleDays(double* sampleDays, const landuseentry& c, int j, int d);

void forcingRule(const landuseentry& c, const CellDay& day, CellState& cell);    // rule A
void chillingRule(const landuseentry& c, const CellDay& day, CellState& cell);   // rule B
void sampleDayRule(const landuseentry& c, const CellDay& day, CellState& cell);  // rule C
void dormancyRule(const landuseentry& c, const CellDay& day, CellState& cell);   // rule D

// The rule of the class's method (3 to 6; rule A also while the forcing flag is set).
void advanceCell(const landuseentry& c, const CellDay& day, CellState& cell);

}  // namespace phenology
