#!/usr/bin/env python3
"""Writes the program's icon: the tray picture (a square of #2c3e50) at the
sizes Windows asks for, as 32-bit bitmaps in one .ico file.

    make_icon.py OUTPUT.ico
"""
import struct
import sys

COLOUR = (0x2C, 0x3E, 0x50)  # red, green, blue
SIZES = (16, 20, 24, 32, 40, 48, 64, 256)


def bitmap(size):
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    red, green, blue = COLOUR
    pixels = bytes((blue, green, red, 0xFF)) * (size * size)
    mask_row = ((size + 31) // 32) * 4  # one bit a pixel, rows padded to 32 bits
    return header + pixels + bytes(mask_row * size)


def icon():
    images = [bitmap(size) for size in SIZES]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, image in zip(SIZES, images):
        side = 0 if size == 256 else size  # 0 stands for 256
        out += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(image), offset)
        offset += len(image)
    return out + b"".join(images)


if __name__ == "__main__":
    with open(sys.argv[1], "wb") as f:
        f.write(icon())
