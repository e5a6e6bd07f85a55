#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the benchmark preset and prints every speed figure of chainsum:
#  - the join against zlib's crc32_combine64 (Google Benchmark, one run);
#  - whole-process instruction counts under callgrind: start-up against
#    /bin/true with the same arguments, and the cost of each further pair;
#  - wall time of 50,000 pairs against /bin/true with the same arguments.
# Needs libbenchmark-dev, zlib1g-dev and valgrind.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset bench >/dev/null
cmake --build --preset bench >/dev/null
tool=build/bench/chainsum
procbench=build/bench/bench/chainsum_procbench
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "== join (Google Benchmark)"
build/bench/bench/chainsum_fold_bench --benchmark_min_time="${BENCH_MIN_TIME:-0.5}"

instructions() {  # instructions a whole run executes, under callgrind
  valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null |
    sed -n 's/.*Collected : \([0-9]*\).*/\1/p'
}

echo
echo "== whole process, instructions (callgrind)"
example=(4 9be3e0a3 5 131da070)
true_start=$(instructions /bin/true "${example[@]}")
tool_start=$(instructions "$tool" "${example[@]}")
"$procbench" args 20000 63 1 >"$work/20k"
"$procbench" args 1 63 1 >"$work/1"
# shellcheck disable=SC2046 # the files hold the argument words
tool_20k=$(instructions "$tool" $(cat "$work/20k"))
# shellcheck disable=SC2046
tool_1=$(instructions "$tool" $(cat "$work/1"))
awk -v t="$true_start" -v c="$tool_start" -v a="$tool_20k" -v b="$tool_1" 'BEGIN {
  printf "%-46s %12s\n", "run", "instructions"
  printf "%-46s %12d\n", "/bin/true 4 9be3e0a3 5 131da070", t
  printf "%-46s %12d  (%.3fx /bin/true)\n", "chainsum 4 9be3e0a3 5 131da070", c, c / t
  printf "%-46s %12d\n", "chainsum, 1 pair of 63-bit size", b
  printf "%-46s %12d\n", "chainsum, 20,000 pairs of 63-bit sizes", a
  printf "%-46s %12.1f\n", "per further pair", (a - b) / 19999
}'

echo
echo "== whole process, wall time, 50,000 pairs (sizes below 2^32)"
"$procbench" args 50000 32 2 >"$work/50k"
"$procbench" time "${TIME_RUNS:-200}" "$work/50k" /bin/true "$tool" | tee "$work/times"
awk '/median/ { m[NR] = $3 } END { printf "chainsum / /bin/true (medians): %.3fx\n", m[2] / m[1] }' "$work/times"
