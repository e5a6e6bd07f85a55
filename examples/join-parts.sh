#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Usage: join-parts.sh PART...
# Prints "SIZE crc" for the PARTs laid end to end in the order given, as
# chainsum prints it: each part's size and CRC-32 come from rhash, and
# chainsum joins them. With no PART, chainsum's usage text and status.
# Needs chainsum on PATH and rhash (apt-get install rhash).
set -euo pipefail

me=${0##*/}
for tool in chainsum rhash; do
  command -v "$tool" >/dev/null || { echo "$me: $tool not found on PATH" >&2; exit 1; }
done

args=()
for part in "$@"; do
  # rhash takes "-" for standard input and a leading "-" for an option.
  case $part in -*) path=./$part ;; *) path=$part ;; esac
  # rhash reports a directory, but exits 0 and prints nothing for it, so the
  # line itself is checked.
  line=$(rhash --printf='%s %c\n' "$path") || line=
  [[ $line =~ ^(0|[1-9][0-9]*)\ [0-9a-f]{8}$ ]] || { echo "$me: cannot hash $part" >&2; exit 1; }
  args+=("${line% *}" "${line#* }")
done
exec chainsum "${args[@]}"
