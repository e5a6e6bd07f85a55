#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Times examples/dask-crc32 on a file of random data (default 1 GiB, in the
# page cache) served by nginx on 127.0.0.1: on a Dask scheduler with 1, 2, 4
# and 8 worker processes of one thread each, and on the embedded default
# cluster. The reference, measured in the same run: serial python3 zlib over
# the same file. Then behind a server that caps each connection at 20 MB/s
# (nginx limit_rate 20m, as object stores cap a connection), over 256 MiB:
# the embedded default on 2 processors (taskset -c 0,1) and on all, against
# one serial stream (curl | python3 zlib) over the same object. Prints
# Markdown tables of hyperfine's means (RUNS runs after a warm-up run, and
# CAPPED_RUNS for the capped server) and their ratios, time / reference time
# (below 1 is faster).
# Needs the release build, python3-distributed, nginx-light, curl and hyperfine.
set -euo pipefail
cd "$(dirname "$0")/.."

size=${SIZE:-1G} runs=${RUNS:-10} capped_runs=${CAPPED_RUNS:-3}
py=/usr/bin/python3
recipe=$PWD/examples/dask-crc32
export PATH="$PWD/build/release:$PATH"
work=$(mktemp -d)
pids=()
stop() {
  local pid
  for pid in "$@"; do kill "$pid" 2>/dev/null || true; done
  for pid in "$@"; do
    for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  done
}
trap 'stop "${pids[@]}"; rm -rf "$work"' EXIT

head -c "$size" /dev/urandom >"$work/data"
mkdir "$work/nginx" "$work/capped"
head -c 256M /dev/urandom >"$work/capped/data"
free_port() { "$py" -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
port=$(free_port)
capped_port=$(free_port)
cat >"$work/nginx/nginx.conf" <<EOF
user $(id -un) $(id -gn);
worker_processes 4;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  sendfile on;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  server {
    listen 127.0.0.1:$port;
    root $work;
  }
  server {
    listen 127.0.0.1:$capped_port;
    root $work/capped;
    limit_rate 20m;
  }
}
EOF
/usr/sbin/nginx -e "$work/nginx/error.log" -p "$work/nginx" -c "$work/nginx/nginx.conf" &
pids+=("$!")
/usr/bin/dask scheduler --host 127.0.0.1 --port 0 --dashboard-address 127.0.0.1:0 \
  --scheduler-file "$work/scheduler.json" >"$work/scheduler.log" 2>&1 &
