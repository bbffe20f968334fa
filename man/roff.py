#!/usr/bin/env python3
"""Turns a manual page's plain text source (man/*.txt) into roff, and gzips it for Debian.

Usage: roff.py SOURCE VERSION OUT      (OUT ending in .gz is written gzipped, as Debian ships it)

The source, line by line:
  = NAME SECTION      the page's title line (first line)
  == HEADING          a section;   === HEADING   a subsection
  * TERM              a term, with the lines after it (up to a blank line) as its text
  - TEXT              a bullet item, with the lines after it as its text
  | TEXT              a line printed as it stands (commands, transcripts)
  TEXT                a paragraph; a blank line ends it
Inside a line, `code` is set in bold and *word* in italics.
"""
import gzip
import re
import sys


def escape(text):
    return text.replace("\\", "\\e")


def inline(text):
    """Bold for `code` (its hyphens real minus signs, as a shell wants them), italics for *word*."""
    out = []
    for i, part in enumerate(re.split(r"`([^`]*)`", text)):
        part = escape(part)
        if i % 2:
            out.append("\\fB" + part.replace("-", "\\-") + "\\fR")
        else:
            out.append(re.sub(r"\*([^*\s][^*]*)\*", r"\\fI\1\\fR", part))
    line = "".join(out)
    # A line that starts with a dot or a quote would be read as a request.
    return "\\&" + line if line[:1] in (".", "'") else line


def convert(source, version):
    lines = source.split("\n")
    title = re.fullmatch(r"= (\S+) (\d)", lines[0])
    if not title:
        sys.exit(f"roff.py: the first line must be '= NAME SECTION', not {lines[0]!r}")
    name = escape(title[1].upper())
    # No hyphenation: a name or an option broken across lines cannot be copied whole.
    out = [f'.TH {name} {title[2]} "" "kuv_web {version}" "User Commands"', ".nh"]
    literal = False
    section = ""
    for number, line in enumerate(lines[1:], start=2):
        if section == "NAME" and " - " in line:
            # The one line whatis and apropos read: NAME \- what it does.
            name, what = line.split(" - ", 1)
            out.append(inline(name) + " \\- " + inline(what))
            continue
        if line.startswith("| "):
            if not literal:
                out += [".PP", ".RS 4", ".nf"]
                literal = True
            out.append(inline(line[2:]))
            continue
        if literal:
            out += [".fi", ".RE"]
            literal = False
            if line.strip() and not line.startswith(("=", "* ", "- ")):
                out.append(".PP")
        if line.startswith("=== "):
            out += [".SS " + escape(line[4:])]
        elif line.startswith("== "):
            section = line[3:]
            out += [".SH " + escape(section)]
        elif line.startswith("* "):
            out += [".TP", inline(line[2:])]
        elif line.startswith("- "):
            out += [".IP \\(bu 2", inline(line[2:])]
        elif line.strip() == "":
            if out[-1] not in (".PP",) and not out[-1].startswith((".SH", ".SS")):
                out.append(".PP")
        elif line.startswith((" ", "\t")) and out[-1] == ".PP":
            sys.exit(f"roff.py: line {number}: a paragraph does not start indented")
        else:
            out.append(inline(line.strip()))
    if literal:
        out += [".fi", ".RE"]
    while out[-1] == ".PP":
        out.pop()
    return "\n".join(out) + "\n"


def main():
    if len(sys.argv) != 4:
        sys.exit("usage: roff.py SOURCE VERSION OUT")
    source, version, target = sys.argv[1:]
    with open(source, encoding="utf-8") as f:
        page = convert(f.read(), version).encode("utf-8")
    if target.endswith(".gz"):
        # No name and no time in the header, so the same source gives the same bytes.
        with open(target, "wb") as raw, gzip.GzipFile("", "wb", 9, raw, mtime=0) as f:
            f.write(page)
    else:
        with open(target, "wb") as f:
            f.write(page)


if __name__ == "__main__":
    main()
