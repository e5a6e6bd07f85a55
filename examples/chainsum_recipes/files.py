# SPDX-License-Identifier: MIT
"""The hashing of files and byte ranges, and the join of their CRC-32s.

Every wait here (the pool, chainsum) and every block read is a safe point
of frame's, and every child is frame's to stop if the run ends first.

The interface:
- find_chainsum(): chainsum's path on PATH (bytes, PATH read as bytes), or
  Fail.
- absolute(path): path made absolute by the file system's rules, not
  normalised as text; Fail if the current directory is gone.
- join(pairs, chainsum=None) -> (total, crc): pairs of (size, crc) ints in
  stream order, joined with as few chainsum calls as the argument space
  holds; each call's line is the first pair of the next; the total is exact
  at any size. format_line(total, crc) -> "TOTAL xxxxxxxx".
- open_file(path) -> Opened: a regular file, opened once without blocking;
  Opened.check() fails if it changed or its name now names another file;
  Opened.crc_range(offset, length) -> crc, Opened.crc_to_end() -> (size, crc),
  Opened.check_end(size): fails if a byte follows size.
- crc_range(fd, offset, length, name, check=None) -> crc: the range read
  with pread, exactly length bytes or Fail.
- map_pool(func, tasks, jobs) -> [func(task), ...]: each result an (int,
  int) pair, computed in a fixed pool of jobs forked processes.
- crc_ranges(opened, ranges, jobs) -> [(length, crc), ...]: ranges
  (offset, length) of an open file, read in place by the pool.
- cpus(): the processors this process may run on.
"""

import os
import re
import signal
import stat
import zlib

from . import frame
from .frame import Fail, show

BLOCK = 128 << 10  # bytes read at a time: hashed while still in the cache
CHECK_EVERY = 256 << 20  # bytes read between two checks of a file
MAX_SIZE = (1 << 64) - 1  # the largest size chainsum takes in a pair
POINTER = 8  # bytes of an argument's or environment string's pointer
OPEN_FLAGS = os.O_RDONLY | os.O_NONBLOCK | os.O_NOCTTY | os.O_CLOEXEC


def cpus():
    return len(os.sched_getaffinity(0))


# --- Files


def _identity(st):
    return (st.st_dev, st.st_ino, st.st_size, st.st_mtime_ns, st.st_ctime_ns)


class Opened:
    """A regular file opened by open_file(): fd, path, name (as shown),
    stat (its fstat at the opening)."""

    def __init__(self, path, name, fd, st):
        self.path, self.name, self.fd, self.stat = path, name, fd, st

    def check(self):
        """Fails if the file's size, modification or change time moved since
        it was opened, or its path names another file now."""
        now = os.fstat(self.fd)
        if _identity(now) != _identity(self.stat):
            raise Fail("%s: changed while it was read" % self.name)
        try:
            named = os.stat(self.path)
        except OSError:
            named = None
        if named is None or (named.st_dev, named.st_ino) != (now.st_dev, now.st_ino):
            raise Fail("%s: replaced or removed while it was read" % self.name)

    def crc_range(self, offset, length):
        return crc_range(self.fd, offset, length, self.name, self.check)

    def crc_to_end(self):
        """(bytes read, CRC-32) of the file from where its offset stands to
        its end, whatever size it reports (those of /proc and /sys), then
        check()."""
        view = memoryview(bytearray(BLOCK))
        size = crc = since = 0
        try:
            while True:
                frame.safe_point()
                n = os.readv(self.fd, [view])
                if n == 0:
                    break
                crc = zlib.crc32(view[:n], crc)
                size += n
                since += n
                if since >= CHECK_EVERY:
                    self.check()
                    since = 0
        except OSError as e:
            raise Fail("%s: %s" % (self.name, e.strerror)) from None
        self.check()
        return size, crc

    def check_end(self, size):
        """Fails if a byte follows the first size bytes."""
        try:
            extra = os.pread(self.fd, 1, size)
        except OSError as e:
            raise Fail("%s: %s" % (self.name, e.strerror)) from None
        if extra:
            raise Fail(
                "%s: more bytes than its size says: it grew while it was read, or its file "
                "system does not report its size (as /proc does)" % self.name
            )

    def close(self):
        if self.fd >= 0:
            os.close(self.fd)
            self.fd = -1

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def open_file(path):
    """An Opened regular file. A directory, a device or a FIFO is refused
    before it is opened, and whatever the path names when it is opened (a
    FIFO swapped in, say) is opened without blocking and refused."""
    name = show(path)
    try:
        st = os.stat(path)
        if not stat.S_ISREG(st.st_mode):
            raise Fail("%s: not a regular file" % name)
        fd = os.open(path, OPEN_FLAGS)
    except OSError as e:
        raise Fail("%s: %s" % (name, e.strerror)) from None
    opened = os.fstat(fd)
    if (opened.st_dev, opened.st_ino) != (st.st_dev, st.st_ino):  # a FIFO, say
        os.close(fd)
        raise Fail("%s: replaced while it was opened" % name)
    return Opened(path, name, fd, opened)


