#!/usr/bin/env bash
# selvik's converter window in a real X server with a window manager,
# driven with the keyboard as a person would (xdotool): a queue converted
# with Enter, a broken file shown as failed, a setting kept across a
# restart, the letterboxed preview of an anamorphic video, Cancel, and
# closing the window during a run.  What the window shows is read back
# through the window probe, a library preloaded into selvik that writes
# the window's controls to a file; the outputs are read from the disk.
# Screenshots go to SCREENSHOT_DIR/selvik-window-e2e-*.png.
#   selvik_window_e2e.sh BINDIR PROBE_LIBRARY SCREENSHOT_DIR
set -euo pipefail
bin=$1 probe_library=$2 shots=$3
for tool in Xvfb openbox xdotool wmctrl ffmpeg import convert; do
  command -v $tool >/dev/null || { echo "missing $tool (scripts/setup.sh --tests installs it)"; exit 1; }
done
export LC_ALL=C.UTF-8
unset WAYLAND_DISPLAY QT_QPA_PLATFORM QT_SCALE_FACTOR

# A laptop's screen, where the window shows its controls whole.
DESKTOP_SCREEN=1280x800x24  # read by desktop_session.sh
source "$(dirname "$0")/../support/desktop_session.sh"

# The settings go to a home of the test's own.
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config
export WINDOW_PROBE_FILE=$work/probe.txt
settings_file=$XDG_CONFIG_HOME/holmvik/selvik.conf
videos=$work/videos
mkdir -p "$HOME" "$videos" "$shots"
rm -f "$shots"/selvik-window-e2e-*.png

# Sources: two short videos, a broken file, an anamorphic video (640x480
# pixels shown at 16:9, one colour so that the bars stand out) and a long
# one that is still converting when it is cancelled.
make_video() {  # make_video NAME SECONDS PICTURE [OPTIONS...]
  local name=$1 seconds=$2 picture=$3
  shift 3
  ffmpeg -loglevel error -y -f lavfi -i "$picture:duration=$seconds" -f lavfi -i "sine=duration=$seconds" \
    -shortest "$@" "$videos/$name"
}
make_video a.mp4 2 testsrc2=size=320x240:rate=24 -c:v libx264 -preset ultrafast -c:a aac
make_video b.mkv 2 testsrc=size=320x240:rate=25 -c:v mpeg4 -c:a libvorbis
make_video wide.mp4 2 color=c=0xe0c020:size=640x480:rate=24 -vf setsar=4/3 -c:v libx264 -preset ultrafast -c:a aac
# The long one is a minute's piece copied thirty times: quick to make,
# half a minute or more to convert.
make_video piece.mp4 60 testsrc2=size=320x240:rate=24 -c:v libx264 -preset ultrafast -c:a aac
for _ in $(seq 30); do echo "file '$videos/piece.mp4'"; done >"$work/pieces.txt"
ffmpeg -loglevel error -y -f concat -safe 0 -i "$work/pieces.txt" -c copy "$videos/long.mp4"
rm "$videos/piece.mp4"
head -c 100000 /dev/urandom >"$videos/c.mp4"

