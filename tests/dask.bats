#!/usr/bin/env bats
# SPDX-License-Identifier: MIT
# examples/dask-crc32.py against a real Dask scheduler with three worker
# processes, Debian's nginx, a stand-in HTTP server that misbehaves on
# purpose, and the chainsum in CHAINSUM_DIR (default: build/release). Every
# server listens on 127.0.0.1 and is stopped here. Expected answers come from
# Debian's python3 and its zlib.

bats_require_minimum_version 1.5.0

PY=/usr/bin/python3

# Waits until the command succeeds, at most $1 seconds.
wait_for() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    ((SECONDS < deadline)) || { echo "gave up waiting for: $*" >&2; return 1; }
    sleep 0.1
  done
}

# Starts a server in the background, its output in $SRV/NAME.log, and
# records its process for teardown_file.
start() {
  local name=$1
  shift
  "$@" >"$SRV/$name.log" 2>&1 3>&- &
  echo "$!" >>"$SRV/pids"
}

# True once the scheduler has N workers.
have_workers() {
  "$PY" -c '
import sys
from distributed import Client
with Client(scheduler_file=sys.argv[1], timeout=10) as c:
    c.wait_for_workers(int(sys.argv[2]), timeout=60)' "$SRV/scheduler.json" "$1" >/dev/null 2>&1
}

answers() {
  "$PY" -c '
import sys, urllib.request
urllib.request.urlopen(sys.argv[1], timeout=2).close()' "$1" 2>/dev/null
}

