#!/usr/bin/env bash
# Makes the interop fixtures in DIR from synthetic signals with Debian's
# wavpack, wvtag and wvunpack, and writes DIR/manifest.txt: one case a line,
#   name file accept host_channels host_bits ref ref_channels ref_bits ref_float
# where ref is wvunpack's raw output of the file (or "-"), in the file's own
# format. Runs again only when this script, synth.py or the tools changed.
# Builds that share DIR make it one at a time (a lock beside it); the others
# find it made. A copy of the last fixtures made on this machine is kept in
# ~/.cache/torvane-fixtures, and another checkout takes that copy instead of
# making them again.
set -euo pipefail
dir=$1
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
stamp=$dir/.stamp
version=$({
  cat "$here/make_fixtures.sh" "$here/synth.py"
  wavpack --version 2>&1 | head -n 1
  ffmpeg -version | head -n 1
  python3 --version
} | md5sum | cut -d' ' -f1)
cache_root=${XDG_CACHE_HOME:-$HOME/.cache}/torvane-fixtures
cache=$cache_root/$version
mkdir -p "$(dirname "$dir")"
exec 9>"$dir.lock"
flock 9
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$version" ]; then exit 0; fi
rm -rf "$dir"
mkdir -p "$cache_root"
exec 8>"$cache_root/.lock"
flock 8
if [ -f "$cache/.stamp" ] && cp -a "$cache" "$dir"; then exit 0; fi
flock -u 8
rm -rf "$dir"
mkdir -p "$dir"
cd "$dir"
synth() { python3 "$here/synth.py" "$@"; }
pack() { wavpack -q -y "$@"; }
raw() { wvunpack -q -y -r "$1" -o "$2" >/dev/null 2>&1 || true; }
manifest=manifest.txt
: >"$manifest"
# case NAME FILE ACCEPT HOST_CH HOST_BITS REF_CH REF_BITS REF_FLOAT
case_line() {
  local name=$1 file=$2 accept=$3 host_ch=$4 host_bits=$5 ref_ch=$6 ref_bits=$7 ref_float=$8
  local ref=-
  if [ "$accept" = 1 ]; then
    ref=$name.raw
    raw "$file" "$ref"
  fi
  echo "$name $file $accept $host_ch $host_bits $ref $ref_ch $ref_bits $ref_float" >>"$manifest"
}

# Integer widths and float; mono, stereo, six channels.
synth wav s8.wav --bits 8 --channels 2;           pack s8.wav -o s8.wv
synth wav s12.wav --bits 16 --valid-bits 12 --channels 1; pack s12.wav -o s12.wv
synth wav s16.wav --bits 16 --channels 2;         pack s16.wav -o s16.wv
synth wav s20.wav --bits 24 --valid-bits 20 --channels 2; pack s20.wav -o s20.wv
synth wav s24.wav --bits 24 --channels 1;         pack s24.wav -o s24.wv
synth wav s32.wav --bits 32 --channels 2;         pack s32.wav -o s32.wv
synth wav f32.wav --float --channels 2;           pack f32.wav -o f32.wv
synth wav six.wav --bits 16 --channels 6 --frames 20000; pack six.wav -o six.wv
case_line s8   s8.wv   1 2 8   2 8  0
case_line s12  s12.wv  0 0 0   0 0  0
case_line s16  s16.wv  1 2 16  2 16 0
case_line s20  s20.wv  0 0 0   0 0  0
case_line s24  s24.wv  1 1 24  1 24 0
case_line s32  s32.wv  1 2 -32 2 32 0
case_line f32  f32.wv  1 2 -32 2 32 1
case_line six  six.wv  1 2 16  6 16 0

# DSD (a Sony DSF file at 2.8224 MHz, 0.2 s): delivered as 24-bit PCM at one
# eighth of its rate, as wvunpack --raw-pcm decodes it.
synth dsf dsd.dsf --channels 2 --seconds 0.2; pack dsd.dsf -o dsd.wv
synth dsf dsd1.dsf --channels 1 --seconds 0.1; pack dsd1.dsf -o dsd1.wv
case_line dsd  dsd.wv  1 2 24  2 24 0
case_line dsd1 dsd1.wv 1 1 24  1 24 0
for f in dsd dsd1; do wvunpack -q -y --raw-pcm "$f.wv" -o "$f.raw" >/dev/null 2>&1; done

