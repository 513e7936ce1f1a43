#!/bin/sh
# Stands in for the test bridge in the page tests: runs the Windows bridge
# (QM4_WINE_BRIDGE_EXE) under wine, in the prefix QM4_WINE_PREFIX whose
# server the caller keeps up for the whole run (scripts/test-page-windows.sh).
#
# The page tests copy the bridge into a folder of its own and start it there;
# this script, so copied, puts the Windows bridge beside itself under its own
# name plus ".exe", so the bridge sees the same layout around it. Its standard
# output is the bridge's own (the first line is the page's address). SIGTERM
# and SIGINT become Ctrl+C for the bridge (wine hands a console program's
# SIGINT to its console control handler), which ends it cleanly; the script
# waits for it and leaves with its exit code, so nothing outlives the test.
#
# Wine sometimes deadlocks while it tears down a process of many threads (a
# thread it stopped held one of its own locks), after the program has done
# all it does. The bridge's last line, "window-ops=...", comes after all of
# it: once that line is out after a stop this script asked for, the bridge
# has ended as the signal asked (code 0), and what is left of the process is
# killed rather than waited for.
set -eu
# A test may give the bridge a PATH that finds nothing; this script's own
# tools are found all the same (wine gives a Windows program the prefix's
# PATH, not this one).
PATH=/usr/bin:/bin:$PATH
: "${QM4_WINE_BRIDGE_EXE:?names the Windows bridge to run}"
: "${QM4_WINE_PREFIX:?names the wine prefix of the run}"
exe="$0.exe"
cp "$QM4_WINE_BRIDGE_EXE" "$exe"
wine=/usr/lib/wine/wine64
[ -x "$wine" ] || wine=$(command -v wine64 || command -v wine)
export WINEPREFIX="$QM4_WINE_PREFIX" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d" DISPLAY=
work=$(mktemp -d "${TMPDIR:-/tmp}/qm4-wine-bridge-XXXXXX")
child=
stopping=
stop() {
  stopping=1
  [ -z "$child" ] || kill -INT "$child" 2>/dev/null || true
}
trap stop TERM INT
trap 'rm -rf "$work"' EXIT
mkfifo "$work/out"
"$wine" "$exe" >"$work/out" &
child=$!
# A signal that came while the bridge was being put in place.
[ -z "$stopping" ] || stop
# Passes the bridge's output on, up to its last line; succeeds when that came.
(
  while IFS= read -r line; do
    printf '%s\n' "$line"
    case $line in window-ops=*) exit 0 ;; esac
  done
  exit 1
) <"$work/out" &
reader=$!
# A signal cuts `wait` short while the output still comes: wait again.
while :; do
  said_all=0
  wait "$reader" || said_all=$?
  kill -0 "$reader" 2>/dev/null || break
done
if [ "$said_all" = 0 ] && [ -n "$stopping" ]; then
  kill -KILL "$child" 2>/dev/null || true
  # The shell would say "Killed" about it: nothing the test should see.
  { wait "$child"; } 2>/dev/null || true
  exit 0
fi
while :; do
  status=0
  wait "$child" || status=$?
  kill -0 "$child" 2>/dev/null || break
done
exit "$status"
