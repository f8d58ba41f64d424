#!/usr/bin/env python3
"""numpy reference of one method-5 internal sub-step of the overland flow on the generated
basin of korvo_bench_surfrout (2000 x 2000 cells of 25 m): the steepest drop of the water
surface as main direction, the capped velocity, the flux, and the inflow of every cell by
eight shifted slices, then the cell balance. Prints cell-steps per second (least time of
three)."""
import sys
import time

import numpy as np

n = int(sys.argv[1]) if len(sys.argv) > 1 else 2000
L, dt, tmin = 25.0, 600.0 / 25, 10.0
r = np.arange(1, n + 1, dtype=float)[:, None]
c = np.arange(1, n + 1, dtype=float)[None, :]
z = 1000 - 0.5 * r + 3 * np.sin(0.05 * c) * np.cos(0.031 * r) + 0.4 * np.sin(0.7 * c + 0.3 * r)
h = np.full((n, n), 0.005)
store = h * 1000
steps = [(-1, 0), (-1, 1), (0, 1), (1, 1), (1, 0), (1, -1), (0, -1), (-1, -1)]


def shifted(a, dr, dc, fill):
    out = np.full_like(a, fill)
    rs = slice(max(dr, 0), n + min(dr, 0))
    rd = slice(max(-dr, 0), n + min(-dr, 0))
    cs = slice(max(dc, 0), n + min(dc, 0))
    cd = slice(max(-dc, 0), n + min(-dc, 0))
    out[rd, cd] = a[rs, cs]
    return out


def substep():
    global store, h
    s = z + h
    best = np.zeros((n, n))
    main = np.zeros((n, n), dtype=np.int8)
    for k, (dr, dc) in enumerate(steps, start=1):
        drop = s - shifted(s, dr, dc, np.inf)
        w = np.where(drop > 1e-5, drop / (1.4142135 if k % 2 == 0 else 1.0), 0.0)
        better = w > best
        best = np.where(better, w, best)
        main = np.where(better, k, main)
    fluxes = []
    inflow = np.zeros((n, n))
    for k, (dr, dc) in enumerate(steps, start=1):
        W = L * (1.4142135 if k % 2 == 0 else 1.0)
        a = s - shifted(s, dr, dc, np.inf)
        slope = np.where(main == k, np.maximum(a, 0) / W, 0.0)
        v = np.minimum(W / (20 * tmin), 10 * h ** 0.66667 * np.sqrt(slope))
        f = v * W * h
        fluxes.append(f)
        inflow += shifted(f, -dr, -dc, 0.0)
    out = sum(fluxes)
    store = store + (inflow - out) * dt * 1000 / (L * L)
    store = np.maximum(store, 0)
    h = store / 1000


substep()  # warm-up
# The least time of three, as the C++ benchmark takes it (the machine may be shared).
seconds = float("inf")
for _ in range(3):
    start = time.perf_counter()
    substep()
    seconds = min(seconds, time.perf_counter() - start)
print("numpy reference of one method-5 internal sub-step: %.3f s, %.3g cell-steps/s"
      % (seconds, n * n / seconds))
