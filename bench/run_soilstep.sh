#!/usr/bin/env bash
# Soil-step benchmark: 24 hourly steps of a generated 2000 x 2000 basin, fixed and dynamic
# method, on 1 and all threads (OMP_SCHEDULE, default dynamic), with the passes of the
# water iteration and the peak memory; in the same run the numpy reference of one
# iteration pass vectorised over all cells on one thread (python3-numpy, installed by
# tools/setup.sh). Build first: cmake --preset release -DKORVO_BUILD_BENCH=ON and
# cmake --build --preset release --target korvo_bench_soilstep.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bench="${KORVO_BENCH:-$root/build/release/bench/korvo_bench_soilstep}"
steps="${1:-24}"
export OMP_SCHEDULE="${OMP_SCHEDULE:-dynamic}"
uptime
"$bench" "$steps"
OMP_NUM_THREADS=1 OPENBLAS_NUM_THREADS=1 /usr/bin/python3 "$root/bench/soilstep_reference.py" 2000
uptime
