#!/usr/bin/env python3
"""Reference for the soil-heat benchmark: one implicit heat pass (liquid fraction from the
temperature, conductivity as the geometric mean of solid, water and ice, heat capacity
with the latent term, the tridiagonal system with the surface n-factor boundary and a fixed
lower temperature, solved by the Thomas algorithm) for all cells at once with numpy, on a
basin like soilheat_bench's: two four-layer soils alternating by row, half the rows below
0 degC. Prints cell-heat-passes per second."""
import sys
import time

import numpy as np

SIZE = int(sys.argv[1]) if len(sys.argv) > 1 else 2000
CHUNK = 250  # rows per block, to bound the memory of the temporaries
DT = 3600.0 / 7
DZ = np.array([0.05, 0.25, 0.3, 0.3])
LAM_WATER, LAM_ICE, LAM_AIR = 0.5562, 2.33, 0.0262
# theta_sat, theta_res, solid conductivity per soil
SOILS = [(0.41, 0.06, 0.58), (0.38, 0.04, 0.58)]


def heat_pass(t, theta, sat, res, lam_s, t_air, t_low):
    # liquid fraction: a smooth freezing curve below 0 degC and its slope
    frozen = t < 0
    f = np.where(frozen, 1 / (1 + (-t * 2.0) ** 2), 1.0)
    slope = np.where(frozen, 8.0 * -t / (1 + (-t * 2.0) ** 2) ** 2, 0.0)
    e = theta + 1 - sat
    log_mean = ((1 - sat) * np.log(lam_s) + f * theta * np.log(LAM_WATER)
                + (1 - f) * theta * np.log(LAM_ICE)) / e
    lam = (sat - theta) * LAM_AIR + e * np.exp(log_mean)
    latent = 334000 * 1000 * np.maximum(theta - res, 0) * slope
    c_ice = np.where(t < -20, 1940, np.where(t < 0, 2090 * (t / 20 + 1) + 1940 * (t / -20), 2090))
    cap = theta * 1000 * (f * 4187 + (1 - f) * c_ice) + 1500 * 800 + latent
    n = DZ.size
    up = np.zeros_like(t)
    down = np.zeros_like(t)
    up[..., 1:] = 2 * DT * lam[..., :-1] / ((DZ[:-1] + DZ[1:]) * DZ[1:] * cap[..., 1:])
    down[..., :-1] = 2 * DT * lam[..., :-1] / ((DZ[:-1] + DZ[1:]) * DZ[:-1] * cap[..., :-1])
    a, c = -up, -down
    b = 1 - a - c
    r = t.copy()
    v = 2 * DT * lam[..., 0] / (DZ[0] ** 2 * cap[..., 0])
    b[..., 0] += v
    r[..., 0] += t_air * v
    w = 2 * DT * lam[..., -1] / (DZ[-1] ** 2 * cap[..., -1])
    b[..., -1] += w
    r[..., -1] += w * t_low
    for j in range(1, n):
        m = a[..., j] / b[..., j - 1]
        b[..., j] -= m * c[..., j - 1]
        r[..., j] -= m * r[..., j - 1]
    out = np.empty_like(t)
    out[..., -1] = r[..., -1] / b[..., -1]
    for j in range(n - 2, -1, -1):
        out[..., j] = (r[..., j] - c[..., j] * out[..., j + 1]) / b[..., j]
    return out


def main():
    rows = np.arange(SIZE)
    kind = rows % 2
    sat = np.array([s[0] for s in SOILS])[kind][:, None, None] * np.ones((1, SIZE, DZ.size))
    res = np.array([s[1] for s in SOILS])[kind][:, None, None] * np.ones((1, SIZE, DZ.size))
    lam_s = np.full((SIZE, SIZE, DZ.size), 0.58)
    theta = 0.8 * sat
    t_air = np.where(rows < SIZE // 2, -5.0, 5.0)[:, None] * np.ones((1, SIZE))
    t = np.repeat(t_air[:, :, None], DZ.size, axis=2) * 0.5
    t_low = np.full((SIZE, SIZE), 6.0)
    passes = 3
    start = time.perf_counter()
    for _ in range(passes):
        for r0 in range(0, SIZE, CHUNK):
            s = slice(r0, r0 + CHUNK)
            t[s] = heat_pass(t[s], theta[s], sat[s], res[s], lam_s[s], t_air[s], t_low[s])
    elapsed = time.perf_counter() - start
    print("numpy implicit heat pass: %.3g cell-heat-passes/s (%.2f s, %d cells, %d passes)"
          % (SIZE * SIZE * passes / elapsed, elapsed, SIZE * SIZE, passes))


if __name__ == "__main__":
    main()
