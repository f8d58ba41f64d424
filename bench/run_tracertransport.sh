#!/usr/bin/env bash
# Tracer benchmark: one internal step of three tracers on a generated 2000 x 2000 basin
# with 1 thread and with all threads (OMP_SCHEDULE, default dynamic), and in the same run
# the numpy reference of the evaporating tracer's layer update on one thread.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bench="${KORVO_BENCH:-$root/build/release/bench/korvo_bench_tracertransport}"
size="${1:-2000}"
patterns="$(mktemp)"
trap 'rm -f "$patterns"' EXIT
export OMP_SCHEDULE="${OMP_SCHEDULE:-dynamic}"
for threads in 1 "$(nproc)"; do
  OMP_NUM_THREADS=$threads "$bench" "$size" "$patterns"
done
OMP_NUM_THREADS=1 OPENBLAS_NUM_THREADS=1 /usr/bin/python3 "$root/bench/tracertransport_reference.py" "$patterns" "$size"
