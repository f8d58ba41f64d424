#!/usr/bin/env python3
"""Vectorised numpy version of the hourly snow step (energy balance, method 5, and
temperature index, method 1; land-use albedo by fix points; no lakes, no deposition), run on the
inputs that `korvo_bench_snow --dump=<folder>` wrote. The same formulas and stopping
rules as the model, with masks. Prints its rate in cell-steps per second and the
largest difference to the model's outputs.

With the benchmark's JSON output as second argument it also prints the model's rate on
one thread as a multiple of numpy's.

usage: snow_reference.py <dump folder> [<benchmark JSON>]
"""
import json
import os
import re
import sys

import numpy as np

from benchref import N, best_time, cases, inputs, largest_difference
NODATA = -9999.0
MINUTES, N_STEPS = 60.0, 24.0
TRANSZONE, T0R, T0, CWH, C0 = 1.0, 1.0, 0.0, 0.1, 3.0
ALB_MIN, ALB_MAX = 0.45, 0.9
MELT, SIGMA = 273.16, 5.67e-08


def es_water(t):
    return 6.1078 * np.exp(17.08085 * t / (t + 234.175))


def es_ice(t):
    return 6.1071 * np.exp(22.4429 * t / (t + 272.44))


def read_step(folder):
    """The day of the year and the land-use classes (fix-point days 0..n, albedo 0..n,
    altitude shifts 0..n) from step.txt."""
    day, classes = 0, {}
    with open(os.path.join(folder, "step.txt")) as f:
        for line in f:
            words = line.split()
            if words[0] == "day":
                day = int(words[1])
            elif words[0] == "class":
                values = words[2:]
                k = len(values) // 3
                classes[int(words[1])] = ([int(v) for v in values[:k]],
                                          [float(v) for v in values[k:2 * k]],
                                          [float(v) for v in values[2 * k:]])
    return day, classes


def landuse_albedo(day, days, albedo, shift, z):
    """Albedo of a class on day at elevations z: fix points shifted by altitude, the
    interval that holds the day (after the last: the first, a year earlier), linear
    between its ends."""
    n = len(days) - 1
    shifted = [np.full_like(z, days[n] - 366)] + \
        [days[i] + np.trunc((z - 400) * shift[i]) for i in range(1, n + 1)]
    found = np.zeros(z.shape, dtype=int)
    for i in range(n, 0, -1):
        found = np.where((shifted[i] >= day) | (shifted[i] < 0), i, found)
    x = np.where(found == 0, day - 366.0, float(day))
    i = np.where(found == 0, 1, found)
    S = np.stack(shifted)
    lo = np.where(found == 0, days[n] - 366.0, np.take_along_axis(S, (i - 1)[None], 0)[0])
    hi = np.take_along_axis(S, i[None], 0)[0]
    v = np.asarray(albedo)
    y1, y2 = v[i - 1], v[i]
    with np.errstate(divide="ignore", invalid="ignore"):
        value = y1 * (hi - x) / (hi - lo) + y2 * (x - lo) / (hi - lo)
    return np.where(lo == hi, y1, value)


def ground_albedo(g, day, classes):
    """The albedo of snow-free cells: their land-use class's (one value for a class
    without altitude shifts), or the grid's without one."""
    out = g["albedo"].copy()
    code = g["landuse1"]
    for c, (days, albedo, shift) in classes.items():
        cells = code == c
        if any(shift):
            z = g["[elevation_model]"][cells]
            out[cells] = landuse_albedo(day, days, albedo, shift, z)
        else:
            out[cells] = landuse_albedo(day, days, albedo, shift, np.zeros(1))[0]
    return out


def take_loss(S, L, v):
    S = S - v
    short = S < 0
    L = np.where(short, L + S, L)
    S = np.where(short, 0.0, S)
    short_l = L < 0
    v = np.where(short_l, v + L, v)
    L = np.where(short_l, 0.0, L)
    return S, L, v


def wet_bulb(t, ea, p):
    x = 0.622 * ea / (p - ea)
    lam = np.log(p * x / ((x + 0.622) * 6.112))
    td = 272.62 * lam / (22.46 - lam)
    tw = (td + 2 * t) / 3
    d = (t + tw) / 2
    active = np.ones_like(t, dtype=bool)
    for _ in range(15):
        e = 6.1115 * np.exp(22.46 * tw / (272.62 + tw)) - 0.00066 * p * (t - tw) * (1 + 0.00115 * tw)
        d_new = np.where(e > ea, -d, np.abs(d) / 2)
        d = np.where(active, d_new, d)
        tw = np.where(active, tw + d, tw)
        active &= np.abs(d) > 0.025
    return tw


