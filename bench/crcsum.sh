#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# crcsum as a user runs it, on a file of random bytes in the page cache
# (1 GiB; 4 GiB too for the peak RSS), each figure a ratio to a reference
# timed in the same run: the median of the per-round ratios of RUNS
# (at least 11, default 15) interleaved rounds, after a warm-up round, with
# their spread (lowest and highest). Each round runs every command of its
# comparison once, starting one command further on each round.
#  - crcsum -j1, each model, against reading the file alone on one thread
#    (bench/crcsum_bench.cpp: pread in blocks of BUFFER bytes, nothing else;
#    BUFFER is crcsum's own block unless set);
#  - crcsum -j1, each model, against its peers, each reading the file in
#    blocks of BUFFER bytes: python3's zlib.crc32 (Debian 12's and 13's),
#    Debian 13's `cksum -a crc32b` (coreutils 9.7), python3-awscrt's crc32c
#    (Debian 12's and 13's) and crc64nvme (Debian 13's: Debian 12's has none),
#    python3-crc32c (Debian 12's and 13's). Debian 13's run in a Debian 13
#    root that mmdebstrap makes (minbase and the peers' packages), kept in
#    build/crcsum-peers/root for the next run, where the file is too, so that
#    both sides read the same page-cached file; the same timer runs every
#    command, chrooting into the root for the peers there;
#  - crcsum with its default -j (every processor) against as many threads
#    only reading;
#  - crcsum on 2 processors (taskset -c 0,1, its default -j there) against
#    serial python3 zlib on the same two;
#  - crcsum --join of JOIN_PAIRS (default 1,000,000) `SIZE CRC` lines on
#    standard input, each model against CRC-32's;
#  - crcsum's peak RSS (the child's ru_maxrss, as /usr/bin/time -f %M shows
#    it) on 1 GiB and on 4 GiB, -j1 and the default -j.
# Every command's CRC is checked against the others' first. It prints the
# date, the machine, the load average before and after, the data path that
# crcsum's models take on this CPU and its flags, and each aim, met or not.
# Needs root (mmdebstrap, chroot), the Debian 13 archive, and what $needs
# names. Builds the bench preset first (CMAKE_BUILD_PARALLEL_LEVEL sets its
# jobs) and times its crcsum, or the one at the absolute path CRCSUM.
# shellcheck disable=SC2016 # dpkg-query's format
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
me=bench/crcsum.sh
fail() {
  echo "$me: $*" >&2
  exit 1
}

