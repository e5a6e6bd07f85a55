#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks that a source tree (DIR, by default this one) names one version: the
# one of project(chainsum VERSION ...) in CMakeLists.txt.
# - debian/changelog's first entry, "chainsum (VERSION-REVISION) ...", has it
#   as its upstream version (no debian/, as in the source tarball: nothing to
#   check there);
# - every Markdown page but NEWS.md (which names each version) names it
#   wherever it names a release's file or the version a command prints:
#   chainsum-VERSION..., chainsum_VERSION.orig..., "(chainsum) VERSION" and
#   the package chainsum_DEBVERSION_ARCH.deb (DEBVERSION: debian/changelog's
#   version without its epoch); README.md and doc/releasing.md name it at
#   least once;
# - every man page doc/*.1.in takes it from the build: its .TH line says
#   "chainsum @PROJECT_VERSION@".
# Each place that differs is named, and the status is 1.
#
# Usage: scripts/check-version.sh [DIR]
set -euo pipefail

if (($# > 1)) || [[ ${1-} == -* ]]; then
  echo "usage: $0 [DIR]" >&2
  exit 2
fi
root=${1:-$(dirname "$0")/..}
cd "$root"
failed=0
fail() {
  echo "check-version: $*" >&2
  failed=1
}

version=$(sed -n 's/^project(chainsum VERSION \([0-9][0-9.]*\)[ )].*/\1/p' CMakeLists.txt 2>/dev/null)
if [[ -z $version ]]; then
  echo "check-version: no project(chainsum VERSION ...) in CMakeLists.txt" >&2
  exit 1
fi

debian_version=
if [[ -e debian ]]; then
  first=$(head -n 1 debian/changelog 2>/dev/null || true)
  if [[ $first =~ ^chainsum\ \(([^\ \(\)]+)\)\ [^\;]+\;\ urgency= ]]; then
    debian_version=${BASH_REMATCH[1]}
    upstream=${debian_version#*:}
    upstream=${upstream%-*}
    if [[ $upstream != "$version" ]]; then
      fail "debian/changelog:1: $debian_version, CMakeLists.txt is at $version"
    fi
  else
    fail "debian/changelog:1: not \"chainsum (VERSION) DISTRIBUTION; urgency=...\""
  fi
fi

# The names of a version in a page, one "LINE FORM VERSION" a line.
names() {
  grep -noE '\(chainsum\) [0-9][0-9.]*[0-9]|chainsum-[0-9][0-9.]*[0-9]|chainsum_[0-9][0-9.]*[0-9]\.orig|chainsum_[0-9][0-9A-Za-z.+~:-]*_' "$1" |
    sed -E 's/^([0-9]+):\(chainsum\) (.*)/\1 upstream \2/
            s/^([0-9]+):chainsum-(.*)/\1 upstream \2/
            s/^([0-9]+):chainsum_(.*)\.orig$/\1 upstream \2/
            s/^([0-9]+):chainsum_(.*)_$/\1 debian \2/'
}

while IFS= read -r -d '' page; do
  page=${page#./}
  [[ $page != NEWS.md ]] || continue
  count=0
  while read -r line form named; do
    count=$((count + 1))
    if [[ $form == upstream && $named != "$version" ]]; then
      fail "$page:$line: $named, CMakeLists.txt is at $version"
    elif [[ $form == debian ]]; then
      if [[ -n $debian_version ]]; then
        # A package's file is named without the epoch.
        [[ $named == "${debian_version#*:}" ]] ||
          fail "$page:$line: the package $named, debian/changelog is at $debian_version"
      else
        upstream=${named#*:}
        upstream=${upstream%-*}
        [[ $upstream == "$version" ]] || fail "$page:$line: the package $named, CMakeLists.txt is at $version"
      fi
    fi
  done < <(names "$page")
  if ((count == 0)) && [[ $page == README.md || $page == doc/releasing.md ]]; then
    fail "$page names no release (chainsum-$version...)"
  fi
done < <(find . \( -path ./build -o -name .git -o -type d -exec test -e '{}/CMakeCache.txt' \; \) -prune -o \
  -type f -name '*.md' -print0 | sort -z)
for page in README.md doc/releasing.md; do
  [[ -f $page ]] || fail "$page is missing"
done

for page in doc/*.1.in; do
  [[ -f $page ]] || continue
  grep -q '^\.TH .*"chainsum @PROJECT_VERSION@"' "$page" ||
    fail "$page: its .TH line does not say \"chainsum @PROJECT_VERSION@\""
done

if ((failed == 0)); then
  echo "check-version: $version${debian_version:+ (debian/changelog: $debian_version)}, everywhere"
fi
exit "$failed"
