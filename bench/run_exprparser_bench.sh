#!/usr/bin/env bash
# The expression parser benchmark and python's eval of the same texts in one run:
# evaluations per second of both and their ratio (bench/exprparser_reference.py).
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORVO_BUILD_BENCH=ON -DKORVO_BUILD_TESTS=OFF >/dev/null
cmake --build build/bench --target korvo_bench_exprparser
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
build/bench/bench/korvo_bench_exprparser --benchmark_repetitions=3 \
  --benchmark_out="$work/parser.json" --benchmark_out_format=json
build/bench/bench/korvo_bench_exprparser --dump="$work/dump"
/usr/bin/python3 bench/exprparser_reference.py "$work/dump" "$work/parser.json"
