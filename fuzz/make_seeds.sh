#!/usr/bin/env bash
# Makes the fuzz targets' seed inputs in DIR/<target>/ from short synthetic
# signals with Debian's wavpack, as the tests make their fixtures. Each open
# seed is the open target's 9-byte header followed by a .wv (and its .wvc).
set -euo pipefail
mkdir -p "$1"
dir=$(cd "$1" && pwd)
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
synth() { python3 "$here/../tests/interop/synth.py" "$@"; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$dir/open" "$dir/tags" "$dir/text" "$dir/host"

# header OPTIONS SPLIT: the open target's fields, frames per call 1024.
header() {
  python3 -c 'import struct, sys
sys.stdout.buffer.write(struct.pack("<BHHI", int(sys.argv[1]), 0, 1023, int(sys.argv[2])))' "$1" "$2"
}
seed() {  # NAME WV [WVC]
  local name=$1 wv=$2 wvc=${3:-}
  if [ -n "$wvc" ]; then
    { header 1 "$(stat -c %s "$wv")"; cat "$wv" "$wvc"; } >"$dir/open/$name"
  else
    { header 0 0; cat "$wv"; } >"$dir/open/$name"
  fi
}

cd "$work"
pack() { wavpack -q -y "$@"; }
synth wav s8.wav --bits 8 --channels 1 --frames 3000;    pack s8.wav -o s8.wv
synth wav s16.wav --bits 16 --channels 2 --frames 3000;  pack s16.wav -o s16.wv
synth wav s24.wav --bits 24 --channels 2 --frames 3000;  pack -h s24.wav -o s24.wv
synth wav s20.wav --bits 24 --valid-bits 20 --channels 1 --frames 3000; pack s20.wav -o s20.wv
synth wav s32.wav --bits 32 --channels 1 --frames 3000;  pack s32.wav -o s32.wv
synth wav f32.wav --float --channels 2 --frames 3000;    pack f32.wav -o f32.wv
synth wav six.wav --bits 16 --channels 6 --frames 2000;  pack six.wav -o six.wv
pack -b3 -c s16.wav -o hybrid.wv
cp s16.wv tagged.wv
synth ape tagged.wv 'Title=T' 'Artist=A' 'Genre=Rock\0Pop' 'Comment=Café €'
for f in s8 s16 s24 s20 s32 f32 six tagged; do seed "$f" "$f.wv"; done
seed hybrid hybrid.wv hybrid.wvc
seed hybrid-lossy hybrid.wv

# Several blocks at a low rate, and layouts rewritten from the third block
# on, so that mutations of the block flags start near the faults they find.
synth wav blocks.wav --bits 24 --channels 1 --rate 8000 --frames 12000
pack --blocksize=2000 blocks.wav -o blocks.wv
seed blocks blocks.wv
cp blocks.wv later.wv && synth patch later.wv --first 2 --bytes 4 --shift 8
seed later-4-bytes later.wv
# The same without the shift: frames from the third block (frame 4,000) on do
# not convert, and the call of frames 3,072 to 4,095 meets them; the frames
# before them still reach the host.
cp blocks.wv refused.wv && synth patch refused.wv --first 2 --bytes 4
seed later-4-bytes-refused refused.wv
cp f32.wv float2.wv && synth patch float2.wv --bytes 2
seed float-in-2-bytes float2.wv
# Hybrid in many blocks at a low rate, with its correction file: cut into
# chunks that carry their correction bytes.
synth wav hblocks.wav --bits 16 --channels 1 --rate 8000 --frames 16000
pack -b2 -c --blocksize=1000 hblocks.wav -o hblocks.wv
seed hybrid-blocks hblocks.wv hblocks.wvc

# Tags: items of [key length][key][value length, 2 bytes][value].
python3 - "$dir/tags" <<'PY'
import struct, sys
def items(*pairs):
    return b''.join(bytes([len(k)]) + k + struct.pack('<H', len(v)) + v for k, v in pairs)
seeds = {
    'table': items((b'Title', b'T'), (b'Artist', b'A'), (b'Comment', 'Café €'.encode()),
                   (b'Track', b'3'), (b'Album', b'Al')),
    'extras': items((b'Genre', b'Rock\0Pop'), (b'Year', b'2006'), (b'Replay', b'-3 dB')),
    'lists': items((b'performer', b'a|b'), (b'Performer', b'c\0d'), (b'x', b'')),
    'long': items((b'Comment', b'v' * 3100), (b'k' * 255, b'w')),
}
for name, data in seeds.items():
    open(sys.argv[1] + '/' + name, 'wb').write(data)
PY

# Host calls: a plain save, a save with options, tags and an old file, and
# an aborted one (see fuzz/host_fuzzer.cpp for the operations).
python3 - "$dir/host" <<'PY'
import struct, sys
fmt = bytes([0, 2, 0, 2]) + struct.pack('<I', 30000)           # stereo, 44.1 kHz, 16 bit
save = lambda how, calls: bytes([7, how, len(calls)]) + b''.join(
    bytes([kind]) + struct.pack('<H', frames) for kind, frames in calls)
seeds = {
    'plain': fmt + save(0, [(0, 4096), (0, 4096), (16, 1000)]),
    'options-tags-old': fmt + bytes([1]) + struct.pack('<I', 0x8000000) + bytes([3, 1]) +
        bytes([3, 2, 0, 5]) + b'Title' + struct.pack('<H', 4) + b'Name' +
        save(2, [(0, 3000), (16, 0)]),
    'aborted-exe': fmt + save(3, [(0, 2000), (15, 0)]),
    'attributes': fmt + bytes([2]) + struct.pack('<H', 3774) + b'\x01\x00\x00\x00title' +
        bytes(764) + b'A title' + bytes(2994) + bytes([1, 3]) + bytes([3, 0, 0, 0]) +
        struct.pack('<H', 0) + save(0, [(16, 500)]),
}
for name, data in seeds.items():
    open(sys.argv[1] + '/' + name, 'wb').write(data)
PY

# Text: 8 bytes of number, then text.
printf '\x00\x10\x00\x00\x00\x00\x00\x00Caf\xc3\xa9 \xe2\x82\xac|x' >"$dir/text/utf8"
printf '\xff\xff\xff\xff\xff\xff\xff\x7fplain/dir/name' >"$dir/text/ascii"
