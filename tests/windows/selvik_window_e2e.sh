#!/usr/bin/env bash
# selvik.exe's converter window under Wine, on a desktop of the test's own,
# with real videos made by the ffmpeg program: `selvik.exe --window` queues
# them, Enter converts, the rows and the summary line are read back with
# window_probe.exe, the outputs are checked by brelund.exe; Cancel stops a
# long job leaving nothing behind, and so does closing the window during
# one, once its question is answered Yes (No keeps it running); selvik.exe
# alone opens the window; a settings file that can't be written is one
# error box, and a queued file that an output would replace is refused.  A screenshot is left in BUILD_DIR/screenshots.
#   selvik_window_e2e.sh BINDIR BUILD_DIR
set -euo pipefail
bin=$(cd "$1" && pwd) build=$(cd "$2" && pwd)
wine=${WINE:-/usr/lib/wine/wine64}
WINE_TOOLS="xdotool ffmpeg" WINE_PREFIX=$build/wine-desktop
source "$(dirname "$0")/../support/wine_desktop.sh"
use_proportional_message_font

title="selvik for DPG0-4"
tab=$'\t'
probe() { "$wine" "$bin/window_probe.exe" "$@" 2>/dev/null | tr -d '\r'; }
yes_no() { "$@" && echo yes || echo no; }
# The rows with sizes, which vary with the encoders' versions, as SIZE.
rows() { probe rows "$title" | sed -E 's/[0-9.]+ (kB|MB|bytes?)/SIZE/g'; }
statics() { probe statics "$title"; }
summary() { statics | grep -E '(converted|Cancelled)' || true; }
# Waits up to $2 s (default 30) for command $1's output to match regex $3.
wait_output() {
  local output=""
  for _ in $(seq $((${2:-30} * 2))); do
    output=$($1)
    grep -qE -- "$3" <<<"$output" && break
    sleep 0.5
  done
  echo "$output"
}
temporaries() { ls -A "$1" | grep -E '^\.selvik-.*\.tmp$' | xargs; }
# Starts selvik.exe in the folder given, in the background: its pid in started.
start_selvik() {
  (cd "$1" && exec "$wine" "$bin/selvik.exe" "${@:2}" </dev/null >/dev/null 2>&1) &
  started=$!
  pids+=($started)
}
# Waits for selvik.exe (pid $1) to end: its exit status in status.
wait_selvik() {
  status=0
  timeout 30 tail --pid="$1" -f /dev/null && wait "$1" || status=$?
}
# Asks the window to close and waits for selvik.exe to end.
close_selvik() {
  probe close "$title" >/dev/null
  wait_selvik "$1"
}
# The first row's progress, as a number (or nothing when it shows none).
percent() { rows | grep -oE "${tab}[0-9]+%" | tr -dc 0-9 || true; }
# Waits up to $1 s for the first row's progress to pass $2: yes or no.
progress_passes() {
  local until=$((SECONDS + $1))
  while [ $SECONDS -lt $until ]; do
    [ "$(percent)" -gt "$2" ] 2>/dev/null && { echo yes; return; }
    sleep 0.5
  done
  echo no
}
# The converter window's id, once it is shown (or nothing): of the windows
# with its title, the largest, as Wine shows a 1x1 one of the same name.
converter_window() {
  [ -n "$(find_window "^$title\$")" ] || return 0
  local id
  for id in $(xdotool search --onlyvisible --name "^$title\$" 2>/dev/null); do
    xdotool getwindowgeometry --shell "$id" 2>/dev/null |
      awk -F= -v id="$id" '/^WIDTH/ {w = $2} /^HEIGHT/ {h = $2} END {print w * h, id}'
  done | sort -n | tail -1 | cut -d' ' -f2
}
press() { xdotool windowactivate --sync "$1" key --clearmodifiers "$2"; }

