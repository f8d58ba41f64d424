"""Shared pieces of the numpy references: reading the grids a benchmark's --dump wrote,
timing the vectorised step and comparing its results with the model's outputs."""
import os
import time

import numpy as np

N = 2000


def load(folder, name):
    return np.fromfile(os.path.join(folder, name + ".f64"), dtype=np.float64).reshape(N, N)


def cases(root):
    """The case folders of a dump, largest case number first."""
    return [(case, os.path.join(root, case))
            for case in sorted(os.listdir(root), key=int, reverse=True)]


def inputs(folder):
    """The grids "in_<name>.f64" of folder, by name."""
    return {f[3:-4]: load(folder, f[:-4]) for f in os.listdir(folder) if f.startswith("in_")}


def best_time(compute, repeats=3):
    """The results of compute() and its best time of repeats runs (seconds); floating-point
    warnings are off, the masked cells are dropped by np.where."""
    best = float("inf")
    for _ in range(repeats):
        start = time.perf_counter()
        with np.errstate(all="ignore"):
            out = compute()
        best = min(best, time.perf_counter() - start)
    return out, best


def largest_difference(folder, out, floor):
    """The largest |model - reference| / max(floor, |reference|) over the outputs
    "out_<name>.f64" of folder, and the name where it stands."""
    worst, where = 0.0, ""
    for name, ref in out.items():
        got = load(folder, "out_" + name)
        diff = np.abs(got - ref) / np.maximum(floor, np.abs(ref))
        if diff.max() > worst:
            worst, where = float(diff.max()), name
    return worst, where
