# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# Test hosts for the Dask recipe, sourced by scripts/check-cluster.sh and
# bench/cluster.sh: each host a network namespace with a veth to a bridge of
# its own network, which lives in a namespace of its own, so nothing is added
# to the machine's own network. Names carry a random suffix, so that runs side
# by side do not meet. Links are capped with tc tbf, delayed with vde_switch
# and wirefilter, and lose packets or are cut with nftables on the bridge.
# Every daemon is recorded and stopped, and every namespace removed, by
# hosts_cleanup, which the caller's EXIT trap runs.
#
# Needs root, iproute2, nftables, vde-switch, vde-wirefilter, nginx-light,
# curl and python3-distributed.

PY=/usr/bin/python3
SUBNET=198.18.51  # the benchmarking range; only inside these namespaces
SUF=$(od -An -N3 -tx1 /dev/urandom | tr -d ' \n')
PREFIX=cs$SUF  # every namespace of this run starts with it
NET=$PREFIX-net
HOSTS_WORK=$(mktemp -d "${TMPDIR:-/tmp}/cluster.$SUF.XXXXXX")
declare -A HOST_IP=() HOST_PORT=() DAEMON_PID=()
VDE_SESSIONS=()

ns_of() { echo "$PREFIX-$1"; }

# The environment a user's shell gives the recipe and Dask: nothing of this
# one's. The chainsum to use comes first on PATH.
clean_env() {
  env -i PATH="${CHAINSUM_DIR:+$CHAINSUM_DIR:}/usr/bin:/bin" HOME="$HOSTS_WORK/home" LANG=C.UTF-8 "$@"
}

# Waits until the command succeeds, at most $1 seconds.
wait_until() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@" >/dev/null 2>&1; do
    ((SECONDS < deadline)) || { echo "gave up after waiting for: $*" >&2; return 1; }
    sleep 0.2
  done
}

net_init() {
  mkdir -p "$HOSTS_WORK/home"
  ip netns add "$NET"
  ip -n "$NET" link add br0 type bridge
  ip -n "$NET" link set br0 up
  # Faults between hosts: the forward hook of the bridge, empty until a
  # fault is set.
  ip netns exec "$NET" nft -f - <<'EOF'
table bridge faults {
  chain between { type filter hook forward priority 0; policy accept; }
}
EOF
}

# host_add NAME N RATE: host NAME at $SUBNET.N, its link capped at RATE (a tc
# rate such as 200mbit, or "none") both ways.
host_add() {
  local name=$1 n=$2 rate=$3 ns port
  ns=$(ns_of "$name")
  port=p$name  # at most 15 characters
  ip netns add "$ns"
  ip -n "$ns" link set lo up
  ip -n "$ns" link add eth0 type veth peer name "$port" netns "$NET"
  ip -n "$ns" addr add "$SUBNET.$n/24" dev eth0
  ip -n "$ns" link set eth0 up
  ip -n "$NET" link set "$port" master br0 up
  HOST_IP[$name]=$SUBNET.$n HOST_PORT[$name]=$port
  [[ $rate == none ]] || link_rate "$name" "$rate"
}

# link_rate NAME RATE: both directions of the host's link capped at RATE.
link_rate() {
  local ns
  ns=$(ns_of "$1")
  tc -n "$ns" qdisc replace dev eth0 root tbf rate "$2" burst 256kb latency 100ms
  tc -n "$NET" qdisc replace dev "${HOST_PORT[$1]}" root tbf rate "$2" burst 256kb latency 100ms
}

# Static neighbour entries between every two hosts, so that a cut link is
# silence and not a failed ARP lookup.
hosts_arp() {
  local a b mac
  for b in "${!HOST_IP[@]}"; do
    mac=$(ip -n "$(ns_of "$b")" -br link show eth0 | awk '{print $3}')
    for a in "${!HOST_IP[@]}"; do
      [[ $a == "$b" ]] || ip -n "$(ns_of "$a")" neigh replace "${HOST_IP[$b]}" lladdr "$mac" dev eth0 nud permanent
    done
  done
}

