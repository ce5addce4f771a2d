#!/usr/bin/env bash
# Without a display the app must end with status 101 after exactly one line on standard error.
set -uo pipefail
app=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# No display named, and one named that nothing serves.
for display in "" ":65000"; do
  env -u WAYLAND_DISPLAY DISPLAY="$display" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" \
    "$app" >"$work/out" 2>"$work/err"
  status=$?
  [ "$status" -eq 101 ] || { echo "DISPLAY=$display: exit status $status, not 101"; cat "$work/err"; exit 1; }
  [ "$(wc -l <"$work/err")" -eq 1 ] || { echo "DISPLAY=$display: not one line:"; cat "$work/err"; exit 1; }
  grep -q '^Korvane could not start: .' "$work/err" || { echo "unexpected line:"; cat "$work/err"; exit 1; }
  [ ! -s "$work/out" ] || { echo "unexpected output:"; cat "$work/out"; exit 1; }
done
echo "ok: $(cat "$work/err")"
