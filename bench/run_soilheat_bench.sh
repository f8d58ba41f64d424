#!/usr/bin/env bash
# Soil-heat benchmark: the soil step with heat on (implicit) and the water-only step of a
# generated 2000 x 2000 basin with 1 thread and all threads, and in the same run the numpy
# reference of one implicit heat pass on one thread (python3-numpy, installed by
# tools/setup.sh). The last lines give the goals' ratios: the one-thread goal on the whole
# soil step with heat on, and beside it the heat share (heat run minus water-only run) over
# the first steps in which both runs do the same water work.
# Argument: the number of hourly steps (6).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bench="${KORVO_BENCH:-$root/build/release/bench/korvo_bench_soilheat}"
export OMP_SCHEDULE="${OMP_SCHEDULE:-dynamic}"
ours="$(mktemp)"
trap 'rm -f "$ours"' EXIT
uptime
"$bench" "${1:-6}" | tee "$ours"
numpy="$(OMP_NUM_THREADS=1 OPENBLAS_NUM_THREADS=1 /usr/bin/python3 \
  "$root/bench/soilheat_reference.py" 2000)"
echo "$numpy"
uptime
# The rates are the words before "cell-heat-passes/s" on the lines of the one-thread and
# all-thread runs.
rate() { grep -E "^$1 +threads +$2:" "$ours" | sed -E 's/.* ([0-9.e+]+) cell-heat-passes\/s.*/\1/'; }
all="$(sed -nE 's/.*threads 1 and ([0-9]+)$/\1/p' "$ours")"
reference="$(echo "$numpy" | sed -E 's/.*: ([0-9.e+]+) cell-heat-passes\/s.*/\1/')"
awk -v one="$(rate "heat, implicit" 1)" -v many="$(rate "heat, implicit" "$all")" \
  -v share="$(rate "heat share" 1)" -v ref="$reference" -v all="$all" \
  -v comparable="$(grep -cE '^heat share +threads +1:.*same water passes' "$ours" || true)" 'BEGIN {
    printf "goal, one thread / numpy (whole soil step with heat on, goal 2): %.2fx\n", one / ref
    printf "goal, %d threads / one thread (goal %.1f): %.1fx\n", all, 0.6 * all, many / one
    if (comparable)
      printf "beside it, heat share on one thread / numpy (steps of equal water): %.2fx\n",
        share / ref
    else
      printf "beside it, no heat share: the two runs differ in their water from step 1\n"
  }'
