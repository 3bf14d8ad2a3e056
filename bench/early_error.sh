#!/usr/bin/env bash
# selvik on videos that are nothing but sequence headers (a start code
# every 4 bytes, each a group without a picture, which no GOP list holds):
# --repair of a 240 MB DPG2 file and --mux of a 120 MB stream into DPG2
# must stop at the first such group, early, in little memory.  Prints each
# run's time, peak RSS and message.
#   bench/early_error.sh      (build first: scripts/setup.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD:-build}
[ -x /usr/bin/time ] || { apt-get update -qq && apt-get install -y -qq time; }

work=$(mktemp -d "${TMPDIR:-/tmp}/dpgbench-XXXXXX")
trap 'rm -rf "$work"' EXIT
python3 - "$work" tests/data/clip.mp2 <<'PY'
import struct, sys
work, audio_path = sys.argv[1:]
audio = open(audio_path, "rb").read() * 24
codes = b"\x00\x00\x01\xb3" * (1 << 20)  # 4 MiB
with open(f"{work}/codes.m1v", "wb") as out:
    for _ in range(30):
        out.write(codes)
video_size = 60 * len(codes)
header = b"DPG2" + struct.pack("<11i", 1, 24 * 256, 32000, 0, 48, len(audio), 48 + len(audio), video_size,
                                48 + len(audio) + video_size, 0, 3)
with open(f"{work}/codes.dpg", "wb") as out:
    out.write(header + audio)
    for _ in range(60):
        out.write(codes)
open(f"{work}/clip.mp2", "wb").write(audio)
PY
run() {
  local label=$1; shift
  local status=0
  /usr/bin/time -f '%e %M' -o "$work/time" "$@" > /dev/null 2> "$work/err" || status=$?
  read -r seconds rss < <(tail -1 "$work/time")
  printf '%s: exit %d, %.2f s, peak RSS %d KiB (%.1f MiB)\n  %s\n' "$label" "$status" "$seconds" "$rss" \
    "$(echo "$rss / 1024" | bc -l)" "$(grep -v 'ReadData\|WriteData\|^Check' "$work/err" | tail -1)"
}
run "--repair, 240 MB DPG2" $build/bin/selvik --repair "$work/codes.dpg"
run "--mux, 120 MB stream" $build/bin/selvik --mux "$work/codes.m1v" "$work/clip.mp2" -o "$work/out.dpg"
