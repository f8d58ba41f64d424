#!/usr/bin/env bash
# Times the whole model on a large basin in the shape of the example basin (every module
# the example runs, its tables, 24 hourly steps; bench/large_basin.py writes it):
#
#   bench/run_large_basin.sh [CELLS [ONE_THREAD_CELLS [PROFILE_CELLS]]]
#
# runs a CELLS x CELLS basin (default 2000) on all threads (KORVO_THREADS, default nproc)
# and a ONE_THREAD_CELLS x ONE_THREAD_CELLS basin (default 1000) on one thread, and prints
# for each the set-up time, the wall and CPU time of the steps (with the outputs at their
# end), the cell-steps per second, the microseconds per cell-step and core and the peak
# memory per cell; then the parallel efficiency (rate on all threads / (threads x rate on
# one thread)) and the share of each module in a perf profile of a one-thread run of a
# PROFILE_CELLS x PROFILE_CELLS basin (default 300; bench/module_shares.py).
# The basins and outputs are written under build/large_basin; KORVO names another program
# than build/release/src/core/korvo, KORVO_BUILD the build folder of its libraries.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${KORVO_BUILD:-$root/build/release}"
korvo="${KORVO:-$build/src/core/korvo}"
py=/usr/bin/python3
cells="${1:-2000}"
one="${2:-1000}"
profiled="${3:-300}"
threads="${KORVO_THREADS:-$(nproc)}"
work="$root/build/large_basin"
steps=24

# Generates an n x n basin in folder $1 and runs it on $3 threads (prefix: ${@:4}); prints
# the timing line of bench/timed_run.py.
run() {
    local folder="$1" n="$2" nthreads="$3"
    shift 3
    "$py" "$root/bench/large_basin.py" "$folder" "$n"
    rm -rf "$folder/output"
    mkdir -p "$folder/output"
    if ! "$py" "$root/bench/timed_run.py" "$folder" "$nthreads" "$@" "$korvo" large.ctl \
        -diaglevel:WARNING; then
        echo "korvo failed in $folder:" >&2
        tail -20 "$folder/console.txt" >&2
        exit 1
    fi
    rm -rf "$folder/output"
}

# Prints the figures of a timing line $3 of an n x n run on $2 threads; the last line is
# the cell-steps per second.
report() {
    "$py" - "$1" "$2" "$steps" $3 <<'EOF'
import sys
n, threads, steps = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
setup, setup_cpu, stepping, stepping_cpu, rss = map(float, sys.argv[4:9])
cells = n * n
rate = cells * steps / stepping
print("%d x %d cells, %d steps, %d thread%s: set-up %.1f s, steps %.1f s (CPU %.1f s), "
      "%.3e cell-steps/s, %.2f us per cell-step and core (CPU %.2f us), "
      "peak memory %.0f MiB = %.0f bytes per cell"
      % (n, n, steps, threads, "" if threads == 1 else "s", setup, stepping, stepping_cpu, rate,
         1e6 * threads / rate, 1e6 * stepping_cpu / (cells * steps), rss / 1024.0,
         rss * 1024.0 / cells))
print(rate)
EOF
}

mkdir -p "$work"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
out=$(report "$one" 1 "$(run "$work/one" "$one" 1)")
echo "$out" | head -1
rate1=$(echo "$out" | tail -1)
"$py" -c "print('one-thread goal: %.2f us per cell-step (goal: at most 3 us)' % (1e6 / $rate1))"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
out=$(report "$cells" "$threads" "$(run "$work/all" "$cells" "$threads")")
echo "$out" | head -1
rate=$(echo "$out" | tail -1)
"$py" -c "print('parallel efficiency on $threads threads: %.2f (rate / (threads x one-thread rate))'
           % ($rate / ($threads * $rate1)))"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
run "$work/profile" "$profiled" 1 perf record -q -F 499 -o "$work/profile/perf.data" -- >/dev/null
"$py" "$root/bench/module_shares.py" "$work/profile/perf.data" "$build"
