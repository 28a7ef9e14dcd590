#!/usr/bin/env python3
"""Writes a synthetic test signal as a WAV (or AIFF) file.

  make_wav.py OUT --bits 24 --channels 1 --frames 30001
  make_wav.py OUT --float --channels 2
  make_wav.py OUT --bits 20 --container 3 --mask 0x3   # WAVE_FORMAT_EXTENSIBLE
  make_wav.py OUT --trailer                            # LIST chunk after data
  make_wav.py OUT --aiff                               # big-endian AIFF

Each channel is a sine of its own pitch plus a little deterministic noise,
at about half of full scale, so that every byte of a sample varies and the
result is the same on every run. Odd-sized data gets its RIFF pad byte.
"""
import argparse
import math
import struct


def samples(args):
    """Yields one value per sample, interleaved, as int or float."""
    full = 2 ** (args.bits - 1) - 1
    noise = 12345
    for i in range(args.frames):
        for c in range(args.channels):
            noise = (noise * 1103515245 + 12345) & 0x7FFFFFFF
            x = 0.5 * math.sin(i * (0.013 + 0.007 * c)) + (noise / 2**31 - 0.5) * 0.02
            if args.float:
                yield x
            else:
                # Valid bits sit at the top of the container, as WAV keeps them.
                yield int(x * full) << (8 * args.container - args.bits)


def pack(args, value, big_endian=False):
    if args.float:
        return struct.pack('>f' if big_endian else '<f', value)
    size = args.container
    if size == 1 and not big_endian:
        return bytes([(value + 128) & 0xFF])  # 8-bit WAV is unsigned
    raw = (value & (2 ** (8 * size) - 1)).to_bytes(size, 'little')
    return raw[::-1] if big_endian else raw


def chunk(ident, body):
    pad = b'\0' if len(body) % 2 else b''
    return ident + struct.pack('<I', len(body)) + body + pad


def wav(args):
    data = b''.join(pack(args, v) for v in samples(args))
    block = args.container * args.channels
    tag = 3 if args.float else 1
    fmt = struct.pack('<HHIIHH', 0xFFFE if args.mask is not None else tag,
                      args.channels, args.rate, args.rate * block, block,
                      8 * args.container)
    if args.mask is not None:
        guid_tail = bytes([0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71])
        fmt += struct.pack('<HHIH', 22, args.bits, args.mask, tag) + guid_tail
    body = b'WAVE' + chunk(b'fmt ', fmt) + chunk(b'data', data)
    if args.trailer:
        body += chunk(b'LIST', b'INFOICMT' + struct.pack('<I', 9) + b'trailer!\0\0')
    return b'RIFF' + struct.pack('<I', len(body)) + body


def extended(rate):
    """80-bit IEEE extended, as AIFF stores its sample rate."""
    exponent = int(math.floor(math.log2(rate)))
    mantissa = int(rate) << (63 - exponent)
    return struct.pack('>HQ', 16383 + exponent, mantissa)


def aiff(args):
    data = b''.join(pack(args, v, big_endian=True) for v in samples(args))
    comm = struct.pack('>hIh', args.channels, args.frames, args.bits) + extended(args.rate)
    ssnd = struct.pack('>II', 0, 0) + data
    def be_chunk(ident, body):
        return ident + struct.pack('>I', len(body)) + body + (b'\0' if len(body) % 2 else b'')
    body = b'AIFF' + be_chunk(b'COMM', comm) + be_chunk(b'SSND', ssnd)
    return b'FORM' + struct.pack('>I', len(body)) + body


def main():
    p = argparse.ArgumentParser()
    p.add_argument('out')
    p.add_argument('--bits', type=int, default=16)
    p.add_argument('--container', type=int, help='bytes per sample (default: bits rounded up)')
    p.add_argument('--channels', type=int, default=2)
    p.add_argument('--rate', type=int, default=44100)
    p.add_argument('--frames', type=int, default=22050)
    p.add_argument('--float', action='store_true', help='32-bit IEEE float')
    p.add_argument('--mask', type=lambda s: int(s, 0), help='write WAVE_FORMAT_EXTENSIBLE')
    p.add_argument('--trailer', action='store_true', help='a LIST chunk after the data')
    p.add_argument('--aiff', action='store_true')
    args = p.parse_args()
    if args.float:
        args.bits = 32
    args.container = args.container or (args.bits + 7) // 8
    with open(args.out, 'wb') as f:
        f.write(aiff(args) if args.aiff else wav(args))


if __name__ == '__main__':
    main()
