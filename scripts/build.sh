#!/usr/bin/env bash
# Configures (when needed) and builds the given presets; by default those the
# tests run (scripts/fuzz.sh builds the fuzz preset itself):
#
#   scripts/build.sh [--no-tests | --targets "TARGET..."] [PRESET...]
#
# --no-tests builds the plug-in and the self-extractor stub only, without
# torvane-host, the tests and the benchmarks (the main job's 32-bit DLL).
# --targets builds only the targets named (the main job's torvane-host and
# module), in a tree configured as for the tests, so that a later test run
# builds only the rest. For the Windows builds it then checks that
# THIRD-PARTY-NOTICES names what the linker put into Torvane.dll and
# torvane-sfx.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
tests=ON
targets=()
if [ "${1:-}" = --no-tests ]; then
  tests=OFF
  shift
elif [ "${1:-}" = --targets ]; then
  read -ra targets <<<"$2"
  shift 2
fi
presets=("$@")
[ ${#presets[@]} -gt 0 ] || presets=(native native-asan native-tsan native32 win64 win32)
for preset in "${presets[@]}"; do
  echo "build: $preset"
  if [ ! -f "build/$preset/build.ninja" ] ||
    ! grep -qx "TORVANE_TESTS:BOOL=$tests" "build/$preset/CMakeCache.txt"; then
    cmake --preset "$preset" -DTORVANE_TESTS=$tests >/dev/null
  fi
  cmake --build --preset "$preset" ${targets[@]:+--target "${targets[@]}"}
  case $preset in
    win32 | win64)
      python3 scripts/check-notices.py THIRD-PARTY-NOTICES \
        "build/$preset/src/Torvane.map" "build/$preset/sfx/torvane-sfx.map" ;;
  esac
done
