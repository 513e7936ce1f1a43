#!/usr/bin/env bash
# Builds the Windows programs (scripts/build-windows.sh) and runs their CTest
# suites under wine: one fresh wine prefix for the whole run, in the run's
# own temporary folder, removed afterwards with everything the tests left.
#   scripts/test-windows.sh [ctest arguments, e.g. -R platform]
set -euo pipefail
cd "$(dirname "$0")/.."
started=$(date +%s)
scripts/build-windows.sh
# Windows ships curl.exe and tar.exe in System32; wine does not: the tests get
# stand-ins built from Debian's sources (cached in build-windows/_tools).
scripts/windows-tools.sh build-windows/_tools
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY
export NO_PROXY=127.0.0.1,localhost no_proxy=127.0.0.1,localhost

run=$(mktemp -d "${TMPDIR:-/tmp}/qm4-windows-run-XXXXXX")
export QM4_WINE_PREFIX="$run/prefix"
cleanup() {
  WINEPREFIX=$QM4_WINE_PREFIX /usr/lib/wine/wineserver -k 2>/dev/null || true
  WINEPREFIX=$QM4_WINE_PREFIX /usr/lib/wine/wineserver -w 2>/dev/null || true
  rm -rf "$run"
}
trap cleanup EXIT
mkdir -p "$run/tmp" "$QM4_WINE_PREFIX"
# Wine keeps its server's socket under TMPDIR: the server and every test see the same one.
export TMPDIR="$run/tmp"
# The prefix is set up once (about 15 s), before the first test needs it,
# and its server stays up for the whole run: a server that ends while the last
# test leaves would take a test that is just starting with it.
WINEPREFIX=$QM4_WINE_PREFIX /usr/lib/wine/wineserver -p
# No menu entries nor file associations: wine would write them into the
# real home folder.
WINEPREFIX=$QM4_WINE_PREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d" DISPLAY= /usr/lib/wine/wine64 wineboot --init >/dev/null 2>&1
cp build-windows/_tools/bin/curl.exe build-windows/_tools/bin/tar.exe "$QM4_WINE_PREFIX/drive_c/windows/system32/"
temp_listing() { { ls -A "$run/tmp" "$QM4_WINE_PREFIX"/drive_c/users/*/Temp 2>/dev/null || true; } | grep -v -e '^$' -e ':$' | sort || true; }
temp_before=$(temp_listing)
ctest --test-dir build-windows -j "${QM4_TEST_JOBS:-$(nproc)}" --output-on-failure "$@"
# The tests leave nothing behind, in the run's folder nor in the Windows
# temporary folder of the prefix (beside what wine itself put there).
left=$(comm -13 <(echo "$temp_before") <(temp_listing))
if [ -n "$left" ]; then
  echo "the Windows tests left temporary files behind:" >&2
  echo "$left" | sed 's/^/  /' >&2
  exit 1
fi
echo "Windows build and tests: $(($(date +%s) - started)) s"
