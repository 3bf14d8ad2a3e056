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
stop_wine() { "$wineserver" -k >/dev/null 2>&1 || true; cleanup; }
trap stop_wine EXIT
"$wineserver" -p >/dev/null 2>&1 || true
"$wine" wineboot --init </dev/null >/dev/null 2>&1 || true
