#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Turns a benchmark run into the performance report, its chart, and the
README's Performance section.

Inputs: the JSON output of zylo_bench (benchmarks named
"<case>/<implementation>/round:<r>...") and the instruction counts that
scripts/bench.sh gathered under callgrind (a TSV of case, implementation,
instructions collected, loop length).

Every time ratio is paired: within a round, each implementation's time is
divided by the raw POSIX time of the same case in the same round, and the
report gives the median of those ratios over the rounds.
"""

import argparse
import datetime
import json
import math
import os
import platform
import re
import statistics
import subprocess
import sys

REFERENCE = "pthread"

IMPLEMENTATIONS = [
    ("zylo", "this library", "#1f6feb"),
    ("pthread", "raw POSIX threads", "#6e7781"),
    ("pthread_barrier", "pthread_barrier_t", "#8250df"),
    ("std", "C++ standard library", "#1a7f37"),
    ("uv", "libuv", "#bc4c00"),
]
IMPL_LABEL = {key: label for key, label, _ in IMPLEMENTATIONS}
IMPL_COLOUR = {key: colour for key, _, colour in IMPLEMENTATIONS}

# What each case does, in report order.
CASES = [
    ("lock_unlock", "mutex lock + unlock, uncontended"),
    ("trylock_unlock", "mutex try-lock + unlock, uncontended"),
    ("counter_2t", "counter under the lock, 2 threads"),
    ("counter_4t", "counter under the lock, 4 threads"),
    ("counter_*t", "counter under the lock, all cores"),
    ("signal_set_wait", "signal set, then a wait that finds it set"),
    ("signal_set_wait_timed", "the same, the wait with a timeout"),
    ("signal_broadcast", "signal broadcast, nobody waiting"),
    ("condition_set", "condition set, nobody waiting"),
    ("condition_broadcast", "condition broadcast, nobody waiting"),
    ("signal_pingpong_2cores", "signal ping-pong, two cores"),
    ("signal_pingpong_timed_2cores", "signal ping-pong with timeouts, two cores"),
    ("signal_pingpong_1core", "signal ping-pong, one core"),
    ("signal_pingpong_timed_1core", "signal ping-pong with timeouts, one core"),
    ("condition_pingpong_2cores", "condition ping-pong, two cores"),
    ("condition_pingpong_timed_2cores", "condition ping-pong with timeouts, two cores"),
    ("condition_pingpong_1core", "condition ping-pong, one core"),
    ("condition_pingpong_timed_1core", "condition ping-pong with timeouts, one core"),
    ("barrier_2t", "barrier round, 2 threads"),
    ("barrier_4t", "barrier round, 4 threads"),
    ("barrier_*t", "barrier round, all cores"),
    ("thread_create_join", "thread create + join with an exit code"),
    ("time_read", "one wall-clock read"),
    ("core_count", "one online-processor count"),
]

# Time targets (library / raw POSIX, median of paired ratios) for the cases
# with more than one thread, and instruction targets (library minus raw, per
# operation) for the single-thread ones.
TIME_TARGETS = [
    (re.compile(r"^(counter_|barrier_|signal_pingpong|condition_pingpong)"), 1.03),
    (re.compile(r"^thread_create_join$"), 1.05),
]
INSTRUCTION_TARGETS = {
    "lock_unlock": 10,
    "trylock_unlock": 10,
    "signal_set_wait": 16,
    "signal_set_wait_timed": 16,
    "time_read": 10,
    "core_count": 10,
}


def describe(case):
    for pattern, text in CASES:
        if re.fullmatch(pattern.replace("*", r"\d+"), case):
            return text
    return case


def case_order(case):
    for index, (pattern, _) in enumerate(CASES):
        if re.fullmatch(pattern.replace("*", r"\d+"), case):
            return (index, case)
    return (len(CASES), case)


def time_target(case):
    for pattern, target in TIME_TARGETS:
        if pattern.search(case):
            return target
    return None


def to_ns(value, unit):
    return value * {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}[unit]


# Allocations per thread created, by implementation, over the rounds.
THREAD_ALLOCATIONS = {}

NOTES = """\
## Reading the results

- The single-thread cases last a few nanoseconds, so their time ratios are
  within timing noise; they are judged by their instruction counts.
