#!/usr/bin/env bash
# Makes the Windows zip from the cross-build and checks what it holds: the
# three programs, which need only the system's DLLs, a README and the
# licence; with the encoder (ON), the licence text of each library linked
# into selvik.exe (as the build's windows-libraries.txt lists them),
# Libraries.txt naming each with its Debian source, and FFmpeg.txt.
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
for program in "$work"/holmvik-*/*.exe; do
  dlls=$(x86_64-w64-mingw32-objdump -p "$program" | awk '/DLL Name/ {print tolower($3)}' |
         grep -vxE 'kernel32.dll|user32.dll|gdi32.dll|comdlg32.dll|comctl32.dll|shell32.dll|ole32.dll|msvcrt.dll|advapi32.dll|bcrypt.dll' || true)
  check "$(basename "$program") needs only system DLLs" "" "$dlls"
  check "$(basename "$program") is a GUI program" "(Windows GUI)" \
    "$(x86_64-w64-mingw32-objdump -p "$program" | awk '/^Subsystem/ {print $3, $4}')"
done
echo "$failures failed"
[ $failures -eq 0 ]
