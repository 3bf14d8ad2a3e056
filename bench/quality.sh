#!/usr/bin/env bash
# Picture quality of selvik's DPG files: SSIM and PSNR (FFmpeg's ssim and
# psnr filters) of the decoded video block against the source scaled the
# same way (to 256x144 inside the 256x192 screen, at the output rate, each
# picture against the source frame closest to its time from the video's
# first frame, as the encoder chooses them), with the video's
# real average rate.  Three sources with motion, detail and noise, made
# here: a 720p 30 fps mosaic (Matroska), an anamorphic 480p pan (MPEG-2,
# 16:9 in 720x480), a 360p pan (H.264 with B-frames).  For each, at 15 and
# 24 fps and 256 kbit/s: one pass, two passes, two passes with
# --bframes 2, and --quality high against normal; then the goal rows:
# two passes without B-pictures above SSIM 0.876 on the 360p pan at
# 300 kbit/s and above 0.936 on the 720p mosaic at 340 kbit/s, at 24 fps,
# at no larger size than asked, next to selvik's one pass and the ffmpeg
# program's own two-pass MPEG-1 at the same rate and settings.
#   bench/quality.sh [SECONDS]      (build first: scripts/setup.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-10}
build=${BUILD:-build}
for program in selvik korvan; do
  [ -x "$build/bin/$program" ] || { echo "no $build/bin/$program" >&2; exit 1; }
done
selvik=$(realpath "$build/bin/selvik")
korvan=$(realpath "$build/bin/korvan")

work=$(mktemp -d "${TMPDIR:-/tmp}/dpgquality-XXXXXX")
trap 'rm -rf "$work"' EXIT
tone=(-f lavfi -i "sine=frequency=330:sample_rate=48000")
# The 720p mosaic: four moving test pictures (turned, recoloured), with grain.
ffmpeg -hide_banner -loglevel error -f lavfi \
  -i "testsrc2=s=640x360:r=30,split=4[a][b][c][d];[b]hflip[b2];[c]vflip,hue=h=90[c2];[d]negate[d2];[a][b2][c2][d2]xstack=inputs=4:layout=0_0|w0_0|0_h0|w0_h0,noise=alls=10:allf=t+u,format=yuv420p" \
  "${tone[@]}" -t "$seconds" -c:v libx264 -preset veryfast -crf 16 -c:a aac -b:a 128k "$work/mosaic720.mkv"
# The anamorphic 480p pan: 720x480 with 32:27 pixels, shown 16:9.
ffmpeg -hide_banner -loglevel error -f lavfi \
  -i "mandelbrot=s=1600x900:r=25,crop=1280:720:x='60+40*t':y='40+12*t',scale=720:480,setsar=32/27,noise=alls=8:allf=t+u,format=yuv420p" \
  "${tone[@]}" -t "$seconds" -c:v mpeg2video -q:v 2 -c:a mp2 -b:a 192k "$work/anamorphic480.mpg"
# The 360p pan with noise: H.264 with B-frames.
ffmpeg -hide_banner -loglevel error -f lavfi \
  -i "mandelbrot=s=1280x720:r=25,crop=640:360:x='100+50*t':y='80+15*t',noise=alls=12:allf=t+u,format=yuv420p" \
  "${tone[@]}" -t "$seconds" -c:v libx264 -preset veryfast -crf 18 -bf 3 -c:a aac -b:a 96k "$work/pan360.mp4"

# Encodes source with the options, and prints the real video rate, SSIM,
# PSNR and the file's size.
measure() {
  local source=$1 fps=$2; shift 2
  local dpg="$work/out.dpg"
  rm -f "$dpg" "$work/out.m1v" "$work/out.mp2" "$work/out.wav"
  "$selvik" "$source" -o "$dpg" --fps "$fps" "$@" --json > "$work/summary.json" 2> /dev/null
  local video_bytes duration
  video_bytes=$(sed -n 's/.*"video_size": *\([0-9]*\).*/\1/p' "$work/summary.json" | head -1)
  duration=$(sed -n 's/.*"duration": *\([0-9.]*\).*/\1/p' "$work/summary.json" | head -1)
  (cd "$work" && "$korvan" out.dpg > /dev/null 2>&1)
  score "$work/out.m1v" "$source" "$fps" "$video_bytes" "$duration" "$(stat -c %s "$dpg")"
}

# The source frames that selvik shows at fps: of the frames of these
# sources (of a constant rate) on their own exact grid from the video's
# first frame, the one closest to each picture's time, the later of two
# equally close.  Frame n is kept when a picture k has n - 1/2 <= k * rate
# / fps < n + 1/2, worked out in whole numbers.  Neither the stored times
# nor the fps filter are used: Matroska keeps times in whole milliseconds,
# and the filter then takes some frames a phase off, counting from the
# file's start, not the video's.  The pictures come out at exactly k / fps,
# with fps as their rate (which an encoder's rate control goes by).
source_frames() {
  local source=$1 fps=$2 rate num den
  rate=$(ffprobe -v error -select_streams v:0 -show_entries stream=r_frame_rate -of csv=p=0 "$source" |
         head -1 | tr -d ',')
  num=${rate%/*} den=${rate#*/}
  echo "select='lt(floor(((2*n-1)*$fps*$den+2*$num-1)/(2*$num))*2*$num,(2*n+1)*$fps*$den)',settb=1/$fps,setpts=N,fps=$fps"
}

