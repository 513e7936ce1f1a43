#!/usr/bin/env bash
# Runs a command on a virtual X server of its own and stops the server after.
# The server picks a free display itself (-displayfd) and says which once it
# accepts connections, so runs that follow each other never race for a
# display number the way xvfb-run -a does (it stops its server without
# waiting, and the next run can start on a display whose socket the old
# server is still removing).
#   scripts/with-display.sh WIDTHxHEIGHTxDEPTH command [args...]
set -euo pipefail
screen=$1
shift
dir=$(mktemp -d)
xvfb=
stop() {
  if [[ -n $xvfb ]]; then
    kill "$xvfb" 2>/dev/null || true
    wait "$xvfb" 2>/dev/null || true
  fi
  rm -rf "$dir"
}
trap stop EXIT
mkfifo "$dir/display"
Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp 3>"$dir/display" 2>"$dir/xvfb.log" &
xvfb=$!
if ! read -r -t 30 display <"$dir/display" || [[ -z $display ]]; then
  echo "the virtual X server did not start:" >&2
  cat "$dir/xvfb.log" >&2
  exit 1
fi
# The number comes once the server listens; on a busy machine a client may
# still be refused for a moment after it. Wait until one is taken in (where
# xdpyinfo is installed), for at most 30 s.
if command -v xdpyinfo >/dev/null; then
  for _ in $(seq 300); do
    xdpyinfo -display ":$display" >/dev/null 2>&1 && break
    sleep 0.1
  done
fi
status=0
DISPLAY=":$display" "$@" || status=$?
exit "$status"
