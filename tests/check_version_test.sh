#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# scripts/check-version.sh on copies of this tree's files that name the
# version (CMakeLists.txt, debian/changelog, the Markdown pages, the man
# pages): the copy as it is, which it must pass, then with one fault each,
# which it must refuse with status 1 and a message naming the place.
#
# Usage: tests/check_version_test.sh SOURCE_DIR
set -euo pipefail

src=$1
check=$src/scripts/check-version.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0

version=$(sed -n 's/^project(chainsum VERSION \([0-9.]*\) .*/\1/p' "$src/CMakeLists.txt")
[[ -n $version ]] || { echo "FAIL: no version in $src/CMakeLists.txt" >&2; exit 1; }
# The line of README.md that names the release's tarball, and the one of
# doc/releasing.md that names the package.
readme_line=$(grep -n -m 1 "chainsum-$version-" "$src/README.md" | cut -d: -f1)
deb_line=$(grep -n -m 1 "chainsum_$version-[^_]*_" "$src/doc/releasing.md" | cut -d: -f1)
[[ -n $readme_line && -n $deb_line ]] || {
  echo "FAIL: README.md names no tarball or doc/releasing.md no package of $version" >&2
  exit 1
}

# The source tarball has no debian/: the cases that need its changelog are
# left out there.
have_debian=
[[ ! -f $src/debian/changelog ]] || have_debian=1

fixture() {
  local dir=$1
  mkdir -p "$dir"
  (cd "$src" && find . \( -path ./build -o -name .git -o -type d -exec test -e '{}/CMakeCache.txt' \; \) \
    -prune -o -type f \( -name '*.md' -o -path './doc/*.1.in' \) -print0 |
    tar -c --null -T - CMakeLists.txt ${have_debian:+debian/changelog} -f -) | tar -x -C "$dir"
}

# expect NAME MESSAGE EDIT: see tests/expect.bash. The cases that need
# debian/changelog are left out where there is none.
left_out() {
  [[ -z $have_debian && ($2 == *debian/* || $3 == *debian/changelog*) ]] || return 1
  echo "left out: $1 (no debian/ here)"
}
source "$(dirname "${BASH_SOURCE[0]}")/expect.bash"

expect passes "" :
expect source-tarball "" "rm -rf debian"
expect news-names-old-versions "" "echo 'chainsum-0.9.0.tar.gz, chainsum_0.9.0-1_amd64.deb' >>NEWS.md"
expect epoch "" "sed -i '1s/(/(1:/' debian/changelog"
expect backport "" "sed -i '1s/\\(([^)]*\\))/\\1~bpo12+1)/' debian/changelog; \
  sed -i 's/chainsum_$version-1_/chainsum_$version-1~bpo12+1_/' README.md doc/releasing.md"

expect cmake-bumped "debian/changelog:1: $version-1, CMakeLists.txt is at 9.8.7" \
  "sed -i 's/^project(chainsum VERSION [0-9.]*/project(chainsum VERSION 9.8.7/' CMakeLists.txt"
expect cmake-bumped-readme "README.md:$readme_line: $version, CMakeLists.txt is at 9.8.7" \
  "sed -i 's/^project(chainsum VERSION [0-9.]*/project(chainsum VERSION 9.8.7/' CMakeLists.txt"
expect no-project-version "no project(chainsum VERSION ...) in CMakeLists.txt" \
  "sed -i 's/^project(chainsum VERSION/project(chainsum/' CMakeLists.txt"
expect changelog-behind "debian/changelog:1: 1.0.0-1, CMakeLists.txt is at $version" \
  "sed -i '1,/^chainsum (1.0.0-1)/{/^chainsum (1.0.0-1)/!d}' debian/changelog"
expect changelog-malformed "debian/changelog:1: not \"chainsum (VERSION) DISTRIBUTION; urgency=...\"" \
  "sed -i '1s/^chainsum (/chainsum(/' debian/changelog"
expect readme-stale "README.md:$readme_line: 1.0.9, CMakeLists.txt is at $version" \
  "sed -i '${readme_line}s/chainsum-$version-/chainsum-1.0.9-/' README.md"
expect package-revision "doc/releasing.md:$deb_line: the package $version-2, debian/changelog is at $version-1" \
  "sed -i '${deb_line}s/chainsum_$version-1_/chainsum_$version-2_/' doc/releasing.md"
expect package-without-changelog "doc/releasing.md:$deb_line: the package 1.0.9-1, CMakeLists.txt is at $version" \
  "rm -rf debian; sed -i '${deb_line}s/chainsum_$version-1_/chainsum_1.0.9-1_/' doc/releasing.md"
expect orig-tarball "TESTING.md:1: 1.0.9, CMakeLists.txt is at $version" \
  "sed -i '1s/\$/ chainsum_1.0.9.orig.tar.gz/' TESTING.md"
expect version-printed "doc/platforms.md:1: 1.0.9, CMakeLists.txt is at $version" \
  "sed -i '1s/\$/ crcsum (chainsum) 1.0.9/' doc/platforms.md"
expect readme-names-none "README.md names no release" \
  "sed -i 's/chainsum-$version/chainsum-VERSION/g; s/chainsum_$version-1_/chainsum_VERSION_/g' README.md"
expect man-page-fixed "doc/chainsum.1.in: its .TH line does not say \"chainsum @PROJECT_VERSION@\"" \
  "sed -i '/^\\.TH/s/@PROJECT_VERSION@/$version/' doc/chainsum.1.in"
exit "$failed"
