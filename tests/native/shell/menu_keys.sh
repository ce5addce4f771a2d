#!/usr/bin/env bash
# Ctrl+W closes the focused window and Ctrl+Q quits: with the main window alone, either one ends
# the app. Keys are typed through the X server, as a user's are.
set -uo pipefail
app=$1
work=$(mktemp -d)
app_pid=""
trap '[ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null; rm -rf "$work"' EXIT

for keys in ctrl+w ctrl+q; do
  XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" "$app" >"$work/log" 2>&1 &
  app_pid=$!
  window=""
  for _ in $(seq 200); do
    window=$(xdotool search --onlyvisible --name '^Korvane$' 2>/dev/null | head -1)
    [ -n "$window" ] && break
    sleep 0.1
  done
  [ -n "$window" ] || { echo "no Korvane window"; cat "$work/log"; exit 1; }
  sleep 1  # the page gets the focus once it has loaded
  xdotool windowfocus --sync "$window" key "$keys"
  for _ in $(seq 100); do
    kill -0 "$app_pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$app_pid" 2>/dev/null; then echo "$keys did not end the app"; exit 1; fi
  wait "$app_pid"
  status=$?
  app_pid=""
  [ "$status" -eq 0 ] || { echo "$keys: exit status $status"; cat "$work/log"; exit 1; }
  echo "ok: $keys ended the app"
done
