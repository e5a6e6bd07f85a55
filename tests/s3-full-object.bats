#!/usr/bin/env bats
# SPDX-License-Identifier: MIT
# Multipart uploads with CRC-32 checksums made with Debian's AWS CLI against
# the stand-in S3 (tests/s3-stand-in.py) on 127.0.0.1, then read back with
# the S3 recipe and the chainsum in CHAINSUM_DIR (default: build/release). The
# recipe is S3_CRC32 (default: examples/s3-crc32, else examples/s3-crc32.sh).
# A FULL_OBJECT upload's ChecksumCRC32 is the CRC-32 of the whole object:
# the recipe's line must be that and the object's size, from list-parts
# before completion and from get-object-attributes after it, and the object's
# attributes altered (its checksum, its size, a part left out or its checksum
# swapped) must be refused. Expected answers
# come from python3's zlib over the bytes made here. Skipped where the AWS CLI
# cannot make a FULL_OBJECT upload (Debian 12's 2.9).

bats_require_minimum_version 1.5.0

setup_file() {
  local dir
  dir=$(cd "${CHAINSUM_DIR:-$BATS_TEST_DIRNAME/../build/release}" && pwd)
  [ -x "$dir/chainsum" ] || { echo "no chainsum in $dir" >&2; return 1; }
  export PATH="$dir:/usr/bin:$PATH"
  if [ -z "${S3_CRC32-}" ]; then
    S3_CRC32=$BATS_TEST_DIRNAME/../examples/s3-crc32
    [ -e "$S3_CRC32" ] || S3_CRC32+=.sh
  fi
  export S3_CRC32
  # The CLI's skeleton of the request's parameters: AWS CLI 2.9's has no
  # ChecksumType.
  local skeleton
  skeleton=$(timeout 60 /usr/bin/aws s3api create-multipart-upload --generate-cli-skeleton)
  [[ $skeleton == *'"ChecksumAlgorithm"'* ]] || { echo "aws: no skeleton of create-multipart-upload: $skeleton" >&2; return 1; }
  # Each test skips (bats 1.8 cannot skip from setup_file).
  NO_FULL_OBJECT=
  if [[ $skeleton != *'"ChecksumType"'* ]]; then
    NO_FULL_OBJECT="$(/usr/bin/aws --version 2>&1 | cut -d ' ' -f 1) cannot make FULL_OBJECT uploads (no --checksum-type)"
  fi
  export NO_FULL_OBJECT
}

setup() {
  [ -z "$NO_FULL_OBJECT" ] || skip "$NO_FULL_OBJECT"
  WORK="$BATS_TEST_TMPDIR/cwd"
  export TMPDIR="$BATS_TEST_TMPDIR/tmp"
  mkdir "$WORK" "$TMPDIR"
  cd "$WORK" || return
  D=$BATS_TEST_TMPDIR
  start_s3
}

teardown() {
  if [ -n "${SERVER-}" ]; then
    kill "$SERVER" 2>/dev/null || true
    wait "$SERVER" 2>/dev/null || true
  fi
  [ -z "$(ls -A "$WORK")" ] || { echo "left in the current directory: $(ls -A "$WORK")"; return 1; }
  [ -z "$(ls -A "$TMPDIR")" ] || { echo "left in TMPDIR: $(ls -A "$TMPDIR")"; return 1; }
}

# The stand-in S3 on a free port of 127.0.0.1, with no upload yet; $AWS runs
# Debian's AWS CLI against it with throwaway credentials and no configuration
# of the user's.
start_s3() {
  local port=$D/port i
  echo '{}' >"$D/state.json"
  python3 "$BATS_TEST_DIRNAME/s3-stand-in.py" "$D/state.json" "$port" 3>&- &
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
  export AWS_CONFIG_FILE=$D/no-config AWS_SHARED_CREDENTIALS_FILE=$D/no-credentials
  AWS=(timeout 60 /usr/bin/aws --endpoint-url "http://127.0.0.1:$(cat "$port")" --output json s3api)
  OBJECT=(--bucket bucket --key "dir/the object")
}

# s3 OUT ARGS...: the s3api command, its JSON to OUT; it must succeed.
s3() {
  local out=$1
  shift
  "${AWS[@]}" "$@" >"$out" 2>"$D/aws.err" || { echo "aws s3api $*: status $?: $(cat "$D/aws.err")"; return 1; }
}

