#!/usr/bin/env bash
# brelund --check on 1 GiB DPG files with a warm cache: the start-code scan's
# throughput against a plain memchr pass over the same bytes (same run), the
# whole check's time, and its peak RSS.  Two files: a sample whose video is
# ordinary bytes, and a crafted one whose video is nothing but sequence
# headers with an empty GOP list (a start code every 4 bytes, each one a
# group that the list misses): memory must stay small all the same.
#   bench/check.sh [ROUNDS]      (build first: scripts/setup.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-5}
build=${BUILD:-build}
[ -x /usr/bin/time ] || { apt-get update -qq && apt-get install -y -qq time; }

work=$(mktemp -d "${TMPDIR:-/tmp}/dpgbench-XXXXXX")
trap 'rm -rf "$work"' EXIT

# Median time and peak RSS of brelund --check over the rounds.
time_check() {
  local file=$1 label=$2 times=()
  for ((i = 0; i < rounds; i++)); do
    /usr/bin/time -f '%e %M' -o "$work/time" $build/bin/brelund --check "$file" > /dev/null || true
    times+=("$(tail -1 "$work/time")")  # after any "exited with" line
  done
  printf '%s\n' "${times[@]}" | sort -g | awk -v n="$rounds" -v label="$label" '
    {t[NR] = $1; m[NR] = $2} END {
      i = int((n + 1) / 2); printf "brelund --check on 1 GiB (%s): median %.2f s (%.2f GB/s), peak RSS %d KiB\n",
        label, t[i], 1.073741824 / t[i], m[i] }'
}

$build/bin/make_sample_dpg "$work/clip.dpg" --version 1 --audio-size $((64 << 20)) \
  --movie-size $(((1 << 30) - (64 << 20) - 40))
cat "$work/clip.dpg" > /dev/null  # warm the cache
echo "== a sample video"
$build/bin/scan_speed "$work/clip.dpg" "$rounds"
time_check "$work/clip.dpg" sample
rm "$work/clip.dpg"

$build/bin/make_sample_dpg "$work/codes.dpg" --version 2 --audio-size 0 --gop-size 0 \
  --movie-size $(((1 << 30) - 48)) --movie-fill sequence-headers
cat "$work/codes.dpg" > /dev/null
echo "== a video of sequence headers only"
$build/bin/scan_speed "$work/codes.dpg" "$rounds"
time_check "$work/codes.dpg" "sequence headers"
