#!/usr/bin/env python3
# SPDX-FileCopyrightText: 2026 The libzylo_common authors
# SPDX-License-Identifier: Apache-2.0
"""Turns a benchmark run into the performance report, its chart, and the
README's performance summary.

Inputs: the cases as `zylo_bench --cases` declares them (a TSV with a header
line: each case's name, "*" standing for a thread count, what it measures,
its shape, its implementations, its targets, its row in the README summary,
whether its loop starts threads and whether one operation is a round of all
threads), in the report's order; the JSON output of zylo_bench (benchmarks
named "<case>/<implementation>/round:<r>"); the instruction counts that
scripts/bench.sh gathered (a TSV: instruction set, case, implementation, loop
length, instructions of the whole program, and under qemu those of the first
thread and of the others); and callgrind's profiles of the thread cases.
Nothing about a case is written here: a new case needs no change to this
script, and an implementation it has no label for shows under its own name.

Every time ratio is paired: within a round, each implementation's time is
divided by the raw POSIX time of the same case in the same round, and the
report gives the median of those ratios over the rounds. Every instruction
count is the difference between two loop lengths, divided by the difference
of the lengths, less the same figure for the empty loop.
"""

import argparse
import collections
import csv
import glob
import json
import os
import platform
import re
import statistics
import subprocess
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402  (after the back end is chosen)

REFERENCE = "pthread"
LIBRARY = "zylo"
ISAS = ("x86-64", "arm64")

IMPLEMENTATIONS = {
    "zylo": ("this library", "#1f6feb"),
    "pthread": ("raw POSIX threads", "#6e7781"),
    "pthread_barrier": ("pthread_barrier_t", "#8250df"),
    "std": ("C++ standard library", "#1a7f37"),
    "uv": ("libuv", "#bc4c00"),
}

# The cases, as read from zylo_bench's declarations by load_cases(), in
# report order.
DECLARED = []

README_BEGIN = "<!-- performance-summary:begin -->"
README_END = "<!-- performance-summary:end -->"
# The report's section on the checker, which scripts/checker_bench.sh writes
# and this script keeps.
CHECKER_BEGIN = "<!-- checker-bench:begin -->"
CHECKER_END = "<!-- checker-bench:end -->"


def load_cases(path):
    """The declarations that `zylo_bench --cases` printed, into DECLARED."""
    with open(path, newline="") as f:
        rows = list(csv.DictReader(f, delimiter="\t", quoting=csv.QUOTE_NONE))
    for row in rows:
        impls = row["implementations"].split(",")
        if impls[:2] != [LIBRARY, REFERENCE]:
            sys.exit(f"{path}: case {row['name']} compares {', '.join(impls)}; every case lists "
                     f"{LIBRARY} first and {REFERENCE}, the reference of its ratios, second")
        DECLARED.append({
            "name": row["name"],
            "pattern": re.escape(row["name"]).replace(r"\*", r"(\d+)"),
            "measures": row["measures"],
            "time_target": float(row["time_target"]) if row["time_target"] else None,
            "instruction_target": (int(row["instruction_target"]) if row["instruction_target"]
                                   else None),
            "summary_row": int(row["summary_row"]) if row["summary_row"] else None,
            "starts_threads": row["starts_threads"] == "yes",
            "timed_per_round": row["timed_per_round"] == "yes",
        })


def case_entry(case):
    """(report position, thread count, description) of a case, and its
    declaration (None for a case that none declares)."""
    for index, declaration in enumerate(DECLARED):
        match = re.fullmatch(declaration["pattern"], case)
        if match and match.groups():
            return (index, int(match.group(1)),
                    declaration["measures"].replace("*", match.group(1))), declaration
        if match:
            return (index, 0, declaration["measures"]), declaration
    return (len(DECLARED), 0, case), None


def declared(case, fact):
    """One declared fact of a case; None where the case declares none."""
    found = case_entry(case)[1]
    return found[fact] if found else None


def describe(case):
    return case_entry(case)[0][2]


def ordered(cases):
    return sorted(cases, key=lambda case: (case_entry(case)[0], case))