# s3_refused CODE ARGS...: the s3api command must fail with the S3 error CODE.
s3_refused() {
  local code=$1
  shift
  run --separate-stderr "${AWS[@]}" "$@"
  [ "$status" -ne 0 ] || { echo "aws s3api $*: succeeded, $code wanted"; return 1; }
  [[ $stderr == *"($code)"* ]] || { echo "aws s3api $*: status $status, $stderr; $code wanted"; return 1; }
}

# Cuts FILE at the given sizes into FILE.1, FILE.2, ... (the rest last), and
# prints for each "SIZE BASE64" of its CRC-32 by python3's zlib.
cut_parts() {
  python3 -c '
import base64, sys, zlib
name = sys.argv[1]
data = open(name, "rb").read()
start = 0
for i, size in enumerate([int(s) for s in sys.argv[2:]] + [len(data)], 1):
    chunk = data[start:start + size]
    start += len(chunk)
    open("%s.%d" % (name, i), "wb").write(chunk)
    print(len(chunk), base64.b64encode(zlib.crc32(chunk).to_bytes(4, "big")).decode())' "$@"
}

# "SIZE crc" of the files end to end by python3's zlib, then the base64 of
# the CRC's 4 bytes, most significant first: the recipe's output.
answer() {
  python3 -c '
import base64, sys, zlib
crc = size = 0
for name in sys.argv[1:]:
    data = open(name, "rb").read()
    crc, size = zlib.crc32(data, crc), size + len(data)
print(size, "%08x" % crc)
print(base64.b64encode(crc.to_bytes(4, "big")).decode())' "$@"
}

# The recipe's output as an object's attributes give it: its size, its
# ChecksumCRC32 decoded (4 bytes, big-endian), then that ChecksumCRC32.
from_attributes() {
  python3 -c '
import base64, json, sys
a = json.load(open(sys.argv[1]))
crc = a["Checksum"]["ChecksumCRC32"]
print(a["ObjectSize"], base64.b64decode(crc, validate=True).hex())
print(crc)' "$1"
}

# Runs the recipe and checks that it printed exactly the lines wanted, with
# status 0 and nothing on standard error.
recipe_prints() {
  local want=$1
  shift
  run --separate-stderr "$S3_CRC32" "$@"
  [ "$status" -eq 0 ] || { echo "recipe $*: status $status, $stderr"; return 1; }
  [ -z "$stderr" ] || { echo "recipe $*: stderr $stderr"; return 1; }
  [ "$output" = "$want" ] || { echo "recipe $*: printed $output, wanted $want"; return 1; }
}

# recipe_refuses TEXT ARGS...: the recipe must fail with status 1, nothing on
# standard output and one line on standard error that holds TEXT.
recipe_refuses() {
  local text=$1
  shift
  run --separate-stderr "$S3_CRC32" "$@"
  if [ "$status" -ne 1 ] || [ -n "$output" ] || [[ $stderr != *"$text"* ]] || [[ $stderr == *$'\n'* ]]; then
    echo "recipe $*: status $status, stdout $output, stderr $stderr; wanted $text"
    return 1
  fi
}

# altered FILE JQ: FILE's JSON changed by the jq filter, to $D/altered.
altered() {
  jq "$2" "$1" >"$D/altered.new"
  mv "$D/altered.new" "$D/altered"
}

# upload FILE NUMBER...: starts a CRC32 upload of the parts FILE.1, FILE.2,
# ... as the part numbers given, with the create-multipart-upload options in
# $CREATE, and sets $UPLOAD. Each part's checksum, as the stand-in took it,
# must be the one by zlib.
upload() {
  local file=$1 i=1 n crc
  shift
  s3 "$D/created" create-multipart-upload "${OBJECT[@]}" --checksum-algorithm CRC32 "${CREATE[@]}"
  UPLOAD=$(jq -r .UploadId "$D/created")
  for n in "$@"; do
    s3 "$D/part" upload-part "${OBJECT[@]}" --upload-id "$UPLOAD" --part-number "$n" \
      --body "$file.$i" --checksum-algorithm CRC32
    crc=$(sed -n "${i}p" "$D/crcs" | cut -d ' ' -f 2)
    [ "$(jq -r .ChecksumCRC32 "$D/part")" = "$crc" ] || { echo "part $n: $(cat "$D/part"), not $crc"; return 1; }
    i=$((i + 1))
  done
}

