#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Times the Dask recipe across hosts in network namespaces
# (scripts/cluster-hosts.sh), each figure against its reference in the same
# run, printed as time / reference time (below 1 is faster):
# - on 1, 2, 4 and 8 worker hosts (a Dask worker of 2 threads each) whose
#   links are capped at 200 Mbit/s, over a SIZE object (default 1 GiB) served
#   by nginx on a store host, against the same on 1 worker host;
# - the embedded default (no --scheduler) on a client host, against a server
#   that caps each connection at 20 MB/s (nginx's limit_rate 20m), over a
#   SIZE_CAPPED object (default 256 MiB), against one serial stream of the
#   same (curl piped to python3 zlib); on every processor, and on 2 (taskset -c 0,1).
# Means of RUNS runs (default 3) by hyperfine, each answer first checked
# against python3's zlib. RECIPE and CHAINSUM_DIR as for check-cluster.sh.
# Needs root, the release build, hyperfine and what check-cluster.sh needs.
set -euo pipefail
cd "$(dirname "$0")/.."

((EUID == 0)) || { echo "cluster.sh: needs root (it makes network namespaces and links)" >&2; exit 1; }
if [[ -z ${RECIPE:-} ]]; then
  RECIPE=examples/dask-crc32
  [[ -e $RECIPE ]] || RECIPE=examples/dask-crc32.py
fi
RECIPE=$(realpath "$RECIPE")
CHAINSUM_DIR=$(realpath "${CHAINSUM_DIR:-build/release}")
[[ -x $CHAINSUM_DIR/chainsum ]] || { echo "cluster.sh: no chainsum in $CHAINSUM_DIR (build the release preset)" >&2; exit 1; }
size=${SIZE:-1G} size_capped=${SIZE_CAPPED:-256M} runs=${RUNS:-3}

# shellcheck source=scripts/cluster-hosts.sh
. scripts/cluster-hosts.sh
trap 'echo "cluster.sh: stopped by a signal" >&2; exit 130' INT TERM HUP
trap 'hosts_cleanup || echo "cluster.sh: the run left things behind" >&2' EXIT

net_init
host_add store 2 none
host_add sched 3 none
host_add client 4 none
for i in $(seq 8); do host_add "w$i" $((10 + i)) 200mbit; done
hosts_arp
data=$HOSTS_WORK/data
mkdir "$data" "$HOSTS_WORK/cwd"
head -c "$size" /dev/urandom >"$data/obj"
head -c "$size_capped" /dev/urandom >"$data/capped-obj"
want=$(reference "$data/obj")
want_capped=$(reference "$data/capped-obj")
url=http://${HOST_IP[store]}/obj
url_capped=http://${HOST_IP[store]}/capped/capped-obj
nginx_start store "$data"
wait_until 20 ip netns exec "$(ns_of client)" curl -sf -r 0-0 -o /dev/null "$url"
scheduler_start sched
wait_until 30 have_workers client 0 5

# The command, on the client host, in the clean environment; $1 is a
# taskset CPU list or "all".
taskset_of() { [[ $1 == all ]] && echo "" || echo "taskset -c $1"; }
client_cmd() {
  local cpus=$1
  shift
  echo "$(taskset_of "$cpus") ip netns exec $(ns_of client) env -i PATH=$CHAINSUM_DIR:/usr/bin:/bin HOME=$HOSTS_WORK/home LANG=C.UTF-8 $*"
}

# time_of NAME COMMAND: hyperfine's mean, in seconds, of COMMAND (a line
# for sh), after checking its answer is $expect.
time_of() {
  local name=$1 cmd=$2 got
  got=$(cd "$HOSTS_WORK/cwd" && sh -c "$cmd")
  [[ $got == "$expect" ]] || { echo "cluster.sh: $name gave '$got', not '$expect'" >&2; exit 1; }
  (cd "$HOSTS_WORK/cwd" && hyperfine --runs "$runs" --export-json "$HOSTS_WORK/$name.json" "$cmd" >/dev/null)
  "$PY" -c 'import json, sys; print(json.load(open(sys.argv[1]))["results"][0]["mean"])' "$HOSTS_WORK/$name.json"
}

rows=()
sep=$'\x1f'
row() { rows+=("$1$sep$2$sep$3$sep$4$sep$5"); }  # what, time, reference, reference's time, goal

expect=$want
declare -A took=()
for n in 1 2 4 8; do
  for i in $(seq "$n"); do worker_start "w$i" 2; done
  have_workers client "$n" 60
  took[$n]=$(time_of "hosts$n" "$(client_cmd all "$PY" "$RECIPE" --scheduler "$SCHEDULER" "$url")")
  names=()
  for i in $(seq "$n"); do names+=("worker-w$i"); done
  stop_daemons "${names[@]}"
  have_workers client 0 60
done
for n in 1 2 4 8; do
  goal=-
  ((n != 4)) || goal=0.35
  ((n != 8)) || goal=0.2
  row "\`--scheduler ADDRESS URL\`, $n worker host$( ((n == 1)) || echo s)" "${took[$n]}" "the same on 1 worker host" "${took[1]}" "$goal"
done

expect=$want_capped
cat >"$HOSTS_WORK/zlib-stdin.py" <<'EOF'
import sys, zlib
crc = size = 0
for b in iter(lambda: sys.stdin.buffer.read(1 << 20), b""):
    crc, size = zlib.crc32(b, crc), size + len(b)
print(size, "%08x" % crc)
EOF
serial=$(time_of serial "$(client_cmd all sh -c "'curl -sf $url_capped | $PY $HOSTS_WORK/zlib-stdin.py'")")
cpus=$(nproc)
for set in all 0,1; do
  t=$(time_of "embedded-$set" "$(client_cmd "$set" "$PY" "$RECIPE" "$url_capped")")
  what="\`URL\`, the embedded default, $([[ $set == all ]] && echo "$cpus CPUs" || echo "2 CPUs (taskset -c 0,1)"), 20 MB/s a connection"
  row "$what" "$t" "one serial stream (curl piped to python3 zlib), 20 MB/s" "$serial" 0.25
done

echo "$(date -u '+%F %H:%M UTC'), $(nproc) processors, $(sed -n 's/^model name\s*: //p' /proc/cpuinfo | head -n 1)," \
  "Linux $(uname -r), $("$PY" --version), dask $("$PY" -c 'import distributed; print(distributed.__version__)')," \
  "$(/usr/sbin/nginx -v 2>&1 | cut -d' ' -f3), load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "recipe: ${RECIPE#"$PWD"/}; objects: $size (worker hosts), $size_capped (20 MB/s a connection); mean of $runs runs"
echo
echo "| command | time | reference | reference's time | time / reference | goal |"
echo "| --- | --- | --- | --- | --- | --- |"
for r in "${rows[@]}"; do
  IFS=$sep read -r what t ref reft goal <<<"$r"
  "$PY" -c '
import sys
what, t, ref, reft, goal = sys.argv[1], float(sys.argv[2]), sys.argv[3], float(sys.argv[4]), sys.argv[5]
ratio = t / reft
shown = "-" if goal == "-" else f"at most {goal}x" + (", met" if ratio <= float(goal) else ", missed")
print(f"| {what} | {t:.2f} s | {ref} | {reft:.2f} s | {ratio:.2f}x | {shown} |")' \
    "$what" "$t" "$ref" "$reft" "$goal"
done
