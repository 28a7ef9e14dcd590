#!/usr/bin/env bash
# Runs the tests of the win32 build, the shipping 32-bit Torvane.dll and the
# programs built with it:
#
#   scripts/vm-test.sh [CTEST OPTIONS...]     (after scripts/build.sh win32)
#
# Here, the checks of the files (static_module, notices, package) and the
# interop fixtures, which the reference tools and FFmpeg make. Then the rest
# (unit, integration, interop, golden, sfx, save_matrix) in the guest of
# scripts/vm-run.sh under 32-bit Wine and Xvfb: the checkout is mounted there
# at its own path, so the build tree's test commands hold, and ctest runs
# the win32 test preset with CTEST OPTIONS. Prints the guest's ctest output
# and exits non-zero when a test failed anywhere.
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
# Without options, two groups run at the same time, each on an X server of
# its own, so that both of the guest's processors work: the dialogs' and
# decoding suites, and those that save. With options, one ctest run.
groups=('^(unit|integration|interop|golden)$' '^(sfx|save_matrix)$')
(($# == 0)) || groups=(options)
{
  echo '#!/bin/bash'
  printf 'cd %q || exit 1\n' "$repo"
  echo 'pids=()'
  n=0
  for group in "${groups[@]}"; do
    n=$((n + 1))
    options=(-R "$group")
    (($# == 0)) || options=("$@")
    printf 'xvfb-run -n %d -s "-screen 0 1280x1024x24" ctest --preset win32 -E %q -FS interop' \
      $((90 + n)) "$here"
    printf ' %q' "${options[@]}"
    printf ' >/share/ctest-%d.log 2>&1 &\npids+=($!)\n' "$n"
  done
  echo 'status=0'
  echo 'for pid in "${pids[@]}"; do wait "$pid" || status=1; done'
  echo 'exit "$status"'
} >"$share/run.sh"
chmod +x "$share/run.sh"
started=$SECONDS
status=0
scripts/vm-run.sh "$share" "$repo" || status=$?
cat "$share/guest.log" "$share"/ctest-*.log 2>/dev/null || true
echo "vm-test: the guest ran for $((SECONDS - started)) s, status $status"
exit "$status"
