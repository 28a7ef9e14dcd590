#!/usr/bin/env python3
"""Draws the dialogs' four link pictures as 256-colour BMP files:
105 and 106, 37 x 22, the codec's name in dark letters on blue (105 the
lighter blue shown after a click); 107 and 108, 33 x 23, the plug-in's
emblem, a T over a wave, on a dark field (107 the variant shown after a
click). Usage: make_bitmaps.py OUTPUT_DIRECTORY"""
import math
import os
import struct
import sys

# 3 x 5 letters, rows top to bottom, '#' set.
FONT = {
    'W': ['#.#', '#.#', '#.#', '###', '#.#'],
    'A': ['.#.', '#.#', '###', '#.#', '#.#'],
    'V': ['#.#', '#.#', '#.#', '#.#', '.#.'],
    'P': ['##.', '#.#', '##.', '#..', '#..'],
    'C': ['.##', '#..', '#..', '#..', '.##'],
    'K': ['#.#', '#.#', '##.', '#.#', '#.#'],
}


def write_bmp(path, pixels, palette):
    """pixels: rows top to bottom of palette indices; palette: (r, g, b)."""
    height, width = len(pixels), len(pixels[0])
    stride = (width + 3) & ~3
    table = b''.join(struct.pack('<BBBB', b, g, r, 0) for r, g, b in palette)
    table += b'\0' * (1024 - len(table))
    data = b''.join(bytes(row) + b'\0' * (stride - width) for row in reversed(pixels))
    info = struct.pack('<IiiHHIIiiII', 40, width, height, 1, 8, 0, len(data), 2835, 2835,
                       256, 0)
    offset = 14 + len(info) + len(table)
    header = struct.pack('<2sIHHI', b'BM', offset + len(data), 0, 0, offset)
    with open(path, 'wb') as f:
        f.write(header + info + table + data)


def codec_picture(field):
    """The codec's name, WAVPACK, in dark 3 x 5 letters on a blue field
    with a darker frame."""
    width, height = 37, 22
    palette = [field, (16, 24, 48), (40, 64, 120)]
    pixels = [[0] * width for _ in range(height)]
    for x in range(width):
        pixels[0][x] = pixels[height - 1][x] = 2
    for y in range(height):
        pixels[y][0] = pixels[y][width - 1] = 2
    text = 'WAVPACK'
    left = (width - (4 * len(text) - 1)) // 2
    top = (height - 5) // 2
    for i, letter in enumerate(text):
        for row, line in enumerate(FONT[letter]):
            for col, mark in enumerate(line):
                if mark == '#':
                    pixels[top + row][left + 4 * i + col] = 1
    return pixels, palette


def emblem_picture(field, ink):
    """A T over a sine wave, in light ink on a dark field."""
    width, height = 33, 23
    palette = [field, ink, (90, 90, 110)]
    pixels = [[0] * width for _ in range(height)]
    for x in range(6, 27):
        for y in (3, 4):
            pixels[y][x] = 1
    for y in range(5, 14):
        for x in (15, 16, 17):
            pixels[y][x] = 1
    for x in range(2, 31):
        y = int(round(17 + 3 * math.sin((x - 2) * 2 * math.pi / 14)))
        pixels[y][x] = 1
        pixels[min(y + 1, height - 1)][x] = 2
    return pixels, palette


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    write_bmp(os.path.join(out, 'bitmap106.bmp'), *codec_picture((70, 130, 210)))
    write_bmp(os.path.join(out, 'bitmap105.bmp'), *codec_picture((140, 190, 240)))
    write_bmp(os.path.join(out, 'bitmap108.bmp'), *emblem_picture((24, 24, 32), (230, 200, 90)))
    write_bmp(os.path.join(out, 'bitmap107.bmp'), *emblem_picture((24, 24, 32), (120, 220, 255)))


if __name__ == '__main__':
    main()
