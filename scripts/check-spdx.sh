#!/bin/sh
# SPDX-License-Identifier: MIT
# Checks that every tracked file names its licence in an
# "SPDX-License-Identifier: MIT" line among its first three lines. Files whose
# format has no comments (JSON, fuzz inputs, Debian's fixed-format files) are
# listed below; debian/copyright covers them.
set -eu
cd "$(dirname "$0")/.."
if [ "$(git rev-parse --show-toplevel 2>/dev/null)" != "$(pwd -P)" ]; then
  echo "$0: needs a git checkout: it checks the files git tracks, and $(pwd -P) is none" >&2
  exit 1
fi

status=0
git ls-files -z | xargs -0 -n 1 sh -c '
  case "$0" in
    CMakePresets.json | fuzz/corpus/* | LICENSE | debian/changelog | debian/copyright | \
    debian/source/format | debian/*.manpages | debian/*.docs | debian/*.examples) exit 0 ;;
  esac
  head -n 3 "$0" | grep -q "SPDX-License-Identifier: MIT" || { echo "no SPDX line: $0"; exit 1; }
' || status=1
[ -f LICENSE ] || { echo "no LICENSE"; status=1; }
exit "$status"
