#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the benchmark preset (the tool as the release preset builds it) and
# prints every speed figure of chainsum from one run, each whole-process
# figure beside /bin/true's with the same arguments, measured in the same run:
#  - the join against zlib's crc32_combine64 (Google Benchmark);
#  - start-up: instructions (callgrind), median wall time (interleaved runs)
#    and peak RSS (/usr/bin/time -f %M, median of runs) of
#    `chainsum 4 9be3e0a3 5 131da070`;
#  - instructions per further pair, 20,000 pairs of random 63-bit sizes
#    against 1 pair;
#  - median wall time of 50,000 pairs (sizes below 2^32), interleaved runs;
#  - the size of the installed (stripped) executable.
# Needs what the apt-get line below installs; stops before building when a
# program is missing, and when the benchmarks do not configure.
# BENCH_MIN_TIME, START_RUNS and TIME_RUNS set the Google Benchmark time and
# the number of interleaved runs.
set -euo pipefail
cd "$(dirname "$0")/.."

needs="apt-get install --no-install-recommends cmake make g++ libbenchmark-dev zlib1g-dev valgrind time file (as root)"
for program in cmake make c++ valgrind /usr/bin/time file; do
  if ! command -v "$program" >/dev/null; then
    echo "bench/run.sh: $program is missing; it needs: $needs" >&2
    exit 1
  fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if ! cmake --preset bench >"$work/configure" 2>&1; then
  cat "$work/configure" >&2
  echo "bench/run.sh: the benchmarks do not configure (above); they need: $needs" >&2
  exit 1
fi
cmake --build --preset bench >/dev/null
tool=build/bench/chainsum
procbench=build/bench/bench/chainsum_procbench

echo "$(date -u +%F), $(nproc) processors, $(sed -n 's/^model name\s*: //p' /proc/cpuinfo | head -n 1)," \
  "Linux $(uname -r), $(c++ --version | head -n 1), $(env | wc -l) environment variables"
echo "$tool: $(file -b "$tool" | cut -d, -f1-4)"

echo
echo "== join (Google Benchmark)"
# Debian 12's libbenchmark is built with its assertions on and warns that it
# was "built as DEBUG"; the timed loops are inline in this build's own code,
# optimised, and the library runs only between batches of iterations.
build/bench/bench/chainsum_fold_bench --benchmark_min_time="${BENCH_MIN_TIME:-0.5}"

instructions() {  # instructions a whole run executes, under callgrind
  valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null |
    sed -n 's/.*Collected : \([0-9]*\).*/\1/p'
}

median_rss() {  # median peak RSS in KiB of 21 runs, as /usr/bin/time reports it
  local run
  for run in $(seq 21); do
    : "$run"
    /usr/bin/time -f %M -o "$work/rss" "$@" >/dev/null
    cat "$work/rss"
  done | sort -n | sed -n 11p
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3fx", a / b }'; }
median_ms() { sed -n "s|^$1 median \([0-9.]*\) ms.*|\1|p" "$2"; }

example=(4 9be3e0a3 5 131da070)
echo "${example[*]}" >"$work/example"
"$procbench" args 20000 63 1 >"$work/20k"
"$procbench" args 1 63 1 >"$work/1"
"$procbench" args 50000 32 2 >"$work/50k"

echo
echo "== start-up: chainsum 4 9be3e0a3 5 131da070 against /bin/true 4 9be3e0a3 5 131da070"
true_start=$(instructions /bin/true "${example[@]}")
tool_start=$(instructions "$tool" "${example[@]}")
printf '%-34s %12s %12s %s\n' "" "/bin/true" "chainsum" "ratio"
printf '%-34s %12d %12d %s\n' "instructions (callgrind)" "$true_start" "$tool_start" \
  "$(ratio "$tool_start" "$true_start")"
"$procbench" time "${START_RUNS:-2000}" "$work/example" /bin/true "$tool" >"$work/start"
true_ms=$(median_ms /bin/true "$work/start")
tool_ms=$(median_ms "$tool" "$work/start")
printf '%-34s %12s %12s %s\n' "median wall time, ms (interleaved)" "$true_ms" "$tool_ms" \
  "$(ratio "$tool_ms" "$true_ms")"
true_rss=$(median_rss /bin/true "${example[@]}")
tool_rss=$(median_rss "$tool" "${example[@]}")
printf '%-34s %12d %12d %s\n' "peak RSS, KiB (/usr/bin/time)" "$true_rss" "$tool_rss" \
  "$(ratio "$tool_rss" "$true_rss")"

echo
echo "== instructions per further pair (callgrind), random 63-bit sizes"
# shellcheck disable=SC2046 # the files hold the argument words
tool_20k=$(instructions "$tool" $(cat "$work/20k"))
# shellcheck disable=SC2046
tool_1=$(instructions "$tool" $(cat "$work/1"))
printf '%-34s %12d\n' "1 pair" "$tool_1" "20,000 pairs" "$tool_20k"
awk -v a="$tool_20k" -v b="$tool_1" 'BEGIN { printf "%-34s %12.1f\n", "per further pair", (a - b) / 19999 }'

echo
echo "== 50,000 pairs (sizes below 2^32) against /bin/true with the same arguments"
"$procbench" time "${TIME_RUNS:-200}" "$work/50k" /bin/true "$tool" | tee "$work/times"
echo "chainsum / /bin/true (medians): $(ratio "$(median_ms "$tool" "$work/times")" \
  "$(median_ms /bin/true "$work/times")")"

echo
echo "== installed executable"
cmake --install build/bench --prefix "$work/install" >/dev/null
installed=$work/install/bin/chainsum
echo "$(stat -c %s "$installed") bytes, $(file -b "$installed" | sed 's/.*, //')"
