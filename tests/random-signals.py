#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Sends SIGINT or SIGTERM to each recipe at random moments, in many runs
side by side, and checks every run's end. Each run ends in one of:

- its line, whole, with status 0 and nothing on standard error;
- no line, status 1 and the one message "NAME: stopped by SIGINT" (or
  SIGTERM, the signal sent);
- killed by the signal while python3 itself started, with no output at all
  (the recipe's frame not yet loaded);

and leaves no process (this script is their subreaper: a child it leaves
comes here) and no file in its current directory or its TMPDIR. Anything
else (a traceback, a partial or wrong line, a line with another status, two
messages) is a fault. Prints the counts per recipe; status 1 on a fault.

Usage: random-signals.py [--runs N] [--dask-runs N] [--jobs N] RECIPE...

The recipes run as a user runs them: env -i with PATH (CHAINSUM_DIR, then
/usr/bin:/bin), HOME, LANG=C.UTF-8 and TMPDIR; RECIPE_RUNNER, when set, is
put before the recipe's path (a coverage run). SIGINT is set to its default
for them first: a shell starts `cmd &` with it ignored, and a recipe keeps
an ignored signal ignored. Expected lines come from python3's zlib.
"""
import argparse
import base64
import ctypes
import json
import os
import random
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
EXAMPLES = os.path.join(os.path.dirname(HERE), "examples")
PR_SET_CHILD_SUBREAPER = 36


def crc_line(data):
    return "%d %08x" % (len(data), zlib.crc32(data))


def make_inputs(root):
    """{recipe: (arguments, expected standard output)} on files made in root."""
    rng = random.Random(29)
    # 2,000 parts, most small (the pool and chainsum's calls), some large.
    parts = [os.urandom(rng.randrange(1, 1 << 20) if i % 50 == 0 else rng.randrange(0, 4096)) for i in range(2000)]
    names = []
    for i, part in enumerate(parts):
        names.append(os.path.join(root, "part.%04d" % i))
        with open(names[-1], "wb") as f:
            f.write(part)
    big = os.urandom(192 << 20)
    with open(os.path.join(root, "big"), "wb") as f:
        f.write(big)
    # A listing of 20,000 parts of real bytes, their CRCs from zlib.
    chunks = [os.urandom(rng.randrange(0, 2000)) for _ in range(20000)]
    listing = {"Parts": [{"PartNumber": i + 1, "Size": len(c),
                          "ChecksumCRC32": base64.b64encode(zlib.crc32(c).to_bytes(4, "big")).decode()}
                         for i, c in enumerate(chunks)]}
    with open(os.path.join(root, "listing.json"), "w") as f:
        json.dump(listing, f)
    whole = b"".join(chunks)
    s3_line = crc_line(whole) + "\n" + base64.b64encode(zlib.crc32(whole).to_bytes(4, "big")).decode()
    dask_file = os.path.join(root, "dask.bin")
    with open(dask_file, "wb") as f:
        f.write(big[: 64 << 20])
    return {
        "join-parts": (names, crc_line(b"".join(parts)) + "\n"),
        "parallel-crc32": ([os.path.join(root, "big"), "4"], crc_line(big) + "\n"),
        "s3-crc32": ([os.path.join(root, "listing.json")], s3_line + "\n"),
        "dask-crc32": (["--chunk-size", str(1 << 20), "--jobs", "4", dask_file], crc_line(big[: 64 << 20]) + "\n"),
    }


class Harness:
    def __init__(self, root, runner):
        self.root, self.runner = root, runner
        self.lock = threading.Lock()  # held while a recipe starts, and while looking for leftovers
        self.live = set()  # the recipes' pids, not yet reaped
        self.chainsum_dir = os.path.abspath(os.environ.get("CHAINSUM_DIR", os.path.join(HERE, "..", "build", "release")))
        self.home = os.path.join(root, "home")
        os.mkdir(self.home)

    def run(self, name, args, slot, delay, sig):
        """(status, stdout, stderr, leftovers, seconds from the signal to
        the end or None) of one run, sig sent after delay seconds (None: no
        signal)."""
        cwd, tmp = os.path.join(self.root, "cwd%d" % slot), os.path.join(self.root, "tmp%d" % slot)
        env = {"PATH": self.chainsum_dir + ":/usr/bin:/bin", "HOME": self.home, "LANG": "C.UTF-8", "TMPDIR": tmp}
        out, err = tempfile.TemporaryFile(dir=self.root), tempfile.TemporaryFile(dir=self.root)
        with self.lock:
            p = subprocess.Popen(self.runner + [os.path.join(EXAMPLES, name)] + args, cwd=cwd, env=env,
                                 stdin=subprocess.DEVNULL, stdout=out, stderr=err, close_fds=True)
            self.live.add(p.pid)
        sent = None
        if sig is not None:
            try:
                p.wait(delay)
            except subprocess.TimeoutExpired:
                p.send_signal(sig)
                sent = time.monotonic()
        try:
            status = p.wait(300)
        except subprocess.TimeoutExpired:
            p.kill()
            status = "still running after 300 s"
            p.wait()
        with self.lock:
            self.live.discard(p.pid)
        out.seek(0)
        err.seek(0)
        left = sorted(os.listdir(cwd)) + sorted(os.listdir(tmp))
        for d in (cwd, tmp):
            for entry in os.listdir(d):
                path = os.path.join(d, entry)
                shutil.rmtree(path) if os.path.isdir(path) and not os.path.islink(path) else os.unlink(path)
        took = None if sent is None else time.monotonic() - sent
        return status, out.read().decode("utf-8", "backslashreplace"), err.read().decode("utf-8", "backslashreplace"), left, took

    def strays(self):
        """Processes that came here (their parent ended) and are no recipe
        of ours: stopped and reaped, and returned as "pid command"."""
        found = []
        with self.lock:
            me = str(os.getpid())
            for pid in os.listdir("/proc"):
                if not pid.isdigit() or int(pid) in self.live:
                    continue
                try:
                    with open("/proc/%s/stat" % pid) as f:
                        fields = f.read().rsplit(")", 1)[1].split()
                    with open("/proc/%s/cmdline" % pid, "rb") as f:
                        cmd = f.read().replace(b"\0", b" ").decode("utf-8", "backslashreplace")
                except OSError:
                    continue
                if fields[1] == me:
                    found.append("%s %s" % (pid, cmd[:200]))
                    try:
                        os.kill(int(pid), signal.SIGKILL)
                        os.waitpid(int(pid), 0)
                    except OSError:
                        pass
        return found


def classify(name, status, out, err, left, took, want, sig):
    """"line", "stopped", "early", or a fault's description."""
    if left:
        return "left files: %s" % left
    if status == 0 and out == want and err == "":
        return "line"
    if sig is not None and status == 1 and out == "" and err == "%s: stopped by %s\n" % (name, signal.Signals(sig).name):
        return "stopped"
    if sig is not None and status == -sig and out == "" and err == "":
        return "early"
    return "status %s, stdout %r, stderr %r" % (status, out[:300], err[-1500:])


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--runs", type=int, default=300)
    parser.add_argument("--dask-runs", type=int, default=40)
    parser.add_argument("--jobs", type=int, default=min(12, 2 * len(os.sched_getaffinity(0))))
    parser.add_argument("recipes", nargs="+")
    opts = parser.parse_args()

    # Children left by a recipe come here; the recipes start with INT and
    # TERM at their defaults (a handler of this process's is reset by exec).
    if ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
        sys.exit("random-signals.py: cannot be a subreaper")
    for sig in (signal.SIGINT, signal.SIGTERM):
        signal.signal(sig, signal.default_int_handler)
    runner = os.environ.get("RECIPE_RUNNER", "").split()

    root = tempfile.mkdtemp(prefix="random-signals.")
    faults = []
    try:
        inputs = make_inputs(root)
        harness = Harness(root, runner)
        for slot in range(opts.jobs):
            os.mkdir(os.path.join(root, "cwd%d" % slot))
            os.mkdir(os.path.join(root, "tmp%d" % slot))
        for name in opts.recipes:
            args, want = inputs[name]
            runs = opts.dask_runs if name == "dask-crc32" else opts.runs
            jobs = min(opts.jobs, 4 if name == "dask-crc32" else opts.jobs)
            # The time of a run without a signal, as many at once as below:
            # the signals fall in [0, 1.25 x its median], so some come after
            # the line.
            times = []

            def calibrate(slot):
                start = time.monotonic()
                got = harness.run(name, args, slot, None, None)
                what = classify(name, *got, want, None)
                with lock:
                    times.append(time.monotonic() - start)
                    if what != "line":
                        faults.append("%s without a signal: %s" % (name, what))

            lock = threading.Lock()
            threads = [threading.Thread(target=calibrate, args=(slot,)) for slot in range(jobs)]
            for t in threads:
                t.start()
            for t in threads:
                t.join()
            span = 1.25 * statistics.median(times)
            counts = {"line": 0, "stopped": 0, "early": 0}
            stops = []  # seconds from the signal to the end, of the runs it stopped
            plan = [(random.uniform(0, span), random.choice((signal.SIGINT, signal.SIGTERM))) for _ in range(runs)]

            def worker(slot):
                while True:
                    with lock:
                        if not plan:
                            return
                        delay, sig = plan.pop()
                    got = harness.run(name, args, slot, delay, sig)
                    what = classify(name, *got, want, sig)
                    with lock:
                        if what in counts:
                            counts[what] += 1
                            if what == "stopped":
                                stops.append(got[-1])
                        else:
                            faults.append("%s, %s after %.3f s: %s" % (name, signal.Signals(sig).name, delay, what))

            start = time.monotonic()
            threads = [threading.Thread(target=worker, args=(slot,)) for slot in range(jobs)]
            for t in threads:
                t.start()
            for t in threads:
                t.join()
            strays = harness.strays()
            faults.extend("%s: a process left behind: %s" % (name, s) for s in strays)
            bad = runs - sum(counts.values())
            print("%s: %d runs (a run %.0f ms without a signal, %d at once; signals in the first %.0f ms) in %.1f s: "
                  "%d lines with status 0, %d stopped with one message and status 1, %d ended by the signal "
                  "before python3 had started, %d faults, %d processes left; a stop took %.0f ms at most (median %.0f)"
                  % (name, runs, 1000 * span / 1.25, jobs, 1000 * span, time.monotonic() - start,
                     counts["line"], counts["stopped"], counts["early"], bad, len(strays),
                     1000 * max(stops, default=0), 1000 * statistics.median(stops or [0])), flush=True)
    finally:
        shutil.rmtree(root, ignore_errors=True)
    for f in faults[:40]:
        print("FAULT:", f)
    if len(faults) > 40:
        print("... and %d more faults" % (len(faults) - 40))
    sys.exit(1 if faults else 0)


if __name__ == "__main__":
    main()
