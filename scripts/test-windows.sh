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

. scripts/wine-prefix.sh
run=$(mktemp -d "${TMPDIR:-/tmp}/qm4-windows-run-XXXXXX")
export QM4_WINE_PREFIX="$run/prefix"
cleanup() {
  wine_prefix_down "$QM4_WINE_PREFIX"
  rm -rf "$run"
}
trap cleanup EXIT
mkdir -p "$run/tmp"
export TMPDIR="$run/tmp"
# Set up before the first test needs it.
wine_prefix_up "$QM4_WINE_PREFIX"
# Debian's wine keeps each wine server's socket in a folder of its own,
# TMPDIR/wine-XXXXXX: such folders are wine's, not the tests'.
temp_listing() {
  { ls -A "$run/tmp" "$QM4_WINE_PREFIX"/drive_c/users/*/Temp 2>/dev/null || true; } |
    grep -v -E -e '^$' -e ':$' -e '^wine-[A-Za-z0-9]{6}$' | sort || true
}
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
