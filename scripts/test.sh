#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The libzylo_common authors
# SPDX-License-Identifier: Apache-2.0
# Builds and runs the whole test suite, stage by stage; docs/testing.md says
# what each stage does. Installs, with apt-get, what is missing of the
# packages that docs/testing.md lists (a test holds that list to the
# zylo_need_packages calls of this script and those it runs).
#
#   ./scripts/test.sh                 every stage, in order (what CI runs)
#   ./scripts/test.sh --list          the stages, one line each
#   ./scripts/test.sh --only a[,b]    just those stages, in their usual order,
#                                     with what they need installed
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

# The stages in the order they run: a name, then what the stage does. Each
# has a function stage_<name> below that installs what it needs.
ZYLO_STAGES=(
  "format:the layout of the sources (clang-format) and their copyright and licence lines"
  "default:the suite built with g++ (preset default), the ABI check included"
  "clang:the suite built with clang (preset clang)"
  "debug:the checker's tests and examples built without optimisation (preset debug)"
  "libcxx:the suite on clang and libc++ (preset libcxx), then the C++ runtime matrix"
  "tidy:static analysis of the library, the checker and the test layers with clang-tidy"
  "asan:the suite under AddressSanitizer and UndefinedBehaviorSanitizer (preset asan)"
  "tsan:the suite under ThreadSanitizer (preset tsan)"
  "arm64:the suite on arm64 under qemu, with g++ and with libc++, and the Android build"
  "consumer:the installed package used by a consumer project (CMake, pkg-config, source tree), and the pages' build commands run as written"
  "bench:every benchmark case run once, the checker's too, as a check"
)

# The sources keep the layout of .clang-format; a stray one fails here first.
stage_format() {
  zylo_need_packages clang-format
  zylo_say "Checking the layout of the sources with clang-format"
  find include src check tests examples bench -name '*.cpp' -o -name '*.h' | sort |
    xargs clang-format --dry-run --Werror

  # Every source file names its copyright holder and its licence in its first
  # lines (after a shebang, if it has one): the copyright line, then at once
  # the licence line, in the file's comment syntax.
  zylo_say "Checking that every source file carries its SPDX copyright and licence lines"
  local unlicensed
  unlicensed=$(find CMakeLists.txt include src check tests examples bench scripts cmake .ci \
    \( -name '*.cpp' -o -name '*.h' -o -name '*.sh' -o -name '*.py' -o -name '*.cmake' \
    -o -name '*.in' -o -name '*.map' -o -name CMakeLists.txt -o -path .ci/run \) -print |
    sort | while read -r file; do
      head -n 4 "$file" | grep -A1 'SPDX-FileCopyrightText: 2026 The libzylo_common authors' |
        grep -q 'SPDX-License-Identifier: Apache-2.0' || echo "$file"
    done)
  if [ -n "$unlicensed" ]; then
    echo "no SPDX-FileCopyrightText line followed by an SPDX-License-Identifier line in:" >&2
    echo "$unlicensed" >&2
    exit 1
  fi
}

# The suite with g++; abidiff holds every build's library to the ABI of the
# last release.
stage_default() {
  zylo_need_packages libgtest-dev abigail-tools
  zylo_test default
}

# The same suite built with clang, the compiler the Android NDK uses, which
# accepts and warns about some code differently from g++.
stage_clang() {
  zylo_need_packages clang
  zylo_test clang
}

# The checker's tests and examples unoptimised: there the inline functions
# that the checker's own code shares with code built for the check (an
# atomic's members, a container's) stay out of line, and the linker keeps
# one copy of each, possibly the instrumented one, so the checker's own work
# must stay out of the executions it explores.
stage_debug() {
  zylo_need_packages libgtest-dev
  zylo_build debug
  ctest --preset debug -j "$(zylo_jobs)"
}

# The suite on libc++, the C++ runtime an Android app's native code uses,
# with GoogleTest compiled from Debian's sources for it (the packaged build is
# for libstdc++). Then what a caller catches from an Init out of heap, for
# each pairing of the library's runtime with the caller's.
stage_libcxx() {
  zylo_need_libcxx_tools
  zylo_test libcxx
  ./scripts/runtime_matrix.sh
}

