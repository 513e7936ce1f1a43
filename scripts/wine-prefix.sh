# The wine prefix of one test run, for the scripts that run Windows programs
# under wine (sourced, not run): set up once, its server kept up for the whole
# run, and ended with everything started in it.
#   . scripts/wine-prefix.sh; wine_run_begin NAME; ...; wine_run_end "The tests"
# or, for the prefix alone:
#   . scripts/wine-prefix.sh; wine_prefix_up PREFIX; ...; wine_prefix_down PREFIX
# Wine keeps its server's socket under TMPDIR: the caller exports the run's
# TMPDIR first, so the server and every program of the run see the same one.

# Starts a test run under wine: a folder of the run's own ($run) in the
# temporary folder, removed when the calling script exits, with the run's
# TMPDIR ($run/tmp) and the prefix ($QM4_WINE_PREFIX, set up here) in it.
# The tests reach nothing beyond loopback and see no user's proxy settings.
wine_run_begin() {
  unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY
  export NO_PROXY=127.0.0.1,localhost no_proxy=127.0.0.1,localhost
  run=$(mktemp -d "${TMPDIR:-/tmp}/qm4-$1-XXXXXX")
  export QM4_WINE_PREFIX="$run/prefix"
  trap wine_run_cleanup EXIT
  mkdir -p "$run/tmp"
  export TMPDIR="$run/tmp"
  # Set up before the first test needs it.
  wine_prefix_up "$QM4_WINE_PREFIX"
  wine_run_temp_before=$(wine_run_temp_listing)
}

# Fails when the run's tests left something behind, in the run's temporary
# folder or in the Windows temporary folder of the prefix (beside what wine
# itself put there); $1 names them in the message.
wine_run_end() {
  local left
  left=$(comm -13 <(echo "$wine_run_temp_before") <(wine_run_temp_listing))
  if [ -n "$left" ]; then
    echo "$1 left temporary files behind:" >&2
    echo "$left" | sed 's/^/  /' >&2
    return 1
  fi
}

wine_run_cleanup() {
  wine_prefix_down "$QM4_WINE_PREFIX"
  rm -rf "$run"
}

# Debian's wine keeps each wine server's socket in a folder of its own,
# TMPDIR/wine-XXXXXX: such folders are wine's, not the tests'.
wine_run_temp_listing() {
  { ls -A "$run/tmp" "$QM4_WINE_PREFIX"/drive_c/users/*/Temp 2>/dev/null || true; } |
    grep -v -E -e '^$' -e ':$' -e '^wine-[A-Za-z0-9]{6}$' | sort || true
}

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
