// Dynamic phenology: once a day every cell advances its forcing and chilling sums, its
// season start (TStart), its sample days and its leaf fall by the rules of its class's
// method (DynamicPhenology_1 to _4).
#include <cmath>

#include "core/modelobject.h"
#include "core/parallel.h"
#include "tables/landuseentry.h"
#include "tables/parametergrids.h"

namespace {

using PG = ParameterGridState;

double forcingRate(double t, double base) {
    return t > base ? 28.4 / (1 + std::exp(-0.185 * (t - base - 18.4))) : 0.0;
}

// The index of the sample day that is current on day d. The walk stops at the class's
// last fix point n: the stack holds no fix point beyond it.
int currentSampleIndex(const double* m, int n, int d, double nodata) {
    if (!(m[1] > 0 && d > m[1])) return 1;
    for (int j = 2; j <= n; ++j) {
        if (m[j] <= nodata + 1) return j - 1;
        if (d <= m[j] || m[j] <= 0) return j;
    }
    return n;
}

// Fix point j is reached on day d; the next one falls its offset later. Nothing is
// written beyond the class's last fix point.
void advanceSampleDays(double* m, const landuseentry& c, int j, int d) {
    const int n = c.fixpointCount;
    if (j < 1 || j > n) return;
    m[j] = d;
    if (j + 1 <= n) m[j + 1] = d + c.JulDays[j + 1];
}

}  // namespace

