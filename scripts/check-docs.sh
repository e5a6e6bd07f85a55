#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks the Markdown pages of a source tree (DIR, by default this one):
# - README.md has at most 250 lines, and the usage line of app/main.cpp
#   ("chainsum <CHUNKSIZE> <CRC> ...") as a line of its own within its first
#   100;
# - every relative link of README.md, and of every Markdown page that those
#   links reach, one from another, resolves inside DIR: the file or directory
#   is there, and a #anchor on a Markdown page is one of its headings' anchors
#   (GitHub's: the heading's text in lower case, without punctuation, blanks
#   made hyphens, "-1", "-2" on repeats);
# - no page runs a script through sh or bash: every script is run as
#   scripts/NAME.
# Links in code blocks and code spans are not links. Only ATX headings
# ("## Title") have anchors here, and a non-ASCII character in a heading is
# kept in its anchor, where GitHub drops one that is not a letter.
#
# Usage: scripts/check-docs.sh [DIR]
set -euo pipefail
export LC_ALL=C

if (($# > 1)) || [[ ${1-} == -* ]]; then
  echo "usage: $0 [DIR]" >&2
  exit 2
fi
root=${1:-$(dirname "$0")/..}
root=$(cd "$root" && pwd -P)
status=0
problem() {
  echo "check-docs: $*" >&2
  status=1
}

readme=$root/README.md
[[ -f $readme ]] || { echo "check-docs: no README.md in $root" >&2; exit 1; }
lines=$(wc -l <"$readme")
((lines <= 250)) || problem "README.md has $lines lines, more than 250"
usage=$(sed -n 's/.*"Usage: \(chainsum <.*\)\\n".*/\1/p' "$root/app/main.cpp" 2>/dev/null | head -n 1)
if [[ -z $usage ]]; then
  problem "no usage line (\"Usage: chainsum <...\") in app/main.cpp"
elif ! head -n 100 "$readme" | grep -qxF -- "$usage"; then
  problem "README.md: the usage line '$usage' is not a line of its first 100"
fi

# The page's text outside code blocks, each line prefixed with its number and
# a tab; code spans removed, or with "spans" as $2 only their backticks.
prose() {
  awk -v spans="${2-}" '
    /^ *(```|~~~)/ { fenced = !fenced; next }
    fenced { next }
    { line = $0; if (spans) gsub(/`/, "", line); else gsub(/`[^`]*`/, "", line); print NR "\t" line }' "$1"
}

# The anchors of a page's headings, one a line.
anchors() {
  prose "$1" spans | awk -F '\t' '
    $2 ~ /^ *#+( |$)/ {
      h = $2
      sub(/^ *#+ */, "", h); sub(/ +#+ *$/, "", h); sub(/ +$/, "", h)
      while (match(h, /\[[^]]*\]\([^)]*\)/)) {  # a link: its text
        t = substr(h, RSTART + 1, RLENGTH - 1); sub(/\]\(.*$/, "", t)
        h = substr(h, 1, RSTART - 1) t substr(h, RSTART + RLENGTH)
      }
      gsub(/<[^>]*>/, "", h)
      h = tolower(h)
      a = ""
      for (i = 1; i <= length(h); i++) {
        c = substr(h, i, 1)
        if (c ~ /[a-z0-9_-]/ || c > "~") a = a c
        else if (c == " ") a = a "-"
      }
      n = seen[a]++
      print (n ? a "-" n : a)
    }'
}

# FILE LINE TARGET: one link of a page, a tab apart.
links() {
  prose "$1" | awk -F '\t' '
    {
      n = $1; s = $2
      if (match(s, /^ *\[[^]]+\]: +[^ ]+/)) {  # a reference definition
        t = s; sub(/^ *\[[^]]+\]: +/, "", t); sub(/ .*/, "", t); print n "\t" t
        next
      }
      while (match(s, /\]\([^)]*\)/)) {
        t = substr(s, RSTART + 2, RLENGTH - 3)
        s = substr(s, RSTART + RLENGTH)
        sub(/^ +/, "", t); sub(/ .*$/, "", t); gsub(/^<|>$/, "", t)
        print n "\t" t
      }
    }'
}

queue=("$readme")
declare -A checked=()
while ((${#queue[@]} > 0)); do
  page=${queue[0]}
  queue=("${queue[@]:1}")
  [[ -z ${checked[$page]-} ]] || continue
  checked[$page]=1
  name=${page#"$root"/}
  # Code blocks and spans included: that is where commands are. (s[h]: so that
  # this line is not such a call itself.)
  while IFS=: read -r n _; do
    problem "$name:$n: a script run by sh or bash, not as scripts/NAME"
  done < <(grep -nE '(^|[^[:alnum:]_/.-])(ba)?s[h] +(\./)?scripts/' "$page" || true)
  while IFS=$'\t' read -r n target; do
    [[ -n $target ]] || { problem "$name:$n: an empty link"; continue; }
    [[ $target =~ ^[A-Za-z][A-Za-z0-9+.-]*: || $target == //* ]] && continue  # a URL
    path=${target%%#*}
    anchor=
    [[ $target == *"#"* ]] && anchor=${target#*#}
    path=${path//%20/ }
    if [[ -z $path ]]; then
      file=$page
    elif [[ $path == /* ]]; then
      problem "$name:$n: $target: an absolute path"
      continue
    else
      file=$(dirname "$page")/$path
    fi
    if [[ ! -e $file ]]; then
      problem "$name:$n: $target: no such file"
      continue
    fi
    file=$(cd "$(dirname "$file")" && pwd -P)/$(basename "$file")
    file=${file%/.}
    if [[ $file != "$root" && $file != "$root"/* ]]; then
      problem "$name:$n: $target: outside the tree"
      continue
    fi
    [[ $file == *.md && -f $file ]] || continue
    if [[ -n $anchor ]] && ! anchors "$file" | grep -qxF -- "$anchor"; then
      problem "$name:$n: $target: no heading with the anchor #$anchor in ${file#"$root"/}"
    fi
    queue+=("$file")
  done < <(links "$page")
done

if ((status == 0)); then
  echo "check-docs: README.md, $lines lines, the usage line in its first 100;" \
    "${#checked[@]} pages, every relative link resolves"
fi
exit "$status"
