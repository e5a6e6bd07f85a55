#!/usr/bin/env bats
# SPDX-License-Identifier: MIT
# examples/join-parts as a user runs it (see tests/recipes.bash), on files
# made here.

bats_require_minimum_version 1.5.0
load recipes

NAME=join-parts

setup_file() {
  recipes_setup_file
  # Odd names: "-", a leading dash, an option's name, a backslash, a
  # newline, a byte that is not UTF-8.
  local odd
  for odd in - -4097 --help 'a\b' $'new\nline' $'\xff'; do
    cp "$DATA/4097" "$DATA/$odd"
  done
}

setup() { recipes_setup; }
teardown() { recipes_teardown; }

@test "join-parts: the parts end to end, in the order given, whatever their names" {
  local d=$DATA
  local cases=(
    "$d/0" "$d/1" "$d/4097" "$d/3145733"
    "$d/1|$d/0|$d/4097|$d/3145733"
    "$d/3145733|$d/4097|$d/0|$d/1"
    "$d/0|$d/0"
    "$d/4097|$d/4097|$d/1|$d/1|$d/0|$d/4097|$d/1|$d/3145733|$d/1|$d/0"
    "$d/-4097|$d/-|$d/--help|$d/a\\b|$d/"$'new\nline'"|$d/"$'\xff'
  )
  local c parts
  for c in "${cases[@]}"; do
    IFS='|' read -r -d '' -a parts < <(printf '%s' "$c") || true
    prints "$(reference "${parts[@]}")" recipe join-parts "${parts[@]}"
  done
  # Relative names, each a file name, "-" and "--" included.
  cd "$DATA"
  cp 1 ./--
  prints "$(reference ./- ./-4097 ./--help 'a\b' $'new\nline' $'\xff' ./-- 1)" \
    recipe join-parts - -4097 --help 'a\b' $'new\nline' $'\xff' -- 1
  rm ./--
}

@test "join-parts: files whose size the file system does not report are read to their end" {
  local proc=/proc/version sys=/sys/devices/system/cpu/possible
  [ "$(stat -c %s "$proc")" -eq 0 ]
  [ "$(stat -c %s "$sys")" -eq 4096 ]
  prints "$(reference "$proc" "$DATA/4097" "$sys")" recipe join-parts "$proc" "$DATA/4097" "$sys"
}

@test "join-parts: a copy finds no module and says so; a link finds it" {
  copy_and_link join-parts "$(reference "$DATA/1")" "$DATA/1"
}

