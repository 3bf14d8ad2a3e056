#!/usr/bin/env bash
# Makes the Windows installer and runs it under Wine in a fresh prefix of
# its own: a silent install for the user alone into a chosen folder, its
# files, Start-menu entries, Explorer's verbs and the DPG file type, the
# Uninstall key; the verbs' commands as Explorer would run them (with the
# encoder: a video converted through "Convert to DPG" and checked by the
# installed brelund.exe); then the silent uninstall, which leaves nothing
# of the installer's and keeps the user's own file.  A second install into
# the default folder keeps another program's hold on .dpg; one for all
# users writes Program Files and HKLM alone, and its uninstall removes them.
#   installer_test.sh BINDIR BUILD_DIR ON|OFF
set -euo pipefail
bin=$(cd "$1" && pwd) build=$(cd "$2" && pwd) encoder=$3
wine=${WINE:-/usr/lib/wine/wine64}
rm -rf "$build/wine-installer"
WINE_TOOLS="cpack makensis x86_64-w64-mingw32-objdump" WINE_PREFIX=$build/wine-installer
source "$(dirname "$0")/../support/wine_desktop.sh"

windows_path() { local p=${1//\//\\}; echo "Z:$p"; }
yes_no() { "$@" && echo yes || echo no; }
quietly() { "$@" </dev/null 2>/dev/null | tr -d '\r'; }
# The data of a registry value ("" for the key's default), or nothing.
reg_value() {
  local name=(/v "$2")
  [ -n "$2" ] || name=(/ve)
  quietly "$wine" reg query "$1" "${name[@]}" | sed -n 's/^ *[^ ].*  *REG_[A-Z_]*  *//p' | head -1
}
has_key() { "$wine" reg query "$1" </dev/null >/dev/null 2>&1; }
unix_path() { quietly "$wine" winepath -u "$1"; }
# Runs a verb's command line as Explorer would, the file for %1: cmd.exe
# runs it from a batch file, which keeps its quotes as they are.
run_verb() {  # run_verb COMMAND FILE
  local line=${1//%1/$(windows_path "$2")} batch
  batch=$(mktemp -p "$work" verb-XXXXXX.bat)
  printf '@%s\r\n' "$line" > "$batch"
  quietly "$wine" cmd /c "$(windows_path "$batch")"
}
# Waits up to 60 s for the uninstaller, which runs from a copy of itself
# and returns at once: the Uninstall key is the last thing it removes.
wait_for_uninstall() {  # wait_for_uninstall HIVE
  for _ in $(seq 120); do has_key "$1\\$uninstall_key" || break; sleep 0.5; done
  sleep 1
}

cpack -G NSIS --config "$build/CPackConfig.cmake" -B "$work" >/dev/null
installer=$(ls "$work"/holmvik-*-win64.exe)
check "the installer is a 64-bit program" "pei-x86-64" \
  "$(x86_64-w64-mingw32-objdump -f "$installer" | sed -n 's/.*file format //p')"

uninstall_key='Software\Microsoft\Windows\CurrentVersion\Uninstall\holmvik'
classes='HKCU\Software\Classes'
video_verb="$classes\\SystemFileAssociations\\video\\shell\\holmvik.convert"
dpg_verbs="$classes\\SystemFileAssociations\\.dpg\\shell"
# What the zip holds: the programs, the README and every licence text.
cmake --install "$build" --prefix "$work/staged" --component programs >/dev/null
programs=$(ls "$work/staged" | sort -f | xargs)
check "the zip's files include the programs and the licence" "brelund.exe COPYRIGHT.txt korvan.exe README.txt selvik.exe" \
  "$(grep -owE 'brelund.exe|COPYRIGHT.txt|korvan.exe|README.txt|selvik.exe' <<<"$programs" | xargs)"

# 1. A silent install for this user alone, into a folder of our choice.
folder="$work/Programs/holmvik"
status=0
quietly "$wine" "$installer" /S /CurrentUser "/D=$(windows_path "$folder")" || status=$?
check "the installer ends with status 0" 0 "$status"
check "it installs the zip's files and the uninstaller" "$programs Uninstall.exe" \
  "$(ls "$folder" | sort -f | xargs)"
check "COPYRIGHT.txt is the licence" yes "$(yes_no cmp -s "$folder/COPYRIGHT.txt" \
  "$(dirname "$0")/../../LICENSE")"
installed=$(windows_path "$folder")
version=$(quietly "$wine" "$folder/selvik.exe" --version | tr -d '\r')
check "selvik.exe --version runs from the installed folder" yes "$(yes_no grep -q '^selvik ' <<<"$version")"
[ "$encoder" = OFF ] ||
  check "and names its libraries with their versions" "FFmpeg libass dav1d" \
    "$(grep -oE '^  (FFmpeg|libass|dav1d) [0-9][^:]*:' <<<"$version" | awk '{print $1}' | xargs)"

menu=$(unix_path "$(quietly "$wine" cmd /c echo '%APPDATA%')\\Microsoft\\Windows\\Start Menu\\Programs\\holmvik")
check "the Start menu's entries" \
  "DPG converter (selvik).lnk|DPG report (brelund).lnk|DPG splitter (korvan).lnk|holmvik folder.lnk" \
  "$(ls "$menu" 2>/dev/null | sort | paste -sd'|')"
check "the converter's entry starts selvik.exe" yes \
  "$(yes_no grep -qa 'selvik\.exe' "$menu/DPG converter (selvik).lnk")"

check "the Uninstall key: its name, version, publisher, folder" \
  "holmvik|0.1|the holmvik developers|$installed" \
  "$(for value in DisplayName DisplayVersion Publisher InstallLocation; do
       reg_value "HKCU\\$uninstall_key" $value; done | paste -sd'|')"
check "the Uninstall key: its uninstaller, silent too, and icon" \
  "\"$installed\\Uninstall.exe\"|\"$installed\\Uninstall.exe\" /S|$installed\\selvik.exe,0" \
  "$(for value in UninstallString QuietUninstallString DisplayIcon; do
       reg_value "HKCU\\$uninstall_key" $value; done | paste -sd'|')"
size=$(($(reg_value "HKCU\\$uninstall_key" EstimatedSize) - $(du -sk --apparent-size "$folder" 2>/dev/null | cut -f1 || echo 0)))
check "the Uninstall key: the folder's size in KiB" yes "$(yes_no test ${size#-} -le 8)"
check "nothing is written for all users" no "$(yes_no has_key "HKLM\\$uninstall_key")"

convert_verb="Convert to DPG"
[ "$encoder" = ON ] || convert_verb=""
check "videos' menu offers Convert to DPG (with the encoder)" "$convert_verb" "$(reg_value "$video_verb" "")"
check "DPG files' menu offers Repair and Check" "Repair DPG file|Check DPG file" \
  "$(reg_value "$dpg_verbs\\holmvik.repair" "")|$(reg_value "$dpg_verbs\\holmvik.check" "")"
check ".dpg is a DPG video file, with holmvik's icon" "holmvik.dpg|DPG video file|$installed\\brelund.exe,0" \
  "$(reg_value "$classes\\.dpg" "")|$(reg_value "$classes\\holmvik.dpg" "")|$(reg_value \
     "$classes\\holmvik.dpg\\DefaultIcon" "")"
check "holmvik.dpg is among .dpg's programs" yes \
  "$(yes_no has_key "$classes\\.dpg\\OpenWithProgids")"

# 2. The verbs' commands, as Explorer runs them.
open_command=$(reg_value "$classes\\holmvik.dpg\\shell\\open\\command" "")
repair_command=$(reg_value "$dpg_verbs\\holmvik.repair\\command" "")
check_command=$(reg_value "$dpg_verbs\\holmvik.check\\command" "")
"$wine" "$bin/make_sample_dpg.exe" "$(windows_path "$work/clip.dpg")" --movie-size 30000 \
  </dev/null >/dev/null 2>&1
run_verb "$open_command" "$work/clip.dpg" &
verbs=($!)
report=$(quietly "$wine" "$bin/window_probe.exe" text "brelund.exe for DPG0/1/2")
check "opening a DPG file shows brelund's report" "DPGFilename=clip.dpg" "$(head -1 <<<"$report")"
quietly "$wine" "$bin/window_probe.exe" close "brelund.exe for DPG0/1/2" >/dev/null || true
# The check's window is a console that stays open: here it ends at once.
check "Check DPG file shows the check's findings" "$(windows_path "$work/clip.dpg"): 2 errors, 1 warning, 3 info" \
  "$(run_verb "${check_command/ \/k / /c }" "$work/clip.dpg" | tail -1)"
check "the check keeps a console window open" yes "$(yes_no grep -q ' /k ' <<<"$check_command")"

if [ "$encoder" = ON ]; then
  ffmpeg -loglevel error -y -f lavfi -i testsrc=s=320x240:r=25:d=2 -f lavfi -i sine=d=2 \
    -c:v libx264 -preset ultrafast -c:a aac "$work/film.mp4"
  run_verb "$(reg_value "$video_verb\\command" "")" "$work/film.mp4" > /dev/null &
  verbs+=($!)
  check "Convert to DPG names the output in a window" yes "$(yes_no grep -qE \
    '^Wrote .*film\.dpg \([0-9]+ bytes\): [0-9]+ frames\.$' <<<"$(quietly "$wine" "$bin/window_probe.exe" \
    box "selvik for DPG0-4")")"
  status=0
  quietly "$wine" "$folder/brelund.exe" --check "$(windows_path "$work/film.dpg")" >/dev/null || status=$?
  check "the installed brelund.exe checks the DPG file clean" 0 "$status"
  run_verb "$repair_command" "$work/film.dpg" > /dev/null &
  verbs+=($!)
  check "Repair DPG file says what it did, in a window" "film.dpg: nothing to repair." \
    "$(quietly "$wine" "$bin/window_probe.exe" box "selvik for DPG0-4")"
fi

# 3. The silent uninstall, once the programs the verbs started have ended,
# leaves the user's own file and nothing else.
for verb in "${verbs[@]}"; do timeout 30 tail --pid="$verb" -f /dev/null || true; done
echo "mine" > "$folder/notes.txt"
quietly "$wine" "$folder/Uninstall.exe" /S || true
wait_for_uninstall HKCU
check "the uninstall leaves only the user's file" "notes.txt" "$(ls "$folder" | xargs)"
check "the Start menu's folder is gone" no "$(yes_no test -e "$menu")"
for key in "HKCU\\$uninstall_key" "$classes\\holmvik.dpg" "$classes\\.dpg" \
           "$classes\\SystemFileAssociations"; do
  check "the uninstall removes $key" no "$(yes_no has_key "$key")"
done

# 4. Without /D= the user's programs folder; .dpg that another program
# holds keeps it, during the install and after the uninstall.
quietly "$wine" reg add "$classes\\.dpg" /ve /d other.player /f >/dev/null
quietly "$wine" "$installer" /S /CurrentUser || true
default=$(unix_path "$(quietly "$wine" cmd /c echo '%LOCALAPPDATA%')\\Programs\\holmvik")
check "without /D= it installs into the user's programs folder" yes \
  "$(yes_no test -f "$default/selvik.exe")"
check "another program's .dpg stays its" "other.player" "$(reg_value "$classes\\.dpg" "")"
quietly "$wine" "$default/Uninstall.exe" /S || true
wait_for_uninstall HKCU
check "that uninstall removes the folder" no "$(yes_no test -e "$default")"
check "and keeps the other program's .dpg" "other.player|no" \
  "$(reg_value "$classes\\.dpg" "")|$(yes_no has_key "$classes\\.dpg\\OpenWithProgids")"

# 5. For all users (Wine's user is an administrator): Program Files, the
# common Start menu, HKLM; the uninstaller finds that mode by itself.
machine='HKLM\Software\Classes'
had_associations=$(yes_no has_key "$machine\\SystemFileAssociations\\video")
quietly "$wine" "$installer" /S /AllUsers || true
everyone=$(unix_path "$(quietly "$wine" cmd /c echo '%ProgramFiles%')\\holmvik")
common_menu=$(unix_path "$(quietly "$wine" cmd /c echo '%ProgramData%')\\Microsoft\\Windows\\Start Menu\\Programs\\holmvik")
check "for all users: Program Files, the common Start menu" "yes yes" \
  "$(yes_no test -f "$everyone/selvik.exe") $(yes_no test -f "$common_menu/DPG converter (selvik).lnk")"
check "for all users: HKLM's keys, none of the user's" "yes yes yes no" \
  "$(yes_no has_key "HKLM\\$uninstall_key") $(yes_no has_key "$machine\\holmvik.dpg") $(
     yes_no has_key "$machine\\SystemFileAssociations\\video\\shell\\holmvik.convert") $(
     yes_no has_key "HKCU\\$uninstall_key")"
quietly "$wine" "$everyone/Uninstall.exe" /S || true
wait_for_uninstall HKLM
check "that uninstall removes the folder, the menu and HKLM's keys" "no no no no" \
  "$(yes_no test -e "$everyone") $(yes_no test -e "$common_menu") $(yes_no has_key "HKLM\\$uninstall_key") $(
     yes_no has_key "$machine\\holmvik.dpg")"
check "and keeps what the system had" "$had_associations" \
  "$(yes_no has_key "$machine\\SystemFileAssociations\\video")"

echo "$failures failed"
[ $failures -eq 0 ]
