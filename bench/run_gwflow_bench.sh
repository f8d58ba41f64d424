#!/usr/bin/env bash
# Groundwater benchmark: the two cases of a generated 2000 x 2000 layer with factor 1.8 and
# adaptive relaxation, on 1 thread (writing the linear systems) and on all threads, then in
# the same run the scipy CG reference of each system on one thread (python3-scipy); case (a)
# first in three rounds of sweeps then CG, the fastest of each side counting. The last line
# gives the goal's ratio.
# Arguments: size (2000), the sweep limit of the confined case (3000).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bench="${KORVO_BENCH:-$root/build/bench/bench/korvo_bench_gwflow}"
size="${1:-2000}"
limit="${2:-3000}"
systems="$(mktemp -d)"
trap 'rm -rf "$systems"' EXIT
uptime
OMP_NUM_THREADS=1 "$bench" "$size" "$systems" "$limit"
OMP_NUM_THREADS="$(nproc)" "$bench" "$size" "" "$limit"
OMP_NUM_THREADS=1 OPENBLAS_NUM_THREADS=1 /usr/bin/python3 "$root/bench/gwflow_reference.py" \
  "$size" "$systems" "$bench" "$limit"
uptime
