#!/usr/bin/env bash
# Soil-column benchmark: one water sub-step of a generated 2000 x 2000 basin with 1
# thread and with all threads (OMP_SCHEDULE, default dynamic), and in the same run the
# numpy reference of one column pass on one thread (python3-numpy, installed by
# tools/setup.sh).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bench="${KORVO_BENCH:-$root/build/release/bench/korvo_bench_soilcolumn}"
size="${1:-2000}"
export OMP_SCHEDULE="${OMP_SCHEDULE:-dynamic}"
for threads in 1 "$(nproc)"; do
  OMP_NUM_THREADS=$threads "$bench" "$size"
done
OMP_NUM_THREADS=1 OPENBLAS_NUM_THREADS=1 /usr/bin/python3 "$root/bench/soilcolumn_reference.py" "$size"
