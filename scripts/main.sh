#!/usr/bin/env bash
# The main job: sets up the machine for the two presets it needs (native:
# torvane-host and the Linux module; win32: the DLL it ships) and builds
# them, then makes a real round trip through the native plug-in, loaded by
# torvane-host as WaveLab loads it: a generated WAV is saved as WavPack
# (with tags and an MD5), the reference wvunpack checks it, the plug-in
# opens and decodes it again, and the samples are compared with the source.
# Ends with the log the plug-in wrote, the path of the 32-bit Torvane.dll
# and the path of its release package (scripts/package.sh).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
# Clones of the checkout share ccache's results: paths under it count
# relative to it, and the build directory is not hashed (the debug
# information of a result from the cache names the build directory of the
# clone that compiled it first).
export CCACHE_BASEDIR=$root CCACHE_NOHASHDIR=true
scripts/setup.sh native win32
scripts/build.sh --targets "torvane torvane-host" native
scripts/build.sh --no-tests win32

bin=$root/build/native/bin
work=$root/build/main-job
rm -rf "$work"
mkdir -p "$work"
cd "$work"
host() { "$bin/torvane-host" "$@"; }

echo
echo "== A generated default input: 10 s of 16-bit stereo at 44.1 kHz"
python3 "$root/tests/interop/synth.py" wav input.wav --bits 16 --channels 2 --frames 441000
ls -l input.wav

echo
echo "== torvane-host register"
host register

echo
echo "== Save through the plug-in: torvane-host encode input.wav song.wv"
host encode input.wav song.wv --level high --md5 \
  --tag "Title=Torvane round trip" --tag "Performer=torvane-host" --tag "message=made by the main job"
cp "$bin/Torvane.log" save.log
wvunpack -q -v song.wv && echo "wvunpack -v: song.wv verifies"
wvunpack -q -y -m song.wv -o /dev/null 2>&1 | grep -i md5 || true
wvtag -q -l song.wv 2>/dev/null | sed -n '/APEv2/,$p' || true

echo
echo "== Open and decode through the plug-in: torvane-host decode song.wv decoded.wav"
host info song.wv
host decode song.wv decoded.wav
cp "$bin/Torvane.log" open.log
same_samples() {
  python3 - "$1" "$2" <<'PY'
import sys, wave
a, b = wave.open(sys.argv[1]), wave.open(sys.argv[2])
same = a.getparams()[:3] == b.getparams()[:3] and \
    a.readframes(a.getnframes()) == b.readframes(b.getnframes())
print(sys.argv[2] + ':', 'the same samples as ' + sys.argv[1] if same else 'SAMPLES DIFFER')
raise SystemExit(0 if same else 1)
PY
}
same_samples input.wav decoded.wav

echo
echo "== A self-extracting archive: torvane-host encode input.wav song.exe, then run it"
host encode input.wav song.exe >/dev/null
mkdir -p extracted && cp song.exe extracted/ && (cd extracted && ./song.exe)
same_samples input.wav extracted/song.wav

echo
echo "== The plug-in's log of the save (Torvane.log beside torvane-host)"
cat save.log
echo
echo "== The plug-in's log of the open and decode"
sed -n '/^UnderstandFormat/,$p' open.log

echo
echo "== The release package: scripts/package.sh"
package=$("$root/scripts/package.sh" | tail -n 1)
unzip -l "$package"
cat "$package.sha256"

echo
echo "== The plug-in for WaveLab 5 (32-bit):"
echo "$root/build/win32/bin/Torvane.dll"
file -b "$root/build/win32/bin/Torvane.dll"
echo "== Its release package:"
echo "$package"
