/*
 * Balances the water at and below the groundwater table of a soil column and fits the sub-step
 * counts to each other. The functions keep no state: table heights and layer numbers come in as
 * arguments, and only the imposed table changes the column, by rewriting theta in place. Heights
 * are elevations while layer numbers grow downwards, so a rising table means a smaller or equal
 * layer number. After imposing a table, the caller has to go on with the returned layer and
 * height, since the requested height may have been raised to the profile's bottom.
 */
#include "soil/saturatedzone.h"

#include <algorithm>
#include <cmath>

namespace soilcolumn {

namespace {

// Change of the saturated storage in mm.
double storageChange(const RechargeInput& in) {
    const double* z = in.z;
    const double* ts = in.thetaSat;
    const int ln = in.newLayer, lo = in.oldLayer;
    const double hn = in.newLevel, ho = in.oldLevel;
    if (ln == lo) {
        const int l = ln;
        const double top = z[l - 1];
        if (hn <= ho) {
            if (top == hn) return 0;
            // Mean content of the part above the table: the layer's water less its saturated part.
            // With a 1 m layer, theta 0.3, theta_sat 0.4 and the table at mid-height this is 0.2,
            // so a fall of 0.2 m gives -40 mm.
            const double unsat = (in.dz[l] * in.theta[l] - (hn - z[l]) * ts[l]) / (top - hn);
            return (hn - ho) * (ts[l] - unsat) * 1000;
        }
        if (top == ho) return 0;
        const double unsat = (in.dz[l] * in.thetaOld[l] - (ho - z[l]) * ts[l]) / (top - ho);
        return (hn - ho) * (ts[l] - unsat) * 1000;
    }
    if (ln < lo) {
        // The table rose into a higher layer. Taking the water filled from below off theta gives
        // that layer's content before the filling, and the layers beneath add their whole gain.
        double s =
            (hn - z[ln]) * (ts[ln] - (in.theta[ln] - in.subStep * in.rates[ln] / in.dz[ln])) * 1000;
        for (int k = ln + 1; k <= lo; ++k) s += (in.theta[k] - in.thetaOld[k]) * in.dz[k] * 1000;
        return s;
    }
    // The table fell into a deeper layer. The old layer loses only what drained below the old
    // level, the layers beneath it their whole loss, so the sum is negative when they dried.
    double s = (z[lo] - ho) * (ts[lo] - in.theta[lo]) * 1000;
    for (int k = lo + 1; k <= ln; ++k) s -= in.dz[k] * (in.thetaOld[k] - in.theta[k]) * 1000;
    return s;
}

}  // namespace

double groundwaterRecharge(const RechargeInput& in) {
    // With an external table only the flux through the face above the groundwater layer counts.
    // Layer 1 has no such face inside the column, hence 0.
    if (in.externalTable) return in.newLayer >= 2 ? -in.factor * in.qDown[in.newLayer - 1] : 0;
    // Recharge closes the balance of the saturated zone: what left it plus what it stored. River
    // exchange enters only with the groundwater model.
    double out = in.baseflow + in.rates[0];
    if (in.groundwaterModel) out += in.riverOut - in.riverIn;
    return out * in.factor + storageChange(in);
}

ImposedTable imposeGroundwaterTable(const TableColumn& c, int g, double h, double table) {
    ImposedTable r;
    r.table = table;
    double* theta = c.theta;
    const double* z = c.z;
    if (table < h) {
        int m = g;
        while (m <= c.n && table < z[m]) ++m;
        // A table below the profile is held at its bottom, which keeps m within the arrays.
        if (m > c.n) {
            m = c.n;
            r.table = table = z[c.n];
        }
        auto porosity = [&](int k) { return c.thetaSat[k] - c.fieldCapacity[k]; };
        double w = 0;
        if (m == g) {
            // Only the water above field capacity drains: a porosity of 0.2 and a fall of 0.5 m
            // remove 0.1 m, a balance of -100 mm.
            w = porosity(g) * (h - table);
            theta[g] -= w / c.dz[g];
        } else {
            auto take = [&](int k, double amount) {
                w += amount;
                theta[k] -= amount / c.dz[k];
            };
            take(g, porosity(g) * (h - z[g]));
            for (int k = g + 1; k < m; ++k) take(k, porosity(k) * c.dz[k]);
            take(m, porosity(m) * (z[m - 1] - table));
        }
        r.balance = -1000 * w;
        r.layer = m;
        return r;
    }
    // Fills layer v by (table - bottom) * deficit, at most to saturation.
    auto fill = [&](int v, double height) {
        double j = height * (c.thetaSat[v] - theta[v]);
        // The cap takes effect when height exceeds the layer's thickness, as for a table above the
        // surface, where the search stops at layer 1.
        if (theta[v] + j / c.dz[v] > c.thetaSat[v]) {
            j = (c.thetaSat[v] - theta[v]) * c.dz[v];
            theta[v] = c.thetaSat[v];
        } else {
            theta[v] += j / c.dz[v];
        }
        return j;
    };
    auto saturate = [&](int k) {
        const double gained = (c.thetaSat[k] - theta[k]) * c.dz[k];
        theta[k] = c.thetaSat[k];
        return gained;
    };
    double gained = 0;
    int v = g;
    // A table exactly on the upper boundary stays in layer g and takes the single-layer branch.
    if (g > 1 && table > z[g - 1]) {
        v = g - 1;
        while (v > 1 && table > z[v - 1]) --v;
        gained += saturate(g);
        for (int k = g - 1; k > v; --k) gained += saturate(k);
        gained += fill(v, table - z[v]);
    } else {
        gained += fill(g, table - h);
    }
    r.balance = 1000 * gained;
    r.layer = v;
    return r;
}

double freePoreVolume(int layers, int g, const double* dz, const double* thetaSat,
                      const double* fieldCapacity) {
    double v = 0;
    for (int k = std::max(g, 1); k <= layers - 1; ++k)
        v += 1000 * dz[k] * (thetaSat[k] - fieldCapacity[k]);
    return v;
}

SubStepCounts alignSubSteps(int heat, int water) {
    SubStepCounts s{water, heat, 1};
    // Heat steps are raised to a multiple of the water steps: heat 7 and water 3 give 9 and 3 per
    // water step. An exact multiple also goes up, 6 and 2 giving 8. Up to twice the water count,
    // both take the larger one.
    if (heat > 2 * water) {
        s.heat = (heat / water + 1) * water;
        s.heatPerWater = s.heat / water;
    } else if (heat > water) {
        s.water = heat;
    } else {
        s.heat = water;
    }
    return s;
}

int dynamicSubStepCount(double stepSeconds, double minStep, double fastest) {
    // minStep bounds the count from above. For 3600 s and minStep 60, a fastest time of 45 gives
    // 60 steps and one of 500 gives 8.
    return static_cast<int>(std::ceil(stepSeconds / std::max(minStep, fastest)));
}

}  // namespace soilcolumn
