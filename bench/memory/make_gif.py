#!/usr/bin/env python3
"""Writes a one-colour GIF (40, 80, 120) of any size (up to 65535 a side) in a few hundred
kilobytes: the LZW stream of a constant image is built from run lengths, so
no pixel is ever held. `interlace` sets the GIF's four-pass flag (the data of
a constant image are the same either way).
    make_gif.py OUT WIDTH HEIGHT [interlace]
"""
import struct
import sys


def lzw_constant(count):
    """LZW codes (min code size 2) for `count` pixels of index 0."""
    clear, eoi = 4, 5
    out = bytearray()
    acc = nbits = 0
    width = 3

    def put(code):
        nonlocal acc, nbits
        acc |= code << nbits
        nbits += width
        while nbits >= 8:
            out.append(acc & 0xFF)
            acc >>= 8
            nbits -= 8

    put(clear)
    next_code = 6
    left = count
    while left > 0:
        longest = next_code - 6 + 1  # entries 6.. hold runs of 2, 3, ...
        take = min(longest, left)
        put(0 if take == 1 else 6 + take - 2)
        left -= take
        # The width grows once a code it cannot hold has been added (the
        # decoder adds each entry one code later).
        if next_code >= (1 << width) and width < 12:
            width += 1
        if next_code < 4096:
            next_code += 1
    put(eoi)
    if nbits:
        out.append(acc & 0xFF)
    return bytes(out)


def main():
    path, w, h = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    interlace = len(sys.argv) > 4 and sys.argv[4] == "interlace"
    data = lzw_constant(w * h)
    with open(path, "wb") as f:
        f.write(b"GIF89a" + struct.pack("<HHBBB", w, h, 0x80, 0, 0))  # 2-colour global table
        f.write(bytes([40, 80, 120, 255, 255, 255]))
        f.write(b"," + struct.pack("<HHHHB", 0, 0, w, h, 0x40 if interlace else 0))
        f.write(bytes([2]))
        for i in range(0, len(data), 255):
            block = data[i:i + 255]
            f.write(bytes([len(block)]) + block)
        f.write(b"\x00;")


main()
