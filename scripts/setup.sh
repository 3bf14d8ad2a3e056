#!/usr/bin/env bash
# Installs what the build and the tests need (Debian packages), then
# configures and builds into build/.  Safe to run again: it installs only
# what is missing and rebuilds only what changed.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(cmake g++ make libgtest-dev locales nlohmann-json3-dev
  # the sanitizer build and the fuzz targets
  clang libclang-rt-14-dev
  # the desktop widget set, and a font for the Japanese texts
  qt6-base-dev libxcb1-dev fonts-ipafont-gothic
  # the end-to-end test in a real window
  xvfb openbox xdotool wmctrl
  # checks of the installed desktop files, and the Debian packages
  desktop-file-utils shared-mime-info libxml2-utils man-db dpkg-dev lintian
  # the Windows programs: cross-built, with GoogleTest from source, run
  # under Wine; screenshots of their windows
  g++-mingw-w64-x86-64-posix googletest wine64 imagemagick
  # the encoder: FFmpeg's libraries; the ffmpeg program makes the tests'
  # sources and is the benchmark's yardstick
  pkg-config libavformat-dev libavcodec-dev libswscale-dev libswresample-dev libavutil-dev ffmpeg time)
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
    missing+=("$package")
done
if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "Installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Locales for the tests: a comma decimal separator, and a double-byte
# encoding for the programs' Japanese texts.
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
have_locales=$(locale -a 2>/dev/null | tr 'A-Z' 'a-z')
grep -q '^de_de\.utf-\?8$' <<<"$have_locales" ||
  $sudo localedef -i de_DE -f UTF-8 de_DE.UTF-8 || echo "note: could not make de_DE.UTF-8"
# localedef warns that Shift-JIS is not ASCII-compatible and exits 1, yet
# makes the locale.
grep -q '^ja_jp\.sjis$' <<<"$have_locales" ||
  $sudo localedef -i ja_JP -f SHIFT_JIS ja_JP.SJIS 2>/dev/null || true

cmake -S . -B build -DBUILD_TESTING=ON -DCMAKE_INSTALL_PREFIX=/usr > /dev/null
cmake --build build -j "$(nproc)"
