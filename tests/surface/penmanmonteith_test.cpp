// Penman-Monteith kernel against FAO Irrigation and Drainage Paper 56 (its Annex 2 tables
// and the worked Examples 17 and 18), the energy passed down the layers, resistances and
// open water; the daily methods of Hamon, Wendling and Haude against their formulas.
#include "surface/penmanmonteith.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "surface/dailyevaporation.h"

namespace {

// FAO-56 equations (kPa, kPa/K): saturation vapour pressure (11), slope (13),
// atmospheric pressure (7) and psychrometric constant (8).
double faoSaturation(double t) { return 0.6108 * std::exp(17.27 * t / (t + 237.3)); }
double faoSlope(double t) { return 4098 * faoSaturation(t) / ((t + 237.3) * (t + 237.3)); }
double faoPressure(double z) { return 101.3 * std::pow((293 - 0.0065 * z) / 293, 5.26); }
double faoGamma(double pKPa) { return 0.665e-3 * pKPa; }

TEST(SaturationAndPsychrometry, AgreeWithTheTablesOfAnnexTwo) {
    // A few printed values of Tables 2.3 and 2.4 (es, delta in kPa and kPa/K), and the
    // table equations over the range of the tables.
    const struct {
        double t, es, delta;
    } printed[] = {{10, 1.228, 0.082}, {20, 2.338, 0.145}, {30, 4.243, 0.243}};
    for (const auto& p : printed) {
        EXPECT_NEAR(computeSaturationVaporPressure(p.t) / 10, p.es, 0.003 * p.es) << p.t;
        EXPECT_NEAR(penman::saturationSlope(p.t) / 10, p.delta, 0.004 * p.delta) << p.t;
    }
    for (double t = 1; t <= 48; t += 0.5) {
        EXPECT_NEAR(computeSaturationVaporPressure(t) / 10, faoSaturation(t),
                    0.003 * faoSaturation(t))
            << t;
        EXPECT_NEAR(penman::saturationSlope(t) / 10, faoSlope(t), 0.003 * faoSlope(t)) << t;
    }
    // Table 2.2: gamma by altitude, with the barometric pressure of the table.
    for (double z = 0; z <= 4000; z += 100) {
        const double p = faoPressure(z);
        EXPECT_NEAR(penman::psychrometricConstant(10 * p, 20) / 10, faoGamma(p), 0.02 * faoGamma(p))
            << z;
    }
    EXPECT_NEAR(penman::psychrometricConstant(1013, 20) / 10, 0.067, 0.02 * 0.067);
    // Without a pressure grid, sea level gives 1013 hPa at any temperature.
    for (double t : {-20.0, 0.0, 35.0}) EXPECT_DOUBLE_EQ(penman::barometricPressure(0, t), 1013);
}

// One fully covered layer, day part of a daily step, fraction 1, net radiation given.
double referenceEvapotranspiration(double t, double rnMinusG, double deficitKPa, double pKPa,
                                   double u2) {
    penman::StepConstants step;
    step.stepMinutes = 1440;
    step.stefanBoltzmann = 5.67e-8 * 24;
    const double es = computeSaturationVaporPressure(t);
    const penman::PartAir air = penman::partAir(step, 1, t, 10 * pKPa, es - 10 * deficitKPa, 0);
    // ra = 208 / u2 through the roughness length of the logarithmic profile.
    const double ra = 208 / u2;
    const double z0 = 20 / std::exp(std::sqrt(ra * (0.54 * u2 + 1) / 4.72));
    EXPECT_NEAR(penman::topResistance(z0, u2), ra, 1e-9);
    const penman::LayerCell layer =
        penman::layerCell(1, 200, 70, 70, 0.3, penman::topResistance(z0, u2), true, false);
    const double rnWh = rnMinusG * 1e6 / 3600;  // MJ/m2 per day -> Wh/m2 per day
    double energy = penman::topEnergy(step, air, true, true, rnWh, 0, 0);
    return penman::computePenmanMonteithLayer(air, layer, true, energy, 100).transpiration;
}

TEST(PenmanMonteithLayer, GivesTheReferenceEvapotranspirationOfExamples17And18) {
    // Example 17: Bangkok, April (monthly means); Example 18: Brussels, 6 July (daily).
    EXPECT_NEAR(referenceEvapotranspiration(30.2, 14.33 - 0.14, 1.57, 101.3, 2.0), 5.72,
                0.01 * 5.72);
    EXPECT_NEAR(referenceEvapotranspiration(16.9, 13.28, 0.589, 100.1, 2.078), 3.9, 0.01 * 3.9);
}

TEST(PenmanMonteithLayer, EachPartTakesItsShareOfTheNetRadiation) {
    penman::StepConstants step;
    step.stepMinutes = 1440;
    const double rn = 3000, t = 12;
    for (double day : {1.0, 0.6, 0.25}) {
        const penman::PartAir dayAir = penman::partAir(step, day, t, 1000, 8, 0);
        const penman::PartAir nightAir = penman::partAir(step, 1 - day, t, 1000, 8, 0);
        const double sum = penman::topEnergy(step, dayAir, true, true, rn, 0, 0) +
                           penman::topEnergy(step, nightAir, false, true, rn, 0, 0);
        EXPECT_NEAR(sum, rn / (694.67 - 0.6589 * t), 1e-12) << day;
    }
}

TEST(PenmanMonteithLayer, LongWaveLossWithoutNetRadiation) {
    penman::StepConstants step;
    step.stepMinutes = 60;
    step.stefanBoltzmann = 5.67e-8;
    step.diffuseFraction = 0.2;
    const double t = 10, e = 9, s = 0.5, shortwave = 400;
    const penman::PartAir air = penman::partAir(step, 0.5, t, 1000, e, 0);
    // Hand calculation: emission factor, cloud factor, fraction, hours, sigma T^4.
    const double loss =
        (0.48 - 0.065 * 3) * (0.2 + 0.8 * 0.5) * 0.5 * 1 * 5.67e-8 * std::pow(283.15, 4);
    const double lambda = 694.67 - 0.6589 * 10;
    EXPECT_NEAR(penman::topEnergy(step, air, true, false, 0, s, shortwave),
                (shortwave - loss) * 0.9 / lambda, 1e-12);
    EXPECT_NEAR(penman::topEnergy(step, air, false, false, 0, s, shortwave), -loss / lambda, 1e-12);
}

TEST(PenmanMonteithLayer, ThreeLayersAbsorbTheTopEnergyAndLeaveTheRestToTheSoil) {
    penman::StepConstants step;
    step.stepMinutes = 180;
    step.stefanBoltzmann = 5.67e-8 * 3;
    const penman::PartAir air = penman::partAir(step, 1, 15, 950, 10, 0);
    double energy = penman::topEnergy(step, air, true, false, 0, 0.7, 900);
    const double top = energy;
    ASSERT_GT(top, 0);
    const struct {
        double c, lai;
    } layers[] = {{0.8, 4}, {0.0, 3}, {0.5, 1.5}};  // the middle one without leaves
    const double k = 0.5;
    double absorbedSum = 0;
    for (int i = 0; i < 3; ++i) {
        const double before = energy;
        const penman::LayerCell layer =
            penman::layerCell(layers[i].c, layers[i].lai, 80, 40, k, 50 + 10 * i, i == 2, false);
        const penman::LayerResult r =
            penman::computePenmanMonteithLayer(air, layer, true, energy, 300);
        const double absorbed = layers[i].c * before * (1 - std::exp(-k * layers[i].lai));
        EXPECT_NEAR(energy, before - absorbed, 1e-12) << i;
        absorbedSum += absorbed;
        if (i < 2) {
            EXPECT_EQ(r.soil, 0) << i;
        }
    }
    EXPECT_NEAR(absorbedSum + energy, top, 1e-12);
}

TEST(PenmanMonteithLayer, CanopyResistanceByPartAndLeafCover) {
    penman::StepConstants step;
    step.stepMinutes = 60;
    const penman::PartAir air = penman::partAir(step, 1, 20, 1000, 12, 0);
    const double ra = 40, d = air.slopeRatio, kTerm = air.aerodynamicScale / ra;
    // Energy 0: the transpiration is K / (1 + D + rc / ra), so rc can be read back.
    auto rcOf = [&](double c, double lai, double rsc, bool day) {
        double energy = 0;
        const penman::LayerCell layer = penman::layerCell(c, lai, rsc, 10, 0.3, ra, false, false);
        const double t =
            penman::computePenmanMonteithLayer(air, layer, day, energy, 0).transpiration;
        return (kTerm / t - 1 - d) * ra;
    };
    const struct {
        double c, lai, rsc;
        bool day;
        double rc;
    } cases[] = {
        {0.5, 2, 100, true, 100 / (1 - std::pow(0.6, 1.0))},
        {0.5, 2, 100, false, 2500 / 1.0},
        {0.0, 2, 100, true, 2500},  // no cover: 2500 while rsc > 0
        {0.5, 0, 100, false, 2500},
        {0.5, 2, 0, true, 0},  // no canopy resistance at all
    };
    for (const auto& c : cases)
        EXPECT_NEAR(rcOf(c.c, c.lai, c.rsc, c.day), c.rc, 1e-6 * std::max(1.0, c.rc))
            << c.c << " " << c.lai << " " << c.rsc << " " << c.day;
}

TEST(PenmanMonteithLayer, TopResistanceSwitchesToTheTallCanopyAboveTwoMetres) {
    for (double u : {0.0, 2.0, 7.5}) {
        EXPECT_NEAR(penman::topResistance(2.0, u),
                    4.72 * std::pow(std::log(10.0), 2) / (0.54 * u + 1), 1e-12);
        EXPECT_DOUBLE_EQ(penman::topResistance(2.1, u), 25 / (0.54 * u + 1));
    }
}

TEST(PenmanMonteithLayer, NightLossLeavesNothingForLowerLayers) {
    penman::StepConstants step;
    step.stepMinutes = 60;
    step.stefanBoltzmann = 5.67e-8;
    const penman::PartAir air = penman::partAir(step, 1, 5, 1000, 6, 0);
    double energy = penman::topEnergy(step, air, false, false, 0, 0, 0);
    ASSERT_LT(energy, 0);
    const penman::LayerCell layer = penman::layerCell(0.7, 3, 60, 30, 0.3, 80, true, false);
    const penman::LayerResult r =
        penman::computePenmanMonteithLayer(air, layer, false, energy, 250);
    EXPECT_EQ(energy, 0);
    const double k = air.aerodynamicScale / 80;
    EXPECT_NEAR(r.soil, k / (1 + air.slopeRatio + 250.0 / 80), 1e-15);
}

TEST(PenmanMonteithLayer, OpenWaterEvaporatesTheWholeEnergyWithoutResistance) {
    penman::StepConstants step;
    step.stepMinutes = 60;
    const penman::PartAir air = penman::partAir(step, 1, 18, 1000, 11, 0);
    double energy = 0.4;
    // Vegetation values of the cell are ignored on open water.
    const penman::LayerCell water = penman::layerCell(0.9, 5, 120, 30, 0.3, 60, true, true);
    const penman::LayerResult r = penman::computePenmanMonteithLayer(air, water, true, energy, 200);
    const double d = air.slopeRatio, k = air.aerodynamicScale / 60;
    EXPECT_NEAR(r.transpiration, (0.4 * d + k) / (1 + d), 1e-12);
    EXPECT_EQ(r.interception, 0);
    EXPECT_EQ(r.soil, 0);
}

TEST(DailyMethods, FollowThePublishedFormulas) {
    const double dayFraction = 0.45;
    struct Case {
        const char* name;
        double value, expected;
    };
    const double es = [](double t) { return 6.1078 * std::exp(17.269 * t / (t + 237.3)); }(12);
    const std::vector<Case> cases = {
        // Hamon: 0.1651 L_d rho_sat PEC with L_d in 12 h and rho_sat = 216.7 es / (T + 273.3).
        {"Hamon", daily::hamon(12, 1.2, dayFraction),
         0.1651 * (2 * dayFraction) * (216.7 * es / (12 + 273.3)) * 1.2},
        // Wendling: (RG in J/cm2 (1.1 - albedo) + 93 fk) (T + 22) / (150 (T + 123)).
        {"Wendling", daily::wendling(12, 2000, 0.2, 0.8),
         (2000 * 0.36 * 0.9 + 93 * 0.8) * 34 / (150 * 135.0)},
        // Haude: fh es(T14) (1 - relative humidity), over water and over ice.
        {"Haude warm", daily::haude(15, 0.29, 0.4),
         0.29 * 6.11 * std::exp(17.62 * 15 / (15 + 243.12)) * 0.4},
        {"Haude frost", daily::haude(-5, 0.22, 0.3),
         0.22 * 6.11 * std::exp(22.46 * -5 / (-5 + 272.46)) * 0.3},
        {"Haude capped at 7 mm", daily::haude(35, 0.4, 1.0), 7.0},
        // Hamon and Wendling turn negative at very low temperatures; the module clips.
        {"Wendling below -22 degrees", daily::wendling(-25, 0, 0.2, 1) < 0 ? 1.0 : 0.0, 1.0},
        {"vapour deficit below 0", daily::haudeDeficitFromVapor(-1, 10), 1},
        {"vapour deficit inside", daily::haudeDeficitFromVapor(4, 10), 0.6},
        {"vapour deficit oversaturated", daily::haudeDeficitFromVapor(12, 10), 0},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(c.value, c.expected, 1e-12 * std::max(1.0, c.expected)) << c.name;
}

}  // namespace
