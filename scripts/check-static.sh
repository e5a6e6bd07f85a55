#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks a static Linux build of chainsum and crcsum as they ship. BUILD is
# the CMake build directory that made them (default build/release): its
# compiler, strip and objdump come from its CMakeCache.txt, and its
# unstripped executables and objects are where the symbols are read. Each
# EXECUTABLE is a file that ships, chainsum or crcsum by its name (default:
# both, from the build installed into a temporary prefix, as `cmake
# --install` installs them).
#
# Each EXECUTABLE must be:
# - BUILD/COMMAND stripped, byte for byte (so the code checked below is the
#   code that ships);
# - static: no program interpreter, no shared library;
# - a static PIE wherever the build's compiler links one (tried on a small
#   program); elsewhere it says so and why;
# - linked with GNU_RELRO, and with BIND_NOW where it has a dynamic section
#   (a static PIE relocates itself; a non-PIE static one binds nothing);
# - built with the stack canary and _FORTIFY_SOURCE, as hardening-check
#   cannot tell of a static executable: chainsum's main, where it holds its
#   buffers and calls printf, calls __stack_chk_fail and the C library's
#   checked printf functions (__printf_chk, __fprintf_chk), and no unchecked
#   one (read from the unstripped executable's code); crcsum's own code (the
#   objects and the project's archives on its link line, every member of
#   them) calls __stack_chk_fail and checked functions (__*_chk), and no
#   unchecked printf (read from the objects' undefined symbols);
# - able to run alone in an empty root (chroot): chainsum prints the check
#   value of scripts/check-values.sh and a diagnostic; crcsum prints each
#   model's check value of a regular file (on 4 threads) and of standard
#   input, and a diagnostic. A foreign CPU's executable runs there under
#   Debian's qemu-user-static, copied in beside it.
#
# Any check that cannot be made (no root for chroot, no qemu-user-static, no
# symbols) fails it: status 1, as does a failed check. Status 2: usage.
#
# Usage: scripts/check-static.sh [BUILD [EXECUTABLE]...]
set -euo pipefail

usage="usage: $0 [BUILD [EXECUTABLE]...]  (each EXECUTABLE named chainsum or crcsum)"
if [[ ${1-} == -* ]]; then
  echo "$usage" >&2
  exit 2
fi
build=${1:-build/release}
(($# == 0)) || shift
# shellcheck source=check-values.sh
. "$(dirname "$0")/check-values.sh"
cache=$build/CMakeCache.txt
if (($# == 0)); then commands=(chainsum crcsum); else commands=("${@##*/}"); fi
for command in "${commands[@]}"; do
  if [[ $command != chainsum && $command != crcsum ]]; then
    echo "$usage" >&2
    exit 2
  fi
  if [[ ! -f $cache || ! -x $build/$command ]]; then
    echo "$usage  (no built $command in $build)" >&2
    exit 2
  fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
  echo "check-static: ${executable:-$build}: $*" >&2
  exit 1
}
from_cache() { sed -n "s/^$1:[A-Z]*=//p" "$cache"; }
cxx=$(from_cache CMAKE_CXX_COMPILER)
strip=$(from_cache CMAKE_STRIP)
objdump=$(from_cache CMAKE_OBJDUMP)
nm=$(from_cache CMAKE_NM)
for tool in "$cxx" "$strip" "$objdump" "$nm"; do
  [[ -x $tool ]] || fail "the build's tool '$tool' (from $cache) is not there"
done
triple=$("$cxx" -dumpmachine)

# The compiler links a static PIE, or why not (once, for every command).
printf 'int main() { return 0; }\n' >"$work/probe.cpp"
if "$cxx" -fPIE -static-pie "$work/probe.cpp" -o "$work/probe" 2>"$work/probe.log" &&
  file -b "$work/probe" | grep -q 'static-pie linked'; then
  static_pie=1
  pie_note="a static PIE ($triple)"
else
  reason=$(grep -o -m 1 'cannot find [^:]*' "$work/probe.log" || tail -n 1 "$work/probe.log")
  static_pie=0
  pie_note="static, not PIE: $cxx links no static PIE ($reason)"
fi

# Alone in an empty root, under qemu-user-static for a foreign CPU: the root
# with the runner, if any; each command is copied in to run.
case ${triple%%-*} in
  x86_64 | i686) qemu= ;;
  powerpc64le) qemu=qemu-ppc64le-static ;;
  *) qemu=qemu-${triple%%-*}-static ;;
