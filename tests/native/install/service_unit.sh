#!/usr/bin/env bash
# The test service's systemd unit: systemd takes every line of it, and its hardening holds.
set -euo pipefail
unit=$1
binary=$2
command -v systemd-analyze >/dev/null || { echo "systemd-analyze is missing"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# verify wants the command of ExecStart to exist.
sed "s#^ExecStart=/usr/bin/korvane-service #ExecStart=$binary #" "$unit" >"$work/korvane-service.service"
grep -q "^ExecStart=$binary " "$work/korvane-service.service" || { echo "no ExecStart of /usr/bin/korvane-service"; exit 1; }
# It reports a misspelt or unknown setting and goes on, so anything it says is a fault.
said=$(systemd-analyze verify "$work/korvane-service.service" 2>&1)
[ -z "$said" ] || { echo "$said"; exit 1; }
# systemd rates exposure from 0 to 10 (shown as 0 to 100 here); an unhardened service is 9.6.
systemd-analyze security --offline=yes --threshold=20 "$work/korvane-service.service" >"$work/rating" ||
  { cat "$work/rating"; echo "the unit exposes more than it did"; exit 1; }
tail -1 "$work/rating"