def label(impl):
    return IMPLEMENTATIONS.get(impl, (impl,))[0]


def colour(impl):
    return IMPLEMENTATIONS.get(impl, (impl, "#57606a"))[1]


def time_target(case):
    return declared(case, "time_target")


def instruction_target(case):
    return declared(case, "instruction_target")


def summary_cases():
    """The README summary's cases, in the order of their rows."""
    rows = [(d["summary_row"], d["name"]) for d in DECLARED if d["summary_row"] is not None]
    return [case for _, case in sorted(rows)]


# ---------------------------------------------------------------------------
# Inputs
# ---------------------------------------------------------------------------

def load_times(path):
    """{case: {impl: {round: ns per op}}}, allocations per thread created by
    implementation, the run's context, and the failed checks."""
    with open(path) as f:
        data = json.load(f)
    times, thread_allocations, errors = {}, collections.defaultdict(list), []
    for run in data["benchmarks"]:
        if run.get("run_type", "iteration") != "iteration":
            continue
        parts = run["name"].split("/")
        case, impl = parts[0], parts[1]
        rounds = [int(p.split(":")[1]) for p in parts if p.startswith("round:")]
        if run.get("error_occurred"):
            errors.append(f"{run['name']}: {run.get('error_message', '')}")
            continue
        unit = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}[run["time_unit"]]
        ns = run["real_time"] * unit
        # The framework gives a time per iteration of any thread; a barrier
        # round is one iteration of every thread.
        if declared(case, "timed_per_round"):
            ns *= run.get("threads", 1)
        times.setdefault(case, {}).setdefault(impl, {})[rounds[0] if rounds else 0] = ns
        allocations = run.get("allocs_per_op", 0)
        if declared(case, "starts_threads"):
            thread_allocations[impl].append(allocations)
        elif allocations:
            errors.append(f"{run['name']}: allocated in the measured loop")
    return times, thread_allocations, data.get("context", {}), errors


def per_iteration(by_length, column):
    (short, a), (long, b) = sorted(by_length.items())[:1] + sorted(by_length.items())[-1:]
    return (b[column] - a[column]) / (long - short)


def load_instructions(path):
    """{isa: {case: {impl: per op}}} and {isa: {case: {impl: (first thread,
    other threads)}}}, each less the empty loop (which runs on the first)."""
    runs = collections.defaultdict(dict)
    with open(path) as f:
        next(f)
        for line in f:
            isa, case, impl, length, total, first, others = line.rstrip("\n").split("\t")
            runs[(isa, case, impl)][int(length)] = [int(total)] + [int(x) if x else None
                                                                   for x in (first, others)]
    loops = {isa: per_iteration(runs.pop((isa, "empty", "none")), 0)
             for isa in {key[0] for key in runs} if (isa, "empty", "none") in runs}
    counts, threads = {}, {}
    for (isa, case, impl), by_length in runs.items():
        loop = loops.get(isa, 0.0)
        counts.setdefault(isa, {}).setdefault(case, {})[impl] = per_iteration(by_length, 0) - loop
        if all(values[1] is not None for values in by_length.values()):
            threads.setdefault(isa, {}).setdefault(case, {})[impl] = (
                per_iteration(by_length, 1) - loop, per_iteration(by_length, 2))
    return counts, threads, loops


def short_function(name):
    """A function's name without its arguments, its file and its object."""
    name = re.sub(r"\s*\[[^\]]*\]$", "", name)
    name = name.split(":", 1)[1] if re.match(r"^[^(]*\.\w+:", name) else name
    name = name.replace("(anonymous namespace)::", "")
    if "measuredLoop" in name:
        return "the benchmark's loop"
    if re.search(r"routineEndingWith|Thread<\w*>::entry|\{lambda", name):
        return "the routine"
    return re.sub(r"\(.*$", "", name).strip() or name


