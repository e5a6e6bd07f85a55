#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""crcsum end to end: runs the command as users run it and compares what it
prints with independent references (zlib, python3-crcmod, and polynomial
arithmetic of its own for joins of any length).

    /usr/bin/python3 tests/crcsum_e2e.py [OPTION]... -- COMMAND...

COMMAND starts crcsum (e.g. `build/test/crcsum`, `qemu-aarch64 crcsum`,
`wine crcsum.exe`); the files it hashes are given as names relative to its
working directory, a fresh temporary directory.

Options:
  --target=posix|windows  windows: diagnostics end with CR LF (standard output
                          is binary, LF), and what
                          Windows has not (FIFOs, /dev/full, /proc, other
                          users, SIGPIPE, newlines in names) is skipped
  --quick                 smaller files (for emulated runs)
  --skip=WHAT[,WHAT]...   leave out: fifo, devices (/dev/full, /dev/null,
                          /proc), users (a file unreadable by another user),
                          sigpipe, closed (closed standard output), names
                          (newlines and backslashes in file names), memory
                          (a limit of the address space: not under ASan)
  --shim=PATH             the LD_PRELOAD library (tests/crcsum_change_shim.cpp)
                          that alters a file at its first read; without it the
                          cases of a file changing while it is read are skipped
  --version=X.Y.Z         the version --version must show
  --seed=N                the random seed (printed on every run)

