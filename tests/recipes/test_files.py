# SPDX-License-Identifier: MIT
"""Unit tests of examples/chainsum_recipes/files.py, with the chainsum of
CHAINSUM_DIR (default build/release); expected values from python3's zlib."""
import os
import random
import signal
import sys
import tempfile
import unittest
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "examples"))
sys.dont_write_bytecode = True

from chainsum_recipes import files, frame  # noqa: E402

# The rows send INT, TERM and HUP: their processes start with them at their
# defaults, whatever the caller left ignored (a script's `cmd &` ignores INT).
for _sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
    signal.signal(_sig, signal.SIG_DFL)

CHAINSUM = os.path.join(os.path.abspath(os.environ.get("CHAINSUM_DIR", os.path.join(ROOT, "build", "release"))),
                        "chainsum")


class Join(unittest.TestCase):
    def test_against_zlib(self):
        rng = random.Random(7)
        for count in (1, 2, 17, 300):
            chunks = [rng.randbytes(rng.choice((0, 1, 7, 4096, 70000))) for _ in range(count)]
            got = files.join([(len(c), zlib.crc32(c)) for c in chunks], CHAINSUM)
            whole = b"".join(chunks)
            self.assertEqual(got, (len(whole), zlib.crc32(whole)), count)
        self.assertEqual(files.format_line(5, 0xABC), "5 00000abc")

    def test_refusals(self):
        for pairs, reason in (([], "nothing to join"),
                              ([(1 << 64, 0)], "a size above 2^64 - 1 bytes, more than chainsum takes: 18446744073709551616"),
                              ([(-1, 0)], "a size above 2^64 - 1 bytes, more than chainsum takes: -1")):
            with self.assertRaises(frame.Fail) as caught:
                files.join(pairs, CHAINSUM)
            self.assertEqual(str(caught.exception), reason)

    def test_find_chainsum_on_a_path_of_bytes(self):
        # A PATH directory whose name is not UTF-8, an empty entry (the
        # current directory), and none at all.
        with tempfile.TemporaryDirectory() as d:
            odd = os.path.join(os.fsencode(d), b"bin\xff")
            os.mkdir(odd)
            os.symlink(CHAINSUM, os.path.join(odd, b"chainsum"))
            saved, cwd = os.environb.get(b"PATH"), os.getcwd()
            try:
                os.environb[b"PATH"] = os.fsencode(d) + b":" + odd + b":/usr/bin"
                found = files.find_chainsum()
                self.assertEqual(found, os.path.join(odd, b"chainsum"))
                self.assertEqual(files.join([(1, zlib.crc32(b"a"))], found), (1, zlib.crc32(b"a")))
                os.chdir(odd)
                os.environb[b"PATH"] = b"/nonexistent::"
                self.assertEqual(files.find_chainsum(), b"./chainsum")
                os.environb[b"PATH"] = os.fsencode(d)
                with self.assertRaises(frame.Fail) as caught:
                    files.find_chainsum()
                self.assertEqual(str(caught.exception), "chainsum not found on PATH")
                # A chainsum that cannot run, named as shown.
                os.environb[b"PATH"] = odd
                os.unlink(os.path.join(odd, b"chainsum"))
                with open(os.path.join(odd, b"chainsum"), "w") as f:
                    f.write("#!/nonexistent\n")
                os.chmod(os.path.join(odd, b"chainsum"), 0o755)
                with self.assertRaises(frame.Fail) as caught:
                    files.join([(1, 0)])
                self.assertEqual(str(caught.exception), "cannot run %s: No such file or directory"
                                 % frame.show(os.path.join(odd, b"chainsum")))
            finally:
                os.chdir(cwd)
                if saved is None:
                    del os.environb[b"PATH"]
                else:
                    os.environb[b"PATH"] = saved


