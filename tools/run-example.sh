#!/usr/bin/env bash
# Builds korvo and runs the example basin: basin.ctl (5 February to 17 March 2024) into
# examples/basin/output/, then continue.ctl, which continues it from its state to 31 March,
# into examples/basin/output_continue/; last draws both into
# examples/basin/output/example-basin.png.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release --target korvo
cd examples/basin
mkdir -p output output_continue
../../build/release/src/core/korvo basin.ctl -diagfile:output/Korvo_Diag.xml
../../build/release/src/core/korvo continue.ctl -diagfile:output_continue/Korvo_Diag.xml
/usr/bin/python3 ../../tools/plot_basin.py output output_continue --observed observed_discharge.dat \
    -o output/example-basin.png
echo "wrote examples/basin/output/example-basin.png"