# The settings start as the console's defaults.
rm -f "$WINEPREFIX"/drive_c/users/*/AppData/Roaming/holmvik/selvik.ini

videos=$work/videos
mkdir "$videos"
picture=(-f lavfi -i testsrc=s=320x240:r=25:d=2 -f lavfi -i sine=d=2)
ffmpeg -loglevel error -y "${picture[@]}" -c:v libx264 -preset ultrafast -c:a aac "$videos/a.mp4"
ffmpeg -loglevel error -y "${picture[@]}" -c:v libx264 -preset ultrafast -c:a libopus "$videos/b.mkv"
head -c 20000 /dev/urandom >"$videos/c.mp4"

# 1. Three files queued, nothing started; Enter converts them.
start_selvik "$videos" --window a.mp4 b.mkv c.mp4
selvik=$started
window=$(converter_window)
check "the window appears" yes "$(yes_no test -n "$window")"
[ -n "$window" ] || exit 1
check "three rows: names, what the videos are, waiting" \
  "a.mp4${tab}0:02  320x240  25 fps  SIZE${tab}Waiting
b.mkv${tab}0:02  320x240  25 fps  SIZE${tab}Waiting
c.mp4${tab}SIZE${tab}Waiting" "$(wait_output rows 30 '^b\.mkv.*fps')"
check "nothing is converted before Convert" "a.mp4 b.mkv c.mp4" "$(ls -A "$videos" | xargs)"

press "$window" Return
check "the summary line" "2 converted, 1 failed." "$(wait_output summary 120 'converted')"
after=$(rows || true)
check "the videos' rows say done, with the check's verdict" \
  "a.mp4${tab}0:02  320x240  25 fps  SIZE${tab}a.dpg, SIZE, check passed
b.mkv${tab}0:02  320x240  25 fps  SIZE${tab}b.dpg, SIZE, check passed" "$(head -2 <<<"$after")"
check "the broken file's row says why it failed" yes \
  "$(yes_no grep -qE "^c\.mp4${tab}SIZE${tab}.*c\.mp4.*Invalid data found" <<<"$after")"
for dpg in a b; do
  (cd "$videos" && "$wine" "$bin/brelund.exe" --check $dpg.dpg </dev/null >/dev/null 2>&1) &&
    status=0 || status=$?
  check "$dpg.dpg checks clean" 0 "$status"
done
check "the broken file leaves nothing; no temporary is left" "a.dpg a.mp4 b.dpg b.mkv c.mp4" \
  "$(ls -A "$videos" | xargs)"

# The first row, selected, shows its preview (and fills the screenshot).
xdotool mousemove --window "$window" 60 54 click 1
check "the selected row's preview" "0:00 of 0:02" "$(wait_output statics 30 ' of ' | grep ' of ' || true)"
sleep 1
mkdir -p "$build/screenshots"
command -v import >/dev/null && import -window root "$build/screenshots/selvik-window-e2e-win32.png" || true
close_selvik $selvik
check "the window closes after the run, with status 0" 0 "$status"

# 2. Cancel during a long job, then closing the window during it: no
#    temporary, no half output.  An hour of video (a minute copied sixty
#    times over), which takes a minute or two to convert, is stopped as
#    soon as it has started.
mkdir "$work/long"
ffmpeg -loglevel error -y -f lavfi -i testsrc=s=160x120:r=24:d=60 -f lavfi -i sine=d=60 \
  -c:v libx264 -preset ultrafast -c:a aac "$work/minute.mp4"
ffmpeg -loglevel error -y -stream_loop 59 -i "$work/minute.mp4" -c copy "$work/long/long.mp4"
start_selvik "$work/long" --window long.mp4
selvik=$started
window=$(converter_window)
wait_output rows 30 'fps' >/dev/null
press "$window" Return
check "the long job runs" yes "$(yes_no grep -qE "${tab}[0-9]+%" <<<"$(wait_output rows 60 "${tab}[0-9]+%")")"
for _ in $(seq 20); do [ -n "$(temporaries "$work/long")" ] && break; sleep 0.5; done
check "its temporaries are beside it" yes "$(yes_no test -n "$(temporaries "$work/long")")"
press "$window" Escape
check "Escape cancels the run" "Cancelled: 0 converted, 0 failed." "$(wait_output summary 60 'Cancelled')"
check "the cancelled row" "long.mp4${tab}1:00:00  160x120  24 fps  SIZE${tab}Cancelled" "$(rows)"
check "no temporary, no half output" "long.mp4" "$(ls -A "$work/long" | xargs)"

# Closing during a run asks first: No keeps the window and the run going,
# Yes stops the run and closes the window, leaving only the video.
question="Files are being converted. Stop converting and close the window?"
press "$window" Return
check "Convert runs the long job again" yes \
  "$(yes_no grep -qE "${tab}[0-9]+%" <<<"$(wait_output rows 60 "${tab}[0-9]+%")")"
probe close "$title" >/dev/null
asked=$(probe box "$title" no) && answered=yes || answered=no
check "closing during a run asks first" "$question" "$asked"
check "the question has a No that puts it away" yes "$answered"
[ $answered = yes ] || exit 1
check "No: the row keeps running" yes "$(progress_passes 60 "$(percent)")"
check "No: selvik.exe and its window stay" "yes yes" \
  "$(yes_no kill -0 $selvik 2>/dev/null) $(probe rows "$title" >/dev/null && echo yes || echo no)"
check "the run has its temporaries" yes "$(yes_no test -n "$(temporaries "$work/long")")"
probe close "$title" >/dev/null
asked=$(probe box "$title" yes) && answered=yes || answered=no
check "asked again" "$question" "$asked"
check "the question has a Yes that puts it away" yes "$answered"
wait_selvik $selvik
check "Yes: selvik.exe ends with status 0" 0 "$status"
check "Yes: no temporary, no half output" "long.mp4" "$(ls -A "$work/long" | xargs)"

# 3. selvik.exe opened without a file (a double-click) opens the window,
#    its queue empty.
start_selvik "$videos"
selvik=$started
window=$(converter_window)
check "selvik.exe alone opens the converter window" yes "$(yes_no test -n "$window")"
probe rows "$title" >"$work/rows" && status=0 || status=$?
check "its queue is there and empty" "0 " "$status $(xargs <"$work/rows")"
close_selvik $selvik
check "it closes with status 0" 0 "$status"

# 4. A folder where the settings file should be: a changed setting is
#    answered with one error box; the window and its queue stay.
settings_folders=("$WINEPREFIX"/drive_c/users/*/AppData/Roaming)
for folder in "${settings_folders[@]}"; do mkdir -p "$folder/holmvik/selvik.ini"; done
start_selvik "$videos" --window a.mp4 b.mkv
selvik=$started
window=$(converter_window)
wait_output rows 30 '^b\.mkv' >/dev/null
# Alt+V to the version; Down chooses another.
press "$window" alt+v
press "$window" Down
error=$(probe box "$title") && answered=yes || answered=no
check "a setting that can't be kept: an error box names the file" yes \
  "$(yes_no grep -q 'selvik.ini' <<<"$error")"