# Static analysis with the checks in .clang-tidy, over the library, the
# checker and the test layers' own code (their headers through the sources
# that include them); any finding fails. It needs only the compile commands, so the tree is
# configured, not built.
stage_tidy() {
  zylo_need_packages clang clang-tidy
  zylo_say "Static analysis with clang-tidy"
  # shellcheck disable=SC2046
  cmake -S . -B build/clang-tidy -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
    $(zylo_cmake_args) >/dev/null
  local tidy_sources
  shopt -s nullglob
  tidy_sources=(src/*.cpp src/*/*.cpp check/src/*.cpp check/src/*/*.cpp tests/fault/*.cpp tests/support/*.cpp tests/interleave/*.cpp)
  shopt -u nullglob
  printf '%s\n' "${tidy_sources[@]}" |
    xargs -P "$(zylo_jobs)" -n 1 clang-tidy -p build/clang-tidy --quiet 2>&1 |
    { grep -v '^[0-9]* warnings\? generated\.$' || true; }
}

# The same suite under AddressSanitizer with UndefinedBehaviorSanitizer
# (leaks included). g++ brings the runtimes; they are named here so that a
# missing one is installed, not guessed at.
stage_asan() {
  zylo_need_packages libasan8 libubsan1
  zylo_test asan
}

# ThreadSanitizer's runtime comes with g++ too.
stage_tsan() {
  zylo_need_packages libtsan2
  zylo_test tsan
}

# The same suite cross-built for 64-bit Arm and run under qemu, then the
# Android build checked with a stand-in for the NDK toolchain. It adds arm64 to
# dpkg's architectures: ZYLO_SKIP_ARM64=1 leaves it out, except in CI.
stage_arm64() {
  if [ "${ZYLO_SKIP_ARM64:-0}" = 1 ] && [ "${CI:-}" != true ]; then
    zylo_say "Skipping the arm64 stage (ZYLO_SKIP_ARM64=1)"
  else
    ./scripts/test_arm64.sh
  fi
}

# Installs into a scratch prefix and builds a consumer project against it,
# then runs the pages' build commands as written.
stage_consumer() {
  ./scripts/consumer_test.sh
  ./scripts/doc_commands_test.sh
}

# The benchmarks, built and run once each, briefly: fails on a lost increment,
# a wrong count of barrier rounds, or an allocation or a log line in a measured
# loop; then the checker's benchmarks, each exploration once, which fail on
# an exploration that does not pass. It asserts no timing.
stage_bench() {
  zylo_need_packages libbenchmark-dev libuv1-dev pkgconf
  ./scripts/bench.sh --smoke
  ./scripts/checker_bench.sh --smoke
}

stage_names() {
  local stage
  for stage in "${ZYLO_STAGES[@]}"; do echo "${stage%%:*}"; done
}

list_stages() {
  local stage
  for stage in "${ZYLO_STAGES[@]}"; do printf '%-10s %s\n' "${stage%%:*}" "${stage#*:}"; done
}

usage() {
  echo "usage: $0 [--list | --only STAGE[,STAGE...]]" >&2
  exit 2
}

only=""
case "${1:-}" in
  "") ;;
  --list)
    list_stages
    exit 0
    ;;
  --only)
    [ $# -eq 2 ] || usage
    only=$2
    ;;
  --only=*) only=${1#--only=} ;;
  *) usage ;;
esac

selected=()
if [ -z "$only" ]; then
  mapfile -t selected < <(stage_names)
else
  IFS=, read -r -a wanted <<<"$only"
  for name in "${wanted[@]}"; do
    if ! stage_names | grep -qx -- "$name"; then
      echo "no stage '$name'; the stages are:" >&2
      list_stages >&2
      exit 2
    fi
  done
  # In their usual order, whatever order they were asked in.
  while read -r name; do
    for want in "${wanted[@]}"; do
      if [ "$want" = "$name" ]; then
        selected+=("$name")
        break
      fi
    done
  done < <(stage_names)
fi

zylo_need_build_tools
for name in "${selected[@]}"; do
  "stage_$name"
done

if [ -z "$only" ]; then
  zylo_say "All tests passed"
else
  zylo_say "Stages passed: ${selected[*]}"
fi
