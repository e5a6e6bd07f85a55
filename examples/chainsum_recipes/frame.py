# SPDX-License-Identifier: MIT
"""The command's frame: how a recipe starts, stops and ends.

    def main(args):
        args = operands(args, __doc__)  # --help; a first "--" ends options
        ...                             # raise Fail("reason") on any failure
        return line                     # the result, without its newline

    run("NAME", main)

The write of the line is the commit point. Before it, a failure or a signal
(INT, TERM, HUP) ends the run with no line, one line "NAME: reason" on
standard error and status 1; a signal received before the commit is the
reason, "stopped by SIGTERM", whatever failed after it. Either way the
clean-ups run first: every child stopped and reaped, then each function
given to cleanup(), the last first. Once the line is written the run exits
0 at once, whatever signal comes.

Signals are recorded by their handler, which raises nothing, and acted on
at safe points: safe_point(), sleep(), and the waits of wait_readable(),
wait_child() and read_to_end(), which a signal ends at once (a wake-up
pipe). Code that waits on something else (a Dask future) polls it between
sleep()s. A signal the caller left ignored (nohup, `cmd &`) stays ignored,
here and in the children. Once the run ends (its clean-ups, its line or its
message) no signal acts. A recipe's #! line blocks INT, TERM and HUP until
this module has taken them, so that none meets python3's own SIGINT
handler while it starts.

The interface:
- Fail(reason): the exception a recipe raises; reason is one line.
- Stopped: what a safe point raises after a signal.
- run(name, main): calls main(list of arguments) and ends the process.
- operands(args, help): args without a first "--"; a first "--help" ends
  the run with help, status 0.
- argument_parser(**kwargs): an argparse parser whose errors are a Fail
  (escaped, with the usage) and whose -h and --help end the run with the
  help, status 0.
- number(text, what, high, low=1) -> int: a whole number in decimal, or a
  Fail that shows text once.
- show(name): a file name as messages show it, on one line.
- printable(text): text with whatever is not printable escaped.
- shown_url(url): a URL as messages show it: no user, no query.
- cleanup(func): func() runs at the end of the run, before the line or the
  message.
- spawned(pid): pid is a child to stop and reap if the run ends first;
  wait_child(pid, block=True) -> its wait status, reaped (a safe point),
  or None if it runs and not block; stop_children(pids=None): those (every
  child) stopped and reaped.
- safe_point(): raises Stopped after a signal.
- wait_readable(fd, timeout=None): waits until fd is readable (True), the
  timeout passes or a child ends (False); a safe point.
- sleep(seconds): a pause that a signal ends at once (raising Stopped).
- read_to_end(fd) -> bytes: the descriptor read to its end (OSError as
  raised); read_stdin() -> bytes: standard input's, or Fail.
- child_signals(): in a forked child, the signals as the caller left them.
- reason(exception): the one-line reason a message gives for it.
- exit_process(status): ends the process at once (a coverage run's data
  saved).
"""

import signal

_pending = []  # the signals received, in order
_ending = False  # true once the run ends: no signal acts from then on


class Stopped(Exception):
    """A signal that ends the run, raised at a safe point."""

    def __init__(self, signum):
        super().__init__(signum)
        self.signum = signum

    def __str__(self):
        return "stopped by %s" % signal.Signals(self.signum).name


def _on_signal(signum, frame):
    if signum != signal.SIGCHLD:  # SIGCHLD only wakes a wait
        _pending.append(signum)


# From here on the signals that end a run are recorded. Those the caller
# ignored stay ignored. SIGCHLD gets a handler so that a child's end wakes
# a wait, and so that it is not ignored, which would reap children unseen.
SIGNALS = tuple(s for s in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)
                if signal.getsignal(s) != signal.SIG_IGN)
for _sig in SIGNALS + (signal.SIGCHLD,):
    signal.signal(_sig, _on_signal)