- Every wrapper pays, per call, the caller's call and the jump through its
  PLT, the null test of the handle and its own return. A wrapper that makes
  one platform call ends in a tail jump (mutex lock, try-lock and unlock).
  The signal's set and wait make two or three platform calls, and the time
  read uses its result after the platform call, so those keep the record or
  output pointer in a saved register across the calls and cannot tail-jump;
  the signal also checks its lock's result and folds its unlock's result into
  0 or 1, as its result codes require. The raw version, written inline in the
  caller's loop, does none of that: it ignores the results and keeps its
  addresses in registers from one iteration to the next.
- Contended counters: with many threads, the mutex hands its cache line from
  core to core and its holders often sleep in the kernel, so the throughput
  depends on how long each holder keeps the lock, not only on what a call
  costs. The wrapper's way into the unlock (the handle load, the caller's
  PLT jump, the null test and the jump on to the platform) lies inside that
  hold. A plain non-inlined function with a null test in front of
  `pthread_mutex_unlock`, written in the benchmark program itself, slows the
  counter by about as much as the library; libuv's checked calls, a longer
  path, slow it more. The library's mutex functions are already that
  minimal path.
- Timed waits: the library and the raw version read the realtime clock only
  when a wait must block. The C++ standard library measures timed waits on
  the steady clock, and libuv takes a relative timeout on the monotonic clock;
  the library's deadline is on the realtime clock by contract.
