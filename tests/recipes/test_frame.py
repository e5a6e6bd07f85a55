# SPDX-License-Identifier: MIT
"""Unit tests of examples/chainsum_recipes/frame.py. A run() is tested in a
python3 of its own, started with this one's environment (a coverage run's
included) and the chainsum of CHAINSUM_DIR (default build/release) on PATH."""
import os
import signal
import subprocess
import sys
import tempfile
import textwrap
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
EXAMPLES = os.path.join(ROOT, "examples")
sys.path.insert(0, EXAMPLES)
sys.dont_write_bytecode = True

from chainsum_recipes import frame  # noqa: E402

# The rows send INT, TERM and HUP: their processes start with them at their
# defaults, whatever the caller left ignored (a script's `cmd &` ignores INT).
for _sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
    signal.signal(_sig, signal.SIG_DFL)

CHAINSUM_DIR = os.path.abspath(os.environ.get("CHAINSUM_DIR", os.path.join(ROOT, "build", "release")))


def run_recipe(body, args=(), preexec_fn=None, stdin=subprocess.DEVNULL):
    """(status, stdout, stderr) of a python3 that runs body (a recipe's
    code after its imports: frame and files are loaded) with args."""
    code = "import sys\nsys.dont_write_bytecode = True\nsys.path.insert(0, %r)\n" % EXAMPLES
    code += "from chainsum_recipes import frame, files\n" + textwrap.dedent(body)
    env = dict(os.environ, PATH=CHAINSUM_DIR + ":/usr/bin:/bin")
    p = subprocess.run([sys.executable, "-c", code, *args], env=env, stdin=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       preexec_fn=preexec_fn, timeout=60)
    return p.returncode, p.stdout.decode("utf-8", "backslashreplace") if p.stdout else "", p.stderr.decode()


class Messages(unittest.TestCase):
    def test_show_and_printable(self):
        rows = [  # text, show(text), printable(text)
            ("plain é name", "plain é name", "plain é name"),
            ("a\\b", "a\\\\b", "a\\b"),
            ("new\nline\ttab\r", "new\\nline\\ttab\\x0d", "new\\nline\\ttab\\x0d"),
            ("\x1b[31mred\x7f", "\\x1b[31mred\\x7f", "\\x1b[31mred\\x7f"),
            ("bidi\u202eevil\x85", "bidi\\xe2\\x80\\xaeevil\\xc2\\x85", "bidi\\xe2\\x80\\xaeevil\\xc2\\x85"),
            (b"byte\xff\xc3.", "byte\\xff\\xc3.", "byte\\xff\\xc3."),
            ("surrogate\udcff", "surrogate\\xff", "surrogate\\xff"),
        ]
        for text, shown, printable in rows:
            self.assertEqual(frame.show(text), shown, text)
            self.assertEqual(frame.printable(text), printable, text)

    def test_shown_url(self):
        rows = [
            ("https://host/path/obj.iso", "https://host/path/obj.iso"),
            ("https://user:secret@host:8443/obj?X-Amz-Signature=abc#frag", "https://host:8443/obj?..."),
            ("http://host?sig=1", "http://host?..."),
            ("http://host:99999999/x?sig=1", "http://host:99999999/x?..."),  # a port urlsplit refuses
            ("http://[::1/x?sig", "http://[::1/x?..."),
            ("http://host/\x1b]0;title\x07?q", "http://host/\\x1b]0;title\\x07?..."),
            ("http://a@b@host/p@q", "http://host/p@q"),
            ("no-scheme/path?sig=1", "no-scheme/path?..."),
        ]
        for url, shown in rows:
            self.assertEqual(frame.shown_url(url), shown, url)

    def test_reason(self):
        class Odd(Exception):
            pass

        rows = [
            (frame.Fail("a: reason"), "a: reason"),
            (frame.Fail("line\nbreak\x1b"), "line\\nbreak\\x1b"),
            (frame.Stopped(signal.SIGTERM), "stopped by SIGTERM"),
            (MemoryError(), "out of memory"),
            (RecursionError("maximum recursion depth exceeded"), "input nested too deeply"),
            (FileNotFoundError(2, "No such file or directory", "dir/\nname"), "dir/\\nname: No such file or directory"),
            (PermissionError(13, "Permission denied"), "Permission denied"),
            (Odd("what\r"), "internal error: Odd: what\\x0d"),
        ]
        for e, want in rows:
            self.assertEqual(frame.reason(e), want, repr(e))