# The recipes start with INT, TERM and HUP blocked (env --block-signal in
# their #! line), so that none comes while python3 starts, where its own
# SIGINT handler would print a traceback: one that came is taken now.
signal.pthread_sigmask(signal.SIG_UNBLOCK, (signal.SIGINT, signal.SIGTERM, signal.SIGHUP))

import errno  # noqa: E402
import os  # noqa: E402
import select  # noqa: E402
import sys  # noqa: E402

BLOCK = 128 << 10  # bytes read at a time

_children = set()  # processes to stop and reap when the run ends
_cleanups = []  # functions to run when the run ends
_closed = set()  # standard descriptors that were closed at the start
_wake = [-1, -1]  # the pipe a signal writes a byte to (set_wakeup_fd)


class Fail(Exception):
    """A failure, reported as "NAME: reason"."""


class Help(Exception):
    """--help: run() writes text as its line, with status 0."""

    def __init__(self, text):
        super().__init__(text)
        self.text = text


# --- Messages


def show(name):
    """name (str or bytes) on one line: a backslash doubled, a newline as
    \\n, a tab as \\t, another unprintable character or byte that is not
    UTF-8 as \\xHH."""
    text = os.fsdecode(name) if isinstance(name, bytes) else name
    if text.isprintable() and "\\" not in text:
        return text
    return _escape(text, True)


def printable(text):
    """text (a message, a server's words) on one line, as show() writes it
    but for backslashes, which stay as they are: a name in text is shown
    already."""
    text = os.fsdecode(text) if isinstance(text, bytes) else text
    return text if text.isprintable() else _escape(text, False)


def _escape(text, backslash):
    out = []
    for ch in text:
        if "\udc80" <= ch <= "\udcff":  # a byte that is not UTF-8
            out.append("\\x%02x" % (ord(ch) - 0xDC00))
        elif ch == "\\":
            out.append("\\\\" if backslash else ch)
        elif ch.isprintable():
            out.append(ch)
        elif ch == "\n":
            out.append("\\n")
        elif ch == "\t":
            out.append("\\t")
        else:
            out.append("".join("\\x%02x" % b for b in ch.encode("utf-8", "surrogatepass")))
    return "".join(out)


def shown_url(url):
    """url as messages show it: its scheme, host, port and path, shown; no
    user information, and "?..." for a query (a presigned URL's holds its
    signature), no fragment."""
    scheme, _, rest = url.partition("://")
    if not _:
        return show(url.partition("?")[0].partition("#")[0]) + ("?..." if "?" in url else "")
    end = len(rest)
    for c in "/?#":
        i = rest.find(c)
        if 0 <= i < end:
            end = i
    host, rest = rest[:end].rpartition("@")[2], rest[end:]
    path, query, _ = rest.partition("#")[0].partition("?")
    return show("%s://%s%s" % (scheme, host, path)) + ("?..." if query else "")


def reason(e):
    """The one-line reason for the exception that ends the run."""
    if isinstance(e, (Fail, Stopped)):
        reason = str(e)
    elif isinstance(e, MemoryError):
        reason = "out of memory"
    elif isinstance(e, RecursionError):
        reason = "input nested too deeply"
    elif isinstance(e, OSError) and e.strerror:
        reason = e.strerror if e.filename is None else "%s: %s" % (show(e.filename), e.strerror)
    else:
        reason = "internal error: %s: %s" % (type(e).__name__, e)
    return printable(reason)


# --- Arguments


def operands(args, help):
    """The operands of a recipe whose one option is --help: a first
    "--help" ends the run with help (status 0); a first "--" is dropped.
    Any other argument, "-" and names that start with "-" included, is an
    operand."""
    if args[:1] == ["--help"]:
        raise Help(help.strip("\n"))
    return args[1:] if args[:1] == ["--"] else args