esac
root=$work/root
mkdir "$root"
runner=()
if [[ -n $qemu ]] && (($(id -u) == 0)); then
  path=$(command -v "$qemu") || fail "cannot run it in an empty root: no $qemu (qemu-user-static)"
  file -b "$path" | grep -q -e 'statically linked' -e 'static-pie linked' || fail "$path is not static"
  cp "$path" "$root/qemu"
  runner=(/qemu)
fi
printf %s "$crcsum_check_input" >"$root/check"

# check_file COMMAND: the checks of the file itself ($executable).
check_file() {
  local command=$1 unstripped=$build/$1 description dynamic
  # The shipped file is the build's, stripped.
  "$strip" -o "$work/stripped" "$unstripped"
  cmp -s "$work/stripped" "$executable" || fail "not $unstripped stripped by $strip"
  if readelf -SW "$executable" | grep -q '\.symtab'; then fail "not stripped"; fi
  echo "check-static: $unstripped stripped, byte for byte"

  description=$(file -b "$executable")
  case "$description" in
    *"static-pie linked"* | *"statically linked"*) ;;
    *) fail "not static: $description" ;;
  esac
  if readelf -lW "$executable" | grep -q 'INTERP'; then fail "it names a program interpreter"; fi
  if readelf -dW "$executable" | grep -q '(NEEDED)'; then fail "it needs a shared library"; fi
  if ((static_pie)); then
    [[ $description == *"static-pie linked"* ]] || fail "not a static PIE, though $cxx links one"
  fi
  echo "check-static: $pie_note"

  readelf -lW "$executable" | grep -q 'GNU_RELRO' || fail "no GNU_RELRO segment"
  dynamic=$(readelf -dW "$executable")
  if [[ $dynamic == *"no dynamic section"* ]]; then
    echo "check-static: GNU_RELRO; no dynamic section, so nothing is bound lazily"
  elif grep -q -e '(FLAGS).*BIND_NOW' -e '(FLAGS_1).*NOW' <<<"$dynamic"; then
    echo "check-static: GNU_RELRO and BIND_NOW"
  else
    fail "a dynamic section without BIND_NOW"
  fi

}

# chainsum_code: the hardening of chainsum's main.
chainsum_code() {
  local unstripped=$build/chainsum gp header width little address entry
  # The functions main calls, by name. objdump names a direct call's target;
  # MIPS code calls through the GOT (lw/ld t9,OFFSET(gp); jalr t9), whose entry
  # at _gp + OFFSET holds the target's address, looked up in the symbol table.
  readelf -SW "$unstripped" | grep -q '\.symtab' || fail "$unstripped has no symbol table to read"
  "$objdump" -d --no-show-raw-insn --disassemble=main "$unstripped" >"$work/main.s"
  grep -q '<main>:' "$work/main.s" || fail "no main in $unstripped"
  "$nm" "$unstripped" | awk '$2 ~ /^[TtWw]$/ { print $1, $3 }' >"$work/functions"
  {
    grep -o '<[^>+]*' "$work/main.s" | sed 's/^<//' | grep -vx main || true
    if [[ $triple == mips* ]]; then
      gp=$("$nm" "$unstripped" | awk '$3 == "_gp" { print $1 }')
      [[ -n $gp ]] || fail "no _gp in $unstripped"
      header=$(readelf -hW "$unstripped")
      case $header in *ELF64*) width=8 ;; *) width=4 ;; esac
      case $header in *"little endian"*) little=1 ;; *) little=0 ;; esac
      sed -n 's/.*\tl[wd]\tt9,\(-\{0,1\}[0-9]*\)(gp)$/\1/p' "$work/main.s" | sort -u |
        while read -r offset; do
          address=$((0x$gp + offset))
          # The entry's bytes in file order, then as a number.
          entry=$("$objdump" -s --start-address="$address" --stop-address=$((address + width)) \
            "$unstripped" | awk '/^Contents/ { on = 1; next } on && /^ [0-9a-f]+ / { print $2 $3; exit }')
          entry=${entry:0:$((2 * width))}
          if ((little)); then
            entry=$(sed 's/../& /g' <<<"$entry" | awk '{ for (i = NF; i > 0; i--) printf "%s", $i; print "" }')
          fi
          awk -v a="$entry" '{ x = $1; y = a; sub(/^0+/, "", x); sub(/^0+/, "", y) } x == y { print $2 }' \
            "$work/functions"
        done
    fi
  } | sort -u >"$work/calls"
  grep -qx '__stack_chk_fail\(_local\)\?' "$work/calls" ||
    fail "main calls no __stack_chk_fail: no stack canary (calls: $(tr '\n' ' ' <"$work/calls"))"
  grep -qx '_\{2,3\}f\?printf_chk' "$work/calls" ||
    fail "main calls no __printf_chk or __fprintf_chk: not fortified (calls: $(tr '\n' ' ' <"$work/calls"))"
  if grep -x '_\{0,2\}\(IO_\)\?\(v\?f\?printf\|v\?s\?n\?printf\)' "$work/calls"; then
    fail "main calls an unchecked printf (above)"
  fi
  echo "check-static: stack canary and fortified printf in main ($(grep -x '_*[a-z]*_chk[a-z_]*' "$work/calls" | tr '\n' ' '))"
}

