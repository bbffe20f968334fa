#!/usr/bin/env python3
"""Writes CHANGELOG.md in the format Debian keeps a native package's changelog in, gzipped.

Usage: debian_changelog.py CHANGELOG.md PACKAGE VERSION MAINTAINER OUT.gz

The maintainer has no address yet: the trailer lines carry an empty one (<>).

Each "## VERSION — DATE" section becomes one entry; the "## Unreleased" section on top becomes
an entry marked UNRELEASED for VERSION (the version being built; VERSION+unreleased where that
is released already), dated like the newest release. Each "### Part" becomes an item with that
part's items below it.
"""
import datetime
import gzip
import re
import sys
import textwrap

source, package, version, maintainer, target = sys.argv[1:6]
text = open(source, encoding="utf-8").read()

entries = []  # [version, distribution, date or None, [(part, [item lines])]]
for line in text.split("\n"):
    heading = re.match(r"## (\S+)(?: — (\d{4}-\d\d-\d\d))?$", line)
    if heading:
        if heading[1] == "Unreleased":
            entries.append([version, "UNRELEASED", None, []])
        else:
            entries.append([heading[1], "unstable", heading[2], []])
    elif not entries:
        continue
    elif line.startswith("### "):
        entries[-1][3].append((line[4:], []))
    elif line.startswith("- "):
        if not entries[-1][3]:
            entries[-1][3].append(("", []))
        entries[-1][3][-1][1].append(line[2:])
    elif line.startswith("  ") and entries[-1][3] and entries[-1][3][-1][1]:
        entries[-1][3][-1][1][-1] += " " + line.strip()

# Where the version being built is already released, what came after it goes under
# VERSION+unreleased, which Debian orders after VERSION.
released = {e[0] for e in entries if e[1] != "UNRELEASED"}
for entry in entries:
    if entry[1] == "UNRELEASED" and entry[0] in released:
        entry[0] += "+unreleased"
seen = set()
for entry in entries:
    if entry[0] in seen:
        sys.exit(f"debian_changelog.py: version {entry[0]} twice in {source}")
    seen.add(entry[0])

dates = [e[2] for e in entries if e[2]]
out = []
for number, date, parts in ((e[0], e[2] or (dates[0] if dates else "1970-01-01"), e[3])
                            for e in entries):
    distribution = next(e[1] for e in entries if e[0] == number)
    out.append(f"{package} ({number}) {distribution}; urgency=medium")
    out.append("")
    for part, items in parts:
        indent = "  * "
        if part:
            out.append(f"  * {part}:")
            indent = "    - "
        for item in items:
            out += textwrap.wrap(item, 79, initial_indent=indent,
                                 subsequent_indent=" " * len(indent))
    out.append("")
    when = datetime.datetime.strptime(date, "%Y-%m-%d").replace(tzinfo=datetime.timezone.utc)
    out.append(f" -- {maintainer} <>  {when.strftime('%a, %d %b %Y %H:%M:%S +0000')}")
    out.append("")

with open(target, "wb") as raw, gzip.GzipFile("", "wb", 9, raw, mtime=0) as f:
    f.write("\n".join(out).encode("utf-8"))
