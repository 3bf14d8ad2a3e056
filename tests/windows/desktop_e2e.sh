#!/usr/bin/env bash
# Runs korvan.exe and brelund.exe (and, when selvik.exe has the encoder,
# selvik.exe with a video) under Wine in real windows (Xvfb with a window
# manager) and drives them as a user would: xdotool types, and
# window_probe.exe reads what the windows show.  Screenshots of the windows
# are left in BUILD_DIR.
#   desktop_e2e.sh BINDIR BUILD_DIR [ENCODER: ON|OFF]
set -euo pipefail
bin=$1 build=$2 encoder=${3:-OFF}
wine=${WINE:-/usr/lib/wine/wine64}
WINE_TOOLS=xdotool WINE_PREFIX="$(cd "$build" && pwd)/wine-desktop"
source "$(dirname "$0")/../support/wine_desktop.sh"
# Wine's dialog and message font (Tahoma, which "MS Shell Dlg" stands for)
# has no Japanese glyphs: the characters it lacks are drawn from IPA Gothic,
# as Windows links its own fonts.
"$wine" reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink' \
  /v Tahoma /t REG_MULTI_SZ /d "ipag.ttf,IPAGothic" /f </dev/null >/dev/null 2>&1 || true

screenshot() { command -v import >/dev/null && import -window root "$build/$1" || true; }
# The Windows name of a path: Wine shows the root as drive Z:.
windows_path() { local p=${1//\//\\}; echo "Z:$p"; }
run() { "$wine" "$bin/$1.exe" "${@:2}" </dev/null >/dev/null 2>&1; }
# The attribute letters attrib shows for a file: "A" for a plain one.
attributes() {
  "$wine" cmd /c attrib "$(windows_path "$1")" </dev/null 2>/dev/null | cut -c1-12 | tr -d ' \r'
}
# Starts a program in the background, its pid in started; whatever the
# script's end, it is stopped then, and it holds none of the test's pipes.
start() {
  "$wine" "$bin/$1.exe" "${@:2}" </dev/null >/dev/null 2>&1 &
  started=$!
  pids+=($started)
}
wait_for() {  # wait_for PID: sets status to its exit status, or "timeout"
  status=0
  timeout 30 tail --pid="$1" -f /dev/null || { status=timeout; return; }
  wait "$1" || status=$?
}

run make_sample_dpg "$(windows_path "$work/clip.dpg")" --movie-size 300000
check "the sample was made" yes "$([ -s "$work/clip.dpg" ] && echo yes || echo no)"

# 1. korvan.exe splits a file in its caption-bar window and ends by itself.
status=0; timeout 60 "$wine" "$bin/korvan.exe" "$(windows_path "$work/clip.dpg")" \
  </dev/null >/dev/null 2>&1 || status=$?
check "korvan.exe splits and ends with status 0" 0 "$status"
check "the audio block is exact" yes \
  "$(cmp -s <(tail -c +41 "$work/clip.dpg" | head -c 1000) "$work/clip.mp2" && echo yes || echo no)"
check "the video block is exact" yes \
  "$(cmp -s <(tail -c +1041 "$work/clip.dpg" | head -c 300000) "$work/clip.m1v" && echo yes || echo no)"
check "the outputs are plain files, not hidden" "A A" \
  "$(attributes "$work/clip.mp2") $(attributes "$work/clip.m1v")"

# 2. Without a file its dialog asks, found by its title, in the folder it
# was started in, which lists a Japanese name; Escape cancels.
cp "$work/clip.dpg" "$work/動画クリップ.dpg"
cd "$work"
start korvan
cd - >/dev/null
korvan=$started
dialog=$(find_window "変換するDPGファイルを指定して下さい。")
check "korvan.exe's dialog appears" yes "$([ -n "$dialog" ] && echo yes || echo no)"
check "the dialog's font draws Japanese names" drawn "$("$wine" "$bin/window_probe.exe" glyphs \
  "変換するDPGファイルを指定して下さい。" "動画クリップ" 2>/dev/null | tr -d '\r')"
sleep 1
screenshot windows-korvan-dialog.png
[ -n "$dialog" ] && xdotool windowactivate --sync "$dialog" key --clearmodifiers Escape
wait_for $korvan
check "korvan.exe ends after Escape with status 0" 0 "$status"

# 3. An unsupported file: the message box, captioned with the title.
printf 'DPG3%060d' 0 > "$work/v3.dpg"
start korvan "$(windows_path "$work/v3.dpg")"
korvan=$started
find_window "tesmal.exe for DPG0/1/2" >/dev/null
sleep 1
screenshot windows-korvan-message.png
check "the message box's font draws its Japanese text" drawn "$("$wine" "$bin/window_probe.exe" \
  glyphs "tesmal.exe for DPG0/1/2" "対応していないバージョンです。" 2>/dev/null | tr -d '\r')"
check "the message box says the version is not supported" "対応していないバージョンです。" \
  "$("$wine" "$bin/window_probe.exe" box "tesmal.exe for DPG0/1/2" 2>/dev/null | tr -d '\r')"
wait_for $korvan
check "korvan.exe ends with status 1" 1 "$status"

# 4. brelund.exe shows the report in its memo until its window is closed.
start brelund "$(windows_path "$work/clip.dpg")"
brelund=$started
find_window "brelund.exe for DPG0/1/2" >/dev/null
sleep 1
screenshot windows-brelund.png
report=$("$wine" "$bin/window_probe.exe" text "brelund.exe for DPG0/1/2" 2>/dev/null)
check "the memo starts with the file's name" "DPGFilename=clip.dpg" "$(head -1 <<<"$report" | tr -d '\r')"
check "the memo shows the version" yes "$(grep -q '^HeaderID:DPG1' <<<"$report" && echo yes || echo no)"
check "the memo's lines end in CR LF" 13 "$(grep -c $'\r$' <<<"$report")"
check "brelund.exe is still running" yes "$(kill -0 $brelund 2>/dev/null && echo yes || echo no)"
"$wine" "$bin/window_probe.exe" close "brelund.exe for DPG0/1/2" >/dev/null 2>&1
wait_for $brelund
check "brelund.exe ends when its window is closed, with status 0" 0 "$status"

# 5. Closing brelund.exe's taskbar entry closes it too.
start brelund "$(windows_path "$work/clip.dpg")"
brelund=$started
find_window "brelund.exe for DPG0/1/2" >/dev/null
"$wine" "$bin/window_probe.exe" taskbar-close "brelund.exe for DPG0/1/2" >/dev/null 2>&1
wait_for $brelund
check "brelund.exe ends when its taskbar entry is closed, with status 0" 0 "$status"

# 6. selvik.exe given a video, as when one is dropped on it: its caption
# shows the percentage encoded, and a message box names the output.
if [ "$encoder" = ON ]; then
  ffmpeg -loglevel error -y -f lavfi -i testsrc=s=640x480:r=25:d=60 -f lavfi -i sine=d=60 \
    -c:v libx264 -preset ultrafast -c:a aac "$work/film.mp4"
  start selvik "$(windows_path "$work/film.mp4")"
  selvik=$started
  progress=$(find_window "^Encode\. [0-9]+%$")
  check "selvik.exe's caption shows the percentage encoded" yes \
    "$([ -n "$progress" ] && echo yes || echo no)"
  screenshot windows-selvik-encode.png
  message=$("$wine" "$bin/window_probe.exe" box "selvik for DPG0-4" 2>/dev/null | tr -d '\r')
  check "selvik.exe's message box names the output" yes \
    "$(grep -qE '^Wrote .*film\.dpg \([0-9]+ bytes\): [0-9]+ frames\.$' <<<"$message" && echo yes || echo no)"
  wait_for $selvik
  check "selvik.exe ends with status 0" 0 "$status"
  "$wine" "$bin/brelund.exe" --check "$(windows_path "$work/film.dpg")" </dev/null >/dev/null 2>&1 &&
    status=0 || status=$?
  check "the DPG file it wrote checks clean" 0 "$status"
fi

echo "$failures failed"
[ $failures -eq 0 ]
