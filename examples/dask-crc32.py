#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Prints "SIZE crc" for a file or an HTTP object, as chainsum prints it.

Usage: dask-crc32.py SOURCE [--scheduler ADDRESS] [--chunk-size BYTES]

SOURCE is a path, which every worker must see (a shared file system), or an
http(s) URL of a server that serves byte ranges. Each Dask task reads one
range in place (pread, or an HTTP Range request), checks that it got exactly
the bytes it asked for from the object it started with, and returns the
range's size and CRC-32; chainsum joins the ranges in order. Without
--scheduler, a cluster of worker processes on this machine does the work.

Needs Debian's python3-distributed and chainsum on PATH.
"""

import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import urllib.parse

PROG = os.path.basename(sys.argv[0]) or "dask-crc32.py"
DEFAULT_CHUNK = 32 << 20  # a terabyte is some 32,000 ranges
BLOCK = 1 << 20  # what a task reads at a time
HTTP_TIMEOUT = 60  # seconds a socket operation of a task may take
IN_FLIGHT = 1024  # ranges submitted and not yet joined, at most (memory)
NO_WORKER_LIMIT = 60  # seconds the run may go on without any worker
LOCAL_PROCESSES = 4  # worker processes of the cluster on this machine, at most
MAX_SIZE = (1 << 63) - 1  # the largest offset a file can have (off_t)


class Failure(Exception):
    """A failure of the run, reported as it is."""


def is_url(source):
    return re.match(r"(?i)https?://", source) is not None


# --- What the workers run. Each function imports what it needs, since Dask
# ships it by value to workers that never imported this script.


def open_path(path):
    """A descriptor of path, opened without blocking on a FIFO."""
    import os

    try:
        return os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_NOCTTY | os.O_CLOEXEC)
    except OSError as e:
        raise Failure(f"{path}: {e.strerror}") from None


def probe_path(path):
    """The identity of the regular file at path (its pin), and its size."""
    import os
    import stat

    fd = open_path(path)
    try:
        st = os.fstat(fd)
        if not stat.S_ISREG(st.st_mode):
            raise Failure(f"{path}: not a regular file")
        # A file whose size says less than it holds, such as those of /proc.
        if os.pread(fd, 1, st.st_size):
            raise Failure(f"{path}: holds more bytes than its size ({st.st_size}) says")
        return st.st_size, (st.st_ino, st.st_size, st.st_mtime_ns, st.st_ctime_ns)
    except OSError as e:
        raise Failure(f"{path}: {e.strerror}") from None
    except Failure:
        raise
    except Exception as e:  # sent back as a Failure, which always pickles
        raise Failure(f"{path}: {type(e).__name__}: {e}") from None
    finally:
        os.close(fd)


def crc_path(path, start, length, pin):
    """(length, CRC-32) of the range of the file, which must keep its pin."""
    import os
    import zlib

    def check(st):
        if (st.st_ino, st.st_size, st.st_mtime_ns, st.st_ctime_ns) != pin:
            raise Failure(f"{path}: changed while it was read")

    fd = open_path(path)
    try:
        check(os.fstat(fd))
        buf = bytearray(min(BLOCK, length))
        view = memoryview(buf)
        crc, pos, end = 0, start, start + length
        while pos < end:
            n = os.preadv(fd, [view[: min(BLOCK, end - pos)]], pos)
            if n == 0:
                raise Failure(f"{path}: ends at byte {pos}, before its size says")
            crc = zlib.crc32(view[:n], crc)
            pos += n
        if end == pin[1] and os.pread(fd, 1, end):
            raise Failure(f"{path}: holds more bytes than its size says")
        check(os.fstat(fd))
    except OSError as e:
        raise Failure(f"{path}: {e.strerror}") from None
    except Failure:
        raise
    except Exception as e:
        raise Failure(f"{path}: {type(e).__name__}: {e}") from None
    finally:
        os.close(fd)
    return length, crc


def shown(url):
    """url as messages show it: without user information or query, where a
    presigned URL carries its credentials."""
    import urllib.parse

    u = urllib.parse.urlsplit(url)
    return f"{u.scheme}://{u.netloc.rpartition('@')[2]}{u.path}" + ("?..." if u.query else "")


def http_get(url, first, last, pin=None):
    """An open response to GET url with Range bytes=first-last."""
    import urllib.error
    import urllib.request

    headers = {"Range": f"bytes={first}-{last}", "Accept-Encoding": "identity"}
    if pin is not None:
        etag, modified = pin[1], pin[2]
        if etag is not None and not etag.startswith("W/"):
            headers["If-Match"] = etag
        elif modified is not None:
            headers["If-Unmodified-Since"] = modified
    try:
        return urllib.request.urlopen(urllib.request.Request(url, headers=headers), timeout=HTTP_TIMEOUT)
    except urllib.error.HTTPError as e:
        e.close()
        if e.code == 412 and pin is not None:
            raise Failure(f"{shown(url)}: changed while it was read (HTTP 412)") from None
        if e.code == 416 and pin is None and e.headers.get("Content-Range") == "bytes */0":
            return None  # an empty object
        raise Failure(f"{shown(url)}: HTTP {e.code} {e.reason}") from None


def check_response(url, resp, first, last, size):
    """The checks every 206 answer passes; size is None in the probe."""
    if resp.status != 206:
        raise Failure(f"{shown(url)}: HTTP {resp.status} to a Range request: the server ignores Range")
    encoding = resp.headers.get("Content-Encoding", "identity")
    if encoding.lower() != "identity":
        raise Failure(f"{shown(url)}: sent with Content-Encoding {encoding}")
    got = resp.headers.get("Content-Range", "")
    m = re.fullmatch(r"bytes (\d+)-(\d+)/(\d+)", got)
    if not m or int(m[1]) != first or int(m[2]) != last or (size is not None and int(m[3]) != size):
        want = f"bytes {first}-{last}/{size if size is not None else 'SIZE'}"
        raise Failure(f"{shown(url)}: Content-Range {got!r} where {want!r} was asked for")
    length = resp.headers.get("Content-Length")
    if length is not None and length != str(last - first + 1):
        raise Failure(f"{shown(url)}: Content-Length {length} for a range of {last - first + 1} bytes")
    return int(m[3])


def http_failure(url, e):
    """The Failure for an error of the network, of HTTP or of the task."""
    import urllib.error

    if isinstance(e, urllib.error.URLError):
        return Failure(f"{shown(url)}: {e.reason}")
    return Failure(f"{shown(url)}: {type(e).__name__}: {e}")


def probe_url(url):
    """The object's size and pin: its size, ETag and Last-Modified."""
    try:
        return probe_url_once(url)
    except Failure:
        raise
    except Exception as e:
        raise http_failure(url, e) from None


