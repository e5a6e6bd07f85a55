#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs tests/dask.bats (examples/dask-crc32 against a real Dask cluster, nginx
# and its embedded default, as a user runs it) with the release build's
# chainsum, configuring the release preset first if it is not, and bringing
# the build up to date (a no-op when it is). RECIPE_RUNNER, when set, is put
# before the recipe's path (a coverage run).
set -euo pipefail
cd "$(dirname "$0")/.."

[[ -f build/release/CMakeCache.txt ]] || cmake --preset release
cmake --build --preset release
CHAINSUM_DIR=build/release bats tests/dask.bats
