#!/usr/bin/env python3
"""Writes the benchmark's content folders under ROOT: many/, large/ and site/, each with data/
and out/. Deterministic: the same bytes on every run."""
import os
import random
import sys

root = sys.argv[1]
rng = random.Random(5)
TEXT_LINE = b'<div class="row"><span>value</span> a / b / c, more text here</div>\n'


def text(size):
    """NUL-free text with no dynamic region, so the search must read all of it."""
    return (TEXT_LINE * (size // len(TEXT_LINE) + 1))[:size]


def folder(name):
    base = os.path.join(root, name)
    os.makedirs(os.path.join(base, "data"), exist_ok=True)
    os.makedirs(os.path.join(base, "out"), exist_ok=True)
    return os.path.join(base, "data")


def write(path, content):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(content)


# many: 20,000 files of about 2 KiB in 100 subfolders.
data = folder("many")
exts = [".html", ".css", ".js", ".png"]
for i in range(20000):
    sub = "d%02d" % (i % 100)
    size = 1536 + rng.randrange(1024)
    body = text(size) if i % 4 != 3 else rng.randbytes(size)
    write(os.path.join(data, sub, "f%05d%s" % (i, exts[i % 4])), body)

# large: about 1 GiB in 16 files, half NUL-free text, half random binary.
data = folder("large")
chunk = 64 * 1024 * 1024
big_text = text(chunk)
for i in range(8):
    write(os.path.join(data, "page%d.html" % i), big_text)
for i in range(8):
    write(os.path.join(data, "photo%d.jpg" % i), rng.randbytes(chunk))

# site: a small mixed site of about 2 MB in 50 files.
data = folder("site")
for i in range(50):
    kind = i % 5
    if kind == 0:
        body = text(20000) + b"/*<% status %>*/" + text(5000)
        name = "page%02d.html" % i
    elif kind == 1:
        body = text(8000)
        name = "css/style%02d.css" % i
    elif kind == 2:
        body = text(30000)
        name = "js/app%02d.js" % i
    elif kind == 3:
        body = b"\xff\xd8\xff\xe0" + rng.randbytes(90000)
        name = "img/photo%02d.jpg" % i
    else:
        body = b"\x89PNG\r\n\x1a\n" + rng.randbytes(40000)
        name = "img/icon%02d.png" % i
    write(os.path.join(data, name), body)
