# SPDX-License-Identifier: MIT
"""The S3 listing reader: the parts of a multipart upload or object, from
the JSON that the AWS CLI prints for them (list-parts, get-object-attributes
as printed or with --query ObjectParts), checked whole. Pure: JSON in, the
parts and what the listing says of the whole object out, or Fail.

- decode(data, where) -> the JSON values in data (bytes), one after the
  other: UTF-8, no key twice in an object, no NaN or Infinity.
- read(pages) -> Listing: pages is a list of (value, where), a parsed JSON
  value a page, in any order; where names it in messages. The pages must
  make one listing: the first starts at the first part (no PartNumberMarker,
  or 0), each other one where the one before it ends (its
  NextPartNumberMarker; without markers, at the next part number), the
  last is not truncated (IsTruncated beside ObjectParts or in it, the CLI's
  NextToken); they are all of an upload in progress or all of a completed
  object, and wherever they say it, they name the same Bucket, Key,
  UploadId, ETag, VersionId, checksum and size. Part numbers may have gaps.
  What the listing says of the whole object (ObjectSize, a COMPOSITE
  checksum and its part count) must be what its parts give.
- Listing.parts: [(number, size, crc, where)], ascending; Listing.size:
  their total; Listing.pairs(): [(size, crc)] in that order.
- Listing.check(total, crc): fails unless the join of the parts, (total,
  crc), is what the listing says of the whole object (its size, and a
  FULL_OBJECT checksum).
A message names what disagrees, and both values.
"""

import base64
import json
import re
import zlib

from .frame import Fail

CHECKSUM = re.compile(r"[A-Za-z0-9+/]{5}[AQgw]==")  # 4 bytes, canonical
# An object's: 4 bytes, then for a COMPOSITE one "-" and its count of parts.
OBJECT_CHECKSUM = re.compile(r"([A-Za-z0-9+/]{5}[AQgw]==)(?:-([1-9][0-9]{0,19}))?")
EMPTY_CRC = "AAAAAA=="  # the CRC-32 of no data
MAX_SIZE = (1 << 64) - 1  # the largest size chainsum takes in a pair
KINDS = ("FULL_OBJECT", "COMPOSITE")
WHITESPACE = re.compile(r"[ \t\n\r]*")
# Where a page stands: beside ObjectParts or in it (the same where both).
PAGING = ("IsTruncated", "NextToken", "PartNumberMarker", "NextPartNumberMarker", "TotalPartsCount")
# What every page that says it must say alike (strings; so must ObjectSize
# and each field of Checksum).
NAMES = ("Bucket", "Key", "UploadId", "ETag", "VersionId", "ChecksumAlgorithm", "ChecksumType", "ChecksumCRC32")
# Keys that only list-parts prints, and only get-object-attributes.
UPLOAD_KEYS = ("UploadId", "Initiator", "Owner", "ChecksumAlgorithm")
OBJECT_KEYS = ("ObjectParts", "TotalPartsCount", "ObjectSize", "Checksum", "ETag", "VersionId", "LastModified")


def _text(value):
    return json.dumps(value, sort_keys=True)


def _count(value):
    return type(value) is int and value >= 0


# --- JSON


def _unique_keys(pairs):
    obj = {}
    for key, value in pairs:
        if key in obj:
            raise ValueError("the key %s is given twice in an object" % json.dumps(key))
        obj[key] = value
    return obj


def _no_constant(name):
    raise ValueError("%s is not JSON" % name)


_DECODER = json.JSONDecoder(object_pairs_hook=_unique_keys, parse_constant=_no_constant)


def decode(data, where):
    """The JSON values of data, one after the other."""
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError as e:
        raise Fail("%s: not JSON (not UTF-8 at byte %d)" % (where, e.start)) from None
    pos = WHITESPACE.match(text).end()
    while pos < len(text):
        try:
            value, pos = _DECODER.raw_decode(text, pos)
        except ValueError as e:  # JSONDecodeError, or a number too long
            raise Fail("%s: not JSON: %s" % (where, e)) from None
        yield value
        pos = WHITESPACE.match(text, pos).end()


# --- A page