void advanceDynamicPhenology(modelobject& model, ParameterGridState& state,
                             const std::vector<Matrix>& landuseLayers, int d, int layers) {
    PG& st = state;
    if (model.landuseTable == nullptr || st.layers < 1) return;
    const int classCount = model.landuseTable[0].code;
    for (int i = 1; i <= classCount; ++i) {
        landuseentry& c = model.landuseTable[i];
        if ((c.method == 4 && d == c.DP2_t0_dorm) || (c.method == 6 && d == c.DP4_t0_dorm))
            c.setForcingFlag(false);
    }
    if (layers > st.layers) layers = st.layers;

    const double nd = model.nodata;
    const Matrix zones = (*model.gridTable)[1].data;
    const Matrix temperature = st.temperatureAvg, t7 = st.movingAvg7, leafFall = st.leafFall,
                 theta = st.meanThetaInRootZone;
    const Matrix3d counter = st.movingAvg7Stack;
    const bool stacks = st.sampleDaysUsed;
    const int rowFirst = model.firstRow < 1 ? 1 : model.firstRow,
              rowLast = model.lastRow > 0 ? model.lastRow : model.nrows;
    const landuseentry* table = model.landuseTable;

    ParallelErrors errors;
#pragma omp parallel for schedule(runtime)
    for (int r = rowFirst; r <= rowLast; ++r)
        errors.run([&] {
            for (int col = model.validColumns[r].first;
                 col >= 1 && col <= model.validColumns[r].last; ++col) {
                if (!(zones[r][col] > nd)) continue;
                const double T = temperature[r][col];
                for (int k = 1; k <= layers; ++k) {
                    const int p = static_cast<int>(landuseLayers[k][r][col]);
                    if (p == static_cast<int>(nd) || p < 1 || p > classCount) continue;
                    const landuseentry& c = table[p];
                    if (c.method < 3 || c.method > 6) continue;
                    double& F = st.grid[PG::kForcingSum].data[k][r][col];
                    double& S = st.grid[PG::kPhenoStart].data[k][r][col];
                    double& C = st.grid[PG::kChillingSum].data[k][r][col];
                    double& Fstar = st.grid[PG::kForcingThreshold].data[k][r][col];
                    double* M = stacks && st.sampleDays[k] ? st.sampleDays[k][r][col] : nullptr;
                    const int n = c.fixpointCount;

                    double g = 0;
                    if (theta != nullptr && theta[r][col] >= c.HReduDry)
                        g = (theta[r][col] - c.HReduDry) / (150 - c.HReduDry);
                    auto stress = [&](double x) {
                        return c.StressFactorDynPhen > 0 ? (c.StressFactorDynPhen * g + 1) * x : x;
                    };

                    if (c.method == 3 || c.forcingFlag) {  // rule A
                        if (S < 0 && d >= c.DP1_t1_dorm) {
                            F += stress(forcingRate(T, c.DP1_T_Bf));
                            if (F > c.FStar) {
                                S = d;
                                if ((c.method == 5 || c.method == 6) && M)
                                    advanceSampleDays(M, c, currentSampleIndex(M, n, d, nd), d);
                            }
                        }
                        if (d == c.JDReset_TStart) {
                            F = 0;
                            S = -1;
                            if (leafFall) leafFall[r][col] = 0;
                            if (M)
                                for (int t = 1; t <= n; ++t)
                                    M[t] = (c.method == 5 && c.ForcingThreshold[t] >= 0 &&
                                            d < c.JulDays[t])
                                               ? -1
                                               : c.JulDays[t];
                        }
                    } else if (c.method == 4) {  // rule B
                        if (S < 0 && d >= c.DP2_t1_dorm) {
                            F += stress(forcingRate(T, c.DP2_T_Bf));
                            if (F > Fstar) S = d;
                        }
                        if (d >= c.DP2_t0_dorm || d < c.DP2_t1_dorm) {
                            double chill = 0;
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
                        if (d == c.DP2_t1_dorm - 1) Fstar = c.DP2_Par_a * std::exp(c.DP2_Par_b * C);
                    } else if (c.method == 5) {  // rule C
                        if (M == nullptr) continue;
                        const int j = currentSampleIndex(M, n, d, nd);
                        if (j <= n && d >= c.JulDays[j] && c.ForcingThreshold[j] > 0) {
                            M[j] = c.JulDays[j];
                            M[0] = c.ForcingThreshold[j];
                        }
                        F += stress(T > c.DP1_T_Bf ? T - c.DP1_T_Bf : 0.0);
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
                                M[t] = (c.ForcingThreshold[t] < 0 || c.JulDays[t] <= 1)
                                           ? c.JulDays[t]
                                           : -1;
                        }
                    } else if (c.method == 6) {  // rule D
                        if (M == nullptr) continue;
                        if (S < 0 && d >= c.DP4_t1_dorm) {
                            const int j = currentSampleIndex(M, n, d, nd);
                            F += stress(T >= c.DP4_T1 ? T - c.DP4_T1 : 0.0);
                            if (F > Fstar) {
                                S = d;
                                advanceSampleDays(M, c, j, d);
                            }
                        }
                        if (d >= c.DP4_t0_dorm || S < 0) C += T <= c.DP4_T0 ? 1 : 0;
                        if (d == c.JDReset_TStart) {
                            F = 0;
                            S = -1;
                            if (leafFall) leafFall[r][col] = 0;
                            for (int t = 1; t <= n; ++t) M[t] = c.JulDays[t];
                        }
                        if (d == c.DP4_t0_dorm - 1) C = 0;
                        if (d >= c.DP4_t1_dorm - 1 && S < 0)
                            Fstar = C > 0 ? c.DP4_Par_a + c.DP4_Par_b * std::log(C) : c.DP4_Par_a;
                        double& LF = leafFall[r][col];
                        if (d >= c.DP4_t_xs1 && LF <= 0 && S > 0) {
                            double& N = counter[r][col][0];
                            bool fall = false;
                            if (t7[r][col] < c.DP4_T_xylstop) {
                                N += 1;
                                fall = N >= 5;
                            } else {
                                N = 0;
                            }
                            const int i = c.DP4_SPSLF;
                            if (!fall) fall = (i >= 0 && i <= n) ? d >= c.JulDays[i] : true;
                            if (fall) {
                                if (i >= 0 && i <= n) {
                                    if (i + 1 <= n) M[i + 1] = M[i + 1] + d - M[i];
                                    M[i] = d;
                                    for (int t = 1; t <= i - 1; ++t)
                                        if (M[t] > d || M[t] < 0 || M[t] < M[t - 1]) M[t] = d - 1;
                                }
                                LF = d;
                            }
                        }
                    }
                }
            }
        });
    errors.rethrow();
}
