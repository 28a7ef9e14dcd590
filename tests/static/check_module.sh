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

# Nothing newer than Windows 2000 SP4 / XP: every function imported from a
# system DLL other than the C runtime is declared by the mingw-w64 headers
# for Windows XP (_WIN32_WINNT 0x0501), and the PE header asks for no newer
# system (OS and subsystem version 5.1 at most; 5.2 for 64-bit, whose
# first Windows was XP x64 at 5.2).
cc=${objdump%objdump}gcc
functions=$(awk '/DLL Name:/ {dll=tolower($3); next}
                 dll != "" && dll != "msvcrt.dll" && NF >= 3 && $1 ~ /^[0-9a-f]+$/ {print $NF}
                 /^$/ {dll=""}' <<<"$headers" | sort -u)
[ -n "$functions" ] || fail "no imported functions found in $module"
probe=$(mktemp -d)
{
  echo '#include <windows.h>'
  echo '#include <shellapi.h>'
  echo '#include <mmsystem.h>'
  echo 'void probe(void) {'
  while read -r f; do echo "  (void)&$f;"; done <<<"$functions"
  echo '}'
} >"$probe/imports.c"
if ! "$cc" -std=c99 -fsyntax-only -D_WIN32_WINNT=0x0501 -DWINVER=0x0501 -Werror \
    "$probe/imports.c" 2>"$probe/errors.txt"; then
  cat "$probe/errors.txt" >&2
  rm -rf "$probe"
  fail "$module imports functions Windows XP lacks (above)"
fi
rm -rf "$probe"
echo "ok: its $(wc -l <<<"$functions") system functions all exist on Windows XP"
version_of() { awk -v key="$1" '$1 == key {print $2}' <<<"$headers"; }
newest_minor=1
[[ $kind == pe64 ]] && newest_minor=2
for kind_of in OSystem Subsystem; do
  major=$(version_of "Major${kind_of}Version") minor=$(version_of "Minor${kind_of}Version")
  ((major < 5 || (major == 5 && minor <= newest_minor))) ||
    fail "$module's PE header asks for $kind_of version $major.$minor, newer than XP's 5.$newest_minor"
done
echo "ok: the PE header asks for OS $(version_of MajorOSystemVersion).$(version_of MinorOSystemVersion), subsystem $(version_of MajorSubsystemVersion).$(version_of MinorSubsystemVersion)"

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
