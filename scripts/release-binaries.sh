#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Makes the binary releases of the committed tree at HEAD in OUTDIR:
# - chainsum-VERSION-TARGET.tar.gz for x86_64-linux-gnu and for every GNU
#   triple of the cross targets (the cross preset's CHAINSUM_CROSS_TARGETS,
#   the list the cross tests read): the release preset's chainsum and
#   crcsum, static and stripped, with README.md, LICENSE, NEWS.md, the man
#   pages chainsum.1 and crcsum.1, COMMIT (the hash of the commit it was made
#   from), the recipes (examples/ whole: the recipes, their package and their
#   README) and, beside chainsum, the recipes' commands as the build installs
#   them (chainsum-s3, a link to examples/s3-crc32, ...) with their man
#   pages, all in one directory chainsum-VERSION-TARGET/, which a user puts
#   on PATH. The Markdown pages are the tree's, made by
#   scripts/archive-pages.py to link only to what the archive holds;
# - chainsum-VERSION-x86_64-w64-mingw32.zip: the same for Windows, the windows
#   preset's chainsum.exe and crcsum.exe, stripped, but for the commands and
#   their pages (no /usr/bin/python3 runs them there);
# - chainsum-VERSION.tar.gz, the source release (scripts/release-tarball.sh);
# - SHA256SUMS of them all.
# The same commit gives the same bytes from any path, umask, time zone or
# time: the build is made from `git archive` in a fresh directory with the
# project's own flags only (CC, CXX, CFLAGS, CXXFLAGS, CPPFLAGS, LDFLAGS and
# CMAKE_TOOLCHAIN_FILE from the environment are dropped), SOURCE_DATE_EPOCH is
# the commit's time, and the archives hold sorted entries with fixed modes,
# owner 0, the commit's time, no extra attributes (zip -X: no owner either),
# gzip -n.
#
# With --check, each artefact is then tested as it ships: SHA256SUMS checked;
# each archive unpacked into a new directory, its list of entries, modes
# and owners compared with what it must hold, and its pages' links checked
# (scripts/check-docs.sh --archive); each Linux archive's chainsum and
# crcsum checked by scripts/check-static.sh (the build's own binaries
# stripped; static PIE where the compiler links one; RELRO, BIND_NOW, stack
# canary, checked functions; run alone in an empty root, under
# qemu-user-static on a foreign CPU), chainsum's end-to-end table and
# crcsum's suite (tests/crcsum_e2e.py, --quick under an emulator) run
# against them (under qemu-ARCH with no -L on a foreign CPU); the
# recipes' commands of the x86-64 one run as a user runs them
# (scripts/check-commands.sh: the same files are in every archive); the
# Windows ones checked by scripts/check-windows.sh and both suites run
# against them under Wine. Last, the whole release is made
# again from a fresh clone at another path, under umask 077, another time
# zone and locale, one build job, as another user (nobody, when run as root)
# with CC, CXX, CFLAGS, CXXFLAGS, CPPFLAGS and LDFLAGS set to other values, and
# must be the same bytes.
#
# Usage: scripts/release-binaries.sh [--check] OUTDIR
set -euo pipefail

check=0
if [[ ${1-} == --check ]]; then
  check=1
  shift
