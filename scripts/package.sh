#!/usr/bin/env bash
# Writes the release package of the 32-bit plug-in:
#
#   scripts/package.sh [--dll PATH] [--out DIR]
#
# DIR/Torvane-VERSION-win32.zip (DIR defaults to dist/) holds Torvane.dll,
# INSTALL.txt, LICENSE and THIRD-PARTY-NOTICES, the text files with Windows
# line ends; DIR/Torvane-VERSION-win32.zip.sha256 beside it is its SHA-256
# in sha256sum's format. The DLL is build/win32/bin/Torvane.dll unless PATH
# names another; it is built first when missing. VERSION comes from
# src/plugin/about_text.h. The same inputs give the same zip, byte for byte.
# Prints the zip's path last.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd -P)
dll=$root/build/win32/bin/Torvane.dll
out=$root/dist
while (($# > 0)); do
  case $1 in
    --dll) dll=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    *) echo "usage: ${0##*/} [--dll PATH] [--out DIR]" >&2; exit 2 ;;
  esac
done
for tool in zip sha256sum; do
  command -v "$tool" >/dev/null || { echo "package: $tool is missing (scripts/setup.sh installs it)" >&2; exit 2; }
done

version=$(sed -nE 's/^#define TORVANE_VERSION "([^"]+)"$/\1/p' "$root/src/plugin/about_text.h")
[[ -n $version ]] || { echo "package: no TORVANE_VERSION in src/plugin/about_text.h" >&2; exit 1; }
if [[ ! -f $dll && $dll == "$root/build/win32/bin/Torvane.dll" ]]; then
  "$root/scripts/build.sh" --no-tests win32 >&2
fi
[[ -f $dll ]] || { echo "package: $dll is missing" >&2; exit 1; }

name=Torvane-$version-win32.zip
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
cp "$dll" "$stage/Torvane.dll"
sed "s/@VERSION@/$version/" "$root/docs/INSTALL.txt" >"$stage/INSTALL.txt"
cp "$root/LICENSE" "$root/THIRD-PARTY-NOTICES" "$stage/"
# Fixed times and no extra attributes, so that the zip depends on the
# contents alone.
chmod 644 "$stage"/*
touch -d '2026-01-01 00:00:00 UTC' "$stage"/*
mkdir -p "$out"
out=$(cd "$out" && pwd -P)
rm -f "$out/$name" "$out/$name.sha256"
(
  cd "$stage"
  export TZ=UTC
  zip -q -X -D "$out/$name" Torvane.dll
  zip -q -X -D -l "$out/$name" INSTALL.txt LICENSE THIRD-PARTY-NOTICES
)
(cd "$out" && sha256sum "$name" >"$name.sha256")
echo "$out/$name"
