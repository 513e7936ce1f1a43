#!/usr/bin/env bash
# Installs what is missing, builds everything (the developer and the Release
# configuration and the Windows cross-build, warnings as errors) and runs
# every test: the unit and end-to-end tests through CTest, the Windows
# programs' tests under wine, the page in headless Chromium against the test
# bridge and against the Windows one under wine, then each fuzz target for a
# bounded time.
#
# The tests must leave nothing behind: they run with TMPDIR at a folder of
# this run's own, which must be empty when they end, and under run_reaped,
# which fails the run when any process they started still runs afterwards.
# They run with HOME and the XDG folders in that folder too, and the user's
# real home must look the same after them as before.
set -euo pipefail
cd "$(dirname "$0")/.."
# Each stage's wall time, one line as it ends, so that a run's log shows where
# the time goes.
stage_started=$SECONDS
stage() {
  echo "stage $1: $((SECONDS - stage_started)) s"
  stage_started=$SECONDS
}
scripts/deps.sh test
stage deps
jobs=$(nproc)
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQM4_WERROR=ON >/dev/null
cmake --build build -j "$jobs"
stage build
# The build a packager runs must compile too: the programs only, at full
# optimisation, whose extra analysis finds warnings the developer build
# does not (the tests run once, in the developer build).
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DQM4_WERROR=ON -DBUILD_TESTING=OFF >/dev/null
cmake --build build-release -j "$jobs"
stage build-release
# The Windows programs, cross-built with mingw-w64 (their tests run under
# wine below).
scripts/build-windows.sh
stage build-windows
# The stand-ins for the programs Windows ships and wine does not, which those
# tests use (built once, then kept in build-windows/_tools).
scripts/windows-tools.sh build-windows/_tools
stage windows-tools
# Tests must not reach beyond loopback, nor see a user's proxy settings.
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY
export NO_PROXY=127.0.0.1,localhost no_proxy=127.0.0.1,localhost

# The page tests' packages, fetched while npm still sees the user's home
# (its cache lives there).
for tool in node npm; do
  command -v "$tool" >/dev/null || { echo "page tests: $tool not found (install Node 18 or newer with npm)" >&2; exit 1; }
done
(cd tests/page && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --silent)
stage page-packages

run=$(mktemp -d "${TMPDIR:-/tmp}/qm4-run-XXXXXX")
trap 'rm -rf "$run"' EXIT
mkdir "$run/tmp"

# Every test runs with a home of its own. What is in the real home before
# and after the tests is compared by name: its top-level entries and
# everything in the XDG folders, where a program that fell back on the real
# home would write. npm's cache and ccache's are left out (other work on the
# machine may fill them meanwhile), and so are this checkout and the run's
# folder when they lie inside the home; other folders of the home belong to
# other programs, which may write there while the tests run.
real_home=$HOME
home_listing() {
  {
    find "$real_home" -mindepth 1 -maxdepth 1 2>/dev/null || true
    # An XDG folder the home does not have is no failure.
    for folder in .config .cache .local; do
      [ -d "$real_home/$folder" ] || continue
      find "$real_home/$folder" -xdev \( -path "$real_home/.cache/ccache" -o -path "$PWD" -o -path "$run" \) \
        -prune -o -print 2>/dev/null || true
    done
  } | LC_ALL=C sort
}
home_listing >"$run/home-before.txt"
export HOME="$run/home" XDG_CONFIG_HOME="$run/home/.config" XDG_DATA_HOME="$run/home/.local/share" \
  XDG_CACHE_HOME="$run/home/.cache" XDG_STATE_HOME="$run/home/.local/state"
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_STATE_HOME"
check_home_untouched() {
  home_listing >"$run/home-after.txt"
  if ! diff -u "$run/home-before.txt" "$run/home-after.txt" >"$run/home-diff.txt"; then
    echo "the tests changed the real home folder $real_home:" >&2
    grep '^[-+]/' "$run/home-diff.txt" | sed 's/^/  /' >&2
    exit 1
  fi
}
# Fails when a test left a file or folder in the run's temporary folder.
check_temp_left_empty() {
  local left
  left=$(ls -A "$run/tmp")
  if [ -n "$left" ]; then
    echo "$1 left temporary files behind:" >&2
    echo "$left" | sed 's/^/  /' >&2
    exit 1
  fi
}

TMPDIR="$run/tmp" build/support/run_reaped ctest --test-dir build -j "$jobs" --output-on-failure | tee "$run/ctest.txt"
check_temp_left_empty "CTest"
stage ctest
# The Windows programs' suites under wine, in a wine prefix of their own.
TMPDIR="$run/tmp" build/support/run_reaped scripts/test-windows.sh | tee "$run/windows.txt"
check_temp_left_empty "The Windows tests"
stage windows-tests
# Test names are readable and the same from build to build: a parameterised
# suite names its cases, no printed parameter bytes.
if ctest --test-dir build -N | grep -E 'GetParam|object <' >&2; then
  echo "CTest: the test names above print their parameter; give the suite a name generator" >&2
  exit 1
fi
# The page's pure functions, then the page in headless Chromium; screenshots
# of its states in both languages are kept in build/page-shots. A fixed
# number of test files run side by side; how many of their tests have a
# bridge and a page at once is bounded across them by the processors free
# (tests/page/slots.js).
(export QM4_BRIDGE="$PWD/build/qm4-launcher-bridge" TMPDIR="$run/tmp"
  export QM4_PAGE_SHOTS="$PWD/build/page-shots"
  cd tests/page && ../../build/support/run_reaped node --test --test-concurrency=2) |
  tee "$run/page.txt"
check_temp_left_empty "The page tests"
stage page
# The same page tests against the Windows bridge under wine, in a wine prefix
# of their own.
TMPDIR="$run/tmp" build/support/run_reaped scripts/test-page-windows.sh | tee "$run/page-windows.txt"
check_temp_left_empty "The page tests against the Windows bridge"
stage page-windows
# The real window on a virtual X server, in English and Chinese: pictures in
# build/window-shots.
TMPDIR="$run/tmp" scripts/window-shots.sh build
check_temp_left_empty "The window screenshots"
stage window-shots
# A new player's road in the real window, driven with xdotool in both
# languages, from the game files to the fake game's end: a picture of each
# station in build/window-shots (road-*.png).
TMPDIR="$run/tmp" build/support/run_reaped scripts/window-road.sh build | tee "$run/road.txt"
check_temp_left_empty "The window road"
stage window-road
FUZZ_SECONDS=${FUZZ_SECONDS:-30} fuzz/run.sh
stage fuzz
check_home_untouched
# The test count closes the run, after the fuzzers' output.
total=$(sed -n 's/.*tests passed, \([0-9]*\) tests failed out of \([0-9]*\).*/\2/p' "$run/ctest.txt")
page_total=$(sed -n 's/^# tests \([0-9]*\)$/\1/p' "$run/page.txt")
road_total=$(sed -n 's/^# tests \([0-9]*\)$/\1/p' "$run/road.txt")
windows_total=$(sed -n 's/.*tests passed, \([0-9]*\) tests failed out of \([0-9]*\).*/\2/p' "$run/windows.txt")
# Under wine some page tests are skipped (README): only those that ran count.
page_windows_total=$(sed -n 's/^# pass \([0-9]*\)$/\1/p' "$run/page-windows.txt")
total=$((${total:-0} + ${windows_total:-0} + ${page_total:-0} + ${page_windows_total:-0} + ${road_total:-0}))
echo "tests: ${total} passed, 0 failed"
