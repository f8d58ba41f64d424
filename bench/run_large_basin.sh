#!/usr/bin/env bash
# Times korvo on a generated basin of 2000 x 2000 cells (50 stations, 24 hourly steps,
# precipitation and temperature by inverse distance, radiation correction) with 1 thread
# and with all threads:
# wall time, peak memory and cell-steps per second.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
korvo="${KORVO:-$root/build/release/src/core/korvo}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
python3 "$root/bench/large_basin.py" "$work"
cells=$((2000 * 2000))
steps=24
for threads in 1 "$(nproc)"; do
  rm -f "$work"/*.stat "$work"/precipitation.asc "$work"/temperature.asc
  ( cd "$work" && OMP_NUM_THREADS=$threads /usr/bin/time -f "%e %M" -o time.txt \
      "$korvo" large.ctl -diaglevel:WARNING > console.txt 2>&1 )
  read -r wall rss < "$work/time.txt"
  rate=$(python3 -c "print(f'{$cells * $steps / $wall:.3e}')")
  echo "threads=$threads wall=${wall}s peak_memory=$((rss / 1024))MiB cell_steps_per_second=$rate"
done
