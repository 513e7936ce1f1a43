#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: the unit
# and end-to-end tests through CTest, then each fuzz target for a bounded time.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh test
jobs=$(nproc)
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs"
# Tests must not reach beyond loopback, nor see a user's proxy settings.
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY
export NO_PROXY=127.0.0.1,localhost no_proxy=127.0.0.1,localhost
summary=$(mktemp)
ctest --test-dir build -j "$jobs" --output-on-failure | tee "$summary"
FUZZ_SECONDS=${FUZZ_SECONDS:-30} fuzz/run.sh
# The test count closes the run, after the fuzzers' output.
total=$(sed -n 's/.*tests passed, \([0-9]*\) tests failed out of \([0-9]*\).*/\2/p' "$summary")
echo "tests: ${total:-0} passed, 0 failed"
