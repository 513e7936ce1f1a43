#!/usr/bin/env bash
# Installs what is missing, builds the launcher and opens it. Without a
# display (no DISPLAY or WAYLAND_DISPLAY) it runs under a virtual X server.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh run
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target qm4-launcher
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display found: running the launcher on a virtual X server (nothing will be visible)."
  exec env WEBKIT_DISABLE_COMPOSITING_MODE=1 scripts/with-display.sh 1100x760x24 build/qm4-launcher
fi
exec build/qm4-launcher