def profile_functions(path):
    """{function: instructions} of one callgrind profile (every thread's
    files), from callgrind_annotate's per-function listing."""
    functions = collections.Counter()
    for part in glob.glob(glob.escape(path) + "-*"):
        text = subprocess.run(["callgrind_annotate", "--auto=no", "--threshold=100", part],
                              capture_output=True, text=True, check=True).stdout
        listing = text.split("file:function", 1)[-1]
        for match in re.finditer(r"^\s*([\d,]+) \([^)]*\)\s+(.+)$", listing, re.M):
            functions[short_function(match.group(2))] += int(match.group(1).replace(",", ""))
    return functions


def load_profiles(directory):
    """{case: {function: library − raw per thread}} on x86-64."""
    found = collections.defaultdict(dict)
    for path in glob.glob(os.path.join(directory, "*.out-01")):
        case, impl, length = os.path.basename(path).split(".")[:3]
        found[(case, impl)][int(length)] = profile_functions(path[:-len("-01")])
    extra = {}
    for (case, impl), by_length in found.items():
        if impl != LIBRARY or (case, REFERENCE) not in found:
            continue
        diffs = collections.Counter()
        for sign, lengths in ((1, by_length), (-1, found[(case, REFERENCE)])):
            (short, a), (long, b) = sorted(lengths.items())[0], sorted(lengths.items())[-1]
            for function in set(a) | set(b):
                diffs[function] += sign * (b[function] - a[function]) / (long - short)
        extra[case] = diffs
    return extra


# ---------------------------------------------------------------------------
# Tables
# ---------------------------------------------------------------------------

def command_output(*args):
    try:
        return subprocess.run(args, capture_output=True, text=True, check=False).stdout
    except OSError:
        return ""


def first_line(*args):
    lines = command_output(*args).splitlines()
    return lines[0] if lines else "?"


def package_version(name):
    versions = command_output("dpkg-query", "-W", "-f=${Version}\\n", name).split()
    return versions[0] if versions else "?"


def machine(context):
    model = "?"
    try:
        with open("/proc/cpuinfo") as f:
            model = next((line.split(":", 1)[1].strip() for line in f
                          if line.startswith("model name")), "?")
    except OSError:
        pass
    return [
        ("Processor", f"{model}, {context.get('num_cpus', '?')} logical cores online "
                      f"at {context.get('mhz_per_cpu', '?')} MHz"),
        ("Load average at the start", ", ".join(f"{x:.2f}" for x in context.get("load_avg", []))),
        ("System", f"{platform.system()} {platform.release()} ({platform.machine()}), "
                   f"{first_line('ldd', '--version')}"),
        ("Compiler", first_line("g++", "--version")),
        ("arm64", f"{first_line('aarch64-linux-gnu-g++', '--version')}, Debian's arm64 glibc "
                  f"{package_version('libc6:arm64')}, run by {first_line('qemu-aarch64', '--version')}"),
        ("Peers", f"libstdc++ of that compiler, libuv {package_version('libuv1-dev')}, "
                  f"Google Benchmark {package_version('libbenchmark-dev')}"),
        ("Run", context.get("date", "?")),
    ]


def markdown(rows):
    rows = [rows[0], ["---"] * len(rows[0])] + rows[1:]
    return "\n".join("| " + " | ".join(row) + " |" for row in rows)


def fmt_ns(ns):
    if ns >= 1e6:
        return f"{ns / 1e6:.2f} ms"
    if ns >= 1e3:
        return f"{ns / 1e3:.2f} µs"
    return f"{ns:.0f} ns" if ns >= 100 else f"{ns:.1f} ns"


def summarise(times):
    """{case: {impl: (median ns, median paired ratio or None)}}."""
    summary = {}
    for case, by_impl in times.items():
        reference = by_impl.get(REFERENCE, {})
        summary[case] = {}
        for impl, by_round in by_impl.items():
            ratios = [ns / reference[r] for r, ns in by_round.items() if reference.get(r)]
            summary[case][impl] = (statistics.median(by_round.values()),
                                   statistics.median(ratios) if ratios and impl != REFERENCE
                                   else None)
    return summary


def present(tables):
    found = {impl for table in tables for by_impl in table.values() for impl in by_impl}
    return ([impl for impl in IMPLEMENTATIONS if impl in found]
            + sorted(found - set(IMPLEMENTATIONS)))


