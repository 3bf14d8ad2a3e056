#!/usr/bin/env bash
# selvik.exe encoding videos under Wine.  Sources made here with the ffmpeg
# program become DPG files that brelund.exe --check passes and korvan.exe
# splits back into a video of the header's frame count, the picture laid
# out as the source is shown (AV1 included); a Japanese name and a PNG
# thumbnail (FFmpeg's decoders); text subtitles of each kind and a DVD
# subtitle track laid over the picture; a failed input
# leaves nothing; a killed run's temporaries go
# with the next run in the folder.
#   encode_test.sh BINDIR BUILD_DIR
set -euo pipefail
bin=$(cd "$1" && pwd) build=$(cd "$2" && pwd)
wine=${WINE:-/usr/lib/wine/wine64}
# korvan.exe shows its steps in a window: a desktop and a Wine of the
# test's own.
WINE_TOOLS=ffmpeg WINE_PREFIX=$build/wine-encode
source "$(dirname "$0")/../support/wine_desktop.sh"
mkdir "$work/videos"
cd "$work/videos"

windows_path() { local p=${1//\//\\}; echo "Z:$p"; }
# json_number KEY JSON: the number under KEY (a path of keys: video.start).
json_number() {
  local flat key
  flat=$(tr -d ' \n' <<<"$2")
  for key in ${1//./ }; do flat=${flat#*\"$key\":}; done
  echo "${flat%%[^0-9]*}"
}
yes_no() { "$@" && echo yes || echo no; }
temporaries() { ls -A "$1" | grep -E '^\.selvik-[0-9a-z]{10}\.tmp$' | xargs; }

make_video() {  # make_video NAME: the source of that name
  local picture=(-f lavfi -i testsrc=s=320x240:r=25:d=2)
  local sound=(-f lavfi -i sine=frequency=440:sample_rate=48000:d=2)
  local h264=(-c:v libx264 -preset ultrafast -bf 3 -g 25)
  case $1 in
    h264.mp4) ffmpeg -loglevel error -y "${picture[@]}" "${sound[@]}" "${h264[@]}" -c:a aac "$1" ;;
    vp9.webm) ffmpeg -loglevel error -y "${picture[@]}" "${sound[@]}" -c:v libvpx-vp9 -deadline realtime \
                -cpu-used 8 -b:v 200k -c:a libopus "$1" ;;
    anamorphic.mkv) ffmpeg -loglevel error -y -f lavfi -i "testsrc=s=352x288:r=25:d=2,setsar=16/11" \
                      "${sound[@]}" "${h264[@]}" -c:a aac "$1" ;;
    phone.mp4) ffmpeg -loglevel error -y "${picture[@]}" "${sound[@]}" "${h264[@]}" -c:a aac unturned.mp4
               ffmpeg -loglevel error -y -i unturned.mp4 -c copy -metadata:s:v:0 rotate=90 "$1"
               rm unturned.mp4 ;;
    silent.mp4) ffmpeg -loglevel error -y "${picture[@]}" "${h264[@]}" "$1" ;;
    av1.webm) ffmpeg -loglevel error -y "${picture[@]}" "${sound[@]}" -c:v libsvtav1 -preset 12 \
                -c:a libopus "$1" ;;
  esac
}

# The mean brightness (0-255) of a region (w:h:x:y) of the first picture,
# or of the one a select filter given as $3 picks.
brightness() {
  ffmpeg -loglevel error -i "$1" -frames:v 1 -vf "${3:-}crop=$2,scale=1:1:flags=area" -f rawvideo \
    -pix_fmt gray - | od -An -tu1 | tr -d ' '
}

# Writes NAME.idx and NAME.sub, a DVD subtitle track (VobSub) of one white
# box, x 100 to 619 and y 380 to 439 of a 720x480 canvas, shown from 0.2 s
# for 132 ticks of 1024/90000 s (1.5 s).  Its picture is run-length coded
# in two fields of 30 lines, each line "colour 1 to the line's end".
make_dvd_subtitles() {
  local field="" spu
  for _ in $(seq 30); do field+='\x00\x01'; done
  # The packet's size and where its control sequences start, the fields.
  spu='\x00\x9a\x00\x7c'"$field$field"
  # Shown at once: colours 0-3 of the palette, colour 1 opaque on a clear
  # background, the box's corners, where its fields start; then hidden.
  spu+='\x00\x00\x00\x94\x01\x03\x32\x10\x04\xff\xf0\x05\x06\x42\x6b\x17\xc1\xb7\x06\x00\x04\x00\x40\xff'
  spu+='\x00\x84\x00\x94\x02\xff'
  {
    printf '\x00\x00\x01\xba\x44\x00\x04\x00\x04\x01\x01\x89\xc3\xf8'      # an MPEG-2 pack
    printf '\x00\x00\x01\xbd\x00\xa3\x81\x80\x05\x21\x00\x01\x8c\xa1\x20'  # at 0.2 s, subpicture 0
    printf "$spu"
  } >"$1.sub"
  printf '%s\n' "# VobSub index file, v7 (do not modify this line!)" "size: 720x480" \
    "palette: 000000, ffffff, 000000, 808080, 000000, 000000, 000000, 000000, 000000, 000000, 000000, 000000, 000000, 000000, 000000, 000000" \
    "id: en, index: 0" "timestamp: 00:00:00:200, filepos: 000000000" >"$1.idx"
}