def energy_balance(g, S, L, snow_in, rain_in, albedo, P):
    t = g["temperature"]
    TK = t + MELT
    sec = 60 * MINUTES
    TS = np.where((g["TS"] == NODATA) | (g["TS"] == 0), np.minimum(TK, MELT), g["TS"])
    ea = np.where(TK > MELT, es_water(t), es_ice(t)) * g["air_humidity"]
    f = 0.18 + 0.098 * g["wind_speed"]
    c = g["cloudiness"]
    k = np.where(P != 0, 0.24, np.where(c >= 0.6, 0.2, np.where(c > 0.2, 0.17, 0.08)))
    fixed = ((1 - albedo) * g["AspectCorrectedGlobalRadiation"] * 60 / MINUTES
             + (0.61 + 0.05 * np.sqrt(ea)) * SIGMA * TK ** 4 * (1 + k * c * c)
             + (4180 * rain_in + 2100 * snow_in) * t / (60 * MINUTES) + 1)

    def net(Ts, esurf):
        latent = 32.82 * f * (ea - esurf)
        return fixed - SIGMA * Ts ** 4 + 18.85 * f * (TK - Ts) + latent, latent

    total = S + L
    has_snow = S > 0
    cold = has_snow & (t <= T0)
    warm = has_snow & (t > T0)
    evaporation = np.zeros_like(S)
    melt = np.zeros_like(S)

    # Cold content: the surface-temperature search.
    Ts = np.where((L > 0) | (TK > MELT + 2), MELT, TK - 2)
    R, latent = net(Ts, es_ice(Ts - MELT))
    done = ~cold | (np.abs(R) <= 0.25) | (L > 0)
    prev = np.zeros_like(R)
    delta = np.full_like(R, -10.0)
    bracket = np.zeros_like(done)
    for ev in range(1, 151):
        act = ~done
        if not act.any():
            break
        if ev == 1:
            d_new = np.where(R >= 0, 10.0, -10.0)
        else:
            change = ((prev > 0) & (R < 0)) | ((prev <= 0) & (R >= 0))
            ratio = np.abs(R / (R - prev))
            d_new = np.where(change, np.where(ratio < 1, -delta * ratio, -0.5 * delta),
                             np.where(bracket, 0.5 * delta, delta))
            bracket = np.where(act, bracket | change, bracket)
        delta = np.where(act, d_new, delta)
        prev = np.where(act, R, prev)
        Ts = np.where(act, Ts + delta, Ts)
        R_new, latent_new = net(Ts, es_ice(Ts - MELT))
        R = np.where(act, R_new, R)
        latent = np.where(act, latent_new, latent)
        done |= np.abs(R) <= 0.25
    low = TK - Ts > 13
    Ts = np.where(low, TK - 13, Ts)
    latent = np.where(low, 32.82 * f * (ea - es_ice(Ts - MELT)), latent)
    high = Ts > MELT
    latent = np.where(high, 32.82 * f * (ea - 6.1071), latent)
    Ts = np.where(high, MELT, Ts)
    with np.errstate(divide="ignore", invalid="ignore"):
        TSc = TS + (Ts - TS) * 0.3 * (2 * 0.3 * 1000 * sec) / (2100 * total * total)
    TSc = np.where(TS < Ts, np.minimum(TSc, Ts), np.maximum(TSc, Ts))
    TSc = np.minimum(TSc, MELT)
    Sc, Lc, V = take_loss(S, L, -latent * sec / 2835500)
    F = -sec * R / 337500
    refreeze = (F > 0) & (Lc > 0)
    part = refreeze & (Lc >= F)
    whole = refreeze & ~part
    rest = F - Lc
    S_whole = Sc + Lc
    with np.errstate(divide="ignore", invalid="ignore"):
        TS_whole = np.clip(TSc - rest * 337500 / (2100 * S_whole), Ts - 3, MELT)
    Sc2 = np.where(part, Sc + F, np.where(whole, S_whole, Sc))
    Lc2 = np.where(part, Lc - F, np.where(whole, 0.0, Lc))
    TSc = np.where(whole, TS_whole, TSc)

    # Warm snow.
    Rw, latent_w = net(np.full_like(S, MELT), 6.1071)
    E = latent_w * sec / 2835500
    with np.errstate(divide="ignore", invalid="ignore"):
        share = (S / total) / (2100 * S) + np.where(L > 0, (L / total) / (4180 * L), 0)
    TSw = np.where(Rw > 0, TS + Rw * sec * share, TS)
    excess = TSw > MELT
    X = (TSw - MELT) * 2100 * S
    tw = wet_bulb(t, ea, 1013.25 * (1 - 0.0065 * g["[elevation_model]"] / 288.15) ** 5.255)
    melt_w = np.where(excess & (tw > 0), X / 337500, 0.0)
    E = np.where(excess & ~(tw > 0), E - X / 2835500, E)
    TSw = np.where(excess, MELT, TSw)
    Sw, Lw, lost = take_loss(S, L, np.where(E < 0, -E, 0.0))

    S_out = np.where(cold, Sc2, np.where(warm, Sw, S))
    L_out = np.where(cold, Lc2, np.where(warm, Lw, L))
    evaporation = np.where(cold, V, np.where(warm, lost, 0.0))
    melt = np.where(warm, melt_w, 0.0)
    TS_out = np.where(cold, TSc, np.where(warm, TSw, NODATA))
    Ts_out = np.where(cold, Ts, np.where(warm, MELT, NODATA))
    gone = S_out + L_out <= 0
    TS_out = np.where(gone, NODATA, TS_out)
    Ts_out = np.where(gone, NODATA, Ts_out)
    return S_out, L_out, melt, evaporation, TS_out, Ts_out


