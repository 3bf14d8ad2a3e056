#!/usr/bin/env bash
# Sets everything up on a fresh machine, builds, and splits FILE.dpg; with no
# file named, splits a small sample DPG made in sample/.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh > /dev/null
if (($# == 0)); then
  mkdir -p sample
  build/bin/make_sample_dpg sample/sample.dpg --version 1 --audio-size 4000 --movie-size 20000
  set -- sample/sample.dpg
  echo "Splitting the sample $1"
fi
exec build/bin/korvan "$@"