def argument_parser(**kwargs):
    """An argparse.ArgumentParser (kwargs as its; abbreviations off) whose
    errors raise Fail("message (usage: ...)"), escaped, and whose -h and
    --help, before any "--", end the run with the help (status 0)."""
    import argparse

    class Parser(argparse.ArgumentParser):
        def error(self, message):
            raise Fail("%s (%s)" % (show(message), " ".join(self.format_usage().split())))

    class HelpAction(argparse.Action):
        def __init__(self, option_strings, dest, **kw):
            super().__init__(option_strings, argparse.SUPPRESS, nargs=0, default=argparse.SUPPRESS,
                             help="show this help and exit")

        def __call__(self, parser, namespace, values, option_string=None):
            raise Help(parser.format_help().rstrip("\n"))

    kwargs.update(add_help=False, allow_abbrev=False)
    parser = Parser(**kwargs)
    parser.add_argument("-h", "--help", action=HelpAction)
    return parser


def number(text, what, high, low=1):
    """int(text) for a whole number from low to high written in decimal
    digits (no sign, no blank, no leading zero), or Fail naming what."""
    if (text.isascii() and text.isdigit() and len(text) <= len(str(high))
            and (text[0] != "0" or text == "0") and low <= int(text) <= high):
        return int(text)
    raise Fail("%s must be a whole number from %d to %d, not '%s'" % (what, low, high, show(text)))


# --- Signals and children


def safe_point():
    """Raises Stopped if a signal came (and the run is not ending)."""
    if _pending and not _ending:
        raise Stopped(_pending[0])


def cleanup(func):
    """func() runs once when the run ends, before the line is written or the
    message; the last given runs first. An exception in it fails a run that
    had not failed. Returns func."""
    _cleanups.append(func)
    return func


def spawned(pid):
    """pid, a child just started, is stopped (SIGKILL) and reaped if the
    run ends before wait_child() reaps it."""
    _children.add(pid)


def wait_child(pid, block=True):
    """The wait status of the child pid, reaped, once it ends (block) or if
    it has ended (None if not); a safe point when it waits. No signal comes
    between the reaping and the record of it: the handler raises nothing."""
    while True:
        got, status = os.waitpid(pid, os.WNOHANG if _wake[0] >= 0 or not block else 0)
        if got:
            _children.discard(pid)
            return status
        if not block:
            return None
        wait_readable(None)


def wait_readable(fd, timeout=None):
    """Waits until fd (None: none) is readable or at its end (True), or for
    timeout seconds (None: no limit), or until a child ends (False). A safe
    point: a signal received before or during the wait raises Stopped.
    Outside run(), or in a child, it is a plain poll()."""
    poller = select.poll()
    if fd is not None:
        poller.register(fd, select.POLLIN)
    if _wake[0] >= 0:
        poller.register(_wake[0], select.POLLIN)
    safe_point()
    events = dict(poller.poll(-1 if timeout is None else int(timeout * 1000)))
    if _wake[0] in events:
        try:
            while os.read(_wake[0], 512):
                pass
        except BlockingIOError:
            pass
    safe_point()
    return fd in events


def sleep(seconds):
    """Waits seconds, or until a signal, which raises Stopped."""
    wait_readable(None, seconds)
    safe_point()


def stop_children(pids=None):
    """Stops and reaps the children of pids (default: every one) not yet
    reaped. SIGKILL: it reaches a child that ignores the other signals, and
    a zombie takes it."""
    pids = [p for p in _children if pids is None or p in pids]
    for pid in pids:
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    for pid in pids:
        try:
            os.waitpid(pid, 0)
        except ChildProcessError:
            pass
        _children.discard(pid)


def child_signals():
    """In a child just forked: the signals as the caller left them, and no
    wake-up pipe, no children, no clean-ups of the parent's."""
    global _ending
    _ending = True
    for sig in SIGNALS + (signal.SIGCHLD,):
        signal.signal(sig, signal.SIG_DFL)
    if _wake[0] >= 0:
        signal.set_wakeup_fd(-1)
        os.close(_wake[0])
        os.close(_wake[1])
        _wake[:] = [-1, -1]
    _pending.clear()
    _children.clear()
    _cleanups.clear()