# Prints the real rate, SSIM, PSNR and a size for an MPEG-1 video stream of
# the screen (256x192, the picture in its middle 144 lines).  Picture k of
# the stream is compared with source_frames' picture k, paired by number: a
# raw stream's decoded times need not start where the source's do.
score() {
  local stream=$1 source=$2 fps=$3 video_bytes=$4 duration=$5 size=$6 scores
  scores=$(ffmpeg -hide_banner -nostats -i "$stream" -i "$source" -lavfi \
    "[0:v]crop=256:144:0:24,setpts=N/$fps/TB,split[a][b];[1:v]$(source_frames "$source" "$fps"),setpts=N/$fps/TB,scale=256:144:flags=bicubic,format=yuv420p,split[c][d];[a][c]ssim=shortest=1;[b][d]psnr=shortest=1" \
    -f null - 2>&1)
  printf '%8.1f %8s %8s %9s\n' "$(echo "$video_bytes * 8 / $duration / 1000" | bc -l)" \
    "$(sed -n 's/.*SSIM.* All:\([0-9.]*\).*/\1/p' <<< "$scores")" \
    "$(sed -n 's/.*PSNR.* average:\([0-9.inf]*\).*/\1/p' <<< "$scores")" "$size"
}

# The baseline for the goals: the ffmpeg program's own two-pass MPEG-1 at
# the same rate, picture and stream settings as selvik's (the picture fitted
# to 256x144 in the middle of the black 256x192 screen, closed GOPs of 12
# without B-pictures or extra I-pictures, peaks at twice the rate in a
# 40 KiB buffer), measured the same way; the size printed is the stream's.
# source_frames picks the pictures as the comparison does, and they go to
# the encoder as they are: the -r option would pick others, or repeat the
# first picture when the video starts after the file's start, a frame off
# from the source frames they are compared with.
ffmpeg_two_pass() {
  local source=$1 fps=$2 kbps=$3 stream="$work/ffmpeg.m1v" pass pictures
  local settings=(-vf "$(source_frames "$source" "$fps"),scale=256:144:flags=bicubic,pad=256:192:0:24:black,format=yuv420p,setsar=1"
    -fps_mode passthrough -c:v mpeg1video -b:v "${kbps}k" -maxrate "$((2 * kbps))k" -bufsize 327680
    -g 12 -bf 0 -flags +cgop -sc_threshold 1000000000 -passlogfile "$work/ffmpeg2pass")
  rm -f "$stream"
  for pass in 1 2; do
    ffmpeg -hide_banner -loglevel error -y -i "$source" -an "${settings[@]}" -pass "$pass" -f mpeg1video \
      "$([ "$pass" = 1 ] && echo /dev/null || echo "$stream")"
  done
  pictures=$(ffprobe -v error -count_packets -select_streams v:0 -show_entries stream=nb_read_packets \
    -of csv=p=0 "$stream")
  score "$stream" "$source" "$fps" "$(stat -c %s "$stream")" "$(echo "$pictures / $fps" | bc -l)" \
    "$(stat -c %s "$stream")"
}

row() {
  local label=$1 source=$2 fps=$3; shift 3
  printf '%-14s %4s  %-34s' "$label" "$fps" "$*"
  measure "$work/$source" "$fps" "$@"
}

echo "cores: $(nproc), ${seconds} s sources"
printf '%-14s %4s  %-34s%8s %8s %8s %9s\n' source fps options kbit/s SSIM PSNR bytes
for source in mosaic720.mkv anamorphic480.mpg pan360.mp4; do
  for fps in 15 24; do
    row "${source%.*}" "$source" "$fps" --video-kbps 256
    row "${source%.*}" "$source" "$fps" --video-kbps 256 --passes 2
    row "${source%.*}" "$source" "$fps" --video-kbps 256 --passes 2 --bframes 2
    row "${source%.*}" "$source" "$fps" --video-kbps 256 --quality high
    row "${source%.*}" "$source" "$fps" --video-kbps 256 --passes 2 --quality high
  done
done
# One pass at the rate asked for, two passes at the rate one pass really
# reached (the same size), and two passes at the rate asked for.
goal() {
  local label=$1 source=$2 kbps=$3 one real
  one=$(row "$label" "$source" 24 --video-kbps "$kbps")
  echo "$one"
  real=$(awk '{printf "%d", $(NF-3) + 0.5}' <<< "$one")
  row "$label" "$source" 24 --video-kbps "$real" --passes 2
  row "$label" "$source" 24 --video-kbps "$kbps" --passes 2
  printf '%-14s %4s  %-34s' "$label" 24 "ffmpeg two-pass (same rate)"
  ffmpeg_two_pass "$work/$source" 24 "$kbps"
}
echo "goals (24 fps, two passes without B-pictures):"
goal pan360 pan360.mp4 300
echo "  goal: SSIM above 0.876 at no more than 300 kbit/s"
goal mosaic720 mosaic720.mkv 340
echo "  goal: SSIM above 0.936 at no more than 340 kbit/s"
