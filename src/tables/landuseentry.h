// landuseentry: one class of "[landuse_table]": its fixed parameters and its
// time-variable parameters at fix points (days of the year), with the lookups that
// give a parameter for one day, cell, vegetation layer and altitude.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/constants.h"
#include "core/memoryhandling.h"
#include "tables/tableentry.h"

class diagstream;

class landuseentry : public tableentry {
  public:
    landuseentry();
    explicit landuseentry(int c);

    // Day of the year of a date in the Gregorian calendar; above 366 or below 0: code 150.
    static int dayOfYear(int day, int month, int year);
    // y1 (x2 - x)/(x2 - x1) + y2 (x - x1)/(x2 - x1); y1 when x1 = x2.
    static double interpolateTwoPoints(double x1, double y1, double x2, double y2, double x);

    // Reading (the table reader calls these; failures are logged and thrown as code 29).
    void readBlockEntry(diagstream* diag, const std::string& blockText, std::string_view keyword);
    void readOneLineEntry(diagstream* diag, const std::string& line, int modelVariant);
    void readJulDays(diagstream* diag, const std::string& blockText);
    void readSoilTillage(diagstream* diag, const std::string& blockText);
    // Reads count numbers after key into elements 1..count; element 0 = element count.
    static void readValueList(const std::string& blockText, std::string_view key, double* array,
                              int count);

    // Accessors.
    int getMethod() const { return method; }
    int getFixpointCount() const { return fixpointCount; }
    double getRootDist() const { return RootDist; }
    double getHReduDry() const { return HReduDry; }
    double getTReduWet() const { return TReduWet; }
    double getLimitReduWet() const { return LimitReduWet; }
    double getIntercepCap() const { return IntercepCap; }
    const int* getJulDays() const { return JulDays.empty() ? nullptr : JulDays.data(); }
    const double* getAltDeps() const { return AltDep.empty() ? nullptr : AltDep.data(); }
    const double* getForcingThresholds() const {
        return ForcingThreshold.empty() ? nullptr : ForcingThreshold.data();
    }
    int getJulDay(int i) const { return inRange(i) ? JulDays[i] : -1; }
    double getAltDep(int i) const { return inRange(i) ? AltDep[i] : 0.0; }
    double getForcingThreshold(int i) const {
        return method == 5 && inRange(i) && !ForcingThreshold.empty() ? ForcingThreshold[i] : -1.0;
    }
    // The callers pass 1..n.
    double getForcingThresholdUnchecked(int i) const {
        return method == 5 ? ForcingThreshold[i] : -1.0;
    }
    int getTStart() const { return tStart; }
    void setTStart(int t) { tStart = t; }
    int getTStartIndex() const { return tStartIndex; }
    bool getForcingFlag() const { return forcingFlag; }
    void setForcingFlag(bool f) { forcingFlag = f; }
    double getFStar() const { return FStar; }
    int getJDReset_TStart() const { return JDReset_TStart; }
    int getMaxStartJDforDP1() const { return maxStartJDforDP1; }
    double getStressFactorDynPhen() const { return StressFactorDynPhen; }
    int getDP1_t1_dorm() const { return DP1_t1_dorm; }
    double getDP1_T_Bf() const { return DP1_T_Bf; }
    int getDP2_t0_dorm() const { return DP2_t0_dorm; }
    int getDP2_t1_dorm() const { return DP2_t1_dorm; }
    double getDP2_T_Bf() const { return DP2_T_Bf; }
    double getDP2_T_Bc() const { return DP2_T_Bc; }
    double getDP2_Par_a() const { return DP2_Par_a; }
    double getDP2_Par_b() const { return DP2_Par_b; }
    double getDP2_Offset_1() const { return DP2_Offset_1; }
    double getDP2_Offset_2() const { return DP2_Offset_2; }
    int getDP4_t0_dorm() const { return DP4_t0_dorm; }
    int getDP4_t1_dorm() const { return DP4_t1_dorm; }
    double getDP4_T0() const { return DP4_T0; }
    double getDP4_T1() const { return DP4_T1; }
    double getDP4_Par_a() const { return DP4_Par_a; }
    double getDP4_Par_b() const { return DP4_Par_b; }
    double getDP4_T_xylstop() const { return DP4_T_xylstop; }
    int getDP4_t_xs1() const { return DP4_t_xs1; }
    int getDP4_SPSLF() const { return DP4_SPSLF; }
    int getParameterMask() const { return parameterMask; }
    void setParameterMask(int mask) { parameterMask = mask; }
    int testParameterMask(int bit) const { return parameterMask & bit; }
    std::string getParameterMaskText() const { return useInternalParameters; }
    int getStartVegetationPeriodForBalance() const { return StartVegetationPeriodForBalance; }
    int getStopVegetationPeriodForBalance() const { return StopVegetationPeriodForBalance; }
    int getJDVegetationResetForBalance() const { return JDVegetationResetForBalance; }
    void setJDVegetationResetForBalance(int d) { JDVegetationResetForBalance = d; }
    int getJDVegetationWriteForBalance() const { return JDVegetationWriteForBalance; }
    void setJDVegetationWriteForBalance(int d) { JDVegetationWriteForBalance = d; }
    // Count of soil-tillage days and the days (1..count; element 0 = last - 366, or
    // -9999 when the class has none).
    void getSoilTillage(int& count, const int*& days) const {
        count = soilTillageCount;
        days = SoilTillage.data();
    }
    int getSR_cultivation() const { return SR_cultivation; }
    double getSR_CropDistX() const { return SR_CropDistX; }
    double getSR_CropDistY() const { return SR_CropDistY; }
    double getSR_K_ST() const { return SR_K_ST; }
    double getSR_C_WR() const { return SR_C_WR; }
    void getSR_rough_coeff1(double& a, double& b, double& c) const {
        a = SR_rough_coeff1[1], b = SR_rough_coeff1[2], c = SR_rough_coeff1[3];
    }
    void getSR_rough_coeff2(double& a, double& b, double& c) const {
        a = SR_rough_coeff2[1], b = SR_rough_coeff2[2], c = SR_rough_coeff2[3];
    }
    // The two trailing arguments have no effect.
    double getNfFreezing(diagstream* = nullptr, int = 0, int = 0) const { return nf_freezing; }
    double getNfThawing(diagstream* = nullptr, int = 0, int = 0) const { return nf_thawing; }
    // Per-cell phenology state, indexed [layer][row][column]; not owned.
    void setTStartGrid(Matrix* grids) { tStartGrid = grids; }
    void setForcingSumGrid(Matrix* grids) { forcingSumGrid = grids; }
    void setSampleDayGrids(Matrix3d* stacks, int count) {
        sampleDays = stacks;
        sampleDayCount = count;
    }

