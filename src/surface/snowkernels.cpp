// Per-cell physics of the snow cover.
#include "surface/snowkernels.h"

#include <algorithm>
#include <cmath>

namespace snow {

double saturationVaporPressureWater(double t) {
    return 6.1078 * std::exp(17.08085 * t / (t + 234.175));
}

// The Magnus form over ice (272.44 in the denominator).
double saturationVaporPressureIce(double t) {
    return 6.1071 * std::exp(22.4429 * t / (t + 272.44));
}

double saturationVaporPressureIceRadiation(double t) {
    return 6.1078 * std::exp(21.874 * t / (t + 265.5));
}

// The base of the power falls to 0 at about 44330 m, and a negative base gives NaN. Elevation 0
// returns 1013.25 and 1000 m about 899.
double airPressure(double z) { return 1013.25 * std::pow(1 - 0.0065 * z / 288.15, 5.255); }

// Needs 0 < ea < p for the logarithm. Each trial tw yields the vapour pressure it implies, which
// is compared with ea. The step halves only after a trial at or below ea and otherwise just
// changes sign, so the count of 15 bounds the search and the last trial is returned.
double wetBulbTemperature(double t, double ea, double p) {
    const double x = 0.622 * ea / (p - ea);
    const double lambda = std::log(p * x / ((x + 0.622) * 6.112));
    const double dewPoint = 272.62 * lambda / (22.46 - lambda);
    double tw = (dewPoint + 2 * t) / 3;
    double delta = (t + tw) / 2;
    for (int i = 0; i < 15; ++i) {
        const double e = 6.1115 * std::exp(22.46 * tw / (272.62 + tw)) -
                         0.00066 * p * (t - tw) * (1 + 0.00115 * tw);
        delta = e > ea ? -delta : std::fabs(delta) / 2;
        tw += delta;
        if (std::fabs(delta) <= 0.025) break;
    }
    return tw;
}

int dayOfYear(long day, long month, const int* daysPerMonth) {
    int doy = static_cast<int>(day);
    // The table is read from index 1, and m <= 12 keeps a larger month within it. With 31 and 28
    // days, 1 March gives 1 + 31 + 28 = 60.
    for (long m = 1; m < month && m <= 12; ++m) doy += daysPerMonth[m];
    return doy;
}

double seasonalFactor(double minimum, double maximum, int doy) {
    const double amplitude = (maximum - minimum) * 0.5;
    const double mean = amplitude + minimum;
    // Day 80 gives the mean and about day 171 the maximum; the period is 365 days.
    return mean + amplitude * std::sin((doy + kSeasonShift) * kSeasonFrequency);
}

EnergyTerms energyTerms(const SnowParameters& p, const StepSettings& step, const CallInput& in) {
    EnergyTerms e;
    e.TK = in.t + kMeltingPoint;
    const double es = e.TK > kMeltingPoint ? saturationVaporPressureWater(in.t)
                                           : saturationVaporPressureIce(in.t);
    e.ea = es * in.humidity;
    e.windFunction = 0.18 + 0.098 * in.wind;
    const double c = in.cloudiness;
    double k;
    // Precipitation overrides the cloudiness. Without it, c = 0.5 takes k = 0.17 and raises the
    // longwave input by 1 + 0.17 * 0.25 = 1.0425.
    if (in.P != 0)
        k = 0.24;
    else if (c >= 0.6)
        k = 0.2;
    else if (c > 0.2)
        k = 0.17;
    else
        k = 0.08;
    const double tk2 = e.TK * e.TK;
    // From Wh/m2 of the step to W/m2: 120 Wh/m2 in 30 minutes are 240 W/m2.
    const double shortwave = (1 - in.albedo) * in.radiation * 60 / step.stepMinutes;
    const double longwaveIn = (0.61 + 0.05 * std::sqrt(e.ea)) * kStefanBoltzmann * p.LWINcorr *
                              tk2 * tk2 * (1 + k * c * c);
    const double precipitationHeat =
        (kHeatCapacityWater * in.rainIn + kHeatCapacityIce * in.snowIn) * in.t /
        (60 * step.stepMinutes);
    e.fixed = shortwave + longwaveIn + precipitationHeat + kGroundHeatFlux;
    return e;
}

double netFlux(const SnowParameters& p, const EnergyTerms& e, double Ts, double surfacePressure,
               double& latent) {
    const double ts2 = Ts * Ts;
    // Negative when the surface pressure exceeds ea, which the callers turn into a loss of snow.
    latent = 32.82 * e.windFunction * (e.ea - surfacePressure);
    return e.fixed - kStefanBoltzmann * p.LWOUTcorr * ts2 * ts2 +
           18.85 * e.windFunction * (e.TK - Ts) + latent;
}

namespace {

bool unset(double v, double nodata) { return v == nodata || v == 0; }

// Takes the loss v (mm) from S, then from L; returns what could be taken.
double takeLoss(Pack& pack, double v) {
    // A negative v adds to S. With S = 2, L = 1 and v = 4, both end at 0 and 3 is returned. The
    // total is left to the caller.
    pack.S -= v;
    if (pack.S < 0) {
        pack.L += pack.S;
        pack.S = 0;
        if (pack.L < 0) {
            v += pack.L;
            pack.L = 0;
        }
    }
    return v;
}

void clearTemperatures(Pack& pack, double nodata) { pack.TS = pack.Ts = nodata; }

// Cold air: finds the surface temperature that balances the fluxes, then conducts heat, sublimates
// and refreezes, in that order. Expects S > 0, since it divides by the pack's total.
void coldContent(const SnowParameters& p, const StepSettings& step, const CallInput& in, double w,
                 Pack& pack, double& evaporation) {
    const double seconds = 60 * step.stepMinutes * w;
    const EnergyTerms e = energyTerms(p, step, in);
    const bool given = step.surfaceTemperatureGiven;
    double Ts;
    // Liquid water holds the surface at the melting point, even when a surface temperature is
    // given.
    if (pack.L > 0 || e.TK > kMeltingPoint + 2)
        Ts = kMeltingPoint;
    else
        Ts = given ? std::min(in.surfaceTemperature, kMeltingPoint) : e.TK - 2;
    double latent = 0;
    double R = 0, previous = 0, delta = -10;
    bool bracketing = false;
    for (int evaluation = 1;; ++evaluation) {
        R = netFlux(p, e, Ts, saturationVaporPressureIce(Ts - kMeltingPoint), latent);
        // Leaving before Ts is stepped keeps R and latent those of the current Ts. With liquid or
        // a given temperature, the first evaluation stands and R is the imbalance used for
        // refreezing.
        if (std::fabs(R) <= 0.25 || pack.L > 0 || given || evaluation >= 151) break;
        if (evaluation == 1) {
            if (R >= 0) delta = -delta;
        } else if ((previous > 0 && R < 0) || (previous <= 0 && R >= 0)) {
            // Steps back to where a straight line between the two fluxes crosses zero: from 60 to
            // -20 over +10 K, the ratio is 0.25 and the next step -2.5 K.
            const double ratio = std::fabs(R / (R - previous));
            delta = ratio < 1 ? -delta * ratio : -0.5 * delta;
            bracketing = true;
        } else if (bracketing) {
            delta *= 0.5;
        }
        previous = R;
        Ts += delta;
    }
    if (!given) {
        // The surface stays within 13 K below the air; latent must follow the changed Ts, as the
        // sublimation uses it.
        if (e.TK - Ts > 13) {
            Ts = e.TK - 13;
            latent =
                32.82 * e.windFunction * (e.ea - saturationVaporPressureIce(Ts - kMeltingPoint));
        }
        if (Ts > kMeltingPoint) {
            latent = 32.82 * e.windFunction * (e.ea - kWarmSurfacePressure);
            Ts = kMeltingPoint;
        }
    }
    // Heat conduction into the pack, not beyond the surface temperature.
    double TS = pack.TS;
    // Grows with the inverse square of the total: at -5 K over one hour, 100 mm changes by about
    // -0.15 K, while 10 mm would overshoot and is held at Ts below.
    const double change =
        (Ts - TS) * 0.3 * (2 * 0.3 * 1000 * seconds) / (kHeatCapacityIce * pack.total * pack.total);
    TS += change;
    TS = pack.TS < Ts ? std::min(TS, Ts) : std::max(TS, Ts);
    TS = std::min(TS, kMeltingPoint);
    // Sublimation (negative: deposition of rime).
    evaporation = takeLoss(pack, -latent * seconds / kLatentSublimation);
    // Refreezing by the remaining cold.
    const double F = -seconds * R / kLatentFusion;
    if (F > 0 && pack.L > 0) {
        if (pack.L >= F) {
            pack.L -= F;
            pack.S += F;
        } else {
            // Cold left after all liquid froze lowers TS. S is positive here, having just received
            // the liquid.
            const double rest = F - pack.L;
            pack.S += pack.L;
            pack.L = 0;
            TS -= rest * kLatentFusion / (kHeatCapacityIce * pack.S);
            TS = std::clamp(TS, Ts - 3, kMeltingPoint);
        }
    }
    pack.total = pack.S + pack.L;
    pack.Ts = Ts;
    pack.TS = TS;
    if (pack.total <= 0) clearTemperatures(pack, step.nodata);
}

// Warm air: surplus heat first warms the pack to the melting point, and only the excess melts or
// sublimates. The melt is returned, not taken from S.
double warmSnow(const SnowParameters& p, const StepSettings& step, const CallInput& in, double w,
                Pack& pack, double& evaporation, double elevation) {
    const double seconds = 60 * step.stepMinutes * w;
    const EnergyTerms e = energyTerms(p, step, in);
    const double Ts = step.surfaceTemperatureGiven ? std::min(in.surfaceTemperature, kMeltingPoint)
                                                   : kMeltingPoint;
    double latent = 0;
    const double R = netFlux(p, e, Ts, kWarmSurfacePressure, latent);
    double E = latent * seconds / kLatentSublimation;
    double TS = pack.TS;
    if (R > 0) {
        // Temperature rise per J/m2. For 100 mm without liquid, 100 W/m2 over an hour warms by
        // 360000 / (2100 * 100) = 1.71 K.
        double share = (pack.S / pack.total) / (kHeatCapacityIce * pack.S);
        if (pack.L > 0) share += (pack.L / pack.total) / (kHeatCapacityWater * pack.L);
        TS += R * seconds * share;
    }
    double melt = 0;
    if (TS > kMeltingPoint) {
        const double excess = (TS - kMeltingPoint) * kHeatCapacityIce * pack.S;
        TS = kMeltingPoint;
        // The wet-bulb temperature decides where the excess goes: 360000 J/m2 melts 1.07 mm, or
        // sublimates only 0.13 mm at or below 0 degrees.
        const double tw = wetBulbTemperature(in.t, e.ea, airPressure(elevation));
        if (tw > 0)
            melt = excess / kLatentFusion;
        else
            E -= excess / kLatentSublimation;
    }
    evaporation = 0;
    // Only a loss is applied; a positive E leaves the pack and evaporation unchanged.
    if (E < 0) {
        evaporation = takeLoss(pack, -E);
        pack.total = pack.S + pack.L;
    }
    pack.Ts = Ts;
    pack.TS = TS;
    if (pack.total <= 0) clearTemperatures(pack, step.nodata);
    return melt;  // already the melt of this call's share of the step
}

}  // namespace

double energyBalanceCall(const SnowParameters& p, const StepSettings& step, const CallInput& in,
                         double w, Pack& pack, double& evaporation, double elevation) {
    const double TK = in.t + kMeltingPoint;
    if (unset(pack.TS, step.nodata)) pack.TS = std::min(TK, kMeltingPoint);
    if (unset(pack.Ts, step.nodata)) pack.Ts = TK - 3;
    // Both branches divide by the pack's mass, so a pack without snow must leave here. evaporation
    // is not written on this path; meltCall has set it to 0.
    if (pack.S <= 0) {
        clearTemperatures(pack, step.nodata);
        return 0;
    }
    if (in.t <= p.T0) {
        coldContent(p, step, in, w, pack, evaporation);
        return 0;
    }
    return warmSnow(p, step, in, w, pack, evaporation, elevation);
}

}  // namespace snow
