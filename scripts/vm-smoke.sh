#!/usr/bin/env bash
# A first run of the shipping 32-bit build in the guest (scripts/vm-run.sh):
# Torvane.dll is loaded by a 32-bit program and its export found, and the
# 32-bit self-extractor turns WavPack data back into the WAV wvunpack
# writes.
#
#   scripts/vm-smoke.sh        (after scripts/build.sh win32)
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd -P)
bin=${TORVANE_WIN32_BIN:-$repo/build/win32/bin}
share=$repo/build/vm-smoke
rm -rf "$share"
mkdir -p "$share"
cp "$bin/Torvane.dll" "$share/"
i686-w64-mingw32-gcc -O2 -Wall -Wextra -o "$share/load_module.exe" "$repo/tests/vm/load_module.c"
python3 "$repo/tests/interop/synth.py" wav "$share/in.wav" --bits 16 --channels 2 --frames 44100
wavpack -q -y "$share/in.wav" -o "$share/song.wv"
cat "$bin/torvane-sfx.exe" "$share/song.wv" >"$share/song.exe"
wvunpack -q -y "$share/song.wv" -o "$share/reference.wav"
# Programs run from the guest's own memory: Wine cannot map a DLL's code
# from the 9p share (LoadLibrary fails with error 998 there).
cat >"$share/run.sh" <<'GUEST'
#!/bin/sh
mkdir -p /tmp/work/out
cp /share/*.exe /share/*.dll /share/reference.wav /tmp/work/
cd /tmp/work
set -x
wine load_module.exe Torvane.dll || exit 1
wine song.exe 'Z:\tmp\work\out' || exit 1
cmp out/song.wav reference.wav
GUEST
chmod +x "$share/run.sh"
status=0
"$repo/scripts/vm-run.sh" "$share" || status=$?
cat "$share/guest.log"
echo "vm-smoke: status $status"
exit "$status"
