#!/usr/bin/env python3
"""Synthetic fixtures for the interop tests: WAV signals, APEv2 and ID3v1
tags, and damage. Deterministic: the same arguments give the same bytes."""
import argparse
import math
import random
import struct
import sys


def signal(frames, channels, bits, is_float, seed, random_bits=False):
    """Interleaved samples: a sine per channel plus noise, with the format's
    extremes in the first frames so every conversion meets them. With
    random_bits (float), every sample after those is random bits below 1.0
    in magnitude (sign, exponent and mantissa), which packs larger than it
    is stored."""
    rng = random.Random(seed)
    if is_float:
        top, low = 1.0, -1.0
    else:
        top, low = (1 << (bits - 1)) - 1, -(1 << (bits - 1))
    out = []
    for i in range(frames):
        for c in range(channels):
            if i < 4:
                v = [top, low, 0, top // 2 if not is_float else 0.5][i]
            elif random_bits:
                word = rng.getrandbits(1) << 31 | rng.randint(1, 126) << 23 | rng.getrandbits(23)
                v = struct.unpack('<f', struct.pack('<I', word))[0]
            else:
                x = 0.7 * math.sin(2 * math.pi * (220 + 110 * c) * i / 44100.0)
                x += 0.2 * (rng.random() * 2 - 1)
                v = x if is_float else max(low, min(top, int(x * top)))
            out.append(v)
    return out


def write_wav(path, frames, channels, bits, valid_bits, is_float, rate, seed, random_bits=False):
    container = bits
    data = signal(frames, channels, valid_bits, is_float, seed, random_bits)
    if is_float:
        payload = struct.pack('<%df' % len(data), *data)
    elif container == 8:
        payload = bytes((v + 128) & 0xFF for v in data)
    else:
        shift = container - valid_bits
        width = container // 8
        payload = b''.join(((v << shift) & ((1 << container) - 1)).to_bytes(width, 'little')
                           for v in data)
    block_align = channels * container // 8
    extensible = channels > 2 or valid_bits != container
    if extensible:
        mask = (1 << channels) - 1
        sub = (b'\x03\x00' if is_float else b'\x01\x00') + \
            b'\x00\x00\x00\x00\x10\x00\x80\x00\x00\xaa\x00\x38\x9b\x71'
        fmt = struct.pack('<HHIIHHHHI', 0xFFFE, channels, rate, rate * block_align,
                          block_align, container, 22, valid_bits, mask) + sub
    else:
        fmt = struct.pack('<HHIIHH', 3 if is_float else 1, channels, rate,
                          rate * block_align, block_align, container)
    riff = b'WAVE' + b'fmt ' + struct.pack('<I', len(fmt)) + fmt + \
        b'data' + struct.pack('<I', len(payload)) + payload
    with open(path, 'wb') as f:
        f.write(b'RIFF' + struct.pack('<I', len(riff)) + riff)


def write_dsf(path, channels, seconds, rate):
    """A Sony DSF file of 1-bit DSD at `rate` Hz: a sine per channel through
    a first-order sigma-delta modulator, each channel's bits in blocks of
    4096 bytes, least significant bit first."""
    block = 4096
    bits = int(rate * seconds) // 8 * 8
    blocks = -(-bits // (8 * block))
    data = []
    for ch in range(channels):
        out = bytearray(blocks * block)
        step = 2 * math.pi * (1000 + 500 * ch) / rate
        acc, y = 0.0, 1.0
        for n in range(bits):
            acc += 0.5 * math.sin(step * n) - y
            y = 1.0 if acc >= 0 else -1.0
            if y > 0:
                out[n >> 3] |= 1 << (n & 7)
        data.append(out)
    payload = b''.join(data[ch][b * block:(b + 1) * block]
                       for b in range(blocks) for ch in range(channels))
    fmt = b'fmt ' + struct.pack('<QIIIIIIQII', 52, 1, 0, channels, channels, rate, 1,
                                bits, block, 0)
    body = fmt + b'data' + struct.pack('<Q', 12 + len(payload)) + payload
    with open(path, 'wb') as f:
        f.write(b'DSD ' + struct.pack('<QQQ', 28, 28 + len(body), 0) + body)


def ape_tag(path, items, binary=()):
    """Appends an APEv2 tag (header and footer) with text items, then binary
    items; a text value may hold several list values separated by NUL."""
    typed = [(key, value, 0) for key, value in items] + \
        [(key, value, 2) for key, value in binary]
    body = b''.join(struct.pack('<II', len(v), flags) + key.encode('ascii') + b'\0' + v
                    for key, v, flags in ((key, value.encode('utf-8'), flags)
                                          for key, value, flags in typed))
    items = typed
    size = len(body) + 32

    def header(flags):
        return b'APETAGEX' + struct.pack('<IIII', 2000, size, len(items), flags) + b'\0' * 8
    with open(path, 'ab') as f:
        f.write(header(0xA0000000) + body + header(0x80000000))


def many_items(count, placed, tiny=False):
    """`count` one-byte items named i000000, i000001, ... (`tiny`: named a to
    z in turn, 11 bytes each); each POS:KEY=VALUE of `placed` takes the place
    of item POS (negative: from the end)."""
    items = [(chr(97 + i % 26) if tiny else 'i%06d' % i, 'x') for i in range(count)]
    for placement in placed:
        pos, _, item = placement.partition(':')
        key, _, value = item.partition('=')
        items[int(pos)] = (key, value)
    return items


def id3v1(path, title, artist, album, year, comment):
    def field(text, n):
        return text.encode('latin-1')[:n].ljust(n, b'\0')
    with open(path, 'ab') as f:
        f.write(b'TAG' + field(title, 30) + field(artist, 30) + field(album, 30) +
                field(year, 4) + field(comment, 30) + b'\xff')


def flip(path, fraction, count):
    with open(path, 'r+b') as f:
        data = bytearray(f.read())
        at = int(len(data) * fraction)
        for i in range(at, min(at + count, len(data))):
            data[i] ^= 0x5A
        f.seek(0)
        f.write(data)


def truncate(path, fraction):
    with open(path, 'r+b') as f:
        f.seek(0, 2)
        f.truncate(int(f.tell() * fraction))


def blocks(data):
    """Offsets of the WavPack blocks in data, walked from the first header."""
    at = data.find(b'wvpk')
    while at >= 0 and at + 32 <= len(data) and data[at:at + 4] == b'wvpk':
        yield at
        at += struct.unpack_from('<I', data, at + 4)[0] + 8


def items(data, at):
    """The metadata items of the block at `at`: (id, start, header size,
    data size) each."""
    end = at + struct.unpack_from('<I', data, at + 4)[0] + 8
    dp = at + 32
    while dp + 2 <= end:
        meta_id, size = data[dp], data[dp + 1] * 2
        head = 2
        if meta_id & 0x80:
            size += (data[dp + 2] << 9) + (data[dp + 3] << 17)
            head = 4
        yield meta_id, dp, head, size
        dp += head + size


def reseal(data, at):
    """Recomputes the block checksum of the block at `at`, if it has one."""
    for meta_id, dp, head, size in items(data, at):
        if meta_id & 0x3f == 0x2f:
            csum = 0xffffffff
            for i in range(at, dp, 2):
                csum = (csum * 3 + data[i] + (data[i + 1] << 8)) & 0xffffffff
            if size == 4:
                struct.pack_into('<I', data, dp + head, csum)
            else:
                struct.pack_into('<H', data, dp + head, (csum ^ (csum >> 16)) & 0xffff)


def patch(path, first, count, stored_bytes, shift, is_float, total=None):
    """Rewrites the sample layout flags (and the file's total length) of
    blocks first .. first+count-1 (count 0: to the end) and reseals them."""
    with open(path, 'r+b') as f:
        data = bytearray(f.read())
        for n, at in enumerate(blocks(data)):
            if n < first or (count and n >= first + count):
                continue
            flags = struct.unpack_from('<I', data, at + 24)[0]
            if stored_bytes is not None:
                flags = (flags & ~3) | (stored_bytes - 1)
            if shift is not None:
                flags = (flags & ~(0x1f << 13)) | (shift << 13)
            if is_float is not None:
                flags = (flags & ~0x80) | (0x80 if is_float else 0)
            struct.pack_into('<I', data, at + 24, flags)
            if total is not None:
                struct.pack_into('<I', data, at + 12, total)
            reseal(data, at)
        f.seek(0)
        f.write(data)


def reindex(path, offset):
    """Adds `offset` to every block's 40-bit index (byte 10 high, bytes 16-19
    low) and reseals the blocks, as if the file were cut from a longer one."""
    with open(path, 'r+b') as f:
        data = bytearray(f.read())
        for at in blocks(data):
            index = (data[at + 10] << 32) + struct.unpack_from('<I', data, at + 16)[0] + offset
            if not 0 <= index < 1 << 40:
                raise SystemExit('block index %d out of range' % index)
            data[at + 10] = index >> 32
            struct.pack_into('<I', data, at + 16, index & 0xffffffff)
            reseal(data, at)
        f.seek(0)
        f.write(data)


def drop(path, first, end):
    """Removes the blocks whose index lies in [first, end): a gap."""
    with open(path, 'r+b') as f:
        data = bytes(f.read())
        kept = bytearray()
        last = 0
        for at in blocks(data):
            size = struct.unpack_from('<I', data, at + 4)[0] + 8
            index = (data[at + 10] << 32) + struct.unpack_from('<I', data, at + 16)[0]
            kept += data[last:at]
            if not first <= index < end:
                kept += data[at:at + size]
            last = at + size
        kept += data[last:]
        f.seek(0)
        f.truncate()
        f.write(kept)


def repeat(path, first, after, shift=0):
    """Puts a copy of the block whose index is `first`, its index moved by
    `shift`, after the block whose index is `after`: a block behind the
    frame reached, or far ahead of it."""
    with open(path, 'r+b') as f:
        data = bytes(f.read())
        copy, at_end = None, None
        for at in blocks(data):
            size = struct.unpack_from('<I', data, at + 4)[0] + 8
            index = (data[at + 10] << 32) + struct.unpack_from('<I', data, at + 16)[0]
            if index == first and copy is None:
                copy = bytearray(data[at:at + size])
                moved = index + shift
                copy[10] = moved >> 32
                struct.pack_into('<I', copy, 16, moved & 0xFFFFFFFF)
                reseal(copy, 0)
            if index == after:
                at_end = at + size
        if copy is None or at_end is None:
            sys.exit('repeat: no block at %d or %d' % (first, after))
        f.seek(0)
        f.truncate()
        f.write(data[:at_end] + bytes(copy) + data[at_end:])


def strip_checksums(path):
    """Removes every block's checksum, as WavPack 4 and FFmpeg write none."""
    with open(path, 'r+b') as f:
        data = bytes(f.read())
        out = bytearray()
        last = 0
        for at in blocks(data):
            end = at + struct.unpack_from('<I', data, at + 4)[0] + 8
            out += data[last:at]
            block = bytearray(data[at:at + 32])
            for meta_id, dp, head, size in items(data, at):
                if meta_id & 0x3f != 0x2f:
                    block += data[dp:dp + head + size]
            struct.pack_into('<I', block, 4, len(block) - 8)
            flags = struct.unpack_from('<I', block, 24)[0] & ~0x10000000  # HAS_CHECKSUM
            struct.pack_into('<I', block, 24, flags)
            out += block
            last = end
        out += data[last:]
        f.seek(0)
        f.truncate()
        f.write(out)


def main():
    p = argparse.ArgumentParser()
    sub = p.add_subparsers(dest='cmd', required=True)
    w = sub.add_parser('wav')
    w.add_argument('path')
    w.add_argument('--bits', type=int, default=16)
    w.add_argument('--valid-bits', type=int)
    w.add_argument('--channels', type=int, default=2)
    w.add_argument('--frames', type=int, default=30000)
    w.add_argument('--rate', type=int, default=44100)
    w.add_argument('--float', action='store_true')
    w.add_argument('--seed', type=int, default=1)
    w.add_argument('--random-bits', action='store_true',
                   help='float samples of random bits, which pack larger than they are stored')
    d = sub.add_parser('dsf', help='a DSD file (Sony DSF) of two sines')
    d.add_argument('path')
    d.add_argument('--channels', type=int, default=2)
    d.add_argument('--seconds', type=float, default=0.2)
    d.add_argument('--rate', type=int, default=2822400)
    a = sub.add_parser('ape')
    a.add_argument('path')
    a.add_argument('items', nargs='+', help='KEY=VALUE; "\\0" in VALUE separates list values')
    a.add_argument('--binary', action='append', default=[], metavar='KEY=VALUE',
                   help='a binary item after the text items ("\\0" as in KEY=VALUE)')
    m = sub.add_parser('ape-many', help='an APEv2 tag of COUNT tiny items')
    m.add_argument('path')
    m.add_argument('count', type=int)
    m.add_argument('placed', nargs='*', help='POS:KEY=VALUE in place of item POS')
    m.add_argument('--tiny', action='store_true', help='one-letter names: 11 bytes an item')
    i = sub.add_parser('id3v1')
    i.add_argument('path')
    i.add_argument('fields', nargs=5)
    f = sub.add_parser('flip')
    f.add_argument('path')
    f.add_argument('fraction', type=float)
    f.add_argument('count', type=int)
    g = sub.add_parser('drop', help='remove the blocks whose index lies in [FIRST, END)')
    g.add_argument('path')
    g.add_argument('first', type=int)
    g.add_argument('end', type=int)
    sc = sub.add_parser('strip-checksums', help='remove every block checksum')
    sc.add_argument('path')
    t = sub.add_parser('truncate')
    t.add_argument('path')
    t.add_argument('fraction', type=float)
    c = sub.add_parser('patch', help="rewrite blocks' sample layout flags")
    c.add_argument('path')
    c.add_argument('--first', type=int, default=0, help='first block to patch')
    c.add_argument('--count', type=int, default=0, help='blocks to patch; 0: all')
    c.add_argument('--bytes', type=int, help='bytes stored per sample, 1 to 4')
    c.add_argument('--shift', type=int, help='bits shifted away')
    c.add_argument('--float', type=int, choices=(0, 1), help='float data flag')
    c.add_argument('--total', type=int, help="the file's length in frames")
    rp = sub.add_parser('repeat', help='put a copy of the block at index FIRST after the one at AFTER')
    rp.add_argument('path')
    rp.add_argument('first', type=int)
    rp.add_argument('after', type=int)
    rp.add_argument('--shift', type=int, default=0, help="added to the copy's index")
    r = sub.add_parser('reindex', help="add an offset to every block's index")
    r.add_argument('path')
    r.add_argument('offset', type=int)
    args = p.parse_args()
    if args.cmd == 'wav':
        bits = 32 if args.float else args.bits
        write_wav(args.path, args.frames, args.channels, bits,
                  args.valid_bits or bits, args.float, args.rate, args.seed, args.random_bits)
    elif args.cmd == 'dsf':
        write_dsf(args.path, args.channels, args.seconds, args.rate)
    elif args.cmd == 'ape':
        items = []
        for item in args.items:
            key, _, value = item.partition('=')
            items.append((key, value.replace('\\0', '\0')))
        binary = [(key, value.replace('\\0', '\0'))
                  for key, value in (item.split('=', 1) for item in args.binary)]
        ape_tag(args.path, items, binary)
    elif args.cmd == 'ape-many':
        ape_tag(args.path, many_items(args.count, args.placed, args.tiny))
    elif args.cmd == 'id3v1':
        id3v1(args.path, *args.fields)
    elif args.cmd == 'flip':
        flip(args.path, args.fraction, args.count)
    elif args.cmd == 'drop':
        drop(args.path, args.first, args.end)
    elif args.cmd == 'strip-checksums':
        strip_checksums(args.path)
    elif args.cmd == 'truncate':
        truncate(args.path, args.fraction)
    elif args.cmd == 'patch':
        patch(args.path, args.first, args.count, args.bytes, args.shift,
              None if args.float is None else bool(args.float), args.total)
    elif args.cmd == 'repeat':
        repeat(args.path, args.first, args.after, args.shift)
    elif args.cmd == 'reindex':
        reindex(args.path, args.offset)
    return 0


if __name__ == '__main__':
    sys.exit(main())
