#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The libzylo_common authors
# SPDX-License-Identifier: Apache-2.0
# Writes every sample of the checker's output on the pages from a run of the
# program it belongs to, between the pages' <!-- name:begin --> and
# <!-- name:end --> markers:
#   docs/checker.md             checker-counts: each check's summary line
#                               (verdict, bound, executions, time) as a table
#   docs/checking-your-code.md  first-check-source, first-check-report (the
#                               page's first check and what it prints),
#                               random-search-line, race-report,
#                               example-verdicts, litmus-table,
#                               memory-model-costs, livelock-report
#   README.md                   handoff-source, first-check-source,
#                               first-check-report
# A source sample is the program's file without its opening comment. The
# counts are the same on every run and machine; the seconds are this
# machine's. Run it after a change to a scenario, an example, the checker's
# exploration or its reports.
#
#   ./scripts/checker_counts.sh               builds build/default, writes the pages
#   ./scripts/checker_counts.sh --check DIR   writes copies of the pages from the
#                                             programs built in DIR and fails, with a
#                                             diff, where the pages' samples differ
#                                             (seconds, dates and the machine aside)
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

PAGES=(README.md docs/checker.md docs/checking-your-code.md)

if [ "${1:-}" = --check ]; then
  [ $# -eq 2 ] || {
    echo "usage: $0 [--check BUILD_DIR]" >&2
    exit 2
  }
  build=$(cd "$2" && pwd)
  out=$(mktemp -d)
  trap 'rm -rf "$out"' EXIT
  mkdir -p "$out/docs"
  for page in "${PAGES[@]}"; do cp "$page" "$out/$page"; done
else
  zylo_need_build_tools
  zylo_need_packages libgtest-dev
  zylo_build default >/dev/null
  build=$ZYLO_ROOT/build/default
  out=$ZYLO_ROOT
fi

# replace_block page marker text: puts `text` between the page's
# <!-- marker:begin --> and <!-- marker:end --> lines, in the copy being
# written.
replace_block() {
  local page=$out/$1 begin="<!-- $2:begin -->" end="<!-- $2:end -->"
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

# source_sample file: the file as a C++ code block, without the comment it
# opens with (its licence lines and what it is for).
source_sample() {
  printf '```cpp\n'
  awk 'opening && /^\/\// { next } opening && /^$/ { opening = 0; next } { opening = 0; print }' \
    opening=1 "$1"
  printf '```'
}

# report_sample program name [args...]: what the program prints for the check
# called `name`, from its summary line to the replay command, with the
# program's path as a user would type it, indented as a code block.
report_sample() {
  local program=$build/$1 name=$2
  shift 2
  # A program whose check fails, as the first check's does, exits non-zero.
  { "$program" "$@" || true; } | sed -n "/^zylo::check: $name:/,/ZYLO_CHECK_REPLAY=/p" |
    sed "s|$program|./$(basename "$program")|; s/^/    /"
}

# Every check's summary line. The interleaving scenarios' comparisons of the
# two searches (SearchOutcomes) explore quietly, and take most of the
# program's time: they are left out. So are the random search's lines (a run
# number, chances): they measure luck, not the exploration.
programs=("tests/interleave/interleave_test --gtest_filter=-*SearchOutcomes*"
  examples/check/work_queue_test examples/check/handoff_test examples/check/std_queue_test
  examples/check/instrumented_test)
lines=$out/checker-counts.txt
: >"$lines"
for program in "${programs[@]}"; do
  # shellcheck disable=SC2086
  set -- $program
  "$build/$1" "${@:2}" | grep '^zylo::check: ' |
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

model=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)
replace_block docs/checker.md checker-counts "Measured $(date -u +%F) with one process at a time \
on $(nproc) processors (${model:-unknown}).

| Check | Verdict | Executions | Time |
| --- | --- | ---: | ---: |
$table"

# The examples' summary lines as they print them, for the users' page.
verdicts=$(grep -E '^zylo::check: (work queue|hand-off|std queue|published flag|lazy init|pipeline|lock-free stack|flag published|seqlock|Peterson|reference count)' \
  "$lines" | grep -v ', sequentially consistent: ' | sed 's/^/    /')
replace_block docs/checking-your-code.md example-verdicts "$verdicts"

