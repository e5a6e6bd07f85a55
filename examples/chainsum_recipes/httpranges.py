# SPDX-License-Identifier: MIT
"""HTTP ranges: an object read by byte ranges, every range from the object
that the first answer described.

- is_url(text): text is an http:// or https:// URL.
- check_url(url): Fail unless the URL is one this module reads: http(s),
  printable ASCII, no user information, a port that is a number.
- hide_queries(text): text with every URL's query in it as "?..." (a
  presigned URL's query holds its signature).
- probe(url) -> (size, pin): the object's size, and its pin (size, ETag,
  Last-Modified), from a request for its first byte. The answer is a 206 of
  exactly byte 0 whose Content-Range total is above 0, or, for an empty
  object, a 416 with Content-Range "bytes */0" or a 200 with Content-Length
  0, no body and an ETag or a Last-Modified. A server that gives neither ETag
  nor Last-Modified is refused: a change could not be told.
- crc_range(url, start, length, pin) -> (length, crc): the CRC-32 of the
  range, read with one Range request tied to the pin (If-Match with a strong
  ETag, else If-Unmodified-Since with Last-Modified): the answer must be a
  206 with exactly the Content-Range asked for, the pin's size as its total,
  no Content-Encoding, a Content-Length (if any) of the range's length, the
  pin's ETag and Last-Modified, and exactly length bytes.

Header values are compared without the blanks around them (RFC 9110's
optional whitespace). Every failure is a Fail "URL: reason", the URL as
frame.shown_url() gives it and the reason escaped, whatever http.client
raised; a URL's query appears in no message.
"""

import re

from .frame import Fail, show, shown_url

BLOCK = 1 << 20  # bytes read at a time
TIMEOUT = 30  # seconds a socket operation of a request may take
MAX_SIZE = (1 << 63) - 1  # the largest object read (off_t)
SHOWN = 200  # characters of a server's text in a message, at most
OWS = " \t"


def is_url(text):
    return re.match(r"(?i)https?://", text) is not None


def _split(url):
    """(scheme, netloc, path, query) of a URL, without its fragment; the
    query is None without a "?"."""
    m = re.fullmatch(r"([A-Za-z][A-Za-z0-9+.-]*)://([^/?#]*)([^?#]*)(?:\?([^#]*))?(?:#.*)?", url, re.S)
    return m[1], m[2], m[3], m[4]


def check_url(url):
    _, netloc, _, _ = _split(url)
    if "@" in netloc:
        raise Fail(f"{shown_url(url)}: a user in the URL is not supported")
    if re.search(r"[^\x21-\x7e]", url):
        raise Fail(f"{shown_url(url)}: a URL holds printable ASCII only (percent-encode blanks and other bytes)")
    m = re.fullmatch(r"(\[[0-9A-Fa-f:.]+\]|[^\[\]:]+)(?::([0-9]*))?", netloc)
    if m is None or (m[2] and int(m[2]) > 65535):
        raise Fail(f"{shown_url(url)}: not a host and port")


def hide_queries(text):
    """text with the query of every URL in it as "?..."."""
    return re.sub(r"([A-Za-z][A-Za-z0-9+.-]*://[^\s'\"?#]*)\?[^\s'\"#]*", r"\1?...", text)


def _scrubbed(url, text):
    """text without url's query, or any URL's query, escaped and cut short."""
    _, _, _, query = _split(url)
    if query:  # as the text quotes it, as is or as repr() writes it
        text = text.replace("?" + query, "?...").replace("?" + repr(query)[1:-1], "?...")
    text = show(hide_queries(text))
    return text if len(text) <= SHOWN else text[:SHOWN] + "..."


def _fail(url, reason):
    return Fail(f"{shown_url(url)}: {_scrubbed(url, reason)}")


def _reason(e):
    """The reason an error of urllib or http.client gives, as text."""
    import http.client
    import urllib.error

    if isinstance(e, urllib.error.URLError) and not isinstance(e, urllib.error.HTTPError):
        e = e.reason
        if isinstance(e, str):
            return e
    if isinstance(e, http.client.RemoteDisconnected):
        return str(e)
    if isinstance(e, http.client.BadStatusLine):
        line = str(e).rstrip("\r\n")
        return f"a bad status line: '{line}'"
    if isinstance(e, http.client.IncompleteRead):
        return "the answer ended before its end"
    if isinstance(e, TimeoutError):
        return f"timed out ({TIMEOUT} s without a byte)"
    if isinstance(e, OSError) and e.strerror:
        return e.strerror
    return f"{type(e).__name__}: {e}" if str(e) else type(e).__name__


def _value(resp, name):
    """The header's value without blanks around it, or None; Fail if it
    comes more than once with different values."""
    values = {v.strip(OWS) for v in resp.headers.get_all(name) or ()}
    if len(values) > 1:
        raise Fail(f"{name} given {len(values)} times, with different values")
    return values.pop() if values else None


