#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Usage: parallel-crc32.sh FILE [JOBS]
# Prints "SIZE crc" for FILE, as chainsum prints it. The file is cut into JOBS
# byte ranges (default: the number of processors), each range is read in
# place by dd and hashed by rhash, all at once, and chainsum joins the
# ranges' CRC-32s. No copy of the data is made.
# Needs chainsum on PATH and rhash (apt-get install rhash).
set -euo pipefail

me=${0##*/}
usage() {
  echo "Usage: $me FILE [JOBS]" >&2
  exit 1
}
(($# == 1 || $# == 2)) || usage
file=$1
jobs=${2-$(nproc)}
# At most 9 digits, so that the arithmetic below cannot overflow.
[[ $jobs =~ ^[1-9][0-9]{0,8}$ ]] || usage
for tool in chainsum rhash dd; do
  command -v "$tool" >/dev/null || { echo "$me: $tool not found on PATH" >&2; exit 1; }
done
# Ranges are read by offset, which needs a regular file (not a pipe).
[[ -f $file && -r $file ]] || { echo "$me: $file: not a readable regular file" >&2; exit 1; }

size=$(stat -L -c %s -- "$file")
((jobs <= size)) || jobs=$((size > 0 ? size : 1))
tmp=$(mktemp -d)
trap 'rm -rf -- "$tmp"' EXIT

# Each job reads its range in place and writes the number of bytes it hashed
# and their CRC-32 to a file of its own. The first size % jobs ranges are one
# byte longer than the others.
pids=() lens=() start=0
for ((i = 0; i < jobs; i++)); do
  len=$((size / jobs + (i < size % jobs)))
  (dd if="$file" bs=64K iflag=skip_bytes,count_bytes skip="$start" count="$len" status=none |
    rhash --printf='%s %c\n' -) >"$tmp/$i" &
  pids+=("$!") lens+=("$len")
  start=$((start + len))
done
failed=0
for pid in "${pids[@]}"; do
  wait "$pid" || failed=1
done
((failed == 0)) || { echo "$me: reading $file failed" >&2; exit 1; }

args=()
for ((i = 0; i < jobs; i++)); do
  line=$(<"$tmp/$i")
  # A file that shrank while it was read yields fewer bytes than its range.
  [[ $line =~ ^${lens[i]}\ [0-9a-f]{8}$ ]] || { echo "$me: $file changed while it was read" >&2; exit 1; }
  args+=("${lens[i]}" "${line#* }")
done
chainsum "${args[@]}"
