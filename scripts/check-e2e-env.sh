#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The end-to-end table where the test preset's tool and table run unlike a
# plain shell's: under libfaketime, which moves every clock (as reprotest's
# time variation does to a package build) and opens files of its own in each
# process; and with a 4 MiB stack, which halves the room for arguments.
# Builds the test preset first.
set -euo pipefail
cd "$(dirname "$0")/.."

if ! command -v faketime >/dev/null; then
  echo "check-e2e-env.sh: faketime is missing" \
    "(sudo apt-get install --no-install-recommends faketime libfaketime)" >&2
  exit 1
fi
when='@2040-02-29 12:00:00'
year=$(faketime -f "$when" date -u +%Y)
if [ "$year" != 2040 ]; then
  echo "check-e2e-env.sh: faketime does not move the clock (date says $year)" >&2
  exit 1
fi

cmake --preset test >/dev/null
cmake --build --preset test
echo "== the end-to-end table under faketime -f '$when'"
faketime -f "$when" build/test/tests/chainsum_e2e --gtest_brief=1 -- build/test/chainsum
echo "== the end-to-end table with ulimit -s 4096"
(ulimit -s 4096 && build/test/tests/chainsum_e2e --gtest_brief=1 -- build/test/chainsum)
