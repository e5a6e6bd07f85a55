#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Usage: join-parts.sh PART...
# Prints "SIZE crc" for the PARTs laid end to end in the order given, as
# chainsum prints it: rhash reads each part to its end and gives its size and
# CRC-32, and chainsum joins them. With no PART, chainsum's usage text and
# status.
# A PART is always a file name ("-" is the file named "-") and must be a
# readable regular file; one that changes while it is read is an error.
# rhash and stat run once per command line's worth of parts, and chainsum
# likewise: past one command line, each call's result line is the first pair
# of the next.
# Needs chainsum on PATH, rhash (apt-get install rhash) and coreutils.
set -euo pipefail
# Byte counts of the arguments below are ${#...} counts of characters.
export LC_ALL=C

me=${0##*/}
fail() {
  printf '%s: %s\n' "$me" "$1" >&2
  exit 1
}
for tool in chainsum rhash stat getconf env head grep cmp mktemp; do
  command -v "$tool" >/dev/null || fail "$tool not found on PATH"
done
chainsum=$(command -v chainsum)
(($# > 0)) || exec "$chainsum"

# The script's own standard error, for a signal that arrives while a
# command's is redirected.
exec 3>&2
tmp=$(mktemp -d)
child=
# On INT, TERM or HUP: stop the running command, remove the temporary files,
# then fail with a message and status 1, as on any other failure.
on_signal() {
  trap - "$1"
  if [[ -n $child ]]; then
    kill -TERM "$child" 2>/dev/null || true
    wait "$child" 2>/dev/null || true
  fi
  rm -rf -- "$tmp"
  fail "stopped by SIG$1" 2>&3
}
trap 'rm -rf -- "$tmp"' EXIT
for sig in INT TERM HUP; do
  # shellcheck disable=SC2064 # the signal's name, now
  trap "on_signal $sig" "$sig"
done

# The room for arguments in one command line: what the kernel allows for the
# strings of the arguments and the environment and their pointers, less the
# environment (as `env` sees it: chainsum's differs only in "_"), the command
# name twice, pointers for argv[0] and the two terminators, and a margin.
# Linux allows at most 6 MiB whatever the stack limit.
arg_max=$(getconf ARG_MAX)
[[ $arg_max =~ ^[1-9][0-9]*$ ]] || fail "getconf ARG_MAX gave no number"
((${#arg_max} < 16 && arg_max <= 6291456)) || arg_max=6291456
env -0 >"$tmp/env"
mapfile -d '' environment <"$tmp/env"
join_environment() {
  local IFS=$'\1'
  joined="${environment[*]}"
}
join_environment
env_bytes=$((${#joined} + ${#environment[@]}))
env_count=${#environment[@]}
# The room for the arguments after a command's name is $room less twice the
# name and its NUL.
room=$((arg_max - env_bytes - 8 * env_count - 3 * 8 - 4096))

# Sets $fitted to a count k of strings "${ARRAY[@]:START:k}" that fit in
# BUDGET bytes of a command line, each with its terminating NUL and its
# pointer: all of them if they fit, else close to as many as fit (0 if not
# even one does). The strings are measured joined, a byte between each two.
fit() { # ARRAY START BUDGET
  local -n array=$1
  local start=$2 budget=$3 k cost joined IFS=$'\1'
  k=$((${#array[@]} - start))
  while ((k > 0)); do
    joined="${array[*]:start:k}"
    cost=$((${#joined} + 1 + 8 * k))
    ((cost > budget)) || break
    # The same share of the strings as of the bytes, less 2%, and at least
    # one string fewer.
    cost=$((k * budget * 49 / (cost * 50)))
    k=$((cost < k ? cost : k - 1))
  done
  fitted=$k
}

# Runs COMMAND FIXED_ARG... with as many of the strings of ARRAY as fit, in
# order, as often as it takes, appending each call's standard output to the
# file OUT and its standard error to $tmp/err.
batched() { # OUT ARRAY COMMAND FIXED_ARG...
  local out=$1 name=$2 budget arg start=0
  local -n items=$2
  shift 2
  budget=$((room - 2 * (${#1} + 1)))
  for arg in "${@:2}"; do
    budget=$((budget - ${#arg} - 9))
  done
  while ((start < ${#items[@]})); do
    fit "$name" "$start" "$budget"
    ((fitted > 0)) || fail "a part's name is longer than a command line holds"
    run "$@" "${items[@]:start:fitted}" >>"$out" 2>>"$tmp/err" || return
    start=$((start + fitted))
  done
}
# Runs the command in the background, so that a signal is handled at once.
run() {
  "$@" &
  child=$!
  local status=0
  wait "$child" || status=$?
  child=
  return "$status"
}
first_error() {
  head -n 1 "$tmp/err"
}

# Each part as rhash and stat take it: after "--", only "-" is not a file
# name (it is standard input to rhash).
paths=("$@")
join_paths() {
  local IFS=$'\1'
  joined=$'\1'"${paths[*]}"$'\1'
}
join_paths
if [[ $joined == *$'\1-\1'* ]]; then
  for i in "${!paths[@]}"; do
    [[ ${paths[i]} != - ]] || paths[i]=./-
  done
fi
n=${#paths[@]}

# The mode, device, inode, size, modification and change times of every part
# (following links, as rhash does), before and after the hashing. Before
# hashing, every part must be a regular file: rhash would wait for a FIFO's
# writer. A regular file's mode is 8xxx in hexadecimal.
format='%f %d %i %s %.9Y %.9Z\n'
batched "$tmp/before" paths stat -L "--printf=$format" -- || fail "cannot read a part: $(first_error)"
mapfile -t before <"$tmp/before"
((${#before[@]} == n)) || fail "stat gave ${#before[@]} lines for $n parts"
if i=$(grep -n -v -m 1 '^8[0-9a-f]\{3\} ' "$tmp/before"); then
  fail "${paths[${i%%:*} - 1]}: not a regular file"
fi
batched "$tmp/sums" paths rhash "--printf=%s %c\n" -- || fail "cannot hash a part: $(first_error)"
batched "$tmp/after" paths stat -L "--printf=$format" -- || fail "cannot read a part: $(first_error)"

# rhash counts the bytes it read, to the end of the file, which is the true
# size of a file whose size the file system does not report (those of /proc
# or /sys): its size is not compared with stat's, but nothing of what stat
# reports may change while rhash reads.
if ! cmp -s "$tmp/before" "$tmp/after"; then
  mapfile -t after <"$tmp/after"
  for ((i = 0; i < n; i++)); do
    [[ ${before[i]} == "${after[i]}" ]] || fail "${paths[i]}: changed while it was read"
  done
  fail "stat gave ${#after[@]} lines for $n parts"
fi
mapfile -t sums <"$tmp/sums"
((${#sums[@]} == n)) || fail "rhash gave ${#sums[@]} lines for $n parts"
if i=$(grep -n -v -m 1 -E '^(0|[1-9][0-9]*) [0-9a-f]{8}$' "$tmp/sums"); then
  fail "rhash gave '${i#*:}' for ${paths[${i%%:*} - 1]}"
fi
IFS=$' \n' read -r -d '' -a pairs <"$tmp/sums" || true

# Joins the pairs with as few chainsum calls as fit. A result line is the
# first pair of the next call; a size above 2^64 - 1 cannot be passed on,
# so all but its last 18 digits, a multiple of 10^18, is carried here and
# added back to the last line.
check_line() {
  [[ $1 =~ ^(0|[1-9][0-9]*)\ [0-9a-f]{8}$ ]] || fail "unexpected output from chainsum: $1"
}
budget=$((room - 2 * (${#chainsum} + 1)))
carry=0 first=() start=0
while :; do
  fit pairs "$start" "$((budget - ${#first[0]} - ${#first[1]} - 18))"
  fitted=$((fitted - fitted % 2))
  ((fitted > 0)) || fail "no room for a pair on chainsum's command line"
  line=$("$chainsum" "${first[@]}" "${pairs[@]:start:fitted}") || fail "chainsum failed"
  check_line "$line"
  start=$((start + fitted))
  ((start < ${#pairs[@]})) || break
  size=${line% *}
  if ((${#size} > 18)); then
    carry=$((carry + 10#${size:0:${#size}-18}))
    size=$((10#${size: -18}))
  fi
  first=("$size" "${line#* }")
done
if ((carry > 0)); then
  size=${line% *}
  high=$carry low=$size
  if ((${#size} > 18)); then
    high=$((carry + 10#${size:0:${#size}-18}))
    low=${size: -18}
  fi
  line=$(printf '%d%018d %s' "$high" "$((10#$low))" "${line#* }")
fi
printf '%s\n' "$line"
