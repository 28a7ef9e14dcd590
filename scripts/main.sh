#!/usr/bin/env bash
# The main job: sets up the machine, builds every preset, then lets
# torvane-host load the native plug-in as WaveLab does and shows what it
# registered, the log it wrote, and where the 32-bit Torvane.dll is.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
scripts/setup.sh
scripts/build.sh

bin=build/native/bin
rm -f "$bin/Torvane.log"
echo
echo "== torvane-host register (native torvane.so)"
"$bin/torvane-host" register
echo
echo "== $bin/Torvane.log"
cat "$bin/Torvane.log"
echo
echo "== The plug-in for WaveLab 5 (32-bit):"
echo "$root/build/win32/bin/Torvane.dll"
file -b build/win32/bin/Torvane.dll
