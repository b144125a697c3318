#!/usr/bin/env python3
# SPDX-FileCopyrightText: 2026 The libzylo_common authors
# SPDX-License-Identifier: Apache-2.0
"""Turns a run of scripts/checker_bench.sh into the section "The checker" of
the performance report, between its markers; the rest of the page is left as
it is, and the section is added at its end where it has none yet.

Input: a folder of Google Benchmark JSON files named
<side>.<round>.<program>.json, side being "before" or "after". The cases are
those the programs ran, in their order, each described by the label its
benchmark set; nothing about a case is written here.

Every time ratio is paired: within a round, the time before is divided by
the time after of the same case, and the report gives the median of those
ratios over the rounds, beside the median times and rates of each side.
"""

import argparse
import collections
import glob
import json
import math
import os
import platform
import re
import statistics
import subprocess
import sys

BEGIN = "<!-- checker-bench:begin -->"
END = "<!-- checker-bench:end -->"
SIDES = ("before", "after")
NS_PER_UNIT = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}


class Case:
    """One benchmark's figures, by side and by round."""

    def __init__(self, name, label):
        self.name = name
        self.label = label
        self.times = {side: {} for side in SIDES}  # round -> ns per exploration
        self.rates = {side: [] for side in SIDES}  # executions per second
        self.executions = {side: set() for side in SIDES}

    def median_time(self, side):
        return statistics.median(self.times[side].values())

    def paired_ratios(self):
        rounds = sorted(set(self.times["before"]) & set(self.times["after"]))
        return [self.times["before"][r] / self.times["after"][r] for r in rounds]


def load(folder):
    """The cases in the programs' order, and the first file's context."""
    cases, context = collections.OrderedDict(), None
    pattern = re.compile(r"(before|after)\.(\d+)\.(.+)\.json$")
    files = []
    for path in glob.glob(os.path.join(folder, "*.json")):
        match = pattern.search(os.path.basename(path))
        if match:
            files.append((match.group(3), int(match.group(2)), match.group(1), path))
    if not files:
        sys.exit(f"{folder}: no results of scripts/checker_bench.sh")
    # Each program's cases in the order it ran them; the programs by name.
    for program, round_number, side, path in sorted(files):
        with open(path) as f:
            data = json.load(f)
        context = context or data["context"]
        for run in data["benchmarks"]:
            if run.get("run_type", "iteration") != "iteration":
                continue
            if run.get("error_occurred"):
                sys.exit(f"{path}: {run['name']} failed: {run.get('error_message', '?')}")
            name = run["name"].removesuffix("/real_time")
            case = cases.setdefault((program, name), Case(name, run.get("label", name)))
            case.times[side][round_number] = run["real_time"] * NS_PER_UNIT[run["time_unit"]]
            case.rates[side].append(run["executions/s"])
            case.executions[side].add(int(run["executions"]))
    return list(cases.values()), context


def fmt_time(ns):
    if ns >= 1e9:
        return f"{ns / 1e9:.2f} s"
    if ns >= 1e6:
        return f"{ns / 1e6:.2f} ms"
    return f"{ns / 1e3:.0f} µs"


def fmt_count(values):
    return " or ".join(f"{v:,}" for v in sorted(values))


def executions_cell(case):
    before, after = case.executions["before"], case.executions["after"]
    if before == after:
        return fmt_count(after)
    return f"{fmt_count(before)} → {fmt_count(after)}"


def speedup(ratios):
    """The median paired ratio, and in brackets the range of the rounds'."""
    return (f"{statistics.median(ratios):.2f}× ({min(ratios):.2f}–{max(ratios):.2f})")


def table(cases):
    rows = [["Case", "Executions counted", "Time before", "Time after", "Executions/s before",
             "Executions/s after", "Speed-up (rounds' range)"]]
    for case in cases:
        rows.append([
            f"`{case.name}`: {case.label}",
            executions_cell(case),
            fmt_time(case.median_time("before")),
            fmt_time(case.median_time("after")),
            f"{statistics.median(case.rates['before']):,.0f}",
            f"{statistics.median(case.rates['after']):,.0f}",
            speedup(case.paired_ratios()),
        ])
    rows.insert(1, ["---"] + ["---:"] * (len(rows[0]) - 1))
    return "\n".join("| " + " | ".join(row) + " |" for row in rows)


