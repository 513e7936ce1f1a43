#!/usr/bin/env bash
# Installs what is missing, builds everything (the developer and the Release
# configuration, warnings as errors) and runs every test: the unit and
# end-to-end tests through CTest, the page in headless Chromium against the
# test bridge, then each fuzz target for a bounded time.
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
summary=$(mktemp)
ctest --test-dir build -j "$jobs" --output-on-failure | tee "$summary"
# The page tests need Node 20 with npm; without them the run fails here.
for tool in node npm; do
  command -v "$tool" >/dev/null || { echo "page tests: $tool not found (install Node 20 with npm)" >&2; exit 1; }
done
page_summary=$(mktemp)
(export QM4_BRIDGE="$PWD/build/qm4-launcher-bridge" PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1
  cd tests/page && npm ci --no-audit --no-fund --silent && node --test) | tee "$page_summary"
FUZZ_SECONDS=${FUZZ_SECONDS:-30} fuzz/run.sh
# The test count closes the run, after the fuzzers' output.
total=$(sed -n 's/.*tests passed, \([0-9]*\) tests failed out of \([0-9]*\).*/\2/p' "$summary")
page_total=$(sed -n 's/^# tests \([0-9]*\)$/\1/p' "$page_summary")
total=$((${total:-0} + ${page_total:-0}))
echo "tests: ${total} passed, 0 failed"
