// The daily rules of the dynamic phenology for one cell and vegetation layer.
#include "tables/phenologyrules.h"

#include <cmath>

#include "tables/landuseentry.h"

namespace phenology {

// Moves the phenology state of one cell on by one day. advanceCell picks one of four rules; each
// adds the day's forcing to a sum that lives on in CellState between calls and tests it against a
// threshold. Rules with sample days look up the current fix point before changing it. Resets
// follow the sums, so they also wipe the forcing added on the same day.
double forcingRate(double t, double base) {
    // Half the ceiling, 14.2, is reached at 18.4 above base; just above base the curve already
    // gives about 0.91, a small step from 0.
    return t > base ? 28.4 / (1 + std::exp(-0.185 * (t - base - 18.4))) : 0.0;
}

double moistureShare(double theta, double dryLimit) {
    return theta >= dryLimit ? (theta - dryLimit) / (150 - dryLimit) : 0.0;
}

double stressed(const landuseentry& c, double g, double x) {
    return c.StressFactorDynPhen > 0 ? (c.StressFactorDynPhen * g + 1) * x : x;
}

// The stack holds no fix point beyond the class's last one, n.
int currentSampleIndex(const double* m, int n, int d, double nodata) {
    // With sample days 100 and 130, day 100 gives index 1 and day 120 gives 2; an unset first day
    // also gives 1.
    if (!(m[1] > 0 && d > m[1])) return 1;
    for (int j = 2; j <= n; ++j) {
        // Must come before the next test, which would return j itself for a nodata level below 0.
        if (m[j] <= nodata + 1) return j - 1;
        if (d <= m[j] || m[j] <= 0) return j;
    }
    return n;
}

// Nothing is written beyond the class's last fix point.
void advanceSampleDays(double* m, const landuseentry& c, int j, int d) {
    const int n = c.fixpointCount;
    if (j < 1 || j > n) return;
    m[j] = d;
    if (j + 1 <= n) m[j + 1] = d + c.JulDays[j + 1];
}

void forcingRule(const landuseentry& c, const CellDay& day, CellState& cell) {
    const int d = day.dayOfYear, n = c.fixpointCount;
    double& F = cell.forcingSum;
    double& S = cell.seasonStart;
    double* M = cell.sampleDays;
    if (S < 0 && d >= c.DP1_t1_dorm) {
        F += stressed(c, day.moistureShare, forcingRate(day.temperature, c.DP1_T_Bf));
        if (F > c.FStar) {
            S = d;
            if ((c.method == 5 || c.method == 6) && M)
                advanceSampleDays(M, c, currentSampleIndex(M, n, d, day.nodata), d);
        }
    }
    if (d == c.JDReset_TStart) {
        F = 0;
        S = -1;
        if (cell.leafFall) *cell.leafFall = 0;
        if (M)
            for (int t = 1; t <= n; ++t)
                M[t] = (c.method == 5 && c.ForcingThreshold[t] >= 0 && d < c.JulDays[t])
                           ? -1
                           : c.JulDays[t];
    }
}

void chillingRule(const landuseentry& c, const CellDay& day, CellState& cell) {
    const int d = day.dayOfYear;
    const double T = day.temperature;
    double& F = cell.forcingSum;
    double& S = cell.seasonStart;
    double& C = cell.chillingSum;
    if (S < 0 && d >= c.DP2_t1_dorm) {
        F += stressed(c, day.moistureShare, forcingRate(T, c.DP2_T_Bf));
        if (F > cell.forcingThreshold) S = d;
    }
    // The chilling window runs over the turn of the year: with limits 300 and 60 it covers day 300
    // onward and days 1 to 59.
    if (d >= c.DP2_t0_dorm || d < c.DP2_t1_dorm) {
        double chill = 0;
        // Chill is a triangle, 0 at both offsets and 1 at DP2_T_Bc: with -4, 3 and 10, both -0.5
        // and 6.5 give 0.5.
        if (T <= c.DP2_Offset_1 || T >= c.DP2_Offset_2)
            chill = 0;
        else if (T <= c.DP2_T_Bc)
            chill = (T - c.DP2_Offset_1) / (c.DP2_T_Bc - c.DP2_Offset_1);
        else
            chill = (T - c.DP2_Offset_2) / (c.DP2_T_Bc - c.DP2_Offset_2);
        C += chill;
    }
    if (d == c.JDReset_TStart) {
        F = 0;
        S = -1;
    }
    if (d == c.DP2_t0_dorm - 1) C = 0;
    // C already holds this day's chill, and the threshold is ready for the first forcing day,
    // which is tomorrow.
    if (d == c.DP2_t1_dorm - 1) cell.forcingThreshold = c.DP2_Par_a * std::exp(c.DP2_Par_b * C);
}

void sampleDayRule(const landuseentry& c, const CellDay& day, CellState& cell) {
    double* M = cell.sampleDays;
    if (M == nullptr) return;
    const int d = day.dayOfYear, n = c.fixpointCount;
    const double T = day.temperature;
    double& F = cell.forcingSum;
    const int j = currentSampleIndex(M, n, d, day.nodata);
    // An open sample day is closed by its JulDays entry at the latest, with or without enough
    // forcing.
    if (j <= n && d >= c.JulDays[j] && c.ForcingThreshold[j] > 0) {
        M[j] = c.JulDays[j];
        M[0] = c.ForcingThreshold[j];
    }
    F += stressed(c, day.moistureShare, T > c.DP1_T_Bf ? T - c.DP1_T_Bf : 0.0);
    // F is not cleared when a fix point is reached, so the thresholds count from the reset on day
    // 1.
    if (M[j] < 0) {
        const double threshold = j <= n ? c.ForcingThreshold[j] : -1;
        if (F >= threshold) {
            M[j] = d;
            M[0] = threshold;
        }
    }
    if (d == 1) {
        F = 0;
        M[0] = 0;
        for (int t = 1; t <= n; ++t)
            M[t] = (c.ForcingThreshold[t] < 0 || c.JulDays[t] <= 1) ? c.JulDays[t] : -1;
    }
}

void dormancyRule(const landuseentry& c, const CellDay& day, CellState& cell) {
    double* M = cell.sampleDays;
    if (M == nullptr) return;
    const int d = day.dayOfYear, n = c.fixpointCount;
    const double T = day.temperature;
    double& F = cell.forcingSum;
    double& S = cell.seasonStart;
    double& C = cell.chillingSum;
    double& Fstar = cell.forcingThreshold;
    if (S < 0 && d >= c.DP4_t1_dorm) {
        const int j = currentSampleIndex(M, n, d, day.nodata);
        F += stressed(c, day.moistureShare, T >= c.DP4_T1 ? T - c.DP4_T1 : 0.0);
        if (F > Fstar) {
            S = d;
            advanceSampleDays(M, c, j, d);
        }
    }
    if (d >= c.DP4_t0_dorm || S < 0) C += T <= c.DP4_T0 ? 1 : 0;
    if (d == c.JDReset_TStart) {
        F = 0;
        S = -1;
        if (cell.leafFall) *cell.leafFall = 0;
        for (int t = 1; t <= n; ++t) M[t] = c.JulDays[t];
    }
    if (d == c.DP4_t0_dorm - 1) C = 0;
    // Renewed daily until the season starts. The logarithm needs C above 0; no cold day gives
    // plain DP4_Par_a, as does exactly one.
    if (d >= c.DP4_t1_dorm - 1 && S < 0)
        Fstar = C > 0 ? c.DP4_Par_a + c.DP4_Par_b * std::log(C) : c.DP4_Par_a;
    double& LF = *cell.leafFall;
    if (d >= c.DP4_t_xs1 && LF <= 0 && S > 0) {
        double& N = *cell.coldDays;
        bool fall = false;
        if (day.temperature7 < c.DP4_T_xylstop) {
            N += 1;
            fall = N >= 5;
        } else {
            N = 0;
        }
        const int i = c.DP4_SPSLF;
        if (!fall) fall = (i >= 0 && i <= n) ? d >= c.JulDays[i] : true;
        if (fall) {
            if (i >= 0 && i <= n) {
                // Needs the old M[i], so it precedes the next line: 280 and 300 with d = 270
                // become 270 and 290.
                if (i + 1 <= n) M[i + 1] = M[i + 1] + d - M[i];
                M[i] = d;
                // Earlier sample days that are unset, later than d or out of order are pulled to
                // the day before leaf fall.
                for (int t = 1; t <= i - 1; ++t)
                    if (M[t] > d || M[t] < 0 || M[t] < M[t - 1]) M[t] = d - 1;
            }
            LF = d;
        }
    }
}

void advanceCell(const landuseentry& c, const CellDay& day, CellState& cell) {
    if (c.method == 3 || c.forcingFlag)
        forcingRule(c, day, cell);
    else if (c.method == 4)
        chillingRule(c, day, cell);
    else if (c.method == 5)
        sampleDayRule(c, day, cell);
    else if (c.method == 6)
        dormancyRule(c, day, cell);
}

}  // namespace phenology
