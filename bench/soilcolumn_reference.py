#!/usr/bin/env python3
"""Reference for the soil-column benchmark: one pass of the column formulas (suction
from the water content, Mualem conductivity, heads, harmonic face conductances, Darcy
fluxes, water-content update) for all cells and layers at once with numpy, on the same
generated basin as soilcolumn_bench. Prints cell-passes per second."""
import sys
import time

import numpy as np

SIZE = int(sys.argv[1]) if len(sys.argv) > 1 else 2000
LAYERS = 10
STEP = 3600.0
TABLE_DEPTH = -1.5
CHUNK = 250  # rows per block, to bound the memory of the temporaries
SUCTIONS = np.array([0, 0.0005, 0.001, 0.002, 0.005, 0.007, 0.01, 0.02, 0.03, 0.05, 0.07, 0.1,
                     0.15, 0.2, 0.3, 0.4, 0.6, 0.8, 1.2, 1.6, 2.6, 3.45, 6.9, 20, 35, 50, 75, 100,
                     125, 150])
# theta_res, theta_sat, alpha (1/m), n, ksat (m/s): sand, loam, clay
TEXTURES = [(0.045, 0.43, 14.5, 2.68, 8e-5), (0.078, 0.43, 3.6, 1.56, 3e-6),
            (0.068, 0.38, 0.8, 1.09, 5e-7)]
DZ = np.array([0.1] * 5 + [0.3] * 5)


def tables(res, sat, alpha, n):
    m = 1 - 1 / n
    se = (1 + (alpha * SUCTIONS) ** n) ** -m
    theta = res + (sat - res) * se
    k = np.sqrt(se) * (1 - (1 - se ** (1 / m)) ** m) ** 2
    theta[0], theta[-1], k[-1] = sat, res, 0
    # ascending water contents for np.interp
    return theta[::-1].copy(), SUCTIONS[::-1].copy(), k[::-1].copy()


def main():
    rows, cols = np.meshgrid(np.arange(SIZE), np.arange(SIZE), indexing="ij")
    soil_type = (rows // 7 + cols // 11) % 3
    wet = ((rows + cols) % 2 == 0)
    tops = np.concatenate(([0.0], -np.cumsum(DZ)))
    mids = (tops[:-1] + tops[1:]) / 2
    lut = [tables(*t[:4]) for t in TEXTURES]
    ksat = np.array([t[4] for t in TEXTURES])
    theta = np.empty((SIZE, SIZE, LAYERS))
    perturb = 0.2 * ((rows + cols) % 5)
    for t, (th, s, _) in enumerate(lut):
        mask = soil_type == t
        psi = np.where(mids > TABLE_DEPTH, mids - TABLE_DEPTH + perturb[mask][:, None], 0.0)
        theta[mask] = np.interp(psi, s[::-1], th[::-1])

    start = time.perf_counter()
    for r0 in range(0, SIZE, CHUNK):
        th = theta[r0:r0 + CHUNK].reshape(-1, LAYERS)
        types = soil_type[r0:r0 + CHUNK].ravel()
        psi = np.empty_like(th)
        krel = np.empty_like(th)
        for t, (tt, ss, kk) in enumerate(lut):
            mask = types == t
            psi[mask] = np.interp(th[mask], tt, ss)
            krel[mask] = np.interp(th[mask], tt, kk)
        heads = mids - psi
        kcell = krel * ksat[types][:, None]
        ka, kb = kcell[:, :-1], kcell[:, 1:]
        den = kb * DZ[:-1] + ka * DZ[1:]
        kface = np.divide(ka * kb * (DZ[:-1] + DZ[1:]), den, out=np.zeros_like(den), where=den > 0)
        q = np.zeros((th.shape[0], LAYERS + 1))
        q[:, 0] = -np.where(wet[r0:r0 + CHUNK].ravel(), 5e-6, 0.0)
        q[:, 1:LAYERS] = kface * (heads[:, 1:] - heads[:, :-1]) / ((DZ[:-1] + DZ[1:]) / 2)
        th += (q[:, 1:] - q[:, :-1]) * STEP / DZ
    seconds = time.perf_counter() - start
    cells = SIZE * SIZE
    print(f"numpy cells={cells} seconds={seconds:.3f} cell_passes_per_second={cells / seconds:.4g}")


if __name__ == "__main__":
    main()