def time_table(summary):
    impls = present([summary])
    rows = [["Case"] + [label(i) for i in impls] + ["target", "met"]]
    for case in ordered(summary):
        row = [describe(case)]
        for impl in impls:
            ns, ratio = summary[case].get(impl, (None, None))
            row.append("" if ns is None else fmt_ns(ns) + (f" ({ratio:.3f}×)" if ratio else ""))
        target, ours = time_target(case), summary[case].get(LIBRARY, (None, None))[1]
        if target is None:
            row += ["by instructions" if instruction_target(case) is not None else "", ""]
        else:
            row += [f"≤ {target:.2f}×", "" if ours is None else "yes" if ours <= target else "**no**"]
        rows.append(row)
    return rows


def extra(counts, isa, case):
    by_impl = counts.get(isa, {}).get(case, {})
    return by_impl[LIBRARY] - by_impl[REFERENCE] if {LIBRARY, REFERENCE} <= set(by_impl) else None


def instruction_table(counts):
    impls = present(counts.values())
    cases = ordered({case for by_case in counts.values() for case in by_case})
    head = ["Case"] + [f"{label(i)}, {isa}" for i in impls for isa in ISAS]
    rows = [head + [f"library − raw, {isa}" for isa in ISAS] + ["target", "met"]]
    for case in cases:
        row = [describe(case)]
        for impl in impls:
            for isa in ISAS:
                value = counts.get(isa, {}).get(case, {}).get(impl)
                row.append("" if value is None else f"{value:.0f}")
        extras = [extra(counts, isa, case) for isa in ISAS]
        row += ["" if e is None else f"{e:+.0f}" for e in extras]
        target = instruction_target(case)
        if target is None:
            row += ["", ""]
        else:
            row += [f"≤ +{target}", " · ".join("" if e is None else "yes" if e <= target + 0.5
                                               else "**no**" for e in extras)]
        rows.append(row)
    return rows


def thread_table(counts, threads):
    head = ["Case", "implementation"]
    for isa in ISAS:
        head += [f"{isa}: all", "creating thread", "new thread"]
    rows = [head]
    for case in ordered(c for c in counts.get("x86-64", {}) if declared(c, "starts_threads")):
        for impl in present([{case: counts[isa].get(case, {})} for isa in ISAS if isa in counts]):
            row = [describe(case), label(impl)]
            for isa in ISAS:
                total = counts.get(isa, {}).get(case, {}).get(impl)
                split = threads.get(isa, {}).get(case, {}).get(impl)
                row += ["" if total is None else f"{total:.0f}"]
                row += [f"{split[0]:.0f}", f"{split[1]:.0f}"] if split else ["", ""]
            rows.append(row)
    return rows


def profile_table(profiles, shown=12):
    cases = ordered(profiles)
    totals = collections.Counter()
    for case in cases:
        totals.update({f: abs(v) for f, v in profiles[case].items()})
    functions = [f for f, v in totals.most_common() if v >= 3][:shown]
    rows = [["Function (x86-64, glibc " + package_version("libc6") + ")"]
            + [describe(case) for case in cases]]
    for function in functions:
        rows.append([f"`{function}`"] + [f"{profiles[c].get(function, 0):+.0f}" for c in cases])
    rows.append(["everything else"] + [
        f"{sum(v for f, v in profiles[c].items() if f not in functions):+.0f}" for c in cases])
    rows.append(["**total**"] + [f"**{sum(profiles[c].values()):+.0f}**" for c in cases])
    return rows


# ---------------------------------------------------------------------------
# The chart: time ratios to raw POSIX threads, and the library's instruction
# ratios to raw on each instruction set, both on log scales.
# ---------------------------------------------------------------------------

