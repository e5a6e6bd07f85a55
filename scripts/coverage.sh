#!/bin/sh
# SPDX-License-Identifier: MIT
# Line and branch coverage of app/ and crc/ by the test suite, with gcovr:
# builds the coverage preset, runs the suite from clean counters, prints the
# report and fails below 100% of lines or branches. Branches that only throw
# (exception paths the compiler adds) and those the compiler proves
# unreachable are left out. Only build/coverage is searched for counters, so
# nothing outside the tree is read (a Wine prefix's z: drive leads to /).
set -eu
cd "$(dirname "$0")/.."

if ! command -v gcovr >/dev/null; then
  echo "coverage.sh: gcovr is missing (sudo apt-get install --no-install-recommends gcovr)" >&2
  exit 1
fi

cmake --preset coverage
cmake --build --preset coverage
find build/coverage -name '*.gcda' -exec rm -f {} +
ctest --preset coverage
set -- --root . --object-directory build/coverage --filter 'app/' --filter 'crc/' \
  --exclude-directories 'build/coverage/CMakeFiles/[0-9]' \
  --exclude-throw-branches --exclude-unreachable-branches build/coverage
echo "== lines"
gcovr "$@"
echo "== branches"
gcovr "$@" --branches --print-summary --fail-under-line 100 --fail-under-branch 100