@test "join-parts: each failure is one line and status 1" {
  local d=$DATA fifo=$BATS_TEST_TMPDIR/fifo empty=$BATS_TEST_TMPDIR/empty
  mkfifo "$fifo"
  mkdir "$empty"
  local rows=(
    "Usage: join-parts PART...|recipe join-parts"
    "$d/none: No such file or directory|recipe join-parts $d/1 $d/none"
    "$d: not a regular file|recipe join-parts $d/1 $d"
    "/dev/null: not a regular file|recipe join-parts /dev/null"
    "$fifo: not a regular file|recipe join-parts $d/1 $fifo"
    "write error: No space left on device|to_full recipe join-parts $d/1"
    "write error: Bad file descriptor|to_closed recipe join-parts $d/1"
    "write error: Broken pipe|reader_gone env -i PATH=$USER_PATH $EXAMPLES/join-parts $d/1"
    "the environment leaves no room for chainsum's arguments|crowded 100 join-parts $d/1"
  )
  local row
  for row in "${rows[@]}"; do
    # shellcheck disable=SC2086 # the row's words
    fails_with "${row%%|*}" ${row#*|}
  done
  # A name is shown on one line, each byte that is not printable escaped.
  fails_with 'new\nline\ttab\x01\xff\xc3.none: No such file or directory' \
    recipe join-parts $'new\nline\ttab\x01\xff\xc3.none'
  fails_with 'a\\b.none: No such file or directory' recipe join-parts 'a\b.none'
  # A read error.
  fails_with "/proc/self/mem: Input/output error" recipe join-parts /proc/self/mem
  # With standard error unwritable, still status 1 and nothing on standard output.
  run --separate-stderr to_full_stderr recipe join-parts "$d/none"
  [ "$status" -eq 1 ]
  [ -z "$output" ]
  # No chainsum: the missing tool is named before any part is read.
  USER_PATH=$empty fails_with "chainsum not found on PATH" recipe join-parts "$d/none"
}

@test "join-parts: a small limit of open files gives the line or one message" {
  gives_line_or_one_message "$(reference "$DATA"/*)" join-parts "$DATA"/*
}

@test "join-parts: 10,000 parts in one command line, 100,000 past one" {
  local dir=$BATS_TEST_TMPDIR/parts
  mkdir "$dir"
  "$PY" -c '
import os, sys
for i in range(100000):
    with open(os.path.join(sys.argv[1], "-%05d" % i), "wb") as f:
        f.write(os.urandom(i % 1000))' "$dir"
  cd "$dir"
  local parts=(-*)
  prints "$(reference "${parts[@]:0:10000}")" recipe join-parts "${parts[@]:0:10000}"
  # 100,000 names take 1.5 MB of a command line, their pairs some 2.9 MB:
  # chainsum runs more than once.
  [ "$(getconf ARG_MAX)" -le 2900000 ]
  prints "$(reference "${parts[@]}")" recipe join-parts "${parts[@]}"
  cd "$WORK"
}

@test "join-parts: --help, --, SIGCHLD ignored, a PATH that is not UTF-8" {
  frame_basics "$(reference "$DATA/-4097" "$DATA/--help" "$DATA/1")" "$DATA/-4097" "$DATA/--help" "$DATA/1"
  cd "$DATA"
  prints "$(reference ./--help ./-4097)" recipe join-parts -- --help -4097
  # A name is opened as the kernel takes it: ".." after a link is the link's.
  mkdir -p "$BATS_TEST_TMPDIR/a/b"
  cp "$DATA/1" "$BATS_TEST_TMPDIR/a/f"
  ln -s "$BATS_TEST_TMPDIR/a/b" "$BATS_TEST_TMPDIR/link"
  cd "$BATS_TEST_TMPDIR"
  prints "$(reference a/f)" recipe join-parts link/../f
  cd "$WORK"
}

start_hup_ignored() { user_command join-parts "$BATS_TEST_TMPDIR/big" "$BATS_TEST_TMPDIR/big"; start_ignoring_hup "${CMD[@]}"; }

@test "join-parts: a HUP the caller ignored stays ignored" {
  truncate -s 1T "$BATS_TEST_TMPDIR/big"
  keeps_ignored_hup start_hup_ignored 2
}

start_on_two() { user_command join-parts "$DATA/1" "$BATS_TEST_TMPDIR/big" "$BATS_TEST_TMPDIR/big"; start "${CMD[@]}"; }

@test "join-parts: INT, TERM or HUP sent to it alone stops it and its readers" {
  truncate -s 1T "$BATS_TEST_TMPDIR/big"
  # Two readers at least, where two processors are: one when there is one.
  local n=2
  [ "$(nproc)" -gt 1 ] || n=0
  stops_on_signals start_on_two "$n"
}

start_on_link() { user_command join-parts "$BATS_TEST_TMPDIR/link"; start "${CMD[@]}"; }

@test "join-parts: a part that changes while it is read, its modification time put back or not" {
  catches_changes start_on_link "$BATS_TEST_TMPDIR/link" "$BATS_TEST_TMPDIR/sparse" "$BATS_TEST_TMPDIR/link"
}

start_on_one_cpu() { user_command join-parts "$DATA/1" "$BATS_TEST_TMPDIR/big" "$BATS_TEST_TMPDIR/later"; start taskset -c 0 "${CMD[@]}"; }

@test "join-parts: a part swapped for a FIFO while an earlier part is read" {
  # On one processor the parts are read in order, by one process: the FIFO
  # is in place before the last part is opened.
  truncate -s 8G "$BATS_TEST_TMPDIR/big"
  cp "$DATA/1" "$BATS_TEST_TMPDIR/later"
  mkfifo "$BATS_TEST_TMPDIR/fifo"
  start_on_one_cpu
  wait_until holds_open "$pid" "$BATS_TEST_TMPDIR/big"
  mv "$BATS_TEST_TMPDIR/fifo" "$BATS_TEST_TMPDIR/later"
  ends_with "join-parts: $BATS_TEST_TMPDIR/later: not a regular file"
}

@test "join-parts: a chainsum that fails or lies is caught" {
  local bin=$BATS_TEST_TMPDIR/fake c
  local cases=(
    "unexpected output from chainsum: 5 0000000G|echo '5 0000000G'"
    "unexpected output from chainsum: 4097|echo 4097"
    "chainsum's total 14097 is not the 4097 bytes it was given|echo 1\$($CHAINSUM_BIN/chainsum \"\$@\")"
    "chainsum failed (status 1): chainsum: no|echo 'chainsum: no' >&2; exit 1"
    "chainsum failed (status 3)|exit 3"
    "chainsum failed (killed by SIGKILL)|kill -KILL \$\$"
  )
  mkdir -p "$bin/bad"
  printf '#!/nonexistent/sh\n' >"$bin/bad/chainsum"
  chmod +x "$bin/bad/chainsum"
  USER_PATH=$bin/bad:$USER_PATH fails_with "cannot run $bin/bad/chainsum: No such file or directory" recipe join-parts "$DATA/1"
  mkdir -p "$bin"
  for c in "${cases[@]}"; do
    printf '#!/bin/sh\n%s\n' "${c#*|}" >"$bin/chainsum"
    chmod +x "$bin/chainsum"
    USER_PATH=$bin:$USER_PATH fails_with "${c%%|*}" recipe join-parts "$DATA/4097"
  done
}

@test "chainsum_recipes: join refuses what chainsum cannot take" {
  local script=$BATS_TEST_TMPDIR/join-test
  cat >"$script" <<PY
#!/usr/bin/python3 -I
import sys
sys.dont_write_bytecode = True
sys.path.insert(0, "$EXAMPLES")
from chainsum_recipes import files, frame
frame.run("join-parts", lambda args: files.format_line(*files.join(eval(args[0]))))
PY
  chmod +x "$script"
  fails_with "nothing to join" recipe "$script" "[]"
  fails_with "a size above 2^64 - 1 bytes, more than chainsum takes: 18446744073709551616" recipe "$script" "[(2**64, 0)]"
  # A first size of 2^64 - 1 goes on as it is; zlib goes on from its CRC.
  local want
  want=$("$PY" -c 'import zlib; print(2**64 - 1 + 4097, "%08x" % zlib.crc32(open("'"$DATA/4097"'", "rb").read(), 0x12345678))')
  prints "$want" recipe "$script" "[(2**64 - 1, 0x12345678), ($(reference "$DATA/4097" | sed 's/ \(.*\)/, 0x\1/'))]"
}
