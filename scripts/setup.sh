#!/usr/bin/env bash
# Installs what building the programs needs (Debian packages), then
# configures and builds into build/.  With --tests, installs what the tests
# need too, and makes their locales.  Safe to run again: it installs only
# what is missing and rebuilds only what changed.
#   setup.sh [--tests]
set -euo pipefail
cd "$(dirname "$0")/.."

# The programs, with their desktop module; GoogleTest too, since the sample
# maker (build/bin/make_sample_dpg) is built with the tests.
build_packages=(cmake g++ make libgtest-dev nlohmann-json3-dev
  # the desktop widget set, and a font for the Japanese texts
  qt6-base-dev libxcb1-dev fonts-ipafont-gothic
  # selvik's encoder: FFmpeg's libraries
  pkg-config libavformat-dev libavcodec-dev libswscale-dev libswresample-dev libavutil-dev
  libavfilter-dev)
test_packages=(locales
  # the sanitizer build and the fuzz targets
  clang libclang-rt-14-dev
  # the end-to-end test in a real window
  xvfb openbox xdotool wmctrl
  # checks of the installed desktop files, and the Debian packages
  desktop-file-utils shared-mime-info libxml2-utils man-db dpkg-dev lintian
  # the Windows programs: cross-built, with GoogleTest from source, run
  # under Wine; screenshots of their windows
  gcc-mingw-w64-x86-64-posix g++-mingw-w64-x86-64-posix googletest wine64 imagemagick
  # FFmpeg and the libraries it is built on for selvik.exe, built from
  # Debian's source packages (scripts/windows-libraries.sh)
  nasm libz-mingw-w64-dev xz-utils bzip2 meson ninja-build
  # the Windows installer (cpack -G NSIS)
  nsis
  # the ffmpeg program makes the tests' sources and is the benchmark's
  # yardstick; fontTools names a font for a subtitle test
  ffmpeg time python3-fonttools)

with_tests=no
case "${1-}" in
  "") ;;
  --tests) with_tests=yes ;;
  *) echo "usage: $0 [--tests]" >&2; exit 2 ;;
esac
packages=("${build_packages[@]}")
[ $with_tests = no ] || packages+=("${test_packages[@]}")
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
    missing+=("$package")
done
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Locales for the tests: a comma decimal separator, and a double-byte
# encoding for the programs' Japanese texts.
if [ $with_tests = yes ]; then
  have_locales=$(locale -a 2>/dev/null | tr 'A-Z' 'a-z')
  grep -q '^de_de\.utf-\?8$' <<<"$have_locales" ||
    $sudo localedef -i de_DE -f UTF-8 de_DE.UTF-8 || echo "note: could not make de_DE.UTF-8"
  # localedef warns that Shift-JIS is not ASCII-compatible and exits 1, yet
  # makes the locale.
  grep -q '^ja_jp\.sjis$' <<<"$have_locales" ||
    $sudo localedef -i ja_JP -f SHIFT_JIS ja_JP.SJIS 2>/dev/null || true
fi

cmake -S . -B build -DBUILD_TESTING=ON -DCMAKE_INSTALL_PREFIX=/usr > /dev/null
cmake --build build -j "$(nproc)"
