#!/usr/bin/env bash
# Soil-column benchmark: one water sub-step of a generated 2000 x 2000 basin with 1
# thread and with all threads (OMP_SCHEDULE, default dynamic), and in the same run the
# numpy reference of one column pass on one thread (python3-numpy, installed by
# tools/setup.sh). Ends with the goal's ratio: cell-passes per second of one thread over
# numpy's (goal: at least 5).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bench="${KORVO_BENCH:-$root/build/release/bench/korvo_bench_soilcolumn}"
size="${1:-2000}"
export OMP_SCHEDULE="${OMP_SCHEDULE:-dynamic}"
uptime
one="$(OMP_NUM_THREADS=1 "$bench" "$size")"
echo "$one"
all="$(OMP_NUM_THREADS="$(nproc)" "$bench" "$size")"
echo "$all"
numpy="$(OMP_NUM_THREADS=1 OPENBLAS_NUM_THREADS=1 /usr/bin/python3 "$root/bench/soilcolumn_reference.py" "$size")"
echo "$numpy"
uptime
rate() { sed -n 's/.*cell_passes_per_second=\([^ ]*\).*/\1/p' <<<"$1"; }
awk -v one="$(rate "$one")" -v all="$(rate "$all")" -v numpy="$(rate "$numpy")" -v n="$(nproc)" \
  'BEGIN { printf "goal 1 thread >= 5 x numpy: 1 thread / numpy = %.2f\n", one / numpy;
           printf "%d threads / 1 thread = %.2f (%.2f x threads)\n", n, all / one, all / one / n }'
