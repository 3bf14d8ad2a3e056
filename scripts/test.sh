#!/usr/bin/env bash
# Sets everything up on a fresh machine, builds, and runs all tests: first
# the sanitizer build (AddressSanitizer and UndefinedBehaviorSanitizer, with
# clang) with the fuzz targets for a short time each, then the Windows
# build under Wine, then the release build.  Ends with one line for all
# three, "N passed, N failed, N skipped", and fails when any test failed.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --tests

status=0 passed=0 failed=0 skipped=0
# The first value of a count attribute in a JUnit report (its test suite's).
junit_count() { grep -o "$1=\"[0-9]*\"" "$2" | head -1 | tr -dc 0-9; }
run_tests() {  # run_tests BUILD_DIR: its tests, counted for the last line
  local report=$PWD/$1/ctest-junit.xml
  rm -f "$report"
  (cd "$1" && ctest --output-on-failure -j "$(nproc)" --output-junit "$report") || status=1
  if [ ! -s "$report" ]; then
    echo "no test report from $1"; status=1 failed=$((failed + 1)); return
  fi
  local tests fails skips
  tests=$(junit_count tests "$report") fails=$(junit_count failures "$report")
  skips=$(($(junit_count skipped "$report") + $(junit_count disabled "$report")))
  passed=$((passed + tests - fails - skips)) failed=$((failed + fails))
  skipped=$((skipped + skips))
}

cmake -S . -B build-san -DCMAKE_CXX_COMPILER=clang++ -DDPG_SANITIZE=ON -DDPG_WITH_QT=OFF \
  -DBUILD_TESTING=ON > /dev/null
cmake --build build-san -j "$(nproc)"
run_tests build-san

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
run_tests build-win64

run_tests build
echo "$passed passed, $failed failed, $skipped skipped"
exit $status
