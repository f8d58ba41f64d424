#!/usr/bin/env python3
"""Cumulative infiltration into a homogeneous van Genuchten-Mualem column with the
surface held saturated (pressure head 0), from a fine-grid method-of-lines solution of
the head form of Richards' equation (scipy BDF; the surface flux is integrated with it). Arguments: theta_res theta_sat alpha n
ksat depth initial_suction, then the output times in seconds. Prints one line per time:
the time and the infiltrated water in m."""
import sys

import numpy as np
from scipy.integrate import solve_ivp
from scipy.sparse import diags


def main():
    res, sat, alpha, n, ksat, depth, suction = map(float, sys.argv[1:8])
    times = [float(t) for t in sys.argv[8:]]
    m = 1 - 1 / n
    cells = 400
    dz = depth / cells

    def se(psi):  # psi: pressure head, m (negative: suction)
        return np.where(psi < 0, (1 + (alpha * np.abs(psi)) ** n) ** -m, 1.0)

    def theta(psi):
        return res + (sat - res) * se(psi)

    def conductivity(psi):
        s = se(psi)
        return ksat * np.sqrt(s) * (1 - (1 - s ** (1 / m)) ** m) ** 2

    def capacity(psi):
        a = alpha * np.abs(psi)
        c = (sat - res) * alpha * n * m * a ** (n - 1) * (1 + a**n) ** (-m - 1)
        # A small floor keeps the nearly saturated cells from stalling the integrator.
        return np.maximum(np.where(psi < 0, c, 0.0), 1e-5)

    def rates(_, state):
        psi = state[:-1]
        k = conductivity(psi)
        # Arithmetic means at the faces: on a fine grid they converge to the solution of
        # the equation much faster than harmonic ones behind a sharp front.
        kface = (k[:-1] + k[1:]) / 2
        # Downward fluxes q = K (1 - dpsi/dz), z down; the surface is saturated at depth 0.
        q = np.empty(cells + 1)
        ksurface = (ksat + k[0]) / 2
        q[0] = ksurface * (1 - (psi[0] - 0.0) / (dz / 2))
        q[1:-1] = kface * (1 - (psi[1:] - psi[:-1]) / dz)
        q[-1] = 0.0
        return np.append((q[:-1] - q[1:]) / dz / capacity(psi), q[0])

    start = np.append(np.full(cells, -suction), 0.0)
    pattern = diags([1, 1, 1], [-1, 0, 1], shape=(cells + 1, cells + 1)).tolil()
    pattern[cells, 0] = 1
    solution = solve_ivp(rates, (0, max(times)), start, method="BDF", t_eval=times, rtol=1e-7,
                         atol=1e-9, jac_sparsity=pattern.tocsr())
    if not solution.success:
        sys.exit(solution.message)
    for i, t in enumerate(solution.t):
        print(f"{t:.1f} {solution.y[-1, i]:.9g}")


if __name__ == "__main__":
    main()