# "picture" or "black" for each region: where the source is shown and
# where the bars are.
looks() {
  local m1v=$1 region level words=()
  for region in "${@:2}"; do
    level=$(brightness "$m1v" "$region")
    if ((level < 24)); then words+=(black); elif ((level > 48)); then words+=(picture); else words+=("$level"); fi
  done
  echo "${words[*]}"
}

# 1. Each source: encoded, checked clean, split back whole, laid out right.
#    NAME  regions (w:h:x:y) and what they show
rows=(
  "h264.mp4        256:20:0:0=picture 256:20:0:172=picture 40:192:0:0=picture"
  "vp9.webm        256:20:0:0=picture 256:20:0:172=picture"
  "anamorphic.mkv  256:20:0:0=black 256:100:0:46=picture 256:20:0:172=black"
  "phone.mp4       50:192:0:0=black 140:192:58:0=picture 50:192:206:0=black"
  "silent.mp4      256:192:0:0=picture"
  "av1.webm        256:20:0:0=picture 256:20:0:172=picture"
)
for row in "${rows[@]}"; do
  read -r source regions <<<"$row"
  name=${source%.*}
  make_video "$source"
  "$wine" "$bin/selvik.exe" --json "$source" </dev/null >"$work/out" 2>"$work/err" && status=0 || status=$?
  json=$(tr -d '\r' <"$work/out")
  check "$source: selvik.exe ends with status 0" 0 "$status"
  check "$source: its check passed" yes "$(yes_no grep -q '"check": *"passed"' <<<"$json")"
  "$wine" "$bin/brelund.exe" --check "$name.dpg" </dev/null >"$work/out" 2>&1 && status=0 || status=$?
  check "$source: brelund.exe --check finds no error" 0 "$status"
  "$wine" "$bin/brelund.exe" --json "$name.dpg" </dev/null >"$work/out" 2>&1 || true
  report=$(tr -d '\r' <"$work/out")
  timeout 60 "$wine" "$bin/korvan.exe" "$(windows_path "$PWD/$name.dpg")" </dev/null >/dev/null 2>&1 &&
    status=0 || status=$?
  check "$source: korvan.exe splits it" 0 "$status"
  start=$(json_number video.start "$report") size=$(json_number video.size "$report")
  check "$source: the video block comes back byte for byte" yes \
    "$(yes_no cmp -s <(tail -c +$((start + 1)) "$name.dpg" | head -c "$size") "$name.m1v")"
  check "$source: the video has the header's frame count" "$(json_number total_frame "$report")" \
    "$(LC_ALL=C grep -obUaP '\x00\x00\x01\x00' "$name.m1v" | wc -l)"
  expected=$(for r in $regions; do echo -n "${r#*=} "; done | xargs)
  check "$source: the picture's layout" "$expected" "$(looks "$name.m1v" $(for r in $regions; do echo "${r%=*}"; done))"
  check "$source: no temporary is left" "" "$(temporaries .)"
  rm -f "$name".*
done

# 2. Japanese names, for the video and for a PNG thumbnail that FFmpeg's
#    decoders read.
make_video h264.mp4
mv h264.mp4 "動画 テスト.mp4"
ffmpeg -loglevel error -y -f lavfi -i "color=c=red:s=320x240" -frames:v 1 "表紙.png"
"$wine" "$bin/selvik.exe" --json --dpg 4 --thumbnail "表紙.png" "動画 テスト.mp4" </dev/null \
  >"$work/out" 2>"$work/err" && status=0 || status=$?
json=$(tr -d '\r' <"$work/out")
check "a Japanese name: selvik.exe ends with status 0" 0 "$status"
check "a Japanese name: the output has the video's name" yes "$(yes_no test -s "動画 テスト.dpg")"
check "a Japanese name: its check passed" yes "$(yes_no grep -q '"check": *"passed"' <<<"$json")"
check "a PNG thumbnail is taken from the image" yes \
  "$(yes_no grep -q '"thumbnail": *"image"' <<<"$json")"
rm -f "動画 テスト".* "表紙.png"

