#!/usr/bin/env bash
# Takes pictures of both dialogs, shown by the 64-bit DLL under wine64 and
# Xvfb while the dialog tests work them, into docs/ as PNG. The attributes
# dialog shows Latin, Greek and CJK values.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
scripts/build.sh win64
# A Wine prefix of its own: Wine draws the dialogs' Verdana with DejaVu Sans,
# which has no CJK characters; a font link lends them from WenQuanYi Micro
# Hei (fonts-wqy-microhei), as Windows links its CJK fonts.
export WINEPREFIX="$root/build/wineprefix-screenshots"
cmake/wine-run.sh reg add \
  'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink' \
  /v 'DejaVu Sans' /t REG_MULTI_SZ /d 'wqy-microhei.ttc,WenQuanYi Micro Hei' /f >/dev/null
# The dialogs need a Wine session started on the X server below, not the
# display-less one of reg.
/usr/lib/wine/wineserver -w
shots=$(mktemp -d)
(cd build/win64 && ctest -R interop_fixtures >/dev/null &&
  TORVANE_SCREENSHOTS="Z:$shots" TORVANE_FIXTURES="Z:$root/build/fixtures" \
    xvfb-run -a -s "-screen 0 1280x1024x24" "$root/cmake/wine-run.sh" \
    bin/dialog_tests.exe)
mkdir -p docs
for name in options-dialog attributes-dialog; do
  python3 scripts/bmp_to_png.py "$shots/$name.bmp" "docs/$name.png"
  echo "docs/$name.png"
done
rm -rf "$shots"