setup_file() {
  local dir
  dir=$(cd "${CHAINSUM_DIR:-$BATS_TEST_DIRNAME/../build/release}" && pwd)
  [ -x "$dir/chainsum" ] || { echo "no chainsum in $dir" >&2; return 1; }
  export PATH="$dir:$PATH"
  export RECIPE="$BATS_TEST_DIRNAME/../examples/dask-crc32.py"
  export DATA="$BATS_FILE_TMPDIR/data" SRV="$BATS_FILE_TMPDIR/servers"
  mkdir "$DATA" "$SRV"
  local size
  for size in 0 1 4097 33554435; do
    head -c "$size" /dev/urandom >"$DATA/$size"
  done
  # An awkward name: a leading dash, a blank, a byte that is not UTF-8.
  cp "$DATA/4097" "$DATA/-4097 b"$'\xff'

  # Worker side of the tests of a worker lost or a file changed mid-run:
  # a read of a file named dies-* kills the worker that makes it, as does the
  # first of a file named dies-once-*; the first read past byte 0 of a file
  # (or URL) named rewritten-* first changes a byte of it and its mtime; a
  # read of a file named slow-* takes a second more (and leaves a mark).
  cat >"$SRV/fixture.py" <<'EOF'
# SPDX-License-Identifier: MIT
import os
import time
import urllib.request

def first(marker):
    try:
        os.close(os.open(marker, os.O_CREAT | os.O_EXCL | os.O_WRONLY))
        return True
    except FileExistsError:
        return False

def trigger(path, offset):
    name = os.path.basename(path)
    if name.startswith("slow-"):
        first(path + ".reading")
        time.sleep(1)
    elif name.startswith("dies-once-"):
        if first(path + ".died"):
            os._exit(1)
    elif name.startswith("dies-"):
        os._exit(1)
    elif name.startswith("rewritten-") and offset > 0 and first(path + ".done"):
        st = os.stat(path)
        with open(path, "r+b") as f:
            byte = f.read(1)[0]
            f.seek(0)
            f.write(bytes([byte ^ 1]))
        # nginx's ETag holds the mtime in seconds.
        os.utime(path, ns=(st.st_atime_ns, st.st_mtime_ns + 2_000_000_000))

# Dask may run a preload more than once in a process: patch once.
preadv = getattr(os.preadv, "untraced", os.preadv)
urlopen = getattr(urllib.request.urlopen, "untraced", urllib.request.urlopen)

def traced_preadv(fd, buffers, offset, *args):
    trigger(os.readlink(f"/proc/self/fd/{fd}"), offset)
    return preadv(fd, buffers, offset, *args)

def traced_urlopen(request, *args, **kwargs):
    offset = int(request.get_header("Range", "bytes=0-").split("=")[1].split("-")[0])
    trigger(os.path.join(os.environ["DATA"], request.full_url.rsplit("/", 1)[1]), offset)
    return urlopen(request, *args, **kwargs)

traced_preadv.untraced, traced_urlopen.untraced = preadv, urlopen
os.preadv, urllib.request.urlopen = traced_preadv, traced_urlopen
EOF

  # A server of DATA that answers the Range request for bytes from 1000
  # wrongly, in the way its first path segment names, and the others rightly.
  cat >"$SRV/standin.py" <<'EOF'
# SPDX-License-Identifier: MIT
import http.server, os, re, sys

class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    etags = 0

    def log_message(self, *args):
        pass

    def do_GET(self):
        mode, _, name = self.path.lstrip("/").partition("/")
        with open(os.path.join(os.environ["DATA"], name), "rb") as f:
            data = f.read()
        m = re.fullmatch(r"bytes=(\d+)-(\d+)", self.headers.get("Range", ""))
        first, last = int(m[1]), min(int(m[2]), len(data) - 1)
        bad = first == 1000
        body, total, length = data[first:last + 1], str(len(data)), None
        headers = {"ETag": '"1"', "Last-Modified": "Tue, 22 Dec 2026 09:00:00 GMT"}
        if mode == "no-validators":
            headers = {}
        elif mode == "unknown-size":
            total = "*"
        elif mode == "gzip":
            headers["Content-Encoding"] = "gzip"
        elif mode == "etag-changes" and bad:  # and If-Match ignored
            Handler.etags += 1
            headers["ETag"] = f'"{Handler.etags + 1}"'
        elif mode == "size-changes" and bad:
            total = str(len(data) + 1)
        elif mode == "wrong-range" and bad:
            first, last, body = first - 1, last - 1, data[first - 1:last]
        elif mode == "short" and bad:
            length = len(body)
            body = body[:-1]
        elif mode == "long" and bad:
            length = -1
            body += b"x"
        if mode == "ignores-range" and bad:
            self.send_response(200)
        elif mode == "fails" and bad:
            self.send_response(500)
            body = b""
        else:
            self.send_response(206)
            self.send_header("Content-Range", f"bytes {first}-{last}/{total}")
        for k, v in headers.items():
            self.send_header(k, v)
        if length != -1:
            self.send_header("Content-Length", str(length if length is not None else len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(body)
        self.close_connection = True

server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
with open(sys.argv[1] + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
os.rename(sys.argv[1] + ".tmp", sys.argv[1])
server.serve_forever()
EOF

  start standin "$PY" "$SRV/standin.py" "$SRV/standin.port"
  start scheduler /usr/bin/dask scheduler --host 127.0.0.1 --port 0 --dashboard-address 127.0.0.1:0 --scheduler-file "$SRV/scheduler.json"
  wait_for 30 test -s "$SRV/scheduler.json"
  local i
  for i in 1 2 3; do
    mkdir "$SRV/worker$i"
    start "worker$i" /usr/bin/dask worker --nthreads 1 --host 127.0.0.1 --no-dashboard \
      --local-directory "$SRV/worker$i" --preload "$SRV/fixture.py" --scheduler-file "$SRV/scheduler.json"
  done
  SCHEDULER=$("$PY" -c 'import json, sys; print(json.load(open(sys.argv[1]))["address"])' "$SRV/scheduler.json")
  export SCHEDULER

  # nginx, as a user runs it: from a configuration of its own, in the
  # foreground. The port is one that was free a moment ago; another try
  # takes another.
  mkdir "$SRV/nginx"
  local port
  for _ in 1 2 3; do
    port=$("$PY" -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    cat >"$SRV/nginx/nginx.conf" <<EOF
user $(id -un) $(id -gn);
worker_processes 2;
daemon off;
pid $SRV/nginx/nginx.pid;
error_log $SRV/nginx/error.log;
events { worker_connections 256; }
http {
  access_log off;
  client_body_temp_path $SRV/nginx/body;
  proxy_temp_path $SRV/nginx/proxy;
  fastcgi_temp_path $SRV/nginx/fastcgi;
  uwsgi_temp_path $SRV/nginx/uwsgi;
  scgi_temp_path $SRV/nginx/scgi;
  server {
    listen 127.0.0.1:$port;
    root $DATA;
    location /no-ranges/ { alias $DATA/; max_ranges 0; }
  }
}
EOF
    start nginx /usr/sbin/nginx -e "$SRV/nginx/error.log" -p "$SRV/nginx" -c "$SRV/nginx/nginx.conf"
    if wait_for 10 answers "http://127.0.0.1:$port/1"; then
      break
    fi
  done
  answers "http://127.0.0.1:$port/1" || { echo "nginx did not start: $(cat "$SRV/nginx.log")" >&2; return 1; }
  export URL="http://127.0.0.1:$port"
  wait_for 10 test -s "$SRV/standin.port"
  STANDIN="http://127.0.0.1:$(<"$SRV/standin.port")"
  export STANDIN
  have_workers 3
}

teardown_file() {
  local pid
  [ -f "$SRV/pids" ] || return 0
  while read -r pid; do
    kill "$pid" 2>/dev/null || true
  done <"$SRV/pids"
  while read -r pid; do
    wait_for 20 eval "! kill -0 $pid 2>/dev/null" || kill -9 "$pid" 2>/dev/null || true
  done <"$SRV/pids"
}

setup() {
  # Each test runs in an empty directory, which must stay empty.
  WORK="$BATS_TEST_TMPDIR/cwd"
  mkdir "$WORK"
  cd "$WORK" || return
}

teardown() {
  [ -z "$(ls -A "$WORK")" ] || { echo "left in the current directory: $(ls -A "$WORK")"; return 1; }
}

# "SIZE crc" of the file, by python3's zlib over all of it.
reference() {
  "$PY" -c '
import sys, zlib
crc = size = 0
with open(sys.argv[1], "rb") as f:
    for block in iter(lambda: f.read(1 << 20), b""):
        crc = zlib.crc32(block, crc)
        size += len(block)
print(size, "%08x" % crc)' "$1"
}

# The URL of a file of DATA on the server, its name percent-encoded.
url_of() {
  "$PY" -c 'import os, sys, urllib.parse; print(sys.argv[1] + "/" + urllib.parse.quote(os.fsencode(sys.argv[2])))' "$1" "$2"
}

# Runs the recipe and checks its line against the reference for FILE.
gives() {
  local file=$1
  shift
  run --separate-stderr "$PY" "$RECIPE" "$@"
  [ "$status" -eq 0 ] && [ "$output" = "$(reference "$file")" ] && [ -z "$stderr" ] ||
    { echo "$*: status $status, stdout: $output, stderr: $stderr, want: $(reference "$file")"; return 1; }
}

# Runs the recipe and checks that it failed with status 1, nothing on
# standard output and a standard error that contains the given text.
fails_with() {
  local text=$1
  shift
  run --separate-stderr "$PY" "$RECIPE" "$@"
  [ "$status" -eq 1 ] && [ -z "$output" ] && [[ $stderr == *"$text"* ]] ||
    { echo "$*: status $status / stdout: $output / stderr: $stderr / want: $text"; return 1; }
}

@test "paths and URLs on the cluster, every size" {
  # Chunk sizes: the default, one that divides the size, others that do not.
  local cases=(
    "0|" "0|1" "1|" "1|1" "4097|" "4097|1000" "4097|4097" "4097|4096"
    "-4097 b"$'\xff'"|1000" "33554435|" "33554435|3000000" "33554435|33554432"
  )
  local c name chunk
  for c in "${cases[@]}"; do
    name=${c%|*} chunk=${c##*|}
    gives "$DATA/$name" --scheduler "$SCHEDULER" ${chunk:+--chunk-size "$chunk"} -- "$DATA/$name"
    gives "$DATA/$name" --scheduler "$SCHEDULER" ${chunk:+--chunk-size "$chunk"} "$(url_of "$URL" "$name")"
  done
  # A relative path is the client's.
  cd "$DATA"
  gives "$DATA/4097" --scheduler "$SCHEDULER" --chunk-size 1000 4097
  cd "$WORK"
}

@test "the embedded default cluster" {
  # Its workers' scratch space goes with it.
  local tmp=$BATS_TEST_TMPDIR/tmp
  mkdir "$tmp"
  TMPDIR=$tmp gives "$DATA/4097" "$DATA/4097"
  TMPDIR=$tmp gives "$DATA/33554435" --chunk-size 4194304 "$DATA/33554435"
  TMPDIR=$tmp gives "$DATA/33554435" --chunk-size 4194304 "$URL/33554435"
  TMPDIR=$tmp gives "$DATA/0" "$URL/0"
  [ -z "$(ls -A "$tmp")" ] || { echo "left in TMPDIR: $(ls -A "$tmp")"; return 1; }
}

@test "ranges past one command line: chainsum in batches" {
  # A shim that counts the calls, and an argument space of 128 KiB, most of
  # it taken by the environment.
  local shim=$BATS_TEST_TMPDIR/shim
  mkdir "$shim"
  printf '#!/bin/sh\necho >>"%s/calls"\nexec "%s" "$@"\n' "$shim" "$(command -v chainsum)" >"$shim/chainsum"
  chmod +x "$shim/chainsum"
  local filler
  filler=$(head -c 120000 /dev/zero | tr '\0' x)
  ulimit -s 512
  FILLER=$filler PATH="$shim:$PATH" gives "$DATA/4097" --scheduler "$SCHEDULER" --chunk-size 7 "$DATA/4097"
  local calls
  calls=$(wc -l <"$shim/calls")
  ((calls >= 3)) || { echo "chainsum ran $calls times"; return 1; }
}

@test "a server that ignores Range, a missing URL, a misbehaving server" {
  fails_with "the server ignores Range" --scheduler "$SCHEDULER" "$URL/no-ranges/4097"
  fails_with "the server ignores Range" "$URL/no-ranges/1"
  fails_with "HTTP 404" --scheduler "$SCHEDULER" "$URL/none"
  fails_with "HTTP 404" "$URL/none"
  fails_with "Connection refused" --scheduler "$SCHEDULER" "http://127.0.0.1:1/4097"
  # What may hold credentials, a query or a user, stays out of messages.
  fails_with "HTTP 404 Not Found" --scheduler "$SCHEDULER" "$URL/none?X-Signature=s3cret"
  [[ $stderr != *s3cret* ]]
  fails_with "a user in the URL is not supported" "http://user:s3cret@${URL#http://}/4097"
  [[ $stderr != *s3cret* ]]
  gives "$DATA/4097" --scheduler "$SCHEDULER" "$URL/4097?X-Signature=s3cret"
  local cases=(
    "ignores-range|the server ignores Range"
    "fails|HTTP 500"
    "no-validators|no ETag and no Last-Modified"
    "unknown-size|Content-Range 'bytes 0-0/*'"
    "gzip|Content-Encoding gzip"
    "etag-changes|changed while it was read"
    "size-changes|Content-Range 'bytes 1000-1999/4098'"
    "wrong-range|Content-Range 'bytes 999-1998/4097' where 'bytes 1000-1999/4097'"
    "short|999 bytes of the 1000 of range 1000-1999"
    "long|more than the 1000 bytes"
  )
  local c
  for c in "${cases[@]}"; do
    fails_with "${c#*|}" --scheduler "$SCHEDULER" --chunk-size 1000 "$STANDIN/${c%%|*}/4097"
  done
  # The stand-in's right answers.
  gives "$DATA/4097" --scheduler "$SCHEDULER" --chunk-size 999 "$STANDIN/etag-changes/4097"
}

@test "a source that is not a regular file, or whose size lies" {
  local s
  for s in "--scheduler $SCHEDULER" ""; do
    # shellcheck disable=SC2086 # the option and its value, or nothing
    {
      fails_with "No such file or directory" $s "$DATA/none"
      fails_with "not a regular file" $s "$DATA"
      fails_with "not a regular file" $s /dev/null
      fails_with "holds more bytes than its size (0) says" $s /proc/self/status
    }
  done
  mkfifo "$BATS_TEST_TMPDIR/fifo"
  fails_with "not a regular file" --scheduler "$SCHEDULER" "$BATS_TEST_TMPDIR/fifo"
  fails_with "only http:// and https:// URLs" s3://bucket/key
}

@test "a file or an object rewritten between ranges" {
  cp "$DATA/33554435" "$DATA/rewritten-path"
  fails_with "changed while it was read" --scheduler "$SCHEDULER" --chunk-size 1048576 "$DATA/rewritten-path"
  cp "$DATA/33554435" "$DATA/rewritten-url"
  fails_with "changed while it was read" --scheduler "$SCHEDULER" --chunk-size 1048576 "$URL/rewritten-url"
  [ -e "$DATA/rewritten-path.done" ] && [ -e "$DATA/rewritten-url.done" ]
}

@test "a lost worker: the range runs again, or the run fails" {
  cp "$DATA/4097" "$DATA/dies-once-4097"
  gives "$DATA/4097" --scheduler "$SCHEDULER" --chunk-size 1000 "$DATA/dies-once-4097"
  [ -e "$DATA/dies-once-4097.died" ]
  have_workers 3
  # Every worker that reads this file dies, until the scheduler gives up.
  cp "$DATA/4097" "$DATA/dies-4097"
  fails_with "lost the workers that ran a range" --scheduler "$SCHEDULER" "$DATA/dies-4097"
  have_workers 3
}

@test "a lost scheduler" {
  # A cluster of its own, since this test stops its scheduler.
  local own=$BATS_TEST_TMPDIR/cluster pids=() pid
  mkdir "$own"
  /usr/bin/dask scheduler --host 127.0.0.1 --port 0 --dashboard-address 127.0.0.1:0 \
    --scheduler-file "$own/scheduler.json" >"$own/scheduler.log" 2>&1 3>&- &
  pids+=("$!")
  wait_for 30 test -s "$own/scheduler.json"
  /usr/bin/dask worker --nthreads 1 --host 127.0.0.1 --no-dashboard --local-directory "$own" \
    --preload "$SRV/fixture.py" --scheduler-file "$own/scheduler.json" >"$own/worker.log" 2>&1 3>&- &
  pids+=("$!")
  cp "$DATA/4097" "$DATA/slow-4097"
  "$PY" "$RECIPE" --scheduler "$("$PY" -c 'import json, sys; print(json.load(open(sys.argv[1]))["address"])' "$own/scheduler.json")" --chunk-size 1000 "$DATA/slow-4097" \
    >"$own/out" 2>"$own/err" 3>&- &
  local recipe=$! status=0
  wait_for 60 test -e "$DATA/slow-4097.reading"
  kill "${pids[0]}"
  wait "$recipe" || status=$?
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait_for 20 eval "! kill -0 $pid 2>/dev/null"
  done
  [ "$status" -eq 1 ] && [ ! -s "$own/out" ] && grep -q "lost the scheduler" "$own/err" ||
    { echo "status $status: $(cat "$own/out" "$own/err")"; return 1; }
}

@test "bad chunk sizes and wrong calls" {
  local c
  for c in 0 -1 x 1.5 "" 08 " 8" 1e3 9223372036854775808 99999999999999999999; do
    fails_with "chunk size must be a whole number of bytes" --chunk-size="$c" --scheduler "$SCHEDULER" "$DATA/1"
  done
  fails_with "usage: dask-crc32.py [-h] [--scheduler ADDRESS] [--chunk-size BYTES] SOURCE"
  fails_with "the following arguments are required: SOURCE"
  fails_with "unrecognized arguments: --bogus" "$DATA/1" --bogus
  fails_with "unrecognized arguments: $DATA/1" "$DATA/1" "$DATA/1"
  fails_with "expected one argument" "$DATA/1" --chunk-size
}

@test "no chainsum, a chainsum that fails, an output that cannot be written" {
  local bin=$BATS_TEST_TMPDIR/bin
  mkdir "$bin"
  run --separate-stderr env PATH="$bin" "$PY" "$RECIPE" "$DATA/1"
  [ "$status" -eq 1 ] && [ -z "$output" ] && [[ $stderr == *"chainsum not found on PATH"* ]] ||
    { echo "status $status, $output $stderr"; return 1; }
  printf '#!/bin/sh\necho "chainsum: broken" >&2\nexit 1\n' >"$bin/chainsum"
  chmod +x "$bin/chainsum"
  PATH="$bin:$PATH" fails_with "chainsum failed (status 1): chainsum: broken" --scheduler "$SCHEDULER" "$DATA/1"
  run --separate-stderr bash -c '"$0" "$1" --scheduler "$2" "$3" >/dev/full' "$PY" "$RECIPE" "$SCHEDULER" "$DATA/1"
  [ "$status" -eq 1 ] && [[ $stderr == *"No space left on device"* ]] || { echo "status $status, $stderr"; return 1; }
}

@test "progress on standard error when it is a terminal" {
  run script -q -e -c "$(printf '%q ' "$PY" "$RECIPE" --scheduler "$SCHEDULER" --chunk-size 1000 "$DATA/4097")" /dev/null
  [ "$status" -eq 0 ]
  [[ $output == *"dask-crc32.py: 5/5 ranges (100%)"* ]]
  [[ $output == *"$(reference "$DATA/4097")"* ]]
}

@test "a signal ends the run, the embedded cluster with it" {
  cp "$DATA/33554435" "$DATA/slow-32m"
  local log=$BATS_TEST_TMPDIR
  mkdir "$log/tmp"
  TMPDIR=$log/tmp DASK_DISTRIBUTED__WORKER__PRELOAD="[\"$SRV/fixture.py\"]" \
    "$PY" "$RECIPE" --chunk-size 1048576 "$DATA/slow-32m" >"$log/out" 2>"$log/err" 3>&- &
  local pid=$! children=() status=0
  # Mid-run: a worker is reading. The workers are the recipe's children.
  wait_for 30 test -e "$DATA/slow-32m.reading"
  read -r -a children < <(cat /proc/"$pid"/task/*/children; echo)
  ((${#children[@]} >= 1))
  kill -TERM "$pid"
  wait "$pid" || status=$?
  [ "$status" -eq 1 ] || { echo "status $status: $(cat "$log/out" "$log/err")"; return 1; }
  [ ! -s "$log/out" ]
  grep -q "stopped by SIGTERM" "$log/err"
  local child
  for child in "${children[@]}"; do
    wait_for 20 eval "! kill -0 $child 2>/dev/null"
  done
  [ -z "$(ls -A "$log/tmp")" ] || { echo "left in TMPDIR: $(ls -A "$log/tmp")"; return 1; }
}
