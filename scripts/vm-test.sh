#!/usr/bin/env bash
# Runs the tests of the win32 build, the shipping 32-bit Torvane.dll and the
# programs built with it:
#
#   scripts/vm-test.sh [CTEST OPTIONS...]     (after scripts/build.sh win32)
#
# Here, the checks of the files (static_module, notices, package) and the
# interop fixtures, which the reference tools and FFmpeg make. Then the rest
# (unit, integration, dialogs, interop, golden, sfx, save_matrix) in the
# guest of scripts/vm-run.sh under 32-bit Wine and Xvfb: the checkout is
# mounted there at its own path, so the build tree's test commands hold,
# and ctest runs the win32 test preset with CTEST OPTIONS. Prints the
# guest's ctest output and exits non-zero when a test failed anywhere.
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd -P)
cd "$repo"
[[ -f build/win32/CTestTestfile.cmake ]] || { echo "vm-test: build win32 first" >&2; exit 2; }
here='^(static_module|notices|package|interop_fixtures)$'

echo "== here: the files' checks and the fixtures"
ctest --preset win32 -R "$here" -j2

echo "== in the guest: 32-bit Wine"
share=$repo/build/win32/guest
rm -rf "$share"
mkdir -p "$share"
# ctest runs under Xvfb with CTEST OPTIONS. A wineserver stays up
# throughout: otherwise every program started after 3 s without one starts
# a new server, which takes about 7 s under emulation.
{
  echo '#!/bin/bash'
  printf 'cd %q || exit 1\n' "$repo"
  echo 'wineserver -p || exit 1'
  printf 'xvfb-run -a -s "-screen 0 1280x1024x24" ctest --preset win32 -E %q -FS interop' "$here"
  (($# == 0)) || printf ' %q' "$@"
  echo
  echo 'status=$?'
  echo 'wineserver -k'
  echo 'exit "$status"'
} >"$share/run.sh"
chmod +x "$share/run.sh"
started=$SECONDS
status=0
scripts/vm-run.sh "$share" "$repo" || status=$?
cat "$share/guest.log" 2>/dev/null || true
echo "vm-test: the guest ran for $((SECONDS - started)) s, status $status"
exit "$status"
