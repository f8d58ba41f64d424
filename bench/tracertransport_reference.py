#!/usr/bin/env python3
"""Reference for the tracer benchmark: the evaporating tracer's layer update of one
internal step (outflow scaling, the amounts from above, through the lower face, with
interflow and baseflow, the new concentrations, the mixing below the table) for all cells
of the generated basin at once with numpy, with the pattern fluxes that
tracertransport_bench wrote. Prints cell-tracer-steps per second."""
import sys
import time

import numpy as np

PATTERNS = sys.argv[1]
SIZE = int(sys.argv[2]) if len(sys.argv) > 2 else 2000
LAYERS = 10
LEVELS = LAYERS + 1
STEP = 3600.0
CHUNK = 250  # rows per block, to bound the memory of the temporaries


def load():
    rows = np.loadtxt(PATTERNS, ndmin=2)
    g = rows[:, 0].astype(int)
    interflow = rows[:, 1]
    arrays = rows[:, 2:].reshape(len(rows), 6, LEVELS)
    return g, interflow, [arrays[:, k, :] for k in range(6)]


def update(C, g, interflow, q, tn, ts, dz, L, B):
    """One step of the evaporating tracer of every cell of the block (C: cells x levels)."""
    W = 1000 * STEP
    A = np.where(ts > 0, ts * dz / STEP, 0.0)
    O = L + B - q
    f = np.where((O > A) & (A > 0), A / np.where(O != 0, O, 1), 1.0)
    scaled = f <= 0.99999
    C0 = C.copy()
    below = 0.0
    for j in range(1, LAYERS + 1):
        if j == 1:
            T = np.where(q[:, 0] < 0, -q[:, 0] * C0[:, 0] * W, -q[:, 0] * C0[:, 1] * W)
        else:
            T = below
        qj, qs = q[:, j], f[:, j] * q[:, j]
        if j == LAYERS:
            D = np.where(qj < 0, T, 0.0)
        else:
            down = np.where(scaled[:, j], -C[:, j - 1] * (qj - qs) * W - C0[:, j] * qs * W,
                            -C0[:, j] * qj * W)
            D = np.where(qj <= 0, down, -C0[:, j + 1] * qj * W)

        def out(F):
            Fs = f[:, j] * F
            return np.where(scaled[:, j], (F - Fs) * C[:, j - 1] * W + C0[:, j] * Fs * W,
                            C0[:, j] * F * W)

        Lm, Bm = out(L[:, j]), out(B[:, j])
        water = dz[:, j] * 1000 * tn[:, j]
        new = (C0[:, j] * 1000 * ts[:, j] * dz[:, j] + T - D - Lm - Bm) / np.where(water > 0, water, 1)
        C[:, j] = np.where(tn[:, j] > 0, new, 0.0)
        below = D
    layer = np.arange(LEVELS)[None, :]
    saturated = layer >= g[:, None]
    V = np.sum(np.where(saturated, tn * dz, 0.0), axis=1)
    S = np.sum(np.where(saturated, C * tn * dz, 0.0), axis=1)
    mixed = np.where(V > 0, S / np.where(V > 0, V, 1), 0.0)
    C[:] = np.where(saturated, mixed[:, None], C)


def main():
    g_p, interflow_p, (q_p, tn_p, ts_p, dz_p, L_p, B_p) = load()
    rows, cols = np.meshgrid(np.arange(SIZE), np.arange(SIZE), indexing="ij")
    pattern = ((rows // 7 + cols // 11) % 3 + 3 * ((rows + cols) % 10)).ravel()
    elapsed = 0.0
    checksum = 0.0
    for r0 in range(0, SIZE, CHUNK):
        idx = pattern[r0 * SIZE:min(SIZE, r0 + CHUNK) * SIZE]
        block = [a[idx] for a in (q_p, tn_p, ts_p, dz_p, L_p, B_p)]
        C = np.broadcast_to(2 + 0.1 * np.arange(LEVELS), (len(idx), LEVELS)).copy()
        start = time.perf_counter()
        update(C, g_p[idx], interflow_p[idx], *block)
        elapsed += time.perf_counter() - start
        checksum += C.sum()
    cells = SIZE * SIZE
    print("numpy reference: cells=%d seconds=%.3f cell_tracer_steps_per_second=%.4g checksum=%.6g"
          % (cells, elapsed, cells / elapsed, checksum))


if __name__ == "__main__":
    main()
