#!/usr/bin/env bash
# Soil-step benchmark: 24 hourly steps of a generated 2000 x 2000 basin, fixed and dynamic
# method, on 1 and all threads (OMP_SCHEDULE, default dynamic), with the passes of the
# water iteration and the peak memory; in the same run the numpy reference of one
# iteration pass vectorised over all cells on one thread (python3-numpy, installed by
# tools/setup.sh). Ends with the goals' ratios per method: one thread's cell-passes per
# second over numpy's cell-iterations per second (goal: at least 2), and all threads'
# cell-steps per second over threads x one thread's (goal: at least 0.6). Build first:
# cmake --preset release -DKORVO_BUILD_BENCH=ON and
# cmake --build --preset release --target korvo_bench_soilstep.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bench="${KORVO_BENCH:-$root/build/release/bench/korvo_bench_soilstep}"
steps="${1:-24}"
export OMP_SCHEDULE="${OMP_SCHEDULE:-dynamic}"
uptime
model="$("$bench" "$steps")"
echo "$model"
numpy="$(OMP_NUM_THREADS=1 OPENBLAS_NUM_THREADS=1 /usr/bin/python3 "$root/bench/soilstep_reference.py" 2000)"
echo "$numpy"
uptime
rate="$(sed -n 's/.* cell_iterations_per_second=\([^ ]*\).*/\1/p' <<<"$numpy")"
# Lines "method M threads T: S cell-steps/s, P passes per cell-step, C cell-passes/s ...".
awk -v numpy="$rate" '
  /^method [0-9]+ threads/ {
    m = $2; t = $4 + 0; sub(":", "", $4)
    if (t == 1) { one[m] = $5; pass[m] = $11 } else { all[m] = $5; n[m] = t }
    if (!(m in seen)) { seen[m] = 1; order[++k] = m }
  }
  END {
    for (i = 1; i <= k; ++i) {
      m = order[i]
      printf "method %s: goal 1 thread >= 2 x numpy per pass: %.2f", m, pass[m] / numpy
      if (m in all) printf "; goal %d threads >= 0.6 x threads x 1 thread: %.2f", n[m], all[m] / (n[m] * one[m])
      printf "\n"
    }
  }' <<<"$model"