# Written by FFmpeg's own WavPack encoder: 16-bit; 24-bit (s32p told its
# source has 24 bits: stored in 3 bytes); the same without being told
# (stored as 32-bit integers whose low byte is zero); float; six channels
# (one stereo stream after another, all at index 0). stored FILE BITS;TYPE;CH
# holds each to what wvunpack -f says it stores.
encode_ffmpeg() { ffmpeg -nostdin -hide_banner -loglevel error -y -i "$1" -c:a wavpack "${@:3}" "$2"; }
stored() {
  local got
  got=$(wvunpack -f "$1" | cut -d';' -f2-4)
  [ "$got" = "$2" ] || { echo "$1 stores $got, not $2" >&2; exit 1; }
}
synth wav ff24.wav --bits 24 --channels 2
encode_ffmpeg s16.wav ffmpeg-s16.wv;                        stored ffmpeg-s16.wv '16;int;2'
encode_ffmpeg ff24.wav ffmpeg-s24.wv -bits_per_raw_sample 24; stored ffmpeg-s24.wv '24;int;2'
encode_ffmpeg ff24.wav ffmpeg-s32.wv;                       stored ffmpeg-s32.wv '32;int;2'
encode_ffmpeg f32.wav ffmpeg-f32.wv;                        stored ffmpeg-f32.wv '32;float;2'
encode_ffmpeg six.wav ffmpeg-six.wv;                        stored ffmpeg-six.wv '16;int;6'
case_line ffmpeg-s16 ffmpeg-s16.wv 1 2 16  2 16 0
case_line ffmpeg-s24 ffmpeg-s24.wv 1 2 24  2 24 0
case_line ffmpeg-s32 ffmpeg-s32.wv 1 2 -32 2 32 0
case_line ffmpeg-f32 ffmpeg-f32.wv 1 2 -32 2 32 1
case_line ffmpeg-six ffmpeg-six.wv 1 2 16  6 16 0

# Two files joined with cat: the block indexes restart from 0 in the second.
# wvunpack -r decodes the first file exactly and, where the second is the
# longer, goes on into it ("extra samples"); the file announces the first
# file's length, and the reference is wvunpack's output up to it, which
# joined_case checks is the first file's own decode. Same layout, short then long and long then short;
# 16-bit then 8-bit, where the second file's layout must not reach the first.
joined_case() {
  local name=$1 first=$2 second=$3 host_ch=$4 host_bits=$5 ref_ch=$6 ref_bits=$7
  cat "$first" "$second" >"$name.wv"
  case_line "$name" "$name.wv" 1 "$host_ch" "$host_bits" "$ref_ch" "$ref_bits" 0
  local frames
  frames=$(wvunpack -f "$name.wv" | cut -d';' -f6)
  truncate -s $((frames * ref_ch * ref_bits / 8)) "$name.raw"
  raw "$first" "$name.first.raw"
  cmp -s "$name.raw" "$name.first.raw" || { echo "$name: not $first's samples" >&2; exit 1; }
}
synth wav s16long.wav --bits 16 --channels 2 --frames 100000 --seed 2
pack s16long.wav -o s16long.wv
joined_case joined-short-long s16.wv s16long.wv 2 16 2 16
joined_case joined-long-short s16long.wv s16.wv 2 16 2 16
joined_case joined-16-then-8 s16.wv s8.wv 2 16 2 16

# Cut from a longer file: the first block index is not 0 (and, the second
# time, past 32 bits). libwavpack counts frames from it; wvunpack -r decodes
# the same samples as the uncut file's.
cp s16.wv cut.wv && synth reindex cut.wv 1000000
case_line cut cut.wv 1 2 16 2 16 0
cp s16.wv cut40.wv && synth reindex cut40.wv $(((1 << 32) + 1000000))
case_line cut40 cut40.wv 1 2 16 2 16 0

# Modes.
pack -h s16.wav -o s16h.wv; case_line s16h s16h.wv 1 2 16 2 16 0
pack -x s16.wav -o s16x.wv; case_line s16x s16x.wv 1 2 16 2 16 0

# Hybrid: with its correction file lossless, without it lossy.
pack -b3 -c s16.wav -o hybrid.wv
case_line hybrid hybrid.wv 1 2 16 2 16 0
mkdir -p lossy && cp hybrid.wv lossy/hybrid.wv
raw lossy/hybrid.wv lossy.raw
echo "hybrid-lossy lossy/hybrid.wv 1 2 16 lossy.raw 2 16 0" >>"$manifest"

# A self-extracting archive: foreign bytes before the WavPack data.
head -c 40000 /dev/urandom | tr -d 'w' >sfx.exe
cat s16.wv >>sfx.exe
case_line sfx sfx.exe 1 2 16 2 16 0
# An ordinary program named .exe.
cp /bin/true plain.exe
case_line plain plain.exe 0 0 0 0 0 0