def crc_range(fd, offset, length, name, check=None):
    """The CRC-32 of length bytes at offset, read in place with pread: fewer
    bytes than that fails. check() runs every CHECK_EVERY bytes. The buffer
    is the call's own: callers may read in threads (Dask's workers do)."""
    view = memoryview(bytearray(min(BLOCK, length)))
    crc, pos, end, since = 0, offset, offset + length, 0
    try:
        while pos < end:
            frame.safe_point()
            n = os.preadv(fd, [view[: min(BLOCK, end - pos)]], pos)
            if n == 0:
                raise Fail(
                    "%s: ends at byte %d, before its size says: it shrank while it was read, "
                    "or its file system does not report its size (as /sys does)" % (name, pos)
                )
            crc = zlib.crc32(view[:n], crc)
            pos += n
            since += n
            if check is not None and since >= CHECK_EVERY:
                check()
                since = 0
    except OSError as e:
        raise Fail("%s: %s" % (name, e.strerror)) from None
    return crc


# --- The pool


def map_pool(func, tasks, jobs):
    """[func(task) for task in tasks], each an (int, int) pair, computed by
    at most jobs forked processes, task i by process i % jobs; one process
    is this one. The first failure of any stops the others and is raised."""
    tasks = list(tasks)
    jobs = max(1, min(jobs, len(tasks)))
    if jobs == 1:
        return [func(task) for task in tasks]
    results = [None] * len(tasks)
    pids = []
    try:
        r, w = os.pipe()
    except OSError as e:
        raise Fail("cannot run the readers: %s" % e.strerror) from None
    try:
        for i in range(jobs):
            pid = os.fork()
            if pid == 0:
                _worker(func, tasks, i, jobs, r, w)
            frame.spawned(pid)
            pids.append(pid)
        os.close(w)
        w = -1
        _collect(r, results, pids)
    except OSError as e:
        raise Fail("cannot run the readers: %s" % e.strerror) from None
    finally:
        os.close(r)
        if w >= 0:
            os.close(w)
        frame.stop_children(pids)
    return results


def _status(status):
    if os.WIFSIGNALED(status):
        return "killed by %s" % signal.Signals(os.WTERMSIG(status)).name
    return "status %d" % os.waitstatus_to_exitcode(status)


def _collect(r, results, pids):
    """Reads the pool's lines into results until every process has closed
    the pipe, and reaps them. A process that failed, or ended without its
    results (killed, say), fails the run at once: the processes are looked
    at when one ends, and every half second without a line."""
    running = dict(enumerate(pids))
    pending = b""
    while True:
        if not frame.wait_readable(r, 0.5):
            _reap(running, False)
            continue
        chunk = os.read(r, 1 << 16)
        if not chunk:
            break
        lines = (pending + chunk).split(b"\n")
        pending = lines.pop()
        for line in lines:
            if line.startswith(b"E "):
                _, i, reason = line.split(b" ", 2)
                frame.wait_child(pids[int(i)])  # it ends by itself
                raise Fail(reason.decode("utf-8", "backslashreplace"))
            index, size, crc = line.split()
            results[int(index)] = (int(size), int(crc))
    _reap(running, True)


def _reap(running, block):
    """Reaps those of running ({index: pid}) that have ended (block: all,
    once they end); fails if one did not end with status 0."""
    for i, pid in list(running.items()):
        status = frame.wait_child(pid, block)
        if status is not None:
            del running[i]
            if status != 0:
                raise Fail("a reader failed (%s)" % _status(status))


def _worker(func, tasks, i, jobs, r, w):
    """A pool process: runs its tasks and writes "INDEX SIZE CRC" lines, or
    "E reason" and status 1, to w, in writes of at most PIPE_BUF bytes, so
    that the lines of processes do not mix. It never returns."""
    code = 1
    try:
        frame.child_signals()
        os.close(r)
        out = []
        for k in range(i, len(tasks), jobs):
            size, crc = func(tasks[k])
            out.append(b"%d %d %d\n" % (k, size, crc))
            if len(out) == 64:  # at most 64 lines of 48 bytes
                os.write(w, b"".join(out))
                out = []
        if out:
            os.write(w, b"".join(out))
        code = 0
    except BaseException as e:
        try:
            os.write(w, b"E %d " % i + frame.reason(e).encode("utf-8", "backslashreplace")[:3000] + b"\n")
        except BaseException:
            pass
    finally:
        frame.exit_process(code)



def crc_ranges(opened, ranges, jobs):
    """[(length, crc), ...] of the ranges (offset, length) of an Opened
    file, read in place by at most jobs processes."""
    return map_pool(lambda r: (r[1], opened.crc_range(*r)), ranges, jobs)


# --- The join


