#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Dask recipe across hosts: a store host serving the object with nginx, a
# scheduler host, a client host and up to four worker hosts, each a network
# namespace with its own link (capped with tc tbf) to a bridge of this run's
# own (scripts/cluster-hosts.sh). Every answer is checked against python3's
# zlib over the object; faults between hosts (a cut host, delay, loss) must
# give the right line, or status 1 with one message within the recipe's
# bound, never a wrong line and never a hang. Prints "N passed, N failed".
#
# RECIPE: the recipe to run (default examples/dask-crc32, else
# examples/dask-crc32.py); CHAINSUM_DIR: the chainsum to join with (default:
# the release build, built here). Needs root.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1

if ((EUID != 0)); then
  echo "check-cluster.sh: needs root (it makes network namespaces, links and nftables rules)" >&2
  exit 1
fi
if [[ -z ${RECIPE:-} ]]; then
  RECIPE=examples/dask-crc32
  [[ -e $RECIPE ]] || RECIPE=examples/dask-crc32.py
fi
RECIPE=$(realpath "$RECIPE")
if [[ -z ${CHAINSUM_DIR:-} ]]; then
  { [[ -f build/release/CMakeCache.txt ]] || cmake --preset release >/dev/null; } &&
    cmake --build --preset release >/dev/null || exit 1
  CHAINSUM_DIR=build/release
fi
CHAINSUM_DIR=$(realpath "$CHAINSUM_DIR")
[[ -x $CHAINSUM_DIR/chainsum ]] || { echo "check-cluster.sh: no chainsum in $CHAINSUM_DIR" >&2; exit 1; }

# The recipe's bound, in seconds, as its docs state it: a run that stops
# moving (a store, a scheduler or a worker cut off) ends within it, with the
# right line or status 1: no range finished for 60 s ends the run, and
# stopping takes 10 s more. A faulted run may take that much longer than the
# same run without the fault.
FAULT_BOUND=${FAULT_BOUND:-70}
SLACK=5  # for a busy machine: a process's start, a scheduler's round

# shellcheck source=scripts/cluster-hosts.sh
. scripts/cluster-hosts.sh
trap 'echo "check-cluster.sh: stopped by a signal" >&2; exit 130' INT TERM HUP
trap 'hosts_cleanup || { echo "check-cluster.sh: the run left things behind" >&2; exit 1; }' EXIT

RATE=200mbit
net_init || exit 1
host_add store 2 none &&
  host_add sched 3 none &&
  host_add client 4 none &&
  for i in 1 2 3 4; do host_add "w$i" $((10 + i)) "$RATE" || exit 1; done &&
  hosts_arp || exit 1

DATA=$HOSTS_WORK/data
mkdir "$DATA" "$HOSTS_WORK/cwd"
head -c $((48 << 20)) /dev/urandom >"$DATA/obj"
WANT=$(reference "$DATA/obj")
URL=http://${HOST_IP[store]}/obj
nginx_start store "$DATA"
wait_until 20 ip netns exec "$(ns_of client)" curl -sf -r 0-0 -o /dev/null "$URL" ||
  { echo "nginx did not answer: $(cat "$HOSTS_WORK/nginx.log")" >&2; exit 1; }

passed=0 failed=0
ok() {
  echo "ok - $1"
  passed=$((passed + 1))
}
not_ok() {
  echo "not ok - $1"
  shift
  printf '  %s\n' "$@"
  failed=$((failed + 1))
}

