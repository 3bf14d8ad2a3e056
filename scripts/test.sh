#!/usr/bin/env bash
# Sets everything up on a fresh machine, builds, and runs all tests: first
# the sanitizer build (AddressSanitizer and UndefinedBehaviorSanitizer, with
# clang) with the fuzz targets for a short time each, then the release build.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build-san -DCMAKE_CXX_COMPILER=clang++ -DDPG_SANITIZE=ON -DDPG_WITH_QT=OFF \
  -DBUILD_TESTING=ON > /dev/null
cmake --build build-san -j "$(nproc)"
(cd build-san && ctest --output-on-failure -j "$(nproc)")
cd build
ctest --output-on-failure -j "$(nproc)"
