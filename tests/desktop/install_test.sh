#!/usr/bin/env bash
# Installs the build into a scratch prefix and checks what a desktop needs:
# the programs find their desktop module there, and the desktop entries,
# MIME type and man pages are in place and valid.
#   install_test.sh BUILD_DIR SAMPLE_MAKER
set -euo pipefail
build=$1 make_sample=$2
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null

source "$(dirname "$0")/../support/checks.sh"
for file in bin/korvan bin/brelund bin/selvik share/applications/korvan.desktop \
            share/applications/brelund.desktop share/applications/selvik.desktop \
            share/applications/selvik-convert.desktop share/applications/selvik-window.desktop \
            share/mime/packages/dpg-video.xml share/man/man1/korvan.1.gz \
            share/man/man1/brelund.1.gz share/man/man1/selvik.1.gz \
            share/bash-completion/completions/selvik; do
  check "$file installed" yes "$([ -e "$prefix/$file" ] && echo yes || echo no)"
done
check "desktop module installed" 1 "$(find "$prefix" -name libdpg_qt.so | wc -l)"
check "encoder module installed" 1 "$(find "$prefix" -name libdpg_encoder.so | wc -l)"
# selvik loads FFmpeg's libraries only to encode: joining streams and
# repairs start without them.
check "selvik itself needs no FFmpeg library" "" \
  "$(readelf -d "$prefix/bin/selvik" | grep -Eo 'lib(av|sw)[a-z]*' || true)"

# The installed korvan loads its module: no fallback to the console.
"$make_sample" "$prefix/clip.dpg"
status=0
QT_QPA_PLATFORM=offscreen timeout 30 "$prefix/bin/korvan" "$prefix/clip.dpg" 2>"$prefix/err" || status=$?
check "installed korvan splits on the desktop path" 0 "$status"
check "without falling back to the console" "" "$(grep -i 'console' "$prefix/err" || true)"
check "the video block was written" yes "$([ -s "$prefix/clip.m1v" ] && echo yes || echo no)"

if command -v desktop-file-validate >/dev/null; then
  check "desktop entries are valid" "" \
    "$(desktop-file-validate "$prefix"/share/applications/*.desktop 2>&1)"
fi
if command -v xmllint >/dev/null; then
  check "MIME type is well-formed XML" "" \
    "$(xmllint --noout "$prefix/share/mime/packages/dpg-video.xml" 2>&1)"
fi
check "man pages format without warnings" "" \
  "$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$prefix"/share/man/man1/*.1.gz 2>&1 >/dev/null)"

echo "$failures failed"
[ $failures -eq 0 ]
