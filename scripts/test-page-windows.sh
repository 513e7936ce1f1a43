#!/usr/bin/env bash
# Runs the page suite (tests/page, headless Chromium) against the Windows test
# bridge under wine: the same test files as against the Linux bridge. Builds
# the Windows bridge (scripts/build-windows.sh) and the Linux helpers the tests
# themselves run (build/), then runs the tests with one fresh wine prefix (and
# one wine server) in the run's own temporary folder, removed afterwards.
#   scripts/test-page-windows.sh [node --test arguments, e.g. --test-concurrency=2 framework.test.js]
# Without arguments every test file runs, two at a time.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
started=$(date +%s)
scripts/build-windows.sh --target qm4-launcher-bridge fake_engine fake_game
if [ ! -f build/build.ninja ]; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQM4_WERROR=ON >/dev/null
fi
cmake --build build -j "${QM4_BUILD_JOBS:-$(nproc)}" --target nupgen run_reaped
for tool in node npm; do
  command -v "$tool" >/dev/null || { echo "page tests: $tool not found (install Node 18 or newer with npm)" >&2; exit 1; }
done
[ -d tests/page/node_modules/playwright-core ] ||
  (cd tests/page && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --silent)
. scripts/wine-prefix.sh
wine_run_begin page-windows
mkdir "$run/bridge"
# What the tests start as "the bridge": the wrapper that runs the Windows one
# under wine. The tests find their helper programs beside it (support/); the
# Windows bridge itself is copied once per test, so it goes without its
# debugging information (a twentieth of its size).
cp tests/page/wine-bridge.sh "$run/bridge/qm4-launcher-bridge"
x86_64-w64-mingw32-strip -o "$run/bridge/qm4-launcher-bridge.exe" build-windows/qm4-launcher-bridge.exe
ln -s "$root/build/support" "$run/bridge/support"
export QM4_BRIDGE="$run/bridge/qm4-launcher-bridge" QM4_WINE_BRIDGE_EXE="$run/bridge/qm4-launcher-bridge.exe"
# The programs the bridge starts in the tests' place, built for Windows.
export QM4_WINE_SUPPORT_DIR="$root/build-windows/support"
[ $# -gt 0 ] || set -- --test-concurrency=2
(cd tests/page && "$root/build/support/run_reaped" node --test "$@")
wine_run_end "the page tests against the Windows bridge"
echo "Page tests against the Windows bridge: $(($(date +%s) - started)) s"