def growth(cases):
    """A sentence for each family of cases that differ in one number (name/<n>):
    the power of n that its time grows with, between its smallest and largest
    n, on each side."""
    families = collections.OrderedDict()
    for case in cases:
        match = re.fullmatch(r"(.+)/(\d+)", case.name)
        if match:
            families.setdefault(match.group(1), []).append((int(match.group(2)), case))
    lines = []
    for family, members in families.items():
        if len(members) < 2:
            continue
        (low, first), (high, last) = min(members, key=lambda m: m[0]), max(members,
                                                                           key=lambda m: m[0])
        powers = [math.log(last.median_time(side) / first.median_time(side)) / math.log(high / low)
                  for side in SIDES]
        lines.append(f"From n = {low} to n = {high}, the time of `{family}/n` grows as "
                     f"n^{powers[0]:.2f} before and n^{powers[1]:.2f} after (n^1 is linear, "
                     "n^2 quadratic).")
    return lines


def command_line(*args):
    try:
        out = subprocess.run(args, capture_output=True, text=True, check=False).stdout
    except OSError:
        return "?"
    return out.splitlines()[0] if out else "?"


def package_version(name):
    try:
        out = subprocess.run(["dpkg-query", "-W", "-f=${Version}\\n", name], capture_output=True,
                             text=True, check=False).stdout.split()
    except OSError:
        return "?"
    return out[0] if out else "?"


def processor():
    try:
        with open("/proc/cpuinfo") as f:
            return next((line.split(":", 1)[1].strip() for line in f
                         if line.startswith("model name")), "?")
    except OSError:
        return "?"


def section(cases, context, args):
    changed = [c.name for c in cases if c.executions["before"] != c.executions["after"]]
    lines = [
        BEGIN, "## The checker", "",
        "Written by `scripts/checker_bench.sh` from its latest run; do not edit by hand.", "",
        "How fast `zylo::check` explores, measured by the programs of `bench/check` built "
        f"against two trees: before, {args.before}; after, {args.after}. Both are built the same "
        "way (`bench/check/standalone` pulls the tree in with `add_subdirectory`), from the same "
        "benchmark source and the same examples' bodies, so that only the checker differs. Each "
        "benchmark iteration is one exploration with no time budget and nothing printed; the "
        "time is real time, since the modelled threads are threads of their own. Every program "
        f"runs on one core (`taskset -c {args.cpu}`), {args.rounds} rounds of {args.min_time} s a case, "
        "the two trees in turns, the order alternating from round to round. The times and rates "
        "are medians over the rounds; the speed-up is the median over the rounds of the time "
        "before divided by the time after in the same round, beside the least and the greatest of those ratios: the spread of the machine. The executions are those one "
        "exploration counted: the same on both sides, the two checkers did the same work.", "",
        f"- Processor: {processor()}, {context.get('num_cpus', '?')} logical cores online at "
        f"{context.get('mhz_per_cpu', '?')} MHz, one used",
        f"- Load average at the start: {args.load}",
        f"- System: {platform.system()} {platform.release()} ({platform.machine()}), "
        f"{command_line('ldd', '--version')}",
        f"- Compiler: {command_line('g++', '--version')}, RelWithDebInfo",
        f"- Google Benchmark {package_version('libbenchmark-dev')}",
        f"- Run: {context.get('date', '?')}", "",
        table(cases), "",
    ]
    lines += growth(cases)
    if changed:
        lines += ["", "The two checkers counted different executions for "
                  + ", ".join(f"`{name}`" for name in changed)
                  + ": their searches explored different schedules, and the rates compare "
                  "different work."]
    lines += ["", END]
    return "\n".join(lines)


def write(path, block):
    text = open(path).read() if os.path.exists(path) else ""
    start, end = text.find(BEGIN), text.find(END)
    if start >= 0 and end > start:
        text = text[:start] + block + text[end + len(END):]
    else:
        text = text.rstrip("\n") + "\n\n" + block + "\n"
    with open(path, "w") as f:
        f.write(text)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--results", required=True, help="the folder of the runs' JSON files")
    parser.add_argument("--before", required=True, help="what the before side was built from")
    parser.add_argument("--after", required=True, help="what the after side was built from")
    parser.add_argument("--rounds", required=True)
    parser.add_argument("--min-time", required=True)
    parser.add_argument("--cpu", required=True, help="the core the programs ran on")
    parser.add_argument("--load", required=True, help="the load average at the start")
    parser.add_argument("--report", required=True)
    args = parser.parse_args()
    cases, context = load(args.results)
    for case in cases:
        missing = [side for side in SIDES if not case.times[side]]
        if missing:
            sys.exit(f"{case.name}: no results {' or '.join(missing)}")
    write(args.report, section(cases, context, args))
    return 0


if __name__ == "__main__":
    sys.exit(main())
