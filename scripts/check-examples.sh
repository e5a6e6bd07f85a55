#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the release preset and runs the examples' bats suite against it.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset release
cmake --build --preset release
CHAINSUM_DIR=build/release bats tests/examples.bats