# 3. Loudness through the audio filters built in.
make_video h264.mp4
"$wine" "$bin/selvik.exe" --json --normalize h264.mp4 </dev/null >"$work/out" 2>"$work/err" && status=0 || status=$?
json=$(tr -d '\r' <"$work/out")
check "loudness: selvik.exe ends with status 0" 0 "$status"
check "loudness: measured and set" yes "$(yes_no grep -q '"loudness": *{' <<<"$json")"
rm -f h264.*

# 3b. Text subtitles of every kind, drawn while they are due and only
#     then: one line from 0.5 s to 1.2 s over a plain grey video, looked at
#     in the pictures at 0.25 s, 0.83 s and 1.67 s.
grey_video() {  # grey_video FILE [ffmpeg arguments that add to it]
  ffmpeg -loglevel error -y -f lavfi -i color=c=gray:s=320x240:r=25:d=2 "${@:2}" -c:v libx264 \
    -preset ultrafast "$1"
}
srt_line() { printf '1\r\n00:00:00,500 --> 00:00:01,200\r\n%s\r\n' "$1"; }
# "text" or "none" for each of those pictures of a DPG file: how many
# pixels stand out from the grey of the picture's corner.
marked() {
  "$wine" "$bin/brelund.exe" --json "$1" </dev/null >"$work/out" 2>&1 || true
  report=$(tr -d '\r' <"$work/out")
  start=$(json_number video.start "$report") size=$(json_number video.size "$report")
  tail -c +$((start + 1)) "$1" | head -c "$size" >marked.m1v
  ffmpeg -loglevel error -y -i marked.m1v -vf "select='eq(n,6)+eq(n,20)+eq(n,40)'" -vsync 0 \
    -f rawvideo -pix_fmt gray - | od -An -v -tu1 -w49152 |
    awk '{ n = 0; for (i = 1; i <= NF; i++) { d = $i - $1; if (d > 40 || d < -40) n++ }
           printf "%s ", n }' >"$work/counts"
  awk '{ for (i = 1; i <= NF; i++) printf "%s ", ($i > 200 ? "text" : $i == 0 ? "none" : $i) }' "$work/counts" |
    xargs
  rm -f marked.m1v
}
# A font with a family name of its own, which only the file attached to
# the video has (IPA Gothic's letters, unlike the stand-in's below).
make_own_font() {
  /usr/bin/python3 - "$1" <<'PY'
import sys
from fontTools.ttLib import TTFont
font = TTFont("/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf")
for record in font["name"].names:
    if record.nameID in (1, 4, 6, 16):
        record.string = "HolmvikTestSans"
font.save(sys.argv[1])
PY
}
make_own_font own.ttf
# Text subtitles are drawn in Arial unless they say otherwise; Windows has
# it, this Wine has not: another sans-serif font stands in for it.
"$wine" reg add 'HKCU\Software\Wine\Fonts\Replacements' /v Arial /t REG_SZ /d "DejaVu Sans" /f \
  </dev/null >/dev/null 2>&1
ass_line() {
  printf '%s\n' "[Script Info]" "ScriptType: v4.00+" "PlayResX: 320" "PlayResY: 240" "" "[V4+ Styles]" \
    "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, MarginV, Encoding" \
    "Style: Default,HolmvikTestSans,40,&H00FFFFFF,&H000000FF,&H00000000,&H00000000,0,0,0,0,100,100,0,0,1,2,0,2,10,10,10,1" \
    "" "[Events]" "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text" \
    "Dialogue: 0,0:00:00.50,0:00:01.20,Default,,0,0,0,,WWWW"
}
#    NAME        EXPECTED        SELVIK OPTIONS
rows=(
  "srt-utf8      none text none"
  "srt-cp1252    none text none  --subtitle-charset CP1252"
  "webvtt        none text none"
  "timed-text    none text none  --subtitle-track 0"
  "ass-attached  none text none  --subtitle-track 0"
  "ass-bare      none text none  --subtitle-track 0"
  "japanese      none text none"
)
for row in "${rows[@]}"; do
  read -r name e1 e2 e3 options <<<"$row"
  case $name in
    srt-utf8) grey_video clip.mp4 && srt_line "WWWW é" >clip.srt && input=clip.mp4 ;;
    srt-cp1252) grey_video clip.mp4 && srt_line "WWWW Café €5" | iconv -f UTF-8 -t CP1252 >clip.srt &&
                input=clip.mp4 ;;
    webvtt) grey_video clip.mp4 && printf 'WEBVTT\n\n00:00:00.500 --> 00:00:01.200\nWWWW\n' >clip.vtt &&
            input=clip.mp4 ;;
    timed-text) srt_line WWWW >line.srt && grey_video clip.mp4 -i line.srt -map 0 -map 1 -c:s mov_text &&
                input=clip.mp4 ;;
    ass-attached) ass_line >line.ass && grey_video clip.mkv -i line.ass -map 0 -map 1 -c:s copy -attach own.ttf \
                    -metadata:s:t mimetype=application/x-truetype-font && input=clip.mkv ;;
    ass-bare) ass_line >line.ass && grey_video clip.mkv -i line.ass -map 0 -map 1 -c:s copy && input=clip.mkv ;;
    japanese) grey_video "動画.mp4" && srt_line WWWW >"動画.ja.srt" && input="動画.mp4" ;;
  esac
  "$wine" "$bin/selvik.exe" $options "$input" -o out.dpg </dev/null >"$work/out" 2>"$work/err" &&
    status=0 || status=$?
  check "subtitles, $name: selvik.exe ends with status 0" 0 "$status"
  [ $status -eq 0 ] || sed 's/^/    /' "$work/err"
  check "subtitles, $name: drawn while due" "$e1 $e2 $e3" "$( [ $status -ne 0 ] || marked out.dpg)"
  [[ $name != ass-* ]] || cp "$work/counts" "$work/counts.$name"
  rm -f clip.* line.* "動画".* out.dpg