# --- Standard input and output


def read_to_end(fd):
    """The bytes of fd, read to its end; each wait a safe point. A
    non-blocking descriptor is read first and waited for only when it has
    nothing yet, so that a FIFO that no writer holds ends at once (poll()
    would wait for a writer). OSError as raised."""
    chunks = []
    blocking = os.get_blocking(fd)
    while True:
        safe_point()
        if blocking and _wake[0] >= 0:
            wait_readable(fd)
        try:
            chunk = os.read(fd, BLOCK)
        except BlockingIOError:
            wait_readable(fd)
            continue
        if not chunk:
            return b"".join(chunks)
        chunks.append(chunk)


def read_stdin():
    """The bytes of standard input."""
    try:
        if 0 in _closed:
            raise OSError(errno.EBADF, os.strerror(errno.EBADF))
        return read_to_end(0)
    except OSError as e:
        raise Fail("cannot read standard input: %s" % e.strerror) from None


# --- The run


def run(name, main):
    """Runs main(arguments) and ends the process: status 0 after the line it
    returns (or the help), written to standard output; status 1 after one
    line "name: reason" on standard error, for any failure, a signal or a
    write error included, with nothing on standard output."""
    line = error = None
    try:
        _start()
        line = main(sys.argv[1:])
    except Help as e:
        line = e.text
    except BaseException as e:  # every failure ends here
        error = e
    _end(name, line, error)


def _start():
    _hold_standard_descriptors()
    try:
        r, w = os.pipe2(os.O_NONBLOCK | os.O_CLOEXEC)
    except OSError as e:
        raise Fail("cannot start: %s" % e.strerror) from None
    _wake[:] = [r, w]
    signal.set_wakeup_fd(w, warn_on_full_buffer=False)
    safe_point()


def _end(name, line, error):
    global _ending
    _ending = True
    for step in [stop_children] + _cleanups[::-1]:
        try:
            step()
        except BaseException as e:
            error = error or e
    if error is None:
        try:
            commit(line)
        except BaseException as e:
            error = e
    for sig in SIGNALS:
        signal.signal(sig, signal.SIG_IGN)
    why = str(Stopped(_pending[0])) if _pending else reason(error)
    try:
        os.write(2, ("%s: %s\n" % (name, why)).encode("utf-8", "backslashreplace"))
    except OSError:
        pass
    exit_process(1)


def commit(line):
    """Writes line and a newline to standard output, whole, and exits 0; or
    raises Stopped if a signal came before, or Fail after a write error.
    No signal acts from its start."""
    data = memoryview((line + "\n").encode("utf-8", "backslashreplace"))
    for sig in SIGNALS:
        signal.signal(sig, signal.SIG_IGN)
    if _pending:
        raise Stopped(_pending[0])
    try:
        if 1 in _closed:
            raise OSError(errno.EBADF, os.strerror(errno.EBADF))
        while data:
            data = data[os.write(1, data):]
        os.close(1)
    except OSError as e:
        raise Fail("write error: %s" % e.strerror) from None
    exit_process(0)


def _hold_standard_descriptors():
    """Opens /dev/null on any of descriptors 0, 1 and 2 that is closed, so
    that no file opened later takes its number, and remembers which."""
    for fd in (0, 1, 2):
        try:
            os.fstat(fd)
        except OSError:
            os.open(os.devnull, os.O_RDWR)  # the lowest free number: fd
            _closed.add(fd)


def exit_process(code):
    """os._exit(code), which skips atexit and the threads' ends: first saves
    what a coverage run measured in this process, if it can, its standard
    output and error closed."""
    coverage = sys.modules.get("coverage")
    current = coverage and coverage.Coverage.current()
    if current is not None:
        for fd in (1, 2):  # what coverage says of itself is not the run's
            try:
                os.close(fd)
            except OSError:
                pass
        try:
            current.stop()
            current.save()
        except Exception:  # no descriptor left for its data, say
            pass
    os._exit(code)
