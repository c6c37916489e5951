#!/usr/bin/env python3
# bench/startup.py RUNS COMMAND... -- start-up times of short commands,
# measured interleaved (each round runs every command once, alternating the
# order), so that a busy machine slows them alike.  Each command is one
# shell-free word list given as one argument ("prog arg").  Prints, per
# command, "median-ms min-ms cpu-median-ms faults-median" (wall times; cpu
# is user+system of the process; faults its minor page faults, which cost
# more than most of a start's work on a virtual machine), one line each, in
# the order given; the load average before and after goes to standard error.
import os
import shlex
import statistics
import sys
import time

runs = int(sys.argv[1])
commands = [shlex.split(c) for c in sys.argv[2:]]
devnull = os.open(os.devnull, os.O_WRONLY)


def run(argv):
    start = time.perf_counter()
    pid = os.posix_spawnp(argv[0], argv, os.environ,
                          file_actions=[(os.POSIX_SPAWN_DUP2, devnull, 1)])
    _, status, usage = os.wait4(pid, 0)
    if status != 0:
        sys.exit(f"{' '.join(argv)}: status {status}")
    return time.perf_counter() - start, usage.ru_utime + usage.ru_stime, usage.ru_minflt


def load():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])



for _ in range(5):
    for argv in commands:
        run(argv)
print(f"load average before: {load()}", file=sys.stderr)
wall = [[] for _ in commands]
cpu = [[] for _ in commands]
faults = [[] for _ in commands]
for i in range(runs):
    order = range(len(commands)) if i % 2 else reversed(range(len(commands)))
    for j in order:
        w, c, f = run(commands[j])
        wall[j].append(w)
        cpu[j].append(c)
        faults[j].append(f)
print(f"load average after: {load()}", file=sys.stderr)
for w, c, f in zip(wall, cpu, faults):
    print(f"{statistics.median(w) * 1000:.3f} {min(w) * 1000:.3f} {statistics.median(c) * 1000:.3f} "
          f"{statistics.median(f):.0f}")
