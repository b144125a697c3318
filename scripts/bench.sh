#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The libzylo_common authors
# SPDX-License-Identifier: Apache-2.0
# Builds the benchmarks and runs them. The cases are declared in
# bench/cases.h; this script takes them from the programs' listings
# (`zylo_bench_ops list` for the loops it counts and their lengths,
# `zylo_bench --cases` for the report), so it names no case itself.
#
#   ./scripts/bench.sh           the full measurement: interleaved rounds of
#                                every timed case, instruction counts of the
#                                single-thread cases on x86-64 (callgrind) and
#                                arm64 (qemu), then the report
#                                (docs/performance.md), its chart
#                                (docs/performance.svg) and the README's
#                                performance summary
#   ./scripts/bench.sh --smoke   every case once, briefly, checking only that
#                                no increment is lost, every barrier round is
#                                whole, and no measured loop allocates or logs,
#                                then one arm64 count as a check that counting
#                                works; it asserts no timing and no count, and
#                                prints a short verdict (the programs' own
#                                output is kept in a file under build/)
#
# Installs, with apt-get, what is missing: the build tools, libbenchmark-dev
# (Google Benchmark), libuv1-dev and pkgconf, their arm64 builds with the arm64
# cross tools and qemu-user, and for the full measurement valgrind, python3 and
# python3-matplotlib. ZYLO_SKIP_ARM64=1 leaves arm64 out of the smoke run,
# except in CI.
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
ARM64_DIR="$ZYLO_ROOT/build/bench-$mode-arm64"
mkdir -p "$BENCH_DIR"

zylo_need_build_tools
zylo_need_packages libbenchmark-dev libuv1-dev pkgconf
if [ "$mode" = full ]; then zylo_need_packages valgrind python3 python3-matplotlib; fi

# bench_build dir targets [cmake args...]: configures and builds benchmark
# programs, keeping the tools' output in dir/build.log unless they fail.
bench_build() {
  local dir=$1 targets=$2
  shift 2
  mkdir -p "$dir"
  # shellcheck disable=SC2046,SC2086
  if ! {
    cmake -S "$ZYLO_ROOT" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZYLO_BUILD_BENCHMARKS=ON \
      -DZYLO_BUILD_TESTS=OFF -DZYLO_BUILD_EXAMPLES=OFF $(zylo_cmake_args) "$@" &&
      cmake --build "$dir" -j "$(zylo_jobs)" --target $targets
  } >"$dir/build.log" 2>&1; then
    cat "$dir/build.log" >&2
    echo "building the benchmarks in $dir failed" >&2
    exit 1
  fi
}

# The arm64 build: the cross tools, qemu and the arm64 libraries, then the
# programs built with the arm64 toolchain. Returns non-zero, having said why,
# when the tools cannot be installed here.
arm64_build() {
  # In a process of its own, so that a failed installation ends only that;
  # it says what it installs, and where apt's output is if that fails.
  if ! bash -c "source '$ZYLO_ROOT/scripts/common.sh' && zylo_need_arm64_tools &&
        zylo_need_packages libbenchmark-dev:arm64 libuv1-dev:arm64"; then
    echo "the arm64 tools could not be installed" >&2
    return 1
  fi
  bench_build "$ARM64_DIR" zylo_bench_ops \
    -DCMAKE_TOOLCHAIN_FILE="$ZYLO_ROOT/cmake/toolchains/aarch64-linux-gnu.cmake"
  ARM64_OPS="$ARM64_DIR/bench/zylo_bench_ops"
  local cache="$ARM64_DIR/CMakeCache.txt"
  ARM64_QEMU=$(sed -n 's/^ZYLO_QEMU_AARCH64:FILEPATH=//p' "$cache")
  ARM64_PREFIX=$(sed -n 's/^ZYLO_AARCH64_LOADER_PREFIX:PATH=//p' "$cache")
  [ -n "$ARM64_QEMU" ] || {
    echo "qemu-aarch64 was not found" >&2
    return 1
  }
}

# count_arm64 case implementation length: runs one loop under qemu, which
# logs every guest instruction it executes, one line each, in every thread
# (-singlestep makes each translated block one instruction, and nochain
# sends every block through the logged dispatch). The log is counted as it
# streams by, never stored. Prints the instructions of the whole program,
# then those of the first thread, then those of all others (qemu numbers the
# threads' virtual processors, the first thread's being 0).
count_arm64() {
  {
    "$ARM64_QEMU" -L "$ARM64_PREFIX" -singlestep -d exec,nochain -D /dev/fd/3 \
      "$ARM64_OPS" "$@" 3>&1 </dev/null >/dev/null 2>"$BENCH_DIR/qemu.err"
  } | awk '/^Trace 0:/ { first++ }
           /^Trace/ { all++ }
           END { printf "%d\t%d\t%d\n", all, first, all - first }' || {
    cat "$BENCH_DIR/qemu.err" >&2
    echo "counting zylo_bench_ops $* under qemu failed" >&2
    return 1
  }
}

# count_x86 case implementation length [profile]: runs one loop under
# callgrind, every thread counted, and prints the instructions of the whole
# program. Given a profile name, it keeps one profile per thread there
# (profile-01 is the first thread's) and prints the first thread's
# instructions and the others' too.
count_x86() {
  local profile=${4:-} log total first
  log=$(valgrind --tool=callgrind --callgrind-out-file="${profile:-/dev/null}" \
    ${profile:+--separate-threads=yes} "$OPS" "$1" "$2" "$3" 2>&1 </dev/null >/dev/null) || {
    printf '%s\n' "$log" >&2
    echo "counting zylo_bench_ops $1 $2 $3 under callgrind failed" >&2
    return 1
  }
  total=$(sed -n 's/.*Collected : \([0-9]*\).*/\1/p' <<<"$log")
  if [ -z "$profile" ]; then
    printf '%s\t\t\n' "$total"
  else
    first=$(sed -n 's/^summary: //p' "$profile-01")
    printf '%s\t%s\t%s\n' "$total" "$first" "$((total - first))"
  fi
}

