#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Usage: s3-crc32.sh [LISTING...]
# Reads the JSON that the AWS CLI prints for a multipart upload's parts, from
# the LISTING files or from standard input: `aws s3api list-parts` (an upload
# in progress) or `aws s3api get-object-attributes --object-attributes
# ObjectParts` (a completed object), as printed or with `--query
# ObjectParts`. Several listings, one after the other in one input or in
# several files, are the pages of one listing: their parts are merged by
# PartNumber. It joins the parts' sizes and ChecksumCRC32s with chainsum and
# prints chainsum's line "SIZE crc", then the whole object's CRC-32 as S3
# writes it: the base64 of its four bytes, most significant first. That is
# S3's full-object CRC32 checksum.
# A partial listing is an error: one that says more parts follow
# (IsTruncated, the CLI's NextToken) and none is given, one whose part
# numbers are not 1 to N, each once, or fewer parts than its TotalPartsCount.
# Needs chainsum on PATH, jq and coreutils (apt-get install jq).
set -euo pipefail
# Byte counts of the arguments below are ${#...} counts of characters.
export LC_ALL=C

me=${0##*/}
fail() {
  printf '%s: %s\n' "$me" "$1" >&2
  exit 1
}
for tool in chainsum jq base64 od tr cut paste grep head getconf env mktemp; do
  command -v "$tool" >/dev/null || fail "$tool not found on PATH"
done
chainsum=$(command -v chainsum)
inputs=()
for file in "$@"; do
  [[ -r $file && ! -d $file ]] || fail "cannot read $file"
  # jq would take a name starting with "-" for an option.
  case $file in -*) inputs+=("./$file") ;; *) inputs+=("$file") ;; esac
done

# The script's own standard error, for a signal that arrives while a
# command's is redirected.
exec 4>&2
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
  fail "stopped by SIG$1" 2>&4
}
trap 'rm -rf -- "$tmp"' EXIT
for sig in INT TERM HUP; do
  # shellcheck disable=SC2064 # the signal's name, now
  trap "on_signal $sig" "$sig"
done