def bars(axis, cases, series, colours, note):
    """Horizontal bars of ratios from the 1× line, grouped by case; each bar
    is labelled note(case, name, ratio)."""
    height = 0.8 / max(1, len(series))
    ratios = [r for values in series.values() for r in values.values()]
    limits = (min([0.9] + ratios) / 1.1, max([2] + ratios) * 1.1)
    for offset, (name, values) in enumerate(series.items()):
        kept = [(i + (offset - (len(series) - 1) / 2) * height, case, values[case])
                for i, case in enumerate(cases) if values.get(case) is not None]
        if not kept:
            continue
        ys, names, ratio_of = zip(*kept)
        axis.barh(ys, [r - 1 for r in ratio_of], left=1, height=height, color=colours[name],
                  label=name)
        for y, case, r in kept:
            axis.text(r, y, f" {note(case, name, r)} ", va="center", fontsize=6,
                      ha="left" if r >= 1 else "right")
    axis.set_xscale("log", base=2)
    axis.set_xlim(*limits)
    ticks = [2.0 ** k for k in range(-6, 4) if limits[0] <= 2.0 ** k <= limits[1]]
    if len(ticks) < 4:
        ticks = sorted(ticks + [t for t in (0.8, 1.25, 1.5) if limits[0] <= t <= limits[1]])
    axis.set_xticks(ticks)
    axis.axvline(1, color="black", linewidth=0.8)
    axis.set_yticks(range(len(cases)), [describe(c) for c in cases], fontsize=7)
    axis.set_ylim(len(cases) - 0.5, -0.5)
    axis.xaxis.set_major_formatter(matplotlib.ticker.FuncFormatter(lambda x, _: f"{x:g}×"))
    axis.grid(axis="x", color="#d0d7de", linewidth=0.5)
    axis.legend(fontsize=7, loc="lower left", bbox_to_anchor=(0, 1), ncol=len(series),
                frameon=False)


def chart(summary, counts, path):
    time_cases = ordered(summary)
    count_cases = ordered(c for c in counts.get("x86-64", {})
                          if extra(counts, "x86-64", c) is not None)
    isas = [isa for isa in ISAS if isa in counts]
    plt.rcParams.update({"svg.fonttype": "none", "svg.hashsalt": "zylo", "font.size": 8})
    figure, (times, instructions) = plt.subplots(
        2, 1, figsize=(9, 0.28 * (len(time_cases) + len(count_cases)) + 2),
        gridspec_kw={"height_ratios": [len(time_cases) + 1, len(count_cases) + 1]})
    impls = [i for i in present([summary]) if i != REFERENCE]
    bars(times, time_cases,
         {label(i): {c: summary[c][i][1] for c in time_cases if i in summary[c]} for i in impls},
         {label(i): colour(i) for i in impls}, lambda case, name, r: f"{r:.2f}")
    # The dashed line: the tightest of the time targets.
    line = min((d["time_target"] for d in DECLARED if d["time_target"] is not None), default=1)
    times.axvline(line, color="#cf222e", linestyle="--", linewidth=0.8)
    times.set_title("Time relative to raw POSIX threads: median of the paired ratios, "
                    f"left is faster (dashed: {line:g}×)", fontsize=9, loc="left", pad=18)
    bars(instructions, count_cases,
         {isa: {c: counts[isa][c][LIBRARY] / counts[isa][c][REFERENCE] for c in count_cases
                if c in counts[isa]} for isa in isas},
         {"x86-64": "#1f6feb", "arm64": "#bf8700"},
         lambda case, isa, r: f"{extra(counts, isa, case):+,.0f}")
    instructions.set_title("Instructions, this library relative to raw POSIX threads "
                           "(labels: the extra instructions)", fontsize=9, loc="left", pad=18)
    figure.tight_layout()
    figure.savefig(path, metadata={"Date": None})
    plt.close(figure)


# ---------------------------------------------------------------------------
# The report and the README summary
# ---------------------------------------------------------------------------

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
- Clock reads: neither counter runs the kernel's vDSO the way a device does
  (valgrind hides it from the program, and qemu 7.2 gives arm64 programs
  none), so the time read is counted up to its system call. On a device the
  vDSO's few dozen instructions come on top, the same for every
  implementation.
