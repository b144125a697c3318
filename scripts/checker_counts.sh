#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The libzylo_common authors
# SPDX-License-Identifier: Apache-2.0
# Runs the library's interleaving scenarios and the checker's examples in the
# default build, one process each, and writes what they print of themselves
# (each check's summary line: its verdict, its bound, its executions, its
# time) into docs/checker.md, between the checker-counts markers, and the
# examples' lines and a data race's report into docs/checking-your-code.md.
# The counts are the same on every run and machine; the times are this
# machine's. Run it after a change to a scenario, an example, the checker's
# exploration or its reports.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

zylo_need_build_tools
zylo_need_packages libgtest-dev
zylo_build default >/dev/null

programs=(tests/interleave/interleave_test examples/check/work_queue_test
  examples/check/handoff_test examples/check/std_queue_test examples/check/instrumented_test)
lines=$ZYLO_ROOT/build/default/checker-counts.txt
: >"$lines"
for program in "${programs[@]}"; do
  zylo_say "Running $program"
  # The random search's lines (a run number, chances) are left out: they
  # measure luck, not the exploration.
  "$ZYLO_ROOT/build/default/$program" | grep '^zylo::check: ' |
    grep -v -e 'random runs' -e 'found at run' >>"$lines" || true
done

# One row per check: its name, its verdict with the bound that cut it, its
# executions and its time, from lines such as
#   zylo::check: <name>: passed, every execution within the bounds explored;
#   cut by preemptions 2 (99522 executions, 4.21 s)
table=$(awk '
  function commas(n,  s) { s = ""; while (n >= 1000) { s = sprintf(",%03d", n % 1000) s; n = int(n / 1000) } return n s }
  {
    sub(/^zylo::check: /, "")
    name = $0; sub(/: .*/, "", name)
    rest = substr($0, length(name) + 3)
    match(rest, /\(([0-9]+) executions?, ([0-9.]+) s\)/)
    figures = substr(rest, RSTART + 1, RLENGTH - 2)
    verdict = substr(rest, 1, RSTART - 2)
    split(figures, parts, /[ ,]+/)
    executions += parts[1]; seconds += parts[3]
    printf "| `%s` | %s | %s | %s s |\n", name, verdict, commas(parts[1]), parts[3]
  }
  END {
    printf "\nIn all %s executions in %.1f s: %s executions a second.\n",
           commas(executions), seconds, commas(int(executions / seconds))
  }' "$lines")

# replace_block page marker text: puts `text` between the page's
# <!-- marker:begin --> and <!-- marker:end --> lines.
replace_block() {
  local page=$ZYLO_ROOT/$1 begin="<!-- $2:begin -->" end="<!-- $2:end -->"
  grep -qF "$begin" "$page" && grep -qF "$end" "$page" || {
    echo "$1 has no $begin ... $end block" >&2
    exit 1
  }
  {
    sed "/$begin/q" "$page"
    printf '\n%s\n\n' "$3"
    sed -n "/$end/,\$p" "$page"
  } >"$page.new"
  mv "$page.new" "$page"
}

model=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)
replace_block docs/checker.md checker-counts "Measured $(date -u +%F) with one process at a time \
on $(nproc) processors (${model:-unknown}).

| Check | Verdict | Executions | Time |
| --- | --- | ---: | ---: |
$table"

# The examples' summary lines as they print them, for the users' page.
verdicts=$(grep -E '^zylo::check: (work queue|hand-off|std queue|published flag|lazy init|pipeline|lock-free stack)' \
  "$lines" | sed 's/^/    /')
replace_block docs/checking-your-code.md example-verdicts "$verdicts"

# A data race's report as the relaxed-flag example prints it: its summary
# line, the message naming both accesses, the trace and the replay command,
# with the program's path as a user would type it.
program=$ZYLO_ROOT/build/default/examples/check/instrumented_test
race=$("$program" --gtest_filter='*publishedflagrelaxedstore*' |
  sed -n '/^zylo::check: published flag, relaxed store:/,/ZYLO_CHECK_REPLAY=/p' |
  sed "s|$program|./instrumented_test|; s/^/    /")
replace_block docs/checking-your-code.md race-report "$race"
zylo_say "Counts written to docs/checker.md and docs/checking-your-code.md"
