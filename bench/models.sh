#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the benchmark preset and prints the figures of the CRC models
# (crc/crc.h) from one run, each beside its reference measured in the same
# run:
#  - each data path this CPU can run, over one 1 MiB buffer of random bytes
#    hashed again and again (in cache), against python3's zlib.crc32 over the
#    same bytes, hashed again and again by a loop in Python (Debian's
#    /usr/bin/python3; half its runs before the benchmark, half after);
#  - each model's join, by the carry-less multiply instruction and by the
#    portable multiply, against the CRC-32 join by the same multiply on the
#    same lengths.
# Prints the date, the CPU and the flags of it that the paths use. Stops when
# the paths disagree on the buffer's CRC, or CRC-32 disagrees with python3's.
# Times nothing against a goal: the ratios are for reading.
# BENCH_MIN_TIME and BENCH_REPETITIONS set Google Benchmark's time per run
# and its number of runs (medians are shown), ZLIB_RUNS and ZLIB_HASHES the
# number of python3 runs and of hashes of the buffer in each.
set -euo pipefail
cd "$(dirname "$0")/.."

py=/usr/bin/python3
needs="apt-get install --no-install-recommends cmake make g++ libbenchmark-dev zlib1g-dev python3 (as root)"
for program in cmake make c++ "$py"; do
  if ! command -v "$program" >/dev/null; then
    echo "bench/models.sh: $program is missing; it needs: $needs" >&2
    exit 1
  fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if ! cmake --preset bench >"$work/configure" 2>&1; then
  cat "$work/configure" >&2
  echo "bench/models.sh: the benchmarks do not configure (above); they need: $needs" >&2
  exit 1
fi
cmake --build --preset bench --target chainsum_models_bench >/dev/null
bench=build/bench/bench/chainsum_models_bench
compiler=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' build/bench/CMakeCache.txt)

flags=$(sed -n 's/^\(flags\|Features\)\s*: //p' /proc/cpuinfo | head -n 1 | tr ' ' '\n' |
  grep -E '^(pclmulqdq|vpclmulqdq|avx512.*|sse4_2|pmull|crc32)$' | tr '\n' ' ' || true)
echo "$(date -u '+%F %H:%M UTC'), $(nproc --all) processors ($(nproc) for this run)," \
  "$(sed -n 's/^model name\s*: //p' /proc/cpuinfo | head -n 1), Linux $(uname -r)," \
  "load average $(cut -d ' ' -f 1-3 /proc/loadavg)"
echo "CPU flags for the paths: ${flags:-none}"
echo "$("$compiler" --version | head -n 1); $("$py" --version)," \
  "zlib $("$py" -c 'import zlib; print(zlib.ZLIB_RUNTIME_VERSION)')"

"$py" -c 'import os, sys; sys.stdout.buffer.write(os.urandom(1 << 20))' >"$work/buffer"

# python3's zlib.crc32 over the buffer: HASHES hashes a run, one line of
# bytes a second per run; and the buffer's CRC-32, as the first line.
zlib_runs() {
  "$py" - "$work/buffer" "$1" "${ZLIB_HASHES:-1000}" <<'EOF'
import sys, time, zlib
data = open(sys.argv[1], "rb").read()
runs, hashes = int(sys.argv[2]), int(sys.argv[3])
print("%08x" % zlib.crc32(data))
for _ in range(runs):
    crc = 0
    start = time.perf_counter()
    for _ in range(hashes):
        crc = zlib.crc32(data, crc)
    print(len(data) * hashes / (time.perf_counter() - start))
EOF
}

zlib_half=$((${ZLIB_RUNS:-10} / 2 > 0 ? ${ZLIB_RUNS:-10} / 2 : 1))
zlib_runs "$zlib_half" >"$work/zlib-before"