- The benchmark program counts allocations through its own `operator new`,
  which gives every block whole cache lines of its own: it takes a plain
  `malloc` block one line longer and starts the block on the line boundary,
  so that `malloc` serves it from its per-thread cache, as it serves any
  program's `operator new`. (glibc 2.36's `aligned_alloc` would not: it
  takes every request to an arena, under the arena's lock once there are
  threads.) libuv's `malloc` calls are not counted.
- Debian's Google Benchmark reports itself as a debug build; that concerns
  the framework's bookkeeping between timed batches, not the measured loops,
  whose iteration code is compiled into the benchmark program.
"""


def thread_notes(counts, threads, profiles):
    """The explanation of thread create + join, with this run's figures."""
    def figure(isa, case, impl):
        value = counts.get(isa, {}).get(case, {}).get(impl)
        return "?" if value is None else f"{value:,.0f}"

    def gap(isa, case):
        value = extra(counts, isa, case)
        return "?" if value is None else f"{value:+,.0f}"

    def split(isa, case, impl, part):
        value = threads.get(isa, {}).get(case, {}).get(impl)
        return "?" if value is None else f"{value[part]:,.0f}"

    plain, alloc = "thread_create_join", "thread_create_join_alloc"
    lines = [
        "## Thread create + join",
        "",
        "Each iteration creates one thread, whose routine returns an exit code, and joins it; "
        "the count covers both threads. In the second case the routine also takes one heap "
        "block and gives it back, as most real routines do some work on the heap. The count "
        "is split between the two threads by callgrind's per-thread profiles on x86-64, and "
        "on arm64 by the number qemu gives each thread's virtual processor.",
        "",
        markdown(thread_table(counts, threads)),
        "",
        "Unlike the other counts, these vary from run to run by a few tens of instructions: "
        "whether the join finds the new thread already gone or waits for it changes the "
        "creating thread's path through the C library.",
        "",
        f"A routine that does nothing on the heap costs the library {gap('x86-64', plain)} "
        f"instructions over raw POSIX threads on x86-64 ({figure('x86-64', plain, LIBRARY)} "
        f"against {figure('x86-64', plain, REFERENCE)}) and {gap('arm64', plain)} on arm64 "
        f"({figure('arm64', plain, LIBRARY)} against {figure('arm64', plain, REFERENCE)}). "
        "Nearly all of it is the C library's allocator, not the library's own code:",
        "",
        "- The library hands the new thread its routine and argument in a small heap record, "
        "since the platform passes a thread one pointer. The new thread frees it as it "
        "starts, so that nothing stays allocated for a thread that is later released "
        "without a join. That free is the new thread's first heap call, and glibc sets up "
        "the thread's allocator cache on a thread's first heap call (`tcache_init`, which "
        "takes an arena with `arena_get2` and carves the cache out of it with "
        "`_int_malloc`). At the thread's exit, glibc empties that cache and gives it back "
        "(`__malloc_arena_thread_freeres`, with `_int_free` returning the record and the "
        "cache itself to their arenas). On arm64 the new thread runs "
        f"{split('arm64', plain, LIBRARY, 1)} instructions against "
        f"{split('arm64', plain, REFERENCE, 1)} for raw threads.",
        "- The record then goes back to the creating thread's arena from the exiting thread, "
        "never to the creating thread's own cache, so the next record's allocation misses "
        "that cache and takes the arena's path (`_int_malloc` in the creating thread): "
        f"{split('arm64', plain, LIBRARY, 0)} instructions in the creating thread on arm64 "
        f"against {split('arm64', plain, REFERENCE, 0)} raw.",
        "- `std::thread` hands its routine over the same way and pays the same "
        f"({figure('x86-64', plain, 'std')} on x86-64, {figure('arm64', plain, 'std')} on "
        "arm64); libuv passes its one argument straight through, as raw threads do.",
        "",
        "Once the routine does anything on the heap, every implementation pays for the "
        "thread's allocator cache, and the library's share falls to "
        f"{gap('x86-64', alloc)} instructions on x86-64 ({figure('x86-64', alloc, LIBRARY)} "
        f"against {figure('x86-64', alloc, REFERENCE)}) and {gap('arm64', alloc)} on arm64 "
        f"({figure('arm64', alloc, LIBRARY)} against {figure('arm64', alloc, REFERENCE)}): "
        "the record's allocation and free and the library's three functions "
        "(`zylThreadCreate`, the start routine that unpacks the record, `zylThreadJoin`). "
        "Where the library's extra instructions go on x86-64, function by function (library "
        "less raw, per thread, from callgrind's profiles):",
        "",
    ]
    if profiles:
        lines += [markdown(profile_table(profiles)), ""]
    lines += [
        "Within the library's contract (no state shared between threads, nothing left "
        "allocated for a released thread) the record cannot go: the platform passes one "
        "pointer, the routine and its argument are two, and only the new thread knows when "
        "it has read them. Keeping the record on the creating thread's stack would make "
        "every create wait until the new thread has been scheduled; calling the routine "
        "through a start-routine pointer of another type would be undefined behaviour, which "
        "a control-flow integrity check (clang's `-fsanitize=cfi-icall`) traps. What remains is the allocator's own "
        "per-thread cost, which a routine that uses the heap pays anyway.",
        "",
    ]
    return lines


