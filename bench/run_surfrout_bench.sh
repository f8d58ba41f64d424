#!/usr/bin/env bash
# Overland-flow benchmark: one 600 s driver sub-step of a generated 2000 x 2000 basin with
# methods 5 and 1, with 1 thread and with all threads (OMP_SCHEDULE, default dynamic), and
# in the same run the numpy reference of one method-5 internal sub-step on one thread.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bench="${KORVO_BENCH:-$root/build/release/bench/korvo_bench_surfrout}"
export OMP_SCHEDULE="${OMP_SCHEDULE:-dynamic}"
uptime
for method in 5 1; do
  for threads in 1 "$(nproc)"; do
    OMP_NUM_THREADS=$threads "$bench" "$method"
  done
done
OMP_NUM_THREADS=1 OPENBLAS_NUM_THREADS=1 /usr/bin/python3 "$root/bench/surfrout_reference.py"
uptime
