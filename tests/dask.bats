#!/usr/bin/env bats
# SPDX-License-Identifier: MIT
# examples/dask-crc32 against a real Dask scheduler with three worker
# processes (started in directories of their own, where chainsum_recipes cannot
# be imported), Debian's nginx, a stand-in HTTP server that misbehaves on
# purpose, and the embedded default, with the chainsum in CHAINSUM_DIR
# (default: build/release). The recipe runs as a user runs it (see
# tests/recipes.bash): under env -i with PATH, HOME, LANG=C.UTF-8 and a
# TMPDIR of each test's own only, and Debian's /usr/bin/python3.
# RECIPE_RUNNER, when set (a coverage run, say), is put before the recipe's
# path, as words. Every server listens on 127.0.0.1 and is stopped here.
# Expected answers come from python3's zlib over the bytes the test made.

# Each test sets USER_PATH and USER_VARS anew in setup, and changes them
# for itself alone.
# shellcheck disable=SC2030,SC2031

bats_require_minimum_version 1.5.0
load recipes

NAME=dask-crc32

setup_file() {
  recipes_setup_file
  export SRV="$BATS_FILE_TMPDIR/servers"
  mkdir "$SRV"
  local size
  for size in 2097152 33554435; do
    head -c "$size" /dev/urandom >"$DATA/$size"
  done
  # An awkward name: a leading dash, a blank, a byte that is not UTF-8.
  cp "$DATA/4097" "$DATA/-4097 b"$'\xff'

  # Worker side of the tests of a worker lost, a file changed or swapped
  # mid-run: a read of a file named dies-* kills the worker that makes it;
  # a read past byte 1 MiB of a file named dies-once-* waits (at most 30 s)
  # for $SRV/kill, and the first such read marks $SRV/killing and then kills
  # its worker;
  # the first read past byte 0 of a file (or URL) named rewritten-* first
  # changes a byte of it and its mtime, of one named swapped-* puts a FIFO
  # in its place, of shrinks-* cuts it there, of grows-* adds a byte; a read
  # of raises-* raises a ValueError, of eio-* an EIO; a read of a file named
  # slow-* takes a second more (and leaves a mark). With SLOW_START set, a
  # worker's start marks that file and takes 2 s more. The workers are the
  # suite's, or the embedded cluster's threads (the preload then runs in the
  # recipe's process).
  cat >"$SRV/fixture.py" <<'EOF'
# SPDX-License-Identifier: MIT
import os
import time
import urllib.request

SRV = os.path.join(os.path.dirname(os.environ["DATA"]), "servers")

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
        if offset < 1 << 20:
            return
        dies = first(path + ".died")
        if dies:
            first(os.path.join(SRV, "killing"))
        for _ in range(300):
            if os.path.exists(os.path.join(SRV, "kill")):
                break
            time.sleep(0.1)
        if dies:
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
    elif name.startswith("swapped-") and offset > 0 and first(path + ".done"):
        os.mkfifo(path + ".fifo")
        os.rename(path + ".fifo", path)
    elif name.startswith("shrinks-") and offset > 0 and first(path + ".done"):
        os.truncate(path, offset)
    elif name.startswith("grows-") and offset > 0 and first(path + ".done"):
        with open(path, "ab") as f:
            f.write(b"x")
    elif name.startswith("raises-"):
        raise ValueError("a fault of the fixture")
    elif name.startswith("eio-"):
        raise OSError(5, "Input/output error")

# Dask may run a preload more than once in a process: patch once.
preadv = getattr(os.preadv, "untraced", os.preadv)
urlopen = getattr(urllib.request.urlopen, "untraced", urllib.request.urlopen)

def traced_preadv(fd, buffers, offset, *args):
    trigger(os.readlink(f"/proc/self/fd/{fd}"), offset)
    return preadv(fd, buffers, offset, *args)

def traced_urlopen(request, *args, **kwargs):
    offset = int(request.get_header("Range", "bytes=0-").split("=")[1].split("-")[0])
    trigger(os.path.join(os.environ["DATA"], request.full_url.split("?")[0].rsplit("/", 1)[1]), offset)
    return urlopen(request, *args, **kwargs)

traced_preadv.untraced, traced_urlopen.untraced = preadv, urlopen
os.preadv, urllib.request.urlopen = traced_preadv, traced_urlopen

if os.environ.get("SLOW_START") and first(os.environ["SLOW_START"]):
    time.sleep(2)
EOF

  # A server of DATA that answers the Range request for bytes from 1000
  # wrongly, in the way its first path segment names, and the others rightly
  # (a query aside).
  cat >"$SRV/standin.py" <<'EOF'
# SPDX-License-Identifier: MIT
import http.server, os, re, socket, struct, sys, time

class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    etags = 0

    def log_message(self, *args):
        pass

    def do_GET(self):
        mode, _, name = self.path.split("?")[0].lstrip("/").partition("/")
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
        elif mode == "stalls" and bad:
            time.sleep(60)
        elif mode == "hangs-up" and bad:
            self.close_connection = True
            return
        elif mode == "bad-length" and bad:
            length = len(body) + 5
        elif mode == "huge" and first == 0:
            total = str(1 << 63)
        elif mode == "precondition" and bad:
            self.send_response(412)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        elif mode == "zero-total" and first == 0:
            total = "0"
        elif mode == "blank-length":
            length = f"{len(body)}  "
        elif mode == "empty-200" and first == 0:
            self.send_response(200)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        elif mode == "bad-status" and bad:
            self.wfile.write(b"HTTP/1.1 2x6 Partial\r\n\r\n")
            self.close_connection = True
            return
        elif mode == "long-header" and bad:
            headers["X-Filler"] = "x" * 70000
        elif mode == "escapes" and bad:
            self.send_response(500, "\x1b[31mBroken\x07")
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        elif mode == "chunked-cut" and bad:
            self.send_response(206)
            self.send_header("Content-Range", f"bytes {first}-{last}/{total}")
            for k, v in headers.items():
                self.send_header(k, v)
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            self.wfile.write(b"%x\r\n%s\r\n3e8\r\nabc" % (100, body[:100]))
            self.close_connection = True
            return
        elif mode == "weak-etag":
            headers["ETag"] = 'W/"1"'
            if bad and self.headers.get("If-Unmodified-Since") != headers["Last-Modified"]:
                self.send_response(400)  # the check a weak ETag calls for is missing
                self.end_headers()
                return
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
            self.send_header("Content-Length", str(length) if length is not None else str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        if mode == "resets" and bad:  # half the body, then a reset
            self.wfile.write(body[:500])
            self.wfile.flush()
            self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            self.connection.close()
            return
        self.wfile.write(body)
        self.close_connection = True

server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
with open(sys.argv[1] + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
os.rename(sys.argv[1] + ".tmp", sys.argv[1])
server.serve_forever()
EOF

  serve standin "$PY" "$SRV/standin.py" "$SRV/standin.port"
  serve scheduler /usr/bin/dask scheduler --host 127.0.0.1 --port 0 --dashboard-address 127.0.0.1:0 --scheduler-file "$SRV/scheduler.json"
  wait_until 30 test -s "$SRV/scheduler.json"
  # The workers, as on hosts of their own: each in a directory of its own,
  # in an environment without this checkout, where chainsum_recipes cannot be
  # imported (a test checks), so the tasks must carry its code.
  local i
  for i in 1 2 3; do
    mkdir "$SRV/worker$i"
    (cd "$SRV/worker$i" && serve "worker$i" env -i PATH=/usr/bin:/bin HOME="$SRV/worker$i" LANG=C.UTF-8 DATA="$DATA" \
      /usr/bin/dask worker --nthreads 2 --host 127.0.0.1 --no-dashboard \
      --local-directory "$SRV/worker$i" --preload "$SRV/fixture.py" --scheduler-file "$SRV/scheduler.json")
  done
  SCHEDULER=$(scheduler_address "$SRV/scheduler.json")
  export SCHEDULER

  # nginx, as a user runs it: from a configuration of its own, in the
  # foreground. The port is one that was free a moment ago; another try
  # takes another.
  mkdir "$SRV/nginx"
  local port
  for _ in 1 2 3; do
    port=$(free_port)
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
    serve nginx /usr/sbin/nginx -e "$SRV/nginx/error.log" -p "$SRV/nginx" -c "$SRV/nginx/nginx.conf"
    if wait_until 10 answers "http://127.0.0.1:$port/1" >/dev/null; then
      break
    fi
  done
  answers "http://127.0.0.1:$port/1" || { echo "nginx did not start: $(cat "$SRV/nginx.log")" >&2; return 1; }
  export URL="http://127.0.0.1:$port"
  wait_until 10 test -s "$SRV/standin.port"
  STANDIN="http://127.0.0.1:$(<"$SRV/standin.port")"
  export STANDIN
  have_workers 3
}

teardown_file() { stop_servers; }

setup() {
  recipes_setup
  # TMPDIR, which must stay empty too.
  TMP=$BATS_TEST_TMPDIR/tmp
  mkdir "$TMP"
  USER_VARS=(TMPDIR="$TMP")
}

teardown() {
  recipes_teardown || return
  [ -z "$(ls -A "$TMP")" ] || { echo "left in TMPDIR: $(ls -A "$TMP")"; return 1; }
}

@test "paths and URLs on the cluster and on the embedded one, every size" {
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
  gives "$DATA/4097" "$DATA/4097"
  gives "$DATA/33554435" --chunk-size 1048575 "$DATA/33554435"
  gives "$DATA/33554435" --chunk-size 1048575 --jobs 3 "$URL/33554435"
  gives "$DATA/0" "$URL/0"
  gives "$DATA/0" "$DATA/0"
  # A relative path is the client's.
  cd "$DATA"
  gives "$DATA/4097" --scheduler "$SCHEDULER" --chunk-size 1000 4097
  gives "$DATA/4097" --chunk-size 1000 4097
  cd "$WORK"
}

@test "a path as the kernel resolves it; names that start with -; -- ends the options" {
  # x/link points at y/sub: x/link/../f is y/f, not x/f.
  local x=$BATS_TEST_TMPDIR/x y=$BATS_TEST_TMPDIR/y
  mkdir -p "$x" "$y/sub"
  cp "$DATA/1" "$x/f"
  cp "$DATA/4097" "$y/f"
  ln -s "$y/sub" "$x/link"
  gives "$y/f" "$x/link/../f"
  gives "$y/f" --scheduler "$SCHEDULER" "$x/link/../f"
  cd "$x"
  gives "$y/f" --chunk-size 1000 link/../f
  gives "$y/f" --scheduler "$SCHEDULER" link/../f
  # After --, a name is a name, --help and -h included.
  cp "$DATA/4097" -- --help
  cp "$DATA/1" -- -x
  gives "$DATA/4097" -- --help
  gives "$DATA/1" --scheduler "$SCHEDULER" -- -x
  fails_with "$x/-h: No such file or directory" recipe dask-crc32 --jobs 2 -- -h
  cd "$WORK"
}

@test "the workers cannot import chainsum_recipes: the tasks carry its code" {
  run "$PY" -c '
import sys
from distributed import Client
def check():
    import importlib.util, os, sys
    return importlib.util.find_spec("chainsum_recipes") is None, os.getcwd(), sys.path
with Client(scheduler_file=sys.argv[1], timeout=10) as c:
    for w, (missing, cwd, path) in c.run(check).items():
        print(w, missing, cwd, path)
        assert missing, w' "$SRV/scheduler.json"
  [ "$status" -eq 0 ] || { echo "$output"; return 1; }
  (($(grep -c ' True ' <<<"$output") == 3))
  gives "$DATA/2097152" --scheduler "$SCHEDULER" --chunk-size 100000 "$DATA/2097152"
}

@test "ranges past one command line: chainsum in batches, or no room at all" {
  # A shim that counts the calls, and an argument space of 128 KiB, most of
  # it taken by the environment.
  local shim=$BATS_TEST_TMPDIR/shim
  mkdir "$shim"
  printf '#!/bin/sh\necho >>"%s/calls"\nexec "%s" "$@"\n' "$shim" "$CHAINSUM_BIN/chainsum" >"$shim/chainsum"
  chmod +x "$shim/chainsum"
  USER_PATH=$shim:/usr/bin:/bin
  USER_VARS+=(FILLER="$(head -c 120000 /dev/zero | tr '\0' x)")
  (
    ulimit -s 512
    gives "$DATA/4097" --scheduler "$SCHEDULER" --chunk-size 7 "$DATA/4097"
  )
  local calls
  calls=$(wc -l <"$shim/calls")
  ((calls >= 3)) || { echo "chainsum ran $calls times"; return 1; }
  # An environment that leaves 100 bytes of the command line's space.
  USER_PATH=$CHAINSUM_BIN:/usr/bin:/bin
  USER_VARS=(TMPDIR="$TMP")
  fails_with "the environment leaves no room for chainsum's arguments" crowded 100 dask-crc32 --scheduler "$SCHEDULER" "$DATA/4097"
}

@test "a server that ignores Range, a missing URL, a misbehaving server" {
  fails_with "the server ignores Range" recipe dask-crc32 --scheduler "$SCHEDULER" "$URL/no-ranges/4097"
  fails_with "the server ignores Range" recipe dask-crc32 "$URL/no-ranges/1"
  fails_with "HTTP 404" recipe dask-crc32 --scheduler "$SCHEDULER" "$URL/none"
  fails_with "HTTP 404" recipe dask-crc32 "$URL/none"
  fails_with "Connection refused" recipe dask-crc32 --scheduler "$SCHEDULER" "http://127.0.0.1:1/4097"
  fails_with "Connection refused" recipe dask-crc32 "http://127.0.0.1:1/4097"
  # What may hold credentials, a query or a user, stays out of messages.
  fails_with "HTTP 404 Not Found" recipe dask-crc32 --scheduler "$SCHEDULER" "$URL/none?X-Signature=s3cret"
  [[ $stderr != *s3cret* ]]
  fails_with "a user in the URL is not supported" recipe dask-crc32 "http://user:s3cret@${URL#http://}/4097"
  [[ $stderr != *s3cret* ]]
  gives "$DATA/4097" --scheduler "$SCHEDULER" "$URL/4097?X-Signature=s3cret"
  fails_with "http://127.0.0.1:99999/4097?...: not a host and port" recipe dask-crc32 "http://127.0.0.1:99999/4097?X-Signature=s3cret"
  [[ $stderr != *s3cret* ]]
  # The stand-in's wrong answers, on the embedded cluster, to a URL whose
  # query no message shows.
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
    "hangs-up|Remote end closed connection without response"
    "resets|Connection reset by peer after "
    "bad-length|Content-Length 1005 for a range of 1000 bytes"
    "huge|9223372036854775808 bytes, more than this recipe reads"
    "precondition|changed while it was read (HTTP 412)"
    "zero-total|Content-Range 'bytes 0-0/0': a total of 0 bytes, which holds no byte 0"
    "empty-200|an empty answer (HTTP 200) without ETag or Last-Modified"
    "bad-status|a bad status line: 'HTTP/1.1 2x6 Partial"
    "long-header|got more than 65536 bytes when reading header line"
    "chunked-cut|the answer ended before its end after 0 bytes of range 1000-1999"
    "escapes|HTTP 500 \\x1b[31mBroken\\x07"
  )
  local c
  for c in "${cases[@]}"; do
    fails_with "${c#*|}" recipe dask-crc32 --chunk-size 1000 "$STANDIN/${c%%|*}/4097?X-Signature=s3cret"
    [[ $stderr == "dask-crc32: $STANDIN/${c%%|*}/4097?...: "* && $stderr != *s3cret* ]] || { echo "$stderr"; return 1; }
  done
  # The same on the cluster's workers.
  for c in etag-changes bad-status chunked-cut; do
    fails_with "$STANDIN/$c/4097?...: " recipe dask-crc32 --scheduler "$SCHEDULER" --chunk-size 1000 "$STANDIN/$c/4097?X-Signature=s3cret"
    [[ $stderr != *s3cret* ]]
  done
  # Its right answers; a weak ETag, and If-Unmodified-Since in its place; a
  # Content-Length with blanks after it.
  gives "$DATA/4097" --chunk-size 999 "$STANDIN/etag-changes/4097"
  gives "$DATA/4097" --chunk-size 1000 "$STANDIN/weak-etag/4097"
  gives "$DATA/4097" --chunk-size 1000 "$STANDIN/blank-length/4097"
}

@test "a server that stalls, a scheduler that does not answer: the run ends in its time" {
  local t0=$SECONDS
  fails_with "no range finished in 3 s" recipe dask-crc32 --idle-timeout 3 --chunk-size 1000 "$STANDIN/stalls/4097"
  fails_with "no range finished in 3 s" recipe dask-crc32 --idle-timeout 3 --scheduler "$SCHEDULER" --chunk-size 1000 "$STANDIN/stalls/4097"
  # Each within its 3 s and the 10 s that stopping may take.
  ((SECONDS - t0 <= 2 * (3 + 10) + 6)) || { echo "took $((SECONDS - t0)) s"; return 1; }
}

@test "a source that is not a regular file, whose size lies, or swapped for a FIFO" {
  local s
  for s in "--scheduler $SCHEDULER" ""; do
    # shellcheck disable=SC2086 # the option and its value, or nothing
    {
      fails_with "$DATA/none: No such file or directory" recipe dask-crc32 $s "$DATA/none"
      fails_with "not a regular file" recipe dask-crc32 $s "$DATA"
      fails_with "not a regular file" recipe dask-crc32 $s /dev/null
      fails_with "/proc/self/status: more bytes than its size says" recipe dask-crc32 $s /proc/self/status
    }
  done
  mkfifo "$BATS_TEST_TMPDIR/fifo"
  fails_with "not a regular file" recipe dask-crc32 --scheduler "$SCHEDULER" "$BATS_TEST_TMPDIR/fifo"
  fails_with "only http:// and https:// URLs" recipe dask-crc32 s3://bucket/key
  cp "$DATA/4097" "$DATA/swapped-path"
  fails_with "$DATA/swapped-path: " recipe dask-crc32 --scheduler "$SCHEDULER" --chunk-size 1000 "$DATA/swapped-path"
  [[ $stderr =~ ": "(not a regular file|changed while it was read|replaced or removed while it was read)$ ]]
  [ -p "$DATA/swapped-path" ]
  rm "$DATA/swapped-path" "$DATA/swapped-path.done"
  cp "$DATA/4097" "$DATA/swapped-path"
  USER_VARS+=(DASK_DISTRIBUTED__WORKER__PRELOAD="[\"$SRV/fixture.py\"]" DATA="$DATA")
  fails_with "$DATA/swapped-path: " recipe dask-crc32 --chunk-size 1000 --jobs 1 "$DATA/swapped-path"
  [[ $stderr =~ ": "(not a regular file|changed while it was read|replaced or removed while it was read)$ ]]
  # One thread, the ranges in order: a file cut in the second range, one
  # that grows in its last, a read that fails, a fault in a task.
  cp "$DATA/4097" "$DATA/shrinks-path"
  fails_with "$DATA/shrinks-path: ends at byte 1000, before its size says" recipe dask-crc32 --chunk-size 1000 --jobs 1 "$DATA/shrinks-path"
  cp "$DATA/4097" "$DATA/grows-path"
  fails_with "$DATA/grows-path: more bytes than its size says: it grew while it was read" recipe dask-crc32 --chunk-size 3000 --jobs 1 "$DATA/grows-path"
  cp "$DATA/4097" "$DATA/eio-path"
  fails_with "$DATA/eio-path: Input/output error" recipe dask-crc32 --jobs 1 "$DATA/eio-path"
  cp "$DATA/4097" "$DATA/raises-path"
  fails_with "$DATA/raises-path: ValueError: a fault of the fixture" recipe dask-crc32 --jobs 1 "$DATA/raises-path"
  [ -p "$DATA/swapped-path" ]
}

@test "a file or an object rewritten between ranges" {
  cp "$DATA/33554435" "$DATA/rewritten-path"
  fails_with "changed while it was read" recipe dask-crc32 --scheduler "$SCHEDULER" --chunk-size 1048576 "$DATA/rewritten-path"
  cp "$DATA/33554435" "$DATA/rewritten-url"
  fails_with "changed while it was read" recipe dask-crc32 --scheduler "$SCHEDULER" --chunk-size 1048576 "$URL/rewritten-url"
  [ -e "$DATA/rewritten-path.done" ]
  [ -e "$DATA/rewritten-url.done" ]
}

@test "a worker lost with over 1,000 ranges in flight: they run again on the others" {
  # 2,048 ranges; the reads past 1 MiB wait while the recipe holds its
  # 1,024 ranges out, and the worker that made the first of them is killed.
  cp "$DATA/2097152" "$DATA/dies-once-2m"
  rm -f "$SRV/killing" "$SRV/kill"
  recipe dask-crc32 --scheduler "$SCHEDULER" --chunk-size 1024 "$DATA/dies-once-2m" >"$BATS_TEST_TMPDIR/out" 2>"$BATS_TEST_TMPDIR/err" 3>&- &
  local pid=$! status=0 held
  wait_until 60 test -e "$SRV/killing"
  held=$(scheduler_tasks)
  touch "$SRV/kill"
  wait "$pid" || status=$?
  [ "$status" -eq 0 ] || { echo "status $status: $(cat "$BATS_TEST_TMPDIR/err")"; return 1; }
  [ "$(cat "$BATS_TEST_TMPDIR/out")" = "$(reference "$DATA/2097152")" ]
  [ ! -s "$BATS_TEST_TMPDIR/err" ]
  [ -e "$DATA/dies-once-2m.died" ]
  ((held > 1000)) || { echo "the scheduler held $held tasks"; return 1; }
  have_workers 3
  # Every worker that reads this file dies, until the scheduler gives up.
  cp "$DATA/4097" "$DATA/dies-4097"
  fails_with "range 0 failed: KilledWorker" recipe dask-crc32 --scheduler "$SCHEDULER" "$DATA/dies-4097"
  have_workers 3
}

@test "a lost scheduler" {
  # A cluster of its own, since this test stops its scheduler.
  local own=$BATS_TEST_TMPDIR/cluster pids=() pid
  mkdir "$own"
  /usr/bin/dask scheduler --host 127.0.0.1 --port 0 --dashboard-address 127.0.0.1:0 \
    --scheduler-file "$own/scheduler.json" >"$own/scheduler.log" 2>&1 3>&- &
  pids+=("$!")
  echo "$!" >>"$SRV/pids" # for teardown_file, should this test stop early
  wait_until 30 test -s "$own/scheduler.json"
  (cd "$own" && exec env -i PATH=/usr/bin:/bin HOME="$own" LANG=C.UTF-8 DATA="$DATA" /usr/bin/dask worker --nthreads 1 --host 127.0.0.1 \
    --no-dashboard --local-directory "$own" --preload "$SRV/fixture.py" --scheduler-file "$own/scheduler.json" \
    >"$own/worker.log" 2>&1 3>&-) &
  pids+=("$!")
  echo "$!" >>"$SRV/pids"
  cp "$DATA/4097" "$DATA/slow-4097"
  recipe dask-crc32 --scheduler "$(scheduler_address "$own/scheduler.json")" --chunk-size 1000 "$DATA/slow-4097" >"$own/out" 2>"$own/err" 3>&- &
  local run=$! status=0 t0
  wait_until 60 test -e "$DATA/slow-4097.reading"
  kill "${pids[0]}"
  t0=$SECONDS
  wait "$run" || status=$?
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait_until 20 eval "! kill -0 $pid 2>/dev/null"
  done
  [ "$status" -eq 1 ] || { echo "status $status: $(cat "$own/out" "$own/err")"; return 1; }
  [ ! -s "$own/out" ]
  grep -q "^dask-crc32: .*lost the scheduler\|^dask-crc32: no range finished" "$own/err" || { cat "$own/err"; return 1; }
  (($(wc -l <"$own/err") == 1))
  ((SECONDS - t0 <= 70)) || { echo "took $((SECONDS - t0)) s"; return 1; }
}

@test "bad numbers and wrong calls" {
  local c
  for c in 0 -1 x 1.5 "" 08 " 8" 1e3 9223372036854775808 99999999999999999999; do
    fails_with "the chunk size must be a whole number from 1 to 9223372036854775807, not '$c'" recipe dask-crc32 --chunk-size="$c" "$DATA/1"
  done
  for c in 1025 ""; do
    fails_with "the number of jobs must be a whole number from 1 to 1024, not '$c'" recipe dask-crc32 --jobs "$c" "$DATA/1"
  done
  # What a message quotes is escaped once: no control byte reaches the
  # terminal, a backslash is doubled, a URL's query is not shown.
  fails_with "the chunk size must be a whole number from 1 to 9223372036854775807, not '\\x1b[2J'" \
    recipe dask-crc32 --chunk-size $'\e[2J' "$DATA/1"
  fails_with "whole number from 1 to 9223372036854775807, not 'a\\\\b'" recipe dask-crc32 --chunk-size 'a\b' "$DATA/1"
  fails_with "unrecognized arguments: \\x1b]0;x\\x07 (usage:" recipe dask-crc32 "$DATA/1" $'\e]0;x\a'
  fails_with "unrecognized arguments: $URL/1?... (usage:" recipe dask-crc32 "$URL/1" "$URL/1?X-Signature=s3cret"
  [[ $stderr != *s3cret* ]]
  fails_with "the idle timeout must be a whole number" recipe dask-crc32 --idle-timeout 0 "$DATA/1"
  fails_with "the following arguments are required: SOURCE (usage: dask-crc32 [-h] [--scheduler ADDRESS]" recipe dask-crc32
  fails_with "unrecognized arguments: --bogus" recipe dask-crc32 "$DATA/1" --bogus
  fails_with "unrecognized arguments: --chunk" recipe dask-crc32 --chunk 8 "$DATA/1"
  fails_with "unrecognized arguments: $DATA/1" recipe dask-crc32 "$DATA/1" "$DATA/1"
  fails_with "expected one argument" recipe dask-crc32 "$DATA/1" --chunk-size
  fails_with "cannot reach the scheduler tcp://127.0.0.1:1" recipe dask-crc32 --scheduler tcp://127.0.0.1:1 "$DATA/1"
  # SIGCHLD ignored by the caller changes nothing; a PATH directory whose
  # name is not UTF-8 is searched; the help to a full disk is a write error.
  user_command dask-crc32 "$DATA/4097"
  prints "$(reference "$DATA/4097")" "$PY" -c 'import os, signal, sys
signal.signal(signal.SIGCHLD, signal.SIG_IGN)
os.execvp(sys.argv[1], sys.argv[1:])' "${CMD[@]}"
  local odd=$BATS_TEST_TMPDIR/bin$'\xff'
  mkdir "$odd"
  ln -s "$CHAINSUM_BIN/chainsum" "$odd/chainsum"
  USER_PATH=$odd:/usr/bin:/bin gives "$DATA/4097" "$DATA/4097"
  fails_with "write error: No space left on device" to_full recipe dask-crc32 --help
  # A link to the recipe finds chainsum_recipes beside its real file; a copy
  # without it says so.
  copy_and_link dask-crc32 "$(reference "$DATA/4097")" "$DATA/4097"
  local help
  for help in --help -h "--jobs 2 --help -- x"; do
    # shellcheck disable=SC2086 # the words
    run --separate-stderr recipe dask-crc32 $help
    [ "$status" -eq 0 ]
    [[ $output == "usage: dask-crc32 "*"--idle-timeout SECONDS"* ]]
    [ -z "$stderr" ]
  done
}

# shellcheck disable=SC2016 # the inner scripts are quoted
@test "no chainsum, a chainsum that fails, an output that cannot be written, few descriptors" {
  local bin=$BATS_TEST_TMPDIR/bin
  mkdir "$bin"
  # Only the empty directory: a chainsum installed in /usr/bin would be found.
  USER_PATH=$bin fails_with "chainsum not found on PATH" recipe dask-crc32 "$DATA/1"
  printf '#!/bin/sh\necho "chainsum: broken" >&2\nexit 1\n' >"$bin/chainsum"
  chmod +x "$bin/chainsum"
  USER_PATH=$bin:/usr/bin:/bin fails_with "chainsum failed (status 1): chainsum: broken" \
    recipe dask-crc32 --scheduler "$SCHEDULER" "$DATA/1"
  # Standard output /dev/full, closed, or a pipe whose reader has gone.
  local s
  for s in "--scheduler $SCHEDULER" ""; do
    # shellcheck disable=SC2086 # the option and its value, or nothing
    {
      fails_with "write error: No space left on device" to_full recipe dask-crc32 $s "$DATA/4097"
      fails_with "write error: Bad file descriptor" to_closed recipe dask-crc32 $s "$DATA/4097"
      user_command dask-crc32 $s "$DATA/4097"
      fails_with "write error: Broken pipe" reader_gone "${CMD[@]}"
    }
  done
  # Too few descriptors allowed: refused before anything is made; a soft
  # limit below what the run needs is raised.
  local n
  user_command dask-crc32 --scheduler "$SCHEDULER" "$DATA/4097"
  for n in 8 60; do
    fails_with "the run needs 64 open files, and ulimit -n allows $n" bash -c 'ulimit -n "$1"; shift; exec "$@"' _ "$n" "${CMD[@]}"
  done
  user_command dask-crc32 --jobs 2 "$DATA/4097"
  fails_with "the run needs 66 open files, and ulimit -n allows 8" bash -c 'ulimit -n 8; exec "$@"' _ "${CMD[@]}"
  user_command dask-crc32 "$DATA/33554435"
  prints "$(reference "$DATA/33554435")" bash -c 'ulimit -Sn 10; exec "$@"' _ "${CMD[@]}"
}

@test "progress on standard error when it is a terminal" {
  user_command dask-crc32 --chunk-size 1000 "$DATA/4097"
  run script -q -e -c "$(printf '%q ' "${CMD[@]}")" /dev/null
  [ "$status" -eq 0 ]
  [[ $output == *"dask-crc32: 5/5 ranges (100%)"* ]]
  [[ $output == *"$(reference "$DATA/4097")"* ]]
  # Not on a file.
  gives "$DATA/4097" --chunk-size 1000 "$DATA/4097"
}

@test "a signal ends the run: INT, TERM, HUP; a second signal while it stops; one while Dask starts" {
  cp "$DATA/33554435" "$DATA/slow-32m"
  USER_VARS+=(DASK_DISTRIBUTED__WORKER__PRELOAD="[\"$SRV/fixture.py\"]" DATA="$DATA")
  local sig s
  for s in "" "--scheduler $SCHEDULER"; do
    for sig in INT TERM HUP; do
      rm -f "$DATA/slow-32m.reading"
      # shellcheck disable=SC2086 # the option and its value, or nothing
      user_command dask-crc32 $s --chunk-size 1048576 "$DATA/slow-32m"
      start "${CMD[@]}"
      wait_until 30 test -e "$DATA/slow-32m.reading"
      kill -s "$sig" "$pid"
      ends_with "dask-crc32: stopped by SIG$sig"
      [ -z "$(descendants "$pid")" ]
    done
  done
  # The second signal comes while the embedded cluster closes: the close
  # and the removal of its scratch space go on.
  for sig in INT TERM; do
    rm -f "$DATA/slow-32m.reading"
    user_command dask-crc32 --chunk-size 1048576 "$DATA/slow-32m"
    start "${CMD[@]}"
    wait_until 30 test -e "$DATA/slow-32m.reading"
    kill -s INT "$pid"
    sleep 0.05
    kill -s "$sig" "$pid" 2>/dev/null || true
    ends_with "dask-crc32: stopped by SIGINT"
    [ -z "$(ls -A "$TMP")" ] || { echo "INT, then $sig: left in TMPDIR: $(ls -A "$TMP")"; return 1; }
  done
  # A HUP the caller ignored (nohup) stays ignored.
  rm -f "$DATA/slow-32m.reading"
  user_command dask-crc32 --chunk-size 1048576 "$DATA/slow-32m"
  start_ignoring_hup "${CMD[@]}"
  wait_until 30 test -e "$DATA/slow-32m.reading"
  kill -HUP "$pid"
  sleep 0.5
  kill -0 "$pid" || { echo "a HUP the caller ignored stopped it: $(cat "$BATS_TEST_TMPDIR/err")"; return 1; }
  kill -TERM "$pid"
  ends_with "dask-crc32: stopped by SIGTERM"
  # A signal while the embedded cluster starts (its worker's start takes 2 s
  # more) ends the run once it has started.
  USER_VARS+=(SLOW_START="$BATS_TEST_TMPDIR/starting")
  user_command dask-crc32 "$DATA/4097"
  start "${CMD[@]}"
  wait_until 30 test -e "$BATS_TEST_TMPDIR/starting"
  kill -s TERM "$pid"
  ends_with "dask-crc32: stopped by SIGTERM"
}
