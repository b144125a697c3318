#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The libzylo_common authors
# SPDX-License-Identifier: Apache-2.0
# Measures which lines and branches of the library the test suite reaches:
# builds the library and the suite with gcov's instrumentation (g++
# --coverage, unoptimised, so that each line keeps its own code), runs the
# whole suite, and has gcovr write
#
#   build/coverage/html/index.html   the report, with every source file of
#                                    src/ line by line
#   build/coverage/uncovered.txt     per file, the lines no test reaches
#
# then prints one line: the line and branch coverage of src/. It sets no
# threshold and fails only when the build or a test does; it is a tool for
# finding code that no test reaches. Branches that only the compiler's
# exception handling takes are left out of the count.
#
# Installs, with apt-get, what is missing: the build tools, GoogleTest and
# gcovr.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

zylo_need_build_tools
zylo_need_packages libgtest-dev gcovr

work=$ZYLO_ROOT/build/coverage
zylo_say "Building with coverage ($work)"
# The counters of an earlier run would add to this one's.
if [ -d "$work" ]; then find "$work" -name '*.gcda' -delete; fi
# The counters are updated atomically: the tests run many threads through the
# same lines, and plain increments lose counts (or wrap them negative).
# shellcheck disable=SC2046
cmake -S "$ZYLO_ROOT" -B "$work" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=g++ \
  -DCMAKE_CXX_FLAGS="--coverage -fprofile-update=atomic" -DCMAKE_EXE_LINKER_FLAGS=--coverage \
  -DCMAKE_SHARED_LINKER_FLAGS=--coverage -DZYLO_BUILD_EXAMPLES=OFF $(zylo_cmake_args)
cmake --build "$work" -j "$(zylo_jobs)"

zylo_say "Running the test suite"
ctest --test-dir "$work" -j "$(zylo_jobs)" --output-on-failure --no-tests=error --timeout 300

zylo_say "Writing the coverage report"
rm -rf "$work/html"
mkdir -p "$work/html"
gcovr_args=(--root "$ZYLO_ROOT" --filter "$ZYLO_ROOT/src/" --exclude-throw-branches
  --exclude-unreachable-branches "$work")
gcovr "${gcovr_args[@]}" --html-details "$work/html/index.html" --html-title "libzylo_common"
gcovr "${gcovr_args[@]}" --output "$work/uncovered.txt"
summary=$(gcovr "${gcovr_args[@]}" --print-summary --output /dev/null)
echo "Report: $work/html/index.html; uncovered lines: $work/uncovered.txt"
awk '/^lines:/ { sub(/^lines: /, ""); lines = $0 }
     /^branches:/ { sub(/^branches: /, ""); branches = $0 }
     END { printf "Coverage of src/: lines %s, branches %s\n", lines, branches }' <<<"$summary"