# link_delay NAME MS: MS milliseconds more each way on the host's link. This
# kernel has no netem: the host's port moves to a bridge of its own with tap
# A, whose frames a vde_switch hub hands to wirefilter, which delays them
# and sends them to tap B on the network's bridge, and back.
link_delay() {
  local name=$1 ms=$2 port=${HOST_PORT[$1]} dir="$HOSTS_WORK/vde-$1"
  local a=ta$name b=tb$name br=bd$name
  mkdir "$dir"
  ip -n "$NET" link set "$port" nomaster
  ip -n "$NET" link add "$br" type bridge
  ip -n "$NET" tuntap add "$a" mode tap
  ip -n "$NET" tuntap add "$b" mode tap
  ip -n "$NET" link set "$port" master "$br"
  ip -n "$NET" link set "$a" master "$br"
  ip -n "$NET" link set "$b" master br0
  ip -n "$NET" link set "$br" up
  ip -n "$NET" link set "$a" up
  ip -n "$NET" link set "$b" up
  ip netns exec "$NET" vde_switch --daemon --hub --tap "$a" --sock "$dir/switch" \
    --pidfile "$dir/switch.pid" </dev/null >"$dir/switch.log" 2>&1
  wait_until 10 test -s "$dir/switch.pid" || return 1
  # Its own session, whose leader writes its process id: the group is
  # stopped as one.
  # shellcheck disable=SC2016 # expanded by that sh
  ip netns exec "$NET" setsid -f sh -c 'echo $$ >"$1/wirefilter.pid"; sleep infinity | wirefilter -v "$1/switch:tap://$2" -d "$3"' \
    sh "$dir" "$b" "$ms" </dev/null >"$dir/wirefilter.log" 2>&1
  wait_until 10 test -s "$dir/wirefilter.pid" || return 1
  VDE_SESSIONS+=("$dir")
}

# link_loss NAME PERCENT: the bridge drops PERCENT % of the frames the host
# sends and of those it is sent.
link_loss() {
  local port=${HOST_PORT[$1]}
  ip netns exec "$NET" nft add rule bridge faults between iifname "$port" numgen random mod 100 '<' "$2" counter drop
  ip netns exec "$NET" nft add rule bridge faults between oifname "$port" numgen random mod 100 '<' "$2" counter drop
}

# link_cut NAME: the host reaches no other, and no other reaches it.
link_cut() {
  local port=${HOST_PORT[$1]}
  ip netns exec "$NET" nft add rule bridge faults between iifname "$port" drop
  ip netns exec "$NET" nft add rule bridge faults between oifname "$port" drop
}

# Every fault set with link_loss or link_cut removed.
links_mend() {
  ip netns exec "$NET" nft flush chain bridge faults between
}

# daemon NAME HOST DIR COMMAND...: runs COMMAND in the host's namespace with
# DIR as its current directory and the clean environment, its output in
# $HOSTS_WORK/NAME.log.
daemon() {
  local name=$1 host=$2 dir=$3
  shift 3
  (cd "$dir" && exec ip netns exec "$(ns_of "$host")" env -i PATH=/usr/bin:/bin \
    HOME="$HOSTS_WORK/home" LANG=C.UTF-8 "$@") </dev/null >"$HOSTS_WORK/$name.log" 2>&1 &
  DAEMON_PID[$name]=$!
}

# Stops the daemons named (TERM, then KILL after 15 s), and forgets them.
stop_daemons() {
  local name pid deadline
  for name in "$@"; do
    kill -TERM "${DAEMON_PID[$name]}" 2>/dev/null || true
  done
  deadline=$((SECONDS + 15))
  for name in "$@"; do
    pid=${DAEMON_PID[$name]}
    while kill -0 "$pid" 2>/dev/null && ((SECONDS < deadline)); do sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    unset "DAEMON_PID[$name]"
  done
}

# nginx_start HOST ROOT: nginx serving ROOT from the host at port 80, and
# under /capped/ with each connection capped at 20 MB/s (limit_rate 20m), as
# object stores cap a connection; requests logged with their Range in
# $HOSTS_WORK/access.log.
nginx_start() {
  local host=$1 root=$2 dir="$HOSTS_WORK/nginx"
  mkdir -p "$dir"
  cat >"$dir/nginx.conf" <<EOF
user root root;
worker_processes 4;
daemon off;
pid $dir/nginx.pid;
error_log $dir/error.log;
events { worker_connections 1024; }
http {
  log_format ranges '\$remote_addr \$http_range \$status';
  access_log $HOSTS_WORK/access.log ranges;
  sendfile on;
  client_body_temp_path $dir/body;
  proxy_temp_path $dir/proxy;
  fastcgi_temp_path $dir/fastcgi;
  uwsgi_temp_path $dir/uwsgi;
  scgi_temp_path $dir/scgi;
  server {
    listen ${HOST_IP[$host]}:80;
    root $root;
    location /capped/ { alias $root/; limit_rate 20m; }
  }
}
EOF
  daemon nginx "$host" "$dir" /usr/sbin/nginx -e "$dir/error.log" -p "$dir" -c "$dir/nginx.conf"
}

