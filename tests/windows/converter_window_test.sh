#!/usr/bin/env bash
# The converter window of the Windows widget set under Wine, on a desktop
# of the test's own: converter_window.exe shows fixed rows and prints the
# events it gets; window_probe.exe reads the rows back, xdotool presses the
# keys a user would.  A screenshot is left in BUILD_DIR/screenshots.
#   converter_window_test.sh BINDIR BUILD_DIR
set -euo pipefail
bin=$1 build=$2
wine=${WINE:-/usr/lib/wine/wine64}
WINE_TOOLS=xdotool WINE_PREFIX="$(cd "$build" && pwd)/wine-desktop"
source "$(dirname "$0")/../support/wine_desktop.sh"
use_proportional_message_font

title="Converter window test"
events=$work/events.txt
# Waits up to 20 s for a line of the events; prints it, or nothing.
wait_event() {
  for _ in $(seq 40); do
    tr -d '\r' <"$events" | grep -m1 -x -- "$1" && return
    sleep 0.5
  done
}
press() { xdotool windowactivate --sync "$window" key --clearmodifiers "$1"; }

"$wine" "$bin/converter_window.exe" </dev/null >"$events" 2>/dev/null &
program=$!
pids+=($program)
window=$(find_window "^$title\$")
check "the window appears" yes "$([ -n "$window" ] && echo yes || echo no)"
[ -n "$window" ] || exit 1

tab=$'\t'
check "the rows: name, details and state, the running one with its percentage" \
  "holiday.mp4${tab}1:23  1920x1080  29.97 fps  120 MB${tab}Waiting
動画クリップ.mkv${tab}0:45  1280x720  25 fps  40 MB${tab}42%  3.1x  0:12 left
broken.avi${tab}${tab}Invalid data found when processing input" \
  "$("$wine" "$bin/window_probe.exe" rows "$title" 2>/dev/null | tr -d '\r')"
check "files dropped from Explorer are added, Japanese names kept" \
  "FilesAdded Z:\\tmp\\ドロップ.mp4|Z:\\tmp\\second.mkv" \
  "$(wait_event 'FilesAdded .*')"
check "settings with non-ASCII values survive the INI file" "Settings kept" \
  "$(wait_event 'Settings .*')"

sleep 1
mkdir -p "$build/screenshots"
command -v import >/dev/null && import -window root "$build/screenshots/selvik-window-win32.png" || true

# The focus starts on the list; Tab goes through the queue's four buttons
# to the first setting.
for _ in 1 2 3 4 5; do press Tab; done
press Down
check "Tab order and a drop-down list's choice" "SettingChanged --version=1" \
  "$(wait_event 'SettingChanged --version=.*')"
# The list's label leads back to it, where the second row is selected.
press alt+q
press Delete
check "Delete on the list removes the selected row" "RowsRemoved 1" "$(wait_event 'RowsRemoved .*')"
press Return
check "Enter converts" ConvertClicked "$(wait_event ConvertClicked)"
press Escape
check "Escape cancels the run" CancelClicked "$(wait_event CancelClicked)"
press alt+m
check "a mnemonic reaches its control" "SettingChanged --mono=" "$(wait_event 'SettingChanged --mono=.*')"
press alt+f
xdotool type --delay 50 15
press Tab
check "typing over a field's text, told once the field is left" "SettingChanged --fps=15" \
  "$(wait_event 'SettingChanged --fps=.*')"
# The first row lies under the list's heading, at the window's top left.
xdotool mousemove --window "$window" 60 45 click --repeat 2 --delay 80 1
check "a double-click on a row activates it" "RowActivated 0" "$(wait_event 'RowActivated .*')"

"$wine" "$bin/window_probe.exe" close "$title" >/dev/null 2>&1
wait_event CloseRequested >/dev/null
sleep 1
check "a refused close request keeps the window" yes "$(kill -0 $program 2>/dev/null && echo yes || echo no)"
"$wine" "$bin/window_probe.exe" close "$title" >/dev/null 2>&1
status=0
timeout 30 tail --pid=$program -f /dev/null && wait $program || status=$?
check "an accepted close request ends the loop" "0 Ended" "$status $(tail -1 "$events" | tr -d '\r')"

echo "$failures failed"
[ $failures -eq 0 ]
