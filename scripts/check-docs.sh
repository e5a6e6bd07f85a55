#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks the Markdown pages of a source tree (DIR, by default this one), read
# as CommonMark with tables (python3-markdown-it) and raw HTML:
# - README.md has at most 250 lines, and the usage line of app/main.cpp
#   ("chainsum <CHUNKSIZE> <CRC> ...") as a line of its own within its first
#   100;
# - every relative link of README.md, and of every Markdown page that those
#   links reach, one from another, resolves inside DIR: the file or directory
#   is there, and a #anchor on a Markdown page is one of its anchors. A link
#   is any form: inline, reference-style (and each reference definition,
#   used or not), an image, an autolink, an HTML <a href> or <img src>; a
#   page's anchors are its headings' (ATX and setext; GitHub's: the heading's
#   text in lower case, without punctuation, blanks made hyphens, "-1", "-2"
#   on repeats) and the id and name attributes of its HTML;
# - a reference-style link whose label has no definition ("[text][label]",
#   "[text][]"), which Markdown shows as plain text, is an error;
# - no page runs a script through sh or bash: every script is run as
#   scripts/NAME.
# Links in code blocks and code spans are not links; URLs (a scheme, or //)
# are not followed.
#
# With --archive, DIR is an unpacked release archive, which holds no source:
# its README.md is not checked for the usage line, the rest is.
#
# Usage: scripts/check-docs.sh [--archive] [DIR]
set -euo pipefail

archive=0
if [[ ${1-} == --archive ]]; then
  archive=1
  shift