fi
if (($# != 1)) || [[ $1 == -* ]]; then
  echo "usage: $0 [--check] OUTDIR" >&2
  exit 2
fi
repo=$(cd "$(dirname "$0")/.." && pwd -P)
if [[ $(git -C "$repo" rev-parse --show-toplevel 2>/dev/null) != "$repo" ]]; then
  echo "$0: needs a git checkout: the release is made from its commit, and $repo is none" >&2
  exit 1
fi
mkdir -p "$1"
out=$(cd "$1" && pwd -P)

commit=$(git -C "$repo" rev-parse HEAD)
version=$(git -C "$repo" show "$commit:CMakeLists.txt" | sed -n 's/^project(chainsum VERSION \([0-9.]*\).*/\1/p')
[[ -n $version ]] || { echo "$0: no project(chainsum VERSION ...) in CMakeLists.txt" >&2; exit 1; }
if [[ -n $(git -C "$repo" status --porcelain --untracked-files=no) ]]; then
  echo "$0: note: uncommitted changes are not in the release (it is made from HEAD)" >&2
fi
SOURCE_DATE_EPOCH=$(git -C "$repo" log -1 --format=%ct "$commit")
export SOURCE_DATE_EPOCH TZ=UTC LC_ALL=C
unset CC CXX CFLAGS CXXFLAGS CPPFLAGS LDFLAGS CMAKE_TOOLCHAIN_FILE

native=x86_64-linux-gnu
if [[ $(uname -m) != x86_64 ]]; then
  echo "$0: builds on x86-64 Linux (the native target is $native)" >&2
  exit 1
fi
mapfile -t cross < <(jq -r '.configurePresets[] | select(.name == "cross") | .cacheVariables.CHAINSUM_CROSS_TARGETS' \
  "$repo/CMakePresets.json" | tr ';' '\n' | sed 's/:.*//' | sort -u)
((${#cross[@]} > 0)) || { echo "$0: no cross targets in the cross preset" >&2; exit 1; }
linux=("$native" "${cross[@]}")
windows=x86_64-w64-mingw32

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
src=$work/src
mkdir "$src"
git -C "$repo" -c core.autocrlf=false -c core.eol=lf archive "$commit" | tar -x -C "$src"

# build TARGET PRESET [CMAKE ARGS...]: configures, builds and installs
# $work/build/TARGET into $work/install/TARGET.
build() {
  local target=$1 preset=$2
  shift 2
  echo "== $target"
  if ! { cmake -S "$src" --preset "$preset" -B "$work/build/$target" "$@" &&
    cmake --build "$work/build/$target" &&
    cmake --install "$work/build/$target" --prefix "$work/install/$target"; } >"$work/$target.log" 2>&1; then
    tail -n 40 "$work/$target.log" >&2
    echo "$0: the build for $target failed" >&2
    return 1
  fi
}

# The commands built from app/, which every archive holds with their man pages.
binaries=(chainsum crcsum)

# stage TARGET SUFFIX: the directory to pack, $work/stage/NAME, with the
# files at fixed modes and times; SUFFIX ends the executables' names (.exe
# for Windows). The recipes' commands are those that the build installed in
# bin, each a link to its recipe in examples/.
stage() {
  local target=$1 suffix=$2 dir f command
  dir=$work/stage/chainsum-$version-$target
  mkdir -p "$dir"
  cp "$src/README.md" "$src/LICENSE" "$src/NEWS.md" "$dir/"
  echo "$commit" >"$dir/COMMIT"
  chmod 755 "$dir"
  chmod 644 "$dir/README.md" "$dir/LICENSE" "$dir/NEWS.md" "$dir/COMMIT"
  for command in "${binaries[@]}"; do
    cp "$work/install/$target/bin/$command$suffix" "$work/build/$target/$command.1" "$dir/"
    chmod 755 "$dir/$command$suffix"
    chmod 644 "$dir/$command.1"
  done
  cp -R "$src/examples" "$dir/"
  find "$dir/examples" -type d -exec chmod 755 {} +
  while IFS= read -r -d '' f; do
    chmod "$(example_mode "$f" 755 644)" "$f"
  done < <(find "$dir/examples" -type f -print0)
  for f in "$work/install/$target/bin"/chainsum-*; do
    [[ -L $f ]] || continue
    command=${f##*/}
    ln -s "examples/$(basename "$(readlink "$f")")" "$dir/$command"
    cp "$work/build/$target/$command.1" "$dir/"
    chmod 644 "$dir/$command.1"
  done
  "$src/scripts/archive-pages.py" "$src" "$dir" "chainsum-$version.tar.gz"
  find "$dir" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
}

# example_mode FILE EXEC PLAIN: EXEC for a file of examples/ that starts
# with "#!" (a recipe), else PLAIN.
example_mode() {
  if [[ $(head -c 2 "$1") == '#!' ]]; then echo "$2"; else echo "$3"; fi
}

for target in "${linux[@]}"; do
  toolchain=()
  [[ $target == "$native" ]] || toolchain=(--toolchain "$src/cmake/$target.cmake")
  build "$target" release "${toolchain[@]}"
  grep -h 'CHAINSUM_STATIC: ' "$work/$target.log" | sort -u || true
  stage "$target" ""
  name=chainsum-$version-$target
  tar -c -C "$work/stage" --sort=name --format=gnu --owner=0 --group=0 --numeric-owner \
    --mtime="@$SOURCE_DATE_EPOCH" "$name" | gzip -9 -n >"$out/$name.tar.gz"
done

build "$windows" windows
stage "$windows" .exe
name=chainsum-$version-$windows
rm -f "$out/$name.zip"
# Every entry, directories too, in the byte order of the names, as tar's.
mapfile -t entries < <(cd "$work/stage" && find "$name" \( -type d -printf '%p/\n' -o -type f -print \) | LC_ALL=C sort)
(cd "$work/stage" && zip -X -9 -q "$out/$name.zip" "${entries[@]}")

"$repo/scripts/release-tarball.sh" "$work/dist" >/dev/null
cp "$work/dist/chainsum-$version.tar.gz" "$out/"

(cd "$out" && sha256sum -- chainsum-"$version".tar.gz chainsum-"$version"-*.tar.gz "$name.zip" >SHA256SUMS)
cat "$out/SHA256SUMS"
((check)) || exit 0

echo "== checking the artefacts as they ship"
# The archives are unpacked below $work, which another user may enter, as a
# user's unpacked archive is: crcsum's suite runs crcsum as nobody too (a
# file unreadable by another user), and qemu then opens the executable as
# that user.
chmod 755 "$work"
(cd "$out" && sha256sum --quiet -c SHA256SUMS)

# The end-to-end table, built for this machine; the Windows one runs under Wine.
e2e=$work/e2e
cmake -S "$src" --preset test -B "$e2e" >"$work/e2e.log" 2>&1 &&
  cmake --build "$e2e" --target chainsum_e2e >>"$work/e2e.log" 2>&1 ||
  { tail -n 40 "$work/e2e.log" >&2; exit 1; }

# The files and directories of examples/, as paths under it, sorted.
example_files() {
  (cd "$src/examples" && find . -mindepth 1 \( -type d -printf '%P/\n' -o -type f -printf '%P\n' \)) |
    LC_ALL=C sort
}
# The recipes' commands of a Linux archive, as "COMMAND RECIPE": for each
# recipe (a file of examples/ that starts with "#!"), chainsum-NAME, NAME its
# name without "-crc32".
commands() {
  local f
  for f in "$src"/examples/*; do
    [[ -f $f && $(example_mode "$f" 1 0) == 1 ]] && echo "chainsum-$(basename "$f" -crc32) ${f##*/}"
  done
  return 0
}
# expect TARGET SUFFIX: what its archive must hold, as "mode owner name"
# (and " -> target" for a link) sorted by name (the zip holds no owner: it
# has no extra fields).
expect() {
  local dir=chainsum-$version-$1 suffix=$2 f command recipe
  {
    printf '%s\n' "drwxr-xr-x 0/0 $dir/" "-rw-r--r-- 0/0 $dir/COMMIT" "-rw-r--r-- 0/0 $dir/LICENSE" \
      "-rw-r--r-- 0/0 $dir/NEWS.md" "-rw-r--r-- 0/0 $dir/README.md" "drwxr-xr-x 0/0 $dir/examples/"
    for command in "${binaries[@]}"; do
      printf '%s\n' "-rwxr-xr-x 0/0 $dir/$command$suffix" "-rw-r--r-- 0/0 $dir/$command.1"
    done
    example_files | while IFS= read -r f; do
      if [[ $f == */ ]]; then
        echo "drwxr-xr-x 0/0 $dir/examples/$f"
      else
        echo "$(example_mode "$src/examples/$f" -rwxr-xr-x -rw-r--r--) 0/0 $dir/examples/$f"
      fi
    done
    if [[ -z $suffix ]]; then
      commands | while read -r command recipe; do
        echo "lrwxrwxrwx 0/0 $dir/$command -> examples/$recipe"
        echo "-rw-r--r-- 0/0 $dir/$command.1"
      done
    fi
  } | LC_ALL=C sort -k 3 | if [[ -n $suffix ]]; then sed 's| 0/0 | |'; else cat; fi
}
# same_docs DIR TARGET: the unpacked archive's documents are the tree's (the
# Markdown pages as scripts/archive-pages.py made them for it), and its pages
# link only to what it holds.
same_docs() {
  local dir=$1 target=$2 f command recipe
  cmp "$src/LICENSE" "$dir/LICENSE"
  cmp "$work/stage/${dir##*/}/README.md" "$dir/README.md"
  cmp "$work/stage/${dir##*/}/NEWS.md" "$dir/NEWS.md"
  example_files | while IFS= read -r f; do
    [[ $f == */ || $f == *.md ]] || cmp "$src/examples/$f" "$dir/examples/$f"
    [[ $f != *.md ]] || cmp "$work/stage/${dir##*/}/examples/$f" "$dir/examples/$f"
  done
  "$src/scripts/check-docs.sh" --archive "$dir" >/dev/null
  for command in "${binaries[@]}"; do
    cmp "$work/build/$target/$command.1" "$dir/$command.1"
  done
  if [[ $target != "$windows" ]]; then
    commands | while read -r command recipe; do
      cmp "$work/build/$target/$command.1" "$dir/$command.1"
    done
  fi
  [[ $(cat "$dir/COMMIT") == "$commit" ]] || { echo "$0: $dir/COMMIT is not $commit" >&2; return 1; }
}

for target in "${linux[@]}"; do
  name=chainsum-$version-$target
  echo "== $name.tar.gz"
  tar -tv --numeric-owner -f "$out/$name.tar.gz" |
    awk '{ s = $1 " " $2 " " $6; for (i = 7; i <= NF; i++) s = s " " $i; print s }' >"$work/entries"
  if ! diff -u <(expect "$target" "") "$work/entries"; then
    echo "$0: $name.tar.gz does not hold what it must (diff above)" >&2
    exit 1
  fi
  mkdir -p "$work/unpacked/$target"
  tar -xzf "$out/$name.tar.gz" -C "$work/unpacked/$target"
  dir=$work/unpacked/$target/$name
  same_docs "$dir" "$target"
  "$repo/scripts/check-static.sh" "$work/build/$target" "$dir/chainsum" "$dir/crcsum"
  case ${target%%-*} in
    x86_64 | i686) qemu=() quick=() ;;
    powerpc64le) qemu=(qemu-ppc64le) quick=(--quick) ;;
    *) qemu=("qemu-${target%%-*}") quick=(--quick) ;;
  esac
  if ! "$e2e/tests/chainsum_e2e" -- "${qemu[@]}" "$dir/chainsum" >"$work/e2e-$target.log" 2>&1; then
    cat "$work/e2e-$target.log" >&2
    echo "$0: the end-to-end table failed against $name/chainsum" >&2
    exit 1
  fi
  echo "end-to-end table: $(grep -c '^\[       OK \]' "$work/e2e-$target.log") cases passed${qemu[*]:+ under ${qemu[*]}}"
  if ! /usr/bin/python3 "$src/tests/crcsum_e2e.py" "${quick[@]}" --version="$version" -- "${qemu[@]}" \
    "$dir/crcsum" >"$work/crcsum-e2e-$target.log" 2>&1; then
    cat "$work/crcsum-e2e-$target.log" >&2
    echo "$0: crcsum's suite failed against $name/crcsum" >&2
    exit 1
  fi
  echo "crcsum's suite: $(tail -n 1 "$work/crcsum-e2e-$target.log")${qemu[*]:+ under ${qemu[*]}}"
  if [[ $target == "$native" ]]; then
    "$src/scripts/check-commands.sh" "$dir" >"$work/commands.log" 2>&1 || { cat "$work/commands.log" >&2; exit 1; }
    tail -n 1 "$work/commands.log"
  fi
done

name=chainsum-$version-$windows
echo "== $name.zip"
unzip -Z -l "$out/$name.zip" | awk 'NR > 2 && $1 ~ /^[-d]/ { print $1, $NF }' >"$work/entries"
if ! diff -u <(expect "$windows" .exe) "$work/entries"; then
  echo "$0: $name.zip does not hold what it must (diff above)" >&2
  exit 1
fi
if zipinfo -v "$out/$name.zip" | grep 'length of extra field: *[1-9]'; then
  echo "$0: $name.zip has extra fields, which may hold an owner (above)" >&2
  exit 1
fi
mkdir -p "$work/unpacked/$windows"
unzip -q "$out/$name.zip" -d "$work/unpacked/$windows"
dir=$work/unpacked/$windows/$name
same_docs "$dir" "$windows"
"$repo/scripts/check-windows.sh" "$work/build/$windows" "$dir/chainsum.exe" "$dir/crcsum.exe"
# The table and crcsum's suite, on the unpacked executables.
if ! { cmake -S "$src" --preset windows-e2e -B "$work/wine" -DCHAINSUM_E2E_COMMAND="$dir/chainsum.exe" \
  -DCRCSUM_E2E_COMMAND="$dir/crcsum.exe" &&
  cmake --build "$work/wine" --target chainsum_e2e &&
  ctest --test-dir "$work/wine" -R '^(e2e|crcsum_e2e)$' --no-tests=error --output-on-failure; } >"$work/wine.log" 2>&1; then
  cat "$work/wine.log" >&2
  echo "$0: the end-to-end table or crcsum's suite failed against $name under Wine" >&2
  exit 1
fi
grep -q 'crcsum_e2e .*Passed' "$work/wine.log" || { cat "$work/wine.log" >&2; echo "$0: crcsum's suite did not run under Wine" >&2; exit 1; }
for command in "${binaries[@]}"; do
  grep -qF "$dir/$command.exe" "$work/wine/tests/CTestTestfile.cmake" ||
    { echo "$0: the suites under Wine do not run $name/$command.exe" >&2; exit 1; }
done
echo "end-to-end table and crcsum's suite under Wine: $(grep -o '[0-9]*% tests passed.*' "$work/wine.log")"

echo "== the same release again, from a clone at another path, as another user, with CC, CFLAGS... set"
# Its own directory: the second release's files belong to its user.
again_root=$(mktemp -d)
trap 'rm -rf "$work" "$again_root"' EXIT
again=$again_root/a/longer/path
git clone -q "$repo" "$again/chainsum"
git -C "$again/chainsum" checkout -q --detach "$commit"
run_as=()
who=$(id -un)
if (($(id -u) == 0)); then
  chown -R 65534:65534 "$again_root"
  run_as=(setpriv --reuid=65534 --regid=65534 --clear-groups)
  who="uid 65534"
fi
if ! (cd "$again" && umask 077 && HOME=$again TZ=Pacific/Kiritimati LC_ALL=C.UTF-8 CMAKE_BUILD_PARALLEL_LEVEL=1 \
  CC=clang CXX=clang++ CFLAGS=-O0 CXXFLAGS='-O0 -fno-inline' CPPFLAGS=-D_FORTIFY_SOURCE=1 \
  LDFLAGS=-Wl,--build-id=md5 "${run_as[@]}" chainsum/scripts/release-binaries.sh "$again/out" >"$again/log" 2>&1); then
  tail -n 40 "$again/log" >&2
  echo "$0: the second release, as $who, failed" >&2
  exit 1
fi
if ! diff -u "$out/SHA256SUMS" "$again/out/SHA256SUMS" >&2; then
  echo "$0: the second release differs from the first (SHA256SUMS above)" >&2
  exit 1
fi
(cd "$again/out" && sha256sum --quiet -c SHA256SUMS)
echo "the same bytes again, as $who: $(wc -l <"$out/SHA256SUMS") artefacts, SHA256SUMS $(sha256sum "$out/SHA256SUMS" | cut -c1-16)..."