class Arguments(unittest.TestCase):
    def test_operands(self):
        rows = [
            ([], []),
            (["a", "--help"], ["a", "--help"]),
            (["--", "--help"], ["--help"]),
            (["--", "--", "-x"], ["--", "-x"]),
            (["-", "-x", "--"], ["-", "-x", "--"]),
        ]
        for args, want in rows:
            self.assertEqual(frame.operands(args, "help"), want, args)
        with self.assertRaises(frame.Help) as caught:
            frame.operands(["--help", "x"], "\nUsage: r\n")
        self.assertEqual(caught.exception.text, "Usage: r")

    def test_number(self):
        for text, want in (("1", 1), ("1024", 1024), ("7", 7)):
            self.assertEqual(frame.number(text, "JOBS", 1024), want)
        self.assertEqual(frame.number("0", "N", 5, low=0), 0)
        for text in ("", "0", "01", "1025", "-1", "+1", " 2", "2\n", "1e3", "٣", "99999999999999999999", "a\\b"):
            with self.assertRaises(frame.Fail) as caught:
                frame.number(text, "JOBS", 1024)
            self.assertEqual(str(caught.exception), "JOBS must be a whole number from 1 to 1024, not '%s'"
                             % frame.show(text))
        with self.assertRaises(frame.Fail) as caught:
            frame.number("a\\b\n", "N", 9)
        self.assertEqual(str(caught.exception), "N must be a whole number from 1 to 9, not 'a\\\\b\\n'")

    def test_argument_parser(self):
        def parser():
            p = frame.argument_parser(prog="r", description="Does things.")
            p.add_argument("source", metavar="SOURCE")
            p.add_argument("--jobs", metavar="N")
            return p

        self.assertEqual(parser().parse_args(["--", "--help"]).source, "--help")
        self.assertEqual(parser().parse_args(["--jobs", "3", "--", "-x"]).source, "-x")
        for args in (["--help"], ["-h"], ["SRC", "--help"], ["--jobs", "2", "-h"]):
            with self.assertRaises(frame.Help) as caught:
                parser().parse_args(args)
            self.assertIn("usage: r [-h] [--jobs N] SOURCE", caught.exception.text)
            self.assertIn("Does things.", caught.exception.text)
        rows = [
            (["a", "\x1b[2Jb"], "unrecognized arguments: \\x1b[2Jb (usage: r [-h] [--jobs N] SOURCE)"),
            (["--jo", "3", "a"], "unrecognized arguments: --jo"),
            ([], "the following arguments are required: SOURCE"),
            (["a", "--jobs"], "argument --jobs: expected one argument"),
        ]
        for args, want in rows:
            with self.assertRaises(frame.Fail) as caught:
                parser().parse_args(args)
            self.assertIn(want, str(caught.exception))
            self.assertNotIn("\n", str(caught.exception))


