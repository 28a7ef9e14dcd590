#!/usr/bin/env python3
"""Removes the stored RIFF header from a WavPack file, in place.

  strip_wrapper.py FILE.wv

WavPack 5 always stores a header, so this makes the shape older encoders
wrote with -r: the first block loses its RIFF header metadata, and its block
checksum, when it has one, is computed anew. Everything else stays.
"""
import struct
import sys

ID_UNIQUE, ID_ODD_SIZE, ID_LARGE = 0x3F, 0x40, 0x80
ID_RIFF_HEADER, ID_BLOCK_CHECKSUM = 0x21, 0x2F


def metadata(block):
    """Yields (id, raw bytes of the whole item) for each item of a block."""
    at = 32
    while at < len(block):
        ident = block[at]
        if ident & ID_LARGE:
            words = block[at + 1] | block[at + 2] << 8 | block[at + 3] << 16
            head = 4
        else:
            words, head = block[at + 1], 2
        end = at + head + 2 * words
        yield ident, block[at:end]
        at = end


def checksum(block_start, item):
    """The checksum item for a block whose bytes before it are block_start."""
    csum = 0xFFFFFFFF
    for (word,) in struct.iter_unpack('<H', block_start):
        csum = (csum * 3 + word) & 0xFFFFFFFF
    if len(item) - 2 == 2:
        csum ^= csum >> 16
        return item[:2] + struct.pack('<H', csum & 0xFFFF)
    return item[:2] + struct.pack('<I', csum)


def main():
    path = sys.argv[1]
    data = open(path, 'rb').read()
    if data[:4] != b'wvpk':
        sys.exit(f'{path}: does not start with a WavPack block')
    size = struct.unpack_from('<I', data, 4)[0] + 8
    block = data[:size]
    items = list(metadata(block))
    kept = [raw for ident, raw in items if ident & ID_UNIQUE != ID_RIFF_HEADER]
    if len(kept) == len(items):
        sys.exit(f'{path}: the first block stores no RIFF header')
    new = bytearray(block[:32])
    struct.pack_into('<I', new, 4, 24 + sum(len(raw) for raw in kept))
    for raw in kept:
        # The checksum item comes last and covers every byte before it.
        new += checksum(bytes(new), raw) if raw[0] & ID_UNIQUE == ID_BLOCK_CHECKSUM else raw
    open(path, 'wb').write(bytes(new) + data[size:])


if __name__ == '__main__':
    main()
