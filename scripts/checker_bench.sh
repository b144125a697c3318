#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The libzylo_common authors
# SPDX-License-Identifier: Apache-2.0
# Measures the checker's own speed on this tree against an earlier commit's,
# with the same benchmark programs (bench/check) built against both, and
# writes the comparison into docs/performance.md, between the checker-bench
# markers.
#
#   ./scripts/checker_bench.sh [commit]   the comparison: the commit's tree
#                                         (default a70718f) is "before", the
#                                         working tree "after"
#   ./scripts/checker_bench.sh --smoke    this tree's programs only, every
#                                         case once, checking that each
#                                         exploration ends as it must; no
#                                         figure is kept or asserted
#
# Both trees are built the same way: bench/check/standalone pulls the tree in
# with add_subdirectory and builds this tree's bench/check beside it, examples'
# headers included, so that only the checker differs. The earlier tree is
# taken out with git archive into build/checker-bench/, never checked out.
# Every program runs on one core, ZYLO_CHECKER_BENCH_CPU (default 0: on a
# machine shared with builds, which the kernel likes to start on the first
# cores, name a quiet one); the comparison runs the two trees' programs in
# turns, ZYLO_CHECKER_BENCH_ROUNDS rounds (default 11) of
# ZYLO_CHECKER_BENCH_MIN_TIME seconds a case (default 0.5), the order of the
# two alternating from round to round, and reports the medians.
#
# Installs, with apt-get, what is missing: the build tools, libbenchmark-dev
# (Google Benchmark), and for the comparison python3 (taskset comes with
# util-linux, which every Debian system has).
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

mode=full
before_commit=a70718f
case "${1:-}" in
  --smoke) mode=smoke ;;
  -*)
    echo "usage: $0 [--smoke | commit]" >&2
    exit 2
    ;;
  "") ;;
  *) before_commit=$1 ;;
esac

WORK="$ZYLO_ROOT/build/checker-bench"
CPU=${ZYLO_CHECKER_BENCH_CPU:-0}
PROGRAMS=(zylo_check_bench zylo_check_built_bench)
mkdir -p "$WORK"

zylo_need_build_tools
zylo_need_packages libbenchmark-dev
if [ "$mode" = full ]; then zylo_need_packages python3; fi
# A replay token meant for some other check would make every case refuse to run.
unset ZYLO_CHECK_REPLAY

relative() { printf '%s\n' "${1#"$ZYLO_ROOT"/}"; }

# build_against tree dir: builds the checker's benchmark programs against the
# source tree at `tree` in `dir`, keeping the tools' output in dir/build.log
# unless they fail.
build_against() {
  local tree=$1 dir=$2
  mkdir -p "$dir"
  # shellcheck disable=SC2046
  if ! {
    cmake -S "$ZYLO_ROOT/bench/check/standalone" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DZYLO_CHECK_BENCH_TREE="$tree" $(zylo_cmake_args) &&
      cmake --build "$dir" -j "$(zylo_jobs)" --target "${PROGRAMS[@]}"
  } >"$dir/build.log" 2>&1; then
    cat "$dir/build.log" >&2
    echo "building the checker's benchmarks against $tree failed" >&2
    exit 1
  fi
}

# program dir name: where build_against put a program.
program() { printf '%s/check_bench/%s\n' "$1" "$2"; }

# run_all dir out-prefix args...: runs every program of `dir` on core $CPU,
# each writing its JSON to out-prefix.<program>.json. Debian's Google
# Benchmark calls itself a debug build on every run; that concerns the
# framework's bookkeeping, not the explorations.
run_all() {
  local dir=$1 prefix=$2 name
  shift 2
  for name in "${PROGRAMS[@]}"; do
    if ! taskset -c "$CPU" "$(program "$dir" "$name")" "$@" --benchmark_out="$prefix.$name.json" \
      --benchmark_out_format=json >"$prefix.$name.log" 2>&1; then
      grep -v 'Library was built as DEBUG' "$prefix.$name.log" >&2
      echo "$name failed; its output: $(relative "$prefix.$name.log")" >&2
      return 1
    fi
    # Google Benchmark's own main exits 0 whatever its cases did: an
    # exploration that ended otherwise than it must is an errored case.
    if grep -q '"error_occurred": true' "$prefix.$name.json"; then
      grep '"error_message"' "$prefix.$name.json" >&2
      echo "$name: a case failed; its output: $(relative "$prefix.$name.json")" >&2
      return 1
    fi
  done
}

if [ "$mode" = smoke ]; then
  zylo_say "Checker benchmark smoke run"
  build_against "$ZYLO_ROOT" "$WORK/after"
  run_all "$WORK/after" "$WORK/smoke" --benchmark_min_time=0.000001
  cases=$(cat "$WORK"/smoke.*.json | grep -c '"run_type": "iteration"')
  echo "checker cases: $cases run once, each exploration ended as it must"
  zylo_say "Checker benchmark smoke run passed"
  exit 0
fi

# The earlier tree, extracted once per commit.
before_sha=$(git rev-parse --verify "$before_commit^{commit}")
before_tree="$WORK/tree-${before_sha:0:12}"
if [ ! -f "$before_tree/CMakeLists.txt" ]; then
  zylo_say "Extracting ${before_sha:0:12} into $(relative "$before_tree")"
  rm -rf "$before_tree"
  mkdir -p "$before_tree"
  git archive "$before_sha" | tar -x -C "$before_tree"
fi

zylo_say "Building the checker's benchmarks against ${before_sha:0:12} and the working tree"
build_against "$before_tree" "$WORK/before-${before_sha:0:12}"
build_against "$ZYLO_ROOT" "$WORK/after"

rounds=${ZYLO_CHECKER_BENCH_ROUNDS:-11}
min_time=${ZYLO_CHECKER_BENCH_MIN_TIME:-0.5}
results="$WORK/results"
rm -rf "$results"
mkdir -p "$results"
load=$(cut -d' ' -f1-3 /proc/loadavg)

zylo_say "Timing: $rounds rounds of ${min_time}s a case, before and after in turns, on core $CPU"
for round in $(seq 1 "$rounds"); do
  sides=(before after)
  if [ $((round % 2)) = 0 ]; then sides=(after before); fi
  for side in "${sides[@]}"; do
    dir="$WORK/after"
    if [ "$side" = before ]; then dir="$WORK/before-${before_sha:0:12}"; fi
    echo "round $round: $side"
    run_all "$dir" "$results/$side.$round" --benchmark_min_time="$min_time"
  done
done

after_label="$(git rev-parse --short=12 HEAD)"
if [ -n "$(git status --porcelain)" ]; then after_label="$after_label with uncommitted changes"; fi

zylo_say "Writing the report"
/usr/bin/python3 "$ZYLO_ROOT/scripts/checker_bench_report.py" --results "$results" \
  --before "${before_sha:0:12} ($(git log -1 --format=%cs "$before_sha"))" --after "$after_label" \
  --rounds "$rounds" --min-time "$min_time" --cpu "$CPU" --load "$load" \
  --report "$ZYLO_ROOT/docs/performance.md"
zylo_say "Report written: docs/performance.md, section \"The checker\""
