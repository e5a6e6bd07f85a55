#!/usr/bin/env bats
# SPDX-License-Identifier: MIT
# examples/s3-crc32 as a user runs it (see tests/recipes.bash), on listings
# made here with python3's zlib, and on what Debian's AWS CLI prints against
# a stand-in S3 on 127.0.0.1 (tests/s3-stand-in.py).

bats_require_minimum_version 1.5.0
load recipes

NAME=s3-crc32

setup_file() { recipes_setup_file; }

setup() { recipes_setup; }

teardown() {
  if [ -n "${SERVER-}" ]; then
    kill "$SERVER" 2>/dev/null || true
    wait "$SERVER" 2>/dev/null || true
  fi
  recipes_teardown
}

# A listing of FILE cut at the given offsets into parts numbered from 1 (or
# by the numbers in NUMBERS, words), as S3 lists them: the parts' checksums
# by python3's zlib.
listing() {
  "$PY" -c '
import base64, json, os, sys, zlib
data = open(sys.argv[1], "rb").read()
cuts = [0] + [int(c) for c in sys.argv[2:]] + [len(data)]
numbers = [int(n) for n in os.environ.get("NUMBERS", "").split()] or range(1, len(cuts))
parts = []
for i, n in zip(range(len(cuts) - 1), numbers):
    chunk = data[cuts[i]:cuts[i + 1]]
    parts.append({"PartNumber": n, "Size": len(chunk), "ETag": "\"0\"",
                  "ChecksumCRC32": base64.b64encode(zlib.crc32(chunk).to_bytes(4, "big")).decode()})
print(json.dumps({"Parts": parts, "ChecksumAlgorithm": "CRC32"}, indent=1))' "$@"
}

# The lines wanted for a LINE "SIZE crc": it, then the base64 of the CRC.
with_base64() {
  printf '%s\n%s' "$1" "$("$PY" -c 'import base64, sys
print(base64.b64encode(int(sys.argv[1], 16).to_bytes(4, "big")).decode())' "${1#* }")"
}

@test "s3-crc32: a listing from a file or standard input, part numbers with gaps or not" {
  local f=$DATA/3145733 want c json="$BATS_TEST_TMPDIR/-list parts.json"
  want=$(with_base64 "$(reference "$f")")
  for c in "1048576 2097152" "" "1 5000 5000 3145000"; do
    # shellcheck disable=SC2086 # the offsets
    listing "$f" $c >"$json"
    prints "$want" recipe s3-crc32 "$json"
    prints "$want" recipe s3-crc32 <"$json"
    # Gaps in the numbers: the parts in ascending order, whatever the order listed.
    # shellcheck disable=SC2086
    NUMBERS="2 5 9 100 10000" listing "$f" $c >"$json"
    prints "$want" recipe s3-crc32 "$json"
  done
  NUMBERS="2 5 9" listing "$f" 1000 2000 | "$PY" -c '
import json, sys
d = json.load(sys.stdin)
d["Parts"].reverse()
print(json.dumps(d))' >"$json"
  prints "$want" recipe s3-crc32 "$json"
  # A FIFO a writer holds, as from <(...), is read to its end.
  prints "$want" recipe s3-crc32 <(cat "$json")
  # An empty object: its checksum is that of no data.
  prints $'0 00000000\nAAAAAA==' recipe s3-crc32 <<<'{"Parts": [{"PartNumber": 1, "Size": 0, "ChecksumCRC32": "AAAAAA=="}]}'
  cd "$BATS_TEST_TMPDIR"
  cp "$json" ./-
  prints "$want" recipe s3-crc32 -
  rm ./-
}

