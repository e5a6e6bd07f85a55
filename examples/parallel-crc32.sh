#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Usage: parallel-crc32.sh FILE [JOBS]
# Prints "SIZE crc" for FILE, as chainsum prints it. The file is cut into JOBS
# byte ranges (default: the processors this process may run on), each range
# is read in place and hashed by a process of its own (python3's os.pread and
# zlib.crc32), all at once, and chainsum joins the ranges' CRC-32s. No pipe
# carries the data and no copy of it is made.
# FILE is always a file name ("-" is the file named "-"), and must be a
# regular file whose size the file system reports: one that is shorter or
# longer than its size, or that changes while it is read, is an error.
# Needs chainsum and python3 on PATH.
set -euo pipefail

me=${0##*/}
fail() {
  printf '%s: %s\n' "$me" "$1" >&2
  exit 1
}
(($# == 1 || $# == 2)) || fail "Usage: $me FILE [JOBS]"
file=$1
jobs=${2-0}
if (($# == 2)); then
  if ! [[ $jobs =~ ^[1-9][0-9]{0,3}$ ]] || ((jobs > 1024)); then
    fail "JOBS must be a whole number from 1 to 1024, not '$jobs'"
  fi
fi
for tool in chainsum python3; do
  command -v "$tool" >/dev/null || fail "$tool not found on PATH"
done

# The script's own standard error, for a signal that arrives while a
# command's is redirected.
exec 3>&2
tmp=$(mktemp -d)
reader=
# On INT, TERM or HUP: stop the reader (it stops its own children), remove the
# temporary files, then fail with a message and status 1.
on_signal() {
  trap - "$1"
  if [[ -n $reader ]]; then
    kill -TERM "$reader" 2>/dev/null || true
    wait "$reader" 2>/dev/null || true
  fi
  rm -rf -- "$tmp"
  fail "stopped by SIG$1" 2>&3
}
trap 'rm -rf -- "$tmp"' EXIT
for sig in INT TERM HUP; do
  # shellcheck disable=SC2064 # the signal's name, now
  trap "on_signal $sig" "$sig"
done

# The reader opens FILE once and checks everything on that descriptor: a
# regular file (opened without blocking, so a FIFO cannot hang it), each
# range read to its full length, nothing past the last range, and the same
# size, modification and change times after the reading as before. It
# prints one line "LENGTH crc" per range, in order, or one message on
# standard error and status 1. A signal stops it and every child it forked.
# shellcheck disable=SC2016 # python's code, not the shell's
program='
import os, signal, stat, sys, zlib

name, jobs = sys.argv[1], int(sys.argv[2])
SIGNALS = {signal.SIGINT, signal.SIGTERM, signal.SIGHUP}
parent = os.getpid()
children = []


def fail(message):
    sys.stderr.write("parallel-crc32.sh: %s: %s\n" % (name, message))
    sys.exit(1)


def on_signal(sig, frame):
    if os.getpid() == parent:
        for pid in children:
            try:
                os.kill(pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
    signal.signal(sig, signal.SIG_DFL)
    os.kill(os.getpid(), sig)


for sig in SIGNALS:
    signal.signal(sig, on_signal)

try:
    fd = os.open(name, os.O_RDONLY | os.O_NONBLOCK | os.O_NOCTTY)
    before = os.fstat(fd)
except OSError as e:
    fail(e.strerror)
if not stat.S_ISREG(before.st_mode):
    fail("not a regular file")
size = before.st_size
if jobs == 0:
    jobs = min(len(os.sched_getaffinity(0)), 1024)
jobs = max(1, min(jobs, size))

BLOCK = 1 << 20
pipes = []
start = 0
for i in range(jobs):
    length = size // jobs + (i < size % jobs)
    signal.pthread_sigmask(signal.SIG_BLOCK, SIGNALS)
    try:
        r, w = os.pipe()
        pid = os.fork()
    except OSError as e:
        for pid in children:
            os.kill(pid, signal.SIGTERM)
        fail("cannot start a reader: %s" % e.strerror)
    if pid == 0:
        for sig in SIGNALS:
            signal.signal(sig, signal.SIG_DFL)
        signal.pthread_sigmask(signal.SIG_UNBLOCK, SIGNALS)
        try:
            crc, pos, end = 0, start, start + length
            while pos < end:
                block = os.pread(fd, min(BLOCK, end - pos), pos)
                if not block:
                    break
                crc = zlib.crc32(block, crc)
                pos += len(block)
            os.write(w, b"%d %08x" % (pos - start, crc))
            os._exit(0)
        except OSError as e:
            sys.stderr.write("parallel-crc32.sh: %s: %s\n" % (name, e.strerror))
        finally:
            os._exit(1)
    children.append(pid)
    signal.pthread_sigmask(signal.SIG_UNBLOCK, SIGNALS)
    os.close(w)
    pipes.append((pid, r, length))
    start += length

lines, error = [], None
for pid, r, length in pipes:
    answer = b""
    while True:
        chunk = os.read(r, 64)
        if not chunk:
            break
        answer += chunk
    _, status = os.waitpid(pid, 0)
    if status != 0 or not answer:
        error = error or "cannot read it"
    elif int(answer.split()[0]) != length:
        error = error or ("fewer bytes than its size says: it shrank while it "
                          "was read, or its file system does not report its "
                          "size (as /sys does)")
    lines.append(answer.decode())
if error:
    fail(error)
try:
    extra = os.pread(fd, 1, size)
    after = os.fstat(fd)
except OSError as e:
    fail(e.strerror)
if extra:
    fail("more bytes than its size says: it grew while it was read, or its "
         "file system does not report its size (as /proc does)")
if ((after.st_size, after.st_mtime_ns, after.st_ctime_ns)
        != (before.st_size, before.st_mtime_ns, before.st_ctime_ns)):
    fail("changed while it was read")
print("\n".join(lines))
'
python3 -I -c "$program" "$file" "$jobs" >"$tmp/ranges" &
reader=$!
status=0
wait "$reader" || status=$?
reader=
# Status 1: the reader has written its message.
((status == 0)) || { ((status == 1)) && exit 1; fail "python3 failed (status $status)"; }

args=()
while read -r length crc; do
  [[ $length =~ ^(0|[1-9][0-9]*)$ && $crc =~ ^[0-9a-f]{8}$ ]] || fail "unexpected output from python3"
  args+=("$length" "$crc")
done <"$tmp/ranges"
((${#args[@]} > 0)) || fail "unexpected output from python3"
line=$(chainsum "${args[@]}") || fail "chainsum failed"
[[ $line =~ ^(0|[1-9][0-9]*)\ [0-9a-f]{8}$ ]] || fail "unexpected output from chainsum"
printf '%s\n' "$line"
