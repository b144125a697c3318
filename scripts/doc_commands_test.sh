#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The libzylo_common authors
# SPDX-License-Identifier: Apache-2.0
# Runs the build commands of the pages exactly as they are written, and then
# the programs they build. A command block is the code block after a
# <!-- build-command:NAME --> line; each runs in a scratch folder of its own
# (the tree's copy, for the commands that build the tree), with the sources
# it names put there:
#   README.md                   packages, by-hand, install, cmake-consumer,
#                               pkg-config
#   docs/checking-your-code.md  check-cmake, check-pkg-config,
#                               instrumented-cmake, instrumented-pkg-config
# README.md's quick-start block is run by scripts/pristine_test.sh, on a
# pristine system. Not run as written: the README's add_subdirectory and
# FetchContent lines, whose path, URL and tag are the reader's
# (scripts/consumer_test.sh builds both ways), and its Android NDK build,
# which needs the NDK (scripts/test_arm64.sh checks that branch). The install block installs into /opt/zylo, as the page
# says: the script runs in a mount namespace of its own with a scratch /opt,
# so nothing of the machine's /opt is seen or changed (where no namespace
# can be made, as in a chroot, only on a system with no /opt/zylo, which it
# removes at the end). A CMake block is the
# body of a CMakeLists.txt, configured with -DCMAKE_PREFIX_PATH=/opt/zylo as
# the README says. Every C++ sample of the pages must also compile against
# the install with -Wall -Wextra -Werror. Needs root (or sudo), for the
# namespace.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

work=$ZYLO_ROOT/build/doc-commands

if [ "${1:-}" != --inside ]; then
  zylo_need_build_tools
  zylo_need_packages pkgconf libgtest-dev git
  rm -rf "$work"
  mkdir -p "$work"
  # The tree's files as they are now, committed or not, without its build
  # folders: the commands that build the tree run in this copy.
  git -C "$ZYLO_ROOT" ls-files -z --cached --others --exclude-standard |
    (cd "$ZYLO_ROOT" && tar --null -T - -cf -) | tar -C "$work" --one-top-level=tree -xf -
  if zylo_as_root unshare --mount --propagation private true 2>/dev/null; then
    zylo_as_root unshare --mount --propagation private "$0" --inside
  else
    # No private mount namespace can be made here: in a chroot whose root is
    # no mount point (the pristine system's trial), unshare cannot change the
    # root's propagation. There /opt is the system's own, used only when it
    # holds no zylo of its own, and the install is removed at the end.
    if [ -e /opt/zylo ]; then
      echo "doc_commands_test.sh: /opt/zylo exists, and no mount namespace can hide it here: remove it, or run where unshare works" >&2
      exit 1
    fi
    zylo_as_root env ZYLO_DOC_COMMANDS_OPT=system "$0" --inside
  fi
  exit
fi

if [ "${ZYLO_DOC_COMMANDS_OPT:-}" = system ]; then
  trap 'rm -rf /opt/zylo' EXIT
else
  mount -t tmpfs zylo-doc-commands /opt
fi
# The pages' build commands name no job count; these bound them.
CMAKE_BUILD_PARALLEL_LEVEL=$(zylo_jobs)
CTEST_PARALLEL_LEVEL=$(zylo_jobs)
export CMAKE_BUILD_PARALLEL_LEVEL CTEST_PARALLEL_LEVEL
fixtures=$ZYLO_ROOT/tests/doc_commands

# run_block page name folder: runs the block's commands in the folder, as a
# user would paste them into a shell, stopping at the first that fails.
run_block() {
  zylo_say "$1, $2: running its commands in $3"
  zylo_doc_block "$1" "$2" | sed 's/^/    /'
  (cd "$3" && bash -euo pipefail -c "$(zylo_doc_block "$1" "$2")")
}

