# SPDX-License-Identifier: MIT
"""examples/chainsum_recipes/httpranges.py against a server on 127.0.0.1
that answers what each case scripts, byte for byte: right answers, and
hostile ones. Every URL carries a signature in its query, which no message
may show."""

import os
import socket
import sys
import threading
import unittest
import zlib

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples"))

from chainsum_recipes import httpranges  # noqa: E402
from chainsum_recipes.frame import Fail, shown_url  # noqa: E402

SECRET = "s3cret"
DATA = bytes(range(256)) * 20 + b"tail"  # 5124 bytes
ETAG = '"5124-abc"'
MODIFIED = "Tue, 22 Dec 2026 09:00:00 GMT"


class Server:
    """A server that reads each request's head, records it, and writes what
    answer(head) returns, then closes the connection."""

    def __init__(self):
        self.sock = socket.create_server(("127.0.0.1", 0))
        self.port = self.sock.getsockname()[1]
        self.answer = None
        self.heads = []
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            with conn:
                head = b""
                while b"\r\n\r\n" not in head:
                    chunk = conn.recv(4096)
                    if not chunk:
                        break
                    head += chunk
                head = head.decode("latin-1")
                self.heads.append(head)
                try:
                    conn.sendall(self.answer(head))
                except OSError:  # the client gave up reading first
                    pass

    def close(self):
        self.sock.shutdown(socket.SHUT_RDWR)  # wakes accept()
        self.sock.close()
        self.thread.join(5)


def header(head, name):
    for line in head.split("\r\n")[1:]:
        key, _, value = line.partition(":")
        if key.lower() == name.lower():
            return value.strip()
    return None


def asked(head):
    """(first, last) of the request's Range."""
    first, last = header(head, "Range").removeprefix("bytes=").split("-")
    return int(first), int(last)


def answer(status="206 Partial Content", headers=(), body=b""):
    lines = [f"HTTP/1.1 {status}"] + [f"{k}: {v}" for k, v in headers] + ["Connection: close", "", ""]
    return "\r\n".join(lines).encode("latin-1") + body


def ranged(etag=ETAG, modified=MODIFIED, length="{n}", content_range="bytes {first}-{last}/{total}",
           extra=(), body=None, total=len(DATA)):
    """An answer function: the range asked for, with these headers."""

    def respond(head):
        first, last = asked(head)
        data = DATA[first : last + 1] if body is None else body
        fields = {"n": len(data), "first": first, "last": last, "total": total}
        headers = [("Content-Range", content_range.format(**fields))] if content_range else []
        if length is not None:
            headers.append(("Content-Length", length.format(**fields)))
        if etag is not None:
            headers.append(("ETag", etag))
        if modified is not None:
            headers.append(("Last-Modified", modified))
        return answer(headers=headers + list(extra), body=data)

    return respond


def fixed(*args, **kwargs):
    data = answer(*args, **kwargs)
    return lambda head: data


def chunked(pieces, status="206 Partial Content", headers=()):
    """An answer function: a chunked body of the pieces (bytes, or raw text
    to send as it is)."""

    def respond(head):
        first, last = asked(head)
        out = answer(status, [("Content-Range", f"bytes {first}-{last}/{len(DATA)}"), ("ETag", ETAG),
                              ("Last-Modified", MODIFIED), ("Transfer-Encoding", "chunked")] + list(headers))
        for p in pieces:
            out += b"%x\r\n%s\r\n" % (len(p), p) if isinstance(p, bytes) else p.encode("latin-1")
        return out

    return respond


class HTTPRangesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = Server()
        cls.base = f"http://127.0.0.1:{cls.server.port}"
        cls.url = f"{cls.base}/dir/obj?X-Amz-Signature={SECRET}&X-Amz-Date=1"

    @classmethod
    def tearDownClass(cls):
        cls.server.close()

    def setUp(self):
        self.server.heads.clear()

    def refused(self, call, *args, want):
        """call(*args) fails with a message holding want, which names the
        URL as shown, on one printable line, without the query."""
        with self.assertRaises(Fail) as caught:
            call(*args)
        message = str(caught.exception)
        self.assertIn(want, message)
        self.assertNotIn(SECRET, message)
        self.assertTrue(message.isprintable(), repr(message))
        self.assertTrue(message.startswith(shown_url(args[0]) + ": "), message)
        return message

    def test_probe_right_answers(self):
        cases = [
            ("a 206 of byte 0", ranged(), (len(DATA), (len(DATA), ETAG, MODIFIED))),
            ("blanks after the values", ranged(length="{n} \t", content_range="bytes {first}-{last}/{total}  ",
                                               etag=ETAG + " "), (len(DATA), (len(DATA), ETAG, MODIFIED))),
            ("a chunked 206", chunked([DATA[:1], b""]), (len(DATA), (len(DATA), ETAG, MODIFIED))),
            ("Last-Modified alone", ranged(etag=None), (len(DATA), (len(DATA), None, MODIFIED))),
            ("an empty 200 with an ETag", fixed("200 OK", [("Content-Length", "0"), ("ETag", '"0-1"')]),
             (0, (0, '"0-1"', None))),
            ("an empty 200 with Last-Modified", fixed("200 OK", [("Content-Length", "0 "), ("Last-Modified", MODIFIED)]),
             (0, (0, None, MODIFIED))),
            ("a 416 of an empty object", fixed("416 Range Not Satisfiable", [("Content-Range", "bytes */0"),
                                                                           ("Content-Length", "0")]),
             (0, (0, None, None))),
        ]
        for name, respond, want in cases:
            with self.subTest(name):
                self.server.answer = respond
                self.assertEqual(httpranges.probe(self.url), want)
        self.assertEqual(asked(self.server.heads[0]), (0, 0))
        self.assertIn(f"GET /dir/obj?X-Amz-Signature={SECRET}&X-Amz-Date=1 ", self.server.heads[0])

    def test_probe_hostile_answers(self):
        long_line = "X-Filler: " + "x" * 70000
        cases = [
            ("an empty 200 without validators", fixed("200 OK", [("Content-Length", "0")]),
             "an empty answer (HTTP 200) without ETag or Last-Modified"),
            ("an empty 200 without a length", fixed("200 OK", [("ETag", ETAG)]), "the server ignores Range"),
            ("an empty chunked 200", fixed("200 OK", [("ETag", ETAG), ("Content-Length", "0"),
                                                     ("Transfer-Encoding", "chunked")], b"0\r\n\r\n"),
             "the server ignores Range"),
            ("a 200 with the body", fixed("200 OK", [("Content-Length", str(len(DATA))), ("ETag", ETAG)], DATA),
             "HTTP 200 to a Range request: the server ignores Range"),
            ("a total of 0 beside a byte", ranged(total=0), "Content-Range 'bytes 0-0/0': a total of 0 bytes, which holds no byte 0"),
            ("an unknown total", ranged(content_range="bytes {first}-{last}/*"),
             "Content-Range 'bytes 0-0/*' where 'bytes 0-0/SIZE' was asked for"),
            ("another range", ranged(content_range="bytes 1-1/{total}"), "Content-Range 'bytes 1-1/5124'"),
            ("no Content-Range", ranged(content_range=None), "Content-Range '' where"),
            ("two Content-Ranges", ranged(extra=[("Content-Range", "bytes 0-0/9")]),
             "Content-Range given 2 times, with different values"),
            ("a body of 0 bytes", ranged(length=None, body=b""), "the body of a 1-byte range is not 1 byte"),
            ("a Content-Length that is not a number", ranged(length="1x"), "Content-Length 1x for a range of 1 bytes"),
            ("no validators", ranged(etag=None, modified=None), "no ETag and no Last-Modified"),
            ("more than off_t holds", ranged(total=1 << 63), "9223372036854775808 bytes, more than this recipe reads"),
            ("gzip", ranged(extra=[("Content-Encoding", "gzip")]), "sent with Content-Encoding gzip"),
            ("a 416 of a longer object", fixed("416 Range Not Satisfiable", [("Content-Range", "bytes */5"),
                                                                           ("Content-Length", "0")]),
             "HTTP 416 Range Not Satisfiable"),
            ("escape bytes in the reason", fixed("404 Not\x1b[2J\x9bFound\x07", [("Content-Length", "0")]),
             "HTTP 404 Not\\x1b[2J\\xc2\\x9bFound\\x07"),
            ("escape bytes in a header", ranged(content_range="bytes 0-0/\x1b]0;x\x07"),
             "Content-Range 'bytes 0-0/\\x1b]0;x\\x07' where"),
            ("a bad status line", fixed("2x6 Partial"), "a bad status line: 'HTTP/1.1 2x6 Partial'"),
            ("a status line that holds the query", lambda head: head.split("\r\n")[0].encode() + b"\r\n\r\n",
             "a bad status line"),
            ("no answer", lambda head: b"", "Remote end closed connection without response"),
            ("a header line too long", fixed(headers=[tuple(long_line.split(": "))]), "got more than 65536 bytes"),
            ("too many headers", fixed(headers=[("X-H", str(i)) for i in range(150)]), "got more than 100 headers"),
            ("a cut body", fixed(headers=[("Content-Range", "bytes 0-0/5124"), ("Content-Length", "1"),
                                          ("ETag", ETAG)]), "the body of a 1-byte range is not 1 byte"),
            ("a cut chunked body", chunked(["1\r\n"]), "the answer ended before its end"),
            ("a redirect to ftp with a query", fixed("302 Found", [("Location", f"gopher://elsewhere/x?sig={SECRET}2"),
                                                                  ("Content-Length", "0")]),
             "HTTP 302 Found - Redirection to url 'gopher://elsewhere/x?...' is not allowed"),
            ("redirects without end", fixed("302 Found", [("Location", f"/dir/obj?sig={SECRET}2"), ("Content-Length", "0")]),
             "HTTP 302 The HTTP server returned a redirect error that would lead to an infinite loop.\\nThe last"),
        ]
        for name, respond, want in cases:
            with self.subTest(name):
                self.server.answer = respond
                self.refused(httpranges.probe, self.url, want=want)

    def pin(self, etag=ETAG, modified=MODIFIED):
        return len(DATA), etag, modified

    def test_crc_range_right_answers(self):
        def if_match(head):  # 412 unless the request is tied to the ETag
            if header(head, "If-Match") != ETAG:
                return answer("412 Precondition Failed", [("Content-Length", "0")])
            return ranged()(head)

        piece = DATA[1000:3000]
        cases = [
            ("If-Match", if_match, self.pin()),
            ("blanks after the values", ranged(length="{n}  ", etag=ETAG + "\t"), self.pin()),
            ("chunked", chunked([piece[:7], piece[7:1500], piece[1500:], b""]), self.pin()),
            ("Last-Modified alone", ranged(etag=None), self.pin(etag=None)),
            ("a weak ETag", ranged(etag='W/"1"'), self.pin(etag='W/"1"')),
        ]
        for name, respond, pin in cases:
            with self.subTest(name):
                self.server.heads.clear()
                self.server.answer = respond
                self.assertEqual(httpranges.crc_range(self.url, 1000, 2000, pin), (2000, zlib.crc32(piece)))
                self.assertEqual(asked(self.server.heads[0]), (1000, 2999))
                self.assertEqual(header(self.server.heads[0], "Accept-Encoding"), "identity")
        # Without a strong ETag, the request is tied to the time.
        self.assertIsNone(header(self.server.heads[0], "If-Match"))
        self.assertEqual(header(self.server.heads[0], "If-Unmodified-Since"), MODIFIED)

    def test_crc_range_hostile_answers(self):
        piece = DATA[1000:3000]
        cases = [
            ("a 412", fixed("412 Precondition Failed", [("Content-Length", "0")]), "changed while it was read (HTTP 412)"),
            ("another ETag", ranged(etag='"other"'), "changed while it was read (ETag '\"other\"', was '\"5124-abc\"')"),
            ("no Last-Modified", ranged(modified=None), "changed while it was read (Last-Modified none, was"),
            ("another total", ranged(total=len(DATA) + 1), "Content-Range 'bytes 1000-2999/5125' where 'bytes 1000-2999/5124'"),
            ("a Content-Length of another length", ranged(length="2005"), "Content-Length 2005 for a range of 2000 bytes"),
            ("a short body", ranged(length=None, body=piece[:-1]), "1999 bytes of the 2000 of range 1000-2999"),
            ("a long body", ranged(length=None, body=piece + b"x"), "more than the 2000 bytes of range 1000-2999"),
            ("a body cut before its length", ranged(length="2000", body=piece[:500]),
             "500 bytes of the 2000 of range 1000-2999"),
            ("a cut chunked body", chunked([piece[:500], "3e8\r\nabc"]),
             "the answer ended before its end after 0 bytes of range 1000-2999"),
            ("a bad chunk size", chunked([piece[:500], "zz\r\n"]), "the answer ended before its end after 0 bytes"),
            ("a 200", fixed("200 OK", [("Content-Length", "0"), ("ETag", ETAG)]), "HTTP 200 to a Range request"),
            ("a 500 with escapes", fixed("500 \x1b[31mBroken", [("Content-Length", "0")]), "HTTP 500 \\x1b[31mBroken"),
        ]
        for name, respond, want in cases:
            with self.subTest(name):
                self.server.answer = respond
                self.refused(httpranges.crc_range, self.url, 1000, 2000, self.pin(), want=want)

    def test_urls_that_cannot_be_read(self):
        # The URL is checked before anything is sent (http.client would take
        # port 99999 for 34463).
        for url, want in [
            (f"http://127.0.0.1:99999/x?sig={SECRET}", "not a host and port"),
            (f"http://127.0.0.1:8x/x?sig={SECRET}", "not a host and port"),
            (f"http://127.0.0.1:1/x?sig={SECRET}", "Connection refused"),
        ]:
            with self.subTest(url):
                self.refused(httpranges.probe, url, want=want)
        cases = [
            (f"http://user:{SECRET}@host/x", "a user in the URL is not supported"),
            (f"http://host:99999/x?sig={SECRET}", "not a host and port"),
            (f"http://host:8x/x?sig={SECRET}", "not a host and port"),
            (f"http://[::1/x?sig={SECRET}", "not a host and port"),
            (f"http://host/a b?sig={SECRET}", "printable ASCII only"),
            (f"http://host/a?sig={SECRET}\x01", "printable ASCII only"),
            (f"http://host/\u00e4?sig={SECRET}", "printable ASCII only"),
        ]
        for url, want in cases:
            with self.subTest(url):
                self.refused(httpranges.check_url, url, want=want)
        for url in ["http://host/x", "https://host:8443/x?sig=1", "HTTP://[::1]:80/x#f", "http://host:/x"]:
            httpranges.check_url(url)

    def test_is_url_hide_queries(self):
        self.assertTrue(httpranges.is_url("HTTPS://x"))
        self.assertFalse(httpranges.is_url("s3://x"))
        self.assertEqual(httpranges.hide_queries(f"a http://h/x?sig={SECRET} b 'ftp://h?x' c?d"),
                         "a http://h/x?... b 'ftp://h?...' c?d")


if __name__ == "__main__":
    unittest.main()
