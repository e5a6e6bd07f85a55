# SPDX-License-Identifier: MIT
"""A stand-in for S3's ListParts and GetObjectAttributes, for the tests.

Usage: s3-stand-in.py STATE PORT_FILE

STATE is a JSON file: {"bucket": B, "key": K, "upload": U, "parts": [[NUMBER,
SIZE, CRC32_BASE64], ...]}. The server listens on 127.0.0.1, on a free port
that it writes to PORT_FILE once it answers, and serves the parts as S3 does,
in XML, a page of at most MaxParts parts (1000 unless asked for fewer) after
the part-number-marker:
  GET /B/K?uploadId=U[&max-parts=N][&part-number-marker=M]  (ListParts)
  GET /B/K?attributes with x-amz-object-attributes: ObjectParts, and
      x-amz-max-parts and x-amz-part-number-marker  (GetObjectAttributes)
Anything else is answered with an S3 error. It stops on SIGTERM.
"""
import http.server
import json
import os
import sys
import urllib.parse
from xml.sax.saxutils import escape

NS = "http://s3.amazonaws.com/doc/2006-03-01/"

with open(sys.argv[1]) as f:
    state = json.load(f)
parts = sorted(state["parts"])


def page(marker, max_parts):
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


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def reply(self, status, body):
        data = ('<?xml version="1.0" encoding="UTF-8"?>\n' + body).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/xml")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def error(self, status, code):
        self.reply(status, "<Error><Code>%s</Code><Message>%s</Message></Error>" % (code, code))

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(url.query, keep_blank_values=True)
        if urllib.parse.unquote(url.path) != "/%s/%s" % (state["bucket"], state["key"]):
            return self.error(404, "NoSuchKey")
        try:
            if "uploadId" in query:
                if query["uploadId"] != [state["upload"]]:
                    return self.error(404, "NoSuchUpload")
                marker = int(query.get("part-number-marker", ["0"])[0])
                max_parts = min(int(query.get("max-parts", ["1000"])[0]), 1000)
                head, shown = page(marker, max_parts)
                body = "".join(
                    "<Part><PartNumber>%d</PartNumber>"
                    "<LastModified>2026-12-22T09:00:00.000Z</LastModified>"
                    '<ETag>"%032x"</ETag><Size>%d</Size>'
                    "<ChecksumCRC32>%s</ChecksumCRC32></Part>" % (n, n, size, crc)
                    for n, size, crc in shown
                )
                return self.reply(
                    200,
                    '<ListPartsResult xmlns="%s"><Bucket>%s</Bucket><Key>%s</Key>'
                    "<UploadId>%s</UploadId>%s%s<StorageClass>STANDARD</StorageClass>"
                    "<ChecksumAlgorithm>CRC32</ChecksumAlgorithm></ListPartsResult>"
                    % (NS, escape(state["bucket"]), escape(state["key"]), escape(state["upload"]), head, body),
                )
            if "attributes" in query:
                wanted = self.headers.get("x-amz-object-attributes", "")
                if "ObjectParts" not in [w.strip() for w in wanted.split(",")]:
                    return self.error(400, "InvalidArgument")
                marker = int(self.headers.get("x-amz-part-number-marker", "0"))
                max_parts = min(int(self.headers.get("x-amz-max-parts", "1000")), 1000)
                head, shown = page(marker, max_parts)
                body = "".join(
                    "<Part><PartNumber>%d</PartNumber><Size>%d</Size>"
                    "<ChecksumCRC32>%s</ChecksumCRC32></Part>" % (n, size, crc)
                    for n, size, crc in shown
                )
                return self.reply(
                    200,
                    '<GetObjectAttributesResponse xmlns="%s"><ObjectParts>'
                    "<PartsCount>%d</PartsCount>%s%s</ObjectParts></GetObjectAttributesResponse>"
                    % (NS, len(parts), head, body),
                )
        except ValueError:
            return self.error(400, "InvalidArgument")
        return self.error(400, "InvalidRequest")


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
with open(sys.argv[2] + ".tmp", "w") as f:
    f.write("%d\n" % server.server_address[1])
os.rename(sys.argv[2] + ".tmp", sys.argv[2])
server.serve_forever()