# complete OUT [OPTION...]: completes $UPLOAD with the parts that list-parts
# gives, each with its ETag and ChecksumCRC32.
complete() {
  local out=$1
  shift
  s3 "$D/lp" list-parts "${OBJECT[@]}" --upload-id "$UPLOAD"
  jq '{Parts: [.Parts[] | {PartNumber, ETag, ChecksumCRC32}]}' "$D/lp" >"$D/mpu.json"
  s3 "$out" complete-multipart-upload "${OBJECT[@]}" --upload-id "$UPLOAD" \
    --multipart-upload "file://$D/mpu.json" "$@"
}

@test "FULL_OBJECT: the recipe's line is the object's ChecksumCRC32 and size, before and after completion" {
  local f=$D/object want crc size wrong
  head -c 12546641 /dev/urandom >"$f"
  # Parts of 5 MiB + 1, 6 MiB + 12,345 and the rest (1,000,003 bytes).
  cut_parts "$f" 5242881 6303757 >"$D/crcs"
  want=$(answer "$f")
  crc=${want#*$'\n'} size=${want%% *}
  CREATE=(--checksum-type FULL_OBJECT)
  upload "$f" 1 2 3
  [ "$(jq -r '"\(.ChecksumAlgorithm) \(.ChecksumType)"' "$D/created")" = "CRC32 FULL_OBJECT" ]
  # A part whose checksum is wrong is refused, and the part kept as it was.
  wrong=$(sed -n 1p "$D/crcs" | cut -d ' ' -f 2)
  s3_refused BadDigest upload-part "${OBJECT[@]}" --upload-id "$UPLOAD" --part-number 2 \
    --body "$f.3" --checksum-crc32 "$wrong"
  # The upload in progress.
  s3 "$D/lp" list-parts "${OBJECT[@]}" --upload-id "$UPLOAD"
  [ "$(jq -r '"\(.ChecksumAlgorithm) \(.ChecksumType) \(.Parts | map(.Size) | join(","))"' "$D/lp")" = \
    "CRC32 FULL_OBJECT 5242881,6303757,1000003" ]
  recipe_prints "$want" "$D/lp"
  recipe_prints "$want" <"$D/lp"
  # A whole-object checksum that is not the object's is refused, and the
  # upload stays open; then the right one completes it.
  wrong=$(python3 -c 'import base64, sys; b = bytearray(base64.b64decode(sys.argv[1])); b[3] ^= 1
print(base64.b64encode(b).decode())' "$crc")
  jq '{Parts: [.Parts[] | {PartNumber, ETag, ChecksumCRC32}]}' "$D/lp" >"$D/mpu.json"
  s3_refused BadDigest complete-multipart-upload "${OBJECT[@]}" --upload-id "$UPLOAD" \
    --multipart-upload "file://$D/mpu.json" --checksum-crc32 "$wrong" --checksum-type FULL_OBJECT
  complete "$D/done" --checksum-crc32 "$crc" --checksum-type FULL_OBJECT --mpu-object-size "$size"
  [ "$(jq -r '"\(.ChecksumCRC32) \(.ChecksumType)"' "$D/done")" = "$crc FULL_OBJECT" ]
  s3_refused NoSuchUpload list-parts "${OBJECT[@]}" --upload-id "$UPLOAD"
  # The completed object: its attributes, whole or only its parts, and its
  # head.
  s3 "$D/goa" get-object-attributes "${OBJECT[@]}" --object-attributes Checksum ObjectParts ObjectSize
  [ "$(jq -r .Checksum.ChecksumType "$D/goa")" = FULL_OBJECT ]
  [ "$(from_attributes "$D/goa")" = "$want" ]
  recipe_prints "$want" "$D/goa"
  # What the object says of itself must be what its parts give.
  altered "$D/goa" ".Checksum.ChecksumCRC32 = \"$wrong\""
  recipe_refuses "the object's ChecksumCRC32 is \"$wrong\" (FULL_OBJECT), and its parts join to \"$crc\"" "$D/altered"
  altered "$D/goa" ".ObjectSize += 1"
  recipe_refuses "ObjectSize is $((size + 1)), and the parts' Sizes add up to $size" "$D/altered"
  altered "$D/goa" ".ObjectParts.Parts |= .[1:] | .ObjectParts.TotalPartsCount = 2 | .ObjectSize = $((size - 5242881))"
  recipe_refuses "the object's ChecksumCRC32 is \"$crc\" (FULL_OBJECT), and its parts join to" "$D/altered"
  s3 "$D/parts" get-object-attributes "${OBJECT[@]}" --object-attributes ObjectParts --query ObjectParts
  recipe_prints "$want" <"$D/parts"
  s3 "$D/head" head-object "${OBJECT[@]}" --checksum-mode ENABLED
  [ "$(jq -r '"\(.ContentLength) \(.ChecksumCRC32) \(.ChecksumType)"' "$D/head")" = "$size $crc FULL_OBJECT" ]
}

@test "FULL_OBJECT: parts numbered with gaps, completed without the object's checksum" {
  [[ $S3_CRC32 != *.sh ]] || skip "s3-crc32.sh takes part numbers 1 to N only"
  local f=$D/object want
  head -c 10485763 /dev/urandom >"$f"
  cut_parts "$f" 5242880 5242880 >"$D/crcs"
  want=$(answer "$f")
  CREATE=(--checksum-type FULL_OBJECT)
  upload "$f" 2 5 9
  s3 "$D/lp" list-parts "${OBJECT[@]}" --upload-id "$UPLOAD"
  [ "$(jq -c '[.Parts[].PartNumber]' "$D/lp")" = "[2,5,9]" ]
  recipe_prints "$want" "$D/lp"
  # S3 computes the whole object's checksum when none is given.
  complete "$D/done"
  s3 "$D/goa" get-object-attributes "${OBJECT[@]}" --object-attributes Checksum ObjectParts ObjectSize
  [ "$(from_attributes "$D/goa")" = "$want" ]
  recipe_prints "$want" "$D/goa"
}

@test "COMPOSITE: the recipe's line is the object's CRC-32, which its ChecksumCRC32 is not" {
  local f=$D/object want composite
  head -c 7340039 /dev/urandom >"$f"
  cut_parts "$f" 5242887 >"$D/crcs"
  want=$(answer "$f")
  # Without --checksum-type a CRC32 upload is COMPOSITE.
  CREATE=()
  upload "$f" 1 2
  [ "$(jq -r '"\(.ChecksumAlgorithm) \(.ChecksumType)"' "$D/created")" = "CRC32 COMPOSITE" ]
  s3 "$D/lp" list-parts "${OBJECT[@]}" --upload-id "$UPLOAD"
  recipe_prints "$want" "$D/lp"
  complete "$D/done"
  # The checksum of the parts' checksums, 4 bytes each end to end, and their
  # count.
  composite=$(cut -d ' ' -f 2 "$D/crcs" | python3 -c '
import base64, sys, zlib
crcs = sys.stdin.read().split()
print("%s-%d" % (base64.b64encode(zlib.crc32(b"".join(map(base64.b64decode, crcs))).to_bytes(4, "big")).decode(), len(crcs)))')
  s3 "$D/goa" get-object-attributes "${OBJECT[@]}" --object-attributes Checksum ObjectParts ObjectSize
  # There without its -N, as S3 gives it.
  [ "$(jq -r '"\(.Checksum.ChecksumCRC32) \(.Checksum.ChecksumType)"' "$D/goa")" = "${composite%-2} COMPOSITE" ]
  [ "$composite" != "${want#*$'\n'}-2" ]
  recipe_prints "$want" "$D/goa"
  # A part left out: the checksum of the parts' checksums, and with the -N
  # that head-object shows, the count, are the object's no more.
  altered "$D/goa" ".ObjectParts.Parts |= .[:1] | del(.ObjectParts.TotalPartsCount) | .ObjectSize = 5242887"
  recipe_refuses "the object's COMPOSITE ChecksumCRC32 is \"${composite%-2}\", and the parts' checksums give" "$D/altered"
  altered "$D/altered" ".Checksum.ChecksumCRC32 = \"$composite\""
  recipe_refuses "the object's COMPOSITE ChecksumCRC32 \"$composite\" is of 2 parts, and 1 are listed" "$D/altered"
  # A part's checksum swapped for another's.
  altered "$D/goa" ".ObjectParts.Parts[1].ChecksumCRC32 = .ObjectParts.Parts[0].ChecksumCRC32"
  recipe_refuses "the object's COMPOSITE ChecksumCRC32 is" "$D/altered"
  s3 "$D/head" head-object "${OBJECT[@]}" --checksum-mode ENABLED
  [ "$(jq -r '"\(.ChecksumCRC32) \(.ChecksumType)"' "$D/head")" = "$composite COMPOSITE" ]
}
