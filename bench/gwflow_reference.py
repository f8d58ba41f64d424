#!/usr/bin/python3
"""CG reference of the groundwater benchmark: reads each case's linear system written by
korvo_bench_gwflow, computes the relative residual the sweeps reached and solves the same
system from the same start heads with scipy.sparse.linalg.cg to that residual.

With the benchmark program as third argument (and the confined sweep limit as fourth), case
(a) is measured three times, each time the sweeps (a new one-thread run of the program) and
then CG, so that both sides see the same load; the fastest of the three counts on each side.
The sweeps' solve is timed as CG is (the bare solve), and the whole sub-step as well."""
import os
import subprocess
import sys
import time

import numpy as np
import scipy.sparse as sp
import scipy.sparse.linalg as sla

n = int(sys.argv[1])
folder = sys.argv[2]
bench = sys.argv[3] if len(sys.argv) > 3 else ""
limit = sys.argv[4] if len(sys.argv) > 4 else "3000"
N = n * n


def load_system(tag):
    load = lambda name: np.fromfile(os.path.join(folder, "%s_%s.bin" % (tag, name)))
    d, e, s, b, x0, h = (load(k) for k in ("diagonal", "east", "south", "rhs", "start", "heads"))
    A = sp.diags([d, -e[:-1], -e[:-1], -s[:-n], -s[:-n]], [0, 1, -1, n, -n], format="csr")
    residual = np.linalg.norm(b - A @ h) / np.linalg.norm(b)
    fields = open(os.path.join(folder, tag + "_time.txt")).read().split()
    substep, sweeps, solve = float(fields[0]), int(fields[1]), float(fields[2])
    return A, b, x0, residual, substep, sweeps, solve


def cg_seconds(A, b, x0, residual):
    t = time.perf_counter()
    count = [0]
    x, info = sla.cg(A, b, x0=x0, tol=residual, atol=0.0, maxiter=100000,
                     callback=lambda xk: count.__setitem__(0, count[0] + 1))
    return time.perf_counter() - t, count[0], info


def run_sweeps(cases):
    env = dict(os.environ, OMP_NUM_THREADS="1")
    subprocess.run([bench, str(n), folder, limit, cases, "1"], env=env, check=True,
                   stdout=subprocess.DEVNULL)


tags = [t for t in ("a_sor", "a_adaptive", "b_sor", "b_adaptive")
        if os.path.exists(os.path.join(folder, t + "_diagonal.bin"))]
rounds = 3 if bench else 1
best = {}
# Case (a)'s rounds first: the first large arrays of the process cost CG more (page faults),
# and the fastest round counts.
if bench:
    a_tags = [t for t in tags if t.startswith("a")]
    for k in range(rounds):
        run_sweeps("a")
        for tag in a_tags:
            A, b, x0, residual, substep, sweeps, solve = load_system(tag)
            cg, count, info = cg_seconds(A, b, x0, residual)
            print("reference %s round %d: residual %.3g, %d sweeps, sub-step %.3f s, solve "
                  "%.3f s; CG %.3f s (%d iterations, info %d)"
                  % (tag, k + 1, residual, sweeps, substep, solve, cg, count, info))
            sys.stdout.flush()
            old = best.get(tag, (substep, solve, cg))
            best[tag] = (min(old[0], substep), min(old[1], solve), min(old[2], cg))
    for tag in a_tags:
        substep, solve, cg = best[tag]
        print("reference %s, fastest of %d interleaved rounds: CG %.3f s, sweeps' solve %.3f s, "
              "sub-step %.3f s; CG/solve %.2f, CG/sub-step %.2f"
              % (tag, rounds, cg, solve, substep, cg / solve, cg / substep))
for tag in tags:
    if tag.startswith("a") and bench:
        continue
    A, b, x0, residual, substep, sweeps, solve = load_system(tag)
    # The first solve also pays for touching its work arrays; the second is the warm one.
    first, count, info = cg_seconds(A, b, x0, residual)
    warm, count, info = cg_seconds(A, b, x0, residual)
    print("reference %s: sweeps reached relative residual %.3g, %d sweeps, 1 thread: sub-step "
          "%.3f s, solve %.3f s; scipy CG to the same residual %.3f s first, %.3f s warm "
          "(%d iterations, info %d); ratio CG/solve %.2f first, %.2f warm; CG/sub-step %.2f "
          "first, %.2f warm"
          % (tag, residual, sweeps, substep, solve, first, warm, count, info, first / solve,
             warm / solve, first / substep, warm / substep))
    sys.stdout.flush()
if "a_sor" in best:
    substep, solve, cg = best["a_sor"]
    print("GOAL case (a) factor 1.8, 1 thread, at least 3x faster than scipy CG: "
          "CG/solve %.2fx, CG/sub-step %.2fx" % (cg / solve, cg / substep))