# The value a control of the window shows now ("queue.rows", "summary.text").
probe() {
  awk -v key="$1" 'index($0, key " ") == 1 { print substr($0, length(key) + 2); exit }' \
    "$WINDOW_PROBE_FILE" 2>/dev/null || true
}
# Waits up to SECONDS (30) until a control's value matches the extended
# regular expression, and prints the value it has then.
wait_for() {  # wait_for FIELD REGEX [SECONDS]
  local deadline=$((SECONDS + ${3:-30})) value=""
  while :; do
    value=$(probe "$1")
    [[ $value =~ $2 ]] && break
    ((SECONDS < deadline)) || break
    sleep 0.2
  done
  echo "$value"
}
# Starts selvik's window in the videos' folder: its process in $selvik, its
# window in $window.
start_selvik() {  # start_selvik FILE...
  rm -f "$WINDOW_PROBE_FILE"
  (cd "$videos" && LD_PRELOAD=$probe_library exec "$bin/selvik" --window "$@" 2>>"$work/selvik.log") &
  selvik=$!
  pids+=("$selvik")
  window=$(find_window "^selvik for DPG")
  wait_for queue.rows "^$#\$" >/dev/null
}
keys() {  # keys KEY...: typed into selvik's window
  xdotool windowactivate --sync "$window" 2>/dev/null || true
  xdotool key --clearmodifiers --delay 100 "$@"
  sleep 0.3
}
screenshot() { import -window root "$shots/selvik-window-e2e-$1.png"; }
# Waits for selvik to end: its exit status in $status, "timeout" when it
# is still running after 20 s.
wait_selvik() {
  status=0
  timeout 20 tail --pid="$selvik" -f /dev/null || status=timeout
  [ $status = timeout ] || wait "$selvik" || status=$?
}
state_of() { probe "queue.row$1" | awk -F ' \\| ' '{ print $3 }'; }
temporaries() { find "$videos" -name '.selvik-*' | wc -l; }
checks_clean() {  # checks_clean FILE: brelund --check's verdict and the file's version
  local verdict=clean
  "$bin/brelund" --check "$1" >/dev/null 2>&1 || verdict="not clean"
  echo "$verdict $(head -c 4 "$1" 2>/dev/null)"
}

# 1. Three files queued; the version chosen with its mnemonic and a key;
# Enter converts: two outputs, and the broken file's row says why it failed.
start_selvik a.mp4 b.mkv c.mp4
check "the window appears" yes "$([ -n "$window" ] && echo yes || echo no)"
check "three rows, in the order given" "a.mp4|b.mkv|c.mp4" \
  "$(for row in 0 1 2; do probe queue.row$row | awk -F ' \\| ' '{ print $1 }'; done | paste -sd '|')"
keys alt+v Up
check "Alt+V and Up choose DPG1" DPG1 "$(wait_for --dpg.text '^DPG1$' 5)"
screenshot queued
keys Return
summary=$(wait_for summary.text "converted|failed" 60)
keys alt+q Down
wait_for preview-text.text " of 0:02$" >/dev/null
sleep 0.5
screenshot converted
import -window "$window" "$shots/selvik-window-e2e-window.png"
check "the summary after Enter" "2 converted, 1 failed." "$summary"
check "a.mp4's row is done and checked" yes "$([[ $(state_of 0) == "a.dpg, "*"check passed"* ]] && echo yes || state_of 0)"
check "b.mkv's row is done and checked" yes "$([[ $(state_of 1) == "b.dpg, "*"check passed"* ]] && echo yes || state_of 1)"
c_state=$(state_of 2)
echo "     c.mp4's row says: $c_state"
check "c.mp4's row tells why it failed" yes \
  "$([[ $c_state == *c.mp4* && $c_state != *"check passed"* ]] && echo yes || echo no)"
check "a.dpg checks clean, as DPG1" "clean DPG1" "$(checks_clean "$videos/a.dpg")"
check "b.dpg checks clean, as DPG1" "clean DPG1" "$(checks_clean "$videos/b.dpg")"
check "nothing is written for c.mp4" no "$([ -e "$videos/c.dpg" ] && echo yes || echo no)"
check "no temporaries are left" 0 "$(temporaries)"
wmctrl -i -c "$window"
wait_selvik
check "closing the window ends selvik with status 0" 0 "$status"
check "the version is kept in the settings file" yes \
  "$(grep -qx -e '--dpg=1' "$settings_file" 2>/dev/null && echo yes || echo no)"