def compute(g, method, day, classes):
    t = g["temperature"]
    P = g["P"]
    share = np.where(t <= T0R - TRANSZONE, 1.0,
                     np.where(t > T0R + TRANSZONE, 0.0, (T0R + TRANSZONE - t) / (2 * TRANSZONE)))
    snow_in, rain_in = share * P, (1 - share) * P
    S0, L0, age = g["S"], g["L"], g["age"]

    def snow_albedo(a):
        return ALB_MIN + (ALB_MAX - ALB_MIN) * np.exp(np.where(t > 0, -0.05, -0.12) * a)

    ground = ground_albedo(g, day, classes)
    albedo = np.where(S0 + L0 > 2.5, snow_albedo(age), ground)
    S, L = S0 + snow_in, L0 + rain_in
    out = {}
    if method == 5:
        S, L, melt, evaporation, TS, Ts = energy_balance(g, S, L, snow_in, rain_in, albedo, P)
        out.update({"evaporation": evaporation, "TS": TS, "Ts": Ts})
    else:
        melt = np.where((t > T0) & (S > 0), C0 * (t - T0) / N_STEPS, 0.0)
    m = np.minimum(S, melt)
    L, S = L + m, S - m
    over = L > CWH * S
    outflow = np.where(over, L - CWH * S, 0.0)
    L = np.where(over, CWH * S, L)
    total = S + L
    age = np.where((t <= T0R + TRANSZONE) & (P > 1) & (total > 5), 0.0, age + 1 / N_STEPS)
    albedo = np.where(total > 5, snow_albedo(age), ground)
    out.update({"S": S, "L": L, "outflow": outflow, "age": age, "albedo": albedo})
    return out


def one_thread_rates(path):
    """The model's cell-steps per second on one thread by snow method."""
    with open(path) as f:
        runs = json.load(f)["benchmarks"]
    return {re.search(r"method:(\d+)", r["name"]).group(1): r["cell-steps/s"] for r in runs
            if r.get("run_type", "iteration") == "iteration" and int(r["threads"]) == 1}


def main():
    model = one_thread_rates(sys.argv[2]) if len(sys.argv) > 2 else {}
    for case, folder in cases(sys.argv[1]):
        g = inputs(folder)
        method = int(case)
        day, classes = read_step(folder)
        out, best = best_time(lambda: compute(g, method, day, classes))
        worst, where = largest_difference(folder, out, 1.0)
        label = "energy balance" if method == 5 else "temperature index"
        rate = N * N / best
        print("numpy %-17s %.3e cell-steps/s, largest difference %.2e (%s; relative above 1)"
              % (label, rate, worst, where))
        if case in model:
            print("model %-17s %.3e cell-steps/s on 1 thread = %.2fx numpy (goal 5x)"
                  % (label, model[case], model[case] / rate))

if __name__ == "__main__":
    main()
