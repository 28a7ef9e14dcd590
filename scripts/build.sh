#!/usr/bin/env bash
# Configures (when needed) and builds the given presets; by default those the
# tests run (scripts/fuzz.sh builds the fuzz preset itself).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
presets=("$@")
[ ${#presets[@]} -gt 0 ] || presets=(native native-asan native-tsan win64 win32)
for preset in "${presets[@]}"; do
  echo "build: $preset"
  if [ ! -f "build/$preset/build.ninja" ]; then
    cmake --preset "$preset" >/dev/null
  fi
  cmake --build --preset "$preset"
done
