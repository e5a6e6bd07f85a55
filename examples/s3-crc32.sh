#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Usage: s3-crc32.sh [LIST_PARTS_JSON]
# Reads the JSON that S3's ListParts returns (from the file, or from standard
# input), joins the parts' CRC-32s with chainsum and prints chainsum's line
# "SIZE crc", then the whole object's CRC-32 as S3 writes it: the base64 of
# its four bytes, most significant first. That is S3's full-object CRC32
# checksum.
# Parts are taken in PartNumber order, the order S3 lists them in; a listing
# whose parts carry no PartNumber is taken in its own order.
# Needs chainsum on PATH, jq and coreutils (apt-get install jq).
set -euo pipefail

me=${0##*/}
(($# <= 1)) || { echo "Usage: $me [LIST_PARTS_JSON]" >&2; exit 1; }
for tool in chainsum jq base64 od; do
  command -v "$tool" >/dev/null || { echo "$me: $tool not found on PATH" >&2; exit 1; }
done
input=${1:-/dev/stdin} name=${1:-standard input}
[[ -r $input ]] || { echo "$me: cannot read $name" >&2; exit 1; }

# jq checks the listing and prints one line "SIZE BASE64" per part, in order,
# or a single line "error: REASON". A size must be exact in jq's numbers
# (doubles): below 2^53. A checksum of 4 bytes is 6 base64 digits, the last
# with its low 4 bits zero, then "==".
# shellcheck disable=SC2016 # jq's variables, not the shell's
program='
  def fail_part($i; $m): error("part \($i + 1) of the listing: \($m)");
  def check_part($i):
    if type != "object" then fail_part($i; "not an object")
    elif (.Size | type) != "number" or .Size < 0 or .Size != (.Size | floor)
         or .Size >= 9007199254740992
    then fail_part($i; "Size is not a byte count")
    elif (.ChecksumCRC32 | type) != "string" then fail_part($i; "no ChecksumCRC32")
    elif (.ChecksumCRC32 | test("\\A[A-Za-z0-9+/]{5}[AQgw]==\\z") | not)
    then fail_part($i; "ChecksumCRC32 is not 4 bytes of base64")
    elif has("PartNumber") and ((.PartNumber | type) != "number"
         or .PartNumber < 1 or .PartNumber != (.PartNumber | floor))
    then fail_part($i; "PartNumber is not a positive integer")
    else . end;
  (try [
    if length != 1 or (.[0] | type) != "object" then error("expected one JSON object") else .[0] end
    | if .IsTruncated == true then error("the listing is truncated (IsTruncated): list every part")
      elif (.Parts | type) != "array" or (.Parts | length) == 0 then error("no Parts")
      else .Parts end
    | [range(length) as $i | .[$i] | check_part($i)]
    | if all(has("PartNumber")) then
        sort_by(.PartNumber)
        | if (map(.PartNumber) | unique | length) != length
          then error("a PartNumber appears twice") else . end
      elif any(has("PartNumber")) then error("PartNumber on some parts only")
      else . end
    | .[] | "\(.Size) \(.ChecksumCRC32)"
  ] catch ["error: \(.)"]) | .[]
'
listing=$(jq -rs "$program" <"$input") || { echo "$me: $name is not JSON" >&2; exit 1; }
[[ $listing != error:* ]] || { echo "$me: ${listing#error: }" >&2; exit 1; }

# The checks again, in the shell, on what reaches chainsum.
sizes=() b64=''
while read -r size sum; do
  [[ $size =~ ^(0|[1-9][0-9]*)$ && $sum =~ ^[A-Za-z0-9+/]{5}[AQgw]==$ ]] ||
    { echo "$me: part $((${#sizes[@]} + 1)) of the listing: not a byte count and a checksum" >&2; exit 1; }
  sizes+=("$size")
  b64+=$sum
done <<<"$listing"

# All checksums in one decoding: 4 bytes each, one line of hexadecimal each.
hex=$(printf '%s' "$b64" | base64 -d | od -An -v -w4 -tx1 | tr -d ' ')
mapfile -t crcs <<<"$hex"
((${#crcs[@]} == ${#sizes[@]})) || { echo "$me: cannot decode the checksums" >&2; exit 1; }
args=()
for i in "${!sizes[@]}"; do
  args+=("${sizes[i]}" "${crcs[i]}")
done

line=$(chainsum "${args[@]}")
[[ $line =~ ^[0-9]+\ ([0-9a-f]{8})$ ]] || exit 1
crc=${BASH_REMATCH[1]}
printf '%s\n' "$line"
printf %b "\\x${crc:0:2}\\x${crc:2:2}\\x${crc:4:2}\\x${crc:6:2}" | base64