fi
if (($# > 1)) || [[ ${1-} == -* ]] || ((archive && $# == 0)); then
  echo "usage: $0 [--archive] [DIR]" >&2
  exit 2
fi
root=${1:-$(dirname "$0")/..}
root=$(cd "$root" && pwd -P)
if ! /usr/bin/python3 -c 'import markdown_it' 2>/dev/null; then
  echo "check-docs: needs Debian's python3 with python3-markdown-it (apt-get install python3-markdown-it)" >&2
  exit 1
fi

program=$(
  cat <<'PYTHON'
import collections, html.parser, os, re, sys, unicodedata, urllib.parse
from markdown_it import MarkdownIt

root = sys.argv[1]
archive = sys.argv[2] == "1"
md = MarkdownIt("commonmark", {"html": True}).enable("table")
failed = False


def problem(message):
    global failed
    print("check-docs: " + message, file=sys.stderr)
    failed = True


def slug(text):
    """GitHub's anchor of a heading's text."""
    kept = "".join(c for c in text.lower()
                   if c in " -_" or unicodedata.category(c)[0] in "LNM")
    return kept.replace(" ", "-")


class Html(html.parser.HTMLParser):
    """The links (href, src) and anchors (id, name) of a piece of HTML."""

    def __init__(self, text):
        super().__init__(convert_charrefs=True)
        self.links, self.anchors = [], []
        self.feed(text)
        self.close()

    def handle_starttag(self, tag, attrs):
        for name, value in attrs:
            if value is None:
                continue
            if (tag, name) in (("a", "href"), ("img", "src"), ("link", "href"), ("source", "src")):
                self.links.append((self.getpos()[0] - 1, value))
            elif name == "id" or (tag == "a" and name == "name"):
                self.anchors.append(value)

    handle_startendtag = handle_starttag


UNDEFINED = re.compile(r"\[[^\[\]\n]+\]\[[^\[\]\n]*\]")


class Page:
    def __init__(self, path):
        self.path = path
        self.name = os.path.relpath(path, root)
        with open(path, "rb") as f:
            data = f.read()
        try:
            self.text = data.decode("utf-8")
        except UnicodeDecodeError as e:
            problem(f"{self.name}: not UTF-8 ({e})")
            self.text = data.decode("utf-8", "replace")
        self.lines = self.text.split("\n")
        self.links = []  # (line, target)
        self.undefined = []  # (line, text)
        self.anchors = []
        env = {}
        tokens = md.parse(self.text, env)
        for label, ref in env.get("references", {}).items():
            self.links.append((ref["map"][0] + 1, ref["href"]))
        seen = collections.Counter()
        for i, token in enumerate(tokens):
            if token.type == "heading_open":
                a = slug(self.plain(tokens[i + 1]))
                n = seen[a]
                seen[a] += 1
                self.anchors.append(f"{a}-{n}" if n else a)
            elif token.type == "html_block":
                self.html(token.content, token.map[0] + 1)
            elif token.type == "inline":
                self.inline(token)

    @staticmethod
    def plain(inline):
        """The text of a heading, as GitHub takes it for the anchor."""
        out = []
        for c in inline.children:
            if c.type in ("text", "code_inline"):
                out.append(c.content)
            elif c.type in ("softbreak", "hardbreak"):
                out.append("\n")
        return "".join(out)

    def html(self, text, line):
        parsed = Html(text)
        self.anchors += parsed.anchors
        for offset, target in parsed.links:
            self.links.append((line + offset, target))

    def inline(self, token):
        line = token.map[0] + 1
        opened = []
        for c in token.children:
            if c.type in ("softbreak", "hardbreak"):
                line += 1
            elif c.type == "link_open":
                opened.append(c.attrs["href"])
            elif c.type in ("link_close", "image"):
                # Its destination follows "](" on this line or the next.
                target = opened.pop() if c.type == "link_close" else c.attrs["src"]
                line = self.where(line, target)
                self.links.append((line, target))
            elif c.type == "html_inline":
                self.html(c.content, line)
            elif c.type == "text":
                for m in UNDEFINED.finditer(c.content):
                    self.undefined.append((line, m.group()))
            line += c.content.count("\n")

    def where(self, line, href):
        """The line of a destination: this one, or the next where it opens
        that line."""
        written = "|".join(re.escape(t) for t in {href, urllib.parse.unquote(href)})
        if line < len(self.lines) and not re.search(r"\(\s*<?(" + written + ")", self.lines[line - 1]) \
                and re.match(r"\s*<?(" + written + ")", self.lines[line]):
            return line + 1
        return line


readme = os.path.join(root, "README.md")
if not os.path.isfile(readme):
    print(f"check-docs: no README.md in {root}", file=sys.stderr)
    sys.exit(1)
with open(readme, "rb") as f:
    text = f.read().decode("utf-8", "replace")
lines = text.count("\n")
if lines > 250:
    problem(f"README.md has {lines} lines, more than 250")
usage = None
try:
    with open(os.path.join(root, "app/main.cpp"), encoding="utf-8", errors="replace") as f:
        for l in f:
            m = re.match(r'.*"Usage: (chainsum <.*)\\n"', l)
            if m:
                usage = m.group(1)
                break
except OSError:
    pass
if archive:
    pass  # no source here
elif usage is None:
    problem('no usage line ("Usage: chainsum <...") in app/main.cpp')
elif usage not in text.split("\n")[:100]:
    problem(f"README.md: the usage line '{usage}' is not a line of its first 100")

# Code blocks and spans included: that is where commands are. (s[h]: so that
# this line is not such a call itself.)
BY_SHELL = re.compile(r"(^|[^A-Za-z0-9_/.-])(ba)?s[h] +(\./)?scripts/")

parsed = {}


def parse(path):
    if path not in parsed:
        parsed[path] = Page(path)
    return parsed[path]


pages, queue, links = set(), [readme], 0
while queue:
    path = queue.pop(0)
    if path in pages:
        continue
    pages.add(path)
    page = parse(path)
    for n, l in enumerate(page.lines, 1):
        if BY_SHELL.search(l):
            problem(f"{page.name}:{n}: a script run by sh or bash, not as scripts/NAME")
    for n, text in page.undefined:
        problem(f"{page.name}:{n}: {text}: a reference-style link whose label has no definition")
    for n, target in sorted(set(page.links)):
        links += 1
        where = f"{page.name}:{n}: {target}"
        if not target:
            problem(f"{page.name}:{n}: an empty link")
            continue
        if re.match(r"[A-Za-z][A-Za-z0-9+.-]*:", target) or target.startswith("//"):
            continue  # a URL
        path_part, hash_, anchor = target.partition("#")
        path_part = urllib.parse.unquote(path_part)
        anchor = urllib.parse.unquote(anchor)
        if not path_part:
            file = page.path
        elif path_part.startswith("/"):
            problem(f"{where}: an absolute path")
            continue
        else:
            file = os.path.join(os.path.dirname(page.path), path_part)
        if not os.path.exists(file):
            problem(f"{where}: no such file")
            continue
        file = os.path.realpath(file)
        if file != root and not file.startswith(root + os.sep):
            problem(f"{where}: outside the tree")
            continue
        if not (file.endswith(".md") and os.path.isfile(file)):
            continue
        if hash_ and anchor:
            if anchor not in parse(file).anchors:
                problem(f"{where}: no heading with the anchor #{anchor} in {os.path.relpath(file, root)}")
        queue.append(file)

if failed:
    sys.exit(1)
print(f"check-docs: README.md, {lines} lines, " + ("" if archive else "the usage line in its first 100; ") +
      f"{len(pages)} pages, {links} links, every relative link resolves")
PYTHON
)
exec /usr/bin/python3 -I -c "$program" "$root" "$archive"
