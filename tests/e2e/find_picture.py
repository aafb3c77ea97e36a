#!/usr/bin/env python3
"""Finds a picture, pixel for pixel, in a screenshot.

  find_picture.py SHOT.xwd PICTURE.bmp [ROWS]

Prints the x and y of the first place where the picture's first ROWS rows
(all of them by default) appear unchanged; exits 1 if they appear nowhere.
Reads what xwd writes of a 24-bit TrueColor screen, and 24-bit BMPs.
"""
import struct
import sys


def rgb(line, red, green, blue, step):
    out = bytearray(len(line) // step * 3)
    out[0::3], out[1::3], out[2::3] = line[red::step], line[green::step], line[blue::step]
    return bytes(out)


def read_xwd(path):
    data = open(path, "rb").read()
    fields = struct.unpack_from(">25I", data)
    header_size, _, _, depth, width, height, _, byte_order = fields[:8]
    bits, stride, colours = fields[11], fields[12], fields[19]
    step = bits // 8
    if depth != 24 or bits not in (24, 32):
        sys.exit(f"{path}: only 24-bit screens at 24 or 32 bits a pixel are read")
    offset = header_size + colours * 12
    order = (2, 1, 0) if byte_order == 0 else (step - 3, step - 2, step - 1)
    return [rgb(data[offset + y * stride:offset + y * stride + width * step], *order, step) for y in range(height)]


def read_bmp(path):
    data = open(path, "rb").read()
    offset, = struct.unpack_from("<I", data, 10)
    width, height, _, bits = struct.unpack_from("<iiHH", data, 18)
    if bits != 24:
        sys.exit(f"{path}: only 24-bit BMPs are read")
    stride = (width * 3 + 3) & ~3
    rows = []
    for y in range(abs(height)):
        source = y if height < 0 else abs(height) - 1 - y
        rows.append(rgb(data[offset + source * stride:offset + source * stride + width * 3], 2, 1, 0, 3))
    return rows


def main():
    shot = read_xwd(sys.argv[1])
    picture = read_bmp(sys.argv[2])
    if len(sys.argv) > 3:
        picture = picture[:int(sys.argv[3])]
    for y in range(len(shot) - len(picture) + 1):
        start = shot[y].find(picture[0])
        while start >= 0:
            if start % 3 == 0 and all(shot[y + i][start:start + len(row)] == row for i, row in enumerate(picture)):
                print(start // 3, y)
                return 0
            start = shot[y].find(picture[0], start + 1)
    return 1


if __name__ == "__main__":
    sys.exit(main())
