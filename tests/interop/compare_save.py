#!/usr/bin/env python3
"""Checks what torvane-host saved against its source, through what Debian's
wvunpack and wvtag report. Subcommands:

  compare SOURCE.wav DECODED.wav OUT.wv INFO --bits B [options]
      the decoded WAV (wvunpack's output) equals the source after the save's
      conversion; INFO (wvunpack -ss) shows the format, channel mask and
      options; the first block's header holds the source's frame count.
      Integer targets truncate toward zero, then clip; float targets are
      bit-exact, except float sources saved with the float cruncher, which
      are lossy and within 2^-21 of the peak. With --report, the host's
      stderr holds the clipping report that is due, or none.
  tags LISTING [KEY=VALUE ...]
      wvtag -l's LISTING holds exactly these items ("\\" between list
      values); with none, it shows no APEv2 tag.
  edge IN.wav OUT.wav
      copies the float WAV IN with out-of-range values in its first frames.

Exits 0 when every check holds, else prints what differs and exits 1."""
import argparse
import re
import struct
import sys

MASKS = {1: 0x4, 2: 0x3, 3: 0x7, 4: 0x33, 5: 0x37, 6: 0x3F, 7: 0x637, 8: 0x63F}
# wvunpack's names for whole layouts, and for single speakers by mask bit.
LAYOUTS = {'mono': 0x4, 'stereo': 0x3, 'quad': 0x33, '5.1 surround': 0x3F,
           '5.1 surround side': 0x60F, '7.1 surround': 0x63F,
           '5.1 + stereo': 0x6000003F, 'unassigned speakers': 0}
SPEAKERS = ['FL', 'FR', 'FC', 'LFE', 'BL', 'BR', 'FLC', 'FRC', 'BC',
            'SL', 'SR', 'TC', 'TFL', 'TFC', 'TFR', 'TBL', 'TBC', 'TBR']
# Values beyond full scale and next to it, for the clipping cases.
EDGE = [1.5, -1.25, 1.0, -1.0, -0.00001, 0.99999994, 1.0000001, -1.0000001,
        3.0, -2.0]


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


