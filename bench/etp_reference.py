#!/usr/bin/env python3
"""Vectorised numpy version of the potential evapotranspiration step (Penman-Monteith,
two vegetation layers, measured global radiation and relative humidity, no pressure
grid, no terrain correction), run on the inputs that `korvo_bench_etp --dump=<folder>`
wrote. Prints its rate in cell-steps per second and the largest relative difference
to the model's outputs.

With the benchmark's JSON output as second argument it also prints the model's rate on
one thread (its best of three runs) as a multiple of numpy's (its best of three).

usage: etp_reference.py <dump folder> [<benchmark JSON>]
"""
import json
import os
import re
import sys

import numpy as np

from benchref import N, best_time, cases, inputs, largest_difference
NODATA = -9999.0
A = np.array([0.23, 1.15, -0.60, 0.22])      # radiation coefficients of the bench section
CS = np.array([0.072, -0.808, 1.749, -0.239])  # sunshine coefficients
K_EXTINCT, LAI_SCALE = 0.45, 12.0
AMPLITUDE_SCALE, DAY_SHARE = 4000.0, 0.6


def step_values(folder):
    values = {}
    with open(os.path.join(folder, "step.txt")) as f:
        for line in f:
            key, *rest = line.split()
            values[key] = [float(v) for v in rest]
    return values


def cubic(c, x):
    return c[0] + x * (c[1] + x * (c[2] + x * c[3]))


