#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the release preset and runs the examples' bats suites against it:
# tests/s3-full-object.bats skips where the AWS CLI cannot make FULL_OBJECT
# uploads.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset release
cmake --build --preset release
CHAINSUM_DIR=build/release bats tests/examples.bats tests/s3-full-object.bats