def probe_url_once(url):
    resp = http_get(url, 0, 0)
    if resp is None:
        return 0, (0, None, None)
    with resp:
        if resp.status == 200 and resp.headers.get("Content-Length") == "0" and resp.read(1) == b"":
            return 0, (0, None, None)  # a whole body of no bytes is an empty object
        size = check_response(url, resp, 0, 0, None)
        if len(resp.read(2)) != 1:
            raise Failure(f"{shown(url)}: the body of a 1-byte range is not 1 byte")
        etag, modified = resp.headers.get("ETag"), resp.headers.get("Last-Modified")
    if etag is None and modified is None:
        raise Failure(f"{shown(url)}: no ETag and no Last-Modified, so a change could not be told")
    if size > MAX_SIZE:
        raise Failure(f"{shown(url)}: {size} bytes, more than this recipe reads")
    return size, (size, etag, modified)


def crc_url(url, start, length, pin):
    """(length, CRC-32) of the range of the object, which must keep its pin."""
    try:
        return crc_url_once(url, start, length, pin)
    except Failure:
        raise
    except Exception as e:
        raise http_failure(url, e) from None


def crc_url_once(url, start, length, pin):
    import zlib

    last = start + length - 1
    with http_get(url, start, last, pin) as resp:
        check_response(url, resp, start, last, pin[0])
        for name, value in (("ETag", pin[1]), ("Last-Modified", pin[2])):
            if value is not None and resp.headers.get(name) != value:
                raise Failure(f"{shown(url)}: changed while it was read ({name} {resp.headers.get(name)!r}, was {value!r})")
        buf = bytearray(min(BLOCK, length + 1))
        view = memoryview(buf)
        crc = got = 0
        while True:
            n = resp.readinto(view)
            if n == 0:
                break
            got += n
            if got > length:
                raise Failure(f"{shown(url)}: more than the {length} bytes of range {start}-{last}")
            crc = zlib.crc32(view[:n], crc)
        if got != length:
            raise Failure(f"{shown(url)}: {got} bytes of the {length} of range {start}-{last}")
    return length, crc


# --- The client.


class Parser(argparse.ArgumentParser):
    """argparse, with status 1 for a wrong call, as for every other failure."""

    def error(self, message):
        self.print_usage(sys.stderr)
        self.exit(1, f"{self.prog}: {message}\n")


def parse_args(argv):
    p = Parser(
        prog=PROG,
        description="Print chainsum's line (SIZE crc) for SOURCE, a path that every worker "
        "sees or an http(s) URL, hashed by byte ranges on a Dask cluster.",
    )
    p.add_argument("source", metavar="SOURCE", help="a path, or an http:// or https:// URL")
    p.add_argument("--scheduler", metavar="ADDRESS", help="the Dask scheduler (default: a cluster on this machine)")
    p.add_argument("--chunk-size", metavar="BYTES", default=str(DEFAULT_CHUNK), help=f"bytes per range (default: {DEFAULT_CHUNK})")
    return p.parse_args(argv)


