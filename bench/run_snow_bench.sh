#!/usr/bin/env bash
# The snow benchmark and its numpy reference in one run: cell-steps per second of the
# model on one and on all threads, then numpy's rate, the largest difference of numpy's
# results to the model's and the model's one-thread rate as a multiple of numpy's (the
# goal is at least 5).
set -euo pipefail
exec bash "$(dirname "$0")/run_with_reference.sh" snow