def _request(url, first, last, pin):
    """An open answer to GET url with Range bytes=first-last, or the
    HTTPError that the server's status raised."""
    import urllib.request

    headers = {"Range": f"bytes={first}-{last}", "Accept-Encoding": "identity"}
    if pin is not None:
        etag, modified = pin[1], pin[2]
        if etag is not None and not etag.startswith("W/"):
            headers["If-Match"] = etag
        elif modified is not None:
            headers["If-Unmodified-Since"] = modified
    return urllib.request.urlopen(urllib.request.Request(url, headers=headers), timeout=TIMEOUT)


def _checked(resp, first, last, size):
    """The total of a 206 answer's Content-Range, checked against the range
    asked for and, but in the probe, the pinned size."""
    if resp.status != 206:
        raise Fail(f"HTTP {resp.status} to a Range request: the server ignores Range")
    encoding = _value(resp, "Content-Encoding") or "identity"
    if encoding.lower() != "identity":
        raise Fail(f"sent with Content-Encoding {encoding}")
    got = _value(resp, "Content-Range") or ""
    m = re.fullmatch(r"(?i:bytes) (\d+)-(\d+)/(\d+)", got)
    if not m or int(m[1]) != first or int(m[2]) != last or (size is not None and int(m[3]) != size):
        want = f"bytes {first}-{last}/{size if size is not None else 'SIZE'}"
        raise Fail(f"Content-Range '{got}' where '{want}' was asked for")
    total = int(m[3])
    if total <= last:
        raise Fail(f"Content-Range '{got}': a total of {total} bytes, which holds no byte {last}")
    length = _value(resp, "Content-Length")
    if length is not None and (not re.fullmatch(r"\d+", length) or int(length) != last - first + 1):
        raise Fail(f"Content-Length {length} for a range of {last - first + 1} bytes")
    return total


def _http(what):
    """what(url, ...) with every failure a Fail naming the URL as shown_url() gives it."""

    def wrapped(url, *args):
        import urllib.error

        try:
            check_url(url)
            return what(url, *args)
        except Fail as e:
            raise _fail(url, str(e)) from None
        except urllib.error.HTTPError as e:
            e.close()
            raise _fail(url, f"HTTP {e.code} {e.reason}") from None
        except Exception as e:  # http.client's errors, a timeout, a reset connection
            raise _fail(url, _reason(e)) from None

    wrapped.__name__ = wrapped.__qualname__ = what.__name__
    wrapped.__doc__ = what.__doc__
    return wrapped


@_http
def probe(url):
    """(size, (size, ETag, Last-Modified)) of the object."""
    import urllib.error

    try:
        resp = _request(url, 0, 0, None)
    except urllib.error.HTTPError as e:
        if e.code == 416 and _value(e, "Content-Range") == "bytes */0":
            e.close()
            return 0, (0, None, None)
        raise
    with resp:
        etag, modified = _value(resp, "ETag"), _value(resp, "Last-Modified")
        if resp.status == 200 and not resp.chunked and _value(resp, "Content-Length") == "0":
            if etag is None and modified is None:
                raise Fail("an empty answer (HTTP 200) without ETag or Last-Modified, not taken for an empty object")
            return 0, (0, etag, modified)
        size = _checked(resp, 0, 0, None)
        if len(resp.read(2)) != 1:
            raise Fail("the body of a 1-byte range is not 1 byte")
    if etag is None and modified is None:
        raise Fail("no ETag and no Last-Modified, so a change could not be told")
    if size > MAX_SIZE:
        raise Fail(f"{size} bytes, more than this recipe reads")
    return size, (size, etag, modified)


@_http
def crc_range(url, start, length, pin):
    """(length, CRC-32) of the range of the object, which must keep its pin."""
    import urllib.error
    import zlib

    last = start + length - 1
    try:
        resp = _request(url, start, last, pin)
    except urllib.error.HTTPError as e:
        if e.code == 412:
            e.close()
            raise Fail("changed while it was read (HTTP 412)") from None
        raise
    with resp:
        _checked(resp, start, last, pin[0])
        for name, value in (("ETag", pin[1]), ("Last-Modified", pin[2])):
            now = _value(resp, name)
            if value is not None and now != value:
                now = "none" if now is None else f"'{now}'"
                raise Fail(f"changed while it was read ({name} {now}, was '{value}')")
        view = memoryview(bytearray(min(BLOCK, length + 1)))  # one a call: calls run in threads
        crc = got = 0
        while True:
            try:
                n = resp.readinto(view)
            except Exception as e:  # a timeout, a reset connection, a cut chunked body
                raise Fail(f"{_reason(e)} after {got} bytes of range {start}-{last}") from None
            if n == 0:
                break
            got += n
            if got > length:
                raise Fail(f"more than the {length} bytes of range {start}-{last}")
            crc = zlib.crc32(view[:n], crc)
        if got != length:
            raise Fail(f"{got} bytes of the {length} of range {start}-{last}")
    return length, crc
