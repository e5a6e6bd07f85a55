# SPDX-License-Identifier: MIT
"""examples/chainsum_recipes/listing.py on a table of listings, valid and
hostile, in the shapes the AWS CLI prints. Each part's bytes are made here
and its checksum, the join and the object's checksums come from python3's
zlib."""

import base64
import os
import sys
import unittest
import zlib

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples"))

from chainsum_recipes import listing  # noqa: E402
from chainsum_recipes.frame import Fail  # noqa: E402

# The bytes of part n (part 4's are none).
DATA = {n: bytes((n * 37 + i * 11) % 256 for i in range((n * 5) % 13 if n != 4 else 0)) for n in range(1, 30)}


def b64(crc):
    return base64.b64encode(crc.to_bytes(4, "big")).decode()


def part(n):
    return {"PartNumber": n, "Size": len(DATA[n]), "ChecksumCRC32": b64(zlib.crc32(DATA[n]))}


def joined(numbers):
    """(size, crc) of the parts' bytes end to end, in ascending order."""
    data = b"".join(DATA[n] for n in sorted(numbers))
    return len(data), zlib.crc32(data)


def composite(numbers, count=True):
    """A COMPOSITE checksum, with "-N" as HeadObject gives it, or without
    as GetObjectAttributes does."""
    crcs = b"".join(zlib.crc32(DATA[n]).to_bytes(4, "big") for n in sorted(numbers))
    return b64(zlib.crc32(crcs)) + ("-%d" % len(numbers) if count else "")


def full(numbers):
    return b64(joined(numbers)[1])


UPLOAD = {"Bucket": "bucket", "Key": "dir/key", "UploadId": "upload-1"}


def lp(numbers, marker=None, next_marker=None, truncated=None, **extra):
    """A page of list-parts as printed with --no-paginate (with markers),
    or with the CLI's own paging (none)."""
    page = dict(extra)
    if marker is not None:
        page.update(UPLOAD, PartNumberMarker=marker, MaxParts=1000)
    if next_marker is not None:
        page["NextPartNumberMarker"] = next_marker
    if truncated is not None:
        page["IsTruncated"] = truncated
    page["Parts"] = [part(n) for n in numbers]
    page.setdefault("ChecksumAlgorithm", "CRC32")
    return page


def goa(numbers, marker=0, next_marker=None, truncated=False, total=None, query=False, **extra):
    """A page of get-object-attributes --object-attributes ObjectParts
    (Checksum ObjectSize ETag as extra), or its --query ObjectParts."""
    inner = {"TotalPartsCount": total, "PartNumberMarker": marker,
             "NextPartNumberMarker": next_marker if next_marker is not None else max(numbers, default=marker),
             "MaxParts": 1000, "IsTruncated": truncated, "Parts": [part(n) for n in numbers]}
    if total is None:
        del inner["TotalPartsCount"]
    if query:
        return inner
    page = {"LastModified": "2026-12-22T09:00:00+00:00"}
    page.update(extra)
    page["ObjectParts"] = inner
    return page


def attrs(numbers, kind="FULL_OBJECT", **extra):
    """What a completed object of those parts says of itself."""
    value = full(numbers) if kind == "FULL_OBJECT" else composite(numbers)
    checksum = {"ChecksumCRC32": value} if kind is None else {"ChecksumCRC32": value, "ChecksumType": kind}
    got = {"ETag": "0123456789abcdef0123456789abcdef-%d" % len(numbers), "Checksum": checksum,
           "ObjectSize": joined(numbers)[0]}
    got.update(extra)
    return got


def pages_of(*pages):
    return [(page, "listing %d" % (i + 1)) for i, page in enumerate(pages)]


ONE_TO_SIX = [1, 2, 3, 4, 5, 6]
GAPS = [2, 5, 9, 10, 17]
A6 = attrs(ONE_TO_SIX)

