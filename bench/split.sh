#!/usr/bin/env bash
# Splits a 1 GiB DPG with korvan and copies the same two ranges with dd, in
# turn, and prints the median time ratio korvan/dd and korvan's peak RSS.
#   bench/split.sh [ROUNDS]      (build first: scripts/setup.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-7}
build=${BUILD:-build}  # another build tree, to compare
[ -x /usr/bin/time ] || { apt-get update -qq && apt-get install -y -qq time; }

work=$(mktemp -d "${TMPDIR:-/tmp}/dpgbench-XXXXXX")
trap 'rm -rf "$work"' EXIT
audio=$((64 << 20)); movie=$(((1 << 30) - (64 << 20) - 40))
$build/bin/make_sample_dpg "$work/clip.dpg" --version 1 --audio-size $audio --movie-size $movie
audio_start=40; movie_start=$((40 + audio))

now() { date +%s.%N; }
korvan_times=(); dd_times=(); rss=()
for ((i = 0; i < rounds; i++)); do
  rm -f "$work"/clip.mp2 "$work"/clip.m1v "$work"/dd.*
  t0=$(now)
  /usr/bin/time -f %M -o "$work/rss" $build/bin/korvan "$work/clip.dpg" 2>/dev/null
  t1=$(now)
  dd if="$work/clip.dpg" of="$work/dd.mp2" bs=1M iflag=skip_bytes,count_bytes \
     skip=$audio_start count=$audio status=none
  dd if="$work/clip.dpg" of="$work/dd.m1v" bs=1M iflag=skip_bytes,count_bytes \
     skip=$movie_start count=$movie status=none
  t2=$(now)
  cmp -s "$work/clip.m1v" "$work/dd.m1v" && cmp -s "$work/clip.mp2" "$work/dd.mp2" ||
    { echo "outputs differ from dd's" >&2; exit 1; }
  korvan_times+=("$(echo "$t1 - $t0" | bc -l)")
  dd_times+=("$(echo "$t2 - $t1" | bc -l)")
  rss+=("$(cat "$work/rss")")
done

median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
k=$(median "${korvan_times[@]}"); d=$(median "${dd_times[@]}"); r=$(median "${rss[@]}")
printf 'korvan median %.3f s, dd median %.3f s, ratio %.3f\n' "$k" "$d" "$(echo "$k / $d" | bc -l)"
printf 'korvan peak RSS %d KiB (%.1f MiB)\n' "$r" "$(echo "$r / 1024" | bc -l)"
