#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Makes the source release of the committed tree at HEAD:
# chainsum-VERSION.tar.gz, every file under chainsum-VERSION/, and SHA256SUMS
# beside it, in OUTDIR (build/dist by default). The same commit gives the same
# bytes on every run: git archive stamps every entry with the commit's time
# and owner 0 and sorts them, its modes and line ends are set here rather than
# taken from the user's git configuration, and gzip -n stores no name or time
# of its own. chainsum-VERSION/COMMIT holds the commit's hash, so that a
# rebuild needs no tag. VERSION is HEAD's project(VERSION ...), and HEAD's
# debian/changelog must be at that upstream version: read with
# dpkg-parsechangelog, or from its first line where that is missing.
# debian/ stays out: the tarball is the upstream source that a Debian source
# package (chainsum_VERSION.orig.tar.gz) adds its debian/ to.
# With --check, it also makes the tarball a second time, from a clone, as
# another user (nobody, when run as root), under umask 077 with CC, CXX,
# CFLAGS, CXXFLAGS, CPPFLAGS and LDFLAGS set, and compares; checks that every
# entry is owned by 0:0 and that COMMIT names HEAD; then builds the unpacked
# tree (no .git) with the test workflow, and installs that build into a new
# prefix as a user installs from source: the recipes' commands must run from
# its bin (scripts/check-commands.sh), and install_manifest.txt must list
# every file and link installed, as the README's uninstall relies on.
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

commit=$(git -C "$repo" rev-parse HEAD)

# The version is set once, in project(VERSION ...); the Debian changelog's
# upstream version (no epoch, no Debian revision) must agree with it.
version=$(git -C "$repo" show "$commit:CMakeLists.txt" |
  sed -n 's/^project(chainsum VERSION \([0-9.]*\).*/\1/p')
if [[ -z $version ]]; then
  echo "$0: no project(chainsum VERSION ...) in CMakeLists.txt" >&2
  exit 1
fi
changelog=$(git -C "$repo" show "$commit:debian/changelog") || {
  echo "$0: no debian/changelog at HEAD" >&2
  exit 1
}
if command -v dpkg-parsechangelog >/dev/null; then
  debian_version=$(dpkg-parsechangelog -l - -S Version <<<"$changelog") || {
    echo "$0: dpkg-parsechangelog cannot read debian/changelog" >&2
    exit 1
  }
else
  # Its first line: "chainsum (VERSION) DISTRIBUTION; urgency=URGENCY".
  debian_version=$(sed -n '1s/^chainsum (\([^() ]*\)) [^;]*;.*/\1/p' <<<"$changelog")
  if [[ -z $debian_version ]]; then
    echo "$0: debian/changelog's first line is not \"chainsum (VERSION) DISTRIBUTION; ...\"" \
      "(and dpkg-parsechangelog, which reads more, is missing)" >&2
    exit 1
  fi
fi
upstream=${debian_version#*:}
[[ $upstream != *-* ]] || upstream=${upstream%-*}
if [[ $upstream != "$version" ]]; then
  echo "$0: debian/changelog is at $debian_version, CMakeLists.txt at $version" >&2
  exit 1
fi
if [[ -n $(git -C "$repo" status --porcelain --untracked-files=no) ]]; then
  echo "$0: note: uncommitted changes are not in the tarball (it is made from HEAD)" >&2
fi

name=chainsum-$version
tarball=$name.tar.gz
stamp=$(mktemp -d)
trap 'rm -rf "$stamp"' EXIT
echo "$commit" >"$stamp/COMMIT"
make_tarball() {
  git -C "$repo" -c tar.umask=0022 -c core.autocrlf=false -c core.eol=lf archive --format=tar \
    --prefix="$name/" --add-file="$stamp/COMMIT" "$commit" -- . ':(exclude)debian' | gzip -9 -n >"$1"
}

mkdir -p "$out"
make_tarball "$out/$tarball"
(cd "$out" && sha256sum "$tarball" >SHA256SUMS && cat SHA256SUMS)

if ((check)); then
  work=$(mktemp -d)
  # The second run's files belong to its user.
  again=$(mktemp -d)
  trap 'rm -rf "$stamp" "$work" "$again"' EXIT
  git clone -q "$repo" "$again/chainsum"
  git -C "$again/chainsum" checkout -q --detach "$commit"
  run_as=()
  who=$(id -un)
  if (($(id -u) == 0)); then
    chown -R 65534:65534 "$again"
    run_as=(setpriv --reuid=65534 --regid=65534 --clear-groups)
    who="uid 65534"
  fi
  sleep 1 # a second later still gives the same bytes
  if ! (cd "$again" && umask 077 && HOME=$again TZ=Pacific/Kiritimati LC_ALL=C.UTF-8 \
    CC=clang CXX=clang++ CFLAGS=-O0 CXXFLAGS='-O0 -fno-inline' CPPFLAGS=-D_FORTIFY_SOURCE=1 \
    LDFLAGS=-Wl,--build-id=md5 "${run_as[@]}" chainsum/scripts/release-tarball.sh "$again/out" \
    >"$again/log" 2>&1); then
    cat "$again/log" >&2
    echo "$0: the second run, as $who, failed" >&2
    exit 1
  fi
  if ! cmp "$out/$tarball" "$again/out/$tarball"; then
    echo "$0: two runs gave different tarballs (the second as $who)" >&2
    exit 1
  fi
  owners=$(tar --numeric-owner -tvzf "$out/$tarball" | awk '$2 != "0/0"')
  if [[ -n $owners ]]; then
    printf '%s\n' "$owners" >&2
    echo "$0: entries not owned by 0:0 (above)" >&2
    exit 1
  fi
  if ! recorded=$(tar -xOzf "$out/$tarball" "$name/COMMIT" 2>/dev/null) || [[ $recorded != "$commit" ]]; then
    echo "$0: $tarball has no $name/COMMIT naming $commit" >&2
    exit 1
  fi
  tar -xzf "$out/$tarball" -C "$work"
  if [[ -e $work/$name/.git ]]; then
    echo "$0: the tarball holds .git" >&2
    exit 1
  fi
  (cd "$work/$name" && cmake --workflow --preset test)
  cmake --install "$work/$name/build/test" --prefix "$work/prefix" >/dev/null
  "$work/$name/scripts/check-commands.sh" "$work/prefix/bin"
  if ! diff -u <(sort "$work/$name/build/test/install_manifest.txt") \
    <(find "$work/prefix" ! -type d | sort); then
    echo "$0: install_manifest.txt is not what cmake --install installed (diff above)" >&2
    exit 1
  fi
  echo "$tarball: the same bytes twice (the second as $who); owner 0:0; COMMIT $commit;" \
    "unpacked, it passes the test workflow, and its install's commands run"
fi
