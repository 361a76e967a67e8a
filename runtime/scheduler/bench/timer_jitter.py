#!/usr/bin/env python3
"""Wake-up jitter of the runner's timers beside cyclictest, in one table.

Runs cyclictest and rt_TimerJitterBench at the same intervals, policy and
CPU, and prints percentiles of |interval - period| (us) and overruns.
cyclictest reports the latency of every cycle against its expected time;
the interval deviation is the difference of two consecutive latencies, and
a cycle counts as an overrun when its latency reached a whole period.

  timer_jitter.py --build-dir BUILD [--ticks 10000] [--periods-us 1000,500,100]
                  [--policy fifo|rr|other] [--priority 80] [--cpu N]
"""
import argparse
import os
import subprocess
import sys


def percentile(values, p):
    if not values:
        return 0.0
    values = sorted(values)
    index = int(p / 100.0 * (len(values) - 1) + 0.5)
    return values[min(index, len(values) - 1)]


def run_cyclictest(period_us, args):
    cmd = ["cyclictest", "-q", "-v", "-m", "-t1", "-d0", "-i", str(period_us), "-l", str(args.ticks + 1),
           "--policy=" + args.policy, "-p", str(args.priority if args.policy != "other" else 0)]
    if args.cpu is not None:
        cmd += ["-a", str(args.cpu)]
    out = subprocess.run(cmd, check=True, capture_output=True, text=True).stdout
    latencies = []
    for line in out.splitlines():
        parts = [p.strip() for p in line.split(":")]
        if len(parts) == 3 and all(p.isdigit() for p in parts):
            latencies.append(int(parts[2]))
    deviations = [abs(b - a) for a, b in zip(latencies, latencies[1:])]
    overruns = sum(1 for lat in latencies[1:] if lat >= period_us)
    return ["cyclictest", period_us, len(deviations), percentile(deviations, 50), percentile(deviations, 99),
            percentile(deviations, 99.9), max(deviations, default=0), overruns, "-"]


def run_runner(args):
    program = os.path.join(args.build_dir, "runtime", "scheduler", "bench", "rt_TimerJitterBench")
    if not os.path.exists(program):
        program = os.path.join(args.build_dir, "bench", "rt_TimerJitterBench")
    policy = {"fifo": "SCHED_FIFO", "rr": "SCHED_RR", "other": "SCHED_OTHER"}[args.policy]
    cmd = [program, "--tsv", "--ticks", str(args.ticks), "--periods-us", args.periods_us, "--policy", policy,
           "--priority", str(args.priority)]
    if args.cpu is not None:
        cmd += ["--cpu", str(args.cpu)]
    out = subprocess.run(cmd, check=True, capture_output=True, text=True).stdout
    rows = {}
    for line in out.splitlines():
        f = line.split("\t")
        rows.setdefault(int(f[1]), []).append([f[0], int(f[1]), int(f[2])] + [float(x) for x in f[3:7]] +
                                              [int(f[7]), int(f[8])])
    return rows


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--ticks", type=int, default=10000)
    parser.add_argument("--periods-us", default="1000,500,100")
    parser.add_argument("--policy", choices=["fifo", "rr", "other"], default="fifo")
    parser.add_argument("--priority", type=int, default=80)
    parser.add_argument("--cpu", type=int)
    args = parser.parse_args()

    runner = run_runner(args)
    print("policy %s, priority %s, cpu %s, %d ticks; jitter = |interval - period| in us"
          % (args.policy, args.priority if args.policy != "other" else 0,
             args.cpu if args.cpu is not None else "any", args.ticks))
    print("%-10s %9s %7s %9s %9s %9s %9s %9s %8s"
          % ("timer", "period_us", "ticks", "p50_us", "p99_us", "p99.9_us", "max_us", "overruns", "missed"))
    for period in [int(p) for p in args.periods_us.split(",")]:
        rows = [run_cyclictest(period, args)] + runner.get(period, [])
        for r in rows:
            print("%-10s %9d %7d %9.1f %9.1f %9.1f %9.1f %9d %8s" % tuple(r[:8] + [str(r[8])]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