    // Lookups. Every lookup is const, thread-safe and allocates nothing. By-day forms
    // take (stream, day of year, layer, row, column, altitude in m); by-date forms
    // (stream, day, month, year, layer, row, column, altitude in m). Codes: 150 date
    // beyond day 366, 152 shifted fix point outside -1..366, 153 monthly lookup with a
    // negative day, 154 monthly lookup with a month outside 1..12.
    double getRscForDayOfYear(diagstream* diag, int doy, int layer, int row, int col,
                              double altitude) const;
    double getRsInterceptionForDayOfYear(diagstream* diag, int doy, int layer, int row, int col,
                                         double altitude) const;
    double getRsEvaporationForDayOfYear(diagstream* diag, int doy, int layer, int row, int col,
                                        double altitude) const;
    double getZ0ForDayOfYear(diagstream* diag, int doy, int layer, int row, int col,
                             double altitude) const;
    double getLAIForDayOfYear(diagstream* diag, int doy, int layer, int row, int col,
                              double altitude) const;
    double getVCFForDayOfYear(diagstream* diag, int doy, int layer, int row, int col,
                              double altitude) const;
    double getRootDepthForDayOfYear(diagstream* diag, int doy, int layer, int row, int col,
                                    double altitude) const;
    double getAlbedoForDayOfYear(diagstream* diag, int doy, int layer, int row, int col,
                                 double altitude) const;
    double getSR_StemDiameterForDayOfYear(diagstream* diag, int doy, int layer, int row, int col,
                                          double altitude) const;
    double getSR_ResidCovrgForDayOfYear(diagstream* diag, int doy, int layer, int row, int col,
                                        double altitude) const;
    double getVegetationStartForDayOfYear(diagstream* diag, int doy, int layer, int row, int col,
                                          double altitude) const;
    double getVegetationStopForDayOfYear(diagstream* diag, int doy, int layer, int row, int col,
                                         double altitude) const;
    double getNFactorForDayOfYear(diagstream* diag, int doy) const;

    double getRsc(diagstream* diag, int day, int month, int year, int layer, int row, int col,
                  double altitude) const;
    double getRsInterception(diagstream* diag, int day, int month, int year, int layer, int row,
                             int col, double altitude) const;
    double getRsEvaporation(diagstream* diag, int day, int month, int year, int layer, int row,
                            int col, double altitude) const;
    double getZ0(diagstream* diag, int day, int month, int year, int layer, int row, int col,
                 double altitude) const;
    double getLAI(diagstream* diag, int day, int month, int year, int layer, int row, int col,
                  double altitude) const;
    double getVCF(diagstream* diag, int day, int month, int year, int layer, int row, int col,
                  double altitude) const;
    double getRootDepth(diagstream* diag, int day, int month, int year, int layer, int row, int col,
                        double altitude) const;
    double getAlbedo(diagstream* diag, int day, int month, int year, int layer, int row, int col,
                     double altitude) const;
    double getSR_StemDiameter(diagstream* diag, int day, int month, int year, int layer, int row,
                              int col, double altitude) const;
    double getSR_ResidCovrg(diagstream* diag, int day, int month, int year, int layer, int row,
                            int col, double altitude) const;
    double getVegetationStart(diagstream* diag, int day, int month, int year, int layer, int row,
                              int col, double altitude) const;
    double getVegetationStop(diagstream* diag, int day, int month, int year, int layer, int row,
                             int col, double altitude) const;
    // The two trailing arguments have no effect.
    double getNFactor(diagstream* diag, int day, int month, int year, int = 0, int = 0) const;