Prints each failure in full and a count; status 0 if every case passed,
1 if one failed, 2 on bad usage.
"""
import base64
import errno
import os
import random
import re
import resource
import signal
import subprocess
import sys
import tempfile
import threading
import time
import zlib

import crcmod
import crcmod.predefined

# name: (width, polynomial with its x^width term, tag, reference function)
MODELS = {
    "crc32": (32, 0x104C11DB7, "CRC32", zlib.crc32),
    "crc32c": (32, 0x11EDC6F41, "CRC32C", crcmod.predefined.mkCrcFun("crc-32c")),
    "crc64nvme": (64, 0x1AD93D23594C93659, "CRC64NVME",
                  crcmod.mkCrcFun(0x1AD93D23594C93659, initCrc=0, rev=True,
                                  xorOut=0xFFFFFFFFFFFFFFFF)),
}
CHECK = {"crc32": "cbf43926", "crc32c": "e3069283", "crc64nvme": "ae8b14860a799888"}
MAX128 = (1 << 128) - 1
TRY = b"Try 'crcsum --help' for more information."


# --- references --------------------------------------------------------------

def crc(model, data):
    return MODELS[model][3](data)


def hexcrc(model, value):
    return "%0*x" % (MODELS[model][0] // 4, value)


def b64crc(model, value):
    return base64.b64encode(value.to_bytes(MODELS[model][0] // 8, "big")).decode()


def fmt(model, value, b64=False):
    return b64crc(model, value) if b64 else hexcrc(model, value)


def reflect(v, width):
    return int(format(v, "0%db" % width)[::-1], 2)


def mulmod(a, b, poly, width):
    """a * b mod poly over GF(2), a and b below x^width."""
    r = 0
    for i in range(width - 1, -1, -1):
        r <<= 1
        if r >> width:
            r ^= poly
        if (b >> i) & 1:
            r ^= a
    return r


def xpow(e, poly, width):
    """x^e mod poly by square and multiply."""
    r, base = 1, 2
    while e:
        if e & 1:
            r = mulmod(r, base, poly, width)
        base = mulmod(base, base, poly, width)
        e >>= 1
    return r


def join(model, pairs):
    """(total, CRC) of chunks given as (size, CRC): the CRC of A then B is
    CRC(A) x^(8|B|) + CRC(B) mod P, for models whose init and final xor are
    equal; CRCs are bit-reflected polynomials."""
    width, poly = MODELS[model][:2]
    total, value = 0, 0
    for size, c in pairs:
        shifted = mulmod(reflect(value, width), xpow(8 * size, poly, width), poly, width)
        value = reflect(shifted, width) ^ c
        total += size
    return total, value


def composite(model, part_crcs):
    data = b"".join(c.to_bytes(MODELS[model][0] // 8, "big") for c in part_crcs)
    return "%s-%d" % (b64crc(model, crc(model, data)), len(part_crcs))


def escaped(name):
    """(prefix, name) as a line shows a name: a name with a newline or a
    backslash gets a leading backslash and \\n, \\\\ in it."""
    if "\n" in name or "\\" in name:
        return "\\", name.replace("\\", "\\\\").replace("\n", "\\n")
    return "", name


def sum_line(model, data, name, b64=False):
    pre, n = escaped(name)
    return "%s%d %s %s\n" % (pre, len(data), fmt(model, crc(model, data), b64), n)


def parts_lines(model, data, name, sizes, b64=False):
    pre, n = escaped(name)
    out, off, crcs = "", 0, []
    for i, s in enumerate(sizes):
        c = crc(model, data[off:off + s])
        crcs.append(c)
        out += "%spart %d %d %d %s %s\n" % (pre, i + 1, off, s, fmt(model, c, b64), n)
        off += s
    assert off == len(data)
    out += sum_line(model, data, name, b64)
    if MODELS[model][0] == 32:
        out += "%scomposite %s %s\n" % (pre, composite(model, crcs), n)
    return out


def cut(size, part):
    """Part sizes as an upload cuts a file: all of `part`, the last shorter;
    a file of 0 bytes has one part of 0 bytes."""
    sizes = [part] * (size // part)
    if size % part or not sizes:
        sizes.append(size % part)
    return sizes


def self_test():
    """The join arithmetic against the references on real data."""
    rng = random.Random(1)
    for model in MODELS:
        assert hexcrc(model, crc(model, b"123456789")) == CHECK[model], model
        for _ in range(20):
            a = rng.randbytes(rng.randrange(0, 300))
            b = rng.randbytes(rng.randrange(0, 300))
            got = join(model, [(len(a), crc(model, a)), (len(b), crc(model, b))])
            assert got == (len(a) + len(b), crc(model, a + b)), model


# --- running -----------------------------------------------------------------

class Run:
    def __init__(self, status, out, err):
        self.status, self.out, self.err = status, out, err

    def __str__(self):
        return "status %s\n  stdout %r\n  stderr %r" % (self.status, self.out, self.err)


class Suite:
    def __init__(self, command, windows, quick, skip, shim, version, seed):
        self.command, self.windows, self.quick = command, windows, quick
        self.skip, self.shim, self.version, self.seed = skip, shim, version, seed
        self.rng = random.Random(seed)
        self.passed, self.failed, self.skipped = 0, [], []
        self.dir = tempfile.mkdtemp(prefix="crcsum-e2e.")
        os.chmod(self.dir, 0o755)

    # Files in the working directory.
    def path(self, name):
        return os.path.join(self.dir, name)

    def write(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)
        return data

    def run(self, args, stdin=None, stdout=subprocess.PIPE, env=None, prefix=(), shell=None,
            preexec_fn=None):
        argv = list(prefix) + self.command + [a if isinstance(a, bytes) else a.encode("utf-8", "surrogateescape") for a in args]
        if shell:
            argv = ["/bin/sh", "-c", shell, "sh"] + argv
        inp = stdin if isinstance(stdin, bytes) else None
        kw = {}
        if stdin is None:
            kw["stdin"] = subprocess.DEVNULL
        elif not isinstance(stdin, bytes):
            kw["stdin"] = stdin
        # Output to files, not pipes: the run ends when the command does, even
        # where a process it started (Wine's server) holds them open.
        with tempfile.TemporaryFile() as fout, tempfile.TemporaryFile() as ferr:
            p = subprocess.run(argv, input=inp, stdout=fout if stdout == subprocess.PIPE else stdout,
                               stderr=ferr, cwd=self.dir, env=env, timeout=300,
                               preexec_fn=preexec_fn, **kw)
            fout.seek(0)
            ferr.seek(0)
            out, err = fout.read(), ferr.read()
        if self.windows and err.count(b"\n") == err.count(b"\r\n"):
            err = err.replace(b"\r\n", b"\n")  # else left as it is, to fail
        return Run(p.returncode, out, err)

    def record(self, name, ok, detail):
        if ok:
            self.passed += 1
        else:
            self.failed.append(name)
            print("FAIL %s\n  %s" % (name, detail.replace("\n", "\n  ")), flush=True)

    def skips(self, what, name):
        if what in self.skip:
            self.skipped.append(name)
            return True
        return False

    def expect(self, name, args, out, err="", status=0, stdin=None, **kw):
        """The run prints exactly `out` and `err` and ends with `status`."""
        r = self.run(args, stdin=stdin, **kw)
        want_out = out if isinstance(out, bytes) else out.encode("utf-8", "surrogateescape")
        want_err = err if isinstance(err, bytes) else err.encode("utf-8", "surrogateescape")
        ok = r.status == status and r.out == want_out and r.err == want_err
        self.record(name, ok, "%s\n  expected status %d\n  stdout %r\n  stderr %r"
                    % (args, status, want_out, want_err) + "\n  got " + str(r))
        return r

    def expect_fail(self, name, args, stdin=None, reason=None, usage=False, out=b"", **kw):
        """A failure as users see it: status 1, one `crcsum:` line on
        standard error (`reason` a regular expression for it; with usage
        followed by the line that points to --help) and nothing else printed
        (or exactly `out`, what the other files printed)."""
        r = self.run(args, stdin=stdin, **kw)
        lines = r.err.split(b"\n")
        ok = r.status == 1 and r.out == (out.encode("utf-8", "surrogateescape") if isinstance(out, str) else out)
        if lines[-1] == b"":
            lines.pop()
        else:
            ok = False
        if usage:
            ok = ok and len(lines) == 2 and lines.pop() == TRY
        ok = ok and len(lines) == 1 and lines[0].startswith(b"crcsum: ")
        if ok and reason is not None:
            ok = re.fullmatch(reason.encode("utf-8", "surrogateescape"), lines[0]) is not None
        self.record(name, ok, "%s\n  expected status 1, one crcsum: line%s, stdout %r\n  got %s"
                    % (args, "" if reason is None else " matching %r" % reason, out, r))
        return r

    # --- the cases -------------------------------------------------------------

    def check_values(self):
        self.write("check", b"123456789")
        for model in MODELS:
            for a in (["-a", model], ["--algorithm", model], ["--algorithm=" + model], ["-a" + model]):
                self.expect("check value %s %s" % (model, a), a + ["check"],
                            "9 %s check\n" % CHECK[model])
        self.expect("check value crc32b", ["-a", "crc32b", "check"], "9 cbf43926 check\n")
        self.expect("check value default", ["check"], "9 cbf43926 check\n")
        self.expect("check value base64", ["--base64", "check"], "9 y/Q5Jg== check\n")
        self.expect("check value stdin", [], "9 cbf43926 -\n", stdin=b"123456789")
        self.expect("check value -", ["-", "--", "-"], "9 cbf43926 -\n0 00000000 -\n", stdin=b"123456789")

    def random_files(self):
        top = 300 << 10 if self.quick else 5 << 20
        sizes = [0, 1, 3, 4, 7, 8, 15, 16, 17, 31, 32, 63, 64, 65, 127, 128, 255, 256, 1000,
                 4095, 4096, 4097, 65535, 65536, 65537, top // 3, top // 3 + 1,
                 self.rng.randrange(top // 2, top)]
        files = []
        for i, size in enumerate(sizes):
            files.append(("r%02d" % i, self.write("r%02d" % i, self.rng.randbytes(size))))
        for model in MODELS:
            for b64 in (False, True):
                want = "".join(sum_line(model, d, n, b64) for n, d in files)
                for jobs in (["-j", "1"], ["-j3"], ["--jobs=16"], []):
                    args = ["-a", model] + (["--base64"] if b64 else []) + jobs
                    self.expect("random files %s" % args, args + [n for n, _ in files], want)
        # Standard input, a pipe and a regular file, on many threads.
        name, data = files[-1]
        with open(self.path(name), "rb") as f:
            self.expect("stdin regular file -j 4", ["-j", "4", "-a", "crc64nvme"],
                        sum_line("crc64nvme", data, "-"), stdin=f)
        self.expect("stdin pipe -j 4", ["-j", "4", "-a", "crc32c", "-"],
                    sum_line("crc32c", data, "-"), stdin=data)

    def formats(self):
        data = self.write("f", self.rng.randbytes(1000))
        for model in MODELS:
            tag = MODELS[model][2]
            self.expect("tag %s" % model, ["--tag", "-a", model, "f", "check"],
                        "%s (f) = %s\n%s (check) = %s\n"
                        % (tag, hexcrc(model, crc(model, data)), tag, CHECK[model]))
            self.expect("zero %s" % model, ["-z", "-a", model, "f", "check"],
                        sum_line(model, data, "f")[:-1] + "\0" + "9 %s check\0" % CHECK[model])
            self.expect("tag base64 %s" % model, ["--tag", "--base64", "-a", model, "check"],
                        "%s (check) = %s\n" % (tag, b64crc(model, int(CHECK[model], 16))))
        self.expect("options after operands", ["check", "-a", "crc32c", "f", "-j1"],
                    "9 e3069283 check\n" + sum_line("crc32c", data, "f"))
        self.expect("long option prefix", ["--algo=crc64nvme", "--ba", "check"], "9 rosUhgp5mIg= check\n")
        self.expect("bundled short options", ["-zj4", "-acrc32c", "check"], "9 e3069283 check\0")
        self.expect("-- ends options", ["--", "-a"], "", "crcsum: -a: No such file or directory\n", 1)
        if self.skips("names", "escaped names"):
            return
        for name in ("new\nline", "back\\slash", "both\\\n", "\n"):
            data = self.write(name, self.rng.randbytes(50))
            pre, n = escaped(name)
            for model in ("crc32", "crc64nvme"):
                self.expect("escaped %r %s" % (name, model), ["-a", model, name],
                            sum_line(model, data, name))
                self.expect("escaped tag %r %s" % (name, model), ["--tag", "-a", model, name],
                            "%s%s (%s) = %s\n" % (pre, MODELS[model][2], n, hexcrc(model, crc(model, data))))
                self.expect("escaped -z %r %s" % (name, model), ["-z", "-a", model, name],
                            "%d %s %s\0" % (len(data), hexcrc(model, crc(model, data)), name))
            self.expect("escaped parts %r" % name, ["--part-size", "20", name],
                        parts_lines("crc32", data, name, [20, 20, 10]))
            self.expect_fail("escaped diagnostic %r" % name, [name + "x"],
                             reason=r"crcsum: \\?" + re.escape(n + "x") + ": No such file or directory")

    def parts(self):
        k = 1 if self.quick else 16
        size = 3 * (64 << 10) * k + 12345
        data = self.write("p", self.rng.randbytes(size))
        self.write("p0", b"")
        exact = self.write("px", self.rng.randbytes(4 * 1024 * k))
        cases = [
            ("p", "%dK" % (64 * k), cut(size, 64 * 1024 * k)),
            ("p", "%dKiB" % (64 * k), cut(size, 64 * 1024 * k)),
            ("p", "%dkb" % (64 * k), cut(size, 64 * 1024 * k)),
            ("p", str(100000 * k), cut(size, 100000 * k)),
            ("p", "1M", cut(size, 1 << 20)),
            ("p", "1MB", cut(size, 1 << 20)),
            ("p", "1G", [size]),
            ("p", "%dK,%d,%dK,%d" % (64 * k, 5, 128 * k, size - 192 * 1024 * k - 5),
             [64 * 1024 * k, 5, 128 * 1024 * k, size - 192 * 1024 * k - 5]),
            ("p", str(size), [size]),
            ("p0", "5M", [0]),
            ("px", "%dK" % k, [1024 * k] * 4),
            ("px", "%dK" % (3 * k), [3072 * k, 1024 * k]),
        ]
        files = {"p": data, "p0": b"", "px": exact}
        for name, given, sizes in cases:
            for model in MODELS:
                for b64, jobs in ((False, "1"), (True, "5")):
                    args = ["-a", model, "-j", jobs, "--part-size", given] + (["--base64"] if b64 else [])
                    self.expect("parts %s %s" % (name, args), args + [name],
                                parts_lines(model, files[name], name, sizes, b64))
        # Two files, and a stream.
        self.expect("parts two files", ["--part-size=%dK" % (64 * k), "px", "p"],
                    parts_lines("crc32", exact, "px", cut(len(exact), 64 * 1024 * k))
                    + parts_lines("crc32", data, "p", cut(size, 64 * 1024 * k)))
        self.expect("parts stdin", ["-a", "crc32c", "--part-size", "1000"],
                    parts_lines("crc32c", data, "-", cut(size, 1000)), stdin=data)

    def ranges(self):
        data = self.write("g", self.rng.randbytes(70000))
        for offset, length, args in ((0, 0, ["--offset", "0", "--length", "0"]),
                                     (100, 1000, ["--offset", "100", "--length", "1000"]),
                                     (1024, 2048, ["--offset=1K", "--length=2K"]),
                                     (69999, None, ["--offset", "69999"]),
                                     (70000, 0, ["--offset", "70000", "--length", "0"]),
                                     (0, 70000, ["--length", "70000"]),
                                     (5, None, ["--offset", "5"])):
            piece = data[offset:] if length is None else data[offset:offset + length]
            for model, jobs in (("crc32", "1"), ("crc64nvme", "4")):
                self.expect("range %s %s" % (args, model), ["-a", model, "-j", jobs] + args + ["g"],
                            sum_line(model, piece, "g"))
        self.expect("range with parts", ["--offset", "10", "--length", "100", "--part-size", "30", "g"],
                    parts_lines("crc32", data[10:110], "g", [30, 30, 30, 10]))
        for args in (["--offset", "70001"], ["--offset", "69000", "--length", "1001"],
                     ["--length", "70001"], ["--offset", "18446744073709551615", "--length", "2"],
                     ["--offset", "1", "--length", "18446744073709551615"]):
            self.expect_fail("range past the end %s" % args, args + ["g"],
                             reason="crcsum: g: range past the end of the file")
        self.expect_fail("range of stdin", ["--offset", "1", "-"], stdin=data,
                         reason="crcsum: -: --offset and --length need a regular file")

    def joins(self):
        near = [(1 << 64) - 2, (1 << 64) - 1, 1 << 64, (1 << 64) + 1, (1 << 63) + 7]
        for model in MODELS:
            width = MODELS[model][0]
            rc = lambda: self.rng.getrandbits(width)
            tables = [
                [(4, crc(model, b"1234")), (5, crc(model, b"56789"))],
                [(0, 0), (9, int(CHECK[model], 16)), (0, 0)],
                [(n, rc()) for n in near],
                [((1 << 64) - 1, rc()), ((1 << 64) - 1, rc()), (1, rc())],
                [(MAX128 - 10, rc()), (10, rc())],
                [(MAX128, rc())],
                [(1 + self.rng.getrandbits(self.rng.randrange(1, 127)), rc()) for _ in range(12)],
            ]
            for pairs in tables:
                total, value = join(model, pairs)
                for b64 in (False, True):
                    args = ["-a", model, "--join"] + (["--base64"] if b64 else [])
                    for i, (s, c) in enumerate(pairs):
                        args += [str(s), fmt(model, c, (i % 2 == 1) != b64)]
                    want = "%d %s\n" % (total, fmt(model, value, b64))
                    self.expect("join args %s" % args[:6], args, want)
                    lines = "".join("%d %s\n" % (s, fmt(model, c, b64)) for s, c in pairs)
                    self.expect("join stdin %s %d pairs" % (model, len(pairs)), args[:3] + (["--base64"] if b64 else []),
                                want, stdin=lines.encode())
            # Upper case hex; tabs, rest of line, escaped lines, CR LF, -z.
            c = CHECK[model]
            self.expect("join upper case %s" % model, ["-a", model, "--join", "9", c.upper()],
                        "9 %s\n" % c)
            self.expect("join line forms %s" % model, ["-a", model, "--join"],
                        "18 %s\n" % hexcrc(model, crc(model, b"123456789" * 2)),
                        stdin=("9\t%s  name with  blanks\r\n\\9 %s back\\\\slash\n" % (c, c)).encode())
            self.expect("join -z %s" % model, ["-z", "-a", model, "--join"],
                        "18 %s\0" % hexcrc(model, crc(model, b"123456789" * 2)),
                        stdin=("9 %s a\n b\0009 %s\0" % (c, c)).encode())
        for model in MODELS:
            self.expect_fail("join of no line %s" % model, ["-a", model, "--join"], stdin=b"",
                             reason=r"crcsum: -: no SIZE CRC line")
        # Many lines, past the reader's buffer, of every form, from real chunks.
        data = self.rng.randbytes(300000)
        cuts = sorted(self.rng.randrange(len(data)) for _ in range(4000))
        for model in MODELS:
            lines = []
            for i, (a, b) in enumerate(zip([0] + cuts, cuts + [len(data)])):
                c = crc(model, data[a:b])
                form = i % 5
                text = hexcrc(model, c).upper() if form == 1 else b64crc(model, c) if form == 2 else hexcrc(model, c)
                lines.append(("\\" if form == 3 else "") + "%d%s%s" % (b - a, "\t" if form == 4 else " ", text)
                             + (" name %d\r" % i if form == 0 else ""))
            self.expect("join of %d lines %s" % (len(lines), model), ["-a", model, "--join"],
                        "%d %s\n" % (len(data), hexcrc(model, crc(model, data))),
                        stdin=("\n".join(lines) + "\n").encode())
        self.expect("join of lines longer than a buffer", ["--join"], "18 %s\n" % hexcrc("crc32", crc("crc32", b"123456789" * 2)),
                    stdin=b"9 cbf43926 " + b"x" * 200000 + b"\n9 cbf43926 " + b"y" * 70000)
        # crcsum's own lines, piped back: the whole file's line.
        data = self.write("w", self.rng.randbytes(200000 if self.quick else 3 << 20))
        pieces = [data[:1], data[1:77777], data[77777:77777], data[77777:]]
        names = ["j0", "j\\1", "j2", "j3"]
        if "names" in self.skip:
            names[1] = "j1"
        for n, d in zip(names, pieces):
            self.write(n, d)
        for model in MODELS:
            for b64 in ([], ["--base64"]):
                r = self.run(["-a", model] + b64 + names)
                self.record("lines to join %s %s" % (model, b64), r.status == 0 and r.err == b"" and r.out,
                            "status %d, stdout %r, stderr %r" % (r.status, r.out[:200], r.err[:200]))
                lines = r.out
                self.expect("join of crcsum lines %s %s" % (model, b64), ["-a", model, "--join"] + b64,
                            "%d %s\n" % (len(data), fmt(model, crc(model, data), bool(b64))), stdin=lines)

    def check_mode(self):
        files = {n: self.write(n, self.rng.randbytes(self.rng.randrange(0, 5000))) for n in ("c1", "c2", "c3")}
        plain = lambda model, names: "".join(sum_line(model, files[n], n) for n in names)
        for model in MODELS:
            self.write("list", plain(model, ["c1", "c2", "c3"]).encode())
            self.expect("check OK %s" % model, ["-a", model, "-c", "list"], "c1: OK\nc2: OK\nc3: OK\n")
            self.expect("check OK -j 3 %s" % model, ["-a", model, "-j", "3", "--check", "list"],
                        "c1: OK\nc2: OK\nc3: OK\n")
            self.expect("check stdin %s" % model, ["-a", model, "-c"], "c1: OK\nc2: OK\nc3: OK\n",
                        stdin=plain(model, ["c1", "c2", "c3"]).encode())
            self.expect("check - %s" % model, ["-a", model, "-c", "-", "list"],
                        "c1: OK\nc2: OK\nc3: OK\n" * 2, stdin=plain(model, ["c1", "c2", "c3"]).encode())
            tagged = "".join("%s (%s) = %s\n" % (MODELS[m][2], n, hexcrc(m, crc(m, files[n])))
                             for m, n in zip(MODELS, ("c1", "c2", "c3")))
            self.write("tagged", tagged.encode())
            self.expect("check tagged list, -a %s" % model, ["-a", model, "-c", "tagged"],
                        "c1: OK\nc2: OK\nc3: OK\n")
        good = plain("crc32", ["c1", "c2", "c3"]).split("\n")
        bad_crc = "%d %s c2" % (len(files["c2"]), hexcrc("crc32", crc("crc32", files["c2"]) ^ 1))
        bad_size = "%d %s c3" % (len(files["c3"]) + 1, hexcrc("crc32", crc("crc32", files["c3"])))
        self.write("bad", "\n".join([good[0], bad_crc, bad_size, ""]).encode())
        self.expect("check FAILED", ["-c", "bad"], "c1: OK\nc2: FAILED\nc3: FAILED\n",
                    "crcsum: WARNING: 2 computed checksums did NOT match\n", 1)
        self.expect("check FAILED --quiet", ["-c", "--quiet", "bad"], "c2: FAILED\nc3: FAILED\n",
                    "crcsum: WARNING: 2 computed checksums did NOT match\n", 1)
        self.expect("check FAILED --status", ["-c", "--status", "bad"], "", "", 1)
        self.expect("check OK --status", ["--status", "-c", "tagged"], "", "", 0)
        self.expect("check OK --quiet", ["--quiet", "-c", "tagged"], "", "", 0)
        self.expect("check --strict -w", ["--strict", "-w", "-c", "tagged"], "c1: OK\nc2: OK\nc3: OK\n")
        self.write("one bad", (bad_crc + "\n" + good[0] + "\n").encode())
        self.expect("check one FAILED", ["-c", "one bad"], "c2: FAILED\nc1: OK\n",
                    "crcsum: WARNING: 1 computed checksum did NOT match\n", 1)
        missing = "3 %s gone\n" % hexcrc("crc32", 0x12345678)
        self.write("missing", (good[0] + "\n" + missing).encode())
        self.expect("check missing", ["-c", "missing"], "c1: OK\ngone: FAILED open or read\n",
                    "crcsum: gone: No such file or directory\n"
                    "crcsum: WARNING: 1 listed file could not be read\n", 1)
        self.write("missing2", (missing + missing.replace("gone", "lost") + bad_crc + "\n").encode())
        r = self.run(["-c", "missing2"])
        self.record("check two missing, one FAILED",
                    r.status == 1 and r.out == b"gone: FAILED open or read\nlost: FAILED open or read\nc2: FAILED\n"
                    and sorted(r.err.split(b"\n")) == sorted([
                        b"crcsum: gone: No such file or directory", b"crcsum: lost: No such file or directory",
                        b"crcsum: WARNING: 2 listed files could not be read",
                        b"crcsum: WARNING: 1 computed checksum did NOT match", b""])
                    and r.err.startswith(b"crcsum: gone: No such file or directory\ncrcsum: lost:"), str(r))
        self.expect("check --ignore-missing", ["--ignore-missing", "-c", "missing"], "c1: OK\n")
        self.expect("check missing --status", ["--status", "-c", "missing"], "",
                    "crcsum: gone: No such file or directory\n", 1)
        # --ignore-missing skips a missing file, not one that fails otherwise.
        os.makedirs(self.path("a dir"), exist_ok=True)
        self.write("dir list", (good[0] + "\n3 %s a dir\n" % hexcrc("crc32", 0)).encode())
        self.expect("check --ignore-missing, a directory", ["--ignore-missing", "-c", "dir list"],
                    "c1: OK\na dir: FAILED open or read\n", "crcsum: a dir: %s\n"
                    "crcsum: WARNING: 1 listed file could not be read\n" % os.strerror(errno.EISDIR), 1)
        # A listed size past 2^64 - 1 is no file's size.
        self.write("huge", ("%d %s c1\n" % ((1 << 64) + len(files["c1"]), hexcrc("crc32", crc("crc32", files["c1"])))).encode())
        self.expect("check a size past 2^64 - 1", ["-c", "huge"], "c1: FAILED\n",
                    "crcsum: WARNING: 1 computed checksum did NOT match\n", 1)
        # Lines read across the reader's 64 KiB blocks.
        pair = b"9 cbf43926\n"
        count = (1 << 16) // len(pair) + 50
        total, value = join("crc32", [(9, 0xcbf43926)] * count)
        self.expect("join a line across 64 KiB", ["--join"], "%d %s\n" % (total, hexcrc("crc32", value)),
                    stdin=pair * count)
        good_lines = (1 << 16) // len(pair) - 2
        self.expect_fail("join a bad line across 64 KiB", ["--join"], stdin=pair * good_lines + b"x" * 60 + b"\n",
                         reason="crcsum: line %d: .*" % (good_lines + 1))
        self.write("all missing", missing.encode())
        self.expect_fail("check --ignore-missing, none verified", ["--ignore-missing", "-c", "all missing"],
                         reason="crcsum: all missing: no file was verified")
        if not self.skips("names", "check escaped names"):
            data = self.write("c\n\\", b"abc")
            self.write("esc", sum_line("crc32c", data, "c\n\\").encode()
                       + ("\\CRC32C (c\\n\\\\) = %s\n" % hexcrc("crc32c", crc("crc32c", data))).encode())
            self.expect("check escaped names", ["-a", "crc32c", "-c", "esc"], "\\c\\n\\\\: OK\n" * 2)
        b64 = "".join(sum_line("crc64nvme", files[n], n, True) for n in ("c1", "c2"))
        self.write("b64", b64.encode())
        self.expect("check base64 lines", ["-a", "crc64nvme", "-c", "b64"], "c1: OK\nc2: OK\n")
        self.write("empty", b"")
        self.expect_fail("check an empty list", ["-c", "empty"], reason="crcsum: empty: .*")
        self.expect_fail("check a missing list", ["-c", "no list"],
                         reason="crcsum: no list: No such file or directory")
        self.write("bad second", b"x\n")
        self.expect_fail("check a good list then a bad one", ["-c", "tagged", "bad second"],
                         reason="crcsum: bad second: line 1: .*")
        if not self.skips("names", "check -z"):
            self.write("zlist", sum_line("crc32", files["c1"], "c1").encode()[:-1] + b"\0"
                       + b"3 352441c2 c\n\\\0")
            self.expect("check -z", ["-z", "-c", "zlist"], "c1: OK\0c\n\\: OK\0")
        # Malformed lists: refused whole, nothing checked.
        c1 = good[0]
        for what, text, model, reason in (
                ("garbage", c1 + "\nnot a line\n", "crc32", r"crcsum: bad list: line 2: .*"),
                ("blank line", c1 + "\n\n", "crc32", r"crcsum: bad list: line 2: .*"),
                ("wrong width", c1 + "\n", "crc64nvme", r"crcsum: bad list: line 1: .*crc64nvme.*"),
                ("16 digits for crc32c", "%d %016x c1\n" % (len(files["c1"]), 5), "crc32c",
                 r"crcsum: bad list: line 1: .*crc32c.*"),
                ("part line", "part 1 0 3 %s c1\n" % hexcrc("crc32", 0), "crc32", r"crcsum: bad list: line 1: .*"),
                ("no name", c1.rsplit(" ", 1)[0] + "\n", "crc32", r"crcsum: bad list: line 1: .*"),
                ("bad tag", "CRC16 (c1) = 1234\n", "crc32", r"crcsum: bad list: line 1: .*"),
                ("late garbage", c1 + "\n" + c1 + "\nx y z\n", "crc32", r"crcsum: bad list: line 3: .*")):
            self.write("bad list", text.encode())
            self.expect_fail("malformed -c list: %s" % what, ["-a", model, "-c", "bad list"], reason=reason)

    def usage_and_info(self):
        r = self.run(["--help"])
        self.record("--help", r.status == 0 and r.err == b"" and b"crcsum" in r.out
                    and b"--join" in r.out and r.out.endswith(b"\n"), str(r))
        r = self.run(["--version"])
        first = r.out.split(b"\n")[0].decode(errors="replace")
        m = re.fullmatch(r"crcsum \(chainsum\) (\d+\.\d+\.\d+)", first)
        self.record("--version", r.status == 0 and r.err == b"" and m is not None
                    and (self.version is None or m.group(1) == self.version)
                    and r.out.count(b"\n") >= 2, str(r))
        for args in (["-j", "0", "check"], ["-j", "x", "check"], ["--jobs"], ["--nope"], ["-Q"],
                     ["--part-size", "0", "check"], ["--part-size", "4,0,5", "check"],
                     ["--part-size", "1X", "check"], ["--part-size", "", "check"],
                     ["--offset", "-1", "check"], ["--join", "--part-size", "4", "4", "9be3e0a3"],
                     ["-c", "--part-size", "4", "list"], ["-c", "--tag", "list"],
                     ["--tag", "--part-size", "4", "check"], ["-c", "--offset", "1", "list"],
                     ["--join", "-c"], ["--help=x"], ["--quiet", "check"], ["--status", "check"],
                     ["--ignore-missing", "--join", "9", "cbf43926"], ["-c", "--base64", "list"],
                     ["--join", "-j", "2", "9", "cbf43926"], ["--join", "--tag", "9", "cbf43926"],
                     ["--offset", "18446744073709551616", "check"], ["--st", "-c", "tagged"]):
            self.expect_fail("bad usage %s" % args, args, usage=True)

    def bad_input(self):
        """Every refusal, each with one line and status 1."""
        self.write("check", b"123456789")
        tenth = "340282366920938463463374607431768211456"
        # (what, arguments, the token the line names)
        join_args = [

            ("7 hex digits", ["--join", "9", "cbf4392"], "cbf4392"),
            ("9 hex digits", ["--join", "9", "0cbf43926"], "0cbf43926"),
            ("8 digits for crc64nvme", ["-a", "crc64nvme", "--join", "9", "cbf43926"], "cbf43926"),
            ("16 digits for crc32c", ["-a", "crc32c", "--join", "9", "00000000e3069283"], "00000000e3069283"),
            ("hex alphabet", ["--join", "9", "cbf4392g"], "cbf4392g"),
            ("0x", ["--join", "9", "0xcbf439"], "0xcbf439"),
            ("base64 alphabet", ["--join", "9", "y/Q5J*=="], "y/Q5J*=="),
            ("base64 unpadded", ["--join", "9", "y/Q5Jg"], "y/Q5Jg"),
            ("base64 of 8 bytes for crc32", ["--join", "9", "AAAAAAAAAAA="], "AAAAAAAAAAA="),
            ("base64 of 5 bytes for crc32", ["--join", "9", "AAAAAAA="], "AAAAAAA="),
            ("base64 of 4 bytes for crc64nvme", ["-a", "crc64nvme", "--join", "9", "y/Q5Jg=="], "y/Q5Jg=="),
            ("base64 of 7 bytes for crc64nvme", ["-a", "crc64nvme", "--join", "9", "AAAAAAAAAA=="], "AAAAAAAAAA=="),
            ("size 2^128", ["--join", tenth, "cbf43926"], tenth),
            ("size far past 2^128", ["--join", "9" * 60, "cbf43926"], "9" * 60),
            ("total past 2^128 - 1", ["--join", str(MAX128), "cbf43926", "1", "cbf43926"], ""),
            ("size leading zero", ["--join", "09", "cbf43926"], "09"),
            ("size sign", ["--join", "+9", "cbf43926"], "+9"),
            ("size 0, CRC not 0", ["--join", "0", "cbf43926"], ""),
        ]
        for what, args, token in join_args:
            self.expect_fail("bad input: %s" % what, args, reason="crcsum: .*" + re.escape(token) + ".*")
        # Bad usage.
        for what, args, token in (("unknown model", ["-a", "crc16", "check"], "crc16"),
                                  ("unknown model join", ["--algorithm=sha1", "--join", "9", "cbf43926"], "sha1"),
                                  ("odd count of join arguments", ["--join", "9", "cbf43926", "4"], "--join"),
                                  ("one join argument", ["--join", "9"], "--join")):
            self.expect_fail("bad input: %s" % what, args, usage=True,
                             reason="crcsum: .*" + re.escape(token) + ".*")
        self.expect_fail("odd count names pairs", ["--join", "1"], usage=True,
                         reason=r"crcsum: --join needs SIZE CRC pairs")
        self.expect_fail("size 0 with a CRC reason", ["--join", "0", "00000001"],
                         reason=r"crcsum: .*a size of 0 with a CRC other than 0.*")
        self.expect_fail("wrong CRC names the model", ["-a", "crc64nvme", "--join", "9", "cbf43926"],
                         reason=r"crcsum: .*not a crc64nvme CRC.*")
        ok = "9 cbf43926\n"
        for what, text, n in (
                ("blank line", ok + "\n" + ok, 2),
                ("7 digits", ok + ok + "9 cbf4392\n", 3),
                ("base64 of 8 bytes", "9 AAAAAAAAAAA=\n", 1),
                ("size 2^128", ok + tenth + " cbf43926\n", 2),
                ("total past 2^128 - 1", "%d cbf43926\n1 cbf43926\n" % MAX128, 2),
                ("one field", ok + "9\n", 2),
                ("size 0, CRC not 0", "0 cbf43926\n", 1),
                ("part line", "part 1 0 9 cbf43926 x\n", 1),
                ("composite line", "composite y/Q5Jg==-1 x\n", 1),
                ("NUL in a line", "9 cbf43926\0\n", 1)):
            self.expect_fail("bad join line: %s" % what, ["--join"], stdin=text.encode(),
                             reason=r"crcsum: line %d: .*" % n)
        os.makedirs(self.path("dir"), exist_ok=True)
        if not self.windows:
            d = os.open(self.path("dir"), os.O_RDONLY)
            try:
                self.expect_fail("join of a directory on stdin", ["--join"], stdin=d,
                                 reason="crcsum: -: Is a directory")
            finally:
                os.close(d)
            self.expect_fail("check a list that is a directory", ["-c", "dir"],
                             reason="crcsum: dir: Is a directory")
        # Part sizes that do not add up.
        self.write("12", b"x" * 12)
        self.expect_fail("part sizes short", ["--part-size", "4,4", "12"],
                         reason="crcsum: 12: part sizes add up to 8, the file has 12 bytes")
        self.expect_fail("part sizes long", ["--part-size", "4,4,5", "12"],
                         reason="crcsum: 12: part sizes add up to 13, the file has 12 bytes")
        self.expect_fail("part sizes of a range", ["--offset", "2", "--part-size", "4,4", "12"],
                         reason="crcsum: 12: part sizes add up to 8, the range has 10 bytes")
        # Files that cannot be hashed; the others are printed.
        os.makedirs(self.path("dir"), exist_ok=True)
        reason = "crcsum: dir: Is a directory" if not self.windows else None
        self.expect_fail("a directory", ["dir"], reason=reason)
        self.expect_fail("a directory among files", ["-a", "crc32c", "check", "dir", "check"],
                         reason=reason, out="9 e3069283 check\n9 e3069283 check\n")
        self.expect_fail("a missing file among files", ["check", "gone", "check"],
                         reason="crcsum: gone: No such file or directory",
                         out="9 cbf43926 check\n9 cbf43926 check\n")
        if not self.skips("users", "unreadable file"):
            self.write("secret", b"abc")
            os.chmod(self.path("secret"), 0)
            prefix, env = (), None
            if os.geteuid() == 0:
                prefix = ("setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--")
                # A build for gcov writes its counts where that user may.
                os.makedirs(self.path("gcov"), exist_ok=True)
                os.chmod(self.path("gcov"), 0o777)
                env = dict(os.environ, GCOV_PREFIX=self.path("gcov"))
            if self.run(["check"], prefix=prefix, env=env).out != b"9 cbf43926 check\n":
                # A command in a directory closed to others (a clone in /root).
                self.skipped.append("unreadable file (nobody cannot run the command)")
            else:
                self.expect_fail("unreadable file", ["check", "secret"], prefix=prefix, env=env,
                                 reason="crcsum: secret: Permission denied", out="9 cbf43926 check\n")
        if not self.skips("devices", "/dev/full"):
            with open("/dev/full", "wb") as full:
                # At the end, and midway (more than a buffer of lines).
                for args in (["check"], ["--join", "9", "cbf43926"], ["-c", "tagged"], ["--version"],
                             ["--help"], ["check"] * 3000, ["-c"] + ["tagged"] * 1000):
                    self.expect_fail("/dev/full %s" % args, args, stdout=full,
                                     reason="crcsum: write error: No space left on device")
        if not self.skips("closed", "closed standard output"):
            for args in (["check"], ["--join", "9", "cbf43926"], ["--help"]):
                self.expect_fail("closed standard output %s" % args, args, shell='exec "$@" >&-',
                                 reason="crcsum: write error.*")
        self.gone_reader()
        self.changing_files()

    def gone_reader(self):
        for args in (["check"], ["--join", "9", "cbf43926"]):
            r, w = os.pipe()
            os.close(r)
            try:
                res = self.run(args, stdout=w)
            finally:
                os.close(w)
            if self.windows:
                lines = res.err.split(b"\n")
                ok = res.status == 1 and len(lines) == 2 and lines[0].startswith(b"crcsum: write error")
                self.record("gone reader %s" % args, ok, "expected status 1, one write error line\n  got %s" % res)
            elif not self.skips("sigpipe", "gone reader %s" % args):
                self.record("gone reader %s" % args, res.status == -signal.SIGPIPE and res.err == b"",
                            "expected to be ended by SIGPIPE, silently\n  got %s" % res)

    def changing_files(self):
        if self.shim is None:
            self.skipped.append("changing files (no --shim)")
            return
        size = 1 << 20
        for action in ("change", "shrink", "grow"):
            for jobs in ("1", "4"):
                self.write("moving", self.rng.randbytes(size))
                os.utime(self.path("moving"), (1e9, 1e9))
                env = dict(os.environ, LD_PRELOAD=self.shim, CRCSUM_SHIM_FILE=self.path("moving"),
                           CRCSUM_SHIM_ACTION=action)
                self.expect_fail("file that %ss while read, -j %s" % (action, jobs),
                                 ["-j", jobs, "check", "moving", "check"], env=env,
                                 reason="crcsum: moving: changed while it was read",
                                 out="9 cbf43926 check\n9 cbf43926 check\n")
        # Checked: the file is FAILED open or read.
        data = self.write("moving", self.rng.randbytes(size))
        os.utime(self.path("moving"), (1e9, 1e9))
        self.write("moving list", sum_line("crc32", data, "moving").encode())
        env = dict(os.environ, LD_PRELOAD=self.shim, CRCSUM_SHIM_FILE=self.path("moving"),
                   CRCSUM_SHIM_ACTION="change")
        self.expect("check a file that changes while read", ["-c", "moving list"],
                    "moving: FAILED open or read\n", "crcsum: moving: changed while it was read\n"
                    "crcsum: WARNING: 1 listed file could not be read\n", 1, env=env)
        # The shim leaves the file alone when it is not the one named.
        self.write("still", b"123456789")
        env = dict(os.environ, LD_PRELOAD=self.shim, CRCSUM_SHIM_FILE=self.path("moving"),
                   CRCSUM_SHIM_ACTION="grow")
        self.expect("shim, other file", ["still"], "9 cbf43926 still\n", env=env)
        # No thread starts: the file is read on the main one, the same.
        data = self.write("big", self.rng.randbytes(17 << 20))
        env = dict(os.environ, LD_PRELOAD=self.shim, CRCSUM_SHIM_ACTION="nothread")
        self.expect("no thread starts, -j 4", ["-j", "4", "big"], sum_line("crc32", data, "big"), env=env)
        # Memory exhausted (a limit the parts' list outgrows): one line, not an abort.
        if "memory" not in self.skip:
            self.write("parts", bytes(4 << 20))

            def limit():
                resource.setrlimit(resource.RLIMIT_AS, (200 << 20, 200 << 20))
            self.expect("under a memory limit", ["check"], "9 cbf43926 check\n", preexec_fn=limit)
            self.expect_fail("memory exhausted", ["--part-size", "1", "parts"], preexec_fn=limit,
                             reason="crcsum: memory exhausted")

    def streams(self):
        if not self.skips("fifo", "FIFO"):
            data = self.rng.randbytes(200000)
            os.mkfifo(self.path("fifo"))

            def feed():
                try:
                    with open(self.path("fifo"), "wb") as f:
                        f.write(data)
                except BrokenPipeError:
                    pass
            t = threading.Thread(target=feed)
            t.start()
            self.expect("FIFO", ["-j", "4", "-a", "crc32c", "fifo"], sum_line("crc32c", data, "fifo"))
            # A command that did not read it leaves the writer waiting.
            fd = os.open(self.path("fifo"), os.O_RDONLY | os.O_NONBLOCK)
            t.join(1)
            os.close(fd)
            t.join()
        if not self.skips("devices", "/dev/null, /proc"):
            self.expect("/dev/null", ["/dev/null"], "0 00000000 /dev/null\n")
            with open("/proc/version", "rb") as f:
                version = f.read()
            self.expect("/proc file of size 0", ["-j", "4", "/proc/version"], sum_line("crc32", version, "/proc/version"))
            # Its read fails (nothing is mapped at address 0).
            self.expect_fail("/proc file that fails to read", ["/proc/self/mem"],
                             reason="crcsum: /proc/self/mem: Input/output error")
            for args in (["--help"], ["--version"]):
                with open("/dev/full", "wb") as full:
                    self.expect_fail("%s to /dev/full" % args, args, stdout=full,
                                     reason="crcsum: write error: No space left on device")
        if not self.windows and not self.skips("closed", "closed standard input"):
            self.expect_fail("closed standard input", ["-"], shell='exec "$@" <&-',
                             reason="crcsum: -: Bad file descriptor")

    def wildcards(self):
        if not self.windows:
            return
        self.write("wa", b"123456789")
        self.write("wb", b"1234")
        self.expect("wildcards", ["w?"], "9 cbf43926 wa\n4 9be3e0a3 wb\n")

    def main(self):
        start = time.time()
        print("crcsum_e2e: seed %d, command %s" % (self.seed, " ".join(self.command)), flush=True)
        for part in (self.check_values, self.random_files, self.formats, self.parts, self.ranges,
                     self.joins, self.check_mode, self.usage_and_info, self.bad_input, self.streams,
                     self.wildcards):
            part()
        subprocess.run(["rm", "-rf", self.dir])
        for s in self.skipped:
            print("skipped: %s" % s)
        print("crcsum_e2e: %d passed, %d failed, %d skipped in %.1f s (seed %d)"
              % (self.passed, len(self.failed), len(self.skipped), time.time() - start, self.seed))
        return 1 if self.failed else 0


def main(argv):
    opts = {"target": "posix", "quick": False, "skip": set(), "shim": None, "version": None,
            "seed": random.randrange(1 << 32)}
    try:
        i = argv.index("--")
    except ValueError:
        i = len(argv)
    for a in argv[:i]:
        key, _, value = a.partition("=")
        if key == "--target" and value in ("posix", "windows"):
            opts["target"] = value
        elif a == "--quick":
            opts["quick"] = True
        elif key == "--skip" and value:
            opts["skip"] |= set(value.split(","))
        elif key == "--shim" and value:
            opts["shim"] = os.path.abspath(value)
        elif key == "--version" and value:
            opts["version"] = value
        elif key == "--seed" and value.isdigit():
            opts["seed"] = int(value)
        else:
            i = len(argv)
            break
    # The command runs in another directory: paths in it are made absolute.
    command = [os.path.abspath(w) if "/" in w and os.path.exists(w) else w for w in argv[i + 1:]]
    unknown = opts["skip"] - {"fifo", "devices", "users", "sigpipe", "closed", "names", "memory"}
    if not command or unknown:
        sys.stderr.write(__doc__)
        return 2
    windows = opts["target"] == "windows"
    if windows:
        opts["skip"] |= {"fifo", "devices", "users", "sigpipe", "names"}
        opts["shim"] = None
    self_test()
    return Suite(command, windows, opts["quick"], opts["skip"], opts["shim"], opts["version"],
                 opts["seed"]).main()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