class Paths(unittest.TestCase):
    def test_absolute_is_not_resolved_as_text(self):
        # d/link -> d/a/b; "link/../f" is d/a/f to the kernel, d/f as text.
        with tempfile.TemporaryDirectory() as d:
            os.makedirs(os.path.join(d, "a", "b"))
            os.symlink(os.path.join(d, "a", "b"), os.path.join(d, "link"))
            for name, data in (("a/f", b"kernel's"), ("f", b"text's")):
                with open(os.path.join(d, name), "wb") as f:
                    f.write(data)
            cwd = os.getcwd()
            try:
                os.chdir(d)
                for path in ("link/../f", b"link/../f"):
                    got = files.absolute(path)
                    self.assertTrue(os.path.isabs(got))
                    with open(got, "rb") as f:
                        self.assertEqual(f.read(), b"kernel's")
                self.assertEqual(files.absolute("/x/../y"), "/x/../y")
                os.chdir(os.path.join(d, "a", "b"))
                os.rmdir(os.path.join(d, "a", "b"))
                with self.assertRaises(frame.Fail) as caught:
                    files.absolute("f")
                self.assertEqual(str(caught.exception), "cannot find the current directory: No such file or directory")
            finally:
                os.chdir(cwd)


class Reading(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.path = os.path.join(self.dir.name, "f")
        self.data = os.urandom(300000)
        with open(self.path, "wb") as f:
            f.write(self.data)

    def tearDown(self):
        self.dir.cleanup()

    def test_ranges_and_changes(self):
        with files.open_file(self.path) as f:
            self.assertEqual(f.crc_range(1000, 200000), zlib.crc32(self.data[1000:201000]))
            self.assertEqual(files.crc_ranges(f, [(0, 100), (100, 299900)], 2),
                             [(100, zlib.crc32(self.data[:100])), (299900, zlib.crc32(self.data[100:]))])
            with self.assertRaises(frame.Fail) as caught:
                f.crc_range(299000, 2000)
            self.assertIn("f: ends at byte 300000, before its size says", str(caught.exception))
            f.check_end(300000)
            with self.assertRaises(frame.Fail):
                f.check_end(299999)
            os.utime(self.path, ns=(0, 0))
            with self.assertRaises(frame.Fail) as caught:
                f.check()
            self.assertEqual(str(caught.exception), "%s: changed while it was read" % self.path)
        # The name pointed at another file (a link changed): the file itself
        # is untouched.
        link = os.path.join(self.dir.name, "link")
        os.symlink(self.path, link)
        with files.open_file(link) as f:
            os.symlink(os.devnull, link + ".new")
            os.replace(link + ".new", link)
            with self.assertRaises(frame.Fail) as caught:
                f.crc_to_end()
            self.assertEqual(str(caught.exception), "%s: replaced or removed while it was read" % link)

    def test_pool(self):
        def square(n):
            return n, n * n

        self.assertEqual(files.map_pool(square, range(50), 7), [(n, n * n) for n in range(50)])
        self.assertEqual(files.map_pool(square, [3], 7), [(3, 9)])

        def fails(n):
            if n == 5:
                raise frame.Fail("task 5: \x1b bad")
            if n == 6:
                return 1 // 0
            return n, n

        for jobs, want in ((3, "task 5: \\x1b bad"), (1, "task 5: \x1b bad")):
            with self.assertRaises(frame.Fail) as caught:
                files.map_pool(fails, range(6), jobs)
            self.assertEqual(str(caught.exception), want)
        with self.assertRaises(frame.Fail) as caught:
            files.map_pool(fails, range(6, 8), 2)
        self.assertEqual(str(caught.exception), "internal error: ZeroDivisionError: integer division or modulo by zero")

        def dies(n):
            if n == 2:
                os.kill(os.getpid(), signal.SIGKILL)
            return n, n

        with self.assertRaises(frame.Fail) as caught:
            files.map_pool(dies, range(4), 4)
        self.assertEqual(str(caught.exception), "a reader failed (killed by SIGKILL)")
        self.assertFalse(frame._children)


if __name__ == "__main__":
    unittest.main()
