#!/usr/bin/env bats
# SPDX-License-Identifier: MIT
# The scripts in examples/ against the real tools (rhash, dd, jq, coreutils)
# and the chainsum in CHAINSUM_DIR (default: build/release), on files made
# here. Expected answers come from python3's zlib.

bats_require_minimum_version 1.5.0

setup_file() {
  local dir
  dir=$(cd "${CHAINSUM_DIR:-$BATS_TEST_DIRNAME/../build/release}" && pwd)
  [ -x "$dir/chainsum" ] || { echo "no chainsum in $dir" >&2; return 1; }
  export PATH="$dir:$PATH"
  export EXAMPLES="$BATS_TEST_DIRNAME/../examples"
  export DATA="$BATS_FILE_TMPDIR/data"
  mkdir "$DATA"
  local size
  for size in 0 1 4097 3145733; do
    head -c "$size" /dev/urandom >"$DATA/$size"
  done
  # Awkward names: a leading dash, a blank.
  cp "$DATA/4097" "$DATA/-4097 b"
}

setup() {
  # Each test runs in an empty directory, which must stay empty.
  WORK="$BATS_TEST_TMPDIR/cwd"
  mkdir "$WORK"
  cd "$WORK" || return
}

teardown() {
  [ -z "$(ls -A "$WORK")" ] || { echo "left in the current directory: $(ls -A "$WORK")"; return 1; }
}

