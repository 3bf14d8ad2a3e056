#!/usr/bin/env bash
# Sets everything up on a fresh machine, builds, and runs all tests: first
# the sanitizer build (AddressSanitizer and UndefinedBehaviorSanitizer, with
# clang) with the fuzz targets for a short time each, then the Windows
# build under Wine, then the release build.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build-san -DCMAKE_CXX_COMPILER=clang++ -DDPG_SANITIZE=ON -DDPG_WITH_QT=OFF \
  -DBUILD_TESTING=ON > /dev/null
cmake --build build-san -j "$(nproc)"
(cd build-san && ctest --output-on-failure -j "$(nproc)")

cmake -S . -B build-win64 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DBUILD_TESTING=ON \
  > /dev/null
cmake --build build-win64 -j "$(nproc)"
# The tests' own Wine prefix, the one their CMake registration names: the
# user's Wine and its programs are never touched.  A Wine server that
# outlives the tests, and Wine's first start (its prefix) and services made
# outside ctest: otherwise they inherit ctest's pipes and it waits on them.
# The server and all it started are stopped at the end.
export WINEDEBUG=-all WINEPREFIX="$PWD/build-win64/wine-prefix"
trap '/usr/lib/wine/wineserver -k > /dev/null 2>&1 || true' EXIT
mkdir -p "$WINEPREFIX"
/usr/lib/wine/wine64 wineboot --init > /dev/null 2>&1 || true
/usr/lib/wine/wineserver -k > /dev/null 2>&1 || true
/usr/lib/wine/wineserver -w > /dev/null 2>&1 || true
/usr/lib/wine/wineserver -p > /dev/null 2>&1
/usr/lib/wine/wine64 cmd /c exit > /dev/null 2>&1 || true
(cd build-win64 && ctest --output-on-failure -j "$(nproc)")

cd build
ctest --output-on-failure -j "$(nproc)"
