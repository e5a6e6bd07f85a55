# SPDX-License-Identifier: MIT
"""The command's frame: how a recipe runs, stops and ends.

A recipe is a short command on it:

    def main(args):
        ...                       # raise Fail("reason") on any failure
        return line

    run("NAME", main)

run() prints the line main() returns, or else one line "NAME: reason" on
standard error, and exits with status 0 after a line, 1 after anything else.

The interface:
- Fail(reason): the exception a recipe raises; reason is one line.
- run(name, main): calls main(list of arguments) and ends the process.
- show(name): a file name as messages show it, on one line.
- read_stdin() -> bytes: standard input's bytes.
"""

import signal

# From here on a signal that would end the run is held until run() begins.
_pending = []
for _sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
    signal.signal(_sig, lambda signum, frame: _pending.append(signum))

import errno  # noqa: E402
import os  # noqa: E402
import sys  # noqa: E402

BLOCK = 128 << 10  # bytes read at a time
SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)

_children = set()  # processes to stop when the run fails
_closed = set()  # standard descriptors that were closed at the start


class Fail(Exception):
    """A failure, reported as "NAME: reason"."""


class Stopped(BaseException):
    """A signal that ends the run."""

    def __init__(self, signum):
        super().__init__(signum)
        self.signum = signum


def _on_signal(signum, frame):
    raise Stopped(signum)


# --- Messages


def show(name):
    """name (str or bytes) on one line: a backslash doubled, a newline as
    \\n, a tab as \\t, another unprintable character or byte that is not
    UTF-8 as \\xHH."""
    text = os.fsdecode(name) if isinstance(name, bytes) else name
    if text.isprintable() and "\\" not in text:
        return text
    out = []
    for ch in text:
        if "\udc80" <= ch <= "\udcff":  # a byte that is not UTF-8
            out.append("\\x%02x" % (ord(ch) - 0xDC00))
        elif ch == "\\":
            out.append("\\\\")
        elif ch.isprintable():
            out.append(ch)
        elif ch == "\n":
            out.append("\\n")
        elif ch == "\t":
            out.append("\\t")
        else:
            out.append("".join("\\x%02x" % b for b in ch.encode("utf-8", "surrogatepass")))
    return "".join(out)


def _reason(e):
    """The one-line reason for the exception that ends the run."""
    if isinstance(e, Fail):
        reason = str(e)
    elif isinstance(e, Stopped):
        reason = "stopped by %s" % signal.Signals(e.signum).name
    elif isinstance(e, MemoryError):
        reason = "out of memory"
    else:
        reason = "internal error: %s: %s" % (type(e).__name__, e)
    return reason.replace("\r", "\\r").replace("\n", "\\n")


# --- The run


def run(name, main):
    """Runs main(arguments) and exits: status 0 after the line it returns,
    written to standard output; status 1 after one line "name: reason" on
    standard error, for any failure, a signal (INT, TERM, HUP) or a write
    error included, with nothing on standard output and no child left."""
    status = 1
    try:
        for sig in SIGNALS:
            signal.signal(sig, _on_signal)
        if _pending:
            raise Stopped(_pending[0])
        _hold_standard_descriptors()
        line = main(sys.argv[1:])
        _write_line(line)
        status = 0
    except BaseException as e:  # every failure ends here
        for sig in SIGNALS:
            signal.signal(sig, signal.SIG_IGN)
        _stop_children()
        message = ("%s: %s\n" % (name, _reason(e))).encode("utf-8", "backslashreplace")
        try:
            os.write(2, message)
        except OSError:
            pass
    sys.exit(status)


def _hold_standard_descriptors():
    """Opens /dev/null on any of descriptors 0, 1 and 2 that is closed, so
    that no file opened later takes its number, and remembers which."""
    for fd in (0, 1, 2):
        try:
            os.fstat(fd)
        except OSError:
            os.open(os.devnull, os.O_RDWR)  # the lowest free number: fd
            _closed.add(fd)


def _write_line(line):
    data = memoryview((line + "\n").encode())
    try:
        if 1 in _closed:
            raise OSError(errno.EBADF, os.strerror(errno.EBADF))
        while data:
            data = data[os.write(1, data):]
        os.close(1)
    except OSError as e:
        raise Fail("write error: %s" % e.strerror) from None
    sys.stdout = None  # nothing for the interpreter to flush at exit


def _stop_children():
    """Stops and reaps every child not yet reaped (a zombie takes a signal)."""
    for pid in _children:
        os.kill(pid, signal.SIGTERM)
    for pid in _children:
        os.waitpid(pid, 0)
    _children.clear()


def read_stdin():
    """The bytes of standard input."""
    if 0 in _closed:
        raise Fail("cannot read standard input: %s" % os.strerror(errno.EBADF))
    chunks = []
    try:
        while True:
            chunk = os.read(0, BLOCK)
            if not chunk:
                return b"".join(chunks)
            chunks.append(chunk)
    except OSError as e:
        raise Fail("cannot read standard input: %s" % e.strerror) from None


def _exit(code):
    """os._exit(code), which skips atexit: first saves what a coverage run
    measured in this process."""
    coverage = sys.modules.get("coverage")
    current = coverage and coverage.Coverage.current()
    if current is not None:
        current.stop()
        current.save()
    os._exit(code)