# "SIZE crc" of the files laid end to end, by python3's zlib.
reference() {
  python3 -c '
import sys, zlib
crc = size = 0
for name in sys.argv[1:]:
    with open(name, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            crc = zlib.crc32(block, crc)
            size += len(block)
print(size, "%08x" % crc)' "$@"
}

# Runs the command and checks that it failed with status 1, nothing on
# standard output and a standard error that contains the given text.
fails_with() {
  local text=$1
  shift
  run --separate-stderr "$@"
  [ "$status" -eq 1 ] && [ -z "$output" ] && [[ $stderr == *"$text"* ]] ||
    { echo "command: $* / status $status / stdout: $output / stderr: $stderr"; return 1; }
}

@test "join-parts.sh: the parts end to end, in the order given" {
  local d=$DATA
  local cases=(
    "$d/0" "$d/1" "$d/4097" "$d/3145733"
    "$d/1|$d/0|$d/4097|$d/3145733"
    "$d/3145733|$d/4097|$d/0|$d/1"
    "$d/0|$d/0"
    "$d/4097|$d/4097"
    "$d/-4097 b|$d/1"
  )
  local c parts
  for c in "${cases[@]}"; do
    IFS='|' read -r -a parts <<<"$c"
    run --separate-stderr "$EXAMPLES/join-parts.sh" "${parts[@]}"
    [ "$status" -eq 0 ] && [ "$output" = "$(reference "${parts[@]}")" ] ||
      { echo "parts $c: status $status, $output $stderr"; return 1; }
  done
  # Relative names, one of them with a leading dash.
  cd "$DATA"
  run "$EXAMPLES/join-parts.sh" "-4097 b" 1
  [ "$status" -eq 0 ]
  [ "$output" = "$(reference "-4097 b" 1)" ]
}

@test "join-parts.sh: with no part, chainsum's usage text and status" {
  run --separate-stderr chainsum
  local want_status=$status want_stdout=$output want_stderr=$stderr
  [ "$want_status" -eq 1 ]
  [[ $want_stderr == *Usage:* ]]
  run --separate-stderr "$EXAMPLES/join-parts.sh"
  [ "$status" -eq "$want_status" ]
  [ "$output" = "$want_stdout" ]
  [ "$stderr" = "$want_stderr" ]
}

@test "join-parts.sh: a part that cannot be read" {
  fails_with "cannot hash $DATA/none" "$EXAMPLES/join-parts.sh" "$DATA/1" "$DATA/none"
  fails_with "cannot hash $DATA" "$EXAMPLES/join-parts.sh" "$DATA"
  fails_with "cannot hash -" "$EXAMPLES/join-parts.sh" - </dev/null
}

@test "parallel-crc32.sh: every size, every job count" {
  local size jobs
  for size in 0 1 4097 3145733 "-4097 b"; do
    for jobs in 1 3 8 ""; do
      run --separate-stderr "$EXAMPLES/parallel-crc32.sh" "$DATA/$size" ${jobs:+"$jobs"}
      [ "$status" -eq 0 ] && [ "$output" = "$(reference "$DATA/$size")" ] ||
        { echo "size $size, jobs '$jobs': status $status, $output $stderr"; return 1; }
    done
  done
}

@test "parallel-crc32.sh: wrong calls" {
  local p=$EXAMPLES/parallel-crc32.sh f=$DATA/4097 jobs
  fails_with "Usage:" "$p"
  fails_with "Usage:" "$p" "$f" 2 3
  for jobs in 0 -1 x 2x 08 "" 1234567890; do
    fails_with "Usage:" "$p" "$f" "$jobs"
  done
  fails_with "not a readable regular file" "$p" "$DATA/none"
  fails_with "not a readable regular file" "$p" "$DATA"
}

@test "parallel-crc32.sh: a range read short or not at all is an error" {
  # A dd that copies nothing (as when the file shrinks) and one that fails.
  local fake=$BATS_TEST_TMPDIR/fake
  mkdir "$fake"
  printf '#!/bin/sh\nexit 0\n' >"$fake/dd"
  chmod +x "$fake/dd"
  PATH="$fake:$PATH" fails_with "changed while it was read" "$EXAMPLES/parallel-crc32.sh" "$DATA/4097" 3
  printf '#!/bin/sh\nexit 1\n' >"$fake/dd"
  PATH="$fake:$PATH" fails_with "reading $DATA/4097 failed" "$EXAMPLES/parallel-crc32.sh" "$DATA/4097" 3
}

# Writes a ListParts listing of FILE cut at the given offsets, in the given
# order of parts, with or without PartNumbers, the parts' checksums computed by
# python3's zlib.
listing() {
  python3 -c '
import base64, json, sys, zlib
name, numbered, order, cuts = sys.argv[1], sys.argv[2] == "numbered", sys.argv[3], sys.argv[4:]
data = open(name, "rb").read()
cuts = [0] + [int(c) for c in cuts] + [len(data)]
parts = []
for i in range(len(cuts) - 1):
    chunk = data[cuts[i]:cuts[i + 1]]
    part = {"Size": len(chunk), "ETag": "\"0\"",
            "ChecksumCRC32": base64.b64encode(zlib.crc32(chunk).to_bytes(4, "big")).decode()}
    if numbered:
        part["PartNumber"] = i + 1
    parts.append(part)
if order == "reversed":
    parts.reverse()
print(json.dumps({"Bucket": "b", "Key": "k", "UploadId": "u", "IsTruncated": False,
                  "ChecksumAlgorithm": "CRC32", "Parts": parts}, indent=1))' "$@"
}

@test "s3-crc32.sh: the whole object's CRC-32, from a file and from standard input" {
  local f=$DATA/3145733 b64
  b64=$(python3 -c 'import base64, sys, zlib
print(base64.b64encode(zlib.crc32(open(sys.argv[1], "rb").read()).to_bytes(4, "big")).decode())' "$f")
  local want
  want=$(printf '%s\n%s' "$(reference "$f")" "$b64")
  local cases=(
    "numbered in-order 1048576 2097152"
    "numbered reversed 1 5000 5000 3145000"
    "plain in-order 1048576 2097152 3145732"
    "plain in-order"
  )
  local c json="$BATS_TEST_TMPDIR/-list parts.json"
  for c in "${cases[@]}"; do
    # shellcheck disable=SC2086 # the case is a list of words
    listing "$f" $c >"$json"
    run --separate-stderr "$EXAMPLES/s3-crc32.sh" "$json"
    [ "$status" -eq 0 ] && [ "$output" = "$want" ] || { echo "$c, file: $output $stderr"; return 1; }
    run --separate-stderr "$EXAMPLES/s3-crc32.sh" <"$json"
    [ "$status" -eq 0 ] && [ "$output" = "$want" ] || { echo "$c, stdin: $output $stderr"; return 1; }
  done
  # An empty object: its checksum is that of no data.
  run "$EXAMPLES/s3-crc32.sh" <<<'{"Parts": [{"PartNumber": 1, "Size": 0, "ChecksumCRC32": "AAAAAA=="}]}'
  [ "$status" -eq 0 ]
  [ "$output" = $'0 00000000\nAAAAAA==' ]
}

@test "s3-crc32.sh: malformed listings" {
  local ok='"Size": 1, "ChecksumCRC32": "AAAAAA=="' c json reason
  local cases=(
    "expected one JSON object|"
    "is not JSON|{\"Parts\": "
    "is not JSON|<ListPartsResult/>"
    "expected one JSON object|[]"
    "expected one JSON object|{\"Parts\": [{$ok}]} {\"Parts\": [{$ok}]}"
    "no Parts|{}"
    "no Parts|{\"Parts\": []}"
    "no Parts|{\"Parts\": {$ok}}"
    "truncated|{\"IsTruncated\": true, \"Parts\": [{$ok}]}"
    "part 2 of the listing: not an object|{\"Parts\": [{$ok}, 7]}"
    "part 1 of the listing: no ChecksumCRC32|{\"Parts\": [{\"Size\": 1}]}"
    "part 1 of the listing: no ChecksumCRC32|{\"Parts\": [{\"Size\": 1, \"ChecksumCRC32\": 7}]}"
    "not 4 bytes of base64|{\"Parts\": [{\"Size\": 1, \"ChecksumCRC32\": \"AAAA\"}]}"
    "not 4 bytes of base64|{\"Parts\": [{\"Size\": 1, \"ChecksumCRC32\": \"AAAAAAAA\"}]}"
    "not 4 bytes of base64|{\"Parts\": [{\"Size\": 1, \"ChecksumCRC32\": \"AAAAAB==\"}]}"
    "not 4 bytes of base64|{\"Parts\": [{\"Size\": 1, \"ChecksumCRC32\": \"AAAAAA==\\n\"}]}"
    "not 4 bytes of base64|{\"Parts\": [{\"Size\": 1, \"ChecksumCRC32\": \"\$(touch x)\"}]}"
    "Size is not a byte count|{\"Parts\": [{\"ChecksumCRC32\": \"AAAAAA==\"}]}"
    "Size is not a byte count|{\"Parts\": [{\"Size\": \"1\", \"ChecksumCRC32\": \"AAAAAA==\"}]}"
    "Size is not a byte count|{\"Parts\": [{\"Size\": \"\$(touch x)\", \"ChecksumCRC32\": \"AAAAAA==\"}]}"
    "Size is not a byte count|{\"Parts\": [{\"Size\": -1, \"ChecksumCRC32\": \"AAAAAA==\"}]}"
    "Size is not a byte count|{\"Parts\": [{\"Size\": 1.5, \"ChecksumCRC32\": \"AAAAAA==\"}]}"
    "Size is not a byte count|{\"Parts\": [{\"Size\": 9007199254740993, \"ChecksumCRC32\": \"AAAAAA==\"}]}"
    "not a byte count|{\"Parts\": [{\"Size\": -0, \"ChecksumCRC32\": \"AAAAAA==\"}]}"
    "PartNumber is not a positive integer|{\"Parts\": [{$ok, \"PartNumber\": 0}]}"
    "PartNumber is not a positive integer|{\"Parts\": [{$ok, \"PartNumber\": \"1\"}]}"
    "a PartNumber appears twice|{\"Parts\": [{$ok, \"PartNumber\": 1}, {$ok, \"PartNumber\": 1}]}"
    "PartNumber on some parts only|{\"Parts\": [{$ok, \"PartNumber\": 1}, {$ok}]}"
  )
  json=$BATS_TEST_TMPDIR/list.json
  for c in "${cases[@]}"; do
    reason=${c%%|*}
    printf '%s' "${c#*|}" >"$json"
    fails_with "$reason" "$EXAMPLES/s3-crc32.sh" "$json"
    fails_with "$reason" "$EXAMPLES/s3-crc32.sh" <"$json"
  done
  fails_with "cannot read $BATS_TEST_TMPDIR/none" "$EXAMPLES/s3-crc32.sh" "$BATS_TEST_TMPDIR/none"
  fails_with "Usage:" "$EXAMPLES/s3-crc32.sh" "$json" "$json"
}