    // Whether the by-day lookups of the fix points may differ between cells of the class:
    // per-cell sample days or start days, or a fix point shifted by altitude.
    bool lookupDependsOnCell() const;
    // Whether they depend on the cell only through the altitude shift of the fix points (no
    // per-cell sample days or start days).
    bool shiftedByAltitudeOnly() const { return !usesSampleDays() && !isDynamic(); }
    // Fills shiftedDays[0..n] for a start day and an altitude (code 152 out of range).
    void computeShiftedFixpoints(diagstream* diag, int startDay, double altitude,
                                 int* shiftedDays) const;
    // Index 1..n+1 of the fix point that ends the interval holding the day; the
    // shifted days of that interval's ends are returned through lower and upper.
    int findFixpointInterval(diagstream* diag, int doy, int startDay, double altitude,
                             int* lower = nullptr, int* upper = nullptr) const;
    // The latest-start rule of dynamic phenology (methods 3, 4 and 6).
    void applyMaxStartJD(int day, int month, int year);

    // Fields (names as in the table file).
    int method = 0;
    int fixpointCount = 0;
    int sampleDayCount = 0;
    int StartVegetationPeriodForBalance = 0;
    int StopVegetationPeriodForBalance = 1000;
    int JDVegetationResetForBalance = 1;
    int JDVegetationWriteForBalance = 0;
    int parameterMask = 255;
    std::string useInternalParameters = "11111111";
    Matrix3d* sampleDays = nullptr;
    Matrix* tStartGrid = nullptr;
    Matrix* forcingSumGrid = nullptr;
    int tStart = 0;
    int tStartIndex = 0;
    std::vector<int> JulDays;
    std::vector<double> rsc, rs_interception, rs_evaporation, Albedo, LAI, Z0, VCF, RootDepth,
        AltDep, ForcingThreshold;
    double RootDist = 0, HReduDry = 0, TReduWet = 0, LimitReduWet = 0;
    double FStar = 0;
    int JDReset_TStart = 0;
    int DP1_t1_dorm = 0;
    double DP1_T_Bf = 0;
    int DP2_t0_dorm = 0, DP2_t1_dorm = 0;
    double DP2_T_Bc = 0, DP2_T_Bf = 0, DP2_Par_a = 0, DP2_Par_b = 0, DP2_Offset_1 = 0,
           DP2_Offset_2 = 0;
    int DP4_t0_dorm = 0, DP4_t1_dorm = 0;
    double DP4_T0 = 0, DP4_T1 = 0, DP4_Par_a = 0, DP4_Par_b = 0, DP4_T_xylstop = 0;
    int DP4_t_xs1 = 0, DP4_SPSLF = 0;
    int maxStartJDforDP1 = 0;
    bool forcingFlag = false;
    double StressFactorDynPhen = 0;
    double IntercepCap = -1;
    std::vector<int> SoilTillage{constants::kNodata};
    int soilTillageCount = 0;
    int SR_cultivation = 0;
    std::vector<double> SR_StemDiameter, SR_ResidCovrg;
    double SR_CropDistX = 0, SR_CropDistY = 0, SR_K_ST = 0, SR_C_WR = 0;
    std::vector<double> SR_rough_coeff1{0, 0.0198, 0.712, 0.142},
        SR_rough_coeff2{0, 0.0198, 0.712, 0.142};
    std::vector<double> nFactor;
    double nf_freezing = -1, nf_thawing = -1;
    int monthLengths[13] = {31, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

  private:
    bool inRange(int i) const { return i >= 0 && i <= fixpointCount && !JulDays.empty(); }
    bool isDynamic() const { return method == 3 || method == 4 || method == 6; }
    bool usesSampleDays() const { return (method == 5 || method == 6) && sampleDays != nullptr; }
    double lookupByDay(diagstream* diag, const std::vector<double>& v, int doy, int layer, int row,
                       int col, double altitude) const;
    double monthlyByDay(const std::vector<double>& v, int doy) const;
    double monthlyByDate(const std::vector<double>& v, int day, int month, int year) const;
    int cellStartDay(int layer, int row, int col) const;
    int shiftedDay(diagstream* diag, int i, int startDay, double altitude) const;
};
