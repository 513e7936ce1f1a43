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
. scripts/wine-prefix.sh
wine_run_begin windows-run
ctest --test-dir build-windows -j "${QM4_TEST_JOBS:-$(nproc)}" --output-on-failure "$@"
wine_run_end "the Windows tests"
echo "Windows build and tests: $(($(date +%s) - started)) s"