def write_report(path, summary, counts, threads, loops, profiles, allocations, context, errors,
                 rounds):
    lines = ["# Performance", "", "Written by `scripts/bench.sh` from its latest run; do not edit "
             "by hand.", "", "## Machine", ""]
    lines += [f"- {name}: {value}" for name, value in machine(context)]
    lines += [
        "", "## Time per operation", "",
        f"Median over {rounds} interleaved rounds; in brackets, the median over the rounds of "
        "the time divided by raw POSIX threads' time in the same round. Contended counters "
        "give the time per increment, barriers the time per round, ping-pongs the time of "
        "one round trip.", "",
        markdown(time_table(summary)), "",
        "![Time and instructions relative to raw POSIX threads](performance.svg)", "",
        "## Instructions per operation", "",
        "Counted the same way on both instruction sets: each loop runs at two lengths, and "
        "the difference of the two counts, divided by the difference of the lengths, is the "
        "cost of one iteration (the program's start and exit cancel out); the empty loop's "
        "figure (" + ", ".join(f"{loops[isa]:.0f} on {isa}" for isa in ISAS if isa in loops)
        + ") is subtracted. x86-64 is counted by callgrind; arm64 by qemu's user-mode "
        "emulator, `qemu-aarch64 -singlestep -d exec,nochain`, which logs every guest "
        "instruction it executes, one line each, in every thread, the log counted as it "
        "streams by. User-space instructions only; the kernel's work is not counted.", "",
        markdown(instruction_table(counts)), "",
        "The target is for the library's extra instructions over raw POSIX threads, and "
        "`met` gives x86-64 · arm64.", "",
        "The library measured here is the hardened build every preset makes (full RELRO with "
        "immediate binding, a non-executable stack, `-fstack-protector-strong`, "
        "`-fstack-clash-protection`, `_FORTIFY_SOURCE=2`; see [hardening.md](hardening.md)). "
        "Counted before and after those flags, no single-thread case of the mutex, signal, "
        "condition, time read or processor count moved by as much as one instruction, on "
        "either instruction set (the time read because `zylGetTime`, whose one local is the "
        "record the clock fills, goes without a canary, which would cost it 6). Immediate binding costs its few thousand instructions once, "
        "when the library is loaded; the stack canary adds 6 instructions each to "
        "`zylThreadCreate` and `zylThreadJoin`, which keep a local whose address they pass on, "
        "against the thousands of a thread's start and end.", "",
    ]
    lines += thread_notes(counts, threads, profiles)
    lines += ["## Allocations and log lines", ""]
    if errors:
        lines += ["Checks that failed in this run:", ""] + [f"- {e}" for e in errors]
    else:
        lines.append("No measured loop of a mutex, signal, condition, barrier, time read or "
                     "processor count allocated or wrote to the log, and every check held: no "
                     "lost increment, every barrier round whole, every wait consumed its set, "
                     "every exit code returned.")
    if allocations:
        per_impl = ", ".join(f"{label(impl)} {statistics.median(values):g}"
                             for impl, values in sorted(allocations.items()))
        lines += ["", "Allocations by the creating thread per thread created and joined "
                      f"(through `operator new`): {per_impl}."]
    lines += ["", NOTES]
    kept = checker_section(path)
    if kept:
        lines += [kept, ""]
    with open(path, "w") as f:
        f.write("\n".join(lines))


