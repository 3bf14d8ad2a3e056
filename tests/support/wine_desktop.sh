# Sourced by the Windows programs' tests: a desktop of the test's own
# (desktop_session.sh) and a Wine of that desktop's own in WINE_PREFIX: its
# server and services start on this display, write to no pipe of the
# test's, and are stopped with the script.  Needs wine (the wine64 loader)
# and WINE_PREFIX set; the tools the caller names in WINE_TOOLS are checked
# first.
for tool in Xvfb openbox $WINE_TOOLS "$wine"; do
  command -v "$tool" >/dev/null || { echo "missing $tool (scripts/setup.sh --tests installs it)"; exit 1; }
done
export WINEDEBUG=-all LC_ALL=C.UTF-8

source "$(dirname "${BASH_SOURCE[0]}")/desktop_session.sh"
export WINEPREFIX=$WINE_PREFIX
wineserver=$(dirname "$wine")/wineserver
mkdir -p "$WINEPREFIX"
font_replaced=no
stop_wine() {
  [ $font_replaced = no ] || "$wine" reg delete "$font_replacements" /v Tahoma /f </dev/null >/dev/null 2>&1 || true
  "$wineserver" -k >/dev/null 2>&1 || true
  cleanup
}
trap stop_wine EXIT
"$wineserver" -p >/dev/null 2>&1 || true
"$wine" wineboot --init </dev/null >/dev/null 2>&1 || true

# Wine's message font, Tahoma, is not installed: for a test of a window's
# layout a proportional font stands in for it until the script ends, as
# Windows would show one, and Japanese names are drawn from IPA Gothic, as
# Windows links its own fonts.
font_replacements='HKCU\Software\Wine\Fonts\Replacements'
use_proportional_message_font() {
  local links='HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink' face
  for face in Tahoma "DejaVu Sans"; do
    "$wine" reg add "$links" /v "$face" /t REG_MULTI_SZ /d "ipag.ttf,IPAGothic" /f \
      </dev/null >/dev/null 2>&1 || true
  done
  "$wine" reg add "$font_replacements" /v Tahoma /t REG_SZ /d "DejaVu Sans" /f </dev/null >/dev/null 2>&1 || true
  font_replaced=yes
}