echo
echo "== Google Benchmark"
# Debian 12's libbenchmark is built with its assertions on and warns that it
# was "built as DEBUG"; the timed loops are in this build's own code,
# optimised, and the library runs only between batches of iterations.
"$bench" --buffer="$work/buffer" --benchmark_min_time="${BENCH_MIN_TIME:-0.5}" \
  --benchmark_repetitions="${BENCH_REPETITIONS:-3}" --benchmark_display_aggregates_only=true \
  --benchmark_out="$work/bench.json" --benchmark_out_format=json | tee "$work/bench.txt" |
  grep -Ev '_(mean|stddev|cv) '  # the medians

zlib_runs "$zlib_half" >"$work/zlib-after"

"$py" - "$work/bench.json" "$work/bench.txt" "$work/zlib-before" "$work/zlib-after" \
  "${ZLIB_HASHES:-1000}" <<'EOF'
import json, re, statistics, sys

bench = json.load(open(sys.argv[1]))["benchmarks"]
before, after = (open(f).read().split() for f in sys.argv[3:5])
zlib_crc = before[0]
zlib = [float(x) for x in before[1:] + after[1:]]

# The benchmark's CRC-32 of the buffer, by its best path, against python3's;
# each model's best path.
printed = open(sys.argv[2]).read()
ours = re.search(r"^  crc32 +\S+ +([0-9a-f]{8})", printed, re.M).group(1)
best = dict(re.findall(r"^  (crc\w+) +(\w+) ", printed, re.M))
if ours != zlib_crc:
    sys.exit("bench/models.sh: CRC-32 of the buffer %s, python3 zlib.crc32 %s" % (ours, zlib_crc))

def medians(field):
    """Each benchmark's median (or only) figure of field, by name."""
    out = {}
    for b in bench:
        name = b.get("run_name", b["name"])
        if field not in b:
            continue
        if b.get("aggregate_name") == "median" or (b["run_type"] == "iteration" and name not in out):
            out[name] = b[field]
    return out

scale = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}
for b in bench:
    b["ns"] = b["real_time"] * scale[b["time_unit"]]
rate, ns = medians("bytes_per_second"), medians("ns")
ref = statistics.median(zlib)
print("\n== data paths: GB/s (10^9 bytes a second), one 1 MiB buffer hashed again and again")
print("reference: python3 zlib.crc32 over the same buffer, %.2f GB/s (median of %d runs of %s"
      " hashes, half before the benchmark and half after; %.2f to %.2f)"
      % (ref / 1e9, len(zlib), sys.argv[5], min(zlib) / 1e9, max(zlib) / 1e9))
print("(the aim: each model's data path at least 8x python3's speed, so at most 0.125x its time,"
      " on a CPU with VPCLMULQDQ and AVX-512; * marks the path that extend() takes here)")
print("%-10s %-9s %8s %17s %18s" % ("model", "path", "GB/s", "time / python3's", "speed / python3's"))
for name, r in sorted(rate.items(), key=lambda item: item[0] == "extend/zlib/crc32_z"):
    _, model, path = name.split("/")
    path += "*" if best.get(model) == path else ""
    print("%-10s %-9s %8.2f %16.3fx %17.2fx" % (model, path, r / 1e9, ref / r, r / ref))

print("\n== joins: ns a join, and its time / the CRC-32 join's by the same multiply on the same"
      " lengths (clmul: the carry-less multiply instruction)")
print("(the aim: each model's join by the clmul multiply at most 2x; chainsum-crc32 is chainsum's"
      " own CRC-32 join)")
print("%-10s %-15s %22s %22s" % ("lengths", "model", "clmul", "portable"))
rows = []
for name in ns:
    if name.startswith("join/"):
        _, model, _, lengths = name.split("/")
        if (lengths, model) not in rows:
            rows.append((lengths, model))
for lengths, model in rows:
    line = "%-10s %-15s" % (lengths, model)
    for multiply in ("clmul", "portable"):
        t = ns.get("join/%s/%s/%s" % (model, multiply, lengths))
        base = ns.get("join/crc32/%s/%s" % (multiply, lengths))
        if t is None:
            cell = "-"
        else:
            cell = "%8.2f ns (%s)" % (t, "    -" if base is None else "%5.2fx" % (t / base))
        line += " %22s" % cell
    print(line)
EOF
