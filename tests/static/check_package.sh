#!/usr/bin/env bash
# The release package of a built 32-bit DLL:
#
#   check_package.sh MODULE.dll WORK_DIR
#
# Runs scripts/package.sh into WORK_DIR, unpacks the zip and checks that it
# holds exactly Torvane.dll (byte for byte MODULE.dll), INSTALL.txt, LICENSE
# and THIRD-PARTY-NOTICES (the repository's texts with Windows line ends),
# that its .sha256 file verifies, and that a second run writes the same zip.
set -euo pipefail
module=$1
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd -P)
rm -rf "$2"
mkdir -p "$2"
work=$(cd "$2" && pwd -P)
fail() { echo "FAIL: $*" >&2; exit 1; }

version=$(sed -nE 's/^#define TORVANE_VERSION "([^"]+)"$/\1/p' "$root/src/plugin/about_text.h")
name=Torvane-$version-win32.zip
printed=$("$root/scripts/package.sh" --dll "$module" --out "$work/dist" | tail -n 1)
[ "$printed" = "$work/dist/$name" ] || fail "package.sh printed '$printed', not the zip's path"
[ -f "$work/dist/$name" ] || fail "no $name"
[ -f "$work/dist/$name.sha256" ] || fail "no $name.sha256 beside the zip"
(cd "$work/dist" && sha256sum --quiet -c "$name.sha256") || fail "$name.sha256 does not verify"
echo "ok: $name and its verifying .sha256"

mkdir "$work/unpacked"
unzip -q "$work/dist/$name" -d "$work/unpacked"
entries=$(cd "$work/unpacked" && find . -mindepth 1 -printf '%P\n' | sort | tr '\n' ' ')
[ "$entries" = "INSTALL.txt LICENSE THIRD-PARTY-NOTICES Torvane.dll " ] ||
  fail "the zip holds: $entries"
cmp "$work/unpacked/Torvane.dll" "$module" || fail "the zip's Torvane.dll differs from $module"
echo "ok: the zip's Torvane.dll is byte for byte $module"

# Text with CR LF line ends, and nothing else changed.
for text in LICENSE THIRD-PARTY-NOTICES; do
  cmp <(sed 's/$/\r/' "$root/$text") "$work/unpacked/$text" ||
    fail "the zip's $text is not the repository's with CR LF line ends"
done
install_text=$(tr -d '\r' <"$work/unpacked/INSTALL.txt")
[ "$(grep -c $'\r$' "$work/unpacked/INSTALL.txt")" = "$(wc -l <"$work/unpacked/INSTALL.txt")" ] ||
  fail "INSTALL.txt has lines without CR LF"
for want in "Torvane $version" 'Plugins\fileformats' 'LEFT Control' 'Torvane.log' 'LICENSE' \
  'THIRD-PARTY-NOTICES'; do
  grep -qF "$want" <<<"$install_text" || fail "INSTALL.txt does not mention '$want'"
done
echo "ok: LICENSE, THIRD-PARTY-NOTICES and INSTALL.txt with Windows line ends"

first=$(sha256sum <"$work/dist/$name")
sleep 1
"$root/scripts/package.sh" --dll "$module" --out "$work/dist" >/dev/null
[ "$(sha256sum <"$work/dist/$name")" = "$first" ] || fail "a second run wrote another zip"
echo "ok: the same inputs give the same zip"
