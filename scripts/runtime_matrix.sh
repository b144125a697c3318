#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The libzylo_common authors
# SPDX-License-Identifier: Apache-2.0
# What a caller catches when an Init runs out of heap, for each pairing of the
# C++ runtime inside the library with the caller's own: libstdc++ (shared),
# libc++ shared, and libc++ linked statically into the module, as an Android
# app's c++_shared and c++_static builds do. The library is built three ways
# with clang, a small caller (tests/runtime_matrix/caller.cpp) three ways
# against each, and every cell must match tests/runtime_matrix/expected.txt.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

zylo_need_build_tools
zylo_need_libcxx_tools

zylo_say "Runtime matrix: what a caller catches from an Init out of heap"
work=$ZYLO_ROOT/build/runtime-matrix
rm -rf "$work"
mkdir -p "$work"
runtimes=(libstdc++ libc++ libc++-static)

# The flags that select a runtime: the compiler's flag, and for a static
# runtime the link flag that puts it inside the module.
stdlib_flag() { if [ "$1" != libstdc++ ]; then echo "-stdlib=libc++"; fi; }
static_flag() { if [ "$1" = libc++-static ]; then echo "-static-libstdc++"; fi; }

# The runtime a module really loads, from its dynamic section: a static one
# leaves no entry, so the cell is what it claims to be.
loaded_runtime() {
  local needed
  needed=$(readelf -d "$1" | grep NEEDED)
  if grep -q 'libc++\.so' <<<"$needed"; then echo libc++
  elif grep -q 'libstdc++\.so' <<<"$needed"; then echo libstdc++
  else echo libc++-static; fi
}

matrix_fail() {
  echo "runtime matrix: $*" >&2
  exit 1
}

for lib in "${runtimes[@]}"; do
  # shellcheck disable=SC2046
  cmake -S . -B "$work/lib-$lib" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_CXX_FLAGS="$(stdlib_flag "$lib")" -DCMAKE_SHARED_LINKER_FLAGS="$(static_flag "$lib")" \
    -DZYLO_BUILD_TESTS=OFF -DZYLO_BUILD_EXAMPLES=OFF -DZYLO_INSTALL=OFF $(zylo_cmake_args) >/dev/null
  cmake --build "$work/lib-$lib" -j "$(zylo_jobs)" >/dev/null
  library=$work/lib-$lib/libzylo_common.so
  [ "$(loaded_runtime "$library")" = "$lib" ] || matrix_fail "the $lib library loads $(loaded_runtime "$library")"
done

actual=$work/actual.txt
: >"$actual"
for lib in "${runtimes[@]}"; do
  for caller in "${runtimes[@]}"; do
    program=$work/caller-$lib-$caller
    # shellcheck disable=SC2046
    clang++ -std=c++17 -O1 $(stdlib_flag "$caller") $(static_flag "$caller") -Wall -Wextra -Werror \
      -I include tests/runtime_matrix/caller.cpp -o "$program" \
      -L "$work/lib-$lib" -lzylo_common -Wl,-rpath,"$work/lib-$lib"
    [ "$(loaded_runtime "$program")" = "$caller" ] || matrix_fail "the $caller caller loads $(loaded_runtime "$program")"
    status=0
    output=$("$program" 2>&1) || status=$?
    caught=$(tail -n 1 <<<"$output")
    [ "$status" -eq 0 ] || caught="no handler: the program ended with status $status"
    printf '%s\t%s\t%s\n' "$lib" "$caller" "$caught" >>"$actual"
  done
done

printf '%-16s %-16s %s\n' "library's" "caller's" "what the caller catches"
while IFS=$'\t' read -r lib caller caught; do
  printf '%-16s %-16s %s\n' "$lib" "$caller" "$caught"
done <"$actual"

expected=tests/runtime_matrix/expected.txt
if ! diff <(grep -v '^#' "$expected") "$actual" >"$work/diff.txt"; then
  echo "runtime matrix: the cells differ from $expected (< expected, > now):" >&2
  cat "$work/diff.txt" >&2
  exit 1
fi
zylo_say "Runtime matrix passed"