relative() { printf '%s\n' "${1#"$ZYLO_ROOT"/}"; }

bench_build "$BENCH_DIR" "zylo_bench zylo_bench_ops"
BENCH="$BENCH_DIR/bench/zylo_bench"
OPS="$BENCH_DIR/bench/zylo_bench_ops"

if [ "$mode" = smoke ]; then
  log="$BENCH_DIR/smoke.log"
  zylo_say "Benchmark smoke run (the programs' output: $(relative "$log"))"
  : >"$log"
  # The timed benchmarks, once each and briefly; the last line is their verdict.
  if ! "$BENCH" --rounds=1 --benchmark_min_time=0.001 >>"$log" 2>&1; then
    grep -E 'CHECK FAILED|error' "$log" >&2 || tail -n 20 "$log" >&2
    echo "the benchmark smoke run failed; its output: $(relative "$log")" >&2
    exit 1
  fi
  echo "timed cases: $(tail -n 1 "$log")"

  # The report's reading of the declarations depends on this listing.
  declared=$("$BENCH" --cases | tail -n +2 | wc -l)
  echo "declared cases: $declared"

  ops_cases=0
  cases=$("$OPS" list)
  while read -r name impl _; do
    echo "== zylo_bench_ops $name $impl 1000" >>"$log"
    if ! "$OPS" "$name" "$impl" 1000 </dev/null >>"$log" 2>&1; then
      tail -n 5 "$log" >&2
      echo "zylo_bench_ops $name $impl failed; its output: $(relative "$log")" >&2
      exit 1
    fi
    ops_cases=$((ops_cases + 1))
  done <<<"$cases"
  echo "instruction-count loops: $ops_cases cases run once natively, every check held"

  if [ "${ZYLO_SKIP_ARM64:-0}" = 1 ] && [ "${CI:-}" != true ]; then
    echo "arm64 count: skipped (ZYLO_SKIP_ARM64=1)"
  elif arm64_build; then
    short=$(count_arm64 lock_unlock zylo 1000 | cut -f1)
    long=$(count_arm64 lock_unlock zylo 2000 | cut -f1)
    echo "arm64 count under qemu: $(((long - short) / 1000)) instructions a mutex lock + unlock" \
      "with its loop (a check that counting works, not a figure asserted)"
  else
    echo "arm64 count: skipped (the arm64 tools are missing and could not be installed)"
  fi
  zylo_say "Benchmark smoke run passed"
  exit 0
fi

rounds=${ZYLO_BENCH_ROUNDS:-21}
min_time=${ZYLO_BENCH_MIN_TIME:-0.1}
results="$BENCH_DIR/results.json"
declarations="$BENCH_DIR/cases.tsv"
icounts="$BENCH_DIR/instructions.tsv"
profiles="$BENCH_DIR/callgrind"

zylo_say "Timing every case: $rounds interleaved rounds of ${min_time}s each"
# Debian's Google Benchmark calls itself a debug build on every run; that
# concerns the framework's bookkeeping between timed batches, not the loops.
"$BENCH" --rounds="$rounds" --benchmark_min_time="$min_time" \
  --benchmark_out="$results" --benchmark_out_format=json 2>&1 |
  grep -v 'Library was built as DEBUG' | tee "$BENCH_DIR/timings.log"

"$BENCH" --cases >"$declarations"

# Instruction counts are exact, so one run of each length is enough. Each loop
# is run at the two lengths its case declares, and the difference of the two
# counts divided by the difference of the lengths is the cost of one
# iteration: the program's start and exit cancel out. A loop that starts
# threads counts the new threads' instructions too.
printf 'isa\tcase\timplementation\tlength\tinstructions\tfirst_thread\tother_threads\n' >"$icounts"
rm -rf "$profiles"
mkdir -p "$profiles"

zylo_say "Counting x86-64 instructions under callgrind"
cases=$("$OPS" list)
while read -r name impl short long threads; do
  for length in "$short" "$long"; do
    # The loops that start threads keep their per-thread, per-function profiles.
    profile=
    if [ "$threads" = starts-threads ]; then profile="$profiles/$name.$impl.$length.out"; fi
    count=$(count_x86 "$name" "$impl" "$length" ${profile:+"$profile"})
    printf 'x86-64\t%s\t%s\t%s\t%s\n' "$name" "$impl" "$length" "$count" >>"$icounts"
  done
done <<<"$cases"

zylo_say "Counting arm64 instructions under qemu"
arm64_build || exit 1
while read -r name impl short long _; do
  for length in "$short" "$long"; do
    count=$(count_arm64 "$name" "$impl" "$length")
    printf 'arm64\t%s\t%s\t%s\t%s\n' "$name" "$impl" "$length" "$count" >>"$icounts"
  done
done <<<"$cases"

zylo_say "Writing the report"
# Debian's own interpreter, the one python3-matplotlib is installed for.
/usr/bin/python3 "$ZYLO_ROOT/scripts/bench_report.py" --cases "$declarations" --results "$results" \
  --instructions "$icounts" --profiles "$profiles" --report "$ZYLO_ROOT/docs/performance.md" \
  --chart "$ZYLO_ROOT/docs/performance.svg" --readme "$ZYLO_ROOT/README.md"
zylo_say "Report written: docs/performance.md, docs/performance.svg, README.md"
