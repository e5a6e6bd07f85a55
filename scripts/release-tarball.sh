#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Makes the source release of the committed tree at HEAD:
# chainsum-VERSION.tar.gz, every file under chainsum-VERSION/, and SHA256SUMS
# beside it, in OUTDIR (build/dist by default). The same commit gives the same
# bytes on every run: git archive stamps every entry with the commit's time
# and sorts them, its modes and line ends are set here rather than taken from
# the user's git configuration, and gzip -n stores no name or time of its own.
# debian/ stays out: the tarball is the upstream source that a Debian source
# package (chainsum_VERSION.orig.tar.gz) adds its debian/ to.
# With --check, it also makes the tarball a second time and compares, then
# builds the unpacked tree (no .git) with the test workflow.
#
# Usage: scripts/release-tarball.sh [--check] [OUTDIR]
set -euo pipefail

check=0
if [[ ${1-} == --check ]]; then
  check=1
  shift
fi
if (($# > 1)) || [[ ${1-} == -* ]]; then
  echo "usage: $0 [--check] [OUTDIR]" >&2
  exit 2
fi
repo=$(cd "$(dirname "$0")/.." && pwd -P)
if [[ $(git -C "$repo" rev-parse --show-toplevel 2>/dev/null) != "$repo" ]]; then
  echo "$0: needs a git checkout: the tarball is made from its commit, and $repo is none" >&2
  exit 1
fi
out=${1:-$repo/build/dist}

# The version is set once, in project(VERSION ...); the Debian changelog's
# upstream version must agree with it.
version=$(sed -n 's/^project(chainsum VERSION \([0-9.]*\).*/\1/p' "$repo/CMakeLists.txt")
debian_version=$(cd "$repo" && dpkg-parsechangelog -S Version 2>/dev/null || true)
if [[ -z $version ]]; then
  echo "$0: no project(chainsum VERSION ...) in CMakeLists.txt" >&2
  exit 1
fi
if [[ -n $debian_version && ${debian_version%-*} != "$version" ]]; then
  echo "$0: debian/changelog is at $debian_version, CMakeLists.txt at $version" >&2
  exit 1
fi
if [[ -n $(git -C "$repo" status --porcelain --untracked-files=no) ]]; then
  echo "$0: note: uncommitted changes are not in the tarball (it is made from HEAD)" >&2
fi

name=chainsum-$version
tarball=$name.tar.gz
make_tarball() {
  git -C "$repo" -c tar.umask=0022 -c core.autocrlf=false -c core.eol=lf archive --format=tar \
    --prefix="$name/" HEAD -- . ':(exclude)debian' | gzip -9 -n >"$1"
}

mkdir -p "$out"
make_tarball "$out/$tarball"
(cd "$out" && sha256sum "$tarball" >SHA256SUMS && cat SHA256SUMS)

if ((check)); then
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  sleep 1  # a second run a second later still gives the same bytes
  make_tarball "$work/$tarball"
  if ! cmp "$out/$tarball" "$work/$tarball"; then
    echo "$0: two runs gave different tarballs" >&2
    exit 1
  fi
  tar -xzf "$out/$tarball" -C "$work"
  if [[ -e $work/$name/.git ]]; then
    echo "$0: the tarball holds .git" >&2
    exit 1
  fi
  (cd "$work/$name" && cmake --workflow --preset test)
  echo "$tarball: the same bytes twice; unpacked, it passes the test workflow"
fi
