#!/usr/bin/env bash
# Runs korvan and brelund in real windows under Xvfb with a window manager,
# and drives them as a user would with xdotool and wmctrl.
#   desktop_e2e.sh BINDIR SAMPLE_MAKER [SCREENSHOT.png]
set -euo pipefail
bin=$1 make_sample=$2 screenshot=${3:-}
for tool in Xvfb openbox xdotool wmctrl; do
  command -v $tool >/dev/null || { echo "missing $tool (scripts/setup.sh --tests installs it)"; exit 1; }
done
export LC_ALL=C.UTF-8
unset WAYLAND_DISPLAY QT_QPA_PLATFORM

source "$(dirname "$0")/../support/desktop_session.sh"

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
