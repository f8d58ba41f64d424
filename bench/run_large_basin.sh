#!/usr/bin/env bash
# Times the whole model on a large basin in the shape of the example basin (every module
# the example runs, its tables, 24 hourly steps; bench/large_basin.py writes it):
#
#   bench/run_large_basin.sh [CELLS [ONE_THREAD_CELLS]]
#
# runs a CELLS x CELLS basin (default 2000) on all threads (KORVO_THREADS, default nproc)
# and a ONE_THREAD_CELLS x ONE_THREAD_CELLS basin (default 1000) on one thread, and prints
# for each the set-up and step times, the cell-steps per second of the steps, the
# microseconds per cell-step and core, and (all threads; the one-thread run is profiled)
# the peak memory per cell; then the parallel
# efficiency (rate on all threads / (threads x rate on one thread)) and the share of each
# module in the one-thread run from a perf profile of it (bench/module_shares.py).
# The basins and outputs are written under build/large_basin; KORVO names another program
# than build/release/src/core/korvo, KORVO_BUILD the build folder of its libraries.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${KORVO_BUILD:-$root/build/release}"
korvo="${KORVO:-$build/src/core/korvo}"
py=/usr/bin/python3
cells="${1:-2000}"
one="${2:-1000}"
threads="${KORVO_THREADS:-$(nproc)}"
work="$root/build/large_basin"
steps=24

# Runs the basin in folder $1 on $2 threads, perf recording into $3 when given; sets
# setup, stepping, rss.
run() {
    local folder="$1" nthreads="$2" profile="${3:-}"
    rm -rf "$folder/output"
    mkdir -p "$folder/output"
    local -a cmd=("$korvo" large.ctl -diaglevel:WARNING)
    [ -n "$profile" ] && cmd=(perf record -q -F 199 -o "$profile" -- "${cmd[@]}")
    ( cd "$folder" && OMP_NUM_THREADS=$nthreads /usr/bin/time -f "%M" -o time.txt "${cmd[@]}" 2>&1 |
        "$py" -c '
import sys, time
start = time.monotonic()
ready = None
with open("console.txt", "w") as out:
    for line in sys.stdin:
        now = time.monotonic() - start
        if ready is None and line.startswith("end of initialization reached"):
            ready = now
        out.write(line)
end = time.monotonic() - start
with open("phases.txt", "w") as out:
    out.write("%.3f %.3f\n" % (ready if ready is not None else end, end - (ready or end)))
' ) || true
    if ! grep -q "^exitcode 0" "$folder/console.txt"; then
        echo "korvo failed in $folder:" >&2
        tail -20 "$folder/console.txt" >&2
        exit 1
    fi
    read -r setup stepping < "$folder/phases.txt"
    rss=$(tail -1 "$folder/time.txt")
}

report() {
    local n="$1" nthreads="$2"
    "$py" - "$n" "$nthreads" "$setup" "$stepping" "$rss" "$steps" <<'EOF'
import sys
n, threads, setup, stepping, rss, steps = (int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3]),
                                           float(sys.argv[4]), int(sys.argv[5]), int(sys.argv[6]))
cells = n * n
rate = cells * steps / stepping
memory = (", peak memory %.0f MiB = %.0f bytes per cell" % (rss / 1024.0, rss * 1024.0 / cells)
          if threads > 1 else "")
print("%d x %d cells, %d steps, %d thread%s: set-up %.1f s, steps %.1f s, %.3e cell-steps/s, "
      "%.2f us per cell-step and core%s"
      % (n, n, steps, threads, "" if threads == 1 else "s", setup, stepping, rate,
         1e6 * threads / rate, memory))
print(rate)
EOF
}

mkdir -p "$work"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
"$py" "$root/bench/large_basin.py" "$work/one" "$one"
run "$work/one" 1 "$work/one/perf.data"
out=$(report "$one" 1)
echo "$out" | head -1
rate1=$(echo "$out" | tail -1)
rm -rf "$work/one/output"

"$py" "$root/bench/large_basin.py" "$work/all" "$cells"
run "$work/all" "$threads"
out=$(report "$cells" "$threads")
echo "$out" | head -1
rate=$(echo "$out" | tail -1)
rm -rf "$work/all/output"
"$py" -c "print('parallel efficiency on $threads threads: %.2f (rate / (threads x one-thread rate))'
           % ($rate / ($threads * $rate1)))"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
"$py" "$root/bench/module_shares.py" "$work/one/perf.data" "$build"