# (what, pages, part numbers listed)
VALID = [
    ("one page, the CLI's own paging", [lp(ONE_TO_SIX, Initiator=None, Owner=None, StorageClass="STANDARD")],
     ONE_TO_SIX),
    ("parts listed out of order", [lp([3, 1, 2])], [1, 2, 3]),
    ("one page of S3's, PartNumberMarker 0", [lp(ONE_TO_SIX, 0, 6, False)], ONE_TO_SIX),
    ("three pages of S3's", [lp([1, 2], 0, 2, True), lp([3, 4], 2, 4, True), lp([5, 6], 4, 6, False)],
     ONE_TO_SIX),
    ("gaps, a page ending just before one", [lp([2, 5], 0, 5, True), lp([9, 10, 17], 5, 17, False)], GAPS),
    ("gaps, the CLI's own paging", [lp(GAPS)], GAPS),
    ("a page without a marker after a page that ends just before it",
     [lp([1, 2], 0, 2, True), lp([3, 4, 5, 6])], ONE_TO_SIX),
    ("--max-items, then --starting-token", [lp([1, 2, 3], NextToken="eyJ9"), lp([4, 5, 6])], ONE_TO_SIX),
    ("list-parts of a FULL_OBJECT upload (CLI 2.23)", [lp(ONE_TO_SIX, ChecksumType="FULL_OBJECT")], ONE_TO_SIX),
    ("a key the CLI prints as null", [lp(ONE_TO_SIX, ChecksumType=None, Initiator=None)], ONE_TO_SIX),
    ("get-object-attributes, ObjectParts only", [goa(ONE_TO_SIX)], ONE_TO_SIX),
    ("get-object-attributes, FULL_OBJECT, in pages",
     [goa([1, 2, 3], 0, 3, True, 6, **A6), goa([4, 5, 6], 3, 6, False, 6, **A6)], ONE_TO_SIX),
    ("get-object-attributes, --query ObjectParts, in pages",
     [goa([2, 5], 0, 5, True, 5, query=True), goa([9, 10, 17], 5, 17, False, 5, query=True)], GAPS),
    ("pages as printed and with --query ObjectParts", [goa([1, 2, 3], 0, 3, True, 6, **A6),
                                                      goa([4, 5, 6], 3, 6, False, 6, query=True)], ONE_TO_SIX),
    ("COMPOSITE", [goa(GAPS, **attrs(GAPS, "COMPOSITE"))], GAPS),
    ("COMPOSITE, without ChecksumType (CLI 2.9)", [goa(GAPS, **attrs(GAPS, None))], GAPS),
    ("COMPOSITE without -N, as S3 gives it",
     [goa(GAPS, **attrs(GAPS, Checksum={"ChecksumCRC32": composite(GAPS, False), "ChecksumType": "COMPOSITE"}))], GAPS),
    ("COMPOSITE without -N, without ChecksumType",
     [goa(GAPS, **attrs(GAPS, Checksum={"ChecksumCRC32": composite(GAPS, False)}))], GAPS),
    ("FULL_OBJECT, without ChecksumType", [goa(GAPS, **attrs(GAPS, None, Checksum={"ChecksumCRC32": full(GAPS)}))],
     GAPS),
    ("a top-level IsTruncated false beside ObjectParts", [goa([1, 2], IsTruncated=False)], [1, 2]),
    ("an object whose parts are empty", [goa([4], **attrs([4]))], [4]),
    ("a VersionId on every page",
     [goa([1, 2], 0, 2, True, VersionId="v1"), goa([3], 2, 3, False, VersionId="v1")], [1, 2, 3]),
]


