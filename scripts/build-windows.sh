#!/usr/bin/env bash
# Cross-builds the Windows programs (the launcher's window, the test bridge
# and the test programs) with mingw-w64 into build-windows/, warnings as
# errors as in the developer build. Installs what is missing, unpacks the
# libraries' sources and fetches the WebView2 SDK first.
#   scripts/build-windows.sh [cmake --build arguments, e.g. --target test_platform]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh windows
scripts/windows-sources.sh build-windows/_sources
scripts/webview2-sdk.sh build-windows/_webview2
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B build-windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQM4_WERROR=ON "${launcher[@]}" >/dev/null
cmake --build build-windows -j "${QM4_BUILD_JOBS:-$(nproc)}" "$@"
