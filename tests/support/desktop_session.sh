# A desktop for a test script: Xvfb on a free display with a window
# manager, removed when the script ends, and the script's checks.
# Source it after setting  set -euo pipefail  (and DESKTOP_SCREEN, to have
# a screen other than 1024x768x24).

work=$(mktemp -d)
pids=()
cleanup() { kill "${pids[@]}" 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT

# Xvfb picks a free display and tells its number.
Xvfb -displayfd 3 -screen 0 "${DESKTOP_SCREEN:-1024x768x24}" -nolisten tcp 3>"$work/display" 2>/dev/null &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
export DISPLAY=":$(cat "$work/display")"
openbox >/dev/null 2>&1 &
pids+=($!)
sleep 0.5

source "$(dirname "${BASH_SOURCE[0]}")/checks.sh"
# Waits up to 30 s for a window whose name matches, and prints its id (or
# nothing).  xdotool fails when a window goes away while it looks, so it
# is asked again rather than trusted to wait.
find_window() {
  local id=""
  for _ in $(seq 60); do
    id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1 || true)
    [ -n "$id" ] && break
    sleep 0.5
  done
  echo "$id"
}
