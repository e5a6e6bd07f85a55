# SPDX-License-Identifier: MIT
# What the recipes' suites share (load it from a .bats file). A recipe runs
# as a user runs it: under `env -i` with PATH (the chainsum in CHAINSUM_DIR,
# default build/release, then /usr/bin:/bin), HOME (an empty directory) and
# LANG=C.UTF-8 only, so Debian's /usr/bin/python3 runs it. RECIPE_RUNNER,
# when set (scripts/coverage-examples.sh sets it), is put before the
# recipe's path: words, such as a coverage run. Expected answers come from
# python3's zlib over the bytes a test made.

PY=/usr/bin/python3

recipes_setup_file() {
  local dir
  dir=$(cd "${CHAINSUM_DIR:-$BATS_TEST_DIRNAME/../build/release}" && pwd)
  [ -x "$dir/chainsum" ] || { echo "no chainsum in $dir" >&2; return 1; }
  export CHAINSUM_BIN=$dir
  EXAMPLES=$(cd "$BATS_TEST_DIRNAME/../examples" && pwd)
  export EXAMPLES
  export USER_HOME=$BATS_FILE_TMPDIR/home DATA=$BATS_FILE_TMPDIR/data
  mkdir "$USER_HOME" "$DATA"
  local size
  for size in 0 1 4097 3145733; do
    head -c "$size" /dev/urandom >"$DATA/$size"
  done
}

recipes_setup() {
  # Each test runs in an empty directory, which must stay empty.
  WORK=$BATS_TEST_TMPDIR/cwd
  mkdir "$WORK"
  cd "$WORK" || return
  USER_PATH=$CHAINSUM_BIN:/usr/bin:/bin
}

recipes_teardown() {
  cd "$BATS_TEST_TMPDIR" || return
  [ -z "$(ls -A "$WORK")" ] || { echo "left in the current directory: $(ls -A "$WORK")"; return 1; }
  local cache
  for cache in "$EXAMPLES/__pycache__" "$EXAMPLES/chainsum_recipes/__pycache__"; do
    [ ! -e "$cache" ] || { echo "a recipe wrote $cache"; return 1; }
  done
}

