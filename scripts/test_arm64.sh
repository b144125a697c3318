#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The libzylo_common authors
# SPDX-License-Identifier: Apache-2.0
# The whole test suite on 64-bit Arm: cross-built with Debian's aarch64 tools
# and run under qemu's user-mode emulator (preset arm64), then a check of the
# Android branch of the build with a stand-in for the NDK toolchain. Adds
# arm64 to dpkg's architectures and installs, with apt-get, what is missing
# (the cross compiler, qemu-user, and the arm64 liblog and GoogleTest).
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

zylo_need_build_tools
zylo_need_arm64_tools
zylo_test arm64

# The same suite with clang and libc++, as an Android app builds it. Debian's
# arm64 libc++ cannot be installed beside the host's (both put their
# libraries in /usr/lib/llvm-<version>/lib), so its packages are downloaded
# and unpacked into build/libcxx-arm64 instead; the headers, the same in both,
# are the host's.
zylo_need_libcxx_tools
llvm=$(clang++ -dumpversion | cut -d. -f1)
libcxx=$ZYLO_ROOT/build/libcxx-arm64
libcxx_libdir=$libcxx/root/usr/lib/llvm-$llvm/lib
if [ ! -e "$libcxx_libdir/libc++.so" ]; then
  packages=()
  for name in "libc++1-$llvm" "libc++-$llvm-dev" "libc++abi1-$llvm" "libc++abi-$llvm-dev" \
    "libunwind-$llvm" "libunwind-$llvm-dev"; do
    packages+=("$name:arm64")
  done
  zylo_say "Unpacking into build/libcxx-arm64, not installing: ${packages[*]}"
  rm -rf "$libcxx"
  mkdir -p "$libcxx/debs"
  (cd "$libcxx/debs" && apt-get download "${packages[@]}") >"$libcxx/download.log" 2>&1 ||
    { echo "apt-get download failed; its output: $libcxx/download.log" >&2; exit 1; }
  for deb in "$libcxx"/debs/*.deb; do dpkg-deb -x "$deb" "$libcxx/root"; done
fi
zylo_test arm64-libcxx -DZYLO_LIBCXX_ARM64_LIBDIR="$libcxx_libdir"

# The Android branch: the toolchain in tests/android_build sets ANDROID and
# puts the arm64 liblog where the NDK's would be, in the compiler's own
# search folders. The build must link it by its plain name, record no host
# folder, leave the tests out, and give an unversioned library that exports
# the same symbols (tests/exported_symbols.txt), with the same ELF protections.
zylo_say "Checking the Android build with a stand-in for the NDK toolchain"
work=$ZYLO_ROOT/build/android-standin
rm -rf "$work"
# shellcheck disable=SC2046
cmake -S . -B "$work" $(zylo_cmake_args) \
  -DCMAKE_TOOLCHAIN_FILE="$ZYLO_ROOT/tests/android_build/toolchain.cmake"
cmake --build "$work" -j "$(zylo_jobs)"
cmake --install "$work" --prefix "$work/prefix" >/dev/null

android_fail() {
  echo "Android build: $*" >&2
  exit 1
}
lib=$work/prefix/lib/libzylo_common.so
if [ ! -f "$lib" ] || [ -L "$lib" ]; then android_fail "libzylo_common.so is not a plain file"; fi
versioned=$(find "$work/prefix" -name 'libzylo_common.so.*')
[ -z "$versioned" ] || android_fail "versioned files installed: $versioned"
dynamic=$(aarch64-linux-gnu-readelf -d "$lib")
grep -q 'SONAME.*\[libzylo_common\.so\]' <<<"$dynamic" || android_fail "soname is not libzylo_common.so"
! grep -Eq 'RUNPATH|RPATH' <<<"$dynamic" || android_fail "a run path is recorded: $(grep -E 'R(UN)?PATH' <<<"$dynamic")"
link=$(cat "$work/CMakeFiles/zylo_common.dir/link.txt")
grep -Eq '(^| )-llog( |$)' <<<"$link" || android_fail "the log library is not linked as -llog"
! grep -q 'liblog\.so' <<<"$link" || android_fail "the log library is linked by its host path"
! grep -q ZYLO_ANDROID_LOG_LIBRARY "$work/CMakeCache.txt" || android_fail "the host log library was searched for"
[ ! -e "$work/tests" ] || android_fail "the test suite was configured"
cmake -DNM=aarch64-linux-gnu-nm -DLIBRARY="$lib" -DEXPECTED="$ZYLO_ROOT/tests/exported_symbols.txt" \
  -P tests/check_exports.cmake
cmake -DREADELF=aarch64-linux-gnu-readelf -DLIBRARY="$lib" -P tests/check_elf.cmake

# The C++ runtime an app picks: one warning, at configure time, for each
# choice that breaks the typed catch of std::bad_alloc, and none for
# c++_shared; the configure succeeds either way.
for stl in c++_static none system c++_shared; do
  rm -rf "$work-stl"
  output=$(cmake -S . -B "$work-stl" -DANDROID_STL="$stl" \
    -DCMAKE_TOOLCHAIN_FILE="$ZYLO_ROOT/tests/android_build/toolchain.cmake" 2>&1) ||
    android_fail "the configure with ANDROID_STL=$stl failed"
  warnings=$(grep -c 'CMake Warning at cmake/AndroidRuntime.cmake' <<<"$output" || true)
  expected=1
  [ "$stl" = c++_shared ] && expected=0
  [ "$warnings" -eq "$expected" ] ||
    android_fail "ANDROID_STL=$stl gave $warnings warnings about the C++ runtime, not $expected"
done
rm -rf "$work-stl"

zylo_say "arm64 tests passed"
