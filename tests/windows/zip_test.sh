#!/usr/bin/env bash
# Makes the Windows zip from the cross-build and checks what it holds: the
# three programs, which need only the system's DLLs and carry their version
# resource and manifest, a README and the licence; with the encoder (ON),
# the licence text of each library linked into selvik.exe (as the build's
# windows-libraries.txt lists them), Libraries.txt naming each with its
# Debian source, and FFmpeg.txt.
#   zip_test.sh BUILD_DIR ON|OFF
set -euo pipefail
build=$1 encoder=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
source "$(dirname "$0")/../support/checks.sh"

# The libraries linked: name, Debian source package, version, their folder.
linked=""
[ "$encoder" = OFF ] ||
  linked=$(awk -F'\t' '!/^#/ && $5 == "yes" {print $1, $2, $3, $7}' "$build/windows-libraries.txt")
# The name a library's licence has in the zip.
shipped_licence() { if [ "$1" = ffmpeg ]; then echo FFmpeg-LICENSE.txt; else echo "$1-LICENSE.txt"; fi; }

cpack -G ZIP --config "$build/CPackConfig.cmake" -B "$work" >/dev/null
zip=$(ls "$work"/holmvik-*-win64.zip)
contents="brelund.exe COPYRIGHT.txt korvan.exe README.txt selvik.exe"
if [ "$encoder" != OFF ]; then
  check "FFmpeg is linked, with the libraries it is built on" "ffmpeg yes" \
    "$(awk '$1 == "ffmpeg" {print $1}' <<<"$linked") $([ "$(wc -l <<<"$linked")" -gt 1 ] && echo yes || echo no)"
  licences=$(while read -r name _; do shipped_licence "$name"; done <<<"$linked")
  contents=$(echo $contents FFmpeg.txt Libraries.txt $licences | tr ' ' '\n' | sort -f | xargs)
fi
check "the zip's contents" "$contents" \
  "$(cmake -E tar tf "$zip" | sed 's|^[^/]*/||' | sort -f | xargs)"
(cd "$work" && cmake -E tar xf "$zip")
if [ "$encoder" != OFF ]; then
  folder=$(ls -d "$work"/holmvik-*/)
  check "FFmpeg's licence is the LGPL 2.1" "GNU LESSER GENERAL PUBLIC LICENSE Version 2.1, February 1999" \
    "$(head -3 "$folder/FFmpeg-LICENSE.txt" | xargs)"
  about=$(tr -d '\r' < "$folder/FFmpeg.txt")
  check "FFmpeg.txt names the version" yes \
    "$(grep -qE '^and libavutil, FFmpeg [0-9]+\.[0-9]+' <<<"$about" && echo yes || echo no)"
  check "FFmpeg.txt names the Debian source package" yes \
    "$(grep -qE '^Source: the Debian source package ffmpeg [0-9]+:[0-9.]+-' <<<"$about" && echo yes || echo no)"
  check "FFmpeg.txt gives the configure line, LGPL only" "yes no" \
    "$(grep -q -- '--disable-everything' <<<"$about" && echo yes || echo no) $(grep -qE -- \
      '--enable-(gpl|nonfree)' <<<"$about" && echo yes || echo no)"
  libraries=$(tr -d '\r' < "$folder/Libraries.txt")
  while read -r name package version library_folder; do
    licence=$(shipped_licence "$name")
    check "$licence is $name's own licence text" yes \
      "$([ -s "$folder/$licence" ] && cmp -s "$folder/$licence" "$library_folder/LICENSE-$name.txt" &&
         echo yes || echo no)"
    check "Libraries.txt names $name's source and licence" "yes yes" \
      "$(grep -qxF "  Debian source package $package $version" <<<"$libraries" && echo yes || echo no) $(
         grep -qxF "  Licence: $licence" <<<"$libraries" && echo yes || echo no)"
  done <<<"$linked"
fi
version=$(basename "$zip" -win64.zip) version=${version#holmvik-}
declare -A descriptions=([korvan.exe]="holmvik DPG splitter" [brelund.exe]="holmvik DPG report and check"
                         [selvik.exe]="holmvik DPG converter")
# version_value PROGRAM NAME: a value of the program's version resource
# (UTF-16 strings, each name followed by its value).
version_value() { strings -el -n 3 "$1" | grep -A1 -x "$2" | sed -n 2p || true; }
hex() { od -An -tx1 -v "$1" | tr -d ' \n'; }
# The icon's first (largest) picture, as the resource holds it.
ico=$(dirname "$0")/../../packaging/windows/holmvik.ico
icon=$(hex "$ico")
icon=${icon:$((2 * $(od -An -tu4 -j18 -N4 "$ico"))):$((2 * $(od -An -tu4 -j14 -N4 "$ico")))}
for program in "$work"/holmvik-*/*.exe; do
  name=$(basename "$program")
  check "$name's version resource: product, description, version, file name" \
    "holmvik|${descriptions[$name]}|$version|$version|$name" \
    "$(for value in ProductName FileDescription FileVersion ProductVersion OriginalFilename; do
         version_value "$program" $value; done | paste -sd'|')"
  check "$name's copyright is the licence's" "$(grep -m1 '^Copyright ' "$(dirname "$0")/../../LICENSE")" \
    "$(version_value "$program" LegalCopyright)"
  manifest=$(strings "$program" | sed -n '/<assembly /,/<\/assembly>/p')
  check "$name's manifest: long paths, Windows 10 and later" "yes yes" \
    "$(grep -q '<longPathAware[^>]*>true</longPathAware>' <<<"$manifest" && echo yes || echo no) $(
       grep -q 'supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"' <<<"$manifest" && echo yes || echo no)"
  check "$name has holmvik's icon" 1 "$(hex "$program" | grep -cF "$icon" || true)"
  dlls=$(x86_64-w64-mingw32-objdump -p "$program" | awk '/DLL Name/ {print tolower($3)}' |
         grep -vxE 'kernel32.dll|user32.dll|gdi32.dll|comdlg32.dll|comctl32.dll|shell32.dll|ole32.dll|msvcrt.dll|advapi32.dll|bcrypt.dll' || true)
  check "$(basename "$program") needs only system DLLs" "" "$dlls"
  check "$(basename "$program") is a GUI program" "(Windows GUI)" \
    "$(x86_64-w64-mingw32-objdump -p "$program" | awk '/^Subsystem/ {print $3, $4}')"
done
echo "$failures failed"
[ $failures -eq 0 ]