done
# Without the attached font, a stand-in draws other letters.
check "subtitles: an ASS track is drawn in the font attached to the video" yes \
  "$(cmp -s "$work/counts.ass-attached" "$work/counts.ass-bare" && echo no || echo yes)"
rm -f own.ttf

# 4. A DVD subtitle track (pictures, which need no libass) is laid over the
#    video, from the video's own track or from a file of its own: a white
#    box low on the screen from 0.2 s to about 1.7 s.
make_video h264.mp4
make_dvd_subtitles box
ffmpeg -loglevel error -y -i h264.mp4 -i box.idx -map 0 -map 1 -c copy dvd.mkv
ffmpeg -loglevel error -y -i box.idx -map 0 -c copy box.mkv
levels=()
for choice in --no-subtitles "--subtitle-track 0" "--subtitles box.mkv"; do
  "$wine" "$bin/selvik.exe" $choice dvd.mkv </dev/null >/dev/null 2>"$work/err" && status=0 || status=$?
  check "a DVD subtitle track, $choice: selvik.exe ends with status 0" 0 "$status"
  "$wine" "$bin/brelund.exe" --json dvd.dpg </dev/null >"$work/out" 2>&1 || true
  report=$(tr -d '\r' <"$work/out")
  start=$(json_number video.start "$report") size=$(json_number video.size "$report")
  tail -c +$((start + 1)) dvd.dpg | head -c "$size" >dvd.m1v
  levels+=("$(brightness dvd.m1v 128:16:64:156 'select=eq(n\,24),' || true)")
  rm -f dvd.dpg dvd.m1v
done
drawn="$( ((levels[0] > 200)) && echo yes || echo no) $( ((levels[1] > 220)) && echo yes || echo no)"
drawn+=" $( ((levels[2] > 220)) && echo yes || echo no)"
check "a DVD subtitle track: the box is drawn at 1 s, white where the picture is not" "no yes yes" "$drawn"
rm -f h264.* box.* dvd.*

# 5. A failed input leaves nothing behind.
echo "shopping list" > notes.mp4
"$wine" "$bin/selvik.exe" --json notes.mp4 </dev/null >"$work/out" 2>"$work/err" && status=0 || status=$?
check "not a video: selvik.exe ends with status 1" 1 "$status"
check "not a video: nothing is left beside it" "notes.mp4" "$(ls -A | xargs)"
rm notes.mp4

# 6. A run that is killed leaves its hidden temporaries (Windows ends it
#    with no say); the next run in the folder removes them once they are
#    old enough to be a dead run's.
mkdir long
ffmpeg -loglevel error -y -f lavfi -i testsrc=s=160x120:r=10:d=300 -f lavfi -i sine=d=300 \
  -c:v libx264 -preset ultrafast -c:a aac long/long.mp4
make_video silent.mp4 && mv silent.mp4 long/later.mp4
"$wine" "$bin/selvik.exe" --json long/long.mp4 </dev/null >/dev/null 2>&1 &
long_run=$!
pids+=($long_run)
for _ in $(seq 300); do [ -n "$(temporaries long)" ] && break; sleep 0.1; done
left=$(temporaries long)
check "a run's temporaries are in its output's folder" yes "$(yes_no test -n "$left")"
kill -KILL $long_run
wait $long_run 2>/dev/null || true
check "the killed run wrote no output" no "$(yes_no test -e long/long.dpg)"
[ -z "$left" ] || (cd long && touch -d '10 minutes ago' $left)
"$wine" "$bin/selvik.exe" --json long/later.mp4 </dev/null >/dev/null 2>&1 && status=0 || status=$?
check "the next run succeeds" 0 "$status"
check "the next run removed the killed run's temporaries" "" "$(temporaries long)"

echo "$failures failed"
[ $failures -eq 0 ]