# Sets CMD to the command that runs the recipe NAME (a path, or a name in
# examples/) with the arguments, as a user runs it; USER_VARS, an array of
# VAR=value, adds variables to its environment.
user_command() {
  local path=$1
  [[ $path == */* ]] || path=$EXAMPLES/$path
  shift
  # shellcheck disable=SC2206 # RECIPE_RUNNER is words
  CMD=(env -i PATH="$USER_PATH" HOME="$USER_HOME" LANG=C.UTF-8 "${USER_VARS[@]}" ${RECIPE_RUNNER-} "$path" "$@")
}

# Runs the recipe NAME with the arguments, as a user runs it, for at most
# two minutes.
recipe() {
  user_command "$@"
  timeout 120 "${CMD[@]}"
}

# The same with standard output /dev/full, or closed.
to_full() { "$@" >/dev/full; }
to_closed() { "$@" >&-; }
no_stdin() { "$@" <&-; }
to_full_stderr() { "$@" 2>/dev/full; }

# "SIZE crc" of the files laid end to end, by python3's zlib.
reference() {
  "$PY" -c '
import sys, zlib
crc = size = 0
for name in sys.argv[1:]:
    with open(name, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            crc = zlib.crc32(block, crc)
            size += len(block)
print(size, "%08x" % crc)' "$@"
}

# Runs the command and checks that it printed the text wanted, and nothing
# else, with status 0.
prints() {
  local want=$1
  shift
  run --separate-stderr "$@"
  if [ "$status" -ne 0 ] || [ "$output" != "$want" ] || [ -n "$stderr" ]; then
    echo "command: $* / status $status / stdout: $output / stderr: $stderr / wanted: $want"
    return 1
  fi
}

# Runs the command and checks that it failed with status 1, nothing on
# standard output and exactly one line on standard error, which starts with
# the recipe's name and holds the text.
fails_with() {
  local text=$1
  shift
  run --separate-stderr "$@"
  if [ "$status" -ne 1 ] || [ -n "$output" ] || [[ $stderr != *"$text"* ]] ||
    [[ $stderr == *$'\n'* ]] || [[ $stderr != "$NAME: "* ]]; then
    echo "command: $* / status $status / stdout: $output / stderr: $stderr / wanted: $text"
    return 1
  fi
}

# Runs the command with standard output a pipe whose reader has gone, and
# SIGPIPE at its default, as in a shell's pipeline.
reader_gone() {
  "$PY" -c '
import os, signal, sys
r, w = os.pipe()
os.close(r)
os.dup2(w, 1)
signal.signal(signal.SIGPIPE, signal.SIG_DFL)
os.execvp(sys.argv[1], sys.argv[1:])' "$@"
}

# Runs the recipe NAME with the arguments and an environment (the user's,
# and variables of filler) that leaves ROOM bytes of the space for a command
# line (getconf ARG_MAX): the environment's strings, the recipe's command,
# their NULs and pointers, and its path again take the rest.
crowded() {
  local room=$1
  shift
  user_command "$@"
  "$PY" -c '
import os, sys
room, argv = int(sys.argv[1]), sys.argv[5:]
env = {"PATH": sys.argv[2], "HOME": sys.argv[3], "LANG": sys.argv[4]}
while "=" in argv[0] and not argv[0].startswith("/"):  # USER_VARS, as env(1) takes them
    k, v = argv.pop(0).split("=", 1)
    env[k] = v
def cost(env):
    strings = [k + "=" + v for k, v in env.items()] + argv + [argv[0]]
    return sum(len(os.fsencode(s)) + 1 + 8 for s in strings) + 8
left = os.sysconf("SC_ARG_MAX") - cost(env) - room
i = 0
while left > 40:
    size = min(left - 40, 100000)
    env["CROWD%d" % i] = "x" * size
    left -= size + len("CROWD%d=" % i) + 1 + 8
    i += 1
os.execve(argv[0], argv, env)' "$room" "$USER_PATH" "$USER_HOME" C.UTF-8 "${CMD[@]:5}"
}

# Runs the recipe NAME with the arguments and no descriptor open but 0, 1
# and 2, under each of several small limits of open files (ulimit -n) at
# which python3 starts, and checks that each run gave the line wanted or
# one message and status 1, and that at least one gave the line.
gives_line_or_one_message() {
  local want=$1 n good=0
  shift
  user_command "$@"
  for n in 5 6 7 8 12 16; do
    run --separate-stderr "$PY" -c '
import os, resource, sys
os.closerange(3, 1 << 16)
resource.setrlimit(resource.RLIMIT_NOFILE, (int(sys.argv[1]),) * 2)
os.execv(sys.argv[2], sys.argv[2:])' "$n" /usr/bin/env "${CMD[@]:1}"
    if [ "$status" -eq 0 ] && [ "$output" = "$want" ] && [ -z "$stderr" ]; then
      good=$((good + 1))
    elif [ "$status" -ne 1 ] || [ -n "$output" ] || [[ $stderr != "$NAME: "* ]] || [[ $stderr == *$'\n'* ]]; then
      echo "ulimit -n $n: status $status / stdout: $output / stderr: $stderr / wanted: $want"
      return 1
    fi
  done
  [ "$good" -gt 0 ] || { echo "no line under any limit"; return 1; }
}

# Runs a copy of the recipe NAME in another directory, which fails with one
# line for want of its module, and a link to it, which prints WANT, both
# with the arguments.
copy_and_link() {
  local name=$1 want=$2 dir=$BATS_TEST_TMPDIR/elsewhere
  shift 2
  mkdir -p "$dir/link"
  cp "$EXAMPLES/$name" "$dir/$name"
  ln -s "$EXAMPLES/$name" "$dir/link/$name"
  fails_with "cannot load chainsum_recipes, which must be beside the recipe's real file" recipe "$dir/$name" "$@"
  prints "$want" recipe "$dir/link/$name" "$@"
}

# The processes descended from PID, one a line.
descendants() {
  ps -e -o pid=,ppid= | awk -v root="$1" '
    { parent[$1] = $2 }
    END { for (p in parent) for (q = parent[p]; q > 1; q = parent[q]) if (q == root) { print p; break } }'
}

# Starts the command in the background with INT at its default (a shell
# ignores it in its background commands), standard output and error to
# $BATS_TEST_TMPDIR/out and err, and sets $pid.
start() {
  "$PY" -c 'import os, signal, sys
signal.signal(signal.SIGINT, signal.SIG_DFL)
os.execvp(sys.argv[1], sys.argv[1:])' "$@" <&0 3>&- >"$BATS_TEST_TMPDIR/out" 2>"$BATS_TEST_TMPDIR/err" &
  pid=$!
}

# Waits until the command succeeds, at most SECONDS (default 20).
# wait_until [SECONDS] COMMAND...
wait_until() {
  local i n=200
  if [[ $1 =~ ^[0-9]+$ ]]; then
    n=$(($1 * 10))
    shift
  fi
  for ((i = 0; i < n; i++)); do
    "$@" && return 0
    sleep 0.1
  done
  echo "gave up after $((n / 10)) s: $*"
  return 1
}

has_descendants() {
  (($(descendants "$1" | wc -l) >= $2))
}

# True once process PID holds FILE open.
holds_open() {
  local fd
  for fd in /proc/"$1"/fd/*; do
    [ "$(readlink "$fd")" = "$2" ] && return 0
  done
  return 1
}

# Waits (at most 60 s) for $pid to end, and checks that it failed with
# status 1, nothing on standard output and the one line wanted on standard
# error, and that none of the processes KIDS (pids, one a line) is left.
ends_with() {
  local want=$1 kids=${2-} status=0 i
  for ((i = 0; i < 600; i++)); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$pid" 2>/dev/null; then
    # shellcheck disable=SC2086 # the pids, words
    kill -KILL "$pid" $kids 2>/dev/null || true
    echo "still running after 60 s"
    return 1
  fi
  wait "$pid" || status=$?
  if [ "$status" -ne 1 ] || [ -s "$BATS_TEST_TMPDIR/out" ] || [ "$(cat "$BATS_TEST_TMPDIR/err")" != "$want" ]; then
    echo "status $status, stdout: $(cat "$BATS_TEST_TMPDIR/out"), stderr: $(cat "$BATS_TEST_TMPDIR/err"), wanted: $want"
    return 1
  fi
  [ -n "$kids" ] || return 0
  for ((i = 0; i < 50; i++)); do
    ps -o pid= -p "$(paste -sd, <<<"$kids")" >/dev/null || return 0
    sleep 0.1
  done
  ps -o pid=,args= -p "$(paste -sd, <<<"$kids")"
  echo "left running (above)"
  return 1
}

# True once process PID waits to read a pipe: in the read, or in the
# poll() before it (a recipe's wait is a safe point for signals).
reads_pipe() {
  [[ $(cat "/proc/$1/wchan" 2>/dev/null) == @(*pipe_read|do_sys_poll) ]]
}

# Waits until the recipe started as $pid has N readers, or, for N 0, until
# it waits to read a pipe.
wait_started() {
  if [ "$1" -gt 0 ]; then
    wait_until has_descendants "$pid" "$1"
  else
    wait_until reads_pipe "$pid"
  fi
}

# Sends each of INT, TERM and HUP to the recipe alone, started anew each
# time by the function named START once it has N descendants (or, for N 0,
# once it waits to read a pipe), and checks
# that it ends as it should and leaves none of them.
stops_on_signals() {
  local start_it=$1 n=$2 sig kids
  for sig in INT TERM HUP; do
    "$start_it"
    wait_started "$n"
    kids=$(descendants "$pid")
    kill -s "$sig" "$pid"
    ends_with "$NAME: stopped by SIG$sig" "$kids"
  done
}

# Each of these changes while the recipe reads must be caught with "NAME:
# SHOWN: reason". START starts the recipe on LINK, a symbolic link to
# TARGET, which is a sparse file of 1 TiB made anew each time: its reading
# never ends unless the change is caught. Two changes put the modification
# time back, so that only the change time moves; the last points LINK at a
# FIFO.
catches_changes() {
  local start_it=$1 link=$2 target=$3 shown=$4 c
  local cases=(
    "changed while it was read|printf x >>'$target'"
    "changed while it was read|printf x | dd of='$target' bs=1 seek=4096 conv=notrunc status=none"
    "changed while it was read|t=\$(stat -c %y '$target'); printf x | dd of='$target' bs=1 seek=1 conv=notrunc status=none; touch -d \"\$t\" '$target'"
    "changed while it was read|t=\$(stat -c %y '$target'); printf x >>'$target'; truncate -s 1T '$target'; touch -d \"\$t\" '$target'"
    "changed while it was read|chmod 600 '$target'"
    "replaced or removed while it was read|mkfifo '$target.fifo'; ln -sfn '$target.fifo' '$link'"
    "replaced or removed while it was read|rm '$link'"
  )
  for c in "${cases[@]}"; do
    rm -f "$target" "$target.fifo"
    truncate -s 1T "$target"
    ln -sfn "$target" "$link"
    "$start_it"
    wait_until holds_open "$pid" "$target"
    eval "${c#*|}"
    ends_with "$NAME: $shown: ${c%%|*}"
  done
  rm -f "$target" "$target.fifo" "$link"
}

# What the frame of every recipe does with its arguments and its start,
# for the recipe NAME, whose arguments ARGS give the line WANT: --help
# prints its help (status 0, its first line "Usage: NAME"), or fails to
# write it; a first "--" is dropped, so that a name may follow that would be
# an option; SIGCHLD ignored by the caller changes nothing; a PATH
# directory whose name is not UTF-8 is searched.
frame_basics() {
  local want=$1
  shift
  run --separate-stderr recipe "$NAME" --help
  if [ "$status" -ne 0 ] || [[ $output != "Usage: $NAME "* ]] || [ -n "$stderr" ]; then
    echo "--help: status $status / stdout: $output / stderr: $stderr"
    return 1
  fi
  fails_with "write error: No space left on device" to_full recipe "$NAME" --help
  prints "$want" recipe "$NAME" -- "$@"
  user_command "$NAME" "$@"
  prints "$want" "$PY" -c 'import os, signal, sys
signal.signal(signal.SIGCHLD, signal.SIG_IGN)
os.execvp(sys.argv[1], sys.argv[1:])' "${CMD[@]}"
  local odd=$BATS_TEST_TMPDIR/bin$'\xff'
  mkdir "$odd"
  ln -s "$CHAINSUM_BIN/chainsum" "$odd/chainsum"
  USER_PATH=$odd:/usr/bin:/bin prints "$want" recipe "$NAME" "$@"
}

# A HUP that the caller ignored (nohup) stays ignored, in the recipe and in
# its readers: START (a function) starts it on a file it reads for long,
# and N readers are waited for (for N 0, until it waits to read a pipe); a
# TERM then stops it.
keeps_ignored_hup() {
  local start_it=$1 n=$2 kids kid
  "$start_it"
  wait_started "$n"
  kids=$(descendants "$pid")
  kill -HUP "$pid"
  sleep 0.5
  kill -0 "$pid" || { echo "a HUP the caller ignored stopped it: $(cat "$BATS_TEST_TMPDIR/err")"; return 1; }
  for kid in $kids; do
    # SigIgn is a mask in hex: bit 0 is HUP.
    (($(printf '%d' "0x$(awk '/^SigIgn/ { print $2 }' "/proc/$kid/status")") & 1)) || { echo "reader $kid takes HUP"; return 1; }
  done
  kill -TERM "$pid"
  ends_with "$NAME: stopped by SIGTERM" "$kids"
}

# Starts the command as start() does, with HUP ignored.
start_ignoring_hup() {
  start "$PY" -c 'import os, signal, sys
signal.signal(signal.SIGHUP, signal.SIG_IGN)
os.execvp(sys.argv[1], sys.argv[1:])' "$@"
}

# --- dask.bats: servers, and the line of a file.

# Runs the recipe NAME with the arguments, as a user runs it, and checks
# that it printed the line of FILE by python3's zlib, and nothing else.
# gives FILE ARG...
gives() {
  local file=$1
  shift
  prints "$(reference "$file")" recipe "$NAME" "$@"
}

# Starts a server in the background, its output in $SRV/NAME.log, and
# records its process in $SRV/pids for stop_servers. serve NAME COMMAND...
serve() {
  local name=$1
  shift
  "$@" >"$SRV/$name.log" 2>&1 3>&- &
  echo "$!" >>"$SRV/pids"
}

# Stops every server that serve started, waiting 20 s for each.
stop_servers() {
  local pid
  [ -f "$SRV/pids" ] || return 0
  while read -r pid; do
    kill "$pid" 2>/dev/null || true
  done <"$SRV/pids"
  while read -r pid; do
    wait_until 20 eval "! kill -0 $pid 2>/dev/null" >/dev/null || kill -9 "$pid" 2>/dev/null || true
  done <"$SRV/pids"
}

# True once the scheduler of the scheduler file (default $SRV/scheduler.json)
# has N workers. have_workers N [FILE]
have_workers() {
  "$PY" -c '
import sys
from distributed import Client
with Client(scheduler_file=sys.argv[1], timeout=10) as c:
    c.wait_for_workers(int(sys.argv[2]), timeout=60)' "${2:-$SRV/scheduler.json}" "$1" >/dev/null 2>&1
}

# How many tasks the scheduler of $SRV/scheduler.json holds.
scheduler_tasks() {
  "$PY" -c '
import sys
from distributed import Client
with Client(scheduler_file=sys.argv[1], timeout=10) as c:
    print(c.run_on_scheduler(lambda dask_scheduler: len(dask_scheduler.tasks)))' "$SRV/scheduler.json" 2>/dev/null
}

# The address in a scheduler file.
scheduler_address() {
  "$PY" -c 'import json, sys; print(json.load(open(sys.argv[1]))["address"])' "$1"
}

# True once the URL answers.
answers() {
  "$PY" -c '
import sys, urllib.request
urllib.request.urlopen(sys.argv[1], timeout=2).close()' "$1" 2>/dev/null
}

# The URL of the file NAME of a server's BASE, its name percent-encoded.
url_of() {
  "$PY" -c 'import os, sys, urllib.parse; print(sys.argv[1] + "/" + urllib.parse.quote(os.fsencode(sys.argv[2])))' "$1" "$2"
}

# A port of 127.0.0.1 that was free a moment ago.
free_port() {
  "$PY" -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
