#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# scripts/check-docs.sh on small trees made here: one it must pass, then the
# same tree with one fault each, which it must refuse with status 1 and a
# message naming the fault. Last, a copy of this tree's pages with one link
# broken, which it must refuse naming that link.
#
# Usage: tests/check_docs_test.sh SOURCE_DIR
set -euo pipefail

src=$1
check=$src/scripts/check-docs.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0

# The tree the check passes: README.md with the usage line and links to a
# page, a heading of it, a heading of its own and a directory; the page with
# a repeated heading and a link back.
fixture() {
  local dir=$1
  mkdir -p "$dir/app" "$dir/doc"
  printf '%s\n' 'static void f() { fputs("Usage: chainsum <CHUNKSIZE> <CRC> [<CHUNKSIZE> <CRC>]...\n", stderr); }' \
    >"$dir/app/main.cpp"
  cat >"$dir/README.md" <<'EOF'
# chainsum

```
chainsum <CHUNKSIZE> <CRC> [<CHUNKSIZE> <CRC>]...
```

See [the page](doc/page.md), [its second part](doc/page.md#the-part-1),
[usage: `chainsum`](#usage-chainsum), [the code](app/) and
[a site](https://example.invalid/x.md).

## Usage: `chainsum`

Run `scripts/check-docs.sh`. Not a link: `[x](missing.md)`.

```sh
cat [x](missing.md)
```
EOF
  cat >"$dir/doc/page.md" <<'EOF'
# A page

## The part

## The part

Back to [README](../README.md#chainsum).
EOF
}

# expect NAME MESSAGE EDIT: the fixture changed by the shell command EDIT (run
# in the tree) must fail with MESSAGE among the check's output; MESSAGE empty:
# it must pass.
expect() {
  local name=$1 message=$2 edit=$3 dir status=0
  dir=$work/$name
  fixture "$dir"
  (cd "$dir" && eval "$edit")
  "$check" "$dir" >"$work/$name.log" 2>&1 || status=$?
  if [[ -z $message ]]; then
    if ((status != 0)); then
      echo "FAIL: $name: status $status, not 0:" >&2
      cat "$work/$name.log" >&2
      failed=1
      return
    fi
  elif ((status != 1)) || ! grep -qF -- "$message" "$work/$name.log"; then
    echo "FAIL: $name: status $status, not 1 with '$message':" >&2
    cat "$work/$name.log" >&2
    failed=1
    return
  fi
  echo "ok: $name"
}

expect passes "" :
expect missing-file "README.md:7: doc/gone.md: no such file" \
  "sed -i 's|doc/page.md)|doc/gone.md)|' README.md"
expect missing-anchor "doc/page.md#the-part-2: no heading with the anchor #the-part-2" \
  "sed -i 's|#the-part-1|#the-part-2|' README.md"
expect missing-own-anchor "#usage: no heading with the anchor #usage in README.md" \
  "sed -i 's|#usage-chainsum|#usage|' README.md"
expect broken-on-linked-page "doc/page.md:7: ../README.md#nowhere: no heading" \
  "sed -i 's|#chainsum|#nowhere|' doc/page.md"
expect outside-the-tree "README.md:7: ../outside.md: outside the tree" \
  "touch ../outside.md && sed -i 's|(doc/page.md)|(../outside.md)|' README.md"
expect absolute-path "/etc/passwd: an absolute path" \
  "sed -i 's|(app/)|(/etc/passwd)|' README.md"
expect too-long "README.md has 251 lines, more than 250" \
  "while ((\$(wc -l <README.md) < 251)); do echo >>README.md; done"
expect usage-too-late "the usage line 'chainsum <CHUNKSIZE> <CRC> [<CHUNKSIZE> <CRC>]...' is not a line of its first 100" \
  "{ seq 100; cat README.md; } >r && mv r README.md"
expect usage-changed "is not a line of its first 100" \
  "sed -i 's|<CRC>]...|<CRC>]... [OPTION]|' app/main.cpp"
expect script-by-sh "README.md:13: a script run by sh or bash" \
  "sed -i 's|Run .scripts/check-docs.sh.|Run \`sh scripts/check-docs.sh\`|' README.md"
expect script-by-bash-in-code "README.md:16: a script run by sh or bash" \
  "sed -i 's|^cat \\[x\\](missing.md)|bash scripts/x.sh|' README.md"

# This tree, but for .git and the build directories (this one may be in it,
# changing as the tests run), one link of README.md broken.
copy=$work/tree
mkdir "$copy"
(cd "$src" && find . \( -name .git -o -type d -exec test -e '{}/CMakeCache.txt' \; \) -prune -o \
  -type f -print0 | tar -c --null -T - -f -) | tar -x -C "$copy"
link=$(grep -o -m 1 '](TESTING.md)' "$copy/README.md" || true)
if [[ -z $link ]]; then
  echo "FAIL: README.md has no link to TESTING.md to break" >&2
  failed=1
else
  sed -i '0,/](TESTING.md)/s//](TESTING-gone.md)/' "$copy/README.md"
  status=0
  "$check" "$copy" >"$work/tree.log" 2>&1 || status=$?
  if ((status != 1)) || ! grep -q 'README.md:[0-9]*: TESTING-gone.md: no such file' "$work/tree.log"; then
    echo "FAIL: this tree with a broken link: status $status:" >&2
    cat "$work/tree.log" >&2
    failed=1
  else
    echo "ok: this tree's pages with a broken link"
  fi
fi
exit "$failed"
