#!/usr/bin/env bash
# Start-up time and peak RSS of the programs: on the console, and on the
# desktop path (offscreen, and under Xvfb when it is installed).  korvan
# splits a small sample and ends by itself, so a run is start to end.
# selvik's start on the console, as in --mux and --repair, which load no
# encoder: its --version.
#   [BIN=build/bin] bench/startup.sh [RUNS]      (build first: scripts/setup.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-200}
bin=${BIN:-build/bin}
work=$(mktemp -d)
pids=()
trap 'kill "${pids[@]}" 2>/dev/null || true; rm -rf "$work"' EXIT
build/bin/make_sample_dpg "$work/clip.dpg"

measure() {  # measure LABEL [NAME=value | -u NAME]... PROGRAM ARGS... (as env takes them)
  local label=$1; shift
  local start end
  start=$(date +%s%N)
  for ((i = 0; i < runs; i++)); do env "$@" >/dev/null 2>&1; done
  end=$(date +%s%N)
  /usr/bin/time -f %M -o "$work/rss" env "$@" >/dev/null 2>&1
  printf '%-22s %7.2f ms per run, peak RSS %6d KiB\n' "$label" \
    "$(echo "($end - $start) / $runs / 1000000" | bc -l)" "$(cat "$work/rss")"
}

console="-u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM"
measure console $console $bin/korvan "$work/clip.dpg"
measure "desktop (offscreen)" -u DISPLAY QT_QPA_PLATFORM=offscreen $bin/korvan "$work/clip.dpg"
if command -v Xvfb >/dev/null; then
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
  pids+=($!)
  for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
  measure "desktop (Xvfb)" -u QT_QPA_PLATFORM DISPLAY=":$(cat "$work/display")" $bin/korvan "$work/clip.dpg"
fi
measure "selvik (console)" $console $bin/selvik --version
