#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the Debian package twice, with `dpkg-buildpackage -us -uc -b`, from
# two clones of HEAD at different paths, the second started more than a
# minute after the first, under a different umask, time zone, locale and
# degree of parallelism, and checks that the .deb files are the same bytes.
# Given a directory, copies the first build's .deb, .buildinfo and .changes
# files there.
#
# Usage: scripts/check-reproducible.sh [OUTDIR]
set -euo pipefail

if (($# > 1)); then
  echo "usage: $0 [OUTDIR]" >&2
  exit 2
fi
repo=$(cd "$(dirname "$0")/.." && pwd -P)
if [[ $(git -C "$repo" rev-parse --show-toplevel 2>/dev/null) != "$repo" ]]; then
  echo "$0: needs a git checkout: it builds clones of its commit, and $repo is none" >&2
  exit 1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# build DIR UMASK TZ LOCALE JOBS: a fresh clone in DIR/chainsum, its package
# files left in DIR.
build() {
  local dir=$1
  mkdir -p "$dir"
  git clone -q "$repo" "$dir/chainsum"
  if ! (cd "$dir/chainsum" && umask "$2" && TZ=$3 LC_ALL=$4 DEB_BUILD_OPTIONS=parallel=$5 \
    dpkg-buildpackage -us -uc -b >"$dir/build.log" 2>&1); then
    tail -n 40 "$dir/build.log" >&2
    echo "$0: the build in $dir failed" >&2
    return 1
  fi
}

start=$SECONDS
build "$work/a" 022 UTC C.UTF-8 "$(nproc)"
wait_for=$((start + 61 - SECONDS))
if ((wait_for > 0)); then
  sleep "$wait_for"
fi
build "$work/b/a/longer/path" 077 Pacific/Kiritimati C 1

status=0
count=0
for deb in "$work"/a/*.deb; do
  name=${deb##*/}
  other="$work/b/a/longer/path/$name"
  count=$((count + 1))
  if [[ ! -f "$other" ]]; then
    echo "$name: only in the first build" >&2
    status=1
  elif cmp -s "$deb" "$other"; then
    echo "same: $(cd "$work/a" && sha256sum "$name")"
  else
    echo "differ: $name" >&2
    (cd "$work/a" && sha256sum "$name") >&2
    (cd "$work/b/a/longer/path" && sha256sum "$name") >&2
    status=1
  fi
done
if ((count == 0)); then
  echo "$0: the build made no .deb" >&2
  status=1
fi
for deb in "$work"/b/a/longer/path/*.deb; do
  [[ -f "$work/a/${deb##*/}" ]] || { echo "${deb##*/}: only in the second build" >&2; status=1; }
done

if ((status == 0 && $# == 1)); then
  mkdir -p "$1"
  cp "$work"/a/*.deb "$work"/a/*.buildinfo "$work"/a/*.changes "$1"/
fi
exit "$status"