def checker_section(path):
    """The section that scripts/checker_bench.sh wrote into the report, with
    its markers, which this run leaves as it was; "" when there is none."""
    try:
        with open(path) as f:
            text = f.read()
    except OSError:
        return ""
    start, end = text.find(CHECKER_BEGIN), text.find(CHECKER_END)
    return text[start:end + len(CHECKER_END)] if 0 <= start < end else ""


def readme_summary_span(path):
    """The README's text, and where its performance summary starts and ends."""
    with open(path) as f:
        text = f.read()
    start, end = text.find(README_BEGIN), text.find(README_END)
    if start < 0 or end < start:
        sys.exit(f"{path}: the lines {README_BEGIN} and {README_END}, which enclose the "
                 "performance summary, are missing; the README was left as it was")
    return text, start, end + len(README_END)


def update_readme(path, summary, counts):
    text, start, end = readme_summary_span(path)
    rows = [["Instructions per operation", "x86-64: library / raw", "arm64: library / raw"]]
    for case in summary_cases():
        cells = []
        for isa in ISAS:
            by_impl = counts.get(isa, {}).get(case, {})
            cells.append(f"{by_impl[LIBRARY]:,.0f} / {by_impl[REFERENCE]:,.0f}"
                         if {LIBRARY, REFERENCE} <= set(by_impl) else "")
        rows.append([describe(case)] + cells)
    timed = [summary[c][LIBRARY][1] for c in summary
             if time_target(c) and summary[c].get(LIBRARY, (None, None))[1] is not None]
    block = [
        README_BEGIN,
        "The library against the same calls made directly on POSIX threads, in user-space "
        "instructions per operation (x86-64 counted by callgrind, arm64 by qemu, both on "
        "Debian 12's glibc):",
        "",
        markdown(rows),
        "",
    ]
    if timed:
        block += [f"Timed, the cases with more than one thread run at {min(timed):.2f}× to "
                  f"{max(timed):.2f}× the time of raw POSIX threads (median of paired ratios).",
                  ""]
    block += ["Most of thread create + join's extra is the C library's allocator setting up "
              "the new thread's per-thread cache when it frees the record that carried its "
              "routine; a routine that uses the heap itself pays that anyway, as the last row "
              "shows. The flags that harden the library cost none of the single-thread cases "
              "an instruction.", "",
              "![Time and instructions relative to raw POSIX threads](docs/performance.svg)",
              README_END]
    with open(path, "w") as f:
        f.write(text[:start] + "\n".join(block) + text[end:])


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--cases", required=True, help="the output of `zylo_bench --cases`")
    parser.add_argument("--results", required=True)
    parser.add_argument("--instructions", required=True)
    parser.add_argument("--profiles", help="callgrind's profiles of the thread cases")
    parser.add_argument("--report", required=True)
    parser.add_argument("--chart", required=True)
    parser.add_argument("--readme")
    args = parser.parse_args()

    if args.readme:
        readme_summary_span(args.readme)  # before anything is written
    load_cases(args.cases)
    times, allocations, context, errors = load_times(args.results)
    counts, threads, loops = load_instructions(args.instructions)
    profiles = load_profiles(args.profiles) if args.profiles else {}
    summary = summarise(times)
    rounds = max((len(r) for by_impl in times.values() for r in by_impl.values()), default=0)

    os.makedirs(os.path.dirname(os.path.abspath(args.report)), exist_ok=True)
    write_report(args.report, summary, counts, threads, loops, profiles, allocations, context,
                 errors, rounds)
    chart(summary, counts, args.chart)
    if args.readme:
        update_readme(args.readme, summary, counts)
    for error in errors:
        print("error:", error, file=sys.stderr)
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