def compute(g, v):
    minutes = v["minutes"][0]
    day, night = v["dayFraction"][0], v["nightFraction"][0]
    cosz = np.array(v["cosZenith"])
    hours = v["subIntervalHours"][0]
    z, t, u, hum = g["[elevation_model]"], g["temperature"], g["wind_speed"], g["air_humidity"]

    # Radiation from the measured global radiation.
    p = 1013 * np.exp(-z / (29.33 * t + 7991))
    depth = np.log(v["transmissivity"][0]) / 1013 / cosz
    rg0 = np.zeros_like(t)
    for k in range(cosz.size):
        rg0 += np.exp(depth[k] * p) * 1367 * hours * cosz[k]
    rg = g["global_radiation"]
    positive = rg0 > 0
    r = np.where(positive, np.clip(rg / np.where(positive, rg0, 1), 0, 1), 0)
    s = np.where(positive & (r > v["threshold"][0]), np.clip(cubic(CS, r), 0, 1), 0)
    rc = np.minimum(rg, 1260 * minutes / 60 * day)
    shortwave = (1 - g["albedo"]) * rc
    cloud = np.where(r <= 1, np.minimum(1, 0.4473 * r + 0.997 - 1.4059 * r * r), 0)

    # Day and night temperatures of long steps.
    t_day, t_night = t, t
    if minutes > 720:
        x = r * v["stepAmplitude"][0] * np.exp(-z / AMPLITUDE_SCALE)
        shift = v["seasonalShift"][0]
        t_day = t + (DAY_SHARE + shift) * x
        t_night = g["temperature_night"] - (1 - DAY_SHARE - shift) * x

    def air(fraction, tp):
        pp = 1013 * np.exp(-z / (29.33 * tp + 7991))
        es = 6.1078 * np.exp(17.269 * tp / (tp + 237.3))
        e = hum * es
        d = 237.3 + tp
        slope_ratio = (25029 * np.exp(17.26 * tp / d) / (d * d)) / (1.6158 * pp / (2500.8 - 2.372 * tp))
        kelvin = tp + 273.15
        scale = fraction * minutes * 60 * 0.216876 * np.maximum(0, es - e) / kelvin
        lam = 694.67 - 0.6589 * tp
        k2 = kelvin * kelvin
        loss = (0.48 - 0.065 * np.sqrt(e)) * (A[0] + (1 - A[0]) * s) * fraction * (5.67e-8 * minutes / 60) * k2 * k2
        return dict(D=slope_ratio, scale=scale, lam=lam, loss=loss)

    parts = []
    if night >= 0.01:
        a = air(night, t_night)
        parts.append((False, a, -a["loss"] / a["lam"]))
    if day >= 0.01:
        a = air(day, t_day)
        parts.append((True, a, (shortwave - a["loss"]) * 0.9 / a["lam"]))

    u_term = 0.54 * u + 1
    z0 = g["RoughnessLength1"]
    top = np.where(z0 > 2, 25 / u_term, 4.72 * np.log(20 / np.where(z0 > 0, z0, 1)) ** 2 / u_term)
    second = g["landuse2"] != NODATA
    rse = g["SurfaceEvaporationResistance"]

    def layer(k, ra, energies, lowest):
        c, lai = g["vegetation_coverage_degree%d" % k], g["leaf_area_index%d" % k]
        rsc, ri = g["SurfaceCanopyResistance%d" % k], g["SurfaceIntercepResistance%d" % k]
        absorbed = c * (1 - np.exp(-K_EXTINCT * lai))
        leaves = (lai > 0) & (c > 0) & (rsc > 0)
        safe = np.where(leaves, lai * c, 1)
        trans = np.zeros_like(t)
        inter = np.zeros_like(t)
        soil = np.zeros_like(t)
        rest_out = []
        for (is_day, a, _), energy in zip(parts, energies):
            taken = absorbed * energy
            rest = np.maximum(0, energy - taken)
            rest_out.append(rest)
            if is_day:
                rc_leaves = rsc / (1 - 0.6 ** safe)
            else:
                rc_leaves = 1 / (safe * 0.0004)
            rcan = np.where(leaves, rc_leaves, np.where(rsc > 0, 2500, 0))
            kk = a["scale"] / ra
            trans += (taken * a["D"] + kk) / (1 + a["D"] + rcan / ra)
            inter += (taken * a["D"] + kk) / (1 + a["D"] + ri / ra)
            soil += np.where(lowest, (rest * a["D"] + kk) / (1 + a["D"] + rse / ra), 0)
        return np.maximum(0, trans), np.maximum(0, inter), soil, rest_out

    first = [e for _, _, e in parts]
    etp1, eip1, soil1, rest1 = layer(1, top, first, ~second)
    etp2, eip2, soil2, _ = layer(2, LAI_SCALE * g["leaf_area_index1"] + top, rest1, True)
    etp2 = np.where(second, etp2, 0)
    eip2 = np.where(second, eip2, 0)
    evap = soil1 + np.where(second, soil2, 0)
    etp0 = etp1 + soil1
    etp0 = np.where(second, etp0 + (etp2 + evap), etp0)
    return {"etp0": etp0, "etp1": etp1, "etp2": etp2, "eip0": eip1 + eip2, "eip1": eip1,
            "eip2": eip2, "evap": evap, "rc": rc, "cloud": cloud, "temperature": t_day}


def one_thread_rates(path):
    """The model's best cell-steps per second on one thread of its runs (repetitions) by
    step length in minutes: the same form as numpy's best of three."""
    with open(path) as f:
        runs = json.load(f)["benchmarks"]
    best = {}
    for r in runs:
        if r.get("run_type", "iteration") == "iteration" and int(r["threads"]) == 1:
            case = re.search(r"minutes:(\d+)", r["name"]).group(1)
            best[case] = max(best.get(case, 0.0), r["cell-steps/s"])
    return best


def main():
    model = one_thread_rates(sys.argv[2]) if len(sys.argv) > 2 else {}
    for case, folder in cases(sys.argv[1]):
        g = inputs(folder)
        v = step_values(folder)
        # Cells without a second layer hold nodata there; np.where drops their values.
        out, best = best_time(lambda: compute(g, v))
        worst, where = largest_difference(folder, out, 1e-12)
        label = "daily step" if case == "1440" else "hourly day step"
        rate = N * N / best
        print("numpy %-15s %.3e cell-steps/s, largest relative difference %.2e (%s)"
              % (label, rate, worst, where))
        if case in model:
            print("model %-15s %.3e cell-steps/s on 1 thread = %.2fx numpy (goal 5x; best of"
                  " three runs on both sides)" % (label, model[case], model[case] / rate))


if __name__ == "__main__":
    main()