check "a setting that can't be kept: the box has an OK that puts it away" yes "$answered"
second=$(timeout 15 "$wine" "$bin/window_probe.exe" box "$title" 2>/dev/null | tr -d '\r' || true)
check "a setting that can't be kept: no second box" "" "$second"
check "a setting that can't be kept: selvik.exe keeps its window and queue" "yes 2" \
  "$(yes_no kill -0 $selvik 2>/dev/null) $(rows | wc -l)"
close_selvik $selvik
check "a setting that can't be kept: closing ends selvik.exe, with status 1 for the error" 1 "$status"
for folder in "${settings_folders[@]}"; do rm -rf "$folder/holmvik/selvik.ini"; done

# 5. A video whose output is a DPG file of the queue: refused before
#    anything runs, both rows say so, and the DPG file stays as it was.
before=$(md5sum <"$videos/b.dpg")
start_selvik "$videos" --window b.mkv b.dpg
selvik=$started
window=$(converter_window)
wait_output rows 30 '^b\.dpg' >/dev/null
press "$window" Return
check "a queued file in the way: the run is refused" yes \
  "$(yes_no grep -q 'Nothing was started: b.mkv would write over b.dpg' <<<"$(wait_output statics 30 'Nothing was started')")"
check "a queued file in the way: both rows say why" \
  "Would write over b.dpg, which is in the queue
b.mkv would write over it" "$(rows | cut -f3)"
check "a queued file in the way: b.dpg is as it was, no repair is written" "$before no" \
  "$(md5sum <"$videos/b.dpg") $(yes_no test -e "$videos/b.fixed.dpg")"
close_selvik $selvik

echo "$failures failed"
[ $failures -eq 0 ]
