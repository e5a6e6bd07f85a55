# SPDX-License-Identifier: MIT
"""A stand-in for S3's multipart uploads with CRC-32 checksums, for the tests.

Usage: s3-stand-in.py STATE PORT_FILE

STATE is a JSON file. It may give an upload that is listed without its data:
{"bucket": B, "key": K, "upload": U, "parts": [[NUMBER, SIZE, CRC32_BASE64],
...]}; its parts are then also those of the object B/K, a COMPOSITE one.
Anything else comes from requests ({} gives none). The server listens on
127.0.0.1, on a free port that it writes to PORT_FILE once it answers, and
answers as S3 does, in XML:
  POST /B/K?uploads  (CreateMultipartUpload: x-amz-checksum-algorithm CRC32
      or none, x-amz-checksum-type FULL_OBJECT or COMPOSITE, the default)
  PUT /B/K?partNumber=N&uploadId=U  (UploadPart: in a CRC32 upload the part
      must come with its x-amz-checksum-crc32, which must be right: BadDigest;
      another checksum is refused)
  GET /B/K?uploadId=U[&max-parts=N][&part-number-marker=M]  (ListParts)
  POST /B/K?uploadId=U  (CompleteMultipartUpload: the parts given in
      ascending order, each with its ETag and ChecksumCRC32, all but the last
      at least 5 MiB; the whole object's x-amz-checksum-crc32, if given, must
      be right for a FULL_OBJECT upload, else BadDigest and the upload stays
      open; x-amz-checksum-type and x-amz-mp-object-size, if given, must
      match)
  GET /B/K?attributes, x-amz-object-attributes: any of ETag, Checksum,
      ObjectParts, ObjectSize, StorageClass, and x-amz-max-parts and
      x-amz-part-number-marker  (GetObjectAttributes)
  HEAD /B/K, with x-amz-checksum-mode: ENABLED for the checksum  (HeadObject)
A list of parts is a page of at most MaxParts parts (1000 unless asked for
fewer) after the part-number-marker. A FULL_OBJECT object's ChecksumCRC32 is
the CRC-32 of its bytes; a COMPOSITE one's is the CRC-32 of its parts'
checksums (4 bytes each, end to end), then "-" and the number of parts,
which GetObjectAttributes leaves out as S3 does.
Anything else is answered with an S3 error. It stops on SIGTERM.
"""
import base64
import hashlib
import http.server
import json
import os
import sys
import threading
import urllib.parse
import uuid
import xml.etree.ElementTree as ET
import zlib
from xml.sax.saxutils import escape

NS = "http://s3.amazonaws.com/doc/2006-03-01/"
MIN_PART = 5 << 20  # S3's least size of a part other than the last
DATE = "2026-12-22T09:00:00.000Z"
HTTP_DATE = "Tue, 22 Dec 2026 09:00:00 GMT"

with open(sys.argv[1]) as f:
    state = json.load(f)

lock = threading.Lock()
# Uploads in progress, by upload id: {"bucket", "key", "algorithm", "type",
# "parts": {number: {"size", "crc", "etag", "data"}}}. Objects, by (bucket,
# key): {"parts": [[number, size, crc], ...], "size", "type", "crc", "etag"}.
uploads = {}
objects = {}


def b64crc(crc):
    return base64.b64encode(crc.to_bytes(4, "big")).decode()


def composite(crcs):
    joined = b"".join(base64.b64decode(c) for c in crcs)
    return "%s-%d" % (b64crc(zlib.crc32(joined)), len(crcs))


if "upload" in state:
    preset = {n: {"size": s, "crc": c, "etag": '"%032x"' % n, "data": None} for n, s, c in state["parts"]}
    uploads[state["upload"]] = {
        "bucket": state["bucket"], "key": state["key"], "algorithm": "CRC32", "type": "COMPOSITE",
        "parts": preset,
    }
    shown = sorted(state["parts"])
    objects[(state["bucket"], state["key"])] = {
        "parts": [list(p) for p in shown], "size": sum(p[1] for p in shown), "type": "COMPOSITE",
        "crc": composite([p[2] for p in shown]) if shown else None, "etag": '"%032x-%d"' % (0, len(shown)),
    }


class S3Error(Exception):
    def __init__(self, status, code, message=None):
        super().__init__(code)
        self.status, self.code, self.message = status, code, message or code