# Written through pipes: libwavpack learns the length from the last block.
wavpack -q -y -i - -o - <s16.wav | cat >unknown.wv
case_line unknown unknown.wv 1 2 16 2 16 0

# Tags: APEv2 with a list value and an item without a table key; ID3v1.
cp s16.wv apetag.wv
synth ape apetag.wv 'Title=Tag Title' 'Artist=Tag Artist' 'Genre=Rock\0Pop' \
  'Year=2006' 'Comment=Café €'
case_line apetag apetag.wv 1 2 16 2 16 0
cp s16.wv id3.wv
synth id3v1 id3.wv 'Old Title' 'Old Artist' 'Old Album' 1999 'Old comment'
case_line id3 id3.wv 1 2 16 2 16 0

# A tag as a tagger writes one: table keys and others mixed, a list value,
# a title given twice.
cp s16.wv manytags.wv
synth ape manytags.wv 'Title=First Title' 'Artist=Tag Artist' 'Album=An Album' \
  'Year=2006' 'Genre=Rock\0Pop' 'Track=3/12' 'Disc=1/2' 'Label=A Label' \
  'ISRC=XX0000000001' 'Catalog=CAT-1' 'Composer=A Composer' 'Barcode=0123' \
  'Comment=Café' 'Media=CD' 'Language=eng' 'Script=Latn' 'Mood=calm' \
  'BPM=120' 'Key=Am' 'Lyricist=Someone' 'Conductor=Someone Else' 'Arranger=Third' \
  'Publisher=A Publisher' 'Copyright=2006 Someone' 'ReplayGain_Track_Gain=-6.2 dB' \
  'ReplayGain_Track_Peak=0.98' 'ReplayGain_Album_Gain=-6.0 dB' \
  'ReplayGain_Album_Peak=0.99' 'MUSICBRAINZ_TRACKID=0000-1111' 'Encoder=wavpack' \
  'TITLE=Second Title' 'Performer=A Performer' 'Songwriter=A Writer' 'Website=none'
case_line manytags manytags.wv 1 2 16 2 16 0
# A tag bomb: 100,000 one-byte items, table keys early, in the middle and last.
cp s16.wv bomb.wv
synth ape-many bomb.wv 100000 -- '3:Comment=early comment' '50000:Title=Bomb Title' \
  '-1:Artist=Bomb Artist'
case_line bomb bomb.wv 1 2 16 2 16 0
# Just within and just past the bound on other items, a title last.
cp s16.wv edge256.wv && synth ape-many edge256.wv 257 -- '-1:Title=Last Title'
case_line edge256 edge256.wv 1 2 16 2 16 0
cp s16.wv edge257.wv && synth ape-many edge257.wv 258 -- '-1:Title=Last Title'
case_line edge257 edge257.wv 1 2 16 2 16 0
# An item name of 800 characters between two ordinary items.
cp s16.wv longname.wv
synth ape longname.wv 'Title=Before' "$(printf 'N%.0s' $(seq 800))=long" 'Year=2006'
case_line longname longname.wv 1 2 16 2 16 0
# What a save over the opened file keeps as stored: a literal "|", names
# alike in different cases, a value longer than the host's field, a list,
# and a binary item the host never sees.
cp s16.wv kept.wv
synth ape kept.wv 'Title=AC|DC live' 'Artist=First' 'ARTIST=Second' 'Genre=Rock\0Pop' \
  "Lyrics=$(seq -s ' ' 1 1500)" --binary 'Cover Art (Front)=cover.jpg\0JFIF\0data'
case_line kept kept.wv 1 2 16 2 16 0

# Five seconds: long enough that the module decodes them with libwavpack's
# worker threads where the machine has processors to spare. In high mode
# whole, damaged and truncated; in fast mode; and six channels, of which
# only the first stream is decoded, without workers.
synth wav long.wav --bits 24 --channels 2 --frames 220500
pack -h long.wav -o longh.wv
case_line longh longh.wv 1 2 24 2 24 0
cp longh.wv longh-damaged.wv && synth flip longh-damaged.wv 0.5 64
case_line longh-damaged longh-damaged.wv 1 2 24 2 24 0
cp longh.wv longh-truncated.wv && synth truncate longh-truncated.wv 0.6
case_line longh-truncated longh-truncated.wv 1 2 24 2 24 0
pack -f long.wav -o longf.wv
case_line longf longf.wv 1 2 24 2 24 0
synth wav longsix.wav --bits 16 --channels 6 --frames 220500
pack longsix.wav -o longsix.wv
case_line longsix longsix.wv 1 2 16 6 16 0