# The examples built for the check under each memory model: the executions
# each takes, from the summary lines of the same run.
costs=$(awk '
  function executions(line) { match(line, /\(([0-9]+) executions?/); return substr(line, RSTART + 1, RLENGTH - 1) + 0 }
  /^zylo::check: / {
    name = $0; sub(/^zylo::check: /, "", name); sub(/: .*/, "", name)
    if (name ~ /, sequentially consistent$/) { sub(/, sequentially consistent$/, "", name); sc[name] = executions($0) }
    else { cxx[name] = executions($0); order[++n] = name }
  }
  END {
    for (i = 1; i <= n; ++i) if (order[i] in sc)
      printf "| %s | %d | %d |\n", order[i], cxx[order[i]], sc[order[i]]
  }' "$lines")
replace_block docs/checking-your-code.md memory-model-costs "| Example | C++ model | Sequentially consistent |
| --- | ---: | ---: |
$costs"
rm "$lines"

# The litmus tests, each in each order: whether the C++ model allows its weak
# outcome, whether the check explored it, and the executions under each
# model, from the lines the litmus test program prints.
litmus=$("$build/tests/check/litmus_test" --gtest_filter='*AreThoseTheModelAllows*' | awk '
  BEGIN {
    split("SB MP LB IRIW 2+2W R S", tests, " ")
    split("relaxed|acquire release|seq_cst|seq_cst fences", orders, "|")
    what["SB"] = "SB: store x, load y; store y, load x | both loads 0"
    what["MP"] = "MP: store data, store flag; load flag, load data | flag 1, data 0"
    what["LB"] = "LB: load x, store y; load y, store x | both loads 1"
    what["IRIW"] = "IRIW: two writers, two readers in opposite orders | the readers disagree"
    what["2+2W"] = "2+2W: store x, store y; store y, store x | each first store last"
    what["R"] = "R: store x, store y; store y, load x | y'"'"'s first store last, x 0"
    what["S"] = "S: store x 2, store y; load y, store x 1 | y 1, x 2 last"
  }
  /^litmus: / {
    sub(/^litmus: /, "")
    split($0, parts, /: /)
    split(parts[2], f, /, /)
    cell[parts[1]] = f[1] ", " f[2] "; " f[3] " (" f[4] ")"
  }
  END {
    for (t = 1; t <= 7; ++t) {
      row = "| " what[tests[t]]
      for (o = 1; o <= 4; ++o) {
        key = tests[t] ", " orders[o]
        if (!(key in cell)) { print "no litmus line for " key > "/dev/stderr"; exit 1 }
        row = row " | " cell[key]
      }
      print row " |"
    }
  }')
replace_block docs/checking-your-code.md litmus-table "| Test | Weak outcome | relaxed | release/acquire | seq_cst | relaxed, seq_cst fences |
|---|---|---|---|---|---|
$litmus"

# The pages' first check, and what it prints: its source and its report on
# the users' page and in the README alike.
first_source=$(source_sample examples/check/first_check_test.cpp)
first_report=$(report_sample examples/check/first_check_test hand-off)
for page in README.md docs/checking-your-code.md; do
  replace_block "$page" first-check-source "$first_source"
  replace_block "$page" first-check-report "$first_report"
done
replace_block README.md handoff-source "$(source_sample examples/handoff.cpp)"

# The random search's line for the examples' work queue without a bug.
random=$("$build/examples/check/work_queue_test" --gtest_filter='*PassesTheRandomSearch*' |
  grep '^zylo::check: work queue, random search:' | sed 's/^/    /')
replace_block docs/checking-your-code.md random-search-line "$random"

# A livelock's report as the flag example that never sets it prints it.
replace_block docs/checking-your-code.md livelock-report "$(report_sample \
  examples/check/instrumented_test 'published flag, never set' \
  --gtest_filter='*publishedflagneverset*')"

# A data race's report as the relaxed-flag example prints it.
replace_block docs/checking-your-code.md race-report "$(report_sample \
  examples/check/instrumented_test 'published flag, relaxed store' \
  --gtest_filter='*publishedflagrelaxedstore*')"

if [ "$out" = "$ZYLO_ROOT" ]; then
  zylo_say "Samples written to ${PAGES[*]}"
  exit 0
fi

# What may differ between two runs: real seconds, the day and the machine
# the counts were measured on, and the rate that follows from the seconds.
normalise() {
  sed -E -e 's/(executions?, )[0-9.]+ s\)/\1… s)/g' -e 's/\| [0-9.]+ s \|$/| … s |/' \
    -e 's/^Measured .* with one process at a time on .*$/Measured … with one process at a time on …/' \
    -e 's/^(In all [0-9,]+ executions in )[0-9.]+ s: [0-9,]+ /\1… s: … /' "$1"
}

stale=0
for page in "${PAGES[@]}"; do
  if ! diff -u --label "$page (as written)" --label "$page (from a run of $build)" \
    <(normalise "$page") <(normalise "$out/$page"); then
    stale=1
  fi
done
if [ "$stale" -ne 0 ]; then
  echo "The samples above differ from what the programs print now:" \
    "run ./scripts/checker_counts.sh to write them again." >&2
  exit 1
fi
echo "Every sample on ${PAGES[*]} is what its program prints."
