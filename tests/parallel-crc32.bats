#!/usr/bin/env bats
# SPDX-License-Identifier: MIT
# examples/parallel-crc32 as a user runs it (see tests/recipes.bash), on
# files made here.

bats_require_minimum_version 1.5.0
load recipes

NAME=parallel-crc32

setup_file() {
  recipes_setup_file
  local odd
  for odd in - -4097 'a\b' $'new\nline'; do
    cp "$DATA/4097" "$DATA/$odd"
  done
}

setup() { recipes_setup; }
teardown() { recipes_teardown; }

@test "parallel-crc32: every size, every job count, any name" {
  local f jobs
  for f in 0 1 4097 3145733 - -4097 'a\b' $'new\nline'; do
    for jobs in 1 2 3 8 1024 ""; do
      prints "$(reference "$DATA/$f")" recipe parallel-crc32 "$DATA/$f" ${jobs:+"$jobs"}
    done
  done
  # Ranges of 300 MiB, checked for changes as they are read.
  truncate -s 600M "$BATS_TEST_TMPDIR/sparse"
  prints "$(reference "$BATS_TEST_TMPDIR/sparse")" recipe parallel-crc32 "$BATS_TEST_TMPDIR/sparse" 2
  rm "$BATS_TEST_TMPDIR/sparse"
  # The default is the processors it may run on.
  prints "$(reference "$DATA/3145733")" taskset -c 0 env -i PATH="$USER_PATH" "$EXAMPLES/parallel-crc32" "$DATA/3145733"
  cd "$DATA"
  prints "$(reference ./-)" recipe parallel-crc32 - 2
  prints "$(reference ./-4097)" recipe parallel-crc32 -4097
}

@test "parallel-crc32: a copy finds no module and says so; a link finds it" {
  copy_and_link parallel-crc32 "$(reference "$DATA/4097")" "$DATA/4097"
}

@test "parallel-crc32: each failure is one line and status 1" {
  local f=$DATA/4097 fifo=$BATS_TEST_TMPDIR/fifo empty=$BATS_TEST_TMPDIR/empty jobs
  mkfifo "$fifo"
  mkdir "$empty"
  local rows=(
    "Usage: parallel-crc32 FILE [JOBS]|recipe parallel-crc32"
    "Usage: parallel-crc32 FILE [JOBS]|recipe parallel-crc32 $f 2 3"
    "$DATA/none: No such file or directory|recipe parallel-crc32 $DATA/none"
    "$DATA: not a regular file|recipe parallel-crc32 $DATA"
    "/dev/null: not a regular file|recipe parallel-crc32 /dev/null"
    "$fifo: not a regular file|recipe parallel-crc32 $fifo"
    "/proc/version: more bytes than its size says|recipe parallel-crc32 /proc/version"
    "/proc/self/mem: Input/output error|recipe parallel-crc32 /proc/self/mem"
    "/sys/devices/system/cpu/possible: ends at byte|recipe parallel-crc32 /sys/devices/system/cpu/possible 1"
    "write error: No space left on device|to_full recipe parallel-crc32 $f"
    "write error: Bad file descriptor|to_closed recipe parallel-crc32 $f"
    "write error: Broken pipe|reader_gone env -i PATH=$USER_PATH $EXAMPLES/parallel-crc32 $f"
    "the environment leaves no room for chainsum's arguments|crowded 100 parallel-crc32 $f 3"
  )
  local row
  for row in "${rows[@]}"; do
    # shellcheck disable=SC2086 # the row's words
    fails_with "${row%%|*}" ${row#*|}
  done
  for jobs in 0 -1 x 2x 08 "" 1025 1234567890 ' 2' $'2\n'; do
    fails_with "JOBS must be a whole number from 1 to 1024, not '${jobs//$'\n'/\\n}'" recipe parallel-crc32 "$f" "$jobs"
  done
  fails_with 'new\nline.none: No such file or directory' recipe parallel-crc32 $'new\nline.none'
  USER_PATH=$empty fails_with "chainsum not found on PATH" recipe parallel-crc32 "$f"
}

@test "parallel-crc32: a small limit of open files gives the line or one message" {
  gives_line_or_one_message "$(reference "$DATA/3145733")" parallel-crc32 "$DATA/3145733" 16
}

@test "parallel-crc32: --help, --, SIGCHLD ignored, a PATH that is not UTF-8" {
  frame_basics "$(reference "$DATA/-4097")" "$DATA/-4097" 3
  cd "$DATA"
  cp 4097 ./--help
  prints "$(reference ./--help)" recipe parallel-crc32 -- --help 2
  prints "$(reference ./-4097)" recipe parallel-crc32 -- -4097
  rm ./--help
  cd "$WORK"
}

start_hup_ignored() { user_command parallel-crc32 "$BATS_TEST_TMPDIR/big" 3; start_ignoring_hup "${CMD[@]}"; }

@test "parallel-crc32: a HUP the caller ignored stays ignored" {
  truncate -s 1T "$BATS_TEST_TMPDIR/big"
  keeps_ignored_hup start_hup_ignored 3
}

start_big() { user_command parallel-crc32 "$BATS_TEST_TMPDIR/big" 3; start "${CMD[@]}"; }

@test "parallel-crc32: INT, TERM or HUP sent to it alone stops it and its readers" {
  truncate -s 1T "$BATS_TEST_TMPDIR/big"
  stops_on_signals start_big 3
}

start_on_link() { user_command parallel-crc32 "$BATS_TEST_TMPDIR/link" 2; start "${CMD[@]}"; }

@test "parallel-crc32: a file that changes while it is read, its modification time put back or not" {
  catches_changes start_on_link "$BATS_TEST_TMPDIR/link" "$BATS_TEST_TMPDIR/sparse" "$BATS_TEST_TMPDIR/link"
}

@test "parallel-crc32: a reader killed ends the run at once, and the others with it" {
  truncate -s 1T "$BATS_TEST_TMPDIR/big"
  start_big
  wait_until has_descendants "$pid" 3
  local kids
  kids=$(descendants "$pid")
  kill -KILL "$(head -n 1 <<<"$kids")"
  ends_with "parallel-crc32: a reader failed (killed by SIGKILL)" "$kids"
}