# Shapes whose decode once depended on the path taken, at 8 kHz so that a
# host taking a frame a call gets through them quickly, and long enough to
# be decoded in chunks: a join of two files, the second the longer; a gap of
# more than 262,144 frames (blocks removed), past which no block can be
# placed; damage, truncation, six channels; damage in blocks without a
# block checksum, as FFmpeg and WavPack 4 write them, in the main file and
# in the correction file. The damaged ones are held against their source.
paths_wav() { synth wav "$1" --bits 16 --channels "${3:-2}" --rate 8000 --frames "$2" --seed 5; }
paths_wav paths.wav 80000; pack paths.wav -o paths.wv
case_line paths paths.wv 1 2 16 2 16 0
paths_wav paths7.wav 112000; pack paths7.wav -o paths7.wv
joined_case paths-joined paths.wv paths7.wv 2 16 2 16
paths_wav paths-long.wav 400000; pack paths-long.wav -o paths-long.wv
cp paths-long.wv paths-gap-truncated.wv && synth drop paths-gap-truncated.wv 48000 320000
case_line paths-gap-truncated paths-gap-truncated.wv 1 2 16 2 16 0
cp paths.wv paths-damaged.wv && synth flip paths-damaged.wv 0.5 64
cp paths.wv paths-truncated.wv && synth truncate paths-truncated.wv 0.6
case_line paths-truncated paths-truncated.wv 1 2 16 2 16 0
paths_wav paths-six.wav 80000 6; pack paths-six.wav -o paths-six.wv
case_line paths-six paths-six.wv 1 2 16 6 16 0
nock() {  # nock NAME FILE: a damaged case held against paths.raw
  echo "$1 $2 1 2 16 paths.raw 2 16 0" >>"$manifest"
}
nock paths-damaged paths-damaged.wv
cp paths.wv paths-nock-damaged.wv && synth strip-checksums paths-nock-damaged.wv
synth flip paths-nock-damaged.wv 0.5 64; nock paths-nock-damaged paths-nock-damaged.wv
encode_ffmpeg paths.wav paths-ffmpeg-nock-damaged.wv
synth flip paths-ffmpeg-nock-damaged.wv 0.5 64
nock paths-ffmpeg-nock-damaged paths-ffmpeg-nock-damaged.wv
pack -b3 -c paths.wav -o paths-hybrid-nock-damaged.wv
for f in paths-hybrid-nock-damaged.wv paths-hybrid-nock-damaged.wvc; do synth strip-checksums "$f"; done
cp paths-hybrid-nock-damaged.wv paths-hybrid-nock-wvc-damaged.wv
cp paths-hybrid-nock-damaged.wvc paths-hybrid-nock-wvc-damaged.wvc
synth flip paths-hybrid-nock-damaged.wv 0.5 64
synth flip paths-hybrid-nock-wvc-damaged.wvc 0.5 64
nock paths-hybrid-nock-damaged paths-hybrid-nock-damaged.wv
nock paths-hybrid-nock-wvc-damaged paths-hybrid-nock-wvc-damaged.wv
# Hybrid with its correction file, lossless: whole; joined after another;
# with a correction block damaged (its block decodes lossy), and with
# correction blocks missing (those blocks decode lossy, each counted).
pack -b3 -c paths.wav -o paths-hybrid.wv
case_line paths-hybrid paths-hybrid.wv 1 2 16 2 16 0
pack -b3 -c paths7.wav -o paths7-hybrid.wv
cat paths-hybrid.wvc paths7-hybrid.wvc >paths-hybrid-joined.wvc
joined_case paths-hybrid-joined paths-hybrid.wv paths7-hybrid.wv 2 16 2 16
for f in wvc-damaged wvc-gap; do
  cp paths-hybrid.wv "paths-hybrid-$f.wv" && cp paths-hybrid.wvc "paths-hybrid-$f.wvc"
