#!/usr/bin/env bash
# Runs benchmark korvo_bench_NAME on one and on all threads, dumps one step of it and
# hands the dump and the benchmark's JSON results to bench/NAME_reference.py:
# `bench/run_with_reference.sh NAME`.
set -euo pipefail
cd "$(dirname "$0")/.."
name="$1"
bash tools/setup.sh
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORVO_BUILD_BENCH=ON -DKORVO_BUILD_TESTS=OFF >/dev/null
cmake --build build/bench --target "korvo_bench_$name"
dump="$(mktemp -d)"
trap 'rm -rf "$dump"' EXIT
"build/bench/bench/korvo_bench_$name" --benchmark_counters_tabular=true \
    --benchmark_out="$dump/rates.json" --benchmark_out_format=json
"build/bench/bench/korvo_bench_$name" --dump="$dump/grids"
/usr/bin/python3 "bench/${name}_reference.py" "$dump/grids" "$dump/rates.json"
