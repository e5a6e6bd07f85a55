#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Debian package, built as a packager builds it (dpkg-buildpackage in a
# fresh clone, twice, at two paths: the .deb files must be the same bytes,
# scripts/check-reproducible.sh), and checked:
# - lintian --pedantic: no error, no warning, on the binary packages and on
#   the source package made from the release tarball and debian/;
# - hardening-check on the installed binaries, chainsum and crcsum, and
#   -fstack-clash-protection on every compilation unit of each (from the
#   debug symbols);
# - what it holds: Multi-Arch: foreign; chainsum and crcsum in /usr/bin,
#   each with its man page; examples/ whole in
#   /usr/share/chainsum/recipes and its README in /usr/share/doc/chainsum/recipes,
#   a command chainsum-NAME in /usr/bin for each recipe (a relative link to
#   it) with its man page; no bytecode; NEWS.md as the upstream changelog;
# - autopkgtest (debian/tests) with the null runner, which installs the .deb
#   here: run it on a throwaway machine, as CI does; it runs the recipes'
#   commands too (scripts/check-commands.sh);
# - installed with dpkg, used (chainsum and crcsum on the check values of
#   scripts/check-values.sh, their man pages, each recipe's command's --help
#   as uid 65534, and its man page), removed, leaving nothing behind.
# Needs root, and a git checkout.
#
# Usage: scripts/check-package.sh
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd -P)
if [[ $(git -C "$repo" rev-parse --show-toplevel 2>/dev/null) != "$repo" ]]; then
  echo "$0: needs a git checkout: the package is built from its commit, and $repo is none" >&2
  exit 1
fi
cd "$repo"
# shellcheck source=check-values.sh
. scripts/check-values.sh
work=$(mktemp -d)
installed=0
trap 'if ((installed)); then dpkg -r chainsum >/dev/null; fi; rm -rf "$work"' EXIT
fail() {
  echo "check-package: $*" >&2
  exit 1
}

