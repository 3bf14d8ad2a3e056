#!/usr/bin/env bash
# Runs korvan and brelund in real windows under Xvfb with a window manager,
# and drives them as a user would with xdotool and wmctrl.
#   desktop_e2e.sh BINDIR SAMPLE_MAKER [SCREENSHOT.png]
set -euo pipefail
bin=$1 make_sample=$2 screenshot=${3:-}
for tool in Xvfb openbox xdotool wmctrl; do
  command -v $tool >/dev/null || { echo "missing $tool (scripts/setup.sh installs it)"; exit 1; }
done
export LC_ALL=C.UTF-8
unset WAYLAND_DISPLAY QT_QPA_PLATFORM

work=$(mktemp -d)
pids=()
cleanup() { kill "${pids[@]}" 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT

# Xvfb picks a free display and tells its number.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
export DISPLAY=":$(cat "$work/display")"
openbox >/dev/null 2>&1 &
pids+=($!)
sleep 0.5

failures=0
check() {  # check DESCRIPTION EXPECTED ACTUAL
  if [ "$2" = "$3" ]; then echo "ok   $1"; else echo "FAIL $1: expected '$2', got '$3'"; failures=$((failures + 1)); fi
}
# Waits for a window whose name matches, and prints its id.
find_window() { timeout 15 xdotool search --sync --onlyvisible --name "$1" | head -1; }

# 1. korvan without a file: its dialog asks; Escape cancels; it ends with 0.
"$bin/korvan" 2>/dev/null &
korvan=$!
dialog=$(find_window "変換するDPGファイル")
check "korvan's dialog appears" yes "$([ -n "$dialog" ] && echo yes || echo no)"
[ -n "$screenshot" ] && command -v import >/dev/null && import -window root "$screenshot" || true
xdotool windowactivate --sync "$dialog" key --clearmodifiers Escape
status=0; timeout 15 tail --pid=$korvan -f /dev/null || status=timeout
wait $korvan || status=$?
check "korvan ends after Cancel with status 0" 0 "$status"

# 2. korvan splits a file in its caption-bar window and ends by itself.
"$make_sample" "$work/clip.dpg" --movie-size 300000
status=0; timeout 30 "$bin/korvan" "$work/clip.dpg" 2>/dev/null || status=$?
check "korvan splits and ends with status 0" 0 "$status"
check "the video block is complete" 300000 "$(stat -c %s "$work/clip.m1v" 2>/dev/null || echo none)"

# 3. brelund shows its window until the user closes it.
"$bin/brelund" "$work/clip.dpg" 2>/dev/null &
brelund=$!
window=$(find_window "brelund.exe for DPG0/1/2")
check "brelund's window appears" yes "$([ -n "$window" ] && echo yes || echo no)"
sleep 0.3
check "brelund is still running" yes "$(kill -0 $brelund 2>/dev/null && echo yes || echo no)"
wmctrl -i -c "$window"
status=0; timeout 15 tail --pid=$brelund -f /dev/null || status=timeout
wait $brelund || status=$?
check "brelund ends when its window is closed, with status 0" 0 "$status"

echo "$((7 - failures)) passed, $failures failed"
[ $failures -eq 0 ]
