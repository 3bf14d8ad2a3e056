#!/usr/bin/env bash
# Installs what building needs on a fresh machine, builds, and splits FILE,
# a path taken from the folder you are in; with no file named, splits a
# small sample DPG made in the repository's sample/.  Then says where the
# two outputs are.
#   scripts/korvan.sh [FILE.dpg]
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
(cd "$repo" && scripts/setup.sh > /dev/null)
bin=$repo/build/bin

if (($# == 0)); then
  mkdir -p "$repo/sample"
  "$bin/make_sample_dpg" "$repo/sample/sample.dpg" --version 1 --audio-size 4000 \
    --movie-size 20000
  set -- "$repo/sample/sample.dpg"
  echo "Splitting the sample $1"
fi
# Options, more than one name, or a name that korvan will ask about: korvan
# alone says what happens.
if (($# != 1)) || [[ $1 == -* ]] || [ ! -f "$1" ]; then exec "$bin/korvan" "$@"; fi

file=$1
"$bin/korvan" "$file"
# The outputs lie beside the input, named by its name without the extension;
# the audio is .wav when the header gives a channel count.
[[ $file == /* ]] || file=$PWD/$file
name=${file##*/}
base=${file%/*}/${name%.*}
channels=$("$bin/brelund" --json "$file" | sed -n 's/.*"sound_channels": \([0-9]*\).*/\1/p')
audio=$base.mp2
[ "${channels:-0}" = 0 ] || audio=$base.wav
echo "Audio: $audio"
echo "Video: $base.m1v"
