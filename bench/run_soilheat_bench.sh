#!/usr/bin/env bash
# Soil-heat benchmark: the soil step with heat on (implicit) and the water-only step of a
# generated 2000 x 2000 basin with 1 thread and all threads, and in the same run the numpy
# reference of one implicit heat pass on one thread (python3-numpy, installed by
# tools/setup.sh).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bench="${KORVO_BENCH:-$root/build/release/bench/korvo_bench_soilheat}"
export OMP_SCHEDULE="${OMP_SCHEDULE:-dynamic}"
uptime
"$bench" "${1:-6}"
OMP_NUM_THREADS=1 OPENBLAS_NUM_THREADS=1 /usr/bin/python3 "$root/bench/soilheat_reference.py" 2000