@test "s3-crc32: malformed, partial and inconsistent listings" {
  local ok='"Size": 1, "ChecksumCRC32": "pQ2/7w=="' c json reason
  local p1="{\"PartNumber\": 1, $ok}" p2="{\"PartNumber\": 2, $ok}" p3="{\"PartNumber\": 3, $ok}"
  local cases=(
    "no listing in the input|"
    "no listing in the input| "
    "the input: not JSON: Expecting value|{\"Parts\": "
    "the input: not JSON: Expecting value|<ListPartsResult/>"
    "the input: not JSON: Expecting value|{\"Parts\": [$p1]} ]"
    "the input: not JSON (not UTF-8 at byte 11)|{\"Parts\": \"$(printf '\377')\"}"
    "the input: not JSON: NaN is not JSON|{\"Parts\": [{\"PartNumber\": 1, \"Size\": NaN}]}"
    "the input: not JSON: the key \"Size\" is given twice|{\"Parts\": [{\"PartNumber\": 1, \"Size\": 1, \"Size\": 2, \"ChecksumCRC32\": \"pQ2/7w==\"}]}"
    "the input: not JSON: Exceeds the limit|{\"Parts\": [{\"PartNumber\": 1, \"Size\": 1$(printf '%05000d' 0)}]}"
    "listing 1: not a listing of parts (not an object; give the whole output, not --query Parts)|[$p1]"
    "listing 1: no list of Parts (nor ObjectParts)|{}"
    "listing 1: no list of Parts (nor ObjectParts)|{\"Parts\": $p1}"
    "listing 1: both Parts and ObjectParts|{\"Parts\": [], \"ObjectParts\": {}}"
    "listing 1: ObjectParts is not an object|{\"ObjectParts\": [$p1]}"
    "no parts in the listing|{\"Parts\": []}"
    "listing 1: IsTruncated is \"true\", not true or false|{\"IsTruncated\": \"true\", \"Parts\": [$p1]}"
    "listing 1: IsTruncated is 1, not true or false|{\"IsTruncated\": 1, \"Parts\": [$p1]}"
    "listing 1: IsTruncated is null, not true or false|{\"IsTruncated\": null, \"Parts\": [$p1]}"
    "listing 1: IsTruncated is \"false\", not true or false|{\"ObjectParts\": {\"IsTruncated\": \"false\", \"Parts\": [$p1]}}"
    "listing 1: NextToken is not a string|{\"NextToken\": 7, \"Parts\": [$p1]}"
    "listing 1: TotalPartsCount is 2.0, not a whole number|{\"TotalPartsCount\": 2.0, \"Parts\": [$p1]}"
    "listing 1: TotalPartsCount is \"1\", not a whole number|{\"TotalPartsCount\": \"1\", \"Parts\": [$p1]}"
    "listing 1: NextPartNumberMarker is true, not a whole number|{\"NextPartNumberMarker\": true, \"Parts\": [$p1]}"
    "listing 1: PartNumberMarker is -1, not a whole number|{\"PartNumberMarker\": -1, \"Parts\": [$p1]}"
    "listing 1: part 1 is not after its PartNumberMarker 1|{\"PartNumberMarker\": 1, \"Parts\": [$p1]}"
    "listing 1: part 2 is after its NextPartNumberMarker 1|{\"IsTruncated\": true, \"NextPartNumberMarker\": 1, \"Parts\": [$p1, $p2]}"
    "listing 1 is partial (IsTruncated) and no page goes on from part 1|{\"IsTruncated\": true, \"Parts\": [$p1]}"
    "listing 1 is partial (IsTruncated) and no page goes on from part 1|{\"IsTruncated\": true, \"NextPartNumberMarker\": 1, \"Parts\": [$p1]} {\"PartNumberMarker\": 2, \"Parts\": [$p3]}"
    "listing 1 is partial (NextToken, from --max-items) and no page goes on from part 1|{\"NextToken\": \"eyJ9\", \"Parts\": [$p1]}"
    "listing 1 is partial (IsTruncated) and no page goes on from part 1|{\"ObjectParts\": {\"IsTruncated\": true, \"Parts\": [$p1]}}"
    "listing 1 is partial (NextToken, from --max-items) and no page goes on from part 1|{\"NextToken\": \"eyJ9\", \"Parts\": [$p1]} {\"Parts\": [$p3]}"
    "listing 1 is not truncated, so no page follows it, and listing 2 starts at part 2, with no PartNumberMarker: pages of different listings?|{\"Parts\": [$p1]} {\"IsTruncated\": true, \"Parts\": [$p2]}"
    "listing 2 is partial (IsTruncated) and no page goes on from part 2|{\"IsTruncated\": true, \"Parts\": [$p1]} {\"IsTruncated\": true, \"PartNumberMarker\": 1, \"Parts\": [$p2]}"
    "listing 1 is not truncated, so no page follows it, and listing 2 starts at part 2, with no PartNumberMarker|{\"Parts\": [$p1, $p3]} {\"Parts\": [$p2]}"
    "listing 1 is not truncated, so no page follows it, and listing 2 starts after part 1 (PartNumberMarker 1)|{\"Parts\": [$p1, $p2]} {\"PartNumberMarker\": 1, \"Parts\": [$p3]}"
    "listing 1 starts after part 1 (PartNumberMarker 1), and no page starts at the first part (PartNumberMarker 0, or none)|{\"PartNumberMarker\": 1, \"Parts\": [$p2, $p3]}"
    "listing 1 is partial (IsTruncated) and no page goes on from part 2|{\"IsTruncated\": true, \"ObjectParts\": {\"Parts\": [$p1, $p2]}}"
    "listing 1: IsTruncated is true beside ObjectParts and false in it|{\"IsTruncated\": true, \"ObjectParts\": {\"IsTruncated\": false, \"Parts\": [$p1, $p2]}}"
    "listing 1: TotalPartsCount says 3 parts, and 2 are listed|{\"ObjectParts\": {\"TotalPartsCount\": 3, \"Parts\": [$p1, $p2]}}"
    "listing 1: TotalPartsCount says 1 parts, and 2 are listed|{\"TotalPartsCount\": 1, \"Parts\": [$p2, $p1]}"
    "part 1 is listed twice: listing 1, part 1 (PartNumber 1) and listing 1, part 2 (PartNumber 1)|{\"Parts\": [$p1, $p1]}"
    "part 1 is listed twice: listing 1, part 1 (PartNumber 1) and listing 2, part 1 (PartNumber 1)|{\"Parts\": [$p1]} {\"Parts\": [$p1, $p2]}"
    "listing 1, part 2: not an object|{\"Parts\": [$p1, 7]}"
    "listing 1, part 1: PartNumber is null, not a positive integer|{\"Parts\": [{$ok}]}"
    "listing 1, part 1: PartNumber is 0, not a positive integer|{\"Parts\": [{\"PartNumber\": 0, $ok}]}"
    "listing 1, part 1: PartNumber is \"1\", not a positive integer|{\"Parts\": [{\"PartNumber\": \"1\", $ok}]}"
    "listing 1, part 1: PartNumber is 1.0, not a positive integer|{\"Parts\": [{\"PartNumber\": 1.0, $ok}]}"
    "listing 1, part 1: PartNumber is true, not a positive integer|{\"Parts\": [{\"PartNumber\": true, $ok}]}"
    "listing 1, part 1 (PartNumber 1): no ChecksumCRC32 (the upload was made without CRC32 checksums)|{\"Parts\": [{\"PartNumber\": 1, \"Size\": 1}]}"
    "listing 1, part 1 (PartNumber 1): ChecksumCRC32 7 is not 4 bytes of base64|{\"Parts\": [{\"PartNumber\": 1, \"Size\": 1, \"ChecksumCRC32\": 7}]}"
    "listing 1, part 1 (PartNumber 1): ChecksumCRC32 \"AAAA\" is not 4 bytes of base64|{\"Parts\": [{\"PartNumber\": 1, \"Size\": 1, \"ChecksumCRC32\": \"AAAA\"}]}"
    "listing 1, part 1 (PartNumber 1): ChecksumCRC32 \"AAAAAAAA\" is not 4 bytes of base64|{\"Parts\": [{\"PartNumber\": 1, \"Size\": 1, \"ChecksumCRC32\": \"AAAAAAAA\"}]}"
    "listing 1, part 1 (PartNumber 1): ChecksumCRC32 \"AAAAAB==\" is not 4 bytes of base64|{\"Parts\": [{\"PartNumber\": 1, \"Size\": 1, \"ChecksumCRC32\": \"AAAAAB==\"}]}"
    "listing 1, part 1 (PartNumber 1): ChecksumCRC32 \"AAAAAA==\\n\" is not 4 bytes of base64|{\"Parts\": [{\"PartNumber\": 1, \"Size\": 1, \"ChecksumCRC32\": \"AAAAAA==\\n\"}]}"
    "listing 1, part 1 (PartNumber 1): ChecksumCRC32 \"AAAAAAA=\" is not 4 bytes of base64|{\"Parts\": [{\"PartNumber\": 1, \"Size\": 1, \"ChecksumCRC32\": \"AAAAAAA=\"}]}"
    "listing 1, part 1 (PartNumber 1): Size is null, not a byte count|{\"Parts\": [{\"PartNumber\": 1, \"ChecksumCRC32\": \"AAAAAA==\"}]}"
    "listing 1, part 1 (PartNumber 1): Size is \"1\", not a byte count|{\"Parts\": [{\"PartNumber\": 1, \"Size\": \"1\", \"ChecksumCRC32\": \"AAAAAA==\"}]}"
    "listing 1, part 1 (PartNumber 1): Size is -1, not a byte count|{\"Parts\": [{\"PartNumber\": 1, \"Size\": -1, \"ChecksumCRC32\": \"AAAAAA==\"}]}"
    "listing 1, part 1 (PartNumber 1): Size is 1.5, not a byte count|{\"Parts\": [{\"PartNumber\": 1, \"Size\": 1.5, \"ChecksumCRC32\": \"AAAAAA==\"}]}"
    "listing 1, part 1 (PartNumber 1): Size is 1000.0, not a byte count|{\"Parts\": [{\"PartNumber\": 1, \"Size\": 1e3, \"ChecksumCRC32\": \"AAAAAA==\"}]}"
    "listing 1, part 1 (PartNumber 1): Size is false, not a byte count|{\"Parts\": [{\"PartNumber\": 1, \"Size\": false, \"ChecksumCRC32\": \"AAAAAA==\"}]}"
    "listing 1, part 1 (PartNumber 1): Size 18446744073709551616 is above 2^64 - 1 bytes|{\"Parts\": [{\"PartNumber\": 1, \"Size\": 18446744073709551616, \"ChecksumCRC32\": \"AAAAAA==\"}]}"
    "listing 1, part 1 (PartNumber 1): Size 0 with a ChecksumCRC32 other than that of no data|{\"Parts\": [{\"PartNumber\": 1, \"Size\": 0, \"ChecksumCRC32\": \"pQ2/7w==\"}]}"
  )
  json=$BATS_TEST_TMPDIR/list.json
  for c in "${cases[@]}"; do
    reason=${c%%|*}
    printf '%s' "${c#*|}" >"$json"
    fails_with "$reason" recipe s3-crc32 <"$json"
    reason=${reason/#the input/$json}
    reason=$(sed -E "s|listing ([0-9]+)|listing \\1 ($json)|g" <<<"$reason")
    [[ $reason != "no listing in the input" ]] || reason="$json: no listing in it"
    fails_with "$reason" recipe s3-crc32 "$json"
  done
}

@test "s3-crc32: pages given one after the other, in one input or several files, in any order" {
  local f=$DATA/3145733 want d=$BATS_TEST_TMPDIR
  want=$(with_base64 "$(reference "$f")")
  NUMBERS="1 2 4 7 8 9" listing "$f" 1000 2000 3000 4000 5000 >"$d/all"
  "$PY" - "$d" <<'EOF'
import json, sys
d = sys.argv[1]
parts = json.load(open(d + "/all"))["Parts"]
pages = {
    "page1": {"Parts": parts[0:2], "IsTruncated": True, "NextPartNumberMarker": 2, "PartNumberMarker": 0},
    "page2": {"ObjectParts": {"Parts": parts[2:4], "IsTruncated": True, "PartNumberMarker": 2,
                              "NextPartNumberMarker": 7, "TotalPartsCount": 6}},
    "-page3": {"Parts": parts[4:6], "TotalPartsCount": 6, "PartNumberMarker": 7},
    # The CLI's --max-items: a NextToken, and the rest without markers.
    "token1": {"Parts": parts[0:4], "NextToken": "eyJ9"},
    "token2": {"Parts": parts[4:6]},
    "gap1": {"Parts": parts[0:2], "NextToken": "eyJ9"},
    "gap2": {"Parts": parts[2:6]},
}
for name, page in pages.items():
    json.dump(page, open(d + "/" + name, "w"))
EOF
  prints "$want" recipe s3-crc32 "$d/page1" "$d/page2" "$d/-page3"
  prints "$want" recipe s3-crc32 "$d/-page3" "$d/page1" "$d/page2"
  cat "$d/page2" "$d/page1" "$d/-page3" >"$d/pages"
  prints "$want" recipe s3-crc32 <"$d/pages"
  prints "$want" recipe s3-crc32 "$d/token1" "$d/token2"
  fails_with "listing 2 ($d/page2) is partial (IsTruncated) and no page goes on from part 7" recipe s3-crc32 "$d/page1" "$d/page2"
  fails_with "listing 1 ($d/page1) is partial (IsTruncated) and no page goes on from part 2" recipe s3-crc32 "$d/page1" "$d/-page3"
  # Parts 2 and 4 with nothing to say that no part 3 was left out between pages.
  fails_with "listing 1 ($d/gap1) is partial (NextToken, from --max-items) and no page goes on from part 2" recipe s3-crc32 "$d/gap1" "$d/gap2"
  : >"$d/empty"
  fails_with "$d/empty: no listing in it" recipe s3-crc32 "$d/page1" "$d/empty" "$d/page2" "$d/-page3"
}

@test "s3-crc32: a listing that is not whole, or that says other than its parts of the object, is refused" {
  local f=$DATA/3145733 want d=$BATS_TEST_TMPDIR row name args
  want=$(with_base64 "$(reference "$f")")
  listing "$f" 1000 2000 3000 4000 5000 >"$d/all"
  # Pages of get-object-attributes and of list-parts --no-paginate, whole
  # and altered; each row: the files, then "=" for the right lines or the
  # message's text. The object's checksums and the join by python3's zlib.
  "$PY" - "$d" "$f" >"$d/rows" <<'EOF'
import base64, json, sys, zlib
d, data = sys.argv[1], open(sys.argv[2], "rb").read()
parts = json.load(open(d + "/all"))["Parts"]
b64 = lambda crc: base64.b64encode(crc.to_bytes(4, "big")).decode()
crcs = [base64.b64decode(p["ChecksumCRC32"]) for p in parts]
# COMPOSITE: with "-N" as head-object gives it, or bare as get-object-attributes does.
bare = b64(zlib.crc32(b"".join(crcs)))
full, composite = b64(zlib.crc32(data)), bare + "-6"
wrong = b64(zlib.crc32(data[1:]))
files = {}
def goa(name, lo, hi, truncated, checksum, kind="COMPOSITE", **extra):
    inner = {"TotalPartsCount": 6, "PartNumberMarker": lo, "NextPartNumberMarker": hi, "MaxParts": 3,
             "IsTruncated": truncated, "Parts": parts[lo:hi]}
    if name == "fewer":  # TotalPartsCount would give it away first
        del inner["TotalPartsCount"]
    page = {"ETag": "8d0c5f2ab26e89b1a2b1e3a1c5d0e6f7-6", "Checksum": {"ChecksumCRC32": checksum, "ChecksumType": kind},
            "ObjectParts": inner, "ObjectSize": len(data)}
    page.update(extra)
    files[name] = page
def lp(name, lo, hi, truncated, **extra):
    page = {"Bucket": "bucket", "Key": "dir/key", "UploadId": "upload-1", "PartNumberMarker": lo,
            "NextPartNumberMarker": hi, "MaxParts": 3, "IsTruncated": truncated, "Parts": parts[lo:hi],
            "ChecksumAlgorithm": "CRC32"}
    page.update(extra)
    files[name] = page
goa("c1", 0, 3, True, composite)
goa("c2", 3, 6, False, composite)
goa("f1", 0, 3, True, full, "FULL_OBJECT")
goa("f2", 3, 6, False, full, "FULL_OBJECT")
goa("f-wrong", 0, 6, False, wrong, "FULL_OBJECT")
goa("size", 0, 6, False, full, "FULL_OBJECT", ObjectSize=len(data) + 1)
goa("fewer", 0, 5, False, composite, ObjectSize=len(data) - parts[5]["Size"])
goa("c2-etag", 3, 6, False, composite, ETag="8d0c5f2ab26e89b1a2b1e3a1c5d0e6f8-6")
goa("c1-version", 0, 3, True, composite, VersionId="v1")
goa("c2-version", 3, 6, False, composite, VersionId="v2")
goa("c2-truncated", 3, 6, False, composite, IsTruncated=True)
goa("b1", 0, 3, True, bare, None)  # Debian 12's CLI shows no ChecksumType
goa("b2", 3, 6, False, bare, None)
goa("b-wrong", 0, 6, False, wrong, None)
lp("l1", 0, 3, True)
lp("l2", 3, 6, False)
lp("l2-upload", 3, 6, False, UploadId="upload-2")
lp("l2-key", 3, 6, False, Key="dir/other")
lp("l2-bucket", 3, 6, False, Bucket="other")
for name, page in files.items():
    json.dump(page, open("%s/%s" % (d, name), "w"))
at = lambda name: "(%s/%s)" % (d, name)
for row in [
    "c1 c2|=", "c2 c1|=", "f2 f1|=", "l2 l1|=", "b1 b2|=",
    "b-wrong|listing 1 %s: the object's ChecksumCRC32 is \"%s\", and its parts join to \"%s\" (FULL_OBJECT) and "
    "their checksums give \"%s\" (COMPOSITE)" % (at("b-wrong"), wrong, full, bare),
    "c2|listing 1 %s starts after part 3 (PartNumberMarker 3), and no page starts at the first part" % at("c2"),
    "l2|listing 1 %s starts after part 3 (PartNumberMarker 3)" % at("l2"),
    "c1|listing 1 %s is partial (IsTruncated) and no page goes on from part 3" % at("c1"),
    "c1 c2-truncated|listing 2 %s: IsTruncated is true beside ObjectParts and false in it" % at("c2-truncated"),
    "f-wrong|listing 1 %s: the object's ChecksumCRC32 is \"%s\" (FULL_OBJECT), and its parts join to \"%s\""
    % (at("f-wrong"), wrong, full),
    "size|listing 1 %s: ObjectSize is %d, and the parts' Sizes add up to %d" % (at("size"), len(data) + 1, len(data)),
    "fewer|listing 1 %s: the object's COMPOSITE ChecksumCRC32 \"%s\" is of 6 parts, and 5 are listed"
    % (at("fewer"), composite),
    "c1 f2|listing 2 %s: Checksum.ChecksumCRC32 is \"%s\", and listing 1 %s's is \"%s\"" % (at("f2"), full, at("c1"), composite),
    "c1 c2-etag|listing 2 %s: ETag is \"8d0c5f2ab26e89b1a2b1e3a1c5d0e6f8-6\", and listing 1 %s's is \"8d0c5f2ab26e89b1a2b1e3a1c5d0e6f7-6\""
    % (at("c2-etag"), at("c1")),
    "c1-version c2-version|listing 2 %s: VersionId is \"v2\", and listing 1 %s's is \"v1\"" % (at("c2-version"), at("c1-version")),
    "l1 l2-upload|listing 2 %s: UploadId is \"upload-2\", and listing 1 %s's is \"upload-1\"" % (at("l2-upload"), at("l1")),
    "l1 l2-key|listing 2 %s: Key is \"dir/other\", and listing 1 %s's is \"dir/key\"" % (at("l2-key"), at("l1")),
    "l1 l2-bucket|listing 2 %s: Bucket is \"other\", and listing 1 %s's is \"bucket\"" % (at("l2-bucket"), at("l1")),
    "l1 c2|listing 1 %s lists an upload in progress (list-parts: UploadId), and listing 2 %s a completed object"
    % (at("l1"), at("c2")),
]:
    print(row)
EOF
  [ "$(wc -l <"$d/rows")" -eq 20 ]
  while IFS= read -r row; do
    args=()
    for name in ${row%%|*}; do args+=("$d/$name"); done
    if [ "${row#*|}" = "=" ]; then
      prints "$want" recipe s3-crc32 "${args[@]}"
    else
      fails_with "${row#*|}" recipe s3-crc32 "${args[@]}"
    fi
  done <"$d/rows"
}

@test "s3-crc32: --help, --, SIGCHLD ignored, a PATH that is not UTF-8" {
  local d=$BATS_TEST_TMPDIR want
  want=$(with_base64 "$(reference "$DATA/4097")")
  # Two pages in files whose names would be options.
  listing "$DATA/4097" 1000 2000 | "$PY" -c '
import json, sys
parts = json.load(sys.stdin)["Parts"]
json.dump({"Parts": parts[:2], "PartNumberMarker": 0, "NextPartNumberMarker": 2, "IsTruncated": True},
          open(sys.argv[1] + "/--help", "w"))
json.dump({"Parts": parts[2:], "PartNumberMarker": 2, "IsTruncated": False}, open(sys.argv[1] + "/-2", "w"))' "$d"
  frame_basics "$want" "$d/--help" "$d/-2"
  cd "$d"
  prints "$want" recipe s3-crc32 -- -2 --help
  fails_with "listing 1 (-2) starts after part 2 (PartNumberMarker 2)" recipe s3-crc32 -- -2
  cd "$WORK"
}

@test "s3-crc32: a total past 2^64 - 1, 100,000 parts past one command line" {
  local json=$BATS_TEST_TMPDIR/list.json want
  head -c 100000 /dev/urandom >"$BATS_TEST_TMPDIR/data"
  # A first part of 2^64 - 1 bytes whose CRC-32 is given, then 99,999 parts
  # of the data made here: zlib goes on from the first part's CRC.
  "$PY" - "$BATS_TEST_TMPDIR/data" >"$json" 2>"$BATS_TEST_TMPDIR/want" <<'EOF'
import base64, json, sys, zlib
data = open(sys.argv[1], "rb").read()
first = 0x89BABCEF
parts = [{"PartNumber": 1, "Size": 2**64 - 1, "ChecksumCRC32": base64.b64encode(first.to_bytes(4, "big")).decode()}]
for i in range(99999):
    chunk = data[i:i + 1]
    parts.append({"PartNumber": i + 2, "Size": 1, "ChecksumCRC32": base64.b64encode(zlib.crc32(chunk).to_bytes(4, "big")).decode()})
print(json.dumps({"Parts": parts}))
crc = zlib.crc32(data[:99999], first)
print(2**64 - 1 + 99999, "%08x" % crc, file=sys.stderr)
EOF
  want=$(with_base64 "$(cat "$BATS_TEST_TMPDIR/want")")
  [ "${want%% *}" = 18446744073709651614 ]
  prints "$want" recipe s3-crc32 "$json"
  # Some 100 pairs a call.
  prints "$want" crowded 10000 s3-crc32 "$json"
}

@test "s3-crc32: a copy finds no module and says so; a link finds it" {
  local json=$BATS_TEST_TMPDIR/list.json
  listing "$DATA/4097" 1000 >"$json"
  copy_and_link s3-crc32 "$(with_base64 "$(reference "$DATA/4097")")" "$json"
}

@test "s3-crc32: each failure is one line and status 1" {
  local json=$BATS_TEST_TMPDIR/list.json empty=$BATS_TEST_TMPDIR/empty fifo=$BATS_TEST_TMPDIR/fifo
  listing "$DATA/4097" 1000 >"$json"
  mkdir "$empty"
  mkfifo "$fifo"
  local rows=(
    "$BATS_TEST_TMPDIR/none: No such file or directory|recipe s3-crc32 $BATS_TEST_TMPDIR/none"
    "$BATS_TEST_TMPDIR: not a regular file or a pipe|recipe s3-crc32 $BATS_TEST_TMPDIR"
    "/dev/null: not a regular file or a pipe|recipe s3-crc32 /dev/null"
    "$fifo: no listing in it|recipe s3-crc32 $json $fifo"
    "write error: No space left on device|to_full recipe s3-crc32 $json"
    "write error: Bad file descriptor|to_closed recipe s3-crc32 $json"
    "write error: Broken pipe|reader_gone env -i PATH=$USER_PATH $EXAMPLES/s3-crc32 $json"
    "the environment leaves no room for chainsum's arguments|crowded 100 s3-crc32 $json"
  )
  local row
  for row in "${rows[@]}"; do
    # shellcheck disable=SC2086 # the row's words
    fails_with "${row%%|*}" ${row#*|}
  done
  fails_with "cannot read standard input: Bad file descriptor" no_stdin recipe s3-crc32
  fails_with 'new\nline: No such file or directory' recipe s3-crc32 $'new\nline'
  USER_PATH=$empty fails_with "chainsum not found on PATH" recipe s3-crc32 "$json"
  gives_line_or_one_message "$(with_base64 "$(reference "$DATA/4097")")" s3-crc32 "$json"
}

start_on_fifo() { user_command s3-crc32; start "${CMD[@]}" <"$BATS_TEST_TMPDIR/fifo"; }
start_on_named_fifo() { user_command s3-crc32 "$BATS_TEST_TMPDIR/fifo"; start "${CMD[@]}"; }

@test "s3-crc32: INT, TERM or HUP sent to it alone while it reads stops it, from standard input or a FIFO named" {
  mkfifo "$BATS_TEST_TMPDIR/fifo"
  # A writer holds the FIFO open and writes nothing.
  sleep 600 >"$BATS_TEST_TMPDIR/fifo" 3>&- &
  local writer=$!
  stops_on_signals start_on_fifo 0
  # The same FIFO named as a LISTING.
  stops_on_signals start_on_named_fifo 0
  kill "$writer"
  wait "$writer" || true
}

start_hup_ignored() { user_command s3-crc32; start_ignoring_hup "${CMD[@]}" <"$BATS_TEST_TMPDIR/fifo"; }

@test "s3-crc32: a HUP that the caller ignored stays ignored" {
  mkfifo "$BATS_TEST_TMPDIR/fifo"
  sleep 600 >"$BATS_TEST_TMPDIR/fifo" 3>&- &
  local writer=$!
  keeps_ignored_hup start_hup_ignored 0
  kill "$writer"
  wait "$writer" || true
}

@test "s3-crc32: a listing swapped for a FIFO while an earlier one is read" {
  local d=$BATS_TEST_TMPDIR
  listing "$DATA/4097" 1000 >"$d/first"
  listing "$DATA/4097" 2000 >"$d/second"
  mkfifo "$d/slow" "$d/fifo"
  # The first listing comes through a FIFO, once the second is swapped.
  "$PY" -c '
import os, sys, time
fd = os.open(sys.argv[1], os.O_RDWR)
while not os.path.samefile(sys.argv[2], sys.argv[3]):
    time.sleep(0.05)
os.write(fd, open(sys.argv[4], "rb").read())
os.close(fd)' "$d/slow" "$d/second" "$d/fifo" "$d/first" 3>&- &
  local writer=$!
  user_command s3-crc32 "$d/slow" "$d/second"
  start "${CMD[@]}"
  wait_until holds_open "$pid" "$d/slow"
  ln -f "$d/fifo" "$d/second"
  ends_with "s3-crc32: $d/second: no listing in it"
  wait "$writer"
}

# Starts the stand-in S3 on a free port of 127.0.0.1 with the parts of FILE
# cut every STEP bytes, numbered from 1 or by NUMBERS (words), and sets $AWS
# to run Debian's AWS CLI against it, with throwaway credentials and no
# configuration of the user's.
start_s3() {
  local file=$1 step=$2 state=$BATS_TEST_TMPDIR/state.json port=$BATS_TEST_TMPDIR/port i
  "$PY" -c '
import base64, json, os, sys
import zlib
data, step = open(sys.argv[1], "rb").read(), int(sys.argv[2])
numbers = [int(n) for n in os.environ.get("NUMBERS", "").split()] or range(1, len(data) // step + 2)
parts = [[n, len(data[i:i + step]),
          base64.b64encode(zlib.crc32(data[i:i + step]).to_bytes(4, "big")).decode()]
         for i, n in zip(range(0, len(data), step), numbers)]
print(json.dumps({"bucket": "bucket", "key": "dir/big file", "upload": "upload-1", "parts": parts}))' \
    "$file" "$step" >"$state"
  "$PY" "$BATS_TEST_DIRNAME/s3-stand-in.py" "$state" "$port" 3>&- &
  SERVER=$!
  for ((i = 0; i < 100; i++)); do
    [ -s "$port" ] && break
    sleep 0.1
  done
  [ -s "$port" ] || { echo "the stand-in S3 did not start in 10 s"; return 1; }
  local key secret
  key="AKIA$(od -An -N8 -tx1 /dev/urandom | tr -d ' \n')"
  secret="$(od -An -N20 -tx1 /dev/urandom | tr -d ' \n')"
  AWS=(timeout 60 env -i PATH=/usr/bin:/bin HOME="$USER_HOME" LANG=C.UTF-8
    AWS_ACCESS_KEY_ID="$key" AWS_SECRET_ACCESS_KEY="$secret" AWS_DEFAULT_REGION=us-east-1
    AWS_PAGER='' AWS_EC2_METADATA_DISABLED=true
    AWS_CONFIG_FILE="$BATS_TEST_TMPDIR/no-config" AWS_SHARED_CREDENTIALS_FILE="$BATS_TEST_TMPDIR/no-credentials"
    /usr/bin/aws --endpoint-url "http://127.0.0.1:$(cat "$port")" --output json s3api)
  UPLOAD=(--bucket bucket --key "dir/big file")
}

# What Debian's AWS CLI prints, for the parts of FILE cut every 1,000 bytes
# as start_s3 serves them, and what the recipe makes of it.
aws_cli_cases() {
  local f=$1 d=$BATS_TEST_TMPDIR want
  want=$(with_base64 "$(reference "$f")")
  local lp=("${AWS[@]}" list-parts "${UPLOAD[@]}" --upload-id upload-1)
  local goa=("${AWS[@]}" get-object-attributes "${UPLOAD[@]}" --object-attributes ObjectParts)
  # An upload in progress: the CLI's own paging, with its page size or not.
  "${lp[@]}" >"$d/lp"
  prints "$want" recipe s3-crc32 "$d/lp"
  "${lp[@]}" --page-size 300 | prints "$want" recipe s3-crc32
  # --max-items: the rest comes with --starting-token.
  "${lp[@]}" --max-items 2000 >"$d/lp1"
  fails_with "listing 1 ($d/lp1) is partial (NextToken, from --max-items)" recipe s3-crc32 "$d/lp1"
  "${lp[@]}" --max-items 2000 --starting-token "$("$PY" -c 'import json, sys; print(json.load(open(sys.argv[1]))["NextToken"])' "$d/lp1")" >"$d/lp2"
  prints "$want" recipe s3-crc32 "$d/lp1" "$d/lp2"
  # One page of S3's, as the CLI prints it without its own paging; each
  # page asked for from the last one's NextPartNumberMarker.
  "${lp[@]}" --no-paginate | fails_with "listing 1 is partial (IsTruncated)" recipe s3-crc32
  pages "${lp[@]}" --no-paginate --part-number-marker >"$d/lp-pages"
  prints "$want" recipe s3-crc32 <"$d/lp-pages"
  # A completed object: pages of at most 1,000 parts, each as printed or
  # with --query ObjectParts.
  "${goa[@]}" | fails_with "listing 1 is partial (IsTruncated)" recipe s3-crc32
  pages "${goa[@]}" --part-number-marker >"$d/goa"
  prints "$want" recipe s3-crc32 <"$d/goa"
  # With what the object says of itself on every page (its size, ETag and
  # COMPOSITE checksum, checked against the parts), whole or (below) from a
  # later page on.
  pages "${goa[@]}" Checksum ObjectSize ETag --part-number-marker >"$d/goa-all"
  prints "$want" recipe s3-crc32 <"$d/goa-all"
  local m
  "${goa[@]}" --max-parts 600 --query ObjectParts >"$d/goa1"
  m=$(next_marker "$d/goa1")
  "${goa[@]}" --max-parts 1000 --part-number-marker "$m" --query ObjectParts >"$d/goa2"
  "${goa[@]}" --part-number-marker "$(next_marker "$d/goa2")" --query ObjectParts >"$d/goa3"
  fails_with "listing 1 ($d/goa1) is partial (IsTruncated) and no page goes on from part $m" recipe s3-crc32 "$d/goa1" "$d/goa3"
  prints "$want" recipe s3-crc32 "$d/goa3" "$d/goa1" "$d/goa2"
  "${goa[@]}" Checksum ObjectSize ETag --part-number-marker "$m" >"$d/goa-later"
  fails_with "listing 1 ($d/goa-later) starts after part $m (PartNumberMarker $m), and no page starts at the first part" \
    recipe s3-crc32 "$d/goa-later"
}

# The NextPartNumberMarker of the listing in FILE, as printed or in ObjectParts.
next_marker() {
  "$PY" -c 'import json, sys
d = json.load(open(sys.argv[1]))
print(d.get("ObjectParts", d)["NextPartNumberMarker"])' "$1"
}

# Runs the command with each marker (0, then each page's NextPartNumberMarker)
# appended, until a page is not truncated: the pages, one after the other.
pages() {
  local m=0 page=$BATS_TEST_TMPDIR/page i
  for ((i = 0; i < 20; i++)); do
    "$@" "$m" >"$page"
    cat "$page"
    "$PY" -c 'import json, sys
d = json.load(open(sys.argv[1]))
sys.exit(0 if d.get("ObjectParts", d)["IsTruncated"] else 1)' "$page" || return 0
    m=$(next_marker "$page")
  done
  echo "more than 20 pages"
  return 1
}

@test "s3-crc32: what Debian's AWS CLI prints, against a stand-in S3" {
  # 2,501 parts: three pages of S3's 1,000.
  local f=$BATS_TEST_TMPDIR/object
  head -c 2501000 /dev/urandom >"$f"
  start_s3 "$f" 1000
  aws_cli_cases "$f"
}

@test "s3-crc32: what Debian's AWS CLI prints for part numbers with gaps" {
  # 2,501 parts numbered from 2 to 3,500, with a gap after each multiple of
  # 7 (none at the CLI's --max-items 2000 cut: one there is refused, see the
  # test of pages).
  local f=$BATS_TEST_TMPDIR/object n numbers=()
  head -c 2501000 /dev/urandom >"$f"
  for ((n = 2; ${#numbers[@]} < 2501; n += 1 + (n % 7 == 0) * 2)); do numbers+=("$n"); done
  NUMBERS="${numbers[*]}" start_s3 "$f" 1000
  aws_cli_cases "$f"
}
