#!/usr/bin/env bash
# Takes pictures of both dialogs, shown by the 64-bit DLL under wine64 and
# Xvfb while the dialog tests work them, into docs/ as PNG.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
scripts/build.sh win64
shots=$(mktemp -d)
(cd build/win64 && ctest -R interop_fixtures >/dev/null &&
  TORVANE_SCREENSHOTS="Z:$shots" TORVANE_FIXTURES="Z:$root/build/win64/fixtures" \
    xvfb-run -a -s "-screen 0 1280x1024x24" "$root/cmake/wine-run.sh" \
    bin/integration_tests.exe --gtest_filter='*Dialog*')
mkdir -p docs
for name in options-dialog attributes-dialog; do
  python3 scripts/bmp_to_png.py "$shots/$name.bmp" "docs/$name.png"
  echo "docs/$name.png"
done
rm -rf "$shots"
