#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds and runs the whole test suite. Installs, with apt-get, what is
# missing (cmake, make, g++, clang, android-liblog-dev, googletest, pkgconf, and for
# the arm64 stage the cross compiler, qemu-user and arm64 libraries).
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

zylo_need_build_tools

# The sources keep the layout of .clang-format; a stray one fails here first.
zylo_need_packages clang-format
zylo_say "Checking the layout of the sources with clang-format"
find include src check tests examples bench -name '*.cpp' -o -name '*.h' | sort |
  xargs clang-format --dry-run --Werror

# Every source file names its licence in one of its first lines.
zylo_say "Checking that every source file carries its SPDX licence line"
unlicensed=$(find CMakeLists.txt include src check tests examples bench scripts cmake .ci \
  \( -name '*.cpp' -o -name '*.h' -o -name '*.sh' -o -name '*.py' -o -name '*.cmake' \
  -o -name '*.in' -o -name '*.map' -o -name CMakeLists.txt -o -path .ci/run \) -print |
  sort | while read -r file; do
    head -n 3 "$file" | grep -q 'SPDX-License-Identifier: Apache-2.0' || echo "$file"
  done)
if [ -n "$unlicensed" ]; then
  echo "no SPDX-License-Identifier line in:" >&2
  echo "$unlicensed" >&2
  exit 1
fi
zylo_need_packages libgtest-dev
zylo_test default

# The same suite built with clang, the compiler the Android NDK uses, which
# accepts and warns about some code differently from g++.
zylo_need_packages clang
zylo_test clang

# Static analysis with the checks in .clang-tidy, over the library, the
# checker and the test layers' own code (their headers through the sources that include
# them); any finding fails. It needs only the compile commands, so the tree is
# configured, not built.
zylo_need_packages clang-tidy
zylo_say "Static analysis with clang-tidy"
# shellcheck disable=SC2046
cmake -S . -B build/clang-tidy -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
  $(zylo_cmake_args) >/dev/null
shopt -s nullglob
tidy_sources=(src/*.cpp src/*/*.cpp check/src/*.cpp tests/fault/*.cpp tests/support/*.cpp tests/interleave/*.cpp)
shopt -u nullglob
printf '%s\n' "${tidy_sources[@]}" |
  xargs -P "$(zylo_jobs)" -n 1 clang-tidy -p build/clang-tidy --quiet 2>&1 |
  { grep -v '^[0-9]* warnings\? generated\.$' || true; }

# The same suite under AddressSanitizer with UndefinedBehaviorSanitizer
# (leaks included), then under ThreadSanitizer. g++ brings their runtimes;
# they are named here so that a missing one is installed, not guessed at.
zylo_need_packages libasan8 libubsan1 libtsan2
zylo_test asan
zylo_test tsan

# The same suite cross-built for 64-bit Arm and run under qemu, then the
# Android build checked with a stand-in for the NDK toolchain. It adds arm64 to
# dpkg's architectures: ZYLO_SKIP_ARM64=1 leaves it out, except in CI.
if [ "${ZYLO_SKIP_ARM64:-0}" = 1 ] && [ "${CI:-}" != true ]; then
  zylo_say "Skipping the arm64 stage (ZYLO_SKIP_ARM64=1)"
else
  ./scripts/test_arm64.sh
fi

# Installs into a scratch prefix and builds a consumer project against it.
./scripts/consumer_test.sh

# The benchmarks, built and run once each, briefly: fails on a lost increment,
# a wrong count of barrier rounds, or an allocation or a log line in a measured
# loop. It asserts no timing.
zylo_need_packages libbenchmark-dev libuv1-dev pkgconf
./scripts/bench.sh --smoke

zylo_say "All tests passed"
