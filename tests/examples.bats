#!/usr/bin/env bats
# SPDX-License-Identifier: MIT
# The scripts in examples/ against the real tools (rhash, coreutils, python3,
# jq, the AWS CLI against a stand-in S3 on 127.0.0.1) and the chainsum in
# CHAINSUM_DIR (default: build/release), on files made here. Expected answers
# come from python3's zlib over the same bytes.

bats_require_minimum_version 1.5.0

setup_file() {
  local dir
  dir=$(cd "${CHAINSUM_DIR:-$BATS_TEST_DIRNAME/../build/release}" && pwd)
  [ -x "$dir/chainsum" ] || { echo "no chainsum in $dir" >&2; return 1; }
  # Debian's python3 and AWS CLI, ahead of any other on PATH.
  export PATH="$dir:/usr/bin:$PATH"
  export EXAMPLES="$BATS_TEST_DIRNAME/../examples"
  export DATA="$BATS_FILE_TMPDIR/data"
  mkdir "$DATA"
  local size
  for size in 0 1 4097 3145733; do
    head -c "$size" /dev/urandom >"$DATA/$size"
  done
  # Awkward names: "-", a leading dash, blanks, a newline.
  cp "$DATA/4097" "$DATA/-"
  cp "$DATA/4097" "$DATA/-4097 b"
  cp "$DATA/1" "$DATA/ new"$'\n'"line "
}

setup() {
  # Each test runs in an empty directory, which must stay empty, and the
  # scripts' temporary files go to a directory of their own, which must be
  # empty again after each script.
  WORK="$BATS_TEST_TMPDIR/cwd"
  export TMPDIR="$BATS_TEST_TMPDIR/tmp"
  mkdir "$WORK" "$TMPDIR"
  cd "$WORK" || return
}

