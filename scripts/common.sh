# SPDX-FileCopyrightText: 2026 The libzylo_common authors
# SPDX-License-Identifier: Apache-2.0
# Shared by the project's scripts: installing what a step needs, and building
# a configuration from CMakePresets.json.

set -euo pipefail

ZYLO_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$ZYLO_ROOT"

zylo_say() { printf '\n==> %s\n' "$*"; }

# Runs a command as root: directly when we are root, through sudo otherwise.
zylo_as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

ZYLO_APT_UPDATED=0

# apt's own output goes to this file, not to the terminal; a failed install
# shows its end and says where it is.
ZYLO_APT_LOG=$ZYLO_ROOT/build/apt.log

# zylo_apt command...: runs an apt command as root, its output appended to
# the apt log.
zylo_apt() {
  mkdir -p "$(dirname "$ZYLO_APT_LOG")"
  printf '\n$ %s\n' "$*" >>"$ZYLO_APT_LOG"
  if ! zylo_as_root env DEBIAN_FRONTEND=noninteractive "$@" >>"$ZYLO_APT_LOG" 2>&1 </dev/null; then
    tail -n 15 "$ZYLO_APT_LOG" >&2
    echo "$* failed; apt's whole output is in $ZYLO_APT_LOG" >&2
    return 1
  fi
}

# zylo_need_packages pkg...: installs, with apt-get, those of the Debian
# packages given that are not installed yet, in one line naming them.
zylo_need_packages() {
  local missing=() pkg
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  zylo_say "Installing missing packages: ${missing[*]}"
  if [ "$ZYLO_APT_UPDATED" -eq 0 ]; then
    zylo_apt apt-get update || return 1
    ZYLO_APT_UPDATED=1
  fi
  zylo_apt apt-get install -y --no-install-recommends "${missing[@]}"
}

# The packages every build of the library needs.
zylo_need_build_tools() {
  zylo_need_packages cmake make g++ android-liblog-dev
}

# clang with libc++, and GoogleTest's sources to build the suite against it:
# the builds on the C++ runtime of Android apps, native and arm64, and the
# runtime matrix.
zylo_need_libcxx_tools() {
  zylo_need_packages clang libc++-dev libc++abi-dev googletest
}

# The cross tools and arm64 libraries of the arm64 preset. arm64 is added to
# dpkg's architectures first if it is not there yet; the package lists are
# then read again, since those read before hold no arm64 packages.
zylo_need_arm64_tools() {
  if ! dpkg --print-foreign-architectures | grep -qx arm64; then
    zylo_say "Adding arm64 to dpkg's architectures"
    zylo_as_root dpkg --add-architecture arm64
    ZYLO_APT_UPDATED=0
  fi
  zylo_need_packages g++-aarch64-linux-gnu qemu-user android-liblog-dev:arm64 libgtest-dev:arm64
}

# Extra cache settings for every configuration: warnings are errors in CI.
zylo_cmake_args() {
  if [ "${CI:-}" = "true" ]; then echo "-DZYLO_WARNINGS_AS_ERRORS=ON"; fi
}

# ZYLO_JOBS, where set, bounds the build jobs on a shared machine.
zylo_jobs() { echo "${ZYLO_JOBS:-$(nproc 2>/dev/null || echo 2)}"; }

# zylo_doc_block page name: the lines of the code block that follows the
# page's <!-- build-command:name --> line, a command block the pages' tests
# run as written (scripts/doc_commands_test.sh, scripts/pristine_test.sh).
zylo_doc_block() {
  local text
  text=$(awk -v marker="<!-- build-command:$2 -->" '
    $0 == marker { found = 1; next }
    found == 1 && /^```/ { found = 2; next }
    found == 2 && /^```/ { exit }
    found == 2 { print }' "$ZYLO_ROOT/$1")
  if [ -z "$text" ]; then
    echo "$1 has no code block after <!-- build-command:$2 -->" >&2
    return 1
  fi
  printf '%s\n' "$text"
}

# zylo_build preset [cmake args...]: configures and builds one preset.
zylo_build() {
  local preset=$1
  shift
  # shellcheck disable=SC2046
  cmake --preset "$preset" $(zylo_cmake_args) "$@"
  cmake --build --preset "$preset" -j "$(zylo_jobs)"
}

# zylo_test preset: builds one preset and runs its tests.
zylo_test() {
  local preset=$1
  shift
  zylo_say "Building and testing: $preset"
  zylo_build "$preset" "$@"
  ctest --preset "$preset" -j "$(zylo_jobs)"
}
