#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the release preset and runs the recipes' bats suites against it
# (tests/join-parts.bats, parallel-crc32.bats, s3-crc32.bats, and
# s3-full-object.bats, which skips where the AWS CLI cannot make FULL_OBJECT
# uploads; the Dask recipe's is scripts/check-dask.sh). Extra arguments go to
# bats.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset release
cmake --build --preset release
CHAINSUM_DIR=build/release bats "$@" tests/join-parts.bats tests/parallel-crc32.bats tests/s3-crc32.bats \
  tests/s3-full-object.bats
