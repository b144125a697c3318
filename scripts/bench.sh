#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds the benchmarks and runs them.
#
#   ./scripts/bench.sh           the full measurement: interleaved rounds of
#                                every case, instruction counts under
#                                callgrind, then the report (docs/performance.md),
#                                the chart (docs/performance.svg) and the
#                                README's Performance section
#   ./scripts/bench.sh --smoke   every case once, briefly, checking only that
#                                no increment is lost, every barrier round is
#                                whole, and no measured loop allocates or logs;
#                                it asserts no timing
#
# Installs, with apt-get, what is missing: the build tools, libbenchmark-dev
# (Google Benchmark), libuv1-dev, pkgconf, and for the full measurement
# valgrind and python3.
#
# The full measurement reads ZYLO_BENCH_ROUNDS (default 21) and
# ZYLO_BENCH_MIN_TIME (seconds per benchmark and round, default 0.1).
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

mode=full
case "${1:-}" in
  "") ;;
  --smoke) mode=smoke ;;
  *)
    echo "usage: $0 [--smoke]" >&2
    exit 2
    ;;
esac

BENCH_DIR="$ZYLO_ROOT/build/bench-$mode"

zylo_need_build_tools
zylo_need_packages libbenchmark-dev libuv1-dev pkgconf
if [ "$mode" = full ]; then zylo_need_packages valgrind python3; fi

zylo_say "Building the benchmarks ($BENCH_DIR)"
# shellcheck disable=SC2046
cmake -S "$ZYLO_ROOT" -B "$BENCH_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZYLO_BUILD_BENCHMARKS=ON -DZYLO_BUILD_TESTS=OFF -DZYLO_BUILD_EXAMPLES=OFF \
  $(zylo_cmake_args)
cmake --build "$BENCH_DIR" -j "$(zylo_jobs)" --target zylo_bench zylo_bench_ops

BENCH="$BENCH_DIR/bench/zylo_bench"
OPS="$BENCH_DIR/bench/zylo_bench_ops"

if [ "$mode" = smoke ]; then
  zylo_say "Benchmark smoke run: every case once, briefly"
  "$BENCH" --rounds=1 --benchmark_min_time=0.001
  zylo_say "Instruction-count loops: every case once, natively"
  "$OPS" list | while read -r name impl; do
    "$OPS" "$name" "$impl" 1000 || {
      echo "zylo_bench_ops $name $impl failed" >&2
      exit 1
    }
  done
  zylo_say "Benchmark smoke run passed"
  exit 0
fi

rounds=${ZYLO_BENCH_ROUNDS:-21}
min_time=${ZYLO_BENCH_MIN_TIME:-0.1}
results="$BENCH_DIR/results.json"
icounts="$BENCH_DIR/instructions.tsv"

zylo_say "Timing every case: $rounds interleaved rounds of ${min_time}s each"
"$BENCH" --rounds="$rounds" --benchmark_min_time="$min_time" \
  --benchmark_out="$results" --benchmark_out_format=json

# Instruction counts are exact, so one run per case is enough; only the loop
# is collected, and the count is divided by its length.
zylo_say "Counting instructions per operation under callgrind"
loop_length=200000
count_one() {
  local name=$1 impl=$2 out
  out=$(mktemp)
  valgrind --tool=callgrind --callgrind-out-file=/dev/null --toggle-collect='*measuredLoop*' \
    "$OPS" "$name" "$impl" "$loop_length" 2>"$out" || {
    cat "$out" >&2
    rm -f "$out"
    return 1
  }
  local collected
  collected=$(sed -n 's/.*Collected : \([0-9]*\).*/\1/p' "$out")
  rm -f "$out"
  printf '%s\t%s\t%s\t%s\n' "$name" "$impl" "$collected" "$loop_length"
}
printf 'case\timplementation\tinstructions\tloop_length\n' >"$icounts"
"$OPS" list | while read -r name impl; do count_one "$name" "$impl"; done >>"$icounts"

zylo_say "Writing the report"
python3 "$ZYLO_ROOT/scripts/bench_report.py" --results "$results" --instructions "$icounts" \
  --report "$ZYLO_ROOT/docs/performance.md" --chart "$ZYLO_ROOT/docs/performance.svg" \
  --readme "$ZYLO_ROOT/README.md"
zylo_say "Report written: docs/performance.md, docs/performance.svg, README.md"
