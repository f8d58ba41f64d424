// Tracer transport through one soil column in one internal step.
#include "soil/tracertransport.h"

#include <algorithm>

namespace soilcolumn {

namespace {

constexpr double kDryLayer = 0.001;    // water content below which a layer gives no tracer
constexpr double kUnscaled = 0.99999;  // scaling factors above this count as 1

// The pass-through of a flow a layer cannot supply itself: it carries the water of the
// layer above (layer 1: the surface water's share of the runoff and infiltration).
struct Above {
    const TracerWater& w;
    const double* state;
    double surfaceShare(double flow) const {
        const double top = w.surfaceRunoff - w.q[0];
        return top > 0 ? state[0] * flow / top : 0;
    }
    double of(int j, double flow) const {
        if (j == 1) return surfaceShare(flow);
        const double t = w.thetaNew[j - 1];
        return t > 0 ? state[j - 1] * flow * w.dt / (t * w.dz[j - 1]) : 0;
    }
};

void mixMass(const TracerWater& w, double* M, double* groundwater) {
    double S = 0, V = 0;
    for (int j = w.g; j <= w.n; ++j) {
        S += M[j];
        V += w.thetaNew[j] * w.dz[j];
    }
    if (w.groundwaterModel) {
        const double H = w.aquiferThickness - (w.z[0] - w.z[w.n]);
        const double phi = w.thetaSat[w.g];
        S += *groundwater * phi * 1000 * H;
        V += H * phi;
    }
    for (int j = w.g; j <= w.n; ++j) M[j] = V > 0 ? w.dz[j] * w.thetaNew[j] * S / V : 0;
    if (w.groundwaterModel) *groundwater = V > 0 ? S / V / 1000 : 0;
}

void mixConcentration(const TracerWater& w, double* C, double* groundwater) {
    double S = 0, V = 0;
    for (int j = w.g; j <= w.n; ++j) {
        S += C[j] * w.thetaNew[j] * w.dz[j];
        V += w.thetaNew[j] * w.dz[j];
    }
    if (w.groundwaterModel) {
        const double H = w.aquiferThickness - (w.z[0] - w.z[w.n]);
        const double phi = w.thetaSat[w.n];
        S += *groundwater * phi * H;
        V += H * phi;
    }
    const double mixed = V > 0 ? S / V : 0;
    for (int j = w.g; j <= w.n; ++j) C[j] = mixed;
    if (w.groundwaterModel) *groundwater = C[w.n];
}

void moveMass(const TracerWater& w, const TracerScaling& s, double cmax, double riverConc,
              double* M, const double* M0, double* groundwater, TracerOutflow& out,
              const TracerFpeCheck& fpe) {
    const double W = 1000 * w.dt;
    const double* ts = w.thetaStart;
    // A flow of zero (most layers have no lateral flow, baseflow or exfiltration) takes its
    // zero of the right sign without the two divisions: dt, dz and theta are positive.
    auto fraction = [&](int j, double flux) {
        if (ts[j] <= kDryLayer) return 0.0;
        if (flux == 0 && w.dz[j] > 0) return flux * M0[j];
        return w.dt * flux / w.dz[j] / ts[j] * M0[j];
    };
    const Above above{w, M};
    const double q0 = w.q[0];
    double fromAbove = 0;  // D of the layer above
    // The outflows summed in locals: stores to M cannot touch them.
    double interflow = out.interflow, baseflow = out.baseflow, exfiltration = out.exfiltration;
    for (int j = 1; j <= s.active; ++j) {
        double T;
        if (j > 1) {
            T = fromAbove;
        } else if (q0 < 0) {
            T = std::min(w.surfaceRunoff - q0 > 0 ? M0[0] * -q0 / (w.surfaceRunoff - q0) : 0.0,
                         -q0 * cmax * W);
        } else {
            T = -std::min(fraction(1, q0), q0 * cmax * W);
        }

        const double f = s.factor[j];
        const bool scaled = f <= kUnscaled;
        const double qj = w.q[j];
        double D = 0;
        if (j == w.n) {
            // Only a flow through the bottom carries what came in from above.
            if (qj < 0) D = T;
        } else if (qj <= 0) {
            D = scaled ? fraction(j, -s.q[j]) + above.of(j, -(qj - s.q[j])) : fraction(j, -qj);
            D = std::min(D, -qj * cmax * W);
        } else {
            const double below =
                ts[j + 1] <= kDryLayer ? 0.0 : w.dt * qj / w.dz[j + 1] / ts[j + 1] * M0[j + 1];
            D = std::max(-below, -qj * cmax * W);
        }

        // An outflow the layer cannot supply passes the water of the layer above.
        auto outflow = [&](double F, double Fs) {
            double m;
            if (scaled) {
                m = fraction(j, Fs);
                if (ts[j - 1] > kDryLayer) m += above.of(j, F - Fs);
            } else {
                m = fraction(j, F);
            }
            return std::min(m, F * cmax * W);
        };
        const double Lm = outflow(w.lateral[j], s.lateral[j]);
        double Bm = outflow(w.baseflow[j], s.baseflow[j]);
        if (w.groundwaterModel) Bm -= *groundwater * w.exchange[j] * W;
        double Xm;
        if (scaled && j == 1) {
            // Layer 1's pass-through of exfiltration needs a nonzero surface balance.
            const double top = w.surfaceRunoff - q0;
            Xm = fraction(1, s.riverOut[1]);
            if (ts[0] > kDryLayer && top != 0) Xm += M[0] * (w.riverOut[1] - s.riverOut[1]) / top;
            Xm = std::min(Xm, w.riverOut[1] * cmax * W);
        } else {
            Xm = outflow(w.riverOut[j], s.riverOut[j]);
        }
        const double Im = w.riverIn[j] > 0 ? w.riverIn[j] * riverConc * W : 0;
        interflow += Lm;
        baseflow += Bm;
        exfiltration += Xm;

        M[j] = M0[j] + T - D - Lm - Bm - Xm + Im;
        if (j == 1) M[0] -= T;
        fromAbove = D;
        if (fpe.report) {
            const double amounts[5] = {T, D, Lm, Bm, Xm};
            fpe.report(fpe.context, j, amounts);
        }
    }
    out.interflow = interflow;
    out.baseflow = baseflow;
    out.exfiltration = exfiltration;
    // What leaves the lowest active layer downward enters the layer below it.
    if (s.active >= 1 && s.active < w.n) M[s.active + 1] += fromAbove;
    mixMass(w, M, groundwater);
}

void moveConcentration(const TracerWater& w, const TracerScaling& s, double riverConc, double* C,
                       const double* C0, double* groundwater, TracerOutflow& out,
                       const TracerFpeCheck& fpe) {
    const double W = 1000 * w.dt;
    const double q0 = w.q[0];
    double fromAbove = 0;
    // The outflows per second summed in locals (stores to C cannot touch them); a zero
    // amount over a positive W is that zero itself, without the division.
    double interflow = out.interflow, baseflow = out.baseflow, exfiltration = out.exfiltration;
    const bool positive = W > 0;
    auto perSecond = [&](double amount) { return amount == 0 && positive ? amount : amount / W; };
    for (int j = 1; j <= s.active; ++j) {
        const double T = j > 1 ? fromAbove : (q0 < 0 ? -q0 * C0[0] * W : -q0 * C0[1] * W);
        const bool scaled = s.factor[j] <= kUnscaled;
        const double qj = w.q[j];
        double D = 0;
        if (j == w.n) {
            if (qj < 0) D = T;
        } else if (qj <= 0) {
            D = scaled ? -C[j - 1] * (qj - s.q[j]) * W - C0[j] * s.q[j] * W : -C0[j] * qj * W;
        } else {
            D = -C0[j + 1] * qj * W;
        }
        auto outflow = [&](double F, double Fs) {
            return scaled ? (F - Fs) * C[j - 1] * W + C0[j] * Fs * W : C0[j] * F * W;
        };
        const double Lm = outflow(w.lateral[j], s.lateral[j]);
        double Bm = outflow(w.baseflow[j], s.baseflow[j]);
        if (w.groundwaterModel) Bm -= *groundwater * w.exchange[j] * W;
        const double Xm = outflow(w.riverOut[j], s.riverOut[j]);
        const double Im = w.riverIn[j] > 0 ? w.riverIn[j] * riverConc * W : 0;
        interflow += perSecond(Lm);
        baseflow += perSecond(Bm);
        exfiltration += perSecond(Xm);
        const double water = w.dz[j] * 1000 * w.thetaNew[j];
        C[j] = w.thetaNew[j] > 0
                   ? (C0[j] * 1000 * w.thetaStart[j] * w.dz[j] + T - D - Lm - Bm - Xm + Im) / water
                   : 0;
        fromAbove = D;
        if (fpe.report) {
            const double amounts[5] = {T, D, Lm, Bm, Xm};
            fpe.report(fpe.context, j, amounts);
        }
    }
    out.interflow = w.interflow > 0 ? interflow / w.interflow : 0;
    out.baseflow = w.cellBaseflow > 0 ? baseflow / w.cellBaseflow : 0;
    out.exfiltration = w.groundwaterModel && w.exfiltration > 0 ? exfiltration / w.exfiltration : 0;
    mixConcentration(w, C, groundwater);
}

}  // namespace

int tracerActiveLayers(const TracerWater& w) {
    const int n = w.n;
    if (w.g >= n - 1) return n;
    int a = w.g + 1;
    while (a < n && w.exchange[a + 1] > 0) ++a;
    while (a < n && (w.riverIn[a + 1] > 0 || w.riverOut[a + 1] > 0)) ++a;
    return a;
}

void scaleOutflows(const TracerWater& w, TracerScaling& s) {
    s.active = tracerActiveLayers(w);
    for (int j = 1; j <= s.active; ++j) {
        const double A = w.thetaStart[j] > 0 ? w.thetaStart[j] * w.dz[j] / w.dt : 0;
        const double O = w.lateral[j] + w.baseflow[j] - w.q[j] + w.riverOut[j];
        const double f = (O > A && A > 0) ? A / O : 1;
        s.available[j] = A;
        s.factor[j] = f;
        s.lateral[j] = f * w.lateral[j];
        s.baseflow[j] = f * w.baseflow[j];
        s.riverOut[j] = f * w.riverOut[j];
        s.q[j] = f * w.q[j];
    }
}

void transportTracer(const TracerWater& w, const TracerScaling& s, const TracerKind& kind,
                     double riverConc, double* state, double* work, double* groundwater,
                     TracerOutflow& out, const TracerFpeCheck& fpe) {
    std::copy(state, state + w.n + 1, work);
    out = TracerOutflow{};
    if (kind.evaporating)
        moveConcentration(w, s, riverConc, state, work, groundwater, out, fpe);
    else
        moveMass(w, s, kind.maxConc, riverConc, state, work, groundwater, out, fpe);
    if (kind.decay != 1)
        for (int j = 0; j <= w.n; ++j) state[j] *= kind.decay;
}

}  // namespace soilcolumn