# jq checks the listings and prints one line "SIZE BASE64" per part, in
# PartNumber order, or a single line "error: REASON". Its own errors are
# objects, told apart from jq's (input that is not JSON). A size must be exact in
# jq's numbers (doubles): below 2^53. A checksum of 4 bytes is 6 base64
# digits, the last with its low 4 bits zero, then "==".
# shellcheck disable=SC2016 # jq's variables, not the shell's
program='
  def fail($m): error({reason: $m});
  def whole: type == "number" and . == floor and . >= 0 and . < 9007199254740992;
  def check_part($w; $i):
    "\($w), part \($i + 1)" as $p
    | if type != "object" then fail("\($p): not an object")
      elif (.PartNumber | whole) and .PartNumber > 0 | not
      then fail("\($p): no PartNumber, or not a positive integer")
      elif .Size | whole | not then fail("part \(.PartNumber): Size is not a byte count")
      elif has("ChecksumCRC32") | not
      then fail("part \(.PartNumber): no ChecksumCRC32 (the upload was made without CRC32 checksums)")
      elif (.ChecksumCRC32 | type) != "string"
           or (.ChecksumCRC32 | test("\\A[A-Za-z0-9+/]{5}[AQgw]==\\z") | not)
      then fail("part \(.PartNumber): ChecksumCRC32 is not 4 bytes of base64")
      else . end;
  # One listing: what list-parts prints (with its own paging or without) or
  # get-object-attributes, whole or its ObjectParts.
  def page($w):
    if type != "object" then fail("\($w): not a listing of parts (not an object)")
    elif has("ObjectParts") then
      if (.ObjectParts | type) != "object"
      then fail("\($w): ObjectParts is not an object")
      else .ObjectParts + (if has("NextToken") then {NextToken} else {} end) end
    else . end
    | if (.Parts | type) != "array"
      then fail("\($w): no Parts (nor ObjectParts): not a listing of parts")
      else . end
    | {where: $w,
       parts: [.Parts | to_entries[] | .key as $i | .value | check_part($w; $i)],
       total: .TotalPartsCount,
       why: (if .IsTruncated == true then "IsTruncated"
             elif has("NextToken") then "NextToken, from --max-items"
             else null end),
       marker: .NextPartNumberMarker};
  try (
    [inputs | {file: input_filename, value: .}]
    | if length == 0 then fail("no listing in the input") else . end
    | [to_entries[]
       | "listing \(.key + 1)\(if $named then " (\(.value.file))" else "" end)" as $w
       | .value.value | page($w)] as $pages
    | [$pages[].parts[]] | sort_by(.PartNumber)
    | if length == 0 then fail("no parts in the listing") else . end
    | . as $parts
    | (first(range(length) | select($parts[.].PartNumber != . + 1)) // null) as $i
    | if $i != null then
        if $i > 0 and $parts[$i].PartNumber == $parts[$i - 1].PartNumber
        then fail("part \($parts[$i].PartNumber) is listed twice")
        else fail("part \($i + 1) is missing: the parts listed are not 1 to N") end
      else . end
    | (first($pages[] | select(.why != null)
             | select((.parts | map(.PartNumber) | max) // .marker // 0 | . >= ($parts | length)))
       // null) as $partial
    | if $partial != null then
        fail("\($partial.where) is partial (\($partial.why)) and no part after it is given: list every part")
      else . end
    | (first($pages[] | select(.total != null and .total != ($parts | length))) // null) as $short
    | if $short != null then
        fail("\($short.where): the object has \($short.total) parts, the listing \($parts | length)")
      else . end
    | .[] | "\(.Size) \(.ChecksumCRC32)"
  ) catch (if type == "object" and has("reason") then .reason
           else "the input is not JSON: \(.)" end
           | "error: \(.)")
'
# jq reads standard input in the background, so that a signal is handled at
# once: its standard input is given to it explicitly.
exec 3<&0
named=false
((${#inputs[@]} == 0)) || named=true
jq -n -r --argjson named "$named" "$program" "${inputs[@]}" <&3 >"$tmp/parts" 2>"$tmp/err" &
child=$!
status=0
wait "$child" || status=$?
child=
exec 3<&-
if ((status != 0)); then
  fail "the input is not JSON: $(head -n 1 "$tmp/err")"
fi
if line=$(grep -m 1 '^error: ' "$tmp/parts"); then
  fail "${line#error: }"
fi

# The checks again, on what reaches chainsum; then all checksums in one
# decoding, 4 bytes each, one line of hexadecimal each.
if line=$(grep -n -v -m 1 -E '^(0|[1-9][0-9]*) [A-Za-z0-9+/]{5}[AQgw]==$' "$tmp/parts"); then
  fail "unexpected output from jq: ${line#*:}"
fi
cut -d ' ' -f 1 "$tmp/parts" >"$tmp/sizes"
cut -d ' ' -f 2 "$tmp/parts" | tr -d '\n' | base64 -d | od -An -v -w4 -tx1 | tr -d ' ' >"$tmp/crcs"
paste -d ' ' "$tmp/sizes" "$tmp/crcs" >"$tmp/pairs"
if line=$(grep -n -v -m 1 -E '^(0|[1-9][0-9]*) [0-9a-f]{8}$' "$tmp/pairs"); then
  fail "cannot decode the checksums"
fi
IFS=$' \n' read -r -d '' -a pairs <"$tmp/pairs" || true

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
budget=$((arg_max - env_bytes - 8 * env_count - 2 * (${#chainsum} + 1) - 3 * 8 - 4096))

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

# Joins the pairs with as few chainsum calls as fit. A result line is the
# first pair of the next call; a size above 2^64 - 1 cannot be passed on,
# so all but its last 18 digits, a multiple of 10^18, is carried here and
# added back to the last line.
check_line() {
  [[ $1 =~ ^(0|[1-9][0-9]*)\ [0-9a-f]{8}$ ]] || fail "unexpected output from chainsum: $1"
}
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
crc=${line#* }
printf '%s\n' "$line"
printf %b "\\x${crc:0:2}\\x${crc:2:2}\\x${crc:4:2}\\x${crc:6:2}" | base64
