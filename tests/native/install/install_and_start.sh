#!/usr/bin/env bash
# Installs the build into a fresh prefix, checks the desktop layout, and starts the installed app.
set -euo pipefail
build=$1
work=$(mktemp -d)
app_pid=""
# The app is asked to end and waited for (killed if it has not ended in 20 s), so that it is
# gone before its folder is; tests/support/with-display ends whatever the app left.
end_app() {
  [ -n "$app_pid" ] || return 0
  kill "$app_pid" 2>/dev/null || return 0
  for _ in $(seq 200); do
    kill -0 "$app_pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$app_pid" 2>/dev/null || true
  wait "$app_pid" 2>/dev/null || true
}
trap 'end_app; rm -rf "$work"' EXIT
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null

for f in bin/korvane bin/korvane-service lib/systemd/system/korvane-service.service \
         libexec/korvane/screencapture libexec/korvane/screencapture-movie lib/korvane/site-extension/libkorvane_console_relay.so \
         share/applications/com.korvane.desktop.desktop \
         share/metainfo/com.korvane.desktop.metainfo.xml \
         share/icons/hicolor/32x32/apps/com.korvane.desktop.png \
         share/icons/hicolor/128x128/apps/com.korvane.desktop.png \
         share/icons/hicolor/128x128@2/apps/com.korvane.desktop.png \
         share/icons/hicolor/scalable/apps/com.korvane.desktop.svg; do
  [ -e "$prefix/$f" ] || { echo "missing after install: $f"; exit 1; }
done
for tool in screencapture screencapture-movie; do
  [ -x "$prefix/libexec/korvane/$tool" ] || { echo "capture tool $tool is not executable"; exit 1; }
done
if command -v appstreamcli >/dev/null; then
  appstreamcli validate --no-net "$prefix/share/metainfo/com.korvane.desktop.metainfo.xml" >/dev/null
fi
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$prefix/share/applications/com.korvane.desktop.desktop"
fi

version=$("$prefix/bin/korvane" --version)
[ "$version" = "korvane 0.1.0" ] || { echo "unexpected --version: $version"; exit 1; }
"$prefix/bin/korvane" --help | grep -q -- '--automation' || { echo "--help does not list --automation"; exit 1; }

# Run from elsewhere so nothing of the build tree can stand in for the installed files.
cd "$work"
start=$SECONDS
XDG_DATA_HOME=$work/data TMPDIR=$work "$prefix/bin/korvane" >"$work/app.log" 2>&1 &
app_pid=$!
# A bound in time, not in tries: on a busy machine each look at the display may take seconds.
limit=60
while [ "$SECONDS" -lt "$((start + limit))" ]; do
  if timeout 10 xdotool search --name '^Korvane$' >/dev/null 2>&1; then
    echo "installed app opened its window"
    exit 0
  fi
  kill -0 "$app_pid" 2>/dev/null || { echo "installed app exited:"; cat "$work/app.log"; exit 1; }
  sleep 0.1
done
echo "installed app opened no window within $limit s"; cat "$work/app.log"; exit 1
