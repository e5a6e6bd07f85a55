#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the release preset and tests the recipes against it, each as a user
# runs it (env -i with PATH, HOME and LANG=C.UTF-8, Debian's python3):
# - the unit tests of examples/chainsum_recipes (tests/recipes/test_*.py);
# - the bats suites tests/join-parts.bats, parallel-crc32.bats, s3-crc32.bats
#   and s3-full-object.bats, which skips where the AWS CLI cannot make
#   FULL_OBJECT uploads (the Dask recipe's is scripts/check-dask.sh);
# - tests/random-signals.py: SIGINT and SIGTERM at random moments, 300 runs
#   each of join-parts, parallel-crc32 and s3-crc32, and 40 of dask-crc32
#   where Debian's python3-distributed is installed (RUNS and DASK_RUNS set
#   other counts).
# Extra arguments go to bats.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset release
cmake --build --preset release

home=$(mktemp -d)
trap 'rm -rf -- "$home"' EXIT
user=(env -i PATH=/usr/bin:/bin HOME="$home" LANG=C.UTF-8 CHAINSUM_DIR="$PWD/build/release")

"${user[@]}" /usr/bin/python3 -B -m unittest discover -s tests/recipes
CHAINSUM_DIR=build/release bats "$@" tests/join-parts.bats tests/parallel-crc32.bats tests/s3-crc32.bats \
  tests/s3-full-object.bats
recipes=(join-parts parallel-crc32 s3-crc32)
if /usr/bin/python3 -c 'import distributed' 2>/dev/null; then
  recipes+=(dask-crc32)
else
  echo "random-signals.py: no dask-crc32 runs: Debian's python3-distributed is not installed"
fi
"${user[@]}" /usr/bin/python3 -B tests/random-signals.py --runs "${RUNS:-300}" --dask-runs "${DASK_RUNS:-40}" "${recipes[@]}"
