#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The libzylo_common authors
# SPDX-License-Identifier: Apache-2.0
#
# Proves the README's Quick start on a pristine system: bootstraps a minimal
# Debian 12 root (debootstrap --variant=minbase bookworm), puts a fresh clone
# of the committed tree into it, and runs the two Quick start commands there,
# in order, through chroot, as a newcomer would: ./scripts/demo.sh, then
# ./scripts/test.sh. Fails unless the demo prints its report and the test
# command ends with its passing line.
#
# Needs root (debootstrap, mount and chroot do). Installs debootstrap first if
# it is missing. The Debian mirror is the one this machine's own apt sources
# name. The bootstrapped root is cached as a tarball (ZYLO_PRISTINE_CACHE,
# default build/pristine/bookworm-minbase.tar) so that later runs skip the
# bootstrap; the root itself is made afresh from it on every run and removed
# at the end. /proc and /dev are mounted into it only while the commands run,
# and unmounted on every way out, an error or an interrupt included.
#
# Logs of the two commands: build/pristine/demo.log and build/pristine/test.log.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

if [ "$(id -u)" -ne 0 ]; then
  echo "pristine_test.sh needs root (debootstrap, mount and chroot): run it as root or with sudo" >&2
  exit 1
fi

WORK=$ZYLO_ROOT/build/pristine
CACHE=${ZYLO_PRISTINE_CACHE:-$WORK/bookworm-minbase.tar}
mkdir -p "$WORK"

# The first bookworm mirror of this machine's apt sources, in either format:
# one-line entries ("deb [options] URI bookworm ...") in sources.list files, or
# deb822 stanzas ("URIs:" and "Suites:") in .sources files.
debian_mirror() {
  local file
  for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$file" ] || continue
    sed -e 's/\[[^]]*\]//' "$file" | awk '$1 == "deb" && $3 == "bookworm" { print $2; exit }'
  done
  for file in /etc/apt/sources.list.d/*.sources; do
    [ -f "$file" ] || continue
    awk '
      /^[ \t]*$/ { if (deb && suite && uri != "") { found = 1; exit } deb = suite = 0; uri = "" }
      tolower($1) == "types:" { for (i = 2; i <= NF; i++) if ($i == "deb") deb = 1 }
      tolower($1) == "uris:" { uri = $2 }
      tolower($1) == "suites:" { for (i = 2; i <= NF; i++) if ($i == "bookworm") suite = 1 }
      END { if (found || (deb && suite && uri != "")) print uri }
    ' "$file"
  done
}

mirror=$(debian_mirror | head -n 1)
if [ -z "$mirror" ]; then
  echo "pristine_test.sh: no Debian bookworm mirror found in /etc/apt/sources.list*" >&2
  exit 1
fi

root=""
# The mount points inside the root, deepest first.
mounts_in_root() { findmnt -rn -o TARGET | grep "^$root/" | sort -r || true; }

# Unmounts whatever is still mounted in the root (ours, or what an interrupted
# debootstrap left), and removes the root only once nothing is mounted in it.
cleanup() {
  [ -n "$root" ] && [ -d "$root" ] || return 0
  local mount_point
  for mount_point in $(mounts_in_root); do
    umount -l "$mount_point" || true
  done
  if [ -n "$(mounts_in_root)" ]; then
    echo "pristine_test.sh: $root still has mounts; left in place" >&2
    return 1
  fi
  rm -rf --one-file-system "$root"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

seconds_since() { echo $(($(date +%s) - $1)); }

if [ ! -f "$CACHE" ]; then
  zylo_need_packages debootstrap
  zylo_say "Bootstrapping a minimal Debian 12 root from $mirror"
  started=$(date +%s)
  staging=$(mktemp -d "$WORK/bootstrap.XXXXXX")
  root=$staging
  debootstrap --variant=minbase bookworm "$staging" "$mirror" >"$WORK/debootstrap.log" 2>&1 || {
    tail -n 20 "$WORK/debootstrap.log" >&2
    exit 1
  }
  tar -C "$staging" -cf "$CACHE.partial" .
  mv "$CACHE.partial" "$CACHE"
  rm -rf --one-file-system "$staging"
  root=""
  echo "bootstrapped in $(seconds_since "$started") s; cached as $CACHE"
fi

zylo_say "Making a pristine root from $CACHE"
root=$(mktemp -d "${TMPDIR:-/var/tmp}/zylo-pristine.XXXXXX")
tar -C "$root" -xf "$CACHE"
# Name resolution for apt inside the root, as the host has it.
cp /etc/resolv.conf "$root/etc/resolv.conf"

home=$root/root
git clone -q "$ZYLO_ROOT" "$home/libzylo_common"
echo "cloned $(git -C "$home/libzylo_common" log -1 --format='%h %s')"

mount -t proc proc "$root/proc"
mount --bind /dev "$root/dev"

# newcomer command log: runs one command in the clone, as root, with a clean
# environment, and keeps its output in the log while showing it.
newcomer() {
  local command=$1 log=$2 started status=0
  zylo_say "In the pristine root: $command"
  started=$(date +%s)
  chroot "$root" /usr/bin/env -i HOME=/root TERM=dumb LANG=C.UTF-8 \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    /bin/bash -c "cd /root/libzylo_common && $command" 2>&1 | tee "$log" || status=$?
  echo "$command: exit status $status after $(seconds_since "$started") s"
  return "$status"
}

# The Quick start's commands as the README writes them, each line in turn,
# its log named after the script it runs; they must be the demo and the test
# command, whose output is checked below.
mapfile -t quick_start < <(zylo_doc_block README.md quick-start)
scripts=()
for command in "${quick_start[@]}"; do
  script=${command%% *}
  scripts+=("$script")
  newcomer "$command" "$WORK/$(basename "$script" .sh).log"
done
[ "${scripts[*]}" = "./scripts/demo.sh ./scripts/test.sh" ] || {
  echo "pristine_test.sh: the README's Quick start runs ${scripts[*]}, not the demo and then the test command" >&2
  exit 1
}
grep -q '^All checks passed' "$WORK/demo.log" || {
  echo "pristine_test.sh: the demo did not print its passing report" >&2
  exit 1
}
[ "$(tail -n 1 "$WORK/test.log")" = "==> All tests passed" ] || {
  echo "pristine_test.sh: the test command did not end with its passing line" >&2
  exit 1
}

zylo_say "Quick start passed on a pristine Debian 12 root"
