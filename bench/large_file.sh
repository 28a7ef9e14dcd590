#!/usr/bin/env bash
# A file past 4 GiB and 2^31 frames, made with Debian's wavpack and decoded
# through the plug-in: the length it announces, and its samples against
# wvunpack's, with the time each takes. Not part of the test suite: it
# writes about 8.6 GB and runs for several minutes.
#
#   bench/large_file.sh [FRAMES]
#
# FRAMES defaults to 2^31 + 2^20 frames of 16-bit mono noise at 44.1 kHz
# (13.5 hours, 4.3 GB: noise does not compress). Files go to
# build/native/bench/large (or $TORVANE_BENCH_DIR/large) and are removed at
# the end. Exits non-zero when the plug-in's samples or length differ.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
frames=${1:-$(((1 << 31) + (1 << 20)))}
work=${TORVANE_BENCH_DIR:-$root/build/native/bench}/large
host=$root/build/native/bin/torvane-host

"$root/scripts/build.sh" native >/dev/null
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
cd "$work"

now() { date +%s%N; }
elapsed() { local ms=$((($(now) - $1) / 1000000)); printf '%d.%03d s' $((ms / 1000)) $((ms % 1000)); }

echo "== making big.wv: $frames frames of 16-bit mono noise"
start=$(now)
head -c $((frames * 2)) /dev/urandom |
  wavpack -q -y -f --raw-pcm=44100,16,1 - -o big.wv
echo "   $(stat -c %s big.wv) bytes in $(elapsed "$start")"

echo "== torvane-host info"
"$host" info big.wv | tee info.txt
grep -q -E "^frames: +$frames\$" info.txt || { echo "the announced length is not $frames"; exit 1; }

echo "== decoding through the plug-in"
start=$(now)
"$host" decode big.wv plugin.raw
echo "   $(stat -c %s plugin.raw) bytes in $(elapsed "$start")"

echo "== decoding with wvunpack -r"
start=$(now)
wvunpack -q -y -r big.wv -o wvunpack.raw
echo "   $(stat -c %s wvunpack.raw) bytes in $(elapsed "$start")"

if cmp -s plugin.raw wvunpack.raw; then
  echo "the plug-in's samples are wvunpack's: $((frames * 2)) bytes"
else
  echo "SAMPLES DIFFER: $(cmp plugin.raw wvunpack.raw 2>&1 | head -n 1)"
  exit 1
fi
