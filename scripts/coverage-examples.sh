#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs the unit tests of examples/chainsum_recipes (tests/recipes/), the
# recipes' bats suites (tests/join-parts.bats, parallel-crc32.bats,
# s3-crc32.bats and dask.bats) and a short tests/random-signals.py (60 runs
# a recipe, 12 of dask-crc32) with every recipe under python3-coverage, the
# processes it forks included, then prints one line per file of examples/
# and of its package (their documentation aside), "examples/NAME: N% of M
# lines", and a total.
# Fails if a suite fails or any file is below 95%.
# Needs bats, python3-coverage and what the suites need.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

[[ -f build/release/CMakeCache.txt ]] || cmake --preset release
cmake --build --preset release

tmp=$(mktemp -d)
trap 'rm -rf -- "$tmp"' EXIT
mkdir "$tmp/data" "$tmp/site"
cat >"$tmp/coveragerc" <<RC
[run]
data_file = $tmp/data/coverage
parallel = True
include =
    $root/examples/*
    $root/examples/chainsum_recipes/*
    */elsewhere/*
concurrency = thread, multiprocessing
disable_warnings = no-data-collected, module-not-imported, module-not-measured
[paths]
# A recipe copied elsewhere by a test, as it runs there.
examples =
    $root/examples/
    */elsewhere/
RC
# The suites put RECIPE_RUNNER before a recipe's path (its python3 -I then
# drops PYTHONPATH); any other python3 the suites start measures itself
# through sitecustomize.
export RECIPE_RUNNER="/usr/bin/python3 -m coverage run --rcfile=$tmp/coveragerc"
export COVERAGE_PROCESS_START=$tmp/coveragerc
export PYTHONPATH=$tmp/site${PYTHONPATH:+:$PYTHONPATH}
printf 'import coverage\ncoverage.process_startup()\n' >"$tmp/site/sitecustomize.py"

status=0
user=(env -i PATH=/usr/bin:/bin HOME="$tmp" LANG=C.UTF-8 CHAINSUM_DIR="$root/build/release" PYTHONDONTWRITEBYTECODE=1
  COVERAGE_PROCESS_START="$COVERAGE_PROCESS_START" PYTHONPATH="$PYTHONPATH")
# shellcheck disable=SC2086 # RECIPE_RUNNER is words
"${user[@]}" $RECIPE_RUNNER -m unittest discover -s tests/recipes || status=1
CHAINSUM_DIR=build/release bats tests/join-parts.bats tests/parallel-crc32.bats tests/s3-crc32.bats || status=1
[[ ${SKIP_DASK-} ]] || CHAINSUM_DIR=build/release bats tests/dask.bats || status=1
# A recipe's #! line blocks INT, TERM and HUP while python3 starts; under
# coverage that is this env's to do.
recipes=(join-parts parallel-crc32 s3-crc32)
[[ ${SKIP_DASK-} ]] || recipes+=(dask-crc32)
"${user[@]}" RECIPE_RUNNER="env --block-signal=INT,TERM,HUP $RECIPE_RUNNER" \
  /usr/bin/python3 -B tests/random-signals.py --runs 60 --dask-runs 12 "${recipes[@]}" || status=1
unset COVERAGE_PROCESS_START PYTHONPATH

mapfile -t files < <(find examples -maxdepth 2 -type f ! -name '*.md' | LC_ALL=C sort)
/usr/bin/python3 - "$tmp/coveragerc" "${files[@]}" <<'PY' || status=1
import os, sys
import coverage

cov = coverage.Coverage(config_file=sys.argv[1])
cov.combine(strict=False)
cov.load()
failed = False
total_lines = total_run = 0
for name in sys.argv[2:]:
    _, statements, _, missing, _ = cov.analysis2(os.path.abspath(name))
    lines, run = len(statements), len(statements) - len(missing)
    total_lines += lines
    total_run += run
    percent = 100 * run // lines if lines else 100
    low = run * 100 < 95 * lines
    failed |= low
    print("%s: %d%% of %d lines%s" % (name, percent, lines, "  (below 95%%; not run: %s)"
                                        % ",".join(map(str, missing)) if low else ""))
print("total: %d%% of %d lines" % (100 * total_run // max(total_lines, 1), total_lines))
sys.exit(1 if failed else 0)
PY
exit "$status"