class Wav:
    """A WAV file's format and data chunk."""

    def __init__(self, path):
        with open(path, 'rb') as f:
            raw = f.read()
        check(raw[:4] == b'RIFF' and raw[8:12] == b'WAVE', '%s is not a RIFF WAVE file' % path)
        self.path = path
        self.mask = None
        self.data = None
        at = 12
        fmt = None
        while at + 8 <= len(raw):
            cid, size = raw[at:at + 4], struct.unpack_from('<I', raw, at + 4)[0]
            body = raw[at + 8:at + 8 + size]
            if cid == b'fmt ':
                fmt = body
            elif cid == b'data':
                self.data, self.data_offset = body, at + 8
                check(len(body) == size, '%s: data chunk announces %d bytes, holds %d'
                      % (path, size, len(body)))
                break
            at += 8 + size + (size & 1)
        check(fmt is not None and self.data is not None, '%s: no fmt or data chunk' % path)
        tag, self.channels, self.rate, _, self.align, self.bits = struct.unpack_from('<HHIIHH', fmt)
        if tag == 0xFFFE:
            self.mask = struct.unpack_from('<I', fmt, 20)[0]
            tag = struct.unpack_from('<H', fmt, 24)[0]
        check(tag in (1, 3), '%s: format tag %d is neither PCM nor float' % (path, tag))
        self.is_float = tag == 3
        check(self.align == self.channels * self.bits // 8,
              '%s: block align %d for %d channels of %d bits'
              % (path, self.align, self.channels, self.bits))
        self.frames = len(self.data) // self.align

    def host_floats(self):
        """The samples as the host reads them with libsndfile: floats as they
        are, integers over full scale, in exact double arithmetic."""
        d, n = self.data, len(self.data)
        if self.is_float:
            check(self.bits == 32, '%s: %d-bit float' % (self.path, self.bits))
            return list(struct.unpack('<%df' % (n // 4), d))
        if self.bits == 8:
            return [(u - 128) / 128.0 for u in d]
        if self.bits == 16:
            return [v / 32768.0 for v in struct.unpack('<%dh' % (n // 2), d)]
        if self.bits == 24:
            return [int.from_bytes(d[i:i + 3], 'little', signed=True) / 8388608.0
                    for i in range(0, n, 3)]
        raise Failure('%s: %d-bit source not handled' % (self.path, self.bits))


def to_integer(values, bits):
    """Truncation toward zero of x * 2^(bits-1), then clipping; also the
    peaks beyond the range as the plug-in records them."""
    scale = 1 << (bits - 1)
    top, bottom = scale - 1, -scale
    out, high, low = [], 0, 0
    for x in values:
        v = int(x * scale)
        if v > top:
            high = max(high, v)
            v = top
        elif v < bottom:
            low = min(low, v)
            v = bottom
        out.append(v)
    return out, high, low


def integer_bytes(samples, bits):
    if bits == 8:
        return bytes((v + 128) & 0xFF for v in samples)
    width = bits // 8
    return b''.join((v & ((1 << bits) - 1)).to_bytes(width, 'little') for v in samples)


def decode_samples(wav):
    d = wav.data
    if wav.is_float:
        return list(struct.unpack('<%df' % (len(d) // 4), d))
    if wav.bits == 8:
        return [u - 128 for u in d]
    width = wav.bits // 8
    return [int.from_bytes(d[i:i + width], 'little', signed=True) for i in range(0, len(d), width)]


def first_difference(expected, got, channels):
    for i, (e, g) in enumerate(zip(expected, got)):
        if e != g:
            return 'frame %d channel %d: expected %r, decoded %r' % (i // channels, i % channels, e, g)
    return 'lengths %d and %d' % (len(expected), len(got))


def header_frames(path, offset):
    """Total samples in the first WavPack block header at offset."""
    with open(path, 'rb') as f:
        f.seek(offset)
        head = f.read(32)
    check(head[:4] == b'wvpk', '%s: no "wvpk" at offset %d' % (path, offset))
    low = struct.unpack_from('<I', head, 12)[0]
    high = head[11]
    check(not (low == 0xFFFFFFFF and high in (0, 0xFF)),
          '%s: header sample count left unknown (0xFFFFFFFF)' % path)
    return (high << 32) + low


def info_fields(path):
    """The lines of wvunpack -ss output as a dict."""
    fields = {}
    with open(path, encoding='utf-8', errors='replace') as f:
        for line in f:
            m = re.match(r'^([a-z0-9 ]+):\s+(.*?)\s*$', line)
            if m:
                fields.setdefault(m.group(1), m.group(2))
    return fields


def shown_layout(text):
    """(channels, mask) from wvunpack's channels line."""
    m = re.match(r'^(\d+) \((.*)\)$', text)
    check(m is not None, 'unreadable channels line "%s"' % text)
    count, names = int(m.group(1)), m.group(2)
    if names in LAYOUTS:
        return count, LAYOUTS[names]
    mask = 0
    for name in names.split(','):
        if name not in SPEAKERS:
            return count, None  # "...": the mask names fewer speakers than channels
        mask |= 1 << SPEAKERS.index(name)
    return count, mask


def clipping_report(high, low, bits):
    """The lines of the clipping report, or None when nothing is shown."""
    scale = 1 << (bits - 1)
    plus_applies, minus_applies = high > scale, low != 0
    if not plus_applies and not minus_applies:
        return None

    def single(x):
        return struct.unpack('<f', struct.pack('<f', x))[0]
    plus = high - scale if plus_applies else 0
    minus = -scale - low if minus_applies else 0
    return ['+ overshoot\t: %d\t (%.5f %%)' % (plus, single(plus / scale * 100)),
            '- overshoot\t: %d\t (%.5f %%)' % (minus, single(minus / scale * 100))]


def compare(a):
    source = Wav(a.source)
    channels, frames = source.channels, source.frames
    if a.bits == 'keep':
        is_float = source.is_float or source.bits == 32
        bits = 32 if is_float else source.bits
    else:
        is_float = a.bits == '32f'
        bits = 32 if is_float else int(a.bits)
    want_lossy = a.cruncher and is_float and source.is_float
    kind = '%d-bit %s' % (bits, 'floats' if is_float else 'ints')

    # What wvunpack -ss reports.
    info = info_fields(a.info)
    check(info.get('source') == '%s at %d Hz' % (kind, source.rate),
          'wvunpack -ss shows source "%s", expected "%s at %d Hz"'
          % (info.get('source'), kind, source.rate))
    shown = shown_layout(info.get('channels', ''))
    check(shown == (channels, MASKS[channels]),
          'wvunpack -ss shows channels "%s"; expected %d, mask 0x%X'
          % (info.get('channels'), channels, MASKS[channels]))
    modes = [m.strip() for m in info.get('modalities', '').split(',')]
    check(modes[0] == ('lossy' if want_lossy else 'lossless'),
          'modalities "%s", expected %s' % (info.get('modalities'),
                                            'lossy' if want_lossy else 'lossless'))
    level = {'low': 'fast', 'normal': None, 'high': 'high', 'very-high': 'very high'}[a.level]
    for word in ('fast', 'high', 'very high'):
        check((word in modes) == (word == level),
              'modalities "%s" for level %s' % (info.get('modalities'), a.level))
    check(any(m.startswith('extra') for m in modes) == a.extra,
          'modalities "%s" with extra %s' % (info.get('modalities'), 'on' if a.extra else 'off'))
    check(('original md5' in info) == a.md5,
          'wvunpack -ss %s an MD5' % ('shows no' if a.md5 else 'shows'))

    # The first block's header and the decoded WAV.
    counted = header_frames(a.wv, a.offset)
    check(counted == frames, 'header sample count %d, frames sent %d' % (counted, frames))
    decoded = Wav(a.decoded)
    check(decoded.channels == channels and decoded.rate == source.rate,
          'decoded WAV: %d channels at %d Hz, expected %d at %d'
          % (decoded.channels, decoded.rate, channels, source.rate))
    check(decoded.is_float == is_float and decoded.bits == bits,
          'decoded WAV: %d-bit %s, expected %s' % (decoded.bits,
                                                   'float' if decoded.is_float else 'int', kind))
    if decoded.mask is not None:
        check(decoded.mask == MASKS[channels], 'decoded WAV: mask 0x%X, expected 0x%X'
              % (decoded.mask, MASKS[channels]))
    check(decoded.frames == frames, 'decoded %d frames, sent %d' % (decoded.frames, frames))

    values = source.host_floats()
    high = low = 0
    if is_float:
        expected = struct.pack('<%df' % len(values), *values)
        if want_lossy:
            got = decode_samples(decoded)
            peak = max(abs(x) for x in values) or 1.0
            worst = max(abs(g - x) for g, x in zip(got, values))
            check(worst <= peak * 2.0 ** -21,
                  'float cruncher error %g exceeds %g' % (worst, peak * 2.0 ** -21))
        else:
            check(decoded.data == expected, 'float samples differ: %s' % first_difference(
                values, decode_samples(decoded), channels))
    else:
        samples, high, low = to_integer(values, bits)
        if decoded.data != integer_bytes(samples, bits):
            raise Failure('samples differ: %s' % first_difference(
                samples, decode_samples(decoded), channels))

    # The clipping report the host printed (message boxes go to stderr).
    if a.report is not None:
        with open(a.report, encoding='utf-8', errors='replace') as f:
            text = f.read()
        lines = clipping_report(high, low, bits) if not is_float else None
        if lines is None:
            check('out-of-range' not in text, 'a clipping report where none is due: %r' % text)
        else:
            check(text.count('out-of-range') == 1 and all(l in text for l in lines),
                  'clipping report should hold %r; host printed %r' % (lines, text))


def tags(a):
    with open(a.listing, encoding='utf-8', errors='replace') as f:
        text = f.read()
    expected = {}
    for item in a.items:
        key, _, value = item.partition('=')
        expected[key.lower()] = value
    if not expected:
        check('APEv2' not in text, 'an APEv2 tag where none is due: %r' % text)
        return
    m = re.search(r'^APEv2 tag items:\s+(\d+)', text, re.M)
    check(m is not None, 'no APEv2 tag; expected %s' % expected)
    listed = {}
    for line in text[m.end():].splitlines():
        item = re.match(r'^([^:\s][^:]*):\s+(.*?)\s*$', line)
        if item:
            listed[item.group(1).lower()] = item.group(2)
    check(int(m.group(1)) == len(listed), 'tag announces %s items, lists %d'
          % (m.group(1), len(listed)))
    check(listed == expected, 'tag items %s, expected %s' % (listed, expected))


def edge(a):
    wav = Wav(a.source)
    check(wav.is_float and wav.bits == 32, '%s is not a float WAV' % a.source)
    with open(a.source, 'rb') as f:
        raw = bytearray(f.read())
    at = wav.data_offset
    patch = struct.pack('<%df' % len(EDGE), *EDGE)
    raw[at:at + len(patch)] = patch
    with open(a.out, 'wb') as f:
        f.write(raw)


def main():
    p = argparse.ArgumentParser()
    sub = p.add_subparsers(dest='cmd', required=True)
    c = sub.add_parser('compare')
    c.add_argument('source')
    c.add_argument('decoded')
    c.add_argument('wv')
    c.add_argument('info')
    c.add_argument('--bits', required=True, choices=['keep', '8', '16', '24', '32f'])
    c.add_argument('--level', default='normal', choices=['low', 'normal', 'high', 'very-high'])
    c.add_argument('--extra', action='store_true')
    c.add_argument('--cruncher', action='store_true')
    c.add_argument('--md5', action='store_true')
    c.add_argument('--offset', type=int, default=0, help='where the WavPack data starts')
    c.add_argument('--report', help="the host's stderr, to check the clipping report")
    t = sub.add_parser('tags')
    t.add_argument('listing')
    t.add_argument('items', nargs='*')
    e = sub.add_parser('edge')
    e.add_argument('source')
    e.add_argument('out')
    a = p.parse_args()
    try:
        {'compare': compare, 'tags': tags, 'edge': edge}[a.cmd](a)
    except Failure as f:
        print(f, file=sys.stderr)
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())
