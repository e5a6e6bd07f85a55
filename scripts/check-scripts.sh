#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs tests/scripts.bats: the check scripts given builds they must refuse
# (their builds in build/script-checks), and the scripts' own form. With CI
# set, a test skipped for a missing tool fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."

mkdir -p build
bats --tap tests/scripts.bats | tee build/script-checks.tap
if [[ -n ${CI-} ]] && grep -E '^ok .* # skip' build/script-checks.tap; then
  echo "check-scripts.sh: tests skipped above (CI is set: everything they need is installed there)" >&2
  exit 1
fi