class Run(unittest.TestCase):
    """run() in a process of its own: the line, the message, the status."""

    def test_ends(self):
        rows = [  # main's body, (status, stdout, stderr)
            ("return 'the line'", (0, "the line\n", "")),
            ("raise frame.Help('the help')", (0, "the help\n", "")),
            ("raise frame.Fail('bad \\x1b thing')", (1, "", "r: bad \\x1b thing\n")),
            ("return 1 // 0", (1, "", "r: internal error: ZeroDivisionError: integer division or modulo by zero\n")),
            ("open('/nonexistent/x')", (1, "", "r: /nonexistent/x: No such file or directory\n")),
            # A signal before the commit is the reason, whatever failed after it.
            ("os.kill(os.getpid(), signal.SIGTERM); return 'line'", (1, "", "r: stopped by SIGTERM\n")),
            ("os.kill(os.getpid(), signal.SIGINT); raise frame.Fail('later')", (1, "", "r: stopped by SIGINT\n")),
            ("os.kill(os.getpid(), signal.SIGHUP); frame.safe_point(); return 'not reached'", (1, "", "r: stopped by SIGHUP\n")),
            # A clean-up runs at the end, after a line as after a failure; one that fails fails the run.
            ("frame.cleanup(lambda: os.write(2, b'clean ')); return 'line'", (0, "line\n", "clean ")),
            ("frame.cleanup(lambda: os.write(2, b'clean ')); raise frame.Fail('no')", (1, "", "clean r: no\n")),
            ("frame.cleanup(lambda: 1 // 0); return 'line'", (1, "", "r: internal error: ZeroDivisionError: integer division or modulo by zero\n")),
            ("os.close(1); return 'line'", (1, "", "r: write error: Bad file descriptor\n")),
        ]
        for body, want in rows:
            got = run_recipe("""
                import os, signal
                def main(args):
                    %s
                frame.run("r", main)
                """ % body)
            self.assertEqual(got, want, body)

    def test_stopped_in_waits(self):
        # A signal from another process ends each wait at once; the child is
        # stopped and reaped, whatever it ignores.
        for wait in ("frame.wait_readable(r)", "frame.read_to_end(r)", "frame.wait_child(pid)",
                     "frame.read_stdin()", "frame.sleep(60)"):
            with tempfile.TemporaryDirectory() as d:
                r, w = os.pipe()  # standard input, with a writer that writes nothing
                got = run_recipe("""
                    import os, signal, subprocess, sys, time
                    def main(args):
                        r, w = os.pipe()
                        pid = os.posix_spawn("/bin/sh", ["sh", "-c", "trap '' TERM; echo $$ >%s/pid; exec sleep 60"], os.environ)
                        frame.spawned(pid)
                        subprocess.Popen(["sh", "-c", "while [ ! -s %s/pid ]; do sleep 0.01; done; kill -TERM %%d" %% os.getpid()])
                        %s
                        return "not reached"
                    frame.run("r", main)
                    """ % (d, d, wait), stdin=r)
                os.close(r)
                os.close(w)
                self.assertEqual(got, (1, "", "r: stopped by SIGTERM\n"), wait)
                with open(os.path.join(d, "pid")) as f:
                    child = int(f.read())
                self.assertFalse(os.path.exists("/proc/%d" % child), wait)

    def test_fifo_without_writer(self):
        # Opened without blocking, with no writer: at its end at once (a
        # poll() first would wait for a writer); then one that writes late.
        with tempfile.TemporaryDirectory() as d:
            got = run_recipe("""
                import os, subprocess
                def main(args):
                    os.mkfifo(args[0])
                    fd = os.open(args[0], os.O_RDONLY | os.O_NONBLOCK)
                    first = frame.read_to_end(fd)
                    subprocess.Popen(["sh", "-c", "exec 3>%s; sleep 0.2; printf late >&3" % args[0]])
                    while not frame.wait_readable(fd, 5):
                        pass
                    return "%r %r" % (first, frame.read_to_end(fd))
                frame.run("r", main)
                """, [os.path.join(d, "fifo")])
        self.assertEqual(got, (0, "b'' b'late'\n", ""))

    def test_caller_signals(self):
        # SIGCHLD ignored by the caller: children are still waited for.
        # SIGHUP ignored by the caller stays ignored, here and in a child.
        def ignore():
            signal.signal(signal.SIGCHLD, signal.SIG_IGN)
            signal.signal(signal.SIGHUP, signal.SIG_IGN)

        got = run_recipe("""
            import os, signal
            def main(args):
                os.kill(os.getpid(), signal.SIGHUP)
                frame.safe_point()
                pid = os.posix_spawn("/bin/sh", ["sh", "-c", "exit 3"], os.environ)
                frame.spawned(pid)
                status = frame.wait_child(pid)
                pid = os.fork()
                if pid == 0:
                    frame.child_signals()
                    frame.exit_process(signal.getsignal(signal.SIGHUP) == signal.SIG_IGN)
                return "%d %d" % (os.waitstatus_to_exitcode(status), os.waitstatus_to_exitcode(frame.wait_child(pid)))
            frame.run("r", main)
            """, preexec_fn=ignore)
        self.assertEqual(got, (0, "3 1\n", ""))

    def test_standard_descriptors(self):
        # Closed at the start: held on /dev/null, and said to be closed.
        for fd, body, want in ((0, "return frame.read_stdin()", "r: cannot read standard input: Bad file descriptor\n"),
                               (1, "return 'line'", "r: write error: Bad file descriptor\n")):
            got = run_recipe("""
                import os
                def main(args):
                    assert os.open(os.devnull, os.O_RDONLY) > 2
                    %s
                frame.run("r", main)
                """ % body, preexec_fn=lambda fd=fd: os.close(fd))
            self.assertEqual(got[0::2], (1, want))

    def test_no_room_for_the_wake_up_pipe(self):
        got = run_recipe("""
            import os, resource
            # Room for one more descriptor (the listing's own is the highest).
            top = max(map(int, os.listdir("/proc/self/fd")))
            resource.setrlimit(resource.RLIMIT_NOFILE, (top + 1, resource.getrlimit(resource.RLIMIT_NOFILE)[1]))
            frame.run("r", lambda args: "line")
            """)
        self.assertEqual(got, (1, "", "r: cannot start: Too many open files\n"))


class Outside(unittest.TestCase):
    """The waits outside run() (a test, or a child): plain ones."""

    def test_waits(self):
        r, w = os.pipe()
        os.write(w, b"abc")
        os.close(w)
        self.assertTrue(frame.wait_readable(r))
        self.assertEqual(frame.read_to_end(r), b"abc")
        os.close(r)
        pid = os.fork()
        if pid == 0:
            os._exit(5)
        frame.spawned(pid)
        self.assertEqual(os.waitstatus_to_exitcode(frame.wait_child(pid)), 5)
        r, w = os.pipe()
        self.assertFalse(frame.wait_readable(r, 0.01))
        os.close(r)
        os.close(w)
        pid = os.fork()
        if pid == 0:
            signal.pause()
        frame.spawned(pid)
        self.assertIsNone(frame.wait_child(pid, block=False))
        frame.stop_children([pid])
        self.assertFalse(os.path.exists("/proc/%d" % pid))


if __name__ == "__main__":
    unittest.main()
