#!/usr/bin/env bash
# Static checks of a built plug-in module.
#   check_module.sh pe32|pe64 MODULE.dll OBJDUMP VERSION
#   check_module.sh elf MODULE.so
# A DLL must be of the stated kind, export exactly FIO_InitPlugin, import
# only Windows system DLLs and carry its resources, among them the version
# information of release VERSION ("1.01"); the .so must export only
# FIO_InitPlugin.
set -euo pipefail
kind=$1 module=$2 objdump=${3:-objdump} version=${4:-}
fail() { echo "FAIL: $*" >&2; exit 1; }

case $kind in
  elf)
    exports=$(nm -D --defined-only "$module" | awk '{print $3}' | sort)
    [ "$exports" = "FIO_InitPlugin" ] || fail "$module exports: $exports"
    echo "ok: $module exports only FIO_InitPlugin"
    exit 0 ;;
  pe32) want_file="PE32 executable (DLL)"; want_machine="Intel 80386" ;;
  pe64) want_file="PE32+ executable (DLL)"; want_machine="x86-64" ;;
  *) fail "unknown kind $kind" ;;
esac

description=$(file -b "$module")
[[ $description == *"$want_file"*"$want_machine"* ]] ||
  fail "$module is '$description', expected $want_file $want_machine"
echo "ok: $module is $description"

headers=$("$objdump" -p "$module")
exports=$(awk '/\[Ordinal\/Name Pointer\] Table/ {table=1; next}
               table && NF == 0 {table=0}
               table {print $NF}' <<<"$headers" | sort)
[ "$exports" = "FIO_InitPlugin" ] || fail "$module exports: [$exports]"
echo "ok: exports exactly FIO_InitPlugin"

imports=$(awk '/DLL Name:/ {print $3}' <<<"$headers" | sort -f)
system_dlls='^(kernel32|user32|gdi32|advapi32|shell32|comctl32|comdlg32|ole32|oleaut32|winmm|msvcrt|shlwapi|version|uxtheme|api-ms-win-[a-z0-9-]+)\.dll$'
while read -r dll; do
  [[ ${dll,,} =~ $system_dlls ]] || fail "$module imports non-system $dll"
done <<<"$imports"
echo "ok: imports only system DLLs:" $imports

# The resources: dialogs 101 and 102, bitmaps 105 to 108, the stub "SFX" 111.
windres=${objdump%objdump}windres
resources=$("$windres" -i "$module" -O rc)
for want in '^101 DIALOGEX ' '^102 DIALOGEX ' '^105 2 ' '^106 2 ' '^107 2 ' '^108 2 ' '^111 "SFX"'; do
  grep -qE "$want" <<<"$resources" || fail "$module has no resource matching '$want'"
done
echo "ok: resources hold dialogs 101 and 102, bitmaps 105 to 108 and \"SFX\" 111"

# The version information Explorer shows: release VERSION ("1.01" is major 1,
# minor 1) under the plug-in's own names.
[[ $version =~ ^[0-9]+\.[0-9]+$ ]] || fail "no release version given ('$version')"
numbers="${version%%.*}, $((10#${version#*.})), 0, 0"
info=$(sed -n '/^1 VERSIONINFO$/,/^END$/p' <<<"$resources")
[ -n "$info" ] || fail "$module has no VERSIONINFO resource"
for want in "^ FILEVERSION $numbers\$" "^ PRODUCTVERSION $numbers\$" '^ FILETYPE 0x2$' \
    "^ +VALUE \"FileVersion\", \"${version//./\\.}\"\$" \
    "^ +VALUE \"ProductVersion\", \"${version//./\\.}\"\$" \
    '^ +VALUE "ProductName", "Torvane"$' \
    '^ +VALUE "OriginalFilename", "Torvane\.dll"$' \
    '^ +VALUE "FileDescription", "[^"]+"$' \
    '^ +VALUE "LegalCopyright", "Copyright [^"]+"$' \
    '^ +VALUE "Translation", 0x409, 1200$'; do
  grep -qE "$want" <<<"$info" || fail "$module's version information has no line matching '$want'"
done
echo "ok: version information of Torvane $version ($numbers)"
