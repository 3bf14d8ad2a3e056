#!/usr/bin/env bash
# The encoder library against the ffmpeg program with the same codec
# settings, on a 60-second 640x360 30 fps moving test picture with stereo
# 48 kHz sound: median time of interleaved runs, peak RSS, and the PSNR of
# both videos against the source scaled the same way.  Then the whole job,
# video in, checked DPG file out: selvik against the ffmpeg program
# followed by selvik --mux (goal: within 1.1x), and against the ffmpeg
# program alone making the same streams (goal: 0.8x, frames that are
# dropped and referred to by none not decoded); and selvik --jobs 2 on two
# inputs against --jobs 1 (goal: at least 1.7x the throughput), with
# selvik's peak RSS (goal: under 150 MiB).  With a Windows build
# (build-win64/bin/selvik.exe, or WIN_BUILD) and Wine: selvik.exe under Wine
# against selvik on the same source, and Wine's start-up alone.
#   bench/encode.sh [ROUNDS]      (build first: scripts/setup.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-5}
build=${BUILD:-build}
[ -x /usr/bin/time ] || { apt-get update -qq && apt-get install -y -qq time; }
[ -x $build/bin/selvik ] || { echo "no $build/bin/selvik" >&2; exit 1; }
[ -x $build/bin/encode_stream ] || { echo "no $build/bin/encode_stream: FFmpeg's libraries missing?" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/dpgbench-XXXXXX")
trap 'rm -rf "$work"' EXIT
# The source: testsrc2 moves and has detail everywhere; two tones, one a side.
ffmpeg -hide_banner -loglevel error -f lavfi -i testsrc2=s=640x360:r=30:d=60 \
  -f lavfi -i "aevalsrc=0.4*sin(2*PI*440*t)|0.4*sin(2*PI*660*t):s=48000:d=60" \
  -c:v libx264 -preset veryfast -crf 16 -pix_fmt yuv420p -c:a aac -b:a 192k "$work/source.mp4"

# What the encoder does with its defaults (quality normal), as ffmpeg
# options: 24 fps by timestamps, 640x360 fitted to 256x144 on black,
# MPEG-1 at 256 kbit/s (peaks 512, VBV 40 KiB), closed GOPs of 12, no
# B-pictures; Layer II at 32 kHz, 128 kbit/s, stereo.
ffmpeg_encode=(ffmpeg -hide_banner -loglevel error -y -i "$work/source.mp4"
  -vf "fps=24,scale=256:144:flags=bicubic,pad=256:192:0:24:black"
  -c:v mpeg1video -b:v 256k -maxrate 512k -bufsize 327680 -g 12 -bf 0 -flags +cgop
  -sc_threshold 1000000000 -mbd bits -strict unofficial -f mpeg1video "$work/ffmpeg.m1v"
  -map 0:a -ar 32000 -ac 2 -c:a mp2 -b:a 128k -f mp2 "$work/ffmpeg.mp2")
library_encode=($build/bin/encode_stream "$work/source.mp4" "$work/library.m1v" "$work/library.mp2")

now() { date +%s.%N; }
library_times=(); ffmpeg_times=(); library_rss=(); ffmpeg_rss=()
for ((i = 0; i < rounds; i++)); do
  t0=$(now)
  /usr/bin/time -f %M -o "$work/rss" "${library_encode[@]}" > /dev/null
  t1=$(now)
  library_rss+=("$(cat "$work/rss")")
  /usr/bin/time -f %M -o "$work/rss" "${ffmpeg_encode[@]}"
  t2=$(now)
  ffmpeg_rss+=("$(cat "$work/rss")")
  library_times+=("$(echo "$t1 - $t0" | bc -l)")
  ffmpeg_times+=("$(echo "$t2 - $t1" | bc -l)")
done

psnr() {
  ffmpeg -hide_banner -nostats -i "$1" -i "$work/source.mp4" -lavfi \
    "[1:v]fps=24,scale=256:144:flags=bicubic,pad=256:192:0:24:black[ref];[0:v][ref]psnr" -f null - 2>&1 |
    sed -n 's/.*average:\([0-9.inf]*\).*/\1/p'
}
frames() { ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 "$1"; }

median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
l=$(median "${library_times[@]}"); f=$(median "${ffmpeg_times[@]}")
echo "cores: $(nproc), rounds: $rounds"
printf 'library median %.2f s, ffmpeg median %.2f s, ratio %.3f\n' "$l" "$f" "$(echo "$l / $f" | bc -l)"
printf 'peak RSS: library %.1f MiB, ffmpeg %.1f MiB\n' \
  "$(echo "$(median "${library_rss[@]}") / 1024" | bc -l)" "$(echo "$(median "${ffmpeg_rss[@]}") / 1024" | bc -l)"
printf 'pictures: library %s, ffmpeg %s; video bytes: library %s, ffmpeg %s\n' \
  "$(frames "$work/library.m1v")" "$(frames "$work/ffmpeg.m1v")" \
  "$(stat -c %s "$work/library.m1v")" "$(stat -c %s "$work/ffmpeg.m1v")"
cmp -s "$work/library.m1v" "$work/ffmpeg.m1v" && same=yes || same=no
cmp -s "$work/library.mp2" "$work/ffmpeg.mp2" && same_audio=yes || same_audio=no
echo "byte for byte the same: video $same, audio $same_audio"
printf 'PSNR against the scaled source: library %s dB, ffmpeg %s dB\n' \
  "$(psnr "$work/library.m1v")" "$(psnr "$work/ffmpeg.m1v")"

# ---------------------------------------------------------------- selvik
selvik=$build/bin/selvik
selvik_times=(); chain_times=(); selvik_rss=()
for ((i = 0; i < rounds; i++)); do
  t0=$(now)
  /usr/bin/time -f %M -o "$work/rss" "$selvik" "$work/source.mp4" -o "$work/selvik.dpg" > /dev/null 2>&1
  t1=$(now)
  selvik_rss+=("$(cat "$work/rss")")
  "${ffmpeg_encode[@]}"
  "$selvik" --mux "$work/ffmpeg.m1v" "$work/ffmpeg.mp2" -o "$work/chain.dpg" > /dev/null 2>&1
  t2=$(now)
  selvik_times+=("$(echo "$t1 - $t0" | bc -l)")
  chain_times+=("$(echo "$t2 - $t1" | bc -l)")
done
s=$(median "${selvik_times[@]}"); c=$(median "${chain_times[@]}")
printf 'selvik median %.2f s, ffmpeg + selvik --mux median %.2f s, ratio %.3f (goal <= 1.1)\n' \
  "$s" "$c" "$(echo "$s / $c" | bc -l)"
printf 'selvik against the ffmpeg program making the same streams: ratio %.3f (goal <= 0.8)\n' \
  "$(echo "$s / $f" | bc -l)"
printf 'DPG files: selvik %s bytes, ffmpeg + selvik --mux %s bytes\n' \
  "$(stat -c %s "$work/selvik.dpg")" "$(stat -c %s "$work/chain.dpg")"

cp "$work/source.mp4" "$work/second.mp4"
one_times=(); two_times=(); two_rss=()
for ((i = 0; i < rounds; i++)); do
  t0=$(now)
  "$selvik" --jobs 1 "$work/source.mp4" "$work/second.mp4" > /dev/null 2>&1
  t1=$(now)
  /usr/bin/time -f %M -o "$work/rss" "$selvik" --jobs 2 "$work/source.mp4" "$work/second.mp4" > /dev/null 2>&1
  t2=$(now)
  two_rss+=("$(cat "$work/rss")")
  one_times+=("$(echo "$t1 - $t0" | bc -l)")
  two_times+=("$(echo "$t2 - $t1" | bc -l)")
done
o=$(median "${one_times[@]}"); t=$(median "${two_times[@]}")
printf 'two inputs: --jobs 1 median %.2f s, --jobs 2 median %.2f s, throughput ratio %.3f (goal >= 1.7)\n' \
  "$o" "$t" "$(echo "$o / $t" | bc -l)"
printf 'selvik peak RSS: one input %.1f MiB, two jobs %.1f MiB (goal < 150)\n' \
  "$(echo "$(median "${selvik_rss[@]}") / 1024" | bc -l)" "$(echo "$(median "${two_rss[@]}") / 1024" | bc -l)"

# ---------------------------------------------------------------- Windows
win_build=${WIN_BUILD:-build-win64}
wine=/usr/lib/wine/wine64
if [ ! -x "$wine" ] || [ ! -f "$win_build/bin/selvik.exe" ]; then
  echo "selvik.exe under Wine: skipped (no $win_build/bin/selvik.exe or no Wine)"
  exit 0
fi
# A Wine of the benchmark's own, started before the timings.
export WINEPREFIX=$work/wine WINEDEBUG=-all
mkdir -p "$WINEPREFIX"
trap '"$(dirname "$wine")/wineserver" -k > /dev/null 2>&1 || true; rm -rf "$work"' EXIT
"$wine" wineboot --init > /dev/null 2>&1 || true
"$(dirname "$wine")/wineserver" -p > /dev/null 2>&1 || true  # already running after wineboot
"$wine" "$win_build/bin/selvik.exe" --version > /dev/null 2>&1 || true
windows_times=(); start_times=(); linux_times=()
for ((i = 0; i < rounds; i++)); do
  t0=$(now)
  "$wine" "$win_build/bin/selvik.exe" --version > /dev/null 2>&1
  t1=$(now)
  "$wine" "$win_build/bin/selvik.exe" --json "$work/source.mp4" -o "$work/windows.dpg" > /dev/null 2>&1
  t2=$(now)
  "$selvik" "$work/source.mp4" -o "$work/selvik.dpg" > /dev/null 2>&1
  t3=$(now)
  start_times+=("$(echo "$t1 - $t0" | bc -l)")
  windows_times+=("$(echo "$t2 - $t1" | bc -l)")
  linux_times+=("$(echo "$t3 - $t2" | bc -l)")
done
w=$(median "${windows_times[@]}"); l=$(median "${linux_times[@]}"); st=$(median "${start_times[@]}")
printf 'selvik.exe under Wine median %.2f s, selvik median %.2f s, ratio %.3f; Wine start-up alone %.2f s\n' \
  "$w" "$l" "$(echo "$w / $l" | bc -l)" "$st"
cmp -s "$work/windows.dpg" "$work/selvik.dpg" && same=yes || same=no
printf 'DPG files: selvik.exe %s bytes, selvik %s bytes, byte for byte the same: %s\n' \
  "$(stat -c %s "$work/windows.dpg")" "$(stat -c %s "$work/selvik.dpg")" "$same"
