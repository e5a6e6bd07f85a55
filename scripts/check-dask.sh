#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs tests/dask.bats (examples/dask-crc32.py against a real Dask cluster and
# nginx) with the release build's chainsum, building it first if need be.
set -euo pipefail
cd "$(dirname "$0")/.."

if [[ ! -x build/release/chainsum ]]; then
  cmake --preset release
  cmake --build --preset release
fi
CHAINSUM_DIR=build/release bats tests/dask.bats
