#!/usr/bin/env bash
# brelund --check on a 1 GiB DPG with a warm cache: the start-code scan's
# throughput against a plain memchr pass over the same bytes (same run), the
# whole check's time, and its peak RSS.
#   bench/check.sh [ROUNDS]      (build first: scripts/setup.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-5}
build=${BUILD:-build}
[ -x /usr/bin/time ] || { apt-get update -qq && apt-get install -y -qq time; }

work=$(mktemp -d "${TMPDIR:-/tmp}/dpgbench-XXXXXX")
trap 'rm -rf "$work"' EXIT
$build/bin/make_sample_dpg "$work/clip.dpg" --version 1 --audio-size $((64 << 20)) \
  --movie-size $(((1 << 30) - (64 << 20) - 40))
cat "$work/clip.dpg" > /dev/null  # warm the cache

$build/bin/scan_speed "$work/clip.dpg" "$rounds"
times=()
for ((i = 0; i < rounds; i++)); do
  /usr/bin/time -f '%e %M' -o "$work/time" $build/bin/brelund --check "$work/clip.dpg" > /dev/null || true
  times+=("$(tail -1 "$work/time")")  # after any "exited with" line
done
printf '%s\n' "${times[@]}" | sort -g | awk -v n="$rounds" '
  {t[NR] = $1; m[NR] = $2} END {
    i = int((n + 1) / 2); printf "brelund --check on 1 GiB: median %.2f s (%.2f GB/s), peak RSS %d KiB\n",
      t[i], 1.073741824 / t[i], m[i] }'