P123 = [lp([1, 2], 0, 2, True), lp([3, 4], 2, 4, True), lp([5, 6], 4, 6, False)]
# (what, pages, text of the message); each check of a whole-object fact
# runs with the join of the parts listed (python3's zlib).
HOSTILE = [
    # Not from the first part.
    ("a page with PartNumberMarker > 0 alone", [lp([4, 5], 3, 5, False)],
     "listing 1 starts after part 3 (PartNumberMarker 3), and no page starts at the first part"),
    ("only later pages", P123[1:], "listing 1 starts after part 2 (PartNumberMarker 2)"),
    ("a page left out between two", [P123[0], P123[2]],
     "listing 1 is partial (IsTruncated) and no page goes on from part 2: the next, listing 2, starts after "
     "part 4 (PartNumberMarker 4)"),
    ("no page after a truncated one", P123[:2], "listing 2 is partial (IsTruncated) and no page goes on from part 4"),
    ("a truncated page without a NextPartNumberMarker", [lp([1, 2], truncated=True)],
     "listing 1 is partial (IsTruncated) and no page goes on from part 2"),
    ("--max-items alone", [lp([1, 2], NextToken="eyJ9")],
     "listing 1 is partial (NextToken, from --max-items) and no page goes on from part 2"),
    ("--max-items, then a page that a gap may part from it", [lp([2, 5], NextToken="eyJ9"), lp([9, 10, 17])],
     "listing 1 is partial (NextToken, from --max-items) and no page goes on from part 5: the next, listing 2, "
     "starts at part 9, with no PartNumberMarker"),
    ("a page without a marker after a page that ends before a gap", [lp([1, 2], 0, 2, True), lp([4, 5])],
     "no page goes on from part 2: the next, listing 2, starts at part 4, with no PartNumberMarker"),
    ("a page after a whole listing", [lp([1, 2]), lp([3, 4], 2, 4, False)],
     "listing 1 is not truncated, so no page follows it, and listing 2 starts after part 2 (PartNumberMarker 2)"),
    ("two whole listings", [lp([1, 2]), lp([3, 5])],
     "listing 1 is not truncated, so no page follows it, and listing 2 starts at part 3, with no PartNumberMarker"),
    ("pages that overlap", [lp([1, 2, 3], 0, 3, True), lp([3, 4], 2, 4, False)], "part 3 is listed twice"),
    ("a NextPartNumberMarker before the page's PartNumberMarker", [lp([], 5, 3, True)],
     "listing 1: NextPartNumberMarker 3 is before PartNumberMarker 5"),
    # Truncated at another level.
    ("a top-level IsTruncated true beside ObjectParts", [goa([1, 2], IsTruncated=True)],
     "listing 1: IsTruncated is true beside ObjectParts and false in it"),
    ("a top-level IsTruncated true beside ObjectParts, none in it",
     [{"IsTruncated": True, "ObjectParts": {"Parts": [part(1), part(2)]}}],
     "listing 1 is partial (IsTruncated) and no page goes on from part 2"),
    ("a top-level PartNumberMarker beside ObjectParts",
     [{"PartNumberMarker": 2, "ObjectParts": {"Parts": [part(3)]}}],
     "listing 1 starts after part 2 (PartNumberMarker 2)"),
    ("ObjectParts truncated, --query ObjectParts", [goa([1, 2], 0, 2, True, query=True)],
     "listing 1 is partial (IsTruncated) and no page goes on from part 2"),
    # Pages of different uploads or objects.
    ("another Bucket", [P123[0], dict(P123[1], Bucket="other"), P123[2]],
     'listing 2: Bucket is "other", and listing 1\'s is "bucket"'),
    ("another Key", [P123[0], P123[1], dict(P123[2], Key="dir/other")],
     'listing 3: Key is "dir/other", and listing 1\'s is "dir/key"'),
    ("another UploadId", [dict(P123[0], UploadId="upload-2"), P123[1], P123[2]],
     'listing 2: UploadId is "upload-1", and listing 1\'s is "upload-2"'),
    ("another ETag", [goa([1, 2], 0, 2, True, ETag="a-3"), goa([3], 2, 3, False, ETag="b-3")],
     'listing 2: ETag is "b-3", and listing 1\'s is "a-3"'),
    ("another VersionId", [goa([1, 2], 0, 2, True, VersionId="v1"), goa([3], 2, 3, False, VersionId="v2")],
     'listing 2: VersionId is "v2", and listing 1\'s is "v1"'),
    ("another Checksum", [goa([1, 2, 3], 0, 3, True, **A6), goa([4, 5, 6], 3, 6, False, **dict(A6, Checksum=attrs([1, 2])["Checksum"]))],
     'listing 2: Checksum.ChecksumCRC32 is "%s", and listing 1\'s is "%s"' % (full([1, 2]), full(ONE_TO_SIX))),
    ("another ObjectSize", [goa([1, 2, 3], 0, 3, True, ObjectSize=5), goa([4, 5, 6], 3, 6, False, ObjectSize=6)],
     "listing 2: ObjectSize is 6, and listing 1's is 5"),
    ("an upload's page and a completed object's", [P123[0], goa([3, 4, 5, 6], 2, 6, False, total=6)],
     "listing 1 lists an upload in progress (list-parts: UploadId), and listing 2 a completed object "
     "(get-object-attributes: ObjectParts): pages of different listings"),
    ("--max-items of an upload, then a completed object's page",
     [lp([1, 2], Initiator=None, NextToken="eyJ9"), goa([3, 4, 5, 6], 2, 6, False, total=6, query=True)],
     "listing 1 lists an upload in progress (list-parts: Initiator), and listing 2 a completed object "
     "(get-object-attributes: TotalPartsCount)"),
    # What the listing says of the whole object.
    ("an ObjectSize other than the parts' sum", [goa(ONE_TO_SIX, **attrs(ONE_TO_SIX, ObjectSize=1000))],
     "listing 1: ObjectSize is 1000, and the parts' Sizes add up to %d" % joined(ONE_TO_SIX)[0]),
    ("a FULL_OBJECT checksum other than the join", [goa(ONE_TO_SIX, **attrs(ONE_TO_SIX, Checksum={
        "ChecksumCRC32": full([1, 2]), "ChecksumType": "FULL_OBJECT"}))],
     'listing 1: the object\'s ChecksumCRC32 is "%s" (FULL_OBJECT), and its parts join to "%s"'
     % (full([1, 2]), full(ONE_TO_SIX))),
    ("a COMPOSITE -N with fewer parts listed", [goa([1, 2], **attrs([1, 2, 3], "COMPOSITE", ObjectSize=joined([1, 2])[0]))],
     'listing 1: the object\'s COMPOSITE ChecksumCRC32 "%s" is of 3 parts, and 2 are listed'
     % composite([1, 2, 3])),
    ("a COMPOSITE -N with fewer parts listed, no ChecksumType", [goa([1, 2], **attrs([1, 2, 3], None, ObjectSize=joined([1, 2])[0]))],
     "is of 3 parts, and 2 are listed"),
    ("a COMPOSITE checksum other than the parts'",
     [goa([1, 2, 3], **attrs([1, 2, 3], Checksum={"ChecksumCRC32": composite([1, 2, 5]), "ChecksumType": "COMPOSITE"}))],
     'the object\'s COMPOSITE ChecksumCRC32 is "%s", and the parts\' checksums give "%s"'
     % (composite([1, 2, 5]), composite([1, 2, 3]).split("-")[0])),
    ("a top-level ChecksumCRC32 other than the join", [lp([1, 2], ChecksumCRC32=full([1]))],
     'listing 1: the object\'s ChecksumCRC32 is "%s", and its parts join to "%s" (FULL_OBJECT)' % (full([1]), full([1, 2]))),
    ("a top-level ChecksumCRC32 other than Checksum's", [goa([1, 2], ChecksumCRC32=full([1]), **attrs([1, 2]))],
     'listing 1: ChecksumCRC32 is "%s", and listing 1\'s Checksum.ChecksumCRC32 is "%s"' % (full([1]), full([1, 2]))),
    ("no ChecksumType, and a checksum neither the join nor the COMPOSITE one",
     [goa([1, 2], **attrs([1, 2], Checksum={"ChecksumCRC32": composite([1, 3], False)}))],
     'listing 1: the object\'s ChecksumCRC32 is "%s", and its parts join to "%s" (FULL_OBJECT) and their '
     'checksums give "%s" (COMPOSITE)' % (composite([1, 3], False), full([1, 2]), composite([1, 2], False))),
    ("a COMPOSITE checksum without -N other than the parts'",
     [goa([1, 2], **attrs([1, 2], Checksum={"ChecksumCRC32": full([1, 2]), "ChecksumType": "COMPOSITE"}))],
     'the object\'s COMPOSITE ChecksumCRC32 is "%s", and the parts\' checksums give "%s"'
     % (full([1, 2]), composite([1, 2], False))),
    ("a FULL_OBJECT checksum with a count of parts",
     [goa([1, 2], Checksum={"ChecksumCRC32": composite([1, 2]), "ChecksumType": "FULL_OBJECT"})],
     "is FULL_OBJECT, and ends in a count of parts"),
    ("a ChecksumType that is neither", [goa([1, 2], Checksum={"ChecksumCRC32": full([1, 2]), "ChecksumType": "X"})],
     'listing 1: Checksum.ChecksumType is "X", not FULL_OBJECT or COMPOSITE'),
    ("two ChecksumTypes", [goa([1, 2], ChecksumType="COMPOSITE", **attrs([1, 2]))],
     'listing 1: ChecksumType is "COMPOSITE", and listing 1\'s Checksum.ChecksumType is "FULL_OBJECT"'),
    ("an object checksum that is not a CRC-32", [goa([1, 2], Checksum={"ChecksumCRC32C": "AAAAAA=="})],
     "listing 1: Checksum holds no ChecksumCRC32"),
    ("an object checksum of other than 4 bytes", [goa([1, 2], Checksum={"ChecksumCRC32": "AAAAAAA=-2"})],
     'listing 1: the object\'s ChecksumCRC32 "AAAAAAA=-2" is not 4 bytes of base64'),
    ("a ChecksumAlgorithm other than CRC32", [lp([1, 2], ChecksumAlgorithm="CRC32C")],
     'listing 1: ChecksumAlgorithm is "CRC32C", not CRC32'),
    ("TotalPartsCount above the parts listed", [goa([1, 2], total=3)],
     "listing 1: TotalPartsCount says 3 parts, and 2 are listed"),
    # Types, as strict as S3's.
    ("an ObjectSize that is a string", [goa([1, 2], ObjectSize="7")], 'listing 1: ObjectSize is "7", not a byte count'),
    ("a Bucket that is a number", [lp([1], Bucket=7)], "listing 1: Bucket is 7, not a string"),
    ("a Checksum that is a string", [goa([1], Checksum="AAAAAA==")], 'Checksum is "AAAAAA==", not an object'),
    ("a ChecksumCRC32 that is a number", [goa([1], Checksum={"ChecksumCRC32": 7})],
     "listing 1: Checksum.ChecksumCRC32 is 7, not a string"),
    ("an IsTruncated that is a string", [goa([1], truncated="false")], 'IsTruncated is "false", not true or false'),
    ("a marker that is a float", [lp([1], 0.0)], "listing 1: PartNumberMarker is 0.0, not a whole number"),
    ("a part number listed twice", [lp([1, 1])],
     "part 1 is listed twice: listing 1, part 1 (PartNumber 1) and listing 1, part 2 (PartNumber 1)"),
    ("a Size that is true", [{"Parts": [dict(part(1), Size=True)]}],
     "listing 1, part 1 (PartNumber 1): Size is true, not a byte count"),
    ("a Size of 0 with another checksum", [{"Parts": [dict(part(4), ChecksumCRC32=part(1)["ChecksumCRC32"])]}],
     "Size 0 with a ChecksumCRC32 other than that of no data"),
    ("a part without a checksum", [{"Parts": [{"PartNumber": 1, "Size": 1}]}], "no ChecksumCRC32"),
    ("ObjectParts without parts, as S3 gives it for parts without checksums",
     [{"ObjectParts": {"TotalPartsCount": 3}}], "listing 1: ObjectParts holds no Parts"),
    ("no page", [], "no listing in the input"),
    ("no part", [lp([])], "no parts in the listing"),
]


