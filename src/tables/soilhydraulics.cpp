// Building the retention, conductivity and fine frozen-soil tables of a soil layer.
#include "tables/soilhydraulics.h"

namespace soilhydraulics {

void RetentionTables::build(double thetaSat, double thetaRes, double alpha, double n, double m,
                            double tau) {
    S = kSuctions;
    T[0] = thetaSat;
    K[0] = 0;
    for (int i = 1; i < kTablePoints; ++i) {
        const double se = relativeSaturation(alpha, n, m, S[i]);
        T[i] = thetaRes + (thetaSat - thetaRes) * se;
        K[i] = mualemConductivity(se, m, tau);
    }
    T[1] = thetaSat;
    // The driest point is residual water content with no conductivity, not the
    // formula's values at 150 m.
    T[kTablePoints] = thetaRes;
    K[kTablePoints] = 0;
    W = T;
    intervals.build(T);
}

void buildFineTables(double alpha, double n, double m, double x, double* a, double* b, double* c) {
    const int steps = kFineSteps;
    const double h = kFineLimit / steps;
    a[0] = 1;
    b[0] = 0;
    for (int i = 1; i <= steps; ++i) {
        const double psi = std::fabs(x * (i * h));
        const double ap = std::pow(alpha * psi, n);
        a[i] = std::pow(1.0 + ap, -m);
        b[i] = m * n * alpha * x * std::pow(alpha * psi, n - 1) * std::pow(1.0 + ap, -m - 1);
    }

    double bMax = b[0];
    double eMax = 0;
    for (int i = 1; i <= steps; ++i)
        if (b[i] > bMax) {
            bMax = b[i];
            eMax = i * h;
        }

    // The target slopes f rise with i, so the last k with b[k] >= f can only fall: each
    // search goes on from where the last one ended, not from the top, which gives the
    // same k (a slope that is not above the last one searches from the top).
    int k = steps - 1;
    double lastF = 0;
    for (int i = 0; i <= steps; ++i) {
        const double f = static_cast<double>(i) / steps * bMax;
        if (!(f >= lastF)) k = steps - 1;
        lastF = f;
        double p;
        if (b[steps] >= f) {
            p = kFineLimit;
        } else {
            while (k > 0 && !(b[k] >= f)) --k;
            // k = 0 also serves when no entry reaches f: interpolation between 0 and 1.
            const double w = (f - b[k + 1]) / (b[k] - b[k + 1]);
            p = h * (k * w + (k + 1) * (1 - w));
        }
        if (p >= eMax)
            c[i] = 0;
        else if (p >= 1.2999999999999998 * eMax)
            c[i] = p - (1 + (p - eMax) * 0.1499999999999999 / (0.2999999999999998 * eMax)) * eMax;
        else
            c[i] = p - 1.15 * eMax;
    }
}

}  // namespace soilhydraulics