def page(parts, marker, max_parts):
    """The head of a page of parts ([number, size, crc], sorted) and its parts."""
    after = [p for p in parts if p[0] > marker]
    shown = after[:max_parts]
    truncated = len(after) > len(shown)
    head = (
        "<PartNumberMarker>%d</PartNumberMarker>"
        "<NextPartNumberMarker>%d</NextPartNumberMarker>"
        "<MaxParts>%d</MaxParts><IsTruncated>%s</IsTruncated>"
        % (marker, shown[-1][0] if shown else marker, max_parts, "true" if truncated else "false")
    )
    return head, shown


def number(text, low=0, high=None):
    try:
        n = int(text)
    except ValueError:
        raise S3Error(400, "InvalidArgument", "not a number: %s" % text) from None
    if n < low or (high is not None and n > high):
        raise S3Error(400, "InvalidArgument", "out of range: %s" % text)
    return n


class Handler(http.server.BaseHTTPRequestHandler):
    # HTTP/1.1: the CLI sends a part's body after "100 Continue".
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send(self, status, body=b"", headers=(), length=None):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body) if length is None else length))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def reply(self, status, body, headers=()):
        data = ('<?xml version="1.0" encoding="UTF-8"?>\n' + body).encode()
        self.send(status, data, [("Content-Type", "application/xml")] + list(headers))

    def body(self):
        length = self.headers.get("Content-Length")
        if length is None:
            if "Transfer-Encoding" in self.headers:
                raise S3Error(411, "MissingContentLength")
            return b""
        return self.rfile.read(number(length))

    def handle_one(self):
        url = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(url.query, keep_blank_values=True)
        path = urllib.parse.unquote(url.path).lstrip("/")
        bucket, _, key = path.partition("/")
        # The body is read whatever the answer: the connection stays usable.
        data = self.body() if self.command in ("PUT", "POST") else b""
        if not key:
            raise S3Error(400, "InvalidRequest", "no key")
        op = {
            ("POST", "uploads"): self.create,
            ("PUT", "uploadId"): self.upload_part,
            ("GET", "uploadId"): self.list_parts,
            ("POST", "uploadId"): self.complete,
            ("GET", "attributes"): self.attributes,
        }
        for (method, word), handler in op.items():
            if self.command == method and word in query:
                with lock:
                    return handler(bucket, key, query, data)
        if self.command == "HEAD" and not query:
            with lock:
                return self.head(bucket, key)
        raise S3Error(400, "InvalidRequest", "not served by the stand-in")

    def upload(self, bucket, key, query):
        got = uploads.get(query["uploadId"][0])
        if got is None or (got["bucket"], got["key"]) != (bucket, key):
            raise S3Error(404, "NoSuchUpload")
        return got

    def create(self, bucket, key, query, data):
        algorithm = self.headers.get("x-amz-checksum-algorithm")
        kind = self.headers.get("x-amz-checksum-type", "COMPOSITE")
        if algorithm not in (None, "CRC32"):
            raise S3Error(501, "NotImplemented", "the stand-in knows CRC32 only")
        if kind not in ("FULL_OBJECT", "COMPOSITE") or (algorithm is None and "x-amz-checksum-type" in self.headers):
            raise S3Error(400, "InvalidRequest", "checksum type %s without a CRC32 algorithm" % kind)
        upload = uuid.uuid4().hex
        uploads[upload] = {"bucket": bucket, "key": key, "algorithm": algorithm, "type": kind, "parts": {}}
        headers = [("x-amz-checksum-algorithm", algorithm), ("x-amz-checksum-type", kind)] if algorithm else []
        self.reply(
            200,
            '<InitiateMultipartUploadResult xmlns="%s"><Bucket>%s</Bucket><Key>%s</Key>'
            "<UploadId>%s</UploadId></InitiateMultipartUploadResult>" % (NS, escape(bucket), escape(key), upload),
            headers,
        )

    def upload_part(self, bucket, key, query, data):
        got = self.upload(bucket, key, query)
        n = number(query.get("partNumber", [""])[0], 1, 10000)
        sent = {h.lower(): v for h, v in self.headers.items() if h.lower().startswith("x-amz-checksum-")}
        crc = b64crc(zlib.crc32(data))
        if got["algorithm"] == "CRC32":
            if set(sent) != {"x-amz-checksum-crc32"}:
                raise S3Error(400, "InvalidRequest", "Checksum Type mismatch: the upload is CRC32, the part came with %s"
                              % (", ".join(sorted(sent)) or "none"))
            if sent["x-amz-checksum-crc32"] != crc:
                raise S3Error(400, "BadDigest", "The CRC32 you specified did not match the calculated checksum.")
        elif sent:
            raise S3Error(400, "InvalidRequest", "the upload was made without checksums")
        etag = '"%s"' % hashlib.md5(data).hexdigest()
        got["parts"][n] = {"size": len(data), "crc": crc, "etag": etag, "data": data}
        headers = [("ETag", etag)] + ([("x-amz-checksum-crc32", crc)] if got["algorithm"] else [])
        self.send(200, b"", headers)

    def list_parts(self, bucket, key, query, data):
        got = self.upload(bucket, key, query)
        marker = number(query.get("part-number-marker", ["0"])[0])
        max_parts = min(number(query.get("max-parts", ["1000"])[0]), 1000)
        parts = sorted([n, p["size"], p["crc"]] for n, p in got["parts"].items())
        head, shown = page(parts, marker, max_parts)
        with_crc = got["algorithm"] == "CRC32"
        body = "".join(
            "<Part><PartNumber>%d</PartNumber><LastModified>%s</LastModified>"
            "<ETag>%s</ETag><Size>%d</Size>%s</Part>"
            % (n, DATE, escape(got["parts"][n]["etag"]), size,
               "<ChecksumCRC32>%s</ChecksumCRC32>" % crc if with_crc else "")
            for n, size, crc in shown
        )
        checksum = (
            "<ChecksumAlgorithm>CRC32</ChecksumAlgorithm><ChecksumType>%s</ChecksumType>" % got["type"]
            if with_crc else ""
        )
        self.reply(
            200,
            '<ListPartsResult xmlns="%s"><Bucket>%s</Bucket><Key>%s</Key>'
            "<UploadId>%s</UploadId>%s%s<StorageClass>STANDARD</StorageClass>%s</ListPartsResult>"
            % (NS, escape(bucket), escape(key), escape(query["uploadId"][0]), head, body, checksum),
        )

    def complete(self, bucket, key, query, data):
        got = self.upload(bucket, key, query)
        try:
            root = ET.fromstring(data)
        except ET.ParseError:
            raise S3Error(400, "MalformedXML") from None
        given = []
        for part in root.iter():
            if part.tag.rsplit("}", 1)[-1] != "Part":
                continue
            fields = {child.tag.rsplit("}", 1)[-1]: (child.text or "") for child in part}
            given.append(fields)
        if not given:
            raise S3Error(400, "MalformedXML", "no parts")
        numbers = [number(p.get("PartNumber", ""), 1, 10000) for p in given]
        if any(a >= b for a, b in zip(numbers, numbers[1:])):
            raise S3Error(400, "InvalidPartOrder")
        chosen = []
        for n, p in zip(numbers, given):
            stored = got["parts"].get(n)
            if stored is None or p.get("ETag", "").strip('"') != stored["etag"].strip('"'):
                raise S3Error(400, "InvalidPart", "part %d: no such part, or not that ETag" % n)
            if got["algorithm"] == "CRC32" and p.get("ChecksumCRC32") != stored["crc"]:
                raise S3Error(400, "InvalidPart", "part %d: not its ChecksumCRC32" % n)
            chosen.append((n, stored))
        for n, stored in chosen[:-1]:
            if stored["size"] < MIN_PART:
                raise S3Error(400, "EntityTooSmall", "part %d: %d bytes" % (n, stored["size"]))
        size = sum(s["size"] for _, s in chosen)
        kind = self.headers.get("x-amz-checksum-type")
        if kind is not None and (got["algorithm"] is None or kind != got["type"]):
            raise S3Error(400, "InvalidRequest", "checksum type %s, the upload's is %s" % (kind, got["type"]))
        if "x-amz-mp-object-size" in self.headers and number(self.headers["x-amz-mp-object-size"]) != size:
            raise S3Error(400, "InvalidRequest", "x-amz-mp-object-size is not the parts' total")
        sent = {h.lower(): v for h, v in self.headers.items()
                if h.lower().startswith("x-amz-checksum-") and h.lower() != "x-amz-checksum-type"}
        if got["algorithm"] is None:
            crc = None
            if sent:
                raise S3Error(400, "InvalidRequest", "the upload was made without checksums")
        elif got["type"] == "FULL_OBJECT":
            whole = 0
            for _, s in chosen:
                whole = zlib.crc32(s["data"], whole)
            crc = b64crc(whole)
        else:
            crc = composite([s["crc"] for _, s in chosen])
        if set(sent) - {"x-amz-checksum-crc32"}:
            raise S3Error(400, "InvalidRequest", "Checksum Type mismatch: %s" % ", ".join(sorted(sent)))
        if "x-amz-checksum-crc32" in sent and sent["x-amz-checksum-crc32"] != crc:
            # The upload stays open.
            raise S3Error(400, "BadDigest", "The CRC32 you specified did not match the calculated checksum.")
        md5s = b"".join(bytes.fromhex(s["etag"].strip('"')) for _, s in chosen)
        etag = '"%s-%d"' % (hashlib.md5(md5s).hexdigest(), len(chosen))
        objects[(bucket, key)] = {
            "parts": [[n, s["size"], s["crc"]] for n, s in chosen], "size": size,
            "type": got["type"] if crc else None, "crc": crc, "etag": etag,
        }
        del uploads[query["uploadId"][0]]
        checksum = "<ChecksumCRC32>%s</ChecksumCRC32><ChecksumType>%s</ChecksumType>" % (crc, got["type"]) if crc else ""
        self.reply(
            200,
            '<CompleteMultipartUploadResult xmlns="%s"><Location>http://127.0.0.1/%s/%s</Location>'
            "<Bucket>%s</Bucket><Key>%s</Key><ETag>%s</ETag>%s</CompleteMultipartUploadResult>"
            % (NS, escape(bucket), escape(key), escape(bucket), escape(key), escape(etag), checksum),
        )

    def object(self, bucket, key):
        got = objects.get((bucket, key))
        if got is None:
            raise S3Error(404, "NoSuchKey")
        return got

    def attributes(self, bucket, key, query, data):
        got = self.object(bucket, key)
        wanted = {w.strip() for w in self.headers.get("x-amz-object-attributes", "").split(",")} - {""}
        known = {"ETag", "Checksum", "ObjectParts", "ObjectSize", "StorageClass"}
        if not wanted or wanted - known:
            raise S3Error(400, "InvalidArgument", "x-amz-object-attributes: %s" % ", ".join(sorted(wanted - known)))
        body = ""
        if "ETag" in wanted:
            body += "<ETag>%s</ETag>" % escape(got["etag"].strip('"'))
        if "Checksum" in wanted and got["crc"]:
            body += "<Checksum><ChecksumCRC32>%s</ChecksumCRC32><ChecksumType>%s</ChecksumType></Checksum>" % (
                got["crc"].split("-")[0], got["type"])
        if "ObjectParts" in wanted:
            marker = number(self.headers.get("x-amz-part-number-marker", "0"))
            max_parts = min(number(self.headers.get("x-amz-max-parts", "1000")), 1000)
            head, shown = page(got["parts"], marker, max_parts)
            parts = "".join(
                "<Part><PartNumber>%d</PartNumber><Size>%d</Size>%s</Part>"
                % (n, size, "<ChecksumCRC32>%s</ChecksumCRC32>" % crc if got["crc"] else "")
                for n, size, crc in shown
            )
            body += "<ObjectParts><PartsCount>%d</PartsCount>%s%s</ObjectParts>" % (len(got["parts"]), head, parts)
        if "StorageClass" in wanted:
            body += "<StorageClass>STANDARD</StorageClass>"
        if "ObjectSize" in wanted:
            body += "<ObjectSize>%d</ObjectSize>" % got["size"]
        self.reply(
            200, '<GetObjectAttributesResponse xmlns="%s">%s</GetObjectAttributesResponse>' % (NS, body),
            [("Last-Modified", HTTP_DATE)],
        )

    def head(self, bucket, key):
        got = self.object(bucket, key)
        headers = [("ETag", got["etag"]), ("Last-Modified", HTTP_DATE), ("Content-Type", "binary/octet-stream")]
        if self.headers.get("x-amz-checksum-mode", "").upper() == "ENABLED" and got["crc"]:
            headers += [("x-amz-checksum-crc32", got["crc"]), ("x-amz-checksum-type", got["type"])]
        self.send(200, b"", headers, length=got["size"])

    def serve(self):
        try:
            self.handle_one()
        except S3Error as e:
            if self.command == "HEAD":
                self.send(e.status)
            else:
                self.reply(e.status, "<Error><Code>%s</Code><Message>%s</Message></Error>"
                           % (e.code, escape(e.message)))

    do_GET = do_PUT = do_POST = do_HEAD = serve


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
with open(sys.argv[2] + ".tmp", "w") as f:
    f.write("%d\n" % server.server_address[1])
os.rename(sys.argv[2] + ".tmp", sys.argv[2])
server.serve_forever()
