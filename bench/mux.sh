#!/usr/bin/env bash
# Joins 1 GiB of MPEG streams with selvik --mux, and repairs a 1 GiB DPG
# file with a wrong frame count with selvik --repair; each against cat of
# the same bytes into a file, in turn.  Prints the median time ratios and
# selvik's peak RSS.  Each timed command starts after a sync, so that none
# pays for the write-back of the one before.
#   bench/mux.sh [ROUNDS]      (build first: scripts/setup.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-5}
build=${BUILD:-build}  # another build tree, to compare
[ -x /usr/bin/time ] || { apt-get update -qq && apt-get install -y -qq time; }

work=$(mktemp -d "${TMPDIR:-/tmp}/dpgbench-XXXXXX")
trap 'rm -rf "$work"' EXIT
# The test clip's streams repeated: about 1 GiB of video, 16 MiB of audio.
python3 - "$work" tests/data/clip.m1v tests/data/clip.mp2 <<'PY'
import sys
work, video, audio = sys.argv[1:]
for source, target, size in ((video, "big.m1v", (1 << 30) - (16 << 20)), (audio, "big.mp2", 16 << 20)):
    data = open(source, "rb").read()
    with open(f"{work}/{target}", "wb") as out:
        chunk = data * max(1, (8 << 20) // len(data))
        written = 0
        while written + len(chunk) <= size:
            out.write(chunk); written += len(chunk)
        out.write(data * ((size - written) // len(data)))
PY
$build/bin/selvik --mux "$work/big.m1v" "$work/big.mp2" -o "$work/broken.dpg" 2>/dev/null >/dev/null
printf '\xfe\xff\x00\x00' | dd of="$work/broken.dpg" bs=1 seek=4 conv=notrunc status=none

now() { date +%s.%N; }
mux_times=(); mux_cat=(); repair_times=(); repair_cat=(); rss=()
for ((i = 0; i < rounds; i++)); do
  rm -f "$work"/out.dpg "$work"/cat.* "$work"/broken.fixed.dpg
  sync
  t0=$(now)
  /usr/bin/time -f %M -o "$work/rss.mux" $build/bin/selvik --mux "$work/big.m1v" "$work/big.mp2" \
    -o "$work/out.dpg" >/dev/null 2>&1
  t1=$(now)
  sync
  t1b=$(now)
  cat "$work/big.mp2" "$work/big.m1v" > "$work/cat.mux"
  t2=$(now)
  sync
  t2b=$(now)
  /usr/bin/time -f %M -o "$work/rss.repair" $build/bin/selvik --repair "$work/broken.dpg" >/dev/null 2>&1
  t3=$(now)
  sync
  t3b=$(now)
  cat "$work/broken.dpg" > "$work/cat.repair"
  t4=$(now)
  [ "$(stat -c %s "$work/broken.fixed.dpg")" = "$(stat -c %s "$work/broken.dpg")" ] ||
    { echo "the repaired file has another size" >&2; exit 1; }
  mux_times+=("$(echo "$t1 - $t0" | bc -l)"); mux_cat+=("$(echo "$t2 - $t1b" | bc -l)")
  repair_times+=("$(echo "$t3 - $t2b" | bc -l)"); repair_cat+=("$(echo "$t4 - $t3b" | bc -l)")
  rss+=("$(cat "$work/rss.mux")" "$(cat "$work/rss.repair")")
done

median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
max() { printf '%s\n' "$@" | sort -g | tail -n 1; }
m=$(median "${mux_times[@]}"); mc=$(median "${mux_cat[@]}")
r=$(median "${repair_times[@]}"); rc=$(median "${repair_cat[@]}")
printf 'mux    median %.3f s, cat median %.3f s, ratio %.3f\n' "$m" "$mc" "$(echo "$m / $mc" | bc -l)"
printf 'repair median %.3f s, cat median %.3f s, ratio %.3f\n' "$r" "$rc" "$(echo "$r / $rc" | bc -l)"
p=$(max "${rss[@]}")
printf 'selvik peak RSS %d KiB (%.1f MiB)\n' "$p" "$(echo "$p / 1024" | bc -l)"
