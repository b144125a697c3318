#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The libzylo_common authors
# SPDX-License-Identifier: Apache-2.0
# Installs the library into a scratch prefix and builds the small consumer
# project in tests/consumer against it, with CMake's find_package (the
# component `check` included) and with pkg-config (zylo_common, zylo_check
# and zylo_check_instrumented), then from the source tree with
# add_subdirectory and FetchContent. Each way also builds and runs the
# checker's hand-off example, and a program built for the check
# (tests/consumer/instrumented.cpp), whose lost update must be found and its
# fixed twin pass. The installed library must keep its ELF protections (see
# tests/check_elf.cmake), and each consumer program runs and must use the
# soname libzylo_common.so.1. Installs, with apt-get, what is missing (the
# build tools and pkgconf).
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

zylo_need_build_tools
zylo_need_packages pkgconf

work=$ZYLO_ROOT/build/consumer
prefix=$work/prefix
consumer=$ZYLO_ROOT/tests/consumer
rm -rf "$work"

# check_consumer program: runs it as a user would, with no library path set,
# and checks that it links the library by its versioned soname.
check_consumer() {
  env -u LD_LIBRARY_PATH "$1"
  if ! readelf -d "$1" | grep -q 'NEEDED.*\[libzylo_common\.so\.1\]'; then
    echo "$1 does not link libzylo_common.so.1:" >&2
    readelf -d "$1" | grep NEEDED >&2
    return 1
  fi
}

# check_instrumented program: runs a program built for the check as
# check_consumer does; it must link no sanitizer runtime and define the heap
# calls in its dynamic symbol table, where the C library's and the C++
# runtime's calls find them.
check_instrumented() {
  check_consumer "$1"
  local needed symbols
  needed=$(readelf -d "$1" | grep NEEDED)
  symbols=$(nm -D --defined-only "$1")
  if grep -q 'san\.so' <<<"$needed"; then
    echo "$1 links a sanitizer runtime:" >&2
    echo "$needed" >&2
    return 1
  fi
  if ! grep -qw malloc <<<"$symbols"; then
    echo "$1 does not define malloc: the heap bookkeeping is not linked" >&2
    return 1
  fi
}

zylo_say "Consumer test: installing into $prefix"
# shellcheck disable=SC2046
cmake -S . -B "$work/library" $(zylo_cmake_args) \
  -DZYLO_BUILD_TESTS=OFF -DZYLO_BUILD_EXAMPLES=OFF
cmake --build "$work/library" -j "$(zylo_jobs)"
# The prefix is given only now, as packagers do, so nothing installed may
# depend on the prefix known at configure time.
cmake --install "$work/library" --prefix "$prefix"
# The installed copy keeps the build's protections, and its RUNPATH has no
# empty and no relative entry, either of which would make the loader search
# the current folder of every program that uses the library.
cmake -DREADELF=readelf -DLIBRARY="$(readlink -f "$prefix/lib/libzylo_common.so")" \
  -P tests/check_elf.cmake
# Nothing below may need the build tree.
rm -rf "$work/library"

zylo_say "Consumer test: find_package against the installed package"
cmake -S "$consumer" -B "$work/package" -DCMAKE_PREFIX_PATH="$prefix"
cmake --build "$work/package"
check_consumer "$work/package/zylo_consumer"
check_consumer "$work/package/zylo_check_consumer"
check_instrumented "$work/package/zylo_instrumented_consumer"

zylo_say "Consumer test: pkg-config against the installed package"
export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
# The installed files carry the tree's version, which lives in project() alone.
version=$(sed -n 's/^project(zylo_common VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)
pc_version=$(pkg-config --modversion zylo_common)
if [ "$pc_version" != "$version" ] || [ ! -f "$prefix/lib/libzylo_common.so.$version" ]; then
  echo "the install does not carry version $version (pkg-config says $pc_version):" >&2
  ls "$prefix/lib" >&2
  exit 1
fi
pc_libdir=$(pkg-config --variable=libdir zylo_common)
# shellcheck disable=SC2046
c++ -std=c++17 -Wall -Wextra -Wpedantic -Werror "$consumer/main.cpp" \
  $(pkg-config --cflags --libs zylo_common) -Wl,-rpath,"$pc_libdir" -o "$work/pkgconfig_consumer"
check_consumer "$work/pkgconfig_consumer"
# shellcheck disable=SC2046
c++ -std=c++17 -Wall -Wextra -Wpedantic -Werror examples/check/handoff_test.cpp \
  $(pkg-config --cflags --libs zylo_check) -lgtest -lgtest_main -Wl,-rpath,"$pc_libdir" \
  -o "$work/pkgconfig_check_consumer"
check_consumer "$work/pkgconfig_check_consumer"
# Built for the check: compiled with the instrumentation, linked without it,
# in two steps, since one command with both flags links the sanitizer's
# runtime. g++ warns that it does not instrument fences: -Wno-tsan.
# shellcheck disable=SC2046
c++ -std=c++17 -Wall -Wextra -Wpedantic -Werror -Wno-tsan \
  $(pkg-config --cflags zylo_check_instrumented) -c "$consumer/instrumented.cpp" \
  -o "$work/instrumented.o"
# shellcheck disable=SC2046
c++ "$work/instrumented.o" $(pkg-config --libs zylo_check_instrumented) \
  -Wl,-rpath,"$pc_libdir" -o "$work/pkgconfig_instrumented_consumer"
check_instrumented "$work/pkgconfig_instrumented_consumer"

for mode in subdirectory fetchcontent; do
  zylo_say "Consumer test: the source tree through $mode"
  cmake -S "$consumer" -B "$work/$mode" -DZYLO_CONSUMER_MODE=$mode -DZYLO_SOURCE_DIR="$ZYLO_ROOT"
  cmake --build "$work/$mode" -j "$(zylo_jobs)"
  check_consumer "$work/$mode/zylo_consumer"
  check_consumer "$work/$mode/zylo_check_consumer"
  check_instrumented "$work/$mode/zylo_instrumented_consumer"
done

zylo_say "Consumer test passed"
