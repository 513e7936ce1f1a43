#!/usr/bin/env bash
# Walks a new player's road in the real launcher window on a virtual X
# server, in English and in Chinese: the game files chosen through the GTK
# folder chooser, the options, a build with the fake engine, Play and the
# fake game's end (tests/page/window-road.js). A picture of each station is
# kept in build/window-shots/ (road-*.png). Needs the page tests' packages
# (npm ci in tests/page) and the built launcher, test bridge and helpers.
#   scripts/window-road.sh [build-dir]
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
export QM4_LAUNCHER="$build/qm4-launcher" QM4_BRIDGE="$build/qm4-launcher-bridge" QM4_WINDOW_SHOTS="$build/window-shots"
export PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1
# Pictures of an earlier run would mislead.
rm -f "$QM4_WINDOW_SHOTS"/road-*.png "$QM4_WINDOW_SHOTS"/heading-*.png
cd tests/page
# The screen is larger than the window so the folder chooser fits on it.
exec ../../scripts/with-display.sh 1400x1000x24 node --test window-road.js
