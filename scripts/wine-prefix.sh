# The wine prefix of one test run, for the scripts that run Windows programs
# under wine (sourced, not run): set up once, its server kept up for the whole
# run, and ended with everything started in it.
#   . scripts/wine-prefix.sh; wine_prefix_up PREFIX; ...; wine_prefix_down PREFIX
# Wine keeps its server's socket under TMPDIR: the caller exports the run's
# TMPDIR first, so the server and every program of the run see the same one.

# Sets the prefix up (about 15 s) and keeps its server up, so a program that
# ends while another starts never takes the server with it. No menu entries nor
# file associations: wine would write them into the real home folder. The
# stand-ins for the programs Windows has in System32 and wine has not
# (build-windows/_tools/bin) go there when they are built.
wine_prefix_up() {
  local prefix=$1
  mkdir -p "$prefix"
  # Its stderr would take the list of what killed programs left at its end.
  WINEPREFIX=$prefix /usr/lib/wine/wineserver -p 2>/dev/null
  local status=0
  WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d" DISPLAY= \
    /usr/lib/wine/wine64 wineboot --init >/dev/null 2>&1 || status=$?
  if [ "$status" != 0 ]; then
    echo "wine could not set up the prefix $prefix (wineboot: exit status $status; is the disk full?)" >&2
    return 1
  fi
  local tool
  for tool in build-windows/_tools/bin/*.exe; do
    [ ! -f "$tool" ] || cp "$tool" "$prefix/drive_c/windows/system32/"
  done
}

# Ends the prefix's server and every program still running in it.
wine_prefix_down() {
  WINEPREFIX=$1 /usr/lib/wine/wineserver -k 2>/dev/null || true
  WINEPREFIX=$1 /usr/lib/wine/wineserver -w 2>/dev/null || true
}
