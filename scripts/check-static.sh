#!/bin/sh
# SPDX-License-Identifier: MIT
# Checks that EXECUTABLE (default build/release/chainsum) is a static Linux
# executable that needs nothing else: `file` calls it statically linked, it
# names no program interpreter and no shared library, and copied alone into an
# empty directory it runs there under chroot, printing the check value and a
# diagnostic. chroot needs root; without it that run is skipped, said aloud.
set -eu

executable=${1:-build/release/chainsum}
if [ ! -x "$executable" ]; then
  echo "usage: $0 [EXECUTABLE]  (no executable at $executable)" >&2
  exit 2
fi

fail() {
  echo "check-static: $executable: $*" >&2
  exit 1
}

description=$(file -b "$executable")
case "$description" in
  *"static-pie linked"* | *"statically linked"*) ;;
  *) fail "not static: $description" ;;
esac
if readelf -lW "$executable" | grep -q 'INTERP'; then fail "it names a program interpreter"; fi
if readelf -dW "$executable" | grep -q '(NEEDED)'; then fail "it needs a shared library"; fi
echo "check-static: $description"

if [ "$(id -u)" -ne 0 ]; then
  echo "check-static: SKIPPED the run in an empty root: chroot needs root"
  exit 0
fi
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
cp "$executable" "$root/chainsum"
out=$(chroot "$root" /chainsum 4 9be3e0a3 5 131da070) || fail "failed in an empty root"
[ "$out" = "9 cbf43926" ] || fail "printed '$out' in an empty root, not '9 cbf43926'"
status=0
err=$(chroot "$root" /chainsum 4 9be3e0a3 5 nothex 2>&1 >/dev/null) || status=$?
if [ "$status" -ne 1 ] || [ "$err" != "chainsum: nothex does not look like an crc" ]; then
  fail "its diagnostic in an empty root was '$err', status $status"
fi
echo "check-static: runs alone in an empty root: $out"
