#!/usr/bin/python3
"""CG reference of the groundwater benchmark: reads each case's linear system written by
korvo_bench_gwflow, computes the relative residual the sweeps reached and solves the same
system from the same start heads with scipy.sparse.linalg.cg to that residual."""
import os
import sys
import time

import numpy as np
import scipy.sparse as sp
import scipy.sparse.linalg as sla

n = int(sys.argv[1])
folder = sys.argv[2]
N = n * n
for tag in ("a_sor", "a_adaptive", "b_sor", "b_adaptive"):
    if not os.path.exists(os.path.join(folder, tag + "_diagonal.bin")):
        continue
    load = lambda name: np.fromfile(os.path.join(folder, "%s_%s.bin" % (tag, name)))
    d, e, s, b, x0, h = (load(k) for k in ("diagonal", "east", "south", "rhs", "start", "heads"))
    A = sp.diags([d, -e[:-1], -e[:-1], -s[:-n], -s[:-n]], [0, 1, -1, n, -n], format="csr")
    residual = np.linalg.norm(b - A @ h) / np.linalg.norm(b)
    seconds_sweeps, sweeps = open(os.path.join(folder, tag + "_time.txt")).read().split()
    # The first solve also pays for touching its work arrays; the second is the warm one.
    times = []
    for _ in range(2):
        t = time.perf_counter()
        count = [0]
        x, info = sla.cg(A, b, x0=x0, tol=residual, atol=0.0, maxiter=100000,
                         callback=lambda xk: count.__setitem__(0, count[0] + 1))
        times.append(time.perf_counter() - t)
    print("reference %s: sweeps reached relative residual %.3g in %s s (%s sweeps, 1 thread); "
          "scipy CG to the same residual %.3f s first, %.3f s warm (%d iterations, info %d); "
          "ratio CG/sweeps %.2f first, %.2f warm"
          % (tag, residual, seconds_sweeps, sweeps, times[0], times[1], count[0], info,
             times[0] / float(seconds_sweeps), times[1] / float(seconds_sweeps)))
    sys.stdout.flush()