done
synth flip paths-hybrid-wvc-damaged.wvc 0.5 64
synth drop paths-hybrid-wvc-gap.wvc 32000 44000
case_line paths-hybrid-wvc-damaged paths-hybrid-wvc-damaged.wv 1 2 16 2 16 0
case_line paths-hybrid-wvc-gap paths-hybrid-wvc-gap.wv 1 2 16 2 16 0
# A copy of an early block after a later one: behind the frame reached,
# skipped and counted (with its correction block put back, counted too),
# and behind where the chunk that holds it starts.
cp paths.wv paths-stale-block.wv && synth repeat paths-stale-block.wv 16000 48000
case_line paths-stale-block paths-stale-block.wv 1 2 16 2 16 0
cp paths-hybrid.wv paths-hybrid-stale-block.wv && cp paths-hybrid.wvc paths-hybrid-stale-block.wvc
synth repeat paths-hybrid-stale-block.wv 16000 48000
case_line paths-hybrid-stale-block paths-hybrid-stale-block.wv 1 2 16 2 16 0
# In blocks of 1,000 frames, a copy far ahead of the frame reached: dropped
# at the discontinuity, counted (also where one request takes frames past
# it inside a chunk), and the blocks after it go on.
pack --blocksize=1000 paths.wav -o paths-block-far-ahead.wv
synth repeat paths-block-far-ahead.wv 20000 30000 --shift 500000
case_line paths-block-far-ahead paths-block-far-ahead.wv 1 2 16 2 16 0
# DSD long enough for two chunks: 6 s at 128 kHz, 16 kHz as PCM, in blocks
# of 3 s.
synth dsf paths-dsd.dsf --channels 2 --seconds 6 --rate 128000; pack paths-dsd.dsf -o paths-dsd.wv
case_line paths-dsd paths-dsd.wv 1 2 24 2 24 0
wvunpack -q -y --raw-pcm paths-dsd.wv -o paths-dsd.raw >/dev/null 2>&1

# Damage: flipped bytes in the middle; a truncated file.
cp s16.wv damaged.wv && synth flip damaged.wv 0.5 64
case_line damaged damaged.wv 1 2 16 2 16 0
cp s16.wv truncated.wv && synth truncate truncated.wv 0.6
case_line truncated truncated.wv 1 2 16 2 16 0

# A directory named like a correction file beside the file.
cp s16.wv dirwvc.wv && mkdir -p dirwvc.wvc
case_line dirwvc dirwvc.wv 1 2 16 2 16 0

# Crafted sample layouts: block flags rewritten (and the blocks resealed) so
# that bits, bytes and the float flag disagree, from the start or from the
# third block on. crafted.txt: name file expect, where expect is "refuse"
# (not opened), "fail" (the decode ends with an error) or the name of a raw
# file the decode must equal.
synth wav c24.wav --bits 24 --channels 2 --frames 100000; pack c24.wav -o c24.wv
raw c24.wv c24.raw
synth wav c32.wav --bits 32 --channels 2 --frames 100000; pack c32.wav -o c32.wv
synth wav cf.wav --float --channels 2 --frames 100000;    pack cf.wav -o cf.wv
: >crafted.txt
crafted() {
  local name=$1 source=$2 expect=$3
  shift 3
  cp "$source" "$name.wv"
  synth patch "$name.wv" "$@"
  echo "$name $name.wv $expect" >>crafted.txt
}
crafted bits16-in-3-bytes  c24.wv refuse --shift 8
crafted bits24-in-4-bytes  c32.wv refuse --shift 8
crafted float-in-1-byte    cf.wv  refuse --bytes 1
crafted float-in-2-bytes   cf.wv  refuse --bytes 2
crafted float-in-3-bytes   cf.wv  refuse --bytes 3
crafted later-4-bytes      c24.wv fail --first 2 --bytes 4
crafted later-4-bytes-exact c24.wv c24.raw --first 2 --bytes 4 --shift 8
# The same cut from a longer file: the later layout starts at the third block
# still. wvunpack -r writes those blocks' shifted samples in 3 bytes (their
# low 24 bits), so the expected samples are the uncut source's.
cp c24.wv c24-cut.wv && synth reindex c24-cut.wv 777777
crafted cut-later-4-bytes-exact c24-cut.wv c24.raw --first 2 --bytes 4 --shift 8
crafted later-2-bytes      c24.wv fail --first 2 --bytes 2
crafted later-float        c24.wv fail --first 2 --float 1
crafted later-integer      cf.wv  fail --first 2 --float 0
crafted later-float-2-bytes cf.wv fail --first 2 --bytes 2
# Blocks holding more frames than the file announces: no more than announced.
head -c $((60000 * 6)) c24.raw >c24-60000.raw
crafted longer-than-announced c24.wv c24-60000.raw --total 60000
# Announcing far more frames than its blocks hold (24-bit stereo, 12.9 GB):
# requests of more than 4 GiB reach the decoder.
cp c24.wv long-announced.wv && synth patch long-announced.wv --total 2147483000

echo "$version" >"$stamp"

# The machine's copy, replacing those of other versions.
flock 8
find "$cache_root" -mindepth 1 -maxdepth 1 ! -name .lock -exec rm -rf {} +
cp -a "$dir" "$cache_root/.new" && mv "$cache_root/.new" "$cache"
