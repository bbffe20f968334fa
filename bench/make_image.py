#!/usr/bin/env python3
"""Writes an image of COUNT empty files (/f0000000.css ...) to PATH, laid out as the builder
lays out an image: for timing a walk over a long header chain."""
import array
import struct
import sys

path, count = sys.argv[1], int(sys.argv[2])
headers = bytearray(56 * count)
for i in range(count):
    at = 56 * i
    struct.pack_into("<I", headers, at, 0 if i == count - 1 else 56 * (i + 1))
    name = b"/f%07d.css" % i
    headers[at + 4:at + 4 + len(name)] = name
    struct.pack_into("<I", headers, at + 36, 56 * count)  # every file is empty
    headers[at + 52] = 2
# The checksum: the sum of the little-endian words (56-byte headers leave no partial word).
words = array.array("I", bytes(headers))
if sys.byteorder == "big":
    words.byteswap()
checksum = sum(words) & 0xFFFFFFFF
with open(path, "wb") as f:
    f.write(headers + b"\xaa\x88" + struct.pack("<I", checksum) + b"\xaa\x88")
