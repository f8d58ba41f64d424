#!/usr/bin/env python3
"""Runs korvo on a control file and times its set-up and its steps.

usage: timed_run.py FOLDER THREADS KORVO [ARGS...]

Runs KORVO ARGS in FOLDER with OMP_NUM_THREADS=THREADS, its console into console.txt,
and prints one line: the wall and CPU seconds of the set-up (up to "end of
initialization reached"), the wall and CPU seconds of the rest of the run (the steps and
the last outputs) and the maximum resident set size in KiB (from wait4, as
/usr/bin/time -v reports it). Ends with the program's exit code when it fails.
"""
import os
import subprocess
import sys
import time

TICKS = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    # utime and stime of every thread of the process (fields 14 and 15 of /proc/PID/stat).
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


def main(folder, threads, command):
    env = dict(os.environ, OMP_NUM_THREADS=threads)
    start = time.monotonic()
    child = subprocess.Popen(command, cwd=folder, env=env, stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT, text=True, errors="replace")
    ready = None
    with open(os.path.join(folder, "console.txt"), "w") as out:
        for line in child.stdout:
            if ready is None and line.startswith("end of initialization reached"):
                ready = (time.monotonic() - start, cpu_seconds(child.pid))
            out.write(line)
    _, status, usage = os.wait4(child.pid, 0)
    end = time.monotonic() - start
    cpu = usage.ru_utime + usage.ru_stime
    code = os.waitstatus_to_exitcode(status)
    if code != 0:
        sys.exit(code)
    if ready is None:
        ready = (end, cpu)
    print("%.3f %.3f %.3f %.3f %d" % (ready[0], ready[1], end - ready[0], cpu - ready[1],
                                      usage.ru_maxrss))


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2], sys.argv[3:])