def chunk_size(text):
    if not re.fullmatch(r"[1-9][0-9]{0,18}", text) or int(text) > MAX_SIZE:
        raise Failure(f"chunk size must be a whole number of bytes from 1 to {MAX_SIZE}: {text!r}")
    return int(text)


class Joiner:
    """Joins (size, crc) pairs in order with chainsum, in as many calls as
    the argument limit needs; each call's line is the first pair of the next."""

    POINTER = 8

    def __init__(self, chainsum):
        self.chainsum = chainsum
        limit = os.sysconf("SC_ARG_MAX") if "SC_ARG_MAX" in os.sysconf_names else -1
        # Linux takes at most 3/4 of 8 MiB for arguments, whatever the stack limit.
        limit = min(limit if limit > 0 else 131072, 6 << 20)
        env = sum(len(k) + len(v) + 2 + self.POINTER for k, v in os.environb.items())
        self.budget = limit - env - 2 * (len(os.fsencode(chainsum)) + 1 + self.POINTER) - self.POINTER - 4096
        if self.budget < 4 * self.cost("18446744073709551615", "00000000"):
            raise Failure("the environment leaves too little room for chainsum's arguments")
        self.args, self.used, self.size = [], 0, 0

    def cost(self, *args):
        return sum(len(a) + 1 + self.POINTER for a in args)

    def add(self, size, crc):
        pair = (str(size), f"{crc:08x}")
        if self.args and self.used + self.cost(*pair) > self.budget:
            self.flush()
        self.args.extend(pair)
        self.used += self.cost(*pair)
        self.size += size

    def flush(self):
        try:
            r = subprocess.run([self.chainsum, *self.args], stdin=subprocess.DEVNULL, capture_output=True, timeout=600)
        except OSError as e:
            raise Failure(f"cannot run {self.chainsum}: {e.strerror}") from None
        out = r.stdout.decode(errors="replace")
        m = re.fullmatch(r"(0|[1-9][0-9]*) ([0-9a-f]{8})\n", out)
        if r.returncode != 0 or not m:
            err = r.stderr.decode(errors="replace").strip()
            raise Failure(f"chainsum failed (status {r.returncode}){': ' + err if err else ''}")
        if int(m[1]) != self.size:
            # Sizes stay below 2^63, so chainsum's total is never past 2^64-1.
            raise Failure(f"chainsum's total {m[1]} is not the {self.size} bytes joined")
        self.args, self.used = [m[1], m[2]], self.cost(m[1], m[2])
        return out

    def line(self):
        if not self.args:
            self.add(0, 0)
        return self.flush()


class Progress:
    """A line on standard error, when it is a terminal."""

    def __init__(self, total):
        self.total, self.shown, self.on = total, 0.0, sys.stderr.isatty() and total > 0

    def show(self, done, force=False):
        now = time.monotonic()
        if self.on and (force or now - self.shown >= 0.2):
            self.shown = now
            sys.stderr.write(f"\r{PROG}: {done}/{self.total} ranges ({100 * done // self.total}%)")
            sys.stderr.flush()

    def end(self):
        if self.on:
            sys.stderr.write("\r\033[K")
            sys.stderr.flush()


def task_error(fut):
    """The failure of a task that did not finish."""
    from distributed import KilledWorker

    if fut.status == "error":
        exc = fut.exception()
        if isinstance(exc, KilledWorker):
            return Failure(f"lost the workers that ran a range: {exc}")
        if type(exc).__name__ == "Failure":
            return Failure(str(exc))
        return Failure(f"a range failed: {type(exc).__name__}: {exc}")
    return Failure(f"a range was {fut.status} (lost the scheduler?)")


class Watch:
    """Waits for tasks, and gives up once the cluster has had no worker for
    NO_WORKER_LIMIT seconds (Dask itself would wait for ever)."""

    def __init__(self, client):
        self.client, self.since = client, None

    def done(self, futures):
        """The futures that are done, once one of them is."""
        from concurrent.futures import CancelledError
        from distributed import wait

        while True:
            try:
                return wait(futures, timeout=10, return_when="FIRST_COMPLETED")[0]
            except TimeoutError:
                pass
            except CancelledError:
                raise Failure("lost the scheduler: the ranges in flight were cancelled") from None
            try:
                workers = self.client.scheduler_info().get("workers")
            except Exception as e:
                raise Failure(f"lost the scheduler: {type(e).__name__}: {e}") from None
            if workers:
                self.since = None
            elif self.since is None:
                self.since = time.monotonic()
            elif time.monotonic() - self.since > NO_WORKER_LIMIT:
                raise Failure(f"no worker on the cluster for {NO_WORKER_LIMIT} s")

    def result(self, future):
        """The result of a task, or its failure as a Failure."""
        self.done([future])
        if future.status != "finished":
            raise task_error(future)
        return future.result()