- Barriers: libstdc++'s `std::barrier` counts arrivals with atomics and
  parks threads on futexes, with no mutex at all, and glibc's
  `pthread_barrier_t` (which libuv's barrier wraps on Linux) waits on a futex
  round counter instead of a condition variable. Both are faster algorithms;
  the library's barrier is, by contract, a platform mutex and condition
  variable with a round counter, and is measured against that algorithm.
- libuv's mutex and condition calls check each platform result and abort on
  an error, one more call layer than the raw calls.
- Processor count: `sysconf(_SC_NPROCESSORS_ONLN)` and
  `std::thread::hardware_concurrency` read the kernel's list of online
  processors from a file; libuv's `uv_available_parallelism` answers another
  question, the processors this thread may run on, with one system call.
- Thread creation allocates: the library hands the new thread its routine
  and argument in one small heap record, freed by the thread as it starts
  (with glibc, that first free also sets up the new thread's allocator
  cache), and `std::thread` allocates its state the same way. Raw POSIX
  threads and libuv pass their one argument straight through. Allocations are counted
  through `operator new`, so libuv's `malloc` is not seen.
"""


def load_times(path):
    """{case: {impl: {round: ns per op}}}, plus the run's context and errors."""
    with open(path) as f:
        data = json.load(f)
    times = {}
    errors = []
    for run in data["benchmarks"]:
        if run.get("run_type", "iteration") != "iteration":
            continue
        parts = run["name"].split("/")
        case, impl = parts[0], parts[1]
        rounds = [int(p.split(":")[1]) for p in parts if p.startswith("round:")]
        if run.get("error_occurred"):
            errors.append(f"{run['name']}: {run.get('error_message', '')}")
            continue
        ns = to_ns(run["real_time"], run["time_unit"])
        # The framework gives a time per iteration of any thread; a barrier
        # round is one iteration of every thread.
        if case.startswith("barrier_"):
            ns *= run.get("threads", 1)
        times.setdefault(case, {}).setdefault(impl, {})[rounds[0] if rounds else 0] = ns
        allocations = run.get("allocs_per_op", 0)
        if case.startswith("thread_"):
            THREAD_ALLOCATIONS.setdefault(impl, []).append(allocations)
        elif allocations:
            errors.append(f"{run['name']}: allocated in the measured loop")
    return times, data.get("context", {}), errors


def load_instructions(path):
    """{case: {impl: instructions per op, less the empty loop}}."""
    raw = {}
    with open(path) as f:
        next(f)
        for line in f:
            case, impl, collected, length = line.rstrip("\n").split("\t")
            raw[(case, impl)] = int(collected) / int(length)
    loop = raw.pop(("empty", "none"), 0.0)
    counts = {}
    for (case, impl), per_op in raw.items():
        counts.setdefault(case, {})[impl] = per_op - loop
    return counts, loop


def summarise(times):
    """{case: {impl: (median ns, median paired ratio or None)}}."""
    summary = {}
    for case, by_impl in times.items():
        reference = by_impl.get(REFERENCE, {})
        summary[case] = {}
        for impl, by_round in by_impl.items():
            ratios = [ns / reference[r] for r, ns in by_round.items() if reference.get(r)]
            summary[case][impl] = (
                statistics.median(by_round.values()),
                statistics.median(ratios) if ratios else None,
            )
    return summary


def command_output(*args):
    try:
        return subprocess.run(args, capture_output=True, text=True, check=False).stdout
    except OSError:
        return ""


def package_version(name):
    return command_output("dpkg-query", "-W", "-f=${Version}", name).strip() or "?"


def machine(context):
    model = "?"
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    libc = command_output("ldd", "--version").splitlines()
    compiler = command_output("g++", "--version").splitlines()
    return [
        ("Processor", f"{model}, {context.get('num_cpus', '?')} logical cores online "
                      f"at {context.get('mhz_per_cpu', '?')} MHz"),
        ("Load average at the start", ", ".join(f"{x:.2f}" for x in context.get("load_avg", []))),
        ("System", f"{platform.system()} {platform.release()} ({platform.machine()}), "
                   f"{libc[0] if libc else '?'}"),
        ("Compiler", compiler[0] if compiler else "?"),
        ("Peers", f"libstdc++ of that compiler, libuv {package_version('libuv1-dev')}, "
                  f"Google Benchmark {package_version('libbenchmark-dev')}"),
        ("Run", context.get("date", "?")),
    ]


def fmt_ns(ns):
    if ns >= 1e6:
        return f"{ns / 1e6:.2f} ms"
    if ns >= 1e3:
        return f"{ns / 1e3:.2f} µs"
    if ns >= 100:
        return f"{ns:.0f} ns"
    return f"{ns:.1f} ns"


def impls_present(summary):
    present = {impl for by_impl in summary.values() for impl in by_impl}
    return [key for key, _, _ in IMPLEMENTATIONS if key in present]


def time_table(summary):
    impls = impls_present(summary)
    head = ["Case"] + [IMPL_LABEL[i] for i in impls] + ["target", "met"]
    rows = [head, ["---"] * len(head)]
    for case in sorted(summary, key=case_order):
        row = [describe(case)]
        for impl in impls:
            cell = summary[case].get(impl)
            if cell is None:
                row.append("")
            elif impl == REFERENCE:
                row.append(fmt_ns(cell[0]))
            else:
                ratio = f" ({cell[1]:.3f}×)" if cell[1] is not None else ""
                row.append(fmt_ns(cell[0]) + ratio)
        target = time_target(case)
        ours = summary[case].get("zylo", (None, None))[1]
        if target is None:
            row += ["by instructions" if case in INSTRUCTION_TARGETS else "", ""]
        else:
            row += [f"≤ {target:.2f}×", "" if ours is None else ("yes" if ours <= target else "**no**")]
        rows.append(row)
    return rows


def instruction_table(counts):
    impls = [i for i in ("zylo", "pthread", "std", "uv") if any(i in c for c in counts.values())]
    head = ["Case"] + [IMPL_LABEL[i] for i in impls] + ["library − raw", "target", "met"]
    rows = [head, ["---"] * len(head)]
    for case in sorted(counts, key=case_order):
        by_impl = counts[case]
        row = [describe(case)] + [f"{by_impl[i]:.1f}" if i in by_impl else "" for i in impls]
        extra = by_impl.get("zylo", 0) - by_impl.get(REFERENCE, 0)
        row.append(f"{extra:+.1f}")
        target = INSTRUCTION_TARGETS.get(case)
        if target is None:
            row += ["", ""]
        else:
            row += [f"≤ +{target}", "yes" if extra <= target else "**no**"]
        rows.append(row)
    return rows


def markdown(rows):
    return "\n".join("| " + " | ".join(row) + " |" for row in rows)


# ---------------------------------------------------------------------------
# The chart: each case's ratios to raw POSIX threads, on a log scale.
# ---------------------------------------------------------------------------

def escape(text):
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


def chart(summary, path):
    impls = [i for i in impls_present(summary) if i != REFERENCE]
    cases = sorted(summary, key=case_order)
    low, high = 0.0625, 4.0
    left, width, right = 300, 640, 40
    bar, gap, top = 9, 10, 84
    rows_height = [len([i for i in impls if i in summary[c]]) * bar + gap for c in cases]
    height = top + sum(rows_height) + 40
    total_width = left + width + right

    def x_of(ratio):
        clamped = min(max(ratio, low), high)
        return left + width * (math.log2(clamped) - math.log2(low)) / (math.log2(high) - math.log2(low))

    out = [
        f'<svg xmlns="http://www.w3.org/2000/svg" width="{total_width}" height="{height}" '
        f'viewBox="0 0 {total_width} {height}" font-family="sans-serif" font-size="11">',
        f'<rect width="{total_width}" height="{height}" fill="white"/>',
        '<text x="12" y="20" font-size="14" font-weight="bold">Time per operation relative to raw '
        'POSIX threads (the 1× line)</text>',
        '<text x="12" y="38">Median of the paired ratios over the rounds; log scale; a bar to the '
        'left is faster than raw POSIX threads, to the right slower.</text>',
    ]
    legend_x = 12
    for impl in impls:
        out.append(f'<rect x="{legend_x}" y="48" width="10" height="10" fill="{IMPL_COLOUR[impl]}"/>')
        out.append(f'<text x="{legend_x + 14}" y="57">{escape(IMPL_LABEL[impl])}</text>')
        legend_x += 30 + 6.2 * len(IMPL_LABEL[impl])
    for tick in (0.0625, 0.125, 0.25, 0.5, 1, 2, 4):
        x = x_of(tick)
        colour = "#000" if tick == 1 else "#d0d7de"
        out.append(f'<line x1="{x:.1f}" y1="{top - 8}" x2="{x:.1f}" y2="{height - 30}" '
                   f'stroke="{colour}" stroke-width="1"/>')
        out.append(f'<text x="{x:.1f}" y="{height - 16}" text-anchor="middle">{tick:g}×</text>')
    target_x = x_of(1.03)
    out.append(f'<line x1="{target_x:.1f}" y1="{top - 8}" x2="{target_x:.1f}" y2="{height - 30}" '
               f'stroke="#cf222e" stroke-dasharray="3,3" stroke-width="1"/>')
    out.append(f'<text x="{target_x + 3:.1f}" y="{top - 10}" fill="#cf222e">1.03×</text>')
    y = top
    for case, row_height in zip(cases, rows_height):
        present = [i for i in impls if i in summary[case]]
        out.append(f'<text x="{left - 8}" y="{y + len(present) * bar / 2 + 4:.1f}" '
                   f'text-anchor="end">{escape(describe(case))}</text>')
        for impl in present:
            ratio = summary[case][impl][1]
            if ratio is not None:
                x0, x1 = x_of(1.0), x_of(ratio)
                out.append(f'<rect x="{min(x0, x1):.1f}" y="{y}" width="{max(abs(x1 - x0), 1):.1f}" '
                           f'height="{bar - 1}" fill="{IMPL_COLOUR[impl]}">'
                           f'<title>{escape(IMPL_LABEL[impl])}: {ratio:.3f}×</title></rect>')
                label = f"{ratio:.2f}"
                if ratio >= 1:
                    out.append(f'<text x="{x1 + 3:.1f}" y="{y + bar - 2}" font-size="8">{label}</text>')
                else:
                    out.append(f'<text x="{x1 - 3:.1f}" y="{y + bar - 2}" font-size="8" '
                               f'text-anchor="end">{label}</text>')
            y += bar
        y += gap
    out.append("</svg>")
    with open(path, "w") as f:
        f.write("\n".join(out) + "\n")


# ---------------------------------------------------------------------------
# The report and the README section
# ---------------------------------------------------------------------------

README_BEGIN = "<!-- performance:begin -->"
README_END = "<!-- performance:end -->"


def write_report(path, summary, counts, loop, context, errors, rounds):
    lines = [
        "# Performance",
        "",
        "Written by `scripts/bench.sh` from its latest run; do not edit by hand.",
        "",
        "## Machine",
        "",
    ]
    lines += [f"- {name}: {value}" for name, value in machine(context)]
    lines += [
        "",
        "## Time per operation",
        "",
        f"Median over {rounds} interleaved rounds; in brackets, the median over the rounds of "
        "the time divided by raw POSIX threads' time in the same round. Contended counters "
        "give the time per increment, barriers the time per round, ping-pongs the time of "
        "one round trip.",
        "",
        markdown(time_table(summary)),
        "",
        "![Time relative to raw POSIX threads](performance.svg)",
        "",
        "## Instructions per operation",
        "",
        "Counted by callgrind over a loop of 200,000 operations, less the loop itself "
        f"({loop:.1f} instructions per iteration). User-space instructions only; the "
        "kernel's work is not counted.",
        "",
        markdown(instruction_table(counts)),
        "",
        "Each case is also counted with heap blocks that start a cache line and fill "
        "whole lines (the benchmark's counting `operator new` gives every block its own "
        "lines, and the other implementations' shared objects are aligned the same way), "
        "so no implementation gains or loses by what lies next to it in memory.",
        "",
        "## Allocations and log lines",
        "",
    ]
    if errors:
        lines += ["Checks that failed in this run:", ""] + [f"- {e}" for e in errors]
    else:
        lines.append("No measured loop of a mutex, signal, condition, barrier, time read or "
                     "processor count allocated or wrote to the log, and every check held: no "
                     "lost increment, every barrier round whole, every wait consumed its set, "
                     "every exit code returned.")
    if THREAD_ALLOCATIONS:
        per_impl = ", ".join(f"{IMPL_LABEL.get(impl, impl)} {statistics.median(values):g}"
                             for impl, values in sorted(THREAD_ALLOCATIONS.items()))
        lines += ["", f"Allocations per thread created and joined: {per_impl}."]
    lines += ["", NOTES]
    with open(path, "w") as f:
        f.write("\n".join(lines))


def update_readme(path, summary, counts, context, rounds):
    with open(path) as f:
        text = f.read()
    impls = ("zylo", "pthread", "std", "uv")
    rows = [["Case", "library", "raw POSIX", "std", "libuv", "library instructions − raw"],
            ["---"] * 6]
    for case in sorted(summary, key=case_order):
        row = [describe(case)]
        for impl in impls:
            cell = summary[case].get(impl)
            if cell is None:
                row.append("")
            elif impl == REFERENCE or cell[1] is None:
                row.append(fmt_ns(cell[0]))
            else:
                row.append(f"{fmt_ns(cell[0])} ({cell[1]:.2f}×)")
        by_impl = counts.get(case)
        if by_impl and "zylo" in by_impl and REFERENCE in by_impl:
            row.append(f"{by_impl['zylo'] - by_impl[REFERENCE]:+.1f} "
                       f"({by_impl['zylo']:.0f} vs {by_impl[REFERENCE]:.0f})")
        else:
            row.append("")
        rows.append(row)
    model = dict(machine(context))
    section = "\n".join([
        README_BEGIN,
        "Latest run, on " + model["Processor"] + ", " + model["System"] + ", " + model["Compiler"]
        + f"; {rounds} interleaved rounds, medians. In brackets: the median of the paired ratios "
        "to raw POSIX threads (same case, same round). The full report, with the "
        "`pthread_barrier_t` column and every instruction count, is "
        "[docs/performance.md](docs/performance.md).",
        "",
        markdown(rows),
        "",
        "![Time relative to raw POSIX threads](docs/performance.svg)",
        README_END,
    ])
    if README_BEGIN in text and README_END in text:
        start = text.index(README_BEGIN)
        end = text.index(README_END) + len(README_END)
        text = text[:start] + section + text[end:]
    else:
        text = text.rstrip("\n") + "\n\n## Performance\n\n" + section + "\n"
    with open(path, "w") as f:
        f.write(text)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--results", required=True)
    parser.add_argument("--instructions", required=True)
    parser.add_argument("--report", required=True)
    parser.add_argument("--chart", required=True)
    parser.add_argument("--readme")
    args = parser.parse_args()

    times, context, errors = load_times(args.results)
    counts, loop = load_instructions(args.instructions)
    summary = summarise(times)
    rounds = max((len(r) for by_impl in times.values() for r in by_impl.values()), default=0)

    os.makedirs(os.path.dirname(os.path.abspath(args.report)), exist_ok=True)
    write_report(args.report, summary, counts, loop, context, errors, rounds)
    chart(summary, args.chart)
    if args.readme:
        update_readme(args.readme, summary, counts, context, rounds)
    for error in errors:
        print("error:", error, file=sys.stderr)
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