# scheduler_start HOST: a Dask scheduler on the host, port 8786.
scheduler_start() {
  mkdir -p "$HOSTS_WORK/scheduler"
  daemon scheduler "$1" "$HOSTS_WORK/scheduler" "$PY" -m distributed.cli.dask_scheduler \
    --host "${HOST_IP[$1]}" --port 8786 --no-dashboard
  SCHEDULER=tcp://${HOST_IP[$1]}:8786
}

# worker_start HOST [THREADS]: a Dask worker on the host, started in an
# empty directory of its own as on a machine without this repository.
worker_start() {
  local dir="$HOSTS_WORK/w-$1"
  rm -rf "$dir"
  mkdir "$dir"
  daemon "worker-$1" "$1" "$dir" "$PY" -m distributed.cli.dask_worker "$SCHEDULER" \
    --host "${HOST_IP[$1]}" --nthreads "${2:-2}" --no-dashboard --local-directory "$dir" --death-timeout 60
}

# On HOST, true once the scheduler has exactly N workers, waiting at most
# $3 seconds.
have_workers() {
  ip netns exec "$(ns_of "$1")" env -i PATH=/usr/bin:/bin HOME="$HOSTS_WORK/home" "$PY" -c '
import sys, time
from distributed import Client
with Client(sys.argv[1], timeout=10) as c:
    deadline = time.monotonic() + float(sys.argv[3])
    while len(c.scheduler_info()["workers"]) != int(sys.argv[2]):
        if time.monotonic() > deadline:
            sys.exit("the scheduler has %d workers, not %s" % (len(c.scheduler_info()["workers"]), sys.argv[2]))
        time.sleep(0.2)' "$SCHEDULER" "$2" "$3"
}

# "SIZE crc" of the file, by python3's zlib over all of it.
reference() {
  "$PY" -c '
import sys, zlib
crc = size = 0
with open(sys.argv[1], "rb") as f:
    for block in iter(lambda: f.read(1 << 20), b""):
        crc, size = zlib.crc32(block, crc), size + len(block)
print(size, "%08x" % crc)' "$1"
}

# Stops every daemon and link session, removes every namespace and the work
# directory, and checks that none of them is left. Status 1 if one is.
hosts_cleanup() {
  local left=0 dir pid ns
  ((${#DAEMON_PID[@]} == 0)) || stop_daemons "${!DAEMON_PID[@]}"
  for dir in "${VDE_SESSIONS[@]}"; do
    pid=$(cat "$dir/wirefilter.pid" 2>/dev/null) && kill -TERM -- "-$pid" 2>/dev/null
    pid=$(cat "$dir/switch.pid" 2>/dev/null) && kill -TERM "$pid" 2>/dev/null
  done
  for dir in "${VDE_SESSIONS[@]}"; do
    for pid in "$(cat "$dir/wirefilter.pid" 2>/dev/null)" "$(cat "$dir/switch.pid" 2>/dev/null)"; do
      [[ -n $pid ]] || continue
      for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
      kill -KILL -- "-$pid" 2>/dev/null || kill -KILL "$pid" 2>/dev/null || true
    done
  done
  VDE_SESSIONS=()
  # Whatever still runs in one of the namespaces (nothing, unless a daemon
  # forked away) is killed, since it would keep its namespace alive.
  for ns in $(ip netns list | awk '{print $1}' | grep "^$PREFIX-"); do
    for pid in $(ip netns pids "$ns" 2>/dev/null); do
      echo "still running in $ns: $(tr '\0' ' ' </proc/"$pid"/cmdline 2>/dev/null)" >&2
      kill -KILL "$pid" 2>/dev/null || true
      left=1
    done
    ip netns del "$ns" || left=1
  done
  rm -rf "$HOSTS_WORK"
  if ip netns list | grep -q "^$PREFIX-"; then
    echo "left behind: namespaces $(ip netns list | grep "^$PREFIX-" | tr '\n' ' ')" >&2
    left=1
  fi
  if pgrep -f "$HOSTS_WORK" >/dev/null; then
    echo "left behind: processes $(pgrep -f "$HOSTS_WORK" | tr '\n' ' ')" >&2
    left=1
  fi
  if ip -br link | grep -q "$SUF"; then
    echo "left behind: links $(ip -br link | grep "$SUF")" >&2
    left=1
  fi
  [[ ! -e $HOSTS_WORK ]] || { echo "left behind: $HOSTS_WORK" >&2; left=1; }
  return "$left"
}
