#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# scripts/check-docs.sh on small trees made here: one it must pass, then the
# same tree with one fault each, which it must refuse with status 1 and a
# message naming the fault. Last, a copy of this tree's pages with one link
# broken, which it must refuse naming that link, and a release archive's
# pages (--archive).
#
# Usage: tests/check_docs_test.sh SOURCE_DIR
set -euo pipefail

src=$1
check=$src/scripts/check-docs.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0

# The tree the check passes: README.md with the usage line and links to a
# page, a heading of it, a heading of its own and a directory, then links of
# every other form (reference-style with each kind of definition, across
# lines, an image, autolinks, HTML, in a table) to files, headings (setext,
# non-ASCII) and an HTML anchor; the page with a repeated heading, an HTML
# anchor and a link back.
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

Reference-style: [the page][page], [next-line][] and [page], one
definition in angle brackets with a title, one on the next line; [a
second part](
doc/page.md#the-part) across lines; ![an image](doc/logo.png);
<https://example.invalid/> and <mailto:x@example.invalid>;
<a href="doc/page.md#custom">HTML</a> and <img src="doc/logo.png" alt="">;
[the setext title](#a-setext-title), [the one in Unicode](#ünïcode--and-more).
Not links either: `[x][nowhere]`, `<a href="gone.md">`.

| form | link |
| --- | --- |
| in a table | [the page](doc/page.md#a-page) |

A setext title
--------------

## Ünïcode — and more

[page]: <doc/page.md> "The page"
[next-line]:
  doc/page.md
EOF
  cat >"$dir/doc/page.md" <<'EOF'
# A page

## The part

## The part

<a id="custom"></a>

Back to [README](../README.md#chainsum).
EOF
  : >"$dir/doc/logo.png"
}

# expect NAME MESSAGE EDIT: see tests/expect.bash.
source "$(dirname "${BASH_SOURCE[0]}")/expect.bash"

expect passes "" :
expect missing-file "README.md:7: doc/gone.md: no such file" \
  "sed -i 's|doc/page.md)|doc/gone.md)|' README.md"
expect missing-anchor "doc/page.md#the-part-2: no heading with the anchor #the-part-2" \
  "sed -i 's|#the-part-1|#the-part-2|' README.md"
expect missing-own-anchor "#usage: no heading with the anchor #usage in README.md" \
  "sed -i 's|#usage-chainsum|#usage|' README.md"
expect broken-on-linked-page "doc/page.md:9: ../README.md#nowhere: no heading" \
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

# The other forms, each broken. First a definition whose destination is on
# the next line, which the awk reader before this one missed.
expect reference-next-line "README.md:38: doc/gone.md: no such file" \
  "sed -i 's|^  doc/page.md\$|  doc/gone.md|' README.md"
expect reference-next-line-use "README.md:19: doc/gone.md: no such file" \
  "sed -i 's|^  doc/page.md\$|  doc/gone.md|' README.md"
expect reference-angle-brackets "README.md:37: doc/gone.md: no such file" \
  "sed -i 's|^\\[page\\]: <doc/page.md>|[page]: <doc/gone.md>|' README.md"
expect reference-undefined "README.md:19: [the page][nowhere]: a reference-style link whose label has no definition" \
  "sed -i 's|\\[the page\\]\\[page\\]|[the page][nowhere]|' README.md"
expect across-lines "README.md:22: doc/page.md#the-part-9: no heading with the anchor #the-part-9" \
  "sed -i 's|^doc/page.md#the-part)|doc/page.md#the-part-9)|' README.md"
expect image "README.md:22: doc/logo.png: no such file" "rm doc/logo.png"
expect html-img "README.md:24: doc/logo.png: no such file" "rm doc/logo.png"
expect html-href "README.md:24: doc/gone.html: no such file" \
  "sed -i 's|<a href=\"doc/page.md#custom\">|<a href=\"doc/gone.html\">|' README.md"
expect html-anchor "README.md:24: doc/page.md#custom: no heading with the anchor #custom" \
  "sed -i 's|id=\"custom\"|id=\"other\"|' doc/page.md"
expect in-a-table "README.md:30: doc/page.md#no-page: no heading with the anchor #no-page" \
  "sed -i 's|doc/page.md#a-page|doc/page.md#no-page|' README.md"
expect setext-heading "#a-setext-title: no heading with the anchor #a-setext-title in README.md" \
  "sed -i 's|^A setext title\$|A title|' README.md"
expect non-ascii-anchor "#unicode--and-more: no heading with the anchor #unicode--and-more in README.md" \
  "sed -i 's|#ünïcode--and-more|#unicode--and-more|' README.md"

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

# A release archive's pages (--archive): this tree's, as they are, link to
# pages that an archive does not hold; made by scripts/archive-pages.py they
# link to none.
archive=$work/archive
mkdir "$archive"
cp -R "$src/README.md" "$src/NEWS.md" "$src/LICENSE" "$src/examples" "$archive/"
touch "$archive/chainsum.1" "$archive/crcsum.1"
status=0
"$check" --archive "$archive" >"$work/archive.log" 2>&1 || status=$?
if ((status != 1)) || ! grep -q 'README.md:[0-9]*: TESTING.md: no such file' "$work/archive.log"; then
  echo "FAIL: the tree's pages in an archive: status $status, not 1 naming TESTING.md:" >&2
  cat "$work/archive.log" >&2
  failed=1
elif ! "$src/scripts/archive-pages.py" "$src" "$archive" chainsum-VERSION.tar.gz >"$work/archive.log" 2>&1 ||
  ! "$check" --archive "$archive" >>"$work/archive.log" 2>&1; then
  echo "FAIL: the archive's pages made by scripts/archive-pages.py:" >&2
  cat "$work/archive.log" >&2
  failed=1
else
  echo "ok: an archive's pages, refused as the tree's, passed as scripts/archive-pages.py makes them"
fi
exit "$failed"
