#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The suites in a bare Debian 13 (trixie) root, as a user runs them there.
# mmdebstrap makes the root (minbase and only the packages below), then in it,
# with /proc, /dev, /sys and a tmpfs /tmp mounted and a copy of the tree's
# git files in the home of an unprivileged user:
# - as that user, under env -i (PATH, HOME, LANG and the build's settings):
#   the test workflow with warnings as errors and valgrind required, every
#   recipe suite (scripts/check-examples.sh, scripts/check-dask.sh), the .deb
#   built with dpkg-buildpackage and lintian --pedantic on it (no error, no
#   warning);
# - as root: autopkgtest on the .deb (debian/tests, null runner: it installs
#   the package in the root).
# Every step runs, whether one before it failed or not; the script fails if
# any did. The root is unmounted and removed on every exit, a failure or an
# interrupt.
# Needs root, mmdebstrap, a git checkout and the Debian 13 archive.
#
# Usage: scripts/check-debian13.sh [--keep DIR] [--skip STEP]...
#   --keep DIR   make the root in DIR and keep it, or reuse the one made there
#                before with the same packages (for speed in development: the
#                tree is copied anew and the package removed each run)
#   --skip STEP  leave out a step (test, examples, dask, deb, lintian,
#                autopkgtest; lintian and autopkgtest need deb), in
#                development: the run then fails at its end all the same
# Environment: CHAINSUM_DEBIAN13_MIRROR (default http://deb.debian.org/debian).
# shellcheck disable=SC2016 # the commands given to in_root expand in the root
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd -P)
me=check-debian13
fail() {
  echo "$me: $*" >&2
  exit 1
}
keep=
skip=" "
while (($# > 0)); do
  case $1 in
  --keep)
    (($# >= 2)) || fail "--keep needs a directory"
    keep=$2
    shift 2
    ;;
  --skip)
    (($# >= 2)) || fail "--skip needs a step"
    skip+="$2 "
    shift 2
    ;;
  *) fail "usage: scripts/check-debian13.sh [--keep DIR] [--skip STEP]..." ;;
  esac
done
((EUID == 0)) || fail "needs root (mmdebstrap --mode=root, mounts, chroot)"
command -v mmdebstrap >/dev/null || fail "needs mmdebstrap (apt-get install mmdebstrap)"
[[ $(git -C "$repo" rev-parse --show-toplevel 2>/dev/null) == "$repo" ]] ||
  fail "needs a git checkout: the root gets a copy of its files"
mirror=${CHAINSUM_DEBIAN13_MIRROR:-http://deb.debian.org/debian}
# Debian 12's debian-archive-keyring holds the trixie keys.
keyring=/usr/share/keyrings/debian-archive-keyring.gpg

packages=(
  cmake make g++ libgtest-dev zlib1g-dev valgrind # the test workflow
  python3-crcmod                                    # a reference for the CRC models' tests
  python3-markdown-it                             # its docs test; the package's build too
  rhash jq bats python3 awscli procps mawk          # the examples' bats suites
  python3-dask python3-distributed nginx-light curl # the Dask recipe's suite
  build-essential dpkg-dev debhelper lintian autopkgtest # the package and its checks
)
list=$(printf '%s\n' "${packages[@]}" | sort | paste -sd ' ')

if [[ -n $keep ]]; then
  mkdir -p "$keep"
  root=$(cd "$keep" && pwd -P)
  [[ $root != / ]] || fail "--keep /: no"
else
  root=$(mktemp -d "${TMPDIR:-/tmp}/chainsum-debian13.XXXXXX")
fi
marker=$root/var/lib/chainsum-debian13

# Ends every process whose root is the root, unmounts what was mounted in it
# (deepest first), then removes it unless it is kept. Nothing is removed while
# anything is still mounted in it.
cleanup() {
  local status=$? pid i
  trap - EXIT INT TERM HUP
  for i in 1 2 3; do
    local left=()
    for pid in /proc/[0-9]*; do
      [[ $(readlink "$pid/root" 2>/dev/null) == "$root" ]] && left+=("${pid#/proc/}")
    done
    ((${#left[@]} > 0)) || break
    kill -s "$([[ $i == 3 ]] && echo KILL || echo TERM)" "${left[@]}" 2>/dev/null || true
    sleep 1
  done
  findmnt -rn -o TARGET | grep -F "$root/" | sort -r | while read -r m; do
    umount "$m" 2>/dev/null || umount -l "$m"
  done
  if findmnt -rn -o TARGET | grep -qF "$root/"; then
    echo "$me: still mounted in $root; not removed" >&2
    exit 1
  fi
  if [[ -z $keep ]]; then
    rm -rf --one-file-system -- "$root"
  fi
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

if [[ -n $keep && -f $marker && $(cat "$marker") == "$list" ]]; then
  echo "$me: reusing the root in $root"
else
  [[ -z $(ls -A "$root") ]] || fail "$root holds no root made by this script with these packages, and is not empty"
  # The apt lists stay: autopkgtest installs its tests' dependencies with apt.
  mmdebstrap --variant=minbase --mode=root --keyring="$keyring" --skip=cleanup/apt/lists \
    --include="$(IFS=,; echo "${packages[*]}")" trixie "$root" "$mirror"
  echo "$list" >"$marker"
fi
grep -q '^VERSION_CODENAME=trixie$' "$root/etc/os-release" || fail "$root is no Debian 13 root"

mount -t proc proc "$root/proc"
mount --rbind /dev "$root/dev"
mount --make-rslave "$root/dev"
mount -t sysfs sysfs "$root/sys"
mount -t tmpfs -o mode=1777 tmpfs "$root/tmp"

# An unprivileged user with a fresh home holding the tree's files.
user=builder uid=1000
home=/home/$user
chroot "$root" dpkg --purge chainsum chainsum-dbgsym >/dev/null 2>&1 || true
grep -q "^$user:" "$root/etc/passwd" || {
  echo "$user:x:$uid:$uid:chainsum builder:$home:/bin/bash" >>"$root/etc/passwd"
  echo "$user:x:$uid:" >>"$root/etc/group"
  echo "$user:*:20000:0:99999:7:::" >>"$root/etc/shadow"
}
rm -rf --one-file-system -- "${root:?}$home"
mkdir -p "$root$home/src"
git -C "$repo" ls-files -z | tar -C "$repo" --null -T - -cf - | tar -C "$root$home/src" -xf -
chown -R "$uid:$uid" "$root$home"

jobs=$(nproc)
# in_root USER COMMAND: COMMAND in bash in the tree, as USER, with only the
# environment a user would have there. It runs in the background so that a
# signal to this script is handled at once (cleanup ends it).
in_root() {
  local who=$1
  shift
  chroot --userspec="$who:$who" "$root" env -i PATH=/usr/bin:/bin HOME="$home" LANG=C.UTF-8 \
    CHAINSUM_WERROR=ON CHAINSUM_REQUIRE_MEMCHECK=ON CMAKE_BUILD_PARALLEL_LEVEL="$jobs" \
    bash -euo pipefail -c "cd $home/src && $1" </dev/null &
  wait "$!"
}
step() {
  local name=$1 start=$SECONDS
  shift
  if [[ $skip == *" $name "* ]]; then
    echo "== $me: $name SKIPPED"
    return
  fi
  echo "== $me: $name"
  if "$@"; then
    echo "== $me: $name passed in $((SECONDS - start)) s"
  else
    echo "== $me: $name FAILED in $((SECONDS - start)) s"
    failed+=" $name"
  fi
}
failed=
echo "$me: Debian $(cat "$root/etc/debian_version"); $(chroot "$root" g++ --version | head -n 1);" \
  "$(chroot "$root" dpkg-query -W -f='${Package} ${Version}; ' cmake python3 python3-dask awscli lintian)"

step test in_root "$uid" 'cmake --workflow --preset test'
step examples in_root "$uid" 'scripts/check-examples.sh'
step dask in_root "$uid" 'scripts/check-dask.sh'
step deb in_root "$uid" 'dpkg-buildpackage -us -uc -b -j"$(nproc)" >../build.log 2>&1 || { tail -n 50 ../build.log; exit 1; }'
step lintian in_root "$uid" 'lintian --pedantic --display-info --fail-on error,warning ../chainsum_*.changes'
step autopkgtest in_root 0 'autopkgtest ../chainsum_*_"$(dpkg --print-architecture)".deb . -- null'
[[ -z $failed ]] || fail "failed:$failed"
[[ $skip == " " ]] || fail "steps skipped:$skip"
echo "$me: passed"