# 2. Started again, the setting is back; the anamorphic video's preview
# has black bars at the top and the bottom (16:9 on the 4:3 screen: 24
# lines each at 1x).
start_selvik wide.mp4 long.mp4
check "the version is back after a restart" DPG1 "$(wait_for --dpg.text '^DPG1$' 5)"
keys alt+q Down
preview=$(wait_for preview-text.text "^0:0[0-9] of 0:02" 30)
check "the preview of the selected row is made" yes "$([[ $preview == *" of 0:02" ]] && echo yes || echo "$preview")"
sleep 0.5
screenshot preview
# The mean brightness (0 to 1) of lines FIRST to LAST of a picture on the
# screenshot, SCALE screen pixels to one of the handheld's.
band_mean() {  # band_mean CONTROL SCALE FIRST LAST
  local x y w
  IFS=, read -r x y w _ <<<"$(probe "$1.rect")"
  convert "$shots/selvik-window-e2e-preview.png" \
    -crop "${w}x$((($4 - $3 + 1) * $2))+$x+$((y + $3 * $2))" +repage -format '%[fx:mean]' info:
}
for picture in picture:1 picture2x:2; do
  name=${picture%:*} scale=${picture#*:}
  bands="$(awk -v top="$(band_mean $name $scale 1 21)" -v middle="$(band_mean $name $scale 28 163)" \
    -v bottom="$(band_mean $name $scale 170 190)" \
    'BEGIN { print (top < 0.05 ? "black" : "picture") " " (middle > 0.3 ? "picture" : "black") " " \
                   (bottom < 0.05 ? "black" : "picture") }')"
  check "the $name preview is letterboxed (bar, picture, bar)" "black picture black" "$bands"
done

# 3. Cancel during the long job: it leaves nothing; the output finished
# before stays.
keys Return
wait_for queue.row0 "check passed" 60 >/dev/null
running=$(wait_for queue.row1 "[1-9][0-9]*%" 60)
screenshot running
check "long.mp4 is converting" yes "$([[ $running == *%* ]] && echo yes || echo "$running")"
keys alt+c
summary=$(wait_for summary.text "[Cc]ancel.*\\.$" 30)
check "the summary tells of the cancel" yes "$([[ $summary == *ancel* && $summary != Cancelling* ]] && echo yes || echo "$summary")"
check "long.mp4's row says Cancelled" Cancelled "$(state_of 1)"
check "the cancelled job leaves no output" no "$([ -e "$videos/long.dpg" ] && echo yes || echo no)"
check "the cancelled job leaves no temporaries" 0 "$(temporaries)"
check "wide.dpg, finished before, stays and checks clean" "clean DPG1" "$(checks_clean "$videos/wide.dpg")"

# 4. Closing during a run asks first: No keeps it running, Yes stops it
# and closes the window, leaving nothing of the stopped job.
keys Return
wait_for queue.row1 "[1-9][0-9]*%" 60 >/dev/null
wmctrl -i -c "$window"
question=$(wait_for messagebox.text "." 10)
screenshot close-question
check "closing during a run asks first" yes "$([[ $question == *"Stop converting"* ]] && echo yes || echo "$question")"
xdotool key --clearmodifiers alt+n
sleep 1
check "No: selvik keeps running" yes "$(kill -0 "$selvik" 2>/dev/null && echo yes || echo no)"
check "No: the question is gone" "" "$(wait_for messagebox.text '^$' 5)"
check "No: the job goes on" yes "$([[ $(state_of 1) == *%* ]] && echo yes || state_of 1)"
wmctrl -i -c "$window"
wait_for messagebox.text "." 10 >/dev/null
xdotool key --clearmodifiers alt+y
wait_selvik
check "Yes: selvik ends with status 0" 0 "$status"
check "Yes: the stopped job leaves no output" no "$([ -e "$videos/long.dpg" ] && echo yes || echo no)"
check "Yes: the stopped job leaves no temporaries" 0 "$(temporaries)"
for name in a b wide; do
  check "Yes: $name.dpg, made before, stays" "clean DPG1" "$(checks_clean "$videos/$name.dpg")"
done

# 5. Under a locale whose decimal point is a comma (Qt sets the user's
# when selvik makes its application): the Details column says "24 fps",
# and normalizing the loudness (Alt+L) gives FFmpeg its
# gain with a full stop, so the row is converted.
LC_ALL= LANG=de_DE.UTF-8 start_selvik a.mp4
details=$(wait_for queue.row0 " fps " 30 | awk -F ' \\| ' '{ print $2 }')
check "German locale: the Details column says 24 fps" yes "$([[ $details == *" 24 fps "* ]] && echo yes || echo "$details")"
keys alt+l
sleep 0.5
check "German locale: Normalize loudness is checked" yes \
  "$(grep -qx -e '--normalize=1' "$settings_file" 2>/dev/null && echo yes || echo no)"
keys Return
normalized=$(wait_for queue.row0 "check passed|Cannot|rror" 60)
check "German locale: the normalized row is converted" yes \
  "$([[ $normalized == *"a.dpg, "*"check passed"* ]] && echo yes || echo "$normalized")"
check "German locale: a.dpg checks clean" "clean DPG1" "$(checks_clean "$videos/a.dpg")"
wmctrl -i -c "$window"
wait_selvik

# 6. A folder where the settings file should be: a changed setting is
# answered with one error box; the window and its queue stay.
mkdir -p "$work/folder-config/holmvik/selvik.conf"
XDG_CONFIG_HOME=$work/folder-config start_selvik a.mp4 b.mkv
keys alt+v Down
error=$(wait_for messagebox.text "." 10)
screenshot settings-error
check "a setting that can't be kept: an error box names the file" yes \
  "$([[ $error == *selvik.conf* ]] && echo yes || echo "$error")"
check "a setting that can't be kept: one error box" 1 "$(grep -c '^messagebox.text' "$WINDOW_PROBE_FILE")"
xdotool key --clearmodifiers Return
check "a setting that can't be kept: the box goes" "" "$(wait_for messagebox.text '^$' 5)"
sleep 1
check "a setting that can't be kept: no second box" "" "$(probe messagebox.text)"
check "a setting that can't be kept: selvik keeps its window" yes \
  "$(kill -0 "$selvik" 2>/dev/null && [ -n "$(probe queue.rows)" ] && echo yes || echo no)"
check "a setting that can't be kept: the queue stays" 2 "$(probe queue.rows)"
wmctrl -i -c "$window"
wait_selvik
check "a setting that can't be kept: closing ends selvik, with status 1 for the error" 1 "$status"

# 7. A video whose output is a DPG file of the queue: refused before
# anything runs, both rows say so, and the DPG file stays as it was.
cp "$videos/b.dpg" "$videos/a.dpg"
before=$(md5sum <"$videos/a.dpg")
start_selvik a.mp4 a.dpg
keys Return
refused=$(wait_for summary.text "^Nothing was started" 10)
check "a queued file in the way: the run is refused" yes \
  "$([[ $refused == *"a.mp4 would write over a.dpg"* ]] && echo yes || echo "$refused")"
check "a queued file in the way: the video's row says why" "Would write over a.dpg, which is in the queue" "$(state_of 0)"
check "a queued file in the way: the DPG file's row says why" "a.mp4 would write over it" "$(state_of 1)"
sleep 1
check "a queued file in the way: a.dpg is as it was" "$before" "$(md5sum <"$videos/a.dpg")"
check "a queued file in the way: no repair is written" no "$([ -e "$videos/a.fixed.dpg" ] && echo yes || echo no)"
check "a queued file in the way: no temporaries" 0 "$(temporaries)"
wmctrl -i -c "$window"
wait_selvik

echo "$failures failed"
[ $failures -eq 0 ] || { echo "selvik's messages:"; cat "$work/selvik.log"; exit 1; }
