#!/usr/bin/env python3
"""Reference for the soil-step benchmark: one pass of the water iteration vectorised over
all cells of the same generated basin as soilstep_bench (the two soils of the example
basin alternating by row, four layers, a table 0.45 m deep, 2 mm of rain per hour): the
table heads (suction and relative conductivity interpolated from 1000-step tables), the
harmonic-mean conductivities of the faces, the Darcy fluxes and the water-content update.
Prints cell-iterations per second of the whole pass and of the interpolation step alone."""
import sys
import time

import numpy as np

SIZE = int(sys.argv[1]) if len(sys.argv) > 1 else 2000
PASSES = 3
STEP = 3600.0
INPUT = 2e-3 / 3600  # m/s
CHUNK = 250  # rows per block, to bound the memory of the temporaries
DZ = np.array([0.05, 0.25, 0.3, 0.3])
TABLE_DEPTH = -0.45
# theta_res, theta_sat, alpha (1/m), n, ksat (m/s): silt loam, loamy sand
SOILS = [(0.06, 0.41, 3.0, 1.8, 2e-5), (0.04, 0.38, 9.0, 2.5, 9e-5)]


def tables(res, sat, alpha, n):
    """Water content, suction and relative conductivity at 1000 suction steps, ascending
    in water content for np.interp."""
    m = 1 - 1 / n
    psi = np.linspace(0, 300, 1000)
    se = (1 + (alpha * psi) ** n) ** -m
    theta = res + (sat - res) * se
    k = np.sqrt(se) * (1 - (1 - se ** (1 / m)) ** m) ** 2
    return theta[::-1].copy(), psi[::-1].copy(), k[::-1].copy()


def main():
    rows = np.arange(SIZE)
    soil_of_row = (rows + 1) % 2  # row r (1-based) has soil 1 + r % 2
    tops = np.concatenate(([0.0], -np.cumsum(DZ)))
    mids = (tops[:-1] + tops[1:]) / 2
    lut = [tables(*s[:4]) for s in SOILS]
    ksat = np.array([s[4] for s in SOILS])
    theta = np.empty((SIZE, SIZE, len(DZ)))
    for t, (th, ps, _) in enumerate(lut):
        psi = np.maximum(mids - TABLE_DEPTH, 0.0)
        theta[soil_of_row == t] = np.interp(psi, ps[::-1], th[::-1])
    half = (DZ[:-1] + DZ[1:]) / 2

    interpolation = 0.0
    start = time.perf_counter()
    for _ in range(PASSES):
        for r0 in range(0, SIZE, CHUNK):
            block = theta[r0:r0 + CHUNK]
            types = soil_of_row[r0:r0 + CHUNK]
            th = block.reshape(-1, len(DZ))
            cell_type = np.repeat(types, SIZE)
            t0 = time.perf_counter()
            psi = np.empty_like(th)
            krel = np.empty_like(th)
            for t, (tt, ss, kk) in enumerate(lut):
                mask = cell_type == t
                psi[mask] = np.interp(th[mask], tt, ss)
                krel[mask] = np.interp(th[mask], tt, kk)
            interpolation += time.perf_counter() - t0
            heads = mids - psi
            k = krel * ksat[cell_type][:, None]
            ka, kb = k[:, :-1], k[:, 1:]
            den = kb * DZ[:-1] + ka * DZ[1:]
            kface = np.divide(ka * kb * (DZ[:-1] + DZ[1:]), den, out=np.zeros_like(den),
                              where=den > 0)
            q = np.zeros((th.shape[0], len(DZ) + 1))
            q[:, 0] = -INPUT
            q[:, 1:len(DZ)] = kface * (heads[:, 1:] - heads[:, :-1]) / half
            th += (q[:, 1:] - q[:, :-1]) * STEP / DZ
            block[...] = th.reshape(block.shape)
    seconds = time.perf_counter() - start
    cells = SIZE * SIZE * PASSES
    print(f"numpy cells={SIZE * SIZE} passes={PASSES} seconds={seconds:.3f} "
          f"cell_iterations_per_second={cells / seconds:.4g} "
          f"interpolation_cell_iterations_per_second={cells / interpolation:.4g}")


if __name__ == "__main__":
    main()