teardown() {
  if [ -n "${SERVER-}" ]; then
    kill "$SERVER" 2>/dev/null || true
    wait "$SERVER" 2>/dev/null || true
  fi
  [ -z "$(ls -A "$WORK")" ] || { echo "left in the current directory: $(ls -A "$WORK")"; return 1; }
  [ -z "$(ls -A "$TMPDIR")" ] || { echo "left in TMPDIR: $(ls -A "$TMPDIR")"; return 1; }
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

# Runs the command and checks that it printed the line wanted, and nothing
# else, with status 0.
prints() {
  local want=$1
  shift
  run --separate-stderr "$@"
  [ "$status" -eq 0 ] && [ "$output" = "$want" ] && [ -z "$stderr" ] ||
    { echo "command: $* / status $status / stdout: $output / stderr: $stderr / wanted: $want"; return 1; }
}

# Runs the command and checks that it failed with status 1, nothing on
# standard output and one line on standard error that contains the text.
fails_with() {
  local text=$1
  shift
  run --separate-stderr "$@"
  [ "$status" -eq 1 ] && [ -z "$output" ] && [[ $stderr == *"$text"* ]] && [[ $stderr != *$'\n'* || $text == *$'\n'* ]] ||
    { echo "command: $* / status $status / stdout: $output / stderr: $stderr / wanted: $text"; return 1; }
}

# A directory holding links to the given commands only, for a PATH on which
# every other command is missing.
only_tools() {
  local dir=$BATS_TEST_TMPDIR/bin tool
  rm -rf "$dir"
  mkdir "$dir"
  for tool in "$@"; do
    ln -sf "$(command -v "$tool")" "$dir/$tool"
  done
  echo "$dir"
}

# Adds to the environment until it leaves ROOM bytes of the space for a
# command line (getconf ARG_MAX) for the arguments, their NULs and pointers:
# variables of at most 100,000 bytes (one string holds at most 128 KiB).
crowd_environment() {
  local room=$1 left i=0 size
  left=$(($(getconf ARG_MAX) - $(env -0 | wc -c) - 8 * $(env -0 | tr -cd '\0' | wc -c) - room))
  while ((left > 20)); do
    size=$((left - 20 > 100000 ? 100000 : left - 20))
    export "CROWD$i=$(head -c "$size" /dev/zero | tr '\0' x)"
    left=$((left - size - ${#i} - 15))
    i=$((i + 1))
  done
}

@test "join-parts.sh: the parts end to end, in the order given, whatever their names" {
  local d=$DATA nl=$DATA/$' new\nline '
  local cases=(
    "$d/0" "$d/1" "$d/4097" "$d/3145733"
    "$d/1|$d/0|$d/4097|$d/3145733"
    "$d/3145733|$d/4097|$d/0|$d/1"
    "$d/0|$d/0"
    "$d/4097|$d/4097"
    "$d/-4097 b|$d/-|$nl|$d/1"
  )
  local c parts
  for c in "${cases[@]}"; do
    IFS='|' read -r -d '' -a parts < <(printf '%s' "$c") || true
    prints "$(reference "${parts[@]}")" "$EXAMPLES/join-parts.sh" "${parts[@]}"
  done
  # Relative names: "-", a leading dash, a newline.
  cd "$DATA"
  prints "$(reference - "-4097 b" $' new\nline ' 1)" "$EXAMPLES/join-parts.sh" - "-4097 b" $' new\nline ' 1
}

@test "join-parts.sh: files whose size the file system does not report are read to their end" {
  local proc=/proc/version sys=/sys/devices/system/cpu/possible
  [ "$(stat -c %s "$proc")" -eq 0 ] && [ "$(stat -c %s "$sys")" -eq 4096 ]
  prints "$(reference "$proc" "$DATA/4097" "$sys")" "$EXAMPLES/join-parts.sh" "$proc" "$DATA/4097" "$sys"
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

@test "join-parts.sh: parts that are not readable regular files, and missing tools" {
  local p=$EXAMPLES/join-parts.sh
  mkfifo "$BATS_TEST_TMPDIR/fifo"
  fails_with "cannot statx '$DATA/none': No such file" "$p" "$DATA/1" "$DATA/none"
  fails_with "$DATA: not a regular file" "$p" "$DATA/1" "$DATA"
  fails_with "/dev/null: not a regular file" "$p" /dev/null
  # rhash would wait for a writer: the FIFO is refused before it runs.
  fails_with "$BATS_TEST_TMPDIR/fifo: not a regular file" timeout 20 "$p" "$DATA/1" "$BATS_TEST_TMPDIR/fifo"
  fails_with "No such file" "$p" "-x"
  local all=(bash chainsum rhash stat getconf env head grep cmp mktemp rm) tool rest
  for tool in chainsum rhash stat cmp; do
    rest=()
    for t in "${all[@]}"; do [ "$t" = "$tool" ] || rest+=("$t"); done
    PATH=$(only_tools "${rest[@]}") fails_with "$tool not found on PATH" "$p" "$DATA/1"
  done
}

@test "join-parts.sh: a part that changes while rhash reads it" {
  # rhash, as run by the script, appends a byte to the part first.
  local bin=$BATS_TEST_TMPDIR/bin part=$BATS_TEST_TMPDIR/growing
  mkdir "$bin"
  cp "$DATA/4097" "$part"
  printf '#!/bin/sh\nprintf x >>"%s"\nexec /usr/bin/rhash "$@"\n' "$part" >"$bin/rhash"
  chmod +x "$bin/rhash"
  PATH="$bin:$PATH" fails_with "$part: changed while it was read" "$EXAMPLES/join-parts.sh" "$DATA/1" "$part"
}

@test "join-parts.sh: 10,000 parts, in one command line and past one" {
  local dir=$BATS_TEST_TMPDIR/parts
  mkdir "$dir"
  python3 -c '
import os, sys
for i in range(10000):
    with open(os.path.join(sys.argv[1], "-%04d" % i), "wb") as f:
        f.write(os.urandom(i % 1000))' "$dir"
  cd "$dir"
  local parts=(-*) want pairs
  want=$(reference "${parts[@]}")
  prints "$want" "$EXAMPLES/join-parts.sh" "${parts[@]}"
  # 142,000 bytes left for the arguments: the names (140,000 bytes with their
  # NULs and pointers) fit, but rhash's and stat's own arguments and the
  # script's margin do not fit beside them, nor do the pairs (some 290,000
  # bytes): rhash, stat and chainsum run several times.
  read -r -d '' -a pairs < <(rhash --printf='%s %c\n' -- "${parts[@]}") || true
  crowd_environment 142000
  run chainsum "${pairs[@]}"
  [ "$status" -eq 126 ] || { echo "the pairs fit one command line: $status"; return 1; }
  prints "$want" "$EXAMPLES/join-parts.sh" "${parts[@]}"
  cd "$WORK"
}

@test "join-parts.sh: a total past 2^64 - 1, chained past one command line" {
  # rhash, as run by the script, gives every part the largest size.
  local bin=$BATS_TEST_TMPDIR/bin pairs=() want i
  mkdir "$bin"
  printf '#!/bin/sh\nshift 2\nfor f; do echo "18446744073709551615 %s"; done\n' 89abcdef >"$bin/rhash"
  chmod +x "$bin/rhash"
  for ((i = 0; i < 4000; i++)); do pairs+=(18446744073709551615 89abcdef); done
  want=$(chainsum "${pairs[@]}")
  [ "${want% *}" = 73786976294838206460000 ]
  local parts=()
  for ((i = 0; i < 4000; i++)); do parts+=(1); done
  cd "$DATA"
  crowd_environment 100000
  run chainsum "${pairs[@]}"
  [ "$status" -eq 126 ] || { echo "the pairs fit one command line: $status"; return 1; }
  PATH="$bin:$PATH" prints "$want" "$EXAMPLES/join-parts.sh" "${parts[@]}"
  cd "$WORK"
}

@test "parallel-crc32.sh: every size, every job count, any name" {
  local size jobs
  for size in 0 1 4097 3145733 - "-4097 b" $' new\nline '; do
    for jobs in 1 3 8 1024 ""; do
      prints "$(reference "$DATA/$size")" "$EXAMPLES/parallel-crc32.sh" "$DATA/$size" ${jobs:+"$jobs"}
    done
  done
  cd "$DATA"
  prints "$(reference -)" "$EXAMPLES/parallel-crc32.sh" - 2
  prints "$(reference "-4097 b")" "$EXAMPLES/parallel-crc32.sh" "-4097 b"
}

@test "parallel-crc32.sh: wrong calls, files it cannot read by range, missing tools" {
  local p=$EXAMPLES/parallel-crc32.sh f=$DATA/4097 jobs
  fails_with "Usage:" "$p"
  fails_with "Usage:" "$p" "$f" 2 3
  for jobs in 0 -1 x 2x 08 "" 1025 1234567890; do
    fails_with "JOBS must be a whole number from 1 to 1024, not '$jobs'" "$p" "$f" "$jobs"
  done
  mkfifo "$BATS_TEST_TMPDIR/fifo"
  fails_with "$DATA/none: No such file" "$p" "$DATA/none"
  fails_with "$DATA: not a regular file" "$p" "$DATA"
  fails_with "/dev/null: not a regular file" "$p" /dev/null
  fails_with "fifo: not a regular file" timeout 20 "$p" "$BATS_TEST_TMPDIR/fifo"
  fails_with "/proc/version: more bytes than its size says" "$p" /proc/version
  fails_with "/sys/devices/system/cpu/possible: fewer bytes than its size says" "$p" /sys/devices/system/cpu/possible
  PATH=$(only_tools bash python3 mktemp rm) fails_with "chainsum not found on PATH" "$p" "$f"
  PATH=$(only_tools bash chainsum mktemp rm) fails_with "python3 not found on PATH" "$p" "$f"
}

# Starts the command in the background, with INT at its default (a shell
# ignores it in its background commands), its standard output and error to
# files, and sets $pid.
start() {
  python3 -c 'import os, signal, sys
signal.signal(signal.SIGINT, signal.SIG_DFL)
os.execvp(sys.argv[1], sys.argv[1:])' "$@" <&0 3>&- >"$BATS_TEST_TMPDIR/out" 2>"$BATS_TEST_TMPDIR/err" &
  pid=$!
}

# The processes descended from PID, one a line.
descendants() {
  ps -e -o pid=,ppid= | awk -v root="$1" '
    { parent[$1] = $2 }
    END { for (p in parent) for (q = parent[p]; q > 1; q = parent[q]) if (q == root) { print p; break } }'
}

# Waits (at most 20 s) until PID has at least N descendants, one of which runs
# the command named NAME.
wait_for_children() {
  local pid=$1 n=$2 name=$3 i
  for ((i = 0; i < 200; i++)); do
    if (($(descendants "$pid" | wc -l) >= n)) &&
      ps -o comm= -p "$(descendants "$pid" | paste -sd,)" | grep -qx "$name"; then
      return 0
    fi
    sleep 0.1
  done
  echo "no $name under $pid after 20 s"
  return 1
}

# Sends SIGNAL to the script alone once its children run, and checks that it
# failed with status 1 and one message, printing nothing on standard output
# and leaving no process and no temporary file.
check_signal() {
  local sig=$1 n=$2 name=$3 script=$4 kids status=0 i
  wait_for_children "$pid" "$n" "$name"
  kids=$(descendants "$pid")
  kill -s "$sig" "$pid"
  for ((i = 0; i < 200; i++)); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$pid" 2>/dev/null; then
    kill -KILL "$pid" $kids 2>/dev/null || true
    echo "$sig: the script still runs after 20 s"
    return 1
  fi
  wait "$pid" || status=$?
  [ "$status" -eq 1 ] && [ ! -s "$BATS_TEST_TMPDIR/out" ] &&
    [ "$(cat "$BATS_TEST_TMPDIR/err")" = "$script: stopped by SIG$sig" ] ||
    { echo "$sig: status $status, stdout: $(cat "$BATS_TEST_TMPDIR/out"), stderr: $(cat "$BATS_TEST_TMPDIR/err")"; return 1; }
  for ((i = 0; i < 50; i++)); do
    ps -o pid= -p "$(paste -sd, <<<"$kids")" >/dev/null || break
    sleep 0.1
  done
  if ps -o pid=,args= -p "$(paste -sd, <<<"$kids")"; then
    echo "$sig: still running (above)"
    return 1
  fi
  [ -z "$(ls -A "$TMPDIR")" ] || { echo "$sig: left in TMPDIR: $(ls -A "$TMPDIR")"; return 1; }
}

@test "INT, TERM or HUP sent to a script alone stops all it started and removes its files" {
  local big=$BATS_TEST_TMPDIR/big sig
  truncate -s 1T "$big"
  mkfifo "$BATS_TEST_TMPDIR/fifo"
  for sig in INT TERM HUP; do
    start "$EXAMPLES/parallel-crc32.sh" "$big" 3
    check_signal "$sig" 4 python3 parallel-crc32.sh
    start "$EXAMPLES/join-parts.sh" "$DATA/1" "$big"
    check_signal "$sig" 1 rhash join-parts.sh
    # jq waits for standard input, which a writer holds open.
    sleep 60 >"$BATS_TEST_TMPDIR/fifo" 3>&- &
    local writer=$!
    start "$EXAMPLES/s3-crc32.sh" <"$BATS_TEST_TMPDIR/fifo"
    check_signal "$sig" 1 jq s3-crc32.sh
    kill "$writer"
    wait "$writer" || true
  done
}

@test "parallel-crc32.sh: a file that grows, shrinks or is written while it is read" {
  local big=$BATS_TEST_TMPDIR/big status
  local cases=(
    "more bytes than its size says|printf x >>$big"
    "fewer bytes than its size says|truncate -s 1G $big"
    "changed while it was read|touch $big"
  )
  local c
  for c in "${cases[@]}"; do
    rm -f "$big"
    truncate -s 2G "$big"
    start "$EXAMPLES/parallel-crc32.sh" "$big" 2 >"$BATS_TEST_TMPDIR/out" 2>"$BATS_TEST_TMPDIR/err"
    wait_for_children "$pid" 3 python3
    eval "${c#*|}"
    status=0
    wait "$pid" || status=$?
    [ "$status" -eq 1 ] && [ ! -s "$BATS_TEST_TMPDIR/out" ] && grep -q "${c%%|*}" "$BATS_TEST_TMPDIR/err" ||
      { echo "${c#*|}: status $status, $(cat "$BATS_TEST_TMPDIR/out" "$BATS_TEST_TMPDIR/err")"; return 1; }
  done
}

# A listing of FILE cut at the given offsets into parts numbered from 1, as
# S3 lists them: the parts' checksums by python3's zlib.
listing() {
  python3 -c '
import base64, json, sys, zlib
data = open(sys.argv[1], "rb").read()
cuts = [0] + [int(c) for c in sys.argv[2:]] + [len(data)]
parts = []
for i in range(len(cuts) - 1):
    chunk = data[cuts[i]:cuts[i + 1]]
    parts.append({"PartNumber": i + 1, "Size": len(chunk), "ETag": "\"0\"",
                  "ChecksumCRC32": base64.b64encode(zlib.crc32(chunk).to_bytes(4, "big")).decode()})
print(json.dumps({"Parts": parts, "ChecksumAlgorithm": "CRC32"}, indent=1))' "$@"
}

# chainsum's line and the base64 of the CRC, for the files end to end.
s3_answer() {
  local line
  line=$(reference "$@")
  printf '%s\n%s' "$line" "$(python3 -c 'import base64, sys
print(base64.b64encode(int(sys.argv[1], 16).to_bytes(4, "big")).decode())' "${line#* }")"
}

@test "s3-crc32.sh: a listing from a file or from standard input" {
  local f=$DATA/3145733 want c json="$BATS_TEST_TMPDIR/-list parts.json"
  want=$(s3_answer "$f")
  for c in "1048576 2097152" "" "1 5000 5000 3145000"; do
    # shellcheck disable=SC2086 # the offsets
    listing "$f" $c >"$json"
    prints "$want" "$EXAMPLES/s3-crc32.sh" "$json"
    prints "$want" "$EXAMPLES/s3-crc32.sh" <"$json"
  done
  # An empty object: its checksum is that of no data.
  prints $'0 00000000\nAAAAAA==' "$EXAMPLES/s3-crc32.sh" <<<'{"Parts": [{"PartNumber": 1, "Size": 0, "ChecksumCRC32": "AAAAAA=="}]}'
}

@test "s3-crc32.sh: malformed, partial and inconsistent listings" {
  local ok='"Size": 1, "ChecksumCRC32": "AAAAAA=="' c json reason
  local p1="{\"PartNumber\": 1, $ok}" p2="{\"PartNumber\": 2, $ok}"
  local cases=(
    "no listing in the input|"
    "the input is not JSON|{\"Parts\": "
    "the input is not JSON|<ListPartsResult/>"
    "not a listing of parts (not an object)|[]"
    "not a listing of parts (not an object)|[$p1]"
    "no Parts (nor ObjectParts)|{}"
    "no parts in the listing|{\"Parts\": []}"
    "no Parts (nor ObjectParts)|{\"Parts\": $p1}"
    "ObjectParts is not an object|{\"ObjectParts\": [$p1]}"
    "listing 1 is partial (IsTruncated)|{\"IsTruncated\": true, \"Parts\": [$p1]}"
    "listing 1 is partial (IsTruncated)|{\"IsTruncated\": true, \"NextPartNumberMarker\": 1, \"Parts\": []} {\"Parts\": [$p1]}"
    "listing 1 is partial (NextToken, from --max-items)|{\"NextToken\": \"eyJ9\", \"Parts\": [$p1]}"
    "listing 1 is partial (IsTruncated)|{\"ObjectParts\": {\"IsTruncated\": true, \"Parts\": [$p1]}}"
    "listing 2 is partial (IsTruncated)|{\"Parts\": [$p1]} {\"IsTruncated\": true, \"Parts\": [$p2]}"
    "the object has 3 parts, the listing 2|{\"ObjectParts\": {\"TotalPartsCount\": 3, \"Parts\": [$p1, $p2]}}"
    "the object has 3 parts, the listing 2|{\"TotalPartsCount\": 3, \"Parts\": [$p2, $p1]}"
    "part 1 is missing|{\"Parts\": [$p2]}"
    "part 2 is missing|{\"Parts\": [$p1, {\"PartNumber\": 3, $ok}]}"
    "part 1 is listed twice|{\"Parts\": [$p1, $p1]}"
    "part 1 is listed twice|{\"Parts\": [$p1]} {\"Parts\": [$p1, $p2]}"
    "listing 1, part 2: not an object|{\"Parts\": [$p1, 7]}"
    "listing 1, part 1: no PartNumber|{\"Parts\": [{$ok}]}"
    "listing 1, part 1: no PartNumber|{\"Parts\": [{\"PartNumber\": 0, $ok}]}"
    "listing 1, part 1: no PartNumber|{\"Parts\": [{\"PartNumber\": \"1\", $ok}]}"
    "listing 1, part 1: no PartNumber|{\"Parts\": [{\"PartNumber\": 1.5, $ok}]}"
    "part 1: no ChecksumCRC32 (the upload was made without CRC32 checksums)|{\"Parts\": [{\"PartNumber\": 1, \"Size\": 1}]}"
    "part 1: ChecksumCRC32 is not 4 bytes of base64|{\"Parts\": [{\"PartNumber\": 1, \"Size\": 1, \"ChecksumCRC32\": 7}]}"
    "part 1: ChecksumCRC32 is not 4 bytes of base64|{\"Parts\": [{\"PartNumber\": 1, \"Size\": 1, \"ChecksumCRC32\": \"AAAA\"}]}"
    "part 1: ChecksumCRC32 is not 4 bytes of base64|{\"Parts\": [{\"PartNumber\": 1, \"Size\": 1, \"ChecksumCRC32\": \"AAAAAAAA\"}]}"
    "part 1: ChecksumCRC32 is not 4 bytes of base64|{\"Parts\": [{\"PartNumber\": 1, \"Size\": 1, \"ChecksumCRC32\": \"AAAAAB==\"}]}"
    "part 1: ChecksumCRC32 is not 4 bytes of base64|{\"Parts\": [{\"PartNumber\": 1, \"Size\": 1, \"ChecksumCRC32\": \"AAAAAA==\\n\"}]}"
    "part 1: ChecksumCRC32 is not 4 bytes of base64|{\"Parts\": [{\"PartNumber\": 1, \"Size\": 1, \"ChecksumCRC32\": \"\$(touch x)\"}]}"
    "part 1: Size is not a byte count|{\"Parts\": [{\"PartNumber\": 1, \"ChecksumCRC32\": \"AAAAAA==\"}]}"
    "part 1: Size is not a byte count|{\"Parts\": [{\"PartNumber\": 1, \"Size\": \"1\", \"ChecksumCRC32\": \"AAAAAA==\"}]}"
    "part 1: Size is not a byte count|{\"Parts\": [{\"PartNumber\": 1, \"Size\": -1, \"ChecksumCRC32\": \"AAAAAA==\"}]}"
    "part 1: Size is not a byte count|{\"Parts\": [{\"PartNumber\": 1, \"Size\": 1.5, \"ChecksumCRC32\": \"AAAAAA==\"}]}"
    "part 1: Size is not a byte count|{\"Parts\": [{\"PartNumber\": 1, \"Size\": 9007199254740993, \"ChecksumCRC32\": \"AAAAAA==\"}]}"
  )
  json=$BATS_TEST_TMPDIR/list.json
  for c in "${cases[@]}"; do
    reason=${c%%|*}
    printf '%s' "${c#*|}" >"$json"
    fails_with "$reason" "$EXAMPLES/s3-crc32.sh" <"$json"
    [[ ! $reason =~ ^listing\ [0-9] ]] || reason="${reason:0:9} ($json)${reason:9}"
    fails_with "$reason" "$EXAMPLES/s3-crc32.sh" "$json"
  done
  fails_with "cannot read $BATS_TEST_TMPDIR/none" "$EXAMPLES/s3-crc32.sh" "$BATS_TEST_TMPDIR/none"
  fails_with "cannot read $BATS_TEST_TMPDIR" "$EXAMPLES/s3-crc32.sh" "$BATS_TEST_TMPDIR"
  PATH=$(only_tools bash chainsum mktemp rm) fails_with "jq not found on PATH" "$EXAMPLES/s3-crc32.sh" "$json"
}

@test "s3-crc32.sh: pages given one after the other, in one input or several files" {
  local f=$DATA/3145733 want d=$BATS_TEST_TMPDIR
  want=$(s3_answer "$f")
  listing "$f" 1000 2000 3000 4000 >"$d/all"
  jq '{Parts: .Parts[0:2], IsTruncated: true, NextPartNumberMarker: 2}' "$d/all" >"$d/page1"
  jq '{ObjectParts: {Parts: .Parts[2:4], IsTruncated: true, TotalPartsCount: 5}}' "$d/all" >"$d/page2"
  jq '{Parts: .Parts[4:5], TotalPartsCount: 5}' "$d/all" >"$d/-page3"
  prints "$want" "$EXAMPLES/s3-crc32.sh" "$d/page1" "$d/page2" "$d/-page3"
  prints "$want" "$EXAMPLES/s3-crc32.sh" "$d/-page3" "$d/page1" "$d/page2"
  cat "$d/page2" "$d/page1" "$d/-page3" >"$d/pages"
  prints "$want" "$EXAMPLES/s3-crc32.sh" <"$d/pages"
  fails_with "listing 2 ($d/page2) is partial (IsTruncated)" "$EXAMPLES/s3-crc32.sh" "$d/page1" "$d/page2"
}

@test "s3-crc32.sh: a total past 2^64 - 1, chained past one command line" {
  local json=$BATS_TEST_TMPDIR/list.json want
  # 4,000 parts of 2^53 - 1 bytes: some 4 * 10^19 bytes.
  python3 -c '
import json
print(json.dumps({"Parts": [{"PartNumber": i + 1, "Size": 2**53 - 1, "ChecksumCRC32": "ibq87w=="}
                            for i in range(4000)]}))' >"$json"
  local pairs
  read -r -d '' -a pairs < <(jq -r '.Parts[] | "\(.Size) 89babcef"' "$json") || true
  want=$(chainsum "${pairs[@]}")
  [ "${want% *}" = 36028797018963964000 ]
  want+=$'\n'$(python3 -c 'import base64, sys
print(base64.b64encode(int(sys.argv[1], 16).to_bytes(4, "big")).decode())' "${want#* }")
  prints "$want" "$EXAMPLES/s3-crc32.sh" "$json"
  crowd_environment 100000
  run chainsum "${pairs[@]}"
  [ "$status" -eq 126 ] || { echo "the pairs fit one command line: $status"; return 1; }
  prints "$want" "$EXAMPLES/s3-crc32.sh" "$json"
}

# Starts the stand-in S3 on a free port of 127.0.0.1 with the parts of FILE
# cut every STEP bytes, and sets $AWS to run Debian's AWS CLI against it,
# with throwaway credentials and no configuration of the user's.
start_s3() {
  local file=$1 step=$2 state=$BATS_TEST_TMPDIR/state.json port=$BATS_TEST_TMPDIR/port i
  python3 -c '
import base64, json, sys, zlib
data, step = open(sys.argv[1], "rb").read(), int(sys.argv[2])
parts = [[i // step + 1, len(data[i:i + step]),
          base64.b64encode(zlib.crc32(data[i:i + step]).to_bytes(4, "big")).decode()]
         for i in range(0, len(data), step)]
print(json.dumps({"bucket": "bucket", "key": "dir/big file", "upload": "upload-1", "parts": parts}))' \
    "$file" "$step" >"$state"
  python3 "$BATS_TEST_DIRNAME/s3-stand-in.py" "$state" "$port" 3>&- &
  SERVER=$!
  for ((i = 0; i < 100; i++)); do
    [ -s "$port" ] && break
    sleep 0.1
  done
  [ -s "$port" ] || { echo "the stand-in S3 did not start in 10 s"; return 1; }
  AWS_ACCESS_KEY_ID="AKIA$(od -An -N8 -tx1 /dev/urandom | tr -d ' \n')"
  AWS_SECRET_ACCESS_KEY="$(od -An -N20 -tx1 /dev/urandom | tr -d ' \n')"
  export AWS_ACCESS_KEY_ID AWS_SECRET_ACCESS_KEY
  export AWS_DEFAULT_REGION=us-east-1 AWS_PAGER='' AWS_EC2_METADATA_DISABLED=true
  export AWS_CONFIG_FILE=$BATS_TEST_TMPDIR/no-config AWS_SHARED_CREDENTIALS_FILE=$BATS_TEST_TMPDIR/no-credentials
  AWS=(timeout 60 /usr/bin/aws --endpoint-url "http://127.0.0.1:$(cat "$port")" --output json s3api)
  UPLOAD=(--bucket bucket --key "dir/big file")
}

@test "s3-crc32.sh: what Debian's AWS CLI prints, against a stand-in S3" {
  # 2,501 parts: three pages of S3's 1,000.
  local f=$BATS_TEST_TMPDIR/object d=$BATS_TEST_TMPDIR want s3=$EXAMPLES/s3-crc32.sh
  head -c 2501000 /dev/urandom >"$f"
  want=$(s3_answer "$f")
  start_s3 "$f" 1000
  local lp=("${AWS[@]}" list-parts "${UPLOAD[@]}" --upload-id upload-1)
  local goa=("${AWS[@]}" get-object-attributes "${UPLOAD[@]}" --object-attributes ObjectParts)
  # An upload in progress: the CLI's own paging, with its page size or not.
  "${lp[@]}" >"$d/lp"
  prints "$want" "$s3" "$d/lp"
  "${lp[@]}" --page-size 300 | prints "$want" "$s3"
  # --max-items: the rest comes with --starting-token.
  "${lp[@]}" --max-items 2000 >"$d/lp1"
  fails_with "listing 1 ($d/lp1) is partial (NextToken, from --max-items)" "$s3" "$d/lp1"
  "${lp[@]}" --max-items 2000 --starting-token "$(jq -r .NextToken "$d/lp1")" >"$d/lp2"
  prints "$want" "$s3" "$d/lp1" "$d/lp2"
  # One page of S3's, as the CLI prints it without its own paging.
  "${lp[@]}" --no-paginate | fails_with "listing 1 is partial (IsTruncated)" "$s3"
  # A completed object: pages of at most 1,000 parts, each as printed or
  # with --query ObjectParts.
  "${goa[@]}" | fails_with "listing 1 is partial (IsTruncated)" "$s3"
  local m
  for m in 0 1000 2000; do
    "${goa[@]}" --part-number-marker "$m"
  done >"$d/goa"
  prints "$want" "$s3" <"$d/goa"
  "${goa[@]}" --part-number-marker 1600 --query ObjectParts >"$d/goa3"
  "${goa[@]}" --max-parts 600 --query ObjectParts >"$d/goa1"
  fails_with "part 601 is missing" "$s3" "$d/goa1" "$d/goa3"
  "${goa[@]}" --max-parts 1000 --part-number-marker 600 --query ObjectParts >"$d/goa2"
  prints "$want" "$s3" "$d/goa3" "$d/goa1" "$d/goa2"
}