class Page:
    """One page: its parts, where it starts and ends, and what it says of
    the upload or object (facts: [(name, value)])."""

    def __init__(self, value, where):
        self.where = where
        if not isinstance(value, dict):
            raise Fail("%s: not a listing of parts (not an object; give the whole output, not --query Parts)"
                       % where)
        levels = [value]
        if "ObjectParts" in value:
            if "Parts" in value:
                raise Fail("%s: both Parts and ObjectParts" % where)
            if not isinstance(value["ObjectParts"], dict):
                raise Fail("%s: ObjectParts is not an object" % where)
            levels.append(value["ObjectParts"])
        listing = levels[-1]
        if len(levels) == 2 and "Parts" not in listing:
            raise Fail("%s: ObjectParts holds no Parts (S3 lists a completed object's parts only when they have "
                       "checksums)" % where)
        if not isinstance(listing.get("Parts"), list):
            raise Fail("%s: no list of Parts (nor ObjectParts): not a listing of parts" % where)
        paging = {key: self.paging(levels, key) for key in PAGING}
        truncated = paging["IsTruncated"]
        self.why = "IsTruncated" if truncated else "NextToken, from --max-items" if paging["NextToken"] is not None else None
        self.marker = paging["PartNumberMarker"]
        self.next_marker = paging["NextPartNumberMarker"]
        self.total = paging["TotalPartsCount"]
        self.facts = self.read_facts(value)
        # The keys that only list-parts gives (an upload in progress), and
        # those that only get-object-attributes gives (a completed object).
        self.upload = [key for key in UPLOAD_KEYS if key in value]
        self.completed = [key for key in OBJECT_KEYS if key in value]
        self.parts = [self.part(p, i) for i, p in enumerate(listing["Parts"])]
        numbers = [n for n, _, _, _ in self.parts]
        self.first = min(numbers, default=None)
        self.last = max(numbers, default=None)
        if self.marker is not None and self.first is not None and self.first <= self.marker:
            raise Fail("%s: part %d is not after its PartNumberMarker %d" % (where, self.first, self.marker))
        if self.next_marker is not None and self.last is not None and self.last > self.next_marker:
            raise Fail("%s: part %d is after its NextPartNumberMarker %d" % (where, self.last, self.next_marker))
        if None not in (self.marker, self.next_marker) and self.next_marker < self.marker:
            raise Fail("%s: NextPartNumberMarker %d is before PartNumberMarker %d"
                       % (where, self.next_marker, self.marker))
        # Where a page starts, to put the pages in order: after its marker,
        # else just before its first part.
        if self.marker is not None:
            self.key = self.marker
        else:
            self.key = self.first - 1 if self.first is not None else 0
        # Where a partial page ends: the next page starts after that part.
        if self.next_marker is not None:
            self.end = self.next_marker
        elif self.last is not None:
            self.end = self.last
        else:
            self.end = self.marker or 0

    def paging(self, levels, key):
        """The value of key beside ObjectParts or in it (None: absent)."""
        found = [level[key] for level in levels if key in level]
        for value in found:
            if key == "IsTruncated":
                if type(value) is not bool:
                    raise Fail("%s: IsTruncated is %s, not true or false" % (self.where, _text(value)))
            elif key == "NextToken":
                if not isinstance(value, str):
                    raise Fail("%s: NextToken is not a string" % self.where)
            elif not _count(value):
                raise Fail("%s: %s is %s, not a whole number" % (self.where, key, _text(value)))
        if len(found) == 2 and _text(found[0]) != _text(found[1]):
            raise Fail("%s: %s is %s beside ObjectParts and %s in it"
                       % (self.where, key, _text(found[0]), _text(found[1])))
        return found[0] if found else None

    def read_facts(self, value):
        """What the page says of the upload or object; null is as absent
        (the CLI prints keys that S3 did not give as null)."""
        facts = []
        for key in NAMES:
            if value.get(key) is not None:
                if not isinstance(value[key], str):
                    raise Fail("%s: %s is %s, not a string" % (self.where, key, _text(value[key])))
                facts.append((key, value[key]))
        size = value.get("ObjectSize")
        if size is not None:
            if not _count(size):
                raise Fail("%s: ObjectSize is %s, not a byte count" % (self.where, _text(size)))
            facts.append(("ObjectSize", size))
        checksum = value.get("Checksum")
        if checksum is not None:
            if not isinstance(checksum, dict):
                raise Fail("%s: Checksum is %s, not an object" % (self.where, _text(checksum)))
            if checksum.get("ChecksumCRC32") is None:
                raise Fail("%s: Checksum holds no ChecksumCRC32: the object's checksum is not a CRC-32"
                           % self.where)
            for key in sorted(checksum):
                if checksum[key] is None:
                    continue
                if key in ("ChecksumCRC32", "ChecksumType") and not isinstance(checksum[key], str):
                    raise Fail("%s: Checksum.%s is %s, not a string" % (self.where, key, _text(checksum[key])))
                facts.append(("Checksum." + key, checksum[key]))
        return facts

    def part(self, p, i):
        at = "%s, part %d" % (self.where, i + 1)
        if not isinstance(p, dict):
            raise Fail("%s: not an object" % at)
        number = p.get("PartNumber")
        if not (type(number) is int and number > 0):
            raise Fail("%s: PartNumber is %s, not a positive integer" % (at, _text(number)))
        at += " (PartNumber %d)" % number
        size = p.get("Size")
        if not _count(size):
            raise Fail("%s: Size is %s, not a byte count" % (at, _text(size)))
        if size > MAX_SIZE:
            raise Fail("%s: Size %d is above 2^64 - 1 bytes, more than chainsum takes" % (at, size))
        if "ChecksumCRC32" not in p:
            raise Fail("%s: no ChecksumCRC32 (the upload was made without CRC32 checksums)" % at)
        checksum = p["ChecksumCRC32"]
        if not (isinstance(checksum, str) and CHECKSUM.fullmatch(checksum)):
            raise Fail("%s: ChecksumCRC32 %s is not 4 bytes of base64" % (at, _text(checksum)))
        if size == 0 and checksum != EMPTY_CRC:
            raise Fail("%s: Size 0 with a ChecksumCRC32 other than that of no data (%s)" % (at, EMPTY_CRC))
        crc = int.from_bytes(base64.b64decode(checksum), "big")
        return number, size, crc, at

    def starts(self):
        """Where the page starts, as messages say it."""
        if self.marker is not None:
            return "after part %d (PartNumberMarker %d)" % (self.marker, self.marker)
        if self.first is not None:
            return "at part %d, with no PartNumberMarker" % self.first
        return "nowhere: it has no PartNumberMarker and no parts"

    def follows(self, end):
        """Whether the page starts just after part end: its marker says so,
        or, without one (the CLI's --starting-token), its first part is the
        next number, since a gap there could hide a page left out."""
        if self.marker is not None:
            return self.marker == end
        return self.first == end + 1