# cluster N [THREADS]: a new scheduler and workers on hosts w1..wN, all of
# them up; the previous case's stopped, its faults mended, its rates reset.
cluster() {
  local n=$1 i names=()
  for i in "${!DAEMON_PID[@]}"; do [[ $i == nginx ]] || names+=("$i"); done
  ((${#names[@]} == 0)) || stop_daemons "${names[@]}"
  links_mend
  for i in 1 2 3 4; do link_rate "w$i" "$RATE"; done
  : >"$HOSTS_WORK/access.log"
  scheduler_start sched
  wait_until 30 ip netns exec "$(ns_of client)" "$PY" -c '
import socket, sys
socket.create_connection((sys.argv[1], 8786), timeout=1).close()' "${HOST_IP[sched]}" || return 1
  for ((i = 1; i <= n; i++)); do worker_start "w$i" "${2:-2}"; done
  have_workers client "$n" 60
}

# up NAME N: cluster N, or a failure of case NAME with the daemons' last words.
up() {
  cluster "$2" && return 0
  not_ok "$1" "the cluster did not start: $(tail -n 3 "$HOSTS_WORK"/*.log)"
  return 1
}

# recipe_start ARG...: the recipe on the client host, from an empty
# directory, in the background; recipe_end waits for it (at most $1 s more)
# and sets STATUS, OUT, ERR and TOOK (seconds since the start).
recipe_start() {
  STARTED=$EPOCHREALTIME
  (cd "$HOSTS_WORK/cwd" && exec ip netns exec "$(ns_of client)" timeout -k 5 300 \
    env -i PATH="$CHAINSUM_DIR:/usr/bin:/bin" HOME="$HOSTS_WORK/home" LANG=C.UTF-8 "$PY" "$RECIPE" "$@") \
    </dev/null >"$HOSTS_WORK/out" 2>"$HOSTS_WORK/err" &
  RECIPE_PID=$!
}
recipe_end() {
  local deadline=$((SECONDS + $1))
  while kill -0 "$RECIPE_PID" 2>/dev/null && ((SECONDS < deadline)); do sleep 0.1; done
  if kill -0 "$RECIPE_PID" 2>/dev/null; then
    kill -TERM "$RECIPE_PID"
    HUNG=1
  else
    HUNG=0
  fi
  STATUS=0
  wait "$RECIPE_PID" || STATUS=$?
  TOOK=$(awk -v a="$STARTED" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.1f", b - a }')
  OUT=$(cat "$HOSTS_WORK/out") ERR=$(cat "$HOSTS_WORK/err")
}
recipe() {
  recipe_start "$@"
  recipe_end 300
}
shown() { echo "status $STATUS after $TOOK s; stdout: ${OUT:-(none)}; stderr: ${ERR:-(none)}; want: $WANT"; }

# True once the access log shows a range read by the host (not the probe's
# first byte).
reading() { grep -q "^${HOST_IP[$1]} bytes=[1-9]" "$HOSTS_WORK/access.log"; }

# right NAME: the last run gave the right line and nothing on standard error.
right() {
  if ((STATUS == 0)) && [[ $OUT == "$WANT" && -z $ERR ]]; then ok "$1 (${TOOK} s)"; else not_ok "$1" "$(shown)"; fi
}

# The run ended with the right line, or (when $2 is "or-fail") status 1 with
# one line of message and nothing on standard output, within $3 seconds of
# its start; $4 is the fault's time (an EPOCHREALTIME).
within() {
  local name=$1 mode=$2 bound=$3 since=$4 after lines
  after=$(awk -v a="$since" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.1f", b - a }')
  lines=$(printf '%s' "$ERR" | grep -c '')
  if ((HUNG)); then
    not_ok "$name" "still running $after s after the fault (bound: $bound s from the start): $(shown)"
  elif awk -v t="$TOOK" -v b="$bound" 'BEGIN { exit !(t > b) }'; then
    not_ok "$name" "past its bound of $bound s from the start, $after s after the fault: $(shown)"
  elif ((STATUS == 0)) && [[ $OUT == "$WANT" && -z $ERR && $mode == or-fail ]]; then
    ok "$name: the right line after $TOOK s, $after s after the fault"
  elif ((STATUS == 1)) && [[ -z $OUT ]] && ((lines == 1)); then
    ok "$name: status 1 after $TOOK s, $after s after the fault: $ERR"
  else
    not_ok "$name" "$(shown)"
  fi
}

echo "# $RECIPE on hosts $PREFIX-*, links capped at $RATE, a $(stat -c %s "$DATA/obj")-byte object"

# One worker host, the defaults; four, each of which reads.
if up "1 worker host" 1; then
  recipe --scheduler "$SCHEDULER" "$URL"
  right "1 worker host, the default chunk size"
fi
if up "4 worker hosts" 4; then
  recipe --scheduler "$SCHEDULER" --chunk-size $((2 << 20)) "$URL"
  right "4 worker hosts"
  missing=()
  for i in 1 2 3 4; do reading "w$i" || missing+=("w$i"); done
  ((${#missing[@]} == 0)) || not_ok "4 worker hosts, each reads" "no range read by ${missing[*]}"
fi

# The workers run in empty directories, with none of this repository on
# their path: what the tasks need reaches them from the client.
if up "workers without examples/" 2; then
  where=$(ip netns exec "$(ns_of client)" env -i PATH=/usr/bin:/bin HOME="$HOSTS_WORK/home" "$PY" -c '
import sys
from distributed import Client

def where():
    import importlib.util, os, sys
    mods = [m for m in ("chainsum_recipes", "dask_crc32") if importlib.util.find_spec(m)]
    return os.listdir("."), [p for p in sys.path if os.path.exists(os.path.join(p, "examples"))], mods

with Client(sys.argv[1], timeout=20) as c:
    for w, (ls, paths, mods) in sorted(c.run(where).items()):
        if "examples" in ls or paths or mods:
            print(w, ls, paths, mods)' "$SCHEDULER" 2>&1)
  recipe --scheduler "$SCHEDULER" --chunk-size $((1 << 20)) "$URL"
  if [[ -n $where ]]; then
    not_ok "workers without examples/" "a worker sees the repository: $where"
  else
    right "workers started in a directory without examples/"
  fi
fi

# Faults mid-run: links at 40 Mbit/s, so that the run lasts some seconds,
# first timed without a fault. A fault comes once w1 reads.
slow() { up "$1" 2 && for i in 1 2; do link_rate "w$i" 40mbit; done; }
BASE=60
if slow "2 worker hosts at 40 Mbit/s"; then
  recipe --scheduler "$SCHEDULER" --chunk-size $((2 << 20)) "$URL"
  right "2 worker hosts at 40 Mbit/s"
  ((STATUS != 0)) || BASE=${TOOK%.*}
fi
# True once w1 reads, or the recipe has ended.
read_or_ended() { reading w1 || ! kill -0 "$RECIPE_PID" 2>/dev/null; }
# mid_run NAME HOST MODE: HOST cut off mid-run, once w1 reads.
mid_run() {
  slow "$1" || return
  recipe_start --scheduler "$SCHEDULER" --chunk-size $((2 << 20)) "$URL"
  wait_until 60 read_or_ended
  if kill -0 "$RECIPE_PID" 2>/dev/null && reading w1; then
    link_cut "$2"
    local cut=$EPOCHREALTIME bound=$((BASE + 1 + FAULT_BOUND + SLACK))
    recipe_end $((bound + 30))
    within "$1" "$3" "$bound" "$cut"
  else
    recipe_end 1
    not_ok "$1" "ended or still running before w1 read a range: $(shown)"
  fi
}
mid_run "a worker host cut off mid-run" w1 or-fail
mid_run "the scheduler cut off mid-run" sched fail
mid_run "the store cut off mid-run" store fail

# 1% of the frames lost each way on w2's link; 50 ms more each way on w1's
# (until the end: the last case).
if up "a link that loses 1%" 2; then
  link_loss w2 1
  recipe --scheduler "$SCHEDULER" --chunk-size $((2 << 20)) "$URL"
  right "a link that loses 1% of its frames"
  dropped=$(ip netns exec "$NET" nft list chain bridge faults between | grep -o 'packets [0-9]*' | awk '{s += $2} END {print s + 0}')
  reading w2 || not_ok "the lossy host reads" "no range read by w2"
  ((dropped > 0)) || not_ok "the lossy link drops" "no frame dropped"
fi

if up "a link with 50 ms of delay" 2; then
  link_delay w1 50 || not_ok "50 ms of delay" "wirefilter did not start"
  rtt=$(ip netns exec "$(ns_of w1)" "$PY" -c '
import socket, sys, time
best = 1e9
for _ in range(3):
    t = time.monotonic()
    socket.create_connection((sys.argv[1], 80), timeout=5).close()
    best = min(best, time.monotonic() - t)
print(int(best * 1000))' "${HOST_IP[store]}")
  if ((rtt < 95)); then
    not_ok "a link with 50 ms of delay" "the round trip from w1 is $rtt ms"
  else
    recipe --scheduler "$SCHEDULER" --chunk-size $((2 << 20)) "$URL"
    right "a link with 50 ms of delay each way (round trip $rtt ms)"
    reading w1 || not_ok "the delayed host reads" "no range read by w1"
  fi
fi
echo "$passed passed, $failed failed"
((failed == 0))
