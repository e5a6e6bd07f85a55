#!/usr/bin/python3 -I
# SPDX-License-Identifier: MIT
"""Makes the Markdown pages of a release archive whose files are in DIR from
the tree's: each page of DIR (README.md, NEWS.md, examples/README.md) is
written again from the page at the same path in SRC, with each link to a
man page's source (doc/NAME.1.in) pointed at the archive's NAME.1 and each
link to anything else that DIR does not hold (TESTING.md, bench/, doc/) made
its text alone; a note under README.md's title names those pages and says
that the source release TARBALL holds them. Links in code, URLs and links
within a page are left alone. scripts/check-docs.sh --archive DIR checks
the result.

Usage: scripts/archive-pages.py SRC DIR TARBALL"""

import os
import re
import sys

if len(sys.argv) != 4:
    sys.exit("usage: " + __doc__.split("Usage: ")[1])
src, archive, tarball = sys.argv[1:]

# An inline link [TEXT](TARGET), the only form the pages use; check-docs
# reads every form, so one left dangling fails the archive.
LINK = re.compile(r"\[((?:[^\[\]`]|`[^`]*`)*)\]\(([^()\s]+)\)")
CODE = re.compile(r"^(```|~~~).*?^\1[^\n]*$|`[^`\n]*`", re.M | re.S)
gone = []


def rewrite(page_dir, m):
    label, target = m.group(1), m.group(2)
    path = target.partition("#")[0]
    if not path or re.match(r"[A-Za-z][A-Za-z0-9+.-]*:|//", target):
        return m.group(0)
    rel = os.path.normpath(os.path.join(page_dir, path))
    if os.path.exists(os.path.join(archive, rel)):
        return m.group(0)
    man = re.fullmatch(r"doc/([A-Za-z0-9_-]+\.1)\.in", rel)
    if man and os.path.isfile(os.path.join(archive, man.group(1))):
        return f"[{label}]({os.path.relpath(man.group(1), page_dir or '.')})"
    if rel not in gone:
        gone.append(rel)
    return label


def convert(text, page_dir):
    """The text with its links outside code blocks and spans rewritten."""
    out, at = [], 0
    sub = lambda part: LINK.sub(lambda m: rewrite(page_dir, m), part)
    for m in CODE.finditer(text):
        out += [sub(text[at:m.start()]), m.group(0)]
        at = m.end()
    out.append(sub(text[at:]))
    return "".join(out)


pages = {}
for where, dirs, files in os.walk(archive):
    dirs.sort()
    for name in sorted(files):
        if name.endswith(".md"):
            rel = os.path.relpath(os.path.join(where, name), archive)
            with open(os.path.join(src, rel), encoding="utf-8") as f:
                pages[rel] = convert(f.read(), os.path.dirname(rel))
if "README.md" not in pages:
    sys.exit(f"archive-pages: no README.md in {archive}")
if gone:
    gone.sort()
    names = ", ".join(f"`{p}`" for p in gone)
    note = (f"This is the repository's README. The pages it names that this archive does not "
            f"hold ({names}) are in the source release, `{tarball}`.\n")
    title = re.search(r"^# .*\n", pages["README.md"], re.M)
    if not title:
        sys.exit("archive-pages: README.md has no title")
    text = pages["README.md"]
    pages["README.md"] = text[:title.end()] + "\n" + note + text[title.end():]
for rel, text in pages.items():
    with open(os.path.join(archive, rel), "w", encoding="utf-8") as f:
        f.write(text)
