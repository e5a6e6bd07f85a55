#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs the recipes' commands of an installation as a user runs them. BINDIR
# (/usr/bin of the Debian package, a release archive's directory, bin of a
# `cmake --install` prefix) must hold chainsum and, for each recipe of this
# tree's examples/ (a file there that starts with "#!"), the command
# chainsum-NAME, NAME being the recipe's name without "-crc32": a link whose
# real file is the recipe, beside the rest of examples/ (its README aside),
# the same bytes. Each command is run under env -i (PATH: BINDIR, then
# /usr/bin:/bin; HOME; LANG=C.UTF-8), as the caller:
# - --help: text on standard output, nothing on standard error, status 0;
# - a run on data made here: its line must be python3 zlib's over the same
#   bytes;
# - a call with a missing file: one line on standard error naming the
#   recipe, nothing on standard output, status 1.
# Then no bytecode (__pycache__, *.pyc) may be beside the recipes. The Dask
# command's run needs python3-distributed: without it, it must fail in one
# line as the missing file does.
#
# Usage: scripts/check-commands.sh BINDIR
set -euo pipefail

if (($# != 1)) || [[ $1 == -* ]]; then
  echo "usage: $0 BINDIR" >&2
  exit 2
fi
repo=$(cd "$(dirname "$0")/.." && pwd -P)
bindir=$(cd "$1" && pwd -P)
me=check-commands
fail() {
  echo "$me: $*" >&2
  exit 1
}
[[ -x $bindir/chainsum ]] || fail "no chainsum in $bindir"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/home"

# The data, and python3 zlib's line for it.
/usr/bin/python3 -c 'import os, sys
for name, size in (("a", 3000), ("b", 5), ("big", (1 << 20) + 3)):
    open(os.path.join(sys.argv[1], name), "wb").write(os.urandom(size))' "$work"
zlib_line() {
  /usr/bin/python3 -c 'import sys, zlib
d = b"".join(open(f, "rb").read() for f in sys.argv[1:])
print(len(d), "%08x" % zlib.crc32(d))' "$@"
}
printf '%s\n' '{"Parts": [{"PartNumber": 1, "Size": 4, "ChecksumCRC32": "m+Pgow=="},' \
  '{"PartNumber": 3, "Size": 5, "ChecksumCRC32": "Ex2gcA=="}]}' >"$work/listing.json"
has_dask=0
/usr/bin/python3 -c 'import distributed' 2>/dev/null && has_dask=1

# run COMMAND ARG...: the command as a user runs it, its output in
# $work/out and $work/err, its status in $status.
run() {
  status=0
  (cd "$work" && env -i PATH="$bindir:/usr/bin:/bin" HOME="$work/home" LANG=C.UTF-8 "$@" \
    <"$work/listing.json" >"$work/out" 2>"$work/err") || status=$?
}
# expect WHAT STATUS STDOUT: the last run gave STATUS and exactly STDOUT, and
# nothing on standard error (STATUS 0) or one line (else).
expect() {
  local what=$1 want=$2 out=$3 lines
  lines=$(wc -l <"$work/err")
  if ((status != want)) || [[ $(cat "$work/out") != "$out" ]] ||
    { ((want == 0)) && ((lines != 0)); } || { ((want != 0)) && ((lines != 1)); }; then
    echo "$me: $what: status $status (not $want); standard output:" >&2
    cat "$work/out" >&2
    echo "standard error:" >&2
    cat "$work/err" >&2
    exit 1
  fi
  echo "ok: $what"
}

recipes=()
for f in "$repo"/examples/*; do
  [[ -f $f && $(head -c 2 "$f") == '#!' ]] && recipes+=("${f##*/}")
done
((${#recipes[@]} > 0)) || fail "no recipe in $repo/examples"
beside=
for recipe in "${recipes[@]}"; do
  command=chainsum-${recipe%-crc32}
  [[ -L $bindir/$command ]] || fail "$bindir/$command: not a link to the recipe $recipe"
  real=$(readlink -f "$bindir/$command")
  [[ ${real##*/} == "$recipe" ]] || fail "$bindir/$command: its real file is $real, not $recipe"
  cmp "$real" "$repo/examples/$recipe" || fail "$real is not examples/$recipe"
  beside=${real%/*}

  run "$command" --help
  [[ -s $work/out ]] || fail "$command --help: no help on standard output (status $status)"
  expect "$command --help" 0 "$(cat "$work/out")"

  case $recipe in
  join-parts) run "$command" a b big && expect "$command a b big" 0 "$(zlib_line "$work/a" "$work/b" "$work/big")" ;;
  parallel-crc32) run "$command" big 3 && expect "$command big 3" 0 "$(zlib_line "$work/big")" ;;
  s3-crc32) run "$command" && expect "$command <listing.json" 0 $'9 cbf43926\ny/Q5Jg==' ;;
  dask-crc32)
    if ((has_dask)); then
      run "$command" --chunk-size 65536 big && expect "$command --chunk-size 65536 big" 0 "$(zlib_line "$work/big")"
    else
      run "$command" big && expect "$command big, without python3-distributed" 1 ""
    fi
    ;;
  *) fail "no run of $recipe here: give it one" ;;
  esac

  run "$command" missing
  expect "$command missing" 1 ""
  grep -q "^$recipe: " "$work/err" || fail "$command missing: the message does not name $recipe: $(cat "$work/err")"
done

# The rest of examples/ beside the recipes, and no bytecode written there.
while IFS= read -r -d '' f; do
  rel=${f#"$repo"/examples/}
  [[ $rel != README.md ]] || continue
  cmp "$f" "$beside/$rel" || fail "$beside/$rel is not examples/$rel"
done < <(find "$repo/examples" -name __pycache__ -prune -o -type f ! -name '*.py[co]' -print0)
if find "$beside" \( -name __pycache__ -o -name '*.py[co]' \) | grep .; then
  fail "bytecode beside the recipes (above)"
fi
echo "$me: ${#recipes[@]} commands in $bindir, as a user runs them; no bytecode in $beside"