# --- The listing


def _b64(crc):
    return base64.b64encode(crc.to_bytes(4, "big")).decode()


def _check_order(pages):
    """pages, ordered by where they start, must follow one another from the
    first part to a last page that is not truncated."""
    first = pages[0]
    if first.marker:
        raise Fail("%s starts after part %d (PartNumberMarker %d), and no page starts at the first part "
                   "(PartNumberMarker 0, or none): list every page" % (first.where, first.marker, first.marker))
    for page, after in zip(pages, pages[1:] + [None]):
        if page.why is None:
            if after is not None:
                raise Fail("%s is not truncated, so no page follows it, and %s starts %s: "
                           "pages of different listings?" % (page.where, after.where, after.starts()))
        elif after is None or not after.follows(page.end):
            raise Fail("%s is partial (%s) and no page goes on from part %d%s"
                       % (page.where, page.why, page.end,
                          "" if after is None else ": the next, %s, starts %s" % (after.where, after.starts())))


def _agree(pages):
    """{name: (value, where)}: what the pages say of the upload or object,
    each the same wherever it is said."""
    facts = {}
    for page in pages:
        for name, value in page.facts:
            if name not in facts:
                facts[name] = (value, page.where)
            elif _text(facts[name][0]) != _text(value):
                raise Fail("%s: %s is %s, and %s's is %s"
                           % (page.where, name, _text(value), facts[name][1], _text(facts[name][0])))
    return facts


def read(pages):
    """The Listing that pages [(value, where)] make, or Fail."""
    pages = [Page(value, where) for value, where in pages]
    if not pages:
        raise Fail("no listing in the input")
    upload = next((page for page in pages if page.upload), None)
    done = next((page for page in pages if page.completed), None)
    if upload is not None and done is not None:
        raise Fail("%s lists an upload in progress (list-parts: %s), and %s a completed object "
                   "(get-object-attributes: %s): pages of different listings"
                   % (upload.where, upload.upload[0], done.where, done.completed[0]))
    parts = sorted(p for page in pages for p in page.parts)
    if not parts:
        raise Fail("no parts in the listing")
    for a, b in zip(parts, parts[1:]):
        if a[0] == b[0]:
            raise Fail("part %d is listed twice: %s and %s" % (a[0], a[3], b[3]))
    facts = _agree(pages)
    _check_order(sorted(pages, key=lambda page: page.key))
    for page in pages:
        if page.total is not None and page.total != len(parts):
            raise Fail("%s: TotalPartsCount says %d parts, and %d are listed" % (page.where, page.total, len(parts)))
    return Listing(parts, facts)


