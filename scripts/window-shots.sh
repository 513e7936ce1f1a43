#!/usr/bin/env bash
# Opens the real launcher window on a virtual X server, once in English and
# once in Chinese, and keeps a screenshot of its start screen in
# build/window-shots/ (start-en.png, start-zh.png). A bare X server has no
# window manager: the frame in the picture is the page's own.
#   scripts/window-shots.sh [build-dir]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
out="$build/window-shots"
mkdir -p "$out"

shoot() {
  local lang=$1 home
  home=$(mktemp -d)
  trap 'rm -rf "$home"' RETURN
  mkdir -p "$home/config/org.qm4va2.launcher"
  printf '{\n  "lang": "%s",\n  "skip_update_check": true\n}' "$lang" >"$home/config/org.qm4va2.launcher/launcher.json"
  # A home of its own: nothing the window or WebKit keeps lands in the user's.
  HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" \
    XDG_STATE_HOME="$home/state" WEBKIT_DISABLE_COMPOSITING_MODE=1 LAUNCHER="$build/qm4-launcher" \
    SHOT="$out/start-$lang.png" scripts/with-display.sh 1100x760x24 bash -c '
      "$LAUNCHER" & pid=$!
      # The window appears, then the page needs a moment to render.
      for _ in $(seq 100); do
        xwininfo -root -tree 2>/dev/null | grep -q "QM4 VA2 recomp" && break
        kill -0 $pid 2>/dev/null || { echo "the launcher ended early" >&2; exit 1; }
        sleep 0.1
      done
      sleep 3
      xwd -root -silent | xwdtopnm 2>/dev/null | pnmtopng >"$SHOT"
      kill $pid; wait $pid || true'
  # A picture of one colour means nothing was drawn.
  local colours
  colours=$(pngtopnm "$out/start-$lang.png" | ppmhist -noheader | wc -l)
  if ((colours < 50)); then
    echo "window-shots: $out/start-$lang.png shows almost nothing ($colours colours)" >&2
    return 1
  fi
  echo "window-shots: $out/start-$lang.png ($colours colours)"
}

shoot en
shoot zh
