#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Times the recipes against their references, each pair in one hyperfine run
# (median of RUNS runs, default 7, after a warm-up run), and prints each
# ratio, time/reference (below 1 is faster), with the reference named beside
# it, the date and the machine:
# - examples/join-parts on 10,000 parts of 1 KB, against one
#   `rhash --printf '%s %C\n'` call over the same files;
# - examples/parallel-crc32 on a file of random data (default 1 GiB, in the
#   page cache), against serial python3 zlib over the same file, on two
#   processors (taskset -c 0,1) and on all.
# Every command is checked to give the same CRC-32 first. The recipes run
# under env -i, with the release build's chainsum on PATH, as a user runs
# them. Needs the release build, hyperfine, rhash and util-linux (taskset).
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${RUNS:-7} size=${SIZE:-1G}
py=/usr/bin/python3
root=$PWD
[[ -x build/release/chainsum ]] || { echo "bench/recipes.sh: no build/release/chainsum: build the release preset first" >&2; exit 1; }
for tool in hyperfine rhash taskset; do
  command -v "$tool" >/dev/null || { echo "bench/recipes.sh: needs $tool" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf -- "$work"' EXIT
user=(env -i "PATH=$root/build/release:/usr/bin:/bin" LANG=C.UTF-8)

# The median of command 1 over that of command 0 in hyperfine's JSON, and
# both medians in ms.
ratio() {
  "$py" -c '
import json, sys
r = json.load(open(sys.argv[1]))["results"]
ref, cmd = r[0]["median"], r[1]["median"]
print("%.2f (median %.1f ms against %.1f ms)" % (cmd / ref, cmd * 1000, ref * 1000))' "$1"
}

same_crc() {
  local a b
  a=$("$@" | tail -n 1)
  b=$(tail -n 1 "$work/want")
  [[ ${a##* } == "${b##* }" ]] || { echo "bench/recipes.sh: $* gave '$a', not '$b'" >&2; exit 1; }
}

echo "$(date -u +%Y-%m-%d), $(lscpu | sed -n 's/^Model name: *//p' | head -n 1), $(nproc) processors," \
  "Linux $(uname -r), load average $(cut -d ' ' -f 1-3 /proc/loadavg)"

# join-parts.
mkdir "$work/parts"
"$py" -c '
import os, sys
for i in range(10000):
    with open(os.path.join(sys.argv[1], "p%04d" % i), "wb") as f:
        f.write(os.urandom(1024))' "$work/parts"
cd "$work/parts"
parts=(p*)
"$py" -c '
import sys, zlib
crc = size = 0
for name in sys.argv[1:]:
    data = open(name, "rb").read()
    crc, size = zlib.crc32(data, crc), size + len(data)
print(size, "%08x" % crc)' "${parts[@]}" >"$work/want"
same_crc "${user[@]}" "$root/examples/join-parts" "${parts[@]}"
hyperfine -N --style none --warmup 1 --runs "$runs" --export-json "$work/join.json" \
  "rhash --printf '%s %C\n' ${parts[*]}" "${user[*]} $root/examples/join-parts ${parts[*]}" >/dev/null
printf '%s\n' "join-parts, 10,000 parts of 1 KB: $(ratio "$work/join.json"); reference: one rhash --printf '%s %C\n' call over the same files"
cd "$root"

# parallel-crc32.
head -c "$size" /dev/urandom >"$work/data"
cat >"$work/serial.py" <<'PY'
import sys, zlib
crc = size = 0
with open(sys.argv[1], "rb") as f:
    for block in iter(lambda: f.read(1 << 20), b""):
        crc, size = zlib.crc32(block, crc), size + len(block)
print(size, "%08x" % crc)
PY
"$py" "$work/serial.py" "$work/data" >"$work/want"
all="0-$(($(nproc) - 1))"
for cpus in 0,1 "$all"; do
  same_crc taskset -c "$cpus" "${user[@]}" "$root/examples/parallel-crc32" "$work/data"
  hyperfine -N --style none --warmup 1 --runs "$runs" --export-json "$work/par.json" \
    "taskset -c $cpus $py -I $work/serial.py $work/data" \
    "taskset -c $cpus ${user[*]} $root/examples/parallel-crc32 $work/data" >/dev/null
  echo "parallel-crc32, $size in the page cache, taskset -c $cpus: $(ratio "$work/par.json"); reference: serial python3 zlib over the same file, on the same processors"
done
