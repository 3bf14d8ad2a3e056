#!/usr/bin/env bash
# Makes the Windows zip from the cross-build and checks what it holds: the
# three programs, which need only the system's DLLs, a README and the
# licence; with the encoder (ON), FFmpeg's licence and what it was built from.
#   zip_test.sh BUILD_DIR ON|OFF
set -euo pipefail
build=$1 encoder=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
source "$(dirname "$0")/../support/checks.sh"

cpack -G ZIP --config "$build/CPackConfig.cmake" -B "$work" >/dev/null
zip=$(ls "$work"/holmvik-*-win64.zip)
contents="brelund.exe COPYRIGHT.txt korvan.exe README.txt selvik.exe"
[ "$encoder" = OFF ] ||
  contents="brelund.exe COPYRIGHT.txt FFmpeg-LICENSE.txt FFmpeg.txt korvan.exe README.txt selvik.exe"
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