class ListingTest(unittest.TestCase):
    def test_valid(self):
        for what, pages, numbers in VALID:
            for order in (pages, pages[::-1]):
                with self.subTest(what, reversed=order is not pages):
                    got = listing.read(pages_of(*order))
                    self.assertEqual([n for n, _, _, _ in got.parts], numbers)
                    self.assertEqual(got.pairs(), [(len(DATA[n]), zlib.crc32(DATA[n])) for n in numbers])
                    self.assertEqual(got.size, joined(numbers)[0])
                    got.check(*joined(numbers))

    def test_hostile(self):
        for what, pages, text in HOSTILE:
            with self.subTest(what):
                with self.assertRaises(Fail) as caught:
                    got = listing.read(pages_of(*pages))
                    got.check(*joined(n for n, _, _, _ in got.parts))
                self.assertIn(text, str(caught.exception))
                self.assertNotIn("\n", str(caught.exception))

    def test_join_checked(self):
        # A FULL_OBJECT listing whose parts' join is not its checksum, and a
        # total that is not the parts' sum.
        got = listing.read(pages_of(goa(ONE_TO_SIX, **A6)))
        size, crc = joined(ONE_TO_SIX)
        got.check(size, crc)
        with self.assertRaisesRegex(Fail, "its parts join to"):
            got.check(size, crc ^ 1)
        with self.assertRaisesRegex(Fail, "the parts join to %d bytes, and their Sizes add up to %d" % (size + 1, size)):
            got.check(size + 1, crc)

    def test_decode(self):
        self.assertEqual(list(listing.decode(b' {"a": 1}\n[2] 3 ', "x")), [{"a": 1}, [2], 3])
        for data, text in [
            (b'{"a": 1, "a": 2}', 'x: not JSON: the key "a" is given twice in an object'),
            (b"[NaN]", "x: not JSON: NaN is not JSON"),
            (b'{"a": "\xff"}', "x: not JSON (not UTF-8 at byte 7)"),
            (b'{"a": 1} ]', "x: not JSON: Expecting value"),
        ]:
            with self.subTest(data):
                with self.assertRaisesRegex(Fail, "^" + text.replace("(", r"\(").replace(")", r"\)")):
                    list(listing.decode(data, "x"))


if __name__ == "__main__":
    unittest.main()
