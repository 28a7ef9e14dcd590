#!/usr/bin/env bash
# Runs every test: native, native-asan, the thread tests under native-tsan,
# the i386 build (native32) under qemu-i386-static, win64 under wine64 with
# Xvfb, the win32 static checks, and the fuzz targets' regression inputs and
# smoke campaigns. Sets up and builds first.
# Exits non-zero when any part fails, after running them all.
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
scripts/setup.sh || exit 1
scripts/build.sh || exit 1

failed=()
run() {
  local preset=$1; shift
  echo
  echo "== tests: $preset"
  if ! "$@" ctest --preset "$preset"; then failed+=("$preset"); fi
}
run native
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  run native-asan
run native-tsan
run native32
run win64 xvfb-run -a -s "-screen 0 1280x1024x24"
run win32

# Fuzzing: every target over its seeds and regression inputs, then a short
# smoke run each from a fixed seed (scripts/fuzz.sh runs longer campaigns).
echo
echo "== fuzz: regression inputs and a fixed smoke run per target"
if ! scripts/fuzz.sh all 0 || ! scripts/fuzz.sh all smoke; then
  failed+=(fuzz)
fi

echo
if [ ${#failed[@]} -gt 0 ]; then
  echo "FAILED: ${failed[*]}"
  exit 1
fi
echo "all tests passed: native, native-asan, native-tsan, native32 (qemu-i386), win64 (wine64), win32 (static), fuzz"