class Listing:
    """The parts of a whole listing, and what it says of the object."""

    def __init__(self, parts, facts):
        self.parts = parts
        self.size = sum(size for _, size, _, _ in parts)
        self.full = None  # (the object's checksum, where, its kind, the COMPOSITE one): for check()
        if "ObjectSize" in facts and facts["ObjectSize"][0] != self.size:
            raise Fail("%s: ObjectSize is %d, and the parts' Sizes add up to %d"
                       % (facts["ObjectSize"][1], facts["ObjectSize"][0], self.size))
        if "ChecksumAlgorithm" in facts and facts["ChecksumAlgorithm"][0] != "CRC32":
            raise Fail("%s: ChecksumAlgorithm is %s, not CRC32"
                       % (facts["ChecksumAlgorithm"][1], _text(facts["ChecksumAlgorithm"][0])))
        kinds = [facts[name] + (name,) for name in ("ChecksumType", "Checksum.ChecksumType") if name in facts]
        if len(kinds) == 2 and kinds[0][0] != kinds[1][0]:
            raise Fail("%s: ChecksumType is %s, and %s's Checksum.ChecksumType is %s"
                       % (kinds[0][1], _text(kinds[0][0]), kinds[1][1], _text(kinds[1][0])))
        kind = kinds[0][0] if kinds else None
        if kind is not None and kind not in KINDS:
            raise Fail("%s: %s is %s, not FULL_OBJECT or COMPOSITE" % (kinds[0][1], kinds[0][2], _text(kind)))
        values = [facts[name] for name in ("ChecksumCRC32", "Checksum.ChecksumCRC32") if name in facts]
        if len(values) == 2 and values[0][0] != values[1][0]:
            raise Fail("%s: ChecksumCRC32 is %s, and %s's Checksum.ChecksumCRC32 is %s"
                       % (values[0][1], _text(values[0][0]), values[1][1], _text(values[1][0])))
        if values:
            self.whole(kind, *values[0])

    def whole(self, kind, value, where):
        """Checks the object's ChecksumCRC32 against the parts, or keeps it
        to check against the join: FULL_OBJECT, or, without a ChecksumType
        (the CLI before 2.23 does not show it), a value with no "-N" that is
        not the COMPOSITE one (get-object-attributes gives a COMPOSITE one
        without its "-N")."""
        m = OBJECT_CHECKSUM.fullmatch(value)
        if m is None:
            raise Fail("%s: the object's ChecksumCRC32 %s is not 4 bytes of base64 (then \"-\" and a count "
                       "of parts, for a COMPOSITE one)" % (where, _text(value)))
        count = m[2] and int(m[2])
        if count and kind is None:
            kind = "COMPOSITE"
        if count and kind == "FULL_OBJECT":
            raise Fail("%s: the object's ChecksumCRC32 %s is FULL_OBJECT, and ends in a count of parts as a "
                       "COMPOSITE one does" % (where, _text(value)))
        if count and count != len(self.parts):
            raise Fail("%s: the object's COMPOSITE ChecksumCRC32 %s is of %d parts, and %d are listed"
                       % (where, _text(value), count, len(self.parts)))
        # The CRC-32 of the parts' checksums, 4 bytes each, end to end.
        composite = _b64(zlib.crc32(b"".join(crc.to_bytes(4, "big") for _, _, crc, _ in self.parts)))
        if kind == "COMPOSITE" and m[1] != composite:
            raise Fail("%s: the object's COMPOSITE ChecksumCRC32 is %s, and the parts' checksums give %s"
                       % (where, _text(value), _text(composite)))
        if kind == "FULL_OBJECT" or (kind is None and m[1] != composite):
            self.full = (value, where, kind, composite)

    def pairs(self):
        return [(size, crc) for _, size, crc, _ in self.parts]

    def check(self, total, crc):
        if total != self.size:
            raise Fail("the parts join to %d bytes, and their Sizes add up to %d" % (total, self.size))
        if self.full is not None and _b64(crc) != self.full[0]:
            value, where, kind, composite = self.full
            if kind is None:
                raise Fail("%s: the object's ChecksumCRC32 is %s, and its parts join to %s (FULL_OBJECT) and "
                           "their checksums give %s (COMPOSITE)" % (where, _text(value), _text(_b64(crc)),
                                                                    _text(composite)))
            raise Fail("%s: the object's ChecksumCRC32 is %s (FULL_OBJECT), and its parts join to %s"
                       % (where, _text(value), _text(_b64(crc))))