def find_chainsum():
    """chainsum's path (bytes), as the shell would find it on PATH, which is
    read as bytes: a directory's name need not be UTF-8."""
    for d in os.environb.get(b"PATH", os.fsencode(os.defpath)).split(b":"):
        path = os.path.join(d or b".", b"chainsum")
        if os.path.isfile(path) and os.access(path, os.X_OK):
            return path
    raise Fail("chainsum not found on PATH")


def absolute(path):
    """path (str or bytes) made absolute by the current directory's path
    put before it, as the kernel would take it from here: nothing resolved
    as text (a ".." after a symbolic link is the kernel's to follow)."""
    if os.path.isabs(path):
        return path
    try:
        cwd = os.getcwdb() if isinstance(path, bytes) else os.getcwd()
    except OSError as e:
        raise Fail("cannot find the current directory: %s" % e.strerror) from None
    return os.path.join(cwd, path)


def _arg_room(program):
    """Bytes for chainsum's arguments after its name, each counted with its
    NUL and pointer: what the kernel allows for a command line (a quarter of
    the stack limit, at most 6 MiB, at least 128 KiB) less the environment
    chainsum gets, its name twice (the path is copied too), the pointers of
    the name and the two terminators, and a margin."""
    limit = os.sysconf("SC_ARG_MAX")
    limit = max(min(limit if limit > 0 else 1 << 17, 6 << 20), 1 << 17)
    env = sum(len(k) + len(v) + 2 + POINTER for k, v in os.environb.items())
    return limit - env - 2 * (len(os.fsencode(program)) + 1) - 3 * POINTER - 4096


def format_line(total, crc):
    return "%d %08x" % (total, crc)


LINE = re.compile(rb"(0|[1-9][0-9]*) ([0-9a-f]{8})\n")


def join(pairs, chainsum=None):
    """(total, crc) of the pairs (size, crc) laid end to end. chainsum runs
    once per command line's worth of pairs, its line the first pair of the
    next call; a total past 2^64 - 1 goes on as its remainder modulo 2^64
    (the CRC of what follows a chunk does not depend on the chunk's size),
    and is added back. Every line is checked: its total must be the sum of
    the sizes given."""
    program = chainsum or find_chainsum()
    args = []
    for size, crc in pairs:
        if not 0 <= size <= MAX_SIZE:
            raise Fail("a size above 2^64 - 1 bytes, more than chainsum takes: %d" % size)
        args.append((b"%d" % size, b"%08x" % crc, size))
    if not args:
        raise Fail("nothing to join")
    room = _arg_room(program)
    first, carry, start = None, 0, 0
    while True:
        batch, used, total = [], 0, 0
        if first is not None:
            batch.extend(first[:2])
            used = len(first[0]) + len(first[1]) + 2 * (1 + POINTER)
            total = first[2]
        end = start
        while end < len(args):
            size, crc, n = args[end]
            cost = len(size) + len(crc) + 2 * (1 + POINTER)
            if used + cost > room:
                break
            batch.append(size)
            batch.append(crc)
            used += cost
            total += n
            end += 1
        if end == start:
            raise Fail("the environment leaves no room for chainsum's arguments")
        line = _chainsum(program, batch)
        m = LINE.fullmatch(line)
        if m is None:
            raise Fail("unexpected output from chainsum: %s" % show(line[:200]))
        got = int(m[1])
        if got != total:
            raise Fail("chainsum's total %d is not the %d bytes it was given" % (got, total))
        start = end
        if start == len(args):
            return got + carry, int(m[2], 16)
        low = got & MAX_SIZE
        carry += got - low
        first = (b"%d" % low, m[2], low)


def _chainsum(program, args):
    """chainsum's standard output, checking its status."""
    r, w = os.pipe2(os.O_CLOEXEC)
    try:
        pid = os.posix_spawn(
            program,
            [os.fsencode(program)] + args,
            os.environ,
            file_actions=[
                (os.POSIX_SPAWN_OPEN, 0, os.devnull, os.O_RDONLY, 0),
                (os.POSIX_SPAWN_DUP2, w, 1),
                (os.POSIX_SPAWN_DUP2, w, 2),
            ],
            setsigdef=frame.SIGNALS + (signal.SIGPIPE,),
            setsigmask=(),
        )
        frame.spawned(pid)
        os.close(w)
        w = -1
        out = b""
        while True:
            frame.wait_readable(r)
            chunk = os.read(r, 1 << 16)
            if not chunk:
                break
            if len(out) < 1 << 16:
                out += chunk
        status = frame.wait_child(pid)
    except OSError as e:
        raise Fail("cannot run %s: %s" % (show(program), e.strerror)) from None
    finally:
        os.close(r)
        if w >= 0:
            os.close(w)
    if status != 0:
        first = out.split(b"\n", 1)[0]
        raise Fail("chainsum failed (%s)%s" % (_status(status), ": " + show(first) if first else ""))
    return out
