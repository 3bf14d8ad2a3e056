#!/usr/bin/env bash
# Makes the Debian packages from the build, checks them with lintian,
# installs them on this machine, runs the installed programs, checks that
# the desktop entries and the MIME type are registered, and removes them
# again.  Needs root; skipped (status 77) otherwise, and when holmvik is
# installed here by someone else.
#
# While its packages are on the machine a mark file says so.  A run that
# is killed (ctest's timeout) cannot remove them; the next run finds the
# mark and removes them first, so it never takes them for the user's own.
#   deb_test.sh BUILD_DIR SAMPLE_MAKER
set -euo pipefail
build=$1 make_sample=$2
mark=/var/lib/holmvik-deb-test.installed
if [ "$(id -u)" != 0 ]; then echo "skipped: installing packages needs root"; exit 77; fi

# The dpkg of a killed run may still be finishing and hold dpkg's lock: a
# minute is given for it.
remove_packages() {
  local try
  for try in $(seq 30); do
    if dpkg --purge holmvik-desktop holmvik-selvik holmvik >/dev/null 2>&1; then rm -f "$mark"; return 0; fi
    sleep 2
  done
  dpkg --purge holmvik-desktop holmvik-selvik holmvik >/dev/null && rm -f "$mark"
}
if [ -e "$mark" ]; then
  echo "removing the packages that an interrupted run of this test left installed"
  remove_packages
fi
for package in holmvik holmvik-selvik; do
  if dpkg-query -W -f='${Status}' $package 2>/dev/null | grep -q "install ok installed"; then
    echo "skipped: $package is installed on this machine; not touching it"; exit 77
  fi
done

# In the build folder, where a killed run's files are replaced by the next.
work=$build/deb-test
rm -rf "$work"
mkdir "$work"
cleanup() {
  [ ! -e "$mark" ] || remove_packages || echo "could not remove the packages; the next run will"
  rm -rf "$work"
}
trap cleanup EXIT

source "$(dirname "$0")/../support/checks.sh"
yes_if() { if "$@"; then echo yes; else echo no; fi; }

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work" >/dev/null
programs=$(ls "$work"/holmvik_*.deb) desktop=$(ls "$work"/holmvik-desktop_*.deb)
selvik=$(ls "$work"/holmvik-selvik_*.deb)
check "the console package needs no Qt" "" "$(dpkg-deb -f "$programs" Depends | grep -io qt || true)"
check "the console package needs no FFmpeg" "" \
  "$(dpkg-deb -f "$programs" Depends | grep -io 'libav[a-z]*\|libsw[a-z]*' || true)"
check "the console package has no selvik" "" "$(dpkg-deb -c "$programs" | grep -o 'selvik.*' || true)"
check "selvik's package needs FFmpeg's libraries" yes \
  "$(yes_if grep -q libavcodec <<<"$(dpkg-deb -f "$selvik" Depends)")"
check "selvik's package has its program, man page and completion" 3 \
  "$(dpkg-deb -c "$selvik" | grep -cE 'bin/selvik$|man1/selvik\.1\.gz$|completions/selvik$')"
check "the desktop package needs Qt" yes "$(yes_if grep -q libqt6widgets <<<"$(dpkg-deb -f "$desktop" Depends)")"
check "the desktop package needs the programs of its version" yes \
  "$(yes_if grep -q "holmvik (= " <<<"$(dpkg-deb -f "$desktop" Depends)")"

if command -v lintian >/dev/null; then
  # Any tag left on purpose is overridden in the package (packaging/).
  lintian_output=$(lintian --tag-display-limit 0 "$programs" "$selvik" "$desktop" 2>&1 || true)
  echo "$lintian_output"
  check "lintian finds no error or warning" "" "$(grep -E '^[EW]:' <<<"$lintian_output" || true)"
fi

touch "$mark"
dpkg -i "$programs" "$selvik" "$desktop" >/dev/null
"$make_sample" "$work/clip.dpg"
status=0
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM /usr/bin/korvan "$work/clip.dpg" 2>/dev/null || status=$?
check "the installed korvan splits" "0 yes" "$status $(yes_if test -s "$work/clip.m1v")"
check "the installed brelund reports" "HeaderID:DPG1" \
  "$(env -u DISPLAY /usr/bin/brelund "$work/clip.dpg" | grep -a HeaderID | tr -d '\r')"
version=$(/usr/bin/selvik --version)
check "the installed selvik runs" "selvik (holmvik) 0.1" "$(head -1 <<<"$version")"
check "and loads its encoder, which names FFmpeg" yes "$(yes_if grep -q '^  FFmpeg [0-9]' <<<"$version")"
check "the MIME type is registered" yes "$(yes_if test -e /usr/share/mime/video/x-dpg.xml)"
check "the desktop entries are registered" yes \
  "$(yes_if grep -q 'video/x-dpg=.*korvan.desktop' /usr/share/applications/mimeinfo.cache)"
check "the repair entry is registered" yes \
  "$(yes_if grep -q 'video/x-dpg=.*selvik.desktop' /usr/share/applications/mimeinfo.cache)"
check "the convert entry is registered for videos" yes \
  "$(yes_if grep -q 'video/mp4=.*selvik-convert.desktop' /usr/share/applications/mimeinfo.cache)"
check "the converter window's entry is registered for videos" yes \
  "$(yes_if grep -q 'video/mp4=.*selvik-window.desktop' /usr/share/applications/mimeinfo.cache)"
ffmpeg_program=$(command -v ffmpeg || true)
if [ -n "$ffmpeg_program" ]; then
  "$ffmpeg_program" -loglevel error -f lavfi -i testsrc=s=160x120:r=24:d=1 -c:v mpeg4 "$work/movie.mp4"
  status=0
  env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM /usr/bin/selvik "$work/movie.mp4" >/dev/null 2>&1 || status=$?
  check "the installed selvik converts a video" "0 yes" "$status $(yes_if test -s "$work/movie.dpg")"
fi
check "the shell completion is installed" yes \
  "$(yes_if test -e /usr/share/bash-completion/completions/brelund)"

remove_packages
check "removal leaves no program" "no no" "$(yes_if test -e /usr/bin/korvan) $(yes_if test -e /usr/bin/selvik)"
check "removal unregisters the MIME type" no "$(yes_if test -e /usr/share/mime/video/x-dpg.xml)"
check "removal unregisters the desktop entries" no \
  "$(yes_if grep -q korvan.desktop /usr/share/applications/mimeinfo.cache)"

echo "$failures failed"
[ $failures -eq 0 ]
