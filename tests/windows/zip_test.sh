#!/usr/bin/env bash
# Makes the Windows zip from the cross-build and checks what it holds: the
# three programs, which need only the system's DLLs, a README and the licence.
#   zip_test.sh BUILD_DIR
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
source "$(dirname "$0")/../support/checks.sh"

cpack -G ZIP --config "$build/CPackConfig.cmake" -B "$work" >/dev/null
zip=$(ls "$work"/holmvik-*-win64.zip)
check "the zip's contents" "brelund.exe COPYRIGHT.txt korvan.exe README.txt selvik.exe" \
  "$(cmake -E tar tf "$zip" | sed 's|^[^/]*/||' | sort -f | xargs)"
(cd "$work" && cmake -E tar xf "$zip")
for program in "$work"/holmvik-*/*.exe; do
  dlls=$(x86_64-w64-mingw32-objdump -p "$program" | awk '/DLL Name/ {print tolower($3)}' |
         grep -vxE 'kernel32.dll|user32.dll|gdi32.dll|comdlg32.dll|msvcrt.dll' || true)
  check "$(basename "$program") needs only system DLLs" "" "$dlls"
  check "$(basename "$program") is a GUI program" "(Windows GUI)" \
    "$(x86_64-w64-mingw32-objdump -p "$program" | awk '/^Subsystem/ {print $3, $4}')"
done
echo "$failures failed"
[ $failures -eq 0 ]
