#!/usr/bin/env bash
# Builds korvo and runs the example basin; outputs go to examples/basin/output/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release --target korvo
cd examples/basin
mkdir -p output
../../build/release/src/core/korvo basin.ctl -diagfile:output/Korvo_Diag.xml