runs=${RUNS:-15}
# The block that crcsum reads at a time (kBufferSize in app/hashing.cpp).
block=$(sed -n 's/^constexpr std::size_t kBufferSize = \([0-9 *]*\);$/\1/p' app/hashing.cpp)
[[ -n $block ]] || fail "no kBufferSize in app/hashing.cpp: set BUFFER"
buffer=${BUFFER:-$((block))}
pairs=${JOIN_PAIRS:-1000000}
[[ $runs =~ ^[0-9]+$ ]] || fail "RUNS is a number"
((runs >= 11)) || fail "RUNS is at least 11"
[[ $buffer =~ ^[1-9][0-9]*$ ]] || fail "BUFFER is a number of bytes"
[[ $pairs =~ ^[1-9][0-9]*$ ]] || fail "JOIN_PAIRS is a number"
py=/usr/bin/python3
mirror=${CHAINSUM_DEBIAN13_MIRROR:-http://deb.debian.org/debian}
needs="apt-get install --no-install-recommends cmake make g++ libbenchmark-dev zlib1g-dev"
needs+=" python3 python3-awscrt python3-crc32c mmdebstrap debian-archive-keyring util-linux"

((EUID == 0)) || fail "needs root (mmdebstrap, chroot)"
for program in cmake make c++ mmdebstrap chroot taskset "$py"; do
  command -v "$program" >/dev/null || fail "$program is missing; it needs: $needs"
done
"$py" -c 'import zlib, awscrt.checksums, crc32c' 2>/dev/null ||
  fail "$py lacks awscrt or crc32c; it needs: $needs"

# The Debian 13 root of the peers, made once.
packages=(python3 python3-awscrt python3-crc32c) # coreutils is in minbase
root=$repo/build/crcsum-peers/root
marker=$root/var/lib/crcsum-bench-packages
if [[ -f $marker && $(cat "$marker") == "${packages[*]}" ]]; then
  echo "$me: reusing the Debian 13 root in $root"
else
  if [[ -e $root ]]; then
    [[ -z $(ls -A "$root") || -f $marker ]] || fail "$root is not a root that this script made"
    rm -rf --one-file-system -- "$root"
  fi
  mkdir -p "$(dirname "$root")"
  echo "$me: making the Debian 13 root in $root (mmdebstrap; its log in $root.log)"
  mmdebstrap --variant=minbase --mode=root --keyring=/usr/share/keyrings/debian-archive-keyring.gpg \
    --include="$(IFS=,; echo "${packages[*]}")" trixie "$root" "$mirror" >"$root.log" 2>&1 ||
    { tail -n 20 "$root.log" >&2; fail "mmdebstrap failed (above; all of it in $root.log)"; }
  echo "${packages[*]}" >"$marker"
fi
grep -q '^VERSION_CODENAME=trixie$' "$root/etc/os-release" || fail "$root is no Debian 13 root"

if ! cmake --preset bench >build/crcsum-bench-configure.log 2>&1; then
  cat build/crcsum-bench-configure.log >&2
  fail "the bench preset does not configure (above); it needs: $needs"
fi
cmake --build --preset bench --target crcsum chainsum_crcsum_bench >build/crcsum-bench-build.log 2>&1 ||
  { tail -n 30 build/crcsum-bench-build.log >&2; fail "the bench preset does not build (above)"; }
crcsum=${CRCSUM:-$repo/build/bench/crcsum}
[[ $crcsum == /* && -x $crcsum ]] || fail "CRCSUM: not an absolute path of a program"
helper=$repo/build/bench/bench/chainsum_crcsum_bench

# The files, inside the root: $work here is $inner there.
mkdir -p "$root/srv"
work=$(mktemp -d "$root/srv/crcsum-bench.XXXXXX")
inner=${work#"$root"}
trap 'rm -rf --one-file-system -- "$work"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP
head -c 1G /dev/urandom >"$work/1g"
cat "$work/1g" "$work/1g" "$work/1g" "$work/1g" >"$work/4g"
cat >"$work/peer.py" <<'PY'
# SPDX-License-Identifier: MIT
# python3 peer.py LIBRARY BUFFER FILE: SIZE CRC (hex) of FILE read in blocks
import sys

library, buffer, path = sys.argv[1], int(sys.argv[2]), sys.argv[3]
if library == "zlib":
    from zlib import crc32 as extend
elif library == "awscrt-crc32c":
    from awscrt.checksums import crc32c as extend
elif library == "awscrt-crc64nvme":
    from awscrt.checksums import crc64nvme as extend
elif library == "crc32c":
    from crc32c import crc32c as extend
else:
    sys.exit("peer.py: unknown library " + library)
block = bytearray(buffer)
view = memoryview(block)
crc = size = 0
with open(path, "rb", buffering=0) as f:
    while n := f.readinto(block):
        crc = extend(view[:n], crc)
        size += n
print(size, "%x" % crc)
PY
for m in 32 64; do "$helper" pairs "$pairs" "$m" 28 >"$work/pairs$m"; done

nproc=$(nproc)
models=(crc32 crc32c crc64nvme)
# Each command: NAME, then its words. d13: runs in the root (paths there).
declare -A cmd
add() {
  local name=$1
  shift
  cmd[$name]=$(printf '%s\x1f' "$@")
}
add read-1 "$helper" read "$work/1g" "$buffer" 1
add "read-$nproc" "$helper" read "$work/1g" "$buffer" "$nproc"
add read-2cpu /usr/bin/taskset -c 0,1 "$helper" read "$work/1g" "$buffer" 2
add read-1cpu /usr/bin/taskset -c 0 "$helper" read "$work/1g" "$buffer" 1
for m in "${models[@]}"; do
  add "crcsum-j1-$m" "$crcsum" -a "$m" -j1 "$work/1g"
  add "crcsum-$m" "$crcsum" -a "$m" "$work/1g"
  add "crcsum-2cpu-$m" /usr/bin/taskset -c 0,1 "$crcsum" -a "$m" "$work/1g"
  add "join-$m" "$crcsum" -a "$m" --join
  # Where the time goes: reading and hashing in one loop, hashing alone.
  add "readhash-1-$m" "$helper" read "$work/1g" "$buffer" 1 "$m"
  add "readhash-$nproc-$m" "$helper" read "$work/1g" "$buffer" "$nproc" "$m"
  add "hash-$m" "$helper" hash "$buffer" "$m" 1073741824
done
add d12-zlib "$py" -I "$work/peer.py" zlib "$buffer" "$work/1g"
add d12-awscrt-crc32c "$py" -I "$work/peer.py" awscrt-crc32c "$buffer" "$work/1g"
add d12-crc32c "$py" -I "$work/peer.py" crc32c "$buffer" "$work/1g"
add d13-zlib /usr/bin/python3 -I "$inner/peer.py" zlib "$buffer" "$inner/1g"
add d13-cksum /usr/bin/cksum -a crc32b "$inner/1g"
add d13-awscrt-crc32c /usr/bin/python3 -I "$inner/peer.py" awscrt-crc32c "$buffer" "$inner/1g"
add d13-awscrt-crc64nvme /usr/bin/python3 -I "$inner/peer.py" awscrt-crc64nvme "$buffer" "$inner/1g"
add d13-crc32c /usr/bin/python3 -I "$inner/peer.py" crc32c "$buffer" "$inner/1g"
add 2cpu-zlib /usr/bin/taskset -c 0,1 "$py" -I "$work/peer.py" zlib "$buffer" "$work/1g"
for g in 1g 4g; do
  add "rss-$g-j1" "$crcsum" -j1 "$work/$g"
  add "rss-$g" "$crcsum" "$work/$g"
done

words() { IFS=$'\x1f' read -r -a w <<<"${cmd[$1]}"; }
# run NAME: runs it once as the timer does, its output on standard output.
run() {
  local w
  words "$1"
  case $1 in
  d13-*) chroot "$root" "${w[@]}" </dev/null ;;
  join-crc64nvme) "${w[@]}" <"$work/pairs64" ;;
  join-*) "${w[@]}" <"$work/pairs32" ;;
  *) "${w[@]}" </dev/null ;;
  esac
}
# plan NAME...: the timer's plan of those commands.
plan() {
  local name w word
  for name; do
    words "$name"
    echo "name $name"
    case $name in
    d13-*) echo "root $root" ;;
    join-crc64nvme) echo "stdin $work/pairs64" ;;
    join-*) echo "stdin $work/pairs32" ;;
    esac
    for word in "${w[@]}"; do echo "arg $word"; done
    echo
  done
}

# Every command gives the same CRC of the file as the others of its model.
crc_of() {  # NAME: its CRC in lowercase hex without leading zeros
  local out
  out=$(run "$1") || fail "$1 failed"
  case $1 in
  d13-cksum) read -r c s _ <<<"$out"; printf '%x\n' "$c"; [[ $s == 1073741824 ]] ;;
  crcsum-* | rss-1g*) read -r s c _ <<<"$out"; printf '%x\n' "$((16#$c))"; [[ $s == 1073741824 ]] ;;
  rss-4g*) read -r s c _ <<<"$out"; printf '%x\n' "$((16#$c))"; [[ $s == 4294967296 ]] ;;
  *) read -r s c <<<"$out"; echo "$c"; [[ $s == 1073741824 ]] ;;
  esac || fail "$1 gave '$out': not the file's size"
}
check() {  # NAME...: every one gives the same CRC
  local want name got
  want=$(crc_of "$1")
  for name in "${@:2}"; do
    got=$(crc_of "$name")
    [[ $got == "$want" ]] || fail "$name gave CRC $got, $1 gave $want"
  done
}
check crcsum-j1-crc32 crcsum-crc32 crcsum-2cpu-crc32 readhash-1-crc32 "readhash-$nproc-crc32" d12-zlib d13-zlib d13-cksum 2cpu-zlib rss-1g-j1 rss-1g
check crcsum-j1-crc32c crcsum-crc32c crcsum-2cpu-crc32c readhash-1-crc32c "readhash-$nproc-crc32c" d12-awscrt-crc32c d12-crc32c d13-awscrt-crc32c d13-crc32c
check crcsum-j1-crc64nvme crcsum-crc64nvme crcsum-2cpu-crc64nvme readhash-1-crc64nvme \
  "readhash-$nproc-crc64nvme" d13-awscrt-crc64nvme
check rss-4g-j1 rss-4g
for name in read-1 "read-$nproc" read-2cpu read-1cpu; do
  [[ $(run "$name") == 1073741824 ]] || fail "$name did not read the whole file"
done
# The joins: a total and a CRC of the model's width each.
for m in "${models[@]}"; do
  out=$(run "join-$m") || fail "join-$m failed"
  [[ $out =~ ^[0-9]+\ [0-9a-f]+$ ]] || fail "join-$m gave '$out'"
done

flags=$(grep -m 1 '^flags' /proc/cpuinfo | tr ' ' '\n' |
  grep -xE 'pclmulqdq|sse4_2|vpclmulqdq|avx512f|avx512bw|avx512vl|avx512dq' | paste -sd ' ')
commit=$(git rev-parse --short HEAD 2>/dev/null) || commit="(no git checkout)"
git diff --quiet HEAD 2>/dev/null || commit+=" (modified)"
echo "== $(date -u '+%F %H:%M UTC'), commit $commit"
echo "machine: $(sed -n 's/^model name\s*: //p' /proc/cpuinfo | head -n 1), $nproc processors," \
  "Linux $(uname -r), $(sed -n 's/^PRETTY_NAME="\(.*\)"$/\1/p' /etc/os-release)"
echo "CPU flags that the data paths use: $flags"
echo "crcsum's data paths on this CPU (crc::best_path): $("$helper" paths | paste -sd ',' | sed 's/,/, /g')"
echo "peers: Debian 12: $("$py" -c 'import sys, zlib; print("python3 %s, zlib %s" % (sys.version.split()[0], zlib.ZLIB_RUNTIME_VERSION))')," \
  "$(dpkg-query -W -f='${Package} ${Version}, ' python3-awscrt python3-crc32c | sed 's/, $//');" \
  "Debian 13 ($(cat "$root/etc/debian_version")): $(chroot "$root" /usr/bin/python3 -c 'import sys, zlib; print("python3 %s, zlib %s" % (sys.version.split()[0], zlib.ZLIB_RUNTIME_VERSION))')," \
  "$(chroot "$root" dpkg-query -W -f='${Package} ${Version}, ' coreutils python3-awscrt python3-crc32c | sed 's/, $//')"
echo "file: 1 GiB of random bytes (4 GiB: four copies of it) in $work; blocks of $buffer bytes;" \
  "$runs rounds; $pairs pairs a join"
echo "load average before: $(cut -d ' ' -f 1-3 /proc/loadavg)"

results=$work/results
: >"$results"
timed() {  # NAME...: one interleaved run of those commands, into $results
  plan "$@" >"$work/plan"
  "$helper" time "$runs" "$work/plan" >>"$results"
}
timed read-1 crcsum-j1-crc32 crcsum-j1-crc32c crcsum-j1-crc64nvme d12-zlib d12-awscrt-crc32c \
  d12-crc32c d13-zlib d13-cksum d13-awscrt-crc32c d13-crc32c d13-awscrt-crc64nvme \
  readhash-1-crc32 readhash-1-crc32c readhash-1-crc64nvme hash-crc32 hash-crc32c hash-crc64nvme
echo "load average after the one-thread runs: $(cut -d ' ' -f 1-3 /proc/loadavg)"
timed "read-$nproc" crcsum-crc32 crcsum-crc32c crcsum-crc64nvme "readhash-$nproc-crc32" \
  "readhash-$nproc-crc32c" "readhash-$nproc-crc64nvme" read-2cpu read-1cpu crcsum-2cpu-crc32 \
  crcsum-2cpu-crc32c crcsum-2cpu-crc64nvme 2cpu-zlib
timed join-crc32 join-crc32c join-crc64nvme
timed rss-1g-j1 rss-4g-j1 rss-1g rss-4g
echo "load average after: $(cut -d ' ' -f 1-3 /proc/loadavg)"

"$py" - "$results" "$nproc" "$pairs" <<'EOF'
import collections, statistics, sys

runs = collections.defaultdict(dict)  # name: {round: (seconds, KiB)}
for line in open(sys.argv[1]):
    name, r, t, kib = line.split()
    runs[name][int(r)] = (float(t), int(kib))
nproc, pairs = sys.argv[2], int(sys.argv[3])


def ms(name):
    return statistics.median(t for t, _ in runs[name].values()) * 1e3


def ratio(name, ref):
    """The median and spread of name's time over ref's, round by round."""
    r = sorted(runs[name][k][0] / runs[ref][k][0] for k in runs[name])
    return statistics.median(r), r[0], r[-1]


def row(label, name, ref, aim=None):
    m, lo, hi = ratio(name, ref)
    verdict = "" if aim is None else ("  met" if m <= aim else "  MISSED")
    print("  %-46s %7.3fx  (%.3f to %.3f)  %8.1f ms / %8.1f ms%s" % (label, m, lo, hi, ms(name), ms(ref), verdict))
    return m


print("\nEach figure: the median over the rounds of time / the reference's time, (lowest to highest),"
      " and the median times in ms.")
print("\n== -j1 against reading the file alone on one thread (aim: at most 1.25x)")
for m in ("crc32", "crc32c", "crc64nvme"):
    row("crcsum -a %s -j1 / read, 1 thread" % m, "crcsum-j1-" + m, "read-1", 1.25)
print("  where the time goes (bench/crcsum_bench.cpp, the same blocks): reading and crc::extend in one loop,")
print("  and crc::extend alone over one cached block until 1 GiB is hashed, each / read, 1 thread:")
for m in ("crc32", "crc32c", "crc64nvme"):
    row("read and hash %s, 1 thread / read" % m, "readhash-1-" + m, "read-1")
for m in ("crc32", "crc32c", "crc64nvme"):
    row("hash %s alone / read" % m, "hash-" + m, "read-1")
for m in ("crc32", "crc32c", "crc64nvme"):
    row("crcsum -a %s -j1 / read and hash, 1 thread" % m, "crcsum-j1-" + m, "readhash-1-" + m)

peers = {
    "crc32": [("d12-zlib", "python3 zlib.crc32 (Debian 12)"), ("d13-zlib", "python3 zlib.crc32 (Debian 13)"),
              ("d13-cksum", "cksum -a crc32b (Debian 13)")],
    "crc32c": [("d12-awscrt-crc32c", "awscrt crc32c (Debian 12)"), ("d13-awscrt-crc32c", "awscrt crc32c (Debian 13)"),
               ("d12-crc32c", "python3-crc32c (Debian 12)"), ("d13-crc32c", "python3-crc32c (Debian 13)")],
    "crc64nvme": [("d13-awscrt-crc64nvme", "awscrt crc64nvme (Debian 13)")],
}
print("\n== -j1 against each peer; the aim: at most 1x the fastest peer of the model (*)")
for m, ps in peers.items():
    fastest = min(ps, key=lambda p: ms(p[0]))[0]
    for p, label in ps:
        row("crcsum -a %s -j1 / %s%s" % (m, label, " *" if p == fastest else ""), "crcsum-j1-" + m, p,
            1 if p == fastest else None)
print("  the peers against reading alone on one thread:")
for ps in peers.values():
    for p, label in ps:
        row("%s / read, 1 thread" % label, p, "read-1")

print("\n== all %s processors (the default -j) against as many threads only reading (aim: at most 1.25x)" % nproc)
for m in ("crc32", "crc32c", "crc64nvme"):
    row("crcsum -a %s / read, %s threads" % (m, nproc), "crcsum-" + m, "read-" + nproc, 1.25)
for m in ("crc32", "crc32c", "crc64nvme"):
    row("read and hash %s, %s threads / read" % (m, nproc), "readhash-%s-%s" % (nproc, m), "read-" + nproc)

print("\n== 2 processors (taskset -c 0,1; the default -j there) against serial python3 zlib.crc32 on them"
      " (aim: at most 0.3x)")
for m in ("crc32", "crc32c", "crc64nvme"):
    row("crcsum -a %s / python3 zlib.crc32" % m, "crcsum-2cpu-" + m, "2cpu-zlib", 0.3)
row("read, 2 threads / python3 zlib.crc32", "read-2cpu", "2cpu-zlib")
row("read, 2 threads / read, 1 thread (taskset -c 0)", "read-2cpu", "read-1cpu")
for m in ("crc32", "crc32c", "crc64nvme"):
    row("crcsum -a %s / read, 2 threads" % m, "crcsum-2cpu-" + m, "read-2cpu")

print("\n== --join of %d pairs from standard input, against CRC-32's (aim: at most 1.5x)" % pairs)
for m in ("crc32c", "crc64nvme"):
    row("crcsum -a %s --join / crcsum --join" % m, "join-" + m, "join-crc32", 1.5)
print("  crcsum --join (CRC-32): %.1f ms, %.1f ns a pair" % (ms("join-crc32"), ms("join-crc32") * 1e6 / pairs))

print("\n== peak RSS (ru_maxrss), median KiB: 4 GiB against 1 GiB (aim: within 10%)")
for j, label in (("-j1", "-j1"), ("", "default -j (%s)" % nproc)):
    a, b = "rss-1g" + j, "rss-4g" + j
    ka = statistics.median(k for _, k in runs[a].values())
    kb = statistics.median(k for _, k in runs[b].values())
    ok = abs(kb / ka - 1) <= 0.10
    print("  crcsum %-20s 1 GiB %7d KiB, 4 GiB %7d KiB: %.3fx%s (times %.1f ms, %.1f ms)"
          % (label, ka, kb, kb / ka, "  met" if ok else "  MISSED", ms(a), ms(b)))
EOF
