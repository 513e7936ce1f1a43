#!/usr/bin/env bash
# Runs a Windows program under wine, quietly and without a display. The
# prefix is QM4_WINE_PREFIX when set (scripts/test-windows.sh makes one per
# test run and removes it afterwards); otherwise a fresh one of this run's
# own, in the temporary folder, removed when the program ends.
#   scripts/wine-run.sh PROGRAM.exe [ARGUMENTS...]
set -euo pipefail
wine=/usr/lib/wine/wine64
[ -x "$wine" ] || wine=$(command -v wine64 || command -v wine)
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d" DISPLAY=
if [ -n "${QM4_WINE_PREFIX:-}" ]; then
  export WINEPREFIX=$QM4_WINE_PREFIX
  exec "$wine" "$@"
fi
prefix=$(mktemp -d "${TMPDIR:-/tmp}/qm4-wine-XXXXXX")
export WINEPREFIX=$prefix
status=0
"$wine" "$@" || status=$?
# The prefix's server must be gone before its folder can go. Debian's wine
# keeps the server's socket in a folder of its own under TMPDIR, named in the
# prefix's "wineserver" file: it goes too.
/usr/lib/wine/wineserver -k 2>/dev/null || true
/usr/lib/wine/wineserver -w 2>/dev/null || true
server_dir=$(cat "$prefix/wineserver" 2>/dev/null || true)
case "$server_dir" in
wine-??????) rm -rf "${TMPDIR:-/tmp}/$server_dir" ;;
esac
rm -rf "$prefix"
exit "$status"