# crcsum_code: the hardening of crcsum's own code, from the undefined symbols
# of the objects and the project's archives on its link line.
crcsum_code() {
  local link=$build/CMakeFiles/crcsum.dir/link.txt f objects=()
  [[ -f $link ]] || fail "no $link to read crcsum's objects from"
  for f in $(grep -o '[^ ]*\.[oa]\>' "$link"); do
    [[ $f == /* ]] || f=$build/$f
    [[ -f $f ]] || fail "no $f, which $link names"
    objects+=("$f")
  done
  ((${#objects[@]} > 0)) || fail "no objects in $link"
  "$nm" -u "${objects[@]}" 2>/dev/null | awk 'NF >= 2 { print $NF }' | sed 's/@.*//' | sort -u >"$work/calls"
  grep -qx '__stack_chk_fail\(_local\)\?' "$work/calls" ||
    fail "crcsum's code calls no __stack_chk_fail: no stack canary"
  grep -x '__[a-z0-9_]*_chk' "$work/calls" | grep -vx '__stack_chk_fail\(_local\)\?' >"$work/checked" ||
    fail "crcsum's code calls no checked function (__*_chk): not fortified"
  if grep -x '_\{0,2\}\(IO_\)\?\(v\?f\?printf\|v\?s\?n\?printf\)' "$work/calls"; then
    fail "crcsum's code calls an unchecked printf (above)"
  fi
  echo "check-static: stack canary and checked functions in crcsum's code ($(tr '\n' ' ' <"$work/checked"))"
}

# in_root ARG...: the command in the empty root, under qemu for a foreign CPU.
in_root() { chroot "$root" "${runner[@]}" "/$command" "$@"; }

chainsum_runs() {
  local out err status=0
  # shellcheck disable=SC2086 # the pairs are words
  out=$(in_root $chainsum_check_args) || fail "failed in an empty root"
  [[ $out == "$chainsum_check_line" ]] || fail "printed '$out' in an empty root, not '$chainsum_check_line'"
  err=$(in_root 4 9be3e0a3 5 nothex 2>&1 >/dev/null) || status=$?
  if ((status != 1)) || [[ $err != "chainsum: nothex does not look like an crc" ]]; then
    fail "its diagnostic in an empty root was '$err', status $status"
  fi
  echo "check-static: runs alone in an empty root${qemu:+ under $qemu}: $out"
}

crcsum_runs() {
  local model value want out err status=0 lines=()
  for model in crc32 crc32c crc64nvme; do
    value=crcsum_check_$model
    want="${#crcsum_check_input} ${!value} /check"
    out=$(in_root -a "$model" -j 4 /check) || fail "-a $model -j 4 /check failed in an empty root"
    [[ $out == "$want" ]] || fail "-a $model -j 4 /check printed '$out' in an empty root, not '$want'"
    value=crcsum_check_${model}_base64
    want="${#crcsum_check_input} ${!value} -"
    out=$(in_root -a "$model" --base64 <"$root/check") || fail "-a $model --base64 failed in an empty root"
    [[ $out == "$want" ]] || fail "-a $model --base64 <check printed '$out' in an empty root, not '$want'"
    lines+=("$model")
  done
  err=$(in_root /nonexistent 2>&1 >/dev/null) || status=$?
  if ((status != 1)) || [[ $err != "crcsum: /nonexistent: No such file or directory" ]]; then
    fail "its diagnostic in an empty root was '$err', status $status"
  fi
  echo "check-static: runs alone in an empty root${qemu:+ under $qemu}: the check values of ${lines[*]}"
}

if (($# == 0)); then
  cmake --install "$build" --prefix "$work/prefix" >/dev/null
  set -- "$work/prefix/bin/chainsum" "$work/prefix/bin/crcsum"
fi
for executable in "$@"; do
  [[ -f $executable ]] || fail "no such file"
  command=${executable##*/}
  check_file "$command"
  "${command}_code"
  if (($(id -u) != 0)); then
    fail "cannot run it in an empty root: chroot needs root"
  fi
  cp "$executable" "$root/$command"
  "${command}_runs"
done