def run(client, watch, source, size, pin, chunk, joiner):
    task = crc_url if is_url(source) else crc_path
    starts = range(0, size, chunk)
    progress = Progress(len(starts))
    pending, results, next_join, next_submit = {}, {}, 0, 0
    while next_join < len(starts):
        room = IN_FLIGHT - len(pending) - len(results)
        if next_submit < len(starts) and room > 0:
            batch = starts[next_submit : next_submit + room]
            futs = client.map(task, [source] * len(batch), batch, [min(chunk, size - s) for s in batch], [pin] * len(batch), pure=False)
            for i, f in enumerate(futs, next_submit):
                pending[f] = i
            next_submit += len(batch)
        for f in watch.done(list(pending)):
            i = pending.pop(f)
            if f.status != "finished":
                raise task_error(f)
            length, crc = f.result()
            if length != min(chunk, size - starts[i]):
                raise Failure(f"range {i} came back with {length} bytes")
            results[i] = (length, crc)
        while next_join in results:
            joiner.add(*results.pop(next_join))
            next_join += 1
        progress.show(next_join, force=next_join == len(starts))
    progress.end()


def main(argv):
    args = parse_args(argv)
    chunk = chunk_size(args.chunk_size)
    source = args.source
    if re.match(r"[A-Za-z][A-Za-z0-9+.-]*://", source) and not is_url(source):
        raise Failure(f"{source}: only http:// and https:// URLs are read (a path of that name: ./{source})")
    if is_url(source):
        if "@" in urllib.parse.urlsplit(source).netloc:
            raise Failure(f"{shown(source)}: a user in the URL is not supported")
    else:
        source = os.path.abspath(source)
    chainsum = shutil.which("chainsum")
    if chainsum is None:
        raise Failure("chainsum not found on PATH")
    joiner = Joiner(chainsum)
    probe = probe_url if is_url(source) else probe_path

    import logging

    from distributed import Client, LocalCluster

    # Dask logs a lost connection with tracebacks, under the names of many
    # modules; the failure says it once.
    logging.disable(logging.CRITICAL)

    if args.scheduler is None:
        # Only this machine sees the source. A thread per processor, and per
        # range at most; the reads and zlib run outside the GIL, and each
        # process takes half a second of processor time to start, so no more
        # than LOCAL_PROCESSES of them.
        size, pin = probe(source)
        cpus = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count() or 1
        threads = min(cpus, max(1, -(-size // chunk)))
        processes = min(LOCAL_PROCESSES, threads)
        # The workers' scratch space, removed at the end (or at exit).
        scratch = tempfile.TemporaryDirectory(prefix="dask-crc32.")
        cluster = LocalCluster(
            n_workers=processes, threads_per_worker=-(-threads // processes), processes=True,
            host="127.0.0.1", dashboard_address="127.0.0.1:0", silence_logs=50,
            local_directory=scratch.name,
        )
        client = Client(cluster)
    else:
        cluster = None
        client = Client(args.scheduler, timeout=20)
    watch = Watch(client)
    try:
        if cluster is None:
            size, pin = watch.result(client.submit(probe, source, pure=False))
        run(client, watch, source, size, pin, chunk, joiner)
        if not is_url(source) and watch.result(client.submit(probe, source, pure=False))[1] != pin:
            raise Failure(f"{source}: changed while it was read")
    finally:
        client.close()
        if cluster is not None:
            cluster.close()
            scratch.cleanup()
    return joiner.line()


class Signalled(BaseException):
    def __init__(self, signum):
        self.signum = signum


def on_signal(signum, frame):
    for s in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(s, signal.SIG_DFL)  # a second one ends the run at once
    raise Signalled(signum)


if __name__ == "__main__":
    for s in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(s, on_signal)
    try:
        line = main(sys.argv[1:])
        sys.stdout.write(line)
        sys.stdout.flush()
    except Signalled as e:
        # Like every other failure: the cluster is stopped by now.
        print(f"{PROG}: stopped by {signal.Signals(e.signum).name}", file=sys.stderr)
        sys.exit(1)
    except (Failure, OSError) as e:
        print(f"{PROG}: {e}", file=sys.stderr)
        sys.exit(1)
    except Exception as e:
        print(f"{PROG}: {type(e).__name__}: {e}", file=sys.stderr)
        sys.exit(1)