scripts/check-reproducible.sh "$work/deb"
lintian --pedantic --display-info --fail-on error,warning "$work"/deb/*.changes

version=$(dpkg-parsechangelog -S Version)
name=chainsum-${version%-*}
scripts/release-tarball.sh "$work/dist"
mkdir "$work/src"
cp "$work/dist/$name.tar.gz" "$work/src/chainsum_${version%-*}.orig.tar.gz"
tar -xzf "$work/dist/$name.tar.gz" -C "$work/src"
git archive HEAD debian | tar -x -C "$work/src/$name"
(cd "$work/src" && dpkg-source -b "$name")
lintian --pedantic --display-info --fail-on error,warning "$work"/src/*.dsc

deb=$(echo "$work"/deb/chainsum_*.deb)
# Every line yes, except the control-flow marker where the toolchain gives it
# to no program at all: a trivial program built with -fcf-protection lacks it
# too (glibc's start files in Debian 12 carry no IBT/SHSTK notes).
dpkg -x "$deb" "$work/root"
printf 'int main(void) { return 0; }\n' >"$work/probe.c"
cc -fcf-protection -Wl,-z,cet-report=warning "$work/probe.c" -o "$work/probe"
for command in chainsum crcsum; do
  bin=$work/root/usr/bin/$command
  [[ -f $bin ]] || fail "no /usr/bin/$command"
  [[ -f $work/root/usr/share/man/man1/$command.1.gz ]] || fail "no man page for /usr/bin/$command"
  if ! hardening-check "$bin"; then
    hardening-check --nocfprotection "$bin" >/dev/null
    if readelf -n "$work/probe" | grep 'x86 feature: IBT, SHSTK'; then
      fail "the toolchain marks programs for IBT and SHSTK, but not $command"
    fi
  fi
done
# hardening-check finds stack clash probes only in frames of a page or more;
# the debug symbols show the flag on every compilation unit, of each
# executable. dh_dwz moves what the two share into one file under .dwz/,
# whose strings the executables' name by offset ("alt indirect string").
dpkg -x "$work"/deb/chainsum-dbgsym_*.deb "$work/dbg"
mapfile -t dwz < <(find "$work/dbg/usr/lib/debug" -path '*/.dwz/*' -type f)
((${#dwz[@]} <= 1)) || fail "more than one file of shared debug symbols: ${dwz[*]}"
: >"$work/dwz-strings"
if ((${#dwz[@]} == 1)); then
  readelf -z -p .debug_str "${dwz[0]}" >"$work/dwz-strings"
fi
debug=0
while IFS= read -r -d '' f; do
  readelf --debug-dump=info "$f" 2>/dev/null | grep DW_AT_producer | while IFS= read -r line; do
    if [[ $line =~ alt\ indirect\ string,\ offset:\ 0x([0-9a-f]+) ]]; then
      shared=$(awk -v at="${BASH_REMATCH[1]}" 'match($0, /^ *\[ *[0-9a-f]+\]/) {
        o = substr($0, RSTART, RLENGTH); gsub(/[][ ]/, "", o); if (o == at) { print; exit } }' "$work/dwz-strings")
      echo "${shared:-$line}"
    else
      echo "$line"
    fi
  done >"$work/producers"
  if grep -v -e -fstack-clash-protection "$work/producers" || ! grep -q . "$work/producers"; then
    fail "$f: compiled without -fstack-clash-protection (above)"
  fi
  debug=$((debug + 1))
done < <(find "$work/dbg/usr/lib/debug/.build-id" -name '*.debug' -print0)
((debug == 2)) || fail "$debug files of debug symbols, not 2 (chainsum's and crcsum's)"

[[ $(dpkg-deb -f "$deb" Multi-Arch) == foreign ]] || fail "not Multi-Arch: foreign"
doc=usr/share/doc/chainsum
recipes=usr/share/chainsum/recipes
# examples/ whole in $recipes, its README in $doc/recipes; a command in
# /usr/bin for each recipe, a relative link, with its man page; no bytecode,
# and no script among the documents.
for f in $(git ls-files examples); do
  rel=${f#examples/}
  if [[ $rel == README.md ]]; then
    cmp <(zcat -f "$work/root/$doc/recipes/README.md"*) "$f" || fail "$doc/recipes/README.md is not $f"
  else
    cmp "$work/root/$recipes/$rel" "$f" || fail "$recipes/$rel is not $f"
  fi
done
commands=0
for f in $(git ls-files examples); do
  [[ $f == examples/*/* || $(head -c 2 "$f") != '#!' ]] && continue
  command=chainsum-${f#examples/}
  command=${command%-crc32}
  [[ $(readlink "$work/root/usr/bin/$command") == "../share/chainsum/recipes/${f#examples/}" ]] ||
    fail "/usr/bin/$command is not a link to ../share/chainsum/recipes/${f#examples/}"
  [[ -f $work/root/usr/share/man/man1/$command.1.gz ]] || fail "no man page for /usr/bin/$command"
  commands=$((commands + 1))
done
if dpkg-deb -c "$deb" | grep -e __pycache__ -e '\.py[co]$'; then
  fail "bytecode in the package (above)"
fi
if find "$work/root/$doc" -type f -perm /111 | grep .; then
  fail "executable files among the documents (above)"
fi
cmp <(zcat "$work/root/$doc/changelog.gz") NEWS.md || fail "$doc/changelog.gz is not NEWS.md"
echo "check-package: Multi-Arch: foreign; the recipes in /$recipes, $commands commands with a" \
  "man page each; no bytecode; NEWS.md as the upstream changelog"

# autopkgtest installs the package: from here on it is removed on exit.
installed=1
autopkgtest "$deb" "$work/src/$name" -- null

dpkg -i "$deb"
# shellcheck disable=SC2086 # the pairs are words
[[ "$(chainsum $chainsum_check_args)" == "$chainsum_check_line" ]] || fail "chainsum $chainsum_check_args"
man chainsum | grep "chainsum $chainsum_check_args" >/dev/null || fail "man chainsum: no example"
for model in crc32 crc32c crc64nvme; do
  value=crcsum_check_$model
  [[ "$(printf %s "$crcsum_check_input" | crcsum -a "$model")" == "${#crcsum_check_input} ${!value} -" ]] ||
    fail "crcsum -a $model: not its check value"
done
for command in chainsum crcsum; do
  [[ "$(man -w "$command")" == "/usr/share/man/man1/$command.1.gz" ]] || fail "man $command: no man page"
done
man crcsum | grep "^CRCSUM(1)" >/dev/null || fail "man crcsum: no page"

# The recipes' commands, as a user who is not root runs them.
for f in /usr/bin/chainsum-*; do
  [[ $(man -w "${f##*/}") == "/usr/share/man/man1/${f##*/}.1.gz" ]] || fail "man ${f##*/}: no man page"
  setpriv --reuid=65534 --regid=65534 --clear-groups env -i PATH=/usr/bin:/bin HOME=/nonexistent \
    LANG=C.UTF-8 "${f##*/}" --help >"$work/help" || fail "${f##*/} --help: status $?"
  [[ -s $work/help ]] || fail "${f##*/} --help: no help"
done
dpkg -L chainsum >"$work/files"
dpkg -r chainsum
installed=0
if dpkg-query -W -f='${db:Status-Status}\n' chainsum 2>/dev/null | grep -v '^not-installed$'; then
  fail "dpkg still knows chainsum after dpkg -r"
fi
# What is left of the package's paths are directories of other packages (and
# the root, "/.").
while read -r f; do
  if [[ $f != /. && -e $f ]] && ! { [[ -d $f ]] && dpkg -S "$f" >/dev/null 2>&1; }; then
    fail "left behind: $f"
  fi
done <"$work/files"
echo "check-package: passed"
