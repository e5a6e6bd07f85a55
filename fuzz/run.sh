#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the libFuzzer targets (clang, with ASan and UBSan) and runs each for
# a bounded time, SECONDS each (default 30), starting from the committed seed
# corpus; as many at once as there are processors. New inputs go to a scratch
# directory; a crash leaves its input in build/fuzz/ (keep it in fuzz/corpus/
# as a regression case once fixed).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
targets=(chainsum_fuzz_engine chainsum_fuzz_tokens crcsum_fuzz_args crcsum_fuzz_lines)
at_once=$(nproc)
((at_once <= ${#targets[@]})) || at_once=${#targets[@]}

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target "${targets[@]}" >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# run TARGET: one target's run, its log in build/fuzz/TARGET.log.
run() {
  local target=$1 corpus=${1#*_fuzz_}
  mkdir "$work/$target"
  build/fuzz/fuzz/"$target" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
    -artifact_prefix="build/fuzz/$target-" "$work/$target" "fuzz/corpus/$corpus" \
    >"build/fuzz/$target.log" 2>&1
}

echo "== fuzz ${targets[*]}: $seconds s each, $at_once at once"
failed=()
pids=()
for ((i = 0; i < ${#targets[@]}; i += at_once)); do
  pids=()
  for target in "${targets[@]:i:at_once}"; do
    run "$target" &
    pids+=("$!:$target")
  done
  for entry in "${pids[@]}"; do
    wait "${entry%%:*}" || failed+=("${entry#*:}")
  done
done
for target in "${targets[@]}"; do
  echo "== $target"
  grep -E '^(stat::number_of_executed_units|stat::new_units_added|Done)' "build/fuzz/$target.log" || true
done
for target in "${failed[@]}"; do
  tail -n 60 "build/fuzz/$target.log"
  echo "fuzz: $target failed; see build/fuzz/$target.log" >&2
done
((${#failed[@]} == 0))
