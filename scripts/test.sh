#!/usr/bin/env bash
# Installs what is missing, builds everything (the developer and the Release
# configuration, warnings as errors) and runs every test: the unit and
# end-to-end tests through CTest, the page in headless Chromium against the
# test bridge, then each fuzz target for a bounded time.
#
# The tests must leave nothing behind: they run with TMPDIR at a folder of
# this run's own, which must be empty when they end, and under run_reaped,
# which fails the run when any process they started still runs afterwards.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh test
jobs=$(nproc)
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQM4_WERROR=ON >/dev/null
cmake --build build -j "$jobs"
# The build a packager runs must compile too (built only; the tests run once).
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DQM4_WERROR=ON >/dev/null
cmake --build build-release -j "$jobs"
# Tests must not reach beyond loopback, nor see a user's proxy settings.
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY
export NO_PROXY=127.0.0.1,localhost no_proxy=127.0.0.1,localhost

run=$(mktemp -d "${TMPDIR:-/tmp}/qm4-run-XXXXXX")
trap 'rm -rf "$run"' EXIT
mkdir "$run/tmp"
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
# The page tests need Node 20 with npm; without them the run fails here.
for tool in node npm; do
  command -v "$tool" >/dev/null || { echo "page tests: $tool not found (install Node 20 with npm)" >&2; exit 1; }
done
# The page's pure functions, then the page in headless Chromium; screenshots
# of its states in both languages are kept in build/page-shots.
(export QM4_BRIDGE="$PWD/build/qm4-launcher-bridge" PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 TMPDIR="$run/tmp"
  export QM4_PAGE_SHOTS="$PWD/build/page-shots"
  cd tests/page && npm ci --no-audit --no-fund --silent && ../../build/support/run_reaped node --test) |
  tee "$run/page.txt"
check_temp_left_empty "The page tests"
# The real window on a virtual X server, in English and Chinese: pictures in
# build/window-shots.
TMPDIR="$run/tmp" scripts/window-shots.sh build
check_temp_left_empty "The window screenshots"
# A new player's road in the real window, driven with xdotool in both
# languages, from the game files to the fake game's end: a picture of each
# station in build/window-shots (road-*.png).
TMPDIR="$run/tmp" build/support/run_reaped scripts/window-road.sh build | tee "$run/road.txt"
check_temp_left_empty "The window road"
FUZZ_SECONDS=${FUZZ_SECONDS:-30} fuzz/run.sh
# The test count closes the run, after the fuzzers' output.
total=$(sed -n 's/.*tests passed, \([0-9]*\) tests failed out of \([0-9]*\).*/\2/p' "$run/ctest.txt")
page_total=$(sed -n 's/^# tests \([0-9]*\)$/\1/p' "$run/page.txt")
road_total=$(sed -n 's/^# tests \([0-9]*\)$/\1/p' "$run/road.txt")
total=$((${total:-0} + ${page_total:-0} + ${road_total:-0}))
echo "tests: ${total} passed, 0 failed"
