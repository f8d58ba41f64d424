#!/usr/bin/env bash
# The snow benchmark and its numpy reference in one run: cell-steps per second of the
# model on one and on all threads, then numpy's rate and the largest difference of
# numpy's results to the model's.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORVO_BUILD_BENCH=ON -DKORVO_BUILD_TESTS=OFF >/dev/null
cmake --build build/bench --target korvo_bench_snow
dump="$(mktemp -d)"
trap 'rm -rf "$dump"' EXIT
build/bench/bench/korvo_bench_snow --benchmark_counters_tabular=true
build/bench/bench/korvo_bench_snow --dump="$dump"
/usr/bin/python3 bench/snow_reference.py "$dump"
