#!/usr/bin/env bash
# Configures (when needed) and builds the given presets; by default those the
# tests run (scripts/fuzz.sh builds the fuzz preset itself). For the Windows
# builds it then checks that THIRD-PARTY-NOTICES names what the linker put
# into Torvane.dll and torvane-sfx.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
presets=("$@")
[ ${#presets[@]} -gt 0 ] || presets=(native native-asan native-tsan native32 win64 win32)
for preset in "${presets[@]}"; do
  echo "build: $preset"
  if [ ! -f "build/$preset/build.ninja" ]; then
    cmake --preset "$preset" >/dev/null
  fi
  cmake --build --preset "$preset"
  case $preset in
    win32 | win64)
      python3 scripts/check-notices.py THIRD-PARTY-NOTICES \
        "build/$preset/src/Torvane.map" "build/$preset/sfx/torvane-sfx.map" ;;
  esac
done
