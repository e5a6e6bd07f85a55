#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks the Windows build of chainsum and crcsum as they ship. BUILD is the
# CMake build directory that made them (default build/windows; its strip,
# objdump and nm come from its CMakeCache.txt). Each EXE is a file that
# ships, chainsum.exe or crcsum.exe by its name (default: both, from the build
# installed into a temporary prefix, as `cmake --install` installs them).
#
# Each EXE must be BUILD/NAME stripped, byte for byte, with the time of
# SOURCE_DATE_EPOCH (0 where it is unset) in its PE header and no symbols;
# relocatable for ASLR (DYNAMIC_BASE, HIGH_ENTROPY_VA) with DEP (NX_COMPAT);
# and it must need no DLL but the system's.
#
# Usage: scripts/check-windows.sh [BUILD [EXE]...]
set -euo pipefail

usage="usage: $0 [BUILD [EXE]...]  (each EXE named chainsum.exe or crcsum.exe)"
if [[ ${1-} == -* ]]; then
  echo "$usage" >&2
  exit 2
fi
build=${1:-build/windows}
(($# == 0)) || shift
cache=$build/CMakeCache.txt
if (($# == 0)); then names=(chainsum.exe crcsum.exe); else names=("${@##*/}"); fi
for name in "${names[@]}"; do
  if [[ $name != chainsum.exe && $name != crcsum.exe ]]; then
    echo "$usage" >&2
    exit 2
  fi
  if [[ ! -f $cache || ! -f $build/$name ]]; then
    echo "$usage  (no built $name in $build)" >&2
    exit 2
  fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "check-windows: ${exe:-$build}: $*" >&2
  exit 1
}
from_cache() { sed -n "s/^$1:[A-Z]*=//p" "$cache"; }
strip=$(from_cache CMAKE_STRIP)
objdump=$(from_cache CMAKE_OBJDUMP)
nm=$(from_cache CMAKE_NM)
for tool in "$strip" "$objdump" "$nm"; do
  [[ -x $tool ]] || fail "the build's tool '$tool' (from $cache) is not there"
done
epoch=${SOURCE_DATE_EPOCH:-0}

if (($# == 0)); then
  cmake --install "$build" --prefix "$work/prefix" >/dev/null
  set -- "$work/prefix/bin/chainsum.exe" "$work/prefix/bin/crcsum.exe"
fi
for exe in "$@"; do
  [[ -f $exe ]] || fail "no such file"
  name=${exe##*/}
  SOURCE_DATE_EPOCH=$epoch "$strip" -o "$work/stripped.exe" "$build/$name"
  cmp -s "$work/stripped.exe" "$exe" || fail "not $build/$name stripped by $strip"
  TZ=UTC "$objdump" -p "$exe" >"$work/headers"
  "$objdump" -h "$exe" >"$work/sections"
  if grep -E '\.debug|\.symtab' "$work/sections"; then fail "not stripped (above)"; fi
  if [[ -n $("$nm" "$exe" 2>/dev/null) ]]; then fail "not stripped: it has symbols"; fi
  stamp=$(sed -n 's/^Time\/Date[[:space:]]*//p' "$work/headers")
  [[ $stamp == "$(LC_ALL=C TZ=UTC date -d "@$epoch" '+%a %b %e %H:%M:%S %Y')" ]] ||
    fail "its PE header's time is $stamp, not SOURCE_DATE_EPOCH's ($epoch)"
  echo "check-windows: $build/$name stripped, byte for byte; PE time $stamp"

  # ASLR and DEP, as MinGW-w64's linker sets them by default.
  for flag in DYNAMIC_BASE HIGH_ENTROPY_VA NX_COMPAT; do
    grep -A 8 '^DllCharacteristics' "$work/headers" | grep -qw "$flag" || fail "no $flag in its PE header"
  done
  echo "check-windows: DYNAMIC_BASE, HIGH_ENTROPY_VA, NX_COMPAT"

  dlls=$(sed -n 's/^[[:space:]]*DLL Name: //p' "$work/headers")
  [[ -n $dlls ]] || fail "it names no DLL at all"
  for dll in $dlls; do
    case "${dll,,}" in
      kernel32.dll | msvcrt.dll | ucrtbase.dll | ntdll.dll | advapi32.dll | api-ms-win-*) ;;
      *) fail "it needs a DLL outside the system's: $dll" ;;
    esac
  done
  echo "check-windows: needs only system DLLs:" $dlls
done
