#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks a static Linux build of chainsum as it ships. BUILD is the CMake
# build directory that made it (default build/release): its compiler, strip
# and objdump come from its CMakeCache.txt, and its unstripped chainsum is
# where the symbols are read. EXECUTABLE is the file that ships (default: the
# build installed into a temporary prefix, as `cmake --install` installs it).
#
# EXECUTABLE must be:
# - BUILD/chainsum stripped, byte for byte (so the code checked below is the
#   code that ships);
# - static: no program interpreter, no shared library;
# - a static PIE wherever the build's compiler links one (tried on a small
#   program); elsewhere it says so and why;
# - linked with GNU_RELRO, and with BIND_NOW where it has a dynamic section
#   (a static PIE relocates itself; a non-PIE static one binds nothing);
# - built with the stack canary and _FORTIFY_SOURCE: main, where the tool
#   holds its buffers and calls printf, calls __stack_chk_fail and the C
#   library's checked printf functions (__printf_chk, __fprintf_chk), and no
#   unchecked one. These are read from the unstripped executable's code, as
#   hardening-check cannot read a static one;
# - able to run alone in an empty root (chroot): it prints the check value
#   and a diagnostic. A foreign CPU's executable runs there under Debian's
#   qemu-user-static, copied in beside it.
#
# Any check that cannot be made (no root for chroot, no qemu-user-static, no
# symbols) fails it: status 1, as does a failed check. Status 2: usage.
#
# Usage: scripts/check-static.sh [BUILD [EXECUTABLE]]
set -euo pipefail

if (($# > 2)) || [[ ${1-} == -* ]]; then
  echo "usage: $0 [BUILD [EXECUTABLE]]" >&2
  exit 2
fi
build=${1:-build/release}
cache=$build/CMakeCache.txt
if [[ ! -f $cache || ! -x $build/chainsum ]]; then
  echo "usage: $0 [BUILD [EXECUTABLE]]  (no built chainsum in $build)" >&2
  exit 2
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
  echo "check-static: ${executable:-$build/chainsum}: $*" >&2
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
unstripped=$build/chainsum

if (($# == 2)); then
  executable=$2
  [[ -f $executable ]] || fail "no such file"
else
  cmake --install "$build" --prefix "$work/prefix" >/dev/null
  executable=$work/prefix/bin/chainsum
fi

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

printf 'int main() { return 0; }\n' >"$work/probe.cpp"
if "$cxx" -fPIE -static-pie "$work/probe.cpp" -o "$work/probe" 2>"$work/probe.log" &&
  file -b "$work/probe" | grep -q 'static-pie linked'; then
  [[ $description == *"static-pie linked"* ]] || fail "not a static PIE, though $cxx links one"
  echo "check-static: a static PIE ($triple)"
else
  reason=$(grep -o -m 1 'cannot find [^:]*' "$work/probe.log" || tail -n 1 "$work/probe.log")
  echo "check-static: static, not PIE: $cxx links no static PIE ($reason)"
fi

readelf -lW "$executable" | grep -q 'GNU_RELRO' || fail "no GNU_RELRO segment"
dynamic=$(readelf -dW "$executable")
if [[ $dynamic == *"no dynamic section"* ]]; then
  echo "check-static: GNU_RELRO; no dynamic section, so nothing is bound lazily"
elif grep -q -e '(FLAGS).*BIND_NOW' -e '(FLAGS_1).*NOW' <<<"$dynamic"; then
  echo "check-static: GNU_RELRO and BIND_NOW"
else
  fail "a dynamic section without BIND_NOW"
fi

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

# Alone in an empty root, under qemu-user-static for a foreign CPU.
case ${triple%%-*} in
  x86_64 | i686) qemu= ;;
  powerpc64le) qemu=qemu-ppc64le-static ;;
  *) qemu=qemu-${triple%%-*}-static ;;
esac
if (($(id -u) != 0)); then
  fail "cannot run it in an empty root: chroot needs root"
fi
root=$work/root
mkdir "$root"
cp "$executable" "$root/chainsum"
run=(/chainsum)
if [[ -n $qemu ]]; then
  path=$(command -v "$qemu") || fail "cannot run it in an empty root: no $qemu (qemu-user-static)"
  file -b "$path" | grep -q -e 'statically linked' -e 'static-pie linked' || fail "$path is not static"
  cp "$path" "$root/qemu"
  run=(/qemu /chainsum)
fi
out=$(chroot "$root" "${run[@]}" 4 9be3e0a3 5 131da070) || fail "failed in an empty root"
[[ $out == "9 cbf43926" ]] || fail "printed '$out' in an empty root, not '9 cbf43926'"
status=0
err=$(chroot "$root" "${run[@]}" 4 9be3e0a3 5 nothex 2>&1 >/dev/null) || status=$?
if ((status != 1)) || [[ $err != "chainsum: nothex does not look like an crc" ]]; then
  fail "its diagnostic in an empty root was '$err', status $status"
fi
echo "check-static: runs alone in an empty root${qemu:+ under $qemu}: $out"