# cmake_block page name folder: the block as the project file of the folder,
# configured against the install and built.
cmake_block() {
  zylo_say "$1, $2: configuring and building it in $3"
  zylo_doc_block "$1" "$2" | sed 's/^/    /'
  {
    printf 'cmake_minimum_required(VERSION 3.20)\nproject(consumer CXX)\n\n'
    zylo_doc_block "$1" "$2"
  } >"$3/CMakeLists.txt"
  cmake -S "$3" -B "$3/build" -DCMAKE_PREFIX_PATH=/opt/zylo >/dev/null
  cmake --build "$3/build"
}

# scratch name file...: a new scratch folder holding the files given.
scratch() {
  local folder=$work/$1
  shift
  mkdir -p "$folder"
  [ $# -eq 0 ] || cp "$@" "$folder"
  echo "$folder"
}

# The first check has a planted bug: its program must start, find the bug and
# say so, and fail.
expect_first_check_fails() {
  local output status=0
  output=$(env -u LD_LIBRARY_PATH "$1" 2>&1) || status=$?
  if [ "$status" -eq 0 ] || ! grep -q '^zylo::check: hand-off: FAILED, misuse' <<<"$output"; then
    printf '%s\n' "$output" >&2
    echo "$1 should have started and reported the hand-off's misuse (exit status $status)" >&2
    return 1
  fi
  echo "$1 started and reported the planted misuse"
}

tree=$work/tree
run_block README.md packages "$tree"
run_block README.md by-hand "$tree"
run_block README.md install "$tree"

app=$(scratch cmake-consumer "$ZYLO_ROOT/examples/handoff.cpp")
mv "$app/handoff.cpp" "$app/app.cpp"
cmake_block README.md cmake-consumer "$app"
env -u LD_LIBRARY_PATH "$app/build/app"

app=$(scratch pkg-config "$ZYLO_ROOT/examples/handoff.cpp")
mv "$app/handoff.cpp" "$app/app.cpp"
(unset PKG_CONFIG_PATH && run_block README.md pkg-config "$app")
env -u LD_LIBRARY_PATH "$app/app"

# The checking pages' blocks name no prefix: it is on the search paths, as
# the README's pkg-config block sets it.
export PKG_CONFIG_PATH=/opt/zylo/lib/pkgconfig

test=$(scratch check-cmake "$ZYLO_ROOT/examples/check/first_check_test.cpp")
mv "$test/first_check_test.cpp" "$test/my_test.cpp"
cmake_block docs/checking-your-code.md check-cmake "$test"
expect_first_check_fails "$test/build/my_test"

test=$(scratch check-pkg-config "$ZYLO_ROOT/examples/check/first_check_test.cpp")
mv "$test/first_check_test.cpp" "$test/my_test.cpp"
run_block docs/checking-your-code.md check-pkg-config "$test"
expect_first_check_fails "$test/my_test"

for way in cmake pkg-config; do
  test=$(scratch "instrumented-$way" "$fixtures"/queue.h "$fixtures"/queue.cpp "$fixtures"/queue_check.cpp)
  if [ "$way" = cmake ]; then
    cmake_block docs/checking-your-code.md instrumented-cmake "$test"
    program=$test/build/queue_check
  else
    run_block docs/checking-your-code.md instrumented-pkg-config "$test"
    program=$test/queue_check
  fi
  env -u LD_LIBRARY_PATH "$program"
done

# Every C++ sample on the pages, compiled against the install as a user's
# file would be.
zylo_say "The pages' C++ samples, compiled with -Wall -Wextra -Werror"
samples=$(scratch cpp-samples)
for page in README.md docs/*.md; do
  awk -v out="$samples/$(basename "$page" .md)" '
    /^```cpp$/ { n++; file = out "-" n ".cpp"; next }
    file && /^```$/ { close(file); file = ""; next }
    file { print > file }' "$page"
done
for sample in "$samples"/*.cpp; do
  # shellcheck disable=SC2046
  c++ -std=c++17 -Wall -Wextra -Werror -fsyntax-only \
    $(pkg-config --cflags zylo_check) "$sample"
  echo "$(basename "$sample"): compiles cleanly"
done

zylo_say "Every build command of the pages ran as written"
