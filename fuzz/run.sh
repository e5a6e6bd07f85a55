#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the libFuzzer targets (clang, with ASan and UBSan) and runs each for
# a bounded time, SECONDS each (default 30), starting from the committed seed
# corpus. New inputs go to a scratch directory; a crash leaves its input in
# build/fuzz/ (keep it in fuzz/corpus/ as a regression case once fixed).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz >/dev/null
for target in engine tokens; do
  work=$(mktemp -d)
  log=build/fuzz/$target.log
  echo "== fuzz $target, $seconds s"
  if ! build/fuzz/fuzz/chainsum_fuzz_$target -max_total_time="$seconds" -timeout=10 \
      -print_final_stats=1 -artifact_prefix="build/fuzz/$target-" "$work" "fuzz/corpus/$target" \
      >"$log" 2>&1; then
    tail -n 60 "$log"
    echo "fuzz $target failed; see $log" >&2
    exit 1
  fi
  grep -E '^(stat::number_of_executed_units|Done)' "$log" || true
  rm -rf "$work"
done