pids+=("$!")
for _ in $(seq 300); do [[ -s $work/scheduler.json ]] && break; sleep 0.1; done
url=http://127.0.0.1:$port/data
scheduler=$("$py" -c 'import json, sys; print(json.load(open(sys.argv[1]))["address"])' "$work/scheduler.json")
want=$("$py" -c '
import sys, zlib
crc = size = 0
with open(sys.argv[1], "rb") as f:
    for b in iter(lambda: f.read(1 << 20), b""):
        crc, size = zlib.crc32(b, crc), size + len(b)
print(size, "%08x" % crc)' "$work/data")
[[ $("$py" "$recipe" "$url") == "$want" ]] || { echo "wrong answer from the embedded cluster" >&2; exit 1; }

echo "$(date -u +%F), $(nproc) processors, $(sed -n 's/^model name\s*: //p' /proc/cpuinfo | head -n 1)," \
  "Linux $(uname -r), $("$py" --version), zlib $("$py" -c 'import zlib; print(zlib.ZLIB_RUNTIME_VERSION)')," \
  "dask $("$py" -c 'import distributed; print(distributed.__version__)'), $(/usr/sbin/nginx -v 2>&1 | cut -d' ' -f3)," \
  "load $(cut -d' ' -f1-3 /proc/loadavg)"
ref="$py -c 'import sys, zlib, functools as ft; print(\"%08x\" % ft.reduce(lambda c, b: zlib.crc32(b, c), iter(ft.partial(open(sys.argv[1], \"rb\").read, 1 << 20), b\"\"), 0))' $work/data"
hyperfine -N --warmup 1 --runs "$runs" --export-json "$work/ref.json" "$ref" >/dev/null
rows=("python3 zlib over the file (serial; the reference)|$work/ref.json")
for n in 1 2 4 8; do
  /usr/bin/dask worker --nworkers "$n" --nthreads 1 --host 127.0.0.1 --no-dashboard \
    --local-directory "$work" "$scheduler" >"$work/workers.log" 2>&1 &
  workers=$!
  pids+=("$workers")
  "$py" -c '
import sys
from distributed import Client
with Client(sys.argv[1], timeout=10) as c:
    c.wait_for_workers(int(sys.argv[2]), timeout=60)' "$scheduler" "$n"
  [[ $("$py" "$recipe" --scheduler "$scheduler" "$url") == "$want" ]] || { echo "wrong answer, $n workers" >&2; exit 1; }
  hyperfine -N --warmup 1 --runs "$runs" --export-json "$work/$n.json" "$py $recipe --scheduler $scheduler $url" >/dev/null
  rows+=("\`dask-crc32 --scheduler ADDRESS URL\`, $n worker$( ((n == 1)) || echo s)|$work/$n.json")
  if ((n == 8)); then
    # The fixed cost: the client's start, its connection, two tasks.
    head -c 1 "$work/data" >"$work/one"
    hyperfine -N --warmup 1 --runs "$runs" --export-json "$work/one.json" "$py $recipe --scheduler $scheduler ${url%/*}/one" >/dev/null
    rows+=("the same on a 1-byte object, 8 workers|$work/one.json")
  fi
  stop "$workers"
  "$py" -c '
import sys, time
from distributed import Client
with Client(sys.argv[1], timeout=10) as c:
    for _ in range(300):
        if not c.scheduler_info()["workers"]:
            break
        time.sleep(0.1)' "$scheduler"
done
hyperfine -N --warmup 1 --runs "$runs" --export-json "$work/embedded.json" "$py $recipe $url" >/dev/null
rows+=("\`dask-crc32 URL\`, the embedded default (32 threads)|$work/embedded.json")

table() {
  local ref=$1 row
  shift
  echo "| command | time | time / reference |"
  echo "| --- | --- | --- |"
  for row in "$@"; do
    "$py" -c '
import json, sys
r = json.load(open(sys.argv[2]))["results"][0]
ref = json.load(open(sys.argv[3]))["results"][0]["mean"]
t, sd = r["mean"], r["stddev"]
shown = f"{t:.3f} s ± {sd:.3f}" if t >= 1 else f"{t * 1000:.0f} ms ± {sd * 1000:.0f}"
print(f"| {sys.argv[1]} | {shown} | {t / ref:.3f}x |")' "${row%|*}" "${row##*|}" "$ref"
  done
}
table "$work/ref.json" "${rows[@]}"

# Behind 20 MB/s a connection.
curl=/usr/bin/curl
capped=http://127.0.0.1:$capped_port/data
want=$("$curl" -fsS "$capped" | "$py" -c 'import sys, zlib; d = sys.stdin.buffer.read(); print(len(d), "%08x" % zlib.crc32(d))')
[[ $(taskset -c 0,1 "$recipe" "$capped") == "$want" ]] || { echo "wrong answer behind the capped server" >&2; exit 1; }
stream="$py -c 'import sys, zlib; c = 0
for b in iter(lambda: sys.stdin.buffer.read(1 << 20), b\"\"): c = zlib.crc32(b, c)
print(\"%08x\" % c)'"
hyperfine --warmup 1 --runs "$capped_runs" --export-json "$work/capped-ref.json" "$curl -fsS $capped | $stream" >/dev/null
hyperfine -N --warmup 1 --runs "$capped_runs" --export-json "$work/capped-2.json" "taskset -c 0,1 $recipe $capped" >/dev/null
hyperfine -N --warmup 1 --runs "$capped_runs" --export-json "$work/capped-all.json" "$recipe $capped" >/dev/null
echo
table "$work/capped-ref.json" \
  "\`curl URL \\| python3 zlib\` (one serial stream; the reference)|$work/capped-ref.json" \
  "\`dask-crc32 URL\`, the defaults, 2 processors (\`taskset -c 0,1\`)|$work/capped-2.json" \
  "\`dask-crc32 URL\`, the defaults, $(nproc) processors|$work/capped-all.json"
