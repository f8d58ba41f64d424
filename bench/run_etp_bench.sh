#!/usr/bin/env bash
# The potential evapotranspiration benchmark and its numpy reference in one run:
# cell-steps per second of the model on one and on all threads, then numpy's rate, the
# largest relative difference of numpy's results to the model's, and the model's one-thread
# rate as a multiple of numpy's (the goal is at least 5).
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORVO_BUILD_BENCH=ON -DKORVO_BUILD_TESTS=OFF >/dev/null
cmake --build build/bench --target korvo_bench_etp
dump="$(mktemp -d)"
trap 'rm -rf "$dump"' EXIT
build/bench/bench/korvo_bench_etp --benchmark_counters_tabular=true \
    --benchmark_out="$dump/rates.json" --benchmark_out_format=json
build/bench/bench/korvo_bench_etp --dump="$dump/grids"
/usr/bin/python3 bench/etp_reference.py "$dump/grids" "$dump/rates.json"
